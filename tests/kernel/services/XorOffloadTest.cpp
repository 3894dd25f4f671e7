/*
 * Runs XOR chains and pattern fills through the offload and compares the memory with results
 * worked out by the processor. Request gathers operations into the parallel arrays that
 * chainedXorMV takes, while hardwareXorN covers a single operation; cpuXor supplies the expected
 * bytes and has to run first wherever the destination is also a source. The offload is initialised
 * once for the suite and the engine is reset before each test. Further tests cover refused
 * requests, the system-call records, callers on several threads, the flush decision, the console
 * checks and a bad lock index.
 */
#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/mman.h>
#include <thread>
#include <vector>

#include "kernel/board/quickVirtToPhysTable.h"
#include "kernel/services/ixoEngineServices.h"
#include "kernel/services/xorOffload.h"
#include "platform/board/xorEngine.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/shellLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DmaTestSupport.h"

namespace {

using dmatest::DmaMemory;

// One request as the storage process lays it out: per element a count, a
// length, a destination and eight source slots.
struct Request {
    std::vector<UINT32> counts;
    std::vector<UINT32> lengths;
    std::vector<void*> destinations;
    // One flat array with kXorSourcesMax slots per operation: source j of operation i is at index
    // i * 8 + j. The pointers are borrowed, so the buffers must outlive run().
    std::vector<void*> sources;
    std::vector<std::vector<UINT8>> expected;
    std::vector<std::vector<UINT8>> buffers;

    // Appends one operation to all four arrays, keeping them the same length. Three sources give a
    // count of 3, three pointers and five nulls, so the next operation still starts on a multiple
    // of eight.
    void add(const std::vector<void*>& srcs, void* dest, UINT32 length)
    {
        counts.push_back(static_cast<UINT32>(srcs.size()));
        lengths.push_back(length);
        destinations.push_back(dest);
        for (UINT32 j = 0; j < kXorSourcesMax; ++j) {
            sources.push_back(j < srcs.size() ? srcs[j] : nullptr);
        }
    }
    int run()
    {
        return chainedXorMV(static_cast<UINT32>(counts.size()), counts.data(), sources.data(), destinations.data(),
                            lengths.data());
    }
};

// Starts from zeros, and x ^ 0 is x, so a single source comes out as a plain copy; 0x5A and 0x0F
// give 0x55. The result is a separate vector that later writes to the sources do not change.
std::vector<UINT8> cpuXor(const std::vector<void*>& sources, UINT32 length)
{
    std::vector<UINT8> out(length, 0);
    for (void* s : sources) {
        for (UINT32 i = 0; i < length; ++i) {
            out[i] ^= static_cast<const UINT8*>(s)[i];
        }
    }
    return out;
}

class XorOffload : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ixoXORSystemInit();
        mvXorInit();
    }
    // Every test starts from a reset engine, including one that follows a test whose chain was
    // made to fail.
    void SetUp() override { vx::xorEngineReset(); }

    // Heap buffers of the given length with distinct contents.
    std::vector<void*> buffers(unsigned count, UINT32 length)
    {
        std::vector<void*> out;
        for (unsigned i = 0; i < count; ++i) {
            mHeap.emplace_back(length);
            // The seed advances with each buffer, so a source taken from the wrong slot or
            // operation gives different bytes.
            dmatest::fillPattern(mHeap.back().data(), length, mSeed++);
            out.push_back(mHeap.back().data());
        }
        return out;
    }

    // Owns the buffers until the fixture is destroyed. Tests hold only raw pointers into it, and
    // adding more buffers does not invalidate those already handed out.
    std::deque<std::vector<UINT8>> mHeap;
    UINT32 mSeed = 1;
};

TEST_F(XorOffload, ChainOfThirtyTwoOperationsOfOneToEightSourcesMatchesTheProcessor)
{
    Request request;
    std::vector<std::vector<UINT8>> expected;
    for (unsigned k = 0; k < kXorChainOperationsMax; ++k) {
        // Lengths run from 512 to 4480 bytes, no two alike, so a length applied to the wrong
        // operation shows up.
        UINT32 length = 512 + 128 * k;
        // Source counts cycle from 1 to 8: k = 7 gives eight sources and k = 8 starts again with
        // one.
        std::vector<void*> srcs = buffers(1 + k % kXorSourcesMax, length);
        expected.push_back(cpuXor(srcs, length));
        request.add(srcs, buffers(1, length)[0], length);
    }

    // The whole chain goes down in one call. Its arrays could not be trusted after a failure, so
    // the comparison is not attempted then.
    ASSERT_EQ(request.run(), 0);

    for (unsigned k = 0; k < kXorChainOperationsMax; ++k) {
        EXPECT_EQ(memcmp(request.destinations[k], expected[k].data(), request.lengths[k]), 0) << "operation " << k;
    }
}

TEST_F(XorOffload, OneSourceCopiesAndTheDestinationMayBeASource)
{
    std::vector<void*> one = buffers(1, 4096);
    void* dest = buffers(1, 4096)[0];
    ASSERT_EQ(hardwareXorN(1, one.data(), dest, 4096), 0);
    EXPECT_EQ(memcmp(dest, one[0], 4096), 0);

    std::vector<void*> pair = buffers(2, 4096);
    // Must be computed before the call: pair[1] is both second source and destination, and the
    // operation overwrites it.
    std::vector<UINT8> expected = cpuXor(pair, 4096);
    ASSERT_EQ(hardwareXorN(2, pair.data(), pair[1], 4096), 0);
    EXPECT_EQ(memcmp(pair[1], expected.data(), 4096), 0);
}

TEST_F(XorOffload, BuffersInTheRamMapXorByPhysicalAddress)
{
    DmaMemory mem(0x4000);
    // The pattern fills only the first three pages, which are the sources. The fourth is the
    // destination and is left alone, so a result there can only come from the engine.
    dmatest::fillPattern(mem.bytes(), 0x3000, 9);
    void* srcs[] = {mem.bytes(), mem.bytes() + 0x1000, mem.bytes() + 0x2000};
    std::vector<UINT8> expected = cpuXor({srcs[0], srcs[1], srcs[2]}, 0x1000);
    ASSERT_EQ(hardwareXorN(3, srcs, mem.bytes() + 0x3000, 0x1000), 0);
    EXPECT_EQ(memcmp(mem.bytes() + 0x3000, expected.data(), 0x1000), 0);
}

TEST_F(XorOffload, RequestsBeyondTheLimitsOrOutsideMemoryFail)
{
    // Mapped but without any access, so a table placed here has a plausible address that cannot be
    // read. The call has to return -1 rather than bring the test down.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    // One buffer more than the limit, so that in the case of nine sources all nine pointers are
    // real and only the count is wrong.
    std::vector<void*> srcs = buffers(kXorSourcesMax + 1, 4096);
    void* dest = buffers(1, 4096)[0];
    // Kept to show at the end that none of the refused calls wrote to the destination.
    std::vector<UINT8> before(static_cast<UINT8*>(dest), static_cast<UINT8*>(dest) + 4096);
    void* notMemory = reinterpret_cast<void*>(static_cast<uintptr_t>(vx::kDynamicTop - 0x1000 + vx::kMapVirtOffset));

    struct Case {
        const char* what;
        std::function<int()> call;
    };
    // Each entry spoils one thing. The calls are lambdas, so they run in the loop below, while the
    // buffers and the unreadable page still exist.
    const Case cases[] = {
        {"33 operations",
         [&] {
             Request r;
             for (int k = 0; k < 33; ++k) {
                 r.add({srcs[0]}, dest, 64);
             }
             return r.run();
         }},
        {"9 sources", [&] { return hardwareXorN(9, srcs.data(), dest, 4096); }},
        {"no source", [&] { return hardwareXorN(0, srcs.data(), dest, 4096); }},
        {"16 MiB and one byte", [&] { return hardwareXorN(1, srcs.data(), dest, kXorOperationBytesMax + 1); }},
        {"unreadable source table", [&] { return hardwareXorN(2, static_cast<void* const*>(page), dest, 4096); }},
        {"unreadable count table",
         [&] {
             UINT32 length = 4096;
             return chainedXorMV(1, static_cast<const UINT32*>(page), srcs.data(), &dest, &length);
         }},
        {"destination not memory", [&] { return hardwareXorN(1, srcs.data(), notMemory, 4096); }},
        {"source not memory",
         [&] {
             // The good source comes first, so checking only the first entry would let this
             // request through.
             void* bad[] = {srcs[0], notMemory};
             return hardwareXorN(2, bad, dest, 4096);
         }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), -1) << c.what;
    }
    // Refusal has to come before any data is moved. A chain of 33 that ran its first 32 operations
    // and then failed would be caught here.
    EXPECT_EQ(memcmp(dest, before.data(), 4096), 0);
    munmap(page, 4096);
}

// With a count of zero the tables must not be touched at all, so null pointers are acceptable.
TEST_F(XorOffload, NoOperationsIsNothingToDo) { EXPECT_EQ(chainedXorMV(0, nullptr, nullptr, nullptr, nullptr), 0); }

TEST_F(XorOffload, SourceRunningOutOfMemoryFailsTheChain)
{
    // Two pages of which the second is gone: a source in the first page
    // that runs on past it is not memory to the engine. Another thread (a
    // task starting, the sanitizer's own bookkeeping) may map a page into the
    // hole for a while, even only while the chain runs: the source is then
    // memory, so a try that passes shows nothing and is made again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto* pages =
            static_cast<UINT8*>(mmap(nullptr, 0x2000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(pages, MAP_FAILED);
        Request request;
        for (int k = 0; k < 8; ++k) {
            // The fifth of eight operations is the bad one: it starts at 0x800 and is 0x1000 long,
            // so it ends at 0x1800, half a page into the hole. One failure in the middle must fail
            // the whole chain.
            void* source = k == 4 ? static_cast<void*>(pages + 0x800) : buffers(1, 0x1000)[0];
            request.add({source}, buffers(1, 0x1000)[0], 0x1000);
        }
        // The hole is opened only after all buffers are allocated; otherwise one of those
        // allocations could be mapped into it.
        ASSERT_EQ(munmap(pages + 0x1000, 0x1000), 0);
        const int result = request.run();
        // Released before the result is looked at, so both a passing try and a failing one give
        // the page back.
        munmap(pages, 0x1000);
        if (result == -1) {
            return;
        }
    }
    FAIL() << "a source running past the end of its memory passed in every try";
}

TEST_F(XorOffload, MemsetRepeatsTheSixtyFourBitPattern)
{
    DmaMemory mem(0x3000);
    ASSERT_EQ(hardwareMemset(mem.bytes() + 8, 0x2000, 0x2222222211111111ull), 0);
    // The order in memory on a little-endian machine: the low word 0x11111111 comes first, then
    // 0x22222222.
    const UINT8 pattern[] = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22};
    for (UINT32 i = 0; i < 0x2000; ++i) {
        ASSERT_EQ(mem.bytes()[8 + i], pattern[i % 8]) << i;
    }
    // The bytes just before and just after the range must still be zero, which shows that the fill
    // neither starts early nor runs over.
    EXPECT_EQ(mem.bytes()[7], 0);
    EXPECT_EQ(mem.bytes()[8 + 0x2000], 0);

    // A length of zero succeeds and writes nothing: byte 0 would otherwise have become 0xFF.
    EXPECT_EQ(hardwareMemset(mem.bytes(), 0, 0xFF), 0);
    EXPECT_EQ(mem.bytes()[0], 0);
    static const UINT8 kReadOnly[64] = {};
    // The constant array lies in memory that cannot be written, so the fill must be refused with
    // -1.
    EXPECT_EQ(hardwareMemset(const_cast<UINT8*>(kReadOnly), sizeof(kReadOnly), 1), -1);
    EXPECT_EQ(hardwareMemset(mem.bytes(), kXorOperationBytesMax + 1, 1), -1);
}

TEST_F(XorOffload, SystemCallRecordsReachTheOffload)
{
    DmaMemory mem(0x2000);
    // The record carries the pattern as two words, low one first. Together they make
    // 0x2222222211111111.
    zelko::abi::hardwareMemsetScArgs fill{mem.bytes(), 0x1000, 0x11111111, 0x22222222};
    ASSERT_EQ(hardwareMemsetSc(&fill), 0);
    UINT64 word = 0;
    // Reads the last eight bytes of the 0x1000 filled, so a fill that stops short is noticed.
    memcpy(&word, mem.bytes() + 0xFF8, sizeof(word));
    EXPECT_EQ(word, 0x2222222211111111ull);

    std::vector<void*> srcs = buffers(2, 0x800);
    std::vector<UINT8> expected = cpuXor(srcs, 0x800);
    zelko::abi::admaXorScArgs single{2, srcs.data(), mem.bytes() + 0x1000, 0x800};
    ASSERT_EQ(admaXorSc(&single), 0);
    EXPECT_EQ(memcmp(mem.bytes() + 0x1000, expected.data(), 0x800), 0);

    Request request;
    // Writes right behind the previous result, at 0x1800 instead of 0x1000. The sources are
    // unchanged, so the same expected bytes apply.
    request.add(srcs, mem.bytes() + 0x1800, 0x800);
    zelko::abi::chainedXorScArgs chained{1, request.counts.data(), request.sources.data(), request.destinations.data(),
                                         request.lengths.data()};
    ASSERT_EQ(chainedXorSc(&chained), 0);
    EXPECT_EQ(memcmp(mem.bytes() + 0x1800, expected.data(), 0x800), 0);
}

TEST_F(XorOffload, ConcurrentCallersShareTheEngineChannel)
{
    constexpr int kCallers = 4;
    constexpr int kRounds = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
        // Buffers are made here and not in the threads, because the heap list and the seed have no
        // lock.
        std::vector<void*> srcs = buffers(3, 2048);
        void* dest = buffers(1, 2048)[0];
        std::vector<UINT8> expected = cpuXor(srcs, 2048);
        callers.emplace_back([srcs, dest, expected, &failures] {
            for (int round = 0; round < kRounds; ++round) {
                // Clears the last round's result, which would otherwise satisfy the comparison
                // even if the engine did nothing.
                memset(dest, 0, 2048);
                if (hardwareXorN(3, srcs.data(), dest, 2048) != 0 || memcmp(dest, expected.data(), 2048) != 0) {
                    ++failures;
                }
            }
        });
    }
    // The threads use the failure counter by reference, so all of them must have finished before
    // it is read or goes out of scope.
    for (std::thread& t : callers) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
}

// The quick translation table only grows, and the kernel's regions may
// have filled it: the test's ranges go into an empty one, and the table is
// put back as found (its ranges outlive the test's memory otherwise).
class QuickTableOfItsOwn {
public:
    // The member initialiser copies the whole table before the body empties it.
    QuickTableOfItsOwn() : mSaved(quickVirtToPhysTable) { emptied(); }
    ~QuickTableOfItsOwn()
    {
        // The count goes to zero while the entries are being rewritten and is stored last with
        // release order, so a reader that acquires the count sees complete entries.
        emptied();
        std::copy(std::begin(mSaved.quickVirtToPhys), std::end(mSaved.quickVirtToPhys),
                  std::begin(quickVirtToPhysTable.quickVirtToPhys));
        __atomic_store_n(&quickVirtToPhysTable.curValidTranslations, mSaved.curValidTranslations, __ATOMIC_RELEASE);
    }
    // A copy would put the saved table back a second time, possibly over newer entries.
    QuickTableOfItsOwn(const QuickTableOfItsOwn&) = delete;
    QuickTableOfItsOwn& operator=(const QuickTableOfItsOwn&) = delete;

private:
    // Only the count is cleared. The old entries stay in the array but no longer count as valid.
    static void emptied() { __atomic_store_n(&quickVirtToPhysTable.curValidTranslations, 0u, __ATOMIC_RELEASE); }

    QuickVirtToPhysTranslationTable mSaved;
};

TEST_F(XorOffload, FlushIsSkippedOnlyForMemoryMarkedWithTheTopAttributeBit)
{
    // Has to come before the ranges are added, so that there is room for them and no older range
    // answers for these addresses.
    QuickTableOfItsOwn table;
    DmaMemory marked(0x1000);
    DmaMemory plain(0x1000);
    ASSERT_EQ(addRangeToQuickVirtToPhysTranslationTableAttr(reinterpret_cast<UINT32>(marked.bytes()), 0x1000,
                                                            0x80000000 | vx::SD_ATTR_RW),
              1);
    ASSERT_EQ(
        addRangeToQuickVirtToPhysTranslationTableAttr(reinterpret_cast<UINT32>(plain.bytes()), 0x1000, vx::SD_ATTR_RW),
        1);
    // An address in the middle of the range, so matching only the start address would fail.
    EXPECT_TRUE(ShouldItSkipFlush(marked.bytes() + 0x800));
    EXPECT_FALSE(ShouldItSkipFlush(plain.bytes()));
    // This is the address of the object on the stack, not of the memory it manages. It is in
    // neither range, and an unknown address must be flushed.
    EXPECT_FALSE(ShouldItSkipFlush(&marked));
}

TEST_F(XorOffload, ConsoleChecksPass)
{
    EXPECT_EQ(hardwareXorNTest(8), 0);
    // Nine is one more than kXorSourcesMax, so the console check has to report failure.
    EXPECT_EQ(hardwareXorNTest(9), -1);
    EXPECT_EQ(hardwareMemsetTest(), 0);
    EXPECT_EQ(testXorCompare(), 0);
}

// More sources than memory holds is an allocation failure like any other,
// typed on the console as on a test's call.
TEST_F(XorOffload, ASourceCountTooLargeToAllocateIsAMallocFailure)
{
    EXPECT_EQ(testconsole::consoleOf([] {
                  EXPECT_EQ(vx::shellExecute("hardwareXorNTest 0x7FFFFFFF"), -1);
                  // Pushes out what stdio still holds while the console is being captured. The
                  // exact text also shows that the command stops after the failed allocation.
                  fflush(stdout);
              }),
              "Allocating 2147483647 src buffers\nHardware XOR test src malloc failed\n");
}

// A task that meets a bad lock index is stopped by the fatal-error policy
// and leaves the reason behind.
int lockBadIndex(_Vx_usr_arg_t done)
{
    // The fatal-error policy must stop the task inside this call. The flag is set only if the call
    // returns, which is what the test looks for.
    mvXorLock(1);
    reinterpret_cast<std::atomic<bool>*>(done)->store(true);
    return 0;
}

TEST_F(XorOffload, BadLockIndexIsFatalForTheCallingTask)
{
    std::atomic<bool> returned{false};
    TASK_ID task = vx::taskSpawn("tXorLockBad", 100, 0, 0x10000, reinterpret_cast<FUNCPTR>(lockBadIndex),
                                 reinterpret_cast<_Vx_usr_arg_t>(&returned));
    ASSERT_NE(task, TASK_ID_ERROR);
    // The task runs on its own, so the test waits for the suspension before it looks at the flag
    // or the log.
    ASSERT_TRUE(boardtest::eventually([task] { return vx::taskIsSuspended(task) == TRUE; }));
    EXPECT_FALSE(returned);
    std::vector<vx::EDR_ERROR_RECORD> log(vx::EDR_LOG_CAPACITY);
    int n = vx::edrErrorLogGet(log.data(), vx::EDR_LOG_CAPACITY);
    bool recorded = false;
    for (int i = 0; i < n; ++i) {
        // Both the task and the message have to match, since the log can hold records from other
        // tasks. If the log cannot be read, n is not positive and the loop finds nothing.
        recorded |= log[i].taskId == task && strcmp(log[i].msg, "mvXorLock: invalid channel index") == 0;
    }
    EXPECT_TRUE(recorded);
    // A suspended task does not end by itself, and it holds a pointer to a local variable of this
    // test.
    vx::taskDelete(task);
}

} // namespace
