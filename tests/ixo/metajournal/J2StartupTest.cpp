// The journal's start by the signature it finds, the test of fresh memory,
// and the pack load's refusal of a journal of another version.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ixo/eventlog/EventLogManager.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/system/SystemManager.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NvramRegions.h"
#include "tests/support/TempStateFolder.h"

namespace {

struct SignatureCase {
    const char* what;
    // Planted in the journal's memory before Initialize reads it.
    UINT32 magic;
    // In the output, in this order.
    std::vector<std::string> texts;
    // Also the child's expected fate: true means that LoadDiskPack returns and the child exits
    // with 0, false that it does not.
    bool rebuilt;
};

// Has to stay above the table: the strings there are built from it at start-up, and such objects
// in one source file are initialized in the order of their definitions.
const std::string kRead = "J2::initialize: signature Read from NVRAM: 0x";

const SignatureCase kSignatureCases[] = {
    {"cleared memory",
     0,
     {"J2 Signature == 0, array probably started with ClearDisk option", kRead + "0 signature expected: 0x4a323130",
      "J2::Init: NVRAM quick test PASSED on journal 0", "J2::Init: NVRAM quick test PASSED on journal 5"},
     true},
    {"a controlled wipe",
     J2wipedSignature,
     {kRead + "55555555 signature expected: 0x4a323130 [CONTROLLED PSRAM WIPE]",
      "J2::Init: NVRAM quick test PASSED on journal 5"},
     true},
    {"another version of the format",
     0x4A3230AB,
     {"J2::initialize: Invalid J2signature, top bytes match, failing pack load 0x4a3230ab", "failLoadInvalidJ2"},
     false},
};

class J2Signature : public teststate::TempStateFolderTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(J2Signature, AMissingSignatureRebuildsAndTestsTheMemoryAnotherVersionStopsThePackLoad)
{
    const SignatureCase& c = kSignatureCases[GetParam()];
    childtest::Outcome child = childtest::inChild([&] {
        SystemManager::GetInstance()->mEventLog = new EventLogManager;
        EXPECT_EQ(nvramregions::start().value, StatusCode::Success);
        J2SoftJournal found;
        found.attach(nvram::GetInstance()->GetBuffer(nvram::J2PARTITIONID));
        found.soft()->magic = c.magic;
        J2Manager* j2 = J2Manager::GetInstance();
        EXPECT_EQ(j2->Initialize().value, StatusCode::Success);
        EXPECT_FALSE(j2->psramSuspect());
        // Initialize succeeds for the other version too and leaves its signature in place; the
        // refusal comes only with LoadDiskPack.
        EXPECT_EQ(found.soft()->magic == J2signature, c.rebuilt);
        // Text still in the stdio buffer would be lost if the process ended in LoadDiskPack
        // without flushing it, and the parent searches that text.
        fflush(stdout);
        // Stops here for another version.
        EXPECT_EQ(j2->LoadDiskPack().value, StatusCode::Success);
        EXPECT_TRUE(j2->isLoaded());
        // Failed expectations in the child do not reach the parent's test result by themselves;
        // the exit code carries them.
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    // Checked first, so that a child that hangs is not taken for one that stopped at the pack
    // load.
    ASSERT_FALSE(child.timedOut) << c.what << "\n" << child.output;
    EXPECT_EQ(child.exited && child.exitCode == 0, c.rebuilt) << c.what << "\n" << child.output;
    std::string::size_type at = 0;
    for (const std::string& text : c.texts) {
        // Each search starts at the previous match, which is what enforces the order of the texts.
        at = child.output.find(text, at);
        ASSERT_NE(at, std::string::npos) << c.what << ": " << text << "\n" << child.output;
    }
    EXPECT_EQ(child.output.find("UNKNOWN SIGNATURE"), std::string::npos) << c.what;
}

INSTANTIATE_TEST_SUITE_P(J2Startup, J2Signature, ::testing::Range(size_t(0), std::size(kSignatureCases)));

// Two pages of address space on one page of memory, as memory with a
// stuck address line: what is written to the second lands on the first.
struct AliasedPages {
    AliasedPages()
    {
        const int fd = memfd_create("aliased", 0);
        EXPECT_EQ(ftruncate(fd, kPage), 0);
        // Reserves two adjacent pages first, so that the MAP_FIXED mappings below replace only
        // this range and nothing else in the process.
        base = static_cast<UINT8*>(mmap(nullptr, 2 * kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        for (size_t page = 0; page < 2; ++page) {
            // MAP_SHARED is what makes the alias: with private mappings each page would get its
            // own copy at the first write.
            EXPECT_NE(mmap(base + page * kPage, kPage, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0),
                      MAP_FAILED);
        }
        // The mappings keep the memory alive without the descriptor.
        close(fd);
    }
    ~AliasedPages() { munmap(base, 2 * kPage); }
    AliasedPages(const AliasedPages&) = delete;
    AliasedPages& operator=(const AliasedPages&) = delete;
    static constexpr size_t kPage = 4096;
    UINT8* base = nullptr;
};

TEST(J2QuickTest, SoundMemoryPassesAndMemoryThatLosesWritesFailsWithTheWordItRead)
{
    // 2048 words of all ones: no word holds its own index beforehand, so the check of word 1234
    // below shows that the test wrote it.
    std::vector<UINT32> sound(2048, 0xFFFFFFFFu);
    J2Manager* j2 = J2Manager::GetInstance();
    EXPECT_TRUE(j2->nvramQuickTest(sound.data(), sound.size() * 4, 2));
    EXPECT_EQ(sound[1234], 1234u) << "the last pattern stays";

    AliasedPages aliased;
    // The failing word is reported on stdout only, so the call's result is kept and checked after
    // the capture has ended.
    testing::internal::CaptureStdout();
    const bool passed = j2->nvramQuickTest(aliased.base, 2 * AliasedPages::kPage, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(passed);
    // Bytes repeat every 256: the byte pass cannot tell the pages apart.
    EXPECT_NE(out.find("nvramQuickTest fails during loop 0 at word 0x"), std::string::npos) << out;
    // A page holds 4096 / 2 = 0x800 units of 16 bits. Numbered from 0, the first one of the second
    // page is 0x800, and it lands on the 0 written at offset 0x0.
    EXPECT_NE(out.find("(offset 0x0) read 0x800 expected 0x0"), std::string::npos) << out;
}

} // namespace
