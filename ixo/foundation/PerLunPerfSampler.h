// The samplers of a per-LUN accumulator: each adds its durations to the
// accumulator of its own LUN.
#pragma once

#include "ixo/foundation/ManualPerfSampler.h"
#include "ixo/foundation/PerLunAccumulator.h"
#include "ixo/foundation/PerfAccumulator.h"

class PerLunManualPerfSamplerForced : public ManualPerfSamplerForcedGeneric<PerLunAccumulator<PerfAccumulator>> {
public:
    // A LUN of PerLunAccumulator::kLuns or more counts nothing.
    PerLunManualPerfSamplerForced(PerLunAccumulator<PerfAccumulator>* accumulator, UINT32 lun)
        : ManualPerfSamplerForcedGeneric(accumulator), mLun(lun)
    {
    }

    void Add(UINT64 ticks) override { mAccumulator->AddToLun(mLun, perfTicksToSample(ticks)); }
    // The transport sets the LUN when it fills the request.
    void setLun(UINT32 lun) { mLun = lun; }

protected:
    UINT32 mLun;
};

class PerLunManualPerfSamplerLimitForced
    : public ManualPerfSamplerLimitForcedGeneric<PerLunAccumulator<PerfAccumulator>> {
public:
    // A LUN of PerLunAccumulator::kLuns or more counts nothing.
    PerLunManualPerfSamplerLimitForced(PerLunAccumulator<PerfAccumulator>* accumulator, UINT32 lun, const char* name,
                                       UINT32 limitUs, UINT32 wvEventId)
        : ManualPerfSamplerLimitForcedGeneric(accumulator, name, limitUs, wvEventId), mLun(lun)
    {
    }

    // No system viewer event here: the warning of stop remains.
    void Add(UINT64 ticks) override { mAccumulator->AddToLun(mLun, perfTicksToSample(ticks)); }
    // The transport sets the LUN when it fills the request.
    void setLun(UINT32 lun) { mLun = lun; }

protected:
    UINT32 mLun;
};
