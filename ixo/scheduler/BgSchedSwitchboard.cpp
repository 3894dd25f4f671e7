// The background scheduler's chunk decisions: the weighted candidate list,
// the switchboard that fills it, the end of one chunk and the choice of the
// next, the periodic tick and the long-chunk warning.
#include <cstdlib>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/scheduler/BgSched.h"
#include "ixo/scheduler/SwitchboardInputs.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr UINT32 kDurationComponents = 2;
constexpr UINT32 kSizeDecimals = 2;
// Weights of the candidates.
constexpr unsigned long kRotorWeight = 1;
// Against the rotor's weight of 1, the scavenger wins about two draws in three when both are
// candidates.
constexpr unsigned long kScavengerWeight = 2;
// Used space the array holds beyond what the host uses: freed blocks that
// the scavenger can give back.
constexpr UINT64 kScavengerGapBytes = UINT64{16} << 30;

bool traceLineStart(Trace& trace)
{
    if (!Trace::IsEnabled() || !trace.IsTracing()) {
        return false;
    }
    const char* name = vx::taskName(vx::taskIdSelf());
    trace << "[" << (name == nullptr ? "" : name) << "] ";
    return true;
}

} // namespace

// ---- Candidates ------------------------------------------------------------

BgSched::SwitchboardReturnValue BgSched::SwitchboardReturnValue::Rotor()
{
    SwitchboardReturnValue value;
    value.rotor = true;
    return value;
}

BgSched::SwitchboardReturnValue BgSched::SwitchboardReturnValue::NoProcess()
{
    SwitchboardReturnValue value;
    value.noProcess = true;
    return value;
}

BgSched::SwitchboardReturnValue BgSched::SwitchboardReturnValue::Process(bgp_id processId)
{
    IXO_ASSERT_CMP("id", static_cast<UINT32>(processId), <, "BGP_ID_NUM_IDS", static_cast<UINT32>(BGP_ID_NUM_IDS));
    SwitchboardReturnValue value;
    value.process = true;
    value.id = processId;
    return value;
}

BgSched::bgp_id BgSched::SwitchboardReturnValue::getId() const
{
    IXO_ASSERT("isProcess()", process);
    return id;
}

std::ostream& operator<<(std::ostream& os, const BgSched::SwitchboardReturnValue& value)
{
    if (value.isRotor()) {
        return os << "'rotor'";
    }
    if (value.isNoProcess()) {
        return os << "'no process'";
    }
    return os << "'process ID " << static_cast<UINT32>(value.id) << "'";
}

void BgSched::SwitchboardReturnList::add(unsigned long weight, const SwitchboardReturnValue& value)
{
    // A zero weight would leave the total unchanged, so the next entry would get the same key and
    // emplace would drop it. With weights 1 and then 2 the keys are 0 and 1 and the total is 3,
    // which must fit in 32 bits.
    IXO_ASSERT("weight != 0", weight != 0);
    map.emplace(totalWeight, value);
    totalWeight += static_cast<UINT32>(weight);
}

BgSched::SwitchboardReturnValue BgSched::SwitchboardReturnList::generateValue() const
{
    // Avoids a remainder by zero when the list is empty.
    if (totalWeight == 0) {
        return SwitchboardReturnValue::Rotor();
    }
    const UINT32 r = static_cast<UINT32>(rand()) % totalWeight;
    // Finds the first key above the draw, so the step back lands on the entry whose range holds
    // it. With keys 0 and 1 and a total of 3, a draw of 0 gives the first entry and 1 or 2 the
    // second. The first key is 0, so there is an entry to step back to for every draw.
    auto it = map.upper_bound(r);
    IXO_ASSERT("it != map.begin()", it != map.begin());
    --it;
    IXO_ASSERT("it != map.end()", it != map.end());
    return it->second;
}

UINT32 BgSched::SwitchboardReturnList::getWeight(UINT32 key) const
{
    auto it = map.find(key);
    IXO_ASSERT("it != map.end()", it != map.end());
    auto next = it;
    ++next;
    // An entry's range ends at the next key, or at the total for the last one: with keys 0 and 1
    // and a total of 3, the weights are 1 - 0 = 1 and 3 - 1 = 2.
    const UINT32 end = next == map.end() ? totalWeight : next->first;
    IXO_ASSERT_CMP("it->first", it->first, <, "end", end);
    return end - it->first;
}

void BgSched::SwitchboardReturnList::Print(std::ostream& os) const
{
    for (const auto& [key, value] : map) {
        os << "(key: " << key << "; weight: " << getWeight(key) << "; val: " << value << ") ";
    }
}

// ---- The decision ----------------------------------------------------------

BgSched::SwitchboardReturnList BgSched::switchboard()
{
    SwitchboardReturnList list;
    list.add(kRotorWeight, SwitchboardReturnValue::Rotor());
    SwitchboardInputs& inputs = switchboardInputs();
    if (!inputs.PackLoaded()) {
        return list;
    }
    // TODO(layout): the layout repair candidate, and the defragmenter's under forced compaction.
    if (inputs.HostCapacityView() && !inputs.LunDeletesPending()) {
        const UINT64 arrayUsed = inputs.ArrayUsedBytes();
        const UINT64 hostUsed = inputs.HostUsedBytes();
        // The gap is added to the host's side because arrayUsed may be the smaller one, and
        // subtracting would then wrap. With 100 GiB used by the host, the scavenger is favoured
        // from 116 GiB on.
        if (arrayUsed >= hostUsed + kScavengerGapBytes) {
            if (traceLineStart(BgSchedTraceSwitchboard)) {
                BgSchedTraceSwitchboard << "Favoring scavenger because arrayUsedBytes=";
                SizeDumper(arrayUsed).dump(BgSchedTraceSwitchboard, kSizeDecimals) << " while hostUsedBytes=";
                SizeDumper(hostUsed).dump(BgSchedTraceSwitchboard, kSizeDecimals) << std::endl;
            }
            list.add(kScavengerWeight, SwitchboardReturnValue::Process(BGP_ID_SCAVENGER));
        }
    }
    return list;
}

bool BgSched::eligible(const SwitchboardReturnValue& value) const
{
    if (!value.isProcess()) {
        return true;
    }
    auto it = bgps_by_id.find(value.getId());
    return it != bgps_by_id.end() && !it->second->shouldHalt() && it->second->hasWaiters();
}

BgSched::BackgroundProcess* BgSched::rotorChoice() const
{
    // scheduleNext moves an owner to the end when its chunk is over: after B ran, A, B, C becomes
    // A, C, B. Others that can run are therefore found before it. A null result means an idle
    // chunk.
    for (BackgroundProcess& bgp : bgps) {
        if (bgp.hasWaiters() && !bgp.shouldHalt()) {
            return &bgp;
        }
    }
    return nullptr;
}

BgSched::BackgroundProcess* BgSched::switchboardWrapper()
{
    IXO_ASSERT("switchboardRunning", switchboardRunning);
    IXO_ASSERT_CMP("curProc", curProc, ==, "__null", nullptr);
    // The switchboard runs unlocked, so start, stop and halts can take the lock meanwhile.
    // switchboardRunning keeps waitForChunk and tick from beginning a second decision, and a null
    // curProc keeps processes from starting work.
    lock.LockRelease();
    SwitchboardReturnList returned = switchboard();
    lock.LockExclusive();
    IXO_ASSERT("switchboardRunning", switchboardRunning);
    IXO_ASSERT_CMP("curProc", curProc, ==, "__null", nullptr);

    SwitchboardReturnList filtered;
    for (const auto& [key, value] : returned.map) {
        if (eligible(value)) {
            // Built anew rather than by erasing, because keys are running totals: an entry dropped
            // in place would hand its weight to the entry before it.
            filtered.add(returned.getWeight(key), value);
        }
    }
    lastSwitchboardReturnList = returned;
    lastFilteredSwitchboardReturnList = filtered;
    const SwitchboardReturnValue rv = filtered.generateValue();
    if (traceLineStart(BgSchedTraceSwitchboard)) {
        BgSchedTraceSwitchboard << "switchboardWrapper"
                                << ": switchboard() returned '";
        returned.Print(BgSchedTraceSwitchboard);
        BgSchedTraceSwitchboard << "'; wrapper generated " << rv << std::endl;
    }

    if (rv.isNoProcess()) {
        return nullptr;
    }
    if (rv.isProcess()) {
        auto itm = bgps_by_id.find(rv.getId());
        IXO_ASSERT("(itm != bgps_by_id.end()) && (!itm->second->shouldHalt())",
                   itm != bgps_by_id.end() && !itm->second->shouldHalt());
        return itm == bgps_by_id.end() ? nullptr : itm->second;
    }
    IXO_ASSERT("rv.isRotor()", rv.isRotor());
    return rotorChoice();
}

void BgSched::scheduleNext()
{
    const UINT64 now = getTimebase();
    const UINT64 elapsed = chunkStart != 0 && now > chunkStart ? now - chunkStart : 0;
    if (curProc == nullptr) {
        if (chunkStart != 0) {
            // A 32-bit count of microseconds is full after about 71 minutes, hence the saturation.
            idleChunkTimes.Add(accumulator::saturate32(ticksToUs(elapsed)));
        }
    } else {
        IXO_ASSERT("curProc->isParent(this)", curProc->isParent(this));
        IXO_ASSERT("curProc->NumStartedThreads()", curProc->NumStartedThreads() == 0);
        // Most recently scheduled goes last, so that the rotor turns.
        bgps.remove(curProc);
        bgps.push_back(curProc);
        // The woken threads can't go on until the lock is released in switchboardWrapper; by then
        // curProc is null and a waiting halt sees the chunk gone.
        curProc->wakeChunkWaiters();
        curProc->chunkTimes.Add(accumulator::saturate32(ticksToUs(elapsed)));
        longChunkWarningIssued = false;
        curProc = nullptr;
        chunkStart = now;
    }

    IXO_ASSERT("!switchboardRunning", !switchboardRunning);
    switchboardRunning = true;
    BackgroundProcess* next = switchboardWrapper();
    IXO_ASSERT("switchboardRunning", switchboardRunning);
    switchboardRunning = false;
    IXO_ASSERT_CMP("curProc", curProc, ==, "__null", nullptr);
    // A halt may have come while the switchboard ran without the lock.
    if (next != nullptr && next->shouldHalt()) {
        next = nullptr;
    }

    curProc = next;
    longChunkWarningIssued = false;
    // Read again, so time spent in the switchboard counts neither in the old chunk's timing nor in
    // the new one's.
    chunkStart = getTimebase();
    chunkLog.log(next, chunkStart);
    if (next != nullptr) {
        // With no process chosen nobody is woken; the sleepers stay until a new arrival in
        // waitForChunk or a tick makes another decision.
        next->wakeChunkWaiters();
    }
    if (traceLineStart(BgSchedTraceSwitchboard)) {
        BgSchedTraceSwitchboard << "scheduleNext"
                                << ": scheduling "
                                << (next == nullptr ? std::string("no background process") : next->name)
                                << " at fast tick time " << chunkStart << " ("
                                << TimeDumper(ticksToUs(chunkStart), kDurationComponents) << ")" << std::endl;
    }
}

void BgSched::tick()
{
    queue.tick();
    int priority = 0;
    lockAtPriority(priority);
    const UINT64 now = getTimebase();
    if (!switchboardRunning) {
        if (curProc != nullptr) {
            // The second is measured from the chunk's start, not from the last stop: a chunk 4
            // seconds old whose last thread has just left ends at this tick.
            if (curProc->NumStartedThreads() == 0 && chunkStart + oneSecond <= now) {
                scheduleNext();
            } else {
                checkForWarning(curProc, false);
            }
        } else if (chunkStart + threeSeconds <= now) {
            scheduleNext();
        }
    }
    unlockAtPriority(priority);
}

void BgSched::checkForWarning(BackgroundProcess* bgp, bool finished)
{
    // A finished chunk is reported even after an earlier warning, so that its final length gets
    // traced.
    if (!finished && longChunkWarningIssued) {
        return;
    }
    const UINT64 now = getTimebase();
    // The limit is exclusive, so a chunk of exactly 10 seconds passes, and a start at or after now
    // is ruled out before the subtraction.
    if (chunkStart == 0 || now <= chunkStart || now <= chunkStart + warningThreshold) {
        return;
    }
    const UINT64 elapsed = now - chunkStart;
    // Asked whether or not the line is written, so that the limiter keeps
    // its memory of the last warning.
    Trace& trace = bgp->warnLimiter.warnNow(now, elapsed) ? BgSchedTraceWarn : BgSchedTraceVRBL;
    if (traceLineStart(trace)) {
        trace << "Background process '" << bgp->name << "' " << (finished ? "ran for " : "has been running for ")
              << elapsed << " ticks (" << TimeDumper(ticksToUs(elapsed), kDurationComponents) << ") (warning threshold "
              << warningThreshold << " ticks (" << TimeDumper(ticksToUs(warningThreshold), kDurationComponents) << "))"
              << std::endl;
    }
    // Set even when the line went to the verbose trace or was not written; it holds until
    // scheduleNext clears it.
    longChunkWarningIssued = true;
}

// ---- The chunk log ---------------------------------------------------------

void BgSched::ChunkScheduleLog::log(const BackgroundProcess* bgp, UINT64 startTick)
{
    Slot& slot = slots[next];
    slot.used = true;
    slot.entry.hasProcess = bgp != nullptr;
    // The name is copied because the process may be destroyed while its entry is still in the log.
    slot.entry.processName = bgp == nullptr ? std::string() : bgp->name;
    slot.entry.startTick = startTick;
    // Wraps from 31 to 0, so the 33rd decision overwrites the first.
    next = (next + 1) % kSlots;
}
