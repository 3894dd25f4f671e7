#include "platform/vx/sysLib.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace vx {
namespace {

struct BootState {
    std::atomic<int> startType{BOOT_NORMAL};
    char bootLine[kSysBootLineBytes] = {};
    BOOT_PARAMS params = {};
    char model[kSysModelBytes] = {};
};

BootState& state()
{
    static BootState* s = new BootState;
    return *s;
}

} // namespace

int sysStartType() { return state().startType.load(); }

char* sysBootLine() { return state().bootLine; }

BOOT_PARAMS& sysBootParams() { return state().params; }

const char* sysModel() { return state().model; }

void sysModelSet(const char* model) { snprintf(state().model, sizeof(state().model), "%s", model); }

namespace detail {

void sysBootBegin(int startType)
{
    state().startType = startType;
    memset(state().bootLine, 0, sizeof(state().bootLine));
    memset(&state().params, 0, sizeof(state().params));
}

} // namespace detail
} // namespace vx
