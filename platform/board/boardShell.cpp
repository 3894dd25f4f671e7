// The kernel shell's "board" command: the simulated board's controls for a
// developer at the console (mains power, temperatures, the PMU's firmware
// and memory-valid bit, refused download lines, the power button, and the
// power cut at once, as the PMU cuts it, with nothing saved first), and a
// readout of what the board shows: the journal battery's switch, the power
// LED, the capacity meter and the drive LEDs' expander pins.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/board/bootProtocol.h"
#include "platform/board/capacityLedController.h"
#include "platform/board/gpioPins.h"
#include "platform/board/i2cExpander.h"
#include "platform/board/journalBattery.h"
#include "platform/board/pmuModel.h"
#include "platform/board/socThermal.h"
#include "platform/vx/shellLib.h"

namespace vx {
namespace {

constexpr const char* kTopic = "board";
constexpr const char* kUsage =
    "board mains on|off | overtemp on|off | failsafe on|off | memvalid on|off | slottemp <slot> <C> | "
    "junction <C> | refuse <lines> | button | cut | show\n";

constexpr int kPowerLedBit0Gpio = 28;
constexpr int kPowerLedBit1Gpio = 35;

// One line: battery on or off, the power LED's two bits (1 red, 2 green,
// 3 amber), the capacity meter's lit segments and the drive LED pins lit.
void showBoard()
{
    const int power = (gpioOutputGet(kPowerLedBit0Gpio) ? 1 : 0) | (gpioOutputGet(kPowerLedBit1Gpio) ? 2 : 0);
    unsigned slotPins = 0;
    for (int pin = 0; pin < kI2cExpanderPins; ++pin) {
        slotPins |= i2cExpanderOutputGet(kI2cExpanderLeds, pin) ? 1u << pin : 0u;
    }
    printf("board: battery %s; power LED %d; capacity 0x%04X; slot LEDs 0x%04X\n",
           gpioOutputGet(kJournalBatteryGpio) ? "on" : "off", power, static_cast<unsigned>(capacityLedPinsLit()),
           slotPins);
}

// A switch's word: false for anything but "on" and "off".
bool onOff(const char* word, bool* on)
{
    *on = word != nullptr && strcmp(word, "on") == 0;
    return *on || (word != nullptr && strcmp(word, "off") == 0);
}

// One of the PMU's switches thrown, or false (nothing changed) without its word.
bool switchSet(const std::string& control, const char* word)
{
    static const std::pair<const char*, void (*)(bool)> kSwitches[] = {
        {"mains", pmuModelMainsSet},
        {"overtemp", pmuModelOverTempSet},
        {"failsafe", pmuModelFailsafeSet},
        {"memvalid", pmuModelMemoryValidSet},
    };
    bool on = false;
    for (const auto& [name, set] : kSwitches) {
        if (control == name && onOff(word, &on)) {
            set(on);
            return true;
        }
    }
    return false;
}

int boardCommand(const char* line)
{
    char copy[128] = {};
    strncpy(copy, line != nullptr ? line : "", sizeof(copy) - 1);
    char* save = nullptr;
    const char* what = strtok_r(copy, " ,", &save);
    const char* a = strtok_r(nullptr, " ,", &save);
    const char* b = strtok_r(nullptr, " ,", &save);
    std::string control = what != nullptr ? what : "";
    if (switchSet(control, a)) {
        return 0;
    }
    if (control == "slottemp" && a != nullptr && b != nullptr) {
        pmuModelSlotTempSet(atoi(a), atoi(b));
    } else if (control == "junction" && a != nullptr) {
        socJunctionTempSet(atoi(a));
    } else if (control == "refuse" && a != nullptr) {
        pmuModelLinesRefuse(atoi(a));
    } else if (control == "button") {
        pmuModelPowerButtonPress();
    } else if (control == "cut") {
        boardPowerOff();
    } else if (control == "show") {
        showBoard();
    } else {
        printf("%s", kUsage);
        return -1;
    }
    return 0;
}

const bool registered = [] {
    (void)shellCmdTopicAdd(kTopic, "The simulated board's controls");
    const SHELL_CMD command = {"board", reinterpret_cast<FUNCPTR>(boardCommand),
                               ":",     "Simulated board controls",
                               kUsage,  "%s <control> [values]"};
    (void)shellCmdAdd(kTopic, &command);
    (void)shellBoardCommandAdd(command.name);
    return true;
}();

} // namespace
} // namespace vx
