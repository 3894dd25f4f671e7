#include "ixo/zonetable/Zone0InfoTable.h"

#include <algorithm>
#include <cstring>

#include "ixo/debug/DebugConsistencyCheck.h"
#include "ixo/foundation/Assert.h"

namespace {

constexpr unsigned long kTableLockLevel = 39;
constexpr UINT32 kAreaAlignment = 4096;

} // namespace

Zone0InfoTable& Zone0InfoTable::GetInstance()
{
    static Zone0InfoTable instance;
    return instance;
}

Zone0InfoTable::Zone0InfoTable() : mTableLock("lZone0Lock", kTableLockLevel)
{
    for (Zone0UserInfo& entry : mEntries) {
        MarkUnused(entry);
    }
}

void Zone0InfoTable::MarkUnused(Zone0UserInfo& entry)
{
    entry = {};
    entry.version = kUnusedVersion;
}

Zone0UserInfo* Zone0InfoTable::GetEntry(UINT32 index)
{
    IXO_ASSERT("tableEntry", index < kNumEntries);
    return &mEntries[index];
}

UINT32 Zone0InfoTable::EndOfAllocations() const
{
    UINT32 end = kTableBytes;
    for (const Zone0UserInfo& entry : mEntries) {
        if (entry.length != 0) {
            end = std::max(end, entry.startOffset + entry.length);
        }
    }
    return end;
}

Zone0UserInfo* Zone0InfoTable::CreateEntry(UINT32 index, UINT32 version, UINT32 length, const void* signature,
                                           IOTracker&)
{
    Zone0UserInfo* entry = GetEntry(index);
    LockObject::ExclusiveLockInstance hold(&mTableLock);
    if (entry->length != 0) {
        return entry;
    }
    entry->startOffset = EndOfAllocations();
    entry->length = (length + kAreaAlignment - 1) / kAreaAlignment * kAreaAlignment;
    entry->version = version;
    memcpy(entry->userSignature, signature, sizeof entry->userSignature);
    entry->zone = 0;
    return entry;
}

StatusCode Zone0InfoTable::EraseEntry(UINT32 index, IOTracker&)
{
    Zone0UserInfo* entry = GetEntry(index);
    LockObject::ExclusiveLockInstance hold(&mTableLock);
    MarkUnused(*entry);
    return StatusCode::Success;
}

namespace {

// The consistency battery reaches the table as "zoit".
ConsistencyCheck consistencyCheck("zoit", [](std::ostream& os, bool) {
    return Zone0InfoTable::GetInstance().internalConsistencyCheck(os);
});

} // namespace
