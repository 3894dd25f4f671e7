/*
 * Simulates a USB device controller behind a register window, with a host at the other end of a
 * socket. Register accesses and host messages both change one state under mMutex, then call
 * moveLocked(), which carries bytes between host transfers, endpoint FIFOs and DMA channels until
 * nothing more can move. Replies go straight to the socket or through an outbox drained by a
 * writer thread. Hooks are told after the lock is dropped. Methods ending in Locked expect mMutex
 * held, except closeListenerLocked(), which goes with mCableMutex.
 */
#include "platform/board/usb3382.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/board/regBus.h"
#include "platform/board/usb3382Regs.h"
#include "platform/board/usbCable.h"
#include "platform/vx/Futex.h"
#include "platform/vx/physMem.h"

namespace vx {
namespace {

using Packet = std::vector<UINT8>;

// FIFO depths in packets: endpoint 0 holds one, a data endpoint two, so a
// DMA step or the host can work on one while the other waits.
constexpr size_t kEp0FifoPackets = 1;
constexpr size_t kDataFifoPackets = 2;
constexpr UINT32 kEp0MaxPacketSuper = 512;
constexpr UINT32 kEp0MaxPacket = 64;
constexpr UINT32 kBulkMaxPacketSuper = 1024;
constexpr UINT32 kBulkMaxPacketHigh = 512;
constexpr UINT32 kBulkMaxPacketFull = 64;
constexpr UINT32 kWordBytes = 4;
// Messages waiting for a host that does not read: beyond these it is
// dropped, as a host that stopped answering.
constexpr size_t kOutboxLimit = 256;
constexpr size_t kTestPacketMax = 64;
// Transfers are kept by host endpoint address: OUT 0-15, IN 16-31.
constexpr unsigned kTransferSlots = 32;
constexpr unsigned kInSlot = 16;
constexpr std::chrono::milliseconds kHangupPoll{50};

bool peerGone(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Folds a host endpoint address into an index of mTransfers: OUT endpoint 2 becomes slot 2, IN
// endpoint 2 becomes slot 18. addressOf() is the inverse.
unsigned slotOf(UINT8 address)
{
    return (address & kUsbCableEndpointMask) + ((address & kUsbCableDirIn) ? kInSlot : 0);
}
UINT8 addressOf(unsigned slot) { return UINT8(slot >= kInSlot ? (slot - kInSlot) | kUsbCableDirIn : slot); }

// An endpoint's registers and its two FIFOs. `out` holds packets from the host and is consumed
// from the front; `building` collects an IN packet until commitPacket() moves it to `in`.
struct Endpoint {
    UINT32 cfg = 0;
    UINT32 byteCount = kWordBytes; // valid bytes of the next EP_DATA write
    UINT32 rsp = 0;                // bit 0 halt; bit 3 endpoint 0's held status stage
    UINT32 irqEnb = 0;
    UINT32 stat = 0;
    UINT32 aux = 0; // 0x500 + 0x20n
    std::deque<Packet> out;
    size_t outHead = 0; // bytes of out.front() already taken
    std::deque<Packet> in;
    size_t inBeforeHalt = 0; // IN packets queued before the halt, still owed
    Packet building;
    UINT32 seqResets = 0;

    size_t outBytes() const
    {
        size_t n = 0;
        for (const Packet& p : out) {
            n += p.size();
        }
        return n - outHead;
    }
    // Leaves configuration, status bits and the halt as they are. outHead and inBeforeHalt must go
    // with the queues they describe: a stale outHead would make outBytes() wrap below zero.
    void flush()
    {
        out.clear();
        outHead = 0;
        in.clear();
        inBeforeHalt = 0;
        building.clear();
    }
};

// The first four fields are the driver's registers; the flags follow a step from startStep() to
// endStep() or an abort. `count` keeps direction and interrupt bits beside the remaining length,
// so code that changes the length must preserve them.
struct Channel {
    UINT32 ctl = 0;
    UINT32 count = 0; // the whole DMACOUNT word
    UINT32 addr = 0;
    UINT32 desc = 0;
    bool done = false;
    bool running = false;
    bool aborting = false;
    // The segment being moved: a single buffer or the current descriptor.
    UINT32 segAddr = 0;
    UINT32 segLeft = 0;
    UINT32 descAt = 0;
    UINT32 descConfig = 0;
    UINT32 descNext = 0;
};

// One host request on one endpoint address. For OUT, `data` is complete from the start and
// `offset` advances; for IN, `data` grows until `asked` bytes, a short packet or an overflow ends
// it. zlpSent lets an empty OUT transfer put exactly one zero-length packet into the FIFO.
struct Transfer {
    bool active = false;
    bool control = false;
    Packet data;       // OUT: what the host sent; IN: what it got so far
    size_t offset = 0; // OUT: bytes given to the FIFO
    bool zlpSent = false;
    UINT32 asked = 0; // IN
};

// The control transfer in progress. outTaken remembers the number of OUT data bytes after their
// Transfer has been cleared, for the final Ack to report.
struct Control {
    bool active = false;
    bool inStage = false; // an IN data stage: the host ends the status stage
    UINT32 outTaken = 0;
};

// One plugged host, owning its socket. `ended` is set while the threads may still be running, so
// an ended session stays in mSession until plug() or cableClose() collects it.
struct Session {
    int fd = -1;
    bool ended = false;
    std::thread reader;
    std::thread writer;
    std::deque<UsbCableMessage> outbox;
    size_t frontSent = 0; // bytes of outbox.front() already on the socket
    bool writing = false; // the writer is sending, outside the lock
};

enum class Speed { None, Full, High, Super };

// Taken by the driver's tasks on every register access: a task is never
// stopped while it holds it.
using ModelLock = detail::FutexLock;

} // namespace

class Usb3382 {
public:
    // Needs no lock, as no other thread knows the object yet. The reset fills mIndexed and the
    // endpoint state arrays, which have no initialisers of their own.
    explicit Usb3382(const Usb3382Config& config) : mConfig(config) { resetLocked(); }

    bool start()
    {
        RegModel model{mConfig.name, mConfig.base, kPlxWindowSize, this, &Usb3382::readThunk, &Usb3382::writeThunk};
        if (regBusAttach(model) != OK) {
            return false;
        }
        return true;
    }

    void stop()
    {
        cableClose();
        (void)regBusDetach(mConfig.base);
    }

    // Setting mTold to false assumes that the new hook starts from an idle line. If the line is
    // already asserted, tellLine() reports it at once; otherwise nothing is called.
    void interruptHook(std::function<void(bool)> hook)
    {
        {
            std::lock_guard<ModelLock> lock(mMutex);
            mHook = std::move(hook);
            mTold = false;
        }
        tellLine();
    }

    void writeHook(std::function<void(UINT32, UINT32, unsigned)> hook)
    {
        std::lock_guard<ModelLock> lock(mMutex);
        mWriteHook = std::move(hook);
    }

    void packetHook(std::function<void(unsigned, UINT32)> hook)
    {
        std::lock_guard<ModelLock> lock(mMutex);
        mPacketHook = std::move(hook);
        mPackets.clear();
    }

    // Resets the registers but not the cable: host and VBUS stay. With the control register back
    // at zero the detect bit is off, so updateAttachLocked() sends a Detach if the device was
    // attached. The driver must set the bit again to reappear.
    void reset()
    {
        {
            std::lock_guard<ModelLock> lock(mMutex);
            resetLocked();
            updateAttachLocked();
        }
        tellLine();
    }

    // --- The cable ---

    STATUS listen(const std::string& path)
    {
        // Repeating the current path changes nothing. A new path closes the old listener before
        // opening the next, so after an ERROR no listener is left. A plugged session is not
        // touched.
        std::lock_guard<std::mutex> serial(mCableMutex);
        if (mListenFd >= 0 && path == mListenPath) {
            return OK;
        }
        closeListenerLocked();
        const int fd = usbCableListen(path);
        if (fd < 0) {
            return ERROR;
        }
        mListenFd = fd;
        mListenPath = path;
        mAccept = std::thread([this, fd] { acceptLoop(fd); });
        return OK;
    }

    // Stops accepting before ending the session; in the other order a host could plug in between.
    // The session is moved out under mMutex but joined after releasing it, because its threads
    // need that lock to finish. Must not be called from a hook: hooks can run on the reader or
    // accept thread, which would then join itself.
    void cableClose()
    {
        std::lock_guard<std::mutex> serial(mCableMutex);
        closeListenerLocked();
        std::unique_ptr<Session> session;
        {
            std::lock_guard<ModelLock> lock(mMutex);
            endSessionLocked();
            session = std::move(mSession);
        }
        finishSession(std::move(session));
        tellLine();
    }

    // On OK the session owns `fd`; on ERROR it still belongs to the caller. A live session refuses
    // the newcomer, an ended one is collected first. That join happens without mMutex, so another
    // plug can slip in, hence the second look at mSession.
    STATUS plug(int fd)
    {
        std::unique_ptr<Session> old;
        {
            std::lock_guard<ModelLock> lock(mMutex);
            if (mSession != nullptr && !mSession->ended) {
                return ERROR;
            }
            old = std::move(mSession);
        }
        finishSession(std::move(old));
        std::lock_guard<ModelLock> lock(mMutex);
        if (mSession != nullptr) {
            return ERROR; // another plug won the race
        }
        auto session = std::make_unique<Session>();
        session->fd = fd;
        Session* s = session.get();
        // mSession and mHostPresent must be set before vbusLocked(): sendLocked() drops messages
        // without a session, and updateAttachLocked() needs the host present. If the driver has
        // already set the detect bit, the host gets its Attach from here.
        mSession = std::move(session);
        mHostPresent = true;
        vbusLocked(true);
        s->reader = std::thread([this, s] { readLoop(s); });
        s->writer = std::thread([this, s] { writeLoop(s); });
        return OK;
    }

    // Returns the host's end of a socket pair, which the caller must close, or -1. plug() can
    // raise the VBUS interrupt but does not report the line itself, so tellLine() follows.
    int pair()
    {
        int fds[2];
        if (usbCablePair(fds) != OK) {
            return -1;
        }
        if (plug(fds[0]) != OK) {
            ::close(fds[0]);
            ::close(fds[1]);
            return -1;
        }
        tellLine();
        return fds[1];
    }

    bool hostPresent()
    {
        std::lock_guard<ModelLock> lock(mMutex);
        return mHostPresent;
    }

    unsigned hostsDropped()
    {
        std::lock_guard<ModelLock> lock(mMutex);
        return mDropped;
    }

private:
    static UINT32 readThunk(void* context, UINT32 offset, unsigned width)
    {
        return static_cast<Usb3382*>(context)->access(offset, 0, width, false);
    }
    static void writeThunk(void* context, UINT32 offset, UINT32 value, unsigned width)
    {
        (void)static_cast<Usb3382*>(context)->access(offset, value, width, true);
    }

    // The common path for register reads and writes. `value` is shifted to its byte lane in the
    // aligned word: a one-byte write of 0xAB at byte 2 gives shift 16, mask 0x00FF0000 and
    // 0x00AB0000. Once the register has changed, moveLocked() lets data follow; the hooks are told
    // after the lock is free.
    UINT32 access(UINT32 offset, UINT32 value, unsigned width, bool write)
    {
        const UINT32 word = offset & ~(kWordBytes - 1);
        const unsigned shift = 8 * (offset - word);
        // Width 4 has its own case because shifting a 32-bit one by 32 is undefined.
        const UINT32 mask = width == kWordBytes ? 0xFFFFFFFF : ((1u << (8 * width)) - 1) << shift;
        UINT32 result = 0;
        std::function<void(UINT32, UINT32, unsigned)> observer;
        {
            std::lock_guard<ModelLock> lock(mMutex);
            if (write) {
                observer = mWriteHook;
            }
            if (write) {
                // A narrow store changes its own bytes: into a status word
                // it writes zeros (clears nothing) beside them.
                const UINT32 beside = writeOneToClear(word) ? 0 : peekLocked(word) & ~mask;
                writeLocked(word, beside | ((value << shift) & mask));
            } else {
                result = (readLocked(word) & mask) >> shift;
            }
            moveLocked();
            // Under the lock: a task stopped inside a notify would hold the
            // condition's own mutex.
            mNakWake.notify_all();
        }
        tellPackets();
        if (observer) {
            observer(offset, value, width);
        }
        tellLine();
        return result;
    }

    // --- Registers ---

    static bool writeOneToClear(UINT32 word)
    {
        // Tells access() where the bytes beside a narrow write must be zero. Merging the old value
        // would write back set bits and clear events the driver did not mean to acknowledge.
        if (word == kPlxIrqStat0 || word == kPlxIrqStat1) {
            return true;
        }
        if (word >= kPlxEpBlock && word < kPlxEpBlock + kPlxEpStride * kPlxMaxEndpoints) {
            return (word - kPlxEpBlock) % kPlxEpStride == kPlxEpStat;
        }
        return dmaChannelOf(word) != 0 && (word - kPlxDmaBlock) % kPlxDmaStride == kPlxDmaStat;
    }

    // Channels count from 1, which leaves 0 to mean that the word is outside the DMA registers.
    static unsigned dmaChannelOf(UINT32 word)
    {
        if (word < plxDmaReg(1, 0) || word >= plxDmaReg(kPlxDmaChannels + 1, 0)) {
            return 0;
        }
        return (word - kPlxDmaBlock) / kPlxDmaStride;
    }

    static int endpointOf(UINT32 word)
    {
        if (word < kPlxEpBlock || word >= kPlxEpBlock + kPlxEpStride * kPlxMaxEndpoints) {
            return -1;
        }
        return int((word - kPlxEpBlock) / kPlxEpStride);
    }

    static int auxOf(UINT32 word)
    {
        if (word < kPlxEpAux || word >= kPlxEpAux + kPlxEpStride * kPlxMaxEndpoints ||
            (word - kPlxEpAux) % kPlxEpStride != 0) {
            return -1;
        }
        return int((word - kPlxEpAux) / kPlxEpStride);
    }

    // What a read returns, without a read's effect (the FIFO word).
    UINT32 peekLocked(UINT32 word) { return word == plxEpReg(0, kPlxEpData) ? 0 : readLocked(word, false); }

    // Much of what is read comes from live state: interrupt status 0, link speed and VBUS are
    // computed here. `take` false suppresses the read effect, popping bytes from an OUT FIFO. A
    // word without a case of its own reads back what was last written, or 0.
    UINT32 readLocked(UINT32 word, bool take = true)
    {
        const int ep = endpointOf(word);
        if (ep >= 0) {
            return readEndpoint(mEp[ep], ep, (word - kPlxEpBlock) % kPlxEpStride, take);
        }
        if (const unsigned c = dmaChannelOf(word); c != 0) {
            return readChannel(mDmaCh[c], (word - kPlxDmaBlock) % kPlxDmaStride);
        }
        if (const int n = auxOf(word); n >= 0) {
            return mEp[n].aux;
        }
        switch (word) {
        case kPlxPciIrqEnb0:
            return mIrqEnb0;
        case kPlxPciIrqEnb1:
            return mIrqEnb1;
        case kPlxIrqStat0:
            return irqStat0Locked();
        case kPlxIrqStat1:
            return mIrqStat1;
        case kPlxIdxAddr:
            return mIdxAddr;
        case kPlxIdxData:
            return indexedRead();
        case kPlxUsbCtl:
            return mUsbCtl | (mVbus ? kPlxUsbCtlVbusPresent : 0);
        case kPlxUsbStat:
            return mUsbStat | speedBits();
        case kPlxSetup0123:
            return mSetup[0];
        case kPlxSetup4567:
            return mSetup[1];
        case kPlxLinkState:
            return mSpeed == Speed::Super ? kPlxLinkStateSsU0 << kPlxLinkStateShift : 0;
        case kPlxUsb3LinkState:
            return usb3LinkState();
        case kPlxEpStateCmd:
            return mEpSelect;
        case kPlxEpStateWord:
            return mEpState[mEpSelect % kPlxEpStateIndexes];
        default: {
            auto it = mPlain.find(word);
            return it != mPlain.end() ? it->second : 0;
        }
        }
    }

    void writeLocked(UINT32 word, UINT32 value)
    {
        const int ep = endpointOf(word);
        if (ep >= 0) {
            writeEndpoint(mEp[ep], ep, (word - kPlxEpBlock) % kPlxEpStride, value);
            return;
        }
        if (const unsigned c = dmaChannelOf(word); c != 0) {
            writeChannel(mDmaCh[c], (word - kPlxDmaBlock) % kPlxDmaStride, value);
            return;
        }
        if (const int n = auxOf(word); n >= 0) {
            mEp[n].aux = value;
            return;
        }
        switch (word) {
        case kPlxDevInit:
            if ((value & kPlxDevInitFifoSoftReset) != 0) {
                for (Endpoint& e : mEp) {
                    e.flush();
                }
            }
            mPlain[word] = value;
            return;
        case kPlxPciIrqEnb0:
            mIrqEnb0 = value;
            return;
        case kPlxPciIrqEnb1:
            mIrqEnb1 = value;
            return;
        case kPlxIrqStat0:
            // Just the SETUP bit is latched in this register. The endpoint bits are computed from
            // the endpoints' own status, so they go away when the driver clears that status, not
            // by a write here.
            mSetupLatched = mSetupLatched && (value & kPlxIrq0Setup) == 0;
            return;
        case kPlxIrqStat1:
            mIrqStat1 &= ~value;
            return;
        case kPlxIdxAddr:
            mIdxAddr = value;
            return;
        case kPlxIdxData:
            if (mIdxAddr < kPlxIdxCount) {
                mIndexed[mIdxAddr] = value;
            }
            return;
        case kPlxUsbCtl:
            writeUsbCtl(value);
            return;
        case kPlxUsbStat:
            writeUsbStat(value);
            return;
        case kPlxXcvrDiag:
            mPlain[word] = value;
            // Entering test mode detaches the port through updateAttachLocked() and sends later
            // FIFO writes to mTestPacket. Writing zero afterwards does not leave it; resetLocked()
            // does.
            if ((value >> kPlxXcvrTestModeShift) != 0 && !mTestMode) {
                // A USB 2.0 test mode holds the port until power is lost.
                mTestMode = true;
                updateAttachLocked();
            }
            return;
        case kPlxSetup0123:
        case kPlxSetup4567:
        case kPlxLinkState:
        case kPlxUsb3LinkState:
            return; // read only
        case kPlxEpStateCmd:
            writeEpStateCmd(value);
            return;
        case kPlxEpStateWord:
            mEpState[mEpSelect % kPlxEpStateIndexes] = value;
            return;
        default:
            mPlain[word] = value;
        }
    }

    // Frame number and chip revision are answered live, whatever was stored at their index. An
    // index past the table reads 0, and writes there are ignored.
    UINT32 indexedRead()
    {
        if (mIdxAddr == kPlxIdxFrame) {
            return mSpeed == Speed::None ? 0 : frameNumber();
        }
        if (mIdxAddr == kPlxIdxChipRev) {
            return mConfig.revision;
        }
        return mIdxAddr < kPlxIdxCount ? mIndexed[mIdxAddr] : 0;
    }

    static UINT32 frameNumber()
    {
        using namespace std::chrono;
        const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        return UINT32(ms) & kPlxIdxFrameMask;
    }

    // Two state words belong to an endpoint, so selected index 5 is endpoint 2 (5 / 2). Commit
    // copies the state word as it stands, so the order is select, write the word, then commit.
    void writeEpStateCmd(UINT32 value)
    {
        mEpSelect = value & kPlxEpStateSelectMask;
        const unsigned index = mEpSelect % kPlxEpStateIndexes;
        if ((value & kPlxEpStateSeqReset) != 0) {
            ++mEp[(index / 2) % kPlxMaxEndpoints].seqResets;
        }
        if ((value & kPlxEpStateCommit) != 0) {
            mEpStateCommitted[index] = mEpState[index];
        }
    }

    // An attached device reads Polling until the host's bus reset picks a speed. If that speed is
    // Full or High, the USB 3 link reads Disabled.
    UINT32 usb3LinkState() const
    {
        if (mSpeed == Speed::Super) {
            return mSuspended ? kPlxUsb3LinkU3 : kPlxUsb3LinkU0;
        }
        return mAttached && mSpeed == Speed::None ? kPlxUsb3LinkPolling : kPlxUsb3LinkDisabled;
    }

    UINT32 speedBits() const
    {
        switch (mSpeed) {
        case Speed::Full:
            return kPlxUsbStatFullSpeed;
        case Speed::High:
            return kPlxUsbStatHighSpeed;
        case Speed::Super:
            return kPlxUsbStatSuperSpeed;
        default:
            return 0;
        }
    }

    // The VBUS bit is computed on reading and reconnect is a command, so neither is stored.
    // mAttached stays true through a reconnect; if the same write clears the detect bit,
    // updateAttachLocked() then sends one more Detach.
    void writeUsbCtl(UINT32 value)
    {
        mUsbCtl = value & ~(kPlxUsbCtlVbusPresent | kPlxUsbCtlReconnect);
        if ((value & kPlxUsbCtlReconnect) != 0 && mAttached) {
            // The device drops off the bus and comes back: the host sees a
            // detach and an attach, and resets again.
            sendLocked(usbCableMessage(UsbCableType::Detach));
            linkDownLocked();
            sendLocked(usbCableMessage(UsbCableType::Attach));
        }
        updateAttachLocked();
    }

    // Resume signalling takes effect while suspended and with remote wakeup enabled in the control
    // register; otherwise that bit does nothing.
    void writeUsbStat(UINT32 value)
    {
        mUsbStat &= ~(value & kPlxUsbStatLinkEvent);
        if ((value & kPlxUsbStatSignalResume) != 0 && mSuspended && (mUsbCtl & kPlxUsbCtlRemoteWakeup) != 0) {
            mSuspended = false;
            mIrqStat1 |= kPlxIrq1Resume;
            sendLocked(usbCableMessage(UsbCableType::RemoteWake));
        }
    }

    // An endpoint contributes when a latched status bit meets its enable. The FIFO state that
    // readEndpoint() adds on reading is not in `stat`, so a merely non-empty FIFO raises nothing.
    UINT32 irqStat0Locked() const
    {
        UINT32 bits = mSetupLatched ? kPlxIrq0Setup : 0;
        for (unsigned n = 0; n < kPlxMaxEndpoints; ++n) {
            if ((mEp[n].stat & mEp[n].irqEnb & 0xFF) != 0) {
                bits |= plxIrq0Ep(n);
            }
        }
        return bits;
    }

    bool lineLocked() const
    {
        if ((mIrqEnb1 & kPlxIrq1MasterEnable) == 0) {
            return false;
        }
        // The master enable shares a word with the event enables, so it is masked out here: it
        // must not count as an event itself.
        return ((irqStat0Locked() & mIrqEnb0) | (mIrqStat1 & mIrqEnb1 & ~kPlxIrq1MasterEnable)) != 0;
    }

    // --- Endpoints ---

    UINT32 maxPacket(unsigned n) const
    {
        // This size decides what counts as a short packet, so DMA, FIFO writes and host transfers
        // must agree on it. A data endpoint uses the indexed register for the current speed, or a
        // default when that holds 0: unprogrammed at high speed means 512. Without a link the
        // full-speed values apply.
        if (n == 0) {
            return mSpeed == Speed::Super ? kEp0MaxPacketSuper : kEp0MaxPacket;
        }
        UINT32 programmed = 0;
        UINT32 fallback = kBulkMaxPacketFull;
        if (mSpeed == Speed::Super) {
            programmed = mIndexed[plxIdxEpSsMaxPkt(n)];
            fallback = kBulkMaxPacketSuper;
        } else if (mSpeed == Speed::High) {
            programmed = mIndexed[plxIdxEpHsMaxPkt(n)];
            fallback = kBulkMaxPacketHigh;
        } else {
            programmed = mIndexed[plxIdxEpFsMaxPkt(n)];
        }
        programmed &= kPlxIdxMaxPktMask;
        return programmed != 0 ? programmed : fallback;
    }

    static size_t fifoPackets(unsigned n) { return n == 0 ? kEp0FifoPackets : kDataFifoPackets; }

    UINT32 readEndpoint(Endpoint& e, unsigned n, UINT32 reg, bool take)
    {
        switch (reg) {
        case kPlxEpCfg:
            return (e.cfg & ~kPlxEpCfgByteCountMask) | (e.byteCount << kPlxEpCfgByteCountShift);
        case kPlxEpRsp:
            return e.rsp | (e.out.empty() ? 0 : kPlxEpRspOutWaiting);
        case kPlxEpIrqEnb:
            return e.irqEnb;
        case kPlxEpStat:
            return e.stat | fifoStatus(e, n);
        case kPlxEpAvail:
            return UINT32(inSide(e, n) ? inBytes(e) : e.outBytes());
        case kPlxEpData:
            return take ? fifoWordRead(e) : 0;
        default:
            return 0;
        }
    }

    // Endpoint 0 counts as OUT whatever its configuration says: its FIFO status and byte count
    // describe data received from the host, though its IN packets still go through `in`.
    static bool inSide(const Endpoint& e, unsigned n) { return n != 0 && (e.cfg & kPlxEpCfgDirIn) != 0; }

    static UINT32 fifoStatus(const Endpoint& e, unsigned n)
    {
        constexpr size_t kCountMax = kPlxEpStatFifoCountMask >> kPlxEpStatFifoCountShift;
        const size_t packets = inSide(e, n) ? e.in.size() : e.out.size();
        return (packets == 0 ? kPlxEpStatFifoEmpty : 0) | (packets >= fifoPackets(n) ? kPlxEpStatFifoFull : 0) |
               UINT32(std::min(packets, kCountMax)) << kPlxEpStatFifoCountShift;
    }

    static size_t inBytes(const Endpoint& e)
    {
        size_t n = e.building.size();
        for (const Packet& p : e.in) {
            n += p.size();
        }
        return n;
    }

    void writeEndpoint(Endpoint& e, unsigned n, UINT32 reg, UINT32 value)
    {
        switch (reg) {
        case kPlxEpCfg:
            e.cfg = value & ~kPlxEpCfgByteCountMask;
            // The byte count applies to the next FIFO write alone; fifoWordWrite() sets it back to
            // four. Larger values are clamped, since a FIFO word has four bytes.
            e.byteCount = std::min<UINT32>((value & kPlxEpCfgByteCountMask) >> kPlxEpCfgByteCountShift, kWordBytes);
            return;
        case kPlxEpRsp:
            writeResponse(e, n, value);
            return;
        case kPlxEpIrqEnb:
            e.irqEnb = value;
            return;
        case kPlxEpStat:
            e.stat &= ~(value & ~kPlxEpStatFifoFlush);
            if ((value & kPlxEpStatFifoFlush) != 0) {
                e.flush();
            }
            return;
        case kPlxEpData:
            fifoWordWrite(e, n, value);
            return;
        default:
            return;
        }
    }

    // Halting an endpoint already halted keeps the earlier inBeforeHalt: with two packets queued
    // at the first halt and a third since, two are still owed ahead of the STALL. Halt is handled
    // before clear, so a write with both leaves the endpoint unhalted.
    void writeResponse(Endpoint& e, unsigned n, UINT32 value)
    {
        if ((value & kPlxEpRspSetHalt) != 0) {
            e.inBeforeHalt = (e.rsp & kPlxEpRspHalted) != 0 ? e.inBeforeHalt : e.in.size();
            e.rsp |= kPlxEpRspHalted;
            if (n == 0 && mControl.active) {
                stallControlLocked();
            }
        }
        if ((value & kPlxEpRspClearHalt) != 0) {
            e.rsp &= ~kPlxEpRspHalted;
            e.inBeforeHalt = 0;
        }
        if (n == 0 && (value & kPlxEpRspStatusStage) != 0) {
            statusStageLocked();
        }
    }

    // Takes up to four bytes, the first in the low byte: 0x11, 0x22, 0x33 return as 0x00332211. A
    // spent packet is dropped and the word goes on into the next one, so the driver needs the
    // available count to tell data from padding.
    UINT32 fifoWordRead(Endpoint& e)
    {
        UINT32 word = 0;
        for (unsigned i = 0; i < kWordBytes && !e.out.empty(); ++i) {
            while (!e.out.empty() && e.outHead >= e.out.front().size()) {
                e.out.pop_front();
                e.outHead = 0;
            }
            if (e.out.empty()) {
                break;
            }
            word |= UINT32(e.out.front()[e.outHead++]) << (8 * i);
        }
        // Frees a drained packet's slot now, so the host's next packet can enter during the same
        // access. A zero-length packet stays at the front, still shown as waiting by the response
        // register, until a later read drops it.
        while (!e.out.empty() && e.outHead >= e.out.front().size() && !e.out.front().empty()) {
            e.out.pop_front();
            e.outHead = 0;
        }
        return word;
    }

    // Fewer than four valid bytes end the packet: count 2 commits after two bytes, and count 0
    // with nothing collected commits a zero-length packet. Full words end it at the maximum size,
    // so 64 bytes on endpoint 0 below SuperSpeed take sixteen writes.
    void fifoWordWrite(Endpoint& e, unsigned n, UINT32 value)
    {
        const UINT32 valid = e.byteCount;
        e.byteCount = kWordBytes;
        if (mTestMode) {
            if (mTestPacket.size() + kWordBytes <= kTestPacketMax) {
                for (unsigned i = 0; i < valid; ++i) {
                    mTestPacket.push_back(UINT8(value >> (8 * i)));
                }
            }
            return;
        }
        for (unsigned i = 0; i < valid; ++i) {
            e.building.push_back(UINT8(value >> (8 * i)));
        }
        if (valid < kWordBytes || e.building.size() >= maxPacket(n)) {
            commitPacket(e, n);
        }
    }

    // The packet being filled is complete (full, or ended short): it waits
    // in the FIFO for the host. A FIFO already full loses it, as a chip's
    // overrun does.
    void commitPacket(Endpoint& e, unsigned n)
    {
        // Recorded before the move, while the size can still be read, and before the capacity
        // test: the hook hears of a packet even when it is then dropped.
        if (mPacketHook) {
            mPackets.emplace_back(n, UINT32(e.building.size()));
        }
        // One packet beyond the depth is admitted: endpoint 0 keeps a second while the first
        // waits, a data endpoint a third.
        if (e.in.size() < fifoPackets(n) + 1) {
            e.in.push_back(std::move(e.building));
        } else {
            ++mInOverruns;
        }
        e.building.clear();
    }

    // --- The DMA channels ---

    UINT32 readChannel(const Channel& ch, UINT32 reg) const
    {
        switch (reg) {
        case kPlxDmaCtl:
            return ch.ctl;
        case kPlxDmaStat:
            return (ch.done ? kPlxDmaStatDone : 0) | (ch.aborting ? kPlxDmaStatAbort : 0);
        case kPlxDmaCount:
            return ch.count;
        case kPlxDmaAddr:
            return ch.addr;
        case kPlxDmaDesc:
            return ch.desc;
        default:
            return 0;
        }
    }

    void writeChannel(Channel& ch, UINT32 reg, UINT32 value)
    {
        switch (reg) {
        case kPlxDmaCtl:
            ch.ctl = value;
            return;
        case kPlxDmaStat:
            // Done is cleared before Start is looked at, so one write can acknowledge the last
            // step and begin the next. Start is ignored while a step runs or the channel is
            // disabled. An abort is carried out by moveLocked() at the end of the same register
            // access.
            if ((value & kPlxDmaStatDone) != 0) {
                ch.done = false;
            }
            if ((value & kPlxDmaStatAbort) != 0 && ch.running) {
                ch.aborting = true; // the channel's thread ends the step
            }
            if ((value & kPlxDmaStatStart) != 0 && !ch.running && (ch.ctl & kPlxDmaCtlEnable) != 0) {
                startStep(ch);
            }
            return;
        case kPlxDmaCount:
            ch.count = value;
            return;
        case kPlxDmaAddr:
            ch.addr = value;
            return;
        case kPlxDmaDesc:
            ch.desc = value;
            return;
        default:
            return;
        }
    }

    static bool scatterGather(const Channel& ch) { return (ch.ctl & kPlxDmaCtlScatterGather) != 0; }
    static bool inbound(const Channel& ch) { return (ch.count & kPlxDmaCountIn) != 0; }
    static UINT32 countLeft(const Channel& ch) { return ch.count & kPlxDmaCountMask; }

    // Loads the first segment; bytes move later, in dmaProgress(). The result of loadDescriptor()
    // is not needed, because a bad first descriptor leaves an empty segment marked last, which
    // nextSegment() treats as the end of the chain.
    void startStep(Channel& ch)
    {
        ch.running = true;
        ch.done = false;
        if (scatterGather(ch)) {
            ch.descAt = ch.desc;
            loadDescriptor(ch);
        } else {
            ch.segAddr = ch.addr;
            ch.segLeft = countLeft(ch);
        }
    }

    // A descriptor not valid ends the chain where it is.
    bool loadDescriptor(Channel& ch)
    {
        const auto* d = static_cast<const PlxDmaDesc*>(dmaAddrToVirt(ch.descAt, kPlxDescBytes));
        if (d == nullptr || (d->dmaConfig & kPlxDescValid) == 0) {
            ch.segLeft = 0;
            ch.descConfig = kPlxDescLast;
            return false;
        }
        ch.descConfig = d->dmaConfig;
        ch.segAddr = d->startAddr;
        ch.segLeft = d->dmaConfig & kPlxDescLengthMask;
        ch.descNext = d->nextDesc;
        return true;
    }

    static bool lastDescriptor(const Channel& ch)
    {
        return (ch.descConfig & kPlxDescLast) == kPlxDescLast || ch.descNext == 0;
    }

    // Finishes a step, normally or early, with `done` set in both cases; the driver tells them
    // apart by the count left and the short-ended status bit. The channel number is also the
    // endpoint's number. Either the count word or, for a chain, the control word can ask for the
    // interrupt.
    void endStep(Channel& ch, unsigned c, bool shortPacket)
    {
        ch.running = false;
        ch.done = true;
        if (shortPacket) {
            mEp[c].stat |= kPlxEpStatShortEndedDma;
        }
        if ((ch.count & kPlxDmaCountDoneIrq) != 0 || (scatterGather(ch) && (ch.ctl & kPlxDmaCtlSgDoneIrq) != 0)) {
            mIrqStat1 |= plxIrq1Dma(c);
        }
    }

    // The length is rewritten under its mask so that the direction and interrupt bits in the same
    // word survive. `bytes` must not exceed what the segment or the count has left.
    void consumeCount(Channel& ch, UINT32 bytes)
    {
        ch.count = (ch.count & ~kPlxDmaCountMask) | ((countLeft(ch) - bytes) & kPlxDmaCountMask);
        ch.segAddr += bytes;
        ch.segLeft -= bytes;
    }

    // One move of a running step; false when it cannot go on yet.
    bool dmaProgress(Channel& ch, unsigned c)
    {
        // An aborted step stops without endStep(): no done bit, no interrupt, and the count keeps
        // what was not moved.
        if (ch.aborting) {
            ch.running = false;
            ch.aborting = false;
            return true;
        }
        if (ch.segLeft == 0 || countLeft(ch) == 0) {
            return nextSegment(ch, c);
        }
        return inbound(ch) ? dmaIn(ch, c) : dmaOut(ch, c);
    }

    // Runs when a segment or the whole count is used up. A chain goes on if it has another valid
    // descriptor and count remains, so the count bounds the whole chain. False means the final
    // short packet has no FIFO slot yet; the step stays running until the host takes a packet.
    bool nextSegment(Channel& ch, unsigned c)
    {
        Endpoint& e = mEp[c];
        if (scatterGather(ch) && !lastDescriptor(ch) && countLeft(ch) != 0) {
            ch.descAt = ch.descNext;
            if (loadDescriptor(ch)) {
                return true;
            }
        }
        // The step's end: an IN packet left part-filled goes out short,
        // unless a chain's last descriptor keeps it for more data.
        if (inbound(ch) && !e.building.empty() && (!scatterGather(ch) || (ch.descConfig & kPlxDescShortLast) != 0)) {
            if (e.in.size() >= fifoPackets(c)) {
                return false;
            }
            commitPacket(e, c);
        }
        endStep(ch, c, false);
        return true;
    }

    // At high speed with the default size, a 700-byte buffer goes as 512 bytes, committed, then
    // 188 that stay in `building`; the next call finds the segment empty and nextSegment() sends
    // them as a short packet. Since `building` outlives a segment, chained buffers can share one
    // packet.
    bool dmaIn(Channel& ch, unsigned c)
    {
        Endpoint& e = mEp[c];
        if (e.in.size() >= fifoPackets(c)) {
            return false;
        }
        const UINT32 room = maxPacket(c) - UINT32(e.building.size());
        const UINT32 bytes = std::min({room, ch.segLeft, countLeft(ch)});
        const auto* from = static_cast<const UINT8*>(dmaAddrToVirt(ch.segAddr, bytes));
        if (from == nullptr) {
            endStep(ch, c, false); // no memory there: the step ends with its count left
            return true;
        }
        e.building.insert(e.building.end(), from, from + bytes);
        consumeCount(ch, bytes);
        if (e.building.size() >= maxPacket(c)) {
            commitPacket(e, c);
        }
        return true;
    }

    // A packet larger than the segment stays at the front with outHead advanced: 512 bytes into a
    // 300-byte segment leave 212 for the next one. With the short-ends flag, a 100-byte packet
    // into a 512-byte count ends the step with 412 left.
    bool dmaOut(Channel& ch, unsigned c)
    {
        Endpoint& e = mEp[c];
        if (e.out.empty()) {
            return false;
        }
        const Packet& packet = e.out.front();
        const UINT32 bytes = std::min({UINT32(packet.size() - e.outHead), ch.segLeft, countLeft(ch)});
        if (bytes > 0) {
            auto* to = static_cast<UINT8*>(dmaAddrToVirt(ch.segAddr, bytes));
            if (to == nullptr) {
                endStep(ch, c, false);
                return true;
            }
            memcpy(to, packet.data() + e.outHead, bytes);
            e.outHead += bytes;
            consumeCount(ch, bytes);
        }
        if (e.outHead >= packet.size()) {
            // Worked out before the pop, which destroys the object `packet` refers to.
            const bool shortPacket = packet.size() < maxPacket(c);
            e.out.pop_front();
            e.outHead = 0;
            if (shortPacket && (ch.ctl & kPlxDmaCtlShortEnds) != 0 && countLeft(ch) != 0) {
                endStep(ch, c, true);
            }
        }
        return true;
    }

    // Moves what can move now: the host's transfers to and from the FIFOs
    // and every running DMA step as far as its FIFO lets it. It runs on
    // the thread whose register access or host message let it go on: a
    // thread of its own would be a wake-up before each step.
    void moveLocked()
    {
        // The host side is pumped after each DMA move because the two unblock each other: an IN
        // packet taken by the host frees a slot for dmaIn(), and an OUT packet drained by dmaOut()
        // makes room for the host's next. The loop ends after a round in which no channel moved.
        pumpLocked();
        for (bool moved = true; moved;) {
            moved = false;
            for (unsigned c = 1; c <= kPlxDmaChannels; ++c) {
                Channel& ch = mDmaCh[c];
                while (ch.running && dmaProgress(ch, c)) {
                    moved = true;
                    pumpLocked();
                }
            }
        }
    }

    // --- The bus side ---

    int endpointFor(UINT8 address) const
    {
        // Endpoint 0 answers in both directions. The others match on the address with its
        // direction bit, so IN 1 and OUT 1 can be different endpoints; the lowest matching number
        // wins.
        if ((address & kUsbCableEndpointMask) == 0) {
            return 0;
        }
        for (unsigned n = 1; n < kPlxMaxEndpoints; ++n) {
            const UINT32 cfg = mEp[n].cfg;
            if ((cfg & kPlxEpCfgEnable) != 0 && (cfg & kPlxEpCfgAddrMask) == address) {
                return int(n);
            }
        }
        return -1;
    }

    // Moves what can move between the host's transfers and the FIFOs.
    void pumpLocked()
    {
        if (mSpeed == Speed::None) {
            return;
        }
        for (unsigned slot = 0; slot < kTransferSlots; ++slot) {
            Transfer& t = mTransfers[slot];
            if (!t.active) {
                continue;
            }
            const int n = endpointFor(addressOf(slot));
            if (n < 0) {
                continue; // no endpoint answers there: the host waits
            }
            if (n == 0 && slot < kInSlot && mSetupLatched) {
                // A control transfer's OUT data waits (NAKed) until the
                // driver has taken its SETUP: data seen first would be
                // dropped as belonging to no stage.
                continue;
            }
            Endpoint& e = mEp[n];
            // Endpoint 0 is left out: stallControlLocked() has already answered the host and
            // cleared its transfers when the halt was set.
            const bool halted = (e.rsp & kPlxEpRspHalted) != 0 && n != 0;
            if (slot >= kInSlot) {
                // Packets that were in an IN FIFO when the halt was set go
                // out before it (the driver halts bulk-IN as soon as a
                // short answer's DMA into the FIFO ends); those queued
                // after it wait for its clearing.
                const size_t sent = pumpIn(t, slot, e, unsigned(n), halted ? e.inBeforeHalt : e.in.size());
                if (halted) {
                    e.inBeforeHalt -= sent;
                    // Still active means the owed packets did not complete the transfer, so the
                    // host now meets the halt and gets a STALL with the data sent so far.
                    if (t.active) {
                        stallLocked(slot);
                    }
                }
            } else if (halted) {
                stallLocked(slot);
            } else {
                pumpOut(t, slot, mEp[n], unsigned(n));
            }
        }
    }

    void receivedLocked(Endpoint& e, unsigned n)
    {
        e.stat |= kPlxEpStatReceived | kPlxEpStatOutToken;
        if (n == 0 && mSetupLatched) {
            e.stat |= kPlxEpStatReceivedInSetup;
        }
    }

    // Cuts the host's data into packets while the FIFO has room. At a packet size of 512, 1100
    // bytes become 512, 512 and 76: the FIFO holds two, so the third waits until one is drained.
    // The Ack goes out when the last byte has entered the FIFO, not when the driver reads it. A
    // control transfer keeps its total in outTaken for the status stage instead.
    void pumpOut(Transfer& t, unsigned slot, Endpoint& e, unsigned n)
    {
        const UINT32 max = maxPacket(n);
        while (e.out.size() < fifoPackets(n) && (t.offset < t.data.size() || (t.data.empty() && !t.zlpSent))) {
            const size_t bytes = std::min<size_t>(max, t.data.size() - t.offset);
            e.out.emplace_back(t.data.begin() + long(t.offset), t.data.begin() + long(t.offset + bytes));
            t.offset += bytes;
            t.zlpSent = true;
            receivedLocked(e, n);
        }
        if (t.offset < t.data.size() || (t.data.empty() && !t.zlpSent)) {
            return;
        }
        if (t.control) {
            mControl.outTaken = UINT32(t.offset);
        } else {
            sendLocked(usbCableMessage(UsbCableType::Ack, addressOf(slot), UINT32(t.offset)));
        }
        t = Transfer{};
    }

    // Sends up to `most` of the FIFO's packets towards the host's transfer;
    // answers how many it sent.
    size_t pumpIn(Transfer& t, unsigned slot, Endpoint& e, unsigned n, size_t most)
    {
        // Data gathers in the transfer and goes to the host as one message when a short packet
        // arrives, the asked length is reached or a packet exceeds what is left. With 1000 asked
        // and two 512-byte packets, the second has room for 488; the other 24 bytes are dropped
        // and the overflow flag is set.
        size_t sent = 0;
        while (!e.in.empty() && sent < most) {
            Packet packet = std::move(e.in.front());
            e.in.pop_front();
            ++sent;
            const bool shortPacket = packet.size() < maxPacket(n);
            e.stat |= kPlxEpStatTransmitted | (shortPacket ? kPlxEpStatShortPacket : 0);
            if (n == 0 && mSetupLatched) {
                e.stat |= kPlxEpStatTransmittedInSetup;
            }
            const size_t room = t.asked - t.data.size();
            const bool overflow = packet.size() > room;
            t.data.insert(t.data.end(), packet.begin(), packet.begin() + long(std::min(room, packet.size())));
            if (shortPacket || overflow || t.data.size() >= t.asked) {
                UsbCableMessage m = usbCableMessage(UsbCableType::Data, addressOf(slot));
                m.header.flags = UINT8((shortPacket ? kUsbCableShort : 0) | (overflow ? kUsbCableOverflow : 0));
                m.payload = std::move(t.data);
                sendLocked(std::move(m));
                t = Transfer{};
                return sent;
            }
        }
        return sent;
    }

    // Reports the bytes moved so far and, for IN, hands over the data itself. The message is built
    // before the transfer is cleared, since it takes both from there.
    void stallLocked(unsigned slot)
    {
        Transfer& t = mTransfers[slot];
        UsbCableMessage m =
            usbCableMessage(UsbCableType::Stall, addressOf(slot), UINT32(slot >= kInSlot ? t.data.size() : t.offset));
        if (slot >= kInSlot) {
            m.payload = std::move(t.data);
        }
        t = Transfer{};
        sendLocked(std::move(m));
    }

    // Endpoint 0 halted during a control transfer: the host's next stage
    // is answered with a STALL and the transfer is over.
    void stallControlLocked()
    {
        Transfer& in = mTransfers[slotOf(kUsbCableDirIn)];
        UsbCableMessage m = usbCableMessage(UsbCableType::Stall, 0, UINT32(in.data.size()));
        m.payload = std::move(in.data);
        endControlLocked();
        sendLocked(std::move(m));
    }

    // Sends nothing itself. Callers that owe the host an answer must take what they need from
    // mControl and mTransfers before the call.
    void endControlLocked()
    {
        mControl = Control{};
        mTransfers[slotOf(0)] = Transfer{};
        mTransfers[slotOf(kUsbCableDirIn)] = Transfer{};
        mEp[0].rsp &= ~kPlxEpRspStatusStage;
    }

    // The device ends a control transfer's status stage: what an IN data
    // stage has so far goes to the host, then the handshake.
    void statusStageLocked()
    {
        if (!mControl.active) {
            return;
        }
        Transfer& in = mTransfers[slotOf(kUsbCableDirIn)];
        // There are three endings. An IN transfer still open is closed with a short Data message;
        // a request without an IN data stage marks its status packet as transmitted; an IN stage
        // that has already delivered its data needs neither.
        if (in.active) {
            UsbCableMessage m = usbCableMessage(UsbCableType::Data, kUsbCableDirIn);
            m.header.flags = kUsbCableShort;
            m.payload = std::move(in.data);
            sendLocked(std::move(m));
        } else if (!mControl.inStage) {
            mEp[0].stat |= kPlxEpStatTransmitted; // the status stage's zero-length IN packet
        }
        const UINT32 taken = mControl.outTaken;
        endControlLocked();
        sendLocked(usbCableMessage(UsbCableType::Ack, 0, taken));
    }

    // A new SETUP replaces a control transfer still running, along with leftover FIFO data and a
    // halt. The length is little-endian in bytes 6 and 7: 0x00, 0x02 gives 512. OUT data arrives
    // in the same message after the setup bytes, but pumpLocked() holds it back while
    // mSetupLatched is set.
    void setupLocked(const UsbCableMessage& m)
    {
        endControlLocked();
        Endpoint& e = mEp[0];
        e.flush();
        e.rsp &= ~kPlxEpRspHalted; // a SETUP ends a protocol stall
        memcpy(mSetup, m.payload.data(), kUsbCableSetupBytes);
        mSetupLatched = true;
        mControl.active = true;
        e.rsp |= kPlxEpRspStatusStage;
        const UINT16 length = UINT16(m.payload[6] | m.payload[7] << 8);
        mControl.inStage = (m.payload[0] & kUsbCableDirIn) != 0 && length > 0;
        if ((m.payload[0] & kUsbCableDirIn) != 0) {
            if (length > 0) {
                Transfer& in = mTransfers[slotOf(kUsbCableDirIn)];
                in = Transfer{true, true, {}, 0, false, length};
            }
        } else if (length > 0) {
            Transfer& out = mTransfers[slotOf(0)];
            out = Transfer{true, true, Packet(m.payload.begin() + kUsbCableSetupBytes, m.payload.end()), 0, false, 0};
        }
    }

    void linkDownLocked()
    {
        mSpeed = Speed::None;
        mSuspended = false;
        dropTransfersLocked();
    }

    // Gives up the host's transfers without answering them. An unfinished OUT transfer on a data
    // endpoint leaves a discarded mark in that endpoint's status for the driver.
    void dropTransfersLocked()
    {
        for (unsigned slot = 0; slot < kTransferSlots; ++slot) {
            const int n = endpointFor(addressOf(slot));
            if (mTransfers[slot].active && slot < kInSlot && n > 0) {
                mEp[n].stat |= kPlxEpStatOutDiscarded;
            }
            mTransfers[slot] = Transfer{};
        }
        mControl = Control{};
        for (Endpoint& e : mEp) {
            e.flush();
            e.rsp &= ~kPlxEpRspStatusStage;
        }
    }

    // A speed value that is neither Super nor High counts as Full. Endpoint configuration
    // survives, but halts end and the device address returns to 0, as USB requires after a reset.
    void busResetLocked(UINT8 speed)
    {
        if (!mAttached) {
            return; // no device on the port
        }
        dropTransfersLocked();
        for (Endpoint& e : mEp) {
            e.rsp &= ~kPlxEpRspHalted;
        }
        mSuspended = false;
        mSpeed = speed == UINT8(UsbCableSpeed::Super)  ? Speed::Super
                 : speed == UINT8(UsbCableSpeed::High) ? Speed::High
                                                       : Speed::Full;
        mPlain[kPlxOurAddr] = 0;
        mUsbStat |= kPlxUsbStatLinkEvent;
        mIrqStat1 |= kPlxIrq1BusReset;
        UsbCableMessage m = usbCableMessage(UsbCableType::LinkSpeed);
        m.header.speed = UINT8(mSpeed == Speed::Super  ? UsbCableSpeed::Super
                               : mSpeed == Speed::High ? UsbCableSpeed::High
                                                       : UsbCableSpeed::Full);
        sendLocked(std::move(m));
    }

    void vbusLocked(bool on)
    {
        if (mVbus != on) {
            mVbus = on;
            mIrqStat1 |= kPlxIrq1Vbus;
        }
        updateAttachLocked();
    }

    // Call it after changing the host's presence, VBUS, the detect bit or test mode. It sends a
    // message when the combined result changes, so repeated calls do not repeat the Attach or
    // Detach.
    void updateAttachLocked()
    {
        const bool attached = mHostPresent && mVbus && (mUsbCtl & kPlxUsbCtlUsbDetect) != 0 && !mTestMode;
        if (attached == mAttached) {
            return;
        }
        mAttached = attached;
        if (!attached) {
            linkDownLocked();
        }
        sendLocked(usbCableMessage(attached ? UsbCableType::Attach : UsbCableType::Detach));
    }

    // A host message; false while it must wait (its endpoint still has a
    // transfer: the host is NAKed until it can be taken).
    bool hostMessageLocked(UsbCableMessage& m)
    {
        switch (m.header.type) {
        case UsbCableType::VbusOn:
        case UsbCableType::VbusOff:
            vbusLocked(m.header.type == UsbCableType::VbusOn);
            return true;
        case UsbCableType::BusReset:
            busResetLocked(m.header.speed);
            return true;
        case UsbCableType::Suspend:
            if (mSpeed != Speed::None && !mSuspended) {
                mSuspended = true;
                mIrqStat1 |= kPlxIrq1Suspend | kPlxIrq1SuspendRequest;
            }
            return true;
        case UsbCableType::Resume:
            if (mSuspended) {
                mSuspended = false;
                mIrqStat1 |= kPlxIrq1Resume;
            }
            return true;
        case UsbCableType::Setup:
            if (mSpeed != Speed::None) {
                setupLocked(m);
            }
            return true;
        case UsbCableType::BulkOut:
        case UsbCableType::BulkIn: {
            Transfer& t = mTransfers[slotOf(m.header.endpoint)];
            if (mSpeed == Speed::None) {
                return true; // nobody on the bus answers it
            }
            if (t.active) {
                // The message is left untouched on this path, payload included, because readLoop()
                // offers the same one again until the earlier transfer ends.
                return false;
            }
            t = Transfer{true, false, {}, 0, false, m.header.value};
            if (m.header.type == UsbCableType::BulkOut) {
                t.data = std::move(m.payload);
            }
            return true;
        }
        default:
            return true;
        }
    }

    // Keeps messages in order: the direct send is tried while the outbox is empty and the writer
    // is not in the middle of a message. If the socket takes 20 bytes of a 60-byte frame,
    // frontSent records the 20 and writeLoop() sends the other 40. Without a live session the
    // message is dropped.
    void sendLocked(UsbCableMessage m)
    {
        if (mSession == nullptr || mSession->ended) {
            return;
        }
        Session* s = mSession.get();
        if (s->outbox.empty() && !s->writing) {
            // Straight onto the socket while nothing is before it: the
            // writer, a wake-up away, takes only what the socket would not
            // (and a failure, which ends the session as for any message).
            size_t sent = 0;
            if (usbCableSendFrom(s->fd, m, &sent, false) && sent == usbCableFrameBytes(m)) {
                return;
            }
            s->frontSent = sent;
        }
        if (mSession->outbox.size() >= kOutboxLimit) {
            ++mDropped;
            endSessionLocked();
            return;
        }
        mSession->outbox.push_back(std::move(m));
        mOutWake.notify_all();
    }

    // The cable is pulled: VBUS goes, and the session's threads end.
    void endSessionLocked()
    {
        if (mSession == nullptr || mSession->ended) {
            return;
        }
        // Set first, so the Detach that vbusLocked(false) leads to is not sent to a host that is
        // gone. This can run on the session's own threads, so nothing is joined here; the shutdown
        // wakes a thread blocked on the socket, the notifies those waiting on a condition.
        mSession->ended = true;
        ::shutdown(mSession->fd, SHUT_RDWR);
        mHostPresent = false;
        vbusLocked(false);
        mOutWake.notify_all();
        mNakWake.notify_all();
    }

    // Must be called without mMutex, which both threads take on their way out. The socket is
    // closed after the joins, so its number cannot be reused while a thread still works with it.
    void finishSession(std::unique_ptr<Session> session)
    {
        if (session == nullptr) {
            return;
        }
        if (session->reader.joinable()) {
            session->reader.join();
        }
        if (session->writer.joinable()) {
            session->writer.join();
        }
        ::close(session->fd);
    }

    // Receives outside the lock, then applies one message at a time. While hostMessageLocked()
    // refuses it, the wait releases mMutex so that register accesses can free the endpoint and
    // notify mNakWake. The timeout bounds how long a pulled cable goes unnoticed, as the thread is
    // not in a socket call then.
    void readLoop(Session* s)
    {
        UsbCableMessage m;
        for (;;) {
            const UsbCableRead got = usbCableReceive(s->fd, true, &m);
            std::unique_lock<ModelLock> lock(mMutex);
            if (got != UsbCableRead::Ok || s->ended) {
                mDropped += got == UsbCableRead::Malformed && !s->ended ? 1 : 0;
                endSessionLocked();
                break;
            }
            // NAKed, the host may still pull the cable.
            while (!s->ended && !hostMessageLocked(m)) {
                mNakWake.wait_for(lock, kHangupPoll);
                if (peerGone(s->fd)) {
                    endSessionLocked();
                }
            }
            moveLocked();
            lock.unlock();
            tellPackets();
            tellLine();
        }
        tellLine();
    }

    // Sends without the lock, so a slow host does not hold up register accesses. `writing` stays
    // true meanwhile: the outbox can look empty, and sendLocked() would otherwise put a later
    // message into the middle of this frame.
    void writeLoop(Session* s)
    {
        std::unique_lock<ModelLock> lock(mMutex);
        for (;;) {
            mOutWake.wait(lock, [&] { return s->ended || !s->outbox.empty(); });
            if (s->outbox.empty()) {
                return; // ended, all told
            }
            UsbCableMessage m = std::move(s->outbox.front());
            size_t done = s->frontSent;
            s->outbox.pop_front();
            s->frontSent = 0;
            s->writing = true;
            lock.unlock();
            const bool sent = usbCableSendFrom(s->fd, m, &done, true);
            lock.lock();
            s->writing = false;
            if (!sent) {
                endSessionLocked();
                return;
            }
        }
    }

    void acceptLoop(int listenFd)
    {
        for (;;) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                return; // the socket was shut
            }
            if (plug(fd) != OK) {
                ::close(fd); // one host at a time
            }
            tellLine();
        }
    }

    // Joins the accept thread with mCableMutex held, so acceptLoop() must not take that mutex. The
    // shutdown makes accept4() fail; the descriptor is closed after the join, so its number is not
    // reused under a running accept.
    void closeListenerLocked()
    {
        if (mListenFd < 0) {
            return;
        }
        ::shutdown(mListenFd, SHUT_RDWR);
        mAccept.join();
        ::close(mListenFd);
        (void)::unlink(mListenPath.c_str());
        mListenFd = -1;
        mListenPath.clear();
    }

    // The packets ended since the last telling, in order: a thread that
    // finds another telling leaves them to it.
    void tellPackets()
    {
        std::unique_lock<ModelLock> lock(mMutex);
        // Having one teller at a time keeps the order. Packets that arrive while the hook runs
        // unlocked are picked up by the loop before the flag falls.
        if (mTellingPackets) {
            return;
        }
        mTellingPackets = true;
        while (!mPackets.empty() && mPacketHook) {
            std::vector<std::pair<unsigned, UINT32>> packets;
            packets.swap(mPackets);
            std::function<void(unsigned, UINT32)> hook = mPacketHook;
            lock.unlock();
            for (const auto& [endpoint, bytes] : packets) {
                hook(endpoint, bytes);
            }
            lock.lock();
        }
        mTellingPackets = false;
    }

    // The line, told outside the lock: a thread that finds another telling
    // leaves the change to it. The hook's own thread tells the changes its
    // routine makes as they come (the routine may run inside the hook), so
    // that the interrupt controller sees the line dropped when it returns.
    void tellLine()
    {
        std::unique_lock<ModelLock> lock(mMutex);
        const bool nested = mTelling && mTeller == std::this_thread::get_id();
        if (mTelling && !nested) {
            return;
        }
        mTelling = true;
        mTeller = std::this_thread::get_id();
        for (;;) {
            // Read again after a hook call, since the line may have changed while the lock was
            // free. mTold is updated before the call, so a nested tellLine() compares with the
            // level being told.
            const bool level = lineLocked();
            if (!mHook || level == mTold) {
                break;
            }
            mTold = level;
            std::function<void(bool)> hook = mHook;
            lock.unlock();
            hook(level);
            lock.lock();
        }
        // A nested call leaves mTelling set for the outer one still in its loop; the outermost
        // call clears it.
        mTelling = nested;
    }

    // The session, host presence, VBUS, mAttached and the hooks are left alone, so reset() has to
    // follow with updateAttachLocked() to bring the attachment in line with the cleared control
    // register.
    void resetLocked()
    {
        for (Endpoint& e : mEp) {
            e = Endpoint{};
        }
        for (Channel& ch : mDmaCh) {
            ch = Channel{};
        }
        for (UINT32& v : mIndexed) {
            v = 0;
        }
        for (unsigned i = 0; i < kPlxEpStateIndexes; ++i) {
            mEpState[i] = mEpStateCommitted[i] = kPlxEpStateEnabled;
        }
        mPlain.clear();
        mIrqEnb0 = mIrqEnb1 = mIrqStat1 = mIdxAddr = mUsbCtl = mUsbStat = mEpSelect = 0;
        mSetup[0] = mSetup[1] = 0;
        mSetupLatched = mSuspended = mTestMode = false;
        mTestPacket.clear();
        mSpeed = Speed::None;
        for (Transfer& t : mTransfers) {
            t = Transfer{};
        }
        mControl = Control{};
    }

    const Usb3382Config mConfig;
    ModelLock mMutex;                     // every register, FIFO, channel and session field
    // These are condition_variable_any because std::condition_variable waits with std::mutex
    // alone, and mMutex is a ModelLock.
    std::condition_variable_any mOutWake; // the writer
    std::condition_variable_any mNakWake; // a reader waiting for its endpoint

    std::function<void(bool)> mHook;
    std::function<void(UINT32, UINT32, unsigned)> mWriteHook;
    std::function<void(unsigned, UINT32)> mPacketHook;
    std::vector<std::pair<unsigned, UINT32>> mPackets; // ended, not yet told
    bool mTellingPackets = false;
    bool mTold = false;
    bool mTelling = false;
    std::thread::id mTeller; // the thread telling, while mTelling

    Endpoint mEp[kPlxMaxEndpoints];
    Channel mDmaCh[kPlxDmaChannels + 1]; // 1 to 4
    UINT32 mIndexed[kPlxIdxCount];
    UINT32 mEpState[kPlxEpStateIndexes];
    UINT32 mEpStateCommitted[kPlxEpStateIndexes];
    std::map<UINT32, UINT32> mPlain; // registers that only hold what was written
    UINT32 mIrqEnb0 = 0, mIrqEnb1 = 0, mIrqStat1 = 0, mIdxAddr = 0, mUsbCtl = 0, mUsbStat = 0, mEpSelect = 0;
    UINT32 mSetup[2] = {};
    bool mSetupLatched = false;
    bool mSuspended = false;
    bool mTestMode = false;
    Packet mTestPacket;
    unsigned mInOverruns = 0;

    Speed mSpeed = Speed::None;
    bool mVbus = false;
    bool mAttached = false;
    bool mHostPresent = false;
    Transfer mTransfers[kTransferSlots];
    Control mControl;

    // Taken before mMutex where both are needed. It is held across thread joins, so code running
    // on the cable's threads must not take it.
    std::mutex mCableMutex; // listener changes
    int mListenFd = -1;
    std::string mListenPath;
    std::thread mAccept;
    std::unique_ptr<Session> mSession;
    unsigned mDropped = 0;
};

// The caller owns the returned chip and releases it with usb3382Destroy(). Null means the register
// window could not be attached.
Usb3382* usb3382Create(const Usb3382Config& config)
{
    auto chip = std::make_unique<Usb3382>(config);
    if (!chip->start()) {
        return nullptr;
    }
    return chip.release();
}

// stop() comes before delete because the register callbacks and the cable threads hold a bare
// pointer to the chip.
void usb3382Destroy(Usb3382* chip)
{
    if (chip != nullptr) {
        chip->stop();
        delete chip;
    }
}

void usb3382InterruptHook(Usb3382* chip, std::function<void(bool asserted)> hook)
{
    chip->interruptHook(std::move(hook));
}
STATUS usb3382CableListen(Usb3382* chip, const std::string& path) { return chip->listen(path); }
void usb3382CableClose(Usb3382* chip) { chip->cableClose(); }
STATUS usb3382HostPlug(Usb3382* chip, int fd) { return chip->plug(fd); }
int usb3382HostPair(Usb3382* chip) { return chip->pair(); }
bool usb3382HostPresent(Usb3382* chip) { return chip->hostPresent(); }
unsigned usb3382HostsDropped(Usb3382* chip) { return chip->hostsDropped(); }
void usb3382Reset(Usb3382* chip) { chip->reset(); }
void usb3382WriteHook(Usb3382* chip, std::function<void(UINT32, UINT32, unsigned)> hook)
{
    chip->writeHook(std::move(hook));
}
void usb3382InPacketHook(Usb3382* chip, std::function<void(unsigned, UINT32)> hook)
{
    chip->packetHook(std::move(hook));
}

} // namespace vx
