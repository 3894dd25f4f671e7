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

template <class Record>
void TakeTwoCopies(const Record& header, HeaderFields& fields)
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

} // namespace

bool DecodeHeader(const UINT8* block, HeaderFields& fields)
{
    fields = HeaderFields{};
    fields.version = Load<CommonHeader>(block).version.Get();
    switch (fields.version) {
    case 2:
    case 3:
    case 4:
        TakeTwoCopies(Load<HeaderV2>(block), fields);
        fields.generation = 1;
        return true;
    case 5:
    case 6: {
        auto header = Load<HeaderV5>(block);
        TakeTwoCopies(header, fields);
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
