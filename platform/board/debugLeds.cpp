#include "platform/board/debugLeds.h"

#include <atomic>

namespace vx {
namespace {

// Constant-initialised: the boot code sets the LEDs before the C++ start-up
// of the rest of the program can be relied on.
constinit std::atomic<UINT32> gPattern{0};

} // namespace

void mvBoardDebugLed(UINT32 pattern) { gPattern.store(pattern & ((1u << kDebugLeds) - 1)); }

UINT32 debugLedPattern() { return gPattern.load(); }

} // namespace vx
