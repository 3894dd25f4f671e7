/*
 * The constructor starts the clock; the destructor records the duration first and then warns if it
 * was too long. Only the name's pointer is kept, so the text must outlive the object.
 */
#include "ixo/foundation/PerfSamplerLimitForced.h"

#include "ixo/foundation/PerfSampling.h"
#include "ixo/foundation/TimeBase.h"

PerfSamplerLimitForced::PerfSamplerLimitForced(PerfAccumulator* accumulator, const char* name, UINT32 limitUs,
                                               UINT32 wvEventId)
    : mAccumulator(accumulator), mStart(getTimebase()), mName(name), mLimitUs(limitUs), mWvEventId(wvEventId)
{
}

PerfSamplerLimitForced::~PerfSamplerLimitForced()
{
    const UINT64 us = perfTicksToUs(perfElapsedTicks(mStart));
    mAccumulator->Add(perfSampleUs(us));
    // A duration equal to the limit gives no warning.
    if (us <= mLimitUs) {
        return;
    }
    if (mWvEventId != 0) {
        perfLogLimitEvent(mWvEventId, mName, mLimitUs);
    }
    perfReportSlowOperation(mName, ": ", us, std::string());
}
