// The throughput and IOPS rings: their recorders, the latest samples and
// the text charts.
#include "ixo/hostrequest/TopEndHistory.h"

#include <algorithm>
#include <iomanip>
#include <ostream>
#include <string>

#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/hostrequest/MultiIssueView.h"
#include "ixo/hostrequest/TopEnd.h"
#include "platform/vx/tickLib.h"

namespace {

// Turns the handler groups' running counters into rates, keeps them in rings and draws the rings
// as text charts. A recorder sums the groups, divides each counter's change since the last sample
// by the ticks elapsed, stores the result at the ring's index and then advances the index. The
// index therefore names the next slot to write, which is also the oldest sample, while the slot
// before it is the newest. The getters read that newest slot, and the charts walk the whole ring
// starting from the index. Each ring has its own last tick and previous sums, so recording one
// does not disturb the others.
constexpr UINT32 kSlots = TopEndHistory::kSlots;
constexpr UINT64 kChartRows = 20;
// Ten slots of 30 seconds make five minutes, the spacing of the labels in drawFooter; the label
// text is fixed and has to be changed along with this.
constexpr UINT32 kTickEvery = 10;

// The ticks since the ring's previous sample; a clock that has not moved
// counts as one tick rather than dividing by zero.
UINT64 ticksSince(UINT32& lastTick, UINT32 now)
{
    // Unsigned subtraction stays right when the tick counter wraps: from 4294967290 to 5 is 11
    // ticks. The rings start zeroed, so the first sample is measured from tick 0.
    const UINT32 elapsed = now - lastTick;
    lastTick = now;
    return std::max<UINT32>(elapsed, 1);
}

// The counter's change since `previous`, which becomes the sum.
UINT64 delta(UINT64& previous, UINT64 sum)
{
    const UINT64 change = sum - previous;
    previous = sum;
    return change;
}

// Multiplies by the clock rate before dividing, to lose less to rounding: 6000 requests in 1800
// ticks at 60 ticks a second give 200, whereas dividing first would give 180.
UINT32 perSecond(UINT64 change, UINT64 rate, UINT64 ticks) { return static_cast<UINT32>(change * rate / ticks); }

UINT16 mibPerSecond(UINT64 change, UINT64 rate, UINT64 ticks)
{
    // The shift by 20 turns bytes into MiB: 6000 MiB in 1800 ticks at 60 a second give 200. Rates
    // below 1 MiB/s are stored as 0, and the slot holds values up to 65535.
    return static_cast<UINT16>(((change * rate) >> 20) / ticks);
}

void advance(UINT32& index) { index = (index + 1) % kSlots; }

// Stores the read and write rates in the slot at the index, which stays;
// the ticks they were taken over.
UINT64 recordReadWrite(TopEndHistory::ReadWriteIops& h, UINT64 reads, UINT64 writes, UINT64 rate)
{
    // Taken once for the whole sample, because ticksSince moves lastTick; asking again would
    // measure almost nothing. The value is returned so that the caller's other rates use the same
    // interval.
    const UINT64 ticks = ticksSince(h.lastTick, vx::tickGet());
    h.read[h.index] = perSecond(delta(h.prevReads, reads), rate, ticks);
    h.write[h.index] = perSecond(delta(h.prevWrites, writes), rate, ticks);
    return ticks;
}

// Adding kSlots first keeps the unsigned index from wrapping: 0 gives 119, whereas 0 - 1 in 32
// bits, modulo 120, would land on slot 15.
UINT32 latestSlot(UINT32 index) { return (index + kSlots - 1) % kSlots; }

// An absent ring counts as 0 and so has no influence on the chart's scale.
template <class T>
UINT64 largest(const T* ring)
{
    return ring == nullptr ? 0 : *std::max_element(ring, ring + kSlots);
}

// The first ring is tested first, so its mark hides the second's where both reach the level.
template <class T>
char mark(const T* first, const T* second, UINT32 slot, UINT64 level)
{
    if (first != nullptr && first[slot] >= level) {
        return '#';
    }
    if (second != nullptr && second[slot] >= level) {
        return '*';
    }
    // Grid lines depend on the level's value, not on the row: with a step of 3 they fall on 60 and
    // 30, with a step of 10 on every row.
    return level % 10 == 0 ? '-' : ' ';
}

void drawFooter(std::ostream& os)
{
    const std::string margin(10, ' ');
    os << margin << '+' << std::string(kSlots, '-') << "+\n" << margin;
    // Twelve marks, with the closing bar as the thirteenth, one for each label from -60mins to
    // Now.
    for (UINT32 i = 0; i < kSlots; i += kTickEvery) {
        os << '|' << std::string(kTickEvery - 1, ' ');
    }
    os << "|\n"
       << "       -60mins   -55mins   -50mins   -45mins   -40mins   -35mins   -30mins   -25mins   -20mins   -15mins   "
          "-10mins    -5mins     Now\n\n";
}

// Twenty rows, the highest level first, scaled so that the largest sample
// (at least 20) fits; the samples run from the oldest, at `index`.
template <class T>
void drawChart(const T* first, const T* second, UINT32 index, std::ostream& os)
{
    FormatSaver saver(os);
    const UINT64 most = std::max({kChartRows, largest(first), largest(second)});
    // Rounds up so that the top row is never below the largest sample: 250 gives a step of 13 and
    // a top level of 260. The floor of 20 keeps the step at 1 or more; a step of 0 would make
    // every level 0, which even empty slots reach.
    const UINT64 step = (most + kChartRows - 1) / kChartRows;
    os << std::dec;
    for (UINT64 row = kChartRows; row >= 1; --row) {
        const UINT64 level = row * step;
        os << std::setw(10) << level << '|';
        for (UINT32 i = 0; i < kSlots; ++i) {
            // With the index at 5, column 0 shows slot 5 and column 119 shows slot 4, the newest.
            // Slots not yet recorded hold 0 and leave their columns unmarked.
            os << mark(first, second, (index + i) % kSlots, level);
        }
        os << '|' << level << '\n';
    }
    drawFooter(os);
}

template <class T>
void titledChart(const char* title, const T* ring, UINT32 index, std::ostream& os)
{
    os << title << "\n\n";
    // T is named because it cannot be deduced from a null pointer.
    drawChart<T>(ring, nullptr, index, os);
}

} // namespace

TopEndHistory* TopEndHistory::GetInstance()
{
    // Never destroyed: the daemon's timer may still record while the process exits.
    static TopEndHistory* instance = new TopEndHistory;
    return instance;
}

void TopEndHistory::RecordThroughputHistory()
{
    const HostIoTotals sums = sumHandlerGroups();
    const UINT64 rate = static_cast<UINT64>(vx::sysClkRateGet());
    ThroughputHistory& h = mThroughput;
    const UINT64 ticks = ticksSince(h.lastTick, vx::tickGet());
    h.read[h.index] = mibPerSecond(delta(h.prevRead, sums.bytesRead), rate, ticks);
    h.write[h.index] = mibPerSecond(delta(h.prevWrite, sums.bytesWritten), rate, ticks);
    h.unmap[h.index] = mibPerSecond(delta(h.prevUnmap, sums.bytesUnmapped), rate, ticks);
    h.zero[h.index] = mibPerSecond(delta(h.prevZero, sums.bytesZeroed), rate, ticks);
    h.copy[h.index] = mibPerSecond(delta(h.prevCopy, sums.bytesCopied), rate, ticks);
    // Advances only after all five rates are stored, since they share one slot.
    advance(h.index);
}

void TopEndHistory::RecordIopsHistory()
{
    const HostIoTotals sums = sumHandlerGroups();
    const UINT64 rate = static_cast<UINT64>(vx::sysClkRateGet());
    IopsHistory& h = mIops;
    const UINT64 ticks = recordReadWrite(h, sums.reads, sums.writes, rate);
    h.unmap[h.index] = perSecond(delta(h.prevUnmaps, sums.unmaps), rate, ticks);
    h.zero[h.index] = perSecond(delta(h.prevZeroes, sums.zeroings), rate, ticks);
    h.copy[h.index] = perSecond(delta(h.prevCopies, sums.copies), rate, ticks);
    MultiIssueView* multiIssue = MultiIssueView::registered();
    // Without a registered view a 0 is still written, or the slot would keep its value from the
    // ring's previous lap.
    h.readSglVx[h.index] = multiIssue != nullptr ? multiIssue->takeMaxReadSgl() : 0;
    h.readSglLx[h.index] = multiIssue != nullptr ? multiIssue->takeMaxLinuxSgl() : 0;
    advance(h.index);
}

void TopEndHistory::RecordTransIopsHistory()
{
    const HostIoTotals sums = sumHandlerGroups();
    recordReadWrite(mTransIops, sums.transReads, sums.transWrites, static_cast<UINT64>(vx::sysClkRateGet()));
    advance(mTransIops.index);
}

UINT16 TopEndHistory::getReadThroughputValue() const { return mThroughput.read[latestSlot(mThroughput.index)]; }

UINT16 TopEndHistory::getWriteThroughputValue() const { return mThroughput.write[latestSlot(mThroughput.index)]; }

UINT32 TopEndHistory::GetIopsValues() const
{
    const UINT32 slot = latestSlot(mIops.index);
    // Unmaps, zeroings and copies are recorded in the same ring but left out of this sum.
    return mIops.read[slot] + mIops.write[slot];
}

UINT32 TopEndHistory::GetTransIopsValues() const
{
    const UINT32 slot = latestSlot(mTransIops.index);
    return mTransIops.read[slot] + mTransIops.write[slot];
}

void TopEndHistory::drawIopsGraph(const UINT32* first, const UINT32* second, std::ostream& os) const
{
    drawChart(first, second, mIops.index, os);
}

void TopEndHistory::DumpThroughputHistory(std::ostream& os) const
{
    os << "Dumping system throughput history:\n\n";
    titledChart("Read throughput (MiB/s):", mThroughput.read, mThroughput.index, os);
    titledChart("Write throughput (MiB/s):", mThroughput.write, mThroughput.index, os);
}

void TopEndHistory::DumpIopsHistory(std::ostream& os) const
{
    os << "Dumping system iops history:\n\n"
       << "READ - SGL MaxAllocForRead per period (*=LX #=VX totalAlloc=LX+VX):\n\n";
    // VX is passed first, so LX shows only at levels that VX does not reach.
    drawIopsGraph(mIops.readSglVx, mIops.readSglLx, os);
    titledChart("READ IO's per second (iops):", mIops.read, mIops.index, os);
    titledChart("WRITE IO's per second (iops):", mIops.write, mIops.index, os);
}

void TopEndHistory::DumpTransIopsHistory(std::ostream& os) const
{
    // The transactional rings are recorded with the others: the IOPS
    // ring's index places them.
    os << "Dumping transactional iops history:\n\n";
    titledChart("READ TRANS IO's per second (iops):", mTransIops.read, mIops.index, os);
    titledChart("WRITE TRANS IO's per second (iops):", mTransIops.write, mIops.index, os);
}

HostIoTotals sumHandlerGroups()
{
    // The empty braces zero every sum before the additions. Handler threads may go on counting
    // during the loop; what one sum misses, the next sample's difference picks up.
    HostIoTotals t{};
    for (const TopEnd::HRHThreadState& group : TopEnd::GetInstance()->mThreadStates) {
        t.bytesRead += group.GetBytesRead();
        t.bytesWritten += group.GetBytesWritten();
        t.bytesUnmapped += group.GetBytesUnmapped();
        t.bytesZeroed += group.GetBytesZeroed();
        t.bytesCopied += group.GetBytesXcopy();
        t.reads += group.GetIOReadCount();
        t.writes += group.GetIOWriteCount();
        t.unmaps += group.GetIOUnmapCount();
        t.zeroings += group.GetIOZeroedCount();
        t.copies += group.GetIOXcopyCount();
        t.transReads += group.GetTransIOReadCount();
        t.transWrites += group.GetTransIOWriteCount();
    }
    return t;
}

void printByteRate(std::ostream& os, UINT64 bytesPerSecond) { SizeDumper(bytesPerSecond).dump(os, 2) << "/s"; }
