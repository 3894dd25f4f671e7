#include "ixo/diskpack/DisBlocks.h"

// TODO(diskpack): the block's encoding and decoding.
namespace disblock {

UINT32 computeGlobalDisChecksum(const UINT8*, UINT32, UINT32) { return 0; }
UINT32 sectorsCovered(UINT32) { return 1; }
bool isCurrentFormat(const UINT8*) { return false; }
void readGlobal(const UINT8*, DIS&) {}
void readLocal(const UINT8*, UINT32, DIS::LogicalDiskContainer&) {}
void readExtension(const UINT8*, UINT32, DIS::LogicalDiskContainer&) {}
UINT32 localChecksum(const UINT8*, UINT32) { return 0; }
UINT32 extensionChecksum(const UINT8*, UINT32) { return 0; }
void writeBlock(DIS&, DIS::LogicalDiskContainer&, UINT8*) {}

} // namespace disblock
