/*
 * Draws the steps of a torture run from one random generator. next() chooses the action from fixed
 * odds and the faults now standing, io() and powerEvent() fill in the details, and line() prints a
 * step without changing the schedule. The draws share mRandom, and a chance() is drawn only when
 * the conditions before it hold, so adding, removing or reordering a draw or a condition can
 * change the later steps of a seed.
 */
#include "platform/host/TortureSchedule.h"

#include <algorithm>
#include <sstream>

namespace host {
namespace {

// A pulled disk stays out, and sectors stay unreadable, for some steps of
// host I/O before they may come back. The two do not overlap: a disk put
// back with unreadable identity records is not the disk that was pulled.
constexpr UINT64 kPulledStepsLeast = 8;
constexpr UINT64 kMediaErrorStepsLeast = 5;
// No power event before the run has written something to lose.
constexpr UINT64 kPowerEventFirstStep = 10;
constexpr UINT32 kInFlightMost = 8;
constexpr UINT32 kCrashDelayMostMs = 40;
constexpr UINT32 kIdentityCopies = 3;
// Unreadable sectors fall where a young pack keeps its records and its
// first zones: the disk's first 128 MiB, all of it or a part.
constexpr UINT64 kMediaErrorSpan = UINT64(1) << 18;
constexpr UINT64 kMediaErrorLengthMost = UINT64(1) << 16;

const char* actionName(TortureAction action)
{
    switch (action) {
    case TortureAction::Write:
        return "write";
    case TortureAction::Read:
        return "read";
    case TortureAction::Synchronous:
        return "synchronous on";
    case TortureAction::Asynchronous:
        return "synchronous off";
    case TortureAction::Pull:
        return "pull";
    case TortureAction::Insert:
        return "insert";
    case TortureAction::MediaError:
        return "mediaerror";
    case TortureAction::MediaClear:
        return "mediaclear";
    case TortureAction::Cut:
        return "board cut";
    case TortureAction::Crash:
        return "crash";
    }
    return "?";
}

void ioText(std::ostream& out, const TortureIo& io)
{
    out << " LUN " << unsigned(io.lun) << " LBA " << io.lba << " blocks " << io.blocks;
}

} // namespace

// mFaultSlot takes the generator's first draw, so mRandom must stay declared before it in the
// class. The max() keeps the modulo from dividing by zero when the shape has no slots.
TortureSchedule::TortureSchedule(UINT32 seed, const TortureShape& shape)
    : mShape(shape), mRandom(seed), mFaultSlot(UINT32(mRandom() % std::max<UINT32>(shape.slots, 1))),
      mCursor(shape.luns, 0)
{
}

TortureIo TortureSchedule::io()
{
    TortureIo io;
    io.lun = UINT8(below(mShape.luns));
    io.blocks = UINT32(1 + below(mShape.mostBlocks));
    // The window is at least as long as the command, so the subtraction below cannot wrap; a
    // command longer than windowBlocks starts at LBA 0.
    const UINT64 window = std::max<UINT64>(mShape.windowBlocks, io.blocks);
    UINT64& cursor = mCursor[io.lun];
    if (chance(0.5)) {
        // About half the commands go on where the LUN's last one ended. With a window of 16384 and
        // the cursor at 16380, 17 blocks would end at 16397, so the run starts over at 0.
        io.lba = cursor + io.blocks > window ? 0 : cursor;
    } else {
        io.lba = below(window - io.blocks + 1);
    }
    // Commands at random addresses move the cursor too, so a sequential one may follow on from
    // them.
    cursor = io.lba + io.blocks;
    return io;
}

TortureStep TortureSchedule::powerEvent(TortureStep step)
{
    ++mPowerEvents;
    mMediaError = false; // a board's power-up clears its disks' faults
    step.action = chance(0.5) ? TortureAction::Cut : TortureAction::Crash;
    if (step.action == TortureAction::Cut) {
        for (UINT32 slot = 0; slot < mShape.slots; ++slot) {
            step.keepPercent.push_back(UINT32(below(101)));
        }
        step.lossSeed = mRandom();
    } else {
        step.crashAfterMs = UINT32(below(kCrashDelayMostMs));
    }
    const UINT32 writes = UINT32(1 + below(kInFlightMost));
    // These writes move the cursors like any others, so later I/O goes on after them whether or
    // not they reached the disks.
    for (UINT32 i = 0; i < writes; ++i) {
        step.inFlight.push_back(io());
    }
    if (chance(0.5)) {
        // The zone-table copy as often as each identity copy.
        const UINT32 pick = UINT32(below(kIdentityCopies + 1));
        // Picks 0 to 2 are the identity copies and 3 is the zone-table copy, so each of the four
        // is hit in one of eight power events on average.
        step.overwritten = pick < kIdentityCopies ? TortureRecord::IdentityCopy : TortureRecord::ZoneTableCopy;
        step.identityCopy = pick < kIdentityCopies ? pick : 0;
    }
    return step;
}

TortureStep TortureSchedule::next()
{
    TortureStep step;
    step.number = ++mNumber;
    // A disk pulled at step 20 can come back at step 28 at the earliest, and from then on with a
    // chance of 15% a step. While it is out, no media error and no power event is drawn.
    if (mPulled && mNumber - mPulledAt >= kPulledStepsLeast && chance(0.15)) {
        mPulled = false;
        step.action = TortureAction::Insert;
    } else if (mMediaError && mNumber - mMediaErrorAt >= kMediaErrorStepsLeast && chance(0.2)) {
        mMediaError = false;
        step.action = TortureAction::MediaClear;
    } else if (!mPulled && !mMediaError && chance(0.015)) {
        mPulled = true;
        mPulledAt = mNumber;
        step.action = TortureAction::Pull;
    } else if (!mMediaError && !mPulled && chance(0.02)) {
        mMediaError = true;
        mMediaErrorAt = mNumber;
        step.action = TortureAction::MediaError;
        const bool whole = chance(1.0 / 3);
        step.firstSector = whole ? 0 : below(kMediaErrorSpan);
        // lastSector is inclusive: the whole span is 0 to 262143, and a part covers 1 to 65536
        // sectors.
        step.lastSector = whole ? kMediaErrorSpan - 1 : step.firstSector + below(kMediaErrorLengthMost);
    } else if (!mPulled && mPowerEvents < mShape.powerEventsMost && mNumber >= kPowerEventFirstStep && chance(0.015)) {
        // The step goes in by value and comes back filled, so the number set above is kept.
        // Unreadable sectors may still stand here; powerEvent() ends them.
        step = powerEvent(step);
    } else if (chance(0.03)) {
        // The run starts asynchronous, so the first switch drawn turns synchronous on.
        mSynchronous = !mSynchronous;
        step.action = mSynchronous ? TortureAction::Synchronous : TortureAction::Asynchronous;
    } else {
        step.action = chance(0.55) ? TortureAction::Write : TortureAction::Read;
        step.io = io();
    }
    return step;
}

std::string TortureSchedule::line(const TortureStep& step) const
{
    std::ostringstream out;
    out << "step " << step.number << ": " << actionName(step.action);
    switch (step.action) {
    case TortureAction::Write:
    case TortureAction::Read:
        ioText(out, step.io);
        break;
    case TortureAction::Pull:
    case TortureAction::Insert:
    case TortureAction::MediaClear:
        // The slot comes from the schedule and not from the step, so a step has to be printed by
        // the schedule that drew it.
        out << " slot " << mFaultSlot;
        break;
    case TortureAction::MediaError:
        out << " slot " << mFaultSlot << " sectors " << step.firstSector << "-" << step.lastSector;
        break;
    case TortureAction::Cut:
    case TortureAction::Crash:
        if (step.action == TortureAction::Cut) {
            out << " keeping";
            for (UINT32 percent : step.keepPercent) {
                out << " " << percent << "%";
            }
            out << " (loss seed " << step.lossSeed << ")";
        } else {
            out << " after " << step.crashAfterMs << " ms";
        }
        for (const TortureIo& io : step.inFlight) {
            out << ";";
            ioText(out, io);
        }
        if (step.overwritten == TortureRecord::IdentityCopy) {
            out << "; identity copy " << step.identityCopy << " of slot " << mFaultSlot << " overwritten";
        } else if (step.overwritten == TortureRecord::ZoneTableCopy) {
            out << "; zone-table copy of slot " << mFaultSlot << " overwritten";
        }
        break;
    case TortureAction::Synchronous:
    case TortureAction::Asynchronous:
        break;
    }
    return out.str();
}

} // namespace host
