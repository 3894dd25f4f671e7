/*
 * Adds one never-freed volume under the romfs name; a second mount call passes the same object,
 * not a new one.
 */
#include "platform/vx/romfsLib.h"

#include "platform/vx/HostVolume.h"
#include "platform/vx/platformConfig.h"

namespace vx {
namespace {

std::string romfsRoot() { return platformConfig().romfsDir; }

} // namespace

STATUS romfsMount()
{
    static detail::HostVolume* volume = new detail::HostVolume{{}, romfsRoot, true, nullptr, nullptr};
    return detail::hostVolumeAdd(*volume, kRomfsName);
}

} // namespace vx
