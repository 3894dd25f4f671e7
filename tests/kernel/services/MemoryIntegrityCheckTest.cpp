// The memory integrity check on the kernel's own "/AMIT" region, with the
// corruptions its error-injection word makes before a run.
#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

#include "abi/sharedMemoryIds.h"
#include "kernel/services/amitHistory.h"
#include "kernel/services/hibernation.h"
#include "kernel/services/memoryIntegrityCheck.h"
#include "kernel/services/sharedMemoryRegions.h"
#include "platform/vx/ioLib.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"

namespace {

// Each test starts with no injection, no log file and the journals marked as restored, and ends
// with the result and the marks put back, because these are globals of the kernel that the next
// test would otherwise inherit.
class MemoryIntegrity : public ::testing::Test {
protected:
    void SetUp() override
    {
        kstest::bootKernelChannel();
        (void)vx::remove(kAmitLogFile);
        AmitErrorInject = 0;
        setHibernationDone(1); // the journals count as restored: the pattern should be there
    }
    void TearDown() override
    {
        AmitErrorInject = 0;
        amitResult = kAmitDramInvalid;
        setHibernationDone(0);
    }

    // One run; what it printed.
    static std::string run(int inject)
    {
        // The word is cleared again inside the captured call, straight after the check, so that
        // one injection cannot reach a later run.
        AmitErrorInject = inject;
        return testconsole::consoleOf([&] {
            vxUtilAMIT();
            AmitErrorInject = 0;
        });
    }

    static std::string history() { return teststate::hostRead(kstest::stateFolder() + "/state/bd0/amitLog"); }

    // Points into the live region, so what it shows changes with the next run; a test that needs
    // the values of one moment copies the struct.
    static const AMIT_Hdr* header(UINT32 offset)
    {
        return reinterpret_cast<const AMIT_Hdr*>(uintptr_t(smGetVirtAddr(SM_ID_AMIT) + offset));
    }
};

struct AmitCase {
    // Becomes the last part of the gtest name, so it has to be unique and made of letters and
    // digits.
    const char* name;
    int inject;
    char result;
    const char* printed;
};

class MemoryIntegrityResults : public MemoryIntegrity, public testing::WithParamInterface<AmitCase> {};

// The first run leaves a good pattern whatever an earlier test did to the region, the second
// damages and judges it, and the third proves that the second also repaired it.
TEST_P(MemoryIntegrityResults, NameWhatWasDamagedAndTheNextRunFindsItRepaired)
{
    const AmitCase& c = GetParam();
    run(0);
    std::string text = run(c.inject);
    EXPECT_EQ(amitResult, c.result) << text;
    EXPECT_EQ(amitFailed() != 0, c.result != kAmitAllPass);
    EXPECT_NE(text.find(c.printed), std::string::npos) << text;
    // Holds straight after the damaged run: both header copies are equal again, even where the
    // injection changed just one.
    EXPECT_EQ(memcmp(header(kAmitHdr1Offset), header(kAmitHdr2Offset), sizeof(AMIT_Hdr)), 0);

    text = run(0);
    EXPECT_EQ(amitResult, kAmitAllPass) << text;
    // The first character belongs to the preparing run, whose result depends on what the region
    // held before, so it is skipped. For FiveWords the rest is "0.".
    EXPECT_EQ(history().substr(1), std::string({c.result, kAmitAllPass}));
}

constexpr int words(int n) { return n; }
// The helpers below put a bit number, not a mask, into their own part of the injection word:
// hdr1Magic(3) | hdr2Magic(4) is 0xC0000 | 0x2000000 = 0x20C0000. Bit number 0 gives the same word
// as leaving the part out.
constexpr int hdr1Start(int bit) { return bit << 8; }
constexpr int hdr2Start(int bit) { return bit << 13; }
constexpr int hdr1Magic(int bit) { return bit << 18; }
constexpr int hdr2Magic(int bit) { return bit << 23; }
// With these two bits the flipped starts of BothValidApart still leave each header valid;
// FirstStartFlipped, without them, loses its first header.
constexpr int bothSums = (1 << 28) | (1 << 29);

INSTANTIATE_TEST_SUITE_P(
    Injections, MemoryIntegrityResults,
    testing::Values(AmitCase{"Intact", 0, '.', "AMIT Found Both Headers Match and the Memory Pattern is Valid"},
                    AmitCase{"FiveWords", words(5), '0', "Num of Mismatches:     5"},
                    AmitCase{"TwelveWords", words(12), '1', "CORRUPTION OF MEMORY FROM PREVIOUS BOOT IS LIKELY"},
                    AmitCase{"HundredWords", words(100), 'X', "Num of Mismatches:   100"},
                    AmitCase{"MirrorMagicFlipped", hdr2Magic(3), '*', "First   AMIT Header is Valid"},
                    AmitCase{"FirstStartFlipped", hdr1Start(4), '*', "Second  AMIT Header is Valid"},
                    AmitCase{"BothMagicsFlippedAlike", hdr1Magic(3) | hdr2Magic(3), '=',
                             "AMIT Hdr-Mirror matches, but is not valid"},
                    AmitCase{"BothMagicsFlippedApart", hdr1Magic(3) | hdr2Magic(4), '_',
                             "Neither AMIT Header is Valid"},
                    AmitCase{"BothValidApart", hdr1Start(1) | hdr2Start(2) | bothSums, '@',
                             "Both    AMIT Headers are Valid (Yet, they do not match!  Not Trust-able)"}),
    [](const testing::TestParamInfo<AmitCase>& info) { return std::string(info.param.name); });

TEST_F(MemoryIntegrity, ColdRunIsRecordedAndEstablishesThePattern)
{
    run(0);
    setHibernationDone(0); // this boot's journal memory did not survive
    // Twelve damaged words would give '1' on a warm run. Here the result stays kAmitDramInvalid,
    // which amitFailed does not count as a failure.
    std::string text = run(words(12));
    EXPECT_EQ(amitResult, kAmitDramInvalid) << text;
    EXPECT_EQ(amitFailed(), 0);
    EXPECT_NE(text.find("AMIT Pattern Established"), std::string::npos) << text;
    EXPECT_EQ(history().substr(1), "o");
    setHibernationDone(1);
    run(0);
    EXPECT_EQ(amitResult, kAmitAllPass);
}

// The headers survived but no word of the pattern did: the injection finds
// nothing left to corrupt, and the run ends with the damage it found.
TEST_F(MemoryIntegrity, AnInjectionIntoAPatternWithNoIntactWordEnds)
{
    run(0);
    const AMIT_Hdr h = *header(kAmitHdr1Offset);
    auto* pattern = reinterpret_cast<UINT32*>(uintptr_t(smGetVirtAddr(SM_ID_AMIT) + kAmitPatternOffset));
    for (UINT32 i = 0; i < kAmitPatternWords; ++i) {
        // The expected word is val_start + i * val_step, and a complement never equals its
        // original: an expected 0x18 is stored as 0xFFFFFFE7.
        pattern[i] = ~(h.val_start + i * h.val_step);
    }
    // Shared and captured by value, because the detached thread may outlive this test's locals.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread([ended] {
        run(words(5));
        *ended = true;
    }).detach(); // left behind only when the run never ends, which fails the test
    ASSERT_TRUE(testwait::eventually([&] { return ended->load(); }, std::chrono::seconds(120)));
    EXPECT_EQ(amitResult, kAmitCorruptPattern);
}

TEST_F(MemoryIntegrity, HistoryKeepsTheNewestFourThousandCharacters)
{
    ASSERT_EQ(amitHistoryWrite(std::string(kAmitHistoryMax, 'a').c_str(), kAmitHistoryMax), kAmitHistoryMax);
    ASSERT_GE(amitHistoryExtend("xy"), 0);
    EXPECT_EQ(history(), std::string(kAmitHistoryMax - 2, 'a') + "xy");
}

TEST(AmitHistoryAppend, DropsTheOldestToStayBelowTheLimit)
{
    struct Case {
        const char* before;
        const char* text;
        const char* after;
    };
    // Five bytes hold four characters and the terminator. "abcd" with "ef" loses its two oldest;
    // "uvwxyz" is too long by itself, so "ab" goes and then its own first two characters.
    for (const Case& c : {Case{"abc", "d", "abcd"}, Case{"abcd", "ef", "cdef"}, Case{"ab", "uvwxyz", "wxyz"}}) {
        char buffer[5] = {};
        strcpy(buffer, c.before);
        EXPECT_EQ(amitHistoryAppend(buffer, sizeof(buffer), c.text), int(strlen(c.after)));
        EXPECT_STREQ(buffer, c.after);
    }
}

} // namespace
