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
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/RegionStack.h"
#include "tests/support/TempStateFolder.h"
#include "tests/support/ThreadRunner.h"
#include "tests/support/ZoneLayout.h"

namespace eventlogtest {

constexpr unsigned long kEventLogEntry = 4;
constexpr unsigned long kDiskLogEntry = 12;
constexpr unsigned long kUserEventLogEntry = 24;

inline void onZoneThread(const std::function<void()>& body) { threadtest::runOnThread("tEventLogTest", 100, body); }

// The pack every test of the program shares: two disks of the region
// stack, the zone table created and zones 0 and 1 laid out. Started once,
// on first use, and left running until the program ends.
inline void startZoneZero()
{
    static const bool started = [] {
        auto* stack = new regionstack::RegionStack(regionstack::disksInSlots(2));
        stack->start();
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
            ASSERT_EQ(layout.LayMetadataZones({0, 1}).value, StatusCode::Success);
            laid = true;
        });
        SystemManager::GetInstance()->setClearDiskRequested(false);
        return laid;
    }();
    ASSERT_TRUE(started);
}

// Bytes of zone `zone` as the zone manager reads them.
inline std::vector<UINT8> zoneBytes(unsigned long zone, unsigned long offset, unsigned long length)
{
    std::vector<UINT8> bytes(length);
    onZoneThread([&] {
        DataWindow window(length, 0, length);
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(ZoneManager::GetInstance()->ReadData(zone, offset, window, iot, ZoneManager::ZMIOMetadata).value,
                  StatusCode::Success);
        DataBuffer target{static_cast<UINT32>(length), bytes.data()};
        (void)window.Read(target);
    });
    return bytes;
}

inline void writeZone(unsigned long zone, unsigned long offset, const void* data, unsigned long length)
{
    onZoneThread([&] {
        DataWindow window(length, 0, length);
        DataBuffer source{static_cast<UINT32>(length), static_cast<UINT8*>(const_cast<void*>(data))};
        (void)window.Write(source);
        IOTracker iot(IOTracker::WRITE);
        ASSERT_EQ(ZoneManager::GetInstance()->WriteData(zone, offset, window, iot, ZoneManager::ZMIOMetadata).value,
                  StatusCode::Success);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    });
}

inline EVENT_LOG_RECORD recordAt(const std::vector<UINT8>& bytes, size_t offset)
{
    EVENT_LOG_RECORD record;
    memcpy(&record, bytes.data() + offset, sizeof record);
    return record;
}

inline std::string textOf(const EVENT_LOG_RECORD& record) { return std::string(record.text, strnlen(record.text, 120)); }

// A fresh pack for each test: no Zone-0 entries, an empty cache.
class EventLogFixture : public teststate::TempStateFolderTest {
protected:
    static void SetUpTestSuite()
    {
        databuffertest::setUpPools();
        ASSERT_NO_FATAL_FAILURE(startZoneZero());
        SystemManager* system = SystemManager::GetInstance();
        if (system->pMetaDataTracker == nullptr) {

            system->pMetaDataTracker = new ZoneMetaDataTracker;
        }
    }

    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        IOTracker iot(IOTracker::WRITE);
        for (UINT32 entry = 0; entry < Zone0InfoTable::kNumEntries; ++entry) {
            (void)Zone0InfoTable::GetInstance().EraseEntry(entry, iot);
        }
        databuffertest::onProcessThread([] { tracker().Flush(false); });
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
