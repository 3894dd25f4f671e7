// Planted: the process reaching into the kernel.
#pragma once

#include "kernel/services/crc32.h"
