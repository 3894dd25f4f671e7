#include "ixo/rangecache/BfcStreamTracker.h"

#include "ixo/diskmanager/DiskManagerTrace.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/rangecache/HostLbaTracker.h"

Trace HLBATraceVRBHBFCStream("hlbatracker", "vrbh", "bfcstream", false);

#define BFC_STREAM_TRACE TRACE(HLBATraceVRBHBFCStream) << fileAt()

namespace {

constexpr UINT32 kSectorShift = 9;

// The page cache's large-page figures, as far as it can give them now.
// TODO(pagecache): its large-page capacity query, once it loads on cache disks.
BfcLargePages largePagesOf(const BFCInterface&) { return {StatusCode::BFC_NotCreated, 0, 0}; }

std::ostream& operator<<(std::ostream& os, const BFCStreamTracker::SectorRange& range)
{
    return os << "LUN " << range.lun << " start sector " << range.start << " sector length " << range.length;
}

} // namespace

BFCStreamTracker::BFCStreamTracker(HostLbaTracker* tracker) : owner(tracker) {}

UINT64 BFCStreamTracker::LargePageSectors() const { return UINT64{1} << (owner->bfcLargePageShift - kSectorShift); }

void BFCStreamTracker::SetAggressivePopulation(bool on)
{
    ReentrantLockObject::LockInstance hold(&bfcStreamLock);
    BFC_STREAM_TRACE << (on ? "ENABLING" : "disabling") << " aggressive HLBAT BFC population" << std::endl;
    aggressive = on;
}

void BFCStreamTracker::TraceRefusal(UINT32 lun, UINT64 alignedStart, UINT32 offset, const char* why) const
{
    BFC_STREAM_TRACE << "Potential BFC populate of LUN " << lun << " start sector " << alignedStart
                     << " sector offset (into BFC page) " << offset << " didn't occur because one was " << why
                     << " in flight for LUN " << lastLun << " start sector " << lastStart << " sector length "
                     << lastLength << " retained sectors " << retained << std::endl;
}

bool BFCStreamTracker::UnavailableForStreamingWrite(UINT32 lun, UINT64 alignedStart, UINT32 offset, UINT64 now, bool)
{
    // Reentrant: the decision asks again while it holds the lock. Taken for
    // the first look as well, since recording writes these fields.
    ReentrantLockObject::LockInstance hold(&bfcStreamLock);
    if (inFlight) {
        TraceRefusal(lun, alignedStart, offset, "already");
        return true;
    }
    if (lastState == kNoPopulation) {
        return false;
    }
    // The write starts where the last populated one stopped, in the page
    // whose first `retained` sectors that one left cached.
    const bool continues = lastState == kPopulationRecorded && lun == lastLun &&
                           lastStart + lastLength == alignedStart && retained == offset;
    if (continues) {
        return false;
    }
    if (now <= lastTime + kQuietSeconds * kMicrosecondsPerSecond * timebase_us()) {
        TraceRefusal(lun, alignedStart, offset, "recently");
        return true;
    }
    return false;
}

bool BFCStreamTracker::RoomToPopulate(const BfcLargePages& figures)
{
    if (figures.status.failed()) {
        BFC_STREAM_TRACE << "Couldn't get BFC capacity: " << figures.status << std::endl;
        return false;
    }
    // Compared as capacity - allocated: the sum could wrap.
    if (figures.allocated > figures.capacity || figures.capacity - figures.allocated < kFreeLargePages) {
        BFC_STREAM_TRACE << "BFC too full (" << figures.allocated << "/" << figures.capacity
                         << " large pages) for aggressive population" << std::endl;
        return false;
    }
    return true;
}

std::optional<BFCStreamTracker::Population> BFCStreamTracker::DecidePopulation(UINT32 lun, UINT64 start, UINT32 length,
                                                                               UINT64 transId, UINT64 now,
                                                                               const LargePageQuery& largePages)
{
    if (!aggressive) {
        return std::nullopt;
    }
    const UINT64 pageSectors = LargePageSectors();
    if (length < pageSectors) {
        BFC_STREAM_TRACE << "Write too small for foreground BFC population (" << length << " sectors)" << std::endl;
        return std::nullopt;
    }
    const UINT64 alignedStart = start & ~(pageSectors - 1);
    const auto offset = static_cast<UINT32>(start - alignedStart);
    if (UnavailableForStreamingWrite(lun, alignedStart, offset, now, false) || !RoomToPopulate(largePages())) {
        return std::nullopt;
    }
    ReentrantLockObject::LockInstance hold(&bfcStreamLock);
    // Another worker may have started one while the page cache was asked.
    if (UnavailableForStreamingWrite(lun, alignedStart, offset, now, false)) {
        return std::nullopt;
    }
    Population population{};
    if (lastState == kPopulationRecorded && retained != 0) {
        population.previousTail = {lastLun, lastStart + lastLength, retained};
        population.previousTransId = lastTransId;
    }
    const UINT64 end = start + length;
    const UINT64 alignedEnd = end & ~(pageSectors - 1);
    population.pages = {lun, alignedStart, static_cast<UINT32>(alignedEnd - alignedStart)};
    population.callerLength = static_cast<UINT32>(alignedEnd - start);
    lastTime = now;
    lastTransId = transId;
    retained = static_cast<UINT32>(end - alignedEnd);
    lastStart = alignedStart;
    lastLun = lun;
    lastState = kPopulationRecorded;
    lastLength = population.pages.length;
    inFlight = true;
    return population;
}

void BFCStreamTracker::Populate(const Population& population, UINT64 start, UINT32 length)
{
    const SectorRange& pages = population.pages;
    BFC_STREAM_TRACE << "Populating BFC, " << pages << " on behalf of write with start sector " << start
                     << " sector length " << length << std::endl;
    // The page cache fills each large page through the host-data cache,
    // which holds the write's data and reads in what it does not hold.
    // Its answers are not reported: the host write has completed.
    const UINT64 pageSectors = LargePageSectors();
    for (UINT64 page = pages.start; page < pages.start + pages.length; page += pageSectors) {
        (void)owner->bfc->populateThroughCache({pages.lun, page << kSectorShift});
    }
    BFC_STREAM_TRACE << "Done populating BFC, " << pages << " on behalf of write with start sector " << start
                     << " sector length " << length << std::endl;
    const SectorRange& tail = population.previousTail;
    if (tail.length != 0) {
        BFC_STREAM_TRACE << "Invalidating HLBAT range after aggressive BFC population: " << tail
                         << " on behalf of write with LUN " << pages.lun << " start sector " << start
                         << " sector length " << length << std::endl;
        // The tail's own transaction id keeps newer data of that range cached.
        IOTracker io(IOTracker::WRITE);
        (void)owner->InvalidateRange(tail.lun, tail.start, tail.length, population.previousTransId, io);
        BFC_STREAM_TRACE << "Done invalidating HLBAT range after aggressive BFC population: " << tail
                         << " on behalf of write with LUN " << pages.lun << " start sector " << start
                         << " sector length " << length << std::endl;
    }
    ReentrantLockObject::LockInstance hold(&bfcStreamLock);
    inFlight = false;
}

void BFCStreamTracker::MaybePopulateBFCInForeground(UINT32 lun, UINT64 start, UINT32& length, UINT64 transId)
{
    if (!aggressive) {
        return; // spares the clock read on every write while switched off
    }
    std::optional<Population> population =
        DecidePopulation(lun, start, length, transId, getTimebase(), [this] { return largePagesOf(*owner->bfc); });
    if (population) {
        Populate(*population, start, length);
        length = population->callerLength;
    }
}
