// The read-ahead decision and the invalidation of read-ahead windows. The
// unit runs uber-only: a read-ahead the window arithmetic computes is never
// issued itself but asks the LUN's prefill stream to start at the host
// read's end, and the element handed back is always empty. The arithmetic
// still runs on every read: it decides when a stream is established.
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/HostLbaNeighbours.h"
#include "ixo/rangecache/HostLbaTracker.h"

namespace {

constexpr const char* kSourceName = "ReadaheadWindows.cpp";

// The calling thread at least at the priority while the object lives.
class CodePathSection {
public:
    explicit CodePathSection(int priority) : mPriority(priority) { vxworks_code_path_priority_start(&mPriority); }
    ~CodePathSection() { vxworks_code_path_priority_end(&mPriority); }
    CodePathSection(const CodePathSection&) = delete;
    CodePathSection& operator=(const CodePathSection&) = delete;

private:
    int mPriority;
};

// Read-ahead ends are aligned down to 576 KiB.
UINT64 alignDownToGranule(UINT64 lba)
{
    return lba / HostUberStream::kGranuleSectors * HostUberStream::kGranuleSectors;
}

} // namespace

StatusCode HostLbaTracker::CalculateRequiredReadahead(UINT32 lun, UINT64 lba, UINT32 length,
                                                      _readahead_element& readahead)
{
    if (lba < kFirstReadaheadLba) {
        return StatusCode::Success;
    }
    const CodePathSection section(kReadaheadDecisionPriority);
    const StreamHold hold(*this, lun);
    const UINT64 end = lba + length;
    const bool uberHit = uberStreamHit(lun, lba, length);
    dList<CacheAccessInfo>& streams = lunStreams[lun].streams;
    const StreamIterator slot = matchOrReplaceStream(lun, lba, length);
    if (slot == streams.end()) {
        return StatusCode::Success;
    }
    if (uberHit) {
        TRACE(ReadaheadTraceVRBLCalc) << readaheadTaskPrefix
                                      << "CalculateRequiredReadahead(): Hit in uberstream; regular stream superseded"
                                      << std::endl;
        UpdateSupersededStream(slot, lunStreams[lun].uber.endLBA, streams.end());
    }
    if (slot->dontGrow) {
        ++readaheadStats.skippedDontGrow;
        TRACE(ReadaheadTraceVRBLCalc) << readaheadTaskPrefix << "CalculateRequiredReadahead(): stream is dontGrow"
                                      << std::endl;
        return StatusCode::Success;
    }
    if (slot->accesses >= kReadaheadThreshold && !StepWindow(lun, slot, readahead)) {
        return StatusCode::Success;
    }
    if (readahead.length == 0) {
        ++readaheadStats.noReadaheadRequired;
        TRACE(ReadaheadTraceVRBLCalc) << readaheadTaskPrefix << "CalculateRequiredReadahead(): no readahead"
                                      << std::endl;
        return StatusCode::Success;
    }
    TRACE(ReadaheadTraceVRBLCalc) << readaheadTaskPrefix << "CalculateRequiredReadahead(): readahead Range ["
                                  << readahead.lba << " - " << readahead.lba + readahead.length
                                  << "] sectors= " << readahead.length << " WGN=" << readahead.genNum << std::endl;
    TrimAgainstNextStream(lun, slot, end, readahead);
    if (readahead.length != 0) {
        if (!lunStreams[lun].uber.MaybeCreateStream(end)) {
            TRACE(ReadaheadTraceVRBLUber)
                << kSourceName << ':' << __LINE__ << ' ' << "CalculateRequiredReadahead(): set " << lun << " lba "
                << readahead.lba << " length " << readahead.length
                << ": not doing readahead because _UBER_READAHEAD_ONLY is set" << std::endl;
        }
        readahead.length = 0;
    }
    return StatusCode::Success;
}

bool HostLbaTracker::StepWindow(UINT32 lun, StreamIterator slot, _readahead_element& readahead)
{
    dList<CacheAccessInfo>& streams = lunStreams[lun].streams;
    if (slot->readAheadEnd < slot->rangeEnd) {
        // The host has read past the read-ahead end.
        TRACE(ReadaheadTraceVRBLCalc)
            << readaheadTaskPrefix
            << "CalculateRequiredReadahead(): clear WindowSlot readStartAfterLastReadahead raEnd=" << slot->readAheadEnd
            << " eRge= " << slot->rangeEnd << " WGN=" << slot->windowGenNum << std::endl;
        slot->readAheadEnd = slot->rangeEnd;
        StreamIterator next = slot;
        ++next;
        if (next != streams.end() && next->absStart < slot->rangeEnd) {
            // Into the next stream's territory.
            streamDrop(*slot, readaheadStats.dueToReadJumps);
            ++readaheadStats.skippedJumpsToNextStream;
            return false;
        }
        windowRestart(*slot, readaheadStats.readsOffEndOfStream);
    }
    if (slot->readAheadEnd - slot->rangeEnd < kMinReadaheadSectors) {
        TRACE(ReadaheadTraceVRBHLow) << readaheadTaskPrefix
                                     << "Running low on readahead buffer: " << slot->readAheadEnd - slot->rangeEnd
                                     << " sectors left" << std::endl;
    }
    if (slot->readAheadEnd - slot->windowStartLBA >= kMaxReadaheadWindowSectors) {
        TRACE(ReadaheadTraceVRBLCalc) << readaheadTaskPrefix
                                      << "CalculateRequiredReadahead(): no additional readahead required - max stream "
                                         "committed"
                                      << std::endl;
        ++readaheadStats.skippedMaxSizeStreams;
        return false;
    }
    if (slot->windowStartLBA == 0) {
        TRACE(ReadaheadTraceVRBLCalc) << readaheadTaskPrefix
                                      << "CalculateRequiredReadahead(): itStart->windowStartLBA is NULL, readahead "
                                         "IGNORED. WGN="
                                      << slot->windowGenNum << std::endl;
        ++readaheadStats.dueToWindowStartNull;
        return false;
    }
    const UINT64 newEnd = alignDownToGranule(slot->readAheadEnd + kMaxReadaheadSectors);
    readahead.lba = slot->readAheadEnd;
    readahead.length = static_cast<UINT32>(newEnd - slot->readAheadEnd);
    slot->readAheadEnd = newEnd;
    readahead.lun = lun;
    readahead.myOpNum = ++slot->opsIssued;
    readahead.genNum = slot->windowGenNum;
    return true;
}

void HostLbaTracker::TrimAgainstNextStream(UINT32 lun, StreamIterator slot, UINT64 readEnd,
                                           _readahead_element& readahead)
{
    StreamIterator next = slot;
    ++next;
    if (next == lunStreams[lun].streams.end() || slot->readAheadEnd <= next->absStart) {
        return;
    }
    const UINT64 overlap = slot->readAheadEnd - next->absStart;
    if (slot->readAheadEnd <= next->readAheadEnd && overlap <= readahead.length) {
        readahead.length -= static_cast<UINT32>(overlap);
        slot->readAheadEnd -= overlap;
        slot->dontGrow = true;
        (void)lunStreams[lun].uber.MaybeCreateStream(readEnd); // a refusal is counted there
        return;
    }
    slotClear(*slot, readaheadStats.readsOffEndOfStream);
    readahead.length = 0;
}

void HostLbaTracker::ScheduleReadahead(_readahead_element& readahead)
{
    IXO_ASSERT("readahead.length", readahead.length != 0);
    hostLbaNeighbours().PushToReadQueue(readahead);
}

void HostLbaTracker::InvalidateReadAheadWindow(UINT32 lun)
{
    const StreamHold hold(*this, lun);
    for (CacheAccessInfo& slot : lunStreams[lun].streams) {
        TRACE(ReadaheadTraceVRBLClear) << readaheadTaskPrefix
                                       << "InvalidateReadAheadWindow(): clear WindowSlot  WGN=" << slot.windowGenNum
                                       << std::endl;
        windowClear(slot, readaheadStats.dueToWriteInvalidates);
    }
}

void HostLbaTracker::InvalidateReadAheadWindows()
{
    for (UINT32 lun = 0; lun < kLuns; ++lun) {
        InvalidateReadAheadWindow(lun);
    }
}

StatusCode HostLbaTracker::CheckAndInvalidateReadAheadWindow(UINT32 lun, UINT64 lba, UINT32 length)
{
    const UINT64 last = lba + length - 1;
    TRACE(ReadaheadTraceVRBLFlow) << readaheadTaskPrefix << "CheckAndInvalidateReadAhead Range [" << lba << " - "
                                  << last << std::endl;
    const StreamHold hold(*this, lun);
    for (CacheAccessInfo& slot : lunStreams[lun].streams) {
        const bool holdsData = slot.window != nullptr && slot.window->GetLength() != 0;
        if (slot.lun == lun && holdsData && lba < slot.windowEndLBA && last >= slot.windowStartLBA) {
            TRACE(ReadaheadTraceVRBLClear)
                << readaheadTaskPrefix
                << "CheckAndInvalidateReadAheadWindow(): clear WindowSlot  WGN=" << slot.windowGenNum << std::endl;
            windowClear(slot, readaheadStats.dueToWriteInvalidates);
        }
    }
    return StatusCode::Success;
}
