/*
 * Derives the shared regions' upper address from the board's memory top, and converts the fast
 * tick counter to microseconds for callers that time waits.
 */
#include "kernel/services/boardAccessStubs.h"

#include "kernel/base/fastTicks.h"
#include "kernel/board/bspCore.h"

namespace {

constexpr UINT32 kSharedRegionsTopGap = 8192;

} // namespace

UINT32 smStubFixupRegionTable()
{
    return static_cast<UINT32>(reinterpret_cast<uintptr_t>(sysPhysMemTop())) - kSharedRegionsTopGap;
}

// The board's fast tick counter in microseconds.
UINT64 getCurrentTimeInus() { return fastTicksToMicroSecs64(getFastTicks()); }
