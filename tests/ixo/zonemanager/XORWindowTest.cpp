// Parity over whole windows on the kernel's XOR offload (and the software
// forms): single, row and diagonal parity against a byte-wise reference
// for every column count, over scatter-gather windows whose segments do
// not line up; the engine requests the walk makes; a rebuild of a lost
// column; the failure reports when the engine fails; and the limits.
#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/DebugLevel.h"
#include "ixo/zonemanager/XOREngine.h"
#include "ixo/zonemanager/XORStatistics.h"
#include "ixo/zonemanager/XORWindow.h"
#include "platform/board/xorEngine.h"
#include "platform/vx/edrLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/ScatterWindows.h"

namespace {

using namespace paritytest;
using databuffertest::onProcessThread;

constexpr unsigned long kBlock = 1536;
// The engine channel the kernel's offload drives.
constexpr unsigned kOffloadChannel = 1;

// Engine requests by slot, as the kernel sees them.
std::atomic<int> admaCalls{0};
// Atomic because the hook increments the counters on the thread that calls the engine, while the
// test reads them from its own.
std::atomic<int> chainedCalls{0};
// The request (counted from 1) that the engine fails; 0 for none.
std::atomic<int> failRequest{0};

void countRequest(int slot)
{
    if (slot == zelko::abi::kAdmaXorScSlot) {
        ++admaCalls;
    } else if (slot == zelko::abi::kChainedXorScSlot) {
        ++chainedCalls;
    }
    // The current request is already counted here, so the sum is its number. With failRequest at
    // 2, the first request passes and the engine is armed just before the second one reaches it.
    if (admaCalls + chainedCalls == failRequest) {
        vx::xorEngineFailNext(kOffloadChannel, vx::kXorCauseParity);
    }
}

// Windows of one length, each in its own shape and contents.
struct Columns {
    Columns(unsigned count, unsigned long length, unsigned seed = 1)
    {
        // The pointers collected below refer to elements of this vector, so it must not grow after
        // construction: a reallocation would leave them dangling.
        windows.reserve(count);
        for (unsigned c = 0; c < count; ++c) {
            windows.emplace_back(length, seed + c, kShapes[(seed + c) % std::size(kShapes)]);
            // Keeps the contents as built, so the references stay right even if a call later
            // writes to one of the windows.
            flat.push_back(windows.back().Contents());
        }
        for (ScatterWindow& w : windows) {
            pointers.push_back(&w.window);
        }
    }

    std::vector<ScatterWindow> windows;
    std::vector<Bytes> flat;
    std::vector<DataWindow*> pointers;
};

class XORWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() { databuffertest::setUpPools(); }

    void SetUp() override
    {
        // Counters and hook are global, so each test starts them afresh. A count left over from
        // the previous test would also shift the request at which failRequest strikes.
        admaCalls = 0;
        chainedCalls = 0;
        failRequest = 0;
        kernelstandin::beforeXorOffload = countRequest;
    }
    void TearDown() override { kernelstandin::beforeXorOffload = nullptr; }
};

TEST_F(XORWindows, TheArrayFormIsTheByteWiseXorForEveryCount)
{
    // 12365 bytes is an odd length, so the last piece can't be a whole number of words. The seed
    // and the output's shape change with the count, which varies how the segments meet.
    const unsigned long length = 3 * 4096 + 77;
    for (unsigned count = 1; count <= kXORWindowInputsMax; ++count) {
        Columns inputs(count, length, count);
        ScatterWindow out(length, 99, kShapes[count % 3]);
        StatusCode rc;
        onProcessThread([&] { rc = out.window.XOR(inputs.pointers.data(), count); });
        EXPECT_EQ(rc.value, StatusCode::Success) << count;
        EXPECT_EQ(out.Contents(), xorOf(inputs.flat)) << count << " inputs";
    }
}

// One window's pieces: k panes of 128 bytes for the output, one segment
// for every input.
struct BatchCase {
    unsigned inputs;
    unsigned pieces;
    int requests;
};

TEST_F(XORWindows, TheArrayFormSendsUpTo32PiecesPerRequestAndOneRequestPerPass)
{
    // The counts fit a first pass of eight inputs and seven more for each later pass, where the
    // output is itself a source: 8 inputs take one pass, 9 and 15 take two, 16 take three. Each
    // pass needs pieces / 32 requests, rounded up, so 15 inputs with 33 pieces make 2 * 2 = 4.
    const BatchCase cases[] = {{2, 32, 1}, {2, 64, 2}, {2, 65, 3}, {8, 33, 2}, {9, 32, 2}, {15, 33, 4}, {16, 1, 3}};
    const Shape onePane{{1u << 20}, 1u << 16, 0};
    const Shape smallPanes{{128}, 1u << 16, 0};
    for (const BatchCase& c : cases) {
        const unsigned long length = c.pieces * 128ul;
        std::vector<ScatterWindow> inputs;
        // Needed for correctness here: pointers to the elements are taken while the vector is
        // still being filled, and a reallocation would invalidate the earlier ones.
        inputs.reserve(c.inputs);
        std::vector<DataWindow*> pointers;
        std::vector<Bytes> flat;
        for (unsigned i = 0; i < c.inputs; ++i) {
            inputs.emplace_back(length, i + 1, onePane);
            pointers.push_back(&inputs.back().window);
            flat.push_back(inputs.back().Contents());
        }
        ScatterWindow out(length, 50, smallPanes);
        // Cleared for each case because SetUp runs once for the whole test, not for each pass of
        // the loop.
        chainedCalls = 0;
        StatusCode rc;
        onProcessThread([&] { rc = XORWindow(out.window, pointers.data(), c.inputs); });
        EXPECT_EQ(rc.value, StatusCode::Success);
        EXPECT_EQ(chainedCalls, c.requests) << c.inputs << " inputs, " << c.pieces << " pieces";
        EXPECT_EQ(out.Contents(), xorOf(flat)) << c.inputs << " inputs, " << c.pieces << " pieces";
    }
}

TEST_F(XORWindows, OneWindowIntoAnotherIsOneEngineCallPerPieceCutAtEveryBoundary)
{
    const Shape one64K{{65536}, 65536, 0};
    ScatterWindow in(65536, 1, one64K);
    ScatterWindow out(65536, 2, kShapes[1]);
    // The form with a single input accumulates into the output, so the output's old contents
    // belong in the expected value and must be read before the call.
    const Bytes expected = xorOf({in.Contents(), out.Contents()});
    onProcessThread([&] { EXPECT_EQ(out.window.XOR(in.window).value, StatusCode::Success); });
    EXPECT_EQ(admaCalls, 16) << "sixteen 4 KiB segments against one of 64 KiB";
    EXPECT_EQ(out.Contents(), expected);

    // A second pair with two different shapes and a length of 20000 checks contents only, this
    // time through the free function.
    ScatterWindow odd(20000, 3, kShapes[2]);
    ScatterWindow into(20000, 4, kShapes[0]);
    const Bytes oddExpected = xorOf({odd.Contents(), into.Contents()});
    onProcessThread([&] { EXPECT_EQ(XORWindow(into.window, odd.window).value, StatusCode::Success); });
    EXPECT_EQ(into.Contents(), oddExpected);
}

struct SoftwareCase {
    unsigned sources;
    bool accumulate;
};

TEST_F(XORWindows, TheSoftwareFormsXorOrAccumulateEveryByteOfOddPieces)
{
    const SoftwareCase cases[] = {{2, false}, {2, true}, {3, false}, {3, true}};
    for (const SoftwareCase& c : cases) {
        Columns sources(c.sources, 9001, 7);
        ScatterWindow out(9001, 8, kShapes[4]);
        std::vector<Bytes> expected = sources.flat;
        // Without accumulate the old output must vanish; with it, the old output acts as one more
        // source. Reading it here, before the call, is what tells the two modes apart.
        if (c.accumulate) {
            expected.push_back(out.Contents());
        }
        DataWindow& a = *sources.pointers[0];
        DataWindow& b = *sources.pointers[1];
        // Called directly on the test's thread, without onProcessThread, since these forms make no
        // engine request. The count after the loop confirms that for all four cases.
        const StatusCode rc = c.sources == 2 ? out.window.XOR(a, b, c.accumulate)
                                             : out.window.XOR(a, b, *sources.pointers[2], c.accumulate);
        EXPECT_EQ(rc.value, StatusCode::Success);
        EXPECT_EQ(out.Contents(), xorOf(expected)) << c.sources << " sources, accumulate " << c.accumulate;
    }
    EXPECT_EQ(admaCalls + chainedCalls, 0) << "no engine";
}

TEST_F(XORWindows, EmptyWindowsSucceedWithoutTheEngineAndCountOneSampleEach)
{
    DataWindow empty;
    // The output has room for 4096 bytes while the inputs have none, so it is the empty input that
    // ends the work early. The timing sample is still added, once for each call.
    DataWindow out(4096, 0, 4096);
    DataWindow* inputs[] = {&empty, &empty};
    const UINT32 samples = xorTimings.mSamples;
    onProcessThread([&] {
        EXPECT_EQ(XORWindow(out, empty).value, StatusCode::Success);
        EXPECT_EQ(XORWindow(out, inputs, 2).value, StatusCode::Success);
    });
    EXPECT_EQ(admaCalls + chainedCalls, 0);
    EXPECT_EQ(xorTimings.mSamples, samples + 2);
}

TEST_F(XORWindows, RowAndDiagonalParityMatchTheReferenceForEveryDataColumnCount)
{
    // Stops one short of kXORWindowInputsMax because the row parity joins the data as an extra
    // column in the diagonal pass, which must itself stay within the limit.
    for (unsigned count = 1; count < kXORWindowInputsMax; ++count) {
        // Two full groups of count blocks for each column, so the diagonal pattern is also checked
        // past its first repetition. For two columns that is 2 * 2 * 1536 = 6144 bytes.
        const unsigned long length = 2 * count * kBlock;
        Columns data(count, length, count);
        ScatterWindow row(length, 70, kShapes[0]);
        ScatterWindow diagonal(length, 71, kShapes[2]);
        const UINT32 samples = xorTimings.mSamples;
        StatusCode rc;
        onProcessThread([&] { rc = row.window.XOR2D(diagonal.window, data.pointers.data(), count, kBlock); });
        ASSERT_EQ(rc.value, StatusCode::Success) << count;
        const Bytes rowParity = xorOf(data.flat);
        EXPECT_EQ(row.Contents(), rowParity) << count << " data columns";
        std::vector<Bytes> columns = data.flat;
        // The diagonal runs over the data columns and the row parity together. The reference uses
        // the parity computed here, not the row window, so an error in the first pass can't hide
        // one in the second.
        columns.push_back(rowParity);
        EXPECT_EQ(diagonal.Contents(), diagonalReference(columns, kBlock)) << count << " data columns";
        EXPECT_EQ(xorTimings.mSamples, samples + 3) << "its own and its two array XORs";
        if (count == 1) {
            EXPECT_EQ(diagonal.Contents(), data.flat[0]) << "one data column is its own diagonal parity";
        }
    }
}

TEST_F(XORWindows, DiagonalParityMatchesTheReferenceForEveryColumnCount)
{
    for (unsigned count = 2; count <= kXORWindowInputsMax; ++count) {
        // Here count includes the row parity column, so a group has count - 1 blocks. This matches
        // the row and diagonal test, where count data columns give groups of count blocks.
        const unsigned long length = 2 * (count - 1) * kBlock;
        Columns columns(count, length, count + 20);
        ScatterWindow out(length, 72, kShapes[3]);
        StatusCode rc;
        onProcessThread([&] { rc = out.window.XORDiagonal(columns.pointers.data(), count, kBlock); });
        ASSERT_EQ(rc.value, StatusCode::Success) << count;
        EXPECT_EQ(out.Contents(), diagonalReference(columns.flat, kBlock)) << count << " columns";
    }
}

// Single parity of six 64 KiB columns, then the third column lost and
// rebuilt from the parity and the other five, in both engine forms.
TEST_F(XORWindows, ALostColumnIsRebuiltFromTheParityAndTheOthers)
{
    constexpr unsigned long kColumn = 64 * 1024;
    Columns data(6, kColumn, 3);
    ScatterWindow parity(kColumn, 40, kShapes[2]);
    ScatterWindow rebuilt(kColumn, 41, kShapes[0]);
    ScatterWindow accumulated(kColumn, 42, kShapes[4]);
    // The parity comes first, followed by the five remaining columns, six windows in all. Their
    // XOR cancels each surviving column against its share in the parity and leaves column 2.
    std::vector<DataWindow*> survivors = {&parity.window};
    for (unsigned c = 0; c < 6; ++c) {
        if (c != 2) {
            survivors.push_back(data.pointers[c]);
        }
    }
    onProcessThread([&] { ASSERT_EQ(parity.window.XOR(data.pointers.data(), 6).value, StatusCode::Success); });
    // The accumulating rebuild starts from a copy of the parity, so the loop below begins at
    // survivor 1. Including survivor 0 would XOR the parity in twice and cancel it.
    fill(accumulated.window, parity.Contents());
    onProcessThread([&] {
        ASSERT_EQ(rebuilt.window.XOR(survivors.data(), 6).value, StatusCode::Success);
        for (unsigned c = 1; c < survivors.size(); ++c) {
            ASSERT_EQ(accumulated.window.XOR(*survivors[c]).value, StatusCode::Success);
        }
    });
    EXPECT_EQ(rebuilt.Contents(), data.flat[2]);
    EXPECT_EQ(accumulated.Contents(), data.flat[2]);
}

TEST_F(XORWindows, PQParityIsNotAvailable)
{
    Columns inputs(2, 4096);
    ScatterWindow p(4096, 5, kShapes[1]);
    ScatterWindow q(4096, 6, kShapes[1]);
    const Bytes before = p.Contents();
    StatusCode rc;
    const std::string out =
        testconsole::consoleOf([&] { rc = pqWindows(inputs.pointers.data(), p.window, q.window, 2, 0, 4096); });
    EXPECT_EQ(rc.value, StatusCode::InternalError);
    EXPECT_NE(out.find("pqWindow: Hardware PQ not support on this platform\n"), std::string::npos) << out;
    // The first and last places where the prefix occurs are the same, so the message was printed a
    // single time.
    EXPECT_EQ(out.find("pqWindow:"), out.rfind("pqWindow:")) << "once";
    // A refused call must leave the P window as it was, and the engine must see no request.
    EXPECT_EQ(p.Contents(), before);
    EXPECT_EQ(admaCalls + chainedCalls, 0);
}

TEST_F(XORWindows, TheDeveloperTraceFollowsTheDebugLevel)
{
    Columns data(2, 2 * 2 * kBlock);
    DataWindow row(4 * kBlock, 0, 4 * kBlock);
    DataWindow diagonal(4 * kBlock, 0, 4 * kBlock);
    const auto run = [&](unsigned long level) {
        const unsigned long saved = debugLevel;
        // Set before the capture starts and put back inside it, once the calls are done, so that
        // the second run starts from the initial level again.
        debugLevel = level;
        return testconsole::consoleOf([&] {
            onProcessThread([&] {
                EXPECT_EQ(XOR2DWindow(row, diagonal, data.pointers.data(), 2, kBlock).value, StatusCode::Success);
                // Recomputes the diagonal from just the two data columns, which makes the trace
                // for two source windows. The call before it goes through three, the data and the
                // row parity, hence the line with numSrcWindows = 3.
                EXPECT_EQ(XORDiagonalWindow(diagonal, data.pointers.data(), 2, kBlock).value, StatusCode::Success);
            });
            debugLevel = saved;
        });
    };
    EXPECT_EQ(run(debugLevel).find("XORWindow: "), std::string::npos) << "silent at the initial level";
    const std::string traced = run(debugLevel | kDebugLevelParity);
    for (const char* line : {"XORWindow: XOR2DWindow about to call XORWindow for horizontal parity\n",
                             "XORWindow: XOR2DWindow about to call buildXOR2DWindows\n",
                             "XORWindow: XOR2DWindow about to call XORWindow for diagonal parity\n",
                             "XORWindow: XORDiagonalWindow: adding inputWindow[1], length = 6144\n",
                             "XORWindow: XORDiagonalWindow: adding pOutputWindow[0], length = 0\n",
                             "XORWindow: XORDiagonalWindow about to call buildXOR2DWindows for 2 src windows\n",
                             "XORWindow: XORDiagonalWindow: resulting outputWindow[0], length = 6144\n",
                             "XORWindow: XOR2DWindow about to call XORWindow for diagonal parity for 2 src windows\n",
                             "+DataWindow: buildXOR2DWindows: numSrcWindows = 3\n"}) {
        EXPECT_NE(traced.find(line), std::string::npos) << "lacks " << line << traced;
    }
}

// A failing engine in lab mode, where the engine call's assertion report
// returns: the status, the window function's own report, and what the
// output holds.
struct FailureCase {
    const char* name;
    int failAt;
    // Runs the call and tells whether its outputs are as they must be.
    bool (*call)();
    const char* report;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Carries the status out of the thread body, so that a failure case can combine it with checks on
// the outputs in a single expression.
StatusCode onEngineThread(const std::function<StatusCode()>& call)
{
    StatusCode rc;
    onProcessThread([&] { rc = call(); });
    return rc;
}

bool failIntoAnother()
{
    ScatterWindow in(4 * 4096, 1, kShapes[1]);
    ScatterWindow out(4 * 4096, 2, kShapes[1]);
    const Bytes before = out.Contents();
    const StatusCode rc = onEngineThread([&] { return XORWindow(out.window, in.window); });
    // The output is cut into four 4 KiB segments, so a complete walk would make four requests. A
    // count of 1 shows that it stops at the failure, and the unchanged output shows that the
    // failed request wrote nothing.
    return rc.value == StatusCode::InternalError && out.Contents() == before && admaCalls == 1;
}

bool failArray(unsigned pieces)
{
    const Shape onePane{{1u << 20}, 1u << 16, 0};
    ScatterWindow a(pieces * 128ul, 1, onePane);
    ScatterWindow b(pieces * 128ul, 2, onePane);
    // Panes of 128 bytes make the number of pieces equal the number of output panes, which is how
    // the caller decides where the requests are split.
    ScatterWindow out(pieces * 128ul, 3, Shape{{128}, 4096, 0});
    DataWindow* inputs[] = {&a.window, &b.window};
    const StatusCode rc = onEngineThread([&] { return XORWindow(out.window, inputs, 2); });
    return rc.value == StatusCode::InternalError;
}

bool failFullBatch() { return failArray(32); }
// 32 pieces fill the first request and the thirty-third goes out alone in a second one. The count
// of 2 makes sure the failure came from that remainder, which is sent after the main walk.
bool failLastBatch() { return failArray(33) && chainedCalls == 2; }

// The row parity fails first (the diagonal stays as it was), or the
// diagonal parity after it.
bool fail2D(bool diagonalUntouched)
{
    Columns data(3, 2 * 3 * kBlock);
    ScatterWindow row(2 * 3 * kBlock, 10, kShapes[0]);
    ScatterWindow diagonal(2 * 3 * kBlock, 11, kShapes[0]);
    const Bytes before = diagonal.Contents();
    const StatusCode rc =
        onEngineThread([&] { return XOR2DWindow(row.window, diagonal.window, data.pointers.data(), 3, kBlock); });
    // The diagonal is compared only when the row parity fails, since then its pass must not have
    // begun. When the diagonal pass itself fails, its contents are left unchecked.
    return rc.value == StatusCode::InternalError && (!diagonalUntouched || diagonal.Contents() == before);
}

bool failRowParity() { return fail2D(true); }
// The first request is the row parity and the second the diagonal. Two in total show that the
// failure struck the second pass and that no request followed it.
bool failDiagonalParity() { return fail2D(false) && chainedCalls == 2; }

bool failDiagonal()
{
    Columns columns(4, 2 * 3 * kBlock);
    ScatterWindow out(2 * 3 * kBlock, 10, kShapes[0]);
    const StatusCode rc =
        onEngineThread([&] { return XORDiagonalWindow(out.window, columns.pointers.data(), 4, kBlock); });
    return rc.value == StatusCode::InternalError;
}

// The process reads its mode once, when the pools are set up.
class XORWindowFailure : public XORWindows, public ::testing::WithParamInterface<FailureCase> {
protected:
    static void SetUpTestSuite()
    {
        // Parent and child both come through here, but only the child switches to lab mode. The
        // switch has to precede the pool setup, after which it would no longer be noticed.
        if (childtest::isChild()) {
            vx::edrSystemDebugModeSet(TRUE);
        }
        XORWindows::SetUpTestSuite();
    }
};

TEST_P(XORWindowFailure, AFailedEngineCallIsReportedAndReturned)
{
    const FailureCase& c = GetParam();
    childtest::Outcome child = childtest::inChild([&c] {
        // Set inside the child, after SetUp has cleared it, so the parent's engine is never armed.
        // Exit code 2 means the status, the outputs or the number of requests was wrong.
        failRequest = c.failAt;
        return c.call() ? 0 : 2;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, 0) << "InternalError and the outputs as they must be\n" << child.output;
    EXPECT_NE(child.output.find(c.report), std::string::npos) << "lacks " << c.report << "\n" << child.output;
}

// Shared by two cases: XORDiagonalWindow called on its own is expected to report with this same
// text, which names XOR2DWindow.
constexpr const char* kDiagonalFailed =
    "XORWindow: XOR2DWindow failed to generate diagonal parity - StatusCode=StatusCode::InternalError\n";

INSTANTIATE_TEST_SUITE_P(
    Forms, XORWindowFailure,
    ::testing::Values(FailureCase{"intoAnother", 1, failIntoAnother, "XORWindow: XOR failed\n"},
                      FailureCase{"fullBatch", 1, failFullBatch, "XORWindow: Chained XOR failed\n"},
                      FailureCase{"lastBatch", 2, failLastBatch, "XORWindow: Chained XOR failed\n"},
                      FailureCase{"horizontal", 1, failRowParity,
                                  "XORWindow: XOR2DWindow failed to generate horizontal parity - "
                                  "StatusCode=StatusCode::InternalError\n"},
                      FailureCase{"diagonal", 2, failDiagonalParity, kDiagonalFailed},
                      FailureCase{"diagonalOnly", 1, failDiagonal, kDiagonalFailed}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

class XORWindowLimitsDeathTest : public DeathTestFixture {
protected:
    static void SetUpTestSuite() { databuffertest::setUpPools(); }
};

TEST_F(XORWindowLimitsDeathTest, CountsBeyondTheTablesAreAssertions)
{
    const auto call = [](auto fn) {
        // Death tests match their pattern against stderr alone, so the assertion report on stdout
        // has to be redirected before the call.
        sendStdoutToStderr();
        // One window more than the limit, so even the call with too many inputs has a valid
        // pointer for each. The windows are empty, and windows[0] doubles as the output, since the
        // assertion has to stop the call before any work.
        std::vector<DataWindow> windows(kXORWindowInputsMax + 1);
        std::vector<DataWindow*> pointers;
        for (DataWindow& w : windows) {
            pointers.push_back(&w);
        }
        fn(windows[0], pointers.data());
    };
    const auto dies = ::testing::ExitedWithCode(kAssertExitStatus);
    // The (.|\n)* parts let the pieces of the condition stand on different lines of the report.
    EXPECT_EXIT(call([](DataWindow& out, DataWindow** in) { (void)XORWindow(out, in, kXORWindowInputsMax + 1); }), dies,
                "count(.|\n)*<=(.|\n)*kXORWindowInputsMax");
    EXPECT_EXIT(call([](DataWindow& out, DataWindow** in) { (void)XORWindow(out, in, 0); }), dies, "count(.|\n)*>=");
    // The limit is strict here, unlike the array form: kXORWindowInputsMax data columns plus the
    // row parity would be one column too many for the diagonal pass.
    EXPECT_EXIT(
        call([](DataWindow& out, DataWindow** in) { (void)XOR2DWindow(out, out, in, kXORWindowInputsMax, kBlock); }),
        dies, "count(.|\n)*<(.|\n)*kXORWindowInputsMax");
    // One column is refused because a diagonal needs at least one data column beside the row
    // parity; with a single column a group would have 1 - 1 = 0 blocks.
    EXPECT_EXIT(call([](DataWindow& out, DataWindow** in) { (void)XORDiagonalWindow(out, in, 1, kBlock); }), dies,
                "count(.|\n)*>=");
}

} // namespace
