// The host request path's accumulators and the host request manager's
// statistics group.
#include "ixo/hostrequest/HRMStatistics.h"

PerLunPerfAccumulator writeClientReqPerfAccumulator1;
PerfAccumulator writeClientReqPerfAccumulator2;
PerLunPerfAccumulator unmapClientReqPerfAccumulator1;
PerfAccumulator unmapClientReqPerfAccumulator2;
PerfAccumulator xcopyClientReqPerfAccumulator1;
PerfAccumulator xcopyClientReqPerfAccumulator2;
PerLunPerfAccumulator atsClientReqPerfAccumulator1;
PerLunPerfAccumulator readClientReqPerfAccumulator;
PerfAccumulator resRelPerfAccumulator;
PerfAccumulator readPerfHRHPickupAccumulator;
PerfAccumulator readPerfReaderThreadPickupAccumulator;
PerfAccumulator mgmtClientReqPerfAccumulator;
PerfAccumulator contigWindowAccumulator;
PerfAccumulator stageReqAccumulator;
// TODO(transport): the transports time the flushes the kernel asks for.
PerfAccumulator intercoreFlushDisksAccumulator;
PerfAccumulator readLockRangePerfAccumulator;
PerfAccumulator processHostReadOnProcAccumulator;
PerfAccumulator processHostReadAccumulator;
PerfAccumulator HRHWaitAccumulator;

HRMStatistics::HRMStatistics(PerfLog& log)
    : hrmJ1Flush("hrmJ1Flush", "Host/intercore J1 flushes", false, log),
      hrmRead("hrmRead", "Host read I/Os", false, log),
      hrmResRel("hrmResRel", "Resource release (includes host read DMA)", false, log),
      hrmWrite("hrmWrite", "Host write I/Os", false, log),
      hrmQMax("hrmQMax", "Max depth of HRM queue after I/O submission", false, log),
      hrmQSample("hrmQSample", "Instantaneous depth of HRM queue", false, log),
      inFlightIOSample("inFlightIOSample", "Instantaneous number of in-flight HRM I/Os", false, log),
      inFlightResRelSample("inFlightResRelSample", "Instantaneous number of in-flight HRM resource releases", false,
                           log),
      CPUPctUsed("CPUPctUsed", "Percentage of CPU used", false, log)
{
}
