#include "ixo/eventlog/DiagnosticsScrambler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ixo/eventlog/DiagnosticsUploadManager.h"
#include "ixo/foundation/FlashConfigData.h"
#include "tests/support/TempStateFolder.h"

namespace {

// The settings on a fresh /bd0, encryption on as an unset "encryptdiag" gives.
class ScramblerTest : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        ASSERT_EQ(settings().DeleteConfigFile().value, StatusCode::Success);
        mSaved.swap(uploads().files);
        ASSERT_EQ(uploads().Initialize().value, StatusCode::Success);
        ASSERT_TRUE(uploads().EncryptDiags());
    }
    void TearDown() override
    {
        for (auto* file : uploads().files) {
            delete file;
        }
        uploads().files.swap(mSaved);
        TempStateFolderTest::TearDown();
    }
    static DiagnosticsUploadManager& uploads() { return *DiagnosticsUploadManager::GetInstance(); }
    static FlashConfigData& settings() { return *FlashConfigData::GetInstance(); }

    static std::string scrambled(std::string text)
    {
        encryptData(text.data(), text.size());
        return text;
    }

private:
    std::vector<DiagnosticsUploadManager::DiagFile*> mSaved;
};

UINT32 Step(UINT32 state) { return state * 1664525u + 1013904223u; }

TEST_F(ScramblerTest, FirstByteFollowsTheGenerator)
{
    resetScramblerState();
    const std::string out = scrambled(std::string(1, '\x5A'));
    const UINT32 xorState = Step(kDefaultScramblerSeed);
    const unsigned r = (Step(xorState) >> 24) & 7;
    const auto mixed = static_cast<UINT8>(0x5A ^ (xorState >> 24));
    const auto expected = static_cast<UINT8>(r == 0 ? mixed : (mixed >> r) | (mixed << (8 - r)));
    EXPECT_EQ(static_cast<UINT8>(out[0]), expected);
}

TEST_F(ScramblerTest, StateRunsOnAcrossCallsAndRestartsAtReset)
{
    const std::string text = "diagnostics stream of one file";
    resetScramblerState();
    const std::string whole = scrambled(text);
    resetScramblerState();
    std::string split = scrambled(text.substr(0, 7));
    split += scrambled(text.substr(7));
    EXPECT_EQ(split, whole);
    // An empty buffer leaves the state where it was.
    resetScramblerState();
    encryptData(nullptr, 0);
    EXPECT_EQ(scrambled(text), whole);
}

TEST_F(ScramblerTest, SeedIsASetting)
{
    EXPECT_EQ(scramblerSeed(), kDefaultScramblerSeed);
    const std::string text = "same bytes";
    resetScramblerState();
    const std::string withDefault = scrambled(text);
    ASSERT_EQ(settings().SetValueUint32(kScramblerSeedSetting, 12345).value, StatusCode::Success);
    EXPECT_EQ(scramblerSeed(), 12345u);
    resetScramblerState();
    EXPECT_NE(scrambled(text), withDefault);
}

TEST_F(ScramblerTest, NothingChangesWithEncryptionOff)
{
    ASSERT_EQ(settings().SetValueUint32(FlashConfigData::EncryptDiag, 0).value, StatusCode::Success);
    for (auto* file : uploads().files) {
        delete file;
    }
    uploads().files.clear();
    ASSERT_EQ(uploads().Initialize().value, StatusCode::Success);
    resetScramblerState();
    EXPECT_EQ(scrambled("plain"), "plain");
}

} // namespace
