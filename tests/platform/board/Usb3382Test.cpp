#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <numeric>
#include <vector>

#include "platform/board/regBus.h"
#include "platform/board/usb3382.h"
#include "platform/board/usb3382Regs.h"
#include "platform/board/usbCable.h"
#include "tests/support/Eventually.h"

namespace {

using namespace vx;
using testwait::eventually;

constexpr UINT32 kBase = 0xC8000000;

// The far end of the cable, message by message.
class CableHost {
public:
    explicit CableHost(int fd) : mFd(fd) {}
    ~CableHost() { close(); }
    void close()
    {
        if (mFd >= 0) {
            ::close(mFd);
            mFd = -1;
        }
    }
    bool send(const UsbCableMessage& m) { return usbCableSend(mFd, m); }
    // The next message from the device, or type 0 after a quiet while.
    UsbCableMessage next(int waitMs = 20000)
    {
        UsbCableMessage m;
        pollfd p{mFd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) != 1 || usbCableReceive(mFd, false, &m) != UsbCableRead::Ok) {
            m.header.type = UsbCableType(0);
        }
        return m;
    }
    bool quiet() { return next(50).header.type == UsbCableType(0); }
    int fd() const { return mFd; }

private:
    int mFd;
};

UINT32 rd(UINT32 offset) { return read32(kBase + offset); }
void wr(UINT32 offset, UINT32 value) { write32(kBase + offset, value); }

class Usb3382Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        mChip = usb3382Create({"usbTest", kBase, kPlx3382DeviceId, kPlxRevisionAB});
        ASSERT_NE(mChip, nullptr);
        usb3382InterruptHook(mChip, [this](bool asserted) { mLine = asserted; });
    }
    void TearDown() override
    {
        mHost.reset();
        usb3382Destroy(mChip);
    }

    // A host plugged in, the device connected and the bus reset at `speed`.
    void linkUp(UsbCableSpeed speed = UsbCableSpeed::Super)
    {
        mHost = std::make_unique<CableHost>(usb3382HostPair(mChip));
        ASSERT_GE(mHost->fd(), 0);
        wr(kPlxUsbCtl, kPlxUsbCtlUsbDetect);
        ASSERT_EQ(mHost->next().header.type, UsbCableType::Attach);
        ASSERT_TRUE(mHost->send(usbCableBusReset(speed)));
        UsbCableMessage m = mHost->next();
        ASSERT_EQ(m.header.type, UsbCableType::LinkSpeed);
        ASSERT_EQ(m.header.speed, UINT8(speed));
        wr(kPlxIrqStat1, 0xFFFFFFFF);
    }

    // A data endpoint as the driver assigns one.
    void assign(unsigned ep, UINT8 address, UINT32 maxPacket)
    {
        wr(kPlxIdxAddr, plxIdxEpSsMaxPkt(ep));
        wr(kPlxIdxData, maxPacket | kPlxIdxSsMaxPktFlag);
        wr(kPlxIdxAddr, plxIdxEpHsMaxPkt(ep));
        wr(kPlxIdxData, maxPacket);
        wr(plxEpReg(ep, kPlxEpCfg), address | (kPlxEpTypeBulk << kPlxEpCfgTypeShift) | kPlxEpCfgAssigned);
    }

    // The driver's FIFO write of `bytes` on endpoint `ep`.
    void fifoWrite(unsigned ep, const UINT8* bytes, UINT32 count, UINT32 maxPacket)
    {
        if (count >= 4) {
            wr(plxEpReg(ep, kPlxEpCfg), rd(plxEpReg(ep, kPlxEpCfg)) | kPlxEpCfgByteCountWord);
        }
        UINT32 done = 0;
        for (; count - done >= 4; done += 4) {
            UINT32 word = 0;
            memcpy(&word, bytes + done, 4);
            wr(plxEpReg(ep, kPlxEpData), word);
        }
        if (count - done > 0 || count != maxPacket) {
            const UINT32 left = count - done;
            wr(plxEpReg(ep, kPlxEpCfg),
               (rd(plxEpReg(ep, kPlxEpCfg)) & ~kPlxEpCfgByteCountMask) | (left << kPlxEpCfgByteCountShift));
            UINT32 word = 0;
            memcpy(&word, bytes + done, left);
            wr(plxEpReg(ep, kPlxEpData), word);
        }
    }

    // A SETUP from the host, seen by the device.
    void control(UINT8 type, UINT8 request, UINT16 length, const UINT8* data = nullptr)
    {
        wr(kPlxIrqStat0, kPlxIrq0Setup);
        ASSERT_TRUE(mHost->send(setup(type, request, length, data)));
        ASSERT_TRUE(eventually([] { return (rd(kPlxIrqStat0) & kPlxIrq0Setup) != 0; }));
    }

    static UsbCableMessage setup(UINT8 type, UINT8 request, UINT16 length, const UINT8* data = nullptr)
    {
        const UINT8 bytes[8] = {type, request, 0x12, 0, 0, 0, UINT8(length), UINT8(length >> 8)};
        return usbCableSetup(bytes, data, (type & 0x80) != 0 ? 0 : length);
    }

    static UINT32 addr(const void* p) { return UINT32(reinterpret_cast<uintptr_t>(p)); }

    Usb3382* mChip = nullptr;
    std::atomic<bool> mLine{false};
    std::unique_ptr<CableHost> mHost;
};

TEST_F(Usb3382Test, RegistersKeepTheirSemantics)
{
    struct Case {
        const char* what;
        UINT32 offset;
        UINT32 write;
        UINT32 expect;
    } cases[] = {
        {"plain register holds its value", kPlxStdRsp, 0x1234, 0x1234},
        {"VBUS reads 0 without a host, reconnect reads 0", kPlxUsbCtl, 0x0A0A, 0x080A},
        {"no link: no speed bits", kPlxUsbStat, kPlxUsbStatSuperSpeed, 0},
        {"EP_CFG keeps its fields and the byte count", plxEpReg(1, kPlxEpCfg), 0x03020481 | (3 << 16), 0x03030481},
        {"EP_STAT is write-one-to-clear (nothing set)", plxEpReg(1, kPlxEpStat), 0xFF, kPlxEpStatFifoEmpty},
        {"EP_RSP halt set", plxEpReg(2, kPlxEpRsp), kPlxEpRspSetHalt, kPlxEpRspHalted},
        {"DMASTAT start clears itself", plxDmaReg(1, kPlxDmaStat), kPlxDmaStatStart, 0},
        {"0x820 holds no link value without a link", kPlxLinkState, 0x110000, 0},
        {"0x500 block holds its value", plxEpAuxReg(3), kPlxEpAuxIn, kPlxEpAuxIn},
        {"IRQSTAT1 clears what is written", kPlxIrqStat1, 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) {
        wr(c.offset, c.write);
        EXPECT_EQ(rd(c.offset), c.expect) << c.what;
    }
    // Indexed registers: SCRATCH's top bits start at 0, CHIPREV is the
    // revision, an endpoint's max packet sizes hold.
    wr(kPlxIdxAddr, kPlxIdxScratch);
    EXPECT_EQ(rd(kPlxIdxData) & kPlxScratchStateMask, 0u);
    wr(kPlxIdxAddr, kPlxIdxChipRev);
    EXPECT_EQ(rd(kPlxIdxData), kPlxRevisionAB);
    wr(kPlxIdxAddr, plxIdxEpSsMaxPkt(2));
    wr(kPlxIdxData, 0x1400);
    wr(kPlxIdxAddr, kPlxIdxHsNak);
    wr(kPlxIdxAddr, plxIdxEpSsMaxPkt(2));
    EXPECT_EQ(rd(kPlxIdxData), 0x1400u);
    // The 0x810 byte selects the state word at 0x830; the command bits
    // read 0.
    write8(kBase + kPlxEpStateCmd, UINT8(plxEpStateIndex(2, true)));
    wr(kPlxEpStateWord, rd(kPlxEpStateWord) & ~kPlxEpStateEnabled);
    wr(kPlxEpStateCmd, rd(kPlxEpStateCmd) | kPlxEpStateCommit);
    EXPECT_EQ(rd(kPlxEpStateCmd), plxEpStateIndex(2, true));
    write8(kBase + kPlxEpStateCmd, UINT8(plxEpStateIndex(2, false)));
    EXPECT_EQ(rd(kPlxEpStateWord) & kPlxEpStateEnabled, kPlxEpStateEnabled);
    write8(kBase + kPlxEpStateCmd, UINT8(plxEpStateIndex(2, true)));
    EXPECT_EQ(rd(kPlxEpStateWord) & kPlxEpStateEnabled, 0u);
    // A halfword store at 0x302 sets endpoint 0's byte count alone.
    wr(plxEpReg(0, kPlxEpCfg), kPlxEpCfgDirIn);
    write16(kBase + kPlxEp0ByteCountHalf, 1);
    EXPECT_EQ(rd(plxEpReg(0, kPlxEpCfg)), kPlxEpCfgDirIn | (1u << kPlxEpCfgByteCountShift));
}

TEST_F(Usb3382Test, TheLineFollowsStatusEnablesAndTheMasterBit)
{
    linkUp();
    ASSERT_TRUE(mHost->send(setup(0x80, 6, 18)));
    ASSERT_TRUE(eventually([] { return (rd(kPlxIrqStat0) & kPlxIrq0Setup) != 0; }));
    EXPECT_FALSE(mLine.load()) << "no enables";
    wr(kPlxPciIrqEnb0, kPlxIrqMask0Initial);
    EXPECT_FALSE(mLine.load()) << "no master enable";
    wr(kPlxPciIrqEnb1, kPlxIrqMask1Initial | kPlxIrq1MasterEnable);
    EXPECT_TRUE(mLine.load());
    wr(kPlxPciIrqEnb1, kPlxIrqMask1Initial);
    EXPECT_FALSE(mLine.load()) << "master enable cleared";
    wr(kPlxPciIrqEnb1, kPlxIrqMask1Initial | kPlxIrq1MasterEnable);
    EXPECT_TRUE(mLine.load());
    wr(kPlxIrqStat0, kPlxIrq0Setup);
    EXPECT_FALSE(mLine.load()) << "acknowledged";
    EXPECT_EQ(rd(kPlxSetup0123), 0x00120680u);
    EXPECT_EQ(rd(kPlxSetup4567), 0x00120000u);
}

// An interrupt routine run inside the hook (on the raising thread) has the
// line's drop told before the hook returns, so that the interrupt
// controller does not find the line still up and deliver it again.
TEST_F(Usb3382Test, ARoutineInsideTheHookHasItsAcknowledgementToldAtOnce)
{
    linkUp();
    ASSERT_TRUE(mHost->send(setup(0x80, 6, 18)));
    ASSERT_TRUE(eventually([] { return (rd(kPlxIrqStat0) & kPlxIrq0Setup) != 0; }));
    wr(kPlxPciIrqEnb0, kPlxIrqMask0Initial);
    std::vector<bool> told;
    std::vector<bool> toldBeforeReturn;
    usb3382InterruptHook(mChip, [&](bool asserted) {
        told.push_back(asserted);
        if (asserted) {
            wr(kPlxIrqStat0, kPlxIrq0Setup);
            toldBeforeReturn = told;
        }
    });
    wr(kPlxPciIrqEnb1, kPlxIrqMask1Initial | kPlxIrq1MasterEnable);
    EXPECT_EQ(toldBeforeReturn, (std::vector<bool>{true, false}));
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    usb3382InterruptHook(mChip, [this](bool asserted) { mLine = asserted; });
}

TEST_F(Usb3382Test, VbusAttachResetAndReconnectAsTheHostSeesThem)
{
    mHost = std::make_unique<CableHost>(usb3382HostPair(mChip));
    EXPECT_TRUE(eventually([] { return (rd(kPlxUsbCtl) & kPlxUsbCtlVbusPresent) != 0; }));
    EXPECT_NE(rd(kPlxIrqStat1) & kPlxIrq1Vbus, 0u);
    EXPECT_TRUE(mHost->quiet()) << "no attach before the soft connection";
    wr(kPlxUsbCtl, kPlxUsbCtlUsbDetect);
    EXPECT_EQ(mHost->next().header.type, UsbCableType::Attach);
    EXPECT_EQ(rd(kPlxUsbStat) & kPlxUsbStatSpeedMask, 0u) << "no speed until the link is up";
    ASSERT_TRUE(mHost->send(usbCableBusReset(UsbCableSpeed::High)));
    EXPECT_EQ(mHost->next().header.speed, UINT8(UsbCableSpeed::High));
    EXPECT_EQ(rd(kPlxUsbStat) & kPlxUsbStatSpeedMask, kPlxUsbStatHighSpeed);
    EXPECT_NE(rd(kPlxIrqStat1) & kPlxIrq1BusReset, 0u);
    EXPECT_EQ(rd(kPlxLinkState), 0u);
    EXPECT_EQ(rd(kPlxUsb3LinkState) & kPlxUsb3LinkStateMask, kPlxUsb3LinkDisabled);
    // Bit 9 drops and re-makes the link.
    wr(kPlxUsbCtl, rd(kPlxUsbCtl) | kPlxUsbCtlReconnect);
    EXPECT_EQ(mHost->next().header.type, UsbCableType::Detach);
    EXPECT_EQ(mHost->next().header.type, UsbCableType::Attach);
    EXPECT_EQ(rd(kPlxUsbStat) & kPlxUsbStatSpeedMask, 0u);
    ASSERT_TRUE(mHost->send(usbCableBusReset(UsbCableSpeed::Super)));
    EXPECT_EQ(mHost->next().header.speed, UINT8(UsbCableSpeed::Super));
    EXPECT_EQ((rd(kPlxLinkState) & kPlxLinkStateMask) >> kPlxLinkStateShift, kPlxLinkStateSsU0);
    EXPECT_EQ(rd(kPlxUsb3LinkState) & kPlxUsb3LinkStateMask, kPlxUsb3LinkU0);
    // Suspend and resume: U3 and back, with their interrupts.
    ASSERT_TRUE(mHost->send(usbCableMessage(UsbCableType::Suspend)));
    EXPECT_TRUE(eventually([] { return (rd(kPlxUsb3LinkState) & kPlxUsb3LinkStateMask) == kPlxUsb3LinkU3; }));
    EXPECT_EQ(rd(kPlxIrqStat1) & (kPlxIrq1Suspend | kPlxIrq1SuspendRequest), kPlxIrq1Suspend | kPlxIrq1SuspendRequest);
    ASSERT_TRUE(mHost->send(usbCableMessage(UsbCableType::Resume)));
    EXPECT_TRUE(eventually([] { return (rd(kPlxIrqStat1) & kPlxIrq1Resume) != 0; }));
    EXPECT_EQ(rd(kPlxUsb3LinkState) & kPlxUsb3LinkStateMask, kPlxUsb3LinkU0);
    // A remote wake-up reaches the host only once it allowed one.
    ASSERT_TRUE(mHost->send(usbCableMessage(UsbCableType::Suspend)));
    EXPECT_TRUE(eventually([] { return (rd(kPlxUsb3LinkState) & kPlxUsb3LinkStateMask) == kPlxUsb3LinkU3; }));
    wr(kPlxUsbStat, kPlxUsbStatSignalResume);
    EXPECT_TRUE(mHost->quiet());
    wr(kPlxUsbCtl, rd(kPlxUsbCtl) | kPlxUsbCtlRemoteWakeup);
    wr(kPlxUsbStat, kPlxUsbStatSignalResume);
    EXPECT_EQ(mHost->next().header.type, UsbCableType::RemoteWake);
    EXPECT_EQ(rd(kPlxUsb3LinkState) & kPlxUsb3LinkStateMask, kPlxUsb3LinkU0);
    // Pulling the cable takes VBUS away.
    wr(kPlxIrqStat1, 0xFFFFFFFF);
    mHost->close();
    EXPECT_TRUE(eventually([] { return (rd(kPlxUsbCtl) & kPlxUsbCtlVbusPresent) == 0; }));
    EXPECT_NE(rd(kPlxIrqStat1) & kPlxIrq1Vbus, 0u);
    EXPECT_EQ(rd(kPlxUsbStat) & kPlxUsbStatSpeedMask, 0u);
}

TEST_F(Usb3382Test, ControlTransfersEndAsTheFifoWordsAndTheStatusStageEndThem)
{
    linkUp(UsbCableSpeed::High);
    // An 18-byte descriptor: four words and a 2-byte word, one short packet.
    std::vector<UINT8> descriptor(130);
    std::iota(descriptor.begin(), descriptor.end(), UINT8(1));
    control(0x80, 6, 18);
    wr(plxEpReg(0, kPlxEpCfg), kPlxEpCfgDirIn);
    fifoWrite(0, descriptor.data(), 18, 64);
    UsbCableMessage m = mHost->next();
    ASSERT_EQ(m.header.type, UsbCableType::Data);
    EXPECT_EQ(m.payload, std::vector<UINT8>(descriptor.begin(), descriptor.begin() + 18));
    EXPECT_EQ(m.header.flags, kUsbCableShort);
    EXPECT_NE(rd(plxEpReg(0, kPlxEpStat)) & kPlxEpStatTransmitted, 0u);
    EXPECT_TRUE(mHost->quiet()) << "the status stage waits for the device";
    wr(plxEpReg(0, kPlxEpRsp), kPlxEpRspStatusStage);
    EXPECT_EQ(mHost->next().header.type, UsbCableType::Ack);

    // 130 bytes asked 255: 64, 64 and 2.
    control(0x80, 6, 255);
    for (UINT32 at = 0; at < 130; at += 64) {
        wr(plxEpReg(0, kPlxEpStat), 0xFFFFFFFF);
        fifoWrite(0, descriptor.data() + at, std::min<UINT32>(64, 130 - at), 64);
        EXPECT_TRUE(eventually([] { return (rd(plxEpReg(0, kPlxEpStat)) & kPlxEpStatTransmitted) != 0; }));
    }
    m = mHost->next();
    EXPECT_EQ(m.payload, descriptor);
    wr(plxEpReg(0, kPlxEpRsp), kPlxEpRspStatusStage);
    EXPECT_EQ(mHost->next().header.type, UsbCableType::Ack);

    // OUT data waits until the driver has taken the SETUP, then lands in
    // endpoint 0's FIFO; the status stage sends the zero-length IN packet.
    const UINT8 out[5] = {9, 8, 7, 6, 5};
    control(0x21, 9, 5, out);
    ASSERT_TRUE(eventually([] { return (rd(kPlxIrqStat0) & kPlxIrq0Setup) != 0; }));
    EXPECT_EQ(rd(plxEpReg(0, kPlxEpAvail)), 0u) << "the data stage is NAKed while the SETUP is pending";
    wr(kPlxIrqStat0, kPlxIrq0Setup);
    ASSERT_TRUE(eventually([] { return rd(plxEpReg(0, kPlxEpAvail)) == 5; }));
    EXPECT_NE(rd(plxEpReg(0, kPlxEpStat)) & kPlxEpStatReceived, 0u);
    EXPECT_EQ(rd(plxEpReg(0, kPlxEpData)), 0x06070809u);
    EXPECT_EQ(rd(plxEpReg(0, kPlxEpData)), 0x05u);
    EXPECT_EQ(rd(plxEpReg(0, kPlxEpAvail)), 0u);
    wr(plxEpReg(0, kPlxEpStat), 0xFFFFFFFF);
    wr(plxEpReg(0, kPlxEpRsp), kPlxEpRspStatusStage);
    m = mHost->next();
    EXPECT_EQ(m.header.type, UsbCableType::Ack);
    EXPECT_EQ(m.header.value, 5u);
    EXPECT_NE(rd(plxEpReg(0, kPlxEpStat)) & kPlxEpStatTransmitted, 0u);

    // A halt answers the transfer with a STALL; the next SETUP clears it.
    control(0x80, 6, 18);
    wr(plxEpReg(0, kPlxEpRsp), kPlxEpRspSetHalt);
    EXPECT_EQ(mHost->next().header.type, UsbCableType::Stall);
    control(0x00, 5, 0);
    EXPECT_EQ(rd(plxEpReg(0, kPlxEpRsp)) & kPlxEpRspHalted, 0u);
}

TEST_F(Usb3382Test, ObserversSeeWritesAndPacketsInOrder)
{
    linkUp(UsbCableSpeed::High);
    std::mutex mutex;
    std::vector<std::pair<UINT32, UINT32>> writes;
    std::vector<UINT32> packets;
    usb3382WriteHook(mChip, [&](UINT32 offset, UINT32 value, unsigned width) {
        std::lock_guard<std::mutex> lock(mutex);
        if (width == 4 && (offset == kPlxOurAddr || offset == plxEpReg(0, kPlxEpRsp))) {
            writes.emplace_back(offset, value);
        }
    });
    usb3382InPacketHook(mChip, [&](unsigned endpoint, UINT32 bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        packets.push_back(endpoint == 0 ? bytes : ~0u);
    });
    control(0x80, 6, 255);
    std::vector<UINT8> bytes(130);
    for (UINT32 at = 0; at < 130; at += 64) {
        fifoWrite(0, bytes.data() + at, std::min<UINT32>(64, 130 - at), 64);
    }
    EXPECT_EQ(mHost->next().payload.size(), 130u);
    wr(kPlxOurAddr, 0x12);
    wr(plxEpReg(0, kPlxEpRsp), kPlxEpRspStatusStage);
    EXPECT_EQ(mHost->next().header.type, UsbCableType::Ack);
    usb3382WriteHook(mChip, nullptr);
    usb3382InPacketHook(mChip, nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(packets, (std::vector<UINT32>{64, 64, 2}));
    EXPECT_EQ(writes, (std::vector<std::pair<UINT32, UINT32>>{{kPlxOurAddr, 0x12}, {plxEpReg(0, kPlxEpRsp), 0x8}}));
}

TEST_F(Usb3382Test, FifoWordsMakePacketsByTheirByteCount)
{
    linkUp();
    assign(1, 0x81, 1024);
    std::vector<UINT8> bytes(1024);
    std::iota(bytes.begin(), bytes.end(), UINT8(0));
    struct Case {
        UINT32 count;
        UINT8 flags;
    } cases[] = {{0, kUsbCableShort}, {5, kUsbCableShort}, {1024, 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(mHost->send(usbCableMessage(UsbCableType::BulkIn, 0x81, 1024)));
        fifoWrite(1, bytes.data(), c.count, 1024);
        UsbCableMessage m = mHost->next();
        ASSERT_EQ(m.header.type, UsbCableType::Data) << c.count;
        EXPECT_EQ(m.payload, std::vector<UINT8>(bytes.begin(), bytes.begin() + c.count));
        EXPECT_EQ(m.header.flags, c.flags) << c.count;
    }
    // OUT: 6 bytes waiting, a read of 10 takes two words and leaves none.
    assign(2, 0x02, 1024);
    UsbCableMessage out = usbCableMessage(UsbCableType::BulkOut, 0x02);
    out.payload = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(mHost->send(out));
    EXPECT_EQ(mHost->next().header.value, 6u) << "taken into the FIFO";
    EXPECT_EQ(rd(plxEpReg(2, kPlxEpAvail)), 6u);
    EXPECT_EQ(rd(plxEpReg(2, kPlxEpRsp)) & kPlxEpRspOutWaiting, kPlxEpRspOutWaiting);
    EXPECT_EQ(rd(plxEpReg(2, kPlxEpData)), 0x04030201u);
    EXPECT_EQ(rd(plxEpReg(2, kPlxEpData)) & 0xFFFF, 0x0605u);
    EXPECT_EQ(rd(plxEpReg(2, kPlxEpAvail)), 0u);
}

class Usb3382Dma : public Usb3382Test {
protected:
    void SetUp() override
    {
        Usb3382Test::SetUp();
        linkUp();
        assign(1, 0x81, 1024);
        assign(2, 0x02, 1024);
    }
    void outStep(std::vector<UINT8>& buffer, UINT32 count)
    {
        wr(plxDmaReg(2, kPlxDmaAddr), addr(buffer.data()));
        wr(plxDmaReg(2, kPlxDmaCtl), rd(plxDmaReg(2, kPlxDmaCtl)) | kPlxDmaCtlOutBits);
        wr(plxDmaReg(2, kPlxDmaCount), count | kPlxDmaCountDoneIrq);
        wr(plxEpReg(2, kPlxEpIrqEnb), kPlxEpIrqEnbDma);
        wr(plxDmaReg(2, kPlxDmaStat), rd(plxDmaReg(2, kPlxDmaStat)) | kPlxDmaStatStart);
    }
    void bulkOut(UINT32 bytes, UINT8 seed)
    {
        UsbCableMessage m = usbCableMessage(UsbCableType::BulkOut, 0x02);
        m.payload.resize(bytes);
        std::iota(m.payload.begin(), m.payload.end(), seed);
        ASSERT_TRUE(mHost->send(m));
    }
    static bool ended(unsigned c) { return (rd(kPlxIrqStat1) & plxIrq1Dma(c)) != 0; }
};

TEST_F(Usb3382Dma, OutStepsEndAsTheDriverChecksThem)
{
    struct Case {
        const char* what;
        UINT32 count;
        UINT32 sent;
        UINT32 countLeft;
        UINT32 avail;
        bool shortEnded;
    } cases[] = {
        {"a CBW", 31, 31, 0, 0, false},
        {"whole packets", 4096, 4096, 0, 0, false},
        {"a host packet short of the rest", 1024 + 600, 1024 + 100, 500, 0, true},
        {"more than the step asked", 31, 512, 0, 512 - 31, false},
    };
    for (const Case& c : cases) {
        std::vector<UINT8> buffer(c.count + 16, 0xEE);
        outStep(buffer, c.count);
        bulkOut(c.sent, UINT8(c.count));
        ASSERT_TRUE(eventually([] { return ended(2); })) << c.what;
        EXPECT_EQ(rd(plxDmaReg(2, kPlxDmaStat)), kPlxDmaStatDone) << c.what;
        EXPECT_EQ(rd(plxDmaReg(2, kPlxDmaCount)) & kPlxDmaCountMask, c.countLeft) << c.what;
        EXPECT_EQ(rd(plxEpReg(2, kPlxEpAvail)), c.avail) << c.what;
        const UINT32 stat = rd(plxEpReg(2, kPlxEpStat));
        EXPECT_EQ(stat & kPlxEpStatOutDiscarded, 0u) << c.what;
        EXPECT_EQ((stat & kPlxEpStatShortEndedDma) != 0, c.shortEnded) << c.what;
        const UINT32 moved = c.count - c.countLeft;
        for (UINT32 i = 0; i < moved; ++i) {
            ASSERT_EQ(buffer[i], UINT8(c.count + i)) << c.what << " byte " << i;
        }
        EXPECT_EQ(buffer[moved], 0xEE) << c.what << ": nothing past the step";
        EXPECT_EQ(mHost->next().header.type, UsbCableType::Ack) << c.what;
        // Acknowledged as the interrupt side does, the FIFO emptied.
        wr(plxDmaReg(2, kPlxDmaStat), kPlxDmaStatDone);
        wr(kPlxIrqStat1, plxIrq1Dma(2));
        wr(plxEpReg(2, kPlxEpStat), 0xFFFFFFFF | kPlxEpStatFifoFlush);
        EXPECT_EQ(rd(plxDmaReg(2, kPlxDmaStat)), 0u);
    }
}

TEST_F(Usb3382Dma, AnAbortEndsAStepThatWaitsWithoutAnEnd)
{
    std::vector<UINT8> buffer(512);
    outStep(buffer, 512);
    wr(plxDmaReg(2, kPlxDmaStat), kPlxDmaStatAbort);
    EXPECT_TRUE(eventually([] { return (rd(plxDmaReg(2, kPlxDmaStat)) & kPlxDmaStatAbort) == 0; }));
    EXPECT_FALSE(ended(2));
    EXPECT_EQ(rd(plxDmaReg(2, kPlxDmaStat)) & kPlxDmaStatDone, 0u);
    // The host's data now waits in the FIFO for the next step.
    bulkOut(100, 0);
    EXPECT_EQ(mHost->next().header.type, UsbCableType::Ack);
    EXPECT_EQ(rd(plxEpReg(2, kPlxEpAvail)), 100u);
}

TEST_F(Usb3382Dma, InStepsSingleAndChainedReachTheHostInPackets)
{
    std::vector<UINT8> source(4096);
    std::iota(source.begin(), source.end(), UINT8(3));
    // Single buffer: 1000 bytes, one short packet.
    ASSERT_TRUE(mHost->send(usbCableMessage(UsbCableType::BulkIn, 0x81, 4096)));
    wr(plxDmaReg(1, kPlxDmaAddr), addr(source.data()));
    wr(plxDmaReg(1, kPlxDmaCtl), kPlxDmaCtlEnable);
    wr(plxDmaReg(1, kPlxDmaCount), 1000 | kPlxDmaCountDoneIrq | kPlxDmaCountIn);
    wr(plxDmaReg(1, kPlxDmaStat), kPlxDmaStatStart);
    UsbCableMessage m = mHost->next();
    EXPECT_EQ(m.payload, std::vector<UINT8>(source.begin(), source.begin() + 1000));
    EXPECT_EQ(m.header.flags, kUsbCableShort);
    ASSERT_TRUE(eventually([] { return ended(1); }));
    EXPECT_EQ(rd(plxDmaReg(1, kPlxDmaCount)) & kPlxDmaCountMask, 0u);
    wr(kPlxIrqStat1, plxIrq1Dma(1));
    wr(plxDmaReg(1, kPlxDmaStat), kPlxDmaStatDone);

    // Chains: the packets run across the buffers; the last descriptor's
    // bit 27 ends a part-filled packet.
    struct Case {
        std::vector<UINT32> lengths;
        bool shortLast;
        UINT32 asked;
        UINT8 flags;
    } cases[] = {
        {{100, 2048, 52}, true, 4096, kUsbCableShort},
        {{1000, 24, 1024}, false, 2048, 0},
        {{13}, true, 1024, kUsbCableShort},
    };
    for (const Case& c : cases) {
        std::vector<PlxDmaDesc> chain(c.lengths.size());
        UINT32 at = 0;
        for (size_t i = 0; i < chain.size(); ++i) {
            const bool last = i + 1 == chain.size();
            chain[i] = {c.lengths[i] | kPlxDescValid | kPlxDescIn |
                            (last ? kPlxDescLast | (c.shortLast ? kPlxDescShortLast : 0) : 0),
                        addr(source.data() + at), last ? 0 : addr(&chain[i + 1]), 0};
            at += c.lengths[i];
        }
        ASSERT_TRUE(mHost->send(usbCableMessage(UsbCableType::BulkIn, 0x81, c.asked)));
        wr(plxDmaReg(1, kPlxDmaDesc), addr(chain.data()));
        wr(plxDmaReg(1, kPlxDmaCtl), kPlxDmaCtlSgBits | kPlxDmaCtlEnable);
        wr(plxDmaReg(1, kPlxDmaCount), at | kPlxDmaCountDoneIrq | kPlxDmaCountIn);
        wr(plxDmaReg(1, kPlxDmaStat), kPlxDmaStatStart);
        m = mHost->next();
        EXPECT_EQ(m.payload, std::vector<UINT8>(source.begin(), source.begin() + at)) << at;
        EXPECT_EQ(m.header.flags, c.flags) << at;
        ASSERT_TRUE(eventually([] { return ended(1); }));
        EXPECT_EQ(rd(plxDmaReg(1, kPlxDmaStat)), kPlxDmaStatDone);
        wr(kPlxIrqStat1, plxIrq1Dma(1));
        wr(plxDmaReg(1, kPlxDmaStat), kPlxDmaStatDone);
    }
}

TEST_F(Usb3382Dma, AnEndpointTakesOneTransferAtATimeAndAHaltStallsIt)
{
    // Two OUT transfers: the second waits (NAKed) until the first is in.
    bulkOut(2048, 0);
    bulkOut(100, 0);
    EXPECT_EQ(mHost->next().header.value, 2048u);
    EXPECT_TRUE(mHost->quiet()) << "the FIFO is full";
    std::vector<UINT8> buffer(2048);
    outStep(buffer, 2048);
    EXPECT_EQ(mHost->next().header.value, 100u);
    // A host NAKed on a full endpoint may still pull the cable.
    wr(plxEpReg(2, kPlxEpStat), kPlxEpStatFifoFlush);
    bulkOut(2048, 0);
    bulkOut(100, 0);
    bulkOut(5, 0);
    EXPECT_EQ(mHost->next().header.value, 2048u);
    mHost->close();
    EXPECT_TRUE(eventually([this] { return !usb3382HostPresent(mChip); }));
    mHost = std::make_unique<CableHost>(usb3382HostPair(mChip));
    ASSERT_EQ(mHost->next().header.type, UsbCableType::Attach);
    ASSERT_TRUE(mHost->send(usbCableBusReset(UsbCableSpeed::Super)));
    ASSERT_EQ(mHost->next().header.type, UsbCableType::LinkSpeed);
    // A halted IN endpoint answers with a STALL.
    wr(plxEpReg(1, kPlxEpRsp), kPlxEpRspSetHalt);
    ASSERT_TRUE(mHost->send(usbCableMessage(UsbCableType::BulkIn, 0x81, 512)));
    EXPECT_EQ(mHost->next().header.type, UsbCableType::Stall);
    wr(plxEpReg(1, kPlxEpRsp), kPlxEpRspClearHalt);
    EXPECT_EQ(rd(plxEpReg(1, kPlxEpRsp)) & kPlxEpRspHalted, 0u);

    // Packets already in the FIFO go out before a halt set after them, and
    // those queued after it wait for its clearing: a short answer, the
    // halt, then the status, as the mass-storage function ends a shorter
    // answer than the host asked for.
    const std::vector<UINT8> answer(36, 0x5A);
    const std::vector<UINT8> status(13, 0x53);
    fifoWrite(1, answer.data(), UINT32(answer.size()), 1024);
    wr(plxEpReg(1, kPlxEpRsp), kPlxEpRspSetHalt);
    fifoWrite(1, status.data(), UINT32(status.size()), 1024);
    for (const std::vector<UINT8>* expected : {&answer, static_cast<const std::vector<UINT8>*>(nullptr), &status}) {
        if (expected == &status) {
            wr(plxEpReg(1, kPlxEpRsp), kPlxEpRspClearHalt);
        }
        ASSERT_TRUE(mHost->send(usbCableMessage(UsbCableType::BulkIn, 0x81, 512)));
        const UsbCableMessage m = mHost->next();
        EXPECT_EQ(m.header.type, expected != nullptr ? UsbCableType::Data : UsbCableType::Stall);
        EXPECT_EQ(m.payload, expected != nullptr ? *expected : std::vector<UINT8>{});
    }
}

} // namespace
