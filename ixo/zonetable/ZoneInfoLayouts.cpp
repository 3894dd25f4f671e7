#include "ixo/zonetable/ZoneInfoLayouts.h"

#include <cstring>

namespace zis {

namespace {

template <class Record>
Record Load(const UINT8* block)
{
    Record record;
    std::memcpy(&record, block, sizeof record);
    return record;
}

void TakeTwoCopies(const TwoCopyFields& header, HeaderFields& fields)
{
    fields.flags = header.flags.Get();
    fields.tableOffset = header.tableOffset.Get();
    fields.entryCount = header.entryCount.Get();
    fields.zoneSize = header.zoneSize.Get();
    fields.disks[0] = header.primaryDisk.Get();
    fields.disks[1] = header.secondaryDisk.Get();
    fields.regions[0] = header.primaryRegion.Get();
    fields.regions[1] = header.secondaryRegion.Get();
    fields.hasTertiary = false;
}

using Entry = ZoneTable::ZoneTableEntry;

// Stripe blocks of zones laid out before version 9.
constexpr UINT32 kOldStripeBlockSize = 4096;

// The flag bits that keep their meaning in the version 6 to 8 flags word
// (MirrorOnly to InitComplete); Initializing is cleared on every load.
constexpr UINT32 kOldMeaningfulFlags = 0x1F;

UINT32 ConvertOldFlags(UINT32 stored) { return (stored & kOldMeaningfulFlags) | ((stored >> 6) & 0xFFFFFF) << 8; }

template <size_t Slots>
void TakeRegions(Entry& entry, const LE16 (&disks)[Slots], const LE32 (&regions)[Slots])
{
    for (size_t slot = 0; slot < ZoneTable::kMaxRegionSlots; ++slot) {
        entry.mLogicalDisk[slot] = slot < Slots ? disks[slot].Get() : 0;
        entry.mRegionNumber[slot] = slot < Slots ? regions[slot].Get() : 0;
    }
}

void ConvertV2(const EntryV2& record, Entry& entry)
{
    constexpr UINT32 kMetadataZoneBit = 0x80000000;
    const UINT32 word = record.zoneWord.Get();
    entry.mZoneNumber = word & ~kMetadataZoneBit;
    entry.mRedundancyType = record.type.Get();
    TakeRegions(entry, record.disks, record.regions);
    entry.mFlags = 0;
    entry.SetMetadata((word & kMetadataZoneBit) != 0);
    entry.SetMirrorOnly((word & kMetadataZoneBit) != 0);
    entry.SetInUse((record.inUse & 1) != 0);
    entry.SetPreinitialized((record.preinitialized & 1) != 0);
    entry.SetInitComplete((record.initComplete & 1) != 0);
}

template <class Record>
void ConvertFlagged(const Record& record, Entry& entry)
{
    entry.mZoneNumber = record.zone.Get();
    entry.mRedundancyType = record.type.Get();
    TakeRegions(entry, record.disks, record.regions);
    entry.mFlags = ConvertOldFlags(record.flags.Get());
}

} // namespace

bool DecodeHeader(const UINT8* block, HeaderFields& fields)
{
    fields = HeaderFields{};
    fields.version = Load<CommonHeader>(block).version.Get();
    switch (fields.version) {
    case 2:
    case 3:
    case 4:
        TakeTwoCopies(Load<HeaderV2>(block).copies, fields);
        fields.generation = 1;
        return true;
    case 5:
    case 6: {
        auto header = Load<HeaderV5>(block);
        TakeTwoCopies(header.copies, fields);
        fields.generation = header.generation.Get();
        return true;
    }
    case 7:
    case 8:
    case 9: {
        auto header = Load<HeaderV7>(block);
        fields.flags = header.mFlags.Get();
        fields.tableOffset = header.mTableOffset.Get();
        fields.entryCount = header.mEntryCount.Get();
        fields.zoneSize = header.mZoneSize.Get();
        fields.generation = header.mGeneration.Get();
        const LE16* disks[] = {&header.mPrimaryLD, &header.mSecondaryLD, &header.mTertiaryLD};
        const LE32* regions[] = {&header.mPrimaryRegion, &header.mSecondaryRegion, &header.mTertiaryRegion};
        for (int copy = 0; copy < 3; ++copy) {
            fields.disks[copy] = disks[copy]->Get();
            fields.regions[copy] = regions[copy]->Get();
        }
        fields.hasTertiary = true;
        return true;
    }
    default:
        return false;
    }
}

bool GenerationOf(const UINT8* block, UINT32& generation)
{
    HeaderFields fields;
    if (!DecodeHeader(block, fields)) {
        return false;
    }
    generation = fields.generation;
    return true;
}

UINT32 EntrySize(UINT32 version)
{
    if (version >= 2 && version <= 6) {
        return sizeof(EntryV2);
    }
    if (version == 7 || version == 8) {
        return sizeof(EntryV7);
    }
    return version == ZoneTable::ZoneInfoStructureHeader::kVersion ? ZoneTable::kEntrySize : 0;
}

bool ConvertEntry(UINT32 version, const UINT8* record, ZoneTable::ZoneTableEntry& entry)
{
    if (version == ZoneTable::ZoneInfoStructureHeader::kVersion) {
        std::memcpy(static_cast<void*>(&entry), record, sizeof entry);
    } else if (version >= 2 && version <= 5) {
        ConvertV2(Load<EntryV2>(record), entry);
    } else if (version == 6) {
        ConvertFlagged(Load<EntryV6>(record), entry);
    } else if (version == 7 || version == 8) {
        ConvertFlagged(Load<EntryV7>(record), entry);
    } else {
        return false;
    }
    if (version != ZoneTable::ZoneInfoStructureHeader::kVersion) {
        entry.mStripeBlockSize = kOldStripeBlockSize;
    }
    entry.SetInitializing(false);
    entry.LastWrittenTimestamp = 0;
    entry.SetSmallIOCount(0);
    return true;
}

const char* CopyName(unsigned int copy)
{
    static const char* const names[] = {"Primary", "Secondary", "Tertiary"};
    return copy < 3 ? names[copy] : "Unknown";
}

const char* CopyNameLower(unsigned int copy)
{
    static const char* const names[] = {"primary", "secondary", "tertiary"};
    return copy < 3 ? names[copy] : "unknown";
}

bool IsNewer(UINT32 a, UINT32 b) { return static_cast<INT32>(a - b) > 0; }

std::array<bool, 3> NewestCopies(const std::array<std::optional<UINT32>, 3>& generations)
{
    // The newest is a generation that no other is newer than. Three values
    // spread round the whole circle have none; the largest number wins then.
    std::optional<UINT32> newest;
    for (const auto& candidate : generations) {
        if (!candidate) {
            continue;
        }
        bool beaten = false;
        for (const auto& other : generations) {
            beaten = beaten || (other && IsNewer(*other, *candidate));
        }
        if (!beaten) {
            newest = candidate;
            break;
        }
    }
    if (!newest) {
        for (const auto& candidate : generations) {
            if (candidate && (!newest || *candidate > *newest)) {
                newest = candidate;
            }
        }
    }
    std::array<bool, 3> chosen{};
    for (size_t copy = 0; copy < chosen.size(); ++copy) {
        chosen[copy] = newest && generations[copy] == newest;
    }
    return chosen;
}

} // namespace zis
