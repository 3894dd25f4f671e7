// Counts the heap allocations made with new by the threads that take part
// in a measurement while one runs. The program's operator new is replaced
// for that; the pools and slabs have allocators of their own and are not
// counted.
#pragma once

#include <atomic>

namespace heapcount {

extern std::atomic<bool> measuring;
extern std::atomic<unsigned> allocations;
// Set by each thread whose allocations count.
extern thread_local bool counted;
// Above 0 while the thread runs code whose allocations do not count (the
// kernel below a system call).
extern thread_local int paused;

} // namespace heapcount
