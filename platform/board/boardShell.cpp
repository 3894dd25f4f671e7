// The kernel shell's "board" command: the simulated board's controls for a
// developer at the console (mains power, temperatures, the PMU's firmware
// and memory-valid bit, refused download lines, the power button, and the
// power cut at once, as the PMU cuts it, with nothing saved first).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/board/bootProtocol.h"
#include "platform/board/pmuModel.h"
#include "platform/board/socThermal.h"
#include "platform/vx/shellLib.h"

namespace vx {
namespace {

constexpr const char* kTopic = "board";
constexpr const char* kUsage =
    "board mains on|off | overtemp on|off | failsafe on|off | memvalid on|off | slottemp <slot> <C> | "
    "junction <C> | refuse <lines> | button | cut\n";

bool isOn(const char* word) { return word != nullptr && strcmp(word, "on") == 0; }

int boardCommand(const char* line)
{
    char copy[128] = {};
    strncpy(copy, line != nullptr ? line : "", sizeof(copy) - 1);
    char* save = nullptr;
    const char* what = strtok_r(copy, " ,", &save);
    const char* a = strtok_r(nullptr, " ,", &save);
    const char* b = strtok_r(nullptr, " ,", &save);
    std::string control = what != nullptr ? what : "";
    if (control == "mains") {
        pmuModelMainsSet(isOn(a));
    } else if (control == "overtemp") {
        pmuModelOverTempSet(isOn(a));
    } else if (control == "failsafe") {
        pmuModelFailsafeSet(isOn(a));
    } else if (control == "memvalid") {
        pmuModelMemoryValidSet(isOn(a));
    } else if (control == "slottemp" && a != nullptr && b != nullptr) {
        pmuModelSlotTempSet(atoi(a), atoi(b));
    } else if (control == "junction" && a != nullptr) {
        socJunctionTempSet(atoi(a));
    } else if (control == "refuse" && a != nullptr) {
        pmuModelLinesRefuse(atoi(a));
    } else if (control == "button") {
        pmuModelPowerButtonPress();
    } else if (control == "cut") {
        boardPowerOff();
    } else {
        printf("%s", kUsage);
        return -1;
    }
    return 0;
}

const bool registered = [] {
    (void)shellCmdTopicAdd(kTopic, "The simulated board's controls");
    const SHELL_CMD command = {"board", reinterpret_cast<FUNCPTR>(boardCommand), ":", "Simulated board controls",
                               kUsage, "%s <control> [values]"};
    (void)shellCmdAdd(kTopic, &command);
    return true;
}();

} // namespace
} // namespace vx
