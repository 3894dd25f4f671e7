// How the host request path measures itself: the process-wide accumulators
// that each request's timers feed (several kept per LUN), the host request
// manager's statistics that the performance log samples, and the timing
// report over all of them. None of it changes how a request is served.
#pragma once

#include <iosfwd>

#include "ixo/debug/PerfLog.h"
#include "ixo/foundation/PerLunAccumulator.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/hostrequest/HRMPerfSamples.h"
#include "platform/vx/vxTypes.h"

using PerLunPerfAccumulator = PerLunAccumulator<PerfAccumulator>;

// Write, receipt to host response.
extern PerLunPerfAccumulator writeClientReqPerfAccumulator1;
// Write, receipt to disk completion.
extern PerfAccumulator writeClientReqPerfAccumulator2;
// Unmaps, timed by the transports.
extern PerLunPerfAccumulator unmapClientReqPerfAccumulator1;
extern PerfAccumulator unmapClientReqPerfAccumulator2;
// EXTENDED COPY, timed by the transports.
extern PerfAccumulator xcopyClientReqPerfAccumulator1;
extern PerfAccumulator xcopyClientReqPerfAccumulator2;
// Compare-and-write, timed by the transports.
extern PerLunPerfAccumulator atsClientReqPerfAccumulator1;
// Read, receipt to host response.
extern PerLunPerfAccumulator readClientReqPerfAccumulator;
// Resource release (includes the host read's DMA).
extern PerfAccumulator resRelPerfAccumulator;
// Read, receipt to the handler thread's pickup.
extern PerfAccumulator readPerfHRHPickupAccumulator;
// Read, receipt to the read thread's pickup.
extern PerfAccumulator readPerfReaderThreadPickupAccumulator;
// Management requests.
extern PerfAccumulator mgmtClientReqPerfAccumulator;
// The life of a contiguous read window.
extern PerfAccumulator contigWindowAccumulator;
// The time to post a request to its handler thread.
extern PerfAccumulator stageReqAccumulator;
// Flushes the kernel asks for between cores, timed by the transports.
extern PerfAccumulator intercoreFlushDisksAccumulator;
// Host reads on the handler threads: on-processor and elapsed.
extern PerfAccumulator processHostReadOnProcAccumulator;
extern PerfAccumulator processHostReadAccumulator;
// The handler threads' waits for work.
extern PerfAccumulator HRHWaitAccumulator;

// The request's limit timers: a sample above the limit is reported with
// its message.
constexpr UINT32 kHostRequestLimitUs = 3000000;
inline constexpr const char* kLongWriteMessage = "Long HRM Write detected, duration = ";
inline constexpr const char* kLongReadMessage = "Long HRM Read detected, duration = ";
inline constexpr const char* kLongMgmtMessage = "Long HRM Mgmt detected, duration = ";

// The host request manager's statistics in the performance log, registered
// while the group lives (HRManager::statistics).
class HRMStatistics {
public:
    explicit HRMStatistics(PerfLog& log);

    // Counted by the transports for each flush the kernel asks for.
    PerfLog::IOStat hrmJ1Flush;
    PerfLog::IOStat hrmRead;
    PerfLog::IOStat hrmResRel;
    PerfLog::IOStat hrmWrite;
    PerfLog::MaxStat hrmQMax;
    PerfLog::HRMQSample hrmQSample;
    PerfLog::InflightIOSample inFlightIOSample;
    PerfLog::InflightResRelSample inFlightResRelSample;
    PerfLog::CPUStat CPUPctUsed;
};

// The diagnostics handler "HRM": the verbose state dump and the multi-issue
// transport's scatter-gather report.
void HRMDiags(std::ostream& os);
