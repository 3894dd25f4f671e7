// The system's answers to the journal relayed, for a test's stand-in to
// override those it watches or changes.
#pragma once

#include "ixo/writejournal/J1Neighbours.h"

namespace standins {

// Each override here passes its arguments unchanged to the wrapped J1Neighbours and returns that
// object's result as it is. A derived class that overrides one and still wants the system's effect
// must call the J1Relay version itself.
class J1Relay : public J1Neighbours {
public:
    explicit J1Relay(J1Neighbours& system) : mSystem(system) {}
    void ReleaseRequest(ClientRequest& request) override { mSystem.ReleaseRequest(request); }
    void PartitionsCheckAndAdjust(ClientRequest& request) override { mSystem.PartitionsCheckAndAdjust(request); }
    void AllocBlockCheck(ClientRequest& request) override { mSystem.AllocBlockCheck(request); }
    UINT8 ScavengerTick() override { return mSystem.ScavengerTick(); }
    bool SynchronousModeSet() override { return mSystem.SynchronousModeSet(); }
    bool OneAtATimeModeSet() override { return mSystem.OneAtATimeModeSet(); }
    UINT32 RequestsAdmitted() override { return mSystem.RequestsAdmitted(); }
    StatusCode ParseXcopyCommand(const UINT8* list, UINT32 length, xcopyRequest& record) override
    {
        return mSystem.ParseXcopyCommand(list, length, record);
    }
    bool QueueXcopy(xcopyRequest& record) override { return mSystem.QueueXcopy(record); }

private:
    // Borrowed, not owned: the wrapped object must outlive the relay, and being a reference it
    // cannot be switched to another after construction.
    J1Neighbours& mSystem;
};

} // namespace standins
