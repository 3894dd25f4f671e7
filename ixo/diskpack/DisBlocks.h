// The on-disk block of one DIS copy: 4096 bytes, little-endian, whose
// record lies in the first sector. In front sits a stub in the old
// single-record format that describes no pack; then the global part, the
// disk's local part and the extension with the expunge reason. Old-format
// blocks (the record at offset 0, no global checksum) are still read.
#pragma once

#include <cstddef>

#include "ixo/diskpack/DIS.h"
#include "ixo/foundation/ByteOrder.h"

namespace disblock {

constexpr UINT32 kSectorBytes = 512;
// The global checksum starts behind its own word.
constexpr UINT32 kGlobalCrcStart = 0x068;
// Bounds of `length`: the smallest global part still holding the words a
// reader checks, the largest whose checksum ends within the block.
constexpr UINT32 kMinGlobalLength = 16;
constexpr UINT32 kMaxGlobalLength = DIS::kDisBlockBytes - kGlobalCrcStart + 4;
// The old format's records carry an extension from this layout on.
constexpr UINT32 kFirstLayoutWithExtension = 10;

struct ZisPart {
    LE16 ld;
    LE16 reserved;
    LE32 rn;
};

// The pack's words in the old format's order, from `sig0` to `name`.
struct LegacyHead {
    LE32 sig0;
    LE32 version;
    LE32 layout;
    LE32 reserved;
    LE32 idHigh;
    LE32 idLow;
    LE32 generation;
    LE32 logicalDiskBm;
    LE32 criticalDiskBm;
    char name[32];
};

struct GlobalPart {
    LE32 checksum;
    LE32 length;
    LegacyHead head;
    ZisPart zis[DIS::kZisLocationCount];
};

struct LocalPart {
    LE16 ldNum;
    LE16 reserved;
    LE32 logicalDiskBm;
    LE32 flags;
    LE32 iteration;
    LE32 rmLba[2];
    LE32 sig1;
    LE32 checksum;
};

struct Extension {
    LE32 sig3;
    LE32 version;
    LE32 checksum;
    char expungeReason[32];
};

// An old-format record, and the current block's stub.
struct LegacyRecord {
    LegacyHead head;
    LocalPart local;
};

struct Block {
    LegacyRecord stub;
    GlobalPart global;
    UINT8 gap[108];
    LocalPart local;
    Extension extension;
    UINT8 tail[DIS::kDisBlockBytes - 0x180];
};

static_assert(sizeof(LegacyHead) == 0x44 && sizeof(LocalPart) == 32 && sizeof(Extension) == 44);
static_assert(offsetof(Block, global) == 0x064 && offsetof(Block, local) == 0x134 &&
              offsetof(Block, extension) == 0x154 && sizeof(Block) == DIS::kDisBlockBytes);
static_assert(sizeof(LegacyRecord) + sizeof(Extension) <= kSectorBytes);

// The standard CRC-32 over `length` - 4 bytes from `kGlobalCrcStart` for a
// record of the checksummed versions, 0 for older ones; `length` within
// bounds (asserted).
UINT32 computeGlobalDisChecksum(const UINT8* block, UINT32 version, UINT32 length);
// The sectors a reader needs for a global part of `length` bytes.
UINT32 sectorsCovered(UINT32 length);

// Whether the block is in the current format: its stub's version is the
// old one with layout 0.
bool isCurrentFormat(const UINT8* block);
// `sig0` of the block's record in either format.
UINT32 globalSignature(const UINT8* block);
// The global part of either format into `dis`: the old format has no
// checksum, length or zone-table locations (0, 100, none).
void readGlobal(const UINT8* block, DIS& dis);
// The local part and extension of a record of `version` into `container`.
void readLocal(const UINT8* block, UINT32 version, DIS::LogicalDiskContainer& container);
void readExtension(const UINT8* block, UINT32 version, DIS::LogicalDiskContainer& container);
// The checksums a record of `version` must carry: over the old record
// (version 16) or the local part, and over the extension's first words.
UINT32 localChecksum(const UINT8* block, UINT32 version);
UINT32 extensionChecksum(const UINT8* block, UINT32 version);

// The whole block of the container's logical disk: the block cleared, the
// stub, global, local and extension parts, their checksums stored in the
// block and in `dis` and `container`. Memory-only flags are not written.
void writeBlock(DIS& dis, DIS::LogicalDiskContainer& container, UINT8* block);

} // namespace disblock
