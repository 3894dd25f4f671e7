// The event log's tests: a log over the real zone-metadata cache and a real
// zone 0 on the region stack's disks (one pack for the whole test program,
// laid out as zone allocation will lay it out), with its flash file under a
// temporary /bd0.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ixo/eventlog/EventLogManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/system/EventLogZoneStore.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/RegionStack.h"
#include "tests/support/TempStateFolder.h"
#include "tests/support/ThreadRunner.h"
#include "tests/support/Zone0TableSupport.h"
#include "tests/support/ZoneLayout.h"

namespace eventlogtest {

constexpr unsigned long kEventLogEntry = 4;
constexpr unsigned long kDiskLogEntry = 12;
constexpr unsigned long kUserEventLogEntry = 24;

inline void onZoneThread(const std::function<void()>& body) { threadtest::runOnThread("tEventLogTest", 100, body); }

// The last of the metadata zones the pack holds.
constexpr unsigned long kLastMetadataZone = 5;

// The two disks of the region stack below the pack the tests share, made
// on first use and left running until the program ends.
inline regionstack::RegionStack& zoneZeroStack()
{
    static auto* stack = new regionstack::RegionStack(regionstack::disksInSlots(2));
    return *stack;
}

// The pack every test of the program shares: the zone table created, zones
// 0 and 1 and metadata zones up to kLastMetadataZone laid out on
// zoneZeroStack(), and an empty Zone-0 info table in zone 0. Started once,
// on first use.
inline void startZoneZero()
{
    static const bool started = [] {
        regionstack::RegionStack* stack = &zoneZeroStack();
        // The start takes range locks, which need a thread of the process.
        onZoneThread([&] { stack->start(); });
        if (::testing::Test::HasFatalFailure()) {
            return false;
        }
        SystemManager::GetInstance()->setClearDiskRequested(true);
        bool laid = false;
        onZoneThread([&] {
            ZoneManager* zones = ZoneManager::GetInstance();
            ASSERT_EQ(zones->Initialize().value, StatusCode::Success);
            ASSERT_EQ(zones->LoadDiskPack().value, StatusCode::Success);
            ZoneLayout layout;
            // Further metadata zones, up to kLastMetadataZone, for the
            // tests that keep records outside zone 0.
            for (unsigned long zone = 1; zone < kLastMetadataZone;) {
                ASSERT_EQ(
                    layout.AddZone(ZoneLayout::Entry::Mirrored, {0, 1}, zone, ZoneLayout::Entry::MetadataFlag).value,
                    StatusCode::Success);
            }
            ASSERT_NO_FATAL_FAILURE(zone0test::writeEmptyTable());
            laid = true;
        });
        SystemManager* system = SystemManager::GetInstance();
        system->setClearDiskRequested(false);
        // The logs under test are the only ones: the stack's start made the
        // system's own, which would take their records.
        system->mEventLog = nullptr;
        system->mUserEventLog = nullptr;
        return laid;
    }();
    ASSERT_TRUE(started);
}

// Zone I/O moves whole sectors: the sectors that cover a byte range.
struct SectorSpan {
    unsigned long offset;
    unsigned long length;
};

inline SectorSpan sectorsOf(unsigned long offset, unsigned long length)
{
    const unsigned long first = offset / 512 * 512;
    return {first, (offset + length + 511) / 512 * 512 - first};
}

inline StatusCode::Code zoneIO(bool write, unsigned long zone, unsigned long offset, std::vector<UINT8>& bytes)
{
    StatusCode::Code status = StatusCode::InternalError;
    if (!write) {
        // What commits journalled reaches the disks at its spill.
        (void)J2Manager::GetInstance()->forceFlush(false);
    }
    onZoneThread([&] {
        DataWindow window(bytes.size(), 0, bytes.size());
        DataBuffer buffer{static_cast<UINT32>(bytes.size()), bytes.data()};
        IOTracker iot(write ? IOTracker::WRITE : IOTracker::READ);
        if (write) {
            (void)window.Write(buffer);
            status = ZoneManager::GetInstance()->WriteData(zone, offset, window, iot, ZoneManager::ZMIOMetadata).value;
            // Written past the cache, as a fault on the disk would be: the
            // cache's copy would hide it where a restart would not.
            if (ZoneMetaDataTracker* cache = SystemManager::GetInstance()->pMetaDataTracker; cache != nullptr) {
                EXPECT_EQ(
                    cache->InvalidateRange(zone, offset / 512, static_cast<UINT32>(bytes.size() / 512), iot).value,
                    StatusCode::Success);
            }
        } else {
            status = ZoneManager::GetInstance()->ReadData(zone, offset, window, iot, ZoneManager::ZMIOMetadata).value;
            (void)window.Read(buffer);
        }
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    });
    return status;
}

// Bytes of zone `zone` as the zone manager reads them.
inline std::vector<UINT8> zoneBytes(unsigned long zone, unsigned long offset, unsigned long length)
{
    const SectorSpan span = sectorsOf(offset, length);
    std::vector<UINT8> sectors(span.length);
    EXPECT_EQ(zoneIO(false, zone, span.offset, sectors), StatusCode::Success);
    const auto from = sectors.begin() + static_cast<long>(offset - span.offset);
    return std::vector<UINT8>(from, from + static_cast<long>(length));
}

// Writes the bytes into the sectors that hold them, keeping the rest.
inline void writeZone(unsigned long zone, unsigned long offset, const void* data, unsigned long length)
{
    const SectorSpan span = sectorsOf(offset, length);
    std::vector<UINT8> sectors(span.length);
    ASSERT_EQ(zoneIO(false, zone, span.offset, sectors), StatusCode::Success);
    memcpy(sectors.data() + (offset - span.offset), data, length);
    ASSERT_EQ(zoneIO(true, zone, span.offset, sectors), StatusCode::Success);
}

inline EVENT_LOG_RECORD recordAt(const std::vector<UINT8>& bytes, size_t offset)
{
    EVENT_LOG_RECORD record;
    memcpy(&record, bytes.data() + offset, sizeof record);
    return record;
}

inline std::string textOf(const EVENT_LOG_RECORD& record)
{
    return std::string(record.text, strnlen(record.text, 120));
}

// A fresh pack for each test: no Zone-0 entries, an empty cache.
class EventLogFixture : public teststate::TempStateFolderTest {
protected:
    static void SetUpTestSuite()
    {
        databuffertest::setUpPools();
        ASSERT_NO_FATAL_FAILURE(startZoneZero());
        // The logs keep their areas in the appliance's own store, over the pack above.
        SetEventLogStore(&EventLogZoneStore::GetInstance());
    }

    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        databuffertest::onProcessThread([] {
            eraseZone0Entries();
            tracker().Flush(false);
        });
    }

    void TearDown() override
    {
        for (auto& log : mLogs) {
            if (log->IsLoaded()) {
                (void)log->UnloadDiskPack();
            }
        }
        mLogs.clear();
        databuffertest::onProcessThread([] { tracker().Flush(false); });
        TempStateFolderTest::TearDown();
    }

    // On a process thread: the table's writes take the cache's range locks.
    static void eraseZone0Entries()
    {
        Zone0InfoTable& table = Zone0InfoTable::GetInstance();
        IOTracker iot(IOTracker::WRITE);
        for (UINT32 entry = 0; entry < Zone0InfoTable::kNumEntries; ++entry) {
            if (table.GetEntry(entry)->length != 0) {
                EXPECT_EQ(table.EraseEntry(entry, iot).value, StatusCode::Success);
            }
        }
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    }

    static ZoneMetaDataTracker& tracker() { return *SystemManager::GetInstance()->pMetaDataTracker; }

    EventLogManager& makeLog(unsigned long entry, const char* signature, const char* path)
    {
        mLogs.push_back(std::make_unique<EventLogManager>());
        EXPECT_EQ(mLogs.back()->Initialize(entry, signature, path).value, StatusCode::Success);
        return *mLogs.back();
    }
    EventLogManager& eventLog() { return makeLog(kEventLogEntry, ELSignature, "/bd0/eventLog"); }
    EventLogManager& diskLog() { return makeLog(kDiskLogEntry, DLSignature, ""); }

    std::string hostPath(const std::string& name) const { return stateFolder() + "/bd0/" + name; }

    static std::vector<std::string> pendingTexts(EventLogManager& log)
    {
        std::vector<std::string> texts;
        for (const EVENT_LOG_RECORD& record : log.PendingRecords()) {
            texts.push_back(textOf(record));
        }
        return texts;
    }

    std::vector<std::unique_ptr<EventLogManager>> mLogs;
};

} // namespace eventlogtest
