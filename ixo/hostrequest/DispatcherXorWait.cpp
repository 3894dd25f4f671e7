// The dispatcher's answer to the zone manager's XorWaitMarker, registered
// when the process image loads: a thread that waits for the XOR engine
// shows "XOR/PQ-wait" until the wait ends.
#include "ixo/foundation/Registration.h"
#include "ixo/hostrequest/Dispatcher.h"
#include "ixo/zonemanager/XorWaitMarker.h"

namespace {

class DispatcherXorWait : public Registration<XorWaitMarker> {
public:
    INT32 BeginXorWait() override
    {
        Dispatcher::WorkerState state = Dispatcher::WorkerXorPqWait;
        Dispatcher::PushWorkerState(state);
        return state;
    }
    void EndXorWait(INT32 previous) override
    {
        auto state = static_cast<Dispatcher::WorkerState>(previous);
        Dispatcher::PopWorkerState(state);
    }
};

// Never destroyed: the layers below may still ask while the process exits.
DispatcherXorWait* const marker = new DispatcherXorWait;

} // namespace
