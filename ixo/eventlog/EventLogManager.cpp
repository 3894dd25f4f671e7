/*
 * Takes event texts into a pending list in memory and later moves them to a ring of records on the
 * disk pack, with a copy in a memory ring and, for a log with a flash path, in a flash file.
 * Posting only queues; the event dispatcher calls doEvent, which drains the list through
 * ProcessEvents. eventLogLock guards the list, while the processingEventList flag keeps the header
 * to one writer during disk writes done without the lock. Initialize comes first, then
 * LoadDiskPack, which finds, creates, repairs or upgrades the disk area.
 */
#include "ixo/eventlog/EventLogManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>

#include "ixo/debug/SystemStateQueries.h"
#include "ixo/eventlog/EventLogFlashFile.h"
#include "ixo/eventlog/EventLogStore.h"
#include "ixo/eventlog/SoftwareVersion.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/memory/DataWindow.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

Trace ELTraceVRBHFlow("eventlog", "vrbh", "flow", false);
Trace ELTraceVRBMFlow("eventlog", "vrbm", "flow", false);
Trace ELTraceVRBLFlow("eventlog", "vrbl", "flow", false);
Trace ELTraceErrorFlow("eventlog", "error", "flow", true);

bool EventLogManager::startedDispatcher = false;

namespace {

constexpr unsigned long kEventLogLockLevel = 0;
constexpr UINT32 kOldHeaderCRCBytes = 512;
constexpr UINT32 kOldVersion = 2;
constexpr UINT32 kBlockSize = 4096;
constexpr UINT32 kSectorsPerBlock = kBlockSize / kSectorSize;
// A record read locks two blocks from the one that holds the record.
constexpr UINT32 kRecordReadSectors = 2 * kSectorsPerBlock;
constexpr UINT16 kDiskPackVersionMinor = 37;
constexpr UINT16 kDiskPackVersionMajor = 0;

std::string Hex8(UINT32 value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    return text;
}

// A length of 0 means there is no entry. Version 2 counts as usable since LoadDiskPack can upgrade
// it; any other foreign version makes a writable load build a new area.
bool UsableEntry(const EventLogStore::Entry& entry)
{
    return entry.length != 0 && (entry.version == kOldVersion || entry.version == EventLogManager::kCurrentVersion);
}

void SleepOneSecond() { (void)vx::taskDelay(vx::sysClkRateGet()); }

} // namespace

// The checksum is taken with its own field at zero, as in WriteELMZoneHeaderData; the copy leaves
// the stored value in place for the caller to compare. A header that is not of the current version
// is covered only for its first 512 bytes.
UINT32 HeaderCRC(const ELMZoneInfoHeader& header)
{
    ELMZoneInfoHeader copy = header;
    copy.crc = 0;
    UINT32 length = header.version == EventLogManager::kCurrentVersion ? sizeof copy : kOldHeaderCRCBytes;
    return GetCRC(&copy, length);
}

// An old slot is a time stamp with the text right behind it. The record starts zeroed, so whatever
// the old slot does not supply is 0.
EVENT_LOG_RECORD RecordFromOldSlot(const UINT8* oldSlot)
{
    EVENT_LOG_RECORD record{};
    memcpy(&record.timeStamp, oldSlot, sizeof record.timeStamp);
    strncpy(record.text, reinterpret_cast<const char*>(oldSlot + sizeof record.timeStamp),
            EventLogManager::kMaxTextLength);
    return record;
}

EventLogManager::EventLogManager() : eventLogLock("lEventLogLock", kEventLogLockLevel) {}

EventLogManager::~EventLogManager()
{
    RemoveUploadFiles();
    for (EVENT_LOG_RECORD* record : pendingEvents) {
        delete record;
    }
    delete pELMZoneInfoHeader;
}

// Text beyond kMaxTextLength is cut off; the rest of the record stays zero, so no leftover memory
// reaches the disk.
void EventLogManager::MakeRecord(EVENT_LOG_RECORD& record, const char* text)
{
    record = {};
    record.timeStamp = static_cast<UINT32>(time(nullptr));
    memcpy(record.text, text, std::min<size_t>(strlen(text), kMaxTextLength));
}

void EventLogManager::PrintRecord(std::ostream& os, const EVENT_LOG_RECORD& record)
{
    time_t stamp = record.timeStamp;
    tm local{};
    localtime_r(&stamp, &local);
    char when[64];
    strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y: ", &local);
    os << when << std::string_view(record.text, strnlen(record.text, sizeof record.text)) << std::endl;
}

// `text` is copied, so the caller may reuse it at once. The record is printed before the lock is
// taken, which keeps slow output from holding up others. From push_back on the list owns the
// record, and whoever takes it off must free it.
void EventLogManager::PostEvent(const char* text)
{
    auto* record = new EVENT_LOG_RECORD;
    MakeRecord(*record, text);
    coutTrace << "ELM: ";
    PrintRecord(coutTrace, *record);
    {
        LockObject::ExclusiveLockInstance hold(&eventLogLock);
        // With no pack loaded nothing drains the list: keep the newest.
        if (pendingEvents.size() >= kMaxPendingEvents) {
            delete pendingEvents.front();
            pendingEvents.erase(pendingEvents.begin());
            ++droppedEvents;
        }
        pendingEvents.push_back(record);
    }
    if (diskPackLoaded) {
        // A full queue drops the event: the one queued writes the whole list.
        (void)EventManager::GetInstance()->NewEvent(ELM_POST_EVENT, false, reinterpret_cast<unsigned long>(this));
    }
}

void EventLogManager::PostEvent(const std::ostringstream& text) { PostEvent(text.str().c_str()); }

size_t EventLogManager::NumPendingEvents()
{
    LockObject::ExclusiveLockInstance hold(&eventLogLock);
    return pendingEvents.size();
}

void EventLogManager::PostToEventLog(const std::string& text)
{
    EventLogManager* log = systemEventLogs().eventLog;
    (log != nullptr ? log : this)->PostEvent(text.c_str());
}

// Returns with eventLogLock held and no writer at work; the caller must release it. The lock is
// given up during each sleep, because the writer needs it to take records off the list and to
// clear the flag: waiting with it held would never end.
void EventLogManager::LockOutWriter()
{
    eventLogLock.LockExclusive();
    while (processingEventList) {
        eventLogLock.LockRelease();
        SleepOneSecond();
        eventLogLock.LockExclusive();
    }
}

bool EventLogManager::SystemPackWritable() { return systemDiskPackLoaded() && !systemReadOnlyMode(); }

// `data` is the log that PostEvent queued the event for. While the pack cannot be written, the
// records stay on the list for a later event.
void EventLogManager::doEvent(EVENT_TYPE, void*, unsigned long data, void*)
{
    if (!SystemPackWritable()) {
        return;
    }
    reinterpret_cast<EventLogManager*>(data)->ProcessEvents();
}

// Drains the list oldest first. The lock is let go during each disk write, so PostEvent can add
// records meanwhile, and the same loop writes those too. processingEventList stays set throughout
// and keeps ChangeHeader, UnloadDiskPack and a second drain waiting in LockOutWriter.
void EventLogManager::ProcessEvents()
{
    LockOutWriter();
    if (BootLoopProtectionEnabled()) {
        // During boot-loop protection the events wait in memory. Once more than the limit are
        // waiting, protection is ended, but this branch returns without draining the list itself.
        if (pendingEvents.size() <= kBootLoopPendingLimit) {
            eventLogLock.LockRelease();
            return;
        }
        coutTrace << "ELM list size exceeds " << kBootLoopPendingLimit
                  << " so override boot-loop protection and enable ELM writing" << std::endl;
        eventLogLock.LockRelease();
        DisableBootloopProtection();
        return;
    }
    if (!diskPackLoaded || readOnlyLoad) {
        coutTrace << "ELM not loaded; not processing events" << std::endl;
        eventLogLock.LockRelease();
        return;
    }
    processingEventList = true;
    while (!pendingEvents.empty()) {
        std::unique_ptr<EVENT_LOG_RECORD> record(pendingEvents.front());
        pendingEvents.erase(pendingEvents.begin());
        eventLogLock.LockRelease();
        IOTracker iot(IOTracker::WRITE);
        // A record whose write failed is gone; the failure was traced.
        (void)PostEventToLog(*record, iot);
        (void)iot.commit();
        eventLogLock.LockExclusive();
    }
    processingEventList = false;
    eventLogLock.LockRelease();
}

// Runs with processingEventList set and the lock free; the flag is what protects the header and
// the indices changed here.
StatusCode EventLogManager::PostEventToLog(EVENT_LOG_RECORD& record, IOTracker& iot)
{
    ELMZoneInfoHeader& header = *pELMZoneInfoHeader;
    // A failed record write shows only in the traces: the header is
    // written, and its status reported, either way.
    (void)WriteThroughCache(&record, sizeof record, elmZone,
                            elmOffset + header.recordAreaOffset + header.recordSize * header.writeIndex, iot);
    // Equal indices mean an empty log, so one slot is always given up: with 8000 slots, a write to
    // slot 7999 moves writeIndex to 0, and if oldestIndex is 0 it goes to 1, dropping the oldest
    // record.
    header.writeIndex = (header.writeIndex + 1) % header.numRecords;
    if (header.writeIndex == header.oldestIndex) {
        header.oldestIndex = (header.oldestIndex + 1) % header.numRecords;
    }
    StatusCode status = WriteELMZoneHeaderData(iot);
    // The memory ring has an index of its own: a load fills it from slot 0 wherever the records
    // lie on disk, so its slots and the disk's need not match.
    cachedLog[cachedLogWriteIndex] = record;
    cachedLogWriteIndex = (cachedLogWriteIndex + 1) % kNumRecords;
    if (!flashPath.empty()) {
        EventLogFlashFile(flashPath).WriteRecord(record, eventFlashWriteCursor, flashOpenErrorReported);
    }
    return status;
}

// Makes an empty log: both indices are equal. headerSize must be set already, which LoadDiskPack
// does before it reads a header, and crc stays 0 until WriteELMZoneHeaderData fills it in. The
// signature and software version are cut to fit their fields.
void EventLogManager::InitHeader(ELMZoneInfoHeader* header)
{
    memset(header, 0, headerSize);
    memcpy(header->signature, signature.data(), std::min(signature.size(), sizeof header->signature));
    header->version = kCurrentVersion;
    header->writeIndex = 0;
    header->oldestIndex = 0;
    header->recordAreaOffset = kHeaderSize;
    header->numRecords = kNumRecords;
    header->recordSize = kRecordSize;
    header->unsafeBootCount = 0;
    const std::string software = version::rawSoftwareVersion();
    memcpy(header->swVersion, software.data(), std::min(software.size(), sizeof header->swVersion));
    header->diskPackVersionMinor = kDiskPackVersionMinor;
    header->diskPackVersionMajor = kDiskPackVersionMajor;
}

void EventLogManager::UpgradeHeader(ELMZoneInfoHeader* header, unsigned long writeIndex)
{
    InitHeader(header);
    header->writeIndex = static_cast<UINT32>(writeIndex);
}

// crc is cleared first because it lies within the bytes summed; HeaderCRC clears it the same way
// when the header is checked after a read.
StatusCode EventLogManager::WriteELMZoneHeaderData(IOTracker& iot)
{
    ELMZoneInfoHeader& header = *pELMZoneInfoHeader;
    header.crc = 0;
    header.crc = GetCRC(&header, headerSize);
    StatusCode status = store->WriteThroughCache(&header, headerSize / kSectorSize, elmZone, elmOffset, iot);
    if (status.failed()) {
        ELTraceErrorFlow << __FILE__ << ":" << __LINE__
                         << " Error: EventLogManager writing ELM zone header meta data failed! " << std::endl;
    }
    return status;
}

// `offset` and `length` are bytes, while the store locks sectors, so the range is widened to whole
// 4096-byte blocks. For offset 4000 and length 200 the end, 4200, is in the second block: start is
// sector 0, the count covers two blocks, and the data begins 4000 bytes into them. An end exactly
// on a block boundary takes in the next block as well.
StatusCode EventLogManager::WriteThroughCache(const void* buffer, unsigned long length, unsigned long zone,
                                              unsigned long offset, IOTracker& iot)
{
    ELTraceVRBLFlow << "Writing data through cache from Zone " << zone << " offset " << Hex8(offset) << " length "
                    << length << std::endl;
    const UINT64 start = offset / kBlockSize * kSectorsPerBlock;
    const UINT32 count = static_cast<UINT32>(((offset + length) / kSectorSize - start + kSectorsPerBlock) /
                                             kSectorsPerBlock * kSectorsPerBlock);
    return store->WriteLocked(buffer, length, zone, start, count, offset % kBlockSize, iot);
}

// Two blocks are locked because a record may begin near the end of one and run into the next.
// `length` lets FillRing read slots of the old size; it is capped at the size of a record.
StatusCode EventLogManager::ReadELMRecord(unsigned long slot, EVENT_LOG_RECORD& record, unsigned long length)
{
    const ELMZoneInfoHeader& header = *pELMZoneInfoHeader;
    const unsigned long offset = elmOffset + header.recordAreaOffset + header.recordSize * slot;
    IOTracker iot(IOTracker::READ);
    // A failed read leaves the caller's record as it was.
    EVENT_LOG_RECORD read{};
    StatusCode status =
        store->ReadLocked(&read, std::min<unsigned long>(length, sizeof read), elmZone,
                          offset / kBlockSize * kSectorsPerBlock, kRecordReadSectors, offset % kBlockSize, iot);
    if (status.ok()) {
        record = read;
    }
    return status;
}

// `change` edits the header in place and returns whether it has to be written. It runs without the
// lock but with the flag set, so it must not call anything that goes through LockOutWriter, which
// would wait for this very call.
StatusCode EventLogManager::ChangeHeader(const std::function<bool(ELMZoneInfoHeader&)>& change)
{
    LockOutWriter();
    if (pELMZoneInfoHeader == nullptr || readOnlyLoad) {
        eventLogLock.LockRelease();
        return StatusCode::DiskPackNotLoaded;
    }
    // Like the writer, keep every other header writer out with the flag,
    // so that posting never waits for the write.
    processingEventList = true;
    eventLogLock.LockRelease();
    StatusCode status = StatusCode::Success;
    if (change(*pELMZoneInfoHeader)) {
        IOTracker iot(IOTracker::WRITE);
        status = WriteELMZoneHeaderData(iot);
        (void)iot.commit();
    }
    LockObject::ExclusiveLockInstance hold(&eventLogLock);
    processingEventList = false;
    return status;
}

std::string EventLogManager::AreaText() const
{
    const ELMZoneInfoHeader& header = *pELMZoneInfoHeader;
    return std::to_string(elmZone) + " offset " + Hex8(elmOffset) + " " + std::to_string(header.numRecords) +
           " records @ " + std::to_string(header.recordSize) +
           " bytes = " + Hex8(header.numRecords * header.recordSize) + " version " + std::to_string(header.version);
}

void EventLogManager::ClearRing()
{
    memset(cachedLog, 0, sizeof cachedLog);
    cachedLogWriteIndex = 0;
}

// Copies the stored records from disk into the memory ring, oldest first from ring slot 0, so that
// cachedLogWriteIndex ends as the number copied. The caller holds the lock. False leaves the ring
// with the records read up to the failure.
bool EventLogManager::FillRing()
{
    const ELMZoneInfoHeader& header = *pELMZoneInfoHeader;
    const UINT32 slots = header.numRecords;
    const bool valid = header.writeIndex < slots && header.oldestIndex < slots;
    // Adding `slots` first keeps the unsigned value from going below zero once the log has
    // wrapped: writeIndex 5 and oldestIndex 6 of 8000 give 7999 records. Indices out of range
    // count as an empty log, and so does an area of 0 slots, which would otherwise divide by zero.
    const UINT32 stored = valid ? (header.writeIndex + slots - header.oldestIndex) % slots : 0;
    // An older area may hold more than the ring: keep the newest, in order,
    // one slot short of the ring so that it does not wrap onto itself.
    const UINT32 count = std::min(stored, kNumRecords - 1);
    const bool oldLayout = header.version != kCurrentVersion;
    cachedLogWriteIndex = 0;
    for (UINT32 i = 0; i < count; ++i) {
        // Counts back from writeIndex: with 10000 slots, writeIndex 100 and 7999 records to copy,
        // the first slot is (100 + 10000 - 7999) % 10000 = 2101.
        const UINT32 slot = (header.writeIndex + slots - count + i) % slots;
        EVENT_LOG_RECORD record;
        if (ReadELMRecord(slot, record, oldLayout ? kOldRecordSize : kRecordSize).failed()) {
            return false;
        }
        // For the old layout `record` holds the raw bytes of an old slot and has to be converted
        // before its fields mean anything.
        cachedLog[cachedLogWriteIndex] = oldLayout ? RecordFromOldSlot(reinterpret_cast<UINT8*>(&record)) : record;
        cachedLogWriteIndex = (cachedLogWriteIndex + 1) % kNumRecords;
    }
    return true;
}

// An empty `path` means a log without a flash copy. Only the log of zone 0 entry 4 posts the boot
// record, so logs with other entries do not repeat it.
StatusCode EventLogManager::Initialize(unsigned long zone0Entry, const char* areaSignature, const char* path)
{
    constexpr size_t kSignatureLength = 8;
    constexpr unsigned long kEventLogEntry = 4;
    zone0EntryId = zone0Entry;
    signature.assign(areaSignature, std::min(strlen(areaSignature), kSignatureLength));
    flashPath = path;
    // One handler serves every log, as each event carries the log it is meant for.
    if (!startedDispatcher) {
        EventManager::GetInstance()->AddHandlerStart(ELM_POST_EVENT, this, doEvent);
        startedDispatcher = true;
    }
    eventFlashWriteCursor = 0;
    ClearRing();
    if (zone0Entry == kEventLogEntry) {
        PostBootRecord();
    }
    flashOpenErrorReported = false;
    CreateUploadFiles();
    initialised = true;
    return StatusCode::Success;
}

// Only a file that cannot be opened is created anew. One whose cursor cannot be read is kept, and
// writing starts at slot 0.
void EventLogManager::LoadFlashFile()
{
    EventLogFlashFile file(flashPath);
    UINT32 cursor = 0;
    int error = 0;
    switch (file.ReadCursor(cursor, error)) {
    case EventLogFlashFile::ReadResult::Read:
        eventFlashWriteCursor = cursor;
        return;
    case EventLogFlashFile::ReadResult::OpenFailed:
        coutTrace << "Unable to open the eventLog file in flash - creating: " << flashPath << std::endl;
        // A file that cannot be created leaves the log without a flash
        // copy: each write then reports the open failure once.
        (void)file.Create(eventFlashWriteCursor);
        return;
    default:
        coutTrace << "Unable to read cursor value from the eventLog file in flash: " << flashPath << " (" << error
                  << ")" << std::endl;
        eventFlashWriteCursor = 0;
        return;
    }
}

void EventLogManager::ReleaseHeader()
{
    delete pELMZoneInfoHeader;
    pELMZoneInfoHeader = nullptr;
}

// The flash cursor is loaded first, so it is known even when there is no store or the pack fails
// to load. diskPackLoaded is set only after the header and the ring are in place, because it lets
// PostEvent queue drains and ProcessEvents write.
StatusCode EventLogManager::LoadDiskPack(bool countBoots, bool readOnly)
{
    InitCRC();
    if (!flashPath.empty()) {
        LoadFlashFile();
    }
    store = eventLogStore();
    if (store == nullptr) {
        return StatusCode::DiskPackNotLoaded;
    }
    IXO_ASSERT("!diskPackLoaded", !diskPackLoaded);
    headerSize = kHeaderSize;
    pELMZoneInfoHeader = new ELMZoneInfoHeader{};
    readOnlyLoad = readOnly;
    StatusCode result = ReadELMZoneInfoData(readOnly);
    if (result.ok() && !readOnly && pELMZoneInfoHeader->version != kCurrentVersion) {
        result = UpgradeELM();
    }
    if (result.failed()) {
        ReleaseHeader();
        return result;
    }
    {
        LockObject::ExclusiveLockInstance hold(&eventLogLock);
        if (!FillRing()) {
            ELTraceErrorFlow << "ELM: the ring holds the records read before a failed read" << std::endl;
        }
    }
    diskPackLoaded = true;
    if (countBoots && !readOnly) {
        const std::string message = AccountUnsafeBoots();
        if (!message.empty()) {
            PostToEventLog(message);
        }
    }
    return StatusCode::Success;
}

// A header that fails the signature, checksum or version test is replaced by an empty one on a
// writable load, which puts the old records out of reach. It then has the current version, so
// LoadDiskPack does not go on to upgrade it. A read-only load returns the reason instead.
StatusCode EventLogManager::ReadELMZoneInfoData(bool readOnly)
{
    bool created = false;
    const EventLogStore::Entry entry = GetELMZone0InfoTable(created, readOnly);
    if (!UsableEntry(entry)) {
        // Written, the entry is unused only when zone 0 had no room for it.
        return readOnly ? StatusCode::ReadOnlyMode : StatusCode::OutOfSpace;
    }
    ELMZoneInfoHeader& header = *pELMZoneInfoHeader;
    {
        IOTracker iot(IOTracker::READ);
        StatusCode status = store->ReadThroughCache(&header, headerSize / kSectorSize, elmZone, elmOffset, iot);
        if (status.failed()) {
            ELTraceErrorFlow << __FILE__ << ":" << __LINE__
                             << " Error: EventLogManager reading event log zone config meta data failed!" << std::endl;
            return status;
        }
    }
    StatusCode check = StatusCode::Success;
    if (memcmp(header.signature, signature.data(), std::min(signature.size(), sizeof header.signature)) != 0) {
        ELTraceErrorFlow << "Corrupted event log zone 0 table" << std::endl;
        check = StatusCode::CorruptedZone0Entry;
    }
    const UINT32 crc = HeaderCRC(header);
    if (crc != header.crc) {
        tracef(ELTraceErrorFlow, "ELM: Bad checksum, actual 0x%08lx stored 0x%08lx\n", static_cast<unsigned long>(crc),
               static_cast<unsigned long>(header.crc));
        check = StatusCode::BadMetadataCRC;
    }
    // Only the current layout and the one before it can be read.
    if (check.ok() && header.version != kCurrentVersion && header.version != kOldVersion) {
        check = StatusCode::BadMetadata;
    }
    if (check.failed()) {
        std::ostringstream name;
        name << check;
        if (readOnly) {
            // A pack opened read-only is not written, not even to repair it.
            coutTrace << "ELM: Corrupted ELM Header - not repaired on a read-only load (error : " << name.str() << ")"
                      << std::endl;
            return check;
        }
        created = true;
        InitHeader(&header);
        IOTracker iot(IOTracker::WRITE);
        (void)WriteELMZoneHeaderData(iot); // a failed write is traced
        (void)iot.commit();
        PostToEventLog("ELM: Corrupted ELM Header - recreated (error : " + name.str() + ")");
    }
    if (created) {
        PostToEventLog("ELM: created metadata in zone " + AreaText());
    }
    return StatusCode::Success;
}

bool EventLogManager::ClearArea(UINT32 length, const char* failure)
{
    IOTracker iot(IOTracker::READ);
    StatusCode status = store->ClearSectors(elmZone, elmOffset / kSectorSize, length / kSectorSize, iot);
    (void)iot.commit();
    if (status.failed()) {
        ELTraceErrorFlow << __FILE__ << ":" << __LINE__ << failure << std::endl;
        return false;
    }
    return true;
}

// Sets elmZone and elmOffset for the header read that follows. Without a usable entry, a writable
// load reserves a new area, clears it and writes an empty header. If the clearing or the header
// write fails, the entry is returned all the same with `created` false, and the caller's header
// checks decide.
EventLogStore::Entry EventLogManager::GetELMZone0InfoTable(bool& created, bool readOnly)
{
    created = false;
    EventLogStore::Entry entry = store->GetEntry(zone0EntryId);
    if (UsableEntry(entry)) {
        elmZone = entry.zone;
        elmOffset = entry.startOffset;
        return entry;
    }
    if (readOnly) {
        return entry;
    }
    {
        IOTracker iot(IOTracker::WRITE);
        // An entry in use with a layout this log cannot read may be of any
        // size: make room for a whole area instead of writing past it.
        if (entry.length != 0) {
            (void)store->EraseEntry(zone0EntryId, iot); // a failed write leaves the entry free in memory all the same
        }
        entry = store->CreateEntry(zone0EntryId, kCurrentVersion, kAreaSize, signature.data(), iot);
        (void)iot.commit();
    }
    if (entry.length == 0) {
        ELTraceErrorFlow << "ELM: no room in zone 0 for entry " << zone0EntryId << std::endl;
        return entry;
    }
    elmZone = entry.zone;
    elmOffset = entry.startOffset;
    if (!ClearArea(entry.length, " 1. Error: EventLogManager writing event log zone config meta data failed!")) {
        return entry;
    }
    IOTracker iot(IOTracker::WRITE);
    InitHeader(pELMZoneInfoHeader);
    StatusCode status = WriteELMZoneHeaderData(iot);
    (void)iot.commit();
    if (status.ok()) {
        created = true;
    } else {
        ELTraceErrorFlow << __FILE__ << ":" << __LINE__
                         << " 2. Error: EventLogManager writing event log zone config meta data failed!" << std::endl;
    }
    return entry;
}

// The order matters: with diskPackLoaded clear, a drain that starts later returns before it
// touches the header, and LockOutWriter waits for one already running. Only then is the header
// freed. Pending records are kept.
StatusCode EventLogManager::UnloadDiskPack()
{
    {
        LockObject::ExclusiveLockInstance hold(&eventLogLock);
        diskPackLoaded = false;
    }
    LockOutWriter();
    eventLogLock.LockRelease();
    ReleaseHeader();
    readOnlyLoad = false;
    ClearRing();
    return StatusCode::Success;
}

// The log is unloaded before the table, and the table is unloaded even when the log could not be
// loaded. The first argument to LoadDiskPack has no effect here, as a read-only load counts no
// boots.
void EventLogManager::DisplayEventLogReadOnly()
{
    EventLogStore* table = eventLogStore();
    if (table == nullptr || table->LoadTableReadOnly().failed()) {
        coutTrace << "Can't load Z0IT, so can't display event log" << std::endl;
        return;
    }
    if (LoadDiskPack(true, true).failed()) {
        coutTrace << "Can't load ELM metadata, so can't display event log" << std::endl;
    } else {
        DumpLog(std::cout, true);
        (void)UnloadDiskPack(); // always succeeds
    }
    (void)table->UnloadTable(); // always succeeds
}

// Rewrites an older area in the current layout; between the erase and the write the memory ring is
// what carries the records. A log longer than the ring keeps just its newest kNumRecords - 1
// records.
StatusCode EventLogManager::UpgradeELM()
{
    {
        LockObject::ExclusiveLockInstance hold(&eventLogLock);
        // Nothing is erased unless every old record was read.
        if (!FillRing()) {
            ELTraceErrorFlow << "ELM: can't read the old records - not upgraded" << std::endl;
            return StatusCode::InternalError;
        }
    }
    IOTracker rebuild(IOTracker::WRITE);
    if (store->EraseEntry(zone0EntryId, rebuild).failed()) {
        ELTraceErrorFlow << "ELM: can't erase ELM zone0 user area " << zone0EntryId << std::endl;
        return StatusCode::InternalError;
    }
    const EventLogStore::Entry entry =
        store->CreateEntry(zone0EntryId, kCurrentVersion, kAreaSize, signature.data(), rebuild);
    if (entry.length == 0) {
        ELTraceErrorFlow << "ELM: no room in zone 0 for entry " << zone0EntryId << std::endl;
        return StatusCode::InternalError;
    }
    elmZone = entry.zone;
    elmOffset = entry.startOffset;
    if (!ClearArea(entry.length,
                   " 1. Error: EventLogManager upgrade writing event log zone config meta data failed!")) {
        return StatusCode::InternalError;
    }
    // FillRing packed the records from ring slot 0, so its write index is both their number and
    // the next free slot on disk.
    UpgradeHeader(pELMZoneInfoHeader, cachedLogWriteIndex);
    if (WriteELMZoneHeaderData(rebuild).failed()) {
        ELTraceErrorFlow << __FILE__ << ":" << __LINE__
                         << " 2. Error: EventLogManager upgrade writing event log zone config meta data failed!"
                         << std::endl;
        (void)rebuild.commit(); // a transaction ends in its commit; the failure is the upgrade's to report
        return StatusCode::InternalError;
    }
    {
        constexpr UINT32 kRecordsBytes = kNumRecords * kRecordSize;
        DataWindow records(kRecordsBytes, 0, kRecordsBytes);
        records.ZeroInit();
        // Only the filled part of the ring is copied: with 300 records, 300 * kRecordSize bytes.
        // The window was zeroed, so the remaining slots go to disk empty.
        EventLogStore::CopyIntoWindow(records, 0, cachedLog, cachedLogWriteIndex * kRecordSize);
        IOTracker iot(IOTracker::READ);
        StatusCode status = store->WriteZone(elmZone, elmOffset + pELMZoneInfoHeader->recordAreaOffset, records, iot);
        (void)iot.commit();
        // After the erase the records exist only in memory: a lost write
        // must fail the upgrade, not pass as a converted log.
        if (status.failed()) {
            ELTraceErrorFlow << __FILE__ << ":" << __LINE__ << " ELM: upgrade writing the event log records failed!"
                             << std::endl;
            // The header staged in it: a transaction with writes ends in its commit.
            (void)rebuild.commit();
            return StatusCode::InternalError;
        }
    }
    (void)store->FlushDisks(rebuild); // a flush that fails leaves the data written
    (void)rebuild.commit();
    PostToEventLog("ELM: Upgraded ELM metadata to zone " + AreaText());
    return UpgradeFlashLog();
}

// Judges the layout by size alone: a full old file has 4 + 200 * 124 = 24804 bytes, well below the
// limit. A missing or already converted file is no failure; a failed conversion is, and
// LoadDiskPack then fails with it.
StatusCode EventLogManager::UpgradeFlashLog()
{
    if (flashPath.empty()) {
        coutTrace << "No flash copy of this event log to upgrade" << std::endl;
        return StatusCode::Success;
    }
    EventLogFlashFile file(flashPath);
    UINT32 size = 0;
    int error = 0;
    if (!file.Size(size, error)) {
        // Its layout cannot be told: leave it as it is.
        coutTrace << "Unable to find the size of the flash eventLog file - not upgraded: " << flashPath << " (" << error
                  << ")" << std::endl;
        return StatusCode::Success;
    }
    if (size > EventLogFlashFile::kLargestOldFileSize) {
        PostToEventLog("ELM: Skipped upgrading ELM flash log " + flashPath + " size " + std::to_string(size) +
                       " indicates we are already in new format");
        return StatusCode::Success;
    }
    StatusCode status = file.Convert(eventFlashWriteCursor);
    if (status.ok()) {
        PostToEventLog("ELM: Upgraded ELM flash log " + flashPath);
    }
    return status;
}
