// The engine calls through the process's system-call group, answered by the
// kernel's XOR offload over the board's engine model: results against a
// byte-wise reference, the statistics, the caller's state while it waits,
// and the failure reports when the kernel refuses a request.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "abi/systemCallArgs.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/hostrequest/Dispatcher.h"
#include "ixo/zonemanager/XOREngine.h"
#include "ixo/zonemanager/XORStatistics.h"
#include "platform/vx/edrLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/ThreadRunner.h"

namespace {

using namespace zelko::abi;

// Engine calls come from the process's own threads, which its thread
// table knows.
void onProcessThread(const std::function<void()>& body, int priority = 150)
{
    // Priorities follow VxWorks, where a smaller number is more urgent, so the default of 150 is
    // less urgent than the 90 used further down.
    threadtest::runOnThread("tXorCaller", priority, body);
}

class XOREngine : public ::testing::Test {
protected:
    // The hook is global and outlives the test. Left in place, it would run in later tests and
    // write through pointers to locals that are gone.
    void TearDown() override { kernelstandin::beforeXorOffload = nullptr; }

    // A buffer of distinct contents, kept until the test ends.
    unsigned char* buffer(size_t length, size_t alignment = 32)
    {
        mStore.emplace_back(length + alignment);
        unsigned char* base = mStore.back().data();
        // Moves up to the next aligned address: a base 8 bytes past a 32-byte boundary moves by
        // 24. The outer modulo turns a shift of 32 into 0 for an aligned base. The shift is at
        // most alignment - 1, so the extra bytes allocated are enough.
        unsigned char* at = base + (alignment - reinterpret_cast<uintptr_t>(base) % alignment) % alignment;
        for (size_t i = 0; i < length; ++i) {
            // i * 131 alone repeats every 256 bytes in the low byte. The i >> 8 term makes
            // neighbouring 256-byte stretches differ, so data taken from the wrong stretch is
            // noticed. The seed makes successive buffers differ.
            at[i] = static_cast<unsigned char>((i * 131 + mSeed * 29 + (i >> 8)) & 0xFF);
        }
        ++mSeed;
        return at;
    }

    std::vector<unsigned char*> buffers(unsigned count, size_t length)
    {
        std::vector<unsigned char*> out;
        for (unsigned i = 0; i < count; ++i) {
            out.push_back(buffer(length));
        }
        return out;
    }

    static std::vector<unsigned char> reference(const std::vector<unsigned char*>& sources, size_t length)
    {
        std::vector<unsigned char> out(length, 0);
        for (const unsigned char* s : sources) {
            for (size_t i = 0; i < length; ++i) {
                out[i] ^= s[i];
            }
        }
        return out;
    }

    // Copies the bytes, so the result is a snapshot that later engine calls can't change.
    static std::vector<unsigned char> bytes(const unsigned char* at, size_t length) { return {at, at + length}; }

    std::deque<std::vector<unsigned char>> mStore;
    unsigned mSeed = 1;
};

struct XorCase {
    unsigned sources;
    unsigned long length;
};

TEST_F(XOREngine, AdmaXorMatchesTheByteWiseXorAlsoInPlace)
{
    const XorCase cases[] = {{1, 128}, {2, 4096}, {4, 65536}, {8, 4096}, {3, 128 * 1024}};
    for (const XorCase& c : cases) {
        std::vector<unsigned char*> sources = buffers(c.sources, c.length);
        unsigned char* dest = buffer(c.length);
        // Computed before either call, because the second one overwrites the last source. The
        // first call writes to a separate buffer, so both calls read the same inputs and must give
        // the same result.
        const std::vector<unsigned char> expected = reference(sources, c.length);
        onProcessThread([&] {
            EXPECT_EQ(admaXor(c.sources, sources.data(), dest, c.length).value, StatusCode::Success);
            EXPECT_EQ(admaXor(c.sources, sources.data(), sources.back(), c.length).value, StatusCode::Success);
        });
        EXPECT_EQ(bytes(dest, c.length), expected) << c.sources << " sources of " << c.length;
        EXPECT_EQ(bytes(sources.back(), c.length), expected) << "in place, " << c.sources << " sources";
    }
}

TEST_F(XOREngine, TheListAndPairFormsAreAdmaXor)
{
    std::vector<unsigned char*> sources = buffers(5, 4096);
    unsigned char* dest = buffer(4096);
    const std::vector<unsigned char> all = reference(sources, 4096);
    const std::vector<unsigned char> pair = reference({sources[0], sources[1]}, 4096);
    onProcessThread([&] {
        // The list form has to run first: the pair form writes its result over sources[1], which
        // is also one of the list's inputs.
        EXPECT_EQ(admaXorList(sources.data(), 5, dest, 4096).value, StatusCode::Success);
        EXPECT_EQ(admaXorPair(sources[0], sources[1], 4096).value, StatusCode::Success);
    });
    EXPECT_EQ(bytes(dest, 4096), all);
    EXPECT_EQ(bytes(sources[1], 4096), pair) << "b ^= a";
}

TEST_F(XOREngine, ChainedXorDoesEveryElementInOneRequestAndCountsItsShape)
{
    struct Element {
        unsigned sources;
        unsigned long length;
        bool inPlace;
    };
    const Element elements[] = {{1, 128, false}, {4, 4096, true}, {8, 65536, false}, {2, 256, false}};
    constexpr unsigned long kElements = std::size(elements);
    unsigned long counts[kElements];
    unsigned long lengths[kElements];
    unsigned char* dests[kElements];
    // One row of kXorSourcesPerElement pointers for each element. Rows shorter than that keep null
    // in their unused places, and counts tells how many entries of a row are valid.
    unsigned char* table[kElements * kXorSourcesPerElement] = {};
    std::vector<std::vector<unsigned char>> expected;
    for (unsigned long k = 0; k < kElements; ++k) {
        std::vector<unsigned char*> sources = buffers(elements[k].sources, elements[k].length);
        std::copy(sources.begin(), sources.end(), table + k * kXorSourcesPerElement);
        counts[k] = elements[k].sources;
        lengths[k] = elements[k].length;
        // An in-place element writes over its second source, so an element marked that way needs
        // at least two sources. Its reference is still right because the request is made after
        // this loop.
        dests[k] = elements[k].inPlace ? sources[1] : buffer(elements[k].length);
        expected.push_back(reference(sources, elements[k].length));
    }
    // The statistics are global and keep growing from test to test, so the checks compare against
    // these copies instead of absolute values.
    const LinearAccumulator perCall = xorElementsPerCall;
    const LinearAccumulator perLength = xorBufferLengths;
    const LinearAccumulator perSources = xorSourcesPerElement;
    const UINT32 hwSamples = xorHwTimings.mSamples;
    int offloads = 0;
    // The hook lambda captures nothing, so it reaches the local counter through a static pointer.
    static int* seen;
    seen = &offloads;
    // A chained request adds 1 and any other adds 100. A total of 1 therefore proves a single
    // chained request and nothing else; one stray request beside it would give 101.
    kernelstandin::beforeXorOffload = [](int slot) { *seen += slot == kChainedXorScSlot ? 1 : 100; };

    onProcessThread(
        [&] { EXPECT_EQ(chainedXor(kElements, counts, table, dests, lengths).value, StatusCode::Success); });
    EXPECT_EQ(offloads, 1) << "one chained request";
    for (unsigned long k = 0; k < kElements; ++k) {
        EXPECT_EQ(bytes(dests[k], lengths[k]), expected[k]) << "element " << k;
    }
    // The request is timed once however many elements it carries, while lengths and source counts
    // are sampled per element: one new timing sample against four length samples.
    EXPECT_EQ(xorHwTimings.mSamples, hwSamples + 1);
    EXPECT_EQ(xorElementsPerCall.mSamples, perCall.mSamples + 1);
    EXPECT_EQ(xorElementsPerCall.mTotal, perCall.mTotal + kElements);
    EXPECT_EQ(xorBufferLengths.mSamples, perLength.mSamples + kElements);
    EXPECT_EQ(xorBufferLengths.mTotal, perLength.mTotal + 128 + 4096 + 65536 + 256);
    EXPECT_EQ(xorBufferLengths.mBuckets[31], perLength.mBuckets[31] + kElements) << "every length is past 31";
    EXPECT_EQ(xorSourcesPerElement.mSamples, perSources.mSamples + kElements);
    EXPECT_EQ(xorSourcesPerElement.mTotal, perSources.mTotal + 1 + 4 + 8 + 2);
    EXPECT_EQ(xorSourcesPerElement.mBuckets[8], perSources.mBuckets[8] + 1);
}

// What the kernel sees of the caller while it waits, and what the caller
// has again afterwards.
struct CallerView {
    // The initial values differ from what the tests expect during a call, so a hook that never ran
    // makes the checks fail instead of passing on leftovers.
    Dispatcher::WorkerState state = Dispatcher::WorkerIdle;
    int priority = -1;
};

CallerView* gDuringCall;

// Runs on the calling thread before the offload does its work. Task id 0 means the current task in
// VxWorks, so both readings describe the thread that is waiting for the engine.
void recordCaller(int)
{
    gDuringCall->state = Dispatcher::GetCallerWorkerState();
    vx::taskPriorityGet(0, &gDuringCall->priority);
}

TEST_F(XOREngine, TheCallerWaitsAsXorPqWaitAtTheEngineCallsPriority)
{
    std::vector<unsigned char*> sources = buffers(2, 4096);
    unsigned char* dest = buffer(4096);
    unsigned long count = 2;
    unsigned long length = 4096;
    const Dispatcher::WorkerState before = static_cast<Dispatcher::WorkerState>(5);
    for (bool chained : {false, true}) {
        CallerView during;
        CallerView after;
        gDuringCall = &during;
        kernelstandin::beforeXorOffload = recordCaller;
        onProcessThread([&] {
            // A new state is set on the caller's thread first, so the check afterwards shows that
            // the call puts back what it found.
            Dispatcher::SetCallerWorkerState(before);
            StatusCode rc = chained ? chainedXor(1, &count, sources.data(), &dest, &length)
                                    : admaXor(count, sources.data(), dest, length);
            EXPECT_EQ(rc.value, StatusCode::Success);
            // Read on the same thread right after the call returns. The worker state and priority
            // belong to that thread, so reading them from the test's own thread would say nothing
            // about the caller.
            after.state = Dispatcher::GetCallerWorkerState();
            vx::taskPriorityGet(0, &after.priority);
        });
        EXPECT_EQ(during.state, Dispatcher::WorkerXorPqWait) << "chained " << chained;
        EXPECT_EQ(during.priority, kXorEngineCallPriority) << "chained " << chained;
        EXPECT_EQ(after.state, before) << "the previous state comes back";
        EXPECT_EQ(after.priority, 150);
    }
}

TEST_F(XOREngine, AMoreUrgentCallerKeepsItsPriority)
{
    std::vector<unsigned char*> sources = buffers(2, 128);
    CallerView during;
    gDuringCall = &during;
    kernelstandin::beforeXorOffload = recordCaller;
    // At 150 the caller is lifted to kXorEngineCallPriority for the wait. At 90 it is already more
    // urgent, and moving it to the engine call's priority would slow it down, so the value must
    // stay.
    onProcessThread([&] { EXPECT_EQ(admaXor(2, sources.data(), sources[0], 128).value, StatusCode::Success); }, 90);
    EXPECT_EQ(during.priority, 90);
}

struct MemsetCase {
    const char* name;
    unsigned long length;
    size_t offset; // past a 32-byte boundary
    bool onEngine;
};

TEST_F(XOREngine, HwMemsetFillsLargeAlignedBlocksOnTheEngineAndTheRestInSoftware)
{
    // The short case is a multiple of 32 bytes and aligned, yet stays in software because of its
    // size; 128 is the smallest length here that goes to the engine. The length 4112 is not a
    // multiple of 32, so size alone is not enough.
    const MemsetCase cases[] = {{"short", 96, 0, false},
                                {"unaligned address", 4096, 16, false},
                                {"unaligned length", 4096 + 16, 0, false},
                                {"aligned", 4096, 0, true},
                                {"smallest on the engine", 128, 0, true}};
    for (const MemsetCase& c : cases) {
        // buffer returns a 32-byte aligned address, so adding the offset sets the misalignment
        // exactly. The 64 extra bytes hold the tail that must survive the fill.
        unsigned char* block = buffer(c.length + c.offset + 64) + c.offset;
        const std::vector<unsigned char> tail = bytes(block + c.length, 64);
        static int memsets;
        // The counter is static so that the lambda can reach it without a capture. It therefore
        // keeps its value between cases and has to be cleared for each.
        memsets = 0;
        kernelstandin::beforeXorOffload = [](int slot) { memsets += slot == kHardwareMemsetScSlot ? 1 : 0; };
        onProcessThread([&] { EXPECT_EQ(hwMemset(block, 0xA5, c.length), block) << c.name; });
        EXPECT_EQ(memsets, c.onEngine ? 1 : 0) << c.name;
        EXPECT_EQ(bytes(block, c.length), std::vector<unsigned char>(c.length, 0xA5)) << c.name;
        EXPECT_EQ(bytes(block + c.length, 64), tail) << c.name << ": nothing past the end";
    }
}

TEST_F(XOREngine, HwMemset64LaysThePatternDownLowWordFirst)
{
    unsigned char* block = buffer(256);
    onProcessThread([&] { EXPECT_EQ(hwMemset64(block, 0x1122334455667788ull, 256), block); });
    // The low word 0x55667788 comes first, with its own low byte first, then 0x11223344 in the
    // same way. The block therefore repeats these eight bytes 32 times.
    const unsigned char eight[] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    for (size_t i = 0; i < 256; ++i) {
        ASSERT_EQ(block[i], eight[i % 8]) << "byte " << i;
    }
}

// The bracket feeds its sampler the call's ticks; a sampler that reads them
// shows one sample per call, converted by the sampler's own Add.
TEST_F(XOREngine, TheBracketAddsOneSamplePerCall)
{
    // Overrides the virtual Add to count the calls, then passes the ticks on to the base so that
    // xorHwTimings is still updated. Without forwarding, the sample count checked below would not
    // move.
    struct Ticks : XorEngineSampler {
        Ticks() : XorEngineSampler(&xorHwTimings) {}
        void Add(UINT64 ticks) override
        {
            ++calls;
            XorEngineSampler::Add(ticks);
        }
        int calls = 0;
    } sampler;
    const UINT32 samples = xorHwTimings.mSamples;
    onProcessThread([&] {
        int priority = 0;
        // Deliberately not the thread's real state: xorEngineCallStart must overwrite it with the
        // state it found, Idle on this new thread. xorEngineCallEnd then needs that same variable
        // to put the state back.
        INT32 previous = Dispatcher::WorkerActive;
        xorEngineCallStart(&priority, sampler, previous);
        EXPECT_EQ(Dispatcher::GetCallerWorkerState(), Dispatcher::WorkerXorPqWait);
        EXPECT_EQ(previous, Dispatcher::WorkerIdle) << "the state before the call";
        xorEngineCallEnd(&priority, sampler, previous);
        EXPECT_EQ(Dispatcher::GetCallerWorkerState(), Dispatcher::WorkerIdle);
    });
    EXPECT_EQ(sampler.calls, 1);
    EXPECT_EQ(xorHwTimings.mSamples, samples + 1);
}

// A refused request in lab mode, where the assertion report returns to the
// caller: the report's lines, the failure result, and the caller's state
// back.
struct FailureCase {
    const char* name;
    int (*fail)();
    std::vector<std::string> lines;
    const char* assertion;
};

// GoogleTest finds this overload by argument type and prints the name. Without it, the parameter
// would appear in test output as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The failure result, with the caller's worker state back and its code
// section ended after the report (which sets the reporting thread's
// priority itself).
int failedAndRestored(StatusCode rc)
{
    const bool restored = Dispatcher::GetCallerWorkerState() == Dispatcher::WorkerIdle &&
                          ThreadPriority::GetInstance()->GetCodePathPriority(0) == 0;
    return rc.value == StatusCode::InternalError && restored ? 0 : 2;
}

int failAdmaXor()
{
    static unsigned char a[128], b[128];
    // Nine sources, one more than the eight of the largest request that passes above. The report
    // lists them up to src[8], the ninth.
    unsigned char* sources[9] = {a, b, a, b, a, b, a, b, a};
    StatusCode rc = admaXor(9, sources, b, 128);
    return failedAndRestored(rc);
}

int failChainedXor()
{
    static unsigned char a[128], b[128];
    // The first element is well formed and the second has no sources, which makes the kernel
    // refuse the request. The report still has to list both elements, the empty one with
    // sourceCount=0.
    unsigned long counts[] = {2, 0};
    unsigned long lengths[] = {128, 128};
    unsigned char* dests[] = {b, a};
    unsigned char* sources[16] = {a, b};
    StatusCode rc = chainedXor(2, counts, sources, dests, lengths);
    return failedAndRestored(rc);
}

int failHwMemset()
{
    void* unmapped = reinterpret_cast<void*>(0x1000);
    // The fill returns its destination even when the request is refused, as memset would, so the
    // return value does not tell a caller about the failure. The assertion report is what shows
    // it.
    return hwMemset64(unmapped, 0x0102030405060708ull, 4096) == unmapped ? 0 : 2;
}

class XOREngineFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(XOREngineFailure, ARefusedRequestIsReportedAndAsserted)
{
    const FailureCase& c = GetParam();
    childtest::Outcome child = childtest::inChild([&c] {
        // Lab mode applies to the whole process, so it is set in a child and leaves the other
        // tests alone. It must be set before the call, or the assertion would not return to the
        // caller.
        vx::edrSystemDebugModeSet(TRUE);
        // Stays 1 if the body never gets to assign a result, which tells that apart from the 2 of
        // a wrong outcome.
        int result = 1;
        onProcessThread([&] { result = c.fail(); });
        return result;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, 0) << "InternalError and the state restored\n" << child.output;
    for (const std::string& line : c.lines) {
        EXPECT_NE(child.output.find(line), std::string::npos) << "lacks " << line << "\n" << child.output;
    }
    // The hwMemset64 case expects rc as 18446744073709551615, which is -1 printed as an unsigned
    // 64-bit number.
    EXPECT_NE(child.output.find(c.assertion), std::string::npos) << child.output;
    EXPECT_NE(child.output.find(std::string("Function   : ") + c.name + "\n"), std::string::npos) << child.output;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, XOREngineFailure,
    ::testing::Values(FailureCase{"admaXor",
                                  failAdmaXor,
                                  {"XORWindow: ADMA XOR failed. sourceCount=9, length=128, dest=",
                                   "XORWindow: src[8]="},
                                  "Assertion failed: false\n"},
                      FailureCase{"chainedXor",
                                  failChainedXor,
                                  {"XORWindow: Chained XOR failed. rc==-1, elements=2\n",
                                   "XORWindow: sourceCount=2, length=128, dest=", "XORWindow: src[1]=",
                                   "XORWindow: sourceCount=0, length=128, dest="},
                                  "Assertion failed: false\n"},
                      FailureCase{"hwMemset64",
                                  failHwMemset,
                                  {"XORWindow: Hardware memset failed. rc==-1, dest=0x1000, length=4096, "
                                   "pattern=72623859790382856\n"},
                                  "Assertion failed: rc (18446744073709551615) asserted to be  >= 0 (0)\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

} // namespace
