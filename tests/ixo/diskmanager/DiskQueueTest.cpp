// A slot's disk queue over the kernel's real disk interface on simulated
// disks: the order in which queued records reach the disk, padding of
// scatter-gather transfers on a disk with 4096-byte sectors, the queue's
// error injection and simulated time-out, and the purge of a slot whose
// disk stopped answering.
#include "ixo/diskmanager/DiskQueue.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/diskmanager/targetDrives.h"
#include "ixo/system/SystemManager.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/ixo/diskmanager/HeapAllocationCount.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/DiskStack.h"
#include "tests/support/Eventually.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/TestTask.h"

namespace {

using testwait::eventually;
using namespace zelko::abi;

// Slots are chosen by sector size. LBAs and lengths count 512-byte sectors on both disks, so one
// native sector of slot 2 spans 8 of them, and a request there is aligned only if its LBA and its
// length are both multiples of 8.
constexpr unsigned kPlainSlot = 0;  // 512-byte sectors
constexpr unsigned kNativeSlot = 2; // 4096-byte sectors
constexpr UINT32 kSector = 512;

// One queued request with its own list and data, completed into `done`.
struct TestRecord : __DiskQReqStruct {
    DiskSGL sgl;
    std::vector<UINT8> data;
    std::atomic<bool> done{false};
    // Copy of the flags taken inside the completion callback, so a test compares what the callback
    // was given.
    StatusCode seenFlags;
    // Meaning depends on the callback: gateReached casts it to a ServedQueue,
    // completedUnderTheMutex to a DiskQueue. The two must not be mixed, as neither cast is
    // checked.
    void* context = nullptr;

    // The 32 spare bytes leave room for bytes() to round the start of the data up. The list points
    // into this record's own data, so the record has to stay where it is until its completion has
    // run.
    TestRecord(UINT8 command, UINT64 lba, UINT32 sectors, UINT64 submitTicks, UINT8 fill = 0)
        : data(sectors * kSector + 32, fill)
    {
        this->command = command;
        DLBA = lba;
        size = sectors;
        pieceCount = 1;
        maxTimeOut = DiskQueue::MAX_DM_IO_TIMEOUT;
        this->submitTicks = submitTicks;
        dqrs_callback = &completed;
        // Only the two scatter-gather commands get a list. For a command such as SPINUP, which
        // takes a plain buffer, the test sets the pointer itself.
        if (command == __DiskQReqStruct::READ_SGL || command == __DiskQReqStruct::WRITE_SGL) {
            EXPECT_TRUE(sgl.AddElement(sectors, bytes()));
            buffer = &sgl;
        }
    }
    UINT8* bytes()
    {
        // Rounds up to the next multiple of 32. An address ending in 0x10 becomes 0x2F after
        // adding 31 and 0x20 after the mask, so 16 of the spare bytes are skipped; an address
        // already on a boundary stays as it is.
        return reinterpret_cast<UINT8*>((reinterpret_cast<uintptr_t>(data.data()) + 31) & ~uintptr_t(31));
    }
    std::vector<UINT8> contents() { return std::vector<UINT8>(bytes(), bytes() + size * kSector); }
    // The downcast is unchecked, so the callbacks in this file may only be given records that were
    // built as TestRecord.
    static TestRecord* of(__DiskQReqStruct* r) { return static_cast<TestRecord*>(r); }
    static void completed(__DiskQReqStruct* r)
    {
        // The flags are stored before done is set. Waiting tests poll the atomic done and read
        // seenFlags afterwards; in the other order they could see a finished record with stale
        // flags.
        of(r)->seenFlags = r->flags;
        of(r)->done = true;
    }
};

// What the kernel ran, oldest first, from the slot's request log.
struct LoggedCommand {
    std::string command;
    UINT64 lba;
    UINT32 count;
};

std::vector<LoggedCommand> parseLog(const std::string& log)
{
    // LBA and count are printed in hexadecimal, hence base 16 below: 0x3E8 is LBA 1000. Log lines
    // of another shape are skipped, so an empty result means that no command line of this form was
    // logged, not that the log was empty.
    static const std::regex line(R"(Command = (\S+)\s*; StartLBA = 0x([0-9A-F]+); LBA Count = 0x([0-9A-F]+))");
    std::vector<LoggedCommand> commands;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        commands.push_back({(*it)[1].str(), std::stoull((*it)[2].str(), nullptr, 16),
                            static_cast<UINT32>(std::stoul((*it)[3].str(), nullptr, 16))});
    }
    return commands;
}

// The system manager sets the process's pools up (the slab of the queue's
// map among them) when it is made.
void initPools() { (void)SystemManager::GetInstance(); }

class DiskQueueTest : public ::testing::Test {
protected:
    // The order matters: pools first, then the disks, then the completion queues, which have to
    // exist before a ServedQueue loads its pack and starts reading them. Each drive is opened
    // before its insertion number is acknowledged.
    void SetUp() override
    {
        initPools();
        disks.insert(kPlainSlot);
        disks.insert(kNativeSlot, "4kn", 1 << 18, "NATIVE4K");
        ASSERT_NO_FATAL_FAILURE(disks.start());
        // The completion threads read the slots' completion queues.
        ASSERT_EQ(writebuffer::CreateDataFastPathSemaphoresAndNativeQueues(), 1);
        for (unsigned slot : {kPlainSlot, kNativeSlot}) {
            ASSERT_GE(OpenDrive(static_cast<unsigned short>(slot)), 0);
            ASSERT_EQ(AcknowledgeDriveInsertSeqno(static_cast<unsigned short>(slot), disks.insertionNumber(slot)),
                      DISK_OK);
        }
    }
    void TearDown() override
    {
        // A test's ServedQueue is a local of the test body, so it has been shut down and destroyed
        // before the drives are closed here.
        for (unsigned slot : {kPlainSlot, kNativeSlot}) {
            (void)CloseDrive(static_cast<unsigned short>(slot));
        }
    }

    diskstack::DiskStack disks;
};

// A slot's queue served by its own request thread and completion thread.
// The request thread can be held inside a gate record's completion, so
// that the records of a case are all queued before the first is taken.
class ServedQueue {
public:
    // The task can start running while this constructor is still at work, but Initialize needs the
    // task's id. serve() therefore spins on started, which is set only after the queue is
    // initialized, its alignment is set and the pack is loaded. The second argument counts
    // 512-byte sectors per native sector: 1 for the plain slot, 8 for the native one.
    ServedQueue(unsigned slot, UINT16 sectorsPerNativeSector)
        : queue(static_cast<UINT16>(slot)), requestThread("tDiskQTest", 102, [this] { serve(); })
    {
        queue.Initialize(requestThread.id());
        EXPECT_TRUE(queue.InitialiseAlignment(sectorsPerNativeSector));
        queue.LoadDiskPack();
        started = true;
    }
    // A held request thread sits in gateReached and not in the request loop, so a test that calls
    // hold() has to call release() before the object goes.
    ~ServedQueue()
    {
        queue.Shutdown();
        queue.UnloadDiskPack();
    }

    // Holds the request thread until release(); lastPoppedLBA becomes `lba`.
    void hold(UINT64 lba)
    {
        // The gate is closed before its record is pushed; otherwise the request thread could run
        // straight through the callback. Replacing the pointer frees the previous gate record, so
        // the earlier case must have completed by then.
        gateOpen = false;
        // ABORT suits a gate because it completes without sending the disk anything, so it leaves
        // no command in the request log that the cases compare.
        gate = std::make_unique<TestRecord>(__DiskQReqStruct::ABORT, lba, 0, vx::tick64Get());
        gate->dqrs_callback = &gateReached;
        gate->context = this;
        ASSERT_TRUE(queue.PushToQNoWait(0, gate.get()));
        // Waiting until the callback is entered proves that the gate has left the queue. Records
        // pushed from now on pile up behind it and are ordered against each other.
        ASSERT_TRUE(eventually([this] { return gateEntered.load(); }));
    }
    void release()
    {
        // Cleared so that the next hold() waits for its own gate and is not satisfied by this one.
        gateEntered = false;
        gateOpen = true;
    }

    // Reads are pushed with 1 as the first argument and everything else, the gate included, with
    // 0.
    bool push(TestRecord& r) { return queue.PushToQNoWait(r.IsRead() ? 1 : 0, &r); }

    DiskQueue queue;

private:
    void serve()
    {
        heapcount::counted = true;
        while (!started) {
            (void)vx::taskDelay(1);
        }
        queue.DoRequestLoop();
    }
    static void gateReached(__DiskQReqStruct* r)
    {
        auto* self = static_cast<ServedQueue*>(TestRecord::of(r)->context);
        self->gateEntered = true;
        while (!self->gateOpen) {
            (void)vx::taskDelay(1);
        }
    }

    std::atomic<bool> started{false};
    std::atomic<bool> gateEntered{false};
    std::atomic<bool> gateOpen{true};
    std::unique_ptr<TestRecord> gate;
    // Declared last on purpose: members are built in declaration order, so the queue and the flags
    // that serve() reads exist before the task starts, and the task object is destroyed before
    // them.
    test::TestTask requestThread;
};

bool allDone(std::vector<TestRecord*>& records)
{
    for (TestRecord* r : records) {
        if (!r->done) {
            return false;
        }
    }
    return true;
}

// One ordering case: records queued in this order with their submit ticks
// relative to the first, while the head was last at LBA 1000.
struct Queued {
    UINT8 command;
    UINT64 lba;
    UINT32 sectors;
    // Added to a common base tick to form submitTicks, so the age differences in a case are exact
    // however long the pushes take.
    UINT64 tick;
};
struct OrderCase {
    const char* name;
    bool reorder;
    std::vector<Queued> queued;
    std::vector<UINT64> servedLbas; // LBAs in the order the disk saw them (flush: 0)
};

constexpr UINT8 R = __DiskQReqStruct::READ_SGL;
constexpr UINT8 W = __DiskQReqStruct::WRITE_SGL;
constexpr UINT8 F = __DiskQReqStruct::FLUSH;

// The gate puts the last popped LBA at 1000, and distances are measured from there. In "a nearer
// write passes a write", 9000 is 8000 sectors away and 1016 only 16, so 1016 goes first although
// it was queued second. LBAs 1100 and 900 are both 100 away, so they keep their order.
TEST_F(DiskQueueTest, OrdersQueuedRecordsAsTheTableSays)
{
    // Two age limits show in the read rows. In the second row the read is 2 ticks behind the
    // bottom write and 5 behind the older one, and passes both. In the third it passes the write 2
    // ticks older but stops at the one 6 ticks older. In the fourth it is 3 ticks behind the
    // bottom write and stays, although 3 is below 5. The overlap rows guard the data: swapped, the
    // read would miss the newer contents, or the older write would land last.
    const OrderCase cases[] = {
        {"fifo with reordering off", false, {{W, 5000, 8, 0}, {W, 1000, 8, 1}, {R, 1008, 8, 1}}, {5000, 1000, 1008}},
        {"a read passes writes up to 5 ticks older",
         true,
         {{W, 5000, 8, 0}, {W, 6000, 8, 3}, {R, 100, 8, 5}},
         {100, 5000, 6000}},
        {"a read stops at a write 6 ticks older",
         true,
         {{W, 5000, 8, 0}, {W, 6000, 8, 4}, {R, 100, 8, 6}},
         {5000, 100, 6000}},
        {"a read more than 2 ticks behind the bottom write stays",
         true,
         {{W, 5000, 8, 0}, {R, 100, 8, 3}},
         {5000, 100}},
        {"a nearer write passes a write", true, {{W, 9000, 8, 0}, {W, 1016, 8, 1}}, {1016, 9000}},
        {"a write 6 ticks behind stays", true, {{W, 9000, 8, 0}, {W, 1016, 8, 6}}, {9000, 1016}},
        {"a write never passes a read", true, {{R, 9000, 8, 0}, {W, 1016, 8, 0}}, {9000, 1016}},
        {"a nearer read passes a read", true, {{R, 9000, 8, 0}, {R, 1016, 8, 1}}, {1016, 9000}},
        {"reads at equal distances keep their order", true, {{R, 1100, 8, 0}, {R, 900, 8, 0}}, {1100, 900}},
        {"writes at equal distances keep their order", true, {{W, 1100, 8, 0}, {W, 900, 8, 0}}, {1100, 900}},
        {"a flush passes no write and no read passes it",
         true,
         {{W, 9000, 8, 0}, {F, 0, 0, 0}, {R, 1000, 8, 1}, {W, 1016, 8, 1}},
         {9000, 0, 1000, 1016}},
        {"a read never passes a write it overlaps", true, {{W, 5000, 8, 0}, {R, 5004, 8, 1}}, {5000, 5004}},
        {"a write never passes a write it overlaps", true, {{W, 992, 16, 0}, {W, 1000, 8, 1}}, {992, 1000}},
    };
    // One queue serves all the cases, so the depth and performance figures checked after the loop
    // cover the whole table.
    ServedQueue served(kPlainSlot, 1);
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(consoletest::run({"queueReorder", c.reorder ? "on" : "off"}).result, 0);
        // The thread is held first and the log read after it, which discards whatever earlier
        // cases logged. What is parsed at the end of the loop then belongs to this case alone.
        served.hold(1000);
        (void)disks.requestLog(kPlainSlot);
        const UINT64 base = vx::tick64Get();
        std::vector<std::unique_ptr<TestRecord>> owned;
        std::vector<TestRecord*> records;
        for (const Queued& q : c.queued) {
            owned.push_back(std::make_unique<TestRecord>(q.command, q.lba, q.sectors, base + q.tick));
            records.push_back(owned.back().get());
            ASSERT_TRUE(served.push(*records.back()));
        }
        served.release();
        ASSERT_TRUE(eventually([&] { return allDone(records); }));
        std::vector<UINT64> seen;
        for (const LoggedCommand& logged : parseLog(disks.requestLog(kPlainSlot))) {
            // A flush has no LBA of its own, so it is entered as 0 to match the table.
            seen.push_back(logged.command.find("FLUSH") != std::string::npos ? 0 : logged.lba);
        }
        EXPECT_EQ(seen, c.servedLbas);
        for (TestRecord* r : records) {
            EXPECT_EQ(r->seenFlags.value, StatusCode::Success);
        }
    }
    // The switch is not tied to this queue object, so it is put back for later tests in the same
    // process; one of them expects to find reordering on.
    ASSERT_EQ(consoletest::run({"queueReorder", "on"}).result, 0);

    // The flush case queues four records while the gate is held. Reading the maximum also starts
    // it over, which is why the second call finds 0.
    EXPECT_EQ(served.queue.GetDiskQueueMaxDepth(), 4u) << "the longest case, the gate taken";
    EXPECT_EQ(served.queue.GetDiskQueueMaxDepth(), 0u);
    std::ostringstream perf;
    EXPECT_EQ(served.queue.PerfInfo(perf, true, false), 0);
    EXPECT_NE(perf.str().find("\nDiskQueue priority skip distances:\n"), std::string::npos) << perf.str();
    EXPECT_NE(perf.str().find("Fast-tick time when disk went busy: none (currently idle)"), std::string::npos)
        << "the busy period ends when the queue is idle";
}

std::vector<UINT8> pattern(UINT32 sectors, UINT8 seed)
{
    std::vector<UINT8> bytes(sectors * kSector);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The sector number is what tells sectors apart. Since 7 * 256 is a multiple of 256, the
        // term i * 7 repeats every 256 bytes and would make every 512-byte sector identical. With
        // seed 3, sector 0 starts with 3 and sector 5 with 8, so data taken from the wrong sector
        // shows up.
        bytes[i] = static_cast<UINT8>(seed + i * 7 + i / kSector);
    }
    return bytes;
}

// The first sector counts from the start of the given bytes, not of the disk. For an image written
// at LBA 8, LBA 13 is sector 5. The range has to lie inside the bytes, as nothing checks it.
std::vector<UINT8> slice(const std::vector<UINT8>& bytes, UINT32 firstSector, UINT32 sectors)
{
    return std::vector<UINT8>(bytes.begin() + firstSector * kSector, bytes.begin() + (firstSector + sectors) * kSector);
}

bool sameLog(const std::vector<LoggedCommand>& seen, const std::vector<LoggedCommand>& expected)
{
    // Comparing the sizes first keeps the indexing below in range and also rejects any extra
    // command the disk was sent.
    if (seen.size() != expected.size()) {
        return false;
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        // The expected name only has to occur within the logged one, so "READ" matches any logged
        // variant of a read. LBA and count must be equal.
        if (seen[i].command.find(expected[i].command) == std::string::npos || seen[i].lba != expected[i].lba ||
            seen[i].count != expected[i].count) {
            return false;
        }
    }
    return true;
}

std::string describe(const std::vector<LoggedCommand>& commands)
{
    std::string text;
    for (const LoggedCommand& c : commands) {
        text += c.command + " " + std::to_string(c.lba) + "/" + std::to_string(c.count) + "; ";
    }
    return text;
}

// Runs the records through the queue in order and waits for all of them.
void serveAll(ServedQueue& served, const std::vector<TestRecord*>& records)
{
    // Each record is pushed only after the one before it has completed, so reordering never comes
    // into play. A failed ASSERT merely returns from this helper, so callers that must stop wrap
    // it in ASSERT_NO_FATAL_FAILURE.
    for (TestRecord* r : records) {
        ASSERT_TRUE(served.push(*r));
        ASSERT_TRUE(eventually([r] { return r->done.load(); }));
    }
}

TEST_F(DiskQueueTest, ReadOnANativeSectorDiskIsSentAsWholeSectorsAndReadsBackAsAsked)
{
    const std::vector<UINT8> image = pattern(16, 3);
    disks.writeImage(kNativeSlot, 8 * kSector, image);
    ServedQueue served(kNativeSlot, 8);
    (void)disks.requestLog(kNativeSlot);
    // Sectors 13 to 17 touch the native sectors 8 to 15 and 16 to 23, so the disk must see one
    // read of 16 sectors at LBA 8. The image was written from LBA 8 on, which makes the expected
    // data its sectors 5 to 9.
    TestRecord read(R, 13, 5, vx::tick64Get());
    ASSERT_NO_FATAL_FAILURE(serveAll(served, {&read}));

    EXPECT_EQ(read.seenFlags.value, StatusCode::Success);
    EXPECT_EQ(read.contents(), slice(image, 5, 5));
    const std::vector<LoggedCommand> log = parseLog(disks.requestLog(kNativeSlot));
    EXPECT_TRUE(sameLog(log, {{"READ", 8, 16}})) << describe(log);
    EXPECT_EQ(read.seqno, 0u) << "a padded request is synchronous";
    // The disk was sent 8/16, yet afterwards the caller's packet must show its own request, 13/5,
    // and its list must be back to the single element it was built with.
    const DiskRawPacket& packet = read.sgl.sataPkt.packet;
    EXPECT_EQ(packet.lba, 13u);
    EXPECT_EQ(packet.nSecs, 5u);
    EXPECT_EQ(packet.status, DISK_OK);
    EXPECT_EQ(read.sgl.ElementCount(), 1u);
    EXPECT_EQ(served.queue.misalignedReads, 1u);
}

TEST_F(DiskQueueTest, PaddedWriteLeavesTheNeighbouringSectorsOfTheImageUnchanged)
{
    const std::vector<UINT8> image = pattern(24, 11);
    disks.writeImage(kNativeSlot, 0, image);
    ServedQueue served(kNativeSlot, 8);
    (void)disks.requestLog(kNativeSlot);
    // Sectors 9 and 10 both lie in the native sector 8 to 15, so a single read of 8 sectors
    // supplies the neighbours for both ends before the whole native sector is written back.
    TestRecord write(W, 9, 2, vx::tick64Get(), 0xA5);
    // The image is compared only after a flush, because written data may still sit in the drive's
    // cache. The flush also closes the interval counted in writesBetweenFlushes: one write, so
    // bucket 1.
    TestRecord flush(F, 0, 0, vx::tick64Get());
    ASSERT_NO_FATAL_FAILURE(serveAll(served, {&write, &flush}));

    EXPECT_EQ(write.seenFlags.value, StatusCode::Success);
    EXPECT_EQ(flush.seenFlags.value, StatusCode::Success);
    const std::vector<LoggedCommand> log = parseLog(disks.requestLog(kNativeSlot));
    EXPECT_TRUE(sameLog(log, {{"READ", 8, 8}, {"WRITE", 8, 8}, {"FLUSH", 0, 0}})) << describe(log);
    const std::vector<UINT8> after = disks.imageBytes(kNativeSlot, 0, 24 * kSector);
    EXPECT_EQ(slice(after, 0, 9), slice(image, 0, 9));
    EXPECT_EQ(slice(after, 9, 2), std::vector<UINT8>(2 * kSector, 0xA5));
    EXPECT_EQ(slice(after, 11, 13), slice(image, 11, 13));
    const DiskRawPacket& packet = write.sgl.sataPkt.packet;
    EXPECT_EQ(packet.lba, 9u);
    EXPECT_EQ(packet.nSecs, 2u);
    EXPECT_EQ(served.queue.misalignedWrites, 1u);
    EXPECT_EQ(served.queue.writesBetweenFlushes.mBuckets[1], 1u);

    // LBA 8 and length 16 are both multiples of 8, so no padding is needed: the misaligned count
    // stays at 1 and the write gets a sequence number.
    TestRecord aligned(W, 8, 16, vx::tick64Get(), 0x3C);
    ASSERT_NO_FATAL_FAILURE(serveAll(served, {&aligned}));
    EXPECT_EQ(aligned.seenFlags.value, StatusCode::Success);
    EXPECT_NE(aligned.seqno, 0u) << "an aligned write may go asynchronously";
    EXPECT_EQ(served.queue.misalignedWrites, 1u);
    // Low zero bits an LBA and a length share: none at LBA 9, three for 16 at 8.
    EXPECT_EQ(served.queue.writeAlignmentBits.mBuckets[0], 1u);
    EXPECT_EQ(served.queue.writeAlignmentBits.mBuckets[3], 1u);
}

TEST_F(DiskQueueTest, PaddedWriteWhoseHeadReadFailsWritesNothing)
{
    const std::vector<UINT8> image = pattern(16, 29);
    disks.writeImage(kNativeSlot, 0, image);
    ServedQueue served(kNativeSlot, 8);
    disks.mediaError(kNativeSlot, 1, 15);
    (void)disks.requestLog(kNativeSlot);
    TestRecord write(W, 9, 2, vx::tick64Get(), 0xEE);
    ASSERT_NO_FATAL_FAILURE(serveAll(served, {&write}));

    EXPECT_EQ(write.seenFlags.value, StatusCode::DM_MediaError);
    // Both checks are needed: an unchanged image alone would not rule out a write that is still
    // waiting in the drive's cache.
    EXPECT_EQ(disks.cachedBytes(kNativeSlot), 0u);
    EXPECT_EQ(disks.imageBytes(kNativeSlot, 0, 16 * kSector), image);
    EXPECT_EQ(write.sgl.sataPkt.packet.lba, 9u) << "the caller's packet reads as the request it made";
    EXPECT_EQ(write.sgl.ElementCount(), 1u);
}

TEST_F(DiskQueueTest, DqerrFailsEveryScatterGatherWriteOfTheSlotUntilTurnedOff)
{
    ServedQueue served(kPlainSlot, 1);
    EXPECT_NE(consoletest::run({"dqerr", "0", "writesgl", "1"})
                  .output.find("DiskQueue #0 command writesgl error injection frequency set to 1."),
              std::string::npos);
    (void)disks.requestLog(kPlainSlot);
    TestRecord failing(W, 64, 8, vx::tick64Get());
    TestRecord read(R, 64, 8, vx::tick64Get());
    ASSERT_NO_FATAL_FAILURE(serveAll(served, {&failing, &read}));
    EXPECT_EQ(failing.seenFlags.value, StatusCode::DM_MediaError);
    // A zero sequence number together with a log that holds only the read shows that the injected
    // failure happened before anything was sent to the disk.
    EXPECT_EQ(failing.seqno, 0u);
    EXPECT_EQ(read.seenFlags.value, StatusCode::Success) << "only the command named fails";
    EXPECT_TRUE(sameLog(parseLog(disks.requestLog(kPlainSlot)), {{"READ", 64, 8}}));

    EXPECT_NE(consoletest::run({"dqerr", "0", "writesgl"}).output.find("error injection frequency is 1."),
              std::string::npos);
    ASSERT_EQ(consoletest::run({"dqerr", "0", "writesgl", "0"}).result, 0);
    TestRecord working(W, 64, 8, vx::tick64Get());
    ASSERT_NO_FATAL_FAILURE(serveAll(served, {&working}));
    EXPECT_EQ(working.seenFlags.value, StatusCode::Success);

    // The rate is given in hexadecimal to show that the command accepts it: 0x10 is reported and
    // stored as 16.
    consoletest::Run rate = consoletest::run({"limitWriteRate", "0", "0x10"});
    EXPECT_NE(rate.output.find("Write rate limit for slot 0 is now 16MiB/s"), std::string::npos) << rate.output;
    EXPECT_EQ(served.queue.writeRateLimit, 16u);
    EXPECT_NE(consoletest::run({"limitWriteRate", "0"}).output.find("is currently 16MiB/s"), std::string::npos);
    EXPECT_NE(consoletest::run({"limitWriteRate", "9"}).result, 0);

    consoletest::Run badSlot = consoletest::run({"dqerr", "6", "flush", "1"});
    EXPECT_NE(badSlot.output.find("Invalid drive number (must be less than 6)."), std::string::npos);
    consoletest::Run badWord = consoletest::run({"dqerr", "0", "erase", "1"});
    EXPECT_NE(badWord.output.find("Unknown command type 'erase'."), std::string::npos);
    EXPECT_NE(badWord.result, 0);
}

// The commands other than reads and writes, each as the disk answers it.
TEST_F(DiskQueueTest, ControlCommandsCompleteWithTheirOwnStatus)
{
    struct Case {
        UINT8 command;
        UINT64 lba;
        UINT32 sectors;
        StatusCode::Code flags;
        // A null entry asks for no parsed command in the log rather than for an empty log, since
        // other lines may appear there. A name is searched for in the raw text, so its line need
        // not fit parseLog's pattern.
        const char* logged; // what reaches the slot's request log, or null
    };
    const Case cases[] = {
        {__DiskQReqStruct::RESET, 0, 0, StatusCode::Success, "RESET"},
        {__DiskQReqStruct::SPINUP, 0, 8, StatusCode::Success, "READ"},
        // Whatever the disk interface answers, an unmap succeeds.
        {__DiskQReqStruct::UNMAP, 1 << 20, 1 << 30, StatusCode::Success, nullptr},
        {__DiskQReqStruct::ABORT, 0, 0, StatusCode::DiskNotPresent, nullptr},
        {42, 0, 0, StatusCode::BadCommand, nullptr},
    };
    ServedQueue served(kPlainSlot, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.command));
        (void)disks.requestLog(kPlainSlot);
        // For the unmap, the product of 2^30 sectors and 512 bytes wraps to 0 in 32 bits, so the
        // record allocates just its 32 spare bytes. That works because an unmap record carries no
        // list and its data is never looked at.
        TestRecord r(c.command, c.lba, c.sectors, vx::tick64Get());
        if (c.command == __DiskQReqStruct::SPINUP) {
            r.buffer = r.bytes(); // the pilot read's scratch buffer
        }
        ASSERT_NO_FATAL_FAILURE(serveAll(served, {&r}));
        EXPECT_EQ(r.seenFlags.value, c.flags);
        const std::string log = disks.requestLog(kPlainSlot);
        if (c.logged != nullptr) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        } else {
            EXPECT_TRUE(parseLog(log).empty()) << log;
        }
    }
}

// A busy period counts whole at each sample it spans, so a disk busy since
// before the last sample shows 100%; an idle one with no busy time since
// the last sample shows 0%.
TEST_F(DiskQueueTest, BusyPercentageCountsTheWholeCurrentBusyPeriod)
{
    ServedQueue served(kPlainSlot, 1);
    // The gate alone keeps the queue busy, without any disk command. The first percentage call
    // below only sets the start of the sample, and the delay lets the clock move on before the
    // second one is checked.
    served.hold(0);
    (void)served.queue.GetDiskBusyPercentage();
    (void)vx::taskDelay(1);
    EXPECT_EQ(served.queue.GetDiskBusyPercentage(), 100u);
    UINT64 busyWhileHeld = 0;
    served.queue.GetTotalDiskBusyTiming(busyWhileHeld);
    EXPECT_GT(busyWhileHeld, 0u);
    served.release();
    ASSERT_TRUE(eventually([&] { return served.queue.GetDiskQueueDepth() == 0; }));
    std::ostringstream perf;
    // A queue depth of 0 does not yet mean that the busy period has ended, so the test also waits
    // until the performance report shows the disk as idle. The stream is emptied on each try;
    // otherwise old text would be searched again.
    ASSERT_TRUE(eventually([&] {
        perf.str("");
        (void)served.queue.PerfInfo(perf, true, false);
        return perf.str().find("none (currently idle)") != std::string::npos;
    }));
    (void)served.queue.GetDiskBusyPercentage();
    // The call just before this one takes the sample that still contains the busy period and is
    // thrown away. Only the sample after it is free of busy time.
    EXPECT_EQ(served.queue.GetDiskBusyPercentage(), 0u);
    UINT64 busyAfter = 0;
    served.queue.GetTotalDiskBusyTiming(busyAfter);
    EXPECT_GE(busyAfter, busyWhileHeld);
}

// Writes spread over more than a window of 10 ticks (each command takes the
// disk 20 ms) are held to the slot's limit: 2.5 MiB at 1 MiB/s take well
// over a second, however fast the disk would otherwise take them.
TEST_F(DiskQueueTest, WritesAreHeldToTheSlotsWriteRate)
{
    ServedQueue served(kPlainSlot, 1);
    disks.latency(kPlainSlot, 20000);
    ASSERT_EQ(consoletest::run({"limitWriteRate", "0", "1"}).result, 0);
    // 20 writes of 256 sectors are 20 * 256 * 512 = 2,621,440 bytes, or 2.5 MiB. The drive's
    // latency alone accounts for about 20 * 20 ms = 0.4 s, so the bound of one second below can't
    // be met by latency and shows the limit at work.
    constexpr UINT32 kWrites = 20;
    constexpr UINT32 kSectors = 256;
    std::vector<std::unique_ptr<TestRecord>> owned;
    std::vector<TestRecord*> records;
    for (UINT32 i = 0; i < kWrites; ++i) {
        owned.push_back(std::make_unique<TestRecord>(W, 4096 + i * kSectors, kSectors, 0));
        records.push_back(owned.back().get());
    }
    const UINT64 start = vx::tick64Get();
    for (TestRecord* r : records) {
        // The records were built ahead of time with tick 0, so each gets its real submit tick just
        // before it is pushed.
        r->submitTicks = vx::tick64Get();
        ASSERT_TRUE(served.push(*r));
    }
    ASSERT_TRUE(eventually([&] { return allDone(records); }, std::chrono::seconds(60)));
    const UINT64 elapsedTicks = vx::tick64Get() - start;
    EXPECT_GE(elapsedTicks, static_cast<UINT64>(vx::sysClkRateGet())) << "ticks for 2.5 MiB at 1 MiB/s";
    for (TestRecord* r : records) {
        EXPECT_EQ(r->seenFlags.value, StatusCode::Success);
    }
    disks.latency(kPlainSlot, 0);
}

TEST_F(DiskQueueTest, ALongFlushWaitsItsDelayAndAnInjectedFlushErrorFails)
{
    ServedQueue served(kPlainSlot, 1);
    EXPECT_NE(consoletest::run({"DiskSimLongFlush", "0", "1"}).output.find("**** Long Flush on Drive 0 set to 1 **** "),
              std::string::npos);
    TestRecord flush(F, 0, 0, vx::tick64Get());
    const UINT64 start = vx::tick64Get();
    ASSERT_NO_FATAL_FAILURE(serveAll(served, {&flush}));
    // The clock rate is the number of ticks in a second, so this asks for the full delay of 1
    // second that was set for drive 0. The start was read before the push, which makes the
    // measured time an upper bound of the flush's own.
    EXPECT_GE(vx::tick64Get() - start, static_cast<UINT64>(vx::sysClkRateGet()));
    EXPECT_EQ(flush.seenFlags.value, StatusCode::Success);
    EXPECT_NE(consoletest::run({"DiskSimLongFlush"}).output.find("**** Long Flush on Drive -1 set to 1 **** "),
              std::string::npos);

    ASSERT_EQ(consoletest::run({"dqerr", "0", "flush", "1"}).result, 0);
    TestRecord failing(F, 0, 0, vx::tick64Get());
    ASSERT_NO_FATAL_FAILURE(serveAll(served, {&failing}));
    EXPECT_EQ(failing.seenFlags.value, StatusCode::DM_MediaError);
}

// The purged records' callbacks run with the queue mutex held and take it
// again, as a completion that re-queues would.
void completedUnderTheMutex(__DiskQReqStruct* r)
{
    // This call takes the queue mutex again on the thread that already holds it. If the mutex did
    // not allow that, the purge would hang here, the record would never be marked done and the
    // test's wait would run out.
    UINT64 busy = 0;
    static_cast<DiskQueue*>(TestRecord::of(r)->context)->GetTotalDiskBusyTiming(busy);
    TestRecord::completed(r);
}

TEST_F(DiskQueueTest, ASimulatedTimeoutFailsTheRequestAndPurgesTheQueue)
{
    ServedQueue served(kNativeSlot, 8);
    EXPECT_NE(consoletest::run({"DiskSimTMO", "2"}).output.find("**** TMO Drive set to 2 **** "), std::string::npos);
    served.hold(0);
    (void)disks.requestLog(kNativeSlot);
    const UINT64 base = vx::tick64Get();
    // The write goes first because the others are too young to pass it: the read is 10 ticks
    // behind it, and a write does not pass that read. It is also misaligned, so the time-out
    // strikes a padded request whose read and write both reach the disk.
    TestRecord timedOut(W, 9, 2, base);
    TestRecord queuedRead(R, 800, 8, base + 10);
    TestRecord queuedWrite(W, 1600, 8, base + 20);
    for (TestRecord* r : {&queuedRead, &queuedWrite}) {
        r->dqrs_callback = &completedUnderTheMutex;
        r->context = &served.queue;
    }
    for (TestRecord* r : {&timedOut, &queuedRead, &queuedWrite}) {
        ASSERT_TRUE(served.push(*r));
    }
    served.release();
    std::vector<TestRecord*> all{&timedOut, &queuedRead, &queuedWrite};
    ASSERT_TRUE(eventually([&] { return allDone(all); }, std::chrono::seconds(120)));

    EXPECT_EQ(timedOut.seenFlags.value, StatusCode::DM_DeviceTimeout);
    // The purged records end with a status of their own, different from that of the request that
    // timed out.
    EXPECT_EQ(queuedRead.seenFlags.value, StatusCode::DM_DeviceTimeoutFlush);
    EXPECT_EQ(queuedWrite.seenFlags.value, StatusCode::DM_DeviceTimeoutFlush);
    const std::vector<LoggedCommand> log = parseLog(disks.requestLog(kNativeSlot));
    EXPECT_TRUE(sameLog(log, {{"READ", 8, 8}, {"WRITE", 8, 8}}))
        << "nothing purged reached the disk: " << describe(log);

    // The same request again, now that the simulation is spent: it also shows that the queue still
    // serves requests after a purge.
    TestRecord later(W, 9, 2, vx::tick64Get());
    ASSERT_NO_FATAL_FAILURE(serveAll(served, {&later}));
    EXPECT_EQ(later.seenFlags.value, StatusCode::Success) << "the simulation fires once";
}

// The kernel's disk system call as the process sees it, with what the
// kernel allocates below it left out of the count.
int (*kernelDiskIO)(zelko::abi::diskIOScArgs*) = nullptr;
int uncountedDiskIO(zelko::abi::diskIOScArgs* args)
{
    // Raised and lowered instead of set and cleared, so that overlapping calls keep the count
    // paused until the last of them returns.
    ++heapcount::paused;
    const int result = kernelDiskIO(args);
    --heapcount::paused;
    return result;
}

// Reads and writes (aligned ones asynchronously, padded reads through the
// padding buffers) and flushes. A padded write's padding read goes through
// the slot device's raw request, whose kernel side this count cannot tell
// apart from the queue's, and is left out.
TEST_F(DiskQueueTest, QueuingAndCarryingOutRequestsAllocateNothingOnTheHeap)
{
    ServedQueue served(kNativeSlot, 8);
    // Swapped while the queue has no requests: the wrapper calls through kernelDiskIO, which
    // receives the real routine only after the exchange has put the wrapper in place.
    kernelDiskIO = kernelstandin::diskIORoutine.exchange(&uncountedDiskIO);
    auto round = [&](bool measured) {
        const UINT64 now = vx::tick64Get();
        TestRecord aligned(W, 64, 16, now);
        TestRecord read(R, 13, 5, now);
        TestRecord alignedRead(R, 64, 8, now);
        TestRecord flush(F, 0, 0, now);
        // The records and this vector allocate memory themselves, so they are built before
        // measuring starts, and measuring ends before the checks run.
        std::vector<TestRecord*> records{&aligned, &read, &alignedRead, &flush};
        heapcount::counted = measured;
        heapcount::measuring = measured;
        serveAll(served, records);
        heapcount::measuring = false;
        heapcount::counted = false;
        for (TestRecord* r : records) {
            EXPECT_EQ(r->seenFlags.value, StatusCode::Success);
        }
        // Confirms that the aligned write took the asynchronous path, so that path is part of what
        // is measured.
        EXPECT_NE(aligned.seqno, 0u);
    };
    round(false); // the slab pools grow on their first use
    heapcount::allocations = 0;
    round(true);
    EXPECT_EQ(heapcount::allocations.load(), 0u);
    // The wrapper is replaced by the real routine again so that later tests do not run through it.
    kernelstandin::diskIORoutine = kernelDiskIO;
}

TEST_F(DiskQueueTest, QueueReorderReportsAndSetsTheSwitch)
{
    // Compares the whole body, not a part of it, and relies on reordering being on at the start.
    // The test therefore ends by turning it on again.
    EXPECT_EQ(consoletest::body(consoletest::run({"queueReorder"}).output), "Disk queue reordering is currently ON\n");
    consoletest::Run off = consoletest::run({"queueReorder", "off"});
    EXPECT_NE(off.output.find("Disk queue reordering is now OFF"), std::string::npos) << off.output;
    EXPECT_NE(consoletest::run({"queueReorder"}).output.find("currently OFF"), std::string::npos);
    consoletest::Run bad = consoletest::run({"queueReorder", "sideways"});
    EXPECT_NE(bad.output.find("Unknown parameters: Usage = queueReorder [on|off]"), std::string::npos);
    EXPECT_NE(bad.result, 0);
    ASSERT_EQ(consoletest::run({"queueReorder", "on"}).result, 0);
}

} // namespace
