// Timers that feed an accumulator of durations: `start` right before the
// timed operation, `stop` right after it, or `Add` with ticks the caller
// measured itself. The limit sampler also warns when one sample exceeds its
// limit. A sampler belongs to the thread that starts and stops it; the
// accumulator it points to is owned elsewhere.
#pragma once

#include <string>

#include "ixo/foundation/PerfSampling.h"
#include "ixo/foundation/TimeBase.h"
#include "platform/vx/vxTypes.h"

template <class Acc>
class ManualPerfSamplerForcedGeneric {
public:
    explicit ManualPerfSamplerForcedGeneric(Acc* accumulator) : mAccumulator(accumulator) {}
    virtual ~ManualPerfSamplerForcedGeneric() = default;

    // Adds the duration of `ticks` of the time base.
    virtual void Add(UINT64 ticks) { mAccumulator->Add(perfTicksToSample(ticks)); }

    void start() { mStart = getTimebase(); }
    void stop() { Add(elapsed()); }
    // Ticks since start; 0 when the start lies ahead.
    UINT64 elapsed() const { return perfElapsedTicks(mStart); }
    // Stops with a duration the caller read with elapsed.
    void stopElapsed(UINT64 ticks) { Add(ticks); }

protected:
    Acc* mAccumulator;
    UINT64 mStart = 0;
};

template <class Acc>
class ManualPerfSamplerLimitForcedGeneric {
public:
    // `name` is the warning's text that the duration completes, as in
    // "Long CATM read detected, duration = "; event id 0 logs no event.
    ManualPerfSamplerLimitForcedGeneric(Acc* accumulator, const char* name, UINT32 limitUs, UINT32 wvEventId)
        : mAccumulator(accumulator), mName(name), mLimitUs(limitUs), mWvEventId(wvEventId)
    {
    }
    virtual ~ManualPerfSamplerLimitForcedGeneric() = default;

    // Adds the duration of `ticks`; one over the limit is also logged as a
    // system viewer event when the sampler has an event id.
    virtual void Add(UINT64 ticks)
    {
        const UINT64 us = perfTicksToUs(ticks);
        mAccumulator->Add(perfSampleUs(us));
        if (mWvEventId != 0 && us > mLimitUs) {
            perfLogLimitEvent(mWvEventId, mName, mLimitUs);
        }
    }

    void start() { mStart = getTimebase(); }

    // True when the sample exceeded the limit and the warning was written.
    bool stop() { return stopElapsed(elapsed()); }

    // Ticks since start; 0 when the start lies ahead.
    UINT64 elapsed() const { return perfElapsedTicks(mStart); }
    // Stops with a duration the caller read with elapsed, so that a stop
    // that also reports the duration elsewhere reads the time base once.
    bool stopElapsed(UINT64 ticks)
    {
        Add(ticks);
        const UINT64 us = perfTicksToUs(ticks);
        if (us <= mLimitUs) {
            return false;
        }
        perfReportSlowOperation(mName, "", us, mDetail);
        return true;
    }

    // Printed after the duration in the warning; empty unless the user sets it.
    std::string mDetail;

protected:
    Acc* mAccumulator;
    UINT64 mStart = 0;
    const char* mName;
    UINT32 mLimitUs;
    UINT32 mWvEventId;
};
