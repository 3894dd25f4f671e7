/*
 * Keeps an image of the table that divides zone 0 into areas for their owners, and stores it whole
 * in the first sectors of that zone through the zone metadata cache. Loading reads the table,
 * upgrades versions 2 and 3 and then validates it; only a clear-disk request lets an empty table
 * take its place. Creating, erasing or re-versioning an entry changes the image under mTableLock
 * and writes it with a new checksum in the caller's transaction, which the caller commits. Owners
 * hold pointers straight into the image, so they see each change at once.
 */
#include "ixo/zonetable/Zone0InfoTable.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <vector>

#include "ixo/debug/DebugConsistencyCheck.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/regionmanager/StorageSystem.h"
#include "ixo/zonetable/Zone0InfoTableTraces.h"
#include "ixo/zonetable/Zone0Links.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"

namespace {

constexpr unsigned long kTableLockLevel = 39;
constexpr UINT32 kAreaAlignment = 4096;
constexpr unsigned long kTableSectors = Zone0InfoTable::kTableBytes / kSectorSize;
constexpr UINT8 kSignature[8] = {'I', 'n', 'f', 'o', 'T', 'a', 'b', 'l'};
// An upgrade from version 2 clears the entries from this index on and keeps those below it.
constexpr UINT32 kFirstVersion2Entry = 9;

// Rounds up to whole 4096-byte pages: 0x1400 + 0xFFF = 0x23FF, which gives 0x2000, while 0x2000
// stays 0x2000.
UINT32 alignUp(UINT32 bytes) { return (bytes + kAreaAlignment - 1) / kAreaAlignment * kAreaAlignment; }
UINT32 alignDown(UINT32 bytes) { return bytes / kAreaAlignment * kAreaAlignment; }

// A zero length is what marks an entry as free: CreateEntry fills only such entries and the space
// map skips them.
void markUnused(Zone0UserInfo& entry)
{
    entry = {};
    entry.version = Zone0InfoTable::kUnusedVersion;
}

void post(const std::string& text) { baseHooks().postEvent(text.c_str()); }

// Asked anew for each transfer and may be null; reading and writing the table then return
// NotExecuted.
ZoneMetaDataTracker* cache() { return zone0Links().MetaDataCache(); }

// The buffer must already be kTableBytes long, as the whole table is read into it.
StatusCode readTable(std::vector<UINT8>& buffer)
{
    ZoneMetaDataTracker* tracker = cache();
    if (tracker == nullptr) {
        return StatusCode::NotExecuted;
    }
    IOTracker iot(IOTracker::READ);
    return tracker->ReadThroughCache(buffer.data(), kTableSectors, 0, 0, iot);
}

} // namespace

Zone0InfoTable& Zone0InfoTable::GetInstance()
{
    static Zone0InfoTable instance;
    return instance;
}

Zone0InfoTable::Zone0InfoTable() : mImage{}, mTableLock("lZone0Lock", kTableLockLevel) {}

// Zeroing the image gives every entry length 0, so pointers handed out by GetEntry stay valid but
// show their areas as not in use.
StatusCode Zone0InfoTable::UnloadDiskPack()
{
    mLoaded = false;
    mImage = {};
    return StatusCode::Success;
}

// Returns a pointer into the image, not a copy, and takes no lock. It is never null: whether the
// entry is in use shows in its length and version.
Zone0UserInfo* Zone0InfoTable::GetEntry(UINT32 index)
{
    IXO_ASSERT("tableEntry", index < kNumEntries);
    return &mImage.entries[index];
}

bool Zone0InfoTable::SignatureValid() const { return memcmp(mImage.signature, kSignature, sizeof kSignature) == 0; }

void Zone0InfoTable::ReportBadSignature() const
{
    coutTrace << "Zone0InfoTable::Validate returning BadSignature; Z0IT_SIGNATURE=" << z0itSignatureText(kSignature)
              << "; found=" << z0itSignatureText(mImage.signature) << std::endl;
}

// The caller holds mTableLock. WriteZ0IT takes it first, while the entry operations already have
// it for their change to the image.
StatusCode Zone0InfoTable::WriteHeld(IOTracker& iot)
{
    // The checksum covers its own field, so the field must be 0 while it is computed; Validate
    // does the same. The size is capped because it may have come from the disk.
    mImage.crc = 0;
    mImage.crc = GetGPTCRC(&mImage, std::min(mImage.size, kImageBytes));
    // The image is padded with zeros to the full table, since the transfer moves whole sectors.
    std::vector<UINT8> buffer(kTableBytes, 0);
    memcpy(buffer.data(), &mImage, sizeof mImage);
    if (!SignatureValid()) {
        coutTrace << "Asked to write Z0IT with bad signature " << z0itSignatureText(mImage.signature) << std::endl;
        IXO_ASSERT("!badZ0ITSig", SignatureValid());
    }
    ZoneMetaDataTracker* tracker = cache();
    if (tracker == nullptr) {
        return StatusCode::NotExecuted;
    }
    return tracker->WriteThroughCache(buffer.data(), kTableSectors, 0, 0, iot);
}

StatusCode Zone0InfoTable::WriteZ0IT(IOTracker& iot)
{
    LockObject::ExclusiveLockInstance hold(&mTableLock);
    return WriteHeld(iot);
}

// The commit runs even after a failed write, and the write's own failure is the one reported.
StatusCode Zone0InfoTable::WriteInOwnTransaction()
{
    IOTracker iot(IOTracker::WRITE);
    const StatusCode written = WriteZ0IT(iot);
    const StatusCode committed = iot.commit();
    return written.failed() ? written : committed;
}

// Checks signature, size and checksum in that order. version3Crc selects the checksum function
// that a version 3 table was stored with; WriteHeld uses the other one.
StatusCode Zone0InfoTable::Validate(bool version3Crc, bool readOnly)
{
    z0itTraceVRBMFlow << "Validate Zone0InfoTable" << std::endl;
    if (!SignatureValid()) {
        ReportBadSignature();
        return StatusCode::BadSignature;
    }
    InitCRC();
    // A stored checksum of 0 means the table has none yet, so there is nothing to compare.
    if (mImage.crc == 0) {
        mImage.size = kImageBytes;
        // A pack shown read-only is never written: the table is taken as it is.
        if (!readOnly) {
            (void)WriteInOwnTransaction(); // a table that stays unchecksummed is accepted again next time
        }
        return StatusCode::Success;
    }
    // Must come before the checksum, which reads as many bytes as this field says.
    if (mImage.size > kImageBytes) {
        tracef(z0itTraceErrorFlow, "Z0IT: Bad size %lu, at most %lu\n", static_cast<unsigned long>(mImage.size),
               static_cast<unsigned long>(kImageBytes));
        return StatusCode::BadMetadata;
    }
    const UINT32 stored = mImage.crc;
    mImage.crc = 0;
    const UINT32 actual = version3Crc ? GetCRC(&mImage, mImage.size) : GetGPTCRC(&mImage, mImage.size);
    // Put back before the comparison, so the image keeps its stored checksum whatever the result.
    mImage.crc = stored;
    if (actual != stored) {
        tracef(z0itTraceErrorFlow, "Z0IT: Bad checksum, actual 0x%08lx stored 0x%08lx\n",
               static_cast<unsigned long>(actual), static_cast<unsigned long>(stored));
        return StatusCode::BadMetadataCRC;
    }
    return StatusCode::Success;
}

// Changes only the image; the caller sees to the write. The size now spans the whole image, so the
// next checksum covers all entries.
void Zone0InfoTable::UpgradeFrom(UINT32 oldVersion)
{
    std::ostringstream text;
    text << "Z0IT: upgrade Z0IT from v" << oldVersion << " to v" << kVersion;
    post(text.str());
    mImage.numEntries = kNumEntries;
    mImage.size = kImageBytes;
    mImage.version = kVersion;
}

void Zone0InfoTable::MarkZoneZero()
{
    Zone0Links& links = zone0Links();
    // One transaction serves the queries and the changes below and is committed once at the end.
    // Each mark is tested first, so the event is posted only when a mark was absent.
    IOTracker iot(IOTracker::WRITE);
    const std::string marked = "Z0IT: upgrade zone 0 to MirrorOnly/Metadata";
    // The zone manager reports its own failures; the next load marks again.
    if (!links.IsMirrorOnly(0, iot)) {
        (void)links.SetMirrorOnly(0, iot);
        post(marked);
    }
    if (!links.IsMetadata(0, iot)) {
        (void)links.SetMetadata(0, iot);
        post(marked);
    }
    RecoveryBlock::_ZISRecovery::_ZoneOwnership owner{};
    owner.owner.Set(RecoveryBlock::_ZISRecovery::_ZoneOwnership::Z0IT);
    (void)links.SetZoneOwnership(0, owner, iot);
    (void)iot.commit();
}

StatusCode Zone0InfoTable::LoadZ0IT(bool readOnly)
{
    // Matters only when the read fails: a successful one overwrites the whole image, signature
    // included.
    memcpy(mImage.signature, kSignature, sizeof kSignature);
    std::vector<UINT8> buffer(kTableBytes, 0);
    const StatusCode read = readTable(buffer);
    if (read.failed()) {
        return read;
    }
    memcpy(&mImage, buffer.data(), sizeof mImage);
    // The read worked, yet this returns a failure code: LoadDiskPack takes ReadOnlyMode as leave
    // to go on to validation, while the upgrade and the marking of zone 0, which write, are
    // skipped.
    if (readOnly) {
        return StatusCode::ReadOnlyMode;
    }
    // Without a clear-disk request an empty table must not replace what
    // the pack holds: the load stops here and writes nothing.
    if (!SignatureValid() && !storageSystem().ClearDiskRequested()) {
        ReportBadSignature();
        return StatusCode::BadSignature;
    }
    if (mImage.version == 2) {
        for (UINT32 entry = kFirstVersion2Entry; entry < kNumEntries; ++entry) {
            markUnused(mImage.entries[entry]);
        }
        // Left unwritten: the validation rewrites a table whose stored CRC is 0.
        UpgradeFrom(2);
    } else if (mImage.version == 3) {
        // A version 3 table is checked with its own checksum before anything in it changes.
        const StatusCode valid = Validate(true, false);
        if (valid.failed()) {
            return valid;
        }
        // The write that follows recomputes the checksum in the image before it goes to the disk,
        // so the validation in LoadDiskPack matches even if that write is lost.
        UpgradeFrom(3);
        (void)WriteInOwnTransaction(); // the next load upgrades again when this write is lost
    }
    MarkZoneZero();
    return StatusCode::Success;
}

StatusCode Zone0InfoTable::LoadDiskPack(bool readOnly)
{
    const StatusCode read = LoadZ0IT(readOnly);
    if (read.failed() && read.value != StatusCode::ReadOnlyMode) {
        return read;
    }
    mLoaded = true;
    const StatusCode valid = Validate(false, readOnly);
    if (valid.value != StatusCode::BadSignature) {
        return valid;
    }
    if (readOnly) {
        mLoaded = false;
        return StatusCode::ReadOnlyMode;
    }
    // Reached only with a clear-disk request: without one, LoadZ0IT has already stopped at the bad
    // signature.
    return InitializeDiskPack();
}

StatusCode Zone0InfoTable::InitializeDiskPack()
{
    IXO_ASSERT("SystemManager::GetInstance().clearDiskRequested()", storageSystem().ClearDiskRequested());
    mImage = {};
    memcpy(mImage.signature, kSignature, sizeof kSignature);
    mImage.size = kImageBytes;
    mImage.version = kVersion;
    mImage.numEntries = kNumEntries;
    for (Zone0UserInfo& entry : mImage.entries) {
        markUnused(entry);
    }
    return WriteInOwnTransaction();
}

// Lists the used ranges by start, with inclusive ends. The table itself is the first, so the map
// is never empty and no area is placed over the table.
Zone0InfoTable::SpaceMap Zone0InfoTable::getAllocatedSpaceMap() const
{
    SpaceMap map{{0, kTableBytes - 1, kTableIndex}};
    for (UINT32 index = 0; index < kNumEntries; ++index) {
        const Zone0UserInfo& entry = mImage.entries[index];
        if (entry.length != 0) {
            map.push_back({entry.startOffset, entry.startOffset + entry.length - 1, index});
        }
    }
    std::stable_sort(map.begin(), map.end(),
                     [](const z0itSpaceTracker& a, const z0itSpaceTracker& b) { return a.start < b.start; });
    return map;
}

// Looks for room between neighbouring ranges first and after the last one otherwise. An exact fit
// ends the search; failing that, the last gap that is large enough wins. The offset is set only on
// success.
StatusCode Zone0InfoTable::findZone0Space(UINT32 required, UINT32& offset) const
{
    IXO_ASSERT("!(required % SECTOR_SIZE)", required % kSectorSize == 0);
    const SpaceMap map = getAllocatedSpaceMap();
    IXO_ASSERT("!allocMap.empty ()", !map.empty());
    bool fitted = false;
    for (size_t i = 0; i + 1 < map.size(); ++i) {
        // The first page boundary after the inclusive end: 0x2FFF + 0xFFF = 0x3FFE, down to
        // 0x3000. If the next area starts at 0x5000, the gap is 0x2000.
        const UINT32 alignedEnd = alignDown(map[i].end + kAreaAlignment - 1);
        const UINT32 alignedStart = alignDown(map[i + 1].start);
        const UINT32 gap = alignedStart - alignedEnd;
        tracef(z0itTraceVRBLFlow,
               "entry ends at 0x%08lx aligned to 0x%08lx Next entry starts at 0x%08lx aligned down to 0x%08lx "
               "with gap 0x%08lx\n",
               static_cast<unsigned long>(map[i].end), static_cast<unsigned long>(alignedEnd),
               static_cast<unsigned long>(map[i + 1].start), static_cast<unsigned long>(alignedStart),
               static_cast<unsigned long>(gap));
        // When the aligned start lies below the aligned end, the unsigned gap has wrapped to a
        // huge value, so this test must come before the size is compared.
        if (alignedStart < alignedEnd || gap == 0) {
            tracef(z0itTraceVRBLFlow, "Z0IT: No gap after entry ending 0x%08lx\n",
                   static_cast<unsigned long>(alignedEnd));
            continue;
        }
        if (required <= gap) {
            offset = alignedEnd;
            fitted = true;
            tracef(z0itTraceVRBLFlow,
                   "Z0IT: Fitting into gap 0x%08lx between entry end 0x%08lx and entry start 0x%08lx\n",
                   static_cast<unsigned long>(gap), static_cast<unsigned long>(alignedEnd),
                   static_cast<unsigned long>(alignedStart));
            if (gap == required) {
                break;
            }
        }
    }
    if (fitted) {
        return StatusCode::Success;
    }
    const z0itSpaceTracker& last = map.back();
    const UINT32 alignedEnd = alignDown(last.end + kAreaAlignment - 1);
    const UINT32 zoneSize = SystemDrivePackInfo.mZoneSize;
    // The first test keeps the subtraction from wrapping. The second is strict, so an area ending
    // exactly at the zone's end is refused, in line with the assertion in CreateEntry.
    if (alignedEnd < zoneSize && required < zoneSize - alignedEnd) {
        offset = alignedEnd;
        tracef(z0itTraceVRBLFlow, "Z0IT: Fitting after end entry start 0x%08lx to aligned end 0x%08lx\n",
               static_cast<unsigned long>(last.start), static_cast<unsigned long>(alignedEnd));
        return StatusCode::Success;
    }
    z0itTraceErrorFlow << "Z0IT: NO SPACE for " << required << " bytes" << std::endl;
    return StatusCode::OutOfSpace;
}

// Returns the entry in every case, so the caller must look at its length and version to learn
// whether it got an area. An entry already in use comes back unchanged, whatever version or length
// was asked for.
Zone0UserInfo* Zone0InfoTable::CreateEntry(UINT32 index, UINT32 version, UINT32 length, const void* signature,
                                           IOTracker& iot)
{
    Zone0UserInfo* entry = GetEntry(index);
    LockObject::ExclusiveLockInstance hold(&mTableLock);
    if (entry->length != 0) {
        return entry;
    }
    const UINT32 entrySize = alignUp(length);
    UINT32 offset = 0;
    // Zone 0 of a pack of small regions cannot hold every area: the owner
    // sees the entry unused and fails its own load or save.
    if (findZone0Space(entrySize, offset).failed()) {
        return entry;
    }
    // The sum is taken in 64 bits so that it cannot wrap below the zone size.
    IXO_ASSERT("(offset + entrySize) < (SystemDrivePackInfo.mZoneSize)",
               UINT64{offset} + entrySize < SystemDrivePackInfo.mZoneSize);
    entry->startOffset = offset;
    entry->length = entrySize;
    entry->zone = 0;
    entry->version = version;
    memcpy(entry->userSignature, signature, sizeof entry->userSignature);
    const StatusCode written = WriteHeld(iot);
    if (written.failed()) {
        z0itTraceErrorFlow << "Z0IT: entry " << index << " not created, the table write failed: " << written
                           << std::endl;
        // Takes the entry back out of the image, so its owner does not use an area the stored
        // table lacks and the space can be given out again.
        markUnused(*entry);
        return entry;
    }
    std::ostringstream text;
    text << "Z0IT: creating entry " << index << " for " << z0itSignatureCharacters(entry->userSignature) << " in zone "
         << entry->zone << " offset 0x" << std::hex << std::setw(8) << std::setfill('0') << entry->startOffset
         << " entry size = 0x" << std::setw(8) << entry->length << " version " << std::dec << entry->version;
    post(text.str());
    return entry;
}

StatusCode Zone0InfoTable::EraseEntry(UINT32 index, IOTracker& iot)
{
    Zone0UserInfo* entry = GetEntry(index);
    // The text is built before the entry is cleared, which wipes the signature it prints.
    std::ostringstream text;
    text << "Z0IT: erasing entry " << index << " for " << z0itSignatureCharacters(entry->userSignature);
    post(text.str());
    LockObject::ExclusiveLockInstance hold(&mTableLock);
    markUnused(*entry);
    return WriteHeld(iot);
}

// Rewrites the table only; the area keeps its place, length and contents.
StatusCode Zone0InfoTable::UpdateVersionNumber(UINT32 index, UINT32 version, IOTracker& iot)
{
    Zone0UserInfo* entry = GetEntry(index);
    LockObject::ExclusiveLockInstance hold(&mTableLock);
    entry->version = version;
    return WriteHeld(iot);
}

namespace {

// The consistency battery reaches the table as "zoit".
ConsistencyCheck consistencyCheck("zoit", [](std::ostream& os, bool) {
    return Zone0InfoTable::GetInstance().internalConsistencyCheck(os);
});

} // namespace
