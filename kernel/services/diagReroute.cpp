#include "kernel/services/diagReroute.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>

#include "platform/vx/cacheLib.h"
#include "platform/vx/consoleLib.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/logLib.h"
#include "platform/vx/pmLib.h"
#include "platform/vx/rebootLib.h"
#include "platform/vx/sysLib.h"

DR_DEV drDevice{};
DR_HEADER* drHeaderStart = nullptr;
DR_HEADER* drHeaderEnd = nullptr;
DR_HEADER* drHeaderCurrent = nullptr;
int drDrvNum = 0;
int _DEF_STD_OUT_ = -1;
int _DEF_STD_ERR_ = -1;
int _DR_FD_ = -1;
BOOL _DR_SUBSTITUTED = FALSE;
int forcePollPrint = 0;
BOOL clear_edr = TRUE;
FD_ENTRY* redirectDrv = nullptr;
char diagLogStartString[kDrBannerSize] = "\n\n========== LIVE CONSOLE OUTPUT START ===============================\n";
char diagLogEndString[kDrBannerSize] = "\n\n========== LIVE CONSOLE OUTPUT END =================================\n";

namespace {

constexpr int kDrSemOptions = vx::SEM_Q_PRIORITY | vx::SEM_DELETE_SAFE | vx::SEM_INVERSION_SAFE;
constexpr const char* kDrOpenName = "diagLog0";

// The early ring's headers, built like the persistent ones.
DR_HEADER* earlyHeaders = nullptr;

class RingLock {
public:
    RingLock() { (void)vx::semTake(drDevice.QGuardSem, WAIT_FOREVER); } // a mutex taken forever succeeds
    ~RingLock() { vx::semGive(drDevice.QGuardSem); }
    RingLock(const RingLock&) = delete;
    RingLock& operator=(const RingLock&) = delete;
};

DR_SWITCH whichWayGet() { return __atomic_load_n(&drDevice.whichWay, __ATOMIC_ACQUIRE); }
void whichWaySet(DR_SWITCH way) { __atomic_store_n(&drDevice.whichWay, way, __ATOMIC_RELEASE); }

void headerReset(DR_HEADER* header) { *header = DR_HEADER{kDrSignature, kDrVersion, sizeof(DR_HEADER), 0, FALSE}; }

void headerFlush(DR_HEADER* header) { (void)vx::cacheFlush(DATA_CACHE, header, sizeof(*header)); }

DR_HEADER* otherHeader(DR_HEADER* header) { return header == drHeaderStart ? drHeaderEnd : drHeaderStart; }

// Copies a ring's text in order, oldest first; a wrapped ring starts at
// its write position. Keeps the newest `size` bytes when it does not fit.
size_t ringInOrder(const UINT8* ring, unsigned ringSize, unsigned p, bool wrapped, char* out, size_t size)
{
    size_t older = wrapped ? ringSize - p : 0;
    size_t total = older + p;
    size_t skip = total > size ? total - size : 0;
    size_t n = 0;
    if (skip < older) {
        memcpy(out, ring + p + skip, older - skip);
        n = older - skip;
    }
    size_t newerSkip = skip > older ? skip - older : 0;
    memcpy(out + n, ring + newerSkip, p - newerSkip);
    return n + p - newerSkip;
}

// Copies what is left of a banner; writes the time into it first.
size_t bannerRead(char* banner, char* buffer, size_t length)
{
    if (drDevice.readPosStr == 0) {
        time_t now = time(nullptr);
        char text[32];
        snprintf(banner + kDrBannerTimeAt, kDrBannerSize - kDrBannerTimeAt, " Time: %s\n", ctime_r(&now, text));
    }
    size_t n = std::min(length, kDrBannerSize - size_t(drDevice.readPosStr));
    memcpy(buffer, banner + drDevice.readPosStr, n);
    drDevice.readPosStr += int(n);
    return n;
}

// Ring text from the read position up to the position at open.
size_t ringRead(char* buffer, size_t length)
{
    RingLock lock;
    size_t delivered = 0;
    while (delivered < length && drDevice.readPos != drDevice.pAtOpen) {
        unsigned end = drDevice.readPos > drDevice.pAtOpen ? drDevice.buf_size : drDevice.pAtOpen;
        size_t n = std::min(length - delivered, size_t(end - drDevice.readPos));
        memcpy(buffer + delivered, drDevice.buf_start + drDevice.readPos, n);
        delivered += n;
        drDevice.readPos += unsigned(n);
        if (drDevice.readPos == drDevice.buf_size) {
            drDevice.readPos = 0;
        }
    }
    if (drDevice.readPos == drDevice.pAtOpen) {
        drDevice.bReadStage = 2;
        drDevice.readPosStr = 0;
    }
    return delivered;
}

ssize_t consoleWrite(const char* buffer, size_t length)
{
    if (!__atomic_load_n(&_DR_SUBSTITUTED, __ATOMIC_ACQUIRE)) {
        return 0;
    }
    return iosFdEntryWriteDR(redirectDrv, buffer, length);
}

void rebootForConsoleLog()
{
    (void)vx::pmInvalidate(); // the reboot lays the arena out afresh either way
    printf("Rebooting\n");
    fflush(stdout);
    vx::reboot(vx::BOOT_QUICK_AUTOBOOT);
}

// The header's valid line, or the lines of an invalid one.
void headerDescribe(const DR_HEADER* header, const char* which)
{
    if (drHdrValid(header)) {
        printf("Console log PM buffer %s header is valid - drWritePointer=%lu drWrapped=%lu\n", which,
               static_cast<unsigned long>(header->drWritePointer), static_cast<unsigned long>(header->drWrapped));
        return;
    }
    printf("PM buffer for console log has invalid %s header - recreating\n", which);
    printf("Old values: Signature=0x%08x Size=%lu Version=%lu\n", header->drSignature,
           static_cast<unsigned long>(header->drSize), static_cast<unsigned long>(header->drVersion));
}

// Validates one persistent header and repairs or rebuilds it; whether it
// was valid.
bool headerAdopt(DR_HEADER* header, const char* which, unsigned max)
{
    bool valid = drHdrValid(header);
    if (valid) {
        // The repair masks the pointer below max, so no further clamp is due.
        drHdrPointerFixup(header, max);
    }
    headerDescribe(header, which);
    if (!valid) {
        headerReset(header);
        headerFlush(header);
    }
    return valid;
}

DR_HEADER* headerChoose(bool startValid, bool endValid)
{
    if (startValid && endValid) {
        if (drHeaderEnd->drWritePointer > drHeaderStart->drWritePointer) {
            printf("PM buffer for console log - end header is probably newer\n");
            return drHeaderEnd;
        }
        printf("PM buffer for console log - start header is probably newer\n");
        return drHeaderStart;
    }
    if (endValid) {
        return drHeaderEnd;
    }
    if (!startValid) {
        printf("No existing valid header found - using new start header\n");
    }
    return drHeaderStart;
}

// Opens "STDO", creating it when missing; its region number. Reboots when
// there is no room: a persistent console log is a precondition of running.
int drRegionOpen()
{
    int freeSpace = vx::pmFreeSpace();
    int arenaSize = vx::pmArenaSize();
    if (freeSpace <= 0 || freeSpace > arenaSize) {
        printf("No PM space free (%d)\n", freeSpace);
        rebootForConsoleLog();
    }
    drDevice.free_space = freeSpace;
    printf("Existing PM layout:\n");
    (void)vx::pmShow(); // only a listing
    int region = vx::pmRegionOpen(kDrRegionName);
    if (region == ERROR && freeSpace >= kDrRegionReserve) {
        printf("PM buffer for console log does not exist - creating\n");
        region = vx::pmRegionCreate(kDrRegionName, freeSpace - kDrRegionReserve, kDrRegionMode);
    }
    if (region == ERROR) {
        printf("Failed to create PM buffer for console log; free space: %d.\n", freeSpace);
        rebootForConsoleLog();
    }
    return region;
}

// The early ring as it was when the ring moved.
struct EarlyRing {
    UINT8* buffer;
    unsigned size;
    unsigned p;
    bool wrapped;
};

// The ring and its headers move into "STDO"; the position is the chosen
// header's. Returns the early ring, taken in the same hold of the lock so
// that no byte falls between the two.
EarlyRing drAllocSTDORegion()
{
    int region = drRegionOpen();
    auto* base = static_cast<UINT8*>(vx::pmRegionAddr(region));
    unsigned size = unsigned(vx::pmRegionSize(region));
    RingLock lock;
    EarlyRing early{drDevice.buf_start, drDevice.buf_size, drDevice.p, drDevice.wrapped != FALSE};
    drDevice.sdo_region_no = region;
    drDevice.buf_size = size - 2 * sizeof(DR_HEADER);
    drDevice.buf_start = base + sizeof(DR_HEADER);
    drHeaderStart = reinterpret_cast<DR_HEADER*>(base);
    drHeaderEnd = reinterpret_cast<DR_HEADER*>(base + size - sizeof(DR_HEADER));
    bool startValid = headerAdopt(drHeaderStart, "start", drDevice.buf_size);
    bool endValid = headerAdopt(drHeaderEnd, "end", drDevice.buf_size);
    drHeaderCurrent = headerChoose(startValid, endValid);
    drDevice.p = drHeaderCurrent->drWritePointer;
    drDevice.wrapped = drHeaderCurrent->drWrapped != 0 ? TRUE : FALSE;
    drDevice.readPos = 0;
    return early;
}

void persistentHeadersReset()
{
    RingLock lock;
    for (DR_HEADER* header : {drHeaderStart, drHeaderEnd}) {
        headerReset(header);
        headerFlush(header);
    }
    drHeaderCurrent = drHeaderStart;
    drDevice.p = 0;
    drDevice.wrapped = FALSE;
    drDevice.readPos = 0;
}

void headersInvalidate()
{
    for (DR_HEADER* header : {drHeaderStart, drHeaderEnd}) {
        *header = DR_HEADER{};
        headerFlush(header);
    }
}

} // namespace

void drDrvLaunch()
{
    if (drInstall() != 0) {
        printf("****** drInstall() returned an ERROR ********\n");
    }
    drStartLogging();
}

int drInstall()
{
    if (drDrv() != 0) {
        printf("****** Problem encountered calling drDrv() from drInstall() ********\n");
        return -1;
    }
    if (drCreate(kDrDeviceName, 0) == -1) {
        printf("****** Problem encountered calling drCreate() from drInstall() ********\n");
        return -1;
    }
    printf("Diagnostic Re-Route Device Driver - Version 1.0 - Installed.\n");
    return 0;
}

int drDrv()
{
    if (drDrvNum > 0) {
        return 0;
    }
    printf("---->> drDrv() <<----\n");
    auto create = [](DEV_HDR* device, const char* name, int flags) { return drOpen(device, name, flags, 0); };
    int number = vx::iosDrvInstall(create, nullptr, drOpen, drClose, drRead, drWrite, drIoctl);
    if (number == ERROR) {
        return -1;
    }
    drDrvNum = number;
    return 0;
}

int drCreate(const char* name, int unit)
{
    if (unit != 0 || drDrvNum <= 0 || drDevice.created) {
        return -1;
    }
    earlyHeaders = new DR_HEADER[2];
    headerReset(&earlyHeaders[0]);
    headerReset(&earlyHeaders[1]);
    drHeaderStart = &earlyHeaders[0];
    drHeaderEnd = &earlyHeaders[1];
    drHeaderCurrent = drHeaderStart;
    drDevice.buf_start = new UINT8[kDrEarlyBufferSize]();
    drDevice.buf_size = kDrEarlyBufferSize;
    drDevice.QGuardSem = vx::semMCreate(kDrSemOptions);
    drDevice.IoctlGuardSem = vx::semMCreate(kDrSemOptions);
    drDevice.whichWay = DR_PASS_THRU;
    drDevice.p = drHeaderCurrent->drWritePointer;
    drDevice.wrapped = drHeaderCurrent->drWrapped;
    drDevice.sdo_region_no = -1;
    if (drDevice.QGuardSem == nullptr || drDevice.IoctlGuardSem == nullptr) {
        return -1;
    }
    STATUS added = vx::iosDevAdd(&drDevice.devHdr, name, drDrvNum);
    drDevice.created = added == OK ? TRUE : FALSE;
    return added;
}

void drStartLogging()
{
    printf("drStartLogging() started\n");
    if (__atomic_load_n(&_DR_SUBSTITUTED, __ATOMIC_ACQUIRE)) {
        return; // the console is re-routed already: the device must not write to itself
    }
    _DEF_STD_OUT_ = vx::ioGlobalStdGet(STD_OUT);
    _DEF_STD_ERR_ = vx::ioGlobalStdGet(STD_ERR);
    _DR_FD_ = vx::open(kDrOpenName, O_RDWR);
    printf("_DEF_STD_OUT = %d _DEF_STD_ERR = %d _DR_FD = %d\n", _DEF_STD_OUT_, _DEF_STD_ERR_, _DR_FD_);
    if (_DR_FD_ < 0) {
        return;
    }
    // What was printed before the redirection stays the console's alone.
    vx::consoleFlush();
    redirectDrv = vx::iosFdEntryGet(_DEF_STD_OUT_);
    __atomic_store_n(&_DR_SUBSTITUTED, TRUE, __ATOMIC_RELEASE);
    whichWaySet(DR_SEND_TO_BOTH);
    vx::ioGlobalStdSet(STD_OUT, _DR_FD_);
    vx::ioGlobalStdSet(STD_ERR, _DR_FD_);
    vx::logFdSet(_DR_FD_);
}

void drRingMoveToPersistent(void (*lastRun)())
{
    // The early ring must hold everything printed so far before it is
    // copied over.
    vx::consoleFlush();
    whichWaySet(DR_PASS_THRU);
    EarlyRing early = drAllocSTDORegion();
    lastRun();
    persistentHeadersReset();
    printf("drDrv - copy temp buffer %p (%d) to persistent log\n", static_cast<void*>(early.buffer),
           int(early.wrapped ? early.size : early.p));
    char* text = new char[early.size];
    size_t n = ringInOrder(early.buffer, early.size, early.p, early.wrapped, text, early.size);
    drWrPM(&drDevice, text, int(n));
    printf("drDrv - PM buffer write pointer now %d\n", int(drDevice.p));
    delete[] text;
    delete[] early.buffer;
    delete[] earlyHeaders;
    earlyHeaders = nullptr;
    whichWaySet(DR_SEND_TO_BOTH);
}

void* drOpen(DEV_HDR* device, const char*, int, int)
{
    RingLock lock;
    drDevice.pAtOpen = drDevice.p;
    unsigned oldest = drDevice.p + 1 < drDevice.buf_size ? drDevice.p + 1 : 0;
    drDevice.readPos = drDevice.wrapped ? oldest : 0;
    drDevice.bReadStage = 0;
    drDevice.readPosStr = 0;
    return device;
}

STATUS drClose(void*)
{
    RingLock lock;
    drDevice.bReadStage = 0;
    drDevice.readPosStr = 0;
    return OK;
}

ssize_t drRead(void*, char* buffer, size_t length)
{
    size_t delivered = 0;
    while (delivered < length) {
        size_t n = 0;
        if (drDevice.bReadStage == 0) {
            n = bannerRead(diagLogStartString, buffer + delivered, length - delivered);
            if (size_t(drDevice.readPosStr) == kDrBannerSize) {
                drDevice.bReadStage = 1;
            }
        } else if (drDevice.bReadStage == 1) {
            n = ringRead(buffer + delivered, length - delivered);
        } else if (size_t(drDevice.readPosStr) < kDrBannerSize) {
            n = bannerRead(diagLogEndString, buffer + delivered, length - delivered);
        } else {
            break;
        }
        delivered += n;
    }
    return ssize_t(delivered);
}

ssize_t drWrite(void* device, const char* buffer, size_t length)
{
    if (length == 0) {
        return 0;
    }
    switch (whichWayGet()) {
    case DR_GOTO_PM_ONLY:
        return drWrPM(static_cast<DR_DEV*>(device), buffer, int(length));
    case DR_SEND_TO_BOTH: {
        int stored = drWrPM(static_cast<DR_DEV*>(device), buffer, int(length));
        (void)consoleWrite(buffer, length); // the ring has the text; the console may lose it
        return stored;
    }
    case DR_PASS_THRU:
        break;
    }
    return consoleWrite(buffer, length);
}

int drIoctl(void*, int command, _Vx_ioctl_arg_t argument)
{
    (void)vx::semTake(drDevice.IoctlGuardSem, WAIT_FOREVER); // a mutex taken forever succeeds
    int result = 0;
    switch (command) {
    case kDrIoctlSwitch:
        if (argument == kDrSwitchPmOnly) {
            whichWaySet(DR_GOTO_PM_ONLY);
        } else if (argument == kDrSwitchBoth) {
            whichWaySet(DR_SEND_TO_BOTH);
        } else if (argument == kDrSwitchPassThru) {
            whichWaySet(DR_PASS_THRU);
        } else {
            result = -1;
        }
        break;
    case kDrIoctlClear:
        if (argument == kDrClearKeepEdr || argument == kDrClearWithEdr) {
            clear_edr = argument == kDrClearWithEdr ? TRUE : FALSE;
        } else {
            result = -1;
        }
        clearDumpIXO();
        break;
    case kDrIoctlClearOnly:
        clearDumpIXO();
        break;
    default:
        result = -1;
        break;
    }
    vx::semGive(drDevice.IoctlGuardSem);
    return result;
}

int drWrPM(DR_DEV* device, const char* buffer, int length)
{
    RingLock lock;
    for (int i = 0; i < length; ++i) {
        device->buf_start[device->p] = static_cast<UINT8>(buffer[i]);
        if (++device->p >= device->buf_size) {
            device->p = 0;
            device->wrapped = TRUE;
        }
        drHeaderCurrent->drWritePointer = device->p;
        drHeaderCurrent->drWrapped = device->wrapped;
        drHeaderCurrent = otherHeader(drHeaderCurrent);
        if (device->p == device->readPos) {
            device->readPos = device->readPos + 1 < device->buf_size ? device->readPos + 1 : 0;
        }
    }
    return length;
}

void clearDumpIXO()
{
    whichWaySet(DR_PASS_THRU);
    {
        RingLock lock;
        drDevice.wrapped = FALSE;
        drDevice.p = 0;
        drDevice.readPos = 0;
        headersInvalidate();
    }
    printf("Disabled console redirection to PM, cleared PM buffer\n");
}

size_t drRingCopy(char* out, size_t size)
{
    RingLock lock;
    return ringInOrder(drDevice.buf_start, drDevice.buf_size, drDevice.p, drDevice.wrapped != FALSE, out, size);
}

unsigned drRingBytes()
{
    RingLock lock;
    return drDevice.wrapped ? drDevice.buf_size : drDevice.p;
}

bool drHdrValid(const DR_HEADER* header)
{
    return header->drSignature == kDrSignature && header->drSize == sizeof(DR_HEADER) &&
           header->drVersion == kDrVersion;
}

void drHdrPointerFixup(DR_HEADER* header, unsigned max)
{
    if (header->drWrapped != 0) {
        header->drWrapped = 1;
    }
    if (header->drWritePointer < max) {
        return;
    }
    printf("Found Write Pointer 0x%08x when Max is 0x%08x ... Fixing\n", header->drWritePointer, max);
    UINT32 mask = 0;
    while (mask < max) {
        mask = (mask << 1) | 1;
    }
    header->drWritePointer &= mask;
    printf("Masking Write Ptr with 0x%08x ... result: 0x%08x\n", mask, header->drWritePointer);
    if (header->drWritePointer >= max) {
        header->drWritePointer &= mask >> 1;
        printf("Further Masking Write Ptr with 0x%08x ... result: 0x%08x\n", mask >> 1, header->drWritePointer);
    }
}

void enableForcePollPrint()
{
    if (__atomic_load_n(&forcePollPrint, __ATOMIC_ACQUIRE) != 0) {
        return; // every later request, possibly at interrupt level, costs nothing
    }
    vx::consolePolledOutput();
    __atomic_store_n(&forcePollPrint, 1, __ATOMIC_RELEASE);
}

void drDrvShow()
{
    if (drHeaderStart != nullptr) {
        headerDescribe(drHeaderStart, "start");
        headerDescribe(drHeaderEnd, "end");
    }
    printf("_DEF_STD_OUT = %d _DEF_STD_ERR = %d _DR_FD = %d\n", _DEF_STD_OUT_, _DEF_STD_ERR_, _DR_FD_);
    printf("PreBuffer size = %d\n", int(kDrEarlyBufferSize));
    printf("DrDev: whichWay = %d sdo_region_no = %d buf_start = %p buf_size = %d p = %d readPos = %d wrapped = %d\n",
           int(whichWayGet()), drDevice.sdo_region_no, static_cast<void*>(drDevice.buf_start), int(drDevice.buf_size),
           int(drDevice.p), int(drDevice.readPos), int(drDevice.wrapped));
}

void drFinalKernelInit() {}

ssize_t iosFdEntryWriteDR(FD_ENTRY* entry, const char* buffer, size_t length)
{
    DRV_ENTRY driver{};
    if (entry == nullptr || vx::iosDrvEntryGet(entry->pDevHdr->drvNum, &driver) != OK || driver.de_write == nullptr) {
        errno = kDrNoWriteRoutine;
        return -1;
    }
    return driver.de_write(entry->value, buffer, length);
}
