/*
 * Keeps a worker's order instance as a 32-bit word in its thread's record, from which IndexIn
 * reads the index given any thread's record; an orderer owns its turn semaphore for life.
 */
#include "ixo/hostrequest/Orderer.h"

#include <cstdint>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ThreadLocalStore.h"
#include "platform/vx/semLib.h"

// The record's words are 32 bits wide: so are the process's pointers.
static_assert(sizeof(Orderer::OrderInstance*) == sizeof(INT32));

void Orderer::OrderInstance::SetCallers(OrderInstance* instance)
{
    ThreadLocalStore::Record()[kThreadLocalWord] = static_cast<INT32>(reinterpret_cast<uintptr_t>(instance));
}

UINT64 Orderer::OrderInstance::IndexIn(const INT32* threadLocals)
{
    const auto* instance = reinterpret_cast<const OrderInstance*>(
        static_cast<uintptr_t>(static_cast<UINT32>(threadLocals[kThreadLocalWord])));
    return instance == nullptr ? 0 : instance->Index();
}

// The semaphore starts empty, so a take blocks until someone gives it.
Orderer::Orderer() : mTurn(vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY))
{
    IXO_ASSERT_CMP("mTurn", mTurn, !=, "NULL", nullptr);
}

Orderer::~Orderer() { (void)vx::semDelete(mTurn); }
