#include "kernel/disk/diskCmd.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/base/oxaPrintf.h"
#include "kernel/base/shellRoutine.h"
#include "kernel/board/ixoShellCmd.h"
#include "kernel/disk/diskDataCommands.h"
#include "kernel/disk/diskDriver.h"
#include "kernel/disk/diskFlushCheck.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskProfileDiagnostics.h"
#include "kernel/disk/diskSense.h"
#include "kernel/disk/diskShow.h"
#include "kernel/services/oxProcfs.h"

namespace {

// A slot number of the trim check at or above this runs it with trace.
constexpr UINT32 kTrimTraceSlotBase = 100;

#define DISK_SLOT_HELP(verb) \
    "\n\t%s     - " verb " All Drives\n\t%s all - " verb " All Drives\n\t%s n - " verb " Drive in Slot n"
#define DISK_ALL_HELP "\n\t%s all - All Drives\n\t%s n - All Drive in Slot n"

constexpr const char* kSlotSynopsis = "%s [all | All | 0-11]";

const vx::SHELL_CMD diskShellCmds[] = {
    {"k disk", shellRoutine(diskDefCmdHandler), nullptr, "Zelko specific commands for disks",
     "Zelko specific commands for disks", "%s command [params]"},
    {"k disk cfg", shellRoutine(showDiskTables), nullptr, "Dump static disk configuration tables from disk stub file",
     "Dump static disk configuration tables from disk stub file", "%s"},
    {"k disk show", shellRoutine(showDiskCmd), nullptr, "Displays information about a given drive",
     "Displays information about a given drive" DISK_SLOT_HELP("Show"), kSlotSynopsis},
    {"k disk showT", shellRoutine(showDiskCmdT), nullptr, "Displays information about a given drive with trace",
     "Displays information about a given drive with trace" DISK_SLOT_HELP("Show"), kSlotSynopsis},
    {"k disk smart", shellRoutine(showSmartCmd), nullptr, "Displays SMART sttributes for a given drive",
     "Displays SMART sttributes for a given drive" DISK_SLOT_HELP("Show"), kSlotSynopsis},
    {"k disk sense", shellRoutine(diskDumpSenseLog), nullptr, "Displays the contents of the sense log",
     "Displays the contents of the sense log.  Dumping the log clears the log.", "%s"},
    {"k disk freeAll", shellRoutine(diskTestFreeCmd), nullptr, "Unmaps/TRIMs all sectors on a Drive",
     "Unmaps all sectors on a specified Drive\n\t%s     - Unmaps/TRIMs All Drives\n\t%s all - Unmaps/TRIMs All "
     "Drives\n\t%s n - Unmaps/TRIMs Drive in Slot n",
     kSlotSynopsis},
    {"k disk monitor", shellRoutine(diskMonitorCmd), nullptr, "Traces accesses to specified slot",
     "Traces accesses to specified slot\n\t%s     - Dump monitor status\n\t%s [on | off] all - Traces all "
     "drives\n\t%s [on | off] n - Traces all drive in Slot n",
     "%s [[on|off] [all | All | 0-11]"},
    {"k disk inq", shellRoutine(dumpInqDataCmd), nullptr, "Dumps inquiry/identity structure from specified drive",
     "Dumps inquiry/identity structure from specified slot" DISK_SLOT_HELP("Show"), kSlotSynopsis},
    {"k disk log", shellRoutine(dumpdiskLogCmd), nullptr, "Dumps the last 20 requests sent to a specified disk",
     "Dumps the last 20 requests sent to a specified disk\n\t%s     - Logs From All Drives\n\t%s all - Logs From "
     "All Drives\n\t%s n - Logs From Drive in Slot n",
     kSlotSynopsis},
    {"k disk trim", shellRoutine(diskTestUnmapTrimCmd), nullptr,
     "Runs a test to check if UNMAP/TRIM is functional on the specified drive",
     "Check UNMAP/TRIM\n\t%s all - Checks All Drives\n\t%s n - Checks All Drives Drive in Slot n", kSlotSynopsis},
    {"k disk standby", shellRoutine(diskStandbyCmd), nullptr, "Force the specified drive into a standby mode",
     "Force Standby" DISK_ALL_HELP, kSlotSynopsis},
    {"k disk idle", shellRoutine(diskIdleCmd), nullptr, "Force the specified drive into a idle mode",
     "Force Idle" DISK_ALL_HELP, kSlotSynopsis},
    {"k disk ftw", shellRoutine(diskWipeCmd), nullptr, "Wipe the Flush Test Marker",
     "Wipe the Flush Test Marker" DISK_ALL_HELP, kSlotSynopsis},
};

#undef DISK_SLOT_HELP
#undef DISK_ALL_HELP

constexpr const char* kDiskShellTopic = "disk";

// The disk console's routines outside the k disk table, reachable from the
// kernel console as every global routine is on the board.
const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"showLogSense", shellRoutine(showLogSense), "iiiii", "Read and show a SCSI log page",
         "Read a log page of a drive into a 512-byte buffer, optionally dumping it.",
         "%s <slot> <page> <pageLen> [dumpData] [trace]"},
        {"showLogSenseAll", shellRoutine(showLogSenseAll), "ii", "Show every SCSI log page",
         "Read log pages 0 to 63 of a drive.", "%s <slot> [trace]"},
        {"showLogSenseAllPC", shellRoutine(showLogSenseAllPC), "ii", "Compare log page controls",
         "Read each supported log page with page control 0 and 1 and compare them.", "%s <slot> [trace]"},
        {"showScsiGetReservationInCapabilities", shellRoutine(showScsiGetReservationInCapabilities), "i",
         "Show reservation capabilities", "Show the PERSISTENT RESERVE IN capabilities of a drive.", "%s <slot>"},
        {"drvs", shellRoutine(drvs), nullptr, "List the drives", "One line per slot: product, capacity, LBA size.",
         "%s"},
        {"showDiskAll", shellRoutine(showDiskAll), nullptr, "Obsolete", "Obsolete: use k disk show all.", "%s"},
        {"showDiskTbs", shellRoutine(showDiskTbs), nullptr, "Show the disk tables", "Show the adapter and slot tables.",
         "%s"},
        {"dumpDisk2Request", shellRoutine(dumpDisk2Request), "i", "Dump a /disk request",
         "Dump the header and payload of a /disk request at an address.", "%s <address>"},
        {"dumpInqData", shellRoutine(dumpInqData), "i", "Dump a drive's inquiry data",
         "Dump the INQUIRY or IDENTIFY DEVICE data of a drive.", "%s <slot>"},
        {"diskMonitor", shellRoutine(diskMonitor), "ii", "Switch a slot's trace",
         "Switch a slot's trace on (1), off (0) or show it (-1).", "%s <slot> <action>"},
        {"diskStandby", shellRoutine(diskStandby), "i", "Put a drive in standby", "Put a drive in standby mode.",
         "%s <slot>"},
        {"diskIdle", shellRoutine(diskIdle), "i", "Put a drive in idle", "Put a drive in idle mode.", "%s <slot>"},
        {"diskTestCmdUnmapTrim", shellRoutine(diskTestCmdUnmapTrim), "i", "Check UNMAP/TRIM on a drive",
         "Check UNMAP/TRIM on a drive; slot + 100 checks it with trace.", "%s <slot>"},
    };
    shellCommandsAdd(kDiskShellTopic, "The disk interface's console routines.", commands);
    return true;
}();

using SlotPrint = void (*)(const char* format, ...);

void plainPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void plainPrint(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

bool isAll(const char* arg) { return strcmp(arg, "all") == 0 || strcmp(arg, "All") == 0; }

// A slot number in plain decimal; anything else is no number.
bool parseSlot(const char* arg, UINT32* slot)
{
    if (arg[0] < '0' || arg[0] > '9' || strlen(arg) > 9) {
        return false;
    }
    char* end = nullptr;
    const unsigned long value = strtoul(arg, &end, 10);
    if (*end != '\0') {
        return false;
    }
    *slot = UINT32(value);
    return true;
}

// The slots the one argument names, each handed to `work` when its drive is
// present; every refusal is printed with `print`.
template <typename Work>
void forEachNamedSlot(const char* fnName, int argc, char** argv, SlotPrint print, Work work)
{
    UINT32 slot = 0;
    if (argc != 2 || argv == nullptr || argv[1] == nullptr) {
        print("%s: Bad params\n", fnName);
        return;
    }
    if (isAll(argv[1])) {
        for (slot = 0; slot < diskSlotTotalCount; ++slot) {
            if (diskCheckDrivePresent(slot)) {
                work(slot);
            } else {
                print("%s: No Disk in Slot %u\n\n", fnName, unsigned(slot));
            }
        }
        return;
    }
    if (!parseSlot(argv[1], &slot)) {
        print("%s: Bad params\n", fnName);
    } else if (slot >= diskSlotTotalCount) {
        print("%s: Disk slot out of range.  Valid range 0 - %u.\n", fnName, unsigned(diskSlotTotalCount - 1));
    } else if (!diskCheckDrivePresent(slot)) {
        print("%s: No Disk in Slot %u\n\n", fnName, unsigned(slot));
    } else {
        work(slot);
    }
}

void setPowerMode(const char* caller, UINT32 slot, DiskPowerState mode, const char* modeName)
{
    OxaPrintf("%s: Setting slot %u to %s Mode\n", caller, unsigned(slot), modeName);
    const DiskInterfaceReturnCode code = diskSetDrivePowerModeBySlot(slot, mode, 0, 0);
    if (code != DISK_OK) {
        OxaPrintf("%s: Failed with status code %s\n", caller, getDiskReturnStatusAsString(UINT32(code)));
    }
}

void wipeFlushMarker(UINT32 slot) { (void)diskTestWriteCacheFlushWipeSig(slot); }

bool parseMonitorAction(const char* arg, int* action)
{
    if (strcmp(arg, "on") == 0 || strcmp(arg, "On") == 0) {
        *action = DISK_MONITOR_ON;
        return true;
    }
    if (strcmp(arg, "off") == 0 || strcmp(arg, "Off") == 0) {
        *action = DISK_MONITOR_OFF;
        return true;
    }
    return false;
}

} // namespace

void diskCmdRegister()
{
    OxaPrintf("%s: Installing k disk Commands\n", __func__);
    if (kCmdAddMulti(diskShellCmds, int(sizeof diskShellCmds / sizeof diskShellCmds[0])) != OK) {
        OxaPrintf("%s: Failed to register every k disk Command\n", __func__);
    }
}

void diskCmdProcessParams(const char* fnName, DiskSlotFunction fn, int argc, char** argv)
{
    forEachNamedSlot(fnName, argc, argv, OxaPrintf, fn);
}

void diskCmdProcessParams2(const char* fnName, DiskSlotFormatter fn, int argc, char** argv)
{
    char* text = oxProcfsBufferGet();
    if (text == nullptr) {
        return;
    }
    forEachNamedSlot(fnName, argc, argv, plainPrint, [&](UINT32 slot) {
        int residue = 0;
        fn(slot, text, oxProcfsBufferSize(), &residue);
        printf("%s", text);
    });
    (void)oxProcfsBufferPut(text);
}

int diskDefCmdHandler(int, char**)
{
    printf("This command not supported\n");
    return 0;
}

int showDiskTables(int argc, char** argv)
{
    OxaPrintf("%s: argc = %u", __func__, unsigned(argc));
    for (int i = 0; i < argc && argv != nullptr; ++i) {
        OxaPrintf("arg %u = '%s'\n", unsigned(i), argv[i]);
    }
    showDiskTbs();
    return 0;
}

int showDiskCmd(int argc, char** argv)
{
    diskCmdProcessParams2("k disk show", showDisk, argc, argv);
    return 0;
}

int showDiskCmdT(int argc, char** argv)
{
    diskCmdProcessParams2("k disk showT", showDiskT, argc, argv);
    return 0;
}

int showSmartCmd(int argc, char** argv)
{
    char note[2048];
    showSmartNote(note, int(sizeof note));
    printf("%s", note);
    diskCmdProcessParams2("k disk smart", showSmart, argc, argv);
    return 0;
}

int dumpdiskLogCmd(int argc, char** argv)
{
    diskCmdProcessParams2("k disk log", diskDumpRequestLog, argc, argv);
    return 0;
}

int dumpInqDataCmd(int argc, char** argv)
{
    diskCmdProcessParams("k disk inq", dumpInqData, argc, argv);
    return 0;
}

int diskStandbyCmd(int argc, char** argv)
{
    diskCmdProcessParams("k disk standby", diskStandby, argc, argv);
    return 0;
}

int diskIdleCmd(int argc, char** argv)
{
    diskCmdProcessParams("k disk idle", diskIdle, argc, argv);
    return 0;
}

int diskWipeCmd(int argc, char** argv)
{
    diskCmdProcessParams("k disk ftw", wipeFlushMarker, argc, argv);
    return 0;
}

int diskTestUnmapTrimCmd(int argc, char** argv)
{
    diskCmdProcessParams("k disk trim", diskTestCmdUnmapTrim, argc, argv);
    return 0;
}

int diskTestFreeCmd(int argc, char** argv)
{
    diskCmdProcessParams("k disk freeDisk", diskTestFree, argc, argv);
    return 0;
}

int showResInCapCmd(int argc, char** argv)
{
    diskCmdProcessParams("k disk resIn", showScsiGetReservationInCapabilities, argc, argv);
    return 0;
}

int diskMonitorCmd(int argc, char** argv)
{
    int argPos = 1;
    int action = DISK_MONITOR_NONE;
    bool all = true;
    UINT32 slot = 0;
    if (argPos < argc && parseMonitorAction(argv[argPos], &action)) {
        ++argPos;
    }
    if (argPos < argc && isAll(argv[argPos])) {
        ++argPos;
    } else if (argPos < argc && parseSlot(argv[argPos], &slot) && slot < diskSlotTotalCount) {
        all = false;
        ++argPos;
    }
    if (argPos != argc) {
        OxaPrintf("k disk monitor: Bad parameters argc = %u, argPos = %u\n", unsigned(argc), unsigned(argPos));
        return 0;
    }
    if (!all) {
        diskMonitor(slot, action);
        return 0;
    }
    for (slot = 0; slot < diskSlotTotalCount; ++slot) {
        diskMonitor(slot, action);
    }
    return 0;
}

void diskMonitor(UINT32 slot, int action)
{
    if (slot >= diskSlotTotalCount) {
        OxaPrintf("%s: Disk slot out of range.  Valid range 0 - %u.\n", __func__, unsigned(diskSlotTotalCount - 1));
        return;
    }
    if (action == DISK_MONITOR_ON) {
        (void)diskChangeDiskFlags(slot, DISK_FLAG_DBG_TRACE, 0);
    } else if (action == DISK_MONITOR_OFF) {
        (void)diskChangeDiskFlags(slot, 0, DISK_FLAG_DBG_TRACE);
    }
    OxaPrintf("Disk Monitor, slot %u is %s\n", unsigned(slot),
              diskCheckAllDiskFlags(slot, DISK_FLAG_DBG_TRACE) ? "enabled" : "disabled");
}

void diskStandby(UINT32 slot) { setPowerMode(__func__, slot, DISK_POWER_STATE_STANDBY, "STANDBY"); }

void diskIdle(UINT32 slot) { setPowerMode(__func__, slot, DISK_POWER_STATE_IDLE, "IDLE"); }

void diskTestCmdUnmapTrim(UINT32 slot)
{
    const int trace = slot >= kTrimTraceSlotBase ? 1 : 0;
    const UINT32 target = trace != 0 ? slot - kTrimTraceSlotBase : slot;
    if (target >= diskSlotTotalCount) {
        OxaPrintf("%s: Disk slot out of range.  Valid range 0 - %u.\n", __func__, unsigned(diskSlotTotalCount - 1));
        return;
    }
    (void)diskTestUnmapTrim(target, 0, trace);
}
