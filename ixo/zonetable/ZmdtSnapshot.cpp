// The zone metadata cache's snapshot: its area in zone 0, the two headers,
// taking a snapshot, restoring, showing, looking up and erasing one.
//
// Either header may fail its checksum (a torn write, a bad sector): an
// invalid header counts as the older one, so readers take the valid one
// and the next snapshot rebuilds the invalid one over its own list. Only
// when neither is valid is there no snapshot.
#include "ixo/zonetable/ZmdtSnapshot.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>

#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Trace.h"
#include "ixo/rangecache/HotZoneTable.h"
#include "ixo/rangecache/MemoryPool.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"

bool bZmdtSnapPeriodic = true;
ZmdtSnapEntry* zmdtSnapBuffer = nullptr;
bool zmdtSnapBufferBusy = false;

namespace {

using namespace zmdtsnap;
using Header = ZmdtSnapInfoHeader;
using Headers = std::optional<Header>[kHeaders];

constexpr UINT32 kSectorBytes = 512;
constexpr size_t kBufferAlignment = 512;
constexpr UINT32 kNoList = 0xFFFFFFFF;
constexpr UINT32 kUnitEntries = kUnitBytes / kEntrySize;

// Which header's list zmdtSnapBuffer holds as it is stored, or kNoList:
// a build replaces it, and so may a failed read.
UINT32 bufferList = kNoList;

bool usable(const Zone0UserInfo& info) { return info.length != 0 && info.version == kVersion; }

UINT32 headerOffset(const Zone0UserInfo& info, UINT32 index) { return info.startOffset + index * kSectorBytes; }

UINT32 checksumOf(Header header)
{
    header.headerChecksum.Set(0);
    return GetGPTCRC(&header, sizeof header);
}

void seal(Header& header) { header.headerChecksum.Set(checksumOf(header)); }

// A header as a new area has it, for list `index`.
Header freshHeader(UINT32 index, UINT32 generation)
{
    Header header;
    memset(static_cast<void*>(&header), 0, sizeof header);
    memcpy(header.signature, kSignature, sizeof header.signature);
    header.version.Set(kVersion);
    header.baseOffset.Set(kListBase[index]);
    header.maxEntries.Set(kMaxEntries);
    header.entrySize.Set(kEntrySize);
    header.generation.Set(generation);
    seal(header);
    return header;
}

// Its list lies where this firmware keeps it: the buffer holds it, and
// its units end inside the area.
bool hasOurGeometry(const Header& header, UINT32 index)
{
    return header.baseOffset.Get() == kListBase[index] && header.maxEntries.Get() == kMaxEntries &&
           header.entrySize.Get() == kEntrySize;
}

[[nodiscard]] StatusCode writeHeader(ZoneMetaDataTracker& cache, const Zone0UserInfo& info, UINT32 index,
                                     const Header& header)
{
    IOTracker iot(IOTracker::WRITE);
    const StatusCode status = cache.WriteThroughCache(&header, 1, info.zone, headerOffset(info, index), iot);
    const StatusCode committed = iot.commit();
    return status.failed() ? status : committed;
}

// The newest list: header 1 on equal generations; a valid header over an
// invalid one. kNoList when neither is valid.
UINT32 newerOf(const Headers& headers)
{
    if (!headers[0] || !headers[1]) {
        return headers[1] ? 1 : (headers[0] ? 0 : kNoList);
    }
    return headers[0]->generation.Get() <= headers[1]->generation.Get() ? 1 : 0;
}

// The list a snapshot replaces: the other one of the newer.
UINT32 olderOf(const Headers& headers)
{
    const UINT32 newer = newerOf(headers);
    return newer == kNoList ? kNoList : 1 - newer;
}

// The list buffer, made on first use.
bool haveBuffer()
{
    if (zmdtSnapBuffer == nullptr) {
        zmdtSnapBuffer = static_cast<ZmdtSnapEntry*>(memalign(kBufferAlignment, kListBytes));
    }
    return zmdtSnapBuffer != nullptr;
}

// The entries of a stored list, for reading. The shared buffer when it
// holds the list or may be filled; while the hints walk it (the lock let
// go), a buffer of the reader's own.
class StoredList {
public:
    [[nodiscard]] StatusCode Load(ZoneMetaDataTracker& cache, const Zone0UserInfo& info, UINT32 index,
                                  const Header& header)
    {
        if (bufferList == index && zmdtSnapBuffer != nullptr) {
            mEntries = zmdtSnapBuffer;
            return StatusCode::Success;
        }
        if (zmdtSnapBufferBusy) {
            mOwn.reset(static_cast<ZmdtSnapEntry*>(memalign(kBufferAlignment, kListBytes)));
            mEntries = mOwn.get();
        } else if (haveBuffer()) {
            mEntries = zmdtSnapBuffer;
            bufferList = kNoList;
        }
        if (mEntries == nullptr) {
            return StatusCode::OutOfSpace;
        }
        const StatusCode status = cache.ReadZmdtSnapBuffer(mEntries, info, header);
        if (status.ok() && mEntries == zmdtSnapBuffer) {
            bufferList = index;
        }
        return status;
    }
    ZmdtSnapEntry* entries() const { return mEntries; }

private:
    struct Free {
        void operator()(ZmdtSnapEntry* entries) const { free(entries); }
    };
    std::unique_ptr<ZmdtSnapEntry, Free> mOwn;
    ZmdtSnapEntry* mEntries = nullptr;
};

// The area and its headers for a reader: NotFound unless the area is in
// use and a header is valid.
struct ReaderView {
    Zone0UserInfo* info = nullptr;
    Headers headers;
};

[[nodiscard]] StatusCode openForReading(ZoneMetaDataTracker& cache, ReaderView& view)
{
    bool created = false;
    view.info = cache.GetZmdtSnapUserInfo(created, true);
    if (!usable(*view.info)) {
        return StatusCode::NotFound;
    }
    for (UINT32 index = 0; index < kHeaders; ++index) {
        view.headers[index] = cache.GetZmdtSnapHeader(*view.info, index);
    }
    return newerOf(view.headers) == kNoList ? StatusCode::NotFound : StatusCode::Success;
}

// The list a reader asked for: 0 or 1, or the newest for 2 and above.
UINT32 chosenList(const ReaderView& view, UINT32 which) { return which < kHeaders ? which : newerOf(view.headers); }

// Restore's question to the zone layers above, through the system's answers.
class SnapZones : public MemoryPool::LRU::ZmdtSnapZones {
public:
    bool Valid(UINT32 zone, IOTracker& iot) override { return zmdtSnapSystem().ZoneValid(zone, iot); }
    bool HoldsMetadata(UINT32 zone, IOTracker& iot) override { return zmdtSnapSystem().ZoneHoldsMetadata(zone, iot); }
};

// The list's units in order, each with its offset in the zone, until one fails.
template <class Transfer>
StatusCode forEachUnit(const Zone0UserInfo& info, const Header& header, Transfer transfer)
{
    const UINT32 units = header.maxEntries.Get() * header.entrySize.Get() / kUnitBytes;
    for (UINT32 unit = 0; unit < units; ++unit) {
        const StatusCode status = transfer(unit, info.startOffset + header.baseOffset.Get() + unit * kUnitBytes);
        if (status.failed()) {
            return status;
        }
    }
    return StatusCode::Success;
}

} // namespace

bool ZoneMetaDataTracker::IsZmdtSnapAvailable() { return usable(*Zone0InfoTable::GetInstance().GetEntry(kEntryIndex)); }

Zone0UserInfo* ZoneMetaDataTracker::GetZmdtSnapUserInfo(bool& created, bool noCreate)
{
    Zone0InfoTable& table = Zone0InfoTable::GetInstance();
    Zone0UserInfo* info = table.GetEntry(kEntryIndex);
    if (usable(*info)) {
        return info;
    }
    if (noCreate) {
        coutTrace << "ZMDT: No valid entry for ZMDT Snapshot in Zone0InfoTable...returning. " << std::endl;
        return info;
    }
    coutTrace << "ZMDT: No valid entry for ZMDT Snapshot in Zone0InfoTable...creating. " << std::endl;
    {
        IOTracker iot(IOTracker::WRITE);
        info = table.CreateEntry(kEntryIndex, kVersion, kAreaBytes, kSignature, iot);
        (void)iot.commit(); // an entry that did not reach the disk shows at the next load
    }
    if (!usable(*info)) {
        return info;
    }
    bufferList = kNoList;
    {
        IOTracker iot(IOTracker::READ);
        // Unchecked, as the headers below: what failed shows as invalid headers.
        (void)ClearZoneSection(info->zone, info->startOffset / kSectorBytes, info->length / kSectorBytes, iot, true);
        (void)iot.commit();
    }
    for (UINT32 index = 0; index < kHeaders; ++index) {
        (void)writeHeader(*this, *info, index, freshHeader(index, kFirstGeneration[index]));
    }
    created = true;
    coutTrace << "ZMDT: Created ZMDT snapshot area. " << std::endl;
    return info;
}

std::optional<ZmdtSnapInfoHeader> ZoneMetaDataTracker::GetZmdtSnapHeader(const Zone0UserInfo& info, UINT32 index)
{
    Header header;
    IOTracker iot(IOTracker::READ);
    const StatusCode status = ReadThroughCache(&header, 1, info.zone, headerOffset(info, index), iot);
    (void)iot.commit(); // a read transaction has nothing to make durable
    if (status.failed() || checksumOf(header) != header.headerChecksum.Get() || !hasOurGeometry(header, index)) {
        return std::nullopt;
    }
    return header;
}

StatusCode ZoneMetaDataTracker::ReadZmdtSnapBuffer(ZmdtSnapEntry* buffer, const Zone0UserInfo& info,
                                                   const ZmdtSnapInfoHeader& header)
{
    return forEachUnit(info, header, [&](UINT32 unit, UINT32 offset) {
        IOTracker iot(IOTracker::READ);
        const StatusCode status =
            ReadThroughCache(buffer + unit * kUnitEntries, kUnitBytes / kSectorBytes, info.zone, offset, iot);
        (void)iot.commit(); // a read transaction has nothing to make durable
        return status;
    });
}

StatusCode ZoneMetaDataTracker::WriteZmdtSnapBuffer(const ZmdtSnapEntry* buffer, const Zone0UserInfo& info,
                                                    const ZmdtSnapInfoHeader& header)
{
    if (header.maxEntries.Get() * header.entrySize.Get() < kUnitBytes) {
        return StatusCode::LastStatusCode;
    }
    return forEachUnit(info, header, [&](UINT32 unit, UINT32 offset) {
        IOTracker iot(IOTracker::WRITE);
        const StatusCode status =
            WriteThroughCache(buffer + unit * kUnitEntries, kUnitBytes / kSectorBytes, info.zone, offset, iot);
        const StatusCode committed = iot.commit();
        return status.failed() ? status : committed;
    });
}

StatusCode ZoneMetaDataTracker::CreateZmdtSnap(BgSched::BackgroundProcess& bgp, UINT32* count, bool& created, bool skip)
{
    if (count != nullptr) {
        *count = 0;
    }
    if (skip) {
        return StatusCode::Success;
    }
    ReentrantLockObject::LockInstance hold(&zmdtSnapLock());
    if (zmdtSnapBufferBusy) {
        coutTrace << "CreateZmdtSnap"
                  << ": buffer already busy" << std::endl;
        return StatusCode::Success;
    }
    created = false;
    if (!bZmdtSnapPeriodic) {
        return StatusCode::Success;
    }
    Zone0UserInfo* info = GetZmdtSnapUserInfo(created, false);
    if (!usable(*info)) {
        return StatusCode::NotFound;
    }
    Headers headers;
    for (UINT32 index = 0; index < kHeaders; ++index) {
        headers[index] = GetZmdtSnapHeader(*info, index);
    }
    const UINT32 older = olderOf(headers);
    if (older == kNoList) {
        return StatusCode::NotFound;
    }
    // An invalid header is built afresh, one generation above the other
    // once it is written.
    Header header = headers[older] ? *headers[older] : freshHeader(older, headers[1 - older]->generation.Get() - 1);
    if (!haveBuffer()) {
        return StatusCode::OutOfSpace;
    }
    bufferList = kNoList;
    StatusCode status = GetMemoryPool()->PopulateZmdtSnapBuffer(zmdtSnapBuffer, count, &header, bgp);
    if (status.failed()) {
        // Nothing of a failed build is written: the previous snapshot stays newest.
        return status;
    }
    header.dataChecksum.Set(0);
    status = WriteZmdtSnapBuffer(zmdtSnapBuffer, *info, header);
    if (status.ok()) {
        header.generation.Set(header.generation.Get() + 2);
        seal(header);
        status = writeHeader(*this, *info, older, header);
    }
    if (status.ok()) {
        bufferList = older;
    }
    zmdtSnapBufferBusy = true;
    (void)zmdtSnapHints().PopulateBFCAndTargetDefrag(&bgp, zmdtSnapBuffer, &header); // hints only
    zmdtSnapBufferBusy = false;
    return status;
}

StatusCode ZoneMetaDataTracker::RestoreZmdtSnap(UINT32* count)
{
    ReentrantLockObject::LockInstance hold(&zmdtSnapLock());
    if (count != nullptr) {
        *count = 0;
    }
    ReaderView view;
    StatusCode status = openForReading(*this, view);
    if (status.failed()) {
        return status;
    }
    const UINT32 newer = newerOf(view.headers);
    StoredList list;
    status = list.Load(*this, *view.info, newer, *view.headers[newer]);
    if (status.failed()) {
        return status;
    }
    coutTrace << "ZMDT::RestoreZmdtSnap: Populating ZMDT LRU List" << std::endl;
    SnapZones zones;
    status = GetMemoryPool()->PopulateZmdtSnapLruList(list.entries(), count, *view.headers[newer], *this, zones);
    if (status.failed()) {
        coutTrace << "ZMDT::RestoreZmdtSnap: Failed to populate ZMDT LRU List" << std::endl;
    }
    return status;
}

StatusCode ZoneMetaDataTracker::ShowZmdtSnap(std::ostream& os, UINT32 which)
{
    ReentrantLockObject::LockInstance hold(&zmdtSnapLock());
    ReaderView view;
    StatusCode status = openForReading(*this, view);
    const UINT32 index = status.ok() ? chosenList(view, which) : kNoList;
    if (index == kNoList || !view.headers[index]) {
        return StatusCode::NotFound;
    }
    StoredList list;
    status = list.Load(*this, *view.info, index, *view.headers[index]);
    if (status.failed()) {
        return status;
    }
    return ShowZmdtSnapLruList(os, list.entries(), *view.headers[index]) ? StatusCode::Success : StatusCode::NotFound;
}

StatusCode ZoneMetaDataTracker::LookupZmdtSnap(UINT32& which, UINT32 zone, UINT32 sector)
{
    ReentrantLockObject::LockInstance hold(&zmdtSnapLock());
    ReaderView view;
    StatusCode status = openForReading(*this, view);
    const UINT32 index = status.ok() ? chosenList(view, which) : kNoList;
    if (index == kNoList || !view.headers[index]) {
        return StatusCode::NotFound;
    }
    which = index;
    StoredList list;
    status = list.Load(*this, *view.info, index, *view.headers[index]);
    if (status.failed()) {
        return status;
    }
    return LookupZmdtSnapLruList(list.entries(), *view.headers[index], zone, sector) ? StatusCode::Success
                                                                                     : StatusCode::NotFound;
}

StatusCode ZoneMetaDataTracker::EraseZmdtSnap()
{
    ReentrantLockObject::LockInstance hold(&zmdtSnapLock());
    bufferList = kNoList;
    IOTracker iot(IOTracker::WRITE);
    const StatusCode status = Zone0InfoTable::GetInstance().EraseEntry(kEntryIndex, iot);
    const StatusCode committed = iot.commit();
    return status.failed() ? status : committed;
}

bool ShowZmdtSnapLruList(std::ostream& os, const ZmdtSnapEntry* buffer, const ZmdtSnapInfoHeader& header)
{
    const ZmdtSnapRuns runs(header);
    for (const ZmdtSnapRuns::Run& run : runs) {
        for (UINT32 slot = run.first; slot < run.end; ++slot) {
            ShowZmdtSnapCRO(os, buffer[slot].zone(), buffer[slot].offset(), buffer[slot].length());
        }
    }
    return runs.listCase != ZmdtSnapRuns::NoEntries;
}

void ShowZmdtSnapCRO(std::ostream& os, UINT32 zone, UINT32 offset, UINT32 length)
{
    os << zone << ":" << offset << ":" << length << std::endl;
}

bool LookupZmdtSnapLruList(const ZmdtSnapEntry* buffer, const ZmdtSnapInfoHeader& header, UINT32 zone, UINT32 sector)
{
    for (const ZmdtSnapRuns::Run& run : ZmdtSnapRuns(header)) {
        for (UINT32 slot = run.first; slot < run.end; ++slot) {
            if (LookupZmdtSnapCRO(zone, sector, buffer[slot].zone(), buffer[slot].offset(), buffer[slot].length())) {
                return true;
            }
        }
    }
    return false;
}

bool LookupZmdtSnapCRO(UINT32 zone, UINT32 sector, UINT32 entryZone, UINT32 entrySector, UINT32 entryLength)
{
    return zone == entryZone && entrySector <= sector && sector - entrySector < entryLength;
}
