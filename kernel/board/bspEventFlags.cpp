/*
 * Turns three plain flags into one start-up status and lets that status decide when detected
 * drives count as reported. Control comes in through bspSetLowPower, which sends its request and
 * then runs the re-check; events to the process go out separately, through rtpEventNotifySimple.
 */
#include "kernel/board/bspEventFlags.h"

#include <cstdio>

#include "kernel/base/rtpEvent.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/pmuControl.h"

int globalRTPReady = 0;
int FlagPmuDetected = 0;
int FlagDiskDetected = 0;
int gDiskDetectedNotReported = 0;

int flagDiskDetectedGet() { return FlagDiskDetected; }
int flagDiskDetectedSet(int value) { return FlagDiskDetected = value; }
int flagPmuDetectedGet() { return FlagPmuDetected; }
int flagPmuDetectedSet(int value) { return FlagPmuDetected = value; }

int flagRtpStatus()
{
    // The PMU is tested first, so the answer stays 0 even if the process is already ready.
    if (FlagPmuDetected < 1) {
        return 0;
    }
    if (globalRTPReady == 0) {
        return 1;
    }
    return FlagDiskDetected > 0 ? kRtpStatusReady : 2;
}

void checkDiskDetected()
{
    if (flagRtpStatus() != 2) {
        return;
    }
    // Moves the status from 2 to 3, so repeated calls stop at the test above and pmuCpuAwake runs
    // once per detection.
    flagDiskDetectedSet(1);
    (void)pmuCpuAwake(); // it logs its own exchange
}

int reportDiskDetectedToRtp()
{
    int posted = rtpEventNotifySimple(RTP_EVENT_DISK_CHANGE_DETECTED);
    gDiskDetectedNotReported = posted != 0 ? 0 : 1;
    return posted;
}

int rtpEventReport(UINT32 event, const char* sent, const char* notReady)
{
    if (rtpEventNotifySimple(event) != 0) {
        printf("%s", sent);
        return 0;
    }
    printf("%s", notReady);
    return 1;
}

int bspSetLowPower(int level)
{
    bspSBReq(level);
    checkDiskDetected();
    return 0;
}
