// Connects the board's power button to the console, which presses it at the
// end of its input: the PMU's power-down request, which the kernel brings
// the unit down on as it would for a person at the front panel.
#include "platform/board/pmuModel.h"
#include "platform/vx/consoleLib.h"

namespace vx {
namespace {

const bool connected = [] {
    consolePowerButtonConnect(pmuModelPowerButtonPress);
    return true;
}();

} // namespace
} // namespace vx
