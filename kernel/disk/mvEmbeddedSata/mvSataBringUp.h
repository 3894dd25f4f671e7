// Bring-up commands of the kernel shell for drives on the SoC's SATA core:
// a direct read and a repeated direct write of a slot's sectors on a task
// of their own, communication re-established on the core's channels,
// staggered spin-up of one channel, and the shell's dump of a transfer
// packet. The write
// destroys data: these stay on the kernel shell.
#pragma once

#include "kernel/disk/diskTypes.h"

// The tasks spawned so far, numbering their names.
extern int mvTCount;

constexpr int kMvTestTaskPriority = 49;
constexpr size_t kMvDrStackSize = 102400;
constexpr size_t kMvDwrStackSize = 204800;
constexpr UINT32 kMvTestTimeoutSeconds = 5;
constexpr size_t kMvTestBufferAlignment = 4096;

// READ DMA EXT of `sectors` sectors of `bytesPerSector` at the LBA; the
// task id, or 0 when nothing was started.
TASK_ID mvDr(UINT32 slot, UINT32 lba, UINT32 bytesPerSector, UINT32 sectors);
// WRITE DMA EXT of a 0xAA pattern, `repetitions` times.
TASK_ID mvDwr(UINT32 slot, UINT32 lba, UINT32 bytesPerSector, UINT32 sectors, UINT32 repetitions);
// Communication re-established on every channel of the adapter serving slot 0.
int sataCom();
// Staggered spin-up of one channel of the SoC SATA adapter numbered `adapter`.
int diskMvSataEnableSpinUp(UINT32 adapter, UINT32 channel);
