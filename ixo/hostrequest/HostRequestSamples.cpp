// The stops of a host request's timers that the host request manager's
// statistics count too: host writes and reads, their resource releases and
// the back-end writes.
#include "ixo/foundation/PerfSampling.h"
#include "ixo/hostrequest/HRMStatistics.h"
#include "ixo/hostrequest/HRMStatsNeighbours.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/HostRequest.h"

namespace {

constexpr UINT64 kBlockBytes = 512;
constexpr UINT64 kMicrosecondsPerMillisecond = 1000;

HRMStatistics& statistics() { return HRManager::GetInstance()->statistics(); }

} // namespace

void HostRequest::stopHostWriteSample()
{
    warnIfInStandby();
    const UINT64 ticks = writeSampler1.elapsed();
    statistics().hrmWrite.record(length * kBlockBytes, perfTicksToUs(ticks));
    (void)writeSampler1.stopElapsed(ticks); // a long write is reported by the stop itself
}

void HostRequest::stopHostReadSample()
{
    warnIfInStandby();
    const UINT64 ticks = readSampler.elapsed();
    const UINT64 us = perfTicksToUs(ticks);
    hrmStatsNeighbours().RecordLatency(static_cast<unsigned long>(us / kMicrosecondsPerMillisecond));
    statistics().hrmRead.record(length * kBlockBytes, us);
    (void)readSampler.stopElapsed(ticks); // a long read is reported by the stop itself
}

void HostRequest::stopResRelSample()
{
    const UINT64 ticks = resRelSampler.elapsed();
    statistics().hrmResRel.record(length * kBlockBytes, perfTicksToUs(ticks));
    resRelSampler.stopElapsed(ticks);
}

void HostRequest::stopBackendWriteSample() { writeSampler2.stop(); }

void HostRequest::stopWriterBackendSample()
{
    if (isUnmapOrWriteSame()) {
        unmapSampler2.stop();
    } else {
        stopBackendWriteSample();
    }
}

void HostRequest::stopWriterHostSample()
{
    if (isUnmapOrWriteSame()) {
        unmapSampler1.stop();
    } else {
        stopHostWriteSample();
    }
}
