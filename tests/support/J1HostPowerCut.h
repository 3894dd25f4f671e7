// The two stages a power cut of the journal's whole host path plays
// first: a new pack laid out; then a process that starts it, makes the
// LUNs, and has four host request handler threads put seeded writes into
// the journal while the drains and the stand-in write workers write them
// back, in asynchronous mode (the host answered once the replay tag is
// taken) or synchronous mode (answered once the write is written back),
// and is SIGKILLed at a seeded moment: after some acknowledgements, in the
// middle of an element (written back, not yet handed back), or in the
// middle of a flush of the disks' caches. What the cut leaves is the later
// stages' to check.
#pragma once

#include <ostream>
#include <vector>

#include "tests/support/J1HarnessHost.h"
#include "tests/support/RegionStack.h"

namespace j1harness {

enum class Moment { AfterAcknowledgements, MidElement, MidFlush };

struct HostCut {
    const char* name;
    bool synchronous;
    Moment moment;
    // Acknowledgements before the cut, or the element the cut comes in.
    UINT32 count;
    UINT32 seed;
};

inline void PrintTo(const HostCut& cut, std::ostream* os) { *os << cut.name; }

class HostPowerCut {
public:
    HostPowerCut(const HostCut& cut, std::vector<UINT32> luns);

    // In the test; false (the test failed) when a stage did.
    bool cut();

    regionstack::Stages& stages() { return mStages; }
    // Each handler's writes, in its order.
    const std::vector<std::vector<HostWrite>>& handlers() const { return mHandlers; }
    std::vector<AckedWrite> acknowledged() const { return mLog.read(); }

private:
    HostCut mCut;
    std::vector<UINT32> mLuns;
    std::vector<std::vector<HostWrite>> mHandlers;
    regionstack::Stages mStages;
    const WriteLog mLog{mStages.folder() + "/acknowledged"};
};

} // namespace j1harness
