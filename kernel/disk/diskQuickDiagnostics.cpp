/*
 * Runs console checks against the drives along two routes: quickTest, capTest and readSec use the
 * slot-addressed disk calls, while inqTest, drvTest and the latency run open a slot device and
 * hand it a DiskRawPacket by ioctl. The quick test overwrites blocks on the drives that are
 * present and compares what it reads back. The latency run brackets each read with turnTimeInL and
 * turnTimeOutL, which keep their figures in turnTimeL, and then prints that table. quickTest and
 * readSec draw their transaction numbers from one shared counter. A static initialiser at the end
 * puts the tests on the kernel shell.
 */
#include "kernel/disk/diskQuickDiagnostics.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "kernel/base/fastTicks.h"
#include "kernel/base/osShims.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/base/shellRoutine.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskDataCommands.h"
#include "kernel/disk/diskDriver.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskModel.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskRequest.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

using namespace zelko::abi;

// The third value, quickest, starts at all ones so that the first measured duration is smaller and
// takes its place. A row left out of this list would be zero-filled and its quickest would stay 0,
// so a larger kDiskSlotsMax needs more rows here.
DiskShellTurnTime turnTimeL[kDiskSlotsMax] = {
    {0, 0, ~0ull, 0, 0, 0, 0}, {0, 0, ~0ull, 0, 0, 0, 0}, {0, 0, ~0ull, 0, 0, 0, 0}, {0, 0, ~0ull, 0, 0, 0, 0},
    {0, 0, ~0ull, 0, 0, 0, 0}, {0, 0, ~0ull, 0, 0, 0, 0}, {0, 0, ~0ull, 0, 0, 0, 0}, {0, 0, ~0ull, 0, 0, 0, 0},
    {0, 0, ~0ull, 0, 0, 0, 0}, {0, 0, ~0ull, 0, 0, 0, 0}, {0, 0, ~0ull, 0, 0, 0, 0}, {0, 0, ~0ull, 0, 0, 0, 0},
};

namespace {

constexpr size_t kBufferAlignment = 32;
constexpr UINT32 kBlockBytes = 512;
constexpr UINT32 kQuickTestBytes = 4096;
// 4096 / 512 gives 8 blocks. The SGL elements and the block counts use this figure, while the
// allocation, the clearing and the compare use the byte size, so the two must stay in step.
constexpr UINT32 kQuickTestBlocks = kQuickTestBytes / kBlockBytes;
constexpr UINT64 kQuickTestStride = 200;
constexpr UINT32 kSglTestBlocks = 2048;
constexpr int kSglTestWaitSeconds = 2;
constexpr UINT32 kReadSecBufferBytes = 1024;

constexpr UINT32 kLatencyReads = 1000;
constexpr UINT32 kLatencyBlocks = 32;
// Reads start at blocks 1000, 1032, 1064 and so on; the last one, n = 999, starts at 1000 + 999 *
// 32 = 32968.
constexpr UINT64 kLatencyFirstBlock = 1000;
constexpr UINT32 kLatencyTimeoutSecs = 20;
// Holds one read exactly: 32 blocks of 512 bytes are 16384 bytes. Raising kLatencyBlocks means
// raising this too.
constexpr UINT32 kLatencyBufferBytes = 16 * 1024;

constexpr UINT8 kDeviceStatisticsPages = 8;
// dtLogs uses the same number as page code and as index here, so the order of the names is the
// order of the page codes from 0 to 7.
const char* const kDeviceStatisticsNames[kDeviceStatisticsPages] = {
    "DISK_STATISTICS_SUPPORTED_PAGES", "DISK_STATISTICS_GENERAL",       "DISK_STATISTICS_FREE_FALL",
    "DISK_STATISTICS_ROTATING_MEDIA",  "DISK_STATISTICS_GENERAL_ERROR", "DISK_STATISTICS_TEMPERATURE",
    "DISK_STATISTICS_TRANSPORT",       "DISK_STATISTICS_SOLID_STATE",
};

// Transaction numbers of the quick tests' commands.
UINT32 quickTestTransaction = 0;

void banner(const char* stars, const char* title)
{
    OxaPrintf("%s\n", stars);
    OxaPrintf("%s\n", stars);
    OxaPrintf("%s\n", title);
    OxaPrintf("%s\n", stars);
    OxaPrintf("%s\n", stars);
    OxaPrintf("\n");
}

void shortBanner(const char* title) { banner("***************************", title); }

// On false the message has already been printed under the caller's name, so the caller just
// returns.
bool slotInRange(const char* caller, UINT32 slot)
{
    if (slot < diskSlotTotalCount) {
        return true;
    }
    OxaPrintf("%s: Slot %u is out of range 0 - %u\n", caller, unsigned(slot), unsigned(diskSlotTotalCount) - 1);
    return false;
}

void listReadyDrives()
{
    for (UINT32 slot = 0; slot < diskSlotTotalCount; ++slot) {
        if (diskCheckDriveReadyBySlot(slot)) {
            OxaPrintf("Drive %u is Ready\n", unsigned(slot));
        }
    }
}

// TEST UNIT READY until the drive answers, at most the poll limit; the
// last answer. `each` prints every answer.
DiskInterfaceReturnCode pollUnitReady(UINT32 slot, bool each)
{
    DiskInterfaceReturnCode status = DISK_ERROR;
    // The limit counts attempts, not time. The loop has no pause of its own, so how long it lasts
    // depends on how fast each poll comes back.
    for (UINT32 poll = 0; poll < kDiskTestReadyPollsMax; ++poll) {
        status = diskTestUnitReadyBySlot(slot, 0, 0);
        if (each) {
            OxaPrintf("Unit Attention Drive %u: 0x%02X\n", unsigned(slot), unsigned(status));
        }
        if (status == DISK_OK) {
            return status;
        }
    }
    OxaPrintf("Drive %u is not ready after %u tries: %s\n", unsigned(slot), unsigned(kDiskTestReadyPollsMax),
              getDiskReturnStatusAsString(status));
    return status;
}

// Expects the pattern already in writeBuffer and kQuickTestBytes in both buffers. A drive that
// does not become ready fails before anything is written to it. The start block is 200 * slot, so
// slot 0 is overwritten from block 0 and slot 3 from block 600.
bool quickTestDrive(UINT32 slot, UINT8* writeBuffer, UINT8* readBuffer)
{
    OxaPrintf("Slot %d sector size %d\n", int(slot), int(diskGetDriveInfo(slot, 0)->driveConfig.sectorSize));
    DiskInterfaceReturnCode status = pollUnitReady(slot, true);
    if (status != DISK_OK) {
        return false;
    }
    OxaPrintf("Writing to Drive %u: 0x%02X\n", unsigned(slot), unsigned(status));
    DiskSglElement writeSgl{kQuickTestBlocks, writeBuffer};
    status = diskWriteDataBySlot(slot, kQuickTestStride * slot, kQuickTestBlocks, 1, &writeSgl, ++quickTestTransaction,
                                 0, DISK_QUEUE_ID_UNSPECIFIED, 0);
    // The drives share this buffer and the pattern. Without the clearing, a read that moved no
    // data could leave the previous drive's bytes here and pass the compare.
    memset(readBuffer, 0, kQuickTestBytes);
    // The status printed on this line is the result of the write, just as the line before the
    // write shows the result of the readiness poll.
    OxaPrintf("Reading from Drive %u: 0x%02X\n", unsigned(slot), unsigned(status));
    DiskSglElement readSgl{kQuickTestBlocks, readBuffer};
    // The read is sent even when the write failed. The verdict below needs both commands to
    // succeed and all 4096 bytes to match.
    DiskInterfaceReturnCode readStatus =
        diskReadDataBySlot(slot, kQuickTestStride * slot, kQuickTestBlocks, 1, &readSgl, ++quickTestTransaction, 0,
                           DISK_QUEUE_ID_UNSPECIFIED, 0);
    if (status == DISK_OK && readStatus == DISK_OK && memcmp(writeBuffer, readBuffer, kQuickTestBytes) == 0) {
        OxaPrintf("Comparison OK on drive %u\n", unsigned(slot));
        return true;
    }
    OxaPrintf("Comparison error on drive %u\n", unsigned(slot));
    return false;
}

// A slot device's raw request.
int rawRequest(int fd, DiskRawPacket* packet)
{
    // The packet works in both directions: it carries the command down, and results such as the
    // drive count are read out of it after the call.
    return vx::ioctl(fd, kDiskDriverFioScsiCommand, reinterpret_cast<_Vx_ioctl_arg_t>(packet));
}

// Zeroing the whole packet gives the fields a caller does not set a defined value; the struct
// would otherwise hold stack contents.
DiskRawPacket packetFor(UINT32 command)
{
    DiskRawPacket packet;
    memset(&packet, 0, sizeof packet);
    packet.command = command;
    packet.DiskRaw_queueId = DISK_QUEUE_ID_UNSPECIFIED;
    return packet;
}

// Slot 3 becomes "/sata03". The callers' 16-byte arrays fit the longest result: 5 characters, up
// to 10 digits and the terminator.
void slotDeviceName(char* name, size_t size, UINT32 slot) { snprintf(name, size, "/sata%02u", unsigned(slot)); }

void printIdentity(int fd, UINT32 slot)
{
    // The command's name is spelled out because __func__ would print the name of this helper.
    OxaPrintf("%s: Drive %u\n", "inqTest", unsigned(slot));
    alignas(kBufferAlignment) DiskIdentifyBuffer identity;
    memset(&identity, 0, sizeof identity);
    DiskRawPacket packet = packetFor(DISK_IDENTIFY_DRIVE_CMD);
    packet.pBuf = &identity;
    // On failure the heading above stays on the console without any fields below it.
    if (rawRequest(fd, &packet) != DISK_OK) {
        return;
    }
    // Each field is printed with its own size as the precision, so text that fills the field
    // without a terminator does not run on into the next one.
    OxaPrintf("\t Vendor = '%.*s'\n", int(sizeof identity.vendorId), identity.vendorId);
    OxaPrintf("\t Product = '%.*s'\n", int(sizeof identity.productId), identity.productId);
    OxaPrintf("\t DriveType = '%.*s'\n", int(sizeof identity.driveType), identity.driveType);
    OxaPrintf("\t Rev = '%.*s'\n", int(sizeof identity.fwRev), identity.fwRev);
    OxaPrintf("\t Serial = '%.*s'\n\n", int(sizeof identity.serialNumber), identity.serialNumber);
}

// The reads of one slot, each timed; false at the first failure.
bool latencyReads(int fd, UINT32 slot, void* buffer)
{
    // The SGL element has to start directly behind the packet with no padding between them. The
    // assertion below stops the build if a change to DiskRawPacket breaks that.
    struct {
        DiskRawPacket packet;
        DiskSglElement element;
    } request;
    static_assert(offsetof(decltype(request), element) == sizeof(DiskRawPacket));
    for (UINT32 n = 0; n < kLatencyReads; ++n) {
        // The packet is rebuilt for each read, so nothing left in it by the previous ioctl is sent
        // again.
        request.packet = packetFor(DISK_SG_READ_CMD);
        request.packet.lba = kLatencyFirstBlock + UINT64(n) * kLatencyBlocks;
        request.packet.nSecs = kLatencyBlocks;
        request.packet.timeout = kLatencyTimeoutSecs;
        request.packet.pBuf = reinterpret_cast<void*>(uintptr_t(1));
        request.element = {kLatencyBlocks, buffer};
        // Nothing but the ioctl stands between the two time stamps. The second is taken before the
        // result is checked, so a failed read also enters the slot's record.
        turnTimeInL(slot);
        int result = rawRequest(fd, &request.packet);
        turnTimeOutL(slot);
        if (result != DISK_OK) {
            OxaPrintf("%s: Disk %u Read Failed with errorcode %s (0x%02X)\n", "diskLatencyTests", unsigned(slot),
                      getDiskReturnStatusAsString(UINT32(result)), unsigned(result));
            return false;
        }
    }
    return true;
}

} // namespace

// The readiness result is dropped because quickTest polls each present drive again and judges it
// there.
void diskTests()
{
    shortBanner("**  Starting Disk Tests  **");
    (void)makeDriveReadyTest();
    OxaPrintf(quickTest() ? "Quick Test Passed\n" : "Quick Test Failed\n");
    OxaPrintf(sglTest() ? "SGL Test Passed\n" : "SGL Test Failed\n");
}

// Returns 1 even when a drive stays unready; pollUnitReady prints that case. Drives are polled one
// after the other, so a later drive's time starts when its own turn comes, not when the command
// was entered.
int makeDriveReadyTest()
{
    listReadyDrives();
    for (UINT32 slot = 0; slot < diskSlotTotalCount; ++slot) {
        if (!diskCheckDrivePresent(slot)) {
            continue;
        }
        OxaPrintf("Unit Attention Drive %u:\n", unsigned(slot));
        _Vx_ticks_t start = vx::tickGet();
        if (pollUnitReady(slot, false) == DISK_OK) {
            // The whole seconds are rounded down: at a clock rate of 100, 250 ticks print as 2
            // seconds. The exact tick count follows in hex.
            UINT32 ticks = UINT32(vx::tickGet() - start);
            OxaPrintf("Drive %u became ready after %u seconds (0x%08X Ticks)\n", unsigned(slot),
                      unsigned(ticks / UINT32(vx::sysClkRateGet())), unsigned(ticks));
        }
    }
    return 1;
}

// A failing drive clears the result but does not end the loop, so the remaining drives are still
// tested. With no drive present nothing is compared and the result is 1.
int quickTest()
{
    auto* writeBuffer = static_cast<UINT8*>(mallocAligned(kQuickTestBytes, kBufferAlignment));
    auto* readBuffer = static_cast<UINT8*>(mallocAligned(kQuickTestBytes, kBufferAlignment));
    int passed = 1;
    if (writeBuffer == nullptr) {
        OxaPrintf("%s: Failed to allocate buffer1\n", __func__);
        passed = 0;
    } else if (readBuffer == nullptr) {
        OxaPrintf("%s: Failed to allocate buffer2\n", __func__);
        passed = 0;
    } else {
        for (UINT32 i = 0; i < kQuickTestBytes; ++i) {
            // The pattern counts down and repeats every 256 bytes: i = 0 gives 255, i = 255 gives
            // 0, and i = 256 gives 255 again because the cast keeps the low byte.
            writeBuffer[i] = UINT8(255 - i);
        }
        for (UINT32 slot = 0; slot < diskSlotTotalCount; ++slot) {
            if (diskCheckDrivePresent(slot) && !quickTestDrive(slot, writeBuffer, readBuffer)) {
                passed = 0;
            }
        }
    }
    // Passing null to free does nothing, so this one exit serves both allocation failures as well
    // as the normal path.
    free(writeBuffer);
    free(readBuffer);
    return passed;
}

int sglTest()
{
    shortBanner("**  Starting SGL Tests  **");
    listReadyDrives();
    (void)vx::taskDelay(kSglTestWaitSeconds * vx::sysClkRateGet());
    OxaPrintf("Allocation Failure with block size of %u blocks\n", unsigned(kSglTestBlocks));
    return 0;
}

void capTest()
{
    shortBanner("**  Starting Cap Tests  **");
    for (UINT32 slot = 0; slot < diskSlotTotalCount; ++slot) {
        if (!diskCheckDriveReadyBySlot(slot)) {
            continue;
        }
        OxaPrintf("%s: Drive %u\n", __func__, unsigned(slot));
        DiskRawPacket packet = packetFor(DISK_DRIVE_SIZE_CMD);
        // The capacity comes back in the packet's lba field, which is read below only after
        // DISK_OK.
        DiskInterfaceReturnCode status = diskGetDiskCapacityBySlot(slot, &packet, 0);
        if (status != DISK_OK) {
            OxaPrintf("%s: Drive %u returned error while getting capacity: 0x%02X\n\n", __func__, unsigned(slot),
                      unsigned(status));
            continue;
        }
        UINT64 blocks = packet.lba;
        // The product is formed in 64 bits. For example, 1953525168 blocks of 512 bytes are
        // 1000204886016 bytes, and the shift by 30 prints 931, in units of 2^30 bytes and rounded
        // down.
        UINT64 bytes = blocks * diskGetDriveInfo(slot, 0)->driveConfig.sectorSize;
        OxaPrintf("%s: Drive %u has capacity of 0x%016llX Blocks 0x%016llX Bytes => %lu GBytes\n\n", __func__,
                  unsigned(slot), static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(bytes),
                  static_cast<unsigned long>(bytes >> 30));
    }
}

void inqTest()
{
    shortBanner("**  Starting Inq Tests  **");
    int fds[kDiskSlotsMax];
    for (UINT32 slot = 0; slot < kDiskSlotsMax; ++slot) {
        char name[16];
        slotDeviceName(name, sizeof name, slot);
        // Slots beyond the configured count get ERROR instead of an open, so the second loop can
        // tell by the sign alone which entries to query and close.
        fds[slot] = slot < diskSlotTotalCount ? vx::open(name, O_RDWR) : ERROR;
        if (fds[slot] >= 0) {
            OxaPrintf("Drive %u is Ready\n", unsigned(slot));
        }
    }
    for (UINT32 slot = 0; slot < kDiskSlotsMax; ++slot) {
        if (fds[slot] >= 0) {
            printIdentity(fds[slot], slot);
            (void)vx::close(fds[slot]);
        }
    }
}

// The arguments are checked before anything is allocated. The data read is not printed: the
// command's output is the request trace, which is switched on in the call below.
STATUS readSec(UINT32 slot, UINT32 highStartLBA, UINT32 lowStartLBA, UINT32 len)
{
    if (!slotInRange(__func__, slot)) {
        return ERROR;
    }
    if (len == 0 || len > kDiskTestReadSecMax) {
        OxaPrintf("%s: len %u is outside 1 - %u blocks\n", __func__, unsigned(len), unsigned(kDiskTestReadSecMax));
        return ERROR;
    }
    void* buffer = mallocAligned(kReadSecBufferBytes, kBufferAlignment);
    if (buffer == nullptr) {
        OxaPrintf("%s: failed to allocate buffer\n", __func__);
        return ERROR;
    }
    DiskSglElement sgl{len, buffer};
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 0x10 give block 0x100000010.
    UINT64 lba = (UINT64(highStartLBA) << 32) | lowStartLBA;
    DiskInterfaceReturnCode status =
        diskReadDataBySlot(slot, lba, len, 1, &sgl, ++quickTestTransaction, 1, DISK_QUEUE_ID_UNSPECIFIED, 0);
    free(buffer);
    return status == DISK_OK ? OK : ERROR;
}

void drvTest()
{
    int fd = vx::open("/sata00", O_RDWR);
    OxaPrintf("%s: fd = %d\n", __func__, fd);
    if (fd < 0) {
        return;
    }
    // The packet starts out zeroed, so the two counts at the end can be printed after a failed
    // ioctl too; they show 0 unless the driver filled them in.
    DiskRawPacket packet = packetFor(DISK_GET_CONTROLLER_CONFIG_CMD);
    int result = rawRequest(fd, &packet);
    OxaPrintf("%s: ioctl = %d\n", __func__, result);
    if (result != DISK_OK) {
        OxaPrintf("%s: errno = 0x%08X\n", __func__, unsigned(errno));
    }
    (void)vx::close(fd);
    OxaPrintf("Number of adapters %d\n", int(packet.drivemap));
    OxaPrintf("Number of drives %d\n", int(packet.number_of_drives));
}

int fred() { return 0; }

// --- The shell's latency run ---

void turnTimeInL(UINT32 slot)
{
    // The first bound keeps to configured slots, the second to the array. turnTimeOutL applies the
    // same pair, so a slot refused here is refused there as well.
    if (slot < diskSlotTotalCount && slot < kDiskSlotsMax) {
        turnTimeL[slot].inTick = getFastTicks();
    }
}

// Must follow a turnTimeInL for the same slot, because the duration is measured from the inTick
// stored there. There is one inTick per slot, so two overlapping requests on a slot cannot both be
// timed.
void turnTimeOutL(UINT32 slot)
{
    if (slot >= diskSlotTotalCount || slot >= kDiskSlotsMax) {
        return;
    }
    DiskShellTurnTime& t = turnTimeL[slot];
    t.outTick = getFastTicks();
    // Keeping the low 32 bits makes the difference right across a 32-bit wrap of the counter: in
    // at 0xFFFFFFF0 and out at 0x10 gives 0x20. Intervals of 2^32 ticks or more are cut down
    // accordingly.
    UINT64 duration = UINT32(t.outTick - t.inTick);
    t.number += 1;
    t.quickest = duration < t.quickest ? duration : t.quickest;
    t.slowest = duration > t.slowest ? duration : t.slowest;
    t.total += duration;
    // The count was raised above, so the divisor is at least 1. The average is rounded down:
    // durations of 10 and 13 give 23 / 2 = 11.
    t.average = t.total / t.number;
}

void showTurnTimeL()
{
    OxaPrintf("%s: (%lu ticks per second)\n", __func__, static_cast<unsigned long>(secsToFastTicks(1)));
    // Slots without a timed request are printed too; their quickest still shows the all-ones start
    // value, 18446744073709551615.
    for (UINT32 slot = 0; slot < diskSlotTotalCount && slot < kDiskSlotsMax; ++slot) {
        const DiskShellTurnTime& t = turnTimeL[slot];
        OxaPrintf("Slot %u:\n", unsigned(slot));
        OxaPrintf("turnTime[%u].total = %llu fast ticks\n", unsigned(slot), static_cast<unsigned long long>(t.total));
        OxaPrintf("turnTime[%u].number = %llu fast ticks\n", unsigned(slot), static_cast<unsigned long long>(t.number));
        OxaPrintf("turnTime[%u].average = %llu fast ticks\n", unsigned(slot),
                  static_cast<unsigned long long>(t.average));
        OxaPrintf("turnTime[%u].quickest = %llu fast ticks\n", unsigned(slot),
                  static_cast<unsigned long long>(t.quickest));
        OxaPrintf("turnTime[%u].slowest = %llu fast ticks\n", unsigned(slot),
                  static_cast<unsigned long long>(t.slowest));
        OxaPrintf("\n");
    }
}

// Opens the slot devices, reads from one drive after the other, prints the table and then closes
// the devices. The table is not cleared at the start, so a second run adds to the figures of the
// first.
void diskLatencyTests()
{
    banner("***********************************", "**  Starting Disk Latency Tests  **");
    void* buffer = mallocAligned(kLatencyBufferBytes, kBufferAlignment);
    if (buffer == nullptr) {
        OxaPrintf("%s: failed to allocate buffer\n", __func__);
        return;
    }
    int fds[kDiskSlotsMax];
    for (UINT32 slot = 0; slot < kDiskSlotsMax; ++slot) {
        // Set before the range check, so entries without a device are negative and the later loops
        // skip them.
        fds[slot] = ERROR;
        if (slot >= diskSlotTotalCount) {
            continue;
        }
        char name[16];
        slotDeviceName(name, sizeof name, slot);
        // One print for the line: each print starts a console line.
        fds[slot] = vx::open(name, O_RDWR);
        if (fds[slot] >= 0) {
            OxaPrintf("%s: Opening device '%s' - OK with handle 0x%02X\n", __func__, name, unsigned(fds[slot]));
        } else {
            OxaPrintf("%s: Opening device '%s' - Failed\n", __func__, name);
        }
    }
    for (UINT32 slot = 0; slot < kDiskSlotsMax; ++slot) {
        // A slot device can open without a drive behind it being tested: the presence check
        // decides that separately.
        if (fds[slot] >= 0 && diskCheckDrivePresent(slot)) {
            OxaPrintf("\n%s: Testing disk %u\n", __func__, unsigned(slot));
            (void)latencyReads(fds[slot], slot, buffer);
        }
    }
    showTurnTimeL();
    for (int fd : fds) {
        if (fd >= 0) {
            (void)vx::close(fd);
        }
    }
    // Freed once, at the end, since the same buffer receives the reads of all the drives in turn.
    free(buffer);
}

void dtLogs(UINT32 slot)
{
    if (!slotInRange(__func__, slot)) {
        return;
    }
    OxaPrintf("%s: Logs supported by drive in slot %u\n", __func__, unsigned(slot));
    for (UINT8 page = 0; page < kDeviceStatisticsPages; ++page) {
        OxaPrintf("%s: Checking %u of %u:- %s\n", __func__, unsigned(page), unsigned(kDeviceStatisticsPages),
                  kDeviceStatisticsNames[page]);
        // Reset for each page so that a count from the page before cannot make this one look
        // supported. A page counts as supported when the query succeeds and reports a non-zero
        // count.
        UINT32 pages = 0;
        if (diskSATACheckSupportedDeviceStatisticsPageBySlot(slot, page, &pages, 0) == DISK_OK && pages != 0) {
            OxaPrintf("%s:\t\t%s is supported: %u pages\n", __func__, kDeviceStatisticsNames[page], unsigned(pages));
        }
        OxaPrintf("\n");
    }
}

// --- Kernel shell ---

namespace {

// Destructive tests: registered on the kernel shell only, which the host
// does not reach.
const bool registered = [] {
    // The lambda runs during static initialisation, and the bool exists to trigger it. The third
    // entry of a row has one letter per argument of the routine: "iiii" for readSec's four, "i"
    // for dtLogs, and null for routines without arguments.
    const vx::SHELL_CMD commands[] = {
        {"diskTests", shellRoutine(diskTests), nullptr, "Quick disk tests", "Readiness, quick and SGL tests.", "%s"},
        {"makeDriveReadyTest", shellRoutine(makeDriveReadyTest), nullptr, "Wait for the drives",
         "Waits for every present drive to answer TEST UNIT READY.", "%s"},
        {"quickTest", shellRoutine(quickTest), nullptr, "Write, read and compare",
         "Writes 8 blocks at 200 x slot on every drive, reads them back and compares.", "%s"},
        {"sglTest", shellRoutine(sglTest), nullptr, "SGL test", "Lists the ready drives.", "%s"},
        {"capTest", shellRoutine(capTest), nullptr, "Drive capacities", "The capacity of every ready drive.", "%s"},
        {"inqTest", shellRoutine(inqTest), nullptr, "Drive identities", "The identity of every slot device.", "%s"},
        {"readSec", shellRoutine(readSec), "iiii", "Read blocks", "Reads 1 or 2 blocks with trace.",
         "%s slot, highLba, lowLba, len"},
        {"drvTest", shellRoutine(drvTest), nullptr, "Controller configuration", "Through /sata00.", "%s"},
        {"fred", shellRoutine(fred), nullptr, "Placeholder", "Does nothing.", "%s"},
        {"diskLatencyTests", shellRoutine(diskLatencyTests), nullptr, "Read latency",
         "1000 reads of 32 blocks on every drive through its slot device.", "%s"},
        {"showTurnTimeL", shellRoutine(showTurnTimeL), nullptr, "Shell turn times", "The latency run's table.", "%s"},
        {"dtLogs", shellRoutine(dtLogs), "i", "Statistics pages", "The device-statistics pages of a drive.", "%s slot"},
    };
    shellCommandsAdd(kDiskTestShellTopic, kDiskTestShellTopicDescription, commands);
    return true;
}();

} // namespace
