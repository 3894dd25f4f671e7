#include "ixo/eventlog/EventLogDumps.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/eventlog/EventLogFlashFile.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/ConsoleCommand.h"

namespace {

const char* const kDumpRule = "=====================================";
constexpr UINT32 kDefaultDumpLimit = 50;
constexpr size_t kTimestampResetIndent = 26;
constexpr unsigned kDiagnosticSafety = 110;

std::string localTimeText()
{
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[64];
    size_t length = strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local);
    return std::string(text, length);
}

void printGeneratedLine(std::ostream& os) { os << "zelko Event Log Generated on " << localTimeText() << std::endl; }

// "EventLog CREATED with s/w version : ..." without a line end.
void printCreatedLine(std::ostream& os, const ELMZoneInfoHeader& header)
{
    os << "EventLog CREATED with s/w version : "
       << std::string_view(header.swVersion, strnlen(header.swVersion, sizeof header.swVersion))
       << " with disk pack version : " << header.diskPackVersionMajor << "/" << header.diskPackVersionMinor;
}

// The report prints the logs itself.
void EventLogManagerDiags(std::ostream&) {}

DiagnosticHandler eventLogDiagnostics(EventLogManagerDiags, "EventLogmanager", kDiagnosticSafety);

} // namespace

std::ostream& EventLogManager::DumpCachedLog(std::ostream& os)
{
    // The writer takes a record off the pending list before the record is
    // in the ring: it is held off while both are read, as a listing of the
    // area holds it, or the record it is writing would be in neither.
    // Posting goes on meanwhile. In a dying process (locks bypassed) the
    // writer may be halted mid-write: the lists are read as they are.
    const bool holdOffWriter = !LockObjectBase::Bypassed();
    if (holdOffWriter) {
        LockOutWriter();
        processingEventList = true;
    }
    const std::vector<EVENT_LOG_RECORD> pending = CopyPendingLocked();
    if (holdOffWriter) {
        eventLogLock.LockRelease();
    }
    if (initialised) {
        auto header = std::make_unique<ELMZoneInfoHeader>();
        if (CopyHeader(*header)) {
            printCreatedLine(os, *header);
            os << std::endl << std::endl;
        }
        os << "Cached EventLog:" << std::endl;
        // Read once: without the hold a record written meanwhile would move
        // the walk's start.
        const UINT32 oldest = __atomic_load_n(&cachedLogWriteIndex, __ATOMIC_RELAXED);
        for (UINT32 i = 0; i < kNumRecords; ++i) {
            const EVENT_LOG_RECORD& record = cachedLog[(oldest + i) % kNumRecords];
            if (record.text[0] != 0) {
                PrintRecord(os, record);
            }
        }
    }
    os << std::endl << "Pre-log entries:" << std::endl << std::endl;
    for (const EVENT_LOG_RECORD& record : pending) {
        if (record.text[0] != 0) {
            PrintRecord(os, record);
        }
    }
    if (holdOffWriter) {
        LockObject::ExclusiveLockInstance hold(&eventLogLock);
        processingEventList = false;
    }
    return os;
}

bool EventLogManager::CopyHeader(ELMZoneInfoHeader& copy)
{
    // An unload releases the header only after it has cleared the flag
    // under the lock.
    LockObject::ExclusiveLockInstance hold(&eventLogLock);
    if (pELMZoneInfoHeader == nullptr) {
        return false;
    }
    copy = *pELMZoneInfoHeader;
    return true;
}

std::vector<EVENT_LOG_RECORD> EventLogManager::PendingRecords()
{
    LockObject::ExclusiveLockInstance hold(&eventLogLock);
    return CopyPendingLocked();
}

std::vector<EVENT_LOG_RECORD> EventLogManager::CopyPendingLocked() const
{
    std::vector<EVENT_LOG_RECORD> copy;
    copy.reserve(pendingEvents.size());
    for (const EVENT_LOG_RECORD* record : pendingEvents) {
        copy.push_back(*record);
    }
    return copy;
}

std::ostream& EventLogManager::DumpLog(std::ostream& os, bool readAnyway)
{
    DisableBootloopProtection();
    printGeneratedLine(os);
    os << kDumpRule << std::endl;
    LockOutWriter();
    if ((!diskPackLoaded && !readAnyway) || pELMZoneInfoHeader == nullptr) {
        eventLogLock.LockRelease();
        std::vector<EVENT_LOG_RECORD> pending = PendingRecords();
        if (!pending.empty()) {
            os << "DISK PACK NOT LOADED" << std::endl;
            for (const EVENT_LOG_RECORD& record : pending) {
                PrintRecord(os, record);
            }
        }
    } else {
        // The writer (and every other header writer) waits while the area
        // is read: only the indexes are taken under the lock, which posting
        // from I/O paths needs.
        processingEventList = true;
        const ELMZoneInfoHeader header = *pELMZoneInfoHeader;
        eventLogLock.LockRelease();
        const bool listed = PrintArea(os, header);
        LockObject::ExclusiveLockInstance hold(&eventLogLock);
        processingEventList = false;
        if (!listed) {
            return os;
        }
    }
    dumpHead = kAllRecords;
    dumpTail = kAllRecords;
    os << kDumpRule << std::endl;
    printGeneratedLine(os);
    return os;
}

bool EventLogManager::PrintArea(std::ostream& os, const ELMZoneInfoHeader& header)
{
    printCreatedLine(os, header);
    os << std::endl;
    const UINT32 slots = header.numRecords;
    // Indexes outside the area (a damaged header) list nothing.
    const bool valid = header.writeIndex < slots && header.oldestIndex < slots;
    const UINT32 count = valid ? (header.writeIndex + slots - header.oldestIndex) % slots : 0;
    os << "Num records: " << count << std::endl << std::endl;
    const UINT32 skip = count > dumpTail ? count - dumpTail : 0;
    UINT32 visited = 0;
    UINT32 previousStamp = 0;
    for (UINT32 slot = header.oldestIndex; visited < count; slot = (slot + 1) % slots) {
        EVENT_LOG_RECORD record;
        if (ReadELMRecord(slot, record).failed()) {
            ELTraceErrorFlow << __FILE__ << ":" << __LINE__ << " Error during cache lookup" << std::endl;
            return false;
        }
        if (visited > 0 && record.timeStamp < previousStamp) {
            os << std::string(kTimestampResetIndent, ' ') << "**** TIMESTAMP RESET BEFORE PREVIOUS TIMESTAMP ****"
               << std::endl;
        }
        previousStamp = record.timeStamp;
        if (++visited > skip) {
            PrintRecord(os, record);
        }
        if (visited == dumpHead) {
            break;
        }
    }
    return true;
}

std::ostream& EventLogManager::DumpFlashLog(std::ostream& os)
{
    if (!initialised) {
        return os;
    }
    if (flashPath.empty()) {
        return os << "No flash copy of this event log" << std::endl;
    }
    os << std::endl << "Flash EventLog: (N.B. This may not all relate to the current DiskPack)" << std::endl;
    const EventLogFlashFile file(flashPath);
    auto records = std::make_unique<EVENT_LOG_RECORD[]>(kNumRecords);
    UINT32 cursor = 0;
    int error = 0;
    const EventLogFlashFile::ReadResult result = file.ReadAll(cursor, records.get(), error);
    if (result != EventLogFlashFile::ReadResult::Read) {
        std::ostream& to = result == EventLogFlashFile::ReadResult::CursorUnreadable ? coutTrace : os;
        to << file.ReadFailureText(result, error) << std::endl;
        return os;
    }
    for (UINT32 i = 0; i < kNumRecords; ++i) {
        EVENT_LOG_RECORD& record = records[(cursor + i) % kNumRecords];
        if (record.text[0] == 0) {
            continue;
        }
        // The flash copy is printed as 7-bit text.
        record.text[sizeof record.text - 1] = 0;
        for (char& c : record.text) {
            c = static_cast<char>(c & 0x7F);
        }
        PrintRecord(os, record);
    }
    return os;
}

StatusCode EventLogManager::ClearLog()
{
    if (!diskPackLoaded) {
        return StatusCode::Success;
    }
    return ChangeHeader([](ELMZoneInfoHeader& header) {
        header.writeIndex = 0;
        header.oldestIndex = 0;
        return true;
    });
}

void EventLogManager::SaveEventLog(std::ostream&) {}

void EventLogManager::CreateUploadFiles()
{
    DiagnosticsUploadManager* upload = DiagnosticsUploadManager::GetInstance();
    binaryDiags = new EventLogBinaryDiags(signature.substr(0, signature.find(' ')) + ".bin", this);
    upload->files.push_back(binaryDiags);
    if (signature == ELSignature) {
        upload->files.push_back(new FlashLogBinaryDiags("FlashLog.bin", this));
    } else if (signature == UELSignature) {
        upload->files.push_back(new FlashLogBinaryDiags("UserFlashLog.bin", this));
    }
}

void EventLogManager::RemoveUploadFiles()
{
    std::vector<DiagnosticsUploadManager::DiagFile*>& files = DiagnosticsUploadManager::GetInstance()->files;
    std::erase_if(files, [this](DiagnosticsUploadManager::DiagFile* file) {
        auto* reader = dynamic_cast<EventLogRecordReader*>(file);
        if (reader == nullptr || reader->Log() != this) {
            return false;
        }
        delete reader;
        return true;
    });
    binaryDiags = nullptr;
}

// The upload readers.

EventLogRecordReader::EventLogRecordReader(std::string name, UINT32 type, EventLogManager* log)
    : BinaryDiagFile(std::move(name), type, kDataVersion, EventLogManager::kNumRecords), log(log)
{
}

int EventLogRecordReader::MinimumReadSize() const
{
    const int subHeader = readPtr == 0 ? kSubHeaderSize : 0;
    return BinaryDiagFile::MinimumReadSize() + subHeader;
}

int EventLogRecordReader::Read(void* buffer, int nbytes)
{
    if (complete) {
        return 0;
    }
    char* to = static_cast<char*>(buffer);
    int total = 0;
    if (readPtr == 0) {
        // The host chooses the chunk sizes: a first chunk too small for the
        // sub-header is refused, not split.
        if (nbytes < kSubHeaderSize) {
            errno = EINVAL;
            return -1;
        }
        memcpy(to, &subHeader, kSubHeaderSize);
        readPtr = kSubHeaderSize;
        total = kSubHeaderSize;
        StartRecords();
    }
    while (total < nbytes && !complete) {
        const char* from = reinterpret_cast<const char*>(&CurrentRecord()) + offsetInRecord;
        const int copied = std::min<int>(nbytes - total, EventLogManager::kRecordSize - offsetInRecord);
        memcpy(to + total, from, static_cast<size_t>(copied));
        total += copied;
        offsetInRecord += static_cast<UINT32>(copied);
        readPtr += static_cast<UINT32>(copied);
        if (offsetInRecord == EventLogManager::kRecordSize) {
            offsetInRecord = 0;
            NextRecord();
        }
    }
    return total;
}

EventLogManager::EventLogBinaryDiags::EventLogBinaryDiags(std::string name, EventLogManager* log)
    : EventLogRecordReader(std::move(name), kEventLog, log)
{
}

StatusCode EventLogManager::EventLogBinaryDiags::Open()
{
    (void)BinaryDiagFile::Open(); // always succeeds
    subHeader = {};
    auto header = std::make_unique<ELMZoneInfoHeader>();
    const bool loaded = log->diskPackLoaded && log->CopyHeader(*header);
    if (loaded) {
        subHeader.unsafeBootCount = header->unsafeBootCount;
        memcpy(subHeader.swVersion, header->swVersion, sizeof subHeader.swVersion);
        subHeader.diskPackVersion =
            static_cast<UINT32>(header->diskPackVersionMajor) << 16 | header->diskPackVersionMinor;
    }
    phase = !loaded;
    recordIndex = 0;
    stopIndex = 0;
    offsetInRecord = 0;
    ELTraceVRBLFlow << "EventLogBinaryDiags::Open" << std::endl;
    return StatusCode::Success;
}

StatusCode EventLogManager::EventLogBinaryDiags::Close()
{
    (void)BinaryDiagFile::Close(); // always succeeds
    ELTraceVRBLFlow << "EventLogBinaryDiags::Close " << std::endl;
    return StatusCode::Success;
}

int EventLogManager::EventLogBinaryDiags::Read(void* buffer, int nbytes)
{
    LockObject::ExclusiveLockInstance hold(&log->eventLogLock);
    // The writer may have taken pending records off the list since the
    // previous read.
    if (phase && readPtr != 0 && !complete && recordIndex >= log->pendingEvents.size()) {
        (void)Close(); // always succeeds
        return 0;
    }
    return EventLogRecordReader::Read(buffer, nbytes);
}

void EventLogManager::EventLogBinaryDiags::StartRecords()
{
    if (phase) {
        StartPending();
        return;
    }
    recordIndex = log->cachedLogWriteIndex;
    stopIndex = recordIndex;
    if (log->cachedLog[recordIndex].text[0] == 0) {
        recordIndex = 0;
    }
    // An empty ring sends no record.
    if (log->cachedLog[recordIndex].timeStamp == 0) {
        StartPending();
    }
}

void EventLogManager::EventLogBinaryDiags::StartPending()
{
    phase = true;
    recordIndex = 0;
    if (log->pendingEvents.empty()) {
        (void)Close(); // always succeeds
    }
}

const EVENT_LOG_RECORD& EventLogManager::EventLogBinaryDiags::CurrentRecord()
{
    return phase ? *log->pendingEvents[recordIndex] : log->cachedLog[recordIndex];
}

void EventLogManager::EventLogBinaryDiags::NextRecord()
{
    if (!phase) {
        recordIndex = (recordIndex + 1) % kNumRecords;
        if (recordIndex == stopIndex || log->cachedLog[recordIndex].timeStamp == 0) {
            if (recordIndex != stopIndex) {
                ELTraceVRBLFlow << "EventLogBinaryDiags: empty ring record " << recordIndex << std::endl;
            }
            StartPending();
        }
        return;
    }
    ++recordIndex;
    if (recordIndex >= log->pendingEvents.size() || log->pendingEvents[recordIndex]->timeStamp == 0) {
        (void)Close(); // always succeeds
    }
}

EventLogManager::FlashLogBinaryDiags::FlashLogBinaryDiags(std::string name, EventLogManager* log)
    : EventLogRecordReader(std::move(name), kFlashLog, log)
{
}

StatusCode EventLogManager::FlashLogBinaryDiags::Open()
{
    (void)BinaryDiagFile::Open(); // always succeeds
    const EventLogFlashFile file(log->flashPath);
    records = std::make_unique<EVENT_LOG_RECORD[]>(kNumRecords);
    int error = 0;
    const EventLogFlashFile::ReadResult result = file.ReadAll(stopIndex, records.get(), error);
    if (result != EventLogFlashFile::ReadResult::Read) {
        ELTraceVRBLFlow << file.ReadFailureText(result, error) << std::endl;
        records.reset();
        return StatusCode::FLASH_ReadFail;
    }
    recordIndex = records[stopIndex].timeStamp == 0 ? 0 : stopIndex;
    subHeader = {};
    offsetInRecord = 0;
    ELTraceVRBLFlow << "FlashLogBinaryDiags::Open " << std::endl;
    return StatusCode::Success;
}

StatusCode EventLogManager::FlashLogBinaryDiags::Close()
{
    (void)BinaryDiagFile::Close(); // always succeeds
    records.reset();
    ELTraceVRBLFlow << "FlashLogBinaryDiags::Close " << std::endl;
    return StatusCode::Success;
}

int EventLogManager::FlashLogBinaryDiags::Read(void* buffer, int nbytes)
{
    if (records == nullptr) {
        return 0;
    }
    return EventLogRecordReader::Read(buffer, nbytes);
}

void EventLogManager::FlashLogBinaryDiags::StartRecords()
{
    // An empty file sends no record.
    if (records[recordIndex].timeStamp == 0) {
        (void)Close(); // always succeeds
    }
}

const EVENT_LOG_RECORD& EventLogManager::FlashLogBinaryDiags::CurrentRecord() { return records[recordIndex]; }

void EventLogManager::FlashLogBinaryDiags::NextRecord()
{
    recordIndex = (recordIndex + 1) % kNumRecords;
    if (recordIndex == stopIndex || records[recordIndex].timeStamp == 0) {
        (void)Close(); // always succeeds
    }
}

// The console commands.

namespace {

// "eventlog" and "disklog": the log on disk, its tail or head, the cache,
// or (the event log only) the flash file.
int dumpCommand(EventLogManager* log, int argc, char** argv, std::ostream& out, bool hasFlash)
{
    if (argc > 3 || log == nullptr) {
        return argc > 3 ? -1 : 0;
    }
    int result = 0;
    const char* word = argc > 1 ? argv[1] : nullptr;
    auto limit = [&]() { return argc == 3 ? static_cast<UINT32>(strtoul(argv[2], nullptr, 10)) : kDefaultDumpLimit; };
    if (word == nullptr) {
        log->DumpLog(out, false);
    } else if (strcmp(word, "tail") == 0) {
        log->SetDumpLimits(EventLogManager::kAllRecords, limit());
        log->DumpLog(out, false);
    } else if (strcmp(word, "head") == 0) {
        log->SetDumpLimits(limit(), EventLogManager::kAllRecords);
        log->DumpLog(out, false);
    } else if (strcmp(word, "cache") == 0) {
        log->DumpCachedLog(out);
    } else if (hasFlash && strcmp(word, "flash") == 0) {
        log->DumpFlashLog(out);
    } else {
        result = -1;
    }
    log->SetDumpLimits(EventLogManager::kAllRecords, EventLogManager::kAllRecords);
    return result;
}

int postCommand(EventLogManager* log, int argc, char** argv)
{
    std::ostringstream text;
    for (int i = 1; i < argc; ++i) {
        text << (i > 1 ? " " : "") << argv[i];
    }
    if (log != nullptr) {
        (void)log->PostEvent(text); // always succeeds
    }
    return 0;
}

int clearCommand(EventLogManager* log)
{
    if (log != nullptr) {
        (void)log->ClearLog(); // its failure is traced; the command reports none
    }
    return 0;
}

EventLogManager* eventLog() { return systemEventLogs().eventLog; }
EventLogManager* diskLog() { return systemEventLogs().diskLog; }

} // namespace

int cachedLogCommandHandler(int, char**, std::ostream& out)
{
    if (eventLog() != nullptr) {
        eventLog()->DumpCachedLog(out);
    }
    return 0;
}

int eventLogCommandHandler(int argc, char** argv, std::ostream& out)
{
    return dumpCommand(eventLog(), argc, argv, out, true);
}

int eventLogPostCommandHandler(int argc, char** argv, std::ostream&) { return postCommand(eventLog(), argc, argv); }

int eventLogSaveCommandHandler(int, char**, std::ostream& out)
{
    if (eventLog() != nullptr) {
        eventLog()->SaveEventLog(out);
    }
    return 0;
}

int eventLogClearCommandHandler(int, char**, std::ostream&) { return clearCommand(eventLog()); }

int diskLogCommandHandler(int argc, char** argv, std::ostream& out)
{
    return dumpCommand(diskLog(), argc, argv, out, false);
}

int diskLogPostCommandHandler(int argc, char** argv, std::ostream&) { return postCommand(diskLog(), argc, argv); }

int diskLogClearCommandHandler(int, char**, std::ostream&) { return clearCommand(diskLog()); }

namespace {

ConsoleCommand cachedLogCommand("cachedlog", "Display cached event log", cachedLogCommandHandler, "", false);
ConsoleCommand eventLogCommand("eventlog", "Display event log", eventLogCommandHandler,
                               "eventlog [cache|flash|tail <num>|head <num>]\n"
                               "\n"
                               "By default we display the eventlog on disk, but there are options to display the "
                               "cached or flash version\n",
                               true);
ConsoleCommand eventPostCommand("eventpost", "Post a message to the event log", eventLogPostCommandHandler, "", false);
ConsoleCommand eventSaveCommand("eventsave", "Save the event log to a binary file", eventLogSaveCommandHandler, "",
                                false);
ConsoleCommand eventClearCommand("eventclear", "Clear the event log", eventLogClearCommandHandler, "", false);
ConsoleCommand diskLogCommand("disklog", "Display disk event log", diskLogCommandHandler,
                              "disklog [cache|tail <num>|head <num]\n"
                              "\n"
                              "By default we display the disklog on disk, but there are options to display the "
                              "cached version\n",
                              true);
ConsoleCommand diskLogPostCommand("disklogpost", "Post a message to the disk event log", diskLogPostCommandHandler, "",
                                  false);
ConsoleCommand diskLogClearCommand("disklogclear", "Clear the disk event log", diskLogClearCommandHandler, "", false);

} // namespace
