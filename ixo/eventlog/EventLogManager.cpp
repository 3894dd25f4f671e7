#include "ixo/eventlog/EventLogManager.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "ixo/foundation/CRC32.h"
#include "ixo/system/EventManager.h"

Trace ELTraceVRBHFlow("eventlog", "vrbh", "flow", false);
Trace ELTraceVRBMFlow("eventlog", "vrbm", "flow", false);
Trace ELTraceVRBLFlow("eventlog", "vrbl", "flow", false);
Trace ELTraceErrorFlow("eventlog", "error", "flow", true);

bool EventLogManager::startedDispatcher = false;

namespace {

constexpr unsigned long kEventLogLockLevel = 0;
constexpr UINT32 kOldHeaderCRCBytes = 512;

} // namespace

UINT32 HeaderCRC(const ELMZoneInfoHeader& header)
{
    ELMZoneInfoHeader copy = header;
    copy.crc = 0;
    UINT32 length = header.version == EventLogManager::kCurrentVersion ? sizeof copy : kOldHeaderCRCBytes;
    return GetCRC(&copy, length);
}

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
    for (EVENT_LOG_RECORD* record : pendingEvents) {
        delete record;
    }
    delete pELMZoneInfoHeader;
}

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

StatusCode EventLogManager::Initialize(unsigned long zone0Entry, const char* areaSignature, const char* path)
{
    constexpr size_t kSignatureLength = 8;
    zone0EntryId = zone0Entry;
    signature.assign(areaSignature, std::min(strlen(areaSignature), kSignatureLength));
    flashPath = path;
    initialised = true;
    return StatusCode::Success;
}
