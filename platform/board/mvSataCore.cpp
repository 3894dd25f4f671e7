/*
 * Models the board's SATA core behind its adapter calls: commands on a channel become submissions
 * to the disk in the wired bay, and the answers come back as interrupts. State lives in one Core
 * guarded by its mutex and serves the single adapter bound by mvSataInitAdapter. Init leaves the
 * PHYs and EDMA off and interrupts masked, so a caller configures a channel, turns its PHY on and
 * enables DMA before queueing. A disk's answer becomes a Pending entry, and
 * mvSataInterruptServiceRoutine later hands it to the command's callback. Each channel's
 * generation number tells live commands from withdrawn ones when an answer arrives late.
 */
#include "platform/board/mvSataCore.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/board/boardDescription.h"
#include "platform/board/boardModels.h"
#include "platform/board/driveBays.h"
#include "platform/board/sataDisk.h"
#include "platform/vx/intLib.h"
#include "platform/vx/physMem.h"
#include "platform/vx/tickLib.h"

namespace vx {
namespace {

constexpr unsigned kChannels = 2;
constexpr MV_U8 kGeneration = 2;
constexpr MV_U32 kSectorBytes = 512;
constexpr unsigned kQueuedDepthMax = 32;
constexpr UINT8 kAtaDeviceLba = 0x40;
// The first sector number beyond 28-bit addressing; a transfer may end exactly here but not cross
// it.
constexpr UINT64 kLba28Limit = 1ull << 28;
constexpr unsigned kLba28SectorsMax = 256;
constexpr unsigned kLba48SectorsMax = 65536;
constexpr int kPolledTimeoutSeconds = 10;
constexpr UINT32 kIdentifyBytes = 512;
constexpr UINT16 kSetFeaturesTransferMode = 0x03;
// Combined with the mode number to form the SET FEATURES count: mode 5 gives 0x45.
constexpr UINT16 kTransferModeUdma = 0x40;

// SStatus: detection, speed (Gen 2) and power state.
constexpr MV_U32 kSStatusDeviceNoPhy = 0x1;
// Read from the low digit up: 3 for a device with its link established, 2 for the Gen 2 speed, 1
// for an active interface.
constexpr MV_U32 kSStatusEstablished = 0x123;
constexpr MV_U32 kSStatusOffline = 0x4;

constexpr UINT8 kStatusBsy = 0x80;

// Slots the board type's disk tables put on the core, per channel.
int bayOf(int boardType, unsigned channel)
{
    constexpr int kNone = -1;
    struct Wiring {
        int bays[kChannels];
    };
    // Indexed by channel. Board type 5, for example, has bay 3 on channel 0 and bay 2 on channel
    // 1.
    constexpr Wiring kFiveSlot{{0, 5}}, kNubo{{kNone, 4}}, kMirosk{{3, 2}}, kTul{{0, kNone}}, kNoCore{{kNone, kNone}};
    Wiring w = kNoCore;
    switch (boardType) {
    case 0:
    case 2:
    case 9:
        w = kFiveSlot;
        break;
    case 1:
        w = kNubo;
        break;
    case 5:
        w = kMirosk;
        break;
    case 6:
        w = kTul;
        break;
    default:
        break;
    }
    // A channel number past the table gets the same answer as an unwired one, so callers can test
    // for a negative bay alone.
    return channel < kChannels ? w.bays[channel] : kNone;
}

// A completion or an event waiting for the interrupt service routine.
struct Pending {
    // Chooses which fields count: an event uses eventType and param1, a completion uses type,
    // callBack, commandId, cause, timeStamp and regs. The channel is set for both.
    bool event;
    MV_U8 channel;
    MV_COMPLETION_TYPE type;
    mvSataCommandCompletionCallBack_t callBack;
    void* commandId;
    MV_U32 cause;
    MV_U32 timeStamp;
    MV_STORAGE_DEVICE_REGISTERS regs;
    MV_EVENT_TYPE eventType;
    MV_U32 param1;
};

// One channel as the core sees it, guarded by the core's mutex. The caller's MV_SATA_CHANNEL
// record mirrors parts of it, so the two are updated together.
struct ChannelState {
    int bay = -1;
    bool phyOn = false;
    bool linkUp = false; // as last seen with the PHY on
    bool edmaOn = false;
    // Counts a command from its acceptance until the service routine takes its completion, not
    // just until the disk answers. An undelivered completion therefore still fills a queue slot.
    unsigned outstanding = 0;
    // Applies to the queued modes; mvSataConfigEdmaMode replaces it. Without queuing the depth is
    // 1, whatever stands here.
    unsigned queuedDepth = kQueuedDepthMax - 1;
    UINT64 generation = 0; // stopping the channel gives up its commands
};

// Bounce buffers kept from one command for the next: one of a few hundred
// KiB is more than the host's allocator keeps, so each command's own would
// be mapped afresh and fault on every page.
class SpareBounces {
public:
    // Hands out a buffer with its old size and contents, or an empty one when none is spare. The
    // taker must resize it before use.
    std::vector<UINT8> take()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mSpare.empty()) {
            return {};
        }
        std::vector<UINT8> buffer = std::move(mSpare.back());
        mSpare.pop_back();
        // The capacity travels with the moved buffer, so this subtracts exactly what give() added
        // for it.
        mBytes -= buffer.capacity();
        return buffer;
    }

    // Keeps the buffer if the total stays within kMostBytes. Otherwise it is not moved from, and
    // its memory is freed with the caller's vector.
    void give(std::vector<UINT8>&& buffer)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (buffer.capacity() != 0 && mBytes + buffer.capacity() <= kMostBytes) {
            // Counted before the move, which takes the capacity away from the parameter.
            mBytes += buffer.capacity();
            mSpare.push_back(std::move(buffer));
        }
    }

private:
    // Both channels' full queues of 512 KiB commands.
    static constexpr size_t kMostBytes = 32u << 20;
    std::mutex mMutex;
    std::vector<std::vector<UINT8>> mSpare;
    size_t mBytes = 0;
};

SpareBounces& spareBounces()
{
    static SpareBounces* spares = new SpareBounces; // outlives the bays' threads
    return *spares;
}

// A command's data on its way: the disk moves it to and from `bounce`;
// a read lands in the caller's segments only while the command is live.
struct Transfer {
    // The buffer is borrowed for the life of the transfer. The last shared_ptr to go, often the
    // one held by the disk's callback, returns it for reuse.
    Transfer() : bounce(spareBounces().take()) {}
    ~Transfer() { spareBounces().give(std::move(bounce)); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    std::vector<UINT8> bounce;
    // Pointers into the caller's memory, not owned here; they are written through only while the
    // command's generation is still current.
    std::vector<SataBuffer> segments;
    bool toHost = false;
};

// The whole state of the core. Where interrupts are also held off, IntLocked is taken before the
// mutex; keep that order, or two threads could each wait for what the other holds.
struct Core {
    std::mutex mutex;
    // Null while no adapter is bound; answers and link changes arriving then are dropped.
    MV_SATA_ADAPTER* adapter = nullptr;
    bool unmasked = false;
    ChannelState channels[kChannels];
    std::deque<Pending> pending;
    // Whole words keyed by their aligned bus address. They are storage only: no channel state
    // follows from a write.
    std::map<UINT32, UINT32> regs;
    // Grows with each register write until mvSataCoreRegLogClear empties it.
    std::vector<MvSataRegWrite> regLog;
};

Core& core()
{
    static Core* c = new Core; // outlives the bays' threads that complete into it
    return *c;
}

// Interrupt handlers stay out while a channel gives up its commands, so a
// withdrawn command's callback is never called.
class IntLocked {
public:
    IntLocked() : mKey(intLock()) {}
    ~IntLocked() { intUnlock(mKey); }
    IntLocked(const IntLocked&) = delete;
    IntLocked& operator=(const IntLocked&) = delete;

private:
    int mKey;
};

bool bound(const MV_SATA_ADAPTER* adapter) { return adapter != nullptr && adapter == core().adapter; }

// Null for an adapter that is not bound, a channel out of range, or a channel whose record the
// caller has not set, so one test covers all three.
MV_SATA_CHANNEL* recordOf(MV_SATA_ADAPTER* adapter, MV_U8 channel)
{
    return bound(adapter) && channel < adapter->numberOfChannels ? adapter->sataChannel[channel] : nullptr;
}

// Unlike recordOf, accepts a channel without a record, for calls that work on the core's own
// state.
bool validChannel(MV_SATA_ADAPTER* adapter, MV_U8 channel)
{
    return bound(adapter) && channel < adapter->numberOfChannels;
}

// With the core's lock held.
void withdraw(Core& c, MV_U8 channel)
{
    ChannelState& ch = c.channels[channel];
    // Makes answers still on their way stale. A command queued under generation 4 that answers
    // after the step to 5 is dropped by commandAnswered, so its data does not reach the caller's
    // memory either.
    ++ch.generation;
    ch.outstanding = 0;
    if (MV_SATA_CHANNEL* record = c.adapter->sataChannel[channel]; record != nullptr) {
        record->outstandingCommands = 0;
    }
    // Removes completions that were queued but not yet delivered. Events stay, since a cable
    // report still holds after the commands are gone.
    std::erase_if(c.pending, [channel](const Pending& p) { return !p.event && p.channel == channel; });
}

// Needs the core's lock and a bound adapter, as it reads the adapter's records. It may be called
// with the EDMA already off, and then still withdraws whatever the channel holds.
void edmaOff(Core& c, MV_U8 channel)
{
    c.channels[channel].edmaOn = false;
    if (MV_SATA_CHANNEL* record = c.adapter->sataChannel[channel]; record != nullptr) {
        record->queueCommandsEnabled = MV_FALSE;
    }
    withdraw(c, channel);
}

// The bay is tested before the disk is asked, so an unwired channel's -1 never reaches
// sataDiskLinkUp.
bool linkLive(const ChannelState& ch) { return ch.phyOn && ch.bay >= 0 && sataDiskLinkUp(ch.bay) != FALSE; }

// Callers sample the mask under the core's mutex but call this after releasing it, because the
// service routine takes the same mutex.
void raiseIfUnmasked(bool unmasked)
{
    if (unmasked) {
        intRaise(kMvSataIntVector);
    }
}

// Fills in the register values an ATA disk shows after a reset, with the given status. A null
// pointer is accepted, as the registers are optional to the callers.
void signatureRegisters(MV_STORAGE_DEVICE_REGISTERS* regs, UINT8 status)
{
    if (regs != nullptr) {
        *regs = {};
        regs->errorRegister = 0x01; // diagnostics passed
        regs->sectorCountRegister = 0x01;
        regs->lbaLowRegister = 0x01;
        regs->statusRegister = status;
    }
}

// Splits the 48-bit LBA the way the ATA registers hold it: the low byte of each register has bits
// 0 to 23, the high byte bits 24 to 47. LBA 0x123456789ABC gives low 0x56BC, mid 0x349A and high
// 0x1278.
MV_STORAGE_DEVICE_REGISTERS resultRegisters(const SataResult& r)
{
    MV_STORAGE_DEVICE_REGISTERS regs{};
    regs.errorRegister = r.error;
    regs.sectorCountRegister = r.count;
    regs.lbaLowRegister = UINT16((r.lba & 0xFF) | ((r.lba >> 24) & 0xFF) << 8);
    regs.lbaMidRegister = UINT16(((r.lba >> 8) & 0xFF) | ((r.lba >> 32) & 0xFF) << 8);
    regs.lbaHighRegister = UINT16(((r.lba >> 16) & 0xFF) | ((r.lba >> 40) & 0xFF) << 8);
    regs.deviceRegister = r.device;
    regs.statusRegister = r.status;
    return regs;
}

// Needs the core's lock, and only queues: the caller raises the interrupt once the lock is
// released.
void pushEvent(Core& c, MV_U8 channel, MV_EVENT_TYPE type, MV_U32 param1)
{
    Pending p{};
    p.event = true;
    p.channel = channel;
    p.eventType = type;
    p.param1 = param1;
    c.pending.push_back(p);
}

// A bay's link may have changed: a channel with its PHY on turns its EDMA
// off when the device goes and reports the cable event either way.
void linkChanged(int slot)
{
    Core& c = core();
    bool up = sataDiskLinkUp(slot) != FALSE; // may wait for the disk: not with interrupts held off
    bool raise = false;
    {
        IntLocked intLocked;
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.adapter == nullptr) {
            return;
        }
        for (MV_U8 n = 0; n < kChannels; ++n) {
            ChannelState& ch = c.channels[n];
            // Compares with the state last seen, so a repeated notification without a change
            // queues no second event. A channel with its PHY off hears nothing.
            if (ch.bay != slot || !ch.phyOn || up == ch.linkUp) {
                continue;
            }
            ch.linkUp = up;
            // Commands are withdrawn before the event is queued, so the disconnect report is not
            // followed by completions of the commands it ended. A returning link does not turn the
            // EDMA back on; that takes mvSataEnableChannelDma.
            if (!up) {
                edmaOff(c, n);
            }
            pushEvent(c, n, MV_EVENT_TYPE_SATA_CABLE,
                      up ? MV_SATA_CABLE_EVENT_CONNECT : MV_SATA_CABLE_EVENT_DISCONNECT);
            raise = c.unmasked;
        }
    }
    raiseIfUnmasked(raise);
}

// With the core's lock held: the command's completion for the interrupt
// service routine.
void completionPush(Core& c, MV_U8 channel, const MV_QUEUE_COMMAND_INFO& info, MV_COMPLETION_TYPE type, MV_U32 cause,
                    const MV_STORAGE_DEVICE_REGISTERS& regs)
{
    // The callback and command id sit in the parameter set of the command's own type, so the type
    // must be settled before either is read.
    bool udma = info.type == MV_QUEUED_COMMAND_TYPE_UDMA;
    Pending p{};
    p.channel = channel;
    p.type = type;
    p.callBack = udma ? info.commandParams.udmaCommand.callBack : info.commandParams.NoneUdmaCommand.callBack;
    p.commandId = udma ? info.commandParams.udmaCommand.commandId : info.commandParams.NoneUdmaCommand.commandId;
    p.cause = cause;
    p.timeStamp = MV_U32(tickGet());
    p.regs = regs;
    c.pending.push_back(p);
}

// A command's answer from the bay's thread.
void commandAnswered(MV_U8 channel, UINT64 generation, const MV_QUEUE_COMMAND_INFO& info,
                     const std::shared_ptr<Transfer>& transfer, const SataResult& result)
{
    Core& c = core();
    bool raise = false;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        ChannelState& ch = c.channels[channel];
        // The command was withdrawn, or the adapter shut down, while the disk worked. The
        // outstanding count was reset then and must not be lowered again.
        if (c.adapter == nullptr || generation != ch.generation) {
            return;
        }
        if (result.lost) {
            // The drive went away: its command never completes.
            ch.outstanding -= 1;
            c.adapter->sataChannel[channel]->outstandingCommands = ch.outstanding;
            return;
        }
        // The copy runs under the core's lock, so a withdrawal cannot slip in halfway: once a
        // channel has been stopped, its old reads no longer write to the caller's memory.
        if (transfer->toHost) {
            UINT32 copied = 0;
            for (const SataBuffer& s : transfer->segments) {
                // A short answer fills the segments in order and leaves the rest untouched: 6144
                // bytes over two 4096-byte segments copy 4096 and then 2048.
                UINT32 n = std::min(s.bytes, result.bytes - copied);
                memcpy(s.data, transfer->bounce.data() + copied, n);
                copied += n;
            }
        }
        bool failed = (result.status & kAtaStatusErr) != 0;
        // The outstanding count stays as it is here; the service routine lowers it when it takes
        // the completion.
        completionPush(c, channel, info, failed ? MV_COMPLETION_TYPE_ERROR : MV_COMPLETION_TYPE_NORMAL,
                       failed ? kMvEdmaCauseDeviceError : 0, resultRegisters(result));
        raise = c.unmasked;
    }
    raiseIfUnmasked(raise);
}

// A command the device could not be given (no link).
void commandUndelivered(MV_U8 channel, UINT64 generation, const MV_QUEUE_COMMAND_INFO& info)
{
    // mvSataQueueCommand still returns OK for such a command, so its failure reaches the caller
    // through the callback, as an error completion with the disconnect cause.
    Core& c = core();
    bool raise = false;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.adapter == nullptr || generation != c.channels[channel].generation) {
            return;
        }
        MV_STORAGE_DEVICE_REGISTERS regs{};
        regs.statusRegister = kAtaStatusErr;
        completionPush(c, channel, info, MV_COMPLETION_TYPE_ERROR, kMvEdmaCauseDeviceDisconnect, regs);
        raise = c.unmasked;
    }
    raiseIfUnmasked(raise);
}

// The caller's memory a command's PRD table names; false for a table that
// is misaligned, names no memory or has no last entry within its limit.
bool prdSegments(const MV_UDMA_COMMAND_PARAMS& udma, std::vector<SataBuffer>* segments)
{
    // The table must start on a 16-byte boundary and lie within 32-bit addresses, so a nonzero
    // high half is refused.
    if (udma.prdLowAddr == 0 || udma.prdHighAddr != 0 || (udma.prdLowAddr & 0xF) != 0) {
        return false;
    }
    for (MV_U32 n = 0; n < kMvPrdMaxEntries; ++n) {
        // The entry count is known only at the last entry: each is reached on its own.
        const auto* prd = static_cast<const mvSataEdmaPRDEntry*>(
            dmaAddrToVirt(udma.prdLowAddr + n * sizeof(mvSataEdmaPRDEntry), sizeof(mvSataEdmaPRDEntry)));
        if (prd == nullptr || prd->lowBaseAddr == 0 || prd->highBaseAddr != 0) {
            return false;
        }
        MV_U32 masked = prd->byteCount & kMvPrdByteCountMask;
        // A count field of zero stands for the largest segment, not for an empty one.
        const UINT32 bytes = masked == 0 ? kMvPrdMaxBytes : masked;
        void* data = dmaAddrToVirt(prd->lowBaseAddr, bytes);
        if (data == nullptr) {
            return false;
        }
        // Segments found before a bad entry stay in the list; a caller that gets false must
        // discard the transfer.
        segments->push_back({data, bytes});
        if ((prd->byteCount & kMvPrdEndOfTable) != 0) {
            return true;
        }
    }
    return false;
}

MV_QUEUE_COMMAND_RESULT udmaTaskFile(const MV_UDMA_COMMAND_PARAMS& udma, SataTaskFile* tf)
{
    // Widened before the shift, as the high half would be lost in 32 bits.
    UINT64 lba = UINT64(udma.lowLBAAddress) | UINT64(udma.highLBAAddress) << 32;
    unsigned maxSectors = udma.isEXT ? kLba48SectorsMax : kLba28SectorsMax;
    if (udma.numOfSectors == 0 || udma.numOfSectors > maxSectors || udma.FUA != MV_FALSE) {
        return MV_QUEUE_COMMAND_RESULT_BAD_PARAMS; // the disks have no FUA writes
    }
    // The end of the transfer is checked, not just its start: one sector at 0x0FFFFFFF sums to the
    // limit and passes, two sectors there are refused.
    if (!udma.isEXT && lba + udma.numOfSectors > kLba28Limit) {
        return MV_QUEUE_COMMAND_RESULT_BAD_LBA_ADDRESS;
    }
    bool write = udma.readWrite == MV_UDMA_TYPE_WRITE;
    UINT8 command = udma.isEXT ? (write ? kAtaWriteDmaExt : kAtaReadDmaExt) : (write ? kAtaWriteDma : kAtaReadDma);
    *tf = {command, 0, UINT16(udma.numOfSectors), lba, kAtaDeviceLba}; // 65,536 sectors count as 0
    return MV_QUEUE_COMMAND_RESULT_OK;
}

// Turns either kind of command into a task file and the list of caller memory it touches. It moves
// no data; bounceFill does that once the command has been accepted.
MV_QUEUE_COMMAND_RESULT prepare(const MV_QUEUE_COMMAND_INFO& info, SataTaskFile* tf, Transfer* transfer)
{
    if (info.type == MV_QUEUED_COMMAND_TYPE_UDMA) {
        const MV_UDMA_COMMAND_PARAMS& udma = info.commandParams.udmaCommand;
        MV_QUEUE_COMMAND_RESULT result = udmaTaskFile(udma, tf);
        if (result != MV_QUEUE_COMMAND_RESULT_OK || !prdSegments(udma, &transfer->segments)) {
            return result != MV_QUEUE_COMMAND_RESULT_OK ? result : MV_QUEUE_COMMAND_RESULT_BAD_PARAMS;
        }
        transfer->toHost = udma.readWrite == MV_UDMA_TYPE_READ;
        return MV_QUEUE_COMMAND_RESULT_OK;
    }
    if (info.type != MV_QUEUED_COMMAND_TYPE_NONE_UDMA) {
        return MV_QUEUE_COMMAND_RESULT_BAD_PARAMS;
    }
    const MV_NONE_UDMA_COMMAND_PARAMS& pio = info.commandParams.NoneUdmaCommand;
    bool data = pio.protocolType != MV_NON_UDMA_PROTOCOL_NON_DATA;
    if (pio.protocolType > MV_NON_UDMA_PROTOCOL_PIO_DATA_OUT || (data && (pio.bufPtr == nullptr || pio.count == 0))) {
        return MV_QUEUE_COMMAND_RESULT_BAD_PARAMS;
    }
    UINT64 lba = UINT64(pio.lbaLow) | UINT64(pio.lbaMid) << 16 | UINT64(pio.lbaHigh) << 32;
    *tf = {pio.command, pio.features, pio.sectorCount, lba, pio.device};
    if (data) {
        // The count is in 16-bit words, so 256 words make a 512-byte segment.
        transfer->segments.push_back({pio.bufPtr, pio.count * 2});
    }
    transfer->toHost = pio.protocolType == MV_NON_UDMA_PROTOCOL_PIO_DATA_IN;
    return MV_QUEUE_COMMAND_RESULT_OK;
}

// The bounce buffer of a prepared transfer, holding a write's data.
void bounceFill(Transfer* transfer)
{
    // Gathers a write's segments into one run before the command is submitted, so the disk does
    // not read the caller's memory later. A read's buffer is only sized and may hold old bytes;
    // commandAnswered copies out no more than the disk reports.
    size_t total = 0;
    for (const SataBuffer& s : transfer->segments) {
        total += s.bytes;
    }
    transfer->bounce.resize(total);
    if (!transfer->toHost) {
        size_t at = 0;
        for (const SataBuffer& s : transfer->segments) {
            memcpy(transfer->bounce.data() + at, s.data, s.bytes);
            at += s.bytes;
        }
    }
}

// A polled command with the EDMA off, waiting at most the core's polling
// limit for the disk (which may never answer).
bool polledExecute(int bay, const SataTaskFile& tf, UINT8* data, UINT32 bytes, SataResult* result)
{
    // Shared between the waiter and the disk's callback, because an answer may come after the wait
    // has timed out. The callback's copy of the pointer keeps the buffer alive until then.
    struct Answer {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        SataResult result{};
        std::vector<UINT8> buffer;
    };
    auto answer = std::make_shared<Answer>();
    answer->buffer.resize(bytes);
    SataBuffer buffer{answer->buffer.data(), bytes};
    SataCommand command{tf, bytes != 0 ? &buffer : nullptr, bytes != 0 ? 1u : 0u};
    STATUS submitted = sataDiskSubmit(bay, command, [answer](const SataResult& r) {
        std::lock_guard<std::mutex> lock(answer->mutex);
        answer->result = r;
        answer->done = true;
        answer->changed.notify_all();
    });
    if (submitted != OK) {
        return false;
    }
    std::unique_lock<std::mutex> lock(answer->mutex);
    // The predicate is tested before sleeping, so an answer that arrived ahead of the wait is not
    // missed.
    if (!answer->changed.wait_until(lock, tickDeadline(kPolledTimeoutSeconds * sysClkRateGet()),
                                    [&] { return answer->done; })) {
        return false;
    }
    *result = answer->result;
    // Copied before the status is judged, so the caller's buffer may be overwritten even when the
    // result is false. On a refused submission or a timeout it is left untouched.
    if (bytes != 0) {
        memcpy(data, answer->buffer.data(), bytes);
    }
    return !result->lost && (result->status & kAtaStatusErr) == 0;
}

void identifyParse(const UINT16* id, MV_SATA_IDENTIFY_INFO* info)
{
    constexpr UINT16 kLba48Bit = 1u << 10;     // word 83
    constexpr UINT16 kNcqBit = 1u << 8;        // word 76
    constexpr UINT16 kLongSectorBits = 0xD000; // word 106: valid, long logical sectors
    constexpr UINT16 kLongSectorValue = 0x5000;
    info->LBA48Supported = (id[83] & kLba48Bit) != 0 ? MV_TRUE : MV_FALSE;
    info->NCQSupported = (id[76] & kNcqBit) != 0 ? MV_TRUE : MV_FALSE;
    // The field holds the depth less one: 0 means 1 command, 31 means 32.
    info->maxQueueDepth = (id[75] & 0x1F) + 1u;
    info->sectors = info->LBA48Supported
                        ? UINT64(id[100]) | UINT64(id[101]) << 16 | UINT64(id[102]) << 32 | UINT64(id[103]) << 48
                        : UINT64(id[60]) | UINT64(id[61]) << 16;
    // Words 117 and 118 give the size in 16-bit words, hence the doubling: 2048 there means 4096
    // bytes. They count only when word 106 is marked valid and has the long-sector bit set.
    info->sectorSize =
        (id[106] & kLongSectorBits) == kLongSectorValue ? (UINT32(id[117]) | UINT32(id[118]) << 16) * 2 : kSectorBytes;
}

// The highest Ultra DMA mode the drive supports (word 88), -1 without any.
int udmaModeOf(const UINT16* id)
{
    unsigned supported = id[88] & 0x7Fu;
    // The highest set bit is the mode: 0x3F gives 31 - 26 = 5. Zero is handled first because
    // __builtin_clz is undefined for it.
    return supported == 0 ? -1 : 31 - __builtin_clz(supported);
}

// --- the SATA unit's register file ---

UINT32 regRead(void* context, UINT32 offset, unsigned width)
{
    auto* c = static_cast<Core*>(context);
    std::lock_guard<std::mutex> lock(c->mutex);
    // A register not yet written reads as zero, since the map creates its word on first access.
    UINT32 word = c->regs[kMvSataUnitRegBase + (offset & ~3u)];
    UINT32 shift = (offset & 3u) * 8;
    // Full width is a case of its own because shifting a 32-bit value by 32 is undefined. A
    // one-byte read at offset 2 shifts by 16 and keeps 0xFF.
    UINT32 mask = width == 4 ? ~0u : (1u << (width * 8)) - 1;
    return (word >> shift) & mask;
}

void regWrite(void* context, UINT32 offset, UINT32 value, unsigned width)
{
    auto* c = static_cast<Core*>(context);
    std::lock_guard<std::mutex> lock(c->mutex);
    UINT32 address = kMvSataUnitRegBase + (offset & ~3u);
    UINT32& word = c->regs[address];
    UINT32 shift = (offset & 3u) * 8;
    UINT32 mask = (width == 4 ? ~0u : (1u << (width * 8)) - 1) << shift;
    // Merges a narrow write into the word around it: byte 0xAB at offset 1 turns 0x11223344 into
    // 0x1122AB44.
    word = (word & ~mask) | ((value << shift) & mask);
    // Logs the whole merged word at its aligned address, not the narrow value as written.
    c->regLog.push_back({address, word});
}

} // namespace

// --- adapter ---

MV_BOOLEAN mvSataInitAdapter(MV_SATA_ADAPTER* adapter)
{
    Core& c = core();
    int type = boardType();
    // Fails on a board type with neither channel wired, before anything is changed.
    if (adapter == nullptr || (bayOf(type, 0) < 0 && bayOf(type, 1) < 0)) {
        return MV_FALSE;
    }
    IntLocked intLocked;
    std::lock_guard<std::mutex> lock(c.mutex);
    // One adapter at a time: another must wait for mvSataShutdownAdapter, while the bound one may
    // be initialised again and starts afresh.
    if (c.adapter != nullptr && c.adapter != adapter) {
        return MV_FALSE;
    }
    // Must come before the loop, as edmaOff reaches the channel records through the core's adapter
    // pointer.
    c.adapter = adapter;
    adapter->core = &c;
    adapter->sataAdapterGeneration = kGeneration;
    adapter->numberOfChannels = kChannels;
    c.unmasked = false;
    c.pending.clear();
    for (MV_U8 n = 0; n < kChannels; ++n) {
        edmaOff(c, n);
        c.channels[n].bay = bayOf(type, n);
        c.channels[n].phyOn = false;
        c.channels[n].linkUp = false;
    }
    return MV_TRUE;
}

MV_BOOLEAN mvSataShutdownAdapter(MV_SATA_ADAPTER* adapter)
{
    Core& c = core();
    IntLocked intLocked;
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!bound(adapter)) {
        return MV_FALSE;
    }
    // Done while the adapter is still bound, for edmaOff's sake. The generation moves on as well,
    // so a late answer stays stale even if an adapter is bound again before it arrives.
    for (MV_U8 n = 0; n < kChannels; ++n) {
        edmaOff(c, n);
        c.channels[n].phyOn = false;
    }
    c.pending.clear();
    c.unmasked = false;
    c.adapter = nullptr;
    adapter->core = nullptr;
    return MV_TRUE;
}

namespace {
MV_BOOLEAN interruptMaskSet(MV_SATA_ADAPTER* adapter, bool unmasked)
{
    Core& c = core();
    bool raise = false;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (!bound(adapter)) {
            return MV_FALSE;
        }
        c.unmasked = unmasked;
        // Entries queued while masked raised no interrupt, so unmasking raises one for them;
        // otherwise they would wait for the next answer or event.
        raise = unmasked && !c.pending.empty();
    }
    raiseIfUnmasked(raise);
    return MV_TRUE;
}
} // namespace

MV_BOOLEAN mvSataUnmaskAdapterInterrupt(MV_SATA_ADAPTER* adapter) { return interruptMaskSet(adapter, true); }
MV_BOOLEAN mvSataMaskAdapterInterrupt(MV_SATA_ADAPTER* adapter) { return interruptMaskSet(adapter, false); }

// --- channels ---

MV_BOOLEAN mvSataConfigureChannel(MV_SATA_ADAPTER* adapter, MV_U8 channel)
{
    Core& c = core();
    IntLocked intLocked;
    std::lock_guard<std::mutex> lock(c.mutex);
    MV_SATA_CHANNEL* record = recordOf(adapter, channel);
    if (record == nullptr) {
        return MV_FALSE;
    }
    record->channelNumber = channel;
    record->mvSataAdapter = adapter;
    // A size the caller has already set is kept; zero gets the default.
    if (record->sectorSize == 0) {
        record->sectorSize = kSectorBytes;
    }
    // Withdraws the channel's commands and stops its EDMA, so a channel configured again needs
    // mvSataEnableChannelDma again.
    edmaOff(c, channel);
    record->deviceType = linkLive(c.channels[channel]) ? MV_SATA_DEVICE_TYPE_ATA_DISK : MV_SATA_DEVICE_TYPE_UNKNOWN;
    return MV_TRUE;
}

MV_BOOLEAN mvSataConfigEdmaMode(MV_SATA_ADAPTER* adapter, MV_U8 channel, MV_EDMA_MODE mode, MV_U8 maxQueueDepth)
{
    Core& c = core();
    std::lock_guard<std::mutex> lock(c.mutex);
    MV_SATA_CHANNEL* record = recordOf(adapter, channel);
    bool queued = mode != MV_EDMA_MODE_NOT_QUEUED;
    // The depth is checked for the queued modes alone, from 1 to 32; without queuing the argument
    // is ignored and the stored depth kept.
    if (record == nullptr || mode > MV_EDMA_MODE_NATIVE_QUEUING ||
        (queued && (maxQueueDepth == 0 || maxQueueDepth > kQueuedDepthMax))) {
        return MV_FALSE;
    }
    record->queuedDMA = mode;
    if (queued) {
        c.channels[channel].queuedDepth = maxQueueDepth;
    }
    return MV_TRUE;
}

MV_BOOLEAN mvSataEnableChannelDma(MV_SATA_ADAPTER* adapter, MV_U8 channel)
{
    Core& c = core();
    std::lock_guard<std::mutex> lock(c.mutex);
    MV_SATA_CHANNEL* record = recordOf(adapter, channel);
    // Both queues must be set by the caller. The link is not checked here: a command the disk does
    // not take comes back through commandUndelivered.
    if (record == nullptr || record->requestQ == nullptr || record->responseQ == nullptr) {
        return MV_FALSE;
    }
    c.channels[channel].edmaOn = true;
    record->queueCommandsEnabled = MV_TRUE;
    return MV_TRUE;
}

MV_BOOLEAN mvSataDisableChannelDma(MV_SATA_ADAPTER* adapter, MV_U8 channel)
{
    Core& c = core();
    IntLocked intLocked;
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!validChannel(adapter, channel)) {
        return MV_FALSE;
    }
    edmaOff(c, channel);
    return MV_TRUE;
}

MV_BOOLEAN mvSataIsStorageDeviceConnected(MV_SATA_ADAPTER* adapter, MV_U8 channel, MV_U32* SStatus)
{
    Core& c = core();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!validChannel(adapter, channel)) {
        return MV_FALSE;
    }
    const ChannelState& ch = c.channels[channel];
    bool connected = linkLive(ch);
    if (SStatus != nullptr) {
        // Separates a powered drive without a link from an empty bay. With the PHY off the status
        // reads offline, whatever the bay holds.
        bool detected = ch.bay >= 0 && driveBayPresent(ch.bay) != FALSE && driveBayPowered(ch.bay) != FALSE;
        *SStatus = !ch.phyOn ? kSStatusOffline : connected ? kSStatusEstablished : detected ? kSStatusDeviceNoPhy : 0;
    }
    return connected ? MV_TRUE : MV_FALSE;
}

MV_BOOLEAN mvSataEnableStaggeredSpinUp(MV_SATA_ADAPTER* adapter, MV_U8 channel)
{
    Core& c = core();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!validChannel(adapter, channel)) {
        return MV_FALSE;
    }
    ChannelState& ch = c.channels[channel];
    ch.phyOn = true;
    // Takes the present link as the starting point, so a drive already linked causes no connect
    // event; linkChanged reports changes from here on.
    ch.linkUp = linkLive(ch);
    return MV_TRUE;
}

MV_BOOLEAN mvSataEnableStaggeredSpinUpAll(MV_SATA_ADAPTER* adapter)
{
    if (!bound(adapter)) {
        return MV_FALSE;
    }
    MV_BOOLEAN all = MV_TRUE;
    for (MV_U8 n = 0; n < adapter->numberOfChannels; ++n) {
        // Carries on after a failure, so one bad channel does not keep the others off; the result
        // is true only if each one succeeded.
        all = mvSataEnableStaggeredSpinUp(adapter, n) != MV_FALSE ? all : MV_FALSE;
    }
    return all;
}

// --- the device ---

MV_BOOLEAN mvStorageIsDeviceBsyBitOff(MV_SATA_ADAPTER* adapter, MV_U8 channel,
                                      MV_STORAGE_DEVICE_REGISTERS* registerStruct)
{
    Core& c = core();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!validChannel(adapter, channel)) {
        return MV_FALSE;
    }
    const ChannelState& ch = c.channels[channel];
    // A completion waiting for the service routine still counts as outstanding, so the device
    // reads busy until it has been taken.
    bool ready = linkLive(ch) && ch.outstanding == 0;
    signatureRegisters(registerStruct, ready ? kAtaStatusOk : kStatusBsy);
    return ready ? MV_TRUE : MV_FALSE;
}

MV_BOOLEAN mvStorageDevATASoftResetDevice(MV_SATA_ADAPTER* adapter, MV_U8 channel, MV_U8 PMPort,
                                          MV_STORAGE_DEVICE_REGISTERS* registerStruct)
{
    Core& c = core();
    std::lock_guard<std::mutex> lock(c.mutex);
    MV_SATA_CHANNEL* record = recordOf(adapter, channel);
    // The EDMA must be off and only port 0 is accepted. The reset sends nothing to the disk: the
    // answer follows from the link alone.
    if (record == nullptr || PMPort != 0 || c.channels[channel].edmaOn) {
        return MV_FALSE;
    }
    bool answered = linkLive(c.channels[channel]);
    record->deviceType = answered ? MV_SATA_DEVICE_TYPE_ATA_DISK : MV_SATA_DEVICE_TYPE_UNKNOWN;
    signatureRegisters(registerStruct, answered ? kAtaStatusOk : kStatusBsy);
    return answered ? MV_TRUE : MV_FALSE;
}

MV_BOOLEAN mvInitSataDisk(MV_SATA_ADAPTER* adapter, MV_U8 channel, MV_U8 PMPort, MV_SATA_IDENTIFY_INFO* identifyInfo,
                          MV_U16* identifyBuffer)
{
    int bay = -1;
    {
        Core& c = core();
        std::lock_guard<std::mutex> lock(c.mutex);
        MV_SATA_CHANNEL* record = recordOf(adapter, channel);
        if (record == nullptr || PMPort != 0 || c.channels[channel].edmaOn || !linkLive(c.channels[channel])) {
            return MV_FALSE;
        }
        // Just the bay number is carried out of the lock. The polled commands can wait up to ten
        // seconds each, and holding the mutex meanwhile would block the other channel's answers
        // and the service routine.
        bay = c.channels[channel].bay;
    }
    UINT16 id[kIdentifyBytes / 2];
    SataResult result{};
    if (!polledExecute(bay, {kAtaIdentifyDevice, 0, 0, 0, 0}, reinterpret_cast<UINT8*>(id), kIdentifyBytes, &result)) {
        return MV_FALSE;
    }
    // A drive without Ultra DMA gives -1 and skips the mode setting, which is not a failure.
    int mode = udmaModeOf(id);
    if (mode >= 0 &&
        !polledExecute(bay, {kAtaSetFeatures, kSetFeaturesTransferMode, UINT16(kTransferModeUdma | mode), 0, 0},
                       nullptr, 0, &result)) {
        return MV_FALSE;
    }
    // The caller's structures are filled after both commands have succeeded, so a failed call
    // leaves them as they were.
    if (identifyInfo != nullptr) {
        identifyParse(id, identifyInfo);
    }
    if (identifyBuffer != nullptr) {
        memcpy(identifyBuffer, id, sizeof id);
    }
    return MV_TRUE;
}

// --- commands ---

MV_QUEUE_COMMAND_RESULT mvSataQueueCommand(MV_SATA_ADAPTER* adapter, MV_U8 channel, MV_QUEUE_COMMAND_INFO* commandInfo)
{
    Core& c = core();
    auto transfer = std::make_shared<Transfer>();
    SataTaskFile tf{};
    UINT64 generation = 0;
    int bay = -1;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        MV_SATA_CHANNEL* record = recordOf(adapter, channel);
        if (record == nullptr || commandInfo == nullptr || commandInfo->PMPort != 0) {
            return MV_QUEUE_COMMAND_RESULT_BAD_PARAMS;
        }
        ChannelState& ch = c.channels[channel];
        if (!ch.edmaOn) {
            return MV_QUEUE_COMMAND_RESULT_QUEUED_MODE_DISABLED;
        }
        // With a queued depth of 31, the 32nd command gets FULL until the service routine takes a
        // completion.
        unsigned depth = record->queuedDMA == MV_EDMA_MODE_NOT_QUEUED ? 1 : ch.queuedDepth;
        if (ch.outstanding >= depth) {
            return MV_QUEUE_COMMAND_RESULT_FULL;
        }
        MV_QUEUE_COMMAND_RESULT prepared = prepare(*commandInfo, &tf, transfer.get());
        if (prepared != MV_QUEUE_COMMAND_RESULT_OK) {
            return prepared;
        }
        bounceFill(transfer.get());
        // The slot and generation are taken before the submission, since the disk's thread may
        // answer before sataDiskSubmit returns.
        record->outstandingCommands = ++ch.outstanding;
        generation = ch.generation;
        bay = ch.bay;
    }
    // Copied because the answer may come after the caller's structure has gone out of use.
    MV_QUEUE_COMMAND_INFO info = *commandInfo;
    SataBuffer disk{transfer->bounce.data(), UINT32(transfer->bounce.size())};
    SataCommand command{tf, disk.bytes != 0 ? &disk : nullptr, disk.bytes != 0 ? 1u : 0u};
    // Submitted without the core's lock, which the answer and commandUndelivered both take. The
    // captured transfer keeps the bounce buffer alive until the disk is done with it.
    STATUS submitted = sataDiskSubmit(bay, command, [channel, generation, info, transfer](const SataResult& r) {
        commandAnswered(channel, generation, info, transfer, r);
    });
    if (submitted != OK) {
        commandUndelivered(channel, generation, info);
    }
    return MV_QUEUE_COMMAND_RESULT_OK;
}

MV_BOOLEAN mvSataInterruptServiceRoutine(MV_SATA_ADAPTER* adapter)
{
    Core& c = core();
    MV_BOOLEAN handled = MV_FALSE;
    // Takes one entry at a time and releases the lock before calling out, so a callback may queue
    // another command. The adapter is checked on each round because a callback may also have shut
    // it down.
    for (;;) {
        Pending p{};
        mvSataEventNotify_t notify = nullptr;
        {
            std::lock_guard<std::mutex> lock(c.mutex);
            if (!bound(adapter) || c.pending.empty()) {
                return handled;
            }
            p = c.pending.front();
            c.pending.pop_front();
            if (!p.event) {
                ChannelState& ch = c.channels[p.channel];
                // The slot is freed before the callback runs, so a callback that queues its next
                // command finds room even at a depth of 1.
                ch.outstanding -= 1;
                adapter->sataChannel[p.channel]->outstandingCommands = ch.outstanding;
            }
            notify = adapter->mvSataEventNotify;
        }
        handled = MV_TRUE;
        if (p.event && notify != nullptr) {
            (void)notify(adapter, p.eventType, p.param1, p.channel);
        } else if (!p.event && p.callBack != nullptr) {
            (void)p.callBack(adapter, p.channel, p.type, p.commandId, p.cause, p.timeStamp, &p.regs);
        }
    }
}

// --- the board's model ---

int mvSataCoreBayOfChannel(unsigned channel) { return bayOf(boardType(), channel); }

// Returns a copy taken under the lock, so the caller can walk it while register writes go on.
std::vector<MvSataRegWrite> mvSataCoreRegLog()
{
    std::lock_guard<std::mutex> lock(core().mutex);
    return core().regLog;
}

// Empties the log alone; the registers keep their values.
void mvSataCoreRegLogClear()
{
    std::lock_guard<std::mutex> lock(core().mutex);
    core().regLog.clear();
}

namespace detail {
void mvSataCoreAttach()
{
    // The Core is the context that regRead and regWrite get back. Link changes reported before an
    // adapter is bound are ignored by linkChanged, so attaching early is harmless.
    Core& c = core();
    RegModel model{"mvSataCore", kMvSataUnitRegBase, kMvSataUnitRegSize, &c, regRead, regWrite};
    (void)regBusAttachBuiltin(model); // inside the SoC's register window, which is attached first
    sataDiskLinkWatch(linkChanged);
}
} // namespace detail

} // namespace vx
