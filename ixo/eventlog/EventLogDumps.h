// The upload files of an event log: EventLog.bin, UELog.bin and DiskLog.bin
// carry a log's cache ring and pending records, FlashLog.bin and
// UserFlashLog.bin a copy of its flash file. Each upload is the binary
// header, a 72-byte sub-header, then whole records, oldest first.
#pragma once

#include <memory>

#include "ixo/eventlog/BinaryDiagFile.h"
#include "ixo/eventlog/EventLogManager.h"

// The first 72 bytes after the binary header, little-endian; all zero when
// no pack is loaded and for the flash file.
struct EventLogSubHeader {
    UINT32 zero;
    UINT32 unsafeBootCount;
    char swVersion[60];
    UINT32 diskPackVersion; // minor in the low half, major in the high half
};
static_assert(sizeof(EventLogSubHeader) == 72);
static_assert(offsetof(EventLogSubHeader, unsafeBootCount) == 4 && offsetof(EventLogSubHeader, swVersion) == 8 &&
              offsetof(EventLogSubHeader, diskPackVersion) == 68);

// What the two readers share: the sub-header first, then records from the
// current one on, a read ending anywhere inside one.
class EventLogRecordReader : public DiagnosticsUploadManager::BinaryDiagFile {
public:
    static constexpr int kSubHeaderSize = sizeof(EventLogSubHeader);

    // The sub-header and, after an Open, the binary header before it must
    // fit the first read.
    int MinimumReadSize() const override;
    // -1 with EINVAL, nothing sent, when the first read cannot hold the
    // sub-header.
    int Read(void* buffer, int nbytes) override;

    const EventLogManager* Log() const { return log; }

protected:
    EventLogRecordReader(std::string name, UINT32 type, EventLogManager* log);

    // Places the reader on its first record once the sub-header is sent;
    // Close when there is none.
    virtual void StartRecords() = 0;
    // The record being sent.
    virtual const EVENT_LOG_RECORD& CurrentRecord() = 0;
    // After a whole record: on to the next one, or Close at the end.
    virtual void NextRecord() = 0;

    EventLogManager* log;
    EventLogSubHeader subHeader{};
    UINT32 recordIndex = 0;
    UINT32 stopIndex = 0;
    UINT32 offsetInRecord = 0;
};

// A log's cache ring, then its pending records; only the pending records
// while no pack is loaded.
class EventLogManager::EventLogBinaryDiags : public EventLogRecordReader {
public:
    EventLogBinaryDiags(std::string name, EventLogManager* log);

    StatusCode Open() override;
    StatusCode Close() override;
    // Holds the log's lock: the pending list is walked.
    int Read(void* buffer, int nbytes) override;

private:
    void StartRecords() override;
    const EVENT_LOG_RECORD& CurrentRecord() override;
    void NextRecord() override;
    // The pending records from the first, or Close when there are none.
    void StartPending();

    // False: the cache ring; true: the pending list.
    bool phase = false;
};

// A copy of the flash file, taken at Open, from its cursor on.
class EventLogManager::FlashLogBinaryDiags : public EventLogRecordReader {
public:
    FlashLogBinaryDiags(std::string name, EventLogManager* log);

    // FLASH_ReadFail when the file cannot be read whole.
    StatusCode Open() override;
    StatusCode Close() override;
    int Read(void* buffer, int nbytes) override;

private:
    void StartRecords() override;
    const EVENT_LOG_RECORD& CurrentRecord() override;
    void NextRecord() override;

    std::unique_ptr<EVENT_LOG_RECORD[]> records;
};
