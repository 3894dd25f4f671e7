#include "kernel/disk/diskDriver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "abi/kernelRtpObjects.h"
#include "kernel/base/dbgQuickLog.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/base/rtpEvent.h"
#include "kernel/base/rtpMemory.h"
#include "kernel/disk/diskBoardGlue.h"
#include "kernel/disk/diskDataCommands.h"
#include "kernel/disk/diskModel.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskNewDisk.h"
#include "kernel/disk/diskProcessSgl.h"
#include "kernel/disk/diskSense.h"
#include "kernel/services/fatalErrorPolicy.h"
#include "kernel/services/kernelRtpInterface.h"
#include "kernel/services/oxProcfs.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

using zelko::abi::DiskIdentifyBuffer;
using zelko::abi::DiskIOCompleteMessage;
using namespace zelko::abi;

UINT32 inCount[kDiskDeviceSlotsMax] = {};
UINT32 outCount[kDiskDeviceSlotsMax] = {};
UINT32 lastTxFailed[kDiskDeviceSlotsMax] = {};

namespace {

// The errno of an unrecognised command.
constexpr int kDiskRawUnknownCommandErrno = 35;
// Where the per-adapter words of the two configuration answers start, and
// the end of the packet: no word goes past it.
constexpr size_t kAvailabilityWordsOffset = 32;
constexpr size_t kControllerWordsOffset = 28;
constexpr UINT32 kAvailabilityAdapterBits = 3;
constexpr int kDumpStarCount = 77;
// How long a failed adapter gives the storage process to shut the unit
// down, and the steps of the sleep after the board was asked to.
constexpr int kRtpShutdownWaitSeconds = 20;
constexpr int kRestartSleepSeconds = 100;

const char* const kDiskDriverFile = "diskDriverVx";
const char* const kRequestLogName = "Request Log: Disk ";

DbgQuickLogSet* requestLog = nullptr;
SEM_ID failureDumpMutex = nullptr;

UINT32 countUp(UINT32& counter) { return std::atomic_ref<UINT32>(counter).fetch_add(1) + 1; }

DiskDeviceStructure* deviceOf(void* device) { return static_cast<DiskDeviceStructure*>(device); }

bool driveConnected(UINT32 slot) { return diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_READY | DISK_FLAG_INIT_ERROR); }

bool driveUsable(UINT32 slot) { return driveConnected(slot) && diskCheckLastInsertionAcknowledged(slot) != 0; }

bool runsInAnyState(UINT32 command)
{
    switch (command) {
    case DISK_DRIVE_AVAILABILITY_CMD:
    case DISK_CHECK_CONNECTED_CMD:
    case DISK_CHECK_READY_CMD:
    case DISK_GET_CONTROLLER_CONFIG_CMD:
    case DISK_SET_INSERT_SEQNO_CMD:
    case DISK_GET_INSERT_SEQNO_CMD:
        return true;
    default:
        return false;
    }
}

bool isDataCommand(UINT32 command) { return command == DISK_SG_READ_CMD || command == DISK_SG_WRITE_CMD; }

void putWord(DiskRawPacket& packet, size_t offset, UINT32 value)
{
    memcpy(reinterpret_cast<UINT8*>(&packet) + offset, &value, sizeof(value));
}

// Adapters 0, 1 and 2 get two bits of the map each, from the top down; the
// rest 0, as far as the packet reaches.
void diskDriveAvailability(DiskRawPacket& packet)
{
    UINT32 map = 0;
    UINT32 drives = 0;
    for (UINT32 slot = 0; slot < diskSlotTotalCount && slot < 32; ++slot) {
        if (driveConnected(slot)) {
            map |= 1u << slot;
            ++drives;
        }
    }
    packet.drivemap = map;
    packet.number_of_drives = drives;
    constexpr UINT32 shifts[] = {4, 2, 0};
    for (UINT32 adapter = 0; kAvailabilityWordsOffset + 4 * adapter < sizeof(DiskRawPacket); ++adapter) {
        UINT32 bits = adapter < std::size(shifts) ? (map >> shifts[adapter]) & kAvailabilityAdapterBits : 0;
        putWord(packet, kAvailabilityWordsOffset + 4 * adapter, bits);
    }
}

void diskGetControllerConfiguration(DiskRawPacket& packet)
{
    if (diskAdapterTotalCount > MAX_POSSIBLE_SATA_ADAPTERS) {
        OxaPrintf("Assertion failed: diskAdapterTotalCount <= MAX_POSSIBLE_SATA_ADAPTERS, file diskHWInterface, "
                  "line 279\n");
        kernelFatalError("diskAdapterTotalCount <= MAX_POSSIBLE_SATA_ADAPTERS", "diskHWInterface", 279);
        return;
    }
    packet.drivemap = diskAdapterTotalCount;
    UINT32 total = 0;
    for (UINT32 adapter = 0; adapter < diskAdapterTotalCount; ++adapter) {
        UINT32 slots = 0;
        for (UINT32 slot = 0; slot < diskSlotTotalCount; ++slot) {
            slots += diskSlotTable[slot].instanceIndex == adapter ? 1 : 0;
        }
        putWord(packet, kControllerWordsOffset + 4 * adapter, slots);
        total += slots;
    }
    packet.number_of_drives = total;
}

// The process's scatter-gather list, copied into the kernel once every
// element's buffer is known to hold its count of 512-byte units for the
// access the command makes.
// A read or write with its list; the code is also the status unless the
// request is pending.
DiskInterfaceReturnCode runData(UINT32 slot, DiskRawPacket& packet, const void* listAddress, UINT32 tx)
{
    const bool read = packet.command == DISK_SG_READ_CMD;
    std::vector<DiskSglElement> list;
    const auto count = static_cast<UINT32>(reinterpret_cast<uintptr_t>(packet.pBuf));
    DiskInterfaceReturnCode code =
        diskTakeInProcessSgl(listAddress, count, packet.nSecs, read ? kRtpMemWritable : kRtpMemReadable, list);
    if (code != DISK_OK) {
        return code;
    }
    const auto queueId = static_cast<DiskQueueId>(packet.DiskRaw_queueId);
    return read ? diskReadDataBySlot(slot, packet.lba, packet.nSecs, count, list.data(), tx, 0, queueId,
                                     packet.DiskRaw_seqno)
                : diskWriteDataBySlot(slot, packet.lba, packet.nSecs, count, list.data(), tx, 0, queueId,
                                      packet.DiskRaw_seqno);
}

// The identity goes out through a kernel copy, so that only the process's
// 68 bytes need be checked.
DiskInterfaceReturnCode runIdentify(UINT32 slot, const DiskRawPacket& packet)
{
    if (!rtpMemAccessible(packet.pBuf, sizeof(DiskIdentifyBuffer), kRtpMemWritable)) {
        return DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS;
    }
    DiskIdentifyBuffer identity{};
    DiskInterfaceReturnCode code = diskGetDiskIdentityBySlot(slot, &identity);
    if (code == DISK_OK) {
        memcpy(packet.pBuf, &identity, sizeof(identity));
    }
    return code;
}

DiskInterfaceReturnCode runSectorSize(UINT32 slot, const DiskRawPacket& packet)
{
    UINT16 sectorSize = 0;
    DiskRawPacket local = packet;
    local.pBuf = &sectorSize;
    DiskInterfaceReturnCode code = diskGetSectorSizeBySlot(slot, &local, 0);
    if (code == DISK_OK && !rtpMemPutOut(static_cast<UINT16*>(packet.pBuf), sectorSize)) {
        return DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS;
    }
    return code;
}

DiskInterfaceReturnCode runSlotPower(UINT32 slot, DiskRawPacket& packet, UINT32 tx)
{
    DiskPowerState mode = DISK_POWER_STATE_CYCLE;
    if (packet.command == DISK_RECYCLE_SLOT_POWER_CMD) {
        OxaPrintf("SAS_RECYCLE_SLOT_POWER - drive %d\n", int(slot));
    } else {
        OxaPrintf("SAS_SLOT_POWER_CONTROL - drive %d, mode %d\n", int(slot), int(packet.number_of_drives));
        mode = packet.number_of_drives != 0 ? DISK_POWER_STATE_ON : DISK_POWER_STATE_OFF;
    }
    return diskSetDrivePowerModeBySlot(slot, mode, tx, 0);
}

// A command under the slot's lock. The result is the call's: the command's
// status, DISK_IO_PENDING, or -1 for a command the driver does not know.
int runLocked(UINT32 slot, DiskRawPacket& packet, const void* listAddress, UINT32 tx)
{
    const UINT32 command = packet.command;
    if (!runsInAnyState(command) && !driveUsable(slot)) {
        packet.status = DISK_ERROR_DISK_NOT_PRESENT;
        return packet.status;
    }
    const auto queueId = static_cast<DiskQueueId>(packet.DiskRaw_queueId);
    DiskInterfaceReturnCode code = DISK_OK;
    switch (command) {
    case DISK_READ_CMD:
    case DISK_WRITE_CMD:
        OxaPrintf("%s: Obsolete Command.  cmd: %d  slot: %d returning DISK_ERROR_COMMAND_BAD_PARAMS\n", "sasIoctl",
                  int(command), int(slot));
        code = DISK_ERROR_COMMAND_BAD_PARAMS;
        break;
    case DISK_DRIVE_SIZE_CMD:
        code = diskGetDiskCapacityBySlot(slot, &packet, 0);
        break;
    case DISK_DRIVE_AVAILABILITY_CMD:
        diskDriveAvailability(packet);
        break;
    case DISK_CHECK_CONNECTED_CMD:
    case DISK_CHECK_READY_CMD:
        packet.number_of_drives = driveConnected(slot) ? 1 : 0;
        break;
    case DISK_RESET_DISK_CMD:
    case DISK_SET_FEATURE_CMD:
    case DISK_SMART_FEATURE_CMD:
    case DISK_READ_SMART_STATUS_CMD:
    case DISK_EXECUTE_SMART_OFFLINE_CMD:
    case DISK_READ_SMART_DATA_CMD:
    case DISK_READ_SMART_DATA_BUFFER_CMD:
        break;
    case DISK_IDENTIFY_DRIVE_CMD:
        code = runIdentify(slot, packet);
        break;
    case DISK_FLUSH_WRITE_CACHE_CMD:
    case DISK_SG_READ_CMD:
    case DISK_SG_WRITE_CMD:
        code = command == DISK_FLUSH_WRITE_CACHE_CMD ? diskFlushCacheBySlot(slot, tx, 0, queueId, packet.DiskRaw_seqno)
                                                     : runData(slot, packet, listAddress, tx);
        if (code == DISK_IO_PENDING) {
            return code;
        }
        break;
    case DISK_SET_DRIVE_IDLE_CMD:
    case DISK_SET_DRIVE_STANDBY_CMD:
        code = diskSetDrivePowerModeBySlot(
            slot, command == DISK_SET_DRIVE_IDLE_CMD ? DISK_POWER_STATE_IDLE : DISK_POWER_STATE_STANDBY, tx, 0);
        break;
    case DISK_GET_CONTROLLER_CONFIG_CMD:
        diskGetControllerConfiguration(packet);
        break;
    case DISK_SET_INSERT_SEQNO_CMD:
        code = diskSetInsertionResponse(slot, packet.number_of_drives);
        break;
    case DISK_GET_INSERT_SEQNO_CMD:
        packet.number_of_drives = diskGetInsertionSequenceNumber(slot);
        break;
    case DISK_GET_SECTOR_SIZE_CMD:
        code = runSectorSize(slot, packet);
        break;
    default:
        OxaPrintf("sasIoctl: UNKNOWN FIOSCSICOMMAND %d - drive %d, mode %d\n", int(command), int(slot),
                  int(packet.number_of_drives));
        errno = kDiskRawUnknownCommandErrno;
        return -1;
    }
    packet.status = code;
    return code;
}

// Takes the slot's lock within the packet's time-out; false (the status
// set) when it could not be had in time.
bool lockSlot(DiskDeviceStructure* device, DiskRawPacket& packet)
{
    DiskTimeout timeout{};
    const UINT32 seconds = diskStartTimeout(&timeout, packet.timeout, 0);
    const int ticks = int(std::min<UINT64>(UINT64(seconds) * UINT64(vx::sysClkRateGet()), INT_MAX));
    if (vx::semTake(device->slotMutex, ticks) != OK) {
        const int error = errno;
        packet.status = error == vx::S_objLib_OBJ_TIMEOUT ? DISK_ERROR_ACCESS_TIMEOUT : DISK_ERROR;
        OxaPrintf("sasIoctl: SemTake TIMEOUT %x slot %d command 0x%lxx", unsigned(error), int(device->slot),
                  static_cast<unsigned long>(packet.command));
        return false;
    }
    if (diskTestTimeout(&timeout) == 0) {
        packet.status = DISK_ERROR_ACCESS_TIMEOUT;
        vx::semGive(device->slotMutex);
        return false;
    }
    return true;
}

void printDumpStars()
{
    char stars[kDumpStarCount + 1];
    memset(stars, '*', kDumpStarCount);
    stars[kDumpStarCount] = '\0';
    OxaPrintf("%s\n", stars);
}

// The slot's request log and the sense log, framed, one slot at a time.
void dumpFailure(UINT32 slot, UINT32 tx, INT32 status)
{
    (void)vx::semTake(failureDumpMutex, WAIT_FOREVER);
    char* text = oxProcfsBufferGet();
    printDumpStars();
    OxaPrintf("   Disk %02u Request %u Failure %s Detected on Exit\n", slot, tx,
              getDiskReturnStatusAsString(UINT32(status)));
    if (text != nullptr) {
        int resid = 0;
        diskDumpRequestLog(slot, text, oxProcfsBufferSize(), &resid);
        OxaPrintf("%s", text);
        diskDumpSenseLogCore(text, oxProcfsBufferSize(), &resid);
        OxaPrintf("%s", text);
        (void)oxProcfsBufferPut(text);
    }
    printDumpStars();
    vx::semGive(failureDumpMutex);
}

// A synchronous success of a request that asked for a message: the message
// is sent now and the caller told the request is pending.
int completeAsPending(UINT32 slot, DiskRawPacket& packet)
{
    packet.status = DISK_IO_PENDING;
    const DiskIOCompleteMessage message{packet.DiskRaw_queueId, packet.DiskRaw_seqno, DISK_OK};
    MSG_Q_ID queue = slot < kDiskIOCompleteQueues ? DiskIOCompleteQ[slot] : nullptr;
    if (queue == nullptr || vx::msgQSend(queue, reinterpret_cast<const char*>(&message), sizeof(message), NO_WAIT,
                                         vx::MSG_PRI_NORMAL) != OK) {
        kernelFatalError("inline msgQSend() on kernel->RTP disk I/O completion queue failed", kDiskDriverFile,
                         kDiskFatalErrorId);
    }
    return DISK_IO_PENDING;
}

int diskRawRequest(DiskDeviceStructure* device, DiskRawPacket& packet, const void* listAddress)
{
    const UINT32 slot = device->slot;
    packet.status = DISK_ERROR_OUT_OF_BLOCKS;
    if (device->forceFail != DISK_OK) {
        packet.status = device->forceFail;
        diskAddToRequestLog(slot, DISK_READ_CMD, packet.status, 0, 0, inCount[slot]);
        return -1;
    }
    const UINT32 command = packet.command;
    const UINT32 tx = countUp(inCount[slot]);
    const UINT64 lba = isDataCommand(command) ? UINT64(packet.lba) : 0;
    const UINT32 sectors = isDataCommand(command) ? packet.nSecs : 0;
    int result = 0;
    if (command == DISK_RECYCLE_SLOT_POWER_CMD || command == DISK_SLOT_POWER_CONTROL_CMD) {
        packet.status = runSlotPower(slot, packet, tx);
        result = packet.status;
    } else {
        if (!lockSlot(device, packet)) {
            return -1;
        }
        result = runLocked(slot, packet, listAddress, tx);
        vx::semGive(device->slotMutex);
    }
    countUp(outCount[slot]);
    diskAddToRequestLog(slot, command, result == DISK_IO_PENDING ? INT32(DISK_IO_PENDING) : packet.status, lba, sectors,
                        tx);
    if (result == DISK_IO_PENDING) {
        return result;
    }
    if (packet.status != DISK_OK) {
        dumpFailure(slot, tx, packet.status);
        countUp(lastTxFailed[slot]);
        return result;
    }
    std::atomic_ref<UINT32>(lastTxFailed[slot]).store(0);
    if (DiskPacketAsyncAllowed(command) && packet.DiskRaw_seqno != 0) {
        return completeAsPending(slot, packet);
    }
    return result;
}

} // namespace

bool DiskPacketAsyncAllowed(UINT32 command)
{
    return command == DISK_FLUSH_WRITE_CACHE_CMD || command == DISK_SG_READ_CMD || command == DISK_SG_WRITE_CMD ||
           command == DISK_FREE_BLOCKS_CMD;
}

// The packet is copied in and back out whole, so that the process sees one
// answer and cannot change the request while it runs. A request that may
// complete by message has its pending status written out before it starts
// and nothing after: once the message is posted the process may reuse the
// packet, and a late copy would overwrite its next request.
int diskDriverIoctl(void* device, int function, _Vx_ioctl_arg_t arg)
{
    if (function == kDiskDriverFioSync) {
        OxaPrintf("sasIoctl->FIOSYNC: NOT IMPLEMENTED \n");
        return 0;
    }
    if (function != kDiskDriverFioScsiCommand) {
        return -1;
    }
    auto* caller = reinterpret_cast<DiskRawPacket*>(arg);
    if (!rtpMemAccessible(caller, sizeof(DiskRawPacket), kRtpMemWritable)) {
        OxaPrintf("%s: packet %p not accessible\n", __func__, static_cast<void*>(caller));
        return -1;
    }
    DiskRawPacket packet;
    memcpy(&packet, caller, sizeof(packet));
    DiskDeviceStructure* record = deviceOf(device);
    int result = DISK_ERROR_DISK_NOT_PRESENT;
    if (record == nullptr || record->slot >= kDiskDeviceSlotsMax) {
        packet.status = DISK_ERROR_DISK_NOT_PRESENT; // a slot whose record was never made
    } else {
        if (DiskPacketAsyncAllowed(packet.command) && packet.DiskRaw_seqno != 0) {
            (void)rtpMemPutOut(&caller->status, INT32(DISK_IO_PENDING));
        }
        result = diskRawRequest(record, packet, caller + 1);
    }
    if (result != DISK_IO_PENDING) {
        (void)rtpMemBytesOut(caller, &packet, sizeof(packet)); // checked again: the process may have unmapped it
    }
    return result;
}

void* diskDriverOpen(DEV_HDR* device, const char*, int, int) { return device; }

STATUS diskDriverClose(void*) { return OK; }

int diskDriverInstall()
{
    const int driver =
        vx::iosDrvInstall(nullptr, nullptr, diskDriverOpen, diskDriverClose, nullptr, nullptr, diskDriverIoctl);
    if (driver == ERROR) {
        OxaPrintf("%s: iosDrvInstall failed\n", __func__);
        return -1;
    }
    diskRequestLogInit(diskSlotTotalCount, kDiskRequestLogEntries);
    if (failureDumpMutex == nullptr) {
        failureDumpMutex = vx::semMCreate(vx::SEM_Q_PRIORITY | vx::SEM_DELETE_SAFE | vx::SEM_INVERSION_SAFE);
    }
    return driver;
}

DiskDeviceStructure* diskVxDeviceCreate(int driverNumber, UINT32 slot, DiskDeviceStructure* device, int isPrivate)
{
    OxaPrintf("%s: Driver %d for slot %u\n", __func__, driverNumber, slot);
    if (isPrivate != 0 || device == nullptr) {
        return device;
    }
    char name[] = "/sataXX";
    name[5] = char('0' + slot / 10 % 10);
    name[6] = char('0' + slot % 10);
    if (vx::iosDevAdd(&device->devHdr, name, driverNumber) != OK) {
        OxaPrintf("%s: Error - Drive Number %u name %s\n", __func__, slot, name);
        diskFreeDeviceHeader(device);
        return nullptr;
    }
    return device;
}

// Only the disk slots of the table can be forced; bits beyond them are
// ignored by both calls.
void diskSetForceFail(UINT32 slotMask, DiskInterfaceReturnCode codeToSet)
{
    for (UINT32 slot = 0; slot < diskSlotTotalCount && slot < 32; ++slot) {
        if ((slotMask & (1u << slot)) != 0 && diskSlotTable[slot].device != nullptr) {
            diskSlotTable[slot].device->forceFail = codeToSet;
        }
    }
}

void diskClearForceFail(UINT32 slotMask) { diskSetForceFail(slotMask, DISK_OK); }

void diskForceSystemReboot(void* dataPointer)
{
    UINT32 adapter = 0;
    while (adapter < diskAdapterTotalCount && diskAdapterTable[adapter].controllerDataPointer != dataPointer) {
        ++adapter;
    }
    if (adapter < diskAdapterTotalCount) {
        OxaPrintf("%s: Disk Adapter %u FAILED.\n", __func__, adapter);
    } else {
        OxaPrintf("%s: A Disk Adapter FAILED.\n", __func__);
    }
    OxaPrintf("%s: Requesting system restart.\n", __func__);
    diskSetForceFail(~0u, DISK_ERROR_DISK_NOT_PRESENT);
    for (UINT32 slot = 0; slot < diskSlotTotalCount; ++slot) {
        (void)rtpEventNotifyDiskRemove(diskSlotTable[slot].instanceIndex, slot); // a slot not inserted is skipped
    }
    (void)vx::taskDelay(kRtpShutdownWaitSeconds * vx::sysClkRateGet());
    OxaPrintf("%s: Timer expired: Assuming RTP is not running: Forcing system restart\n", __func__);
    diskForceShutdown();
    for (;;) {
        (void)vx::taskDelay(kRestartSleepSeconds * vx::sysClkRateGet());
    }
}

// --- The request log ---

void diskRequestLogInit(UINT32 disks, UINT32 entriesPerDisk)
{
    if (requestLog != nullptr) {
        dbgQuickLogSetFree(requestLog);
        requestLog = nullptr;
    }
    if (disks != 0) {
        requestLog = dbgQuickLogSetInit(int(disks), int(entriesPerDisk), int(sizeof(DiskRequestLogEntry)),
                                        diskRequestLogFormat, kRequestLogName);
    }
}

void diskAddToRequestLog(UINT32 disk, UINT32 command, INT32 status, UINT64 lba, UINT32 sectors, UINT32 txCount)
{
    if (requestLog == nullptr || disk >= UINT32(requestLog->count)) {
        return;
    }
    const DiskRequestLogEntry entry{command, status, lba, sectors, txCount};
    dbgQuickLogSetAddToRequestLog(requestLog, int(disk), &entry);
}

char* diskRequestLogFormat(const void* entry, int)
{
    DiskRequestLogEntry e;
    memcpy(&e, entry, sizeof(e));
    const char* format = "txNumber = %8u; Command = %-20s; StartLBA = 0x%016llX; LBA Count = 0x%08X, "
                         "Return status = %-20s";
    const char* command = getDiskCommandAsString(e.command);
    const char* status = getDiskReturnStatusAsString(UINT32(e.status));
    const auto lba = static_cast<unsigned long long>(e.lba);
    const int length = snprintf(nullptr, 0, format, e.txCount, command, lba, e.sectors, status);
    char* text = static_cast<char*>(malloc(size_t(length) + 1));
    if (text != nullptr) {
        snprintf(text, size_t(length) + 1, format, e.txCount, command, lba, e.sectors, status);
    }
    return text;
}

int diskDumpRequestLog(UINT32 disk, char* buf, int len, int* resid)
{
    int written = 0;
    if (len > 0) {
        buf[0] = '\0';
    }
    if (requestLog != nullptr && disk < UINT32(requestLog->count)) {
        written = dbgQuickLogSetDumpLog(requestLog, int(disk), buf, len);
    }
    if (resid != nullptr) {
        *resid = len - written;
    }
    return written;
}

void diskDumpRequestLogs()
{
    OxaPrintf("*********************************\n");
    OxaPrintf("Dumping Request Log for All Disks\n");
    OxaPrintf("*********************************\n");
    char* text = oxProcfsBufferGet();
    if (text == nullptr) {
        OxaPrintf("%s: no text buffer\n", __func__);
        return;
    }
    for (UINT32 disk = 0; disk < diskSlotTotalCount; ++disk) {
        diskDumpRequestLog(disk, text, oxProcfsBufferSize(), nullptr);
        OxaPrintf("%s", text);
    }
    (void)oxProcfsBufferPut(text);
}

void disp()
{
    OxaPrintf("\ninCount = 0x%08X\n", UINT32(reinterpret_cast<uintptr_t>(inCount)));
    OxaPrintf("\noutCount = 0x%08X\n", UINT32(reinterpret_cast<uintptr_t>(outCount)));
}
