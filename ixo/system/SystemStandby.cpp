// Standby: the disks spun down, background work stopped and the metadata
// journal locked while no host is connected, and the first half of every
// orderly shutdown and reboot. Here it is the entry and its lock, and it
// never reaches standby.
// TODO(system): draining the journals, saving the state, spinning the disks
// down and the abort checks.
#include "ixo/debug/Trace.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/system/SystemManager.h"

bool SystemManager::standby(bool, bool forcedShutdown)
{
    if (forcedShutdown) {
        coutTrace << "System standby being set into forced shutdown mode" << std::endl;
    }
    ReentrantLockObject::LockInstance hold(&mStandbyLock);
    if (mInStandby) {
        coutTrace << "Systems already in standby mode" << std::endl;
    }
    return false;
}
