/*
 * Drives the PMU model the way the firmware does, over the serial line "/tyCo/2" and the GPIO
 * inputs, and through the model's own controls and the console's "board" command. PmuLine sends a
 * command and reads its answer at once; the tests compare answers, GPIO levels and what the state
 * folder keeps. Pointing the configuration at another state folder and back counts as a power
 * cycle. The ways a board goes down end the process, so they run as named child roles whose exit
 * status tells a power-off from a reset.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>

#include "platform/board/bootProtocol.h"
#include "platform/board/gpioPins.h"
#include "platform/board/journalBattery.h"
#include "platform/board/pmuModel.h"
#include "platform/board/regBus.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/nvram.h"
#include "platform/vx/shellLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/ttyLib.h"
#include "tests/support/BoardTestSupport.h"
#include "tests/support/ConsoleOutput.h"

namespace {

// The far end of "/tyCo/2" as the firmware sees it: a command and its NUL
// written, the answer read.
class PmuLine {
public:
    // The lines have to exist before the channel's speed is set and the device opened. Clearing
    // the command log last makes pmuModelCommands() count just what this object sends. O_NONBLOCK
    // lets a read return when the PMU stays silent.
    PmuLine()
    {
        vx::ttyLinesCreate();
        setBaud(vx::kPmuModelBaud);
        mFd = vx::open("/tyCo/2", O_RDWR | O_NONBLOCK);
        vx::pmuModelCommandsClear();
    }
    ~PmuLine() { (void)vx::close(mFd); }
    // A copy would close the same descriptor a second time.
    PmuLine(const PmuLine&) = delete;
    PmuLine& operator=(const PmuLine&) = delete;

    // Works on the channel, not on mFd, so the constructor can call it before the open and a test
    // can change the speed under an open line.
    static void setBaud(int baud)
    {
        (void)vx::sioIoctl(vx::sysSerialChanGet(vx::kPmuSerialChannel), SIO_BAUD_SET,
                           reinterpret_cast<void*>(intptr_t{baud}));
    }

    // The extra byte written is the string's NUL, which ends the command. No answer, or a failed
    // read, comes back as an empty string; an answer longer than 127 characters would be cut.
    std::string ask(const std::string& command)
    {
        EXPECT_EQ(vx::write(mFd, command.c_str(), command.size() + 1), static_cast<ssize_t>(command.size() + 1));
        char answer[128] = {};
        ssize_t got = vx::read(mFd, answer, sizeof(answer) - 1);
        return got > 0 ? std::string(answer, static_cast<size_t>(got)) : std::string();
    }

    // The selected variable's value after selecting it by name.
    std::string variable(const std::string& name, const char* op = "=.")
    {
        // Selecting answers "X" whatever the name, so variable("s") sends "Xs" and then "=.", and
        // returns an answer such as "=65535" with its operator still in front.
        EXPECT_EQ(ask("X" + name), "X");
        return ask(op);
    }

private:
    int mFd = -1;
};

// An S-record line with its checksum.
std::string srecord(char type, unsigned address, const std::string& data)
{
    char text[16];
    // The count covers two address bytes, the data and the checksum byte. Ten data bytes at 0xC000
    // give 13, so the line starts with "S10DC000".
    unsigned count = static_cast<unsigned>(data.size()) + 3;
    unsigned sum = count + (address >> 8) + (address & 0xFF);
    std::string line = "S" + std::string(1, type);
    snprintf(text, sizeof(text), "%02X%04X", count, address);
    line += text;
    // Unsigned, since a negative char would be widened and print more than two digits.
    for (unsigned char c : data) {
        snprintf(text, sizeof(text), "%02X", c);
        line += text;
        sum += c;
    }
    // Ones' complement of the sum's low byte. For "0123456789" at 0xC000 the sum is 0x0D + 0xC0 +
    // 0x20D = 0x2DA, and the checksum is 0x25.
    snprintf(text, sizeof(text), "%02X", ~sum & 0xFF);
    return line + text;
}

class PmuModel : public teststate::TempStateFolderTest {};

TEST_F(PmuModel, CommandsAndTheirAnswers)
{
    PmuLine line;
    struct Case {
        const char* command;
        const char* answer;
    } cases[] = {
        {"V", "1.0.207A"}, {"Q", "?"},    {"LD30", "LD30"}, {"LD.", "LD30"},   {"LDx", "?"},
        {"XCp", "X"},      {"=.", "=41"}, {"=44", "=44"},   {"=.", "=44"},     {"Xnone", "?"},
        {"X=20", "X"},     {"x.", "x5A"}, {"XD", "X"},      {"xFE", "xFE"},    {"x.+", "xFE"},
        {"x.", "x0"},      {"C", "c"},    {"K", "k"},       {"R", "0x0000:0"}, {"S103", "?"},
    };
    // The cases share the PMU's state, so their order matters: "=." answers 41 before "=44" and 44
    // after it, and "x." answers x0 once "x.+" has been sent.
    for (const Case& c : cases) {
        EXPECT_EQ(line.ask(c.command), c.answer) << c.command;
    }
    // Commands answered with "?" are logged too.
    EXPECT_EQ(vx::pmuModelCommands().size(), std::size(cases));
}

TEST_F(PmuModel, AtAnotherSpeedThePmuHearsOnlyNoise)
{
    PmuLine line;
    // Has to follow the constructor, which sets the speed the model listens at.
    PmuLine::setBaud(115200);
    EXPECT_EQ(line.ask("V"), "");
    EXPECT_TRUE(vx::pmuModelCommands().empty());
}

TEST_F(PmuModel, MainsFailurePullsThePanicLineAndStartsTheShutdownTimer)
{
    PmuLine line;
    // The panic line is active low: high with mains present, low once they fail.
    EXPECT_TRUE(vx::gpioInputGet(vx::kPmuPanicGpio));
    vx::pmuModelMainsSet(false);
    EXPECT_FALSE(vx::gpioInputGet(vx::kPmuPanicGpio));
    // GPIO 32 is bit 0 of the second register bank, as each bank holds 32 pins.
    EXPECT_EQ(vx::read32(vx::gpioRegister(1, vx::kGpioDataIn)) & 1u, 0u) << "GPIO 32 reads low";
    EXPECT_EQ(line.variable("X", "@."), "@40") << "running on battery";
    // Only the part up to the colon is compared, here and for "R" below.
    EXPECT_EQ(line.ask("Y").substr(0, 7), "0x0410:") << "AC failure, POWER_GOOD";
    // substr(1) drops the "=" in front of the number; std::stoi would throw on it.
    int left = std::stoi(line.variable("s").substr(1));
    EXPECT_GT(left, 0);
    EXPECT_LE(left, vx::kPmuModelShutdownSeconds * 100) << "in hundredths";
    EXPECT_EQ(line.variable("L", "=500"), "=500") << "a snooze delay of 5 seconds, in hundredths";
    EXPECT_EQ(line.ask("T"), "t");
    EXPECT_LE(std::stoi(line.variable("s").substr(1)), 500) << "the snooze restarts the timer at the delay";
    EXPECT_EQ(line.ask("R").substr(0, 7), "0x8001:") << "pending, AC power failure";
    EXPECT_EQ(line.ask("A"), "a");
    // 65535 is what the timer reads once the abort has stopped it.
    EXPECT_EQ(line.variable("s"), "=65535");
    vx::pmuModelMainsSet(true);
    EXPECT_TRUE(vx::gpioInputGet(vx::kPmuPanicGpio));
    EXPECT_EQ(line.variable("X", "@."), "@0");
}

TEST_F(PmuModel, PowerButtonAndOverTemperatureDriveTheirLinesFromTestsAndTheConsole)
{
    // These two lines are active high, unlike the panic line.
    EXPECT_FALSE(vx::gpioInputGet(vx::kPmuPowerButtonGpio));
    EXPECT_FALSE(vx::gpioInputGet(vx::kPmuOverTempGpio));
    vx::pmuModelPowerButtonPress();
    vx::pmuModelOverTempSet(true);
    EXPECT_TRUE(vx::gpioInputGet(vx::kPmuPowerButtonGpio));
    EXPECT_TRUE(vx::gpioInputGet(vx::kPmuOverTempGpio));
    vx::pmuModelOverTempSet(false);
    EXPECT_FALSE(vx::gpioInputGet(vx::kPmuOverTempGpio));
    // The same controls from the console.
    EXPECT_EQ(vx::shellExecute("board overtemp on"), 0);
    EXPECT_TRUE(vx::gpioInputGet(vx::kPmuOverTempGpio));
    EXPECT_EQ(vx::shellExecute("board mains off"), 0);
    EXPECT_FALSE(vx::pmuModelMainsOn());
    const std::string console = testconsole::consoleOf([] { EXPECT_EQ(vx::shellExecute("board sideways"), -1); });
    EXPECT_NE(console.find("board mains on|off"), std::string::npos);
    vx::pmuModelMainsSet(true);
}

TEST_F(PmuModel, OverTemperatureStartsTheShutdownTimerAndEndsWithThePower)
{
    {
        PmuLine line;
        vx::pmuModelOverTempSet(true);
        EXPECT_TRUE(vx::gpioInputGet(vx::kPmuOverTempGpio));
        EXPECT_EQ(line.ask("R").substr(0, 7), "0x0101:") << "pending, PMU core over temperature";
        EXPECT_EQ(line.ask("A"), "a");
        // The PMU answered "a" all the same, so the answer does not tell whether the abort worked;
        // the timer does.
        EXPECT_NE(line.variable("s"), "=65535") << "no abort while hot";
        vx::pmuModelOverTempSet(false);
        // Cooling down clears 0x0100 but leaves 0x0001, which stays until an abort succeeds.
        EXPECT_EQ(line.ask("R").substr(0, 7), "0x0001:") << "still pending, no longer hot";
        EXPECT_EQ(line.ask("A"), "a");
        EXPECT_EQ(line.variable("s"), "=65535");
        // Left hot on purpose for the checks below: the heat must not survive the power cycle.
        vx::pmuModelOverTempSet(true);
    }
    // The same board powers up again.
    std::string here = vx::platformConfig().stateDir;
    vx::PlatformConfig config = vx::platformConfig();
    // The model is asked once while the configuration points at the other folder, so that coming
    // back to the first one is a new power-up.
    config.stateDir = root() + "/other";
    vx::platformConfigSet(config);
    (void)vx::pmuModelMainsOn();
    config.stateDir = here;
    vx::platformConfigSet(config);
    PmuLine line;
    EXPECT_FALSE(vx::gpioInputGet(vx::kPmuOverTempGpio));
    EXPECT_EQ(line.ask("R"), "0x0000:0");
    EXPECT_EQ(teststate::hostRead(stateFolder() + "/pmu.conf").find("overtemp"), std::string::npos);
}

TEST_F(PmuModel, AConsoleSwitchWithoutOnOrOffChangesNothing)
{
    // "board mains of" is the case to watch: an unfinished word must not be taken for "off", which
    // would start a shutdown.
    for (const char* line :
         {"board mains", "board mains of", "board overtemp", "board failsafe yes", "board memvalid"}) {
        SCOPED_TRACE(line);
        const std::string console = testconsole::consoleOf([&] { EXPECT_EQ(vx::shellExecute(line), -1); });
        EXPECT_NE(console.find("board mains on|off"), std::string::npos);
    }
    EXPECT_TRUE(vx::pmuModelMainsOn());
    EXPECT_TRUE(vx::gpioInputGet(vx::kPmuPanicGpio)) << "no mains failure signalled";
}

TEST_F(PmuModel, AFailsafePmuKnowsOnlyItsVersionAndTheDownload)
{
    vx::pmuModelFailsafeSet(true);
    PmuLine line;
    EXPECT_EQ(line.ask("V"), "0.0.207A");
    EXPECT_EQ(line.ask("Y"), "?");
    EXPECT_EQ(line.ask("F"), "f");
    EXPECT_EQ(line.ask(srecord('0', 0, "v1.2.2080")), "+");
    std::string data = srecord('1', 0xC000, "0123456789");
    std::string corrupted = data;
    // The first eight characters are type, count and address, so index 10 is the "3" of the second
    // data byte, "31". It becomes "0", and the checksum no longer fits.
    corrupted[10] = corrupted[10] == '0' ? '1' : '0';
    EXPECT_EQ(line.ask(corrupted), "#");
    // Makes the model refuse one good line, so the same line is answered "#" and then, sent again,
    // "+".
    vx::pmuModelLinesRefuse(1);
    EXPECT_EQ(line.ask(data), "#");
    EXPECT_EQ(line.ask(data), "+");
    // The header record and the line sent again; the two refused ones do not count.
    EXPECT_EQ(vx::pmuModelLinesAccepted(), 2);
    EXPECT_TRUE(vx::pmuModelFailsafe()) << "until the start record";
}

TEST_F(PmuModel, SettingsOutliveABootAndTheMemoryValidBitFollowsTheJournalMemory)
{
    {
        PmuLine line;
        EXPECT_EQ(line.ask("Xw"), "X");
        EXPECT_EQ(line.ask("@1402"), "@1402");
        EXPECT_EQ(line.ask("Y").substr(0, 6), "0x0400") << "a new journal memory was not kept";
        vx::pmuModelMemoryValidSet(true);
        EXPECT_EQ(line.ask("Y").substr(0, 6), "0x0402");
    }
    // Another board in between, then this one powers up again.
    std::string here = vx::platformConfig().stateDir;
    vx::PlatformConfig config = vx::platformConfig();
    config.stateDir = root() + "/other";
    vx::platformConfigSet(config);
    // The other folder has a PMU of its own, which knows nothing of the 1402 set above.
    EXPECT_EQ(vx::pmuModelVariable("w"), 0);
    config.stateDir = here;
    vx::platformConfigSet(config);
    PmuLine line;
    EXPECT_EQ(line.variable("w", "@."), "@1402");
    std::string counters = line.ask("B");
    // The number after the last comma. The first power-up and the return make 2; the one in the
    // other folder is not counted here.
    EXPECT_EQ(counters.substr(counters.rfind(',') + 1), "2") << "power cycles: " << counters;
}

TEST_F(PmuModel, TheJournalBatteryFollowsGpio31)
{
    // Starts from off, so that the true read below can only come from the pin.
    ASSERT_EQ(vx::nvramBatterySet(false), OK);
    // The set and clear registers take a mask of the pins to change. Pin 31 is the top bit, hence
    // the unsigned 1.
    vx::write32(vx::gpioOutputEnableClear(0), 1u << vx::kJournalBatteryGpio);
    vx::write32(vx::gpioDataOutSet(0), 1u << vx::kJournalBatteryGpio);
    EXPECT_TRUE(vx::nvramBatteryGet());
    vx::write32(vx::gpioDataOutClear(0), 1u << vx::kJournalBatteryGpio);
    EXPECT_FALSE(vx::nvramBatteryGet());
}

// Each ends the board the way the PMU's power supply lets it.
int resetWithoutMains()
{
    vx::pmuModelMainsSet(false);
    vx::boardReset();
}
int rebootWithoutMains()
{
    vx::pmuModelMainsSet(false);
    // Does not come back, which is why the function has no return; the exit status is the result.
    vx::boardReboot(2);
}
int resetWithMains()
{
    (void)vx::pmuModelMainsOn();
    vx::boardReset();
}
int shutdownCommand()
{
    PmuLine line;
    (void)line.ask("S");
    // The PMU cuts the power while this waits. Nothing else ends the loop.
    for (;;) {
        vx::taskDelay(1);
    }
}
int shutdownTimerRunsOut()
{
    // Speeds up the clock before the failure, so the whole countdown runs at the faster rate.
    vx::clockScaleSet(200);
    vx::pmuModelMainsSet(false);
    for (;;) {
        vx::taskDelay(60);
    }
}
int hotTimerRunsOut()
{
    vx::clockScaleSet(200);
    vx::pmuModelOverTempSet(true);
    PmuLine line;
    (void)line.ask("A"); // as a unit halting hot asks
    for (;;) {
        vx::taskDelay(60);
    }
}
// runChild() finds a role by this name, so it must match the string used in the tests below.
boardtest::ChildRole gResetWithoutMains("pmu-reset-no-mains", resetWithoutMains);
boardtest::ChildRole gRebootWithoutMains("pmu-reboot-no-mains", rebootWithoutMains);
boardtest::ChildRole gResetWithMains("pmu-reset-mains", resetWithMains);
boardtest::ChildRole gShutdownCommand("pmu-shutdown", shutdownCommand);
boardtest::ChildRole gShutdownTimer("pmu-timer", shutdownTimerRunsOut);
boardtest::ChildRole gHotTimer("pmu-hot-timer", hotTimerRunsOut);

TEST_F(PmuModel, WithoutMainsEveryWayDownCutsThePower)
{
    struct Case {
        const char* role;
        int status;
    } cases[] = {
        {"pmu-reset-no-mains", vx::kBootExitPowerOff}, {"pmu-reboot-no-mains", vx::kBootExitPowerOff},
        {"pmu-reset-mains", vx::kBootExitBoardReset},  {"pmu-shutdown", vx::kBootExitPowerOff},
        {"pmu-timer", vx::kBootExitPowerOff},
    };
    // All children share one state folder. The reset with mains follows two roles that switched
    // them off, so a new process has to start with mains on.
    for (const Case& c : cases) {
        EXPECT_EQ(boardtest::runChild(c.role, {"ZELKO_STATE=" + stateFolder()}), c.status) << c.role;
    }
}

TEST_F(PmuModel, AnOverheatedBoardIsPoweredOffThoughTheCpuAbortsTheShutdown)
{
    EXPECT_EQ(boardtest::runChild("pmu-hot-timer", {"ZELKO_STATE=" + stateFolder()}), vx::kBootExitPowerOff);
}

} // namespace
