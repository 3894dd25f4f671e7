// The hibernation header: which journal memory regions hold something to
// keep and whether their files on the flash disk hold complete copies. One
// record in memory (`hibHdr`), written whole to "/bd0/hibHdr"; a mutex
// guards it against the system call and the battery switches.
#pragma once

#include <cstddef>

#include "platform/vx/vxTypes.h"

constexpr UINT32 kHibHeaderVersion = 2;
constexpr UINT32 kHibSavedRegionCount = 4;
constexpr const char* kHibHeaderFile = "/bd0/hibHdr";

// One saved region: its name, file, place in memory and save state.
typedef struct savedRegionInfo {
    char name[10];
    char filename[20];
    UINT8 reserved[2];
    UINT32 regionStartPointer;
    UINT32 regionSize;
    INT32 isDirty;    // the content must be preserved
    INT32 isComplete; // the file holds a complete copy and crc is valid
    UINT32 crc;       // of the saved image; 0: not checked on restore
} RegionInfo;
static_assert(sizeof(RegionInfo) == 52);
static_assert(offsetof(RegionInfo, filename) == 10 && offsetof(RegionInfo, regionStartPointer) == 32);
static_assert(offsetof(RegionInfo, isDirty) == 40 && offsetof(RegionInfo, crc) == 48);

typedef struct hibernateHdr {
    UINT32 version;
    INT32 clean; // 1: nothing to save; 0: save on power loss
    UINT32 numSavedRegions;
    RegionInfo regionInfo[kHibSavedRegionCount];
    UINT8 padding[292];
} hibHeader;
static_assert(sizeof(hibHeader) == 512);
static_assert(offsetof(hibHeader, clean) == 4 && offsetof(hibHeader, regionInfo) == 12);
static_assert(offsetof(hibHeader, padding) == 220);

extern hibHeader hibHdr;

// Writes the record to "/bd0/hibHdr" and syncs; 0 or -1.
int hibHdrWrite();
int hibHdrRead();
int hibHdrErase();

// The header's marks; each writes the header. 0 or -1.
int hibSetAllDirty();
int hibForceAllClean();
// Marks all clean unless a dirty header holds complete copies; 0.
int hibSetAllClean();
// True when some region is dirty with a complete copy in a dirty header.
bool hibHdrHoldsCompleteCopies();

// The header mutex. hibHdrSemTake with 1 waits at most a second; with 0
// without limit. It returns 1 when the caller holds the mutex, 0 when it
// goes on without it (only the bring-down does), -1 when it was refused.
int hibHdrSemCreate();
int hibHdrSemTake(int limited);
// Gives the mutex when `held` (hibHdrSemTake's result) is 1.
void hibHdrSemGive(int held);
int isHibHdrMutexInitialized();

// Holds the header mutex for a scope. timedOut(): another holder kept it
// past the second; without a mutex at all the caller proceeds at risk.
class HibHdrLock {
public:
    HibHdrLock() : mHeld(hibHdrSemTake(1)) {}
    ~HibHdrLock() { hibHdrSemGive(mHeld); }
    HibHdrLock(const HibHdrLock&) = delete;
    HibHdrLock& operator=(const HibHdrLock&) = delete;
    bool timedOut() const { return mHeld == 0; }

private:
    int mHeld;
};
