// The event log's tests: a log over the real zone-metadata cache and the
// zone manager's in-memory zones, with its flash file under a temporary
// /bd0.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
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
#include "tests/support/TempStateFolder.h"

namespace eventlogtest {

constexpr unsigned long kEventLogEntry = 4;
constexpr unsigned long kDiskLogEntry = 12;
constexpr unsigned long kUserEventLogEntry = 24;
constexpr unsigned long kCacheRangeObjects = 204800;

// Bytes of zone `zone` as the zone manager holds them.
inline std::vector<UINT8> zoneBytes(unsigned long zone, unsigned long offset, unsigned long length)
{
    std::vector<UINT8> bytes(length);
    DataWindow window(length, 0, length);
    IOTracker iot(IOTracker::READ);
    EXPECT_EQ(ZoneManager::GetInstance()->ReadData(zone, offset, window, iot, ZoneManager::ZMIOMetadata).value,
              StatusCode::Success);
    DataBuffer target{static_cast<UINT32>(length), bytes.data()};
    (void)window.Read(target);
    return bytes;
}

inline void writeZone(unsigned long zone, unsigned long offset, const void* data, unsigned long length)
{
    DataWindow window(length, 0, length);
    DataBuffer source{static_cast<UINT32>(length), static_cast<UINT8*>(const_cast<void*>(data))};
    (void)window.Write(source);
    IOTracker iot(IOTracker::WRITE);
    ASSERT_EQ(ZoneManager::GetInstance()->WriteData(zone, offset, window, iot, ZoneManager::ZMIOMetadata).value,
              StatusCode::Success);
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
        // The cache's objects in their region, as the start-up places them.
        static const bool croPoolReady = databufferpools::setUpRegionPool<CacheRangeTracker::CacheRangeObject>(
            "/crobuffer", kCacheRangeObjects);
        ASSERT_TRUE(croPoolReady);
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
