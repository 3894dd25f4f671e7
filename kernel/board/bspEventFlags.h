// How far the unit has come towards the storage process (the PMU heard
// from, the process ready, its drives detected), and the drive-detected
// report to the process with the answer it asks for afterwards.
#pragma once

#include "platform/vx/vxTypes.h"

// Set by the host interface registry while the process is ready for I/O.
extern int globalRTPReady;
extern int FlagPmuDetected;
extern int FlagDiskDetected;
// 1 while the drive-detected event is still to be posted.
extern int gDiskDetectedNotReported;

int flagDiskDetectedGet();
int flagDiskDetectedSet(int value);
int flagPmuDetectedGet();
int flagPmuDetectedSet(int value);

// 0 the PMU not heard from yet, 1 the process not ready, 2 ready, 3 ready
// with its drives detected.
constexpr int kRtpStatusReady = 3;
int flagRtpStatus();

// Once the process is ready: its drives count as detected and the PMU is
// told that the CPU is awake.
void checkDiskDetected();
// Posts process event 4; 1 when posted.
int reportDiskDetectedToRtp();
// Posts a simple event to the process and prints which text tells how it
// went; 1 when it was not posted.
int rtpEventReport(UINT32 event, const char* sent, const char* notReady);

// The PMU's standby request at `level`, then the drive-detection re-check;
// 0.
int bspSetLowPower(int level);
