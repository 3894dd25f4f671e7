#include "ixo/system/SystemManager.h"

#include <fcntl.h>

#include "abi/objectNames.h"
#include "ixo/debug/Trace.h"
#include "ixo/foundation/Semaphores.h"
#include "platform/vx/ioLib.h"

namespace {

constexpr unsigned long kMutexPoolEntries = 3000;

} // namespace

SystemManager* SystemManager::GetInstance()
{
    // Never destroyed: threads may still ask for it while the process exits.
    static SystemManager* instance = new SystemManager;
    return instance;
}

SystemManager::SystemManager() : mIxoRegisterFd(vx::open(zelko::abi::kIxoRegisterDeviceName, O_RDWR))
{
    InitializeAllPools();
}

void SystemManager::InitializeAllPools()
{
    coutTrace << "Initializing object pools and slabs" << std::endl;
    // The container slab pools and the other slab pools come first, then the
    // shared pending mutexes of the extending locks; they are not there yet.
    Mutex::Pool::SetPoolSize(kMutexPoolEntries, nullptr);
    Mutex::InstantiatePool();
    RWMutex::Pool::SetPoolSize(kMutexPoolEntries, nullptr);
    RWMutex::InstantiatePool();
    // The remaining slab and object pools follow; they are not there yet.
}
