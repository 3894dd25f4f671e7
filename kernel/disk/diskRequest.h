// The request path to a slot: every disk command goes through
// diskSendRequestToSlot to the slot's adapter, which maps the sense data and
// post-processes the result. Below the SCSI and the ATA command builders,
// with what they share: the one-element packet, the aligned bounce buffer,
// the status trace and the slot's capabilities and sector size.
#pragma once

#include "kernel/disk/diskTypes.h"

// Sends of one command when its sense asks for a private retry.
constexpr int kDiskPrivateRetriesMax = 2;

// Hands the packet to the slot's adapter, maps sense data and
// post-processes the result; `eflags` is a set of DISK_EFLAG_* bits.
DiskInterfaceReturnCode diskSendRequestToSlot(DiskIoTransferPacket* txPacket, UINT32 eflags, int trace);

// --- What the builders share ---

// Points the packet's one element at the buffer: `bytes` in 512-byte units,
// rounded up.
void diskPacketSetSingleElement(DiskIoTransferPacket* txPacket, DiskSglElement* element, void* buffer, UINT32 bytes);
// Prints "%s: status: %s(0x%02X)\n" for `caller`.
void diskTraceStatus(const char* caller, DiskInterfaceReturnCode code);
// The same when `trace` is set; returns `code`.
DiskInterfaceReturnCode diskTraceStatusIf(const char* caller, DiskInterfaceReturnCode code, int trace);
// The capability bits of the slot's drive; none for a slot outside the table.
DiskCapabilities diskSlotCapabilities(UINT32 slot);
// The drive's logical sector size; false (printed as `caller`'s) while it is
// not known or is no whole number of 512-byte units, which the scaling of a
// transfer needs.
bool diskSlotSectorSize(UINT32 slot, const char* caller, UINT32* sectorSize);

// --- Bounce buffers ---

// Bounce buffers start on 32-byte cache lines.
constexpr UINT32 kDiskBounceAlignment = 32;

// A zeroed bounce buffer of `bytes` rounded up to whole 512-byte units, as
// its SGL element counts them; null (with the allocation failure printed as
// `caller`'s) when there is no memory.
UINT8* diskBounceBufferAllocate(const char* caller, UINT32 bytes);
// Whether a finished command's bounce buffer is done with: the adapter may
// still transfer into it after any other result.
bool diskBounceBufferReleasable(DiskInterfaceReturnCode code);
// Ends a bounce-buffered command: on a releasable result copies `bytes` to
// `dataBuf` (when given) and frees the buffer, otherwise keeps it and prints
// the leak. Returns `code`.
DiskInterfaceReturnCode diskBounceBufferComplete(const char* caller, DiskInterfaceReturnCode code, UINT8* bounce,
                                                 void* dataBuf, UINT32 bytes);
