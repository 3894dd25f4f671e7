/*
 * Sends raw reads and writes to a drive on the SoC SATA core from the kernel shell, past the
 * normal disk path. mvDr and mvDwr check the sizes and spawn a task; the task builds a one-element
 * packet, waits in mvSataSendCommand, prints the outcome and frees the buffer. The read task
 * allocates its own buffer, while the write task is given one already filled. The two spin-up
 * commands call the core directly on the caller's task. A static initializer registers the
 * commands with the shell.
 */
#include "kernel/disk/mvEmbeddedSata/mvSataBringUp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/base/memoryDump.h"
#include "kernel/base/osShims.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/base/shellRoutine.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/mvEmbeddedSata/mvEmbSataInterface.h"
#include "kernel/disk/mvEmbeddedSata/mvSataAdapter.h"
#include "kernel/disk/mvEmbeddedSata/vxwSataIAL.h"
#include "platform/vx/taskLib.h"

int mvTCount = 0;

namespace {

constexpr UINT32 kSectorBytes = 512;
constexpr UINT8 kWritePattern = 0xAA;
// A transfer's sectors fit the ATA count and the PRD table.
constexpr UINT32 kMaxSectors = 65535;
// 512 PRD entries of 64 KiB come to 32 MiB, which also keeps a transfer's byte count within 32
// bits.
constexpr UINT32 kMaxTransferBytes = 32 * 1024 * 1024;
constexpr UINT32 kDwrDotEvery = 8;

// The SoC SATA controller data and channel of the slot, or null.
MvSataInterfaceData* socSataSlot(UINT32 slot, UINT32* channel)
{
    DiskAdapterInstance* adapter = nullptr;
    // The method table tells which driver owns the adapter. The cast below is valid just for this
    // driver's adapters, so the comparison has to come first.
    if (diskGetAdapterAndChannelFromSlot(slot, &adapter, channel) != 0 || adapter->functions != &mvSataMethodTable) {
        return nullptr;
    }
    return static_cast<MvSataInterfaceData*>(adapter->controllerDataPointer);
}

// A transfer the ATA count and one PRD table can carry; reported when not.
bool transferFits(const char* caller, UINT32 bytesPerSector, UINT32 sectors)
{
    // The product needs 64 bits: 131072 bytes times 32768 sectors is 2^32, which would be 0 in 32
    // bits and pass the limit.
    UINT64 bytes = UINT64(bytesPerSector) * sectors;
    if (sectors == 0 || sectors > kMaxSectors || bytesPerSector == 0 || bytesPerSector % kSectorBytes != 0 ||
        bytes > kMaxTransferBytes) {
        OxaPrintf("%s: Bad params\n", caller);
        return false;
    }
    return true;
}

// A zeroed test buffer, 4 KiB-aligned; null (reported) when it cannot be had.
UINT8* testBuffer(const char* caller, UINT32 bytesPerSector, UINT32 sectors)
{
    return static_cast<UINT8*>(
        mallocAlignedERZ(size_t(bytesPerSector) * sectors, kMvTestBufferAlignment, caller, "test buffer"));
}

// Sends one command and waits for it. The packet and its list element live on this stack, which
// works because mvSataSendCommand returns once the command has ended. The caller must have passed
// transferFits, or the 32-bit byte count and the 16-bit sector count could lose bits.
DiskInterfaceReturnCode transfer(UINT32 slot, UINT8 command, UINT32 lba, UINT32 bytesPerSector, UINT32 sectors,
                                 UINT8* buffer)
{
    UINT32 channel = 0;
    MvSataInterfaceData* data = socSataSlot(slot, &channel);
    if (data == nullptr) {
        return DISK_ERROR_ADAPTER;
    }
    UINT32 bytes = bytesPerSector * sectors;
    // The element counts 512-byte units whatever the drive's sector size: 8 sectors of 4096 bytes
    // give 64 here, while packet.count stays 8.
    DiskSglElement element{bytes / kSectorBytes, buffer};
    DiskIoTransferPacket packet{};
    packet.slot = slot;
    packet.channel = channel;
    packet.dir = command == ATA_CMD_WRITE_DMA_EXT ? DMA_TO_DEVICE : DMA_FROM_DEVICE;
    packet.count = UINT16(sectors);
    packet.lba = lba;
    packet.command = command;
    packet.dataLengthInBytes = bytes;
    packet.numSglElements = 1;
    packet.sglList = &element;
    packet.timeout = kMvTestTimeoutSeconds;
    return mvSataSendCommand(data, &packet, 0);
}

void mvDrInternal(UINT32 slot, UINT32 lba, UINT32 bytesPerSector, UINT32 sectors)
{
    UINT8* buffer = testBuffer("mvDrInternal", bytesPerSector, sectors);
    if (buffer == nullptr) {
        return;
    }
    DiskInterfaceReturnCode code = transfer(slot, ATA_CMD_READ_DMA_EXT, lba, bytesPerSector, sectors, buffer);
    if (code == DISK_OK) {
        OxaPrintf("Read complete\n");
        hexDump("Read buffer:", buffer, int(bytesPerSector * sectors));
    } else {
        OxaPrintf("Error 0x%x for disk read\n", unsigned(code));
    }
    free(buffer);
}

// Owns the buffer that mvDwr filled and frees it on success and failure alike. The first failed
// write ends the loop, and its code is the one printed.
void mvDwrInternal(UINT32 slot, UINT32 lba, UINT32 bytesPerSector, UINT32 sectors, UINT32 repetitions, UINT8* buffer)
{
    DiskInterfaceReturnCode code = DISK_OK;
    for (UINT32 done = 0; done < repetitions && code == DISK_OK; ++done) {
        code = transfer(slot, ATA_CMD_WRITE_DMA_EXT, lba, bytesPerSector, sectors, buffer);
        if ((repetitions - done - 1) % kDwrDotEvery != 0) {
            OxaPrintf(".");
        }
    }
    if (code == DISK_OK) {
        OxaPrintf("Write complete\n");
        // This shows the memory that was sent; nothing is read back from the drive.
        hexDump("Write buffer:", buffer, int(bytesPerSector * sectors));
    } else {
        OxaPrintf("Error 0x%x for disk write\n", unsigned(code));
    }
    free(buffer);
}

template <typename Routine>
FUNCPTR taskEntry(Routine routine)
{
    // The step through void (*)() is the generic function type that compilers accept without a
    // mismatched-cast warning.
    return reinterpret_cast<FUNCPTR>(reinterpret_cast<void (*)()>(routine));
}

// Turns TASK_ID_ERROR into 0, the value the shell commands use for "nothing started". A failed
// spawn still uses up a number.
TASK_ID spawnTest(size_t stackSize, FUNCPTR entry, _Vx_usr_arg_t a1, _Vx_usr_arg_t a2, _Vx_usr_arg_t a3,
                  _Vx_usr_arg_t a4, _Vx_usr_arg_t a5 = 0, _Vx_usr_arg_t a6 = 0)
{
    char name[24];
    snprintf(name, sizeof name, "diskTest-%02d", mvTCount++);
    TASK_ID task = vx::taskSpawn(name, kMvTestTaskPriority, 0, stackSize, entry, a1, a2, a3, a4, a5, a6);
    return task == TASK_ID_ERROR ? 0 : task;
}

// The flag exists so that the lambda runs during static initialization. The argument letters match
// the routines' parameters one for one, so a changed signature needs its string changed too.
const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"mvDr", shellRoutine(mvDr), "iiii", "Read sectors of a SoC SATA slot",
         "Read the sectors at the LBA of a drive on the SoC SATA core and dump them.",
         "%s slot lba bytesPerSector sectors"},
        {"mvDwr", shellRoutine(mvDwr), "iiiii", "Write a pattern to a SoC SATA slot (destroys data)",
         "Write 0xAA over the sectors at the LBA of a drive on the SoC SATA core, repeatedly.",
         "%s slot lba bytesPerSector sectors repetitions"},
        {"dumpTxPacket", shellRoutine(dumpTxPacket), "i", "Dump a disk transfer packet",
         "Print the fields of the transfer packet at the address.", "%s address"},
        {"sataCom", shellRoutine(sataCom), nullptr, "Re-establish SoC SATA communication",
         "Re-establish communication on every channel of the SoC SATA adapter serving slot 0.", "%s"},
        {"diskMvSataEnableSpinUp", shellRoutine(diskMvSataEnableSpinUp), "ii", "Spin up a SoC SATA channel",
         "Enable staggered spin-up on one channel of a SoC SATA adapter.", "%s adapter channel"},
    };
    shellCommandsAdd("mvSata", "SoC SATA core bring-up commands.", commands);
    return true;
}();

} // namespace

TASK_ID mvDr(UINT32 slot, UINT32 lba, UINT32 bytesPerSector, UINT32 sectors)
{
    if (!transferFits(__func__, bytesPerSector, sectors)) {
        return 0;
    }
    // The buffer is allocated on the new task, so a task id does not yet mean that a read was
    // sent; the task prints what happened.
    return spawnTest(kMvDrStackSize, taskEntry(mvDrInternal), _Vx_usr_arg_t(slot), _Vx_usr_arg_t(lba),
                     _Vx_usr_arg_t(bytesPerSector), _Vx_usr_arg_t(sectors));
}

TASK_ID mvDwr(UINT32 slot, UINT32 lba, UINT32 bytesPerSector, UINT32 sectors, UINT32 repetitions)
{
    if (!transferFits(__func__, bytesPerSector, sectors)) {
        return 0;
    }
    // Allocating before the spawn lets a lack of memory be returned as 0 instead of showing up
    // later on the task.
    UINT8* buffer = testBuffer(__func__, bytesPerSector, sectors);
    if (buffer == nullptr) {
        return 0;
    }
    memset(buffer, kWritePattern, size_t(bytesPerSector) * sectors);
    TASK_ID task = spawnTest(kMvDwrStackSize, taskEntry(mvDwrInternal), _Vx_usr_arg_t(slot), _Vx_usr_arg_t(lba),
                             _Vx_usr_arg_t(bytesPerSector), _Vx_usr_arg_t(sectors), _Vx_usr_arg_t(repetitions),
                             reinterpret_cast<_Vx_usr_arg_t>(buffer));
    // Without a task nobody else would free the buffer. After a successful spawn it must not be
    // touched here, as the task may already have freed it.
    if (task == 0) {
        free(buffer);
    }
    return task;
}

int sataCom()
{
    UINT32 channel = 0;
    MvSataInterfaceData* data = socSataSlot(0, &channel);
    if (data == nullptr) {
        OxaPrintf("%s: slot 0 is not on the SoC SATA core\n", __func__);
        return 0;
    }
    return vx::mvSataEnableStaggeredSpinUpAll(data->adapterDataPointer) != MV_FALSE ? 1 : 0;
}

int diskMvSataEnableSpinUp(UINT32 adapter, UINT32 channel)
{
    // This takes an adapter number, not a slot. mvSataUnits is 0 until the unit is found, so every
    // call before that is refused.
    if (adapter >= mvSataUnits || channel >= MV_SATA_CHANNELS_NUM) {
        OxaPrintf("%s: Bad params\n", __func__);
        return 0;
    }
    return vx::mvSataEnableStaggeredSpinUp(&sataDevices[adapter].mvSataAdapter, MV_U8(channel)) != MV_FALSE ? 1 : 0;
}
