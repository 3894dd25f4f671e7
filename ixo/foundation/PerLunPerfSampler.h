// The samplers of a per-LUN accumulator: each adds its durations to the
// accumulator of its own LUN.
#pragma once

#include "ixo/foundation/ManualPerfSampler.h"
#include "ixo/foundation/PerLunAccumulator.h"
#include "ixo/foundation/PerfAccumulator.h"

class PerLunManualPerfSamplerForced : public ManualPerfSamplerForcedGeneric<PerLunAccumulator<PerfAccumulator>> {
public:
    // The LUN must be below PerLunAccumulator::kLuns.
    PerLunManualPerfSamplerForced(PerLunAccumulator<PerfAccumulator>* accumulator, UINT32 lun)
        : ManualPerfSamplerForcedGeneric(accumulator), mLun(lun)
    {
    }

    void Add(UINT64 ticks) override { (*mAccumulator)[mLun].Add(perfTicksToSample(ticks)); }

protected:
    UINT32 mLun;
};

class PerLunManualPerfSamplerLimitForced
    : public ManualPerfSamplerLimitForcedGeneric<PerLunAccumulator<PerfAccumulator>> {
public:
    // The LUN must be below PerLunAccumulator::kLuns.
    PerLunManualPerfSamplerLimitForced(PerLunAccumulator<PerfAccumulator>* accumulator, UINT32 lun, const char* name,
                                       UINT32 limitUs, UINT32 wvEventId)
        : ManualPerfSamplerLimitForcedGeneric(accumulator, name, limitUs, wvEventId), mLun(lun)
    {
    }

    // No system viewer event here: the warning of stop remains.
    void Add(UINT64 ticks) override { (*mAccumulator)[mLun].Add(perfTicksToSample(ticks)); }

protected:
    UINT32 mLun;
};
