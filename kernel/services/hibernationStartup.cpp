#include "kernel/services/hibernationStartup.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "kernel/base/crc32.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/pmuStatus.h"
#include "kernel/services/amitHistory.h"
#include "kernel/services/hibernation.h"
#include "kernel/services/hibernationBringDown.h"
#include "kernel/services/hibernationLog.h"
#include "kernel/services/hibernationRegions.h"
#include "kernel/services/hibernationTask.h"
#include "kernel/services/memoryIntegrityCheck.h"
#include "kernel/services/rebootReason.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/pmLib.h"
#include "platform/vx/sysLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

[[noreturn]] void sleepForever()
{
    for (;;) {
        vx::taskDelay(vx::sysClkRateGet());
    }
}

// The memory kept its content: nothing to restore, a fresh header; on
// battery power the save must be tried again at once.
int memoryKept()
{
    printf("HIB: Battery stayed ON - no hibernation.\n");
    (void)hibHdrInitialize(); // the header is rewritten at the end of the start-up
    setHibernationDone(0);
    if (bspRunningOnBattery() == FALSE) {
        return 0;
    }
    printf("HIB: Running on Battery, Must Re-Try Hibernation...\n");
    (void)pmuVoltageShow(); // each shows its own failure
    (void)pmuTempShow();
    bspHibernate(kHibRequestStartupRetry);
    printf("HIB: After Re-Try Hibernation ... WeShouldNeverGetHere(tm)\n");
    printf("HIB: IdleLoop Forever!\n");
    sleepForever();
}

int headerUnusable()
{
    setHibernationDone(0);
    (void)hibHdrInitialize(); // the header is rewritten at the end of the start-up
    return -1;
}

// The header read from the flash disk, or -1 when there is none usable.
int headerRead()
{
    int fd = vx::open(kHibHeaderFile, O_RDONLY, 0);
    if (fd < 0) {
        writeToLog("HIB: ERROR: Could not open hibernate header file. Possible Journal loss.\n");
        return headerUnusable();
    }
    ssize_t got = vx::read(fd, &hibHdr, sizeof(hibHdr));
    vx::close(fd);
    if (got != ssize_t(sizeof(hibHdr))) {
        writeToLog("HIB: ERROR reading the hibernate header. Possible Journal Loss.\n");
        return headerUnusable();
    }
    if (hibHdr.version != kHibHeaderVersion) {
        hibLogf("HIB: Header version mismatch.Read:%u Current:%d.Reinitializing. Possible loss of journals.\n",
                unsigned(hibHdr.version), int(kHibHeaderVersion));
        headerUnusable();
        printf("NOTE: If this is a upgrade path don't remember to remove the old hibHdr file before writing new "
               "one!!\n");
        return -1;
    }
    return 0;
}

// The region lies where this boot put it, whatever the header says; false
// when this boot has no such region (the header's place is not trusted
// then: nothing is written there).
bool regionPlaceCorrect(RegionInfo& r)
{
    UINT32 start = 0;
    UINT32 size = 0;
    hibgetRegionInfo(r.name, &start, &size);
    if (start != 0 && start != r.regionStartPointer) {
        printf("HIB: WARNING:RegionStartPointer for %s does not match. Read from file 0x%08X, calculated 0x%08X \n",
               r.name, r.regionStartPointer, start);
        r.regionStartPointer = start;
    }
    if (size != 0 && size != r.regionSize) {
        printf("HIB: WARNING RegionSize for %s does not match. Read from file 0x%08X, calculated 0x%08X \n", r.name,
               r.regionSize, size);
        r.regionSize = size;
    }
    return start != 0;
}

// A record of another region or another file is not trusted with a place
// or a file (the next save would copy from its place into its file): it
// is laid out afresh as the board's, with nothing saved.
void recordDrop(int index)
{
    RegionInfo& r = hibHdr.regionInfo[index];
    const HibRegionName& own = hibRegionNames[index];
    hibLogf("HIB: ERROR: Record %d (%s, %s) is not region %s (%s). Dropped.\n", index, r.name, r.filename, own.name,
            own.filename);
    hibRecordLay(index);
    r.isDirty = 1;
    r.isComplete = 0;
    r.crc = 0;
}

void regionRestore(int index)
{
    RegionInfo& r = hibHdr.regionInfo[index];
    if (!hibRecordIsOwn(index)) {
        recordDrop(index);
    }
    if (!regionPlaceCorrect(r)) {
        hibLogf("HIB: ERROR: No region %s in this boot. Not restored.\n", r.name);
        return;
    }
    printf("HIB: Flags for %s are isComplete: %d, isDirty: %d\n", r.name, int(r.isComplete), int(r.isDirty));
    if (r.isDirty == 0) {
        return;
    }
    if (r.isComplete == 0) {
        hibLogf("HIB: ERROR: %s is DIRTY but not COMPLETE. Wiping %s \n", r.name, r.name);
        regionWipe(index);
        return;
    }
    hibCopyBack(index);
}

} // namespace

int hibInitialize()
{
    if (bspWipePSRAMOnBootup() == 0) {
        return memoryKept();
    }
    if (headerRead() != 0) {
        return -1;
    }
    setHibernationDone(hibHdr.clean == 0 ? 1 : 0);
    for (int i = 0; i < int(kHibSavedRegionCount); ++i) {
        regionRestore(i);
    }
    return 0;
}

void hibernateTaskLaunch()
{
    printf("Preparing to Analyze Hibernation Status\n");
    (void)hibTaskMsgQCreate(); // each prints its own failure and start-up goes on at risk
    (void)hibHdrSemCreate();
    kernelCrc::generateCRC32LookupTable();
    printf("Starting Analysis of Hibernation Status\n");
    (void)hibInitializeLog(1);
    (void)hibInitialize(); // an unusable header has been laid out afresh
    printf("Hibernation Status is now Nominal\n");
    if (hibHdr.clean == 0) {
        printf("Hibernation Status is not Clean, so turning Battery ON\n");
        bspPsramBattery(1);
    }
    printf("Hibernation Status will be written to eUSB\n");
    (void)hibHdrWrite(); // it prints its own failure
    hibLogClose();
    vxUtilAMIT();
    amitHistoryShow(0);
    if (hibTaskSpawn() == TASK_ID_ERROR) {
        printf("CANNOT Spawn %s ... Proceeding at Risk\n", kHibTaskName);
    }
    if (earlyHibernation != 0) {
        printf("Hibernation requested, not continuing with startup.\n");
        sleepForever();
    }
}

void saveRebootReason()
{
    int region = vx::pmRegionOpen(kRebootReasonRegion);
    if (region == ERROR) {
        return;
    }
    char text[kRebootReasonSize] = {};
    strncpy(text, static_cast<const char*>(vx::pmRegionAddr(region)), kRebootReasonSize - 1);
    int fd = vx::open(kRebootReasonFile, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd >= 0) {
        (void)vx::write(fd, text, sizeof(text)); // a shell routine: the print shows what it had
        (void)vx::ioctl(fd, FIOSYNC, 0);
        vx::close(fd);
    }
    printf("The reboot reason is: %s \n", text);
}

void restoreRebootReason()
{
    int region = vx::pmRegionOpen(kRebootReasonRegion);
    if (region == ERROR) {
        printf("restoreRebootReason: Creating RBRES PM region\n");
        region = vx::pmRegionCreate(kRebootReasonRegion, kRebootReasonSize, 1);
    }
    if (region == ERROR) {
        return;
    }
    char* text = static_cast<char*>(vx::pmRegionAddr(region));
    int fd = vx::open(kRebootReasonFile, O_RDONLY, 0);
    if (fd < 0) {
        return;
    }
    ssize_t got = vx::read(fd, text, kRebootReasonSize);
    vx::close(fd);
    text[got > 0 && got < ssize_t(kRebootReasonSize) ? got : kRebootReasonSize - 1] = '\0';
}
