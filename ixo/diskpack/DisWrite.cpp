// Writing the pack's DIS copies: one logical disk, the whole pack with its
// rollback, and the repair of copies whose write failed.
#include "ixo/diskpack/DiskPackManager.h"

// TODO(diskpack): the writes and the repair.
StatusCode DIS::updateSingleDis(LogicalDiskContainer*, IOTracker&, bool) { return StatusCode::WriteError; }

StatusCode DIS::updateDis(LogicalDiskContainer*, IOTracker&, bool, bool) { return StatusCode::WriteError; }

void DIS::repairDis() {}

StatusCode DiskPackManager::updateDis(DIS::LogicalDiskContainer*, bool) { return StatusCode::WriteError; }

void DiskPackManager::checkDisRepair() {}
