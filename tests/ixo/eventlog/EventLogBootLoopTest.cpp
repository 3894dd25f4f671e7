#include "ixo/eventlog/EventLogBootLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ixo/eventlog/EventLogManager.h"
#include "ixo/system/SystemManager.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/TempStateFolder.h"

namespace {

TEST(PlatformSerialCheck, SerialSchemeAndCodeChooseTheNameTheUnitMustReport)
{
    struct Case {
        const char* serial;
        const char* platform;
        bool match;
        const char* shown;
    };
    const Case cases[] = {
        {"QV123455XYZ", "Zelko3", true, "Zelko3"},
        {"QV123455XYZ", "Zelkina", false, "Zelkina"},
        {"QV12345AXYZ", "Zelko3", true, "Zelko3"},
        {"QV12345bXYZ", "R430j", true, "R430j"},
        {"QV12345CXYZ", "R430ks", true, "R430ks"},
        {"QV12345CXYZ", "R430ksx", false, "R430ksx"},  // QV names are exact
        {"QV12345Z", "Zelko3", false, "Zelko3"},       // no such code
        {"QV1234", "Zelko3", false, "Zelko3"},         // too short for a code
        {"OX12345019ABC", "T2/Nubo", true, "Nubo"},
        {"OX12345017ABC", "T2/Nubo rev B", true, "T2"}, // OX names are prefixes
        {"OX1234501EABC", "T2/Nubo", true, "T2"},
        {"OX12345021", "K2 plus", true, "T1"},
        {"OX12345026", "Tolven", true, "Tolven"},
        {"OX12345023", "T3", false, "T3"},
        {"OX12345019", "Vusk", false, "Vusk"},          // a mismatch keeps the reported name
        {"OX1234502", "Vusk", false, "Vusk"},
        {"[ NO SERIAL ]", "UNKNOWN", false, "UNKNOWN"},
        {"AB123455", "Zelko3", false, "Zelko3"},
    };
    for (const Case& c : cases) {
        PlatformSerialCheck check = CheckPlatformSerial(c.serial, c.platform);
        EXPECT_EQ(check.match, c.match) << c.serial << " " << c.platform;
        EXPECT_EQ(check.shown, c.shown) << c.serial << " " << c.platform;
    }
}

// The event log's boot record on a fresh /bd0, with the kernel's answers set
// by each test.
class BootRecord : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        kernelstandin::State& kernel = kernelstandin::state();
        savedSerial = kernel.serialNumber;
        savedBatt = kernel.battBootState;
        savedRevision = kernel.hwRevision;
        savedHibernation = kernel.hibernationDone;
        kernel.serialNumber = "OX00000026001";
        kernel.battBootState = 0;
        kernel.hibernationDone = 0;
    }

    void TearDown() override
    {
        kernelstandin::State& kernel = kernelstandin::state();
        kernel.serialNumber = savedSerial;
        kernel.battBootState = savedBatt;
        kernel.hwRevision = savedRevision;
        kernel.hibernationDone = savedHibernation;
        qvAtomicSet32(&EventLogManager::uncleanShutdown, 0);
        TempStateFolderTest::TearDown();
    }

    void writeBd0(const std::string& name, const std::string& bytes)
    {
        teststate::hostWrite(stateFolder() + "/bd0/" + name, bytes);
    }

    // The texts the boot record posted.
    std::vector<std::string> bootRecord()
    {
        auto* log = new EventLogManager; // lives as long as its upload files
        (void)log->Initialize(7, ELSignature, "/bd0/eventLog");
        log->PostBootRecord();
        std::vector<std::string> texts;
        for (const EVENT_LOG_RECORD& record : log->PendingRecords()) {
            texts.push_back(std::string(record.text, strnlen(record.text, sizeof record.text)));
        }
        return texts;
    }

    std::string savedSerial;
    UINT32 savedBatt = 0;
    UINT16 savedRevision = 0;
    UINT32 savedHibernation = 0;
};

TEST_F(BootRecord, PostsTheBootLineAndTheHibernationLogOfACleanBoot)
{
    writeBd0("amitLog", "journal state C");
    writeBd0("hibLog", "hibernate started\nhibernate done\n" + std::string(300, 'x') + "\n");
    kernelstandin::state().hwRevision = 0x1F;
    const std::string version = SystemManager::GetRawSoftwareVersionNumber();
    std::vector<std::string> expected = {
        "\nSYSTEM BOOTING:",
        ("ELM: Boot Tolven OX00000026001 AVS: Yes Flags: 0x0 bat OFF HIB OFF AMIT 'C' ver: " + version).substr(0, 119),
        "ELM: hibernate started\n",
        "ELM: hibernate done\n",
        "ELM: " + std::string(114, 'x'), // a piece is cut to the record's 119 characters
        "ELM: " + std::string(45, 'x') + "\n",
    };
    EXPECT_EQ(bootRecord(), expected);
    EXPECT_FALSE(EventLogManager::UncleanShutdown());
}

TEST_F(BootRecord, BatteryOrHibernationMarksTheShutdownUnclean)
{
    struct Case {
        UINT32 flags;
        UINT32 hibernated;
        const char* text;
    };
    const Case cases[] = {
        {2, 0, "Flags: 0x2 bat ON HIB OFF"},
        {0, 1, "Flags: 0x0 bat OFF HIB ON"},
        {0x1a, 1, "Flags: 0x1a bat ON HIB ON"},
    };
    for (const Case& c : cases) {
        kernelstandin::state().battBootState = c.flags;
        kernelstandin::state().hibernationDone = c.hibernated;
        qvAtomicSet32(&EventLogManager::uncleanShutdown, 0);
        std::vector<std::string> texts = bootRecord();
        ASSERT_GE(texts.size(), 2u);
        EXPECT_NE(texts[1].find(c.text), std::string::npos) << texts[1];
        EXPECT_TRUE(EventLogManager::UncleanShutdown()) << c.text;
    }
}

TEST_F(BootRecord, MissingBootInformationIsShownAndAMismatchIsPosted)
{
    kernelstandin::state().serialNumber = "QV00000500001";
    kernelstandin::state().hwRevision = 0x3;
    std::vector<std::string> texts = bootRecord();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1].rfind("ELM: Boot Tolven QV00000500001 AVS: No Flags: 0x0 bat OFF HIB OFF AMIT '!' ver: ", 0),
              0u)
        << texts[1];
    EXPECT_EQ(texts[2], "ELM: PLATFORM AND SERIAL NUMBER MISMATCH");

    kernelstandin::state().serialResult = -1;
    kernelstandin::state().battBootResult = -1;
    texts = bootRecord();
    kernelstandin::state().serialResult = 0;
    kernelstandin::state().battBootResult = 0;
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[1].find(" [ NO SERIAL ] AVS: No Flags: 0x0 bat STATE UNKNOWN HIB OFF"), std::string::npos)
        << texts[1];
}

} // namespace
