/*
 * Follows event records from PostEvent through the pending list to the log's area on the pack, the
 * ring in memory and, for a log that has one, the flash file. Posting needs no loaded pack:
 * records wait until LoadDiskPack has read or created the area and they can be written out. Many
 * storage tests load, unload, change the stored bytes underneath the log and load again, so that
 * the load meets a chosen header. The zone 0 table, the store pointer and the drive's zone size
 * are shared by the whole program, so a test that changes them puts them back.
 */
#include "ixo/eventlog/EventLogManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/EventManager.h"
#include "tests/ixo/eventlog/EventLogTestSupport.h"
#include "tests/support/ConsoleOutput.h"

namespace {

// Every log registers with the event bus when it is initialised: in this
// program, as at start-up, the bus is up before any log is made.
class EventBusEnvironment : public testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(EventManager::GetInstance()->Initialize()); }
};

// The initialiser runs before main, which registers the environment ahead of RUN_ALL_TESTS.
// GoogleTest takes ownership of the object and deletes it, so nothing here may.
[[maybe_unused]] testing::Environment* const kEventBus = testing::AddGlobalTestEnvironment(new EventBusEnvironment);

using databuffertest::onProcessThread;
using eventlogtest::EventLogFixture;
using eventlogtest::textOf;

// Groups the tests that post without loading a pack and look at the pending list alone.
class EventLogPosting : public EventLogFixture {};

struct CutCase {
    std::string text;
    std::string stored;
};

// The last index of a text is 119 and is kept for the NUL, so 200 characters are cut to 119 while
// exactly 119 pass unchanged. An empty text still makes a record, which is why three are expected.
TEST_F(EventLogPosting, TextsAreCutTo119CharactersAndAlwaysEndInNul)
{
    const std::string long200(200, 'x');
    const CutCase cases[] = {
        {long200, long200.substr(0, 119)},
        {std::string(119, 'y'), std::string(119, 'y')},
        {"", ""},
    };
    EventLogManager& log = diskLog();
    for (const CutCase& c : cases) {
        log.PostEvent(c.text.c_str());
    }
    std::vector<EVENT_LOG_RECORD> records = log.PendingRecords();
    ASSERT_EQ(records.size(), 3u);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(textOf(records[i]), cases[i].stored);
        EXPECT_EQ(records[i].text[119], '\0');
        EXPECT_EQ(records[i].reserved, 0u);
    }
}

} // namespace

namespace {

using eventlogtest::kDiskLogEntry;
using eventlogtest::kEventLogEntry;
using eventlogtest::recordAt;
using eventlogtest::writeZone;
using eventlogtest::zoneBytes;

// Spelled out in full, so a change to the area's place, record count, record size or version shows
// here. 0x1000 is 4096 and 0xfa000 is 1024000 = 8000 * 128.
constexpr const char* kCreatedLine =
    "ELM: created metadata in zone 0 offset 0x00001000 8000 records @ 128 bytes = 0x000fa000 version 3";

// Copies instead of casting, because `at` need not be aligned for a UINT32. The result is in the
// host's byte order, and the caller makes sure that at + 4 lies within the bytes.
UINT32 word(const std::vector<UINT8>& bytes, size_t at)
{
    UINT32 value;
    memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

std::vector<UINT8> hostBytes(const std::string& path)
{
    std::string text = teststate::hostRead(path);
    return std::vector<UINT8>(text.begin(), text.end());
}

// Gives tests a way to read and change the stored area behind the log's back. The helpers ask the
// log for its zone and offset, also after an unload, so a test loads the log once before using
// them.
class EventLogStorage : public EventLogFixture {
protected:
    // The stored header of the log's area.
    std::vector<UINT8> storedHeader(EventLogManager& log)
    {
        return zoneBytes(log.GetElmZone(), log.GetElmOffset(), EventLogManager::kHeaderSize);
    }
    // Rewrites the stored header with `change` applied and a valid checksum.
    void rewriteHeader(EventLogManager& log, const std::function<void(ELMZoneInfoHeader&)>& change)
    {
        ELMZoneInfoHeader header;
        std::vector<UINT8> bytes = storedHeader(log);
        memcpy(&header, bytes.data(), sizeof header);
        change(header);
        // Computed after the change, since the checksum covers the changed fields, and the version
        // among them decides how many bytes it covers.
        header.crc = HeaderCRC(header);
        writeZone(log.GetElmZone(), log.GetElmOffset(), &header, sizeof header);
    }
    // Writes the log's area below the log: `prefix` and i in slots 0 to
    // count - 1 (stamped i + 1), the header with these indexes.
    void storeArea(EventLogManager& log, UINT32 count, const char* prefix, UINT32 writeIndex, UINT32 oldestIndex)
    {
        std::vector<UINT8> slots(count * EventLogManager::kRecordSize);
        for (UINT32 i = 0; i < count; ++i) {
            // Zeroed first, so the bytes behind the text's NUL are stored as zeros and not as
            // stack contents.
            EVENT_LOG_RECORD record{};
            record.timeStamp = i + 1;
            snprintf(record.text, sizeof record.text, "%s %u", prefix, i);
            memcpy(slots.data() + i * sizeof record, &record, sizeof record);
        }
        writeZone(log.GetElmZone(), log.GetElmOffset() + EventLogManager::kHeaderSize, slots.data(),
                  static_cast<unsigned long>(slots.size()));
        rewriteHeader(log, [&](ELMZoneInfoHeader& h) {
            h.writeIndex = writeIndex;
            h.oldestIndex = oldestIndex;
        });
        // Empties the cache, so that the next load reads the bytes just written and not blocks
        // kept from an earlier one.
        tracker().Flush(false);
    }
    // Reads the slot from the zone, not from the ring in memory. Slot 2, for example, starts 4096
    // + 256 bytes into the area.
    EVENT_LOG_RECORD storedSlot(EventLogManager& log, UINT32 slot)
    {
        return recordAt(
            zoneBytes(log.GetElmZone(),
                      log.GetElmOffset() + EventLogManager::kHeaderSize + EventLogManager::kRecordSize * slot,
                      EventLogManager::kRecordSize),
            0);
    }
};

TEST_F(EventLogStorage, AFreshHeaderHasItsLayoutAndChecksum)
{
    onProcessThread([&] {
        EventLogManager& log = diskLog();
        ASSERT_EQ(log.LoadDiskPack(false, false).value, StatusCode::Success);
        std::vector<UINT8> header = storedHeader(log);
        EXPECT_EQ(std::string(header.begin(), header.begin() + 8), "DiskLog ");
        // Pairs of a byte offset in the header and the bytes expected there, low byte first: 0x40,
        // 0x1F at 24 is 0x1F40 = 8000 records, and 0x80 at 28 is 128 bytes a record.
        const std::pair<size_t, std::vector<UINT8>> fields[] = {
            {10, {0x03, 0x00}},
            {20, {0x00, 0x10, 0x00, 0x00}},
            {24, {0x40, 0x1F, 0x00, 0x00}},
            {28, {0x80, 0x00, 0x00, 0x00}},
            {104, {0x25, 0x00, 0x00, 0x00}},
        };
        for (const auto& [at, bytes] : fields) {
            EXPECT_EQ(std::vector<UINT8>(header.begin() + at, header.begin() + at + bytes.size()), bytes)
                << "offset " << at;
        }
        // The checksum sits inside the range it covers and is computed with its own four bytes
        // zero. They are saved and cleared here before the CRC over the 4096 bytes is repeated.
        const UINT32 stored = word(header, 36);
        memset(header.data() + 36, 0, 4);
        EXPECT_EQ(stored, GetCRC(header.data(), 4096));
    });
}

// `zero` begins at byte 108 of the header, so zero[600 - 108] is byte 600, past the first 512.
// Changing it alters the checksum of a version 3 header but not that of a version 2 header.
TEST_F(EventLogStorage, TheChecksumCoversAllOfACurrentHeaderButOnly512BytesOfAnOldOne)
{
    ELMZoneInfoHeader header{};
    header.version = 3;
    const UINT32 before = HeaderCRC(header);
    header.zero[600 - 108] = 1;
    EXPECT_NE(HeaderCRC(header), before);
    header.version = 2;
    // Taken anew after the version changed: the version field is itself covered, so `before` is no
    // basis for comparison any more.
    const UINT32 old = HeaderCRC(header);
    header.zero[600 - 108] = 2;
    EXPECT_EQ(HeaderCRC(header), old);
    // The counter-check: a field within the first 512 bytes still counts for an old header.
    header.swVersion[0] = 'x';
    EXPECT_NE(HeaderCRC(header), old);
}

TEST_F(EventLogStorage, APackWithoutTheEntryGetsANewEmptyArea)
{
    onProcessThread([&] {
        EventLogManager& log = diskLog();
        ASSERT_EQ(log.LoadDiskPack(false, false).value, StatusCode::Success);
        const Zone0UserInfo* entry = Zone0InfoTable::GetInstance().GetEntry(kDiskLogEntry);
        // 4096 bytes of header and 8000 * 128 = 1024000 bytes of records.
        EXPECT_EQ(entry->length, 1028096u);
        EXPECT_EQ(entry->version, 3u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry->userSignature), 8), "DiskLog ");
        // This load leaves its own message on the pending list, so the area is still empty and the
        // ring's write index is 0.
        EXPECT_EQ(pendingTexts(log), std::vector<std::string>{kCreatedLine});
        EXPECT_EQ(log.GetCachedLogWriteIndex(), 0u);
        EXPECT_TRUE(log.IsLoaded());
    });
}

// Without room in zone 0 for the area the load fails, and writes nothing:
// the unused entry's offset is the table's own.
TEST_F(EventLogStorage, WithoutRoomInZone0TheLoadFails)
{
    onProcessThread([&] {
        EventLogManager& log = diskLog();
        const UINT32 zoneSize = SystemDrivePackInfo.mZoneSize;
        // Just 4096 bytes more than the area needs, and the load still has to refuse it.
        SystemDrivePackInfo.mZoneSize = 4096 + EventLogManager::kAreaSize;
        EXPECT_EQ(log.LoadDiskPack(false, false).value, StatusCode::OutOfSpace);
        // Put back straight after the load, because the setting is global and the table is loaded
        // again below. The check on the load is an EXPECT, so a failure there does not skip this
        // line.
        SystemDrivePackInfo.mZoneSize = zoneSize;
        EXPECT_FALSE(log.IsLoaded());
        EXPECT_EQ(Zone0InfoTable::GetInstance().GetEntry(kDiskLogEntry)->length, 0u);
        (void)Zone0InfoTable::GetInstance().UnloadDiskPack();
        EXPECT_EQ(Zone0InfoTable::GetInstance().LoadDiskPack(false).value, StatusCode::Success)
            << "the table is intact";
    });
}

// One way to damage a stored header. With keepChecksum the header gets a matching checksum after
// the damage, so the load gets past that test and stumbles over the damaged field itself. Without
// it the old checksum stays and no longer matches. `status` is the text that the log's message
// must name as the reason.
struct RepairCase {
    const char* what;
    std::function<void(ELMZoneInfoHeader&)> damage;
    bool keepChecksum;
    const char* status;
};

TEST_F(EventLogStorage, ACorruptHeaderIsRecreatedEmptyAndSaysWhy)
{
    onProcessThread([&] {
        const RepairCase cases[] = {
            {"checksum", [](ELMZoneInfoHeader& h) { h.zero[0] = 1; }, false, "StatusCode::BadMetadataCRC"},
            {"signature", [](ELMZoneInfoHeader& h) { memcpy(h.signature, "EventLog", 8); }, true,
             "StatusCode::CorruptedZone0Entry"},
        };
        for (const RepairCase& c : cases) {
            SCOPED_TRACE(c.what);
            EventLogManager& log = diskLog();
            ASSERT_EQ(log.LoadDiskPack(false, false).value, StatusCode::Success);
            // Moves the stored write index off 0, so that the 0 expected after the repair proves a
            // new header and not a surviving one.
            log.PostEvent("an old record");
            log.ProcessEvents();
            ASSERT_EQ(log.UnloadDiskPack().value, StatusCode::Success);
            if (c.keepChecksum) {
                rewriteHeader(log, c.damage);
            } else {
                ELMZoneInfoHeader header;
                memcpy(&header, storedHeader(log).data(), sizeof header);
                c.damage(header);
                writeZone(log.GetElmZone(), log.GetElmOffset(), &header, sizeof header);
            }
            ASSERT_EQ(log.LoadDiskPack(false, false).value, StatusCode::Success);
            // The reason comes first, then the usual line for a created area. Both are still
            // pending, so the new area holds no record yet.
            EXPECT_EQ(
                pendingTexts(log),
                (std::vector<std::string>{
                    std::string("ELM: Corrupted ELM Header - recreated (error : ") + c.status + ")", kCreatedLine}));
            EXPECT_EQ(log.GetHeader()->writeIndex, 0u);
            EXPECT_EQ(log.GetCachedLogWriteIndex(), 0u);
            EXPECT_EQ(HeaderCRC(*log.GetHeader()), word(storedHeader(log), 36));
            (void)log.UnloadDiskPack();
            IOTracker iot(IOTracker::WRITE);
            (void)Zone0InfoTable::GetInstance().EraseEntry(kDiskLogEntry, iot);
            EXPECT_EQ(iot.commit().value, StatusCode::Success);
        }
    });
}

TEST_F(EventLogStorage, AReadOnlyLoadWritesNothing)
{
    onProcessThread([&] {
        EventLogManager& log = diskLog();
        // The pack has no entry yet. Creating one would be a write, so the load is refused and the
        // entry's length stays 0.
        EXPECT_EQ(log.LoadDiskPack(false, true).value, StatusCode::ReadOnlyMode);
        EXPECT_EQ(Zone0InfoTable::GetInstance().GetEntry(kDiskLogEntry)->length, 0u);
        EXPECT_FALSE(log.IsLoaded());

        // A corrupt header is reported, not repaired.
        ASSERT_EQ(log.LoadDiskPack(false, false).value, StatusCode::Success);
        ASSERT_EQ(log.UnloadDiskPack().value, StatusCode::Success);
        ELMZoneInfoHeader header;
        memcpy(&header, storedHeader(log).data(), sizeof header);
        // The stored checksum is left alone and no longer matches, which the read-only load must
        // report with the header left byte for byte as it is.
        header.zero[0] = 1;
        writeZone(log.GetElmZone(), log.GetElmOffset(), &header, sizeof header);
        EXPECT_EQ(log.LoadDiskPack(false, true).value, StatusCode::BadMetadataCRC);
        std::vector<UINT8> after = storedHeader(log);
        EXPECT_EQ(memcmp(after.data(), &header, sizeof header), 0);
        EXPECT_FALSE(log.IsLoaded());
    });
}

TEST_F(EventLogStorage, TheLoadFillsTheRingOldestFirst)
{
    onProcessThread([&] {
        struct FillCase {
            UINT32 writeIndex;
            UINT32 oldestIndex;
            UINT32 records;
        };
        // The record count is the distance from the oldest to the write index, modulo 8000. 5 and
        // 0 give the 5 records in slots 0 to 4. 2 and 3 give 2 - 3 + 8000 = 7999: slots 3 to 7999,
        // then 0 and 1, with slot 2 left out.
        for (const FillCase& c : {FillCase{5, 0, 5}, FillCase{2, 3, 7999}}) {
            SCOPED_TRACE(c.writeIndex);
            EventLogManager& log = diskLog();
            ASSERT_EQ(log.LoadDiskPack(false, false).value, StatusCode::Success);
            ASSERT_EQ(log.UnloadDiskPack().value, StatusCode::Success);
            // Fills all 8000 slots in both cases, though the first counts 5 of them. A load that
            // ignored the indexes would bring the extra texts into the ring.
            storeArea(log, EventLogManager::kNumRecords, "slot", c.writeIndex, c.oldestIndex);
            ASSERT_EQ(log.LoadDiskPack(false, false).value, StatusCode::Success);
            EXPECT_EQ(log.GetCachedLogWriteIndex(), c.records);
            EXPECT_EQ(textOf(log.GetCachedRecord(0)), "slot " + std::to_string(c.oldestIndex));
            // The newest record lies one slot before the write index. Adding 7999 instead of
            // subtracting 1 keeps the unsigned sum from going below 0: (2 + 7999) % 8000 = 1.
            EXPECT_EQ(textOf(log.GetCachedRecord(c.records - 1)),
                      "slot " + std::to_string((c.writeIndex + 7999) % 8000));
            // The ring entry behind the newest record must be empty, even though the slots outside
            // the range hold texts.
            EXPECT_EQ(log.GetCachedRecord(c.records).text[0], '\0');
            (void)log.UnloadDiskPack();
            IOTracker iot(IOTracker::WRITE);
            (void)Zone0InfoTable::GetInstance().EraseEntry(kDiskLogEntry, iot);
            EXPECT_EQ(iot.commit().value, StatusCode::Success);
        }
    });
}

TEST_F(EventLogStorage, RecordsReachTheAreaTheRingAndTheFlashFileInOrder)
{
    onProcessThread([&] {
        EventLogManager& log = eventLog();
        // Waits on the pending list, as there is no area yet; the load and ProcessEvents below
        // carry it on.
        log.PostEvent("posted before the load");
        ASSERT_EQ(log.LoadDiskPack(true, false).value, StatusCode::Success);
        // The missing file was created: the cursor 0 and 8000 empty slots.
        log.PostEvent("second");
        log.PostEvent("third");
        log.ProcessEvents();
        EXPECT_TRUE(log.PendingRecords().empty());
        // The boot record, the posted record, the created line and two more.
        std::vector<UINT8> file = hostBytes(hostPath("eventLog"));
        ASSERT_EQ(file.size(), 1024004u);
        const UINT32 written = log.GetHeader()->writeIndex;
        EXPECT_EQ(word(file, 0), written);
        EXPECT_EQ(log.GetFlashWriteCursor(), written);
        EXPECT_EQ(log.GetCachedLogWriteIndex(), written);
        // Guards the unsigned subtractions below, which would wrap around for a smaller count.
        ASSERT_GE(written, 4u);
        EXPECT_EQ(textOf(recordAt(file, 4 + 128 * (written - 1))), "third");
        EXPECT_EQ(textOf(storedSlot(log, written - 1)), "third");
        EXPECT_EQ(textOf(log.GetCachedRecord(written - 1)), "third");
        EXPECT_EQ(textOf(storedSlot(log, written - 2)), "second");
        // Ring and file both started at 0 and have not wrapped, so the same index means the same
        // record in each, and they must agree in all 128 bytes.
        for (UINT32 i = 0; i < written; ++i) {
            EXPECT_EQ(memcmp(&log.GetCachedRecord(i), file.data() + 4 + 128 * i, 128), 0) << i;
        }
        // Looks at the first text byte of the next slot, 8 bytes into the record, to see that
        // nothing was written past the cursor.
        EXPECT_EQ(file[4 + 128 * written + 8], 0);
    });
}

TEST_F(EventLogStorage, AMissingFlashFileIsCreatedAtTheLoad)
{
    onProcessThread([&] {
        EventLogManager& log = makeLog(kEventLogEntry, ELSignature, "/bd0/eventLog");
        ASSERT_EQ(log.LoadDiskPack(false, false).value, StatusCode::Success);
        std::vector<UINT8> file = hostBytes(hostPath("eventLog"));
        ASSERT_EQ(file.size(), 1024004u);
        EXPECT_EQ(word(file, 0), 0u);
        // As many zero bytes as the file has bytes: neither the cursor nor a slot has been written
        // to since the file was made, because the load's own message is still pending.
        EXPECT_EQ(std::count(file.begin(), file.end(), 0), 1024004);
    });
}

TEST_F(EventLogStorage, AnUnopenableFlashFileIsReportedOnceAndTheRecordsGoOn)
{
    onProcessThread([&] {
        // In a folder that does not exist the file can be neither created
        // nor opened.
        EventLogManager& log = makeLog(kEventLogEntry, ELSignature, "/bd0/missing/eventLog");
        ASSERT_EQ(log.LoadDiskPack(false, false).value, StatusCode::Success);
        const std::string output = testconsole::consoleOf([&] {
            // Two posts give two failed writes to the flash file, so a report for each record
            // would show up as a second match below.
            log.PostEvent("one");
            log.PostEvent("two");
            log.ProcessEvents();
        });
        const std::string failure = "Unable to open the eventLog file in flash for write: /bd0/missing/eventLog (";
        const size_t first = output.find(failure);
        EXPECT_NE(first, std::string::npos) << output;
        EXPECT_EQ(output.find(failure, first + 1), std::string::npos) << output;
        // The area and the ring must still take the records in spite of the failing file.
        const UINT32 written = log.GetHeader()->writeIndex;
        EXPECT_EQ(textOf(storedSlot(log, written - 1)), "two");
        EXPECT_EQ(textOf(log.GetCachedRecord(written - 1)), "two");
    });
}

TEST_F(EventLogStorage, AfterAWrapTheAreaHolds7999RecordsAndTheRingStartsOver)
{
    onProcessThread([&] {
        EventLogManager& log = diskLog();
        ASSERT_EQ(log.LoadDiskPack(false, false).value, StatusCode::Success);
        // Writes the line out before the unload. Left pending, it would be written after the next
        // load and shift the slots checked at the end.
        log.ProcessEvents(); // the created line, overwritten below
        ASSERT_EQ(log.UnloadDiskPack().value, StatusCode::Success);
        // As the writer leaves 7999 posts, one slot short of a wrap.
        constexpr UINT32 kStored = EventLogManager::kNumRecords - 1;
        storeArea(log, kStored, "record", kStored, 0);
        ASSERT_EQ(log.LoadDiskPack(false, false).value, StatusCode::Success);
        ASSERT_EQ(log.GetCachedLogWriteIndex(), kStored);
        // Traced from write index 7999 and oldest 0: the first post fills slot 7999, moving the
        // write index to 0 and the oldest to 1. The second fills slot 0, moving them to 1 and 2.
        // Slots 2 to 7999 and slot 0 remain, 7999 records in all, and slot 1 is the gap between
        // the indexes.
        log.PostEvent("record 7999");
        log.PostEvent("record 8000");
        log.ProcessEvents();
        EXPECT_EQ(log.GetCachedLogWriteIndex(), 1u);
        EXPECT_EQ(textOf(log.GetCachedRecord(0)), "record 8000");
        EXPECT_EQ(log.GetHeader()->writeIndex, 1u);
        EXPECT_EQ(log.GetHeader()->oldestIndex, 2u);
        EXPECT_EQ(textOf(storedSlot(log, kStored)), "record 7999");
        EXPECT_EQ(textOf(storedSlot(log, 0)), "record 8000");
    });
}

TEST_F(EventLogStorage, PostsAfterAnUnloadWaitForTheNextLoad)
{
    onProcessThread([&] {
        EventLogManager& log = eventLog();
        ASSERT_EQ(log.LoadDiskPack(true, false).value, StatusCode::Success);
        // Read before the unload, after which GetHeader returns null.
        const UINT32 before = log.GetHeader()->writeIndex;
        ASSERT_EQ(log.UnloadDiskPack().value, StatusCode::Success);
        EXPECT_EQ(log.GetHeader(), nullptr);
        log.PostEvent("while unloaded");
        // With no pack loaded this must leave the record on the list instead of dropping it.
        log.ProcessEvents();
        EXPECT_EQ(pendingTexts(log), std::vector<std::string>{"while unloaded"});
        ASSERT_EQ(log.LoadDiskPack(true, false).value, StatusCode::Success);
        // No ProcessEvents call comes between the load and this check, so the load itself has
        // written the waiting record, into the slot where the log had stopped.
        EXPECT_TRUE(log.PendingRecords().empty());
        EXPECT_EQ(log.GetHeader()->writeIndex, before + 1);
        EXPECT_EQ(textOf(storedSlot(log, before)), "while unloaded");
    });
}

TEST_F(EventLogStorage, WithoutAStoreALogStaysUnloadedAndItsRecordsWait)
{
    onProcessThread([&] {
        EventLogManager& log = diskLog();
        // The store is one pointer for the whole program. It is put back right after the load,
        // whose check is an EXPECT so that a failure still reaches that line.
        SetEventLogStore(nullptr);
        EXPECT_EQ(log.LoadDiskPack(false, false).value, StatusCode::DiskPackNotLoaded);
        SetEventLogStore(&EventLogZoneStore::GetInstance());
        EXPECT_FALSE(log.IsLoaded());
        log.PostEvent("before the store");
        EXPECT_EQ(pendingTexts(log), std::vector<std::string>{"before the store"});
        ASSERT_EQ(log.LoadDiskPack(false, false).value, StatusCode::Success);
        log.ProcessEvents();
        // Slot 0, ahead of the line about the created area: the record was posted before the load
        // that made the area, and the list is written in the order of posting.
        EXPECT_EQ(textOf(storedSlot(log, 0)), "before the store");
    });
}

TEST_F(EventLogPosting, WithoutAPackTheNewest8000RecordsWait)
{
    EventLogManager& log = diskLog();
    // Runs to 8000 inclusive, so 8001 records are posted. The oldest, \"0\", makes room for the
    // last one and is counted as dropped.
    for (UINT32 i = 0; i <= EventLogManager::kMaxPendingEvents; ++i) {
        log.PostEvent(std::to_string(i).c_str());
    }
    std::vector<EVENT_LOG_RECORD> pending = log.PendingRecords();
    ASSERT_EQ(pending.size(), EventLogManager::kMaxPendingEvents);
    EXPECT_EQ(textOf(pending.front()), "1");
    EXPECT_EQ(textOf(pending.back()), "8000");
    EXPECT_EQ(log.NumDroppedEvents(), 1u);
}

} // namespace

namespace {

using databuffertest::onProcessThread;
using eventlogtest::zoneBytes;

// The sector ranges the zone-metadata cache holds for a zone.
std::vector<std::pair<UINT64, UINT64>> cachedRanges(ZoneMetaDataTracker& cache, unsigned long zone)
{
    // Comes back locked. The ranges are copied out while the lock is held, and the set must be
    // released before returning or later users of the zone would block.
    CacheRangeTracker::SetMapEntry& entry = cache.findAndLockSet(zone);
    std::vector<std::pair<UINT64, UINT64>> ranges;
    for (CacheRangeTracker::CacheRangeObject& cro : entry.second.mCroList) {
        ranges.emplace_back(cro.GetRangeBase(), cro.GetRangeEnd());
    }
    cache.ReleaseSet(entry);
    return ranges;
}

// Between leaving the pending list and entering the ring a record is in neither. One thread holds
// the cache block of its slot, a second gets stuck writing it, and the dump must still print the
// record exactly once.
TEST_F(EventLogStorage, TheCachedDumpShowsTheRecordTheWriterIsWriting)
{
    EventLogManager* loaded = nullptr;
    onProcessThread([&] {
        EventLogManager& log = eventLog();
        ASSERT_EQ(log.LoadDiskPack(true, false).value, StatusCode::Success);
        log.ProcessEvents();
        loaded = &log;
    });
    ASSERT_NE(loaded, nullptr);
    EventLogManager& log = *loaded;
    const UINT32 ringIndex = log.GetCachedLogWriteIndex();
    // The sector in which the next record's slot begins, worked out before the post, while the
    // write index still points at that slot.
    const unsigned long slotSector = (log.GetElmOffset() + EventLogManager::kHeaderSize +
                                      EventLogManager::kRecordSize * log.GetHeader()->writeIndex) /
                                     512;
    // The block that the next record's slot lies in is held in the cache,
    // so that the writer stops inside its write: the record off the pending
    // list, not in the ring yet.
    std::atomic<bool> held{false};
    std::atomic<bool> dumping{false};
    threadtest::Runner holder("tHoldSlot", 100, [&] {
        IOTracker iot(IOTracker::WRITE);
        CacheTrackerObject* cto = nullptr;
        // Rounds down to a block of 8 sectors: sector 13, for example, gives 13 / 8 * 8 = 8.
        // Locking that whole block keeps the writer out wherever in it the slot lies.
        ASSERT_EQ(tracker()
                      .LockAndLookupRange(log.GetElmZone(), slotSector / 8 * 8, 8, cto, iot, 8, true, true, false, 0)
                      .value,
                  StatusCode::Success);
        held = true;
        // Until the dump is under way, whether or not it waits for the writer.
        EXPECT_TRUE(testwait::eventually([&] { return dumping.load(); }));
        tracker().UnlockRange(cto, false);
    });
    ASSERT_TRUE(testwait::eventually([&] { return held.load(); }));
    log.PostEvent("in flight");
    threadtest::Runner writer("tWriteLog", 100, [&] { log.ProcessEvents(); });
    // An empty list shows that the writer has taken the record. The unchanged ring index checked
    // next shows that it has not got further.
    ASSERT_TRUE(testwait::eventually([&] { return log.PendingRecords().empty(); }));
    ASSERT_EQ(log.GetCachedLogWriteIndex(), ringIndex);

    std::ostringstream dump;
    onProcessThread([&] {
        // Set before the dump begins, because the holder waits for it. If the dump waits for the
        // writer, the block is still released and all three threads can finish.
        dumping = true;
        log.DumpCachedLog(dump);
    });
    const std::string text = dump.str();
    // The first search finds the record and the second, from just behind it, must find none: a
    // dump that took it from two places would print it twice.
    const size_t first = text.find(": in flight\n");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(": in flight\n", first + 1), std::string::npos) << text;
}

class EventLogRecordIo : public EventLogFixture {};

TEST_F(EventLogRecordIo, ARecordWriteLocksTheWholeBlocksThatCoverIt)
{
    struct SlotCase {
        UINT32 slot;
        std::pair<UINT64, UINT64> sectors;
    };
    // Slot i of an area at offset 0 lies at 4096 + 128 * i.
    const SlotCase cases[] = {{30, {8, 16}}, {31, {8, 24}}, {32, {16, 24}}};
    onProcessThread([&] {
        EventLogManager& log = diskLog();
        ASSERT_EQ(log.LoadDiskPack(false, false).value, StatusCode::Success);
        // Another zone than the log's own, which is in zone 0, so the blocks cached by the load do
        // not mix with the range under test.
        constexpr unsigned long kZone = 5;
        for (const SlotCase& c : cases) {
            SCOPED_TRACE(c.slot);
            // Clears the ranges of the case before; otherwise the exact comparison below would see
            // them too.
            tracker().Flush(false);
            EVENT_LOG_RECORD record{};
            record.timeStamp = c.slot;
            snprintf(record.text, sizeof record.text, "slot %u", c.slot);
            const unsigned long offset = 4096 + 128 * c.slot;
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(log.WriteThroughCache(&record, sizeof record, kZone, offset, iot).value, StatusCode::Success);
            (void)iot.commit();
            EXPECT_EQ(cachedRanges(tracker(), kZone), (std::vector<std::pair<UINT64, UINT64>>{c.sectors}));
            EXPECT_EQ(textOf(recordAt(zoneBytes(kZone, offset, 128), 0)), "slot " + std::to_string(c.slot));
        }
    });
}

} // namespace

namespace {

TEST_F(EventLogStorage, TheReadOnlyDisplayPrintsTheStoredLogAndLeavesItAsItWas)
{
    onProcessThread([&] {
        EventLogManager& log = diskLog();
        ASSERT_EQ(log.LoadDiskPack(false, false).value, StatusCode::Success);
        log.PostEvent("kept on the pack");
        log.ProcessEvents();
        ASSERT_EQ(log.UnloadDiskPack().value, StatusCode::Success);
        // Taken after the unload and compared after the display, so any header write by the
        // display itself would show.
        const std::vector<UINT8> before = storedHeader(log);
        const std::string shown = testconsole::consoleOf([&] { log.DisplayEventLogReadOnly(); });
        // The line about the created area and the record posted here.
        EXPECT_NE(shown.find("Num records: 2"), std::string::npos) << shown;
        EXPECT_NE(shown.find(": kept on the pack\n"), std::string::npos) << shown;
        EXPECT_FALSE(log.IsLoaded());
        EXPECT_EQ(storedHeader(log), before);
        // The display is for a pack not loaded and unloads the table it read;
        // the program's other tests find the shared pack's table loaded.
        ASSERT_EQ(Zone0InfoTable::GetInstance().LoadDiskPack(false).value, StatusCode::Success);
    });
}

} // namespace

namespace {

TEST_F(EventLogRecordIo, WritesPastTheCacheDropItsCopy)
{
    onProcessThread([&] {
        EventLogManager& log = diskLog();
        ASSERT_EQ(log.LoadDiskPack(false, false).value, StatusCode::Success);
        log.PostEvent("cached");
        log.ProcessEvents();
        EVENT_LOG_RECORD record;
        // Record 1, because the line about the created area took slot 0.
        ASSERT_EQ(log.ReadELMRecord(1, record).value, StatusCode::Success);
        ASSERT_EQ(textOf(record), "cached");
        // The record's block was written and read through the cache.
        ASSERT_FALSE(cachedRanges(tracker(), log.GetElmZone()).empty());
        IOTracker iot(IOTracker::READ);
        // 16 sectors from the first slot on are 8192 bytes, slots 0 to 63, cleared on the pack.
        // Record 1 must then read as empty; a block left in the cache would still give the old
        // text.
        ASSERT_EQ(tracker().ClearZoneSection(log.GetElmZone(), (log.GetElmOffset() + 4096) / 512, 16, iot, true).value,
                  StatusCode::Success);
        ASSERT_EQ(log.ReadELMRecord(1, record).value, StatusCode::Success);
        EXPECT_EQ(textOf(record), "");
        std::vector<UINT8> block(4096, 0xA5);
        IOTracker writer(IOTracker::WRITE);
        // The count here is in sectors: 8 * 512 = 4096 bytes, the whole block, which holds slots 0
        // to 31. The reads above brought this block into the cache again, so the write has a
        // cached copy to replace.
        ASSERT_EQ(
            tracker().WriteThroughCache(block.data(), 8, log.GetElmZone(), log.GetElmOffset() + 4096, writer).value,
            StatusCode::Success);
        ASSERT_EQ(writer.commit().value, StatusCode::Success);
        ASSERT_EQ(log.ReadELMRecord(0, record).value, StatusCode::Success);
        // Four bytes of the 0xA5 fill, read back as one UINT32.
        EXPECT_EQ(record.timeStamp, 0xA5A5A5A5u);
    });
}

} // namespace
