// LUNs made, deleted and published through the CAT of a loaded pack, and
// the manager's record of them in zone 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ixo/hostapp/HAManager.h"
#include "ixo/hostrequest/HRMLunRecord.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/system/SystemHooks.h"
#include "ixo/transport/USBTransport.h"
#include "ixo/zonetable/ZoneMetaDataCache.h"
#include "tests/ixo/cat/CltLoadSupport.h"
#include "tests/support/CachedEventLog.h"
#include "tests/support/ConsoleRun.h"

namespace {

using cltload::kTiB;
using cltload::table;

constexpr UINT32 kEntry = HRManager::kLunRecordEntry;
constexpr UINT64 kGiB = 1ull << 21;

HRManager& hrm() { return *HRManager::GetInstance(); }

// The CAT emptied and the record erased: a pack without LUNs. The LUNs
// deleted stay queued: their cleanup would race the tables made afresh.
void onEmptyPack(const std::function<void(HRManager&)>& body)
{
    // The posts find the system's event logs through its hooks.
    installSystemHooks();
    clusterpack::onLoadedPack([&] {
        SystemManager::GetInstance()->mAllowBgThreads = false;
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        cltload::eraseEntry(kEntry);
        hrm().maxLun = 0;
        hrm().mMaxLunSizeTiB = HRManager::kMaxLunSizeLimitTiB;
        body(hrm());
        (void)table().UnloadDiskPack(); // the deletion thread stopped before the pack goes
    });
}

HRMLunRecord storedRecord()
{
    HRMLunRecord record;
    const std::vector<UINT8> bytes = cltload::readArea(kEntry, 0, sizeof record);
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
}

void storeRecord(const HRMLunRecord& record)
{
    std::vector<UINT8> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    cltload::writeArea(kEntry, 0, bytes);
}

std::vector<UINT64> pendingOf(const HRMLunRecord& record)
{
    std::vector<UINT64> pending;
    for (UINT32 index = 0; index < record.pendingCount; ++index) {
        pending.push_back(record.pending[index].Get());
    }
    return pending;
}

// What the transport and the management cache were last told of a LUN.
void expectPublished(UINT32 lun, UINT64 maxLba)
{
    EXPECT_EQ(USBTransport::GetInstance()->maxLba(lun), maxLba) << lun;
    EXPECT_EQ(HAManager::GetInstance()->mHamCache.maxLBA(lun), maxLba) << lun;
}

} // namespace

// The record as stored: maxLun at byte 0, the signature at 4, no pending
// entries; the transport and the management cache told of the new LUN.
TEST(HRManagerLunRecord, ACreatedLunIsRecordedAndPublished)
{
    onEmptyPack([](HRManager& hrm) {
        SystemManager::GetInstance()->mNewLunPending = false;
        ASSERT_EQ(hrm.createLun(0, true, 0, false).value, StatusCode::Success);
        ASSERT_EQ(hrm.createLun(3 * kTiB - 1, true, 1234, true).value, StatusCode::Success);
        EXPECT_EQ(hrm.maxLun, 1u);
        EXPECT_TRUE(cachedlog::eventPosted("HRM:createLun: created LUN #1 at 3.00TiB"));
        EXPECT_TRUE(SystemManager::GetInstance()->mNewLunPending);

        const std::vector<UINT8> sector = cltload::readArea(kEntry, 0, HRMLunRecord::kSectorBytes);
        std::vector<UINT8> expected(HRMLunRecord::kSectorBytes, 0);
        expected[0] = 1;
        std::memcpy(&expected[4], "HRM-Z0IT", 8);
        EXPECT_EQ(sector, expected);
        const Zone0UserInfo& entry = cltload::entry(kEntry);
        EXPECT_EQ(entry.version, 1u);
        EXPECT_EQ(entry.length, 8192u);
        EXPECT_EQ(std::memcmp(entry.userSignature, "HRM-Z0IT", 8), 0);

        EXPECT_EQ(USBTransport::GetInstance()->maxLun(), 1u);
        expectPublished(0, SystemDrivePackInfo.mMaxDefaultLBA);
        expectPublished(1, 3 * kTiB - 1);

        // A LUN below the highest in use leaves it, and the record.
        hrm.maxLun = 5;
        ASSERT_EQ(hrm.createLun(kGiB - 1, true, 0, false).value, StatusCode::Success);
        EXPECT_EQ(hrm.maxLun, 5u);
        EXPECT_EQ(storedRecord().maxLun, 1u);
        expectPublished(2, kGiB - 1);
    });
}

// Sizes just short of 2^31 and 2^32 blocks are taken 136 blocks lower;
// sizes above the limit are refused before the CAT is asked.
TEST(HRManagerLunSizes, AdjustedAndLimited)
{
    onEmptyPack([](HRManager& hrm) {
        struct Case {
            UINT32 limitTiB;
            UINT64 requested;
            StatusCode::Code status;
            UINT64 made; // the LUN's maximum LBA when made
        };
        const std::vector<Case> cases = {
            {64, 0x7FFFFF78, StatusCode::Success, 0x7FFFFF78},
            {64, 0x7FFFFF79, StatusCode::Success, 0x7FFFFEF1},
            {64, 0x7FFFFF80, StatusCode::Success, 0x7FFFFEF8},
            {64, 0x7FFFFFFF, StatusCode::Success, 0x7FFFFF77},
            {64, 0x80000000, StatusCode::Success, 0x80000000},
            {64, 0xFFFFFF79, StatusCode::Success, 0xFFFFFEF1},
            {64, 0xFFFFFFFF, StatusCode::Success, 0xFFFFFF77},
            {64, 0x100000000, StatusCode::Success, 0x100000000},
            {64, 64 * kTiB + 1, StatusCode::InternalError, 0},
            {64, 64 * kTiB, StatusCode::Success, 64 * kTiB},
            {1, kTiB + 1, StatusCode::InternalError, 0},
            // Even the pack's default is larger than nothing.
            {0, 0, StatusCode::InternalError, 0},
        };
        UINT32 next = 0;
        for (const Case& c : cases) {
            hrm.mMaxLunSizeTiB = c.limitTiB;
            EXPECT_EQ(hrm.createLun(c.requested, true, 0, false).value, c.status) << std::hex << c.requested;
            if (c.status == StatusCode::Success) {
                EXPECT_EQ(table().GetMaxLbaSupported(next++), c.made) << std::hex << c.requested;
            }
        }
        EXPECT_FALSE(table().HasLunBeenUsed(next, true));
        EXPECT_EQ(hrm.maxLun, next - 1);
    });
}

TEST(HRManagerLunSizes, ALunTheCatRefusesIsPostedAndLeavesMaxLun)
{
    onEmptyPack([](HRManager& hrm) {
        // More CAT zones than a LUN's zone list holds.
        hrm.mMaxLunSizeTiB = 1024;
        EXPECT_EQ(hrm.createLun(1ull << 40, true, 0, false).value, StatusCode::CATM_LBAOutOfRange);
        EXPECT_EQ(hrm.maxLun, 0u);
        EXPECT_FALSE(table().HasLunBeenUsed(0, true));
        EXPECT_EQ(cltload::entry(kEntry).length, 0u);
        EXPECT_TRUE(cachedlog::eventPosted("HRM::createLun: failed by CAT with status StatusCode::CATM_LBAOutOfRange"));
    });
}

// A deferred create only records the size as given; the list holds 62, and
// the next load clears it without making a LUN.
TEST(HRManagerLunRecord, DeferredCreatesArePendingUntilTheNextLoad)
{
    onEmptyPack([](HRManager& hrm) {
        hrm.mPackReady = true;
        ASSERT_EQ(hrm.createLun(0, true, 0, false).value, StatusCode::Success);
        ASSERT_EQ(hrm.createLunDeferred(0).value, StatusCode::Success);
        ASSERT_EQ(hrm.createLunDeferred(10 * kGiB - 1).value, StatusCode::Success);
        EXPECT_TRUE(cachedlog::eventPosted("HRM::createLunDeferred: pending 10.00GiB LUN queued"));
        EXPECT_EQ(pendingOf(storedRecord()), (std::vector<UINT64>{0, 10 * kGiB - 1}));
        EXPECT_FALSE(table().HasLunBeenUsed(1, true));

        hrm.mMaxLunSizeTiB = 1;
        EXPECT_EQ(hrm.createLunDeferred(kTiB + 1).value, StatusCode::InternalError);
        hrm.mMaxLunSizeTiB = HRManager::kMaxLunSizeLimitTiB;
        hrm.mPackReady = false;
        EXPECT_EQ(hrm.createLunDeferred(5).value, StatusCode::InternalError);
        hrm.mPackReady = true;

        // Full: the 63rd would have no room in the sector.
        HRMLunRecord record = storedRecord();
        record.pendingCount = HRMLunRecord::kMaxPending - 1;
        storeRecord(record);
        EXPECT_EQ(hrm.createLunDeferred(7).value, StatusCode::Success);
        EXPECT_EQ(hrm.createLunDeferred(8).value, StatusCode::NoMoreLuns);
        record = storedRecord();
        EXPECT_EQ(record.pendingCount, HRMLunRecord::kMaxPending);
        EXPECT_EQ(record.pending[HRMLunRecord::kMaxPending - 1].Get(), 7u);

        ASSERT_EQ(hrm.LoadDiskPack().value, StatusCode::Success);
        record = storedRecord();
        EXPECT_EQ(record.pendingCount, 0u);
        EXPECT_EQ(record.pending[0].Get(), 0u);
        EXPECT_TRUE(record.SignatureValid());
        EXPECT_EQ(hrm.maxLun, 0u);
        EXPECT_FALSE(table().HasLunBeenUsed(1, true));
    });
}

// What the load takes maxLun from: the record while it is valid; the CAT
// without one (never written, or erased by a failed write), which gives a
// pack without LUNs its default LUN. Every LUN up to maxLun is published,
// with its CAT zones made, and the pack made ready.
TEST(HRManagerLunRecord, TheLoadTakesMaxLunFromTheRecordOrTheCat)
{
    onEmptyPack([](HRManager& hrm) {
        enum class Stored { None, MaxLun1, BadSignature, PastTheLimit };
        struct Case {
            const char* name;
            UINT32 catLuns; // LUNs 0 to catLuns - 1 in the CAT
            Stored record;
            UINT32 maxLun;
            UINT32 catLunsAfter;
        };
        const std::vector<Case> cases = {
            {"new pack", 0, Stored::None, 0, 1},
            {"record lost", 3, Stored::None, 2, 3},
            {"record", 3, Stored::MaxLun1, 1, 3},
            {"not the record's bytes", 3, Stored::BadSignature, 2, 3},
            {"a LUN past the limit", 2, Stored::PastTheLimit, 1, 2},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
            cltload::eraseEntry(kEntry);
            for (UINT32 lun = 0; lun < c.catLuns; ++lun) {
                ASSERT_EQ(cltload::createLun(kGiB * (lun + 1) - 1), lun);
            }
            if (c.record != Stored::None) {
                hrm.maxLun = 0;
                IOTracker iot(IOTracker::WRITE);
                ASSERT_EQ(commitAfter(iot, hrm.saveMaxLun(iot)).value, StatusCode::Success);
                HRMLunRecord record = storedRecord();
                record.maxLun = c.record == Stored::PastTheLimit ? 200 : 1;
                if (c.record == Stored::BadSignature) {
                    record.signature[0] = 'X';
                }
                storeRecord(record);
            }
            hrm.maxLun = 9;
            hrm.mPackReady = false;
            ASSERT_EQ(hrm.LoadDiskPack().value, StatusCode::Success);
            EXPECT_EQ(hrm.maxLun, c.maxLun);
            EXPECT_EQ(storedRecord().maxLun, c.maxLun);
            EXPECT_TRUE(storedRecord().SignatureValid());
            for (UINT32 lun = 0; lun <= CATLookupTable::MAX_LUNS - 1; ++lun) {
                EXPECT_EQ(table().HasLunBeenUsed(lun, true), lun < c.catLunsAfter) << lun;
            }
            EXPECT_EQ(USBTransport::GetInstance()->maxLun(), c.maxLun);
            for (UINT32 lun = 0; lun <= c.maxLun; ++lun) {
                expectPublished(lun, table().GetMaxLbaSupported(lun));
                UINT32 zone = 0;
                EXPECT_TRUE(table().CltZoneForHlba(lun, table().GetMaxLbaSupported(lun), zone)) << lun;
            }
            if (c.catLuns == 0) {
                EXPECT_EQ(table().GetMaxLbaSupported(0), SystemDrivePackInfo.mMaxDefaultLBA);
            }
            EXPECT_TRUE(hrm.mPackReady);
        }
    });
}

// maxLun falls to the highest LUN left only when the highest is deleted.
TEST(HRManagerLunDelete, MaxLunFallsToTheHighestLunLeft)
{
    onEmptyPack([](HRManager& hrm) {
        struct Case {
            std::vector<UINT32> luns; // in use before
            UINT32 deleted;
            UINT32 maxLun;
        };
        const std::vector<Case> cases = {
            {{0, 3}, 3, 0},
            {{0, 1, 2, 3}, 1, 3},
            {{0}, 0, 0},
            {{0, 1, 2}, 2, 1},
        };
        for (const Case& c : cases) {
            ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
            for (UINT32 lun = 0; lun <= c.luns.back(); ++lun) {
                ASSERT_EQ(cltload::createLun(kGiB - 1), lun);
            }
            hrm.maxLun = c.luns.back();
            for (UINT32 lun = 0; lun <= c.luns.back(); ++lun) {
                if (std::find(c.luns.begin(), c.luns.end(), lun) == c.luns.end()) {
                    ASSERT_EQ(hrm.deleteLun(lun, table().Header().identifier[lun]).value, StatusCode::Success);
                }
            }
            HAManager::GetInstance()->mHamCache.createLun(c.deleted, 99);
            ASSERT_EQ(hrm.deleteLun(c.deleted, table().Header().identifier[c.deleted]).value, StatusCode::Success);
            EXPECT_EQ(hrm.maxLun, c.maxLun) << c.deleted;
            EXPECT_EQ(HAManager::GetInstance()->mHamCache.maxLBA(c.deleted), 0u);
            EXPECT_FALSE(table().HasLunBeenUsed(c.deleted, true));
        }
        // The CAT's refusal is the answer, and nothing changes.
        hrm.maxLun = 0;
        EXPECT_EQ(hrm.deleteLun(7, 0).value, StatusCode::InvalidLun);
    });
}

// The console's LUN commands: their refusals print their usage and change
// nothing; the rest print each call's status.
TEST(HRManagerLunCommands, RefusalsAndResults)
{
    onEmptyPack([](HRManager& hrm) {
        HRManager::registerLunCommands();
        ASSERT_EQ(hrm.createLun(0, true, 0, false).value, StatusCode::Success);
        const std::string usage = "create(Backup)Lun(Deferred) [size 'GiB|TiB' [num luns]]\n"
                                  "\tIf LUN size is used units must be specified\n"
                                  "\tTo create multiple LUNs size MUST be speficied\n";
        struct Case {
            std::vector<std::string> words;
            UINT32 maxLun; // set before the command
            int result;
            std::string output;
        };
        const std::vector<Case> cases = {
            {{"createLun", "10"}, 0, -1, usage},
            {{"createLun", "1", "GiB", "2", "3"}, 0, -1, usage},
            {{"createLun", "0", "GiB"}, 0, -1, usage},
            {{"createLun", "1", "GiB", "x"}, 0, -1, usage},
            {{"createLun", "10", "MiB"}, 0, -1, "If LUN size is used GiB or TiB MUST specified\n"},
            {{"createLun", "2", "TiB", "20"},
             0,
             -1,
             "Requested number of new LUNs 20 is greater than pack's max of 16\n"},
            // LUNs 0 to 14 in use leave room for one more, not two.
            {{"createLunDeferred", "1", "GiB", "2"},
             14,
             -1,
             "Requested number of new LUNs 2 is greater than pack's max of 16\n"},
            {{"createLunDeferred", "1", "GiB"},
             15,
             -1,
             "Requested number of new LUNs 1 is greater than pack's max of 16\n"},
            {{"createLunDeferred", "1", "GiB", "1"},
             14,
             0,
             "Preparing to create 1 new LUNs\nDeferred LUN creation returned StatusCode::Success\n"},
            {{"createLun", "10", "GiB"}, 0, 0, "LUN creation returned StatusCode::Success\n"},
            {{"createBackupLun", "1", "TiB"}, 1, 0, "Backup LUN creation returned StatusCode::Success\n"},
            {{"deleteLun", "1"}, 2, -1, "deleteLun <lun> <unique LUN ID>\n"},
            {{"deleteLun", "16", "0"}, 2, -1, "LUN must be between 0 and 15\n"},
            {{"setMaxLunSize"}, 2, -1, "setMaxLunSize <sizeInTiB>\n"},
            {{"setMaxLunSize", "65"}, 2, 0, "setMaxLunSize returned: StatusCode::InvalidLun\n"},
            {{"hrm.corruptWrite"}, 2, 0, "Usage: hrm.corruptWrite num_writes_to_corrupt [error]\n"},
            {{"hrm.corruptWrite", "2"}, 2, 0, "HRM will corrupt the next 2 WRITES over 4k\n"},
        };
        hrm.mPackReady = true;
        for (const Case& c : cases) {
            hrm.maxLun = c.maxLun;
            const consoletest::Run run = consoletest::run(c.words);
            EXPECT_EQ(run.result, c.result) << c.words[0];
            // A refusal is followed by the registry's help text.
            const std::string output = consoletest::body(run.output);
            EXPECT_EQ(c.result == 0 ? output : output.substr(0, c.output.size()), c.output) << c.words[0];
        }
        EXPECT_EQ(table().GetMaxLbaSupported(1), 10 * kGiB - 1);
        EXPECT_TRUE(cachedlog::eventPosted("HRM:createLun: created LUN #1 at 10.00GiB"));
        EXPECT_NE(table().Header().lunInfo[2].flags & CATLunInfo::CAT_LUNINFO_FLAG_BACKUP_LUN, 0);
        EXPECT_EQ(pendingOf(storedRecord()), (std::vector<UINT64>{kGiB - 1}));
        EXPECT_EQ(hrm.mMaxLunSizeTiB, HRManager::kMaxLunSizeLimitTiB);
        EXPECT_EQ(hrm.mCorruptWritesLeft, 2u);

        hrm.maxLun = 2;
        const std::string id = std::to_string(table().Header().identifier[2]);
        EXPECT_EQ(consoletest::body(consoletest::run({"deleteLun", "2", id}).output),
                  "Attempting to delete LUN 2\nLUN deletion returned StatusCode::Success\n");
        EXPECT_EQ(hrm.maxLun, 1u);

        EXPECT_EQ(consoletest::body(consoletest::run({"setMaxLunSize", "0"}).output),
                  "setMaxLunSize returned: StatusCode::Success\n");
        EXPECT_EQ(consoletest::body(consoletest::run({"createLun"}).output),
                  "LUN creation returned StatusCode::InternalError\n");
    });
}
