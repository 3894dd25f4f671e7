#include "platform/board/debugLeds.h"

#include <atomic>

namespace vx {
namespace {

std::atomic<UINT32> gShown{0};

} // namespace

UINT32 mvBoardDebugLedNumGet(UINT32) { return kBoardDebugLeds; }

void mvBoardDebugLed(UINT32 value) { gShown = value & ((1u << kBoardDebugLeds) - 1); }

UINT32 boardDebugLedsShown() { return gShown; }

} // namespace vx
