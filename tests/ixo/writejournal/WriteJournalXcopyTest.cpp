// EXTENDED COPY into the journal on a loaded pack with two LUNs: the
// intake's lock order, what every refusal leaves (nothing locked, nothing
// queued, the copy manager's count as it was), the wait for journalled
// writes to the destination, and a copy handed to the copy manager coming
// back answered with everything given back.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/qvAtomic.h"
#include "ixo/hostrequest/CopyManager.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/RangeInterlockRange.h"
#include "ixo/writejournal/J1Neighbours.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WriteJournal.h"
#include "ixo/writejournal/XcopyRequest.h"
#include "tests/ixo/writejournal/JournalOnPack.h"
#include "tests/support/Eventually.h"
#include "tests/support/J1HarnessStages.h"
#include "tests/support/TestHostRequest.h"
#include "tests/support/ThreadRunner.h"

namespace {

using journalonpack::onPack;
using testwait::eventually;

constexpr int kPriority = 120;
constexpr UINT16 kBlocks = 16;
// Past the end of the LUN, as its CAT bounds it.
UINT64 beyondLun(UINT32 lun) { return cltload::table().GetMaxLbaSupported(lun) + 0x100000; }

HostLbaTracker& cache() { return *WriteJournal::GetInstance()->pHostLbaCache; }
CopyManager& copies() { return *CopyManager::GetInstance(); }

struct Copy {
    UINT32 srcLun;
    UINT64 srcLba;
    UINT32 dstLun;
    UINT64 dstLba;
    UINT16 blocks = kBlocks;
};

void putBig(std::vector<UINT8>& list, size_t at, UINT64 value, size_t width)
{
    for (size_t i = 0; i < width; ++i) {
        list[at + i] = static_cast<UINT8>(value >> (8 * (width - 1 - i)));
    }
}

// Two target descriptors (LUN bytes 29 and 61) and one segment from 0 to 1,
// in the one sector the transport's store holds; `targets` in the header
// may claim descriptors beyond it.
std::vector<UINT8> listFor(const Copy& copy, UINT16 targets)
{
    std::vector<UINT8> list(512, 0);
    putBig(list, 2, targets, 2);
    list[29] = static_cast<UINT8>(copy.srcLun);
    list[61] = static_cast<UINT8>(copy.dstLun);
    putBig(list, 80 + 6, 1, 2);
    putBig(list, 80 + 10, copy.blocks, 2);
    putBig(list, 80 + 12, copy.srcLba, 8);
    putBig(list, 80 + 20, copy.dstLba, 8);
    return list;
}

testrequest::Log& transportLog()
{
    static testrequest::Log log;
    return log;
}

// The EXTENDED COPY request as a transport hands it over once admitted,
// its parameter list the data of its write store.
class CopyCommand {
public:
    explicit CopyCommand(const Copy& copy, UINT16 targets = 64) : list(listFor(copy, targets)), request(transportLog())
    {
        request.fill(ClientRequest::WRITER | ClientRequest::XCOPY, copy.dstLun, copy.dstLba, copy.blocks);
        request.flags |= ClientRequest::LAST | ClientRequest::HRM_IO;
        qvAtomicInc32(&HRManager::GetInstance()->inFlightIOs);
        request.writeStore = new DataStore(list.data(), list.size(), DataStore::Normal);
    }
    ~CopyCommand()
    {
        if (request.writeStore != nullptr) { // the copy thread gives it back with its answer
            request.writeStore->DecRef();
        }
    }
    CopyCommand(const CopyCommand&) = delete;
    CopyCommand& operator=(const CopyCommand&) = delete;

    std::vector<UINT8> list;
    TestHostRequest request;
};

// Whether another transaction holds a lock in the range: a read-ahead's
// lock that restarts on a conflict gives up instead of waiting for it.
bool cacheLocked(UINT32 lun, UINT64 lba, UINT32 count = kBlocks)
{
    IOTracker probe(IOTracker::READ);
    probe.mFlags |= IOTracker::kReadahead;
    CacheTrackerObject* cto = nullptr;
    const StatusCode status = cache().LockRange(lun, lba, count, cto, probe, 0, true, false, 0);
    if (status.ok()) {
        cache().UnlockRange(cto, false);
    }
    return status.value == StatusCode::CACHE_LockInUse;
}

// On the thread that took the copy in (the interlock's pieces are its).
void expectNothingHeld(const Copy& copy, UINT32 capacityBefore)
{
    EXPECT_FALSE(cacheLocked(copy.srcLun, copy.srcLba, copy.blocks == 0 ? 1 : copy.blocks));
    EXPECT_FALSE(cacheLocked(copy.dstLun, copy.dstLba, copy.blocks == 0 ? 1 : copy.blocks));
    RangeInterlockRange destination{copy.dstLun, copy.dstLba, copy.blocks == 0 ? 1u : copy.blocks};
    EXPECT_FALSE(cache().IsWriteWorkerInterlockHeld(destination));
    EXPECT_EQ(copies().ReceiveRequest(0), nullptr);
    EXPECT_EQ(copies().UnprocessedCapacity(), capacityBefore);
}

// On a thread of its own: the copy taken in (`done` once the intake has
// returned), then answered by the copy thread, which gives back both
// locks, the interlock and the counted blocks.
void takeIn(const Copy& copy, std::atomic<bool>& done)
{
    const UINT32 capacityBefore = copies().UnprocessedCapacity();
    CopyCommand command(copy);
    EXPECT_EQ(WriteJournal::GetInstance()->ProcessHostXcopy(command.request).value, StatusCode::Success);
    done = true;
    EXPECT_TRUE(eventually([&] { return (command.request.flags & ClientRequest::ACKED) != 0; }));
    EXPECT_EQ(command.request.status.value, StatusCode::Success);
    EXPECT_EQ(command.request.pCto, nullptr);
    expectNothingHeld(copy, capacityBefore);
}

struct Order {
    const char* name;
    Copy copy;
    bool sourceFirst;
};

// The lower range is locked first: the test holds the other one, and the
// intake, waiting for it, has already locked the lower.
void lockOrder(const Order& c)
{
    SCOPED_TRACE(c.name);
    const Copy& copy = c.copy;
    const UINT32 firstLun = c.sourceFirst ? copy.srcLun : copy.dstLun;
    const UINT64 firstLba = c.sourceFirst ? copy.srcLba : copy.dstLba;
    IOTracker holder(IOTracker::WRITE);
    CacheTrackerObject* held = nullptr;
    ASSERT_EQ(cache()
                  .LockRange(c.sourceFirst ? copy.dstLun : copy.srcLun, c.sourceFirst ? copy.dstLba : copy.srcLba,
                             copy.blocks, held, holder, 0, false, false, 0)
                  .value,
              StatusCode::Success);
    std::atomic<bool> done{false};
    threadtest::Runner intake("tXcopy", kPriority, [&] { takeIn(copy, done); });
    EXPECT_TRUE(eventually([&] { return cacheLocked(firstLun, firstLba); }));
    EXPECT_FALSE(done);
    cache().UnlockRange(held, false);
    intake.Join();
}

TEST(WriteJournalXcopy, TheLowerRangeIsLockedFirst)
{
    onPack([] {
        const Order cases[] = {
            {"source below in one LUN", {0, 0x1000, 0, 0x3000}, true},
            {"source above in one LUN", {0, 0x3000, 0, 0x1000}, false},
            {"source in the lower LUN", {0, 0x3000, 1, 0x1000}, true},
            {"source in the higher LUN", {1, 0x1000, 0, 0x3000}, false},
        };
        for (const Order& c : cases) {
            lockOrder(c);
        }
    });
}

struct Refusal {
    const char* name;
    Copy copy;
    StatusCode::Code status;
    UINT16 targets = 64; // the header's descriptor bytes
    std::function<void(ClientRequest&)> before = {};
    bool fullQueue = false;
};

// The system's answers, but a queue that is always full.
class FullQueue : public J1Neighbours {
public:
    explicit FullQueue(J1Neighbours& system) : mSystem(system) {}
    StatusCode ParseXcopyCommand(const UINT8* list, UINT32 length, xcopyRequest& request) override
    {
        return mSystem.ParseXcopyCommand(list, length, request);
    }
    bool QueueXcopy(xcopyRequest&) override { return false; }

private:
    J1Neighbours& mSystem;
};

void refused(const Refusal& c)
{
    SCOPED_TRACE(c.name);
    threadtest::runOnThread("tXcopy", kPriority, [&] {
        const UINT32 capacityBefore = copies().UnprocessedCapacity();
        CopyCommand command(c.copy, c.targets);
        if (c.before) {
            c.before(command.request);
        }
        J1Neighbours& system = Registered<J1Neighbours>::Get();
        FullQueue full(system);
        if (c.fullQueue) {
            Registered<J1Neighbours>::Set(&full);
        }
        EXPECT_EQ(WriteJournal::GetInstance()->ProcessHostXcopy(command.request).value, c.status);
        Registered<J1Neighbours>::Set(&system);
        EXPECT_EQ(command.request.status.value, c.status);
        EXPECT_EQ(command.request.pCto, nullptr);
        expectNothingHeld(c.copy, capacityBefore);
    });
}

// Every refusal leaves nothing locked or queued and the status in the
// request: a source or a destination past its LUN (refused by the
// parse), a range the cache could not trim to the request, a full queue, a
// copy within one LUN onto itself, no blocks, a list whose segment would
// lie past its end.
TEST(WriteJournalXcopy, ARefusedCopyHoldsNothing)
{
    onPack([] {
        const Refusal cases[] = {
            {"source past its LUN", {1, beyondLun(1), 0, 0x1000}, StatusCode::CATM_LBAOutOfRange},
            {"destination past its LUN", {1, 0x1000, 0, beyondLun(0)}, StatusCode::CATM_LBAOutOfRange},
            {"refused trim",
             {0, 0x1000, 1, 0x2000},
             WriteJournal::kXcopyTrimRefused,
             64,
             [](ClientRequest& request) { request.iot.mFlags |= IOTracker::kTrimFailed; }},
            {"full queue", {0, 0x1000, 1, 0x2000}, StatusCode::InternalError, 64, {}, true},
            {"overlap in one LUN", {0, 0x1000, 0, 0x1008}, StatusCode::BadCommand},
            {"no blocks", {0, 0x1000, 1, 0x2000, 0}, StatusCode::BadCommand},
            {"segment beyond the list", {0, 0x1000, 1, 0x2000}, StatusCode::BadCommand, 512 - 16 - 27},
        };
        for (const Refusal& c : cases) {
            refused(c);
        }
    });
}

// A journalled write still covering the destination would be written back
// over the copy: the intake drains J1 at once and locks nothing until the
// write's record is gone.
TEST(WriteJournalXcopy, WaitsForJournalledWritesToTheDestination)
{
    onPack([] {
        const Copy copy{0, 0x1000, 1, 0x2000};
        J1Tag& tags = *J1Tag::GetInstance();
        WJTAG* pending = tags.AllocateTagMaybeUseReserved(false);
        ASSERT_NE(pending, nullptr);
        pending->lun = copy.dstLun;
        pending->lba = copy.dstLba + copy.blocks - 1;
        pending->writeLength = 8;
        std::atomic<bool> done{false};
        threadtest::Runner intake("tXcopy", kPriority, [&] { takeIn(copy, done); });
        EXPECT_TRUE(eventually([&] { return tags.instantDrain.load() == 1; }));
        EXPECT_FALSE(cacheLocked(copy.dstLun, copy.dstLba));
        EXPECT_FALSE(cacheLocked(copy.srcLun, copy.srcLba));
        EXPECT_FALSE(done);
        tags.FreeTag(pending);
        intake.Join();
        EXPECT_TRUE(done);
        EXPECT_EQ(tags.instantDrain.load(), 0u);
    });
}

} // namespace
