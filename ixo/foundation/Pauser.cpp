/*
 * Nested halts are counted under stateLock, and only the first halt and the last resume touch the
 * gate. Workers use the gate alone, so they can still step out while a halt waits with stateLock
 * held. A resume or a second halt arriving meanwhile blocks on stateLock until that halt has
 * closed the gate.
 */
#include "ixo/foundation/Pauser.h"

#include <utility>

#include "ixo/foundation/Trace.h"

Trace PauserTraceVRBL("pauser", "vrbl", "flow", false);
Trace PauserTraceVRBM("pauser", "vrbm", "flow", false);
Trace PauserTraceVRBH("pauser", "vrbh", "flow", false);
Trace PauserTraceInfo("pauser", "info", "flow", true);
Trace PauserTraceWarn("pauser", "warn", "flow", true);
Trace PauserTraceError("pauser", "error", "flow", true);

// Both locks build their names from the member, so it must stay declared before them.
Pauser::Pauser(std::string pauserName, int lockLevel)
    : name(std::move(pauserName)), level(lockLevel),
      stateLock((name + "-ml").c_str(), static_cast<unsigned long>(level)),
      gate((name + "-hl").c_str(), static_cast<unsigned long>(level))
{
}

Pauser::~Pauser()
{
    ReentrantLockObject::LockInstance hold(&stateLock);
    IXO_ASSERT_CMP("haltCount", haltCount, ==, "0", 0u);
}

void Pauser::enter() { gate.LockShared(); }

void Pauser::exit() { gate.LockRelease(); }

void Pauser::halt()
{
    ReentrantLockObject::LockInstance hold(&stateLock);
    ++haltCount;
    // Zero after the increment would mean that the count had wrapped.
    IXO_ASSERT_CMP("haltCount", haltCount, !=, "0", 0u);
    if (haltCount != 1) {
        return;
    }
    IXO_ASSERT_CMP("holder", holder, ==, "0", 0);
    holder = vx::taskIdSelf();
    IXO_ASSERT_CMP("holder", holder, !=, "0", 0);
    gate.LockExclusive();
}

void Pauser::resume()
{
    ReentrantLockObject::LockInstance hold(&stateLock);
    IXO_ASSERT_CMP("haltCount", haltCount, !=, "0", 0u);
    --haltCount;
    if (haltCount != 0) {
        return;
    }
    IXO_ASSERT_CMP("holder", holder, !=, "0", 0);
    // The halting thread may have gone on to other work: the caller takes
    // the hold over, with none of the raises lent to the halter.
    gate.SetOwner();
    gate.LockRelease();
    holder = 0;
}
