/*
 * Carries a built command packet to the adapter that serves its slot and turns the outcome into
 * one return code. diskSendRequestToSlot finds the adapter, sends, lets valid sense data replace
 * the adapter's code, runs the result through diskProcessErrors and sends again when a private
 * retry is asked for. The helpers around it prepare and finish such packets: they describe a
 * buffer as a single SGL element, look up drive properties and manage bounce buffers. A bounce
 * buffer is allocated, sent, and then handed to diskBounceBufferComplete, which frees it or
 * deliberately keeps it.
 */
#include "kernel/disk/diskRequest.h"

#include <cstdlib>
#include <cstring>

#include "kernel/base/osShims.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/base/textOut.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskBoardGlue.h"
#include "kernel/disk/diskByteOrder.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskSense.h"
#include "kernel/services/fatalErrorPolicy.h"

namespace {

constexpr const char* kRequestFatalFile = "diskHWInterface";
constexpr int kTraceLineSize = 512;

const char* statusName(DiskInterfaceReturnCode code) { return getDiskReturnStatusAsString(code); }

// A pending request's bookkeeping belongs to its completion: seeing it
// again here means the request would complete twice.
void pendingRequestFatal(const char* reason) { kernelFatalError(reason, kRequestFatalFile, kDiskFatalErrorId); }

void traceRequestCdb(const DiskIoTransferPacket* txPacket)
{
    char line[kTraceLineSize];
    TextOut text(line, sizeof line);
    text.add("%s(%d):", "diskSendRequestToSlot", int(txPacket->slot));
    // Bounded by the CDB array as well as by the stated length, so an oversized cdbLength cannot
    // make the trace read past the array.
    for (UINT32 i = 0; i < txPacket->cdbLength && i < kDiskCdbMax; ++i) {
        text.add("%lu = 0x%02X; ", static_cast<unsigned long>(i), txPacket->cdb[i]);
    }
    OxaPrintf("%s\n\n", line);
}

// The 512-byte units of an SGL element that holds `bytes`.
UINT32 sglUnitsOf(UINT32 bytes) { return (bytes + kDiskSglUnitBytes - 1) / kDiskSglUnitBytes; }

} // namespace

DiskInterfaceReturnCode diskSendRequestToSlot(DiskIoTransferPacket* txPacket, UINT32 eflags, int trace)
{
    checkDiskIoTransferPacket(txPacket);
    UINT32 slot = txPacket->slot;
    if (!diskInterfaceIsInitialised()) {
        if (trace) {
            OxaPrintf("%s(%d): status: %s(0x%02X)\n", __func__, int(slot), statusName(DISK_SYSTEM_NOT_INITIALISED),
                      DISK_SYSTEM_NOT_INITIALISED);
        }
        return DISK_SYSTEM_NOT_INITIALISED;
    }
    DiskAdapterInstance* adapter = nullptr;
    UINT32 channel = 0;
    if (diskGetAdapterAndChannelFromSlot(slot, &adapter, &channel) != 0 || adapter == nullptr ||
        adapter->functions == nullptr || adapter->functions->diskSendScsiCommand == nullptr) {
        OxaPrintf("%s(%d): no adapter serves the slot\n", __func__, int(slot));
        return DISK_ERROR_ADAPTER;
    }
    // Filled in here from the slot, so the command builders set only the slot and never deal with
    // channels.
    txPacket->channel = channel;
    if (trace) {
        traceRequestCdb(txPacket);
    }
    DiskInterfaceReturnCode code = DISK_OK;
    // One send plus up to kDiskPrivateRetriesMax repeats: with a maximum of 2, retries runs
    // through 0, 1 and 2, which makes three sends at most.
    for (int retries = 0;; ++retries) {
        // A pending packet is still in use by its first send, so it must not be handed to the
        // adapter a second time.
        if (retries > 0 && code == DISK_IO_PENDING) {
            pendingRequestFatal("Retried a pending I/O");
        }
        // Cleared for each attempt; otherwise the retry request of an earlier attempt would still
        // stand after one that brought no sense data.
        txPacket->processType = SENSE_POSTP_NONE;
        // Each send's sense is its own: an earlier attempt's must not stand
        // for a retry that succeeded.
        txPacket->senseData = {};
        code = adapter->functions->diskSendScsiCommand(adapter->controllerDataPointer, txPacket, trace);
        if (txPacket->senseData.valid) {
            if (code == DISK_IO_PENDING) {
                pendingRequestFatal("Sense data on pending I/O");
            } else {
                // The code derived from the sense replaces whatever the adapter returned, even an
                // error. The same call sets processType, which decides about the retry below.
                // Sense that maps to DISK_OK is not logged.
                code =
                    diskConvertSenseCodeToDiskInterfaceReturnCode(txPacket->senseData, &txPacket->processType, trace);
                if (code != DISK_OK) {
                    diskAddToSenseLog(slot, &txPacket->senseData);
                }
            }
        }
        // Runs after every attempt, including those that are then repeated. The retry decision
        // looks at processType and not at the code returned here.
        code = diskProcessErrors(slot, code, eflags);
        if (txPacket->processType != SENSE_POSTP_PRIVATE_RETRY || retries >= kDiskPrivateRetriesMax) {
            break;
        }
    }
    if (trace) {
        OxaPrintf("%s(%d): status: %s(0x%02X)\n", __func__, int(slot), statusName(code), code);
    }
    return code;
}

// --- What the builders share ---

void diskPacketSetSingleElement(DiskIoTransferPacket* txPacket, DiskSglElement* element, void* buffer, UINT32 bytes)
{
    element->buffer = buffer;
    // The element counts whole units while the packet keeps the exact byte length: 24 bytes are 1
    // unit, 513 bytes are 2. The packet stores just a pointer to the element, so the element must
    // outlive the request.
    element->count = sglUnitsOf(bytes);
    txPacket->dataLengthInBytes = bytes;
    txPacket->numSglElements = 1;
    txPacket->sglList = element;
}

void diskTraceStatus(const char* caller, DiskInterfaceReturnCode code)
{
    OxaPrintf("%s: status: %s(0x%02X)\n", caller, getDiskReturnStatusAsString(code), unsigned(code));
}

DiskInterfaceReturnCode diskTraceStatusIf(const char* caller, DiskInterfaceReturnCode code, int trace)
{
    if (trace) {
        diskTraceStatus(caller, code);
    }
    return code;
}

DiskCapabilities diskSlotCapabilities(UINT32 slot)
{
    DiskDriveInformationStructure* info = diskGetDriveInfo(slot, 0);
    return info == nullptr ? 0 : info->driveConfig.capable;
}

bool diskSlotSectorSize(UINT32 slot, const char* caller, UINT32* sectorSize)
{
    DiskDriveInformationStructure* info = diskGetDriveInfo(slot, 0);
    UINT32 size = info != nullptr ? info->driveConfig.sectorSize : 0;
    // Sizes such as 512 and 4096 pass; 520 leaves a remainder of 8 and is refused, as is 0. On
    // refusal the caller's variable is left unchanged.
    if (size == 0 || size % kDiskSglUnitBytes != 0) {
        OxaPrintf("%s: slot %u has no usable sector size (%u)\n", caller, unsigned(slot), unsigned(size));
        return false;
    }
    *sectorSize = size;
    return true;
}

// --- Bounce buffers ---

UINT8* diskBounceBufferAllocate(const char* caller, UINT32 bytes)
{
    // The adapters program every unit the buffer's element names, whole.
    UINT32 size = sglUnitsOf(bytes) * kDiskSglUnitBytes;
    auto* buffer = static_cast<UINT8*>(mallocAlignedZ(size, kDiskBounceAlignment));
    if (buffer == nullptr) {
        OxaPrintf("%s: failed to allocate aligned buffer of size 0x%08X; returning DISK_ERROR\n", caller, size);
    }
    return buffer;
}

bool diskBounceBufferReleasable(DiskInterfaceReturnCode code)
{
    // These three results count as the command being over. Adding a code here lets
    // diskBounceBufferComplete free the buffer after it, so it must be one after which the adapter
    // no longer touches the memory.
    return code == DISK_OK || code == DISK_ERROR_UNSUPPORTED_COMMAND || code == DISK_ERROR_COMMAND_BAD_PARAMS;
}

DiskInterfaceReturnCode diskBounceBufferComplete(const char* caller, DiskInterfaceReturnCode code, UINT8* bounce,
                                                 void* dataBuf, UINT32 bytes)
{
    // Freeing here could let a late transfer overwrite memory that already has a new owner, so
    // losing the buffer is the smaller harm. The caller's data buffer is not written on this path.
    if (!diskBounceBufferReleasable(code)) {
        OxaPrintf("%s: leaking aligned buffer %p because of status %s(0x%02X)\n", caller, static_cast<void*>(bounce),
                  getDiskReturnStatusAsString(code), unsigned(code));
        mallocAlignedAbandon(bounce);
        return code;
    }
    // The copy takes place for each releasable result, including the two error codes, where the
    // caller receives whatever the bounce buffer holds.
    if (dataBuf != nullptr) {
        memcpy(dataBuf, bounce, bytes);
    }
    free(bounce);
    return code;
}
