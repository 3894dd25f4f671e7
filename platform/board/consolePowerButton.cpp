// Connects the board's power button to the console, which presses it at the
// end of its input.
#include "platform/board/bootProtocol.h"
#include "platform/vx/consoleLib.h"

namespace vx {
namespace {

// TODO(pmu): the power button press: the PMU model's button
// (pmuModelPowerButtonPress, its power-down request on GPIO 40), once the
// kernel connects that interrupt to its bring-down; until then the press
// switches the power off at once.
void pressPowerButton() { boardPowerOff(); }

const bool connected = [] {
    consolePowerButtonConnect(pressPowerButton);
    return true;
}();

} // namespace
} // namespace vx
