#include "ixo/debug/SystemDrivePackInfo.h"

// Zeroed before any static initialiser runs.
SYSTEM_DRIVE_PACK_INFO SystemDrivePackInfo{};
