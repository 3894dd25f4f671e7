// Parity on data windows: the builders that rearrange windows into the
// shapes parity needs (per-column stripe windows and diagonal windows).
// The builders make panes over the same stores; no data byte moves. The
// XOR members are the zone manager's, defined beside its XOR routines.
#include <algorithm>
#include <ostream>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/DbgStream.h"
#include "ixo/foundation/DebugLevel.h"
#include "ixo/memory/DataWindow.h"

namespace {

constexpr const char* kTraceModule = "+DataWindow";

bool xor2DTracing() { return debugLineOn(kDebugLevelParity, kDebugModuleXOR2DBuild); }

void trace(const char* text)
{
    if (xor2DTracing()) {
        dbgStream << kTraceModule << ": " << text << "\n" << std::flush;
    }
}

void trace(const char* text, unsigned long value, const char* after = "")
{
    if (xor2DTracing()) {
        dbgStream << kTraceModule << ": " << text << value << after << "\n" << std::flush;
    }
}

// A walk through a window's panes for the builders: the current pane and
// the bytes of it already passed. A used-up pane is left only when more
// bytes are wanted, so a walk may end exactly at the window's end.
class PaneWalk {
public:
    PaneWalk() = default;
    PaneWalk(DataWindow& window, bool traced)
        : mPane(window.Panes().begin()), mEnd(window.Panes().end()), mTraced(traced)
    {
    }

    // Appends the next n bytes to the target, one piece per pane they lie in.
    void Copy(unsigned long n, DataWindow& target) { Take(n, &target); }
    void Skip(unsigned long n) { Take(n, nullptr); }

private:
    void Take(unsigned long n, DataWindow* target)
    {
        for (unsigned long done = 0; done < n;) {
            if (mTraced) {
                trace(target != nullptr ? "buildXOR2DWindows bytes copied in current stripeBlock = "
                                        : "buildXOR2DWindows bytes skipped in current stripeBlock = ",
                      done);
            }
            if (!AtBytes()) {
                return;
            }
            const unsigned long piece = std::min(n - done, mPane->mPaneLength - mPos);
            if (mTraced) {
                trace(target != nullptr ? "buildXOR2DWindows copying " : "buildXOR2DWindows skipping ", piece,
                      " bytes");
            }
            if (target != nullptr) {
                target->add(*mPane->pStore, mPane->mPaneOffset + mPos, piece);
            }
            mPos += piece;
            done += piece;
        }
    }

    // Moves past used-up panes; false (after the assertion) when the
    // window has no bytes left, which is outside the builders' contract.
    bool AtBytes()
    {
        for (;;) {
            if (mPane == mEnd) {
                IXO_ASSERT("pane != panes.end()", false);
                return false;
            }
            if (mPos < mPane->mPaneLength) {
                return true;
            }
            ++mPane;
            mPos = 0;
            if (mTraced && mPane != mEnd) {
                trace("buildXOR2DWindows moving to next pane");
                trace("buildXOR2DWindows new pane length = ", mPane->mPaneLength);
            }
        }
    }

    DataWindow::PaneList::iterator mPane;
    DataWindow::PaneList::iterator mEnd;
    unsigned long mPos = 0;
    bool mTraced = false;
};

} // namespace

void DataWindow::buildStripeWindows(unsigned long offset, unsigned long stripeBlockSize, unsigned long numBlocks,
                                    DataWindow* windows, unsigned long numWindows, unsigned long firstWindow)
{
    if (numBlocks == 0) {
        return;
    }
    IXO_ASSERT_CMP("firstWindow", firstWindow, <, "numWindows", numWindows);
    if (firstWindow >= numWindows) {
        return;
    }
    PaneWalk walk(*this, false);
    walk.Skip(offset);
    for (unsigned long k = 0, w = firstWindow; k < numBlocks; ++k) {
        walk.Copy(stripeBlockSize, windows[w]);
        w = w + 1 == numWindows ? 0 : w + 1;
    }
}

// Row L of the columns goes to target L mod (n - 1) without one column,
// so that block q of every target lies on diagonal q of its group of rows.
void DataWindow::buildXOR2DWindows(unsigned long stripeBlockSize, DataWindow** sources, DataWindow** targets,
                                   unsigned long numSources)
{
    IXO_ASSERT_CMP("numSources", numSources, >=, "2", 2ul);
    IXO_ASSERT_CMP("numSources", numSources, <=, "kXOR2DColumnsMax", kXOR2DColumnsMax);
    if (numSources < 2 || numSources > kXOR2DColumnsMax) {
        return;
    }
    const unsigned long n = numSources;
    trace("buildXOR2DWindows: stripeBlockSize = ", stripeBlockSize);
    trace("buildXOR2DWindows: numSrcWindows = ", n);
    const bool traced = xor2DTracing();
    PaneWalk columns[kXOR2DColumnsMax];
    for (unsigned long c = 0; c < n; ++c) {
        columns[c] = PaneWalk(*sources[c], traced);
    }
    const unsigned long rows = stripeBlockSize == 0 ? 0 : sources[0]->GetLength() / stripeBlockSize;
    unsigned long skipped = n - 1;
    unsigned long t = 0;
    for (unsigned long row = 0; row < rows; ++row) {
        trace("buildXOR2DWindows processing line ", row);
        if (row % (n - 1) == 0) {
            skipped = n - 1;
            trace("buildXOR2DWindows Resetting to skipping last source window");
        }
        for (unsigned long k = 0, c = t; k < n; ++k) {
            trace("buildXOR2DWindows processing source window ", c);
            if (c == skipped) {
                trace("buildXOR2DWindows Skipping input data");
                columns[c].Skip(stripeBlockSize);
            } else {
                trace("buildXOR2DWindows Copying input data");
                trace("buildXOR2DWindows using target window ", t);
                columns[c].Copy(stripeBlockSize, *targets[t]);
            }
            if (++c == n && k + 1 < n) {
                c = 0;
                trace("buildXOR2DWindows Wrapping round to first source window");
            }
        }
        if (++skipped == n) {
            skipped = 0;
            trace("buildXOR2DWindows Wrapping round to skipping first source window");
        }
        if (++t == n - 1) {
            t = 0;
            trace("buildXOR2DWindows Wrapping round to first target window");
        }
    }
}
