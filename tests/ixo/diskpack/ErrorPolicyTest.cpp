// The error policy over a pack on real disks (the region stack, with zone 0
// made on it): reports queued before the load and counted by it, the limit
// passes on the event thread, the tracker list and the global record in
// their Zone-0 entries, and an unload and load that rebuild the trackers.
// Each test plays in a child process of its own: the policy and the stack
// are the process's.
#include "ixo/diskpack/ErrorPolicy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/ErrorPolicyServices.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DiagnosticRegistry.h"
#include "tests/support/Eventually.h"
#include "tests/support/RegionStack.h"
#include "tests/support/RegionStackChild.h"
#include "tests/support/Zone0TableSupport.h"
#include "tests/support/ZoneLayout.h"

namespace {

using regionstack::onProcessThread;
using regionstack::playInChild;
using regionstack::RegionStack;
using Metadata = ErrorTracker::Metadata;

constexpr unsigned kDisks = 2;
// Blocks this far apart lie in different regions.
constexpr UINT64 kRegionStride = 1ull << 24;
constexpr unsigned long kTrackerSectors = ErrorPolicy::epmZone0Size / 512;
constexpr unsigned long kGlobalSectors = GlobalErrorTracker::Metadata::kEntryBytes / 512;

ErrorPolicy& policy() { return *ErrorPolicy::GetInstance(); }
ZoneMetaDataTracker& zoneCache() { return *SystemManager::GetInstance()->pMetaDataTracker; }

// In the child: the disks, zone 0 laid out on them, the limits as the
// system policy sets them, and the event bus handing out its events.
void startPack(RegionStack& stack)
{
    regionstack::startOnProcessThread(stack);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    onProcessThread([] {
        SystemManager* system = SystemManager::GetInstance();
        ASSERT_EQ(ZoneManager::GetInstance()->Initialize().value, StatusCode::Success);
        ASSERT_NO_FATAL_FAILURE(ZoneLayout::LoadZones(true));
        ASSERT_NO_FATAL_FAILURE(zone0test::writeEmptyTable());
        system->setClearDiskRequested(false);
    });
    policy().limit.setBlockLimit(100);
    policy().limit.setRateLimit(10, 3600);
    policy().limit.setShortTimeoutLimit(8, 28800);
    EventManager::GetInstance()->EnableEventHandling();
}

void loadPolicy()
{
    onProcessThread([] { ASSERT_EQ(policy().LoadDiskPack().value, StatusCode::Success); });
}

void unloadPolicy() { ASSERT_EQ(policy().UnloadDiskPack().value, StatusCode::Success); }

DiskIdentifier diskIn(unsigned short slot) { return *DiskManager::GetInstance()->GetDiskWWN(slot); }

DiskIdentifier absentDisk(unsigned n)
{
    DiskIdentifier id;
    id.Initialise("ST4000DM004", "0001", ("GONE" + std::to_string(n)).c_str());
    return id;
}

Metadata recordOf(const DiskIdentifier& disk, UINT32 blockErrors = 0)
{
    Metadata record;
    memset(static_cast<void*>(&record), 0, sizeof record);
    record.diskId = disk;
    record.blockErrors = blockErrors;
    return record;
}

std::vector<UINT8> bodyOf(UINT16 header, const std::vector<Metadata>& records, UINT16 count)
{
    std::vector<UINT8> body(ErrorPolicy::epmZone0Size);
    memcpy(body.data(), &header, 2);
    memcpy(body.data() + 2, &count, 2);
    for (size_t i = 0; i < records.size(); ++i) {
        memcpy(body.data() + 4 + i * sizeof(Metadata), &records[i], sizeof(Metadata));
    }
    return body;
}

Zone0UserInfo* entry(UINT32 index) { return Zone0InfoTable::GetInstance().GetEntry(index); }

void writeEntry(UINT32 index, const char* signature, UINT32 version, const std::vector<UINT8>& body)
{
    onProcessThread([&] {
        IOTracker iot(IOTracker::WRITE);
        Zone0UserInfo* info = Zone0InfoTable::GetInstance().CreateEntry(index, version, body.size(), signature, iot);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(
            zoneCache().WriteThroughCache(body.data(), body.size() / 512, info->zone, info->startOffset, iot).value,
            StatusCode::Success);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    });
}

void writeTrackerEntry(const std::vector<UINT8>& body) { writeEntry(ErrorPolicy::kTrackerEntry, "EPM-Z0IT", 2, body); }

std::vector<UINT8> readEntry(UINT32 index, unsigned long sectors)
{
    std::vector<UINT8> body(sectors * 512);
    onProcessThread([&] {
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(zoneCache()
                      .ReadThroughCache(body.data(), sectors, entry(index)->zone, entry(index)->startOffset, iot)
                      .value,
                  StatusCode::Success);
    });
    return body;
}

UINT16 halfwordAt(const std::vector<UINT8>& bytes, size_t offset)
{
    UINT16 half;
    memcpy(&half, bytes.data() + offset, 2);
    return half;
}

DiskIdentifier savedDisk(const std::vector<UINT8>& body, size_t index)
{
    Metadata record;
    memcpy(static_cast<void*>(&record), body.data() + 4 + index * sizeof(Metadata), sizeof record);
    return record.diskId;
}

UINT32 regionOf(UINT16 ld, UINT64 lba)
{
    UINT32 region = 0;
    UINT32 offset = 0;
    onProcessThread([&] {
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(RegionManager::GetInstance()->getRegionNumber(ld, lba, region, offset, &iot).value,
                  StatusCode::Success);
    });
    return region;
}

void hardRead(unsigned short slot, UINT64 lba, bool deferred = false)
{
    policy().blockError(ErrorPolicy::HARD_READ, StatusCode::DM_MediaError, slot, lba, 8, 0, deferred);
}

unsigned short blockErrorsOf(unsigned short slot)
{
    unsigned short count = 0;
    (void)policy().GetBlockErrorCount(slot, count); // 0 without a tracker
    return count;
}

// The event log prints each line it is handed ("ELM: " and the record).
bool eventLogHas(testconsole::StdoutCapture& console, const std::string& text)
{
    return testwait::eventually([&] {
        const std::string out = console.text();
        const size_t at = out.find(text);
        return at != std::string::npos && out.rfind("ELM: ", at) != std::string::npos;
    });
}

bool decided(ErrorDecision::Action action, const char* reason)
{
    for (const ErrorDecision& d : policy().lastDecisions()) {
        if (d.action == action && d.reason != nullptr && std::string(d.reason) == reason) {
            return true;
        }
    }
    return false;
}

std::string dumpText()
{
    std::ostringstream out;
    policy().Dump(out, false, false);
    return out.str();
}

// The body runs in a child on a thread of the process, as the policy's
// reporters and callers do, over a new pack on kDisks disks.
void playOnPack(const std::function<void()>& body)
{
    RegionStack stack(regionstack::disksInSlots(kDisks));
    playInChild([&] {
        ASSERT_NO_FATAL_FAILURE(startPack(stack));
        onProcessThread(body);
    });
}

TEST(ErrorPolicyOnPack, ReportsBeforeTheLoadWaitAndTheLoadCountsThemNewestFirst)
{
    playOnPack([] {
        std::vector<UINT32> regions;
        for (UINT64 i = 0; i < 3; ++i) {
            hardRead(0, (i + 1) * kRegionStride, true);
            regions.push_back(regionOf(0, (i + 1) * kRegionStride));
        }
        policy().blockError(ErrorPolicy::HARD_READ, StatusCode::DiskNotPresent, 0, 0, 8, 0, true);
        // A SMART verdict is neither tracked nor counted.
        policy().blockError(ErrorPolicy::SMART_STATUS_FAILURE, StatusCode::DiskError, 1, 0, 0, 0, false);
        EXPECT_EQ(blockErrorsOf(0), 0u);
        EXPECT_NE(dumpText().find("Error counts (historical NOT included)"), std::string::npos);

        loadPolicy();
        EXPECT_EQ(blockErrorsOf(0), 3u);
        std::vector<UINT32> handedOn;
        for (const ErrorDecision& d : policy().lastDecisions()) {
            EXPECT_EQ(d.action, ErrorDecision::HAND_ON);
            handedOn.push_back(d.region);
        }
        EXPECT_EQ(handedOn, (std::vector<UINT32>{regions[2], regions[1], regions[0]}));
        unsigned short count = 0;
        EXPECT_EQ(policy().GetBlockErrorCount(1, count).value, StatusCode::DiskNotPresent);
        EXPECT_NE(dumpText().find("Error counts (historical included)"), std::string::npos);
    });
}

TEST(ErrorPolicyOnPack, HardErrorsInTenRegionsWithinTheHourExpungeTheDisk)
{
    playOnPack([] {
        testconsole::StdoutCapture console;
        loadPolicy();
        for (UINT64 i = 0; i < 9; ++i) {
            hardRead(1, i * kRegionStride);
        }
        ASSERT_TRUE(testwait::eventually([] { return blockErrorsOf(1) == 9; }));
        EXPECT_FALSE(decided(ErrorDecision::EXPUNGE_LOGICAL_DISK, "HARD ERROR RATE"));
        hardRead(1, 9 * kRegionStride);
        EXPECT_TRUE(
            testwait::eventually([] { return decided(ErrorDecision::EXPUNGE_LOGICAL_DISK, "HARD ERROR RATE"); }));
        EXPECT_TRUE(eventLogHas(console, "EPM: HARD RATE LIMIT on "));
        EXPECT_EQ(policy().lastDecisions().back().ld, 1u);
    });
}

TEST(ErrorPolicyOnPack, TheFirstSaveCreatesTheEntryAndAnUnloadAndLoadRebuildTheTrackers)
{
    playOnPack([] {
        loadPolicy();
        EXPECT_EQ(entry(ErrorPolicy::kTrackerEntry)->length, 0u); // nothing to save yet
        hardRead(0, kRegionStride);
        hardRead(0, 2 * kRegionStride);
        policy().blockError(ErrorPolicy::SHORT_TIMEOUT, StatusCode::DM_DeviceTimeout, 0, 0, 1, 5000, false);
        policy().blockError(ErrorPolicy::RECOVERED_TIMEOUT, StatusCode::DM_RecoveredTimeout, 0, 0, 1, 7000, false);
        ASSERT_TRUE(
            testwait::eventually([] { return dumpText().find("SHORT timeout            : 1") != std::string::npos; }));
        ASSERT_TRUE(testwait::eventually([] { return entry(ErrorPolicy::kTrackerEntry)->length != 0; }));

        const Zone0UserInfo& made = *entry(ErrorPolicy::kTrackerEntry);
        EXPECT_EQ(memcmp(made.userSignature, "EPM-Z0IT", 8), 0);
        EXPECT_EQ(made.version, 2u);
        EXPECT_EQ(made.length, 16384u);
        ASSERT_TRUE(testwait::eventually([] { return halfwordAt(readEntry(8, kTrackerSectors), 2) == 1; }));
        const std::vector<UINT8> body = readEntry(ErrorPolicy::kTrackerEntry, kTrackerSectors);
        EXPECT_EQ(halfwordAt(body, 0), 0xED05);
        EXPECT_EQ(savedDisk(body, 0), diskIn(0));

        unloadPolicy();
        unsigned short count = 9;
        EXPECT_EQ(policy().GetBlockErrorCount(0, count).value, StatusCode::DiskNotPresent);
        EXPECT_EQ(count, 0u);
        loadPolicy();
        EXPECT_EQ(blockErrorsOf(0), 2u);
        EXPECT_EQ(policy().GetErrorCount(0, count).value, StatusCode::Success);
        EXPECT_EQ(count, 3u); // two block errors and the recovered time-out
        const std::string dump = dumpText();
        EXPECT_NE(dump.find("  => SHORT timeout            : 0\n"), std::string::npos) << dump;
        EXPECT_NE(dump.find("  => SHORT timeout total      : 1\n"), std::string::npos) << dump;
        EXPECT_NE(dump.find("  => RECOVERED timeout        : 1\n"), std::string::npos) << dump;
    });
}

TEST(ErrorPolicyOnPack, TheLoadTakesBothHeaderWordsAndNoOtherAndReadsOnlyTheRecordsThatFit)
{
    playOnPack([] {
        std::vector<Metadata> many;
        for (unsigned n = 0; n < ErrorPolicy::kTrackerRecordRoom - 1; ++n) {
            many.push_back(recordOf(absentDisk(n)));
        }
        many.push_back(recordOf(diskIn(1), 5));
        struct Case {
            const char* name;
            UINT16 header;
            std::vector<Metadata> records;
            UINT16 count;
            unsigned short slot1Errors;
        };
        for (const Case& c : {Case{"current", 0xED05, {recordOf(diskIn(1), 5)}, 1, 5},
                              Case{"older", 0xED04, {recordOf(diskIn(1), 5)}, 1, 5},
                              Case{"other", 0x1234, {recordOf(diskIn(1), 5)}, 1, 0},
                              Case{"count beyond the room", 0xED05, many, 120, 5}}) {
            writeTrackerEntry(bodyOf(c.header, c.records, c.count));
            const std::string out = testconsole::consoleOf(loadPolicy);
            EXPECT_EQ(blockErrorsOf(1), c.slot1Errors) << c.name << out;
            if (c.count > ErrorPolicy::kTrackerRecordRoom) {
                EXPECT_NE(out.find("EPM::loadErrorList: count 120 exceeds the 99 records the entry holds"),
                          std::string::npos)
                    << out;
            }
            unloadPolicy();
        }
    });
}

TEST(ErrorPolicyOnPack, ThirtyFiveTrackersAreSavedAsThirtyTwoWithThePresentDisksFirst)
{
    playOnPack([] {
        std::vector<Metadata> records;
        for (unsigned n = 0; n < 35; ++n) {
            records.push_back(recordOf(n == 10 ? diskIn(0) : n == 20 ? diskIn(1) : absentDisk(n)));
        }
        writeTrackerEntry(bodyOf(0xED05, records, 35));
        loadPolicy();
        const std::vector<UINT8> body = readEntry(ErrorPolicy::kTrackerEntry, kTrackerSectors);
        ASSERT_EQ(halfwordAt(body, 2), 32u);
        // The load puts each record in front of the ones before it.
        EXPECT_EQ(savedDisk(body, 0), diskIn(1));
        EXPECT_EQ(savedDisk(body, 1), diskIn(0));
        EXPECT_EQ(savedDisk(body, 2), absentDisk(31)); // 34, 33 and 32 were dropped
        EXPECT_EQ(savedDisk(body, 31), absentDisk(0));
        EXPECT_NE(dumpText().find("[NOT PHYSICALLY PRESENT]"), std::string::npos);
    });
}

TEST(ErrorPolicyOnPack, RecordsOfOneDiskMergeAndATrackedExpungeIsRepeatedOnLoad)
{
    playOnPack([] {
        testconsole::StdoutCapture console;
        Metadata first = recordOf(diskIn(0), 3);
        first.recoveredTimeouts = 1;
        Metadata second = recordOf(diskIn(0), 4);
        second.recoveredTimeouts = 2;
        second.flags = ErrorTracker::kPersistentExpunge;
        writeTrackerEntry(bodyOf(0xED05, {first, second, recordOf(diskIn(1), 70000)}, 3));
        loadPolicy();
        EXPECT_EQ(blockErrorsOf(0), 7u);
        unsigned short count = 0;
        EXPECT_EQ(policy().GetErrorCount(0, count).value, StatusCode::Success);
        EXPECT_EQ(count, 10u); // seven block errors and three recovered time-outs
        EXPECT_TRUE(decided(ErrorDecision::EXPUNGE_PHYSICAL_DISK, "EPM TRACKED EXPUNGE"));
        EXPECT_TRUE(policy().isDiskExpunged(0));
        EXPECT_FALSE(policy().isDiskExpunged(1));
        // Over the block limit when loaded, and its count read in 16 bits.
        EXPECT_TRUE(decided(ErrorDecision::EXPUNGE_PHYSICAL_DISK, "EPM LDP EXPUNGE, HARD LIM"));
        EXPECT_TRUE(eventLogHas(console, "EPM: HARD BLOCK LIMIT on "));
        EXPECT_EQ(policy().GetBlockErrorCount(1, count).value, StatusCode::Success);
        EXPECT_EQ(count, 65535u);
        EXPECT_EQ(policy().GetErrorCount(4, count).value, StatusCode::DiskNotPresent);
        EXPECT_EQ(count, 0u);
    });
}

TEST(ErrorPolicyOnPack, GlobalErrorsWaitForThePackAndTheirRecordIsSaved)
{
    playOnPack([] {
        constexpr auto kBadHash = GlobalErrorTracker::CLT_ENTRY_BAD_HASH;
        policy().globalError(kBadHash);
        policy().globalError(kBadHash);
        EXPECT_EQ(policy().globalErrorCount(kBadHash), 2u);
        EXPECT_NE(dumpText().find("Global error types still queued for processing: 5 5 \n"), std::string::npos);
        loadPolicy();
        EXPECT_NE(dumpText().find("Errors of type 5 (CLT_ENTRY_BAD_HASH): 2 (most recent at "), std::string::npos);
        std::vector<UINT8> saved = readEntry(ErrorPolicy::kGlobalEntry, kGlobalSectors);
        UINT32 word = 0;
        memcpy(&word, saved.data(), 4);
        EXPECT_EQ(word, 0xE60101E6u);
        memcpy(&word, saved.data() + 264 + 20 * kBadHash, 4);
        EXPECT_EQ(word, 2u);

        // The counts are the pack's: gone with it, back with it.
        unloadPolicy();
        EXPECT_EQ(policy().globalErrorCount(kBadHash), 0u);
        loadPolicy();
        EXPECT_EQ(policy().globalErrorCount(kBadHash), 2u);

        // A record whose checksum fails leaves the counts as they are.
        saved[300] ^= 1;
        writeEntry(ErrorPolicy::kGlobalEntry, "EPG-Z0IT", 1, saved);
        onProcessThread([] { EXPECT_EQ(policy().loadGlobalErrors().value, StatusCode::Success); });
        EXPECT_EQ(policy().globalErrorCount(kBadHash), 2u);
        policy().globalError(GlobalErrorTracker::ZONE_WITH_UNKNOWN_CLUSTER_POOL);
        EXPECT_TRUE(testwait::eventually(
            [] { return policy().globalErrorCount(GlobalErrorTracker::ZONE_WITH_UNKNOWN_CLUSTER_POOL) == 1; }));
    });
}

TEST(ErrorPolicyOnPack, AnExpungeMarksTheDiskUntilItsExpungeCompletes)
{
    playOnPack([] {
        testconsole::StdoutCapture console;
        loadPolicy();
        EXPECT_FALSE(policy().isDiskExpunged(1));
        policy().blockError(ErrorPolicy::SLOT_EXPUNGE, StatusCode::Success, 1, 0, 0, 0, false);
        EXPECT_TRUE(policy().isDiskExpunged(1));
        policy().blockError(ErrorPolicy::SLOT_EXPUNGE_COMPLETE, StatusCode::Success, 1, 0, 0, 0, false);
        EXPECT_FALSE(policy().isDiskExpunged(1));
        EXPECT_TRUE(eventLogHas(console, "EPM::tad: EXPUNGE COMPLETE ON SLOT 1 CLEARING PERSISTENT FLAG"));
        EXPECT_FALSE(policy().isDiskExpunged(4)); // an empty slot
    });
}

// Before any pack and before the system policy's limits: a process of its own.
TEST(ErrorPolicyDump, WithoutLimitsOrAPackTheDumpSaysSo)
{
    const childtest::Outcome child = childtest::inChild([] {
        regionstack::onProcessThread([] {
            const std::string unset = dumpText();
            EXPECT_EQ(unset.rfind("\nLimits are NOT SET. Metadata sig is 0xed05, version = 5\n\nError counts "
                                  "(historical NOT included)\n\ndisk:\n-----\n",
                                  0),
                      0u)
                << unset;
            policy().limit.setBlockLimit(100);
            policy().limit.setRateLimit(10, 3600);
            policy().limit.setShortTimeoutLimit(8, 28800);
            const std::string set = dumpText();
            EXPECT_NE(set.find("Limits are SET. "), std::string::npos);
            EXPECT_NE(
                set.find("--------------\nBlock Limit                   : 100\nBlock Rate Limit              : 10 / "),
                std::string::npos)
                << set;
            EXPECT_NE(set.find("\nShort timeout Limit           : 8 / "), std::string::npos);
            EXPECT_NE(set.find("EPM Global Error statistics:\n============================\n== (end of global "
                               "errors) ==\n"),
                      std::string::npos);
            EXPECT_EQ(diagtest::dump("ErrorPolicy").rfind("These are the diags for the Error Policy Manager\n\n", 0),
                      0u);
        });
        return regionstack::childResult();
    });
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

} // namespace

namespace {

std::vector<ErrorDecision> decisionsAfterLoad(const std::function<void()>& reports)
{
    reports();
    loadPolicy();
    return policy().lastDecisions();
}

void report(ErrorPolicy::errorType type, unsigned short slot, bool deferred = false)
{
    policy().blockError(type, StatusCode::DiskError, slot, kRegionStride, 1, 0, deferred);
}

TEST(ErrorPolicyOnPack, StartFailuresAndTimeoutsPowerCycleOnceThenExpunge)
{
    playOnPack([] {
        // Queued before the load, so that one pass takes them all, newest first.
        const std::vector<ErrorDecision> first = decisionsAfterLoad([] {
            report(ErrorPolicy::DISK_START_FAILURE, 1);
            report(ErrorPolicy::FULL_TIMEOUT, 0, true);
            report(ErrorPolicy::SLOT_POWER_CYCLED, 1);
        });
        // The power cycles come after the queue, in slot order; the full
        // time-out is not handed on.
        ASSERT_EQ(first.size(), 2u);
        EXPECT_EQ(first[0].action, ErrorDecision::POWER_CYCLE_SLOT);
        EXPECT_EQ(first[0].slot, 0u);
        EXPECT_EQ(first[1].action, ErrorDecision::POWER_CYCLE_SLOT);
        EXPECT_EQ(first[1].slot, 1u);
        EXPECT_FALSE(policy().isDiskExpunged(1));
        unsigned short count = 0;
        EXPECT_EQ(policy().GetFullTimeOutAndDiskStartErrorCount(1, count).value, StatusCode::Success);
        EXPECT_EQ(count, 1u);
        unloadPolicy();

        // The same again within the runs, judged with the history the load
        // brought back.
        loadPolicy();
        report(ErrorPolicy::SLOT_POWER_CYCLED, 1);
        EXPECT_TRUE(
            testwait::eventually([] { return decided(ErrorDecision::EXPUNGE_LOGICAL_DISK, "SLOT POWER CYCLE"); }));
        report(ErrorPolicy::FULL_TIMEOUT, 0, true);
        EXPECT_TRUE(testwait::eventually([] { return decided(ErrorDecision::EXPUNGE_LOGICAL_DISK, "FULL TIMEOUTS"); }));
        EXPECT_EQ(policy().lastDecisions().back().action, ErrorDecision::HAND_ON); // still deferred
        report(ErrorPolicy::DISK_START_FAILURE, 1);
        EXPECT_TRUE(
            testwait::eventually([] { return decided(ErrorDecision::EXPUNGE_PHYSICAL_DISK, "START FAILURES"); }));
        EXPECT_TRUE(policy().isDiskExpunged(1)); // the second power cycle marks the disk
    });
}

// Writes of the entry fail while it lives; everything else is the system's.
class FailingWrites : public ErrorPolicyServices {
public:
    FailingWrites() : mReal(policyServices()) { Registered<ErrorPolicyServices>::Set(this); }
    ~FailingWrites() override { Registered<ErrorPolicyServices>::Set(&mReal); }

    StatusCode calendarTime(UINT32& seconds) override { return mReal.calendarTime(seconds); }
    StatusCode regionNumber(UINT16 ld, UINT64 lba, UINT32& region, IOTracker& iot) override
    {
        return mReal.regionNumber(ld, lba, region, iot);
    }
    PolicyZone0Entry lookupEntry(UINT32 index) override { return mReal.lookupEntry(index); }
    StatusCode createEntry(UINT32 index, UINT32 version, UINT32 length, const char* signature, IOTracker& iot) override
    {
        return mReal.createEntry(index, version, length, signature, iot);
    }
    StatusCode eraseEntry(UINT32 index, IOTracker& iot) override { return mReal.eraseEntry(index, iot); }
    StatusCode readEntry(const PolicyZone0Entry& entry, void* buffer, unsigned long sectors, IOTracker& iot) override
    {
        return mReal.readEntry(entry, buffer, sectors, iot);
    }
    StatusCode writeEntry(const PolicyZone0Entry&, const void*, unsigned long, IOTracker&) override
    {
        return StatusCode::WriteError;
    }

private:
    ErrorPolicyServices& mReal;
};

TEST(ErrorPolicyOnPack, AFailedSaveKeepsTheEntryAndTheNextSaveWritesTheWholeList)
{
    playOnPack([] {
        testconsole::StdoutCapture console;
        loadPolicy();
        hardRead(0, kRegionStride);
        ASSERT_TRUE(testwait::eventually([] { return halfwordAt(readEntry(8, kTrackerSectors), 2) == 1; }));
        {
            FailingWrites failing;
            hardRead(1, kRegionStride);
            ASSERT_TRUE(testwait::eventually([&] {
                return console.text().find("EPM::trackAndDispatchError: UNABLE TO SAVE EPM METADATA") !=
                       std::string::npos;
            }));
        }
        EXPECT_NE(console.text().find("EPM::saveErrorList: FAILED TO WRITE TO ZONE 0, "), std::string::npos);
        EXPECT_EQ(memcmp(entry(ErrorPolicy::kTrackerEntry)->userSignature, "EPM-Z0IT", 8), 0);
        EXPECT_EQ(halfwordAt(readEntry(8, kTrackerSectors), 2), 1u); // the earlier save's list
        hardRead(0, 2 * kRegionStride);
        EXPECT_TRUE(testwait::eventually([] { return halfwordAt(readEntry(8, kTrackerSectors), 2) == 2; }));
    });
}

} // namespace
