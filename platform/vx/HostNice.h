// The host thread's nice value behind each task's priority. A task's own
// priority changes often for a few microseconds (a code section raised
// around a short wait or an engine call), and the host's call to change a
// thread's nice value costs more than such a section: a change reaches the
// host only once it has lasted kNiceHold, applied by a keeper thread,
// and a section that ends sooner never reaches it. On a host the nice value
// only weighs a thread's share of a busy processor, which a change that
// short cannot alter.
#pragma once

#include <chrono>

namespace vx::detail {

struct Tcb;

// One nice value for each 32 priorities, most urgent -4.
int hostNice(int priority);

// A change no shorter than this reaches the host.
constexpr std::chrono::milliseconds kNiceHold{4};

// The nice value of the task's recorded priority, set now (a thread
// starting, or a change asked for another task).
void applyNiceNow(Tcb& tcb);
// After a change of the task's recorded priority: the host follows once
// the change has lasted kNiceHold.
void niceFollowsLater(Tcb& tcb);

} // namespace vx::detail
