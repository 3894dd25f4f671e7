#include "kernel/disk/diskFlushCheck.h"

#include <cstdlib>
#include <cstring>

#include "kernel/base/crc32.h"
#include "kernel/base/osShims.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/disk/diskDataCommands.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskRequest.h"

namespace {

constexpr size_t kBufferAlignment = 32;

// Fills whole sectors of a 4Kn drive too.
constexpr UINT32 kMarkerBytes = 4096;
constexpr UINT32 kMarkerSectors = kMarkerBytes / 512;
constexpr UINT32 kMarkerTextBytes = 32;
constexpr UINT32 kFlushMarkerMagic = 0x5A464C54; // "ZFLT"

enum DiskFlushPhase : UINT32 {
    DISK_FLUSH_PHASE_IDLE = 0,
    // The area holds the inverted data and the record below the CRCs of
    // what it held before.
    DISK_FLUSH_PHASE_INVERTED = 1,
};

struct DiskFlushMarker {
    char text[kMarkerTextBytes];
    UINT32 magic;
    UINT32 phase;
    UINT32 recordCrc; // over the whole marker with this field 0
    UINT32 reserved[5];
    UINT32 sectorCrc[kFlushTestAreaSectors]; // of the area's sectors before the test
    UINT8 unused[kMarkerBytes - 64 - 4 * kFlushTestAreaSectors];
};
static_assert(sizeof(DiskFlushMarker) == kMarkerBytes && offsetof(DiskFlushMarker, magic) == 32 &&
              offsetof(DiskFlushMarker, phase) == 36 && offsetof(DiskFlushMarker, recordCrc) == 40 &&
              offsetof(DiskFlushMarker, sectorCrc) == 64);

const char* yesNo(int value) { return value ? "TRUE" : "FALSE"; }

UINT32 crcOf(const void* data, UINT32 bytes)
{
    kernelCrc::generateCRC32LookupTable();
    return kernelCrc::getCRC32(data, bytes);
}

UINT32 markerCrc(DiskFlushMarker* marker)
{
    UINT32 stored = marker->recordCrc;
    marker->recordCrc = 0;
    UINT32 crc = crcOf(marker, sizeof *marker);
    marker->recordCrc = stored;
    return crc;
}

bool markerInverted(DiskFlushMarker* marker)
{
    return marker->magic == kFlushMarkerMagic && marker->phase == DISK_FLUSH_PHASE_INVERTED &&
           marker->recordCrc == markerCrc(marker);
}

bool markerSays(const DiskFlushMarker* marker, const char* text)
{
    return strncmp(marker->text, text, sizeof marker->text) == 0;
}

DiskInterfaceReturnCode transfer(bool write, UINT32 slot, UINT64 lba, UINT32 sectors, void* buffer)
{
    DiskSglElement element{sectors, buffer};
    return write ? diskWriteDataBySlot(slot, lba, sectors, 1, &element, 0, 0, DISK_QUEUE_ID_UNSPECIFIED, 0)
                 : diskReadDataBySlot(slot, lba, sectors, 1, &element, 0, 0, DISK_QUEUE_ID_UNSPECIFIED, 0);
}

DiskInterfaceReturnCode readArea(UINT32 slot, UINT8* buffer)
{
    return transfer(false, slot, kFlushTestAreaLba, kFlushTestAreaSectors, buffer);
}

DiskInterfaceReturnCode writeArea(UINT32 slot, UINT8* buffer)
{
    return transfer(true, slot, kFlushTestAreaLba, kFlushTestAreaSectors, buffer);
}

DiskInterfaceReturnCode readMarker(UINT32 slot, DiskFlushMarker* marker)
{
    return transfer(false, slot, kFlushMarkerLba, kMarkerSectors, marker);
}

DiskInterfaceReturnCode writeMarker(UINT32 slot, DiskFlushMarker* marker)
{
    marker->recordCrc = markerCrc(marker);
    return transfer(true, slot, kFlushMarkerLba, kMarkerSectors, marker);
}

DiskFlushMarker* allocateMarker()
{
    return static_cast<DiskFlushMarker*>(mallocAlignedZ(sizeof(DiskFlushMarker), kBufferAlignment));
}

void invert(UINT8* data, UINT32 bytes)
{
    for (UINT32 i = 0; i < bytes; ++i) {
        data[i] = UINT8(~data[i]);
    }
}

bool sameDrive(const DiskConfigIdentifyBuffer& a, const DiskConfigIdentifyBuffer& b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

void releaseBuffers(DiskFlushTestStore* flush)
{
    free(flush->buffer);
    free(flush->localBuffer);
    flush->buffer = nullptr;
    flush->localBuffer = nullptr;
}

void setWorkingFlush(UINT32 slot, bool working)
{
    if (working) {
        diskChangeDiskAttributes(slot, DISK_ATTRIB_CAPABLE_WORKING_FLUSH, 0);
    } else {
        diskChangeDiskAttributes(slot, 0, DISK_ATTRIB_CAPABLE_WORKING_FLUSH);
    }
}

// Records a test's phase in the marker: the CRC of each sector of the area
// as it was, so that the area can be put back after an interruption.
DiskInterfaceReturnCode writeInvertedPhase(UINT32 slot, const UINT8* original)
{
    DiskFlushMarker* marker = allocateMarker();
    if (marker == nullptr) {
        return DISK_ERROR;
    }
    marker->magic = kFlushMarkerMagic;
    marker->phase = DISK_FLUSH_PHASE_INVERTED;
    for (UINT32 s = 0; s < kFlushTestAreaSectors; ++s) {
        marker->sectorCrc[s] = crcOf(original + s * 512, 512);
    }
    DiskInterfaceReturnCode code = writeMarker(slot, marker);
    free(marker);
    return code;
}

DiskInterfaceReturnCode flushCache(UINT32 slot)
{
    return diskFlushCacheBySlot(slot, 0, 0, DISK_QUEUE_ID_UNSPECIFIED, 0);
}

// Puts the area back from the data it held before the test, then the
// outcome into the marker (in that order: a cut between the two leaves an
// inverted-phase marker over original data, which the next test tells),
// and flushes both: the next power cut must find the disk as it was.
DiskInterfaceReturnCode settle(UINT32 slot, DiskFlushTestStore* flush, const char* outcome)
{
    invert(flush->buffer, kDiskFlushTestBytes);
    DiskInterfaceReturnCode code = writeArea(slot, flush->buffer);
    if (code != DISK_OK) {
        return code;
    }
    DiskFlushMarker* marker = allocateMarker();
    if (marker == nullptr) {
        return DISK_ERROR;
    }
    strncpy(marker->text, outcome, sizeof marker->text);
    marker->magic = kFlushMarkerMagic;
    marker->phase = DISK_FLUSH_PHASE_IDLE;
    code = writeMarker(slot, marker);
    free(marker);
    return code == DISK_OK ? flushCache(slot) : code;
}

void finishTest(UINT32 slot, DiskFlushTestStore* flush, bool working)
{
    DiskInterfaceReturnCode code = settle(slot, flush, working ? kFlushMarkerFunctional : kFlushMarkerShagged);
    if (code != DISK_OK) {
        OxaPrintf("%s: Failed writing drive for FLUSH test on slot %u with error %s\n", "diskEndTestWriteCacheFlush",
                  unsigned(slot), getDiskReturnStatusAsString(code));
    }
    setWorkingFlush(slot, working);
    releaseBuffers(flush);
    flush->inProgress = 0;
}

// Second insertion: the inverted data must have survived the power cycle.
int diskEndTestWriteCacheFlush(UINT32 slot, DiskFlushTestStore* flush)
{
    DiskInterfaceReturnCode code = readArea(slot, flush->localBuffer);
    bool working = code == DISK_OK && memcmp(flush->localBuffer, flush->buffer, kDiskFlushTestBytes) == 0;
    if (!working) {
        OxaPrintf("%s: FLUSH Failed on slot %u\n", __func__, unsigned(slot));
    }
    finishTest(slot, flush, working);
    return 1;
}

// A flush the drive refuses does not work: the test is settled at once,
// since without a power cut the next insertion would read the cache back.
int refusedFlush(UINT32 slot, DiskFlushTestStore* flush)
{
    OxaPrintf("%s: Disk Flush Failed on slot %u\n", "diskStartTestWriteCacheFlush", unsigned(slot));
    finishTest(slot, flush, false);
    return 1;
}

// First insertion: inverts the area, flushes and cycles the slot's power.
// The marker's phase is made durable before the area changes, so that a
// cut at any point leaves a disk the next test can put back.
int diskStartTestWriteCacheFlush(UINT32 slot, DiskDriveInformationStructure* driveInfo)
{
    DiskFlushTestStore* flush = &driveInfo->flush;
    flush->identify = driveInfo->driveConfig.identify;
    flush->buffer = static_cast<UINT8*>(mallocAligned(kDiskFlushTestBytes, kBufferAlignment));
    flush->localBuffer = static_cast<UINT8*>(mallocAligned(kDiskFlushTestBytes, kBufferAlignment));
    if (flush->buffer == nullptr || flush->localBuffer == nullptr) {
        OxaPrintf("%s: Failed while allocating buffer for test on slot %u\n", __func__, unsigned(slot));
        releaseBuffers(flush);
        return 0;
    }
    DiskInterfaceReturnCode code = readArea(slot, flush->buffer);
    if (code != DISK_OK) {
        OxaPrintf("%s: Failed reading drive for FLUSH test on slot %u with error %s\n", __func__, unsigned(slot),
                  getDiskReturnStatusAsString(code));
        releaseBuffers(flush);
        return 1;
    }
    code = writeInvertedPhase(slot, flush->buffer);
    invert(flush->buffer, kDiskFlushTestBytes);
    flush->inProgress = 1;
    if (code == DISK_OK && flushCache(slot) != DISK_OK) {
        return refusedFlush(slot, flush);
    }
    if (code == DISK_OK) {
        code = writeArea(slot, flush->buffer);
    }
    if (code != DISK_OK) {
        OxaPrintf("%s: Failed writing drive for FLUSH test on slot %u with error %s\n", __func__, unsigned(slot),
                  getDiskReturnStatusAsString(code));
        releaseBuffers(flush);
        flush->inProgress = 0;
        return 1;
    }
    if (flushCache(slot) != DISK_OK) {
        return refusedFlush(slot, flush);
    }
    (void)diskSetDrivePowerModeBySlot(slot, DISK_POWER_STATE_CYCLE, 0, 0); // the drive's return answers it
    return 0;
}

// An earlier test left the area inverted and never came back to it (the
// appliance restarted, or another drive took the slot): each sector is put
// back to what the marker's CRCs say it held.
void restoreInterruptedArea(UINT32 slot, const DiskFlushMarker* marker)
{
    UINT8* area = static_cast<UINT8*>(mallocAligned(kDiskFlushTestBytes, kBufferAlignment));
    if (area == nullptr || readArea(slot, area) != DISK_OK) {
        free(area);
        return;
    }
    UINT32 restored = 0;
    for (UINT32 s = 0; s < kFlushTestAreaSectors; ++s) {
        UINT8* sector = area + s * 512;
        if (crcOf(sector, 512) == marker->sectorCrc[s]) {
            continue;
        }
        invert(sector, 512);
        if (crcOf(sector, 512) == marker->sectorCrc[s]) {
            ++restored;
        } else {
            invert(sector, 512); // neither: changed since, left as it is
        }
    }
    if (restored != 0 && writeArea(slot, area) == DISK_OK) {
        OxaPrintf("%s: Restored %u sectors of an interrupted flush test on slot %u\n", __func__, unsigned(restored),
                  unsigned(slot));
    }
    free(area);
}

bool testRunningFor(const DiskDriveInformationStructure* driveInfo)
{
    return driveInfo->flush.inProgress && sameDrive(driveInfo->flush.identify, driveInfo->driveConfig.identify);
}

} // namespace

int diskTestWriteCacheFlushIfNecessary(UINT32 slot, DiskDriveInformationStructure* driveInfo)
{
    UINT16 rpm = driveInfo->driveConfig.rpm;
    if (rpm != 1) {
        OxaPrintf("%s: slot %u is rotating media (rpm = %u) - cache assumed to be working\n", __func__, unsigned(slot),
                  unsigned(rpm));
        setWorkingFlush(slot, true);
        return 1;
    }
    DiskFlushMarker* marker = allocateMarker();
    if (marker == nullptr) {
        OxaPrintf("%s: Failed to allocate buffer for cache flush test for slot %u\n", __func__, unsigned(slot));
        return 0;
    }
    DiskInterfaceReturnCode code = readMarker(slot, marker);
    bool runTest = false;
    if (code != DISK_OK) {
        OxaPrintf("%s: Failed reading while checking for flush test slot=%u error=%s\n", __func__, unsigned(slot),
                  getDiskReturnStatusAsString(code));
    } else if (markerSays(marker, kFlushMarkerFunctional)) {
        OxaPrintf("%s: Cache flush test on slot %u succeeded\n", __func__, unsigned(slot));
        setWorkingFlush(slot, true);
    } else if (markerSays(marker, kFlushMarkerShagged)) {
        OxaPrintf("%s: Cache flush test on slot %u failed\n", __func__, unsigned(slot));
        setWorkingFlush(slot, false);
    } else {
        OxaPrintf("%s: Start cache flush test on slot %u\n", __func__, unsigned(slot));
        if (!testRunningFor(driveInfo) && markerInverted(marker)) {
            restoreInterruptedArea(slot, marker);
        }
        runTest = true;
    }
    free(marker);
    return runTest ? diskTestWriteCacheFlush(slot, driveInfo) : 1;
}

int diskTestWriteCacheFlush(UINT32 slot, DiskDriveInformationStructure* driveInfo)
{
    DiskFlushTestStore* flush = &driveInfo->flush;
    OxaPrintf("%s: Entering with slot %u flush.inProgress = %s\n", __func__, unsigned(slot), yesNo(flush->inProgress));
    int settled = 0;
    if (testRunningFor(driveInfo)) {
        settled = diskEndTestWriteCacheFlush(slot, flush);
    } else {
        if (flush->inProgress) {
            // Another drive's test: that drive's marker lets it be put back
            // when it returns.
            releaseBuffers(flush);
            flush->inProgress = 0;
        }
        settled = diskStartTestWriteCacheFlush(slot, driveInfo);
    }
    OxaPrintf("%s: Exiting with slot %u flush.inProgress = %s, retval = %s\n", __func__, unsigned(slot),
              yesNo(flush->inProgress), yesNo(settled));
    return settled;
}

int diskTestWriteCacheFlushWipeSig(UINT32 slot)
{
    DiskFlushMarker* marker = allocateMarker();
    if (marker == nullptr) {
        OxaPrintf("%s: failed to allocate buffer for Flush Write Cache Test Marker Wipe on slot %u\n", __func__,
                  unsigned(slot));
        return 0;
    }
    DiskInterfaceReturnCode code = readMarker(slot, marker);
    if (code == DISK_OK) {
        memset(marker->text, 0, sizeof marker->text);
        strcpy(marker->text, kFlushMarkerWiped);
        code = writeMarker(slot, marker);
    }
    if (code == DISK_OK) {
        code = flushCache(slot); // a wipe the drive's cache loses would test nothing again
    }
    free(marker);
    OxaPrintf("%s: Flush Write Cache Test Marker Wipe on slot %u %s\n", __func__, unsigned(slot),
              code == DISK_OK ? "Suceeded" : "Failed");
    return code == DISK_OK ? 1 : 0;
}
