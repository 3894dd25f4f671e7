// The pack change check on resume from standby: the disks found now
// against the loaded pack.
#include "ixo/diskpack/DiskPackManager.h"

// TODO(diskpack): rediscover the disks and compare them with the loaded pack.
bool DiskPackManager::diskPackChanged() { return !mDiskPackLoaded; }
