#include "kernel/disk/AhciSataController/ahciConsoleDiagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>

#include "abi/diskDeviceRecords.h"
#include "kernel/base/memoryDump.h"
#include "kernel/base/osShims.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/base/shellRoutine.h"
#include "kernel/disk/AhciSataController/ahciTraceLog.h"
#include "kernel/disk/AhciSataController/diskOxaAhciStorage.h"
#include "kernel/disk/diskDriver.h"
#include "kernel/disk/diskQuickDiagnostics.h"
#include "kernel/disk/diskVx2.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/taskLib.h"

using namespace zelko::abi;

const char* const drvName[kAhciTestDrives] = {"/sata00", "/sata01", "/sata02", "/sata03", "/sata04", "/sata05"};
AhciTestSglPacket sataSgl;
int tCount = 0;
UINT64 dtestallStart = 0;

namespace {

constexpr UINT32 kUnitBytes = 512;
constexpr size_t kPageAlignment = 4096;
constexpr size_t kReadWriteStack = 102400;
constexpr size_t kWriteTestStack = 204800;
// A test transfer moves at most this much: one PRD entry's reach.
constexpr UINT64 kElementBytesMax = 4 * 1024 * 1024;

constexpr UINT32 kDtestFirstLba = 100;
constexpr UINT32 kDtestFirstBlocks = 32;
constexpr UINT32 kDtestSecondBlocks = 16;
constexpr UINT32 kDtestBlocks = kDtestFirstBlocks + kDtestSecondBlocks;
// The write data starts at a random offset into its buffer: on a cache
// line, as the slot devices take buffers only there.
constexpr UINT32 kDtestOffsetMax = 224;
constexpr UINT32 kDtestOffsetStep = 32;
constexpr int kDtestReportEvery = 1023;
constexpr int kDtestDefaultCount = 20000;
constexpr int kDtestShownBytes = 12;

constexpr int kSmartDefaultCount = 30;
constexpr int kSmartReportEvery = 10;
constexpr int kSmartIntervalTicks = 60;
constexpr size_t kDriveConfigColumn = 21;

// sataSgl serves one command at a time, whichever test task runs it.
std::mutex sataSglMutex;

bool driveInRange(const char* caller, int drive)
{
    if (drive >= 0 && drive < kAhciTestDrives) {
        return true;
    }
    OxaPrintf("%s: drive %d is outside 0 - %d\n", caller, drive, kAhciTestDrives - 1);
    return false;
}

// A whole number of 512-byte units, at least one.
bool blockSizeValid(const char* caller, UINT32 lbaSize)
{
    if (lbaSize != 0 && lbaSize % kUnitBytes == 0) {
        return true;
    }
    OxaPrintf("%s: lbaSize %u is not a multiple of %u\n", caller, unsigned(lbaSize), unsigned(kUnitBytes));
    return false;
}

bool singleElementValid(const char* caller, UINT32 lbaSize, UINT32 sectors)
{
    if (!blockSizeValid(caller, lbaSize)) {
        return false;
    }
    if (sectors == 0 || UINT64(lbaSize) * sectors > kElementBytesMax) {
        OxaPrintf("%s: %u sectors of %u bytes: none, or more than %u bytes\n", caller, unsigned(sectors),
                  unsigned(lbaSize), unsigned(kElementBytesMax));
        return false;
    }
    return true;
}

int spawnTest(const char* format, size_t stack, FUNCPTR entry, _Vx_usr_arg_t a1, _Vx_usr_arg_t a2, _Vx_usr_arg_t a3 = 0,
              _Vx_usr_arg_t a4 = 0, _Vx_usr_arg_t a5 = 0)
{
    char name[32];
    snprintf(name, sizeof name, format, ++tCount);
    TASK_ID tid = vx::taskSpawn(name, kAhciTestTaskPriority, 0, stack, entry, a1, a2, a3, a4, a5);
    return tid == TASK_ID_ERROR ? ERROR : tid;
}

UINT64 unitsOf(UINT64 blocks, UINT32 lbaSize) { return blocks * (lbaSize / kUnitBytes); }

// The shared packet for a transfer of `elements` equal pieces of `buffer`.
void fillSataSgl(UINT32 command, UINT64 lba, UINT32 lbaSize, UINT32 elements, UINT32 blocksEach, UINT8* buffer)
{
    memset(&sataSgl.packet, 0, sizeof sataSgl.packet);
    sataSgl.packet.command = command;
    sataSgl.packet.lba = unitsOf(lba, lbaSize);
    sataSgl.packet.nSecs = UINT32(unitsOf(UINT64(elements) * blocksEach, lbaSize));
    sataSgl.packet.timeout = kAhciTestTimeoutSecs;
    sataSgl.packet.DiskRaw_queueId = DISK_QUEUE_ID_UNSPECIFIED;
    sataSgl.packet.pBuf = reinterpret_cast<void*>(uintptr_t(elements));
    const size_t bytesEach = size_t(blocksEach) * lbaSize;
    for (UINT32 n = 0; n < elements; ++n) {
        sataSgl.list[n] = {UINT32(unitsOf(blocksEach, lbaSize)), buffer + n * bytesEach};
    }
}

// Runs the shared packet: the ioctl's result, the packet's status beside it.
int runSataSgl(int fd, UINT32 command, UINT64 lba, UINT32 lbaSize, UINT32 elements, UINT32 blocksEach, UINT8* buffer,
               INT32* status)
{
    std::lock_guard<std::mutex> lock(sataSglMutex);
    fillSataSgl(command, lba, lbaSize, elements, blocksEach, buffer);
    int result = vx::ioctl(fd, kDiskDriverFioScsiCommand, reinterpret_cast<_Vx_ioctl_arg_t>(&sataSgl.packet));
    *status = sataSgl.packet.status;
    return result;
}

// A packet of the caller's own, with its two elements.
struct TwoElementPacket {
    DiskRawPacket packet;
    DiskSglElement list[2];
};
static_assert(offsetof(TwoElementPacket, list) == sizeof(DiskRawPacket));

int runTwoElements(int fd, UINT32 command, UINT64 lba, UINT32 lbaSize, UINT8* buffer, INT32* status)
{
    TwoElementPacket request;
    memset(&request, 0, sizeof request);
    request.packet.command = command;
    request.packet.lba = unitsOf(lba, lbaSize);
    request.packet.nSecs = UINT32(unitsOf(kDtestBlocks, lbaSize));
    request.packet.timeout = kAhciTestTimeoutSecs;
    request.packet.DiskRaw_queueId = DISK_QUEUE_ID_UNSPECIFIED;
    request.packet.pBuf = reinterpret_cast<void*>(uintptr_t(2));
    request.list[0] = {UINT32(unitsOf(kDtestFirstBlocks, lbaSize)), buffer};
    request.list[1] = {UINT32(unitsOf(kDtestSecondBlocks, lbaSize)), buffer + size_t(kDtestFirstBlocks) * lbaSize};
    int result = vx::ioctl(fd, kDiskDriverFioScsiCommand, reinterpret_cast<_Vx_ioctl_arg_t>(&request.packet));
    *status = request.packet.status;
    return result;
}

UINT8* pageBuffer(size_t bytes) { return static_cast<UINT8*>(mallocAlignedZ(bytes, kPageAlignment)); }

void printFirstBytes(const char* label, const UINT8* bytes)
{
    char text[kDtestShownBytes * 3 + 1];
    for (int i = 0; i < kDtestShownBytes; ++i) {
        snprintf(text + i * 3, 4, "%02x ", unsigned(bytes[i]));
    }
    OxaPrintf("  %s: %s t=%llu us\n", label, text, static_cast<unsigned long long>(GetTimeUSec() - dtestallStart));
}

struct Mismatch {
    UINT32 first;
    UINT32 count;
};

Mismatch compareBytes(const UINT8* expected, const UINT8* got, UINT32 bytes)
{
    Mismatch m{bytes, 0};
    for (UINT32 i = 0; i < bytes; ++i) {
        if (expected[i] != got[i]) {
            m.first = m.count == 0 ? i : m.first;
            ++m.count;
        }
    }
    return m;
}

// One write-read-compare pass of dtest; false when the test must stop.
bool dtestPass(int fd, int drive, int cnt, int pass, UINT32 lbaSize, UINT8* writeBuffer, UINT8* readBuffer)
{
    const UINT32 bytes = kDtestBlocks * lbaSize;
    const UINT32 offset = (UINT32(rand()) % (kDtestOffsetMax / kDtestOffsetStep + 1)) * kDtestOffsetStep;
    const UINT8* written = writeBuffer + offset;
    const UINT64 lba = kDtestFirstLba + UINT64(pass) * kDtestBlocks;
    INT32 status = 0;
    int result = runTwoElements(fd, DISK_SG_WRITE_CMD, lba, lbaSize, writeBuffer + offset, &status);
    if (result != DISK_OK) {
        OxaPrintf("Error 0x%x 0x%x for disk write, cnt=%d, drive=%d\n", unsigned(result), unsigned(status), pass,
                  drive);
        return false;
    }
    memset(readBuffer, 0, bytes);
    result = runTwoElements(fd, DISK_SG_READ_CMD, lba, lbaSize, readBuffer, &status);
    if (result != DISK_OK) {
        OxaPrintf("Error 0x%x 0x%x for disk read, cnt=%d, drive=%d\n", unsigned(result), unsigned(status), pass, drive);
        return false;
    }
    Mismatch m = compareBytes(written, readBuffer, bytes);
    if (m.count == 0) {
        return true;
    }
    OxaPrintf("dtest(drive=%d,cnt=%d,wrOff=%d): ERROR DETECT: lba=0x%08x startIdx=%d of %d, numErrs=%d\n", drive, cnt,
              int(offset), unsigned(lba), int(m.first), int(bytes), int(m.count));
    printFirstBytes("wrBuf", written);
    printFirstBytes("rdBuf", readBuffer);
    memset(readBuffer, 0, bytes);
    (void)runTwoElements(fd, DISK_SG_READ_CMD, lba, lbaSize, readBuffer, &status);
    printFirstBytes("rdBuf", readBuffer);
    return false;
}

// A "name:" padded to its column, then the value.
void configLine(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
void configLine(const char* name, const char* format, ...)
{
    char value[96];
    va_list args;
    va_start(args, format);
    vsnprintf(value, sizeof value, format, args);
    va_end(args);
    OxaPrintf("%-*s%s\n", int(kDriveConfigColumn), name, value);
}

void showQueuedSlots(const diskOxaAhciDrive* pDrive)
{
    for (int tag = 0; tag < kAhciMaxCommandSlots; ++tag) {
        if ((pDrive->cmdAsync & (1u << tag)) == 0) {
            continue;
        }
        const asyncAhciCmd_s& cmd = pDrive->asyncCmds[tag];
        OxaPrintf("  tag %2d: start %llu  timeout %u  queueId %u  seqno %llu  status %u\n", tag,
                  static_cast<unsigned long long>(cmd.aac_start), unsigned(cmd.aac_timeout_secs),
                  unsigned(cmd.aac_msg.dicm_queueId), static_cast<unsigned long long>(cmd.aac_msg.dicm_seqno),
                  unsigned(cmd.aac_msg.dicm_status));
    }
}

void showDriveRecord(const diskOxaAhciDrive* p)
{
    configLine("regsAddr:", "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p->regsAddr)));
    configLine("portNum:", "%u", unsigned(p->portNum));
    configLine("cmdStarted:", "0x%x", unsigned(p->cmdStarted));
    configLine("cmdAsync:", "0x%x", unsigned(p->cmdAsync));
    configLine("cmdCompleted:", "0x%x", unsigned(p->cmdCompleted));
    configLine("cmdTimedout:", "0x%x", unsigned(p->cmdTimedout));
    showQueuedSlots(p);
    configLine("okMulti:", "0x%x", unsigned(p->okMulti));
    configLine("okIordy:", "0x%x", unsigned(p->okIordy));
    configLine("okDma:", "0x%x", unsigned(p->okDma));
    configLine("okLba:", "0x%x", unsigned(p->okLba));
    configLine("okLba48:", "0x%x", unsigned(p->okLba48));
    configLine("okNcq:", "0x%x", unsigned(p->okNcq));
    configLine("multiSecs:", "%d", int(p->multiSecs));
    configLine("pioMode:", "0x%x", unsigned(p->pioMode));
    configLine("singleDmaMode:", "0x%x", unsigned(p->singleDmaMode));
    configLine("multiDmaMode:", "0x%x", unsigned(p->multiDmaMode));
    configLine("ultraDmaMode:", "0x%x", unsigned(p->ultraDmaMode));
    configLine("rwMode:", "0x%x", unsigned(p->rwMode));
    configLine("rwPio:", "0x%x", unsigned(p->rwPio));
    configLine("rwDma:", "0x%x", unsigned(p->rwDma));
    configLine("cylinders:", "%d", p->cylinders);
    configLine("heads:", "%d", p->heads);
    configLine("sectors:", "%d", p->sectors);
    configLine("bytes:", "%d", p->bytes);
    configLine("intCount:", "%d", p->intCount);
    configLine("intStatus:", "0x%x", unsigned(p->intStatus));
    configLine("intError:", "0x%x", unsigned(p->intError));
    configLine("taskFileErrorCount:", "%d", p->taskFileErrorCount);
    configLine("timeoutErrorCount:", "%d", p->timeoutErrorCount);
    configLine("portError:", "%u", unsigned(p->portError));
    configLine("nextTag:", "%d", p->nextTag);
    configLine("queuedMode:", "%d", p->queuedMode);
    configLine("queueDepth:", "%d", p->queueDepth);
    configLine("maxSectors:", "%u", unsigned(p->maxSectors));
    configLine("state:", "0x%x", unsigned(p->state));
    configLine("type:", "0x%x", unsigned(p->type));
    configLine("initActive:", "0x%x", unsigned(p->initActive));
    configLine("pmState:", "%d", p->pmState);
}

// The identity answer's text fields, then the versions and rotation rate
// from the IDENTIFY DEVICE words the driver keeps in the record.
void showIdentity(const DiskIdentifyBuffer& identity, const diskOxaAhciDrive* p)
{
    configLine("serialNumber:", "%.*s", int(sizeof identity.serialNumber), identity.serialNumber);
    configLine("firmwareRevision:", "%.*s", int(sizeof identity.fwRev), identity.fwRev);
    configLine("model:", "%.*s", int(sizeof identity.productId), identity.productId);
    configLine("majorVersion:", "0x%x", unsigned(p->param.words[80]));
    configLine("minorVersion:", "0x%x", unsigned(p->param.words[81]));
    configLine("rotationRate:", "%u", unsigned(p->param.words[217]));
}

// The AHCI drive record of a slot, or null (reported).
diskOxaAhciDrive* ahciDriveOfSlot(const char* caller, int slot)
{
    if (slot >= 0 && UINT32(slot) < kAhciDrvStructSlots && ahciDrvStruct[slot] != nullptr) {
        return ahciDrvStruct[slot];
    }
    OxaPrintf("%s: slot %d has no AHCI drive\n", caller, slot);
    return nullptr;
}

DiskRawPacket rawPacket(UINT32 command)
{
    DiskRawPacket packet;
    memset(&packet, 0, sizeof packet);
    packet.command = command;
    packet.timeout = kAhciTestTimeoutSecs;
    packet.DiskRaw_queueId = DISK_QUEUE_ID_UNSPECIFIED;
    return packet;
}

} // namespace

// --- Task starters ---

int dr(int drive, UINT32 lba, UINT32 lbaSize, UINT32 sectors, int cnt)
{
    if (!driveInRange(__func__, drive) || !singleElementValid(__func__, lbaSize, sectors)) {
        return ERROR;
    }
    return spawnTest("diskTest-%02.02d", kReadWriteStack, shellRoutine(drInternal), drive, lba, lbaSize, sectors, cnt);
}

int dwr(int drive, UINT32 lba, UINT32 lbaSize, UINT32 sectors, int cnt)
{
    if (!driveInRange(__func__, drive) || !singleElementValid(__func__, lbaSize, sectors)) {
        return ERROR;
    }
    return spawnTest("diskTest-%02.02d", kWriteTestStack, shellRoutine(dwrInternal), drive, lba, lbaSize, sectors, cnt);
}

int qdt(int drive, UINT32 lba, UINT32 lbaSize, UINT32 numLba, int cnt)
{
    if (!driveInRange(__func__, drive) || !singleElementValid(__func__, lbaSize, numLba)) {
        return ERROR;
    }
    if (numLba > kDiskRawSglMax) {
        OxaPrintf("%s: numLba %u is outside 1 - %u\n", __func__, unsigned(numLba), unsigned(kDiskRawSglMax));
        return ERROR;
    }
    return spawnTest("diskTest-%02.02d", kReadWriteStack, shellRoutine(qdtInternal), drive, lba, lbaSize, numLba, cnt);
}

int dtest(int drive, UINT32 lbaSize, int cnt)
{
    if (cnt == 0) {
        OxaPrintf("Usage:  dtest  drive,cnt\n");
        return ERROR;
    }
    if (!driveInRange(__func__, drive) || !singleElementValid(__func__, lbaSize, kDtestFirstBlocks)) {
        return ERROR;
    }
    return spawnTest("diskTest-%02.02d", kWriteTestStack, shellRoutine(dtInternal), drive, lbaSize, cnt);
}

int dSmartReadTest(int drive, int cnt)
{
    if (cnt == 0) {
        OxaPrintf("Usage:  dSmartReadTest  drive,cnt\n");
        return ERROR;
    }
    if (!driveInRange(__func__, drive)) {
        return ERROR;
    }
    return spawnTest("dSmartReadTest-%02.02d", kReadWriteStack, shellRoutine(dSmartRead), drive, cnt);
}

void dtestall(int cnt, UINT32 lbaSize, int numdisks)
{
    dtestallStart = GetTimeUSec();
    const int disks = numdisks <= 0 || numdisks > kAhciTestDrives ? kAhciTestDrives : numdisks;
    const int passes = cnt == 0 ? kDtestDefaultCount : cnt;
    const int smartReads = int(INT64(kSmartDefaultCount) * passes / kDtestDefaultCount);
    for (int drive = 0; drive < disks; ++drive) {
        (void)dtest(drive, lbaSize, passes);
        OxaPrintf("Started disktest(drive=%d, cnt=%d)\n", drive, passes);
        (void)dSmartReadTest(drive, smartReads);
        OxaPrintf("Started dSmartReadTest(drive=%d, cnt=%d)\n", drive, smartReads);
    }
}

// --- Task bodies ---

void drInternal(int drive, UINT32 lba, UINT32 lbaSize, UINT32 sectors, int cnt)
{
    (void)cnt;
    int fd = vx::open(drvName[drive], O_RDWR);
    if (fd < 0) {
        OxaPrintf("FAIL to open %s, drive=%d\n", drvName[drive], drive);
        return;
    }
    const size_t bytes = size_t(lbaSize) * sectors;
    UINT8* buffer = pageBuffer(bytes);
    if (buffer == nullptr) {
        OxaPrintf("FAIL to allocate buffers, drive=%d\n", drive);
    } else {
        INT32 status = 0;
        int result = runSataSgl(fd, DISK_SG_READ_CMD, lba, lbaSize, 1, sectors, buffer, &status);
        if (result != DISK_OK) {
            OxaPrintf("Error 0x%x 0x%x for disk read\n", unsigned(result), unsigned(status));
        } else {
            OxaPrintf("read to: 0x%x\n", unsigned(reinterpret_cast<uintptr_t>(buffer)));
            hexDump("Read buffer:", buffer, int(bytes));
        }
    }
    free(buffer);
    (void)vx::close(fd);
}

void dwrInternal(int drive, UINT32 lba, UINT32 lbaSize, UINT32 sectors, int cnt)
{
    int fd = vx::open(drvName[drive], O_RDWR);
    if (fd < 0) {
        OxaPrintf("FAIL to open %s, drive=%d\n", drvName[drive], drive);
        return;
    }
    const size_t bytes = size_t(lbaSize) * sectors;
    UINT8* buffer = pageBuffer(bytes);
    if (buffer == nullptr) {
        OxaPrintf("FAIL to allocate buffers, drive=%d\n", drive);
        (void)vx::close(fd);
        return;
    }
    memset(buffer, 0xAA, bytes);
    bool failed = false;
    for (int n = 0; n < cnt && !failed; ++n) {
        INT32 status = 0;
        int result = runSataSgl(fd, DISK_SG_WRITE_CMD, lba, lbaSize, 1, sectors, buffer, &status);
        if (result != DISK_OK) {
            OxaPrintf("Error 0x%x 0x%x for disk write\n", unsigned(result), unsigned(status));
            failed = true;
        } else if (n % 8 != 7) {
            OxaPrintf(".");
        }
    }
    if (!failed) {
        OxaPrintf("Write complete\n");
        hexDump("Write buffer:", buffer, int(bytes));
    }
    free(buffer);
    (void)vx::close(fd);
}

void qdtInternal(int drive, UINT32 lba, UINT32 lbaSize, UINT32 numLba, int cnt)
{
    int fd = vx::open(drvName[drive], O_RDWR);
    if (fd < 0) {
        OxaPrintf("Drive %u is NOT Ready\n", unsigned(drive));
        return;
    }
    OxaPrintf("Drive %u is Ready\n", unsigned(drive));
    const UINT32 bytes = numLba * lbaSize;
    UINT8* writeBuffer = pageBuffer(bytes);
    UINT8* readBuffer = pageBuffer(bytes);
    bool passed = writeBuffer != nullptr && readBuffer != nullptr;
    if (!passed) {
        OxaPrintf("FAIL to allocate buffers, drive=%d\n", drive);
    } else {
        auto* words = reinterpret_cast<UINT16*>(writeBuffer);
        for (UINT32 i = 0; i < bytes / 2; ++i) {
            words[i] = UINT16(i);
        }
    }
    for (int remaining = cnt; passed && remaining-- > 0;) {
        const UINT64 at = UINT64(lba) + UINT32(remaining);
        INT32 status = 0;
        int result = runSataSgl(fd, DISK_SG_WRITE_CMD, at, lbaSize, numLba, 1, writeBuffer, &status);
        if (result != DISK_OK) {
            OxaPrintf("Error 0x%x 0x%x for disk write\n", unsigned(result), unsigned(status));
            passed = false;
            break;
        }
        memset(readBuffer, 0x01, bytes);
        result = runSataSgl(fd, DISK_SG_READ_CMD, at, lbaSize, numLba, 1, readBuffer, &status);
        if (result != DISK_OK) {
            OxaPrintf("Error 0x%x 0x%x for disk read\n", unsigned(result), unsigned(status));
            passed = false;
            break;
        }
        for (UINT32 i = 0; i < bytes; i += 2) {
            if (memcmp(writeBuffer + i, readBuffer + i, 2) != 0) {
                OxaPrintf("Test failed at index %d\n", int(i));
                passed = false;
                break;
            }
        }
    }
    if (passed) {
        OxaPrintf("Test Passed\n");
    }
    free(writeBuffer);
    free(readBuffer);
    (void)vx::close(fd);
}

void dtInternal(int drive, UINT32 lbaSize, int cnt)
{
    const UINT32 bytes = kDtestBlocks * lbaSize;
    UINT8* writeBuffer = pageBuffer(bytes + kDtestOffsetMax);
    UINT8* readBuffer = pageBuffer(bytes);
    int fd = ERROR;
    if (writeBuffer == nullptr || readBuffer == nullptr) {
        OxaPrintf("FAIL to allocate buffers, drive=%d\n", drive);
    } else if ((fd = vx::open(drvName[drive], O_RDWR)) < 0) {
        OxaPrintf("FAIL to open %s, drive=%d\n", drvName[drive], drive);
    } else {
        OxaPrintf("Load up buffers\n");
        for (UINT32 i = 0; i < bytes + kDtestOffsetMax; ++i) {
            writeBuffer[i] = UINT8(rand());
        }
        OxaPrintf("Start test  drive=%d  cnt=%d\n", drive, cnt);
        bool passed = true;
        for (int pass = 0; pass < cnt && passed; ++pass) {
            if (pass % kDtestReportEvery == 0 && pass != 0) {
                OxaPrintf("DriveTest, drive=%d, cntRemain=%d\n", drive, cnt - pass);
            }
            passed = dtestPass(fd, drive, cnt, pass, lbaSize, writeBuffer, readBuffer);
        }
        if (passed) {
            OxaPrintf("Test PASSED, drive=%d, cnt=%d\n", drive, cnt);
        }
        (void)vx::close(fd);
    }
    free(writeBuffer);
    free(readBuffer);
}

STATUS dSmartRead(int drive, int cnt)
{
    if (!driveInRange(__func__, drive)) {
        return ERROR;
    }
    const int count = cnt == 0 ? kSmartDefaultCount : cnt;
    int fd = vx::open(kDiskVx2DeviceName, O_RDWR);
    if (fd < 0) {
        OxaPrintf("FAIL to open %s, drive=%d\n", kDiskVx2DeviceName, drive);
        return ERROR;
    }
    OxaPrintf("Start SmartRead test  drive=%d  cnt=%d\n", drive, count);
    STATUS result = OK;
    for (int n = 0; n < count; ++n) {
        Disk2DriveStatusRequest request;
        memset(&request, 0, sizeof request);
        request.header.command.base = DISK_2_GET_DRIVE_STATUS_CMD;
        request.slot = UINT32(drive);
        int ioctlResult = vx::ioctl(fd, 0, reinterpret_cast<_Vx_ioctl_arg_t>(&request));
        if (ioctlResult != OK || request.header.status.base != DISK_OK) {
            OxaPrintf("Error 0x%x 0x%x for disk SmartRead, cnt=%d, drive=%d\n", unsigned(ioctlResult),
                      unsigned(request.header.status.base), n, drive);
            result = ERROR;
            break;
        }
        if ((n + 1) % kSmartReportEvery == 0) {
            OxaPrintf("SmartReadTest, drive=%d, cntRemain=%d\n", drive, count - n - 1);
        }
        if (n + 1 < count) {
            (void)vx::taskDelay(kSmartIntervalTicks);
        }
    }
    if (result == OK) {
        OxaPrintf("SmartRead Test PASSED, drive=%d, cnt=%d\n", drive, count);
    }
    (void)vx::close(fd);
    return result;
}

// --- Drive record ---

STATUS driveConfigShow(int slot)
{
    if (!driveInRange(__func__, slot)) {
        return ERROR;
    }
    const diskOxaAhciDrive* pDrive = ahciDriveOfSlot(__func__, slot);
    if (pDrive == nullptr) {
        return ERROR;
    }
    int fd = vx::open(drvName[slot], O_RDWR);
    if (fd < 0) {
        OxaPrintf("Invalid Drive\n");
        return ERROR;
    }
    alignas(32) UINT8 buffer[512];
    memset(buffer, 0, sizeof buffer);
    DiskRawPacket identify = rawPacket(DISK_IDENTIFY_DRIVE_CMD);
    identify.pBuf = buffer;
    int result = vx::ioctl(fd, kDiskDriverFioScsiCommand, reinterpret_cast<_Vx_ioctl_arg_t>(&identify));
    if (result != DISK_OK) {
        OxaPrintf("Error 0x%x reading params from drive %d\n", unsigned(result), slot);
        (void)vx::close(fd);
        return ERROR;
    }
    configLine("device:", "%s", drvName[slot]);
    configLine("handle:", "%d", fd);
    showDriveRecord(pDrive);
    DiskIdentifyBuffer identity;
    memcpy(&identity, buffer, sizeof identity);
    showIdentity(identity, pDrive);
    DiskRawPacket size = rawPacket(DISK_DRIVE_SIZE_CMD);
    result = vx::ioctl(fd, kDiskDriverFioScsiCommand, reinterpret_cast<_Vx_ioctl_arg_t>(&size));
    if (result != DISK_OK) {
        OxaPrintf("Error 0x%x reading size from drive %d\n", unsigned(result), slot);
    } else {
        configLine("numLbas:", "%lld", static_cast<long long>(size.lba));
    }
    (void)vx::close(fd);
    return result == DISK_OK ? OK : ERROR;
}

STATUS setAhciLbaSize(int slot, int lbaSize)
{
    diskOxaAhciDrive* pDrive = ahciDriveOfSlot(__func__, slot);
    if (pDrive == nullptr) {
        return ERROR;
    }
    if (lbaSize <= 0 || lbaSize % int(kUnitBytes) != 0) {
        OxaPrintf("%s: lbaSize %d is not a multiple of %u\n", __func__, lbaSize, unsigned(kUnitBytes));
        return ERROR;
    }
    pDrive->bytes = lbaSize;
    OxaPrintf("pDrive->bytes = %d\n", pDrive->bytes);
    return OK;
}

// --- Kernel shell ---

namespace {

// Destructive tests: registered on the kernel shell only, which the host
// does not reach.
const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"dr", shellRoutine(dr), "iiiii", "Read and dump", "Reads sectors into a buffer and dumps it.",
         "%s drive, lba, lbaSize, sectors, cnt"},
        {"dwr", shellRoutine(dwr), "iiiii", "Write 0xAA", "Writes a buffer of 0xAA cnt times.",
         "%s drive, lba, lbaSize, sectors, cnt"},
        {"qdt", shellRoutine(qdt), "iiiii", "Write-read-compare", "cnt passes of numLba one-block elements.",
         "%s drive, lba, lbaSize, numLba, cnt"},
        {"dtest", shellRoutine(dtest), "iii", "Write-read-compare loop", "Passes of 48 blocks from LBA 100.",
         "%s drive, lbaSize, cnt"},
        {"dSmartRead", shellRoutine(dSmartRead), "ii", "SMART read loop", "Drive status requests through /disk.",
         "%s drive, cnt"},
        {"dSmartReadTest", shellRoutine(dSmartReadTest), "ii", "SMART read task", "dSmartRead in a task.",
         "%s drive, cnt"},
        {"dtestall", shellRoutine(dtestall), "iii", "All drive tests", "dtest and dSmartReadTest on every drive.",
         "%s cnt, lbaSize, numdisks"},
        {"driveConfigShow", shellRoutine(driveConfigShow), "i", "AHCI drive record",
         "The drive record, identity and capacity of a slot.", "%s slot"},
        {"setAhciLbaSize", shellRoutine(setAhciLbaSize), "ii", "AHCI sector size", "Sets the drive record's bytes.",
         "%s slot, lbaSize"},
    };
    shellCommandsAdd(kDiskTestShellTopic, kDiskTestShellTopicDescription, commands);
    return true;
}();

} // namespace
