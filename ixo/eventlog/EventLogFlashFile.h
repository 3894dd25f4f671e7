// An event log's file on the flash disk: a 4-byte cursor (the slot the next
// record goes to) and 8000 record slots that fill in order and wrap. The
// file outlives a change of disk pack. Older firmware kept 200 slots of 124
// bytes; Convert rewrites such a file in the current layout.
#pragma once

#include <string>

#include "ixo/eventlog/EventLogManager.h"
#include "ixo/foundation/StatusCode.h"

class EventLogFlashFile {
public:
    static constexpr UINT32 kNumSlots = EventLogManager::kNumRecords;
    static constexpr UINT32 kRecordsBytes = kNumSlots * EventLogManager::kRecordSize;
    static constexpr UINT32 kFileSize = sizeof(UINT32) + kRecordsBytes;
    static constexpr UINT32 kOldSlots = 200;
    static constexpr UINT32 kOldRecordSize = ::kOldRecordSize;
    // A file of this size or less is in the older layout.
    static constexpr UINT32 kLargestOldFileSize = 959999;

    // Why reading the file stopped; with the errno of the failing call.
    enum class ReadResult { Read, OpenFailed, CursorUnreadable, RecordsUnreadable };

    explicit EventLogFlashFile(const std::string& path) : mPath(path) {}

    // The file's cursor. A cursor of 8000 or more (a damaged file) reads
    // as 0, so that it is never used as a slot index.
    ReadResult ReadCursor(UINT32& cursor, int& error) const;
    // The cursor and all 8000 slots (`records` holds 8000).
    ReadResult ReadAll(UINT32& cursor, EVENT_LOG_RECORD* records, int& error) const;
    // The texts of the dumps and readers for a failed ReadAll.
    std::string ReadFailureText(ReadResult result, int error) const;

    // Creates the file with `cursor` and 8000 empty slots, then syncs the
    // flash disk. False when the file could not be created.
    bool Create(UINT32 cursor) const;
    // Writes `record` to slot `cursor`, then the advanced cursor; prints
    // what fails. An open failure is printed only while `openErrorReported`
    // is clear, which it then sets.
    void WriteRecord(const EVENT_LOG_RECORD& record, UINT32& cursor, bool& openErrorReported) const;

    // The file's size in bytes; false when it cannot be found.
    bool Size(UINT32& size, int& error) const;
    // Rewrites a file of the older layout: its records, oldest first, into
    // a new file of the current layout whose cursor follows them; `cursor`
    // becomes that cursor. On failure the old file is put back and the
    // result is InternalError.
    StatusCode Convert(UINT32& cursor) const;

    // Writes the flash disk's data through (FIOSYNC on `path`).
    static void Sync(const char* path);

private:
    std::string Detail(int error) const;
    // The cursor, then all 8000 slots unless `records` is null.
    ReadResult ReadFront(UINT32& cursor, EVENT_LOG_RECORD* records, int& error) const;

    std::string mPath;
};
