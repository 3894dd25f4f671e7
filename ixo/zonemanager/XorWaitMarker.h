// How a thread's wait for the XOR engine shows in the host workers'
// display ("XOR/PQ-wait"): the dispatcher above, which keeps the threads'
// states, registers the marker when the process image loads. Without it no
// state is kept.
#pragma once

#include "ixo/foundation/Registered.h"
#include "platform/vx/vxTypes.h"

class XorWaitMarker {
public:
    virtual ~XorWaitMarker() = default;

    // Marks the calling thread as waiting and returns its state before.
    virtual INT32 BeginXorWait() { return 0; }
    // Gives the thread the state BeginXorWait returned.
    virtual void EndXorWait(INT32) {}
};

inline XorWaitMarker& xorWaitMarker() { return Registered<XorWaitMarker>::Get(); }
