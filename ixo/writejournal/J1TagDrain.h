// What the journal's drain threads offer the write workers beyond their
// hand-over queues: the start of draining, once workers exist to take the
// elements, and the way back for an element whose write-back failed.
#pragma once

class SlabPostWriteElem;

// "j1DrBu" and "j1DrTr" run at this priority.
constexpr int kJ1DrainThreadPriority = 113;

// Until the first call the drain threads wait as they wait for a loaded
// pack: without workers their elements would only fill the queues. The
// write workers' start calls it (the dispatcher's, a test's stand-ins).
void J1EnableDrainThreads();

// Puts an element whose write-back failed in front of the workers of its
// kind: the next WaitForCoalescedPWE of that kind takes it before its queue.
// The element keeps its entries and tags; the worker's marks are cleared.
// Never blocks on a queue; from the fifth failure of one element on, waits
// a tick first.
void J1RequeueForRewrite(SlabPostWriteElem* pwe);
