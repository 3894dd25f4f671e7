#include "kernel/disk/AhciSataController/ahciTraceLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/base/fastTicks.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/board/bspDrives.h"
#include "kernel/disk/diskNames.h"
#include "platform/vx/intLib.h"

char logbuf[kAhciLogBytes];
int logbufwridx = 0;
int wrap = 0;
int stopl = 1;
int stop_log_on_error = 0;
int first = 0;

namespace {

constexpr int kPrintPieceBytes = 1000;
constexpr int kPrintPiecesMax = 1000;
constexpr int kDumpBytes = 2000;
constexpr int kFisBytesShown = 20;
constexpr int kFisBytesPerLine = 5;

// Appends one time-stamped entry, cut short where the buffer ends.
template <typename... Args>
void logAppend(const char* fmt, Args... args)
{
    if (stopl != 0) {
        return;
    }
    int key = vx::intLock();
    size_t room = size_t(kAhciLogBytes - logbufwridx);
    int stamp = snprintf(logbuf + logbufwridx, room, "[%08lld]", static_cast<long long>(getFastTicks()));
    int used = stamp < 0 ? 0 : std::min(stamp, int(room) - 1);
    int text = snprintf(logbuf + logbufwridx + used, room - size_t(used), fmt, args...);
    used += text < 0 ? 0 : std::min(text, int(room) - 1 - used);
    logbufwridx += used;
    if (logbufwridx >= kAhciLogWrapIndex) {
        wrap = 1;
        logbufwridx = 0;
    }
    vx::intUnlock(key);
}

// A part of the log as one NUL-ended text: at most up to the buffer's end.
size_t textLength(int start) { return strnlen(logbuf + start, size_t(kAhciLogBytes - start)); }

void printPiece(const char* text, size_t bytes) { OxaPrintf("%.*s", int(bytes), text); }

void logScan(const char* findStr)
{
    OxaPrintf("scanning for [%s]...\n", findStr != nullptr ? findStr : "");
    if (findStr == nullptr || findStr[0] == '\0') {
        return;
    }
    size_t length = strlen(findStr);
    size_t end = wrap != 0 ? size_t(kAhciLogBytes) : size_t(logbufwridx);
    for (size_t at = 0; at + length <= end; ++at) {
        if (memcmp(logbuf + at, findStr, length) == 0) {
            OxaPrintf("found at %d\n", int(at));
        }
    }
}

bool positionValid(int position) { return position >= 0 && position < kAhciLogBytes; }

void logDumpAll()
{
    if (wrap == 0) {
        printlong(0);
        return;
    }
    stopl = 1;
    // The newest entry's end marker sits at the write index; the older text follows it.
    if (logbufwridx + 1 < kAhciLogBytes) {
        printlong(logbufwridx + 1);
    }
    printlong(0);
    OxaPrintf("\n");
}

void logClear()
{
    int key = vx::intLock();
    logbufwridx = 0;
    logbuf[0] = '\0';
    wrap = 0;
    stop_log_on_error = 0;
    vx::intUnlock(key);
}

void logCommands()
{
    OxaPrintf("wrap: %d  index: %d\n", wrap, logbufwridx);
    static const char* const kLines[] = {
        "cmd - 0 --> dump all\n",
        "cmd - 1 --> status\n",
        "cmd - 2 --> scan\n",
        "cmd - 3 --> dump 2000 from position\n",
        "cmd - 4 --> dump all from position\n",
        "cmd - 5 --> disable logging\n",
        "cmd - 6 --> enable logging\n",
        "cmd - 7 --> clear logging\n",
        "cmd - 8 --> enable stop on error\n",
        "cmd - 9 --> disable stop on error\n",
    };
    for (const char* line : kLines) {
        OxaPrintf("%s", line);
    }
}

} // namespace

void logprint(const char* fmt, AhciLogArg p1) { logAppend(fmt, p1); }
void logprint2(const char* fmt, AhciLogArg p1, AhciLogArg p2) { logAppend(fmt, p1, p2); }
void logprint3(const char* fmt, AhciLogArg p1, AhciLogArg p2, AhciLogArg p3) { logAppend(fmt, p1, p2, p3); }
void logprint4(const char* fmt, AhciLogArg p1, AhciLogArg p2, AhciLogArg p3, AhciLogArg p4)
{
    logAppend(fmt, p1, p2, p3, p4);
}
void logprint5(const char* fmt, AhciLogArg p1, AhciLogArg p2, AhciLogArg p3, AhciLogArg p4, AhciLogArg p5)
{
    logAppend(fmt, p1, p2, p3, p4, p5);
}
void logprint6(const char* fmt, AhciLogArg p1, AhciLogArg p2, AhciLogArg p3, UINT64 p4, AhciLogArg p5, AhciLogArg p6)
{
    logAppend(fmt, p1, p2, p3, p4, p5, p6);
}
void logprint7(const char* fmt, AhciLogArg p1, AhciLogArg p2, AhciLogArg p3, UINT64 p4, AhciLogArg p5, AhciLogArg p6,
               AhciLogArg p7)
{
    logAppend(fmt, p1, p2, p3, p4, p5, p6, p7);
}
void logprint8(const char* fmt, AhciLogArg p1, AhciLogArg p2, AhciLogArg p3, AhciLogArg p4, AhciLogArg p5,
               AhciLogArg p6, AhciLogArg p7, AhciLogArg p8)
{
    logAppend(fmt, p1, p2, p3, p4, p5, p6, p7, p8);
}

void printlong(int start)
{
    if (!positionValid(start)) {
        return;
    }
    size_t left = textLength(start);
    const char* at = logbuf + start;
    for (int pieces = 0; left > 0; ++pieces) {
        if (pieces == kPrintPiecesMax) {
            OxaPrintf("********************outta control ********************************\n");
            return;
        }
        size_t piece = std::min(left, size_t(kPrintPieceBytes));
        printPiece(at, piece);
        at += piece;
        left -= piece;
    }
}

void logdump(int cmd, const char* findStr, int position)
{
    switch (cmd) {
    case 1:
        logCommands();
        break;
    case 2:
        logScan(findStr);
        break;
    case 3:
        if (positionValid(position)) {
            printPiece(logbuf + position, std::min(textLength(position), size_t(kDumpBytes)));
        }
        break;
    case 4:
        printlong(position);
        break;
    case 5:
        stopl = 1;
        break;
    case 6:
        stopl = 0;
        break;
    case 7:
        logClear();
        break;
    case 8:
        stop_log_on_error = 1;
        break;
    case 9:
        stop_log_on_error = 0;
        break;
    default:
        logDumpAll();
        break;
    }
}

int ahciDriveNumber(const diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    return ahciDriveRemap(pCtrl->pDev != nullptr ? pCtrl->pDev->unitNumber : 0, drive);
}

void dumpDriveState(int drive, diskOxaAhciDrvCtrl* pCtrl, UINT32 cmd)
{
    if (first >= kAhciDriveStateDumps) {
        return;
    }
    ++first;
    OxaPrintf("Dumping drive state for slot: %d\n", ahciDriveNumber(pCtrl, drive));
    OxaPrintf("Cmd: 0x%x\n", cmd);
    OxaPrintf("Controller Interrupt Status: 0x%x\n", diskOxaAhciRead(pCtrl, kAhciRegIs));
    for (int n = 0; n < pCtrl->numImpPorts; ++n) {
        const diskOxaAhciDrive* pDrive = &pCtrl->drives[n];
        if (pDrive->slot == kAhciNoSlot) {
            continue;
        }
        OxaPrintf("PORT: %d  sataIntr: 0x%x  portIntr: 0x%x  taskStatus: 0x%x sataStatus: 0x%x  cmdStarted: 0x%x "
                  "cmdAsync: 0x%x cmdTimedout: 0x%x cmdActive: 0x%x  sataActive: 0x%x\n",
                  pDrive->portNum, diskOxaAhciPortRead(pDrive, kAhciRegPxSerr),
                  diskOxaAhciPortRead(pDrive, kAhciRegPxIs), diskOxaAhciPortRead(pDrive, kAhciRegPxTfd),
                  diskOxaAhciPortRead(pDrive, kAhciRegPxSsts), pDrive->cmdStarted, pDrive->cmdAsync,
                  pDrive->cmdTimedout, diskOxaAhciPortRead(pDrive, kAhciRegPxCi),
                  diskOxaAhciPortRead(pDrive, kAhciRegPxSact));
    }
}

void dumpAhciCmd(diskOxaAhciDrive* pDrive, int tag)
{
    if (tag < 0 || tag >= kAhciMaxCommandSlots) {
        return;
    }
    const diskOxaAhciCmdTable* table = pDrive->commandTable + tag;
    OxaPrintf("--------------------------------\n");
    OxaPrintf("Command structure for tag %d\n", tag);
    OxaPrintf("--------------------------------\n");
    for (int line = 0; line < kFisBytesShown; line += kFisBytesPerLine) {
        char text[96];
        int used = snprintf(text, sizeof text, "fis[%02d] ", line);
        for (int n = line; n < line + kFisBytesPerLine; ++n) {
            used += snprintf(text + used, sizeof text - size_t(used), "0x%02x ", table->commandFis[n]);
        }
        OxaPrintf("%s\n", text);
    }
    for (int n = 0; n < kAhciMaxPrdEntries; ++n) {
        const diskOxaAhciPrd& prd = table->prd[n];
        OxaPrintf("PRD[%03d]  AddrHigh: 0x%08x   AddrLow: 0x%08x   dataByteCountInterrupt: 0x%x\n", n,
                  prd.dataBaseAddrHigh, prd.dataBaseAddr, prd.dataByteCountInterrupt);
        if ((prd.dataByteCountInterrupt & kAhciPrdInterrupt) != 0) {
            break;
        }
    }
}

namespace {

const char* directionName(AhciDirection direction)
{
    switch (direction) {
    case AHCI_NON_DATA:
        return "AHCI_NON_DATA";
    case AHCI_OUT_DATA:
        return "AHCI_OUT_DATA";
    case AHCI_IN_DATA:
        return "AHCI_IN_DATA";
    }
    return "???";
}

} // namespace

void dumpCmd(const diskOxaAhciCmd* cmd)
{
    const diskOxaAhciAtaCmd& ata = cmd->cmd.ata;
    OxaPrintf("ataFeature\t= 0x%04X\t\n", ata.ataFeature);
    OxaPrintf("ataCount\t= 0x%04X\t\n", ata.ataCount);
    OxaPrintf("ataLba\t\t= 0x%08X%08X\t\n", UINT32(ata.ataLba >> 32), UINT32(ata.ataLba));
    OxaPrintf("ataCommand\t= 0x%02X (%s)\t\n", ata.ataCommand, getSATACommandAsString(ata.ataCommand));
    OxaPrintf("direction\t= %s\t\n", directionName(cmd->direction));
    OxaPrintf("flags\t\t= 0x%02X\t\n", cmd->flags);
    static const struct {
        int flag;
        const char* line;
    } kFlags[] = {
        {AHCI_SRST_ON, "\tAHCI_SRST_ON\n"},
        {AHCI_SRST_OFF, "\tAHCI_SRST_OFF\n"},
        {AHCI_NON_SEC_DATA, "\tAHCI_NON_SEC_DATA\n"},
        {AHCI_ATAPI, "\tAHCI_ATAPI\n"},
        {AHCI_NCQ, "\tAHCI_NCQ\n"},
        {AHCI_WAIT_SPINUP, "\tAHCI_WAIT_SPINUP\n"},
    };
    for (const auto& f : kFlags) {
        if ((cmd->flags & f.flag) != 0) {
            OxaPrintf("%s", f.line);
        }
    }
    OxaPrintf("bufLength\t= 0x%08X\t\n", cmd->bufLength);
    OxaPrintf("data\t\t= 0x%08X\t\n", UINT32(reinterpret_cast<uintptr_t>(cmd->data)));
}

UINT64 GetTimeUSec() { return fastTicksToMicroSecs64(getFastTicks()); }
