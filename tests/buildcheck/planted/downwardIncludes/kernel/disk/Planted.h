// Planted: the disk stack on the board and the base below it.
#pragma once

#include "kernel/base/oxaPrintf.h"
#include "kernel/board/bspDrives.h"
#include "kernel/disk/diskTypes.h"
