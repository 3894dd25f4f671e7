/*
 * Translates between the 4096-byte on-disk block and the in-memory record, in both the current and
 * the old format. A current block opens with a stub shaped like an old record, followed up by the
 * global, local and extension parts, and the stub's zero layout is what tells the two formats
 * apart. Readers take the fields as they stand and check nothing: the caller compares signatures
 * and checksums, and passes the version that selects where the local part and extension lie.
 * writeBlock fills the parts first and computes the checksums afterwards.
 */
#include "ixo/diskpack/DisBlocks.h"

#include <cstring>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BoundedCopy.h"
#include "ixo/foundation/CRC32.h"

namespace disblock {

namespace {

// A view into the caller's buffer, not a copy, so the buffer must hold a whole block and outlive
// the reference.
const Block& asBlock(const UINT8* block) { return *reinterpret_cast<const Block*>(block); }
Block& asBlock(UINT8* block) { return *reinterpret_cast<Block*>(block); }

// Matches version 16 exactly; every other number, newer ones included, is read by the current
// layout.
bool isLegacy(UINT32 version) { return version == DIS::kLegacyDisVersion; }

// The old record of the block; in the current format, its stub.
const LegacyRecord& legacyRecord(const UINT8* block) { return asBlock(block).stub; }

const LocalPart& localPart(const UINT8* block, UINT32 version)
{
    return isLegacy(version) ? legacyRecord(block).local : asBlock(block).local;
}

// The old format's extension follows its record.
const Extension& extension(const UINT8* block, UINT32 version)
{
    return isLegacy(version) ? *reinterpret_cast<const Extension*>(block + sizeof(LegacyRecord))
                             : asBlock(block).extension;
}

// Each length stops just before the checksum field, so a checksum never covers itself.
constexpr UINT32 kLegacyCrcBytes = offsetof(LegacyRecord, local.checksum);
constexpr UINT32 kLocalCrcBytes = offsetof(LocalPart, checksum);
constexpr UINT32 kExtensionCrcBytes = offsetof(Extension, checksum);
// What a reader or the disk's slot tells, never a record: the cache roles,
// and a newer format found in the disk's copies, which a record written
// here no longer has.
constexpr UINT32 kMemoryOnlyFlags = DIS::DIS_HARD_CACHE | DIS::DIS_SOFT_CACHE | DIS::DIS_UNKNOWN;

void writeLocal(const DIS::LogicalDiskContainer& container, UINT32 flags, LocalPart& local)
{
    // The flags come as a parameter because the caller strips the memory-only bits. The checksum
    // is left out, as it can be computed only once these fields are set.
    local.ldNum.Set(container.ldNum);
    local.logicalDiskBm.Set(container.logicalDiskBm);
    local.flags.Set(flags);
    local.iteration.Set(container.iteration);
    local.rmLba[0].Set(container.rmLba[0]);
    local.rmLba[1].Set(container.rmLba[1]);
    local.sig1.Set(container.sig1);
}

// A record of the old format that names no pack, for readers of that format.
void writeStub(UINT16 ldNum, LegacyRecord& stub)
{
    // The shift below needs a number under 32; LD 5 gives the bit 0x20.
    IXO_ASSERT_CMP("ldNum", ldNum, <, "sizeof(logicalDiskBm) * 8", sizeof(UINT32) * 8);
    stub.head.sig0.Set(DIS::kGlobalSignature);
    stub.head.version.Set(DIS::kLegacyDisVersion);
    stub.local.ldNum.Set(ldNum);
    stub.local.logicalDiskBm.Set(1U << ldNum);
    stub.local.sig1.Set(DIS::kLocalSignature);
    // Comes last because it covers the head and the local fields set above. Layout and pack id are
    // not set here and stay zero from writeBlock's memset, and isCurrentFormat relies on that zero
    // layout.
    stub.local.checksum.Set(GetCRC(&stub, kLegacyCrcBytes));
}

void writeGlobal(const DIS& dis, GlobalPart& global)
{
    // global.checksum is left to writeBlock, which computes it over the finished part.
    global.length.Set(dis.length);
    LegacyHead& head = global.head;
    head.sig0.Set(DIS::kGlobalSignature);
    head.version.Set(dis.version);
    head.layout.Set(dis.layout);
    head.idHigh.Set(dis.packId.idHigh);
    head.idLow.Set(dis.packId.idLow);
    head.generation.Set(dis.generation);
    head.logicalDiskBm.Set(dis.logicalDiskBm());
    head.criticalDiskBm.Set(dis.criticalDiskBm);
    memcpy(head.name, dis.name, sizeof head.name);
    for (UINT32 i = 0; i < DIS::kZisLocationCount; ++i) {
        global.zis[i].ld.Set(dis.zisLocation(i).ld);
        global.zis[i].rn.Set(dis.zisLocation(i).rn);
    }
}

} // namespace

UINT32 computeGlobalDisChecksum(const UINT8* block, UINT32 version, UINT32 length)
{
    if (version < DIS::global_checksum_dis_version) {
        return 0;
    }
    // A length read from a disk must be range-checked before it gets here, since a bad one trips
    // the assertion instead of returning an error.
    IXO_ASSERT_CMP("length", length, >=, "kMinGlobalLength", kMinGlobalLength);
    IXO_ASSERT_CMP("length", length, <=, "kMaxGlobalLength", kMaxGlobalLength);
    // `length` counts the 4-byte checksum too, so the usual 100 means 96 bytes are summed.
    return GetGPTCRC(block + kGlobalCrcStart, length - 4);
}

// Rounds the end of the checksummed bytes up to whole sectors, so one byte past a sector boundary
// counts as another sector.
UINT32 sectorsCovered(UINT32 length) { return (kGlobalCrcStart + length - 4 + kSectorBytes - 1) / kSectorBytes; }

bool isCurrentFormat(const UINT8* block)
{
    // A block of zeros has version 0, so it is taken as the old format and its signature then
    // reads as 0.
    const LegacyHead& stub = legacyRecord(block).head;
    return stub.version.Get() == DIS::kLegacyDisVersion && stub.layout.Get() == 0;
}

void readGlobal(const UINT8* block, DIS& dis)
{
    const bool current = isCurrentFormat(block);
    const LegacyHead& head = current ? asBlock(block).global.head : legacyRecord(block).head;
    // The old format has no global checksum or length, so it gets 0 and the default of 100.
    dis.checksum = current ? asBlock(block).global.checksum.Get() : 0;
    dis.length = current ? asBlock(block).global.length.Get() : DIS::kGlobalLength;
    dis.version = head.version.Get();
    dis.layout = head.layout.Get();
    dis.packId = DiskPackId(head.idHigh.Get(), head.idLow.Get());
    dis.generation = head.generation.Get();
    dis.setLogicalDiskBm(head.logicalDiskBm.Get());
    dis.criticalDiskBm = head.criticalDiskBm.Get();
    memcpy(dis.name, head.name, sizeof dis.name);
    for (UINT32 i = 0; i < DIS::kZisLocationCount; ++i) {
        const ZisPart& zis = asBlock(block).global.zis[i];
        // An old record yields region 0 for each location, which getZMInfo reports as
        // RM_ZISInvalidRegion.
        dis.zisLocation(i) = current ? DIS::ZisLocation{zis.ld.Get(), zis.rn.Get()} : DIS::ZisLocation{};
    }
}

UINT32 globalSignature(const UINT8* block)
{
    return (isCurrentFormat(block) ? asBlock(block).global.head : legacyRecord(block).head).sig0.Get();
}

void readLocal(const UINT8* block, UINT32 version, DIS::LogicalDiskContainer& container)
{
    const LocalPart& local = localPart(block, version);
    container.ldNum = local.ldNum.Get();
    container.logicalDiskBm = local.logicalDiskBm.Get();
    // Replaces all flags, including unusable-range bits found earlier; reading into a separate
    // container and merging with takeRecord keeps those.
    container.flags = local.flags.Get();
    container.iteration = local.iteration.Get();
    container.rmLba[0] = local.rmLba[0].Get();
    container.rmLba[1] = local.rmLba[1].Get();
    container.sig1 = local.sig1.Get();
    container.checksum = local.checksum.Get();
}

void readExtension(const UINT8* block, UINT32 version, DIS::LogicalDiskContainer& container)
{
    const Extension& ext = extension(block, version);
    container.sig3 = ext.sig3.Get();
    container.extVersion = ext.version.Get();
    container.extChecksum = ext.checksum.Get();
    memcpy(container.expungeReason, ext.expungeReason, sizeof container.expungeReason);
}

UINT32 localChecksum(const UINT8* block, UINT32 version)
{
    // The old checksum starts at the block's first byte and so covers the head as well; the
    // current one covers the local part alone.
    return isLegacy(version) ? GetCRC(block, kLegacyCrcBytes) : GetCRC(&asBlock(block).local, kLocalCrcBytes);
}

UINT32 extensionChecksum(const UINT8* block, UINT32 version)
{
    return GetCRC(&extension(block, version), kExtensionCrcBytes);
}

void writeBlock(DIS& dis, DIS::LogicalDiskContainer& container, UINT8* block)
{
    // Clears what an earlier use of the buffer left, so fields that are not set are written as
    // zero.
    memset(block, 0, DIS::kDisBlockBytes);
    Block& out = asBlock(block);
    writeStub(container.ldNum, out.stub);
    writeGlobal(dis, out.global);
    // Only the block loses the memory-only flags, the container keeps them: 0x05000001 is stored
    // as 0x00000001.
    writeLocal(container, container.flags & ~kMemoryOnlyFlags, out.local);
    Extension& ext = out.extension;
    ext.sig3.Set(container.sig3);
    ext.version.Set(container.extVersion);
    memcpy(ext.expungeReason, container.expungeReason, sizeof ext.expungeReason);

    // Each checksum is taken after its part is filled, and is also stored in the container or the
    // record, so both match the block just built.
    container.checksum = localChecksum(block, dis.version);
    out.local.checksum.Set(container.checksum);
    dis.checksum = computeGlobalDisChecksum(block, dis.version, dis.length);
    out.global.checksum.Set(dis.checksum);
    // kDisVersion makes extension() pick the block's own extension field, the one filled above.
    container.extChecksum = extensionChecksum(block, DIS::kDisVersion);
    ext.checksum.Set(container.extChecksum);
}

} // namespace disblock
