// One accumulator per LUN, indexed by the LUN number. Only the per-LUN
// samplers feed it, each into its own LUN's accumulator; the LUN comes from
// the host, so one without a slot is not counted.
#pragma once

#include "ixo/foundation/Assert.h"
#include "platform/vx/vxTypes.h"

template <class Acc>
class PerLunAccumulator {
public:
    static constexpr UINT32 kLuns = 16;

    // The LUN must be below kLuns.
    Acc& operator[](UINT32 lun) { return mLuns[lun]; }
    const Acc& operator[](UINT32 lun) const { return mLuns[lun]; }

    // Adds the sample to the LUN's accumulator; nothing for a LUN of kLuns
    // or more.
    template <class Sample>
    void AddToLun(UINT32 lun, Sample sample)
    {
        if (lun < kLuns) {
            mLuns[lun].Add(sample);
        }
    }

    // A sample without a LUN has no home: a plain sampler was pointed at
    // a per-LUN accumulator.
    void Add(UINT32) { reportUnaryAssertion(__FILE__, __LINE__, "Add", "false"); }

    Acc mLuns[kLuns];
};
