/*
 * Sets up the pools behind the base's locks, buffers and trackers, in a fixed sequence and once
 * per process. The public call evaluates a function-local static whose initialiser runs the whole
 * sequence; later calls find it initialised and do nothing more. Callers that arrive during the
 * first call wait until it has finished, as the language guarantees for such statics.
 */
#include "ixo/memory/BasePools.h"

#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LightweightSemaphore.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/Semaphores.h"
#include "ixo/foundation/clidTracker.h"
#include "ixo/memory/DataBlock.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/memory/SlabSTLAllocator.h"

namespace {

constexpr unsigned long kMutexPoolEntries = 3000;

void setUpPools()
{
    STLSlabSizes::InitPools();
    SlabLightweightSemaphore::InitPool();
    ExtendingLockObject::SharedOwner::InitPool();
    ExtendingLockObject::InitializeSharedPendingMutexes();
    // The size is set before InstantiatePool, both for this pool and for the RWMutex pool below.
    Mutex::Pool::SetPoolSize(kMutexPoolEntries, nullptr);
    Mutex::InstantiatePool();
    SlabReentrantLockObject::InitPool();
    // TODO(foundation): SlabAtomicOpLock::InitPool.
    RWMutex::Pool::SetPoolSize(kMutexPoolEntries, nullptr);
    RWMutex::InstantiatePool();
    LockObjectBase::PendingLockObject::InitPool();
    LockObject::SharedOwner::InitPool();
    DataBlock::DataBlockValue::InitStaticPool();
    DataStore::InitStaticPool();
    DataStore::BlockNode::InitPool();
    clidTracker::elem::InitPool();
    DataWindow::DataPane::InitStaticPool();
    IOTracker::ExtendedLock::InitPool();
    IOTracker::ExtendingLockObjects::InitPool();
    IOTracker::ioTrackerPolice::InitPool();
    IOTracker::TransactionIDWrapper::InitPool();
}

} // namespace

void InitializeBasePools()
{
    // A pool set up twice is a broken invariant.
    static const bool ready = (setUpPools(), true);
    (void)ready;
}
