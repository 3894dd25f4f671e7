// The conversion of older event logs: a version-2 area of 124-byte records
// and a flash file of 200 slots of 124 bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/eventlog/EventLogFlashFile.h"
#include "ixo/foundation/CRC32.h"
#include "tests/ixo/eventlog/EventLogTestSupport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DiskTestAdapter.h"

namespace {

using databuffertest::onProcessThread;
using eventlogtest::EventLogFixture;
using eventlogtest::kDiskLogEntry;
using eventlogtest::kEventLogEntry;
using eventlogtest::recordAt;
using eventlogtest::textOf;
using eventlogtest::writeZone;
using eventlogtest::zoneBytes;

// An old slot: its time stamp and text.
std::vector<UINT8> oldSlot(UINT32 stamp, const std::string& text)
{
    std::vector<UINT8> slot(kOldRecordSize, 0);
    memcpy(slot.data(), &stamp, sizeof stamp);
    memcpy(slot.data() + 4, text.data(), std::min<size_t>(text.size(), 120));
    return slot;
}

class EventLogUpgrade : public EventLogFixture {
protected:
    // A version-2 area of `slots` slots in a new entry of the table, holding
    // "old i" (stamp i + 1) in slot i, with the given indexes; its offset.
    UINT32 makeOldArea(unsigned long entry, const char* signature, UINT32 slots, UINT32 oldest, UINT32 write)
    {
        const UINT32 length = 4096 + slots * kOldRecordSize;
        IOTracker iot(IOTracker::WRITE);
        const Zone0UserInfo* info = Zone0InfoTable::GetInstance().CreateEntry(entry, 2, length, signature, iot);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
        EXPECT_EQ(info->length, (length + 4095) / 4096 * 4096);
        ELMZoneInfoHeader header{};
        memcpy(header.signature, signature, 8);
        header.version = 2;
        header.writeIndex = write;
        header.oldestIndex = oldest;
        header.recordAreaOffset = 4096;
        header.numRecords = slots;
        header.recordSize = kOldRecordSize;
        header.crc = HeaderCRC(header);
        std::vector<UINT8> area(length, 0);
        memcpy(area.data(), &header, sizeof header);
        for (UINT32 i = 0; i < slots; ++i) {
            std::vector<UINT8> slot = oldSlot(i + 1, "old " + std::to_string(i));
            memcpy(area.data() + 4096 + i * kOldRecordSize, slot.data(), slot.size());
        }
        writeZone(0, info->startOffset, area.data(), length);
        return info->startOffset;
    }

    // An old flash file of 200 slots; slot i holds "flash i" when `used(i)`.
    void makeOldFlashFile(UINT32 cursor, const std::function<bool(UINT32)>& used)
    {
        std::string file(4 + 200 * kOldRecordSize, '\0');
        memcpy(file.data(), &cursor, 4);
        for (UINT32 i = 0; i < 200; ++i) {
            if (used(i)) {
                std::vector<UINT8> slot = oldSlot(1000 + i, "flash " + std::to_string(i));
                memcpy(file.data() + 4 + i * kOldRecordSize, slot.data(), slot.size());
            }
        }
        teststate::hostWrite(hostPath("eventLog"), file);
    }

    std::vector<UINT8> newRecords(EventLogManager& log)
    {
        return zoneBytes(log.GetElmZone(), log.GetElmOffset() + 4096, 8000 * 128);
    }
};

TEST_F(EventLogUpgrade, AnOldAreaIsRebuiltWithItsRecordsInOrder)
{
    onProcessThread([&] {
        makeOldArea(kDiskLogEntry, DLSignature, 250, 50, 200);
        EventLogManager& log = diskLog();
        std::string console;
        ASSERT_NO_FATAL_FAILURE(console = testconsole::consoleOf(
                                    [&] { ASSERT_EQ(log.LoadDiskPack(false, false).value, StatusCode::Success); }));
        EXPECT_NE(console.find("No flash copy of this event log to upgrade"), std::string::npos);
        const Zone0UserInfo* entry = Zone0InfoTable::GetInstance().GetEntry(kDiskLogEntry);
        EXPECT_EQ(entry->version, 3u);
        EXPECT_EQ(entry->length, EventLogManager::kAreaSize);
        EXPECT_EQ(log.GetHeader()->writeIndex, 150u);
        EXPECT_EQ(log.GetHeader()->oldestIndex, 0u);
        EXPECT_EQ(log.GetHeader()->version, 3u);
        std::vector<UINT8> records = newRecords(log);
        for (UINT32 i = 0; i < 150; ++i) {
            EVENT_LOG_RECORD record = recordAt(records, 128 * i);
            ASSERT_EQ(textOf(record), "old " + std::to_string(50 + i)) << i;
            EXPECT_EQ(record.timeStamp, 51 + i);
            EXPECT_EQ(record.reserved, 0u);
        }
        EXPECT_TRUE(std::all_of(records.begin() + 150 * 128, records.end(), [](UINT8 b) { return b == 0; }));
        EXPECT_EQ(log.GetCachedLogWriteIndex(), 150u);
        EXPECT_EQ(textOf(log.GetCachedRecord(149)), "old 199");
        const std::vector<std::string> pending = pendingTexts(log);
        ASSERT_FALSE(pending.empty());
        // The old area was the only one: the new one follows the table.
        EXPECT_EQ(entry->startOffset, 0x1000u);
        EXPECT_EQ(
            pending.front(),
            "ELM: Upgraded ELM metadata to zone 0 offset 0x00001000 8000 records @ 128 bytes = 0x000fa000 version 3");
    });
}

TEST_F(EventLogUpgrade, AnOldAreaOfMoreRecordsThanTheRingKeepsTheNewest7999)
{
    onProcessThread([&] {
        makeOldArea(kDiskLogEntry, DLSignature, 9000, 0, 8999);
        EventLogManager& log = diskLog();
        ASSERT_EQ(log.LoadDiskPack(false, false).value, StatusCode::Success);
        EXPECT_EQ(log.GetHeader()->writeIndex, 7999u);
        std::vector<UINT8> records = newRecords(log);
        EXPECT_EQ(textOf(recordAt(records, 0)), "old 1000");
        EXPECT_EQ(textOf(recordAt(records, 128 * 7998)), "old 8998");
        EXPECT_EQ(textOf(log.GetCachedRecord(0)), "old 1000");
    });
}

TEST_F(EventLogUpgrade, AnOldRecordThatCannotBeReadStopsBeforeTheErase)
{
    onProcessThread([&] {
        // The slots run past the end of the zone.
        const UINT32 oldOffset = makeOldArea(kDiskLogEntry, DLSignature, 250, 0, 200);
        const UINT32 zoneSize = SystemDrivePackInfo.mZoneSize;
        SystemDrivePackInfo.mZoneSize = oldOffset + 4096 + 100 * kOldRecordSize;
        EventLogManager& log = diskLog();
        EXPECT_EQ(log.LoadDiskPack(false, false).value, StatusCode::InternalError);
        SystemDrivePackInfo.mZoneSize = zoneSize;
        EXPECT_FALSE(log.IsLoaded());
        const Zone0UserInfo* entry = Zone0InfoTable::GetInstance().GetEntry(kDiskLogEntry);
        EXPECT_EQ(entry->version, 2u);
        EXPECT_EQ(entry->startOffset, oldOffset);
    });
}

// A write whose data holds `text`.
bool writeCarrying(const DiskIoTransferPacket& packet, const std::string& text)
{
    if (packet.dir != DMA_TO_DEVICE) {
        return false;
    }
    for (UINT16 i = 0; i < packet.numSglElements; ++i) {
        const auto* bytes = static_cast<const char*>(packet.sglList[i].buffer);
        if (std::string_view(bytes, size_t(packet.sglList[i].count) * 512).find(text) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(EventLogUpgrade, ALostWriteOfTheRecordsAfterTheEraseFailsTheUpgrade)
{
    regionstack::RegionStack& stack = eventlogtest::zoneZeroStack();
    // Both copies of zone 0 refuse the records; the new area's clearing
    // and header, which hold none, are written.
    auto refuseRecords = [](const DiskIoTransferPacket& packet) -> std::optional<disktest::Answer> {
        if (!writeCarrying(packet, "old 0")) {
            return std::nullopt;
        }
        return disktest::Answer{DISK_ERROR_CHANNEL_MEDIA, {}, {}};
    };
    onProcessThread([&] {
        makeOldArea(kDiskLogEntry, DLSignature, 250, 0, 200);
        for (const regionstack::Disk& disk : stack.diskList()) {
            stack.disks().adapter().answer(disk.slot, refuseRecords);
        }
        EventLogManager& log = diskLog();
        EXPECT_EQ(log.LoadDiskPack(false, false).value, StatusCode::InternalError);
        for (const regionstack::Disk& disk : stack.diskList()) {
            stack.disks().adapter().answer(disk.slot, nullptr);
        }
        EXPECT_FALSE(log.IsLoaded());
        // The old area was erased: only the memory held the records.
        EXPECT_EQ(Zone0InfoTable::GetInstance().GetEntry(kDiskLogEntry)->version, 3u);
    });
}

TEST_F(EventLogUpgrade, AnOldFlashFileIsRewrittenOldestFirst)
{
    struct FlashCase {
        const char* what;
        UINT32 cursor;
        UINT32 used;
        UINT32 first;
    };
    for (const FlashCase& c : {FlashCase{"all 200 slots used", 37, 200, 37}, FlashCase{"10 slots used", 0, 10, 0}}) {
        SCOPED_TRACE(c.what);
        onProcessThread([&] {
            makeOldArea(kEventLogEntry, ELSignature, 250, 0, 1);
            makeOldFlashFile(c.cursor, [&](UINT32 i) { return i < c.used; });
            ASSERT_EQ(teststate::hostRead(hostPath("eventLog")).size(), 24804u);
            EventLogManager& log = makeLog(kEventLogEntry, ELSignature, "/bd0/eventLog");
            ASSERT_EQ(log.LoadDiskPack(false, false).value, StatusCode::Success);
            std::string text = teststate::hostRead(hostPath("eventLog"));
            std::vector<UINT8> file(text.begin(), text.end());
            ASSERT_EQ(file.size(), 1024004u);
            UINT32 cursor;
            memcpy(&cursor, file.data(), 4);
            EXPECT_EQ(cursor, c.used);
            EXPECT_EQ(log.GetFlashWriteCursor(), c.used);
            EXPECT_EQ(textOf(recordAt(file, 4)), "flash " + std::to_string(c.first));
            EXPECT_EQ(textOf(recordAt(file, 4 + 128 * (c.used - 1))),
                      "flash " + std::to_string((c.first + c.used - 1) % 200));
            EXPECT_EQ(recordAt(file, 4 + 128 * c.used).text[0], '\0');
            EXPECT_FALSE(std::filesystem::exists(hostPath("eventLog.bak")));
            EXPECT_EQ(pendingTexts(log).back(), "ELM: Upgraded ELM flash log /bd0/eventLog");
            // The next record follows the copied ones.
            log.ProcessEvents();
            text = teststate::hostRead(hostPath("eventLog"));
            EXPECT_NE(text[4 + 128 * c.used + 8], '\0');
            (void)log.UnloadDiskPack();
        });
        mLogs.clear();
        onProcessThread([] {
            eraseZone0Entries();
            tracker().Flush(false);
        });
    }
}

TEST_F(EventLogUpgrade, AFlashFileInTheCurrentLayoutIsLeftAlone)
{
    onProcessThread([&] {
        makeOldArea(kEventLogEntry, ELSignature, 250, 0, 1);
        std::string file(960000, '\0');
        file[100] = 'x';
        teststate::hostWrite(hostPath("eventLog"), file);
        EventLogManager& log = makeLog(kEventLogEntry, ELSignature, "/bd0/eventLog");
        ASSERT_EQ(log.LoadDiskPack(false, false).value, StatusCode::Success);
        EXPECT_EQ(teststate::hostRead(hostPath("eventLog")), file);
        EXPECT_EQ(pendingTexts(log).back(), "ELM: Skipped upgrading ELM flash log /bd0/eventLog size 960000 "
                                            "indicates we are already in new format");
    });
}

} // namespace
