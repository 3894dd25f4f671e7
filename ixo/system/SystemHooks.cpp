#include "ixo/system/SystemHooks.h"

#include "ixo/debug/SystemStateQueries.h"
#include "ixo/system/SystemManager.h"

namespace {

SystemManager& system() { return *SystemManager::GetInstance(); }

constexpr SystemStateQueries kStateQueries{
    .diskPackLoaded = [] { return system().mDiskPackLoaded; },
    .readOnlyMode = [] { return system().mReadOnlyMode; },
    .inStandby = [] { return system().mInStandby.load(); },
};

} // namespace

void installSystemHooks() { SetSystemStateQueries(kStateQueries); }
