#include "ixo/diskmanager/targetDrives.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>

#include "abi/objectNames.h"
#include "abi/rtpEventRecords.h"
#include "abi/syscallGroup.h"
#include "abi/systemCallArgs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BoundedCopy.h"
#include "ixo/foundation/OsPrimitives.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/sdLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

using namespace zelko::abi;

SataDeviceMapEntry sata_device_map[kTargetDriveSlots] = {
    {-1, "/sata00"}, {-1, "/sata01"}, {-1, "/sata02"}, {-1, "/sata03"}, {-1, "/sata04"}, {-1, "/sata05"},
};
UINT32 targetNumberOfAdapters = 0;
UINT32 targetNumberOfDrives = 0;
MSG_Q_ID HotPlugMsgQueue = nullptr;
HotPlugCallback hplugcallback = nullptr;
NVRamRegion NVRamRegions[kNVRamRegionEntries] = {};

namespace {

// Set once the kernel's hot-plug queue delivered the end of the drive
// enumeration; written only by the hot-plug thread.
bool enumerationDone = false;

constexpr UINT32 kIdentifyBytes = 512;
// The model text: the identify reply's first 40 bytes.
constexpr size_t kModelBytes = offsetof(DiskIdentifyBuffer, fwRev);
constexpr UINT16 kNoSectorSize = 65535;
constexpr UINT64 kNoCapacity = ~UINT64(0);
constexpr int kHotPlugWaitTicks = 50;
constexpr int kHotPlugMessages = 128;
constexpr size_t kHotPlugMessageSize = 16;
// Byte offsets of the feature words 82 to 87 and 94 of an identify page.
constexpr size_t kFeatureWordOffsets[] = {164, 166, 168, 170, 172, 174, 188};
// The port counts of the controller configuration, from `timeout` on.
constexpr size_t kControllerPortsOffset = offsetof(DiskRawPacket, timeout);
constexpr UINT32 kControllerPortEntries = 5;
// Queries of a drive that reports no capacity: the reset, then the end.
constexpr int kSizeQueriesBeforeReset = 10;
constexpr int kSizeQueries = 15;

constexpr const char* kNVRamRegionNames[] = {"/nvramDRAMSim", "/nvramPSRAM"};

// One scatter-gather packet with a single element, for the synchronous read.
struct OneElementSgl {
    DiskRawPacket packet;
    DiskSglElement list[1];
};
static_assert(offsetof(OneElementSgl, list) == sizeof(DiskRawPacket));

struct alignas(32) IdentifyPage {
    UINT8 bytes[kIdentifyBytes];
};

bool validSlot(unsigned short slot) { return slot < kTargetDriveSlots; }

DiskRawPacket controlPacket(UINT32 command, UINT32 timeout = 0)
{
    DiskRawPacket packet;
    memset(&packet, 0, sizeof packet);
    packet.command = command;
    packet.timeout = timeout;
    packet.DiskRaw_queueId = DISK_QUEUE_ID_UNSPECIFIED;
    return packet;
}

// The slot's open handle, or a device opened for one call and closed when
// this goes.
class SlotHandle {
public:
    explicit SlotHandle(unsigned short slot)
    {
        if (!validSlot(slot)) {
            return;
        }
        mFd = sata_device_map[slot].handle;
        if (mFd < 0) {
            mFd = vx::open(sata_device_map[slot].name, O_RDWR);
            mOwned = mFd >= 0;
        }
    }
    explicit SlotHandle(const char* name) : mFd(vx::open(name, O_RDWR)), mOwned(mFd >= 0) {}
    ~SlotHandle()
    {
        if (mOwned) {
            (void)vx::close(mFd); // the request has been made; a failed close changes nothing
        }
    }
    SlotHandle(const SlotHandle&) = delete;
    SlotHandle& operator=(const SlotHandle&) = delete;

    bool valid() const { return mFd >= 0; }
    int fd() const { return mFd; }

private:
    int mFd = -1;
    bool mOwned = false;
};

// The slot device's raw request. A request that fails before the driver
// wrote a status would read as DISK_OK: it counts as DISK_ERROR, so that
// no caller takes an untouched reply for a success.
int rawRequest(int fd, void* request, bool warn = true)
{
    auto* packet = static_cast<DiskRawPacket*>(request);
    const int rc = vx::ioctl(fd, kDiskRawRequest, request);
    if (rc == ERROR) {
        const int error = errno;
        if (warn) {
            printf("Warning: SCSI ioctl command 0x%x failed with error 0x%x (errno = 0x%x)\n", packet->command,
                   unsigned(packet->status), unsigned(error));
        }
        if (packet->status == DISK_OK) {
            packet->status = DISK_ERROR;
        }
    }
    return rc;
}

// Sends the packet on the slot's handle; false when no handle could be had.
bool sendControl(unsigned short slot, void* request, int* rc = nullptr, bool warn = true)
{
    SlotHandle handle(slot);
    if (!handle.valid()) {
        return false;
    }
    const int result = rawRequest(handle.fd(), request, warn);
    if (rc != nullptr) {
        *rc = result;
    }
    return true;
}

// 0 when the command succeeded, -1 otherwise (also when nothing was sent).
int okOrFail(unsigned short slot, DiskRawPacket& packet)
{
    return sendControl(slot, &packet) && packet.status == DISK_OK ? 0 : -1;
}

// The packet's status, or -1 when nothing was sent.
int statusOf(unsigned short slot, DiskRawPacket& packet) { return sendControl(slot, &packet) ? packet.status : -1; }

int identify(unsigned short slot, IdentifyPage& page, UINT32 timeout)
{
    memset(&page, 0, sizeof page);
    DiskRawPacket packet = controlPacket(DISK_IDENTIFY_DRIVE_CMD, timeout);
    packet.pBuf = page.bytes;
    return okOrFail(slot, packet);
}

UINT16 wordAt(const IdentifyPage& page, size_t offset)
{
    UINT16 word = 0;
    memcpy(&word, page.bytes + offset, sizeof word);
    return word;
}

// The kernel's side of the data commands' contract; a breach stops the
// process.
int sata_ioctl_async(unsigned short slot, DiskRawPacket* sata_pkt)
{
    const DiskIOSeqno seqno = sata_pkt->DiskRaw_seqno;
    const int rc = ixoSyscall(kDiskIOScSlot, slot, ixoSyscallArg(sata_pkt));
    if (rc == DISK_IO_PENDING) {
        IXO_ASSERT("(rc != DISK_IO_PENDING) || (seqno != 0)", seqno != 0);
    } else {
        IXO_ASSERT("(rc == DISK_IO_PENDING) || (((rc == DISK_OK) && (sata_pkt->status == DISK_OK)) || ((rc != "
                   "DISK_OK) && (sata_pkt->status != DISK_OK) && (sata_pkt->status != DISK_IO_PENDING)))",
                   (rc == DISK_OK && sata_pkt->status == DISK_OK) ||
                       (rc != DISK_OK && sata_pkt->status != DISK_OK && sata_pkt->status != DISK_IO_PENDING));
    }
    return rc;
}

int dataCommand(UINT32 command, DiskQueueId queueId, DiskIOSeqno seqno, unsigned short slot, DiskRawPacket* packet,
                UINT64 lba, UINT32 count, UINT32 timeout)
{
    SlotHandle handle(slot);
    if (!handle.valid()) {
        return -1;
    }
    packet->command = command;
    packet->lba = lba;
    packet->nSecs = count;
    packet->timeout = timeout;
    packet->DiskRaw_queueId = queueId;
    packet->DiskRaw_seqno = seqno;
    return sata_ioctl_async(slot, packet);
}

UINT64 querySize(int fd)
{
    DiskRawPacket packet = controlPacket(DISK_DRIVE_SIZE_CMD);
    (void)rawRequest(fd, &packet); // a failed query leaves the size 0, its warning printed
    return packet.lba;
}

void nameSlots(const DiskRawPacket& reply)
{
    const UINT32 adapters = reply.drivemap;
    UINT32 d = 0;
    for (UINT32 adapter = 0; adapter < adapters && adapter < kControllerPortEntries; ++adapter) {
        UINT32 ports = 0;
        memcpy(&ports, reinterpret_cast<const UINT8*>(&reply) + kControllerPortsOffset + 4 * adapter, sizeof ports);
        printf("Adapter %u has %u channels\n", adapter, ports);
        for (UINT32 port = 0; port < ports; ++port, ++d) {
            if (d < kTargetDriveSlots) {
                snprintf(sata_device_map[d].name, kTargetDriveNameSize, "/sata%2.2u", d);
                printf("Adapter %u channel %u = %s\n", adapter, port, sata_device_map[d].name);
            }
        }
    }
}

bool deliverable(const RtpEventMessage& message)
{
    if (message.eventID == RTP_EVENT_DRIVE_ENUMERATE_DONE) {
        enumerationDone = true;
    }
    return enumerationDone || message.eventID > RTP_EVENT_DRIVE_REMOVE;
}

} // namespace

int ReadDrive(unsigned short slot, void* buffer, UINT64 lba, UINT32 count, UINT32 timeout)
{
    OneElementSgl request;
    request.packet = controlPacket(DISK_SG_READ_CMD, timeout);
    request.packet.lba = lba;
    request.packet.nSecs = count;
    request.packet.pBuf = reinterpret_cast<void*>(uintptr_t(1));
    request.list[0] = {count, buffer};
    return sendControl(slot, &request) ? request.packet.status : -1;
}

int ResetDrive(unsigned short slot)
{
    printf("ResetDrive %d\n", slot);
    DiskRawPacket packet = controlPacket(DISK_RESET_DISK_CMD);
    return okOrFail(slot, packet);
}

int GetDriveFeatures(unsigned short slot, UINT16* word82, UINT16* word83, UINT16* word84, UINT16* word85,
                     UINT16* word86, UINT16* word87, UINT16* word94, UINT32 timeout)
{
    IdentifyPage page;
    if (identify(slot, page, timeout) != 0) {
        return -1;
    }
    UINT16* outputs[] = {word82, word83, word84, word85, word86, word87, word94};
    for (size_t i = 0; i < std::size(outputs); ++i) {
        *outputs[i] = wordAt(page, kFeatureWordOffsets[i]);
    }
    return 0;
}

int GetIdentityOfDrive(unsigned short slot, char* model, char* revision, char* serial, UINT32 timeout)
{
    IdentifyPage page;
    if (identify(slot, page, timeout) != 0) {
        return -1;
    }
    const char* text = reinterpret_cast<const char*>(page.bytes);
    boundedCopy(model, text, kModelBytes);
    boundedCopy(revision, text + offsetof(DiskIdentifyBuffer, fwRev), sizeof DiskIdentifyBuffer::fwRev);
    boundedCopy(serial, text + offsetof(DiskIdentifyBuffer, serialNumber), sizeof DiskIdentifyBuffer::serialNumber);
    return 0;
}

UINT16 GetNativeSectorSize(unsigned short slot)
{
    IdentifyPage page;
    memset(&page, 0, sizeof page);
    DiskRawPacket packet = controlPacket(DISK_GET_SECTOR_SIZE_CMD);
    packet.pBuf = page.bytes;
    if (!sendControl(slot, &packet, nullptr, false) || packet.status != DISK_OK) {
        return kNoSectorSize;
    }
    return wordAt(page, 0);
}

UINT64 GetNativeSectors(unsigned short slot)
{
    SlotHandle handle(slot);
    if (!handle.valid()) {
        return kNoCapacity;
    }
    for (int failed = 1;; ++failed) {
        const UINT64 sectors = querySize(handle.fd());
        if (sectors != 0) {
            return sectors;
        }
        if (failed == kSizeQueriesBeforeReset) {
            printf("drive %d always returning 0 size -resetting\n", slot);
            printf("ResetDrive %d\n", slot);
            DiskRawPacket reset = controlPacket(DISK_RESET_DISK_CMD);
            (void)rawRequest(handle.fd(), &reset); // the next size query shows whether it helped
            continue;
        }
        vx::taskDelay(vx::sysClkRateGet());
        if (failed == kSizeQueries) {
            return 0;
        }
    }
}

int CheckDrivePresent(unsigned short slot)
{
    DiskRawPacket packet = controlPacket(DISK_CHECK_CONNECTED_CMD);
    if (!sendControl(slot, &packet)) {
        return -1;
    }
    return packet.number_of_drives != 0 ? 1 : 0;
}

UINT32 getDrivesPresentBitmap()
{
    SlotHandle handle(sata_device_map[0].name);
    if (!handle.valid()) {
        return 0;
    }
    DiskRawPacket packet = controlPacket(DISK_DRIVE_AVAILABILITY_CMD);
    (void)rawRequest(handle.fd(), &packet); // a failed query leaves the map empty, its warning printed
    printf("getDrivesPresentBitmap() drivemap = 0x%x number_of_drives = %d\n", packet.drivemap,
           int(packet.number_of_drives));
    return packet.drivemap;
}

int ReadSMARTStatus(unsigned short slot)
{
    DiskRawPacket packet = controlPacket(DISK_READ_SMART_STATUS_CMD);
    return okOrFail(slot, packet);
}

int ReadSMARTAttributes(unsigned short slot, void* buffer)
{
    DiskRawPacket packet = controlPacket(DISK_READ_SMART_DATA_BUFFER_CMD);
    packet.pBuf = buffer;
    return statusOf(slot, packet);
}

int SetSMARTOps(unsigned short slot, UINT32 operation)
{
    DiskRawPacket packet = controlPacket(DISK_SMART_FEATURE_CMD);
    packet.nSecs = operation;
    return okOrFail(slot, packet);
}

int SetDrivePowerMode(unsigned short slot, UINT32 command)
{
    DiskRawPacket packet = controlPacket(command);
    return statusOf(slot, packet);
}

int SlotPowerSwitch(unsigned short slot, UINT32 on)
{
    DiskRawPacket packet = controlPacket(DISK_SLOT_POWER_CONTROL_CMD);
    packet.number_of_drives = on;
    return okOrFail(slot, packet);
}

int probeAllDisks()
{
    DiskRawPacket packet = controlPacket(DISK_PROBE_ALL_DISKS_CMD);
    return okOrFail(0, packet);
}

int AcknowledgeDriveInsertSeqno(unsigned short slot, UINT32 seqno)
{
    DiskRawPacket packet = controlPacket(DISK_SET_INSERT_SEQNO_CMD);
    packet.number_of_drives = seqno;
    int rc = -1;
    return sendControl(slot, &packet, &rc) ? rc : -1;
}

int GetLastDriveInsertSeqno(unsigned short slot, UINT32* seqno)
{
    DiskRawPacket packet = controlPacket(DISK_GET_INSERT_SEQNO_CMD);
    int rc = -1;
    (void)sendControl(slot, &packet, &rc); // `rc` tells a failure
    *seqno = rc == 0 ? packet.number_of_drives : 0;
    return rc;
}

UINT32 GetControllerConfig()
{
    SlotHandle handle(sata_device_map[0].name);
    if (!handle.valid()) {
        return 0;
    }
    DiskRawPacket packet = controlPacket(DISK_GET_CONTROLLER_CONFIG_CMD);
    (void)rawRequest(handle.fd(), &packet); // the packet's status is checked below
    if (packet.status != DISK_OK) {
        return 0; // no configuration read: the counts stay as they were
    }
    printf("Number of adapters %d\n", int(packet.drivemap));
    printf("Number of drives %d\n", int(packet.number_of_drives));
    nameSlots(packet);
    targetNumberOfAdapters = packet.drivemap;
    targetNumberOfDrives = packet.number_of_drives;
    return targetNumberOfAdapters;
}

UINT32 InitDrives()
{
    for (SataDeviceMapEntry& entry : sata_device_map) {
        entry.handle = -1;
    }
    (void)GetControllerConfig(); // it sets targetNumberOfDrives, answered below
    return targetNumberOfDrives;
}

int ReadSGLDrive(DiskQueueId queueId, DiskIOSeqno seqno, unsigned short slot, DiskSglPacket* packet, UINT64 lba,
                 UINT32 count, UINT32 timeout)
{
    return dataCommand(DISK_SG_READ_CMD, queueId, seqno, slot, &packet->packet, lba, count, timeout);
}

int WriteSGLDrive(DiskQueueId queueId, DiskIOSeqno seqno, unsigned short slot, DiskSglPacket* packet, UINT64 lba,
                  UINT32 count, UINT32 timeout)
{
    return dataCommand(DISK_SG_WRITE_CMD, queueId, seqno, slot, &packet->packet, lba, count, timeout);
}

int FlushDriveWriteCacheAsync(DiskQueueId queueId, DiskIOSeqno seqno, unsigned short slot, UINT32 timeout)
{
    DiskRawPacket packet = controlPacket(DISK_FLUSH_WRITE_CACHE_CMD);
    return dataCommand(DISK_FLUSH_WRITE_CACHE_CMD, queueId, seqno, slot, &packet, 0, 0, timeout);
}

int FlushDriveWriteCache(unsigned short slot, UINT32 timeout)
{
    return FlushDriveWriteCacheAsync(DISK_QUEUE_ID_UNSPECIFIED, 0, slot, timeout);
}

int OpenDrive(unsigned short slot)
{
    printf("targetDrive: OpenDrive %d: ", slot);
    if (!validSlot(slot)) {
        printf("Failed to open drive %u, no such slot\n", unsigned(slot));
        return -1;
    }
    SataDeviceMapEntry& entry = sata_device_map[slot];
    if (entry.handle >= 0) {
        printf("Error: drive %u already opened\n", unsigned(slot));
        return entry.handle;
    }
    printf("devname = %s\n", entry.name);
    const int fd = vx::open(entry.name, O_RDWR);
    if (fd > 0) {
        entry.handle = fd;
        printf("Opened drive %u, devname = '%s', Handle = %d\n", unsigned(slot), entry.name, fd);
        return fd;
    }
    printf("Failed to open drive %u, devname = '%s' errno = 0x%x\n", unsigned(slot), entry.name, unsigned(errno));
    return fd;
}

int CloseDrive(unsigned short slot)
{
    if (validSlot(slot) && sata_device_map[slot].handle >= 0) {
        (void)vx::close(sata_device_map[slot].handle); // the slot is closed for the process either way
        sata_device_map[slot].handle = -1;
    }
    return 0;
}

int CheckDriveValid(unsigned short slot) { return validSlot(slot) ? sata_device_map[slot].handle : -1; }

int WriteDrive(unsigned short slot, void*, UINT64, UINT32, UINT32, UINT32)
{
    printf("Warning: obsolete interface WriteDrive called for drive %u\n", unsigned(slot));
    return -1;
}

int SetupHotPlug(HotPlugCallback callback)
{
    printf("SetupHotPlug\n");
    hplugcallback = callback;
    HotPlugMsgQueue = vx::msgQOpen(kPnpMsgQName, kHotPlugMessages, kHotPlugMessageSize, vx::MSG_Q_FIFO, 0, nullptr);
    if (HotPlugMsgQueue == nullptr) {
        printf("***************   Failed to open message queue   *************** %s\n", strerror(errno));
    }
    return 0;
}

int ShutdownHotPlug()
{
    printf("ShutdownHotPlug\n");
    if (HotPlugMsgQueue != nullptr) {
        (void)vx::msgQClose(HotPlugMsgQueue); // the queue is given up either way
    }
    HotPlugMsgQueue = nullptr;
    hplugcallback = nullptr;
    return 0;
}

void mvCheckHotPlug(void* message)
{
    if (HotPlugMsgQueue == nullptr) {
        (void)vx::taskSuspend(vx::taskIdSelf()); // returns only once resumed
        return;
    }
    auto* event = static_cast<RtpEventMessage*>(message);
    const auto callback = [] {
        if (hplugcallback != nullptr) {
            hplugcallback();
        }
    };
    _Vx_ticks_t t0 = vx::tickGet();
    for (;;) {
        const ssize_t n =
            vx::msgQReceive(HotPlugMsgQueue, static_cast<char*>(message), kHotPlugMessageSize, kHotPlugWaitTicks);
        if (n < 0) {
            // A queue that fails at once would spin: it waits as a time-out would.
            if (errno != vx::S_objLib_OBJ_TIMEOUT) {
                vx::taskDelay(kHotPlugWaitTicks);
            }
            callback();
            continue;
        }
        if (vx::tickGet() - t0 >= _Vx_ticks_t(vx::sysClkRateGet())) {
            callback();
            t0 = vx::tickGet();
        }
        if (n == 0) {
            continue;
        }
        if (deliverable(*event)) {
            printf("%s: Msg Rcvd; Adapter %lu Drive %lu Event %u\n", "mvCheckHotPlug",
                   static_cast<unsigned long>(event->adapterID), static_cast<unsigned long>(event->driveID),
                   event->eventID);
            return;
        }
        printf("%s: Dropping pre-enumeration disk %s event for drive %lu\n", "mvCheckHotPlug",
               event->eventID == RTP_EVENT_DRIVE_INSERT ? "insert" : "remove",
               static_cast<unsigned long>(event->driveID));
    }
}

int NVRAMInitialize()
{
    memset(NVRamRegions, 0, sizeof NVRamRegions);
    int result = 0;
    for (size_t i = 0; i < std::size(kNVRamRegionNames); ++i) {
        void* base = nullptr;
        SD_ID id = SD_OPEN(kNVRamRegionNames[i], 0, 0, 0, 0, 0, &base);
        vx::SD_DESC desc{};
        if (id == nullptr || vx::sdInfoGet(id, &desc) != OK) {
            result = -1;
            continue;
        }
        NVRamRegions[i] = {UINT32(reinterpret_cast<uintptr_t>(id)), base, desc.size};
    }
    return result;
}

void NVRAMShutdown()
{
    for (NVRamRegion& region : NVRamRegions) {
        if (region.base != nullptr) {
            // At shutdown nothing is left to do about a region that stays mapped.
            (void)vx::sdUnmap(reinterpret_cast<SD_ID>(uintptr_t(region.id)), 0);
        }
    }
}

void* GetNVRAMRegionStart(int region) { return NVRamRegions[region].base; }

UINT32 GetNVRAMRegionSize(int region) { return NVRamRegions[region].size; }
