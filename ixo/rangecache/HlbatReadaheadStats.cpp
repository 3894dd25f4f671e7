// The read-ahead statistics and slots as the console and the tracker's
// dump print them, and a read-ahead element's own line.
#include <cstdint>
#include <ostream>
#include <string>

#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/HostLbaNeighbours.h"
#include "ixo/rangecache/HostLbaTracker.h"

namespace {

// part × 100 / whole in whole percent; 0 of nothing.
UINT64 percentOf(UINT64 part, UINT64 whole) { return whole == 0 ? 0 : part * 100 / whole; }

// Takes the value by copy, so an atomic counter is read by the caller before it gets here. The
// number base is whatever the stream is set to, which is why each dump that switches to hex goes
// back to decimal before it ends.
template <typename Value>
void line(std::ostream& os, const char* label, Value value)
{
    os << label << value << std::endl;
}

// "<label><part> of <total>  (<percent> %)"
void shareLine(std::ostream& os, const char* label, UINT64 part, UINT64 total)
{
    // The percentage is cut, not rounded: 2 of 3 prints as 66 %, and with a total of 0 it prints 0
    // % instead of dividing.
    os << label << part << " of " << total << "  (" << percentOf(part, total) << " %)" << std::endl;
}

// Reads the slot's fields without a lock of its own; DumpReadAheadWindowStats calls it under the
// stream master lock.
void dumpSlot(std::ostream& os, UINT32 index, const CacheAccessInfo& slot)
{
    const DataWindow* window = slot.window;
    // Hex and decimal alternate without a 0x prefix: the slot index, LUN and number of accesses
    // are decimal, while the LBAs, transId, window address and window length are hex. A slot
    // without a window shows address 0 and length 0.
    os << "Slot " << index << " lun " << slot.lun << std::endl
       << std::hex << " Range " << slot.rangeStart << "-" << slot.rangeEnd << std::endl
       << " Abs Start " << slot.absStart << std::endl
       << " lookup to " << slot.readAheadEnd << std::endl
       << " prefillStart " << slot.prefillStart << std::endl
       << " transId " << slot.transId << std::endl
       << " dontGrow is " << (slot.dontGrow ? "TRUE" : "FALSE") << std::endl
       << std::dec << " Number of accesses " << slot.accesses << std::endl
       << std::hex << " Window address " << reinterpret_cast<std::uintptr_t>(window) << std::endl
       << " Window length " << (window != nullptr ? window->GetLength() : 0) << std::dec << std::endl
       << std::endl;
}

} // namespace

// LBA, length and pCto are hex without a prefix, the operation and generation numbers decimal: LBA
// 4096 with length 128 prints as "LBA: 1000, length: 80".
void _readahead_element::Dump(std::ostream& os) const
{
    // pCto is printed as an integer and not followed, so an element whose range is already
    // unlocked, with pCto null, can be dumped too.
    os << "[LUN: " << lun << std::hex << ", LBA: " << lba << ", length: " << length << std::dec
       << ", myOpNum: " << myOpNum << ", genNum: " << genNum << std::hex
       << ", pCto: " << reinterpret_cast<std::uintptr_t>(pCto) << std::dec << ", isUber: " << (isUber ? 1 : 0);
    if (isUber) {
        os << ", uber: " << std::hex << "[firstRunStart: " << uber.firstRunStart
           << ", firstRunLength: " << uber.firstRunLength << std::dec << ", cltRead: " << uber.cltRead << "]";
    }
    os << "]";
}

void HostLbaTracker::DumpReadAheadWindowInfo(std::ostream& os, bool clear)
{
    ReadaheadStats& s = readaheadStats;
    HostLbaNeighbours& host = hostLbaNeighbours();
    os << "HOST READ AHEAD WINDOW STATS" << std::endl << std::endl;
    // The first operand is widened so that the whole sum is carried in 64 bits.
    const UINT64 started = UINT64{s.dueToNewStreams} + s.dueToReadJumps + s.dueToWindowStartNull +
                           s.dueToWindowWrongSize + s.dueToOutOfOrderReadaheads + s.dueToWriteInvalidates +
                           s.dueToFragmentedWindows + s.dueToWindowTooLarge;
    line(os, "New Windows Started Total ", started);
    line(os, "Due to TopEnd fast response read ", host.ReadsAnsweredAtOnce());
    line(os, "No readahead required ", s.noReadaheadRequired);
    line(os, "Due to new streams ", s.dueToNewStreams);
    line(os, "Due to read jumps ", s.dueToReadJumps);
    line(os, "Due to window start LBA == NULL ", s.dueToWindowStartNull);
    line(os, "Due to window wrong size ", s.dueToWindowWrongSize);
    line(os, "Due to out of order read aheads ", s.dueToOutOfOrderReadaheads);
    line(os, "Due to write invalidates ", s.dueToWriteInvalidates);
    line(os, "Due to fragmented windows ", s.dueToFragmentedWindows);
    line(os, "Due to too much pinned HLBAT ", s.dueToTooMuchPinned);
    line(os, "Due to window getting too large ", s.dueToWindowTooLarge);
    os << std::endl;

    // The counters count waits, not reads: FindAvailableReadahead lets one read wait up to eleven
    // times, so a read that uses them all and then gives up on one slot adds 11 waits and 1
    // failure, shown as 10 worked.
    os << "Retry Wait for Readahead " << s.retryWaitForReadahead
       << " (worked= " << s.retryWaitForReadahead - s.failedRetries << ")" << std::endl;
    line(os, "Wait for window order ", s.waitForWindowOrder);
    line(os, "Reads off end of stream ", s.readsOffEndOfStream);
    line(os, "Cropped front of window ", s.croppedFrontOfWindow);
    os << std::endl;

    line(os, "Uber streams started ", s.uberStreamsStarted);
    line(os, "Uber streams not started because of overlaps ", s.uberStreamsNotStartedOverlaps);
    line(os, "Uber streams extended ", s.uberStreamsExtended);
    line(os, "Uber stream total hits ", s.uberStreamTotalHits);
    line(os, "Uber stream total misses ", s.uberStreamTotalMisses);
    os << "Uberstream miss frequency "
       << percentOf(s.uberStreamTotalMisses, s.uberStreamTotalHits + s.uberStreamTotalMisses) << "%" << std::endl;
    line(os, "Skipped because of valid previous streams ", s.skippedValidPreviousStreams);
    line(os, "Skipped because of jumps to next stream ", s.skippedJumpsToNextStream);
    line(os, "Skipped because of max size streams ", s.skippedMaxSizeStreams);
    line(os, "Skipped because max in progress ", qvAtomicGet32(&s.skippedMaxInProgress));
    line(os, "Skipped because dontGrow ", s.skippedDontGrow);
    os << std::endl;

    // FindAvailableReadahead ends a lookup as either a hit or a miss, but a read of a LUN without
    // logins returns before both and is not in this total.
    const UINT64 total = UINT64{s.readaheadMiss} + s.windowHits;
    os << "Num Readahead reads " << total << " of " << host.HandlerThreadReads() << " overall reads" << std::endl;
    shareLine(os, "Readahead miss  ", s.readaheadMiss, total);
    shareLine(os, "Readahead bailout  ", s.readaheadBailout, total);
    shareLine(os, "Readahead fragment limit exceeded  ", s.readaheadFragmentLimitExceeded, total);
    os << std::endl;

    // Comes after all the printing, so the output still shows the counts that are dropped here.
    // The overall reads of the handler threads are not reset with them.
    if (clear) {
        os << "Clearing read-ahead window counts" << std::endl;
        s = ReadaheadStats{};
        // Its writers count it without the stream locks.
        qvAtomicClear32(&s.skippedMaxInProgress);
        host.ClearReadsAnsweredAtOnce();
    }
}

// Prints the limits and counters first, then the slots of one LUN, or of all with kAllLuns. Any
// other lun must be below kLuns, as it indexes lunStreams unchecked. With clear only the counters
// are reset; the slots are just shown.
void HostLbaTracker::DumpReadAheadWindowStats(std::ostream& os, bool clear, UINT32 lun)
{
    os << "READAHEAD STREAM SLOTS" << std::endl << std::endl;
    os << "Number of readahead slots " << kReadaheadSlots << " Readahead threshold " << kReadaheadThreshold
       << " Min readahead sectors " << kMinReadaheadSectors << std::endl;
    line(os, " Max readahead sectors ", kMaxReadaheadSectors);
    line(os, " Max readahead win size sectors ", kMaxReadaheadWindowSectors);
    line(os, " Max committed HLBAT in sectors ", kMaxCommittedSectors);
    // completeRegularReadahead restarts a stream's window when this count plus the element's
    // length would exceed the maximum printed above.
    line(os, " Current comitted HLBAT sectors ", qvAtomicGet32(&committedReadaheadSectors));
    // ReadAheadRange counts regular elements only, so a running uber prefill does not show in the
    // active number.
    os << " Readahead low watermark " << kReadaheadLowWatermark << " sectors"
       << " Threads actively doing readahead: " << qvAtomicGet32(&activeReadaheads) << std::endl
       << std::endl;
    DumpReadAheadWindowInfo(os, clear);

    LockObject& master = ReadStreamMasterLock();
    // Held over the whole walk, output included, and released by hand: a return added inside the
    // loop would leave it locked.
    master.LockExclusive();
    const UINT32 first = lun == kAllLuns ? 0 : lun;
    // The end is exclusive: lun 3 gives 3 to 4, one pass.
    const UINT32 end = lun == kAllLuns ? kLuns : lun + 1;
    for (UINT32 n = first; n < end; ++n) {
        PerLunStreamState& state = lunStreams[n];
        // Read once, so that the number tested is also the number printed.
        const UINT32 logins = qvAtomicGet32(&state.logins);
        // A LUN without logins is passed over silently, even when it was the one asked for.
        if (logins == 0) {
            continue;
        }
        os << "LUN " << n << " has " << logins << " logins" << std::endl
           << std::string(40, '-') << std::endl
           << std::endl
           << "Uber stream ";
        state.uber.Dump(os);
        os << std::endl;
        // The position in the LUN's list, from 0 for each LUN, numbered as in the slot traces of
        // FindAvailableReadahead.
        UINT32 index = 0;
        for (const CacheAccessInfo& slot : state.streams) {
            dumpSlot(os, index++, slot);
        }
    }
    master.LockRelease();
    os << std::endl;
}
