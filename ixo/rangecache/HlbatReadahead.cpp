// Where read-ahead meets data: a read-ahead element read into the cache
// and, for a regular element, completed on its stream's slot; and a host
// read served from a stream's window before it goes to the cache.
//
// The unit runs uber-only: every element that arrives here is a prefill
// element, no window ever receives data, and every host read that looks
// for a window ends as a counted miss. The regular path keeps the slots
// consistent for elements issued before a window reset.
#include <ostream>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"

// TODO(rangecache): the tracker's diagnostics dump (HLBATrackerDiags) in
// place of this empty one; the read-ahead contexts register here.
DiagnosticHandler HLBATrackerDiagnosticsHandler([](std::ostream&) {}, "HLBATracker", 55);

namespace {

constexpr unsigned long kSectorBytes = 512;

// The read-ahead an activity is running, for the diagnostics.
class HLBATReadaheadContext : public DiagnosticContext {
public:
    HLBATReadaheadContext(UINT32 lun, UINT64 lba, UINT32 length, UINT64 transId)
        : mLun(lun), mLba(lba), mLength(length), mTransId(transId)
    {
        HLBATrackerDiagnosticsHandler.RegisterContext(this);
    }
    // Gone from the list before this part of it is destroyed.
    ~HLBATReadaheadContext() override { Unregister(); }

    void DisplayContext(std::ostream& os) override
    {
        os << "CATManager::ReadAhead() context" << std::endl
           << "LUN = " << mLun << ", LBA = " << HexPrint{mLba, 4} << ", length = " << mLength
           << ", transId = " << HexPrint{mTransId, 4} << std::endl
           << std::endl;
    }

private:
    const UINT32 mLun;
    const UINT64 mLba;
    const UINT32 mLength;
    const UINT64 mTransId;
};

// "ReadAheadRange()-" and the task's name: the head of the execution's
// traces after the first.
std::ostream& readAheadRangeHead(std::ostream& os)
{
    return os << readaheadTaskPrefix << "ReadAheadRange()-" << vx::taskName(vx::taskIdSelf());
}

// The statuses a read-ahead expects to meet; they end it untraced.
bool expectedLookupFailure(const StatusCode& status)
{
    return status.value == StatusCode::CACHE_InvalidRange || status.value == StatusCode::CACHE_LockInUse ||
           status.value == StatusCode::CACHE_ReadaheadUninitOrFragment;
}

// A regular element's range is locked and looked up: completes it on the
// slot of its generation. Returns what ReadAheadRange does.
UINT32 completeRegularReadahead(HostLbaTracker& tracker, _readahead_element& readahead)
{
    const UINT32 lun = readahead.lun;
    HostLbaTracker::StreamHold hold(tracker, lun);
    const auto unlockRange = [&] {
        tracker.UnlockRange(readahead.pCto, false);
        readahead.pCto = nullptr;
    };
    // Every path below gives up its place among the read-aheads in progress.
    qvAtomicDec32(&tracker.activeReadaheads);
    if (qvAtomicGet32(&tracker.LunState(lun).logins) == 0) {
        unlockRange();
        hold.Release();
        TRACE(ReadaheadTraceVRBLFlow) << readAheadRangeHead << ": NoLogins  WGN=" << readahead.genNum << std::endl;
        tracker.InvalidateReadAheadWindow(lun);
        return 0;
    }
    dList<CacheAccessInfo>& streams = tracker.LunState(lun).streams;
    if (streams.empty()) {
        hold.Release();
        TRACE(ReadaheadTraceVRBLFlow) << readAheadRangeHead << ": NoSlots at all WGN=" << readahead.genNum << std::endl;
        unlockRange();
        return 0;
    }
    HostLbaTracker::StreamIterator slot = streams.begin();
    while (slot != streams.end() && slot->windowGenNum != readahead.genNum) {
        ++slot;
    }
    if (slot == streams.end()) {
        // The window was reset since the element was issued; its data
        // stays in the cache.
        unlockRange();
        hold.Release();
        TRACE(ReadaheadTraceVRBLFlow) << readAheadRangeHead << ": Could not find slot WGN=" << readahead.genNum
                                      << std::endl;
        return 0;
    }
    IXO_ASSERT_CMP("itStart->lun", slot->lun, ==, "readahead.lun", lun);
    if (qvAtomicGet32(&tracker.committedReadaheadSectors) + readahead.length > HostLbaTracker::kMaxCommittedSectors) {
        tracker.windowRestart(*slot, tracker.readaheadStats.dueToTooMuchPinned);
    }
    if (readahead.genNum != slot->windowGenNum) {
        TRACE(ReadaheadTraceVRBLFlow) << readAheadRangeHead << ": WARNING genNum mismatch raWGN=" << readahead.genNum
                                      << " WGN=" << slot->windowGenNum << std::endl;
    } else if (readahead.myOpNum != slot->opsCompleted + 1) {
        TRACE(ReadaheadTraceVRBLClear) << readAheadRangeHead
                                       << ": clear WindowSlot due to mismatch OpNum (my=" << readahead.myOpNum
                                       << ",slot=" << slot->opsCompleted << ") WGN=" << slot->windowGenNum << std::endl;
        tracker.windowRestart(*slot, tracker.readaheadStats.dueToOutOfOrderReadaheads);
    } else {
        // Only an in-order completion would give a window data, and the
        // unit issues no regular element that could complete in order.
        IXO_ASSERT("!createdReadaheadWindow", false);
    }
    HostLbaTracker::wakeReadaheadWaiters(*slot);
    hold.Release();
    unlockRange();
    TRACE(ReadaheadTraceVRBLFlow) << readAheadRangeHead << ": DONE sectorsRead= " << readahead.length << " ["
                                  << readahead.lba << " - " << readahead.lba + readahead.length - 1
                                  << "] WGN= " << readahead.genNum << std::endl;
    return readahead.length;
}

} // namespace

UINT32 HostLbaTracker::ReadAheadRange(_readahead_element& readahead, IOTracker& io)
{
    const UINT32 lun = readahead.lun;
    const UINT64 last = readahead.lba + readahead.length - 1;
    TRACE(ReadaheadTraceVRBLFlow) << readAheadRangeHead << ": based on LUN " << lun << " Range [" << readahead.lba
                                  << " - " << last << "] WGN= " << readahead.genNum << std::endl;
    io.mFlags |= IOTracker::kReadahead;
    if (!readahead.isUber) {
        const unsigned long inProgress = qvAtomicInc32(&activeReadaheads);
        if (inProgress > 10) {
            TRACE(ReadaheadTraceDiscard) << readaheadTaskPrefix
                                         << "ReadAheadRange(): sufficient readahead streams in operation " << inProgress
                                         << std::endl;
            qvAtomicInc32(&readaheadStats.skippedMaxInProgress);
        }
    }
    const HLBATReadaheadContext context(lun, readahead.lba, readahead.length, io.getID());
    const StatusCode looked =
        LockAndLookupRange(lun, readahead.lba, readahead.length, readahead.pCto, io, 0, true, false, true, 16);
    if (looked.failed()) {
        if (!expectedLookupFailure(looked)) {
            tracef(HLBATraceError, "Readahead LockAndLookupRange error: status = %s\n", looked.Dump().c_str());
        }
        if (!readahead.isUber) {
            qvAtomicDec32(&activeReadaheads);
        }
        return readahead.length;
    }
    if (readahead.isUber) {
        // The data now sits in the cache, where the host reads find it.
        UnlockRange(readahead.pCto, false);
        readahead.pCto = nullptr;
        return readahead.length;
    }
    return completeRegularReadahead(*this, readahead);
}

namespace {

// Why a slot cannot serve a host read now.
enum class SlotFit { Serves, Skip, InFlight };

SlotFit fitOf(const CacheAccessInfo& slot, UINT32 index, UINT32 lun, UINT64 lba, UINT64 end)
{
    if (slot.lun != lun) {
        return SlotFit::Skip;
    }
    if (slot.window == nullptr || slot.window->GetLength() == 0) {
        TRACE(ReadaheadTraceVRBLFind) << readaheadTaskPrefix << "FindAvailableReadahead(): NoCrop: slot= " << index
                                      << (slot.window != nullptr ? " completeWIN" : " noWIN")
                                      << " winLen= " << (slot.window != nullptr ? slot.window->GetLength() : 0)
                                      << std::endl;
        return SlotFit::Skip;
    }
    if (lba < slot.windowStartLBA || lba > slot.readAheadEnd) {
        TRACE(ReadaheadTraceVRBLFind) << readaheadTaskPrefix
                                      << "FindAvailableReadahead(): NoCrop: outOfRange, slot= " << index
                                      << " winStart= " << slot.windowStartLBA << " raEnd= " << slot.readAheadEnd
                                      << std::endl;
        return SlotFit::Skip;
    }
    if (end > slot.readAheadEnd) {
        // Beyond what the stream reads ahead.
        return SlotFit::Skip;
    }
    return end <= slot.windowEndLBA ? SlotFit::Serves : SlotFit::InFlight;
}

// Moves the front of the slot's window into dest: at most sectors of it,
// taken off the committed ones; the window then starts after what moved.
void takeFront(HostLbaTracker& tracker, CacheAccessInfo& slot, DataWindow& dest, UINT64 sectors)
{
    const unsigned long moved = slot.window->cropFront(dest, static_cast<unsigned long>(sectors * kSectorBytes));
    qvAtomicSub32(&tracker.committedReadaheadSectors, static_cast<unsigned long>(sectors));
    slot.windowStartLBA += moved / kSectorBytes;
}

void serveFromSlot(HostLbaTracker& tracker, CacheAccessInfo& slot, UINT32 index, DataWindow& out, UINT64 lba,
                   UINT32 length)
{
    TRACE(ReadaheadTraceVRBLFind) << readaheadTaskPrefix << "FindAvailableReadahead(): cropCalc: slot= " << index
                                  << " winStart= " << slot.windowStartLBA << " cropCount= " << slot.cropCount
                                  << std::endl;
    if (lba > slot.windowStartLBA) {
        const UINT64 skipped = lba - slot.windowStartLBA;
        if (++slot.cropCount <= tracker.cropPoint) {
            // Tolerated: the read's data copied out of the middle, the
            // window left as it is.
            DataWindow middle(*slot.window, static_cast<unsigned long>(skipped * kSectorBytes), length * kSectorBytes);
            out.add(middle);
            TRACE(ReadaheadTraceVRBLFind) << readaheadTaskPrefix << "FindAvailableReadahead(): skip: " << skipped
                                          << " sectors [" << lba << " - " << lba + length - 1 << "]" << std::endl;
            return;
        }
        slot.cropCount = 0;
        DataWindow dropped;
        takeFront(tracker, slot, dropped, skipped);
        ++tracker.readaheadStats.croppedFrontOfWindow;
    }
    takeFront(tracker, slot, out, length);
    TRACE(ReadaheadTraceVRBLFind) << readaheadTaskPrefix << "FindAvailableReadahead(): real crop: [" << lba << " - "
                                  << lba + length - 1 << "] New Window: [ " << slot.windowStartLBA << " - "
                                  << slot.windowEndLBA << "]" << std::endl;
}

// Waits a tick at most for the slot's read-ahead data, without the
// stream locks, so that the completing read-ahead can take them.
void waitForReadahead(HostLbaTracker::StreamHold& hold, CacheAccessInfo& slot, UINT32 index)
{
    TRACE(ReadaheadTraceVRBLFind) << readaheadTaskPrefix << "FindAvailableReadahead(): WaitForRead  slot= " << index
                                  << " winEnd= " << slot.windowEndLBA << std::endl;
    qvAtomicInc32(&slot.waitForReadWaiters);
    hold.Release();
    // A tick passes when no read-ahead completes meanwhile.
    (void)vx::semTake(slot.waitForReadSem, 1);
    hold.Reacquire();
    qvAtomicDec32(&slot.waitForReadWaiters);
}

} // namespace

StatusCode HostLbaTracker::FindAvailableReadahead(DataWindow& out, UINT32 lun, UINT64 lba, UINT32 length)
{
    const UINT64 end = lba + length;
    TRACE(ReadaheadTraceVRBLFind) << readaheadTaskPrefix << "FindAvailableReadahead(): Range [" << lba << " - "
                                  << end - 1 << "]" << std::endl;
    StreamHold hold(*this, lun);
    if (qvAtomicGet32(&lunStreams[lun].logins) == 0) {
        hold.Release();
        TRACE(ReadaheadTraceVRBLFind) << readaheadTaskPrefix << "FindAvailableReadahead(): No logins" << std::endl;
        InvalidateReadAheadWindow(lun);
        return StatusCode::Success;
    }
    dList<CacheAccessInfo>& streams = lunStreams[lun].streams;
    const StreamIterator head = streams.begin();
    UINT32 waits = 0;
    StreamIterator slot = head;
    UINT32 index = 0;
    while (slot != streams.end()) {
        const SlotFit fit = fitOf(*slot, index, lun, lba, end);
        if (fit == SlotFit::Serves) {
            serveFromSlot(*this, *slot, index, out, lba, length);
            ++readaheadStats.windowHits;
            return StatusCode::Success;
        }
        if (fit == SlotFit::InFlight && !readaheadRetryDisabled) {
            if (waits <= 10) {
                ++waits;
                ++readaheadStats.retryWaitForReadahead;
                waitForReadahead(hold, *slot, index);
                // The walk starts again at the slot that was first.
                slot = head;
                index = 0;
                continue;
            }
            ++readaheadStats.failedRetries;
            TRACE(ReadaheadTraceVRBLFind)
                << readaheadTaskPrefix << "FindAvailableReadahead(): WaitForRead FAILED slot= " << index << std::endl;
        }
        ++slot;
        ++index;
    }
    ++readaheadStats.readaheadMiss;
    TRACE(ReadaheadTraceVRBLFind) << readaheadTaskPrefix << "FindAvailableReadahead(): Range [" << lba << " - "
                                  << end - 1 << "] NOT FOUND" << std::endl;
    return StatusCode::Success;
}
