#include "kernel/services/hibernationRegions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>

#include "abi/sharedMemoryIds.h"
#include "kernel/base/crc32.h"
#include "kernel/base/stagedFile.h"
#include "kernel/board/pmuLink.h"
#include "kernel/board/pmuStatus.h"
#include "kernel/services/hibernationLog.h"
#include "kernel/services/rebootReason.h"
#include "kernel/services/sharedMemoryRegions.h"
#include "platform/vx/ioLib.h"

const HibRegionName hibRegionNames[kHibSavedRegionCount] = {
    {"J2", "/bd0/J2", SM_ID_J2},
    {"J1", "/bd0/J1", SM_ID_J1},
    {"J1TAGS", "/bd0/J1TAGS", SM_ID_NV_DRAM_SIM},
    {"AMIT", "/bd0/AMIT", SM_ID_AMIT},
};

int HibFailByFiat = 0;

namespace {

constexpr UINT8 kWipeByte = 0x55;
constexpr int kFileMode = 0666;
constexpr UINT32 kProgressEvery = 10;
constexpr UINT32 kVoltageEvery = 100;

struct FreeDeleter {
    void operator()(char* p) const { free(p); }
};
using Staging = std::unique_ptr<char, FreeDeleter>;

Staging stagingBuffer() { return Staging(static_cast<char*>(malloc(kHibChunkSize))); }

char* regionAt(const RegionInfo& r, UINT32 chunk)
{
    return reinterpret_cast<char*>(uintptr_t(r.regionStartPointer) + uintptr_t(chunk) * kHibChunkSize);
}

bool failedByFiat(int index) { return (HibFailByFiat & (1 << index)) != 0; }

INT32 batteryMillivolts()
{
    PmuBoundedWait bounded;
    INT32 battery = 0;
    (void)pmuVoltageGet(nullptr, &battery); // an unanswered query reads negative
    return battery;
}

bool isZero(const char* bytes, size_t length) { return bytes[0] == 0 && memcmp(bytes, bytes + 1, length - 1) == 0; }

bool blockIsZero(const char* block) { return isZero(block, kHibHoleBlock); }

// A chunk of zeros, as most of the journal memory holds, is summed without
// reading it again.
UINT32 chunkCrc(const char* chunk, UINT32 crc)
{
    return isZero(chunk, kHibChunkSize) ? kernelCrc::getRunningCRC32OfZeros(kHibChunkSize, crc)
                                        : kernelCrc::getRunningCRC32(chunk, kHibChunkSize, crc);
}

// Copies the region's chunks back from the open file; false after a short
// read (the region is wiped then). The CRC of what was read.
bool copyChunksBack(int fd, int index, char* staging, UINT32* crc)
{
    const RegionInfo& r = hibHdr.regionInfo[index];
    for (UINT32 chunk = 0; chunk < r.regionSize / kHibChunkSize; ++chunk) {
        if (vx::read(fd, staging, kHibChunkSize) != ssize_t(kHibChunkSize)) {
            hibLogf("HIB: ERROR reading from %s. Wiping Region.\n", r.filename);
            regionWipe(index);
            return false;
        }
        memcpy(regionAt(r, chunk), staging, kHibChunkSize);
        if (chunk % kProgressEvery == 0) {
            printf("HIB: Copy Back - %d \r", int(chunk));
        }
        *crc = chunkCrc(staging, *crc);
    }
    return true;
}

// Writes a chunk at the file's position, seeking over its all-zero blocks:
// they stay holes, which read back as zeros and cost the flash disk
// nothing (most of the journal memory holds nothing). False when a write
// fell short.
bool chunkWrite(int fd, const char* chunk)
{
    for (UINT32 at = 0; at < kHibChunkSize;) {
        bool zero = blockIsZero(chunk + at);
        UINT32 end = at + kHibHoleBlock;
        while (end < kHibChunkSize && blockIsZero(chunk + end) == zero) {
            end += kHibHoleBlock;
        }
        size_t length = end - at;
        bool done =
            zero ? vx::lseek(fd, off_t(length), SEEK_CUR) >= 0 : vx::write(fd, chunk + at, length) == ssize_t(length);
        if (!done) {
            return false;
        }
        at = end;
    }
    return true;
}

// Writes the region's chunks to the open file, a region that ends in zeros
// given its whole size; false when a write fell short or the save was
// failed by fiat.
bool saveChunks(int fd, int index, char* staging, int (*clockCheck)(), UINT32* crc)
{
    const RegionInfo& r = hibHdr.regionInfo[index];
    int temp = clockCheck();
    INT32 battery = 0; // read at chunk 0, then at every hundredth
    for (UINT32 chunk = 0; chunk < r.regionSize / kHibChunkSize; ++chunk) {
        memcpy(staging, regionAt(r, chunk), kHibChunkSize);
        if (chunk % kProgressEvery == 0) {
            temp = clockCheck();
            if (chunk % kVoltageEvery == 0) {
                battery = batteryMillivolts();
            }
            printf("Copy to eUSB - %d (CPU temp: %u; battery: %s)\r", int(chunk), unsigned(temp),
                   pmuVoltageText(battery).text);
        }
        if (!chunkWrite(fd, staging)) {
            printf("HIB: ERROR %d writing to file %s\n", errno, r.filename);
            return false;
        }
        *crc = chunkCrc(staging, *crc);
        if (failedByFiat(index)) {
            return false;
        }
    }
    if (vx::ftruncate(fd, off_t(r.regionSize / kHibChunkSize * kHibChunkSize)) != OK) {
        printf("HIB: ERROR %d writing to file %s\n", errno, r.filename);
        return false;
    }
    battery = batteryMillivolts();
    printf("Copy to eUSB - Done (CPU temp: %u; battery: %s)\n", unsigned(temp), pmuVoltageText(battery).text);
    if (vx::ioctl(fd, FIOSYNC, 0) != OK) {
        printf("HIB: ioctl to FIOSYNC fails with errno %d\n", errno);
    }
    return true;
}

// Saves one region to its file; true when the copy is complete. The place
// and the file are the board's own, whatever the record held.
bool saveRegion(int index, char* staging, int (*clockCheck)())
{
    hibRecordLay(index);
    RegionInfo& r = hibHdr.regionInfo[index];
    if (r.regionStartPointer == 0) {
        printf("HIB: ERROR: No region %s in this boot. LOSS of journals. \n", r.name);
        return false;
    }
    (void)vx::remove(r.filename); // a missing old copy is as good
    printf("Creating a file %s \n", r.filename);
    int fd = vx::open(r.filename, O_RDWR | O_CREAT | O_SYNC, kFileMode);
    if (fd < 0) {
        printf("HIB: ERROR: Could not open file - %s. LOSS of journals. \n.", r.filename);
        return false;
    }
    if (failedByFiat(index)) {
        printf("HIB: ERROR: ...Take a Bribe and Throw the Fight for Region #%d (Fail by Fiat)\n.", index);
        vx::close(fd);
        return false;
    }
    UINT32 crc = 0;
    bool saved = saveChunks(fd, index, staging, clockCheck, &crc);
    vx::close(fd);
    if (!saved) {
        return false;
    }
    r.isComplete = 1;
    r.crc = crc;
    clockCheck();
    return true;
}

} // namespace

int hibgetRegionInfo(const char* name, UINT32* start, UINT32* size)
{
    int id = SM_ID_NOT_USED;
    for (const HibRegionName& r : hibRegionNames) {
        if (strcmp(name, r.name) == 0) {
            id = r.regionId;
        }
    }
    *start = smGetVirtAddr(id);
    *size = smGetSize(id);
    return id;
}

void hibRecordLay(int index)
{
    RegionInfo& r = hibHdr.regionInfo[index];
    const HibRegionName& own = hibRegionNames[index];
    memset(r.name, 0, sizeof(r.name));
    memset(r.filename, 0, sizeof(r.filename));
    strncpy(r.name, own.name, sizeof(r.name) - 1);
    strncpy(r.filename, own.filename, sizeof(r.filename) - 1);
    hibgetRegionInfo(r.name, &r.regionStartPointer, &r.regionSize);
}

int hibHdrInitialize()
{
    {
        HibHdrLock lock;
        memset(&hibHdr, 0, sizeof(hibHdr));
        hibHdr.version = kHibHeaderVersion;
        hibHdr.numSavedRegions = kHibSavedRegionCount;
        for (int i = 0; i < int(kHibSavedRegionCount); ++i) {
            hibRecordLay(i);
        }
    }
    int rc = hibSetAllDirty();
    printf("==================================================\n");
    for (const RegionInfo& r : hibHdr.regionInfo) {
        printf("%-20s    0x%08X     %d\n", r.name, r.regionStartPointer, int(r.regionSize));
    }
    return rc;
}

bool hibRecordIsOwn(int index)
{
    RegionInfo& r = hibHdr.regionInfo[index];
    r.name[sizeof(r.name) - 1] = '\0';
    r.filename[sizeof(r.filename) - 1] = '\0';
    return strcmp(r.name, hibRegionNames[index].name) == 0 && strcmp(r.filename, hibRegionNames[index].filename) == 0;
}

void regionWipe(int index)
{
    if (index == kHibRegionAmit) {
        return;
    }
    const RegionInfo& r = hibHdr.regionInfo[index];
    if (r.regionStartPointer == 0) {
        return;
    }
    memset(regionAt(r, 0), kWipeByte, r.regionSize);
    printf("HIB: ERROR: Wiping %s starting from 0x%08X to 0x%08X \n", r.name, r.regionStartPointer,
           r.regionStartPointer + r.regionSize - 1);
}

// A region left as it is would hand garbage to journals that count as
// restored: one without its copy is wiped like one with a bad copy.
void hibCopyBack(int index)
{
    const RegionInfo& r = hibHdr.regionInfo[index];
    int fd = vx::open(r.filename, O_RDONLY, 0);
    if (fd < 0) {
        printf("HIB: ERROR! Could not open %s or file is not present. \n", r.filename);
        printf("Can not replay the data!! \n");
        hibLogf("HIB: ERROR! Could not open %s. Journals lost!\n", r.filename);
        hibLogf("HIB: ERROR: Wiping %s for lack of its copy\n", r.name);
        regionWipe(index);
        return;
    }
    Staging staging = stagingBuffer();
    if (!staging) {
        hibLogf("HIB: ERROR: No memory to copy %s back. Wiping Region.\n", r.filename);
        regionWipe(index);
        vx::close(fd);
        return;
    }
    UINT32 crc = 0;
    bool read = copyChunksBack(fd, index, staging.get(), &crc);
    vx::close(fd);
    if (!read) {
        return;
    }
    printf("HIB: Copy Back - DONE \n");
    if (r.crc != 0 && r.crc != crc) {
        hibLogf("HIB: ERROR Checksum MISMATCH for %s. Found 0x%08X: Expected 0x%08X.Wiping Region.\n", r.filename, crc,
                r.crc);
        regionWipe(index);
    }
}

// The header is written after every region saved, so a power cut during a
// later region keeps the copies finished before it.
UINT32 bspHibernateRecordUpdate(int (*clockCheck)())
{
    UINT32 failed = 0;
    Staging staging = stagingBuffer();
    printf(" Start the staching.. \n");
    for (int i = 0; i < int(kHibSavedRegionCount); ++i) {
        const RegionInfo& r = hibHdr.regionInfo[i];
        if (r.isDirty == 0 || r.isComplete != 0) {
            continue;
        }
        if (!staging || !saveRegion(i, staging.get(), clockCheck)) {
            failed |= 1u << i;
            continue;
        }
        printf("Updating Hibernation header on eUSB\n");
        (void)hibHdrWrite(); // the header write after the save records it again
    }
    hibHdr.clean = 0;
    printf("Hibernation Record Update Completes...\n");
    return failed;
}

int hibFilesCleanUp(int force)
{
    (void)vx::remove(kRebootReasonFile); // there may be none
    if (force == 0 && hibHdrHoldsCompleteCopies()) {
        return 0;
    }
    bool removed = false;
    for (const HibRegionName& r : hibRegionNames) {
        if (vx::remove(r.filename) == OK) {
            printf("HIB: Cleaning up %s \n", r.filename);
            removed = true;
        }
    }
    if (removed) {
        (void)bd0Sync(); // the removals stand even unsynced
    }
    return 0;
}
