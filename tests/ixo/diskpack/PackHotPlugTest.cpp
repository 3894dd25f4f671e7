// The pack's hot plug over a loaded pack on real disks (the region stack):
// the additions it refuses and how it marks the slot, a warm start while no
// pack is loaded, the resync record of a disk removed and put back, a
// returning disk of another pack, the data behind a returning member's DIS
// ranges, a critical disk's removal, a slot's power cycle and the error
// policy's expunge mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/diskpack/DisBlocks.h"
#include "ixo/diskpack/DisReadHold.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/diskpack/PackSystem.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/Registration.h"
#include "ixo/regionmanager/RegionManager.h"
#include "kernel/disk/diskInterface.h"
#include "platform/vx/taskLib.h"
#include "tests/support/CriticalDisks.h"
#include "tests/support/Eventually.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/PackStartForward.h"
#include "tests/support/RegionStack.h"
#include "tests/support/RegionStackChild.h"

namespace {

using childtest::passesInChild;
using regionstack::onProcessThread;
using regionstack::RegionStack;
using regionstack::startOnProcessThread;
using testwait::eventually;

constexpr UINT64 kSmallDisk = 1ull << 24;
constexpr UINT16 kNoLd = DIS::maxLogicalDisks;

DiskPackManager& pack() { return *DiskPackManager::GetInstance(); }

// What the system manager hears of the pack's changes, and the report of a
// non-viable pack, whose thread then stays parked as the reboot would end
// it.
class PackNews : public Registration<PackSystem> {
public:
    struct Change {
        char kind; // 'A'dded, 'R'emoved, 'E'xpunged
        UINT16 ld;
        UINT16 slot;
        bool operator==(const Change&) const = default;
    };

    void AddDisk(UINT16 ld, UINT16 slot) override { note({'A', ld, slot}); }
    void RemoveDisk(UINT16 ld, UINT16 slot) override { note({'R', ld, slot}); }
    void ExpungeDisk(UINT16 ld, UINT16 slot) override { note({'E', ld, slot}); }
    std::vector<Change> changes()
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mChanges;
    }
    std::atomic<bool> nonViable{false};

protected:
    void ReportNonViable(const char* reporter) override
    {
        EXPECT_STREQ(reporter, "DPM");
        nonViable = true;
        for (;;) {
            (void)vx::taskDelay(1000);
        }
    }

private:
    void note(const Change& change)
    {
        std::lock_guard<std::mutex> hold(mLock);
        mChanges.push_back(change);
    }
    std::mutex mLock;
    std::vector<Change> mChanges;
};

// The marks a refusal leaves on a slot: unsuitable (through the pack
// start's hook) or failed (through the disk manager's system hook).
class SlotMarks : public PackStartForward, public DiskSystem {
public:
    SlotMarks()
    {
        PackStartForward::install();
        mNext = &diskSystem();
        Registered<DiskSystem>::Set(this);
    }
    ~SlotMarks() override { Registered<DiskSystem>::Set(mNext); }

    void DiskUnsuitable(UINT16 slot) override
    {
        unsuitable |= 1U << slot;
        PackStartForward::DiskUnsuitable(slot);
    }
    void DiskFail(unsigned short slot) override
    {
        failed |= 1U << slot;
        mNext->DiskFail(slot);
    }
    bool StandbyAllowed() override { return mNext->StandbyAllowed(); }
    bool RelayoutInProgress() override { return mNext->RelayoutInProgress(); }
    bool OverTemperature() override { return mNext->OverTemperature(); }
    void RemoveDisk(unsigned short slot) override { mNext->RemoveDisk(slot); }
    void SetLEDOverTemp(bool on) override { mNext->SetLEDOverTemp(on); }

    std::atomic<UINT32> unsuitable{0};
    std::atomic<UINT32> failed{0};

protected:
    void RebootUnit(const char* reason) override { mNext->Reboot(reason); }

private:
    DiskSystem* mNext = nullptr;
};

std::string logText(EventLogManager* log)
{
    std::ostringstream text;
    onProcessThread([&] { log->DumpLog(text, true); });
    return text.str();
}

std::string eventLog() { return logText(systemEventLogs().eventLog); }
std::string userLog() { return logText(systemEventLogs().userEventLog); }

size_t countOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// User events as the user log shows them.
std::string inserted(unsigned slot) { return "Drive inserted into bay " + std::to_string(slot) + "."; }
std::string removed(unsigned slot) { return "Drive removed from bay " + std::to_string(slot) + "."; }

void hotPlugOnProcessThread(unsigned slot, DiskPackManager::hotOperation op)
{
    onProcessThread([&] { pack().hotPlug(static_cast<unsigned short>(slot), op); });
}

// The disk manager's own handling of the slot's removal or addition, which
// calls the pack's, ended on return.
void diskManagerChange(StatusCode (DiskManager::*change)(unsigned short), unsigned slot, StatusCode::Code expected)
{
    onProcessThread(
        [&] { EXPECT_EQ((DiskManager::GetInstance()->*change)(static_cast<unsigned short>(slot)).value, expected); });
}

void pullAndRemove(RegionStack& stack, unsigned slot)
{
    stack.disks().pull(slot);
    diskManagerChange(&DiskManager::RemoveDisk, slot, StatusCode::Success);
}

void putBack(RegionStack& stack, unsigned slot)
{
    stack.disks().reinsert(slot);
    DiskManager::GetInstance()->SetLastInsertSeqno(static_cast<unsigned short>(slot),
                                                   static_cast<int>(stack.disks().insertionNumber(slot)));
    diskManagerChange(&DiskManager::AddDisk, slot, StatusCode::Success);
}

UINT16 ldInSlot(unsigned slot)
{
    IOTracker iot(IOTracker::READ);
    UINT16 ld = kNoLd;
    (void)pack().getLdNum(static_cast<UINT16>(slot), ld, iot); // DiskNotPresent leaves it none
    return ld;
}

struct Resync {
    bool available = false;
    UINT16 removed = kNoLd;
    UINT16 added = kNoLd;
};

Resync resync()
{
    Resync found;
    IOTracker iot(IOTracker::READ);
    UINT32 flushTime = 0;
    found.available = pack().getResyncDisk(found.removed, found.added, flushTime, iot).ok();
    return found;
}

std::string dump()
{
    std::ostringstream text;
    onProcessThread([&] { pack().Dump(text, false); });
    return text.str();
}

// A removal that never returns, on a thread of its own.
int removeSlotOne(_Vx_usr_arg_t)
{
    DiskPackManager::GetInstance()->hotPlug(1, DiskPackManager::REMOVE);
    return 0;
}

// The pack's record as it stands, with a logical disk's container.
struct Record {
    DIS global;
    DIS::LogicalDiskContainer container;
};

void copyRecord(UINT16 ld, Record& record)
{
    onProcessThread([&] {
        DisReadHold hold(pack().GetDis().globalDISLock);
        record.global.copyGlobal(pack().GetDis());
        record.container = *pack().GetDis().container(ld);
    });
}

// The disk's three copies rewritten as another pack's: the disk has been
// used in another unit.
void writeAnotherPacksCopies(RegionStack& stack, Record& record, const DiskPackId& other)
{
    record.global.packId = other;
    for (UINT32 range = 0; range < DIS::kDisRangeCount; ++range) {
        std::vector<UINT8> block(DIS::kDisBlockBytes);
        disblock::writeBlock(record.global, record.container, block.data());
        stack.disks().writeImage(record.container.slot, UINT64(record.container.disLba[range]) * 512, block);
    }
}

enum class Mark { None, Unsuitable, Failed };

struct Refusal {
    const char* what;
    unsigned slot;
    void (*prepare)(RegionStack& stack, unsigned slot);
    const char* logText;
    bool inserted;         // user event 200 posted
    const char* userEvent; // then this one, or null
    Mark mark;
};

// Out of the pack's record, still in its bay: an addition of it goes on.
void outOfRecord(RegionStack&, unsigned slot) { regionstack::dropFromPackRecord(slot); }

// The kernel's mark of a disk whose start went wrong.
void insertionIssue(RegionStack& stack, unsigned slot)
{
    outOfRecord(stack, slot);
    (void)diskChangeDiskAttributes(slot, DISK_ATTRIB_CAPABLE_INSERT_ISSUE, 0);
}

void noWorkingFlush(RegionStack& stack, unsigned slot)
{
    outOfRecord(stack, slot);
    (void)diskChangeDiskAttributes(slot, 0, DISK_ATTRIB_CAPABLE_WORKING_FLUSH);
}

void everyRangeUnreadable(RegionStack& stack, unsigned slot)
{
    UINT32 ends[DIS::kDisRangeCount] = {};
    onProcessThread([&] {
        const DIS::LogicalDiskContainer* container = pack().GetDis().containerInSlot(static_cast<UINT16>(slot));
        ASSERT_NE(container, nullptr);
        std::copy(std::begin(container->disLbaEnd), std::end(container->disLbaEnd), ends);
    });
    for (UINT32 end : ends) {
        stack.disks().mediaError(slot, end - DIS::kDisRangeSectors, end - 1);
    }
    outOfRecord(stack, slot);
}

// The process reads the slot types once, at its start: the test makes slot
// 3 a hard-cache slot before it.
constexpr unsigned kCacheSlot = 3;

// A cache disk of the pack's, or a disk the pack's start left out.
void rotatingInCacheSlot(RegionStack& stack, unsigned slot)
{
    if (ldInSlot(slot) != kNoLd) {
        outOfRecord(stack, slot);
    }
}

// Expunged with its copies marked, then taken out of the pack.
void expunged(RegionStack&, unsigned slot)
{
    onProcessThread([&] {
        DiskPackManager::ExpungeParams params;
        params.ldNum = static_cast<UINT16>(slot);
        strcpy(params.reason, "TEST EXPUNGE");
        EXPECT_EQ(pack().expungeLogicalDisk(params).value, StatusCode::Success);
    });
}

void pulled(RegionStack& stack, unsigned slot)
{
    stack.disks().pull(slot);
    // A disk that never became ready has nothing to take down.
    onProcessThread([&] { (void)DiskManager::GetInstance()->RemoveDisk(static_cast<unsigned short>(slot)); });
}

void nothing(RegionStack&, unsigned) {}

TEST(PackHotPlug, AdditionsThePackRefusesMarkTheSlot)
{
    const Refusal refusals[] = {
        {"insertion issue", 0, insertionIssue, "DPM:hotPlug: ERROR: slot #0 DISK INSERT ISSUE", true, nullptr,
         Mark::Unsuitable},
        {"prohibited model", 5, nothing, "DPM::hotPlug: ERROR: slot #5 is prohibited", true,
         "Drive in bay 5 failed qualification and cannot be used.", Mark::Unsuitable},
        {"no working cache flush", 1, noWorkingFlush, "DPM::hotPlug: ERROR: slot #1 FAILS CACHE FLUSH test", true,
         "Drive in bay 1 failed qualification and cannot be used.", Mark::Unsuitable},
        {"every DIS range unreadable", 2, everyRangeUnreadable,
         "DPM::hotPlug: all DIS ranges on disk in slot 2 are bad, refusing!", true, nullptr, Mark::Failed},
        {"rotating disk in a hard-cache slot", kCacheSlot, rotatingInCacheSlot,
         "DPM::hotPlug: Refusing HDD in hard cache slot 3", true, nullptr, Mark::Failed},
        {"expunged", 4, expunged, "DPM::hotPlug: Refusing EXPUNGED slot 4 [TEST EXPUNGE] WWN=>RSTACK4 ", true,
         "Drive in bay 4 with serial number RSTACK4 has failed.", Mark::Failed},
        {"no disk", 4, pulled, "DPM::hotPlug: NO DISK in slot 4during ADD", false, nullptr, Mark::None},
    };
    // Logical disk n in slot n, and a disk of a model the firmware does not
    // take, outside the pack.
    RegionStack stack({{0, kSmallDisk}, {1, kSmallDisk}, {2, kSmallDisk}, {3, kSmallDisk}, {4, kSmallDisk}});
    stack.disks().insert(5, "prohibited", kSmallDisk, "BARRED5");
    passesInChild([&] {
        kernelstandin::state().slotTypes[kCacheSlot] = 2;
        startOnProcessThread(stack);
        PackNews news;
        SlotMarks marks;
        CriticalDisks zones; // none, however few disks are left
        for (const Refusal& c : refusals) {
            SCOPED_TRACE(c.what);
            ASSERT_NO_FATAL_FAILURE(c.prepare(stack, c.slot));
            const std::string logBefore = eventLog();
            const std::string userBefore = userLog();
            const UINT32 unsuitable = marks.unsuitable;
            const UINT32 failed = marks.failed;
            const UINT32 reports = ErrorPolicy::GetInstance()->blockErrorCount();
            hotPlugOnProcessThread(c.slot, DiskPackManager::ADD);

            const std::string log = eventLog();
            const std::string user = userLog();
            EXPECT_EQ(countOf(log, c.logText) - countOf(logBefore, c.logText), 1u) << log;
            const std::string insertion = inserted(c.slot);
            EXPECT_EQ(countOf(user, insertion) - countOf(userBefore, insertion), c.inserted ? 1u : 0u) << user;
            if (c.userEvent != nullptr) {
                EXPECT_EQ(countOf(user, c.userEvent) - countOf(userBefore, c.userEvent), 1u) << user;
            }
            const UINT32 bit = 1U << c.slot;
            EXPECT_EQ((marks.unsuitable & ~unsuitable) == bit, c.mark == Mark::Unsuitable);
            EXPECT_EQ((marks.failed & ~failed) == bit, c.mark == Mark::Failed);
            EXPECT_EQ(ldInSlot(c.slot), kNoLd);
            if (c.mark == Mark::Failed && c.userEvent != nullptr) {
                // The disk's own records carry the mark: the policy's may go.
                EXPECT_EQ(ErrorPolicy::GetInstance()->blockErrorCount() - reports, 1u);
                EXPECT_EQ(ErrorPolicy::GetInstance()->lastBlockError().kind, ErrorPolicy::SLOT_EXPUNGE_COMPLETE);
                EXPECT_EQ(ErrorPolicy::GetInstance()->lastBlockError().slot, c.slot);
            }
        }
        for (const PackNews::Change& change : news.changes()) {
            EXPECT_NE(change.kind, 'A') << "nothing was added";
        }
    });
}

// The disk takes part in the next attempt to load a pack instead.
TEST(PackHotPlug, AnAdditionWithoutALoadedPackRunsAWarmStart)
{
    RegionStack stack({{0, kSmallDisk}, {1, kSmallDisk}, {2, kSmallDisk}});
    passesInChild([&] {
        startOnProcessThread(stack);
        onProcessThread([] {
            EXPECT_EQ(static_cast<ManagerBase*>(RegionManager::GetInstance())->UnloadDiskPack().value,
                      StatusCode::Success);
            EXPECT_EQ(pack().UnloadDiskPack().value, StatusCode::Success);
        });
        ASSERT_FALSE(pack().diskPackLoaded());
        hotPlugOnProcessThread(1, DiskPackManager::ADD);
        EXPECT_TRUE(pack().diskPackLoaded());
        EXPECT_EQ(ldInSlot(1), 1);
        EXPECT_EQ(countOf(userLog(), inserted(1)), 0u) << "no addition";
    });
}

TEST(PackHotPlug, TheLastDiskRemovedComesBackForAFastResyncAndAnotherDiskClearsTheRecord)
{
    RegionStack stack({{0, kSmallDisk}, {1, kSmallDisk}, {2, kSmallDisk}});
    passesInChild([&] {
        startOnProcessThread(stack);
        PackNews news;
        pullAndRemove(stack, 1);
        EXPECT_FALSE(resync().available) << "nothing came back yet";
        EXPECT_NE(dump().find(" Last removed LD  = 1"), std::string::npos);
        putBack(stack, 1);
        // A new logical disk; the old one stays a missing member.
        EXPECT_EQ(ldInSlot(1), 3);
        const Resync back = resync();
        EXPECT_TRUE(back.available);
        EXPECT_EQ(back.removed, 1);
        EXPECT_EQ(back.added, 3);
        EXPECT_NE(eventLog().find("DPM: LD 3 identified as a candidate for fast resync"), std::string::npos);
        using Change = PackNews::Change;
        EXPECT_EQ(news.changes(), (std::vector<Change>{{'R', 1, 1}, {'A', 3, 1}}));
        onProcessThread([] { pack().resyncDone(); });
        EXPECT_FALSE(resync().available);

        // The disk removed before the last one comes back instead.
        pullAndRemove(stack, 2);
        pullAndRemove(stack, 1);
        putBack(stack, 2);
        EXPECT_EQ(ldInSlot(2), 4);
        EXPECT_FALSE(resync().available);
        EXPECT_NE(eventLog().find("DPM: Clearing down LD #3 [RSTACK1 "), std::string::npos);
        EXPECT_NE(dump().find("No stored resync disk info"), std::string::npos);
    });
}

TEST(PackHotPlug, TheLastDiskRemovedBackWithAnotherPacksRecordsIsNoResyncCandidate)
{
    RegionStack stack({{0, kSmallDisk}, {1, kSmallDisk}, {2, kSmallDisk}});
    passesInChild([&] {
        startOnProcessThread(stack);
        Record record;
        copyRecord(1, record);
        const DiskPackId other(record.global.packId.idHigh ^ 0x5A5A, record.global.packId.idLow);
        pullAndRemove(stack, 1);
        writeAnotherPacksCopies(stack, record, other);
        putBack(stack, 1);
        std::ostringstream used;
        used << "DPM: LD 1 was last disk removed but has been used elsewhere and now has pack ID " << other;
        const std::string log = eventLog();
        EXPECT_NE(log.find(used.str()), std::string::npos) << log;
        EXPECT_FALSE(resync().available);
        EXPECT_EQ(ldInSlot(1), 3) << "taken in all the same";
    });
}

// A disk whose copies a firmware of a newer record format wrote, added to
// the loaded pack: it is taken in as a new disk, and its copies written
// here claim no newer format, so that the next discovery, which meets this
// disk first, gathers the whole pack.
TEST(PackHotPlug, ADiskOfANewerRecordFormatIsTakenInAsANewDisk)
{
    RegionStack stack({{0, kSmallDisk}, {1, kSmallDisk}, {2, kSmallDisk}});
    passesInChild([&] {
        startOnProcessThread(stack);
        Record record;
        copyRecord(2, record);
        pullAndRemove(stack, 2);
        record.global.version = DIS::kDisVersion + 1;
        writeAnotherPacksCopies(stack, record, record.global.packId);
        putBack(stack, 2);
        ASSERT_EQ(ldInSlot(2), 3);
        stack.flush();
        for (UINT32 range = 0; range < DIS::kDisRangeCount; ++range) {
            const std::vector<UINT8> block =
                stack.disks().imageBytes(2, UINT64(record.container.disLba[range]) * 512, DIS::kDisBlockBytes);
            UINT32 flags = 0;
            memcpy(&flags, block.data() + 0x13C, sizeof flags);
            EXPECT_EQ(flags & DIS::DIS_UNKNOWN, 0u) << "range " << range;
        }
        onProcessThread([] { pack().discoverAllDisRecords(DiskManager::GetInstance()->GetDiskWWNMap(), false); });
        ASSERT_EQ(pack().candidatePacks().size(), 1u);
        EXPECT_EQ(pack().candidatePacks().front().diskInfo->logicalDiskBm(), 0xFu);
    });
}

// The qualification of the returning disk writes behind ranges 0 and 1,
// where a member keeps data.
TEST(PackHotPlug, AReturningMembersDataBehindItsDisRangesIsUnchanged)
{
    RegionStack stack({{0, kSmallDisk}, {1, kSmallDisk}, {2, kSmallDisk}});
    passesInChild([&] {
        startOnProcessThread(stack);
        const DIS::LogicalDiskContainer* member = pack().GetDis().container(1);
        const UINT64 behind[2] = {UINT64(member->disLbaEnd[0]) * 512, UINT64(member->disLbaEnd[1]) * 512};
        std::vector<UINT8> held(64 * 1024);
        for (size_t i = 0; i < held.size(); ++i) {
            held[i] = static_cast<UINT8>(i * 7 + 3);
        }
        for (UINT64 offset : behind) {
            stack.disks().writeImage(1, offset, held);
        }
        pullAndRemove(stack, 1);
        putBack(stack, 1);
        ASSERT_EQ(ldInSlot(1), 3) << "the disk qualified and joined";
        stack.flush();
        for (UINT64 offset : behind) {
            EXPECT_EQ(stack.disks().imageBytes(1, offset, held.size()), held) << "at byte " << offset;
        }
    });
}

TEST(PackHotPlug, RemovingACriticalDiskReportsThePackNonViableAndChangesNoRecord)
{
    RegionStack stack({{0, kSmallDisk}, {1, kSmallDisk}, {2, kSmallDisk}});
    passesInChild([&] {
        startOnProcessThread(stack);
        CriticalDisks zones;
        zones.critical = 1U << 1;
        onProcessThread([] {
            IOTracker iot(IOTracker::READ);
            pack().updateCriticalDiskMap(iot, false, false, nullptr);
        });
        ASSERT_EQ(pack().getCriticalDiskMap(), 1U << 1);
        PackNews news;
        const DIS& dis = pack().GetDis();
        const UINT32 generation = dis.generation;
        const UINT32 iteration = dis.container(1)->iteration;
        stack.disks().pull(1);
        int removal = 0;
        ASSERT_EQ(vxworks_thread_create(&removal, "tCritRemoval", reinterpret_cast<FUNCPTR>(removeSlotOne), 0, 100), 0);
        ASSERT_TRUE(eventually([&] { return news.nonViable.load(); }));
        EXPECT_NE(eventLog().find("DPM::hotplug: DISK REMOVED FROM SLOT 1 LD #1 WAS CRITICAL, isCritical = TRUE "
                                  "REBOOTING"),
                  std::string::npos);
        ASSERT_NE(dis.container(1), nullptr);
        EXPECT_EQ(dis.container(1)->iteration, iteration);
        EXPECT_EQ(dis.generation, generation);
        EXPECT_TRUE(news.changes().empty());
    });
}

TEST(PackHotPlug, APowerCycleTakesTheDiskOutAndCyclesItsSlot)
{
    RegionStack stack({{0, kSmallDisk}, {1, kSmallDisk}, {2, kSmallDisk}});
    passesInChild([&] {
        startOnProcessThread(stack);
        PackNews news;
        hotPlugOnProcessThread(2, DiskPackManager::POWER_CYCLE);
        const std::string user = userLog();
        const size_t removal = user.find(removed(2));
        EXPECT_NE(removal, std::string::npos) << user;
        EXPECT_NE(user.find("Drive in bay 2 has been power-cycled by Zelko.", removal), std::string::npos) << user;
        EXPECT_EQ(ldInSlot(2), kNoLd);
        EXPECT_EQ(news.changes(), (std::vector<PackNews::Change>{{'R', 2, 2}}));
    });
}

// The policy's mark outlives the disk's records: the disk joins and is
// expunged at once.
TEST(PackHotPlug, ADiskThePolicyMarkedExpungedIsExpungedOnceAdded)
{
    RegionStack stack({{0, kSmallDisk}, {1, kSmallDisk}, {2, kSmallDisk}});
    passesInChild([&] {
        startOnProcessThread(stack);
        EventManager::GetInstance()->EnableEventHandling();
        PackNews news;
        ErrorPolicy& policy = *ErrorPolicy::GetInstance();
        onProcessThread([&] { policy.blockError(ErrorPolicy::SLOT_EXPUNGE, StatusCode::Success, 1, 0, 0, 0, false); });
        ASSERT_TRUE(policy.isDiskExpunged(1));
        pullAndRemove(stack, 1);
        putBack(stack, 1);
        using Change = PackNews::Change;
        ASSERT_TRUE(eventually([&] { return news.changes().size() == 2; }));
        EXPECT_EQ(news.changes(), (std::vector<Change>{{'R', 1, 1}, {'E', 3, 1}}));
        EXPECT_NE(eventLog().find("DPM: Expunging LD #3 in slot 1 [DPM: EPM EXPUNGE]"), std::string::npos);
    });
}

} // namespace
