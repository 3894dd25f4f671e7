/*
 * Takes an inserted drive from power-on to ready, and waits at start-up for the drives already in
 * their bays. diskConfigureNewDisk starts the drive and posts a message; one thread receives it,
 * makes a single configuration attempt, and then either puts the message back because the drive is
 * busy or tells the RTP process about the slot. Delayed power-on requests go round the same queue
 * until they fall due. An attempt also gives the slot a new insertion number, which the process
 * acknowledges through diskSetInsertionResponse. diskConfigureNewDiskThreadInit has to run before
 * anything is posted, since it makes the queue.
 */
#include "kernel/disk/diskNewDisk.h"

#include <algorithm>
#include <bit>
#include <cerrno>

#include "kernel/base/oxaPrintf.h"
#include "kernel/base/rtpEvent.h"
#include "kernel/board/bspDrives.h"
#include "kernel/board/bspPlatform.h"
#include "kernel/disk/diskBoardGlue.h"
#include "kernel/disk/diskConfig.h"
#include "kernel/disk/diskDataCommands.h"
#include "kernel/disk/diskFlushCheck.h"
#include "kernel/disk/diskModel.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskRequest.h"
#include "kernel/disk/diskVx2.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

// The queue and the thread that reads it. Both start empty, and diskConfigureNewDiskThreadInit
// uses that to see which of them it still has to make.
DiskConfigNew diskConfigNew = {nullptr, 0};
// The next number to hand out, so it must stay above every number held by a slot. It starts at 1
// so that a slot still at 0 passes the check 0 < 1.
std::atomic<UINT32> nextDiskInsertionSequenceNumber{1};
// A one-shot request: a nonzero value marks the next slot to be configured, whichever that is, as
// having an insert issue, and is then cleared.
int insertError = 0;

namespace {

// The queue holds two messages for every slot the table can have: it is made
// once, and a later start of the interface may bring more slots.
constexpr int kDiskConfigNewMessagesPerSlot = 2;
constexpr int kDiskConfigNewMessages = kDiskConfigNewMessagesPerSlot * int(kDiskDeviceSlotsMax);
// A power message not yet due waits this long before it goes round again.
constexpr int kDiskPowerRecheckTicks = 4;
// Re-queued messages that found the queue full wait here, on the thread.
constexpr size_t kDiskDeferredMax = kDiskConfigNewMessages;

bool slotTracing(UINT32 slot, int trace)
{
    // The slot is compared with the count before its flags are read, since callers may pass a slot
    // not yet checked. An explicit trace request skips both.
    return trace != 0 || (slot < deviceSlotTotalCount && diskCheckAnyDiskFlags(slot, DISK_FLAG_DBG_TRACE));
}

UINT32 secondsSince(UINT32 tickStartCount)
{
    // Unsigned subtraction gives the right distance even when the tick counter has wrapped: from
    // 0xFFFFFFF0 to 0x10 is 32 ticks. The division drops the remainder, so at 60 ticks a second 59
    // ticks count as 0 seconds and 150 as 2.
    return (UINT32(vx::tickGet()) - tickStartCount) / UINT32(vx::sysClkRateGet());
}

STATUS postConfigMessage(const DiskConfigNewMessage& message)
{
    // Posting before the queue exists fails like any other send, with errno set, so callers can
    // print errno in either case.
    if (diskConfigNew.msgQ == nullptr) {
        errno = vx::S_objLib_OBJ_ID_ERROR;
        return ERROR;
    }
    // NO_WAIT keeps the caller from blocking on a full queue; the send fails at once instead. That
    // matters most for the thread itself, which could never be woken by its own reading.
    return vx::msgQSend(diskConfigNew.msgQ, reinterpret_cast<const char*>(&message), sizeof(message), NO_WAIT,
                        vx::MSG_PRI_NORMAL);
}

// --- The New Disk Thread's own state ---

// The thread is the queue's only reader: waiting for room on it would wait
// for itself. A message that finds the queue full stays here, and is taken
// up again once the queue has nothing waiting.
struct DeferredMessages {
    // A circular buffer: the oldest message is at first and the count messages from there on are
    // valid. It has no lock because only the New Disk Thread uses it.
    DiskConfigNewMessage ring[kDiskDeferredMax];
    size_t first = 0;
    size_t count = 0;

    bool push(const DiskConfigNewMessage& message)
    {
        // A full ring refuses the message rather than overwrite the oldest; restageMessage then
        // reports the loss.
        if (count == kDiskDeferredMax) {
            return false;
        }
        // The remainder wraps the index. With room for 8, first at 7 and count at 2, the new
        // message goes to index 1.
        ring[(first + count) % kDiskDeferredMax] = message;
        ++count;
        return true;
    }

    DiskConfigNewMessage pop()
    {
        // The caller must have seen a nonzero count. On an empty ring this would return a stale
        // entry and wrap count round to a huge value.
        DiskConfigNewMessage message = ring[first];
        first = (first + 1) % kDiskDeferredMax;
        --count;
        return message;
    }
};

DeferredMessages& deferredMessages()
{
    // Static, so the ring, as large as the whole queue, does not sit on the thread's stack.
    static DeferredMessages deferred;
    return deferred;
}

void restageMessage(const DiskConfigNewMessage& message)
{
    if (postConfigMessage(message) == OK) {
        return;
    }
    // Saved at once, because later calls may change errno before it is printed.
    int error = errno;
    // Only a full queue leads to the ring. Any other error would come back on the next try, so the
    // message is dropped and reported.
    if (error == vx::S_objLib_OBJ_UNAVAILABLE && deferredMessages().push(message)) {
        return;
    }
    OxaPrintf("%s: Failed to restage disk in slot %u to config queue; Errno: 0x%08X\n", "diskConfigureNewDiskThread",
              unsigned(message.slot), unsigned(error));
}

// Waits without limit only while nothing is deferred.
bool nextMessage(DiskConfigNewMessage* message)
{
    DeferredMessages& deferred = deferredMessages();
    // With something deferred the thread must not sleep on the queue, or the deferred message
    // would wait for an unrelated one to arrive.
    int timeout = deferred.count == 0 ? WAIT_FOREVER : NO_WAIT;
    ssize_t got = vx::msgQReceive(diskConfigNew.msgQ, reinterpret_cast<char*>(message), sizeof(*message), timeout);
    if (got == ssize_t(sizeof(*message))) {
        return true;
    }
    // Nothing was received and nothing is deferred: the caller gets false, must not use the
    // message, and simply tries again.
    if (deferred.count == 0) {
        return false;
    }
    *message = deferred.pop();
    return true;
}

void handlePowerMessage(const DiskConfigNewMessage& message)
{
    // Both values are in ticks, and the unsigned difference survives a wrap of the counter. A
    // request for 5 seconds at 60 ticks a second goes round until 300 ticks have passed.
    if (UINT32(vx::tickGet()) - message.timeoutStart < message.timeoutLength) {
        (void)vx::taskDelay(kDiskPowerRecheckTicks); // a delay cannot fail in task context
        // The message goes to the back with its original start time, so other messages get their
        // turn and the waiting time keeps adding up. The delay above keeps a lone message from
        // spinning the thread.
        restageMessage(message);
        return;
    }
    // The board prints its own failure to switch the power.
    (void)bspDiskSetDrivePowerModeBySlot(message.slot, DISK_POWER_STATE_ON);
}

UINT32 slotAdapterIndex(UINT32 slot)
{
    UINT32 index = 0;
    // A slot without a table entry is reported under adapter 0, so the event is still sent.
    if (diskGetSlotTableIndexFromSlot(slot, &index) != 0) {
        return 0;
    }
    return diskSlotTable[index].instanceIndex;
}

void informProcess(UINT32 slot)
{
    // While the flush test runs, the drive is held back from the process: this path sends no event
    // for it.
    if (diskCheckAnyDiskFlags(slot, DISK_FLAG_FLUSH_TEST_ACTIVE)) {
        OxaPrintf("diskConfigureNewDiskThread: not informing RTP about disk because flash test is active (slot %d)\n",
                  int(slot));
        return;
    }
    // A lost event is reported by the event channel itself.
    (void)rtpEventNotifyDiskInsert(slotAdapterIndex(slot), slot, INT32(diskGetInsertionSequenceNumber(slot)));
}

void handleConfigureMessage(const DiskConfigNewMessage& message)
{
    // Checked before any work, since the slot came through the queue and is used below to change
    // flags and attributes.
    if (message.slot >= deviceSlotTotalCount) {
        OxaPrintf("%s: Received out of range slot value: %u, Ignoring.\n", "diskConfigureNewDiskThread",
                  unsigned(message.slot));
        return;
    }
    // The start time in the message is that of the first post, not of this attempt, so repeated
    // attempts all count towards one time limit.
    DiskInterfaceReturnCode status = diskConfigureNewDiskReally(message.slot, message.timeoutStart, int(message.trace));
    OxaPrintf("diskConfigureNewDiskThread: diskConfigureNewDiskReally() for slot %d returned %d\n", int(message.slot),
              int(status));
    // Only an extra line of output; the process is still informed below.
    if (status == DISK_ERROR_DISK_NOT_PRESENT) {
        OxaPrintf("%s: Device in slot %u has vanished during insertion!\n", "diskConfigureNewDiskThread",
                  unsigned(message.slot));
    }
    // The drive needs more time. Returning here keeps the process from hearing of the slot until
    // an attempt ends in success or in a final failure.
    if (status == DISK_ERROR_BUSY) {
        restageMessage(message);
        return;
    }
    // Runs after the attempt has set its own flags, so on success the message's insertIssue has
    // the last word. A value of 0 also clears the marks an earlier failed attempt left behind.
    if (status == DISK_OK) {
        if (message.insertIssue != 0) {
            (void)diskChangeDiskAttributes(message.slot, DISK_ATTRIB_CAPABLE_INSERT_ISSUE, 0);
            (void)diskChangeDiskFlags(message.slot, DISK_FLAG_INIT_ERROR, 0);
        } else {
            (void)diskChangeDiskAttributes(message.slot, 0, DISK_ATTRIB_CAPABLE_INSERT_ISSUE);
            (void)diskChangeDiskFlags(message.slot, 0, DISK_FLAG_INIT_ERROR);
        }
    }
    informProcess(message.slot);
}

int diskConfigureNewDiskThread(_Vx_usr_arg_t)
{
    OxaPrintf("%s: Starting thread\n", __func__);
    for (;;) {
        // A fresh, zeroed message for each round, so nothing carries over from the one before.
        DiskConfigNewMessage message{};
        if (!nextMessage(&message)) {
            continue;
        }
        // Every type other than a power cycle is handled as a configuration request.
        if (message.type == DISK_EVENT_CYCLE_POWER) {
            handlePowerMessage(message);
        } else {
            handleConfigureMessage(message);
        }
    }
}

// --- Configuring one drive ---

void markInsertIssue(UINT32 slot)
{
    (void)diskChangeDiskAttributes(slot, DISK_ATTRIB_CAPABLE_INSERT_ISSUE, 0);
    (void)diskChangeDiskFlags(slot, DISK_FLAG_INIT_ERROR, 0);
}

void enableCaches(UINT32 slot, DiskDriveConfiguration* config, int trace)
{
    DiskCacheParameters cache = config->cacheStatus; // a copy: the record is packed
    // With all three already on, nothing is sent to the drive. If one is off, the request still
    // carries all three, because the command sets them together.
    if (cache.readCacheEnabled && cache.readAheadEnabled && cache.writeCacheEnabled) {
        return;
    }
    if (!cache.readCacheEnabled) {
        OxaPrintf("%s: Read Cache Needs to be %s\n", "diskConfigureNewDiskReally", "Enabled");
    }
    if (!cache.readAheadEnabled) {
        OxaPrintf("%s: Read Ahead Needs to be %s\n", "diskConfigureNewDiskReally", "Enabled");
    }
    if (!cache.writeCacheEnabled) {
        OxaPrintf("%s: Write Cache Needs to be %s\n", "diskConfigureNewDiskReally", "Enabled");
    }
    cache = {1, 1, 1};
    // Stored before the drive is asked, so the record holds the requested settings and not an
    // answer from the drive.
    config->cacheStatus = cache;
    // A drive that keeps a cache off still works: the result is only traced.
    DiskInterfaceReturnCode status = diskSetCacheParametersBySlot(slot, &cache, trace);
    if (trace) {
        OxaPrintf("%s: slot: %u: setting cache parameters %s\n", "diskConfigureNewDiskReally", unsigned(slot),
                  getDiskReturnStatusAsString(status));
    }
}

void settleFlushTest(UINT32 slot, DiskDriveInformationStructure* driveInfo)
{
    // A result of 0 means that a test is now under way. The flag set here later decides whether
    // the slot counts as enumerated and whether the process is told.
    if (diskTestWriteCacheFlushIfNecessary(slot, driveInfo) == 0) {
        OxaPrintf("%s: Device in slot %u is undergoing cache test\n", "diskConfigureNewDiskReally", unsigned(slot));
        (void)diskChangeDiskFlags(slot, DISK_FLAG_FLUSH_TEST_ACTIVE, 0);
        return;
    }
    (void)diskChangeDiskFlags(slot, 0, DISK_FLAG_FLUSH_TEST_ACTIVE);
}

// The configuration, and the caches when it loaded.
DiskInterfaceReturnCode loadConfiguration(UINT32 slot, DiskDriveInformationStructure* driveInfo, int trace)
{
    DiskInterfaceReturnCode status = diskLoadDriveConfig(slot, driveInfo, trace);
    if (trace) {
        OxaPrintf("%s: slot: %u:Load Config %s\n", "diskConfigureNewDiskReally", unsigned(slot),
                  getDiskReturnStatusAsString(status));
    }
    // The cache settings come from the loaded record, so without it there is nothing to compare.
    if (status == DISK_OK) {
        enableCaches(slot, &driveInfo->driveConfig, trace);
    }
    return status;
}

// The sector size to the adapter, then the monitoring.
DiskInterfaceReturnCode configureTransfers(UINT32 slot, DiskDriveInformationStructure* driveInfo, int trace)
{
    DiskInterfaceReturnCode status = diskSendSectorSizeToDrivers(slot, driveInfo->driveConfig.sectorSize, trace);
    // Monitoring is not attempted when the adapter did not take the sector size.
    if (status != DISK_OK) {
        return status;
    }
    status = diskConfigureMonitoring(slot, driveInfo);
    if (trace) {
        OxaPrintf("%s: slot: %u: Monitoring %s\n", "diskConfigureNewDiskReally", unsigned(slot),
                  getDiskReturnStatusAsString(status));
    }
    return status;
}

// Identity, configuration, caches, sector size and monitoring of a drive
// that answered TEST UNIT READY. A failed configuration skips only the
// caches; the drive's result is its first failed step.
DiskInterfaceReturnCode configureReadyDrive(UINT32 slot, DiskDriveInformationStructure* driveInfo, int trace)
{
    DiskInterfaceReturnCode status = diskLoadIdentifyBySlot(slot, &driveInfo->driveIdentity, trace);
    // Without an identity none of the later steps run, and the identify error becomes the result.
    if (status == DISK_OK) {
        DiskInterfaceReturnCode configStatus = loadConfiguration(slot, driveInfo, trace);
        // Comes after the load because the sector size is read from the configuration.
        status = configureTransfers(slot, driveInfo, trace);
        // The configuration error wins over a later one: a failed load followed by good transfers
        // still reports the load, and a good load passes on the result of the transfers.
        status = configStatus != DISK_OK ? configStatus : status;
    }
    if (status == DISK_OK) {
        settleFlushTest(slot, driveInfo);
    } else {
        OxaPrintf("%s: Skip Cache Flush test for slot %u as errorCode %d", "diskConfigureNewDiskReally", unsigned(slot),
                  int(status));
    }
    return status;
}

void setFlagsByResult(UINT32 slot, DiskInterfaceReturnCode status)
{
    if (status == DISK_OK) {
        // During a flush test the drive is ready but not enumerated, so followers of the
        // enumerated state keep waiting for it.
        if (diskCheckAnyDiskFlags(slot, DISK_FLAG_FLUSH_TEST_ACTIVE)) {
            (void)diskChangeDiskFlags(slot, DISK_FLAG_DRIVE_READY, DISK_FLAG_ENUMERATED);
        } else {
            (void)diskChangeDiskFlags(slot, DISK_FLAG_DRIVE_READY | DISK_FLAG_ENUMERATED, 0);
        }
        return;
    }
    // A further attempt is coming, so both flags go down until it ends. Any other failure is
    // final: the slot gets the error flag but also counts as enumerated and ready.
    if (status == DISK_ERROR_BUSY) {
        (void)diskChangeDiskFlags(slot, 0, DISK_FLAG_DRIVE_READY | DISK_FLAG_ENUMERATED);
        return;
    }
    (void)diskChangeDiskFlags(slot, DISK_FLAG_INIT_ERROR | DISK_FLAG_ENUMERATED | DISK_FLAG_DRIVE_READY, 0);
    (void)diskChangeDiskAttributes(slot, DISK_ATTRIB_CAPABLE_INSERT_ISSUE, 0);
}

// --- Start-up enumeration ---

UINT32 slotBit(UINT32 slot) { return 1u << slot; }

UINT32 spinUpStaggerSeconds(UINT32 slot)
{
    // The order of the tests decides: an 8-slot platform gets 1 second for every slot, whatever
    // the later tests would say.
    if (bspCheckPlatformIs8Slot()) {
        return 1;
    }
    // Slot 4 of such a platform gets no pause, while slots 0 to 3 go on to the tests below.
    if (bspCheckPlatformIs5Slot() && !bspCheckPlatformIsTul() && slot >= 4) {
        return 0;
    }
    if (bspCheckPlatformIsNubo() && slot >= 3) {
        return 0;
    }
    return bspCheckPlatformIsQuento() || bspCheckPlatformIsTolven() || bspCheckPlatformIsTul() ? 2 : 1;
}

// The state of one start-up wait. The three masks hold one bit per slot, and the wait is over when
// they are equal and a pass changed nothing.
struct Enumeration {
    UINT32 present = 0;
    UINT32 powered = 0;
    UINT32 enumerated = 0;
    // Spent one per pass of about a second; the pauses between spin-ups are not charged to it.
    UINT32 budget = 0; // seconds
    UINT32 startTicks = UINT32(vx::tickGet());

    UINT32 seconds() const { return secondsSince(startTicks); }
};

void powerOnSlot(Enumeration& e, UINT32 slot, UINT32 perDiskEnumerationTime)
{
    e.present |= slotBit(slot);
    (void)diskSetDrivePowerModeBySlot(slot, DISK_POWER_STATE_ON, 0, 1); // traced by the call
    OxaPrintf("%s: Powering on Slot %u\n", "diskEnumerateDrives", unsigned(slot));
    // Spreads the spin-ups out, so that the drives do not all start at the same moment. A stagger
    // of 0 goes straight on to the next slot.
    int ticks = int(spinUpStaggerSeconds(slot)) * vx::sysClkRateGet();
    if (ticks > 0) {
        OxaPrintf("Wait %d ticks after spinning up disk %d\n", ticks, int(slot));
        (void)vx::taskDelay(ticks);
    }
    e.powered |= slotBit(slot);
    // Each drive powered on brings its own share, so one inserted late also gets its full time.
    e.budget += perDiskEnumerationTime;
}

// Follows the bays; true when a drive came or went.
bool followPresence(Enumeration& e, UINT32 perDiskEnumerationTime)
{
    bool changed = false;
    for (UINT32 slot = 0; slot < diskSlotTotalCount; ++slot) {
        bool wasPresent = (e.present & slotBit(slot)) != 0;
        // Any answer other than DRIVE_PRESENT counts as an empty bay.
        if (diskCheckPhysicalPresence(slot) != DRIVE_PRESENT) {
            if (wasPresent) {
                OxaPrintf("%s: Drive removed! - Powering off Slot %u after %u seconds\n", "diskEnumerateDrives",
                          unsigned(slot), unsigned(e.seconds()));
                (void)diskSetDrivePowerModeBySlot(slot, DISK_POWER_STATE_OFF, 0, 1); // traced; the drive is gone
                // A drive that is gone is no longer enumerated either.
                e.present &= ~slotBit(slot);
                // All three masks lose the bit together. A leftover bit in one of them would keep
                // the masks unequal and the wait could not complete.
                e.powered &= ~slotBit(slot);
                e.enumerated &= ~slotBit(slot);
                changed = true;
            }
            continue;
        }
        if (!wasPresent) {
            powerOnSlot(e, slot, perDiskEnumerationTime);
            changed = true;
        }
    }
    return changed;
}

bool followEnumeration(Enumeration& e)
{
    bool changed = false;
    // Slots without a powered, present drive are skipped; their enumerated bit was already cleared
    // by followPresence.
    UINT32 watched = e.powered & e.present;
    for (UINT32 slot = 0; slot < diskSlotTotalCount; ++slot) {
        if ((watched & slotBit(slot)) == 0) {
            continue;
        }
        bool known = (e.enumerated & slotBit(slot)) != 0;
        // Read afresh on each pass, because a drive can lose the state again, for instance when a
        // new attempt finds it busy.
        bool now = diskCheckDriveEnumeratedBySlot(slot);
        if (now && !known) {
            OxaPrintf("%s: Drive in slot %u enumerated after %u seconds\n", "diskEnumerateDrives", unsigned(slot),
                      unsigned(e.seconds()));
            e.enumerated |= slotBit(slot);
            changed = true;
        } else if (!now && known) {
            e.enumerated &= ~slotBit(slot);
            changed = true;
        }
    }
    return changed;
}

const char* plural(UINT32 count) { return count == 1 ? "drive" : "drives"; }

void reportEnumeration(const Enumeration& e, bool complete)
{
    // Each mask has one bit per drive, so the number of set bits is the number of drives.
    UINT32 found = UINT32(std::popcount(e.present));
    UINT32 enumerated = UINT32(std::popcount(e.enumerated));
    // On success the masks are equal, so one count serves as both found and enumerated.
    if (complete) {
        OxaPrintf("%s: Enumeration Complete after %u seconds.  Found and enumerated %u %s.\n", "diskEnumerateDrives",
                  unsigned(e.seconds()), unsigned(found), plural(found));
    } else {
        OxaPrintf("%s: Enumeration Complete with Errors after %u seconds.  Found %u %s, enumerated %u %s.\n",
                  "diskEnumerateDrives", unsigned(e.seconds()), unsigned(found), plural(found), unsigned(enumerated),
                  plural(enumerated));
        for (UINT32 slot = 0; slot < diskSlotTotalCount; ++slot) {
            // Picks the drives that are present but not enumerated: present 0x7 with enumerated
            // 0x5 leaves 0x2, so slot 1 is named.
            if ((e.present & ~e.enumerated & slotBit(slot)) != 0) {
                OxaPrintf("%s: Possible connection problem with slot %u\n", "diskEnumerateDrives", unsigned(slot));
            }
        }
    }
    // A lost event leaves the process waiting as it would for a slow drive.
    (void)rtpEventNotifySimple(RTP_EVENT_DRIVE_ENUMERATE_DONE);
}

} // namespace

// --- Insertion numbers ---

namespace {

// Names the calling operation when the slot's numbers are out of order.
bool __diskCheckInsertionSequenceNumbers(const char* caller, UINT32 slot)
{
    DiskDeviceStructure* device = diskGetDevice(slot);
    if (device == nullptr) {
        return false;
    }
    // The rule for each slot is response <= sequence < next, compared as signed numbers.
    INT32 next = INT32(nextDiskInsertionSequenceNumber.load());
    INT32 sequence = INT32(device->lastInsertionSequenceNumber.load());
    INT32 response = INT32(device->lastInsertionResponseNumber.load());
    if (sequence >= next) {
        OxaPrintf(
            "%s: invalid last insertion sequence number %u on slot %u: global next insertion sequence number %u\n",
            caller, unsigned(sequence), unsigned(slot), unsigned(next));
        return false;
    }
    if (response > sequence) {
        OxaPrintf(
            "%s: invalid last insertion response number %u on slot %u: last device insertion sequence number %u\n",
            caller, unsigned(response), unsigned(slot), unsigned(sequence));
        return false;
    }
    return true;
}

} // namespace

UINT32 diskGetInsertionSequenceNumber(UINT32 slot)
{
    // An unknown slot reads as 0, the same as a slot still at 0.
    DiskDeviceStructure* device = diskGetDevice(slot);
    return device == nullptr ? 0 : device->lastInsertionSequenceNumber.load();
}

UINT32 diskGetInsertionResponseNumber(UINT32 slot)
{
    DiskDeviceStructure* device = diskGetDevice(slot);
    return device == nullptr ? 0 : device->lastInsertionResponseNumber.load();
}

void diskSetInsertionSequenceNumber(UINT32 slot)
{
    // A failed check leaves both the slot and the global counter as they were. Passing it also
    // proves that the device exists, so the pointer below needs no test of its own.
    if (!__diskCheckInsertionSequenceNumbers(__func__, slot)) {
        return;
    }
    // fetch_add returns the old value and moves the counter in one step, so two callers cannot get
    // the same number. The slot gets 7 when the counter goes from 7 to 8, which keeps sequence <
    // next.
    UINT32 number = nextDiskInsertionSequenceNumber.fetch_add(1);
    diskGetDevice(slot)->lastInsertionSequenceNumber.store(number);
    OxaPrintf("Set slot %u's last insertion sequence number to %u\n", unsigned(slot), unsigned(number));
}

DiskInterfaceReturnCode diskSetInsertionResponse(UINT32 slot, UINT32 response)
{
    if (!__diskCheckInsertionSequenceNumbers(__func__, slot)) {
        return DISK_ERROR_COMMAND_BAD_PARAMS;
    }
    DiskDeviceStructure* device = diskGetDevice(slot);
    INT32 sequence = INT32(device->lastInsertionSequenceNumber.load());
    INT32 current = INT32(device->lastInsertionResponseNumber.load());
    // The process may acknowledge only numbers already given out, and may not go back. With
    // sequence 7 and current response 5, it can send 5, 6 or 7; 8 is refused here and 4 by the
    // next test.
    if (INT32(response) > sequence) {
        OxaPrintf("%s: RTP attempted to set invalid insertion response number %u on slot %u: last device insertion "
                  "sequence number %u\n",
                  __func__, unsigned(response), unsigned(slot), unsigned(sequence));
        return DISK_ERROR_COMMAND_BAD_PARAMS;
    }
    if (INT32(response) < current) {
        OxaPrintf("%s: RTP attempted to set invalid insertion response number %u on slot %u: last device insertion "
                  "response number %u\n",
                  __func__, unsigned(response), unsigned(slot), unsigned(current));
        return DISK_ERROR_COMMAND_BAD_PARAMS;
    }
    device->lastInsertionResponseNumber.store(response);
    OxaPrintf("%s: RTP updated insertion response number to %u on slot %u (last device insertion sequence number %u)\n",
              __func__, unsigned(response), unsigned(slot), unsigned(sequence));
    return DISK_OK;
}

int diskCheckLastInsertionAcknowledged(UINT32 slot)
{
    // Inconsistent numbers, or an unknown slot, count as not acknowledged.
    if (!__diskCheckInsertionSequenceNumbers(__func__, slot)) {
        return 0;
    }
    // Equal numbers mean that nothing is outstanding, which also holds for a slot with both at 0.
    return diskGetInsertionResponseNumber(slot) == diskGetInsertionSequenceNumber(slot) ? 1 : 0;
}

// --- Configuration ---

int diskConfigureNewDiskThreadInit()
{
    // The thread and its queue live as long as the kernel; a second start
    // of the disk interface finds them running.
    if (diskConfigNew.thread != 0) {
        return 1;
    }
    // The queue comes first because the new thread reads it straight away. If creating the thread
    // fails, the queue stays and the next call uses it again.
    if (diskConfigNew.msgQ == nullptr) {
        diskConfigNew.msgQ = vx::msgQCreate(kDiskConfigNewMessages, sizeof(DiskConfigNewMessage), vx::MSG_Q_FIFO);
        if (diskConfigNew.msgQ == nullptr) {
            OxaPrintf("%s: Failed to created new disk message Q: Errno 0x%08X\n", __func__, unsigned(errno));
            return 0;
        }
    }
    if (osThreadCreate(&diskConfigNew.thread, "New Disk Thread", reinterpret_cast<FUNCPTR>(diskConfigureNewDiskThread),
                       0, kDiskNewDiskThreadPriority) == 0) {
        OxaPrintf("%s: Failed to create new disk thread: Errno 0x%08X\n", __func__, unsigned(errno));
        return 0;
    }
    return 1;
}

int diskConfigureNewDisk(UINT32 slot, int trace, int insertIssue)
{
    trace = slotTracing(slot, trace) ? 1 : 0;
    // The drive is started before the message is posted, so the thread does not wait on one that
    // was never told to spin up. If the start fails, nothing is posted.
    DiskInterfaceReturnCode status = diskSetDrivePowerModeBySlot(slot, DISK_POWER_STATE_START, 0, trace);
    if (status != DISK_OK) {
        OxaPrintf("%s: Failed to start disk in slot %u.  ErrorCode = %s\n", __func__, unsigned(slot),
                  getDiskReturnStatusAsString(status));
        // Here and in diskPowerOnInSeconds 1 means failure, whereas diskConfigureNewDiskThreadInit
        // and diskEnumerateDrives return 1 for success.
        return 1;
    }
    if (trace) {
        OxaPrintf("%s: Posting drive insert on slot %u\n", __func__, unsigned(slot));
    }
    // The current tick starts the ready timeout; restaging keeps it unchanged.
    DiskConfigNewMessage message = {
        DISK_EVENT_CONFIGURE_DRIVE, slot, UINT32(trace), UINT32(vx::tickGet()), kDiskNewDiskReadyTimeoutSeconds,
        UINT32(insertIssue)};
    if (postConfigMessage(message) != OK) {
        OxaPrintf("%s: Failed to add disk in slot %u to config queue; Errno: 0x%08X\n", __func__, unsigned(slot),
                  unsigned(errno));
        return 1;
    }
    return 0;
}

int diskPowerOnInSeconds(UINT32 slot, UINT32 timeInSeconds, int trace)
{
    // The length is converted to ticks because handlePowerMessage compares it with a tick
    // difference. 10 seconds at 60 ticks a second is stored as 600.
    DiskConfigNewMessage message = {DISK_EVENT_CYCLE_POWER,
                                    slot,
                                    UINT32(trace),
                                    UINT32(vx::tickGet()),
                                    timeInSeconds * UINT32(vx::sysClkRateGet()),
                                    0};
    if (postConfigMessage(message) != OK) {
        OxaPrintf("%s: Failed to add power on request in slot %u to config queue; Errno: 0x%08X\n", __func__,
                  unsigned(slot), unsigned(errno));
        return 1;
    }
    return 0;
}

// Makes one attempt and does not loop: DISK_ERROR_BUSY asks the caller to try again with the same
// tickStartCount. Other results are final.
DiskInterfaceReturnCode diskConfigureNewDiskReally(UINT32 slot, UINT32 tickStartCount, int trace)
{
    if (slot >= deviceSlotTotalCount) {
        return DISK_ERROR_COMMAND_BAD_PARAMS;
    }
    trace = slotTracing(slot, trace) ? 1 : 0;
    DiskDriveInformationStructure* driveInfo = diskGetDriveInfo(slot, 1);
    // Taken before the drive is asked, so the time spent in this attempt counts only from the next
    // one on.
    UINT32 seconds = secondsSince(tickStartCount);
    // Runs on every attempt, so a drive that needs three attempts uses three numbers. The process
    // is told the last one, and only that one settles the slot.
    diskSetInsertionSequenceNumber(slot);
    if (trace) {
        OxaPrintf("%s: slot: %u: driveInfo @ 0x%08X\n", __func__, unsigned(slot),
                  unsigned(reinterpret_cast<uintptr_t>(driveInfo)));
    }
    if (insertError != 0) {
        // Cleared before use, so it affects a single attempt.
        insertError = 0;
        markInsertIssue(slot);
    }
    DiskInterfaceReturnCode status = diskTestUnitReadyBySlot(slot, 0, trace);
    if (trace) {
        OxaPrintf("%s: Test Unit Ready on slot %u: %s\n", __func__, unsigned(slot),
                  getDiskReturnStatusAsString(status));
    }
    // The drive must answer and also have a drive type flag to be configured. If it answers
    // without one, the steps are skipped and the result stays DISK_OK.
    if (status == DISK_OK && diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_TYPE_MASK)) {
        status = configureReadyDrive(slot, driveInfo, trace);
    } else if (status != DISK_OK && seconds < kDiskNewDiskReadyTimeoutSeconds) {
        if (trace) {
            OxaPrintf("%s: Restage slot %u with retry count of %02u seconds\n", __func__, unsigned(slot),
                      unsigned(seconds));
        }
        // From one second on, each retry is preceded by a one-second pause. During the first
        // second retries follow at once, to catch a drive that is nearly ready.
        if (seconds != 0) {
            (void)vx::taskDelay(vx::sysClkRateGet());
        }
        // Hides the real error while time is left. Once the limit is reached, this branch is not
        // taken and the error itself goes back to the caller.
        status = DISK_ERROR_BUSY;
    }
    // Comes after the change to busy, so a drive still being retried loses its ready flag instead
    // of being marked as failed.
    setFlagsByResult(slot, status);
    if (trace) {
        DiskFlags flags = diskGetDiskFlags(slot);
        OxaPrintf("%s: status: %s(0x%02X)\n", __func__, getDiskReturnStatusAsString(status), unsigned(status));
        OxaPrintf("%s: Leaving with %s, slot %u flags = 0x%08X (%s)\n", __func__,
                  driveInfo->driveConfig.rpm == 1 ? "SSD" : "ROTATING", unsigned(slot), unsigned(flags),
                  getDiskFlagsAsString(flags));
    }
    return status;
}

// --- Start-up ---

int diskEnumerateDrives(UINT32 perDiskEnumerationTime)
{
    OxaPrintf("\n%s:%d: >>>>\tPatiently Waiting for Drives to come up . . .\n", __func__, __LINE__);
    Enumeration e;
    bool complete = false;
    for (;;) {
        bool changed = followPresence(e, perDiskEnumerationTime);
        // The call stands on the left so that it always runs; with changed first, a presence
        // change would skip it.
        changed = followEnumeration(e) || changed;
        // Tested before the budget, so a pass that confirms the state succeeds even with nothing
        // left. With no drives at all, the first pass ends here.
        if (!changed && e.enumerated == e.present && e.present == e.powered) {
            complete = true;
            break;
        }
        if (e.budget == 0) {
            break;
        }
        // Limits the budget to the drives still missing. At 30 seconds each, two new drives give
        // 60, then 59 after the pass; when one enumerates, the next pass cuts 59 to 30 and leaves
        // 29.
        UINT32 missing = UINT32(std::popcount(e.present & ~e.enumerated));
        // Saturates: a pass where every drive just enumerated leaves 0, not a wrap.
        e.budget = std::min(e.budget, missing * perDiskEnumerationTime);
        e.budget = e.budget == 0 ? 0 : e.budget - 1;
        (void)vx::taskDelay(vx::sysClkRateGet());
        OxaPrintf("!");
    }
    reportEnumeration(e, complete);
    return complete ? 1 : 0;
}
