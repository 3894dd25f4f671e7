// The AHCI driver's short-lived trace: a 1 MiB in-memory text log written
// with fast-tick time stamps (frozen until enabled with logdump(6)), and
// dumps of a drive's state and of command structures.
#pragma once

#include "kernel/disk/AhciSataController/diskOxaAhciStorage.h"
#include "platform/vx/vxTypes.h"

constexpr int kAhciLogBytes = 1048576;
// An entry starting at or beyond this index wraps the log.
constexpr int kAhciLogWrapIndex = 0xFFF80;
constexpr int kAhciDriveStateDumps = 6;

extern char logbuf[kAhciLogBytes];
extern int logbufwridx;
extern int wrap;
extern int stopl;
extern int stop_log_on_error;
extern int first;

using AhciLogArg = _Vx_usr_arg_t;

void logprint(const char* fmt, AhciLogArg p1);
void logprint2(const char* fmt, AhciLogArg p1, AhciLogArg p2);
void logprint3(const char* fmt, AhciLogArg p1, AhciLogArg p2, AhciLogArg p3);
void logprint4(const char* fmt, AhciLogArg p1, AhciLogArg p2, AhciLogArg p3, AhciLogArg p4);
void logprint5(const char* fmt, AhciLogArg p1, AhciLogArg p2, AhciLogArg p3, AhciLogArg p4, AhciLogArg p5);
void logprint6(const char* fmt, AhciLogArg p1, AhciLogArg p2, AhciLogArg p3, UINT64 p4, AhciLogArg p5, AhciLogArg p6);
void logprint7(const char* fmt, AhciLogArg p1, AhciLogArg p2, AhciLogArg p3, UINT64 p4, AhciLogArg p5, AhciLogArg p6,
               AhciLogArg p7);
void logprint8(const char* fmt, AhciLogArg p1, AhciLogArg p2, AhciLogArg p3, AhciLogArg p4, AhciLogArg p5,
               AhciLogArg p6, AhciLogArg p7, AhciLogArg p8);

// cmd 1 lists the commands; 0 dumps the whole log (older part first).
void logdump(int cmd, const char* findStr, int position);
// Prints the log from `start` to the end of its text.
void printlong(int start);

// The first six calls print the controller's and its ports' state.
void dumpDriveState(int drive, diskOxaAhciDrvCtrl* pCtrl, UINT32 cmd);
// The FIS and PRD table of command slot `tag`.
void dumpAhciCmd(diskOxaAhciDrive* pDrive, int tag);
void dumpCmd(const diskOxaAhciCmd* cmd);
// The fast-tick count in microseconds.
UINT64 GetTimeUSec();

// The number a drive goes by in every log line: its controller's unit and
// drive index remapped to the board's drive numbering.
int ahciDriveNumber(const diskOxaAhciDrvCtrl* pCtrl, int drive);
