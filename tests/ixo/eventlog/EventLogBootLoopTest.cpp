#include "ixo/eventlog/EventLogBootLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/eventlog/EventLogManager.h"
#include "ixo/hostapp/CalServ.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/transport/USBTransport.h"
#include "tests/ixo/eventlog/EventLogTestSupport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/TempStateFolder.h"

namespace {

using databuffertest::onProcessThread;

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
        {"QV12345CXYZ", "R430ksx", false, "R430ksx"}, // QV names are exact
        {"QV12345Z", "Zelko3", false, "Zelko3"},      // no such code
        {"QV1234", "Zelko3", false, "Zelko3"},        // too short for a code
        {"OX12345019ABC", "T2/Nubo", true, "Nubo"},
        {"OX12345017ABC", "T2/Nubo rev B", true, "T2"}, // OX names are prefixes
        {"OX1234501EABC", "T2/Nubo", true, "T2"},
        {"OX12345021", "K2 plus", true, "T1"},
        {"OX12345026", "Tolven", true, "Tolven"},
        {"OX12345023", "T3", false, "T3"},
        {"OX12345019", "Vusk", false, "Vusk"}, // a mismatch keeps the reported name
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
class BootRecord : public eventlogtest::EventLogFixture {
protected:
    void SetUp() override
    {
        EventLogFixture::SetUp();
        // The serial number and the flags come from the kernel through the transport.
        HRManager::GetInstance()->setTransport(USBTransport::GetInstance());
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
        EventLogFixture::TearDown();
    }

    void writeBd0(const std::string& name, const std::string& bytes)
    {
        teststate::hostWrite(stateFolder() + "/bd0/" + name, bytes);
    }

    // The texts the boot record posted.
    std::vector<std::string> bootRecord() { return pendingTexts(eventLog()); }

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
    EXPECT_EQ(texts[1].rfind("ELM: Boot Tolven QV00000500001 AVS: No Flags: 0x0 bat OFF HIB OFF AMIT '!' ver: ", 0), 0u)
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

namespace {

constexpr unsigned long kBootLoopAlarm = 0x204D4C45;

// The event log loaded with boot counting, once per simulated boot, on one
// pack.
class BootAccounting : public eventlogtest::EventLogFixture {
protected:
    void SetUp() override
    {
        EventLogFixture::SetUp();
        SystemManager* system = SystemManager::GetInstance();
        savedEventLog = system->mEventLog;
        savedLoaded = system->mDiskPackLoaded;
        system->mDiskPackLoaded = true;
    }

    void TearDown() override
    {
        (void)CalServ::GetInstance()->cancelAlarm(kBootLoopAlarm); // none when the protection stayed off
        qvAtomicSet32(&EventLogManager::delayELMwrites, 0);
        qvAtomicSet32(&EventLogManager::uncleanShutdown, 0);
        SystemManager::GetInstance()->mEventLog = savedEventLog;
        SystemManager::GetInstance()->mDiskPackLoaded = savedLoaded;
        EventLogFixture::TearDown();
    }

    // One boot's load of the event log; what it printed on the console.
    std::string boot(bool unclean)
    {
        if (log != nullptr) {
            EXPECT_EQ(log->UnloadDiskPack().value, StatusCode::Success);
        }
        log = &eventLog();
        SystemManager::GetInstance()->mEventLog = log;
        qvAtomicSet32(&EventLogManager::uncleanShutdown, unclean ? 1 : 0);
        return testconsole::consoleOf([this] { EXPECT_EQ(log->LoadDiskPack(true, false).value, StatusCode::Success); });
    }

    UINT32 storedCount() const
    {
        std::vector<UINT8> header = eventlogtest::zoneBytes(log->GetElmZone(), log->GetElmOffset(), 4096);
        UINT32 count = 0;
        memcpy(&count, &header[offsetof(ELMZoneInfoHeader, unsafeBootCount)], sizeof count);
        return count;
    }

    bool pendingHas(const std::string& text) const
    {
        std::vector<std::string> texts = pendingTexts(*log);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    EventLogManager* log = nullptr;
    EventLogManager* savedEventLog = nullptr;
    bool savedLoaded = false;
};

TEST_F(BootAccounting, ThirdUncleanBootHoldsWritesBackUntilTheHundredAndFirstRecord)
{
    onProcessThread([&] {
        (void)boot(true);
        (void)boot(true);
        EXPECT_EQ(storedCount(), 2u);
        std::string console = boot(true);
        EXPECT_EQ(storedCount(), 3u);
        EXPECT_NE(console.find("Delayed ELM writes because of > 2 unclean shutdowns (bootloop protection ENABLED)\n"),
                  std::string::npos)
            << console;
        EXPECT_TRUE(EventLogManager::BootLoopProtectionEnabled());
        EXPECT_TRUE(pendingHas("ELM: Unclean shutdown count = 3"));

        const UINT32 written = log->GetHeader()->writeIndex;
        while (log->NumPendingEvents() < EventLogManager::kBootLoopPendingLimit) {
            log->PostEvent("held back");
            log->ProcessEvents();
            ASSERT_EQ(log->GetHeader()->writeIndex, written) << "written while the protection holds";
        }
        console = testconsole::consoleOf([this] {
            log->PostEvent("the hundred and first");
            log->ProcessEvents();
        });
        EXPECT_NE(console.find("ELM list size exceeds 100 so override boot-loop protection and enable ELM writing"),
                  std::string::npos)
            << console;
        EXPECT_FALSE(EventLogManager::BootLoopProtectionEnabled());
        EXPECT_EQ(log->NumPendingEvents(), 0u);
        EXPECT_GT(log->GetHeader()->writeIndex, written);
    });
}

TEST_F(BootAccounting, ADumpOrTheSwitchReleasesHeldRecords)
{
    onProcessThread([&] {
        for (bool viaDump : {true, false}) {
            (void)boot(true);
            (void)boot(true);
            (void)boot(true);
            ASSERT_TRUE(EventLogManager::BootLoopProtectionEnabled());
            log->PostEvent("waiting");
            log->ProcessEvents();
            ASSERT_GT(log->NumPendingEvents(), 0u);
            std::string console = testconsole::consoleOf([&] {
                std::ostringstream dump;
                if (viaDump) {
                    log->DumpLog(dump, false);
                } else {
                    log->DisableBootloopProtection();
                }
            });
            const size_t disabled = console.find("Bootloop protection disabled\n");
            EXPECT_NE(disabled, std::string::npos) << console;
            EXPECT_NE(console.find("Pack loaded - writing stored ELM events\n", disabled), std::string::npos)
                << console;
            EXPECT_EQ(log->NumPendingEvents(), 0u) << (viaDump ? "dump" : "switch");
            (void)CalServ::GetInstance()->cancelAlarm(kBootLoopAlarm);
            (void)boot(false); // clears the count for the next round
        }
    });
}

TEST_F(BootAccounting, CleanBootClearsTheCountAndWritesAtOnce)
{
    onProcessThread([&] {
        (void)boot(true);
        (void)boot(true);
        (void)boot(false);
        EXPECT_EQ(storedCount(), 0u);
        EXPECT_FALSE(EventLogManager::BootLoopProtectionEnabled());
        // The message waits for the next write; everything before it is written.
        EXPECT_EQ(pendingTexts(*log),
                  std::vector<std::string>{"ELM: Previous boot was a clean shutdown - clear unsafe count (2)"});
    });
}

TEST_F(BootAccounting, StandbyClearsDownTheCount)
{
    onProcessThread([&] {
        (void)boot(true);
        (void)boot(true);
        log->ProcessEvents();
        log->CleanUnsafeBootCount();
        EXPECT_EQ(storedCount(), 0u);
        EXPECT_TRUE(pendingHas("ELM: Clear down unsafe boot count (2)"));
        log->CleanUnsafeBootCount();
        EXPECT_EQ(log->NumPendingEvents(), 1u) << "nothing more to clear";
    });
}

TEST_F(BootAccounting, AnExpiredAlarmReleasesTheProtectionOthersDoNot)
{
    onProcessThread([&] {
        (void)boot(true);
        (void)boot(true);
        (void)boot(true);
        ASSERT_TRUE(EventLogManager::BootLoopProtectionEnabled());
        EventLogManager::enableELMwriting(CALENDAR_EVENT, log, 0, nullptr);
        EXPECT_TRUE(EventLogManager::BootLoopProtectionEnabled()) << "the alarm has an hour to go";
        // The hour is up: the alarm falls due now. Speeding up the board clock
        // instead would race every timer of the process against this check.
        ASSERT_EQ(CalServ::GetInstance()->fallDueNow(kBootLoopAlarm).value, StatusCode::Success);
        EventLogManager::enableELMwriting(CALENDAR_EVENT, log, 0, nullptr);
        EXPECT_FALSE(EventLogManager::BootLoopProtectionEnabled());
    });
}

} // namespace
