// Planted: the kernel reaching into the process, by a relative path.
#pragma once

#include "../../ixo/foundation/CRC32.h"
