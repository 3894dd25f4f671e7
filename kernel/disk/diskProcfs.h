// The disk interface's files in "/proc/zelko/disk": the drive report, the
// request log and the SMART data of every slot.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "platform/vx/procfsLib.h"

int zelkoDiskShowAllIO(PFS_NODE* node, int operation, char* buffer, size_t length, off_t* position);
int zelkoDiskLogAllIO(PFS_NODE* node, int operation, char* buffer, size_t length, off_t* position);
int zelkoDiskSmartAllIO(PFS_NODE* node, int operation, char* buffer, size_t length, off_t* position);
