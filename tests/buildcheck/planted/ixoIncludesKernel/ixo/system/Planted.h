// Planted: the process reaching into the kernel.
#pragma once

#include "kernel/base/crc32.h"
