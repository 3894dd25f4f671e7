// The error policy over a pack on real disks (the region stack, with zone 0
// made on it): reports queued before the load and counted by it, the limit
// passes on the event thread and what they carry out (expunges by the pack
// manager, power cycles, hand-ons to the failed region's owners, the reboot
// for a disk the pack cannot lose), the tracker list and the global record
// in their Zone-0 entries, and an unload and load that rebuild the
// trackers. Each test plays in a child process of its own: the policy and
// the stack are the process's.
#include "ixo/diskpack/ErrorPolicy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/ErrorPolicyServices.h"
#include "ixo/diskpack/HotPlugSystem.h"
#include "ixo/diskpack/PackSystem.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Registration.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DiagnosticRegistry.h"
#include "tests/support/Eventually.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/RegionStack.h"
#include "tests/support/RegionStackChild.h"
#include "tests/support/Zone0TableSupport.h"
#include "tests/support/ZoneLayout.h"

namespace {

using childtest::passesInChild;
using regionstack::onProcessThread;
using regionstack::RegionStack;
using Metadata = ErrorTracker::Metadata;

// The default pack: with disksInSlots(kDisks) the tests find the disks in slots 0 and 1, where
// slot and logical disk numbers are the same. Tests that need the two numbers to differ, or a
// third disk, pass their own slots to playOnPack.
constexpr unsigned kDisks = 2;
// Blocks this far apart lie in different regions.
constexpr UINT64 kRegionStride = 1ull << 24;
// The body is read and written through the zone cache in 512-byte sectors. For the 16384-byte
// entry that the first-save test expects this is 32 sectors.
constexpr unsigned long kTrackerSectors = ErrorPolicy::epmZone0Size / 512;
constexpr unsigned long kGlobalSectors = GlobalErrorTracker::Metadata::kEntryBytes / 512;

ErrorPolicy& policy() { return *ErrorPolicy::GetInstance(); }
// Dereferences the system manager's pointer, so it may be used once the region stack has been
// started in the child, not before.
ZoneMetaDataTracker& zoneCache() { return *SystemManager::GetInstance()->pMetaDataTracker; }

// In the child: the disks, zone 0 laid out on them, the limits as the
// system policy sets them, and the event bus handing out its events.
void startPack(RegionStack& stack)
{
    regionstack::startOnProcessThread(stack);
    // A failed ASSERT inside a helper returns from that helper alone. Without this check the zone
    // set-up below would go on over a stack that did not start.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // The order counts: the zone manager is initialised, then the zones are loaded, and then the
    // empty zone 0 table is written into them. An ASSERT that fails in here leaves the lambda, and
    // playOnPack sees it through ASSERT_NO_FATAL_FAILURE before it runs a body.
    onProcessThread([] {
        SystemManager* system = SystemManager::GetInstance();
        ASSERT_EQ(ZoneManager::GetInstance()->Initialize().value, StatusCode::Success);
        ASSERT_NO_FATAL_FAILURE(ZoneLayout::LoadZones(true));
        ASSERT_NO_FATAL_FAILURE(zone0test::writeEmptyTable());
        system->setClearDiskRequested(false);
    });
    // The tests' numbers hang on these limits: 100 block errors, 10 hard errors within 3600
    // seconds, and 8 short time-outs within 28800 seconds (8 hours). Changing one means changing
    // the loops that count up to it, such as the nine reads plus one of the rate test.
    policy().limit.setBlockLimit(100);
    policy().limit.setRateLimit(10, 3600);
    policy().limit.setShortTimeoutLimit(8, 28800);
    // Last, so that no event is handed out before the zone 0 table and the limits are in place.
    EventManager::GetInstance()->EnableEventHandling();
}

void loadPolicy()
{
    // The load runs on a thread of the process even when the caller is on one already. Its ASSERT
    // ends just the lambda, so a test goes on after a failed load, with the failure recorded.
    onProcessThread([] { ASSERT_EQ(policy().LoadDiskPack().value, StatusCode::Success); });
}

void unloadPolicy() { ASSERT_EQ(policy().UnloadDiskPack().value, StatusCode::Success); }

// The slot must hold a disk, because the returned pointer is dereferenced at once. Returns a copy,
// which can be compared after the disk has left the pack.
DiskIdentifier diskIn(unsigned short slot) { return *DiskManager::GetInstance()->GetDiskWWN(slot); }

// An identity that no disk of the stack has. The number goes into the last string, so different
// values of n give different identities and their records do not merge into one tracker.
DiskIdentifier absentDisk(unsigned n)
{
    DiskIdentifier id;
    id.Initialise("ST4000DM004", "0001", ("GONE" + std::to_string(n)).c_str());
    return id;
}

// Builds a saved record as the tracker entry holds it, with the fields a test does not set reading
// as zero.
Metadata recordOf(const DiskIdentifier& disk, UINT32 blockErrors = 0)
{
    Metadata record;
    // Clears the padding as well as the fields, since bodyOf copies the record byte for byte into
    // the entry.
    memset(static_cast<void*>(&record), 0, sizeof record);
    record.diskId = disk;
    record.blockErrors = blockErrors;
    return record;
}

// Lays out a tracker entry: the header word at byte 0, the record count at byte 2, and the records
// packed from byte 4. The count is passed apart from the records so that a test can claim more
// than it supplies, as with 120 over 99. The records themselves must fit the body; nothing here
// checks that.
std::vector<UINT8> bodyOf(UINT16 header, const std::vector<Metadata>& records, UINT16 count)
{
    // The vector starts zeroed, so the space behind the last record is zero too.
    std::vector<UINT8> body(ErrorPolicy::epmZone0Size);
    memcpy(body.data(), &header, 2);
    memcpy(body.data() + 2, &count, 2);
    for (size_t i = 0; i < records.size(); ++i) {
        memcpy(body.data() + 4 + i * sizeof(Metadata), &records[i], sizeof(Metadata));
    }
    return body;
}

// Looks the entry up afresh at each call, so that the polling tests see a length or signature that
// a save has changed since.
Zone0UserInfo* entry(UINT32 index) { return Zone0InfoTable::GetInstance().GetEntry(index); }

// Puts an entry into zone 0 past the policy, as an earlier run would have left it. The table entry
// is created first because it supplies the zone and offset the body goes to. Both writes share one
// tracker and are committed together. The body must be a multiple of 512 bytes, as the sector
// count is a plain division.
void writeEntry(UINT32 index, const char* signature, UINT32 version, const std::vector<UINT8>& body)
{
    onProcessThread([&] {
        IOTracker iot(IOTracker::WRITE);
        Zone0UserInfo* info = Zone0InfoTable::GetInstance().CreateEntry(index, version, body.size(), signature, iot);
        // Fatal, unlike the checks below it, because the entry is dereferenced in the next
        // statement.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(
            zoneCache().WriteThroughCache(body.data(), body.size() / 512, info->zone, info->startOffset, iot).value,
            StatusCode::Success);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    });
}

// Uses the signature and version that the first-save test finds in an entry the policy made
// itself, so the load meets an entry of its own kind.
void writeTrackerEntry(const std::vector<UINT8>& body) { writeEntry(ErrorPolicy::kTrackerEntry, "EPM-Z0IT", 2, body); }

// Reads the entry from where the table places it at this moment, through the zone cache. A read
// that fails marks the test as failed and still returns the vector, so callers go on to compare
// its contents.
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

// Copies rather than casts, so the offset need not be aligned. In a tracker entry offset 0 is the
// header word and offset 2 the number of records.
UINT16 halfwordAt(const std::vector<UINT8>& bytes, size_t offset)
{
    UINT16 half;
    memcpy(&half, bytes.data() + offset, 2);
    return half;
}

// The reverse of bodyOf, with the same 4-byte start and record size; the two must change together.
// The index must be below the count read from offset 2, since the space behind the records holds
// no disk.
DiskIdentifier savedDisk(const std::vector<UINT8>& body, size_t index)
{
    Metadata record;
    memcpy(static_cast<void*>(&record), body.data() + 4 + index * sizeof(Metadata), sizeof record);
    return record.diskId;
}

// Asks the region manager for the region, so the tests' expected hand-ons follow the real mapping
// instead of assuming that block and region numbers are related in some fixed way.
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

// A media error over 8 blocks. Left as not deferred, it is counted against the disk but handed to
// no owner; with deferred set, the owners of its region are asked as well.
void hardRead(unsigned short slot, UINT64 lba, bool deferred = false)
{
    policy().blockError(ErrorPolicy::HARD_READ, StatusCode::DM_MediaError, slot, lba, 8, 0, deferred);
}

// Returns the same 0 for a disk without a tracker and for a tracker without block errors. Tests
// that must tell the two apart call GetBlockErrorCount and look at its status.
unsigned short blockErrorsOf(unsigned short slot)
{
    unsigned short count = 0;
    (void)policy().GetBlockErrorCount(slot, count); // 0 without a tracker
    return count;
}

// The event log prints each line it is handed ("ELM: " and the record).
bool eventLogHas(testconsole::StdoutCapture& console, const std::string& text)
{
    // Polls, because the log lines come from passes and workers on other threads and may be
    // printed after the report has returned.
    const bool ok = testwait::eventually([&] {
        const std::string out = console.text();
        const size_t at = out.find(text);
        // The backward search starts at the text itself, so a match needs an "ELM: " somewhere
        // ahead of it. Text on the console with no event log line before it does not count.
        return at != std::string::npos && out.rfind("ELM: ", at) != std::string::npos;
    });
    if (!ok) {
        // The capture keeps gtest's own report out of the test's output.
        std::fprintf(stderr, "Not in the event log: %s\n", text.c_str());
    }
    return ok;
}

// The pack manager's line as its expunge worker marks the disk.
std::string expungeLine(UINT16 ld, unsigned short slot, const std::string& reason)
{
    // For example, logical disk 0 in slot 1 with the reason "FULL TIMEOUTS" gives "DPM: Expunging
    // LD #0 in slot 1 [FULL TIMEOUTS]". The closing bracket makes the match cover the whole
    // reason.
    return "DPM: Expunging LD #" + std::to_string(ld) + " in slot " + std::to_string(slot) + " [" + reason + "]";
}

// Neither requested nor carried out by now.
bool notExpunged(testconsole::StdoutCapture& console, UINT16 ld)
{
    // Looks at both the request flag and the worker's line, since an expunge is requested first
    // and carried out later. The space after the number keeps LD #1 from matching LD #10. It is a
    // look at one moment, so callers first wait for something that shows the pass has run.
    return !DiskPackManager::GetInstance()->expungeRequested(ld) &&
           console.text().find("DPM: Expunging LD #" + std::to_string(ld) + " ") == std::string::npos;
}

std::string powerCycleLine(unsigned short slot)
{
    // The policy's own line, printed when it decides on the power cycle. packPowerCycleLine gives
    // the pack manager's line for the same slot, so a test can check both and their order.
    return "EPM::trackAndDispatchError: power cycling slot " + std::to_string(slot);
}

// The system's answers with what a test puts in front of them: the calendar
// moved on, owner bits for every region, writes of the Zone-0 entries
// failing. The owners asked and the repairs handed on are recorded in order
// ("owners", "zone", "region", "page cache", each with "LD/region") and
// then done by the system's.
class TestServices : public ErrorPolicyServices {
public:
    // The member is bound before the body registers this object, so it refers to the system's
    // services. Registering comes last, when the knobs, the lock and the list exist, as the policy
    // may call in from another thread from then on.
    TestServices() : mReal(policyServices()) { Registered<ErrorPolicyServices>::Set(this); }
    // Puts the system's services back, so the scope of the object decides how long its answers and
    // failures last; the failed-save test ends the failure this way.
    ~TestServices() override { Registered<ErrorPolicyServices>::Set(&mReal); }

    // The three settings are atomic because a test changes them on its own thread while a pass on
    // the event thread reads them.
    std::atomic<UINT32> calendarAhead{0}; // seconds
    // Owner bits every region has; -1 for the system's answer, and any
    // other negative value for a failed read.
    std::atomic<int> ownerBits{-1};
    // Affects writeEntry alone. Creating, erasing and reading entries go through as usual, so a
    // save gets as far as writing its list and fails there.
    std::atomic<bool> writesFail{false};

    // Returns a copy taken under the lock, so a test can compare it while a pass is still adding
    // to the list.
    std::vector<std::string> asked() const
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mAsked;
    }

    StatusCode calendarTime(UINT32& seconds) override
    {
        const StatusCode status = mReal.calendarTime(seconds);
        // Moves the answer and not the clock, which lets a test cross days without waiting. The
        // tests add to the shift and do not lower it, so the policy's calendar does not run
        // backwards.
        seconds += calendarAhead;
        return status;
    }
    StatusCode regionNumber(UINT16 ld, UINT64 lba, UINT32& region, IOTracker& iot) override
    {
        return mReal.regionNumber(ld, lba, region, iot);
    }
    StatusCode regionOwner(UINT16 ld, UINT32 region, UINT8& bits) override
    {
        // Read once, so the test for -1, the bits and the status below come from one value even if
        // the test sets a new one meanwhile.
        const int set = ownerBits;
        // Recorded before the answer is known, so an owner read that fails still shows up in the
        // list.
        record("owners", ld, region);
        if (set == -1) {
            return mReal.regionOwner(ld, region, bits);
        }
        bits = static_cast<UINT8>(set);
        // With -2 the caller gets a failed status along with bits that are not zero (0xFE), so
        // bits used in spite of the status would show up as hand-ons in the list.
        return set < 0 ? StatusCode(StatusCode::NotExecuted) : StatusCode(StatusCode::Success);
    }
    void zoneOutOfBandError(UINT16 ld, UINT32 region, ErrorPolicy::errorType type, StatusCode status) override
    {
        // Recorded before the call is passed on, here and in the two functions below. An item in
        // the list therefore shows that the hand-on was made, not that the repair is finished.
        record("zone", ld, region);
        mReal.zoneOutOfBandError(ld, region, type, status);
    }
    void regionOutOfBandError(UINT16 ld, UINT32 region, UINT64 lba, ErrorPolicy::errorType type,
                              StatusCode status) override
    {
        record("region", ld, region);
        mReal.regionOutOfBandError(ld, region, lba, type, status);
    }
    void pageCacheOutOfBandError(UINT16 ld, UINT32 region, ErrorPolicy::errorType type, StatusCode status) override
    {
        record("page cache", ld, region);
        mReal.pageCacheOutOfBandError(ld, region, type, status);
    }
    bool isCriticalDisk(UINT16 ld, bool useCache) override { return mReal.isCriticalDisk(ld, useCache); }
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
    StatusCode writeEntry(const PolicyZone0Entry& entry, const void* buffer, unsigned long sectors,
                          IOTracker& iot) override
    {
        // A failing write returns before it reaches zone 0, so whatever the entry held stays
        // there.
        return writesFail ? StatusCode(StatusCode::WriteError) : mReal.writeEntry(entry, buffer, sectors, iot);
    }

private:
    // The lock is needed because the policy records from its passes while a test reads the list
    // through asked().
    void record(const char* what, UINT16 ld, UINT32 region)
    {
        std::lock_guard<std::mutex> hold(mLock);
        mAsked.push_back(std::string(what) + " " + std::to_string(ld) + "/" + std::to_string(region));
    }

    ErrorPolicyServices& mReal;
    mutable std::mutex mLock;
    std::vector<std::string> mAsked;
};

// Builds the same text as TestServices::record, for example "zone 1/5" for region 5 of logical
// disk 1. The two formats must stay alike or the comparisons fail.
std::string at(const char* what, UINT16 ld, UINT32 region)
{
    return std::string(what) + " " + std::to_string(ld) + "/" + std::to_string(region);
}

std::string dumpText()
{
    std::ostringstream out;
    policy().Dump(out, false, false);
    return out.str();
}

// The body runs in a child on a thread of the process, as the policy's
// reporters and callers do, over a new pack on these disks.
void playOnPack(const std::function<void()>& body,
                std::vector<regionstack::Disk> disks = regionstack::disksInSlots(kDisks))
{
    // Set up before the child starts and held until it has ended, so the disks outlast the process
    // that plays on them.
    RegionStack stack(std::move(disks));
    passesInChild([&] {
        // Leaves the lambda when the set-up has failed, so that the body does not run on half a
        // pack and bury the first failure under its own.
        ASSERT_NO_FATAL_FAILURE(startPack(stack));
        onProcessThread(body);
    });
}

// With no pack loaded, the reports wait in the queue and no tracker exists. The load makes a pass
// of its own, taking the newest report first, so the hand-ons appear for the third region, then
// the second, then the first.
TEST(ErrorPolicyOnPack, ReportsBeforeTheLoadWaitAndTheLoadCountsThemNewestFirst)
{
    playOnPack([] {
        // In place before the first report, because the hand-ons are made inside the load.
        TestServices services;
        std::vector<UINT32> regions;
        for (UINT64 i = 0; i < 3; ++i) {
            hardRead(0, (i + 1) * kRegionStride, true);
            regions.push_back(regionOf(0, (i + 1) * kRegionStride));
        }
        // The newest of the four reports on slot 0. With this status it is not counted and asks
        // for no owners: the count below is 3, not 4, and the list begins with the third read.
        policy().blockError(ErrorPolicy::HARD_READ, StatusCode::DiskNotPresent, 0, 0, 8, 0, true);
        // A SMART verdict is neither tracked nor counted.
        policy().blockError(ErrorPolicy::SMART_STATUS_FAILURE, StatusCode::DiskError, 1, 0, 0, 0, false);
        EXPECT_EQ(blockErrorsOf(0), 0u);
        EXPECT_NE(dumpText().find("Error counts (historical NOT included)"), std::string::npos);

        loadPolicy();
        EXPECT_EQ(blockErrorsOf(0), 3u);
        // Regions of zone data: the zone manager's to repair.
        EXPECT_EQ(services.asked(), (std::vector<std::string>{at("owners", 0, regions[2]), at("zone", 0, regions[2]),
                                                              at("owners", 0, regions[1]), at("zone", 0, regions[1]),
                                                              at("owners", 0, regions[0]), at("zone", 0, regions[0])}));
        unsigned short count = 0;
        // The status, not the count, is what matters here: it says that slot 1 has no tracker, so
        // the SMART verdict has not created one.
        EXPECT_EQ(policy().GetBlockErrorCount(1, count).value, StatusCode::DiskNotPresent);
        EXPECT_NE(dumpText().find("Error counts (historical included)"), std::string::npos);
    });
}

// The rate limit of 10 is met by the tenth error, not by one beyond it: nine reads in nine regions
// leave the disk alone and the read in the tenth region expunges it.
TEST(ErrorPolicyOnPack, HardErrorsInTenRegionsWithinTheHourExpungeTheDisk)
{
    playOnPack([] {
        testconsole::StdoutCapture console;
        // Judged by the load's own pass, done when the load returns.
        for (UINT64 i = 0; i < 9; ++i) {
            hardRead(1, i * kRegionStride);
        }
        loadPolicy();
        EXPECT_EQ(blockErrorsOf(1), 9u);
        EXPECT_TRUE(notExpunged(console, 1));
        // The pack is loaded by now, so this report is judged by a pass on the event thread. The
        // two checks below have to wait for it, while those above did not.
        hardRead(1, 9 * kRegionStride);
        EXPECT_TRUE(eventLogHas(console, "EPM: HARD RATE LIMIT on "));
        EXPECT_TRUE(eventLogHas(console, expungeLine(1, 1, "HARD ERROR RATE")));
    });
}

// Follows one list from the first report through the save, the unload and the load. It also shows
// what a reload keeps: block errors, recovered time-outs and the short time-out total come back,
// while the running short time-out count starts from 0.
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
        // The entry's length turns from 0 to its full size when the save creates it, which comes
        // before the list is written.
        ASSERT_TRUE(testwait::eventually([] { return entry(ErrorPolicy::kTrackerEntry)->length != 0; }));

        const Zone0UserInfo& made = *entry(ErrorPolicy::kTrackerEntry);
        EXPECT_EQ(memcmp(made.userSignature, "EPM-Z0IT", 8), 0);
        EXPECT_EQ(made.version, 2u);
        EXPECT_EQ(made.length, 16384u);
        // The table entry alone does not show that the list has arrived, so this waits for the
        // count of one record before the body is taken apart.
        ASSERT_TRUE(testwait::eventually([] { return halfwordAt(readEntry(8, kTrackerSectors), 2) == 1; }));
        const std::vector<UINT8> body = readEntry(ErrorPolicy::kTrackerEntry, kTrackerSectors);
        EXPECT_EQ(halfwordAt(body, 0), 0xED05);
        EXPECT_EQ(savedDisk(body, 0), diskIn(0));

        // The pass that saved may have run before the recovered time-out
        // was tracked: once it is, the list is saved with it.
        ASSERT_TRUE(
            testwait::eventually([] { return dumpText().find("RECOVERED timeout        : 1") != std::string::npos; }));
        ASSERT_EQ(policy().saveErrorList().value, StatusCode::Success);
        unloadPolicy();
        // Starts from a value other than 0, so the check below shows that the call clears the
        // count when it finds no tracker.
        unsigned short count = 9;
        EXPECT_EQ(policy().GetBlockErrorCount(0, count).value, StatusCode::DiskNotPresent);
        EXPECT_EQ(count, 0u);
        loadPolicy();
        EXPECT_EQ(blockErrorsOf(0), 2u);
        EXPECT_EQ(policy().GetErrorCount(0, count).value, StatusCode::Success);
        // The short time-out is left out of this sum, in agreement with the running count of 0
        // that the dump gives after the load.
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
        // Fills 98 of the 99 places with absent disks, and the disk in slot 1 takes the last. Its
        // five errors then show that the load reads right up to the last record that fits.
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
        // The cases run in one process, one after the other. The third expects 0 after two that
        // gave 5, so it also shows that the unload drops the trackers of the case before.
        for (const Case& c : {Case{"current", 0xED05, {recordOf(diskIn(1), 5)}, 1, 5},
                              Case{"older", 0xED04, {recordOf(diskIn(1), 5)}, 1, 5},
                              Case{"other", 0x1234, {recordOf(diskIn(1), 5)}, 1, 0},
                              Case{"count beyond the room", 0xED05, many, 120, 5}}) {
            writeTrackerEntry(bodyOf(c.header, c.records, c.count));
            // Captures the load's output by itself, so a line printed for another case cannot
            // satisfy the check on the message.
            const std::string out = testconsole::consoleOf(loadPolicy);
            EXPECT_EQ(blockErrorsOf(1), c.slot1Errors) << c.name << out;
            if (c.count > ErrorPolicy::kTrackerRecordRoom) {
                EXPECT_NE(out.find("EPM::loadErrorList: count 120 exceeds the 99 records the entry holds"),
                          std::string::npos)
                    << out;
            }
            // The next case needs a policy without trackers, as its load would otherwise meet
            // those of this one.
            unloadPolicy();
        }
    });
}

// The entry has room for 99 records, yet a save writes at most 32. Disks in the pack go first, so
// the records that are cut belong to absent disks.
TEST(ErrorPolicyOnPack, ThirtyFiveTrackersAreSavedAsThirtyTwoWithThePresentDisksFirst)
{
    playOnPack([] {
        std::vector<Metadata> records;
        for (unsigned n = 0; n < 35; ++n) {
            // The two present disks sit in the middle of the list, at 10 and 20, so they reach the
            // front of the saved list by being present and not by their place.
            records.push_back(recordOf(n == 10 ? diskIn(0) : n == 20 ? diskIn(1) : absentDisk(n)));
        }
        writeTrackerEntry(bodyOf(0xED05, records, 35));
        loadPolicy();
        // Read straight after the load, with no report in between: the load saves the shortened
        // list itself.
        const std::vector<UINT8> body = readEntry(ErrorPolicy::kTrackerEntry, kTrackerSectors);
        // Fatal, because the checks below read records up to index 31.
        ASSERT_EQ(halfwordAt(body, 2), 32u);
        // The load puts each record in front of the ones before it.
        EXPECT_EQ(savedDisk(body, 0), diskIn(1));
        EXPECT_EQ(savedDisk(body, 1), diskIn(0));
        // Loading reverses the list to 34, 33 and so on down to 0. With 20 and 10 moved to the
        // front, 33 absent disks are left for 30 places. The cut takes the foremost of them, so
        // record 2 is disk 31 and record 31 is disk 0.
        EXPECT_EQ(savedDisk(body, 2), absentDisk(31)); // 34, 33 and 32 were dropped
        EXPECT_EQ(savedDisk(body, 31), absentDisk(0));
        EXPECT_NE(dumpText().find("[NOT PHYSICALLY PRESENT]"), std::string::npos);
    });
}

TEST(ErrorPolicyOnPack, RecordsOfOneDiskMergeAndATrackedExpungeIsRepeatedOnLoad)
{
    // Three disks: the pack can lose two of them, one after the other, when
    // they are logical disks 0 and 2.
    playOnPack(
        [] {
            testconsole::StdoutCapture console;
            // Two records for one disk become one tracker whose counts are added: 3 + 4 block
            // errors and 1 + 2 recovered time-outs, together the 10 checked below.
            Metadata first = recordOf(diskIn(0), 3);
            first.recoveredTimeouts = 1;
            Metadata second = recordOf(diskIn(0), 4);
            second.recoveredTimeouts = 2;
            // Set in just one of the two records, so the expunge below shows that merging keeps
            // the flag.
            second.flags = ErrorTracker::kPersistentExpunge;
            writeTrackerEntry(bodyOf(0xED05, {first, second, recordOf(diskIn(2), 70000)}, 3));
            loadPolicy();
            EXPECT_EQ(blockErrorsOf(0), 7u);
            unsigned short count = 0;
            EXPECT_EQ(policy().GetErrorCount(0, count).value, StatusCode::Success);
            EXPECT_EQ(count, 10u); // seven block errors and three recovered time-outs
            EXPECT_TRUE(eventLogHas(console, expungeLine(0, 0, "EPM TRACKED EXPUNGE")));
            EXPECT_TRUE(policy().isDiskExpunged(0));
            // Over the block limit when loaded, and its count read in 16 bits.
            EXPECT_TRUE(eventLogHas(console, "EPM: HARD BLOCK LIMIT on "));
            EXPECT_TRUE(eventLogHas(console, expungeLine(2, 2, "EPM LDP EXPUNGE, HARD LIM")));
            EXPECT_EQ(policy().GetBlockErrorCount(2, count).value, StatusCode::Success);
            // The saved 70000 does not fit 16 bits and is held at the maximum. Cutting it to 16
            // bits would have given 4464 instead.
            EXPECT_EQ(count, 65535u);
            // The count still holds 65535 from the call before, so the 0 checked next was written
            // by this call.
            EXPECT_EQ(policy().GetErrorCount(4, count).value, StatusCode::DiskNotPresent);
            EXPECT_EQ(count, 0u);
        },
        regionstack::disksInSlots(3));
}

// Global errors belong to the pack and not to a disk. Before the load they are queued and yet
// already part of the count; the load then works them off and saves the record, from which a later
// load takes the counts.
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
        // No waiting is needed, as the load has saved the record by the time it returns.
        std::vector<UINT8> saved = readEntry(ErrorPolicy::kGlobalEntry, kGlobalSectors);
        UINT32 word = 0;
        memcpy(&word, saved.data(), 4);
        EXPECT_EQ(word, 0xE60101E6u);
        // The record keeps 20 bytes for each error type from byte 264 on, with the count in the
        // first four. For type 5 that is 264 + 100, so the count is read at byte 364.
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
        // A record that is turned down is not an error of the load, which still returns Success.
        onProcessThread([] { EXPECT_EQ(policy().loadGlobalErrors().value, StatusCode::Success); });
        EXPECT_EQ(policy().globalErrorCount(kBadHash), 2u);
        // A report after the rejected record still goes through the queue and is counted, so the
        // policy carries on with the counts it had.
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
        // Checked with no waiting: the mark is set by the report itself, before a pass has seen
        // it. Clearing it below works the same way, while the log line comes from the pass and has
        // to be waited for.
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
    passesInChild([] {
        regionstack::onProcessThread([] {
            const std::string unset = dumpText();
            // A backward search limited to position 0 matches at the very start or not at all, so
            // this compares the beginning of the dump. The check on the diagnostics below does the
            // same.
            EXPECT_EQ(unset.rfind("\nLimits are NOT SET. Metadata sig is 0xed05, version = 5\n\nError counts "
                                  "(historical NOT included)\n\ndisk:\n-----\n",
                                  0),
                      0u)
                << unset;
            // The same three limits as startPack sets, which is not called in this test.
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
    });
}

} // namespace

namespace {

// Reports one block at the same place on whichever disk the slot holds, so repeated reports for a
// slot name one region.
void report(ErrorPolicy::errorType type, unsigned short slot, bool deferred = false)
{
    policy().blockError(type, StatusCode::DiskError, slot, kRegionStride, 1, 0, deferred);
}

TEST(ErrorPolicyOnPack, AFailedSaveKeepsTheEntryAndTheNextSaveWritesTheWholeList)
{
    playOnPack([] {
        testconsole::StdoutCapture console;
        loadPolicy();
        hardRead(0, kRegionStride);
        // The first save must be in zone 0 before writes start to fail, or there would be no
        // earlier list to compare with.
        ASSERT_TRUE(testwait::eventually([] { return halfwordAt(readEntry(8, kTrackerSectors), 2) == 1; }));
        {
            // Its scope limits the failure: at the closing brace the system's services are back
            // and the next save can write.
            TestServices failing;
            failing.writesFail = true;
            hardRead(1, kRegionStride);
            ASSERT_TRUE(testwait::eventually([&] {
                return console.text().find("EPM::trackAndDispatchError: UNABLE TO SAVE EPM METADATA") !=
                       std::string::npos;
            }));
        }
        EXPECT_NE(console.text().find("EPM::saveErrorList: FAILED TO WRITE TO ZONE 0, "), std::string::npos);
        // The failed write has neither removed the entry nor changed its list. Slot 1's tracker
        // exists in memory by now but not in zone 0.
        EXPECT_EQ(memcmp(entry(ErrorPolicy::kTrackerEntry)->userSignature, "EPM-Z0IT", 8), 0);
        EXPECT_EQ(halfwordAt(readEntry(8, kTrackerSectors), 2), 1u); // the earlier save's list
        // Another error on the disk that is already saved adds no tracker. The saved count rises
        // from 1 to 2 because this save also writes slot 1's tracker, left out by the failed one.
        hardRead(0, 2 * kRegionStride);
        EXPECT_TRUE(testwait::eventually([] { return halfwordAt(readEntry(8, kTrackerSectors), 2) == 2; }));
    });
}

constexpr UINT32 kHour = 3600;
constexpr UINT32 kDay = 24 * kHour;

// The counter behind this takes in more than full time-outs: disk start failures share it by its
// name in the policy, and the tests see a reported slot power cycle raise it too.
unsigned short fullTimeoutsOf(unsigned short slot)
{
    unsigned short count = 0;
    (void)policy().GetFullTimeOutAndDiskStartErrorCount(slot, count); // 0 without a tracker
    return count;
}

// A unit in standby: the pack hears of a slot's power cycle and leaves the
// disk as it is, so that later reports still find it in the pack.
class HotPlugLockedOut : public Registration<HotPlugSystem> {
public:
    bool hotPlugAllowed() override { return false; }
};

// Printed by the pack manager when the request reaches it, even while HotPlugLockedOut keeps it
// from acting on the disk.
std::string packPowerCycleLine(unsigned short slot)
{
    return "DPM::hotPlug: SlotNumber = " + std::to_string(slot) + ", op = POWER_CYCLE";
}

TEST(ErrorPolicyDispatch, MarkedSlotsArePowerCycledInSlotOrderOnceTheQueueIsEmpty)
{
    // Logical disk 0 in slot 1, 1 in slot 4.
    playOnPack(
        [] {
            testconsole::StdoutCapture console;
            TestServices services;
            // Fixed to the zone owner, so a hand-on leaves exactly two items in the list, whatever
            // the region really holds.
            services.ownerBits = ErrorPolicyServices::kZoneOwner;
            HotPlugLockedOut standby;
            // One pass, newest first: slot 1's first full time-out marks
            // the slot, slot 4's start failure its slot, and slot 1's
            // second full time-out within 36 hours expunges and is still
            // handed on.
            report(ErrorPolicy::FULL_TIMEOUT, 1, true);
            report(ErrorPolicy::DISK_START_FAILURE, 4);
            report(ErrorPolicy::FULL_TIMEOUT, 1, true);
            loadPolicy();
            EXPECT_TRUE(eventLogHas(console, expungeLine(0, 1, "FULL TIMEOUTS")));
            const std::string out = console.text();
            // Slot 1 is reported twice and cycled once. The cycles are held back until the queue
            // is empty, so slot 1's lines come after the whole pass and before slot 4's.
            EXPECT_EQ(childtest::occurrences(out, powerCycleLine(1)), 1u) << out;
            EXPECT_EQ(childtest::occurrences(out, powerCycleLine(4)), 1u) << out;
            testconsole::expectInOrder(
                out, {powerCycleLine(1), packPowerCycleLine(1), powerCycleLine(4), packPowerCycleLine(4)});
            const UINT32 region = regionOf(0, kRegionStride);
            // Two full time-outs were reported as deferred, but just one pair appears: the one
            // that only marks its slot is not handed on.
            EXPECT_EQ(services.asked(), (std::vector<std::string>{at("owners", 0, region), at("zone", 0, region)}));
        },
        {{1}, {4}});
}

// Each step a report on slot 1's disk, the calendar moved on by `ahead`.
struct RunStep {
    const char* what;
    // Seconds added to the shift already made, so the steps build on one another.
    UINT32 ahead;
    bool expunged;
};

TEST(ErrorPolicyDispatch, StartFailuresPowerCycleTheSlotUntilTheSecondWithinSevenDays)
{
    // The steps lie at day 0, day 8 and day 11. Day 8 is past the seven days and starts a new run;
    // day 11 is three days into that run, so its failure is the second and expunges.
    const RunStep steps[] = {
        {"the first", 0, false},
        {"eight days later: a new run", 8 * kDay, false},
        {"three days later", 3 * kDay, true},
    };
    playOnPack([&] {
        testconsole::StdoutCapture console;
        TestServices services;
        HotPlugLockedOut standby;
        loadPolicy();
        size_t powerCycles = 0;
        for (const RunStep& step : steps) {
            SCOPED_TRACE(step.what);
            services.calendarAhead += step.ahead;
            report(ErrorPolicy::DISK_START_FAILURE, 1);
            if (step.expunged) {
                EXPECT_TRUE(eventLogHas(console, expungeLine(1, 1, "START FAILURES")));
            } else {
                ++powerCycles;
                // Waits for the pack manager's line and not for the policy's, so the whole cycle
                // request is through before the calendar moves again.
                ASSERT_TRUE(testwait::eventually(
                    [&] { return childtest::occurrences(console.text(), packPowerCycleLine(1)) == powerCycles; }));
                EXPECT_TRUE(notExpunged(console, 1));
            }
        }
        // The step that expunges adds no power cycle: the policy does one or the other.
        EXPECT_EQ(childtest::occurrences(console.text(), powerCycleLine(1)), powerCycles);
    });
}

TEST(ErrorPolicyDispatch, ASecondSlotPowerCycleWithinThirtySixHoursExpungesTheDisk)
{
    // The reports lie at hours 0, 37 and 72. The gap of 37 hours exceeds the 36 and begins a new
    // run with a count of 1; the gap of 35 stays within it and brings the count to 2.
    const struct {
        RunStep step;
        unsigned short fullTimeouts;
    } steps[] = {
        {{"the first", 0, false}, 1},
        {{"37 hours later: a new run", 37 * kHour, false}, 1},
        {{"35 hours later", 35 * kHour, true}, 2},
    };
    playOnPack([&] {
        testconsole::StdoutCapture console;
        TestServices services;
        loadPolicy();
        for (const auto& [step, fullTimeouts] : steps) {
            SCOPED_TRACE(step.what);
            // The calendar moves before the count is read. After 37 hours the earlier 1 no longer
            // stands, so the ASSERT_NE below passes, and the 1 waited for can come from this
            // step's report alone.
            services.calendarAhead += step.ahead;
            // Read now, so that the step's own count is told from it.
            ASSERT_NE(fullTimeoutsOf(1), fullTimeouts);
            report(ErrorPolicy::SLOT_POWER_CYCLED, 1);
            ASSERT_TRUE(testwait::eventually([&] { return fullTimeoutsOf(1) == fullTimeouts; }));
            if (step.expunged) {
                EXPECT_TRUE(eventLogHas(console, "EPM::tad: POWER CYCLE LIMIT ON SLOT 1/LD #1, EXPUNGING"));
                EXPECT_TRUE(eventLogHas(console, expungeLine(1, 1, "SLOT POWER CYCLE")));
                EXPECT_TRUE(policy().isDiskExpunged(1));
            } else {
                EXPECT_TRUE(notExpunged(console, 1));
                EXPECT_FALSE(policy().isDiskExpunged(1));
            }
        }
        // The reporter cycled the slot itself.
        EXPECT_EQ(console.text().find("power cycling slot"), std::string::npos);
    });
}

// What a report hands on, each on a region of its own: the owners asked,
// then the repairs in the order zone, region, page cache.
TEST(ErrorPolicyDispatch, ADeferredErrorGoesToTheOwnersOfItsRegionInOrder)
{
    // Bits 3 bring the zone and region repairs, 8 the page cache and 0xF the three together. When
    // the bits cannot be read, the owners are asked and nothing is repaired.
    const struct {
        const char* what;
        ErrorPolicy::errorType type;
        bool deferred;
        int ownerBits;
        std::vector<const char*> asked;
    } cases[] = {
        {"a hard read not deferred", ErrorPolicy::HARD_READ, false, 3, {}},
        {"zone data and region metadata", ErrorPolicy::HARD_READ, true, 3, {"owners", "zone", "region"}},
        {"every owner", ErrorPolicy::HARD_WRITE, true, 0xF, {"owners", "zone", "region", "page cache"}},
        {"a soft read counts nothing but is handed on", ErrorPolicy::SOFT_READ, true, 8, {"owners", "page cache"}},
        {"owner bits that cannot be read", ErrorPolicy::HARD_READ, true, -2, {"owners"}},
    };
    playOnPack([&] {
        TestServices services;
        loadPolicy();
        // Grows over the cases, as the list in TestServices does. A stray hand-on from an earlier
        // case therefore breaks the final comparison instead of being lost between cases.
        std::vector<std::string> expected;
        for (size_t i = 0; i < std::size(cases); ++i) {
            const auto& c = cases[i];
            SCOPED_TRACE(c.what);
            const UINT64 lba = (i + 1) * kRegionStride;
            const UINT32 region = regionOf(1, lba);
            for (const char* owner : c.asked) {
                expected.push_back(at(owner, 1, region));
            }
            // Set before the report and left alone until its pass has been waited for, since the
            // pass reads it on another thread.
            services.ownerBits = c.ownerBits;
            const unsigned short before = blockErrorsOf(1);
            policy().blockError(c.type, StatusCode::DM_MediaError, 1, lba, 8, 0, c.deferred);
            // What the pass did last for each: a hand-on, or the count.
            ASSERT_TRUE(testwait::eventually([&] {
                // A deferred soft read raises no count and a read that is not deferred is handed
                // to nobody, so no single sign would serve both kinds of case.
                return c.deferred ? services.asked().size() == expected.size() : blockErrorsOf(1) == before + 1;
            }));
        }
        EXPECT_EQ(services.asked(), expected);
    });
}

TEST(ErrorPolicyDispatch, AnErrorInADiskIdentityBlockReachesThePackManager)
{
    playOnPack([] {
        testconsole::StdoutCapture console;
        loadPolicy();
        // Takes the block's address from the pack manager's own layout for logical disk 1, range
        // 1, so the test follows the layout if it moves.
        const UINT32 lba = DiskPackManager::GetInstance()->GetDis().container(1)->disLba[1];
        // Deferred, so that the pass hands the error on and does not just count it.
        hardRead(1, lba, true);
        std::ostringstream line;
        line << "DPM::outOfBandError: bad block LBA 0x" << std::hex << lba << " matches DIS in range 1";
        EXPECT_TRUE(eventLogHas(console, line.str()));
    });
}

TEST(ErrorPolicyDispatch, AShortTimeoutAtTheLimitIsNeitherExpungedNorHandedOn)
{
    playOnPack([] {
        testconsole::StdoutCapture console;
        TestServices services;
        services.ownerBits = ErrorPolicyServices::kZoneOwner;
        loadPolicy();
        // One more than the limit of 8. The first eight are within it and handed on; the ninth
        // goes over it, is logged and stops there.
        for (int i = 0; i < 9; ++i) {
            policy().blockError(ErrorPolicy::SHORT_TIMEOUT, StatusCode::DM_DeviceTimeout, 1, kRegionStride, 8, 5000,
                                true);
        }
        // All nine must have been counted before the last read is reported, or the hand-ons
        // checked below might still be under way.
        ASSERT_TRUE(
            testwait::eventually([] { return dumpText().find("SHORT timeout            : 9") != std::string::npos; }));
        EXPECT_TRUE(eventLogHas(console, "EPM: SHORT TIMEOUT LIMIT on "));
        // A last hand-on, after which the ninth's would have been recorded;
        // on the other disk, since the open window holds back every hand-on
        // of this one.
        hardRead(0, kRegionStride, true);
        const std::string last = at("zone", 0, regionOf(0, kRegionStride));
        ASSERT_TRUE(testwait::eventually([&] {
            const std::vector<std::string> asked = services.asked();
            return !asked.empty() && asked.back() == last;
        }));
        const std::string shortTimeouts = at("zone", 1, regionOf(1, kRegionStride));
        const std::vector<std::string> asked = services.asked();
        // Counts the zone items by themselves, as the list also holds an "owners" item for each
        // request.
        EXPECT_EQ(std::count(asked.begin(), asked.end(), shortTimeouts), 8);
        EXPECT_TRUE(notExpunged(console, 1));
    });
}

// The reboot hook as the system's, with what the policy holds at the reboot
// printed first.
class RebootWitness : public PackSystem {
public:
    // As in TestServices, the system's hook is taken before this object replaces it, so passing a
    // call on does not come back here.
    RebootWitness() : mReal(packSystem()) { Registered<PackSystem>::Set(this); }

    void AddDisk(UINT16 ld, UINT16 slot) override { mReal.AddDisk(ld, slot); }
    void RemoveDisk(UINT16 ld, UINT16 slot) override { mReal.RemoveDisk(ld, slot); }
    void ExpungeDisk(UINT16 ld, UINT16 slot) override { mReal.ExpungeDisk(ld, slot); }

protected:
    void ReportNonViable(const char* reporter) override
    {
        std::ostringstream userLog;
        // The user log is printed now because the reboot ends the child, and the parent has
        // nothing but its output to judge by.
        systemEventLogs().userEventLog->DumpCachedLog(userLog);
        unsigned short count = 0;
        // The status tells whether slot 1 still has a tracker. The test expects "untracked": the
        // policy has let go of its trackers before it asks for the reboot.
        const bool tracked = policy().GetFullTimeOutAndDiskStartErrorCount(1, count).ok();
        std::printf("At the reboot: slot 1 %s; user log:\n%s\n", tracked ? "tracked" : "untracked",
                    userLog.str().c_str());
        // The call below ends the process, and text still in the stdio buffer could be lost with
        // it.
        std::fflush(stdout);
        mReal.nonViableDiskPack(reporter);
    }

private:
    PackSystem& mReal;
};

TEST(ErrorPolicyDispatch, APowerCycleOfADiskThePackCannotLoseReboots)
{
    RegionStack stack(regionstack::disksInSlots(kDisks));
    // The child is meant to end by a reboot and not by passing, so its exit status and output are
    // collected and judged in the parent.
    const childtest::Outcome child = childtest::inChild([&] {
        startPack(stack);
        onProcessThread([] {
            // Zone data whose both copies are on logical disk 1.
            ZoneLayout layout;
            unsigned long zone = 0;
            // Losing the disk would take both copies of this zone, which makes it critical. The
            // zone is added before the load, so the layout is complete when the policy judges the
            // report.
            ASSERT_EQ(layout.AddZone(ZoneLayout::Entry::SelfMirrored, {1}, zone).value, StatusCode::Success);
            loadPolicy();
        });
        RebootWitness witness;
        report(ErrorPolicy::SLOT_POWER_CYCLED, 1);
        // Does nothing but pass the time in which the reboot should end the child. Getting past it
        // means that no reboot came, and the failure is recorded.
        EXPECT_TRUE(testwait::eventually([] { return false; })) << "no reboot";
        return regionstack::childResult();
    });
    // The exit status shows that the child ended in the reboot; the ordered lines below show that
    // the user log was written and the trackers were gone before it.
    EXPECT_EQ(child.exitCode, kernelstandin::kRebootExitStatus) << child.output;
    testconsole::expectInOrder(child.output, {"EPM::tad: POWER CYCLE SLOT 1/LD #1 CRITICAL, REBOOTING",
                                              "At the reboot: slot 1 untracked;",
                                              "Drive in bay 1 has been power-cycled and was critical",
                                              "Loaded diskpack has become non-viable. Reporter is EPM SLOT POWER"});
}

TEST(ErrorPolicyOnPack, AFullQueueDropsTheReportsBeyondItAndTheNextPassCountsThem)
{
    playOnPack([] {
        testconsole::StdoutCapture console;
        // Before the load, so that nothing takes them off the queue.
        for (UINT32 i = 0; i < ErrorPolicy::kMaxPendingErrors + 6; ++i) {
            hardRead(0, kRegionStride);
        }
        // Dropped too, but its mark is the disk's at once.
        policy().blockError(ErrorPolicy::SLOT_EXPUNGE, StatusCode::Success, 1, 0, 0, 0, false);
        EXPECT_TRUE(policy().isDiskExpunged(1));
        loadPolicy();
        // The reports that found room are counted in full, so a full queue loses what comes late
        // and nothing that it already holds.
        EXPECT_EQ(blockErrorsOf(0), ErrorPolicy::kMaxPendingErrors);
        EXPECT_TRUE(eventLogHas(console, "EPM::trackAndDispatchError: 7 REPORTS DROPPED, QUEUE FULL"));
        EXPECT_TRUE(policy().isDiskExpunged(1));
    });
}

// Zone 0 without room for the list's area: the save reports it and fails,
// and the table is left as it was.
TEST(ErrorPolicyOnPack, WithoutRoomInZone0TheSaveFailsAndTheTableStays)
{
    playOnPack([] {
        testconsole::StdoutCapture console;
        loadPolicy();
        // Kept so that the size can be put back before the table is loaded again at the end; it is
        // shared by the whole process.
        const UINT32 zoneSize = SystemDrivePackInfo.mZoneSize;
        SystemDrivePackInfo.mZoneSize = 4096 + ErrorPolicy::epmZone0Size;
        hardRead(0, kRegionStride);
        ASSERT_TRUE(testwait::eventually([&] {
            return console.text().find("EPM::trackAndDispatchError: UNABLE TO SAVE EPM METADATA") != std::string::npos;
        }));
        SystemDrivePackInfo.mZoneSize = zoneSize;
        EXPECT_NE(console.text().find("EPM::cannot allocate zone 0 entry 8"), std::string::npos) << console.text();
        // Length 0 is how an entry that was not created looks, so the failed allocation has left
        // no half-made entry behind.
        EXPECT_EQ(entry(ErrorPolicy::kTrackerEntry)->length, 0u);
        onProcessThread([] {
            (void)Zone0InfoTable::GetInstance().UnloadDiskPack();
            // Reads the table back from zone 0, so the check covers what is on the disks and not
            // just the copy in memory.
            EXPECT_EQ(Zone0InfoTable::GetInstance().LoadDiskPack(false).value, StatusCode::Success);
        });
    });
}

} // namespace
