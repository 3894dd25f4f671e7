// The multi-issue transport's list pool, buffer lookup, statistics and
// "sgl" command, on transports of their own over regions made for each test.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/transport/MultiIssueTransport.h"
#include "platform/vx/sdLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestTask.h"

namespace {

constexpr UINT32 kListBytes = sizeof(InterCoreSGL);
constexpr UINT32 kMiB = 1u << 20;
constexpr UINT32 kBufferBytes = 64 * 1024;

// The five regions of one transport under names of their own.
class Regions {
public:
    explicit Regions(UINT32 sglBytes)
    {
        // Numbers the instances, so that no two of them in a process ask for the same region name:
        // the first makes "/tMiSGLD0", the next "/tMiSGLD1".
        static std::atomic<int> made{0};
        const std::string suffix = std::to_string(made++);
        mCommandResponse = make("/tMiCmdResp" + suffix, MultiIssueTransport::kCommandResponseBytes);
        mResourceRelease = make("/tMiResRel" + suffix, MultiIssueTransport::kResourceReleaseBytes);
        mSgl = make("/tMiSGLD" + suffix, sglBytes);
        mJournal = make("/tMiSHJ1" + suffix, kBufferBytes);
        mReadBuffer = make("/tMiRead" + suffix, kBufferBytes);
    }

    // The pointers lead into this object's own strings, so they hold only as long as the object
    // lives and stays in place.
    MultiIssueRegionNames names() const
    {
        return {mCommandResponse.name.c_str(), mResourceRelease.name.c_str(), mSgl.name.c_str(), mJournal.name.c_str(),
                mReadBuffer.name.c_str()};
    }
    char* journal() const { return mJournal.start; }
    char* readBuffer() const { return mReadBuffer.start; }

private:
    struct Made {
        std::string name;
        char* start = nullptr;
    };
    // A failed creation is recorded as a test failure but does not stop the test; the start
    // address then remains as sdCreate left it, null unless it wrote one.
    static Made make(const std::string& name, size_t size)
    {
        void* start = nullptr;
        EXPECT_NE(vx::sdCreate(name.c_str(), vx::SD_LINGER, static_cast<UINT32>(size), 0, vx::SD_ATTR_RW, &start),
                  nullptr)
            << name;
        return {name, static_cast<char*>(start)};
    }

    Made mCommandResponse, mResourceRelease, mSgl, mJournal, mReadBuffer;
};

// A transport over regions of its own, its construction lines kept off the console.
struct Pool {
    explicit Pool(UINT32 sglBytes = kMiB) : regions(sglBytes)
    {
        // The default of 1 MiB gives a pool of 167 lists, the number that several tests below
        // expect in the output.
        testconsole::consoleOf([&] { transport = std::make_unique<MultiIssueTransport>(regions.names()); });
    }
    // Declared before the transport, so it is made first and destroyed last: the transport works
    // in these regions for its whole life.
    Regions regions;
    std::unique_ptr<MultiIssueTransport> transport;
};

// Runs the command as a shell would, with words[0] as the command's name. The words are taken by
// value because argv needs writable characters, and they must outlive the call. argv has no
// closing null entry; the count alone bounds it.
std::string sglCommand(MultiIssueTransport& transport, std::vector<std::string> words, int* result = nullptr)
{
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    std::ostringstream out;
    const int status = transport.sglCommand(static_cast<int>(argv.size()), argv.data(), out);
    if (result != nullptr) {
        *result = status;
    }
    return out.str();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(MultiIssueSglPool, TheRegionIsCarvedIntoEveryWholeListBelowItsEnd)
{
    struct Case {
        UINT32 bytes;
        UINT32 lists;
    };
    // A region of whole lists leaves its last list out.
    const Case cases[] = {{kMiB, 167}, {5 * kListBytes, 4}, {5 * kListBytes + 1, 5}, {2 * kListBytes, 1}};
    for (const Case& c : cases) {
        Pool pool(c.bytes);
        MultiIssueTransport& t = *pool.transport;
        EXPECT_EQ(t.sizeOfPool, c.lists) << c.bytes;
        EXPECT_EQ(t.allocatedSgl, 0u) << c.bytes;
        EXPECT_EQ(t.mTotalSglFree, 0u) << "the carving is not counted";
        // A set, so that a list handed out twice shows as a size below the expected count.
        std::set<InterCoreSGL*> taken;
        // Takes exactly the expected number, because one more call would wait for a list that
        // nobody gives back.
        for (UINT32 i = 0; i < c.lists; ++i) {
            InterCoreSGL* sgl = t.allocSgl();
            EXPECT_EQ(sgl->status, SGL_STATUS_RTP_OUT);
            EXPECT_GE(reinterpret_cast<char*>(sgl), t.sglRegionBase);
            // The address just past the list must still lie below the region's end, the same
            // strict limit that the table relies on.
            EXPECT_LT(reinterpret_cast<char*>(sgl + 1), t.sglRegionBase + c.bytes);
            taken.insert(sgl);
        }
        EXPECT_EQ(taken.size(), c.lists) << "each list once";
        EXPECT_EQ(t.sglPool, nullptr) << c.bytes;
        EXPECT_EQ(t.allocatedSgl, c.lists);
        EXPECT_EQ(t.mMaxSglUsed, c.lists);
    }
}

TEST(MultiIssueSglPool, ARegionTooSmallForOneListStopsTheSystem)
{
    const childtest::Outcome child = childtest::inChild([] {
        // The single list would end exactly at the region's end, so the carving finds none and the
        // construction must stop.
        Regions regions(kListBytes);
        MultiIssueTransport transport(regions.names());
        return 0;
    });
    EXPECT_FALSE(child.exited && child.exitCode == 0) << child.output;
    EXPECT_TRUE(contains(child.output, "sizeOfPool != 0")) << child.output;
}

TEST(MultiIssueSglPool, AnEmptyPoolWaitsAndHandsOutTheFirstListGivenBack)
{
    Pool pool;
    MultiIssueTransport& t = *pool.transport;
    std::vector<InterCoreSGL*> all;
    for (UINT32 i = 0; i < t.sizeOfPool; ++i) {
        all.push_back(t.allocSgl());
    }
    // Capturing starts before the waiter does, so that its first message cannot be missed.
    testconsole::StdoutCapture console;
    // Atomic because the waiter task writes it while this thread reads it.
    std::atomic<InterCoreSGL*> got{nullptr};
    test::TestTask waiter("tSglWait", 100, [&] { got = t.allocSgl(); });
    // The message proves that the waiter has found the pool empty. Only then does the check that
    // it holds no list mean anything.
    ASSERT_TRUE(testwait::eventually([&] { return contains(console.text(), "SGL POOL STARVATION"); }));
    EXPECT_TRUE(contains(console.text(), "[tSglWait] *** SGL POOL STARVATION - waiting for buffers to become free "
                                         "***allocatedSgl =167"))
        << console.text();
    EXPECT_EQ(got.load(), nullptr) << "no list is free";

    InterCoreSGL* const given = all[42];
    t.freeSgl(given);
    // The result is read only after the task has finished; until then allocSgl may not have
    // returned.
    ASSERT_TRUE(waiter.waitFinished());
    EXPECT_EQ(got.load(), given);
    EXPECT_EQ(given->status, SGL_STATUS_RTP_OUT);
    // One list came back and the waiter took it, so the pool counts as fully used again.
    EXPECT_EQ(t.allocatedSgl, t.sizeOfPool);
    EXPECT_TRUE(contains(console.text(), "[tSglWait] SGL POOL waited ")) << console.text();
}

TEST(MultiIssueSglPool, StarvationIsSilentWithTheInfoSwitchOff)
{
    // Room for three lists yields two, and both are taken before the waiter starts.
    Pool pool(3 * kListBytes);
    MultiIssueTransport& t = *pool.transport;
    InterCoreSGL* first = t.allocSgl();
    InterCoreSGL* second = t.allocSgl();
    // The switch is shared by the whole process, so it is turned on again below. An ASSERT that
    // fails inside the lambda leaves only the lambda, and the switch is still restored.
    multiTranTraceAllInfo.SetTracing(false);
    const std::string out = testconsole::consoleOf([&] {
        std::atomic<InterCoreSGL*> got{nullptr};
        test::TestTask waiter("tSglQuiet", 100, [&] { got = t.allocSgl(); });
        // With no message to wait for, the list may come back before or after the waiter begins to
        // wait. Either way it is the only free one, so the result is the same.
        t.freeSgl(second);
        ASSERT_TRUE(waiter.waitFinished());
        EXPECT_EQ(got.load(), second);
    });
    multiTranTraceAllInfo.SetTracing(true);
    EXPECT_FALSE(contains(out, "SGL POOL")) << out;
    t.freeSgl(first);
}

TEST(MultiIssueSglPool, TheCountersFollowAListThroughTheKernelAndBack)
{
    Pool pool;
    MultiIssueTransport& t = *pool.transport;
    InterCoreSGL* a = t.allocSgl();
    InterCoreSGL* b = t.allocSgl();
    InterCoreSGL* c = t.allocSgl();
    t.noteSglHandedToKernel();
    t.noteSglHandedToKernel();
    t.freeSgl(a);
    EXPECT_EQ(a->status, 0u);
    // Three taken, two handed to the kernel and one given back leave 3 - 1 = 2 in use. The peaks
    // are differences as well: taken minus handed over reached 3 - 0, and handed over minus given
    // back reached 2 - 0.
    EXPECT_EQ(t.mTotalSglRead, 3u);
    EXPECT_EQ(t.mTotalSglLinux, 2u);
    EXPECT_EQ(t.mTotalSglFree, 1u);
    EXPECT_EQ(t.allocatedSgl, 2u);
    EXPECT_EQ(t.mMaxPendingReads, 3u) << "three allocated before any went to the kernel";
    EXPECT_EQ(t.mMaxPendingLinuxRet, 2u);
    EXPECT_EQ(t.mMaxSglUsed, 3u);

    // Read and clear: the peak, then 0 until the next allocation.
    EXPECT_EQ(t.GetMaxReadSglForHistory(), 3u);
    EXPECT_EQ(t.GetMaxReadSglForHistory(), 0u);
    EXPECT_EQ(t.GetMaxLinuxSglForHistory(), 2u);
    EXPECT_EQ(t.GetMaxLinuxSglForHistory(), 0u);
    InterCoreSGL* d = t.allocSgl();
    // Four lists have been taken by now and two handed over, so the new peak is 4 - 2 = 2.
    EXPECT_EQ(t.GetMaxReadSglForHistory(), 2u) << "three read, one to the kernel";
    EXPECT_EQ(d, a) << "the list given back last is handed out first";
    // d is the same list as a, so a is left out here; giving it back under both names would put it
    // into the pool twice.
    for (InterCoreSGL* sgl : {b, c, d}) {
        t.freeSgl(sgl);
    }
    EXPECT_EQ(t.allocatedSgl, 0u);
}

TEST(MultiIssueSglPool, AListGivenBackWithoutReachingTheKernelMakesNoPeak)
{
    Pool pool;
    MultiIssueTransport& t = *pool.transport;
    // An error answer's list goes straight back to the pool.
    t.freeSgl(t.allocSgl());
    t.freeSgl(t.allocSgl());
    InterCoreSGL* read = t.allocSgl();
    // One handed over and two given back make 1 - 2 = -1. The difference has to be taken as
    // signed: as an unsigned number it would be 4294967295 and stand as the peak from then on.
    t.noteSglHandedToKernel();
    EXPECT_EQ(t.mMaxPendingLinuxRet, 0u) << "one with the kernel, two never sent";
    EXPECT_EQ(t.GetMaxLinuxSglForHistory(), 0u);
    t.freeSgl(read);
}

TEST(MultiIssueSglPool, AStackFillPointerStopsTheSystem)
{
    const childtest::Outcome child = childtest::inChild([] {
        Pool pool;
        pool.transport->freeSgl(reinterpret_cast<InterCoreSGL*>(std::uintptr_t{0xEEEEEEEE}));
        return 0;
    });
    EXPECT_FALSE(child.exited && child.exitCode == 0) << child.output;
    // The expected text names the comparison itself, so a crash for some other reason does not
    // pass as this check.
    EXPECT_TRUE(contains(child.output, "sgl != 0xEEEEEEEE")) << child.output;
}

TEST(MultiIssueSglPool, AFreshPoolListsEveryListUnallocatedWithItsLink)
{
    Pool pool(4 * kListBytes);
    MultiIssueTransport& t = *pool.transport;
    std::ostringstream out;
    out << t;
    const std::vector<std::string> lines = testconsole::linesOf(out.str());
    // Two empty lines, the title, the count, the column heads, the rule and one row for each of
    // the three lists.
    ASSERT_EQ(lines.size(), 9u) << out.str();
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "MultiIssueTransport verbose diags");
    EXPECT_EQ(lines[3], "The 3 SGL objects");
    EXPECT_EQ(lines[4], "SGL#          Status          BufSrc        #Elems  Total Length");
    EXPECT_EQ(lines[5], std::string(64, '='));
    // A free list keeps the link to the next free one where a used list has its buffer source, so
    // the dump shows the link in that column. List 0 was carved first and links to nothing; list 1
    // links to list 0, which lies at the region's base.
    std::ostringstream link;
    link << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(t.sglRegionBase);
    EXPECT_EQ(lines[6], " 000     Unallocated         0x0 (?)             0           0x0");
    // Pads the link to ten characters, so the address may have at most eight hex digits after
    // "0x"; a longer one would make the subtraction wrap.
    EXPECT_EQ(lines[7], " 001     Unallocated  " + std::string(10 - link.str().size(), ' ') + link.str() +
                            " (?)             0           0x0");
    EXPECT_EQ(lines[8].substr(0, 22), " 002     Unallocated  ");

    // A list in use shows its labels.
    InterCoreSGL* sgl = t.allocSgl();
    sgl->bufSrc = INTER_CORE_CMD_PARTITION_ID_INVALID;
    sgl->numElements = 2;
    sgl->totalLength = 0x3000;
    std::ostringstream used;
    t.Dump(used);
    EXPECT_TRUE(contains(used.str(), " 002        RTP, out         Invalid             2        0x3000\n"))
        << used.str();
}

TEST(MultiIssueSglPool, DataAddressesAreLocatedReadCacheFirst)
{
    Pool pool;
    MultiIssueTransport& t = *pool.transport;
    struct Case {
        const char* what;
        char* address;
        UINT32 source;
        UINT32 offset;
    };
    char* read = pool.regions.readBuffer();
    char* journal = pool.regions.journal();
    const Case cases[] = {
        {"read cache start", read, INTER_CORE_CMD_PARTITION_ID_HLBAT_CACHE, 0},
        {"read cache last byte", read + kBufferBytes - 1, INTER_CORE_CMD_PARTITION_ID_HLBAT_CACHE, kBufferBytes - 1},
        {"journal start", journal, INTER_CORE_CMD_PARTITION_ID_J1, 0},
        {"journal inside", journal + 0x1200, INTER_CORE_CMD_PARTITION_ID_J1, 0x1200},
    };
    for (const Case& c : cases) {
        // Starts with a value that no case expects, so that an offset of 0 must really have been
        // written.
        UINT32 offset = 0xFFFFFFFF;
        EXPECT_EQ(t.locateBuffer(c.address, offset), c.source) << c.what;
        EXPECT_EQ(offset, c.offset) << c.what;
    }
}

TEST(MultiIssueSglPool, AnAddressOutsideBothRegionsStopsTheSystem)
{
    const childtest::Outcome child = childtest::inChild([] {
        Pool pool;
        UINT32 offset = 0;
        (void)pool.transport->locateBuffer(pool.regions.readBuffer() + kBufferBytes, offset);
        return 0;
    });
    EXPECT_FALSE(child.exited && child.exitCode == 0) << child.output;
    EXPECT_TRUE(contains(child.output, "HRM:MULTI: can't source buffer")) << child.output;
}

TEST(MultiIssueSglCommand, TheFormsPrintResetOrWatchAndAlwaysAnswerZero)
{
    Pool pool;
    MultiIssueTransport& t = *pool.transport;
    InterCoreSGL* a = t.allocSgl();
    InterCoreSGL* b = t.allocSgl();
    t.noteSglHandedToKernel();
    t.freeSgl(b);

    int result = -1;
    const std::string info = sglCommand(t, {"sgl"}, &result);
    EXPECT_EQ(result, 0);
    // The totals are 2 taken, 1 handed over and 1 given back. From these come InRead = 2 - 1 = 1
    // and InLinux = 1 - 1 = 0, while InFree is the pool less the lists in use: 167 - 1 = 166.
    testconsole::expectInOrder(info, {"SGL info:\n   sizeOfPool   = 167\n   allocatedSgl = 1\n\n",
                                      "   mTotalSglRead = 2\n   mTotalSglLinux= 1\n   mTotalSglFree = 1\n\n",
                                      "   InRead = 1\n   InLinux= 0\n   InFree = 166\n\n",
                                      "   mMaxPendingReads     = 2\n   mMaxPendingLinuxRet  = 1\n"
                                      "   mMaxSglUsed          = 2\n\n",
                                      "SGL Allocation:\n Samples=       2"});
    // The identical text also shows that printing the block changes none of its numbers.
    EXPECT_EQ(sglCommand(t, {"sgl", "whatever"}, &result), info) << "an unknown form prints the block";
    EXPECT_EQ(result, 0);

    EXPECT_EQ(sglCommand(t, {"sgl", "reset"}, &result), "");
    EXPECT_EQ(result, 0);
    const std::string reset = sglCommand(t, {"sgl"});
    // Reset clears totals and peaks but not the count in use, because list a is still out. InFree
    // therefore stays at 167 - 1 = 166.
    testconsole::expectInOrder(reset, {"   allocatedSgl = 1\n", "   mTotalSglRead = 0\n   mTotalSglLinux= 0\n",
                                       "   mTotalSglFree = 0\n", "   InRead = 0\n   InLinux= 0\n   InFree = 166\n",
                                       "   mMaxPendingReads     = 0\n   mMaxPendingLinuxRet  = 0\n",
                                       "   mMaxSglUsed          = 0\n", "SGL Allocation:\n"});
    EXPECT_FALSE(contains(reset, "Samples=")) << "the accumulator is empty: " << reset;
    EXPECT_EQ(t.allocatedSgl, 1u) << "in use stays in use";
    t.freeSgl(a);
}

TEST(MultiIssueSglCommand, MonitorPrintsALineASecondThenTheBlock)
{
    Pool pool;
    MultiIssueTransport& t = *pool.transport;
    // One list taken and given back without reaching the kernel: 1 taken, 0 handed over, 1 given
    // back. The first run's lines below are built from these numbers.
    t.freeSgl(t.allocSgl());
    struct Case {
        std::vector<std::string> words;
        size_t lines;
    };
    // The first run's first line shows the growth since the process started.
    const Case cases[] = {{{"sgl", "monitor", "2"}, 2},
                          {{"sgl", "monitor", "0"}, 0},
                          {{"sgl", "monitor", "x"}, 0},
                          {{"sgl", "monitor", "0x1"}, 1}};
    bool first = true;
    for (const Case& c : cases) {
        int result = -1;
        const std::string out = sglCommand(t, c.words, &result);
        EXPECT_EQ(result, 0);
        // The monitor's lines come before the block, so the text is cut where the block begins.
        const size_t block = out.find("SGL info:");
        ASSERT_NE(block, std::string::npos) << out;
        const std::vector<std::string> lines = testconsole::linesOf(out.substr(0, block));
        ASSERT_EQ(lines.size(), c.lines) << c.words.back() << "\n" << out;
        for (size_t i = 0; i < lines.size(); ++i) {
            // rfind with position 0 tries only the start of the line, so this checks a prefix such
            // as "   0sec: Read=".
            EXPECT_EQ(lines[i].rfind(std::string(3, ' ') + std::to_string(i) + "sec: Read=", 0), 0u) << lines[i];
            EXPECT_TRUE(contains(lines[i], " InFree= 167 opRW=")) << lines[i];
        }
        // Read, Linux and Free show growth since the line before, so they fall to 0 in the second
        // line. InRead and InLinux are standing levels, 1 - 0 = 1 and 0 - 1 = -1, and repeat
        // unchanged.
        if (first) {
            // A list freed without reaching the kernel shows as -1 in it, not as a wrapped count.
            EXPECT_TRUE(contains(lines[0], "Read=   1 InRead=   1 Linux=   0 InLinux=  -1 Free=   1")) << lines[0];
            EXPECT_TRUE(contains(lines[1], "Read=   0 InRead=   1 Linux=   0 InLinux=  -1 Free=   0")) << lines[1];
            first = false;
        }
    }
}

} // namespace
