// Command issue of the AHCI driver: every ATA command to a drive goes
// through diskOxaAhciCommandAsync, which takes the port's command-slot
// resources, builds the Register Host-to-Device FIS, the command header and
// the PRD table, starts the command and, unless it is queued, waits for it.
// Above it, the adapter table's command entry, which turns the disk
// interface's transfer packets into AHCI commands.
#pragma once

#include "kernel/disk/AhciSataController/diskOxaAhciStorage.h"
#include "kernel/disk/diskTypes.h"

// A time-out of 0 seconds means this many.
constexpr int kAhciDefaultTimeoutSecs = 20;
constexpr UINT8 kAhciFisRegH2D = 0x27;

// Sends `cmd` to `drive` of `pCtrl`. A non-zero `seqno` on an NCQ drive
// queues a READ/WRITE DMA EXT as its FPDMA form: the call then returns
// DISK_IO_PENDING and the completion arrives on the slot's completion
// queue under `queueId`. Otherwise returns the command's final status.
// `timeout` is in seconds (0: 20).
DiskInterfaceReturnCode diskOxaAhciCommandAsync(diskOxaAhciDrvCtrl* pCtrl, int drive, diskOxaAhciCmd* cmd,
                                                DiskSglElement* sglElems, int numSglElems, int timeout,
                                                DiskQueueId queueId, UINT64 seqno);
// Always synchronous.
DiskInterfaceReturnCode diskOxaAhciCommand(diskOxaAhciDrvCtrl* pCtrl, int drive, diskOxaAhciCmd* cmd,
                                           DiskSglElement* sglElems, int numSglElems, int timeout);

// The port's command-slot resources: a queued command takes one credit, a
// non-queued one the whole port (waiting for queued commands to drain).
// The port reset and drive initialisation take them to own the port.
void diskOxaAhciCmdWaitForResource(diskOxaAhciDrive* pDrive, bool queued);
void diskOxaAhciCmdReleaseResource(diskOxaAhciDrive* pDrive, bool queued);

// Withdraws every command the port has issued by stopping its command
// engine, clears its error causes and starts it again: after a task-file
// error the port runs nothing until then. The caller owns the port.
// ERROR when the engine did not stop within the controller's poll limit.
[[nodiscard]] STATUS diskOxaAhciPortRestart(diskOxaAhciDrive* pDrive);

// Fills the PRD table `prd` from `sglElems` (`count` elements of
// `sectorSize`-byte units) or, with a null SGL, from cmd->data/bufLength.
// `*numElems` gets the entries written (0 on failure).
DiskInterfaceReturnCode diskOxaAhciPrdSetup(diskOxaAhciPrd* prd, const diskOxaAhciCmd* cmd,
                                            const DiskSglElement* sglElems, int count, int sectorSize, int drive,
                                            int* numElems);

// --- The adapter table's command entry ---

// Runs the packet on the controller record `data` as one AHCI command.
DiskInterfaceReturnCode diskAhciSendCommand(void* data, DiskIoTransferPacket* txPacket, int trace);
// An adapter-table entry is this driver's when its commands come to
// diskAhciSendCommand.
bool diskOxaAhciServesAdapter(const DiskAdapterInstance& adapter);
