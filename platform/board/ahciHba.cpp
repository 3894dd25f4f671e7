#include "platform/board/ahciHba.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "platform/board/regBus.h"
#include "platform/board/sataDisk.h"
#include "platform/vx/Futex.h"
#include "platform/vx/IntContext.h"
#include "platform/vx/IntControl.h"
#include "platform/vx/physMem.h"

namespace vx {
namespace {

constexpr UINT32 kTfdNoDevice = 0x7F;
constexpr UINT32 kSctlDetMask = 0xF;
constexpr UINT32 kSctlDetComreset = 0x1;
constexpr UINT32 kSstsDetDetected = 0x1;
constexpr unsigned kSpeedShift = 4;
constexpr UINT32 kCmdIccMask = 0xF0000000;
constexpr UINT32 kVendorEnd = 0x100;
constexpr UINT32 kPortVendorEnd = 0x80;

// The memory the adapter reaches at a bus address, as any DMA engine of
// the board does; null unless all `bytes` of it are memory. The adapter
// has no 64-bit addressing: the upper address words are not looked at.
template <typename T>
T* memoryAt(UINT32 bus, UINT32 bytes)
{
    return static_cast<T*>(dmaAddrToVirt(bus, bytes));
}

struct Port {
    unsigned number = 0;
    int bay = -1;
    UINT32 clb = 0, clbu = 0, fb = 0, fbu = 0, is = 0, ie = 0, cmd = 0, tfd = kTfdNoDevice, sig = 0xFFFFFFFF;
    UINT32 ssts = 0, sctl = 0, serr = 0, sact = 0, ci = 0;
    UINT32 waiting = 0;    // issued slots not yet sent to the disk
    bool halted = false;   // after an error: nothing runs until the engine restarts
    UINT64 generation = 0; // a stop of the engine or a reset gives up what runs
    // A command is with the disk (or, without a link, stuck until the
    // engine stops): the next waits for its answer.
    bool busy = false;
    bool withdrawDue = false; // the disk must drop what it holds of a given-up command
};

// Held for a few register updates by the issuing tasks, the interrupt
// routine and the disks' answers on four processors at once: a waiter
// spins briefly before it sleeps, and no task is stopped holding it.
using ModelLock = detail::FutexLock;

// What a disk's late answer reaches: the controller while it exists.
// Answers come on the bays' threads and may outlive the controller.
struct AnswerGate {
    std::shared_mutex mutex; // answers share it; the controller's end takes it alone
    AhciHba* hba = nullptr;
};

struct Registry {
    std::mutex mutex;
    std::vector<AhciHba*> hbas;
};
Registry& registry()
{
    static Registry* r = new Registry; // outlives every controller
    return *r;
}

void linkWatcher(int slot);

} // namespace

class AhciHba {
public:
    explicit AhciHba(const AhciHbaConfig& config) : mConfig(config)
    {
        for (unsigned n = 0; n < kAhciMaxPorts; ++n) {
            mPorts[n].number = n;
            mPorts[n].bay = implemented(n) ? config.bayOfPort[n] : -1;
        }
    }

    bool start()
    {
        mGate->hba = this;
        resetPorts();
        RegModel model{mConfig.name, mConfig.base,        ahciHbaWindowSize(mConfig.portCount),
                       this,         &AhciHba::readThunk, &AhciHba::writeThunk};
        mAttached = regBusAttach(model) == OK;
        return mAttached;
    }

    void stop()
    {
        {
            // An answer under way (and the interrupt it may deliver) ends
            // first, with the registers still in place; later ones find the
            // controller gone.
            std::unique_lock<std::shared_mutex> lock(mGate->mutex);
            mGate->hba = nullptr;
        }
        {
            std::lock_guard<ModelLock> lock(mMutex);
            for (Port& p : mPorts) {
                giveUpRunning(p);
            }
        }
        withdrawDue();
        if (mAttached) {
            (void)regBusDetach(mConfig.base); // a controller that failed to attach owns no window
        }
    }

    void hookSet(std::function<void(bool)> hook)
    {
        std::lock_guard<ModelLock> lock(mMutex);
        mHook = std::move(hook);
    }

    std::vector<AhciVendorWrite> vendorLog()
    {
        std::lock_guard<ModelLock> lock(mMutex);
        return mVendorLog;
    }

    // A bay's link may have changed.
    void linkChanged(int slot)
    {
        for (Port& p : mPorts) {
            if (p.bay == slot && implemented(p.number)) {
                bool up = sataDiskLinkUp(slot) != FALSE;
                std::lock_guard<ModelLock> lock(mMutex);
                linkEvaluate(p, up, true);
            }
        }
        lineUpdate();
    }

private:
    bool implemented(unsigned port) const
    {
        return port < mConfig.portCount && (mConfig.portsImplemented >> port & 1) != 0;
    }
    UINT32 slotMask() const { return mConfig.commandSlots >= 32 ? 0xFFFFFFFF : (1u << mConfig.commandSlots) - 1; }

    UINT32 capabilities() const
    {
        return (mConfig.ncq ? 1u << 30 : 0) | (mConfig.interfaceSpeed & 0xF) << 20 |
               ((mConfig.commandSlots - 1) & 0x1F) << 8 | ((mConfig.portCount - 1) & 0x1F);
    }

    // Controller reset: every port back to its power-up state, the links
    // trained again.
    void resetPorts()
    {
        std::array<bool, kAhciMaxPorts> up{};
        for (Port& p : mPorts) {
            up[p.number] = p.bay >= 0 && sataDiskLinkUp(p.bay) != FALSE;
        }
        {
            std::lock_guard<ModelLock> lock(mMutex);
            mGhc = 0;
            mIs = 0;
            for (Port& p : mPorts) {
                giveUpRunning(p);
                p.clb = p.clbu = p.fb = p.fbu = p.is = p.ie = p.cmd = p.sctl = p.serr = 0;
                p.ssts = 0;
                linkEvaluate(p, up[p.number], false);
            }
        }
        withdrawDue();
        lineUpdate();
    }

    // Called with the lock held. The disk's answer to a command given up
    // finds its generation gone; withdrawDue() takes the command back from
    // the disk once the lock is let go (the disk's answer needs it).
    void giveUpRunning(Port& p)
    {
        ++p.generation;
        p.ci = p.sact = p.waiting = 0;
        p.halted = false;
        p.withdrawDue = p.withdrawDue || (p.busy && p.bay >= 0);
        p.busy = false;
    }

    // Stopping the engine ends its DMA: before the write that stopped it
    // returns, the drive has finished with every buffer of the commands
    // given up and writes none later.
    void withdrawDue()
    {
        std::vector<int> bays;
        {
            std::lock_guard<ModelLock> lock(mMutex);
            for (Port& p : mPorts) {
                if (p.withdrawDue) {
                    p.withdrawDue = false;
                    bays.push_back(p.bay);
                }
            }
        }
        for (int bay : bays) {
            (void)sataDiskWithdraw(bay); // a bay of the table: always a disk's
        }
    }

    void linkEvaluate(Port& p, bool up, bool announce)
    {
        bool wasPresent = (p.ssts & kSctlDetMask) == kAhciSstsDetPresent;
        if ((p.sctl & kSctlDetMask) == kSctlDetComreset) {
            p.ssts = up ? kSstsDetDetected : 0;
        } else if (up) {
            UINT32 speed = mConfig.interfaceSpeed;
            UINT32 limit = p.sctl >> kSpeedShift & 0xF;
            if (limit != 0 && limit < speed) {
                speed = limit;
            }
            p.ssts = kAhciSstsDetPresent | speed << kSpeedShift | kAhciSstsIpmActive;
        } else {
            p.ssts = 0;
        }
        bool present = (p.ssts & kSctlDetMask) == kAhciSstsDetPresent;
        if (present && !wasPresent) {
            p.sig = kAhciSignatureAta;
            p.tfd = kAtaStatusOk;
        } else if (!up) {
            p.sig = 0xFFFFFFFF;
            p.tfd = kTfdNoDevice;
        }
        if (announce && present != wasPresent) {
            p.serr |= kAhciSerrDiagN | kAhciSerrDiagX;
            portPendingUpdate(p);
        }
    }

    // The PhyRdy and connect change causes mirror their error bits: they
    // clear when the error bits are written off.
    static UINT32 portIs(const Port& p)
    {
        return p.is | ((p.serr & kAhciSerrDiagN) != 0 ? kAhciPxIsPrcs : 0) |
               ((p.serr & kAhciSerrDiagX) != 0 ? kAhciPxIsPcs : 0);
    }

    void portPendingUpdate(const Port& p)
    {
        if ((portIs(p) & p.ie) != 0) {
            mIs |= 1u << p.number;
        }
    }

    bool lineLevel() const { return (mGhc & kAhciGhcIe) != 0 && mIs != 0; }

    // The line is told by one thread at a time, each time at the level of
    // the moment. A change made while another thread tells is left to that
    // one: no thread waits for a teller whose hook may be running the
    // interrupt's routines, which may spin on a lock the waiter holds. The
    // routines' own changes, on the teller's thread, are told at once.
    void lineUpdate()
    {
        std::unique_lock<ModelLock> lock(mMutex);
        const std::thread::id self = std::this_thread::get_id();
        if (mTeller != std::thread::id() && mTeller != self) {
            mLineDirty = true;
            return;
        }
        const bool outermost = mTeller != self;
        mTeller = self;
        do {
            mLineDirty = false;
            bool level = lineLevel();
            if (level != mLine) {
                mLine = level;
                std::function<void(bool)> hook = mHook;
                lock.unlock();
                if (hook) {
                    hook(level);
                }
                lock.lock();
            }
        } while (outermost && mLineDirty);
        if (outermost) {
            mTeller = std::thread::id();
        }
    }

    // Sends issued slots to the disk in slot order, one at a time, while
    // the engine runs and no error holds the port. Runs on the thread that
    // issued them or on the disk's thread as it answers the one before: the
    // commands need no thread of their own. Called with the lock held; lets
    // it go around the disk's submission.
    void runWaiting(Port& p, std::unique_lock<ModelLock>& lock)
    {
        while (runnable(p)) {
            if (std::optional<Fetched> fetched = fetch(p)) {
                lock.unlock();
                submit(p, *fetched);
                lock.lock();
            }
        }
    }

    static bool runnable(const Port& p) { return !p.busy && p.waiting != 0 && !p.halted && (p.cmd & kAhciCmdSt) != 0; }

    // A command read from memory on its way to the disk.
    struct Fetched {
        unsigned slot;
        AhciCommandHeader* header;
        SataTaskFile taskFile;
        std::vector<SataBuffer> buffers;
        UINT64 generation;
        SataCommand command() const { return {taskFile, buffers.data(), UINT32(buffers.size())}; }
    };

    // Takes the port's next issued slot: its command for the disk, the port
    // busy with it; or nothing when the slot needed no disk or its memory
    // was bad. Called with the lock held.
    std::optional<Fetched> fetch(Port& p)
    {
        const unsigned slot = unsigned(__builtin_ctz(p.waiting));
        p.waiting &= ~(1u << slot);
        auto* header = memoryAt<AhciCommandHeader>(p.clb + slot * sizeof(AhciCommandHeader), sizeof(AhciCommandHeader));
        auto* table = header != nullptr ? memoryAt<UINT8>(header->table, tableBytes(*header)) : nullptr;
        if (table == nullptr) {
            hostBusError(p);
            return std::nullopt;
        }
        UINT8 fis[kAhciFisBytes];
        memcpy(fis, table, sizeof fis);
        if (fis[0] != kAhciFisRegH2D || (fis[1] & kAhciFisCommandBit) == 0) {
            deviceControl(p, slot, fis);
            return std::nullopt;
        }
        Fetched fetched{slot, header, taskFileOf(fis), {}, p.generation};
        if (!prdsRead(header, table, &fetched.buffers)) {
            hostBusError(p);
            return std::nullopt;
        }
        p.busy = true;
        return fetched;
    }

    // Hands the command to the disk's thread. Without a link it stays
    // issued until the engine stops.
    void submit(Port& p, const Fetched& f)
    {
        if (p.bay < 0) {
            return;
        }
        (void)sataDiskSubmit(
            p.bay, f.command(),
            [gate = mGate, &p, slot = f.slot, generation = f.generation, header = f.header](const SataResult& r) {
                std::shared_lock<std::shared_mutex> gateLock(gate->mutex);
                if (gate->hba != nullptr) {
                    gate->hba->answered(p, slot, generation, header, r);
                }
            });
    }

    // A command issued to an idle port starts on the issuing thread: no
    // host thread wakes for the disk or for the interrupt. A driver issues
    // holding the port's ISR spinlock and then notes the issue; the command
    // waits until the issuer has left that path (it next waits, or reads
    // the controller), as no drive answers within a few instructions. In
    // interrupt context it goes to the disk's thread.
    void startOnIssuer(unsigned port)
    {
        if (detail::interruptibleHere()) {
            carry(port);
            return;
        }
        auto work = [gate = mGate, port] {
            std::shared_lock<std::shared_mutex> gateLock(gate->mutex);
            if (gate->hba != nullptr) {
                gate->hba->carry(port);
            }
        };
        if (!detail::deviceWorkAdd(std::move(work))) {
            {
                std::unique_lock<ModelLock> lock(mMutex);
                runWaiting(mPorts[port], lock);
            }
            lineUpdate();
        }
    }

    // Runs the port's next command on the calling thread when the disk is
    // idle, else on the disk's thread; those after it follow from the
    // disk's thread. Another thread may have started it meanwhile.
    void carry(unsigned port)
    {
        Port& p = mPorts[port];
        std::unique_lock<ModelLock> lock(mMutex);
        if (!runnable(p)) {
            return;
        }
        std::optional<Fetched> fetched = fetch(p);
        lock.unlock();
        SataResult result{};
        if (!fetched) {
            lineUpdate();
        } else if (p.bay >= 0 && sataDiskRunIfIdle(p.bay, fetched->command(), &result)) {
            answered(p, fetched->slot, fetched->generation, fetched->header, result);
        } else {
            submit(p, *fetched);
        }
    }

    // The disk's answer, on its thread. A lost command never answers: it
    // stays issued until the engine stops, as does one given up meanwhile.
    void answered(Port& p, unsigned slot, UINT64 generation, AhciCommandHeader* header, const SataResult& result)
    {
        {
            std::unique_lock<ModelLock> lock(mMutex);
            if (result.lost || generation != p.generation) {
                return;
            }
            p.busy = false;
            header->bytesMoved = result.bytes;
            d2hWrite(p, result.status, result.error, result.count, result.lba, result.device);
            // A queued command reports through a Set Device Bits FIS, any
            // other through the D2H register FIS; an error adds its cause.
            UINT32 cause = (p.sact & (1u << slot)) != 0 ? kAhciPxIsSdbs : kAhciPxIsDhrs;
            complete(p, slot, cause | ((result.status & kAtaStatusErr) != 0 ? kAhciPxIsTfes : 0));
            runWaiting(p, lock);
        }
        lineUpdate();
    }

    static SataTaskFile taskFileOf(const UINT8* fis)
    {
        UINT64 lba = UINT64(fis[4]) | UINT64(fis[5]) << 8 | UINT64(fis[6]) << 16 | UINT64(fis[8]) << 24 |
                     UINT64(fis[9]) << 32 | UINT64(fis[10]) << 40;
        return {fis[2], UINT16(fis[3] | fis[11] << 8), UINT16(fis[12] | fis[13] << 8), lba, fis[7]};
    }

    static UINT32 prdCount(const AhciCommandHeader& header) { return header.flags >> 16; }

    // The command table: the command FIS area and the PRD table after it.
    static UINT32 tableBytes(const AhciCommandHeader& header)
    {
        return kAhciCommandTablePrds + prdCount(header) * UINT32(sizeof(AhciPrd));
    }

    static bool prdsRead(const AhciCommandHeader* header, UINT8* table, std::vector<SataBuffer>* buffers)
    {
        auto* prds = reinterpret_cast<const AhciPrd*>(table + kAhciCommandTablePrds);
        for (UINT32 n = 0; n < prdCount(*header); ++n) {
            const UINT32 bytes = (prds[n].countMinusOne & kAhciPrdCountMask) + 1;
            void* data = memoryAt<void>(prds[n].address, bytes);
            if (data == nullptr) {
                return false;
            }
            buffers->push_back({data, bytes});
        }
        return true;
    }

    // A register FIS without the command bit sets or releases the device's
    // software reset; it needs no disk. The release brings the signature.
    void deviceControl(Port& p, unsigned slot, const UINT8* fis)
    {
        if ((fis[15] & kAhciControlSrst) != 0 || (p.ssts & kSctlDetMask) != kAhciSstsDetPresent) {
            p.ci &= ~(1u << slot);
            return;
        }
        p.sig = kAhciSignatureAta;
        d2hWrite(p, kAtaStatusOk, 0x01, 1, 1, 0);
        complete(p, slot, kAhciPxIsDhrs);
    }

    void d2hWrite(Port& p, UINT8 status, UINT8 error, UINT16 count, UINT64 lba, UINT8 device)
    {
        p.tfd = status | UINT32(error) << 8;
        if ((p.cmd & kAhciCmdFre) == 0) {
            return;
        }
        auto* area = memoryAt<UINT8>(p.fb + kAhciReceivedD2H, kAhciFisBytes);
        if (area == nullptr) {
            return;
        }
        UINT8 fis[kAhciFisBytes] = {kAhciFisRegD2H,   0x40,
                                    status,           error,
                                    UINT8(lba),       UINT8(lba >> 8),
                                    UINT8(lba >> 16), device,
                                    UINT8(lba >> 24), UINT8(lba >> 32),
                                    UINT8(lba >> 40), 0,
                                    UINT8(count),     UINT8(count >> 8)};
        memcpy(area, fis, sizeof fis);
    }

    // Called with the lock held; the line is told by the caller's unlock path.
    void complete(Port& p, unsigned slot, UINT32 cause)
    {
        p.is |= cause;
        if ((cause & kAhciPxIsTfes) != 0) {
            p.halted = true;
        }
        p.ci &= ~(1u << slot);
        p.sact &= ~(1u << slot);
        portPendingUpdate(p);
        lineTellLater();
    }

    void hostBusError(Port& p)
    {
        p.is |= kAhciPxIsHbfs;
        p.halted = true;
        portPendingUpdate(p);
        lineTellLater();
    }

    // The completing thread holds the lock; the line is told when it lets go.
    void lineTellLater() { mLineDirty = true; }

    static UINT32 readThunk(void* context, UINT32 offset, unsigned width)
    {
        // A reader with interrupts on has left the path that issued: a
        // command it left waiting has had time to run.
        if (detail::deviceWorkDue()) {
            detail::deviceWorkRun();
        }
        UINT32 word = static_cast<AhciHba*>(context)->read32(offset & ~3u);
        return width == 4 ? word : word >> (8 * (offset & 3)) & ((1u << (8 * width)) - 1);
    }

    static void writeThunk(void* context, UINT32 offset, UINT32 value, unsigned width)
    {
        if (width == 4) {
            static_cast<AhciHba*>(context)->write32(offset, value);
        }
    }

    static bool isDataRegister(UINT32 offset, UINT32 portOffset)
    {
        return offset < kAhciPortBlock ? (offset == 0xA4 || offset == 0xAC || offset == 0xB4) : portOffset == 0x7C;
    }

    bool isVendor(UINT32 offset, UINT32 portOffset) const
    {
        return offset < kAhciPortBlock ? offset >= kAhciVendorFirst && offset < kVendorEnd
                                       : portOffset >= kAhciPortVendorFirst && portOffset < kPortVendorEnd;
    }

    UINT64 vendorKey(UINT32 offset, UINT32 portOffset) const
    {
        UINT32 index =
            isDataRegister(offset, portOffset) ? mVendor.count(offset - 4) != 0 ? mVendor.at(offset - 4) : 0 : 0;
        return UINT64(offset) << 32 | index;
    }

    UINT32 read32(UINT32 offset)
    {
        std::lock_guard<ModelLock> lock(mMutex);
        UINT32 portOffset = (offset - kAhciPortBlock) % kAhciPortStride;
        if (isVendor(offset, portOffset)) {
            auto it = mVendorIndexed.find(vendorKey(offset, portOffset));
            return it != mVendorIndexed.end() ? it->second : 0;
        }
        switch (offset) {
        case kAhciCap:
            return capabilities();
        case kAhciGhc:
            return mGhc;
        case kAhciIs:
            return mIs;
        case kAhciPi:
            return mConfig.portsImplemented & ((mConfig.portCount >= 32) ? 0xFFFFFFFF : (1u << mConfig.portCount) - 1);
        case kAhciVs:
            return kAhciVersion;
        default:
            break;
        }
        if (offset < kAhciPortBlock) {
            return 0;
        }
        unsigned port = (offset - kAhciPortBlock) / kAhciPortStride;
        return implemented(port) ? portRead(mPorts[port], portOffset) : 0;
    }

    static UINT32 portRead(const Port& p, UINT32 offset)
    {
        switch (offset) {
        case kAhciPxClb:
            return p.clb;
        case kAhciPxClbu:
            return p.clbu;
        case kAhciPxFb:
            return p.fb;
        case kAhciPxFbu:
            return p.fbu;
        case kAhciPxIs:
            return portIs(p);
        case kAhciPxIe:
            return p.ie;
        case kAhciPxCmd:
            return p.cmd;
        case kAhciPxTfd:
            return p.tfd;
        case kAhciPxSig:
            return p.sig;
        case kAhciPxSsts:
            return p.ssts;
        case kAhciPxSctl:
            return p.sctl;
        case kAhciPxSerr:
            return p.serr;
        case kAhciPxSact:
            return p.sact;
        case kAhciPxCi:
            return p.ci;
        default:
            return 0;
        }
    }

    void write32(UINT32 offset, UINT32 value)
    {
        if (offset == kAhciGhc && (value & kAhciGhcHr) != 0) {
            resetPorts(); // the reset bit reads back clear: the reset is done
            return;
        }
        UINT32 portOffset = (offset - kAhciPortBlock) % kAhciPortStride;
        unsigned port = offset < kAhciPortBlock ? kAhciMaxPorts : (offset - kAhciPortBlock) / kAhciPortStride;
        // Link training needs the bay, asked outside the lock.
        bool up = false;
        if (port < kAhciMaxPorts && portOffset == kAhciPxSctl && implemented(port) && mPorts[port].bay >= 0) {
            // COMRESET reaches the drive: it wakes one asleep.
            if ((value & kSctlDetMask) == kSctlDetComreset) {
                (void)sataDiskDeviceReset(mPorts[port].bay);
            }
            up = sataDiskLinkUp(mPorts[port].bay) != FALSE;
        }
        bool gaveUp = false;
        bool lineChanged = false;
        bool startable = false;
        {
            std::unique_lock<ModelLock> lock(mMutex);
            const bool levelBefore = lineLevel();
            const bool dirtyBefore = mLineDirty;
            if (isVendor(offset, portOffset)) {
                UINT64 key = vendorKey(offset, portOffset);
                mVendorIndexed[key] = value;
                mVendor[offset] = value;
                mVendorLog.push_back({offset, UINT32(key), value});
            } else if (offset == kAhciGhc) {
                mGhc = value & (kAhciGhcIe | kAhciGhcAe);
            } else if (offset == kAhciIs) {
                mIs &= ~value;
                for (Port& p : mPorts) {
                    portPendingUpdate(p);
                }
            } else if (port < kAhciMaxPorts && implemented(port)) {
                Port& p = mPorts[port];
                portWrite(p, portOffset, value, up);
                startable = runnable(p);
                gaveUp = p.withdrawDue;
            }
            // Only a write that moved the line tells it: a command issued
            // while another port's completion is on its way must not take
            // the telling (and the interrupt) from the disk's thread.
            lineChanged = lineLevel() != levelBefore || (mLineDirty && !dirtyBefore);
        }
        if (gaveUp) {
            withdrawDue();
        }
        if (lineChanged) {
            lineUpdate();
        }
        if (startable) {
            startOnIssuer(port);
        }
    }

    void portWrite(Port& p, UINT32 offset, UINT32 value, bool up)
    {
        switch (offset) {
        case kAhciPxClb:
            p.clb = value & ~0x3FFu;
            break;
        case kAhciPxClbu:
            p.clbu = value;
            break;
        case kAhciPxFb:
            p.fb = value & ~0xFFu;
            break;
        case kAhciPxFbu:
            p.fbu = value;
            break;
        case kAhciPxIs:
            p.is &= ~value;
            break;
        case kAhciPxIe:
            p.ie = value;
            break;
        case kAhciPxCmd:
            commandWrite(p, value);
            break;
        case kAhciPxSctl:
            p.sctl = value;
            linkEvaluate(p, up, true);
            break;
        case kAhciPxSerr:
            p.serr &= ~value;
            break;
        case kAhciPxSact:
            if ((p.cmd & kAhciCmdSt) != 0) {
                p.sact |= value & slotMask();
            }
            break;
        case kAhciPxCi:
            issue(p, value);
            break;
        default:
            break;
        }
        portPendingUpdate(p);
    }

    // The engine-running and receive-running bits follow their enables at once.
    void commandWrite(Port& p, UINT32 value)
    {
        bool wasRunning = (p.cmd & kAhciCmdSt) != 0;
        p.cmd = value & ~(kAhciCmdCr | kAhciCmdFr | kCmdIccMask);
        p.cmd |= (value & kAhciCmdSt) != 0 ? kAhciCmdCr : 0;
        p.cmd |= (value & kAhciCmdFre) != 0 ? kAhciCmdFr : 0;
        if (wasRunning && (value & kAhciCmdSt) == 0) {
            giveUpRunning(p);
        }
    }

    void issue(Port& p, UINT32 value)
    {
        if ((p.cmd & kAhciCmdSt) == 0) {
            return;
        }
        UINT32 added = value & slotMask() & ~p.ci;
        p.ci |= added;
        p.waiting |= added;
    }

    const AhciHbaConfig mConfig;
    ModelLock mMutex;
    std::array<Port, kAhciMaxPorts> mPorts;
    UINT32 mGhc = 0;
    UINT32 mIs = 0;
    bool mAttached = false;
    bool mLineDirty = false;
    std::map<UINT32, UINT32> mVendor;        // last value written per offset
    std::map<UINT64, UINT32> mVendorIndexed; // per offset and index
    std::vector<AhciVendorWrite> mVendorLog;
    std::thread::id mTeller; // the thread telling the line, if any
    bool mLine = false;
    std::function<void(bool)> mHook;
    std::shared_ptr<AnswerGate> mGate = std::make_shared<AnswerGate>();
};

namespace {
void linkWatcher(int slot)
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (AhciHba* hba : registry().hbas) {
        hba->linkChanged(slot);
    }
}
} // namespace

UINT32 ahciHbaWindowSize(unsigned portCount) { return kAhciPortBlock + portCount * kAhciPortStride; }

AhciHba* ahciHbaCreate(const AhciHbaConfig& config)
{
    if (config.portCount == 0 || config.portCount > kAhciMaxPorts || config.commandSlots == 0 ||
        config.commandSlots > 32 || config.bayOfPort == nullptr) {
        return nullptr;
    }
    static const bool watching = [] {
        sataDiskLinkWatch(linkWatcher);
        return true;
    }();
    (void)watching;
    auto* hba = new AhciHba(config);
    if (!hba->start()) {
        hba->stop();
        delete hba;
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().hbas.push_back(hba);
    return hba;
}

void ahciHbaDestroy(AhciHba* hba)
{
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        auto& hbas = registry().hbas;
        hbas.erase(std::remove(hbas.begin(), hbas.end(), hba), hbas.end());
    }
    hba->stop();
    delete hba;
}

void ahciHbaInterruptHook(AhciHba* hba, std::function<void(bool asserted)> hook) { hba->hookSet(std::move(hook)); }

std::vector<AhciVendorWrite> ahciHbaVendorLog(AhciHba* hba) { return hba->vendorLog(); }

} // namespace vx
