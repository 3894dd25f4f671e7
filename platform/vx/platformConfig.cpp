#include "platform/vx/platformConfig.h"

#include <cstdlib>
#include <mutex>

namespace vx {
namespace {

PlatformConfig fromEnvironment()
{
    PlatformConfig c;
    const char* state = getenv("ZELKO_STATE");
    const char* romfs = getenv("ZELKO_ROMFS");
    c.stateDir = state != nullptr ? state : "./zelko-state";
    c.romfsDir = romfs != nullptr ? romfs : "./romfs";
    return c;
}

PlatformConfig& current()
{
    static PlatformConfig* c = new PlatformConfig(fromEnvironment());
    return *c;
}

} // namespace

void platformConfigSet(const PlatformConfig& config) { current() = config; }

const PlatformConfig& platformConfig() { return current(); }

std::string statePath(const std::string& relative) { return current().stateDir + "/" + relative; }

} // namespace vx
