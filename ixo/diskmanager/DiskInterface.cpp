/*
 * Talks to the kernel's disk device by filling a command record and passing it through one control
 * call on the handle that Initialize opened. Two results come back: that of the call itself and,
 * when it went through, the status the driver wrote into the record's header. Initialize has to
 * come before the slot requests, as they use its handle. The board facts at the end take another
 * path, a system call whose answers are cached for the process.
 */
#include "ixo/diskmanager/DiskInterface.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "abi/systemCallArgs.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/ioLib.h"

using namespace zelko::abi;

namespace {

constexpr const char* kDiskDeviceName = "/disk";
// The request code of every "/disk" record.
constexpr int kDiskRequest = 40;
constexpr UINT32 kCapabilitiesRequestSize = sizeof(Disk2InterfaceCapabilitiesRequest);
constexpr UINT32 kFreeBlocksTimeoutSeconds = 120;
constexpr UINT32 kControlCallFailed = 1;
constexpr UINT32 kHexWord64 = 4;

template <typename Request>
Request cleared(UINT16 command, UINT16 flags = 0)
{
    // Zeroed as a whole before the command is set, so that a field the caller does not fill
    // reaches the driver as zero and not as stack contents.
    Request request;
    memset(&request, 0, sizeof request);
    request.header.command.flags = flags;
    request.header.command.base = command;
    return request;
}

// A kernel information item read into `buffer`; false when it could not be.
bool readKernelInfo(const char* name, void* buffer, INT32 length)
{
    // The length goes by address, like the buffer; a result of 0 means that the item was read.
    return ixoSyscall(kKernelInfoScSlot, kKernelInfoRead, ixoSyscallArg(name), ixoSyscallArg(buffer),
                      ixoSyscallArg(&length)) == 0;
}

// The board facts, read at most once a process (the slot types: once read).
INT32 boardTypeCached = -1;
// Valid only once the flag below has left -1.
UINT32 cacheSlotTypes[kBoardSlotTypes] = {};
INT32 DiskSlotTypesCached = -1;

} // namespace

DiskInterface& DiskInterface::GetInstance()
{
    static DiskInterface instance;
    return instance;
}

DiskInterface::~DiskInterface()
{
    // The handle is negative when Initialize never ran or its open failed; then there is nothing
    // to close.
    if (handle >= 0) {
        (void)vx::close(handle); // at the end nothing is left to do about a failed close
    }
}

int DiskInterface::send(void* request) { return vx::ioctl(handle, kDiskRequest, request); }

StatusCode DiskInterface::Initialize()
{
    // The handle stays open when the capabilities fail to load afterwards; the destructor closes
    // it.
    handle = vx::open(kDiskDeviceName, O_RDWR);
    if (handle < 0) {
        TRACE(coutTrace) << "Driver \"/disk\" failed to open with errno " << errno << std::endl;
        return StatusCode::DiskError;
    }
    TRACE(coutTrace) << "Driver \"/disk\" opened OK with handle " << handle << std::endl;
    if (!loadInterfaceCapabilities()) {
        TRACE(coutTrace) << "Failed to get disk interface capabilities: Failing initialize " << std::endl;
        return StatusCode::DiskError;
    }
    TRACE(coutTrace) << "Disk Interface Capabilities: " << std::endl
                     << " Number of Slots: " << slotCount << std::endl
                     << " Capabilities bitmap: " << HexPrint{capabilitiesBitmap, kHexWord64} << std::endl
                     << " Max SGL length: " << maxSGLLength << std::endl
                     << " Default timeout in seconds: " << defaultTimeout << std::endl;
    return StatusCode::Success;
}

// The driver may need a larger record than this process knows: it answers
// DISK_ERROR_COMMAND_BAD_PARAMS with the size it needs, and the request is
// sent again at that size.
bool DiskInterface::loadInterfaceCapabilities()
{
    // If this process knows 64 bytes and the driver needs 96, the first pass is refused with 96 in
    // requestSize and the second allocates and sends 96.
    UINT32 size = kCapabilitiesRequestSize;
    for (;;) {
        // calloc: at least the record this process reads, whatever size the driver asks.
        auto* request = static_cast<Disk2InterfaceCapabilitiesRequest*>(
            calloc(1, size > kCapabilitiesRequestSize ? size : kCapabilitiesRequestSize));
        if (request == nullptr) {
            TRACE(coutTrace) << "Allocation error while allocating tempRequest " << std::endl;
            return false;
        }
        // Tells the driver how much it may fill. It can be less than what was allocated, when the
        // driver named a smaller size than this process's record.
        request->requestSize = size;
        request->header.command.base = DISK_2_GET_INTERFACE_CAPABILITIES_CMD;
        request->header.status.base = DISK_ERROR; // only the driver's answer makes it DISK_OK
        if (send(request) == ERROR) {
            TRACE(coutTrace) << "ioctl failed with errno: " << errno << std::endl;
            free(request);
            return false;
        }
        // Both are copied out because the record is freed before they are judged.
        const UINT16 status = request->header.status.base;
        const UINT32 needed = request->requestSize;
        if (status == DISK_OK) {
            slotCount = request->slotCount;
            capabilitiesBitmap = request->capabilitiesBitmap;
            maxSGLLength = request->maxSGLLength;
            defaultTimeout = request->defaultTimeout;
            free(request);
            return true;
        }
        free(request);
        if (status != DISK_ERROR_COMMAND_BAD_PARAMS) {
            TRACE(coutTrace) << "Disk Request Failed with return value of " << HexPrint{status, 1} << std::endl;
            return false;
        }
        TRACE(coutTrace) << "Disk Request Failed with return value of DISK_ERROR_COMMAND_BAD_PARAMS " << std::endl;
        // The driver refused the very size it asks for, so another try would be the same request
        // and the loop would not end.
        if (needed == size) {
            return false;
        }
        size = needed;
    }
}

UINT32 DiskInterface::diskGetCapabilities(UINT32 slot, Disk2DiskCapabilitesRequest& request,
                                          DiskConfigIdentifyBuffer& identity)
{
    // Overwrites whatever the caller had in the record, which carries the driver's answer back
    // afterwards. The identity strings travel separately, through bufferPtr, so the caller's
    // buffer has to live until the call returns.
    request = cleared<Disk2DiskCapabilitesRequest>(DISK_2_GET_DRIVE_CAPABILITIES_CMD);
    request.slot = slot;
    request.requestSize = sizeof request;
    request.bufferSize = sizeof identity;
    request.bufferPtr = reinterpret_cast<char*>(&identity);
    return send(&request) == ERROR ? kControlCallFailed : request.header.status.base;
}

UINT32 DiskInterface::diskCheckStartState(const UINT32 slot)
{
    auto request = cleared<Disk2DriveStatusRequest>(DISK_2_GET_DRIVE_INSERT_STATUS_CMD);
    request.slot = slot;
    // A failed call is given the start-failure code, so the caller sees a drive that did not start
    // and not the general 1.
    return send(&request) == ERROR ? UINT32(DISK_ERROR_DISK_START_FAILED) : request.header.status.base;
}

UINT32 DiskInterface::diskStatus(const UINT32 slot, DiskAttributeTable& table, const UINT16 flags)
{
    auto request = cleared<Disk2DriveStatusRequest>(DISK_2_GET_DRIVE_STATUS_CMD, flags);
    request.slot = slot;
    if (send(&request) == ERROR) {
        return kControlCallFailed;
    }
    // The status is looked at only after the call went through; until then the header holds the
    // zero from cleared.
    const UINT32 status = request.header.status.base;
    if (status != DISK_OK) {
        memset(&table, 0, sizeof table);
        return status;
    }
    // The answer is gathered in a local record and copied on success, so the caller's table never
    // holds a half-judged answer.
    table.supportedAttributes = request.supportedAttributes;
    memcpy(table.attributes, request.attributes, sizeof table.attributes);
    return DISK_OK;
}

UINT32 DiskInterface::freeBlocks(UINT32 slot, UINT64 lba, UINT32 count, UINT16 flags)
{
    auto request = cleared<Disk2FreeRequest>(DISK_2_FREE_BLOCKS_CMD, flags);
    // Freeing has its own time limit of 120 seconds; the other requests here leave the field zero.
    request.header.timeoutInSecs = kFreeBlocksTimeoutSeconds;
    request.slot = slot;
    request.lengthInLba = count;
    request.startLba = lba;
    return send(&request) == ERROR ? kControlCallFailed : request.header.status.base;
}

UINT32 rtpGetBoardType()
{
    if (boardTypeCached == -1 && !readKernelInfo(kBoardTypeInfoName, &boardTypeCached, sizeof boardTypeCached)) {
        // Any value but -1 ends the asking: the failed read is reported once, and later calls
        // return this 0 without a system call.
        boardTypeCached = 0;
        return UINT32(-1);
    }
    return UINT32(boardTypeCached);
}

UINT32 rtpGetSlotType(unsigned slot)
{
    if (slot >= kBoardSlotTypes) {
        return UINT32(-1);
    }
    // The flag is set only after a successful read, which brings the types of all slots at once. A
    // failure leaves it at -1, so the next call reads again.
    if (DiskSlotTypesCached == -1) {
        if (!readKernelInfo(kDiskSlotTypeInfoName, cacheSlotTypes, sizeof cacheSlotTypes)) {
            return UINT32(-1);
        }
        DiskSlotTypesCached = 1;
    }
    return cacheSlotTypes[slot];
}
