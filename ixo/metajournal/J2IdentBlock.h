// The block at LBA 512 of every disk of the pack that names the disk whose
// journal the slot's disk carries: a disk cloned sector by sector from
// another still names its source.
#pragma once

#include <cstddef>

#include "ixo/diskmanager/DiskIdentifier.h"
#include "platform/vx/vxTypes.h"

constexpr UINT32 kJ2IdentSignature = 0x42313043; // "C01B" on disk
constexpr UINT64 kJ2IdentLba = 512;
constexpr UINT32 kJ2IdentSectors = 8;

struct J2IdentBlock {
    UINT32 signature;
    UINT32 crc; // GetCRC over the block with this field 0
    DiskIdentifier diskId;
    UINT8 reserved[4020];
};
static_assert(sizeof(J2IdentBlock) == 4096 && sizeof(J2IdentBlock) == kJ2IdentSectors * 512);
static_assert(offsetof(J2IdentBlock, crc) == 4 && offsetof(J2IdentBlock, diskId) == 8 &&
              offsetof(J2IdentBlock, reserved) == 76);

// Fills the block for the disk, CRC included.
void buildJ2IdentBlock(J2IdentBlock& block, const DiskIdentifier& id);

enum class J2IdentCheck { Good, BadSignature, BadCrc };
// Checks the signature, then the CRC (leaving the block as it was read);
// `computed` receives the CRC the block should carry.
J2IdentCheck checkJ2IdentBlock(J2IdentBlock& block, UINT32& computed);
