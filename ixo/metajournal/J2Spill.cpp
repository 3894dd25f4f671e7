// The spill: buffer swaps, the spill monitor and threads, and doSpill,
// which writes one journalette to its disk; and rebootIfCritical.
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskObject.h"
#include "ixo/diskmanager/DiskQueue.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/ManualPerfSampler.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "ixo/foundation/clidTracker.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/metajournal/J2Handles.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2Neighbours.h"
#include "ixo/metajournal/J2Records.h"
#include "ixo/metajournal/J2Repair.h"
#include "ixo/metajournal/J2Traces.h"
#include "ixo/metajournal/J2io.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

// The journal's pins on these cache handles let go, one each.
void allowEviction(const std::vector<void*>& pins)
{
    J2Neighbours& neighbours = j2Neighbours();
    for (void* clid : pins) {
        neighbours.AllowEviction(clid);
    }
}

// In VxWorks the lower number is the more urgent, so the monitor at 112 goes ahead of the spill
// threads at 117.
constexpr int kSpillMonitorPriority = 112;
constexpr int kSpillThreadPriority = 117;
constexpr int kSpillWaitPriority = 113;
constexpr unsigned kSpillThreads = 6;
// Both queues must hold a whole round, one entry per slot that has something to spill, because the
// sends use NO_WAIT and a full queue trips an assertion.
constexpr int kSpillQueueDepth = 16;
// The disk writes a merge may chain into one.
constexpr UINT32 kMaxMergedPieces = 511;
constexpr UINT32 kAbortedMergePieces = 510;
// Measured from the start of doSpill, so a re-executed pass has only what the first one left of
// it.
constexpr UINT64 kSpillSecondsLimit = 60;
// These two count waits of one tick, so the time they stand for follows the clock rate: at 60
// ticks a second, 600 is ten seconds and 3600 a minute.
constexpr UINT32 kSwapReportEvery = 600;
constexpr UINT32 kSwapAttempts = 3600;
constexpr UINT32 kSwapWarnUs = 1000000;
constexpr int kUserEventDriveMissing = 212;
// Seconds of ticks a working spill thread stays in its core's list before aging.
constexpr long kWorkerAgingSeconds = 30;

using Errors = DiskErrorReporter;

// The spill threads update the statistics side by side.
void bump(UINT32& counter, UINT32 by = 1) { __atomic_fetch_add(&counter, by, __ATOMIC_RELAXED); }
void bump(UINT64& counter, UINT64 by) { __atomic_fetch_add(&counter, by, __ATOMIC_RELAXED); }
// Lifts a high-water mark without a lock. A failed exchange reloads `now`, so the loop also ends
// when another thread has stored something as high: raising 5 to 9 while another thread stores 12
// leaves 12.
void raise(UINT32& counter, UINT32 to)
{
    UINT32 now = __atomic_load_n(&counter, __ATOMIC_RELAXED);
    while (now < to && !__atomic_compare_exchange_n(&counter, &now, to, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {}
}
// Guards `timings`, which the monitor and the spill threads add to. The mutex is never deleted, so
// a thread still running during static destruction can lock it.
std::mutex& timingsLock()
{
    static std::mutex* const lock = new std::mutex;
    return *lock;
}

bool headerValid(const J2diskHeader& h) { return __atomic_load_n(&h.valid, __ATOMIC_ACQUIRE) != 0; }
// Gives the slot up for this run: needSpill skips it, swapBuffers no longer waits for it, and
// finishSpill leaves its records in place.
void invalidate(J2diskHeader& h) { __atomic_store_n(&h.valid, UINT16(0), __ATOMIC_RELEASE); }

// Cut to 32 bits, the count wraps around, so an age has to be taken as an unsigned 32-bit
// difference.
UINT32 tickNow() { return static_cast<UINT32>(vx::tickGet()); }

// With no event log registered the text is dropped silently.
void postSystemEvent(const std::string& text)
{
    if (EventLogManager* log = systemEventLogs().eventLog) {
        log->PostEvent(text.c_str());
    }
}

// A request names the slot in its low half and the buffer in its high half.
UINT32 spillRequest(UINT32 slot, int buffer) { return (UINT32(buffer) << 16) | slot; }

char spillLetter(UINT32 index) { return static_cast<char>('A' + index); }

// The monitor's semaphore and the spill threads' queues, made once by
// startSpillThreads.
struct SpillQueues {
    // Also the mark that the start has been made: startSpillThreads returns at once when it is
    // set.
    SEM_ID monitor = nullptr;
    MSG_Q_ID requests = nullptr;
    MSG_Q_ID replies = nullptr;
};
SpillQueues& spillQueues()
{
    static SpillQueues queues;
    return queues;
}

// A spill thread's entry: its index, the shared request queue.
int j2spillThreadShim(int index)
{
    // Nothing is returned because the worker loops for good. The request queue is read here, on
    // the new thread, so it must exist before the thread is created.
    J2Manager::GetInstance()->spillWorkerThread(spillQueues().requests, static_cast<UINT32>(index));
}

} // namespace

// The flusher's entry (type 0) lives with the flusher; j2Threads serves both.
int j2Threads(int type);

// A slot with an invalid header counts as having nothing to spill even when its journalette holds
// records; those wait for a replay or a cleansing. swapBuffers applies the same test when it waits
// for a buffer.
bool J2Manager::needSpill(UINT32 slot, int buffer) const
{
    const J2diskHeader& h = mSoftJournal.header(slot);
    if (!headerValid(h)) {
        return false;
    }
    if (!isClean(h, static_cast<unsigned long>(buffer))) {
        return true;
    }
    TRACE(j2TraceVrbmFlow) << "J2Manager::needSpill: soft journalette for disk " << h.diskNum << "/" << buffer
                           << " CLEAN" << std::endl;
    return false;
}

// A thread body that came back would run on into the unknown-type report below, so both must loop
// for good.
int j2Threads(int type)
{
    if (type == 0) {
        J2Manager::GetInstance()->flusher();
    }
    if (type == 1) {
        J2Manager::GetInstance()->spillMonitor();
    }
    j2TraceAllError << "j2Threads: UNKNOWN TYPE " << type << std::endl;
    IXO_ASSERT("type", false);
    return type;
}

// Turns commits to the other buffer and hands the one just filled to the monitor. The caller must
// own the soft lock, which stays held through the wait, so the swap can last as long as the
// previous spill of the other buffer.
void J2Manager::swapBuffers()
{
    IXO_ASSERT("softLock.IsLocked ()", lJ2Soft.IsLocked());
    IXO_ASSERT("softLock.OwnsLock ()", lJ2Soft.OwnsLock());
    ManualPerfSamplerLimitForcedGeneric<PerfAccumulator> sampler(
        &timings.bufferSwap, "Long J2 buffer swap detected, duration = ", kSwapWarnUs, 0);
    sampler.start();
    j2soft* soft = mSoftJournal.soft();
    UINT32 next = 0;
    for (UINT32 tries = 0;;) {
        // There are two buffers, 0 and 1, and the exclusive or gives the one not in use. It may be
        // entered only once no valid slot has unspilled records there, since the reset below would
        // wipe them.
        next = static_cast<UINT32>(qvAtomicGet32(&soft->bufferInUse)) ^ 1;
        // maxDisks stands for "no slot is in the way"; the scan stops at the first slot that is,
        // which is the one the report names.
        unsigned waiting = maxDisks;
        for (unsigned d = 0; d < maxDisks && waiting == maxDisks; ++d) {
            const J2diskHeader& h = mSoftJournal.header(d);
            if (headerValid(h) && !isClean(h, next)) {
                waiting = d;
            }
        }
        if (waiting == maxDisks) {
            break;
        }
        TRACE(j2TraceVrbhFlow) << "J2::swapBuffers waiting for buf #" << next << " clean " << std::endl;
        vx::taskDelay(1);
        ++tries;
        if (tries % kSwapReportEvery == 0) {
            j2TraceAllError << "[" << selfThreadName() << "] "
                            << "J2 swapBuffers: buffer not cleaned: disk =" << waiting << ", buffer=" << next
                            << " (Attempt number " << tries << " thread " << selfThreadName() << ")" << std::endl;
        }
        IXO_ASSERT_CMP("tries", tries, <, "3600", kSwapAttempts);
    }
    TRACE(j2TraceVrbhFlow) << "J2::swapBuffers: Activating buffer #" << next << std::endl;
    // The master index changes before the headers' `active`. If a restart falls between, say after
    // slots 0 to 2 have followed from 0 to 1, the later slots still show 0 and repairTornSets
    // passes over them as a mismatch.
    qvAtomicSet32(&soft->bufferInUse, next);
    for (unsigned d = 0; d < maxDisks; ++d) {
        J2diskHeader& h = mSoftJournal.header(d);
        if (!headerValid(h)) {
            // A lost disk keeps its old buffer and location; a reset here could wipe records that
            // were kept for a replay.
            continue;
        }
        mSoftJournal.location[d] = mSoftJournal.buffers[next][d];
        qvAtomicSet32(&h.active, next);
        resetSoftJournalette(int(d), next);
    }
    (void)sampler.stop(); // a long swap is reported by the sampler itself
    // Given last, because the monitor works out which buffer to spill from `bufferInUse` and would
    // pick the wrong one before the switch.
    vx::semGive(spillQueues().monitor);
}

// The semaphore is binary, so two swaps before the monitor wakes leave one wake-up. That loses no
// records: a second swap goes through only if the buffer left by the first has nothing to spill,
// and the monitor then takes the buffer left by the second.
void J2Manager::spillMonitor()
{
    for (;;) {
        (void)vx::semTake(spillQueues().monitor, WAIT_FOREVER);
        // A wake-up while no pack is loaded is dropped, and the records stay in the journal.
        if (!isLoaded()) {
            continue;
        }
        const int buffer = int(qvAtomicGet32(&mSoftJournal.soft()->bufferInUse) ^ 1);
        TRACE(j2TraceVrbhFlow) << "J2::spillMonitor SEM_POST, spilling buf #" << buffer << std::endl;
        spillJournal(buffer);
    }
}

// Hands out one request per slot that needs it and returns once each has been answered. The spill
// threads do the disk work side by side, so a round lasts about as long as its slowest slots
// rather than the sum of them.
void J2Manager::spillJournal(int buffer)
{
    const UINT64 start = getTimebase();
    TRACE(j2TraceVrbmFlow) << "J2::spillJournal " << std::endl;
    // Held until the last reply, on behalf of the spill threads, which do not take it themselves.
    // cleanseJournalette asks for the same lock exclusively, so it cannot let pins go while a
    // spill is reading the records.
    rJ2Flush.LockExclusive();
    UINT32 outstanding = 0;
    for (UINT32 slot = 0; slot < maxDisks; ++slot) {
        if (!needSpill(slot, buffer)) {
            continue;
        }
        const UINT32 request = spillRequest(slot, buffer);
        const STATUS sent = vx::msgQSend(spillQueues().requests, reinterpret_cast<const char*>(&request),
                                         sizeof request, NO_WAIT, vx::MSG_PRI_NORMAL);
        // Six requests at most wait on a queue of sixteen.
        IXO_ASSERT("msgQSend (spill request)", sent == OK);
        ++outstanding;
    }
    // Only the number of replies matters, not their order or content. Exactly as many must be
    // taken as were sent: one left behind would be counted by the next round, which would then end
    // before its own spills had.
    while (outstanding != 0) {
        UINT32 reply = 0;
        (void)vx::msgQReceive(spillQueues().replies, reinterpret_cast<char*>(&reply), sizeof reply, WAIT_FOREVER);
        --outstanding;
        TRACE(j2TraceVrbmFlow) << "J2::spillJournal got a reply, waiting for another " << outstanding << std::endl;
    }
    rJ2Flush.LockRelease();
    mSpilled.store(true);
    TRACE(j2TraceVrbmFlow) << "J2::spillJournal " << std::endl;
    std::lock_guard<std::mutex> hold(timingsLock());
    timings.playout.Add(static_cast<UINT32>(ticksToUs(getTimebase() - start)));
}

namespace {

// Binds the spill thread to a CPU other than CPU 0, which keeps the host
// interface's work; the CPU, or -1 when it runs unbound. A unit with a
// single CPU runs its spill threads there.
int bindSpillThread(UINT32 index)
{
    const int cpus = vxworks_num_cpus();
    if (cpus < 2) {
        return -1;
    }
    // Spreads the threads over CPUs 1 and up in turn: with four CPUs, indexes 0 to 5 go to CPUs 1,
    // 2, 3, 1, 2, 3.
    const int cpu = int(index % UINT32(cpus - 1)) + 1;
    if (vxworks_bind_thread(vx::taskIdSelf(), cpu) == OK) {
        j2TraceAllInfo << "J2: bound spill thread " << index << " to CPU " << cpu << std::endl;
    } else {
        j2TraceAllError << __FILE__ << ":" << __LINE__ << " J2: unable to bind spill thread " << index << " to CPU "
                        << cpu << std::endl;
    }
    return cpu;
}

} // namespace

// Serves one request at a time for good. The thread is in its core's working list while it spills
// and out of it while it waits for a request.
void J2Manager::spillWorkerThread(void* queue, UINT32 index)
{
    auto* requests = static_cast<MSG_Q_ID>(queue);
    const int cpu = bindSpillThread(index);
    const unsigned long core = cpu < 0 ? 0 : static_cast<unsigned long>(cpu);
    // The list takes its time slice in ticks: at 60 ticks a second, 30 seconds are 1800.
    const long agingTicks = kWorkerAgingSeconds * cached_sysclk_rate_get();
    TRACE(j2TraceVrbmFlow) << "J2Manager::spillWorkerShim: "
                           << "j2spill" << spillLetter(index) << " message Q = 0x" << hex(queue) << std::endl;
    J2Neighbours& neighbours = j2Neighbours();
    // Joined once before the loop because each turn begins by leaving the list; this keeps the
    // joins and leaves in pairs.
    neighbours.AddToWorkerList(core, kSpillThreadPriority, agingTicks);
    for (;;) {
        int priority = kSpillWaitPriority;
        vxworks_code_path_priority_start(&priority);
        neighbours.RemoveFromWorkerList(core, kSpillThreadPriority);
        UINT32 request = 0;
        (void)vx::msgQReceive(requests, reinterpret_cast<char*>(&request), sizeof request, WAIT_FOREVER);
        neighbours.AddToWorkerList(core, kSpillThreadPriority, agingTicks);
        vxworks_code_path_priority_end(&priority);
        // LoadDiskPack clears the magic before its upgrade reboot, so a request taken after that
        // stops here and does not touch the records.
        const UINT32 magic = __atomic_load_n(&mSoftJournal.soft()->magic, __ATOMIC_ACQUIRE);
        IXO_ASSERT("j2soft->magic == J2signature || j2soft->magic == J2upgradeSignature",
                   magic == J2signature || magic == J2upgradeSignature);
        // Undoes spillRequest: 0x00010003 is slot 3 of buffer 1.
        const UINT32 slot = request & 0xFFFF;
        const int buffer = int(request >> 16);
        TRACE(j2TraceVrbmFlow) << "J2Manager::spillWorkerShim: j2spill" << spillLetter(index) << " spilling disk/buf "
                               << slot << "/" << buffer << std::endl;
        // doSpill reports no outcome, and the reply goes out even when the disk was lost; without
        // it spillJournal would wait forever with the flush lock held.
        doSpill(slot, false, buffer);
        const STATUS sent = vx::msgQSend(spillQueues().replies, reinterpret_cast<const char*>(&request), sizeof request,
                                         NO_WAIT, vx::MSG_PRI_NORMAL);
        IXO_ASSERT("msgQSend (spill reply)", sent == OK);
    }
}

StatusCode J2Manager::startSpillThreads()
{
    SpillQueues& queues = spillQueues();
    if (queues.monitor != nullptr) {
        return StatusCode::Success;
    }
    // Created empty, so the monitor sleeps until the first swap gives it.
    queues.monitor = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY);
    int tid = 0;
    // The monitor may start before the queues exist, since it turns to them only after the
    // semaphore has been given and a pack is loaded.
    if (queues.monitor == nullptr || vxworks_thread_create(&tid, "j2spillMon", reinterpret_cast<FUNCPTR>(j2Threads), 1,
                                                           kSpillMonitorPriority) != 0) {
        j2TraceAllError << "J2Manager::initialize: ERROR, failed to create j2spillMon" << std::endl;
        return StatusCode::InitFailed;
    }
    // Both queues come before the threads, which pick up the request queue as soon as they run.
    queues.requests = vx::msgQCreate(kSpillQueueDepth, sizeof(UINT32), vx::MSG_Q_PRIORITY);
    queues.replies = vx::msgQCreate(kSpillQueueDepth, sizeof(UINT32), vx::MSG_Q_PRIORITY);
    if (queues.requests == nullptr || queues.replies == nullptr) {
        return StatusCode::InitFailed;
    }
    for (UINT32 index = 0; index < kSpillThreads; ++index) {
        const std::string name = std::string("j2spill") + spillLetter(index);
        if (vxworks_thread_create(&tid, name.c_str(), reinterpret_cast<FUNCPTR>(j2spillThreadShim), int(index),
                                  kSpillThreadPriority) == 0) {
            continue;
        }
        j2TraceAllError << "J2Manager::initialize: ERROR, failed to create j2spill" << spillLetter(index) << std::endl;
        if (index == 0) {
            return StatusCode::InitFailed;
        }
        // The threads share one queue: any one of them serves every slot.
        j2TraceAllError << "J2Manager::initialize: ERROR, continuing since we have at least one spill thread"
                        << std::endl;
        break;
    }
    return StatusCode::Success;
}

// The outcome of one pass over a journalette.
struct J2Manager::SpillPass {
    // The slot was given up: the remaining writes are dropped, the flush is skipped and no second
    // pass follows.
    bool abandoned = false;
    // A write of the first pass failed in a way worth one more try; the rest of the pass is still
    // written.
    bool ioError = false;
    // Disk writes after merging, so a chain of pieces counts as one. It starts again with each
    // pass, and doSpill adds only the last pass's number to the disk's counts.
    UINT32 writes = 0;
    StatusCode last = StatusCode::Success;
};

// Collects the records, writes them in merged form, flushes the drive and then empties the
// journalette. There are at most two passes: in the second, a failed write or flush goes to
// loseDisk and ends the spill instead of asking for another.
void J2Manager::doSpill(UINT32 slot, bool replay, int buffer)
{
    IXO_ASSERT_CMP("slot", slot, <, "maxDisks", maxDisks);
    IXO_ASSERT_CMP("buffer", UINT32(buffer), <, "maxBufs", maxBufs);
    TRACE(j2TraceVrbmFlow) << "J2Manager::doSpill: OPTIMISED "
                           << "journalette = " << slot << "/" << buffer << ", replay = " << (replay ? "TRUE" : "FALSE")
                           << std::endl;
    const UINT64 wallStart = getTimebase();
    const UINT64 cpuStart = getOnProcTime(0);
    mLastSpillTick.store(tickNow());
    const UINT64 startSecond = getTimeSecond();
    SpillPass pass;
    // A re-executed pass writes the whole journalette again.
    for (bool reExecuted = false;; reExecuted = true) {
        if (spillPass(slot, buffer, reExecuted, startSecond, pass)) {
            break;
        }
    }
    // Runs after a lost disk too; the header's valid flag tells it whether the records reached the
    // disk or must stay.
    finishSpill(slot, buffer, replay);
    mLastSpillTick.store(tickNow());
    const UINT16 disk = mSoftJournal.header(slot).diskNum;
    if (DiskObject* object = DiskManager::GetInstance()->GetDiskObject(disk); object != nullptr) {
        object->GetQueue()->j2SpillIOCounts.Add(pass.writes);
    }
    TRACE(j2TraceVrbmFlow) << "<<<< J2Manager::doSpill " << std::endl;
    std::lock_guard<std::mutex> hold(timingsLock());
    timings.spillOnProc.Add(static_cast<UINT32>(ticksToUs(getOnProcTime(0) - cpuStart)));
    timings.spillWall.Add(static_cast<UINT32>(ticksToUs(getTimebase() - wallStart)));
}

// True when the spill is over, whether it succeeded or the slot was given up; false asks for a
// second pass. The list is built anew each time because writeRecords uses it up.
bool J2Manager::spillPass(UINT32 slot, int buffer, bool reExecuted, UINT64 startSecond, SpillPass& pass)
{
    pass = SpillPass{};
    J2io io;
    collectRecords(slot, buffer, io);
    writeRecords(slot, buffer, reExecuted, startSecond, io, pass);
    if (pass.abandoned) {
        return true;
    }
    if (!flushAfterSpill(slot, buffer, reExecuted, pass)) {
        return false;
    }
    // Looked at only after the flush went through. A failed flush asks for the second pass itself
    // and counts it, so a pass with both failures adds one to reExecutedSpills, not two.
    if (pass.ioError) {
        j2TraceAllError << "J2::doSpill: "
                        << "re-executing journalette " << slot << " because of ioError" << std::endl;
        bump(stats.reExecutedSpills);
        return false;
    }
    return true;
}

namespace {

// Calls `visit` for each sound set of the journalette, in journal order;
// the walk stops at the first position without a set's magic or at a set
// that fails the bounds checks, never leaving the control area.
template <typename Visit>
void walkSets(UINT8* journalette, UINT32 slot, int buffer, Visit visit)
{
    // Sets ahead of an unsound record have already gone to `visit`; that record and whatever
    // follows it are not visited.
    const J2Walk walk = walkJournalette(journalette, visit);
    if (!walk.sound) {
        j2TraceAllError << "J2Manager::doSpill: journalette " << slot << "/" << buffer
                        << " holds a record outside its bounds after " << walk.sets << " sets" << std::endl;
    }
}

} // namespace

// Turns the records into a write list that points at the data inside the journalette. The
// journalette must therefore not be reset before the writes are done.
void J2Manager::collectRecords(UINT32 slot, int buffer, J2io& io)
{
    const J2diskHeader& h = mSoftJournal.header(slot);
    UINT8* const journalette = mSoftJournal.buffers[buffer][slot].journalette;
    walkSets(journalette, slot, buffer, [&](AtomicSet& set) {
        TRACE(j2TraceVrbhFlow) << "J2Manager::doSpill: cleaning atomic set ID = 0x" << std::hex
                               << UINT32(set.setID.get()) << std::dec << ", for disk " << h.diskNum
                               << ", from journalette " << slot << "/" << buffer << ", numTran = " << set.numTran
                               << ", trans = 0x" << hex(set.trans()) << std::endl;
        for (UINT16 t = 0; t < set.numTran; ++t) {
            const J2Transaction& tran = set.trans()[t];
            if (tran.errorInject()) {
                TRACE(j2TraceErrorInj) << "J2Manager::doSpill: injecting error into block " << std::hex
                                       << tran.lba.get() << " for " << tran.sectors() << std::dec << " sectors"
                                       << std::endl;
                // The marked write is reported as a hard error and kept off the list, so the disk
                // never gets it; a second pass reports it again.
                diskErrors().blockError(Errors::HARD_WRITE, StatusCode::MediaError, h.diskNum, tran.lba.get(),
                                        tran.sectors(), 0, true);
                continue;
            }
            // The payload counts sectors from the journalette's start: 34, the first data sector,
            // is byte 17408 with sectors of 512 bytes.
            io.insert(tran.lba.get(), tran.sectors(), journalette + size_t(tran.payload) * kSectorSize);
            // Counts writes as recorded, before merging; numIo counts what goes to the disk. A
            // second pass adds its records again.
            bump(stats.numNonOptIo);
            bump(stats.numNonOptBlocks, tran.sectors());
        }
    });
}

// Moves the pins out of the records and into the returned list, so a second call on the same
// journalette finds none and no pin is let go twice. The caller must release what it gets.
std::vector<void*> J2Manager::takePins(UINT32 slot, int buffer)
{
    std::vector<void*> pins;
    UINT8* const journalette = mSoftJournal.buffers[buffer][slot].journalette;
    walkSets(journalette, slot, buffer, [&](AtomicSet& set) {
        // A handle taken back may be given again: the record forgets it.
        for (UINT16 t = 0; t < set.numTran; ++t) {
            J2Transaction& tran = set.trans()[t];
            if (void* clid = j2handles::take(tran.clid.get())) {
                pins.push_back(clid);
            }
            // Only handle fields are cleared. The magic, counts, addresses and payload stay, so
            // the walk can go on and the records remain fit to replay.
            tran.clid.set(0);
        }
        // The tracker of a set's further pins belongs to the record; it is emptied into the list
        // and deleted here.
        if (auto* extra = static_cast<clidTracker*>(j2handles::take(set.extraClids.get()))) {
            while (!extra->empty()) {
                pins.push_back(extra->remove());
            }
            delete extra;
        }
        set.extraClids.set(0);
    });
    return pins;
}

// For records that are being discarded or cleansed and not spilled; the chain itself is left as it
// is.
void J2Manager::releasePins(UINT32 slot, int buffer) { allowEviction(takePins(slot, buffer)); }

// Draws the list down to nothing, joining writes that lie next to each other on the disk into one.
// After the slot is given up it only drains.
void J2Manager::writeRecords(UINT32 slot, int buffer, bool reExecuted, UINT64 startSecond, J2io& io, SpillPass& pass)
{
    UINT64 lba = 0;
    UINT32 sectors = 0;
    UINT8* data = nullptr;
    while (io.remove(lba, sectors, data).ok()) {
        if (pass.abandoned) {
            continue; // the rest is dropped unwritten
        }
        if (InLabMode() != 0) {
            IXO_ASSERT("length", sectors != 0);
        }
        bump(stats.numIo);
        bump(stats.numBlocks, sectors);
        // The increment counts this write, and the mark keeps the largest number of writes seen in
        // one pass.
        raise(stats.maxIoListLen, ++pass.writes);
        // The first piece's store is the spill's; each merged piece's store
        // belongs to the window.
        auto* first = new DataStore(data, sectors * kSectorSize, DataStore::Normal);
        {
            // The inner block makes the window go before the spill drops its own reference to the
            // first store.
            DataWindow window(*first, 0, first->GetLength());
            UINT32 pieces = 1;
            UINT64 next = 0;
            // `sectors` grows with each piece, so the test follows the end of the joined run: from
            // LBA 100 with 8 sectors, a write at 108 of 8 makes it 16, and one at 120 stops the
            // merge because 116 was expected. Peeking leaves a write that does not fit on the list
            // for the next turn.
            while (pieces < kMaxMergedPieces && io.peek(next).ok() && next == lba + sectors) {
                TRACE(j2TraceVrbhFlow) << "J2Manager::doSpill: merging I/O at LBA 0x" << std::hex << lba
                                       << ", length 0x" << sectors << ", with I/O starting at LBA 0x" << next
                                       << std::dec << std::endl;
                UINT64 pieceLba = 0;
                UINT32 pieceSectors = 0;
                UINT8* pieceData = nullptr;
                if (io.remove(pieceLba, pieceSectors, pieceData).failed()) {
                    j2TraceAllError << "J2Manager::doSpill: PEEKED IO HAS DISAPPERED!" << std::endl;
                    IXO_ASSERT("peeked I/O", false);
                }
                if (InLabMode() != 0) {
                    IXO_ASSERT("ioLen", pieceSectors != 0);
                }
                bump(stats.numMergedIo);
                bump(stats.numMergedBlocks, pieceSectors);
                auto* piece = new DataStore(pieceData, pieceSectors * kSectorSize, DataStore::Normal);
                window.add(*piece);
                piece->DecRef();
                sectors += pieceSectors;
                ++pieces;
            }
            if (pieces >= kAbortedMergePieces) {
                bump(stats.abortedMerges);
            }
            TRACE(j2TraceVrbhFlow) << "J2Manager::doSpill: executing I/O: " << std::endl
                                   << " disk = " << mSoftJournal.header(slot).diskId << " slot = " << slot << std::endl
                                   << " buffer = " << buffer << std::endl
                                   << " lba = " << std::hex << lba << std::endl
                                   << " numSecs = " << sectors << std::dec << std::endl
                                   << " payload = 0x" << hex(data) << std::endl
                                   << " store = 0x" << hex(first) << std::endl
                                   << " window = 0x" << hex(&window) << std::endl;
            // The time is looked at only after a write has returned, so one slow write can overrun
            // the limit before it is noticed. Past it the slot is given up even if that was the
            // last write.
            if (issueWrite(slot, buffer, reExecuted, lba, sectors, window, pass) &&
                getTimeSecond() - startSecond > kSpillSecondsLimit) {
                const UINT16 disk = mSoftJournal.header(slot).diskNum;
                j2TraceAllError << "J2::doSpill: disk = " << disk << ", slot = " << slot << ", buffer = " << buffer
                                << " took " << getTimeSecond() - startSecond << " seconds" << std::endl;
                loseDisk(slot, "spill took too long", true, pass.last, true);
                pass.abandoned = true;
            }
        }
        first->DecRef();
    }
}

namespace {

// With these statuses the slot is given up at once; any other failure earns a second pass first.
bool diskLost(StatusCode status)
{
    return status.value == StatusCode::DiskNotPresent || status.value == StatusCode::DM_DeviceTimeout ||
           status.value == StatusCode::DM_DeviceTimeoutFlush;
}

void traceWriteError(const char* prefix, StatusCode status, UINT16 disk, UINT32 slot, int buffer, UINT64 lba,
                     UINT32 sectors)
{
    j2TraceAllError << prefix << "Error from dm.WriteData " << std::endl
                    << " statusCode " << status << " disk = " << disk << " slot = " << slot << ", buffer = " << buffer
                    << std::endl
                    << " lba = " << std::hex << lba << std::endl
                    << " numSecs = " << sectors << std::dec << std::endl;
}

} // namespace

// True lets the pass go on and has the time limit checked, also after a first-pass failure noted
// in ioError. False means that the slot was given up or, with `abandoned` still clear, that an
// injected error took the write's place and the next one follows.
bool J2Manager::issueWrite(UINT32 slot, int buffer, bool reExecuted, UINT64 lba, UINT32 sectors, DataWindow& window,
                           SpillPass& pass)
{
    const UINT16 disk = mSoftJournal.header(slot).diskNum;
    if (TakeSpillError(UINT16(slot))) {
        diskErrors().blockError(Errors::HARD_WRITE, StatusCode::MediaError, disk, lba, sectors, 0, true);
        return false;
    }
    StatusCode status = StatusCode::Success;
    const UINT32 dropPct = mDropSpillPct.load();
    // A dropped write is taken as a success. The remainder runs from 0 to 99, so 25 drops the
    // values 0 to 24 and 100 drops each write.
    if (dropPct == 0 || UINT32(std::rand() % 100) >= dropPct) {
        status = DiskManager::GetInstance()->WriteData(disk, window, lba, 1);
    }
    pass.last = status;
    if (status.ok()) {
        return true;
    }
    if (diskLost(status)) {
        traceWriteError("J2::doSpill: ", status, disk, slot, buffer, lba, sectors);
        const bool gone = status.value == StatusCode::DiskNotPresent;
        // A missing disk is neither power cycled nor given a reason. Both timeouts power cycle the
        // slot, but only DM_DeviceTimeout is also reported as such. The text from Dump lives until
        // the call returns, which is as long as the pointer is needed.
        loseDisk(slot, gone ? nullptr : status.Dump().c_str(), status.value == StatusCode::DM_DeviceTimeout, status,
                 !gone);
        pass.abandoned = true;
        return false;
    }
    traceWriteError("J2Manager::doSpill: ", status, disk, slot, buffer, lba, sectors);
    diskErrors().blockError(Errors::HARD_WRITE, status, disk, lba, sectors, 0, true);
    if (!reExecuted) {
        pass.ioError = true;
        return true;
    }
    // The whole journalette went out twice and still did not reach the
    // disk: emptying it now would lose the sets, so it stays for a replay.
    loseDisk(slot, ("of a second write failure, " + status.Dump()).c_str(), false, status, false);
    pass.abandoned = true;
    return false;
}

// The header goes invalid first, so that whatever follows, the records are kept. The error is
// reported before rebootIfCritical because that call does not return for a critical slot; the
// event and the power cycle are reached only for the others.
void J2Manager::loseDisk(UINT32 slot, const char* because, bool report, StatusCode status, bool powerCycle)
{
    J2diskHeader& h = mSoftJournal.header(slot);
    const UINT16 disk = h.diskNum;
    invalidate(h);
    if (report) {
        diskErrors().blockError(Errors::SLOT_POWER_CYCLED, status, disk, 0, 0, 0, true);
    }
    rebootIfCritical(disk);
    if (because != nullptr) {
        postSystemEvent(std::string("J2::doSpill: ") + (powerCycle ? "power cycling" : "dropping") + " slot " +
                        std::to_string(disk) + " because " + because);
    }
    if (powerCycle) {
        (void)DiskManager::GetInstance()->SlotPowerCycleAsync(disk); // always Success
    }
}

// True when nothing more is to be tried, which includes a disk given up here; false asks for the
// second pass.
bool J2Manager::flushAfterSpill(UINT32 slot, int buffer, bool reExecuted, SpillPass& pass)
{
    J2diskHeader& h = mSoftJournal.header(slot);
    const UINT16 disk = h.diskNum;
    const StatusCode status = DiskManager::GetInstance()->FlushOneDrive(disk);
    pass.last = status;
    if (status.ok()) {
        return true;
    }
    if (status.value == StatusCode::DiskNotPresent) {
        j2TraceAllError << "J2Manager::doSpill: "
                        << "DiskNotPresent from dm.flush " << std::endl
                        << " disk = " << disk << " slot = " << slot << ", buffer = " << buffer << std::endl;
        loseDisk(slot, nullptr, false, status, false);
        return true;
    }
    if (status.value == StatusCode::DM_DeviceTimeout) {
        vx::taskDelay(2);
    }
    j2TraceAllError << "J2Manager::doSpill: "
                    << "re-executing journalette " << slot << " because of " << status << " from disk flush"
                    << std::endl;
    // After a failed flush the written data may still sit only in the drive's cache, so the whole
    // journalette is written again and not just flushed again.
    if (!reExecuted) {
        bump(stats.reExecutedSpills);
        return false;
    }
    loseDisk(slot, "too many disk flush failures", true, status, true);
    return true;
}

// loseDisk clears the valid flag, and that alone decides between emptying the journalette and
// keeping it. Pins are taken before the reset, since they can be found only through the records.
void J2Manager::finishSpill(UINT32 slot, int buffer, bool replay)
{
    if (headerValid(mSoftJournal.header(slot))) {
        // A replay's records name handles of an earlier run, or of a
        // journalette cleansed already.
        const std::vector<void*> pins = replay ? std::vector<void*>{} : takePins(slot, buffer);
        // Empty before the pins go: a range let go may be written straight
        // to the disk, and a restart must not replay these older records
        // over it.
        resetSoftJournalette(int(slot), static_cast<unsigned long>(buffer));
        allowEviction(pins);
        return;
    }
    // The pins stay with the records: a replay writes those ranges yet, or
    // the cleansing of the journalette lets them go.
    TRACE(j2TraceVrblFlow) << "J2::doSpill: "
                           << "not 'cleansing' (or resetting) journalette " << slot << "/" << buffer
                           << " with non-valid header" << std::endl;
}

void J2Neighbours::NonViableDiskPack(const char* reporter)
{
    coutTrace << "No system to reboot: the pack is non-viable (" << reporter << ")" << std::endl;
}

void J2Manager::rebootIfCritical(UINT16 slot) const
{
    // The mask has 32 bits and a shift by 32 or more is undefined, so higher slots count as not
    // critical. Slot 3 is tested with the value 8.
    if (slot >= 32 || (criticalSlots() & (1U << slot)) == 0) {
        return;
    }
    const std::string text =
        "J2::rebootIfCritical: slot #" + std::to_string(slot) + " IS CRITICAL AND MISSING REBOOTING";
    postSystemEvent(text);
    if (UserEventLogManager* users = systemEventLogs().userEventLog) {
        const uel::EventArgs args{{"SLOT_NUMBER", std::to_string(slot)}};
        (void)users->PostEvent(kUserEventDriveMissing, &args);
    }
    j2TraceAllInfo << text << std::endl << " " << std::endl << " " << std::endl;
    j2Neighbours().NonViableDiskPack("J2");
    // The report may return, as the default one does after printing. The thread then parks itself
    // here, in a loop in case something resumes it, so that the spill never goes on without a
    // critical disk.
    for (;;) {
        (void)vx::taskSuspend(vx::taskIdSelf());
    }
}
