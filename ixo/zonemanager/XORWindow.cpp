/*
 * Computes row and diagonal parity over data windows whose segments need not line up. A
 * SegmentWalk keeps one cursor per window and hands each common contiguous piece to a callback,
 * with the output's address last. The single-input form runs the engine on each piece at once, the
 * array form queues pieces in an ArrayXor that must be sent once more after the walk, and the
 * named-source forms use softwarePiece. The diagonal functions build panes over the columns and
 * give those to the array form, so the columns must hold their final bytes first. A failed piece
 * ends the call and leaves earlier output written.
 */
#include "ixo/zonemanager/XORWindow.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <ostream>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/DbgStream.h"
#include "ixo/foundation/DebugLevel.h"
#include "ixo/foundation/ManualPerfSampler.h"
#include "ixo/foundation/Trace.h"
#include "ixo/memory/DataWindowCursor.h"
#include "ixo/zonemanager/XORBlock.h"
#include "ixo/zonemanager/XOREngine.h"
#include "ixo/zonemanager/XORStatistics.h"

namespace {

constexpr const char* kModule = "XORWindow";
constexpr unsigned long kWord = 4;
// The inputs and the output of one call.
constexpr unsigned int kWindowsMax = kXORWindowInputsMax + 1;

// Engine passes over one piece of the array form: the first takes eight
// inputs, every further one the output and up to seven more.
constexpr unsigned int passesFor(unsigned int count)
{
    // The second branch rounds (count - 8) / 7 up. A count of 9 gives 1 + 7 / 7 = 2 passes, 15
    // still gives 1 + 13 / 7 = 2, and 16 gives 1 + 14 / 7 = 3.
    return count <= kXorSourcesPerElement ? 1 : 1 + (count - 2) / (kXorSourcesPerElement - 1);
}
// passesFor never falls as the count grows, so its value at the input limit is enough batches for
// every permitted count.
constexpr unsigned int kPassesMax = passesFor(kXORWindowInputsMax);

std::ostream& line() { return dbgStream << kModule << ": "; }

void report(const char* text) { line() << text << std::flush; }

void reportStatus(const char* text, StatusCode rc) { line() << text << rc.Dump() << "\n" << std::flush; }

bool tracing() { return debugLineOn(kDebugLevelParity, kDebugModuleXORWindow); }

void trace(const char* text)
{
    if (tracing()) {
        report(text);
    }
}

void traceLengths(const char* text, DataWindow* const* windows, unsigned int count)
{
    if (!tracing()) {
        return;
    }
    for (unsigned int i = 0; i < count; ++i) {
        line() << text << "[" << i << "], length = " << windows[i]->GetLength() << "\n" << std::flush;
    }
}

// The call's duration goes to xorTimings on every way out.
class CallTiming {
public:
    // Functions declare this object before their count checks, so a refused call is timed too. A
    // window function that calls another adds a sample for each: XOR2DWindow that succeeds yields
    // three, its own one containing the other two.
    CallTiming() { mSampler.start(); }
    ~CallTiming() { mSampler.stop(); }
    // A copy would stop a sampler of its own at destruction and count the same call twice.
    CallTiming(const CallTiming&) = delete;
    CallTiming& operator=(const CallTiming&) = delete;

private:
    ManualPerfSamplerForcedGeneric<PerfAccumulator> mSampler{&xorTimings};
};

// The windows of one call walked in step, the inputs in order and the
// output last: each piece is the longest run contiguous in all of them.
class SegmentWalk {
public:
    // The count includes the output and must not exceed kWindowsMax, the size of the cursor array;
    // nothing here checks it.
    SegmentWalk(DataWindow* const* windows, unsigned int count) : mCount(count)
    {
        for (unsigned int i = 0; i < count; ++i) {
            mCursors[i].emplace(*windows[i], "itSegment != itSegmentEnd", 1);
        }
    }

    // Calls piece(addresses, n) until total bytes are done or a piece fails.
    template <class Piece>
    StatusCode Run(unsigned long total, Piece piece)
    {
        // The addresses are overwritten for the next piece, so a callback that defers its work has
        // to copy them, as ChainedBatch does.
        UINT8* at[kWindowsMax];
        for (unsigned long done = 0; done < total;) {
            // The piece starts as all that remains and shrinks to the shortest run. With 4096
            // bytes to go and runs of 1024, 3000 and 4096 left, n is 1024, and only the first
            // cursor reaches the end of its run.
            unsigned long n = total - done;
            for (unsigned int i = 0; i < mCount; ++i) {
                at[i] = mCursors[i]->At();
                n = std::min(n, mCursors[i]->Left());
            }
            const StatusCode rc = piece(at, n);
            if (rc.failed()) {
                return rc;
            }
            // All cursors move by the same n, which keeps them at one offset. Every window
            // therefore has to cover the total, though that is taken from the first input alone.
            for (unsigned int i = 0; i < mCount; ++i) {
                mCursors[i]->Advance(n);
            }
            done += n;
        }
        return StatusCode::Success;
    }

private:
    // Only the first mCount entries hold a cursor; optional lets the array exist before the
    // windows are known.
    std::optional<WindowCursor> mCursors[kWindowsMax];
    unsigned int mCount;
};

// The tables of one chained engine request.
class ChainedBatch {
public:
    bool Full() const { return mSize == kXorElementsMax; }

    // There is no bounds check: the batch must not be full, and count must not exceed
    // kXorSourcesPerElement, or the element would spill into the next one's slots.
    void Add(UINT8* const* sources, unsigned long count, UINT8* dest, unsigned long length)
    {
        // Each element owns a fixed group of eight slots however few it uses, the layout
        // chainedXor expects. Element 3 starts at slot 24 even if element 2 has only two sources.
        std::copy(sources, sources + count, mSources + mSize * kXorSourcesPerElement);
        mCounts[mSize] = count;
        mDests[mSize] = dest;
        mLengths[mSize] = length;
        ++mSize;
    }

    StatusCode Send()
    {
        // When the piece count is a multiple of 32, the last full batch has already gone out
        // during the walk, and the closing Send finds nothing to do.
        if (mSize == 0) {
            return StatusCode::Success;
        }
        const StatusCode rc = chainedXor(mSize, mCounts, mSources, mDests, mLengths);
        // The batch is emptied whether or not the engine succeeded, so a failed request is not
        // sent again.
        mSize = 0;
        if (rc.failed()) {
            report("Chained XOR failed\n");
        }
        return rc;
    }

private:
    unsigned long mSize = 0;
    unsigned long mCounts[kXorElementsMax];
    unsigned char* mSources[kXorElementsMax * kXorSourcesPerElement];
    unsigned char* mDests[kXorElementsMax];
    unsigned long mLengths[kXorElementsMax];
};

// The array form's pieces, one element per pass. A pass's elements need the
// outputs of the pass before, so each pass is its own request, sent after
// the one before it.
class ArrayXor {
public:
    explicit ArrayXor(unsigned int count) : mCount(count), mPasses(passesFor(count)) {}

    // at holds the inputs' pieces, then the output's.
    StatusCode Add(UINT8* const* at, unsigned long n)
    {
        // A count of 17 makes three passes: inputs 0 to 7; the output with inputs 8 to 14; the
        // output with inputs 15 and 16.
        UINT8* out = at[mCount];
        const unsigned int first = std::min<unsigned int>(mCount, kXorSourcesPerElement);
        mBatches[0].Add(at, first, out, n);
        for (unsigned int pass = 1, next = first; pass < mPasses; ++pass) {
            // The output goes in as the first source because it carries the XOR of all inputs
            // folded in by earlier passes. Without it this pass would overwrite their result.
            UINT8* sources[kXorSourcesPerElement] = {out};
            const unsigned int more = std::min<unsigned int>(mCount - next, kXorSourcesPerElement - 1);
            std::copy(at + next, at + next + more, sources + 1);
            mBatches[pass].Add(sources, more + 1, out, n);
            next += more;
        }
        // Each piece adds one element to every batch in use, so the batches fill together and the
        // first one's state speaks for all.
        return mBatches[0].Full() ? Send() : StatusCode(StatusCode::Success);
    }

    StatusCode Send()
    {
        for (unsigned int pass = 0; pass < mPasses; ++pass) {
            // After a failure the later batches keep their elements, so the object must not be
            // added to or sent again. XORWindow drops it in that case.
            const StatusCode rc = mBatches[pass].Send();
            if (rc.failed()) {
                return rc;
            }
        }
        return StatusCode::Success;
    }

private:
    unsigned int mCount;
    unsigned int mPasses;
    ChainedBatch mBatches[kPassesMax];
};

// The software primitives work in whole words; the last bytes of a piece
// that is not are finished here, byte by byte.
StatusCode softwarePiece(UINT8* const* at, unsigned int sources, unsigned long n, bool accumulate)
{
    // The sources come first in the array, so the index equal to their number is the output.
    UINT8* out = at[sources];
    // For n = 10 the primitive gets 8 bytes and the loop below handles bytes 8 and 9. Pieces are
    // cut at segment ends, so such a tail can occur in the middle of a window as well as at its
    // end.
    const unsigned long words = n - n % kWord;
    StatusCode rc = StatusCode::Success;
    // Two and three are the only source counts the callers pass; anything but two is taken as
    // three.
    if (sources == 2) {
        rc = accumulate ? XORBlockAccumulate(at[0], at[1], out, words) : XORBlock(at[0], at[1], out, words);
    } else {
        rc = accumulate ? XORBlockAccumulate(at[0], at[1], at[2], out, words)
                        : XORBlock(at[0], at[1], at[2], out, words);
    }
    if (rc.failed()) {
        return rc;
    }
    for (unsigned long i = words; i < n; ++i) {
        // When accumulating, the old output byte is the starting value, so it has to be read
        // before the store at the end of the step.
        UINT8 value = accumulate ? out[i] : 0;
        for (unsigned int s = 0; s < sources; ++s) {
            value ^= at[s][i];
        }
        out[i] = value;
    }
    return rc;
}

StatusCode softwareXor(DataWindow& out, std::initializer_list<DataWindow*> sources, bool accumulate)
{
    CallTiming timing;
    // Room for three sources and the output, the largest form that calls this.
    DataWindow* windows[4];
    std::copy(sources.begin(), sources.end(), windows);
    const unsigned int count = static_cast<unsigned int>(sources.size());
    windows[count] = &out;
    SegmentWalk walk(windows, count + 1);
    // The first source's length decides how much is done; the lengths of the others are not
    // compared with it.
    return walk.Run(windows[0]->GetLength(), [&](UINT8* const* at, unsigned long n) {
        const StatusCode rc = softwarePiece(at, count, n, accumulate);
        if (rc.failed()) {
            report("XOR failed\n");
        }
        return rc;
    });
}

// The diagonal windows of n columns: panes over the columns' own stores.
class DiagonalWindows {
public:
    // n columns yield n - 1 windows. The callers keep columns between 2 and kXORWindowInputsMax; 0
    // would wrap the count, and more would overrun the arrays.
    explicit DiagonalWindows(unsigned int columns) : mCount(columns - 1)
    {
        for (unsigned int i = 0; i < mCount; ++i) {
            // The pointers lead into this object's own windows, so a copy of it would still point
            // at the original's.
            mPointers[i] = &mWindows[i];
        }
    }

    void Build(DataWindow** columns, unsigned long blockSize)
    {
        // The builder takes the number of columns, one more than the number of windows it fills.
        DataWindow::buildXOR2DWindows(blockSize, columns, mPointers, mCount + 1);
    }

    DataWindow** Windows() { return mPointers; }
    unsigned int Count() const { return mCount; }

private:
    unsigned int mCount;
    DataWindow mWindows[kXORWindowInputsMax - 1];
    DataWindow* mPointers[kXORWindowInputsMax - 1] = {};
};

// out = the XOR of the built diagonal windows.
StatusCode diagonalParity(DataWindow& out, DiagonalWindows& diagonals)
{
    // The array form takes its length from the first diagonal window, so the windows must have
    // been built before this call.
    const StatusCode rc = XORWindow(out, diagonals.Windows(), diagonals.Count());
    if (rc.failed()) {
        reportStatus("XOR2DWindow failed to generate diagonal parity - StatusCode=", rc);
    }
    return rc;
}

// Outside its limits a count would overrun the fixed tables.
bool countWithin(unsigned int count, unsigned int low, unsigned int high) { return count >= low && count <= high; }

} // namespace

StatusCode XORWindow(DataWindow& out, DataWindow& in)
{
    CallTiming timing;
    DataWindow* windows[] = {&in, &out};
    SegmentWalk walk(windows, 2);
    return walk.Run(in.GetLength(), [](UINT8* const* at, unsigned long n) {
        // The output piece is both second source and destination, which makes this an
        // accumulation: the output's old content takes part in the result.
        UINT8* sources[] = {at[0], at[1]};
        const StatusCode rc = admaXor(2, sources, at[1], n);
        if (rc.failed()) {
            report("XOR failed\n");
        }
        return rc;
    });
}

StatusCode XORWindow(DataWindow& out, DataWindow** inputs, unsigned int count)
{
    CallTiming timing;
    IXO_ASSERT_CMP("count", count, >=, "1", 1u);
    IXO_ASSERT_CMP("count", count, <=, "kXORWindowInputsMax", kXORWindowInputsMax);
    // The count is tested again after the assertions, so the limit on the fixed tables holds even
    // if an assertion returns.
    if (!countWithin(count, 1, kXORWindowInputsMax)) {
        return StatusCode::InternalError;
    }
    DataWindow* windows[kWindowsMax];
    std::copy(inputs, inputs + count, windows);
    windows[count] = &out;
    SegmentWalk walk(windows, count + 1);
    ArrayXor batches(count);
    // Success from the walk means only that the pieces were queued and the full batches sent. With
    // 40 pieces, 32 go to the engine during the walk and the last 8 in the closing Send. After a
    // failed walk nothing more is sent, and the output is partly written.
    const StatusCode rc =
        walk.Run(inputs[0]->GetLength(), [&batches](UINT8* const* at, unsigned long n) { return batches.Add(at, n); });
    return rc.failed() ? rc : batches.Send();
}

StatusCode XORWindow(DataWindow& out, DataWindow& a, DataWindow& b, bool accumulate)
{
    return softwareXor(out, {&a, &b}, accumulate);
}

StatusCode XORWindow(DataWindow& out, DataWindow& a, DataWindow& b, DataWindow& c, bool accumulate)
{
    return softwareXor(out, {&a, &b, &c}, accumulate);
}

StatusCode XORDiagonalWindow(DataWindow& out, DataWindow** inputs, unsigned int count, unsigned long blockSize)
{
    CallTiming timing;
    // One column would give no diagonal windows, and the array form needs at least one input.
    IXO_ASSERT_CMP("count", count, >=, "2", 2u);
    IXO_ASSERT_CMP("count", count, <=, "kXORWindowInputsMax", kXORWindowInputsMax);
    if (!countWithin(count, 2, kXORWindowInputsMax)) {
        return StatusCode::InternalError;
    }
    traceLengths("XORDiagonalWindow: adding inputWindow", inputs, count);
    DiagonalWindows diagonals(count);
    traceLengths("XORDiagonalWindow: adding pOutputWindow", diagonals.Windows(), diagonals.Count());
    if (tracing()) {
        line() << "XORDiagonalWindow about to call buildXOR2DWindows for " << count << " src windows\n" << std::flush;
    }
    // The panes must be built before they are XORed, and the columns have to stay in place until
    // the parity is done because the panes refer to their bytes.
    diagonals.Build(inputs, blockSize);
    traceLengths("XORDiagonalWindow: resulting outputWindow", diagonals.Windows(), diagonals.Count());
    if (tracing()) {
        line() << "XOR2DWindow about to call XORWindow for diagonal parity for " << count << " src windows\n"
               << std::flush;
    }
    return diagonalParity(out, diagonals);
}

StatusCode XOR2DWindow(DataWindow& horizontal, DataWindow& diagonal, DataWindow** inputs, unsigned int count,
                       unsigned long blockSize)
{
    CallTiming timing;
    IXO_ASSERT_CMP("count", count, >=, "1", 1u);
    // The bound is strict because the row parity joins the data as one more column: count + 1 may
    // not exceed kXORWindowInputsMax.
    IXO_ASSERT_CMP("count", count, <, "kXORWindowInputsMax", kXORWindowInputsMax);
    if (!countWithin(count, 1, kXORWindowInputsMax - 1)) {
        return StatusCode::InternalError;
    }
    trace("XOR2DWindow about to call XORWindow for horizontal parity\n");
    // Row parity has to be complete before the diagonal pass, which reads it as a column. If it
    // fails, the diagonal window is left untouched.
    const StatusCode rc = XORWindow(horizontal, inputs, count);
    if (rc.failed()) {
        reportStatus("XOR2DWindow failed to generate horizontal parity - StatusCode=", rc);
        return rc;
    }
    // The caller's array has no slot for the row parity, so the pointers are copied to a local one
    // and the parity is added last.
    DataWindow* columns[kXORWindowInputsMax];
    std::copy(inputs, inputs + count, columns);
    columns[count] = &horizontal;
    trace("XOR2DWindow about to call buildXOR2DWindows\n");
    // Four data columns make five with the row parity, and so four diagonal windows.
    DiagonalWindows diagonals(count + 1);
    diagonals.Build(columns, blockSize);
    trace("XOR2DWindow about to call XORWindow for diagonal parity\n");
    return diagonalParity(diagonal, diagonals);
}

StatusCode pqWindows(DataWindow**, DataWindow&, DataWindow&, unsigned int, unsigned int, unsigned int)
{
    coutTrace << "pqWindow: Hardware PQ not support on this platform" << std::endl;
    return StatusCode::InternalError;
}

// The data window's parity members: these routines with the window as the
// output.
StatusCode DataWindow::XOR(DataWindow** sources, unsigned int n) { return XORWindow(*this, sources, n); }

StatusCode DataWindow::XOR(DataWindow& other) { return XORWindow(*this, other); }

// This window receives the row parity and the argument the diagonal one, so one call fills both.
StatusCode DataWindow::XOR2D(DataWindow& diagonal, DataWindow** sources, unsigned int n, unsigned long stripeBlockSize)
{
    return XOR2DWindow(*this, diagonal, sources, n, stripeBlockSize);
}

StatusCode DataWindow::XORDiagonal(DataWindow** sources, unsigned int n, unsigned long stripeBlockSize)
{
    return XORDiagonalWindow(*this, sources, n, stripeBlockSize);
}

StatusCode DataWindow::XOR(DataWindow& a, DataWindow& b, bool accumulate) { return XORWindow(*this, a, b, accumulate); }

StatusCode DataWindow::XOR(DataWindow& a, DataWindow& b, DataWindow& c, bool accumulate)
{
    return XORWindow(*this, a, b, c, accumulate);
}
