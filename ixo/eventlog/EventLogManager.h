// One event log of the system. Components post one-line events from any
// thread; posting only queues the record, and the event bus's "eELMPost"
// thread writes the queue out, in posting order, to the log's area on the
// disk pack (an entry of the Zone-0 info table), to a cache ring of the last
// 8000 records and to a flash file on /bd0 that outlives the pack. Records
// wait in memory while no pack is loaded or boot-loop protection holds
// writes back.
//
// Where the members are built: EventLogManager.cpp (records, posting, the
// writer, the area's header and record I/O, initialisation, pack load and
// unload, the format upgrade), EventLogFlashFile (the flash file);
// EventLogDumps.cpp (the dumps, ClearLog, the console commands and the
// upload readers EventLogBinaryDiags and FlashLogBinaryDiags, declared in
// EventLogDumps.h); EventLogBootLoop.cpp (the boot record, the unclean-boot
// accounting and boot-loop protection).
#pragma once

#include <bit>
#include <cstddef>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/eventlog/EventLogStore.h"
#include "ixo/foundation/EventType.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/Trace.h"
#include "ixo/foundation/qvAtomic.h"
#include "platform/vx/vxTypes.h"

class IOTracker;

// The signatures of the three logs' on-disk areas.
inline constexpr const char* ELSignature = "EventLog";
inline constexpr const char* UELSignature = "UELog   ";
inline constexpr const char* DLSignature = "DiskLog ";

// The records and the header are stored as they lie in memory.
static_assert(std::endian::native == std::endian::little, "event log layouts are little-endian");

// One event, the same 128 bytes in memory, in the flash file and on disk. A
// first text byte of 0 marks an empty slot.
struct EVENT_LOG_RECORD {
    UINT32 timeStamp; // seconds since 1970 (UTC)
    UINT32 reserved;  // always 0
    char text[120];   // at most 119 characters, NUL-terminated, zero-filled
};
static_assert(sizeof(EVENT_LOG_RECORD) == 128);
static_assert(offsetof(EVENT_LOG_RECORD, reserved) == 4 && offsetof(EVENT_LOG_RECORD, text) == 8);

// A slot of the older layouts: the time stamp and 120 text bytes.
inline constexpr size_t kOldRecordSize = 124;
// The current record of an old slot; the text is cut at its first NUL
// and to 119 characters.
EVENT_LOG_RECORD RecordFromOldSlot(const UINT8* oldSlot);

// The first 4096 bytes of a log's area. The log holds the records from
// oldestIndex up to, not including, writeIndex, wrapping at numRecords;
// writeIndex == oldestIndex is an empty log.
struct alignas(32) ELMZoneInfoHeader {
    char signature[8]; // not terminated
    UINT16 reserved0;
    UINT16 version;
    UINT32 writeIndex;
    UINT32 oldestIndex;
    UINT32 recordAreaOffset;
    UINT32 numRecords;
    UINT32 recordSize;
    UINT32 reserved1;
    UINT32 crc;             // see HeaderCRC
    UINT32 unsafeBootCount; // consecutive boots after an unclean shutdown
    char swVersion[60];     // zero-filled, not terminated when full
    UINT16 diskPackVersionMinor;
    UINT16 diskPackVersionMajor;
    UINT8 zero[3988];
};
static_assert(sizeof(ELMZoneInfoHeader) == 4096);
static_assert(offsetof(ELMZoneInfoHeader, version) == 10 && offsetof(ELMZoneInfoHeader, writeIndex) == 12 &&
              offsetof(ELMZoneInfoHeader, oldestIndex) == 16 && offsetof(ELMZoneInfoHeader, recordAreaOffset) == 20 &&
              offsetof(ELMZoneInfoHeader, numRecords) == 24 && offsetof(ELMZoneInfoHeader, recordSize) == 28 &&
              offsetof(ELMZoneInfoHeader, crc) == 36 && offsetof(ELMZoneInfoHeader, unsafeBootCount) == 40 &&
              offsetof(ELMZoneInfoHeader, swVersion) == 44 &&
              offsetof(ELMZoneInfoHeader, diskPackVersionMinor) == 104 &&
              offsetof(ELMZoneInfoHeader, diskPackVersionMajor) == 106 && offsetof(ELMZoneInfoHeader, zero) == 108);

// The header's checksum: GetCRC over the header with its crc field zero,
// all 4096 bytes for version 3, the first 512 for older versions.
UINT32 HeaderCRC(const ELMZoneInfoHeader& header);

// The trace switches of the event log ("eventlog" group).
extern Trace ELTraceVRBHFlow;
extern Trace ELTraceVRBMFlow;
extern Trace ELTraceVRBLFlow;
extern Trace ELTraceErrorFlow;

class EventLogManager {
public:
    static constexpr UINT32 kNumRecords = 8000;
    static constexpr UINT32 kRecordSize = sizeof(EVENT_LOG_RECORD);
    static constexpr UINT32 kHeaderSize = sizeof(ELMZoneInfoHeader);
    // The Zone-0 entry: the header and 8000 slots, 251 blocks of 4 KiB.
    static constexpr UINT32 kAreaSize = kHeaderSize + kNumRecords * kRecordSize;
    static constexpr UINT32 kCurrentVersion = 3;
    static constexpr unsigned kMaxTextLength = 119;
    // Records kept waiting while no pack is loaded; older ones are dropped.
    static constexpr size_t kMaxPendingEvents = kNumRecords;
    // Pending records above which boot-loop protection is overridden.
    static constexpr size_t kBootLoopPendingLimit = 100;
    static constexpr UINT32 kAllRecords = 0xFFFFFFFF;

    // The upload files of a log (EventLogDumps.h).
    class EventLogBinaryDiags;
    class FlashLogBinaryDiags;

    EventLogManager();
    virtual ~EventLogManager();
    EventLogManager(const EventLogManager&) = delete;
    EventLogManager& operator=(const EventLogManager&) = delete;

    // The text dumps (EventLogDumps.cpp); the user event log translates.
    virtual std::ostream& DumpFlashLog(std::ostream& os);
    virtual std::ostream& DumpCachedLog(std::ostream& os);
    // `readAnyway`: print the area even when the log is not loaded.
    virtual std::ostream& DumpLog(std::ostream& os, bool readAnyway);

    // Posting: callable from any thread; never does I/O and cannot fail.
    void PostEvent(const char* text);
    void PostEvent(const std::ostringstream& text);

    // Writes the pending records out (one writer per log at a time).
    void ProcessEvents();
    // Stores one record in the area, the ring and the flash file; runs only
    // as the log's single writer.
    StatusCode PostEventToLog(EVENT_LOG_RECORD& record, IOTracker& iot);
    // Handler of event kind 10; `data` is the log to process.
    static void doEvent(EVENT_TYPE kind, void* context, unsigned long data, void* pointer);

    // Life cycle.
    StatusCode Initialize(unsigned long zone0Entry, const char* areaSignature, const char* path);
    StatusCode LoadDiskPack(bool countBoots, bool readOnly);
    StatusCode UnloadDiskPack();
    // Prints the stored log of the current pack without loading it.
    void DisplayEventLogReadOnly();

    // The area: finding or creating its entry, its header, its records.
    StatusCode ReadELMZoneInfoData(bool readOnly);
    EventLogStore::Entry GetELMZone0InfoTable(bool& created, bool readOnly);
    void InitHeader(ELMZoneInfoHeader* header);
    void UpgradeHeader(ELMZoneInfoHeader* header, unsigned long writeIndex);
    StatusCode WriteELMZoneHeaderData(IOTracker& iot);
    // Zeroes the first `length` bytes of the area through the zone-metadata
    // cache; prints `failure` after the place and is false when that fails.
    [[nodiscard]] bool ClearArea(UINT32 length, const char* failure);
    // Writes bytes that need not be sector-aligned into a zone through the
    // zone-metadata cache, locking the 4 KiB blocks that cover them.
    StatusCode WriteThroughCache(const void* buffer, unsigned long length, unsigned long zone, unsigned long offset,
                                 IOTracker& iot);
    // Reads the first `length` bytes (128, or 124 of an old slot) of record
    // slot `slot` of the area into `record`, zero-filling the rest.
    StatusCode ReadELMRecord(unsigned long slot, EVENT_LOG_RECORD& record, unsigned long length = kRecordSize);
    // Changes the loaded header and writes it back in a transaction of its
    // own, never interleaved with the writer: waits for a running writer
    // and holds eventLogLock throughout. For ClearLog, the boot accounting
    // and CleanUnsafeBootCount. `change` returns false to write nothing.
    StatusCode ChangeHeader(const std::function<bool(ELMZoneInfoHeader&)>& change);

    // The format upgrade of an older area and flash file.
    StatusCode UpgradeELM();
    // The old area erased and the new one made, cleared, headed and filled
    // with the ring, in `rebuild`; false at the first step that fails.
    [[nodiscard]] bool RebuildArea(IOTracker& rebuild);
    StatusCode UpgradeFlashLog();

    // EventLogDumps.cpp. Initialize creates the log's upload files with
    // CreateUploadFiles.
    StatusCode ClearLog();
    void CreateUploadFiles();
    // Takes the log's upload files off the upload manager's list and frees
    // them (a log outlives them only in tests).
    void RemoveUploadFiles();
    void SaveEventLog(std::ostream& os);
    // The console's limits of the next DumpLog (kAllRecords: no limit).
    void SetDumpLimits(UINT32 head, UINT32 tail)
    {
        dumpHead = head;
        dumpTail = tail;
    }
    // A copy of the pending records, taken under eventLogLock.
    std::vector<EVENT_LOG_RECORD> PendingRecords();

    // EventLogBootLoop.cpp. The boot record, posted by Initialize of the
    // event log; the accounting of unclean boots at its load, returning the
    // message to post (empty for none) after arming the protection or
    // writing the pending records.
    void PostBootRecord();
    std::string AccountUnsafeBoots();
    static void enableELMwriting(EVENT_TYPE kind, void* context, unsigned long data, void* pointer);
    void DisableBootloopProtection();
    void CleanUnsafeBootCount();
    static bool BootLoopProtectionEnabled() { return qvAtomicGet32(&delayELMwrites) == 1; }
    static bool UncleanShutdown() { return qvAtomicGet32(&uncleanShutdown) == 1; }

    // For the dumps, readers and tests.
    bool IsLoaded() const { return diskPackLoaded; }
    const ELMZoneInfoHeader* GetHeader() const { return pELMZoneInfoHeader; }
    UINT32 GetElmZone() const { return elmZone; }
    UINT32 GetElmOffset() const { return elmOffset; }
    UINT32 GetCachedLogWriteIndex() const { return cachedLogWriteIndex; }
    UINT32 GetFlashWriteCursor() const { return eventFlashWriteCursor; }
    const EVENT_LOG_RECORD& GetCachedRecord(UINT32 slot) const { return cachedLog[slot]; }
    size_t NumPendingEvents();
    // Pending records dropped because the list was full.
    UINT64 NumDroppedEvents() const { return droppedEvents; }

    static QV_ATOMIC32 delayELMwrites;
    static QV_ATOMIC32 uncleanShutdown;

protected:
    // Fills `record` for `text`: the clock, the text cut to 119 characters.
    static void MakeRecord(EVENT_LOG_RECORD& record, const char* text);
    // The record line of the dumps: time, text, line end.
    static void PrintRecord(std::ostream& os, const EVENT_LOG_RECORD& record);
    // Waits, holding eventLogLock on return, until no writer runs.
    void LockOutWriter();
    // Empties the 8000 ring slots and rewinds the ring.
    void ClearRing();
    // Copies the area's records, oldest first, into the ring (at most the
    // newest 7999, converting older layouts). Called holding eventLogLock.
    // False when a read failed.
    [[nodiscard]] bool FillRing();
    // Steps of LoadDiskPack: the flash file's cursor (creating the file
    // when it is missing), and the header copy's allocation and release.
    void LoadFlashFile();
    void ReleaseHeader();
    // "Z offset 0x... N records @ S bytes = 0x... version V" of the area.
    std::string AreaText() const;
    // Posts to the system manager's event log (this log without one).
    void PostToEventLog(const std::string& text);
    // The system's pack is loaded, and not read-only: its logs may be written.
    static bool SystemPackWritable();
    // DumpLog's listing of the area described by `header`; false after a
    // failed read.
    bool PrintArea(std::ostream& os, const ELMZoneInfoHeader& header);
    // The header copy as it is now, taken under eventLogLock; false when the
    // log has none.
    bool CopyHeader(ELMZoneInfoHeader& copy);
    // The pending records, with eventLogLock held.
    std::vector<EVENT_LOG_RECORD> CopyPendingLocked() const;

    UINT32 dumpTail = kAllRecords;
    UINT32 dumpHead = kAllRecords;
    unsigned long zone0EntryId = 0;
    std::string signature;
    std::string flashPath;
    bool initialised = false;
    bool diskPackLoaded = false;
    // Loaded read-only: the writer leaves the area alone.
    bool readOnlyLoad = false;
    UINT32 headerSize = kHeaderSize;
    ELMZoneInfoHeader* pELMZoneInfoHeader = nullptr;
    UINT32 elmZone = 0;
    UINT32 elmOffset = 0;
    // The pack's store, given at the load.
    EventLogStore* store = nullptr;
    std::vector<EVENT_LOG_RECORD*> pendingEvents;
    bool processingEventList = false;
    LockObject eventLogLock;
    EVENT_LOG_RECORD cachedLog[kNumRecords] = {};
    UINT32 cachedLogWriteIndex = 0;
    UINT32 eventFlashWriteCursor = 0;
    bool flashOpenErrorReported = false;
    EventLogBinaryDiags* binaryDiags = nullptr;
    UINT64 droppedEvents = 0;

    static bool startedDispatcher;
};
