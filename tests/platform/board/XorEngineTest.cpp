/*
 * Tests the XOR engine by building descriptor chains in DMA memory, starting them on a channel and
 * comparing the memory, descriptor status and registers afterwards with values worked out by the
 * processor. Completions and errors are seen as interrupt counts that grow over the whole run, so
 * a test reads a count before it starts a transfer and waits for one more. The fixture connects
 * the interrupts once per suite and resets the engine around each test. A derived fixture adds a
 * state folder, for copies that read the SPI flash and PCIe windows.
 */
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/board/pciFunctions.h"
#include "platform/board/regBus.h"
#include "platform/board/socDma.h"
#include "platform/board/socIntConnect.h"
#include "platform/board/spiFlash.h"
#include "platform/board/xorEngine.h"
#include "platform/vx/platformConfig.h"
#include "tests/support/DmaTestSupport.h"
#include "tests/support/TempStateFolder.h"

namespace {

using namespace vx;

using dmatest::delivered;
using dmatest::deliveries;
using dmatest::DmaMemory;

// Interrupt causes that the fixture connects and enables on each channel; a cause left out here
// would never be counted, and a test waiting for it would fail.
constexpr int kCauses[] = {kXorCauseEndOfChain,   kXorCauseStopped,   kXorCauseAddressDecode, kXorCauseAccessProtect,
                           kXorCauseWriteProtect, kXorCauseOwnership, kXorCauseParity,        kXorCauseCrossbar};
// RAM the platform never hands out in these tests: nothing is there.
constexpr UINT32 kNotMemory = static_cast<UINT32>(vx::kDynamicTop - 0x1000);

class XorEngine : public ::testing::Test {
protected:
    // Passes the vector as the handler's argument, so that one counting routine can tell channels
    // and causes apart. The derived fixture inherits this function and its suite runs it again, so
    // connecting and enabling must also succeed on vectors that are already connected.
    static void SetUpTestSuite()
    {
        for (unsigned ch = 0; ch < kXorChannelCount; ++ch) {
            dmatest::watchLine(vx::xorCompletionLine(ch));
            for (int cause : kCauses) {
                int vector = vx::xorIntVector(static_cast<int>(ch), cause);
                ASSERT_EQ(vx::vxXorIntConnect(static_cast<int>(ch), cause,
                                              reinterpret_cast<VOIDFUNCPTR>(dmatest::countCause), vector),
                          OK);
                ASSERT_EQ(vx::vxXorIntEnable(static_cast<int>(ch), cause), OK);
            }
        }
    }
    void SetUp() override { vx::xorEngineReset(); }
    void TearDown() override { vx::xorEngineReset(); }

    static int completions(unsigned ch) { return deliveries(vx::xorCompletionLine(ch)); }
    static int causeCount(unsigned ch, int cause) { return deliveries(vx::xorIntVector(static_cast<int>(ch), cause)); }
    // Polls instead of reading the state once, so the tests assume no order between the
    // interrupt's delivery and the channel turning idle.
    static bool idle(unsigned ch)
    {
        return boardtest::eventually([ch] { return vx::mvXorStateGet(ch) == MV_IDLE; });
    }

    // Runs the chain on `ch` as `type` and waits for its end of chain.
    static void runChain(unsigned ch, MV_XOR_TYPE type, UINT32 firstDesc)
    {
        // Read before the start, since a short chain may complete before the next statement runs.
        // A failed ASSERT here leaves only this helper; the calling test still goes on to its own
        // checks.
        int before = completions(ch);
        ASSERT_EQ(vx::mvXorTransfer(ch, type, firstDesc), MV_OK);
        ASSERT_TRUE(delivered(vx::xorCompletionLine(ch), before + 1));
        EXPECT_TRUE(idle(ch));
    }
};

void setSources(MV_XOR_DESC& d, const UINT32* sources, unsigned count)
{
    // Walks eight address words from srcAdd0, so the descriptor must keep its source fields
    // adjacent and in order. Unused slots are cleared.
    UINT32* slots = &d.srcAdd0;
    for (unsigned j = 0; j < 8; ++j) {
        slots[j] = j < count ? sources[j] : 0;
    }
    // One enable bit per source, from bit 0 up: three sources give (1 << 3) - 1 = 7. The count
    // must lie between 1 and 8.
    d.descCommand = (1u << count) - 1;
}

TEST_F(XorEngine, ChainOfThirtyTwoXorsOfOneToEightSourcesMatchesTheProcessor)
{
    constexpr unsigned kOps = 32;
    constexpr UINT32 kLength = 4096 + 24;
    // Room for the worst case of eight sources and a destination per operation. The counts run 1
    // to 8 four times, so 144 sources and 32 destinations use 176 of the 288 blocks.
    DmaMemory mem(kOps * 9 * kLength + kOps * sizeof(MV_XOR_DESC) + 128);
    auto* chain = mem.at<MV_XOR_DESC>(0);
    // Data starts behind the descriptor array, and each block is carved off by advancing this
    // offset.
    UINT32 offset = kOps * sizeof(MV_XOR_DESC);
    std::vector<std::vector<UINT8>> expected(kOps);
    std::vector<UINT8*> dests(kOps);
    for (unsigned i = 0; i < kOps; ++i) {
        unsigned count = 1 + i % 8;
        UINT32 sources[8];
        expected[i].assign(kLength, 0);
        for (unsigned j = 0; j < count; ++j) {
            UINT8* s = mem.bytes() + offset;
            // The seed differs for every source, for example 17 for operation 2, source 1, so a
            // swapped or repeated source changes the result.
            dmatest::fillPattern(s, kLength, i * 8 + j);
            for (UINT32 b = 0; b < kLength; ++b) {
                expected[i][b] ^= s[b];
            }
            sources[j] = mem.physAt(offset);
            offset += kLength;
        }
        dests[i] = mem.bytes() + offset;
        offset += kLength;
        chain[i] = MV_XOR_DESC{};
        chain[i].status = kXorDescOwned;
        chain[i].byteCnt = kLength;
        chain[i].phyDestAdd = mem.phys(dests[i]);
        // A zero next pointer ends the chain; the other descriptors link to their neighbour by
        // physical address.
        chain[i].phyNextDescPtr = i + 1 < kOps ? mem.phys(&chain[i + 1]) : 0;
        setSources(chain[i], sources, count);
    }

    runChain(2, MV_XOR, mem.phys(&chain[0]));

    for (unsigned i = 0; i < kOps; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(chain[i].status, kXorDescSuccess);
        EXPECT_EQ(memcmp(dests[i], expected[i].data(), kLength), 0);
    }
    // After the end of the chain the register still names the last descriptor processed, not the
    // zero that followed it.
    EXPECT_EQ(vx::read32(xorCurrentDescriptorReg(2)), mem.phys(&chain[kOps - 1]));
}

TEST_F(XorEngine, DestinationMayBeOneOfTheSources)
{
    DmaMemory mem(0x4000);
    UINT8* a = mem.bytes() + 0x1000;
    UINT8* b = mem.bytes() + 0x2000;
    dmatest::fillPattern(a, 0x1000, 1);
    dmatest::fillPattern(b, 0x1000, 2);
    // Worked out before the transfer, because the engine overwrites b, which is also a source.
    std::vector<UINT8> expected(0x1000);
    for (int i = 0; i < 0x1000; ++i) {
        expected[i] = a[i] ^ b[i];
    }
    auto* d = mem.at<MV_XOR_DESC>(0);
    *d = MV_XOR_DESC{};
    d->status = kXorDescOwned;
    d->byteCnt = 0x1000;
    d->phyDestAdd = mem.phys(b);
    UINT32 sources[] = {mem.phys(a), mem.phys(b)};
    setSources(*d, sources, 2);

    runChain(0, MV_XOR, mem.phys(d));

    EXPECT_EQ(memcmp(b, expected.data(), 0x1000), 0);
}

TEST_F(XorEngine, SourceOverlappingTheDestinationIsReadBeforeItIsWritten)
{
    // One stretch, whose sources are all read before it is written.
    constexpr UINT32 kLength = 0x800;
    DmaMemory mem(0x4000);
    UINT8* a = mem.bytes() + 0x1000;
    UINT8* b = mem.bytes() + 0x2000;
    // The extra 0x40 bytes cover the larger shift, so the destination stays inside the filled
    // area.
    dmatest::fillPattern(a, kLength + 0x40, 5);
    dmatest::fillPattern(b, kLength, 6);
    // With a shift of 0x10 the destination's first byte is a[0x10]. An engine that wrote each byte
    // before reading the next would feed the result of byte 0 into byte 16.
    for (UINT32 shift : {0x10u, 0x24u}) {
        SCOPED_TRACE(shift);
        UINT8* dest = a + shift;
        // Taken from the current contents of a on each pass: the first run has already changed
        // them, and the second needs no fresh pattern.
        std::vector<UINT8> expected(kLength);
        for (UINT32 i = 0; i < kLength; ++i) {
            expected[i] = a[i] ^ b[i];
        }
        auto* d = mem.at<MV_XOR_DESC>(0);
        *d = MV_XOR_DESC{};
        d->status = kXorDescOwned;
        d->byteCnt = kLength;
        d->phyDestAdd = mem.phys(dest);
        UINT32 sources[] = {mem.phys(a), mem.phys(b)};
        setSources(*d, sources, 2);

        runChain(0, MV_XOR, mem.phys(d));

        EXPECT_EQ(memcmp(dest, expected.data(), kLength), 0);
    }
}

TEST_F(XorEngine, CopyOperationCopiesTheFirstSourceFromAShortDescriptor)
{
    DmaMemory mem(0x3000);
    dmatest::fillPattern(mem.bytes() + 0x1000, 0x1000, 3);
    // A copy needs only the first 32 bytes of a descriptor.
    auto* d = mem.at<MV_CRC_DMA_DESC>(0x1000 - sizeof(MV_CRC_DMA_DESC));
    *d = {kXorDescOwned, 0, 0, 0, 0x1000, mem.physAt(0x2000), mem.physAt(0x1000), 0};

    runChain(1, MV_DMA, mem.phys(d));

    EXPECT_EQ(d->status, kXorDescSuccess);
    EXPECT_EQ(memcmp(mem.bytes() + 0x1000, mem.bytes() + 0x2000, 0x1000), 0);
}

TEST_F(XorEngine, MemoryInitialisationRepeatsTheLowThenTheHighWord)
{
    // 4100 is 512 patterns of eight bytes and four bytes more, so the fill has to stop after a low
    // word.
    constexpr UINT32 kSize = 4100; // not a whole number of patterns
    DmaMemory mem(0x2000);
    int before = completions(3);
    // The high word is passed before the low one, yet the low one comes first in memory. Starting
    // at offset 8 leaves room for a guard byte in front.
    ASSERT_EQ(vx::mvXorMemInit(3, mem.physAt(8), kSize, 0x22222222, 0x11111111), MV_OK);
    ASSERT_TRUE(delivered(vx::xorCompletionLine(3), before + 1));
    EXPECT_TRUE(idle(3));

    UINT64 word = 0;
    memcpy(&word, mem.bytes() + 8, 8);
    EXPECT_EQ(word, 0x2222222211111111ull);
    const UINT8 pattern[] = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22};
    for (UINT32 i = 0; i < kSize; ++i) {
        ASSERT_EQ(mem.bytes()[8 + i], pattern[i % 8]) << i;
    }
    // The bytes on either side of the fill must keep their zeros, which relies on DmaMemory
    // starting out cleared.
    EXPECT_EQ(mem.bytes()[8 + kSize], 0);
    EXPECT_EQ(mem.bytes()[7], 0);
}

TEST_F(XorEngine, FaultsEndTheChainWithTheirCause)
{
    // One fault: the descriptor status and source to use, the cause expected, and whether the
    // fault has to be injected because the descriptor itself would not provoke it.
    struct Case {
        const char* what;
        int cause;
        UINT32 status;
        UINT32 source;
        bool injected;
    };
    DmaMemory mem(0x3000);
    const Case cases[] = {{"descriptor not owned", kXorCauseOwnership, 0, mem.physAt(0x1000), false},
                          {"source not memory", kXorCauseAddressDecode, kXorDescOwned, kNotMemory, false},
                          {"access protection", kXorCauseAccessProtect, kXorDescOwned, mem.physAt(0x1000), true},
                          {"write protection", kXorCauseWriteProtect, kXorDescOwned, mem.physAt(0x1000), true},
                          {"parity", kXorCauseParity, kXorDescOwned, mem.physAt(0x1000), true},
                          {"crossbar", kXorCauseCrossbar, kXorDescOwned, mem.physAt(0x1000), true}};
    auto* d = mem.at<MV_XOR_DESC>(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *d = MV_XOR_DESC{};
        d->status = c.status;
        d->byteCnt = 0x100;
        d->phyDestAdd = mem.physAt(0x2000);
        UINT32 sources[] = {c.source};
        setSources(*d, sources, 1);
        // The injection applies to the next transfer, so it is requested before the channel
        // starts.
        if (c.injected) {
            vx::xorEngineFailNext(0, c.cause);
        }
        int errorsBefore = causeCount(0, c.cause);
        int completionsBefore = completions(0);

        // Starting succeeds even for a faulty descriptor; the fault shows up later as an
        // interrupt.
        ASSERT_EQ(vx::mvXorTransfer(0, MV_XOR, mem.phys(d)), MV_OK);

        ASSERT_TRUE(delivered(vx::xorIntVector(0, c.cause), errorsBefore + 1));
        EXPECT_TRUE(idle(0));
        // A fault ends the chain without an end-of-chain interrupt. The count is compared only
        // after the channel is idle, when the chain is over.
        EXPECT_EQ(completions(0), completionsBefore);
        EXPECT_EQ(vx::read32(xorErrorCauseReg(0)), static_cast<UINT32>(c.cause));
        EXPECT_EQ(d->status & kXorDescSuccess, 0u);
    }
    // All cases reuse the same descriptor, so one check after the loop does for the last of them.
    EXPECT_EQ(vx::read32(xorErrorAddressReg(0)), mem.phys(d));
}

TEST_F(XorEngine, OversizedDescriptorIsAnAddressDecodeError)
{
    DmaMemory mem(0x1000);
    auto* d = mem.at<MV_XOR_DESC>(0);
    *d = MV_XOR_DESC{};
    d->status = kXorDescOwned;
    // One byte over the limit. The count sits in the descriptor, so mvXorTransfer accepts the call
    // and the engine reports the error, whereas mvXorMemInit refuses the same size as a bad
    // parameter.
    d->byteCnt = kXorMaxTransfer + 1;
    int before = causeCount(1, kXorCauseAddressDecode);
    ASSERT_EQ(vx::mvXorTransfer(1, MV_XOR, mem.phys(d)), MV_OK);
    ASSERT_TRUE(delivered(vx::xorIntVector(1, kXorCauseAddressDecode), before + 1));
    EXPECT_EQ(vx::read32(xorErrorAddressReg(0)), mem.phys(d));
}

TEST_F(XorEngine, HeldChannelShowsItsStateAndStopsWithTheStoppedCause)
{
    DmaMemory mem(0x1000);
    auto* d = mem.at<MV_CRC_DMA_DESC>(0);
    *d = {kXorDescOwned, 0, 0, 0, 0x100, mem.physAt(0x200), mem.physAt(0x100), 0};
    // Held before the start, since a copy of 0x100 bytes could otherwise finish before its active
    // state is read.
    vx::xorEngineHold(2, true);
    ASSERT_EQ(vx::mvXorTransfer(2, MV_DMA, mem.phys(d)), MV_OK);
    EXPECT_EQ(vx::mvXorStateGet(2), MV_ACTIVE);
    EXPECT_EQ(vx::mvXorActivationGet(2) & kXorStateMask, kXorStateActive);
    // A second start on an active channel is refused, and the checks that follow show the first
    // transfer still in place.
    EXPECT_EQ(vx::mvXorTransfer(2, MV_DMA, mem.phys(d)), MV_BUSY);
    ASSERT_EQ(vx::mvXorCommandSet(2, MV_PAUSE), MV_OK);
    EXPECT_EQ(vx::mvXorActivationGet(2) & kXorStateMask, kXorStatePaused);
    ASSERT_EQ(vx::mvXorCommandSet(2, MV_RESTART), MV_OK);
    EXPECT_EQ(vx::mvXorStateGet(2), MV_ACTIVE);

    int before = causeCount(2, kXorCauseStopped);
    ASSERT_EQ(vx::mvXorCommandSet(2, MV_STOP), MV_OK);
    ASSERT_TRUE(delivered(vx::xorIntVector(2, kXorCauseStopped), before + 1));
    EXPECT_TRUE(idle(2));
    // A stopped transfer leaves its descriptor owned by the engine, neither completed nor marked
    // as failed.
    EXPECT_EQ(d->status, kXorDescOwned);
}

TEST_F(XorEngine, ShortDescriptorEndsTheChainWithBytesLeft)
{
    DmaMemory mem(0x3000);
    auto* d = mem.at<MV_CRC_DMA_DESC>(0);
    *d = {kXorDescOwned, 0, 0, 0, 0x1000, mem.physAt(0x2000), mem.physAt(0x1000), 0};
    // Makes the next descriptor on channel 3 end with 64 bytes left. The chain still reports its
    // end, so runChain works unchanged, but the descriptor is not marked successful.
    vx::xorEngineShortNext(3, 64);

    runChain(3, MV_DMA, mem.phys(d));

    EXPECT_EQ(vx::mvXorByteCountGet(3), kXorBytesLeft | 64);
    EXPECT_EQ(d->status & kXorDescSuccess, 0u);
    // Setting the source burst limit also drops the bytes-left flag from the count that is read
    // back.
    ASSERT_EQ(vx::xorSetSrcBurstLimit(3, 4), MV_OK);
    EXPECT_EQ(vx::mvXorByteCountGet(3) & kXorBytesLeft, 0u);
}

// Puts the offset into the value, so offset 0x10 reads 0xA5000010 and a word copied from the wrong
// place shows.
UINT32 pcieRegister(void*, UINT32 offset, unsigned) { return 0xA5000000 | offset; }
void pcieRegisterWrite(void*, UINT32, UINT32, unsigned) {}

// The engines with a state folder, for the SPI flash's image.
class XorEngineWindows : public XorEngine {
protected:
    void SetUp() override
    {
        XorEngine::SetUp();
        mState = teststate::makeTempFolder("xor");
        // Stops before the configuration is pointed at an empty path. TearDown still runs after a
        // failure here.
        ASSERT_FALSE(mState.empty());
        vx::PlatformConfig config = mSaved;
        config.stateDir = mState;
        vx::platformConfigSet(config);
    }
    void TearDown() override
    {
        // The saved configuration returns before the folder goes, so the platform is not left set
        // to a removed path.
        vx::platformConfigSet(mSaved);
        std::error_code ignored;
        std::filesystem::remove_all(mState, ignored);
        XorEngine::TearDown();
    }

    // Captured when the fixture is constructed, ahead of SetUp, so it holds the settings from
    // before the test.
    vx::PlatformConfig mSaved = vx::platformConfig();
    std::string mState;
};

// Copies whose source lies in the SoC's windows: the SPI flash's reads the
// flash; a PCIe port's memory window reads the registers of the device
// placed there, and all ones past them.
TEST_F(XorEngineWindows, CopiesReadTheSpiFlashAndPcieMemoryWindows)
{
    MV_SFLASH_INFO flash{};
    ASSERT_EQ(vx::mvSFlashInit(&flash), MV_OK);
    std::vector<UINT8> flashBytes(0x1000);
    dmatest::fillPattern(flashBytes.data(), UINT32(flashBytes.size()), 5);
    ASSERT_EQ(vx::mvSFlashSectorErase(&flash, 1), MV_OK);
    // Writes at the start of sector 1, the sector just erased.
    ASSERT_EQ(vx::mvSFlashBlockWr(&flash, kSpiFlashSectorSize, flashBytes.data(), UINT32(flashBytes.size())), MV_OK);
    // The device covers half of the 0x1000 bytes copied: offset 0x7FC reads 0xA50007FC, and 0x800
    // reads all ones.
    constexpr UINT32 kRegisters = 0x800;
    ASSERT_EQ(vx::regBusAttach({"PCIe device", kPcieMemoryBase, kRegisters, nullptr, pcieRegister, pcieRegisterWrite}),
              OK);

    DmaMemory mem(0x3000);
    auto* d = mem.at<MV_CRC_DMA_DESC>(0);
    *d = {kXorDescOwned, 0, 0, 0, 0x1000, mem.physAt(0x1000), flash.baseAddr + kSpiFlashSectorSize, 0};
    runChain(0, MV_DMA, mem.phys(d));
    EXPECT_EQ(d->status, kXorDescSuccess);
    EXPECT_EQ(memcmp(mem.bytes() + 0x1000, flashBytes.data(), flashBytes.size()), 0);

    *d = {kXorDescOwned, 0, 0, 0, 0x1000, mem.physAt(0x2000), kPcieMemoryBase, 0};
    // The descriptor was filled in again first, because the previous copy replaced its owned
    // status, and one that is not owned ends in a fault.
    runChain(0, MV_DMA, mem.phys(d));
    EXPECT_EQ(d->status, kXorDescSuccess);
    const auto* words = mem.at<UINT32>(0x2000);
    for (UINT32 at = 0; at < 0x1000; at += 4) {
        ASSERT_EQ(words[at / 4], at < kRegisters ? (0xA5000000 | at) : 0xFFFFFFFF) << "offset " << at;
    }
    EXPECT_EQ(vx::regBusDetach(kPcieMemoryBase), OK);
}

TEST_F(XorEngine, LibraryRefusesBadArguments)
{
    // Channels run from 0 to 3, so 4 is the first one refused. Bad arguments are reported by the
    // return value, without an interrupt.
    EXPECT_EQ(vx::mvXorTransfer(4, MV_XOR, 0x1000), MV_BAD_PARAM);
    EXPECT_EQ(vx::mvXorTransfer(0, MV_XOR, 0), MV_BAD_PARAM);
    EXPECT_EQ(vx::mvXorMemInit(0, 0x1000, kXorMaxTransfer + 1, 0, 0), MV_BAD_PARAM);
    EXPECT_EQ(vx::mvXorOverrideSet(0, 10, 0, TRUE), MV_BAD_PARAM);
    EXPECT_EQ(vx::mvXorOverrideSet(0, 8, 4, TRUE), MV_BAD_PARAM);
    EXPECT_EQ(vx::xorSetDstBurstLimit(0, 5), MV_BAD_PARAM);
    // This call returns a state and not a status, so a bad channel gets a state value of its own.
    EXPECT_EQ(vx::mvXorStateGet(4), MV_UNDEFINED_STATE);
}

} // namespace
