// The pack manager's disk tests: the destructive write-and-verify test a new
// disk must pass before it joins the pack, the seek test that tells fast
// disks from slow ones, and the console's random-I/O stress of the pack's
// disks. Qualification and the seek test drive one slot straight through
// the disk manager; the stress goes through the pack's own I/O path.
//
// Both console commands are intrusive: "seekTest" competes with host I/O on
// the slot, "stressDisks" with a read share below 100 writes the disks.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <sstream>
#include <vector>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskManagerTrace.h"
#include "ixo/diskpack/DiskBuffer.h"
#include "ixo/diskpack/DiskPackEvents.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/DiskPackRegions.h"
#include "ixo/diskpack/DiskPackTrace.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/memory/DataWindow.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr UINT32 kSectorBytes = 512;
constexpr UINT32 kQualifySectors = 128;
constexpr UINT32 kQualifyWords = kQualifySectors * kSectorBytes / sizeof(UINT32);
constexpr UINT32 kSeekSectors = 8;
constexpr UINT64 kSeekTestFailed = ~UINT64{0};
constexpr UINT32 kSlots = 6;
constexpr int kStressPriority = 120;
// Large enough for any transfer a host sends; the window is allocated per
// thread, six at a time.
constexpr UINT32 kStressIoSectorsMost = 2048;
// With (nearly) every region allocated a write gives up looking for free
// space after this many draws and reads instead.
constexpr UINT32 kWriteDrawsMost = 64;
constexpr UINT32 kRunLength = 100;
// Serial mode's pause between two disks beyond the run time.
constexpr UINT32 kSerialGapSeconds = 2;

DiskManager& disks() { return *DiskManager::GetInstance(); }

// The linear congruential step of both tests' random draws.
UINT32 nextRandom(UINT32 seed) { return seed * 1664525u + 1013904223u; }

using Buffer = diskbuffer::Buffer<UINT32>;

Buffer alignedBuffer(size_t bytes) { return diskbuffer::aligned<UINT32>(bytes); }

// The stress traces' "DiskPackManager:<line> ".
TraceOrigin dpmAt(std::source_location at = std::source_location::current()) { return {"DiskPackManager", at.line()}; }

// A qualification step's failure, posted: the disk manager's DiskNotPresent
// stays the result, anything else becomes the step's own status.
StatusCode qualifyFailure(const char* step, StatusCode status, StatusCode mapped)
{
    std::ostringstream text;
    text << "DPM::qualifyDiskDestructive: " << step << " failed, " << status;
    postPackEvent(text.str());
    return status.value == StatusCode::DiskNotPresent ? status : mapped;
}

// The pattern written, flushed, read back and compared.
StatusCode writeAndVerify(UINT16 slot, UINT64 lba, UINT32* buffer)
{
    for (UINT32 i = 0; i < kQualifyWords; ++i) {
        buffer[i] = i;
    }
    if (const StatusCode write = disks().WriteData(slot, buffer, lba, kQualifySectors); write.failed()) {
        return qualifyFailure("write", write, StatusCode::WriteError);
    }
    if (const StatusCode flush = disks().Flush(slot); flush.failed()) {
        return qualifyFailure("flush", flush, StatusCode::WriteError);
    }
    if (const StatusCode read = disks().ReadData(slot, buffer, lba, kQualifySectors); read.failed()) {
        return qualifyFailure("second read", read, StatusCode::ReadError);
    }
    for (UINT32 i = 0; i < kQualifyWords; ++i) {
        if (buffer[i] != i) {
            std::ostringstream text;
            text << "DPM::qualifyDiskDestructive: verify failed, StatusCode::Success expected: " << i
                 << " actual: " << buffer[i];
            postPackEvent(text.str());
            return StatusCode::MediaError;
        }
    }
    return StatusCode::Success;
}

// Written back and flushed, after a failed test too: the disk may still
// join a pack at another start.
StatusCode restoreArea(UINT16 slot, UINT64 lba, UINT32* saved)
{
    if (const StatusCode write = disks().WriteData(slot, saved, lba, kQualifySectors); write.failed()) {
        return qualifyFailure("restore", write, StatusCode::WriteError);
    }
    if (const StatusCode flush = disks().Flush(slot); flush.failed()) {
        return qualifyFailure("restore flush", flush, StatusCode::WriteError);
    }
    return StatusCode::Success;
}

} // namespace

// The area may hold data: a returning member's, or behind a range that ends
// near its region's end, a recovery block or the next region's. What the
// first read took goes back once the pattern has been verified.
StatusCode DiskPackManager::qualifyDiskDestructive(UINT16 slot, UINT64 lba) const
{
    Buffer buffer = alignedBuffer(kQualifySectors * kSectorBytes);
    Buffer saved = alignedBuffer(kQualifySectors * kSectorBytes);
    if (!buffer || !saved) {
        return StatusCode::OutOfSpace;
    }
    if (const StatusCode read = disks().ReadData(slot, saved.get(), lba, kQualifySectors); read.failed()) {
        return qualifyFailure("first read", read, StatusCode::ReadError);
    }
    const StatusCode verdict = writeAndVerify(slot, lba, buffer.get());
    if (verdict.value == StatusCode::DiskNotPresent) {
        return verdict;
    }
    const StatusCode restored = restoreArea(slot, lba, saved.get());
    return verdict.failed() ? verdict : restored;
}

namespace {

// One read of the seek test; false (posted) when it fails.
bool seekRead(UINT16 slot, void* buffer, UINT64 lba)
{
    const StatusCode read = disks().ReadData(slot, buffer, diskbuffer::lowerTo8(lba), kSeekSectors);
    if (read.ok()) {
        return true;
    }
    std::ostringstream text;
    text << "DPM::perfTestDisk: seek test read failed, " << read;
    postPackEvent(text.str());
    return false;
}

} // namespace

UINT64 DiskPackManager::perfTestDisk(UINT16 slot) const
{
    TRACE(dpmTraceVrbmFlow) << "DPM: Called perfTestDisk" << std::endl;
    Buffer buffer = alignedBuffer(kSeekSectors * kSectorBytes);
    if (!buffer) {
        return kSeekTestFailed;
    }
    const UINT64 offset = nextRandom(static_cast<UINT32>(getTimebase())) & 0x3FFFF;
    const UINT64 capacity = disks().GetDriveCapacity(slot);
    if (capacity < kSeekSectors) {
        return kSeekTestFailed;
    }
    const UINT64 step = capacity / 10;
    if (!seekRead(slot, buffer.get(), 0)) {
        return kSeekTestFailed;
    }
    vx::taskDelay(1);
    if (!seekRead(slot, buffer.get(), capacity - kSeekSectors)) {
        return kSeekTestFailed;
    }
    const UINT64 start = getTimebase();
    for (UINT64 k = 1; k <= 4; ++k) {
        if (!seekRead(slot, buffer.get(), offset + k * step) ||
            !seekRead(slot, buffer.get(), offset + (k + 5) * step)) {
            return kSeekTestFailed;
        }
    }
    const UINT64 average = ticksToUs(getTimebase() - start) >> 3;
    TRACE(dpmTraceAllInfo) << "DPM: Disk " << slot << " seek time average = " << TimeDumper(average, 2) << std::endl;
    return average;
}

namespace {

// A whole argument as an unsigned number in `base` (0: automatic).
bool parseNumber(const char* text, int base, UINT32& value)
{
    char* end = nullptr;
    const unsigned long parsed = strtoul(text, &end, base);
    if (end == text || *end != '\0') {
        return false;
    }
    value = static_cast<UINT32>(parsed);
    return true;
}

} // namespace

int DiskPackManager::seekTestCommandHandler(int argc, char** argv, std::ostream& out)
{
    UINT32 slot = 0;
    if (argc != 2 || !parseNumber(argv[1], 10, slot) || slot >= kSlots) {
        out << "Usage: ixo seekTest <slot number>" << std::endl;
        return -1;
    }
    (void)GetInstance()->perfTestDisk(static_cast<UINT16>(slot)); // the result shows on the trace
    return 0;
}

namespace {

struct StressDiskArgs {
    UINT32 durationSeconds;
    UINT32 ioSize;
    UINT32 readPercent;
    UINT32 flushRate;
    UINT16 ld;
    UINT16 slot;
    SEM_ID doneSemaphore;
    UINT32* result;
};

// What the command line asks for.
struct StressPlan {
    UINT32 minutes = 0;
    bool serial = false;
    UINT32 flushRate = 0;
    UINT32 ioSize = 16;
    UINT32 readPercent = 100;
    UINT32 slots = (1U << kSlots) - 1;
};

// A disk to stress: its logical disk and slot.
struct StressTarget {
    UINT16 ld;
    UINT16 slot;
};

// The longest run whose serial pause, in clock ticks, a delay still takes;
// the run time in seconds then fits its word as well.
UINT32 longestRunMinutes()
{
    const auto ticksPerSecond = static_cast<UINT32>(cached_sysclk_rate_get());
    return (static_cast<UINT32>(INT32_MAX) / ticksPerSecond - kSerialGapSeconds) / 60;
}

// Serial mode's wait for one disk's run, in clock ticks.
int serialPauseTicks(const StressPlan& plan)
{
    return static_cast<int>((plan.minutes * 60 + kSerialGapSeconds) * static_cast<UINT32>(cached_sysclk_rate_get()));
}

void printStressSyntax(std::ostream& out)
{
    out << "Syntax: stressDisks <duration in minutes> [<serial|parallel|flush:flush-rate> <I/O size in sectors> "
           "<read percentage> [<list of disks>]]"
        << std::endl
        << std::endl
        << "                    WARNING: PERFORMING WRITES MAY CORRUPT THE DISK PACK AND REQUIRE A CLEARDISK"
        << std::endl;
}

void parseMode(const std::string& mode, StressPlan& plan)
{
    static constexpr const char kFlush[] = "flush:";
    if (mode == "serial") {
        plan.serial = true;
    } else if (mode.rfind(kFlush, 0) == 0) {
        plan.flushRate = static_cast<UINT32>(strtoul(mode.c_str() + sizeof kFlush - 1, nullptr, 10));
        TRACE(coutTrace) << "Disk caches will be flushed at a rate of " << plan.flushRate << " per second" << std::endl;
    }
}

void selectSlots(int argc, char** argv, StressPlan& plan)
{
    if (argc == 5) {
        TRACE(dpmTraceAllInfo) << "Enabling testing of all disks" << std::endl;
        return;
    }
    plan.slots = 0;
    for (int i = 5; i < argc; ++i) {
        const UINT32 slot = static_cast<UINT32>(strtoul(argv[i], nullptr, 0));
        if (slot < kSlots) {
            TRACE(dpmTraceAllInfo) << "Enabling testing of disk in slot " << slot << std::endl;
            plan.slots |= 1U << slot;
        }
    }
}

// False when the line is not one the command takes: the wrong number of
// arguments, a run time that is no number or too long to time, or an I/O
// size of nothing or of more than a transfer holds.
bool parseStressPlan(int argc, char** argv, StressPlan& plan)
{
    if (argc < 2 || argc == 3 || argc == 4) {
        return false;
    }
    if (argc >= 5) {
        if (!parseNumber(argv[3], 10, plan.ioSize) || plan.ioSize == 0 || plan.ioSize > kStressIoSectorsMost ||
            !parseNumber(argv[4], 10, plan.readPercent)) {
            return false;
        }
        parseMode(argv[2], plan);
        selectSlots(argc, argv, plan);
    }
    return parseNumber(argv[1], 10, plan.minutes) && plan.minutes <= longestRunMinutes();
}

// The selected available disks, in list order; false when one of them
// cannot hold an I/O of the plan's size at a drawn LBA.
bool stressTargets(const StressPlan& plan, std::vector<StressTarget>& targets)
{
    DiskPackManager& pack = *DiskPackManager::GetInstance();
    IOTracker iot(IOTracker::READ);
    std::vector<UINT16> available;
    (void)pack.getAvailableDiskList(available, iot); // the list is all it reports
    for (UINT16 ld : available) {
        UINT16 slot = 0;
        if (pack.getSlotNum(ld, slot, iot, false).failed() || (plan.slots & (1U << slot)) == 0) {
            continue;
        }
        UINT64 capacity = 0;
        if (pack.getCapacity(ld, &capacity, iot).ok() && capacity <= UINT64{plan.ioSize} + kSeekSectors) {
            return false;
        }
        targets.push_back({ld, slot});
    }
    return true;
}

void warnOfWrites(std::ostream& out)
{
    out << "*********************** WARNING *************************" << std::endl
        << "*                                                       *" << std::endl
        << " WRITES WILL BE PERFORMED AND DISK PACK MAY BE CORRUPTED" << std::endl
        << "*                                                       *" << std::endl
        << "*********************** WARNING *************************" << std::endl
        << std::endl
        << "writes will try to avoid allocated space, YMMV" << std::endl
        << "waiting 30 seconds before starting so you can pull the plug" << std::endl;
    for (int left = 30; left > 0; --left) {
        out << left << ".." << std::flush;
        vx::taskDelay(cached_sysclk_rate_get());
    }
    out << "STARTING" << std::endl;
}

// The thread body's state over one run.
class DiskStress {
public:
    explicit DiskStress(const StressDiskArgs& args)
        : mArgs(args), mSeed(static_cast<UINT32>(getTimeSecond()) + 10u * args.ld),
          mWindow(args.ioSize * kSectorBytes, 0, args.ioSize * kSectorBytes), mIot(IOTracker::READ)
    {
    }

    // The number of I/Os done, or 0 when a failure ended the run early.
    UINT32 run();

private:
    UINT64 drawLba()
    {
        mSeed = nextRandom(mSeed);
        return diskbuffer::lowerTo8(mSeed % (mCapacity - mArgs.ioSize - 1));
    }
    // Where a write may go: a drawn LBA in an unallocated region, or none
    // found within the bound, or a failure of the region lookup (traced).
    enum class Draw { Free, AllAllocated, Failed };
    Draw drawFreeLba(UINT64& lba);
    bool doIo(bool read);
    bool flushIfDue();

    const StressDiskArgs& mArgs;
    UINT32 mSeed;
    DataWindow mWindow;
    IOTracker mIot;
    UINT64 mCapacity = 0;
    UINT32 mTicksPerFlush = 0;
    UINT32 mNextFlushTick = 0;
};

DiskStress::Draw DiskStress::drawFreeLba(UINT64& lba)
{
    DiskPackRegions& regions = packRegions();
    for (UINT32 draw = 0; draw < kWriteDrawsMost; ++draw) {
        lba = drawLba();
        UINT32 region = 0;
        if (const StatusCode mapped = regions.RegionOfLba(mArgs.ld, lba, region, mIot); mapped.failed()) {
            TRACE(dpmTraceAllError) << dpmAt() << "stressDisks: Error mapping LBA to region  disk=" << mArgs.slot
                                    << ", lba=0x" << std::hex << lba << ", length=0x" << mWindow.GetLength() << std::dec
                                    << "(" << mWindow.GetLength() << "), status=" << mapped << std::endl;
            return Draw::Failed;
        }
        bool allocated = false;
        if (const StatusCode checked = regions.IsRegionAllocated(mArgs.ld, region, allocated, mIot); checked.failed()) {
            TRACE(dpmTraceAllError) << dpmAt()
                                    << "stressDisks: Unable to check region allocation state  disk=" << mArgs.slot
                                    << ", rn=0x" << std::hex << region << ", length=0x" << mWindow.GetLength()
                                    << std::dec << "(" << mWindow.GetLength() << "), status=" << checked << std::endl;
            return Draw::Failed;
        }
        if (!allocated) {
            return Draw::Free;
        }
    }
    return Draw::AllAllocated;
}

// A write goes only to unallocated space: a write pass that finds none
// within the bound reads at its last draw instead.
bool DiskStress::doIo(bool read)
{
    UINT64 lba = 0;
    bool write = false;
    if (read) {
        lba = drawLba();
    } else {
        const Draw draw = drawFreeLba(lba);
        if (draw == Draw::Failed) {
            return false;
        }
        write = draw == Draw::Free;
    }
    DiskPackManager& pack = *DiskPackManager::GetInstance();
    const StatusCode status =
        write ? pack.writeData(mArgs.ld, mWindow, lba, mIot) : pack.readData(mArgs.ld, mWindow, lba, mIot);
    if (status.failed()) {
        TRACE(dpmTraceAllError) << dpmAt() << "stressDisks: Error reading disk=" << mArgs.slot << ", lba=0x" << std::hex
                                << lba << ", length=0x" << mWindow.GetLength() << std::dec << "(" << mWindow.GetLength()
                                << "), status=" << status << std::endl;
        return false;
    }
    return true;
}

bool DiskStress::flushIfDue()
{
    if (mTicksPerFlush == 0 || static_cast<INT32>(tick_get_syscall() - mNextFlushTick) < 0) {
        return true;
    }
    TRACE(dpmTraceVrbmFlow) << "Cache flush on slot " << mArgs.slot << std::endl;
    mNextFlushTick += mTicksPerFlush;
    TRACE(dpmTraceVrbmFlow) << "nextFlushTick = " << mNextFlushTick << ", tickGet() = " << tick_get_syscall()
                            << std::endl;
    if (const StatusCode flushed = disks().Flush(mArgs.slot); flushed.failed()) {
        TRACE(dpmTraceAllError) << dpmAt() << "stressDisks: Error flushing disk=" << mArgs.slot
                                << ", status=" << flushed << std::endl;
        return false;
    }
    return true;
}

UINT32 DiskStress::run()
{
    const UINT64 start = getTimeSecond();
    if (const StatusCode status = DiskPackManager::GetInstance()->getCapacity(mArgs.ld, &mCapacity, mIot);
        status.failed()) {
        TRACE(dpmTraceAllError) << "stressDisks: Error getting capacity of disk=" << mArgs.slot << ", status=" << status
                                << std::endl;
        return 0;
    }
    if (mCapacity <= UINT64{mArgs.ioSize} + kSeekSectors) {
        return 0; // refused by the command; the disk may have changed since
    }
    if (mArgs.flushRate != 0) {
        mTicksPerFlush = std::max<UINT32>(1, static_cast<UINT32>(cached_sysclk_rate_get()) / mArgs.flushRate);
        TRACE(coutTrace) << "FlushRate = " << mArgs.flushRate << ", ticksPerFlush = " << mTicksPerFlush << std::endl;
        mNextFlushTick = tick_get_syscall() + mTicksPerFlush;
    }
    UINT32 count = 0;
    UINT32 reads = 0;
    UINT32 writes = 0;
    while (getTimeSecond() - start < mArgs.durationSeconds) {
        const bool read = reads < mArgs.readPercent;
        if (!doIo(read) || !flushIfDue()) {
            return 0;
        }
        ++count;
        (read ? reads : writes) += 1;
        if (reads + writes >= kRunLength) {
            reads = 0;
            writes = 0;
        }
    }
    return count;
}

int stressDisk(int address)
{
    std::unique_ptr<StressDiskArgs> args(reinterpret_cast<StressDiskArgs*>(address));
    args->readPercent = std::min<UINT32>(args->readPercent, 100);
    TRACE(dpmTraceVrbmFlow) << "tStressDisk thread created for disk " << args->slot << " with ioSize " << args->ioSize
                            << " sectors, " << args->readPercent << "% reads and  a runtime of "
                            << args->durationSeconds / 60 << " minutes" << std::endl;
    const UINT32 count = DiskStress(*args).run();
    if (count != 0) {
        args->result[0] = args->durationSeconds;
        args->result[1] = count;
    }
    (void)vx::semGive(args->doneSemaphore); // a counting semaphore's give does not fail
    return 0;
}

void printRates(const UINT32 (&results)[kSlots][2])
{
    for (UINT32 slot = 0; slot < kSlots; ++slot) {
        if (results[slot][1] == 0) {
            continue;
        }
        const double rate = results[slot][0] == 0 ? 0.0 : double(results[slot][1]) / results[slot][0];
        TRACE(dpmTraceAllInfo) << "stressDisk completed at a rate of " << std::fixed << std::setprecision(2)
                               << std::setw(7) << rate << " iops for disk " << slot << std::endl;
    }
}

} // namespace

namespace {

// Waits for the threads started: each gives the semaphore once when it ends.
void awaitThreads(SEM_ID done, int started)
{
    for (int i = 0; i < started; ++i) {
        (void)vx::semTake(done, WAIT_FOREVER); // a wait without limit ends only with a give
    }
    (void)vx::semDelete(done); // no thread gives it any more
}

} // namespace

int DiskPackManager::stressDisksCommandHandler(int argc, char** argv, std::ostream& out)
{
    StressPlan plan;
    std::vector<StressTarget> targets;
    if (!parseStressPlan(argc, argv, plan) || !stressTargets(plan, targets)) {
        printStressSyntax(out);
        return -1;
    }
    if (plan.readPercent != 100) {
        warnOfWrites(out);
    }
    SEM_ID done = vx::semCCreate(vx::SEM_Q_FIFO, 0);
    UINT32 results[kSlots][2] = {};
    int started = 0;
    for (const StressTarget& target : targets) {
        results[target.slot][0] = 0;
        results[target.slot][1] = 0;
        auto* args = new StressDiskArgs{plan.minutes * 60, plan.ioSize, plan.readPercent,    plan.flushRate, target.ld,
                                        target.slot,       done,        results[target.slot]};
        int tid = 0;
        if (vxworks_thread_create(&tid, "tStressDisk", reinterpret_cast<FUNCPTR>(stressDisk),
                                  static_cast<int>(reinterpret_cast<intptr_t>(args)), kStressPriority) != 0) {
            delete args;
            TRACE(dpmTraceAllError) << "tStressDisk thread create failed" << std::endl;
            awaitThreads(done, started);
            return -1;
        }
        ++started;
        if (plan.serial) {
            vx::taskDelay(serialPauseTicks(plan));
        }
    }
    // The results live here: the command returns only once every thread has ended.
    awaitThreads(done, started);
    if (!plan.serial) {
        printRates(results);
    }
    return 0;
}

namespace {

ConsoleCommand stressDisksCommand("stressDisks", "Perform random reads on all/some of the available disks",
                                  DiskPackManager::stressDisksCommandHandler, "", false);
ConsoleCommand seekTestCommand("seekTest", "Perform a seek test on the disk in the specified slot",
                               DiskPackManager::seekTestCommandHandler, "", false);

} // namespace
