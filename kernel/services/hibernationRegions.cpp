#include "kernel/services/hibernationRegions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>

#include "abi/sharedMemoryIds.h"
#include "kernel/board/pmuLink.h"
#include "kernel/board/pmuStatus.h"
#include "kernel/services/crc32.h"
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
        *crc = kernelCrc::getRunningCRC32(staging, kHibChunkSize, *crc);
    }
    return true;
}

// Writes the region's chunks to the open file; false when a write fell
// short or the save was failed by fiat.
bool saveChunks(int fd, int index, char* staging, int (*clockCheck)(), UINT32* crc)
{
    const RegionInfo& r = hibHdr.regionInfo[index];
    int temp = clockCheck();
    INT32 battery = 0;   // read at chunk 0, then at every hundredth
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
        if (vx::write(fd, staging, kHibChunkSize) != ssize_t(kHibChunkSize)) {
            printf("HIB: ERROR %d writing to file %s\n", errno, r.filename);
            return false;
        }
        *crc = kernelCrc::getRunningCRC32(staging, kHibChunkSize, *crc);
        if (failedByFiat(index)) {
            return false;
        }
    }
    battery = batteryMillivolts();
    printf("Copy to eUSB - Done (CPU temp: %u; battery: %s)\n", unsigned(temp), pmuVoltageText(battery).text);
    if (vx::ioctl(fd, FIOSYNC, 0) != OK) {
        printf("HIB: ioctl to FIOSYNC fails with errno %d\n", errno);
    }
    return true;
}

// Saves one region to its file; true when the copy is complete.
bool saveRegion(int index, char* staging, int (*clockCheck)())
{
    RegionInfo& r = hibHdr.regionInfo[index];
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
        hibLogf("HIB: ERROR Checksum MISMATCH for %s. Found 0x%08X: Expected 0x%08X.Wiping Region.\n", r.filename,
                crc, r.crc);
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
        int fd = vx::open("/bd0", O_RDONLY, 0);
        if (fd >= 0) {
            (void)vx::ioctl(fd, FIOSYNC, 0); // the removals stand even unsynced
            vx::close(fd);
        }
    }
    return 0;
}
