#include "kernel/services/hibernationHeader.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "kernel/board/bspGpio.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/sysLib.h"
#include "platform/vx/tickLib.h"

hibHeader hibHdr = {};

namespace {

SEM_ID HibHdrMutex = nullptr;

constexpr int kHeaderMode = 0666;

void markAll(INT32 clean, INT32 dirty)
{
    hibHdr.clean = clean;
    for (RegionInfo& r : hibHdr.regionInfo) {
        r.isDirty = dirty;
        r.isComplete = 0;
    }
}

// Marks the header under the mutex and writes it; a caller that cannot get
// the mutex within its second changes nothing.
int markAllAndWrite(INT32 clean, INT32 dirty)
{
    HibHdrLock lock;
    if (lock.timedOut()) {
        printf("Hibernation Header Mutex not available: header left unchanged\n");
        return -1;
    }
    markAll(clean, dirty);
    return hibHdrWrite();
}

} // namespace

int hibHdrWrite()
{
    int fd = vx::open(kHibHeaderFile, O_RDWR | O_CREAT | O_SYNC, kHeaderMode);
    if (fd < 0) {
        printf("ERROR! Could not open /bd0/hibHdr to write the header! \n");
        return -1;
    }
    ssize_t wrote = vx::write(fd, reinterpret_cast<const char*>(&hibHdr), sizeof(hibHdr));
    int rc = 0;
    if (wrote != ssize_t(sizeof(hibHdr))) {
        printf("Error %d writing to /bd0/hibHdr file.\n", errno);
        rc = -1;
    }
    (void)vx::ioctl(fd, FIOSYNC, 0); // the write was synchronous already
    vx::close(fd);
    return rc;
}

int hibHdrRead() { return 0; }

int hibHdrErase() { return 0; }

int hibSetAllDirty() { return markAllAndWrite(0, 1); }

int hibForceAllClean() { return markAllAndWrite(1, 0); }

bool hibHdrHoldsCompleteCopies()
{
    if (hibHdr.clean != 0) {
        return false;
    }
    for (const RegionInfo& r : hibHdr.regionInfo) {
        if (r.isDirty != 0 && r.isComplete != 0) {
            return true;
        }
    }
    return false;
}

int hibSetAllClean()
{
    if (hibHdrHoldsCompleteCopies()) {
        printf("Skip marking header as clean. We have dirty and complete Journals!\n");
        return 0;
    }
    // A header that stays marked dirty costs a save; the caller goes on.
    (void)hibForceAllClean();
    return 0;
}

int hibHdrSemCreate()
{
    if (HibHdrMutex == nullptr) {
        HibHdrMutex = vx::semMCreate(vx::SEM_Q_PRIORITY | vx::SEM_DELETE_SAFE | vx::SEM_INVERSION_SAFE);
    }
    if (HibHdrMutex == nullptr) {
        printf("CANNOT Create Hibernation Header Mutex ... Proceeding at Risk 0x%8.8lx\n", long(errno));
        return -1;
    }
    return 0;
}

int hibHdrSemTake(int limited)
{
    if (HibHdrMutex == nullptr) {
        printf("Trying to Take Hibernation Header Mutex ... which has not been created (WAIT_FOREVER)\n");
        return -1;
    }
    if (limited != 0) {
        return vx::semTake(HibHdrMutex, vx::sysClkRateGet()) == OK ? 1 : 0;
    }
    if (vx::semTake(HibHdrMutex, NO_WAIT) == OK) {
        return 1;
    }
    printf("Still WAITing for Hibernation Header Mutex\n");
    if (vx::semTake(HibHdrMutex, WAIT_FOREVER) != OK) {
        return -1;
    }
    printf("DONE  WAITing for Hibernation Header Mutex\n");
    return 1;
}

void hibHdrSemGive(int held)
{
    if (held == 1) {
        vx::semGive(HibHdrMutex);
    }
}

int isHibHdrMutexInitialized() { return HibHdrMutex != nullptr ? 1 : 0; }

// What the battery keeps is to be saved: once the header's mutex exists,
// every region is marked dirty when it goes on and clean when it goes off.
void batterySwitched(int on)
{
    if (isHibHdrMutexInitialized() == 0) {
        return;
    }
    (void)(on != 0 ? hibSetAllDirty() : hibSetAllClean()); // each prints its own failure
}
