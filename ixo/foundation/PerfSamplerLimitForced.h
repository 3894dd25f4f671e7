// A scoped timer: it measures from its making to its end, adds the
// duration to an accumulator and warns when the duration exceeds a limit.
#pragma once

#include "ixo/foundation/PerfAccumulator.h"
#include "platform/vx/vxTypes.h"

class PerfSamplerLimitForced {
public:
    // `name` is the warning's text before ": " and the duration; event id 0
    // logs no system viewer event.
    PerfSamplerLimitForced(PerfAccumulator* accumulator, const char* name, UINT32 limitUs, UINT32 wvEventId);
    ~PerfSamplerLimitForced();
    PerfSamplerLimitForced(const PerfSamplerLimitForced&) = delete;
    PerfSamplerLimitForced& operator=(const PerfSamplerLimitForced&) = delete;

private:
    PerfAccumulator* mAccumulator;
    UINT64 mStart;
    const char* mName;
    UINT32 mLimitUs;
    UINT32 mWvEventId;
};
