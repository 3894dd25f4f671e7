// Planted: the board reaching up into the disk stack above it.
#pragma once

#include "kernel/disk/diskTypes.h"
