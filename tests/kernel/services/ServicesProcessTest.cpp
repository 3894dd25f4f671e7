// The kernel's services as a loaded process image uses them: the custom
// system-call group, the shared memory regions opened by name, and the
// register device's command codes and records.
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "abi/sharedMemoryIds.h"
#include "kernel/board/boardIdentification.h"
#include "kernel/board/boardLeds.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/bspI2cExpander.h"
#include "kernel/board/bspI2cSetup.h"
#include "kernel/board/castellandroLeds.h"
#include "kernel/board/fastTickCounter.h"
#include "kernel/board/ixoRegisterDevice.h"
#include "kernel/board/ixoRegisterSeeprom.h"
#include "kernel/board/ledSequencer.h"
#include "kernel/board/seepromStub.h"
#include "kernel/board/serialNumber.h"
#include "kernel/services/customSystemCalls.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/services/ixoRegisterDma.h"
#include "kernel/services/rebootReason.h"
#include "kernel/services/sharedMemoryRegions.h"
#include "platform/board/capacityLedController.h"
#include "platform/board/gpioPins.h"
#include "platform/board/i2cExpander.h"
#include "platform/vx/rtpLib.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/LaunchTestSupport.h"
#include "tests/support/ProcessEnd.h"

namespace {

// Each test spawns the same image with another scenario name, then compares what the image printed
// with what the kernel side holds.
class ServicesProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        kstest::bootKernelServices();
        // A static initialiser runs once per test program, even when the suite is repeated, so the
        // driver is not set up twice. A failed setup is remembered too and stops the suite at the
        // ASSERT below.
        static const bool ready = [] {
            std::filesystem::copy_file(ZELKO_SERVICES_PROCESS_IMAGE,
                                       kstest::stateFolder() + "/romfs/servicesProcess.vxe",
                                       std::filesystem::copy_options::overwrite_existing);
            processend::watch();
            ixoRegisterDriverEarlyInit();
            ixoDMAFunctionsAttach();
            ixoSEEPROMFunctionsAttach();
            return ixoRegisterSetupDevice(0) == 0;
        }();
        ASSERT_TRUE(ready);
    }

    // Runs the image's scenario to its end; what it printed, by key.
    std::map<std::string, std::string> run(const char* scenario)
    {
        // In place before the spawn, so that the image's first lines are caught; its text is read
        // only after the process has ended.
        launchtest::StdoutCapture out;
        const char* argv[] = {"/romfs/servicesProcess.vxe", scenario, nullptr};
        RTP_ID id = vx::rtpSpawn(argv[0], argv, nullptr, 100, 64 * 1024, 0, 0);
        EXPECT_NE(id, RTP_ID_ERROR);
        std::optional<int> status = processend::waitEnded(id);
        EXPECT_TRUE(status.has_value()) << scenario << " did not end";
        // With no status, -1 stands in for it, so this check fails as well instead of throwing on
        // an empty optional.
        EXPECT_EQ(status.value_or(-1), 0) << scenario;
        std::map<std::string, std::string> seen;
        std::istringstream lines(out.text());
        for (std::string line; std::getline(lines, line);) {
            // Only lines that begin with the seven characters "image: " count. "image: slots=4"
            // stores "4" under "slots"; the first equals sign splits, so later ones stay in the
            // value, and a repeated key keeps its last value. A key that was never printed reads
            // as an empty string in the tests.
            size_t at = line.find("image: ");
            size_t equals = line.find('=');
            if (at == 0 && equals != std::string::npos) {
                seen[line.substr(7, equals - 7)] = line.substr(equals + 1);
            }
        }
        return seen;
    }
};

TEST_F(ServicesProcess, CallsTheCustomGroupWithItsRecords)
{
    auto seen = run("syscalls");
    EXPECT_EQ(seen["timebase.result"], "0");
    EXPECT_EQ(seen["timebase.rate"], std::to_string(fastTicksPerSecond));
    EXPECT_EQ(seen["luns.result"], "0");
    // Read on the kernel side: the image's call has to have changed the kernel's own value, not
    // merely returned 0. The reboot reason below is checked the same way.
    EXPECT_EQ(msGetMaxLUN(), 0xFFu);
    EXPECT_EQ(seen["boardType.result"], "0");
    EXPECT_EQ(seen["boardType"], std::to_string(opPlatformCode(getOXBoardType())));
    EXPECT_EQ(seen["reason.result"], "0");
    char reason[kRebootReasonSize];
    ASSERT_EQ(getRebootReason(reason), 0);
    EXPECT_STREQ(reason, "image says hello");
    EXPECT_EQ(seen["badTicks.result"], "-1") << "a bad pointer fails the call, not the kernel";
    char serial[64];
    ixoReadSerial(serial, sizeof(serial));
    EXPECT_EQ(seen["serial.result"], "0");
    EXPECT_EQ(seen["serial"], serial);
}

TEST_F(ServicesProcess, OpensTheKernelsSharedRegionsByName)
{
    auto seen = run("regions");
    int found = 0;
    for (int id = SM_ID_HEADER; id < SM_ID_COUNT; ++id) {
        std::ostringstream kernelView;
        UINT32 address = smGetVirtAddr(id);
        // Spells the address as the image prints it, "0x" and hexadecimal digits, or a bare "0"
        // for a region that is not there. Equal text means that the process sees the region at the
        // kernel's own address.
        kernelView << (address != 0 ? "0x" : "") << std::hex << address;
        EXPECT_EQ(seen["region." + std::to_string(id)], kernelView.str()) << getSmIdAsString(id);
        found += address != 0;
    }
    EXPECT_GE(found, 16);
    // Volatile, because the store came from the process: the compiler must read the memory here.
    EXPECT_EQ(*reinterpret_cast<volatile UINT32*>(uintptr_t(smGetVirtAddr(SM_ID_DS))), 0x1A6E0DA7u)
        << "the process wrote into the kernel's region";
}

TEST_F(ServicesProcess, UsesTheRegisterDevicesCommandsAndRecords)
{
    auto seen = run("register");
    EXPECT_EQ(seen["open"], "1");
    EXPECT_EQ(seen["slots.result"], "0");
    EXPECT_EQ(seen["slots"], std::to_string(ixoRegisterGetNumberOfDriveSlots()));
    EXPECT_EQ(seen["ticks.result"], "0");
    EXPECT_EQ(seen["ticks.rate"], std::to_string(fastTicksPerSecond));
    EXPECT_EQ(seen["ticks.counted"], "1");
    EXPECT_EQ(seen["capacity.result"], "0");
    EXPECT_EQ(litSegmentsCachedCopy, 5) << "50 percent lights five segments";
    EXPECT_EQ(seen["power.result"], "0");
    EXPECT_EQ(seen["power.state"], std::to_string(ixoRegisterDeviceGet()->ixoStatus.drivePower[0]));
    // Both refused requests must come back to the process as -1 with EINVAL in its errno.
    EXPECT_EQ(seen["beyond.result"], "-1");
    EXPECT_EQ(seen["beyond.errno"], std::to_string(EINVAL));
    EXPECT_EQ(seen["bad.result"], "-1");
    EXPECT_EQ(seen["bad.errno"], std::to_string(EINVAL));
}

TEST_F(ServicesProcess, RegisterDeviceDmaAndEepromRequestsReachTheModels)
{
    auto seen = run("services");
    EXPECT_EQ(seen["open"], "1");
    EXPECT_EQ(seen["dmaGrab.result"], "0");
    EXPECT_EQ(seen["dmaGrab.value"], "0");
    EXPECT_EQ(seen["dmaCopy.result"], "0");
    EXPECT_EQ(seen["dmaCopy.value"], "0");
    EXPECT_EQ(seen["dmaCopy.same"], "1") << "the IDMA engine copied the process's memory";
    // The call's own result and the status inside the record are separate; a refused copy is
    // reported in the record, and its target stays as it was.
    EXPECT_EQ(seen["dmaBad.value"], std::to_string(zelko::abi::IXO_DMA_ADDRESS_OUT_OF_RANGE));
    EXPECT_EQ(seen["dmaBad.untouched"], "1");
    EXPECT_EQ(seen["dmaGive.value"], "0");
    // The channel that the process grabbed is back, so none stays taken for later users.
    EXPECT_EQ(allocatedChannels.load(), 0u);

    EXPECT_EQ(seen["eepromWrite.result"], "0");
    EXPECT_EQ(seen["eepromWrite.status"], "0");
    EXPECT_EQ(seen["eepromRead.status"], "0");
    EXPECT_EQ(seen["eepromRead.text"], "written by the process");
    EXPECT_EQ(seen["eepromBad.status"], std::to_string(zelko::abi::IXO_SEEPROM_FAILED));
    // The EEPROM model holds the bytes at page 1, offset 0x20: byte 0x120.
    char stored[32] = {};
    // An ASSERT inside the lambda leaves only the lambda; the wrapper carries the failure on and
    // ends the test. The 22 bytes read are the text without a terminator, which the zero-filled
    // buffer supplies.
    ASSERT_NO_FATAL_FAILURE(testconsole::consoleOf([&] {
        ASSERT_EQ(ixoSEEPROMTransfer(0, SEEPROM_ADDR7_BIT, 0xA, 0, 0x120, reinterpret_cast<UINT8*>(stored), 22),
                  IXO_SEEPROM_OK);
    }));
    EXPECT_STREQ(stored, "written by the process");
}

// The colour slot `slot` shows on its expander's pins, where the board's
// wiring table puts them: colour bit 0 on the "green" pin, bit 1 on the "red".
int shownColour(int slot)
{
    auto level = [](const I2C_FUNCTION_REF& pin) {
        const EXPANDER_DEF& port = I2CExpanderTable[pin.I2CExpanderNum];
        // An expander's outputs are numbered through its ports, eight to each: port 1, bit 3 is
        // output 11.
        return vx::i2cExpanderOutputGet(port.addr, port.port * 8 + pin.bitPosition);
    };
    const SLOT_TO_I2C_EXPANDER_MAP& wiring = slotToI2CExpanderTable[slot];
    // Both pins lit give 3. `slot` is used as an index unchecked, so callers must stay within the
    // wiring table.
    return (level(wiring.greenLed) ? 1 : 0) | (level(wiring.redLed) ? 2 : 0);
}

// Returns the control's live sequence, or null when the list has no power LED; callers check
// before they use it.
const ledseq* powerLedSequence()
{
    for (const ledctl& control : LEDCtlList) {
        if (control.ledId == kLedIdPower) {
            return control.pSeq;
        }
    }
    return nullptr;
}

TEST_F(ServicesProcess, BoardCommandsReachTheBoardModels)
{
    constexpr int kClearButtonGpio = 65; // low when pressed
    constexpr int kOverTempGpio = 57;    // high when hot
    constexpr int kBatteryGpio = 31;
    // The expander models are cleared before the board's setup calls, so that what is lit later
    // comes from the setup and the image, not from an earlier test.
    vx::i2cExpandersReset();
    bspConfigureI2CTable();
    bspConfigureI2CDevices();
    castellandroLEDInit();
    bspBlueLedI2CInit();
    // No real segment count, so a value left by the register scenario cannot pass for the state
    // after the reset.
    litSegmentsCachedCopy = -1;
    vx::gpioPinsReset();
    bspInitGpp();
    // GPIO 35 is bit 3 of the second group of 32, hence group 1 and mask 8.
    bspSetGPIO(1, 1u << (35 % 32), 1); // power LED bit 1: with the battery on, every pin as programmed
    // The inputs are set before the image starts, because it reads them during its run; the button
    // counts as pressed at low level.
    vx::gpioInputSet(kOverTempGpio, true);
    vx::gpioInputSet(kClearButtonGpio, false);
    gbClearDiskButtonStatus1 = 1; // pressed at boot too

    auto seen = run("board");
    // Back to idle straight after the run, ahead of the ASSERTs that could leave the test early.
    vx::gpioInputSet(kClearButtonGpio, true);
    vx::gpioInputSet(kOverTempGpio, false);
    EXPECT_EQ(seen["open"], "1");
    for (std::string key : {"capacity", "slotLeds", "battery", "ledDefault", "ledSequence", "overTemp", "button",
                            "clearButton", "gpioPins"}) {
        EXPECT_EQ(seen[key + ".result"], "0") << key;
    }
    EXPECT_EQ(vx::capacityLedPinsLit(), 0x7F) << "seven segments: outputs 0, 4, 1, 5, 2, 6 and 3";
    ASSERT_GE(i2cExpanderTableSize, 3);
    EXPECT_EQ(shownColour(0), int(zelko::abi::IXO_LED_GREEN));
    EXPECT_EQ(shownColour(1), int(zelko::abi::IXO_LED_RED));
    EXPECT_EQ(shownColour(2), int(zelko::abi::IXO_LED_AMBER));
    EXPECT_EQ(shownColour(3), int(zelko::abi::IXO_LED_OFF));
    EXPECT_TRUE(vx::gpioOutputGet(kBatteryGpio)) << "the journal memory's battery switch";
    EXPECT_EQ(gBatteryBackupStatus, 1);
    EXPECT_EQ(ledSeqDefaultGet(kLedIdPower), 2);
    const ledseq* sequence = powerLedSequence();
    // The sequence is the one the image sent: three loops of two steps, read back from the
    // kernel's own LED list.
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->numloops, 3);
    EXPECT_EQ(sequence->numsteps, 2);
    EXPECT_EQ(sequence->step[1].state, 2);
    EXPECT_EQ(seen["overTemp"], "1");
    // 1 means pressed, although the pin itself was low.
    EXPECT_EQ(seen["button"], "1");
    EXPECT_EQ(seen["clearButton"], "1");
    EXPECT_EQ(seen["gpioPins"], "1");
}

} // namespace
