/*
 * Runs the IDMA engine through its driver calls and checks the copied bytes, the latched causes
 * and the interrupts delivered. A transfer is set up with mvIdmaCtrlLowSet and started with
 * mvIdmaTransfer. It ends on its own time, so a test notes a delivery count first and then waits
 * for the count to rise. The counting handlers are connected once for the suite and the counts run
 * on from test to test, so only the difference from the earlier count means anything. The engine
 * itself is reset around each test.
 */
#include <gtest/gtest.h>
#include <vector>

#include "platform/board/idmaEngine.h"
#include "platform/board/regBus.h"
#include "platform/board/socDma.h"
#include "platform/board/socIntConnect.h"
#include "tests/support/DmaTestSupport.h"

namespace {

using namespace vx;

using dmatest::delivered;
using dmatest::deliveries;
using dmatest::DmaMemory;

// Block mode, incrementing addresses, 128-byte bursts.
constexpr UINT32 kBlockMode = 0x80000000 | kIdmaNonChainMode | (kIdmaBurst128 << kIdmaSrcBurstShift) | kIdmaBurst128;
// With the non-chain bit cleared, the engine takes its work from descriptors in memory.
constexpr UINT32 kChainMode = kBlockMode & ~kIdmaNonChainMode;
// SetUpTestSuite connects a counter for the causes listed here, so a test that waits on a cause
// needs it in this list.
constexpr int kCauses[] = {kIdmaCauseCompletion,   kIdmaCauseAddressMiss, kIdmaCauseAccessProtect,
                           kIdmaCauseWriteProtect, kIdmaCauseOwnership,   kIdmaCauseEndOfTransfer,
                           kIdmaCauseDataParity};
// RAM the platform never hands out in these tests: nothing is there.
constexpr UINT32 kNotMemory = static_cast<UINT32>(vx::kDynamicTop - 0x1000);

class IdmaEngine : public ::testing::Test {
protected:
    // Connecting comes before enabling, so an enabled cause has its handler in place.
    static void SetUpTestSuite()
    {
        for (unsigned ch = 0; ch < kIdmaChannelCount; ++ch) {
            dmatest::watchLine(vx::idmaCompletionLine(ch));
            for (int cause : kCauses) {
                int vector = vx::idmaIntVector(static_cast<int>(ch), cause);
                ASSERT_EQ(vx::vxIdmaIntConnect(static_cast<int>(ch), cause,
                                               reinterpret_cast<VOIDFUNCPTR>(dmatest::countCause), vector),
                          OK);
                ASSERT_EQ(vx::vxIdmaIntEnable(static_cast<int>(ch), cause), OK);
            }
        }
    }
    // A test may leave a channel held or causes latched, and relies on these resets to keep that
    // from the next test.
    void SetUp() override { vx::idmaEngineReset(); }
    void TearDown() override { vx::idmaEngineReset(); }

    static int completions(unsigned ch) { return deliveries(vx::idmaCompletionLine(ch)); }
    static int causeCount(unsigned ch, int cause) { return deliveries(vx::idmaIntVector(static_cast<int>(ch), cause)); }
    // Polls instead of looking once, so a channel that goes idle shortly after its interrupt still
    // passes.
    static bool idle(unsigned ch)
    {
        return boardtest::eventually([ch] { return vx::mvIdmaStateGet(ch) == MV_IDLE; });
    }
};

TEST_F(IdmaEngine, BlockTransferCopiesByPhysicalAddressAndAnnouncesCompletion)
{
    constexpr UINT32 kSize = 0x100003; // several pieces and an odd tail
    DmaMemory src(kSize);
    DmaMemory dst(kSize);
    dmatest::fillPattern(src.bytes(), kSize, 1);
    // Noted before the start, as the completion may be counted before mvIdmaTransfer returns.
    int before = completions(1);

    ASSERT_EQ(vx::mvIdmaCtrlLowSet(1, kBlockMode), MV_OK);
    ASSERT_EQ(vx::mvIdmaTransfer(1, src.physAt(0), dst.physAt(0), kSize, 0), MV_OK);

    ASSERT_TRUE(delivered(vx::idmaCompletionLine(1), before + 1));
    EXPECT_TRUE(idle(1));
    EXPECT_EQ(memcmp(src.bytes(), dst.bytes(), kSize), 0);
    // The cause bits stay latched after the interrupt has been delivered, until mvIdmaCauseClear
    // takes them away one cause at a time.
    UINT32 causes = vx::read32(kIdmaIntCauseReg);
    EXPECT_NE(causes & idmaCauseBit(1, kIdmaCauseCompletion), 0u);
    EXPECT_NE(causes & idmaCauseBit(1, kIdmaCauseEndOfTransfer), 0u);
    vx::mvIdmaCauseClear(1, kIdmaCauseCompletion);
    EXPECT_EQ(vx::read32(kIdmaIntCauseReg) & idmaCauseBit(1, kIdmaCauseCompletion), 0u);
    EXPECT_EQ(vx::mvIdmaByteCountGet(1) & kIdmaBytesLeft, 0u);
}

TEST_F(IdmaEngine, ChainModeWorksThroughEveryDescriptor)
{
    DmaMemory mem(0x10000);
    // The descriptors sit at the start of the same DMA memory as the data, since the engine
    // reaches them by physical address too.
    auto* chain = mem.at<MV_DMA_DESC>(0);
    // The pieces lie end to end, 100 + 4096 + 1 = 4197 bytes, so the source ends at 0x2065, well
    // below the destination at 0x8000, and one memcmp covers all three.
    const UINT32 sizes[] = {100, 4096, 1};
    UINT32 srcAt = 0x1000;
    UINT32 dstAt = 0x8000;
    for (int i = 0; i < 3; ++i) {
        dmatest::fillPattern(mem.bytes() + srcAt, sizes[i], 10 + i);
        // A next address of 0 ends the chain, so only the third descriptor has it.
        chain[i] = {sizes[i], mem.physAt(srcAt), mem.physAt(dstAt), i < 2 ? mem.phys(&chain[i + 1]) : 0};
        srcAt += sizes[i];
        dstAt += sizes[i];
    }
    int before = completions(0);

    ASSERT_EQ(vx::mvIdmaCtrlLowSet(0, kChainMode), MV_OK);
    // Source, destination and size are 0 because the descriptors supply them.
    ASSERT_EQ(vx::mvIdmaTransfer(0, 0, 0, 0, mem.phys(&chain[0])), MV_OK);

    ASSERT_TRUE(delivered(vx::idmaCompletionLine(0), before + 1));
    EXPECT_EQ(memcmp(mem.bytes() + 0x1000, mem.bytes() + 0x8000, 100 + 4096 + 1), 0);
    EXPECT_EQ(vx::read32(idmaCurrentDescriptorReg(0)), mem.phys(&chain[2]));
}

TEST_F(IdmaEngine, HeldSourceRepeatsOneBurstAsAFill)
{
    DmaMemory mem(0x4000);
    UINT8* pattern = mem.bytes();
    for (int i = 0; i < 16; ++i) {
        pattern[i] = static_cast<UINT8>(0xA0 + i);
    }
    // The old burst code is masked out first, as ORing the new one over it would mix the two. With
    // the source address held, each burst reads the same 16 bytes.
    UINT32 mode = (kBlockMode & ~kIdmaSrcBurstMask) | kIdmaSrcHold | (kIdmaBurst16 << kIdmaSrcBurstShift);
    int before = completions(2);

    ASSERT_EQ(vx::mvIdmaCtrlLowSet(2, mode), MV_OK);
    ASSERT_EQ(vx::mvIdmaTransfer(2, mem.physAt(0), mem.physAt(0x1000), 0x1000, 0), MV_OK);

    ASSERT_TRUE(delivered(vx::idmaCompletionLine(2), before + 1));
    for (UINT32 i = 0; i < 0x1000; ++i) {
        // The byte at offset 0x25, for example, is 37 % 16 = 5 into the pattern and must be 0xA5.
        ASSERT_EQ(mem.bytes()[0x1000 + i], 0xA0 + i % 16) << i;
    }
}

TEST_F(IdmaEngine, ErrorsLatchTheirCauseAndNoCompletion)
{
    // An address miss comes about by itself when the destination has no memory behind it; the
    // other causes have to be injected.
    struct Case {
        int cause;
        bool injected;
    };
    const Case cases[] = {{kIdmaCauseAddressMiss, false},
                          {kIdmaCauseAccessProtect, true},
                          {kIdmaCauseWriteProtect, true},
                          {kIdmaCauseOwnership, true},
                          {kIdmaCauseDataParity, true}};
    DmaMemory mem(0x2000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        int errorsBefore = causeCount(3, c.cause);
        int completionsBefore = completions(3);
        if (c.injected) {
            vx::idmaEngineFailNext(3, c.cause);
        }
        UINT32 dst = c.injected ? mem.physAt(0x1000) : kNotMemory;
        ASSERT_EQ(vx::mvIdmaCtrlLowSet(3, kBlockMode), MV_OK);
        ASSERT_EQ(vx::mvIdmaTransfer(3, mem.physAt(0), dst, 0x100, 0), MV_OK);

        ASSERT_TRUE(delivered(vx::idmaIntVector(3, c.cause), errorsBefore + 1));
        EXPECT_TRUE(idle(3));
        EXPECT_EQ(completions(3), completionsBefore);
        // The register holds the number of the cause, not a bit mask.
        EXPECT_EQ(vx::read32(kIdmaErrorSelectReg), static_cast<UINT32>(c.cause));
        if (!c.injected) {
            EXPECT_EQ(vx::mvIdmaErrorAddressGet(), kNotMemory);
        }
    }
}

TEST_F(IdmaEngine, HeldTransferStaysActiveAndPausesResumesAndStops)
{
    DmaMemory mem(0x2000);
    // Holding the channel keeps the transfer from finishing, so the states below can be checked
    // without racing the engine.
    vx::idmaEngineHold(0, true);
    ASSERT_EQ(vx::mvIdmaCtrlLowSet(0, kBlockMode), MV_OK);
    ASSERT_EQ(vx::mvIdmaTransfer(0, mem.physAt(0), mem.physAt(0x1000), 0x1000, 0), MV_OK);
    EXPECT_EQ(vx::mvIdmaStateGet(0), MV_ACTIVE);
    EXPECT_EQ(vx::mvIdmaTransfer(0, mem.physAt(0), mem.physAt(0x1000), 0x1000, 0), MV_BUSY);

    ASSERT_EQ(vx::mvDmaCommandSet(0, MV_PAUSE), MV_OK);
    EXPECT_EQ(vx::mvIdmaStateGet(0), MV_PAUSED);
    ASSERT_EQ(vx::mvDmaCommandSet(0, MV_RESTART), MV_OK);
    EXPECT_EQ(vx::mvIdmaStateGet(0), MV_ACTIVE);

    int before = completions(0);
    ASSERT_EQ(vx::mvDmaCommandSet(0, MV_STOP), MV_OK);
    EXPECT_TRUE(idle(0));
    // A stop ends the transfer without announcing a completion.
    EXPECT_EQ(completions(0), before);
}

TEST_F(IdmaEngine, ShortTransferReportsTheBytesLeft)
{
    DmaMemory mem(0x2000);
    dmatest::fillPattern(mem.bytes(), 0x1000, 5);
    vx::idmaEngineShortNext(1, 100);
    int before = completions(1);
    ASSERT_EQ(vx::mvIdmaCtrlLowSet(1, kBlockMode), MV_OK);
    ASSERT_EQ(vx::mvIdmaTransfer(1, mem.physAt(0), mem.physAt(0x1000), 0x1000, 0), MV_OK);

    ASSERT_TRUE(delivered(vx::idmaCompletionLine(1), before + 1));
    // The flag and the count share one register.
    EXPECT_EQ(vx::mvIdmaByteCountGet(1), kIdmaBytesLeft | 100);
    // 4096 - 100 = 3996 bytes arrive. The last 100 bytes of the destination, from offset 0x1F9C,
    // must not match the source.
    EXPECT_EQ(memcmp(mem.bytes(), mem.bytes() + 0x1000, 0x1000 - 100), 0);
    EXPECT_NE(memcmp(mem.bytes() + 0x1000 - 100, mem.bytes() + 0x2000 - 100, 100), 0);
    // Setting the idle channel up again makes it ready.
    ASSERT_EQ(vx::mvIdmaCtrlLowSet(1, kBlockMode), MV_OK);
    EXPECT_EQ(vx::mvIdmaByteCountGet(1) & kIdmaBytesLeft, 0u);
}

TEST_F(IdmaEngine, LibraryRefusesBadChannelsAndOversizedBlocks)
{
    // Channels run from 0 to 3, so 4 is the first number refused.
    EXPECT_EQ(vx::mvIdmaCtrlLowSet(4, kBlockMode), MV_BAD_PARAM);
    EXPECT_EQ(vx::mvIdmaTransfer(4, 0, 0, 16, 0), MV_BAD_PARAM);
    EXPECT_EQ(vx::mvIdmaTransfer(0, 0, 0, kIdmaMaxTransfer + 1, 0), MV_BAD_PARAM);
    // This call returns a state and not a status, so a bad channel gets a state of its own.
    EXPECT_EQ(vx::mvIdmaStateGet(4), MV_UNDEFINED_STATE);
}

} // namespace
