#include "ixo/hostapp/HAManager.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct FirmwareTarget {
    unsigned long platformType;
    const char* name;
};

// TODO(hostapp): the whole table of firmware targets that the firmware install checks packages against.
constexpr FirmwareTarget FirmwareTargets[] = {
    {HAManager::kPlatformType, "Tolven"},
};

} // namespace

HAManager* HAManager::GetInstance()
{
    // Never destroyed: the failure reports may still ask for it at exit.
    static HAManager* instance = new HAManager;
    return instance;
}

void HAManager::PrintGMTOffset() const
{
    int magnitude = std::abs(static_cast<int>(mGMTOffset));
    printf("%s%dh%um", mGMTOffset >= 0 ? "+" : "-", magnitude / 60, static_cast<unsigned>(magnitude % 60));
}

StatusCode HAManager::GetPlatformType(unsigned long& type) const
{
    type = kPlatformType;
    return StatusCode::Success;
}

StatusCode HAManager::GetPlatformName(const char** name) const
{
    unsigned long type = 0;
    (void)GetPlatformType(type); // always succeeds
    for (const FirmwareTarget& target : FirmwareTargets) {
        if (target.platformType == type) {
            *name = target.name;
            return StatusCode::Success;
        }
    }
    return StatusCode::NotFound;
}
