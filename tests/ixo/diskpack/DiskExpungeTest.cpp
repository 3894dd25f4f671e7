// Expunge and deletion of disks over a loaded pack on real disks (the
// region stack), the event bus carrying the requests to their workers: the
// three DIS copies on the expunged disk's image, the error policy's mark,
// a disk the zone manager cannot lose, the delayed expunge, deletion of a
// missing member and the errors in the pack manager's own blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "ixo/diskpack/DisBlocks.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/EventManager.h"
#include "platform/vx/tickLib.h"
#include "tests/support/CriticalDisks.h"
#include "tests/support/Eventually.h"
#include "tests/support/RegionStack.h"
#include "tests/support/RegionStackChild.h"

namespace {

using childtest::passesInChild;
using regionstack::onProcessThread;
using regionstack::RegionStack;
using regionstack::startOnProcessThread;
using testwait::eventually;

// Size of both disks in the repair test; the other tests build their stacks with disksInSlots.
constexpr UINT64 kSmallDisk = 1ull << 24;
// A minute of board time passes in a second.
constexpr double kClockScale = 60;

DiskPackManager& pack() { return *DiskPackManager::GetInstance(); }
ErrorPolicy& policy() { return *ErrorPolicy::GetInstance(); }

// A copy as it stands on a disk's image, decoded.
struct Copy {
    DIS::LogicalDiskContainer container;
    UINT32 logicalDiskBm = 0;
};

// Reads one DIS block straight from the disk's image, so it shows what was written and not what
// the pack holds in memory. Callers flush the stack first. The LBA is widened before the
// multiplication: LBA 0x800000 times 512 is 2^32, which 32 bits would wrap to 0.
Copy copyOn(RegionStack& stack, unsigned slot, UINT32 lba)
{
    const std::vector<UINT8> block = stack.disks().imageBytes(slot, UINT64(lba) * 512, DIS::kDisBlockBytes);
    Copy copy;
    // The local part and the extension fill the same container; of the global part only the member
    // bitmap is kept.
    disblock::readLocal(block.data(), DIS::kDisVersion, copy.container);
    disblock::readExtension(block.data(), DIS::kDisVersion, copy.container);
    DIS dis;
    disblock::readGlobal(block.data(), dis);
    copy.logicalDiskBm = dis.logicalDiskBm();
    return copy;
}

// The DIS LBAs of a logical disk's three copies.
std::vector<UINT32> copyLbas(UINT16 ld)
{
    // The container must still exist, as its pointer is not checked. Tests therefore take the LBAs
    // before an expunge or deletion drops it, and the returned vector stays usable afterwards.
    const DIS::LogicalDiskContainer* container = pack().GetDis().container(ld);
    return {container->disLba[0], container->disLba[1], container->disLba[2]};
}

// Waits on a thread of the process: the DIS lock may be taken only there.
bool eventuallyOnProcessThread(const std::function<bool()>& condition)
{
    bool held = false;
    onProcessThread([&] { held = eventually(condition); });
    return held;
}

// Taken out of the pack as a removed disk is: still a member, its
// container gone.
bool expunged(UINT16 ld)
{
    // Both halves count. A present member has its bit and a container; a deleted disk has neither,
    // so it is not reported as expunged.
    const DIS& dis = pack().GetDis();
    return (dis.logicalDiskBm() & (1U << ld)) != 0 && dis.container(ld) == nullptr;
}

std::string eventLog()
{
    // The dump is taken on a process thread, but the stream belongs to the caller and is read once
    // that thread's work is done.
    std::ostringstream log;
    onProcessThread([&] { systemEventLogs().eventLog->DumpLog(log, true); });
    return log.str();
}

// Each case expunges its own disk, since an expunged one cannot serve again, and disk 0 is left
// alone for the comparison at the end. Success from the call only starts a case: the test then
// waits for the work to finish before it looks at the error policy, the disk image and the log.
TEST(DiskExpunge, TheDisksOwnCopiesCarryTheMarkAndTheReason)
{
    struct Case {
        const char* what;
        // Chooses the entry point: true expunges by slot number, false by logical disk number.
        bool physical;
        UINT16 ld;
        const char* reason;
        // The reason as expected both in the copies and in the log line; it differs from the one
        // passed only when that is too long.
        const char* stored;
        // Whether the expunge must add exactly one SLOT_EXPUNGE report to the error policy.
        bool policyMark;
    } const cases[] = {
        {"by slot", true, 1, "COMMAND LINE EXPUNGE", "COMMAND LINE EXPUNGE", true},
        {"by logical disk", false, 2, "ALL DIS RANGES BAD", "ALL DIS RANGES BAD", true},
        {"the disk wipe leaves no mark", false, 3, "ixo wipeDisk", "ixo wipeDisk", false},
        {"a long reason is cut to 31", true, 4, "A REASON OF MORE THAN THIRTY-TWO CHARACTERS",
         "A REASON OF MORE THAN THIRTY-TW", true},
    };
    RegionStack stack(regionstack::disksInSlots(5));
    passesInChild([&] {
        startOnProcessThread(stack);
        // These two calls pass their request over the event bus, so without event handling the
        // wait below would not end in success.
        EventManager::GetInstance()->EnableEventHandling();
        for (const Case& c : cases) {
            const unsigned slot = stack.slotOf(c.ld);
            const std::vector<UINT32> lbas = copyLbas(c.ld);
            // The count runs on over the cases, so each one checks the difference from here.
            const UINT32 reports = policy().blockErrorCount();
            if (c.physical) {
                EXPECT_EQ(pack().expungePhysicalDisk(static_cast<UINT16>(slot), c.reason).value, StatusCode::Success);
            } else {
                EXPECT_EQ(pack().expungeLogicalDisk(c.ld, c.reason).value, StatusCode::Success);
            }
            // A vanished container is not enough: the request must also have cleared, so that the
            // next case starts with no expunge still under way.
            ASSERT_TRUE(eventuallyOnProcessThread([&] { return expunged(c.ld) && !pack().expungeRequested(c.ld); }))
                << c.what;
            EXPECT_EQ(policy().blockErrorCount() - reports, c.policyMark ? 1u : 0u) << c.what;
            if (c.policyMark) {
                EXPECT_EQ(policy().lastBlockError().kind, ErrorPolicy::SLOT_EXPUNGE) << c.what;
                EXPECT_EQ(policy().lastBlockError().slot, slot) << c.what;
            }
            stack.flush();
            // The LBAs saved before the expunge are used here, because the pack no longer has a
            // container to ask.
            for (UINT32 range = 0; range < 3; ++range) {
                const Copy copy = copyOn(stack, slot, lbas[range]);
                EXPECT_EQ(copy.container.ldNum, c.ld) << c.what << " range " << range;
                EXPECT_TRUE(copy.container.IsExpunged()) << c.what << " range " << range;
                EXPECT_STREQ(copy.container.expungeReason, c.stored) << c.what << " range " << range;
            }
            std::ostringstream line;
            line << "DPM: Expunging LD #" << c.ld << " in slot " << slot << " [" << c.stored << "]";
            EXPECT_NE(eventLog().find(line.str()), std::string::npos) << c.what;
        }
        // The other disk's copies are as they were.
        stack.flush();
        EXPECT_FALSE(copyOn(stack, stack.slotOf(0), copyLbas(0)[0]).container.IsExpunged());
    });
}

TEST(DiskExpunge, ADiskTheZoneManagerCannotLoseIsNotExpunged)
{
    RegionStack stack(regionstack::disksInSlots(2));
    passesInChild([&] {
        startOnProcessThread(stack);
        CriticalDisks zones;
        // Bit n stands for logical disk n, so 1U << 1 makes disk 1 critical and leaves disk 0 free
        // to go.
        zones.critical = 1U << 1;
        // This overload takes its parameters directly and has finished when it returns, so event
        // handling is not enabled and the checks below do not wait.
        onProcessThread([&] {
            DiskPackManager::ExpungeParams params;
            params.ldNum = 1;
            EXPECT_EQ(pack().expungeLogicalDisk(params).value, StatusCode::ExpungeDeclined);
            params.ldNum = 0;
            strcpy(params.reason, "SLOT POWER CYCLE");
            EXPECT_EQ(pack().expungeLogicalDisk(params).value, StatusCode::Success);
        });
        EXPECT_FALSE(expunged(1));
        EXPECT_TRUE(expunged(0));
    });
}

// The repair gives the last range up and expunges the disk: from the
// event thread, which the expunge's own event then runs after it.
TEST(DiskExpunge, TheRepairExpungesADiskWithEveryDisRangeBad)
{
    RegionStack stack({{0, kSmallDisk}, {1, kSmallDisk}});
    passesInChild([&] {
        startOnProcessThread(stack);
        EventManager::GetInstance()->EnableEventHandling();
        onProcessThread([&] {
            DIS& dis = pack().GetDis();
            {
                // The flags are changed under the exclusive DIS lock, and the inner block releases
                // it before checkDisRepair runs.
                ExtendingLockObject::ExclusiveLockInstance hold(&dis.globalDISLock);
                DIS::LogicalDiskContainer* container = dis.container(1);
                // All three copies are marked bad, so the repair has no good range left on this
                // disk.
                container->flags |= DIS::DIS_RANGE0_BAD | DIS::DIS_RANGE1_BAD | DIS::DIS2_BAD;
                container->disLba[2] = container->disLbaEnd[2] - 8; // no room to move on
                // The need for repair is noted twice, on the disk's container and on the DIS as a
                // whole.
                container->flags |= DIS::DIS_NEEDS_REPAIR;
                dis.flags |= DIS::DIS_NEEDS_REPAIR;
            }
            pack().checkDisRepair();
            EXPECT_TRUE(eventually([] { return expunged(1); }));
        });
        EXPECT_FALSE(expunged(0));
        const std::string log = eventLog();
        EXPECT_NE(log.find("DPM: Expunging LD #1 in slot 1 [ALL DIS RANGES BAD]"), std::string::npos) << log;
    });
}

// The expunge waits a minute by a deferred event, finds the disk again and
// expunges it: once, not by waiting again for ever.
TEST(DiskExpunge, ADelayedExpungeThatFindsItsDiskAgainEnds)
{
    RegionStack stack(regionstack::disksInSlots(2));
    passesInChild([&] {
        startOnProcessThread(stack);
        vx::clockScaleSet(kClockScale);
        EventManager::GetInstance()->EnableEventHandling();
        // Taken before the request, so the measured wait can only be too long, never too short;
        // that is why only a lower bound is checked. The unsigned difference also holds if the
        // tick wraps: from 0xFFFFFFF0 to 0x10 gives 32.
        const UINT32 start = static_cast<UINT32>(vx::tickGet());
        const std::vector<UINT32> lbas = copyLbas(1);
        onProcessThread([&] {
            EXPECT_EQ(pack().expungePhysicalDiskWithDelay(1, "EPM TRACKED EXPUNGE").value, StatusCode::Success);
        });
        ASSERT_TRUE(eventuallyOnProcessThread([&] { return expunged(1); }));
        const UINT32 waited = static_cast<UINT32>(vx::tickGet()) - start;
        // The delay is in seconds and the wait in ticks; at 60 ticks a second, one minute is 3600
        // ticks.
        EXPECT_GE(waited, DiskPackManager::kExpungeDelaySeconds * static_cast<UINT32>(vx::sysClkRateGet()));
        // A request that had put itself off again would still be pending here, although the disk
        // is already out.
        EXPECT_TRUE(eventuallyOnProcessThread([&] { return !pack().expungeRequested(1); })) << "waiting again";
        stack.flush();
        EXPECT_STREQ(copyOn(stack, 1, lbas[0]).container.expungeReason, "EPM TRACKED EXPUNGE");
        onProcessThread([&] {
            // Slot 5 is empty, so the request is refused at once instead of after the delay.
            EXPECT_EQ(pack().expungePhysicalDiskWithDelay(5, "EPM TRACKED EXPUNGE").value, StatusCode::DiskNotPresent);
        });
    });
}

// Deletion of a missing member: out of the members and the critical disks,
// every disk's record rewritten without it; a second one finds no member.
TEST(DiskExpunge, DeletingAMissingMemberRewritesEveryDisk)
{
    RegionStack stack(regionstack::disksInSlots(3));
    passesInChild([&] {
        startOnProcessThread(stack);
        DIS& dis = pack().GetDis();
        const std::vector<UINT32> lbas = copyLbas(0);
        onProcessThread([&] {
            {
                ExtendingLockObject::ExclusiveLockInstance hold(&dis.globalDISLock);
                // Bits 1 and 2: exactly the two disks deleted below, so the critical map must end
                // at 0.
                dis.criticalDiskBm = 0x6;
                // Makes disk 2 a missing member: its container goes while its bit stays in the
                // member bitmap.
                ASSERT_EQ(dis.removeDiskInSlot(static_cast<UINT16>(stack.slotOf(2))).value, StatusCode::Success);
            }
            // One tracker gathers the writes of all the deletions, and its commit must succeed
            // before the results are checked.
            IOTracker iot(IOTracker::WRITE);
            EXPECT_EQ(pack().deleteLogicalDisk(2, iot, nullptr).value, StatusCode::Success);
            EXPECT_EQ(pack().deleteLogicalDisk(2, iot, nullptr).value, StatusCode::DiskNotPresent);
            EXPECT_EQ(pack().deleteLogicalDisk(1, iot, nullptr).value, StatusCode::Success) << "a present one";
            EXPECT_EQ(iot.commit().value, StatusCode::Success);
        });
        // The bitmap goes from 0b111 to 0b011 with disk 2 and to 0b001 with disk 1.
        EXPECT_EQ(dis.logicalDiskBm(), 0x1u);
        EXPECT_EQ(dis.criticalDiskBm, 0u);
        EXPECT_EQ(dis.container(1), nullptr);
        // The list keeps the order of deletion, and the refused second deletion of disk 2 adds no
        // entry.
        onProcessThread([&] { EXPECT_EQ(pack().deletedLogicalDisks(), (std::vector<UINT16>{2, 1})); });
        stack.flush();
        // Disk 0 was not deleted itself, yet the record on its image must show the new membership.
        EXPECT_EQ(copyOn(stack, stack.slotOf(0), lbas[0]).logicalDiskBm, 0x1u);
        const std::string log = eventLog();
        EXPECT_NE(log.find("DPM::deleteLogicalDisk: LD #2 DELETED from disk pack"), std::string::npos) << log;
        EXPECT_NE(log.find("DiskPackManager::deleteLogicalDisk: UNKNOWN LOGICAL DISK"), std::string::npos) << log;
    });
}

// Each case reports one error at an LBA worked out from a copy's start, then compares the
// container's bad-copy bits, repair flag and iteration with what the case expects.
TEST(DiskExpunge, AnErrorInACopyMarksItForRepairAndOtherBlocksAreIgnored)
{
    struct Case {
        const char* what;
        UINT16 ld;
        // An offset of 0 names the copy's first sector. With 1 the error lies just past it and
        // must mark nothing, even though it is a hard error.
        INT64 offset; // from the copy of `range`
        UINT32 range;
        ErrorPolicy::errorType type;
        StatusCode::Code status;
        // Expected bad-copy bits; when they are not 0, the container must also ask for repair.
        UINT32 badCopies;
        // Seen through the container's iteration, which must change when the record is rewritten
        // and stay the same otherwise.
        bool rewritten;
    } const cases[] = {
        {"soft errors are ignored", 0, 0, 0, ErrorPolicy::SOFT_READ, StatusCode::DM_MediaError, 0, false},
        {"one sector after a copy's start", 0, 1, 1, ErrorPolicy::HARD_READ, StatusCode::DM_MediaError, 0, false},
        {"copy 2", 0, 0, 2, ErrorPolicy::HARD_WRITE, StatusCode::DM_MediaError, DIS::DIS2_BAD, false},
        {"a flush time-out rewrites at once", 1, 0, 0, ErrorPolicy::FULL_TIMEOUT, StatusCode::DM_DeviceTimeoutFlush, 0,
         true},
    };
    RegionStack stack(regionstack::disksInSlots(2));
    passesInChild([&] {
        startOnProcessThread(stack);
        DIS& dis = pack().GetDis();
        for (const Case& c : cases) {
            DIS::LogicalDiskContainer* container = dis.container(c.ld);
            const UINT32 iteration = container->iteration;
            // The sum is done in signed 64 bits because the offset is signed, and only then turned
            // into an LBA.
            const UINT64 lba = UINT64(INT64(container->disLba[c.range]) + c.offset);
            onProcessThread([&] { pack().outOfBandError(c.ld, lba, c.type, c.status); });
            EXPECT_EQ(container->flags & DIS::DIS_BAD_COPY_MASK, c.badCopies) << c.what;
            EXPECT_EQ((container->flags & DIS::DIS_NEEDS_REPAIR) != 0, c.badCopies != 0) << c.what;
            EXPECT_EQ(container->iteration != iteration, c.rewritten) << c.what;
            // Gives the next case a clean container. The flags of the DIS itself are left alone,
            // so the repair asked for by the copy 2 case is still there for the last check.
            container->flags &= ~(DIS::DIS_BAD_COPY_MASK | DIS::DIS_NEEDS_REPAIR);
        }
        // A logical disk without a container: nothing happens.
        onProcessThread([&] { pack().outOfBandError(5, 0, ErrorPolicy::HARD_READ, StatusCode::DM_MediaError); });
        EXPECT_EQ(dis.flags & DIS::DIS_NEEDS_REPAIR, DIS::DIS_NEEDS_REPAIR) << "copy 2 awaits its repair";
    });
}

} // namespace
