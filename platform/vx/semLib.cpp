/*
 * Forwards the public semaphore calls to detail::Semaphore objects. The create calls differ in the
 * type and the number they hand to Semaphore::make; the others test the handle first, and a null
 * one fails with S_objLib_OBJ_ID_ERROR. Opening, closing and unlinking by name go through the
 * shared named-object functions, with the kind ObjKind::Semaphore.
 */
#include "platform/vx/semLib.h"

#include <cerrno>

#include "platform/vx/IntContext.h"
#include "platform/vx/NamedObject.h"
#include "platform/vx/Semaphore.h"

namespace vx {

using detail::Semaphore;

namespace {

STATUS badId()
{
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
}

// The null test must come first, because isLive is called through the handle.
bool live(SEM_ID semId) { return semId != nullptr && semId->isLive(); }

} // namespace

SEM_ID semBCreate(int options, SEM_B_STATE initialState)
{
    return Semaphore::make(SEM_TYPE_BINARY, options, initialState);
}

SEM_ID semCCreate(int options, int initialCount) { return Semaphore::make(SEM_TYPE_COUNTING, options, initialCount); }

SEM_ID semMCreate(int options) { return Semaphore::make(SEM_TYPE_MUTEX, options, 0); }

SEM_ID semRWCreate(int options, int maxReaders) { return Semaphore::make(SEM_TYPE_RW, options, maxReaders); }

STATUS semTake(SEM_ID semId, int timeout)
{
    // Runs before the handle is tested, so it happens on a failing call too.
    detail::deviceWorkBeforeWait(timeout);
    return live(semId) ? semId->take(timeout, Semaphore::Access::Exclusive) : badId();
}

STATUS semWTake(SEM_ID semId, int timeout)
{
    // A null or dead handle skips this branch and gets its ID error from semTake.
    if (live(semId) && semId->type() != SEM_TYPE_RW) {
        errno = S_semLib_INVALID_OPERATION;
        return ERROR;
    }
    return semTake(semId, timeout);
}

STATUS semRTake(SEM_ID semId, int timeout)
{
    if (!live(semId)) {
        return badId();
    }
    if (semId->type() != SEM_TYPE_RW) {
        errno = S_semLib_INVALID_OPERATION;
        return ERROR;
    }
    return semId->take(timeout, Semaphore::Access::Shared);
}

STATUS semGive(SEM_ID semId) { return live(semId) ? semId->give() : badId(); }

STATUS semFlush(SEM_ID semId) { return live(semId) ? semId->flush() : badId(); }

STATUS semDelete(SEM_ID semId) { return semId != nullptr ? semId->dispose() : badId(); }

STATUS semInfoGet(SEM_ID semId, SEM_INFO* info)
{
    if (info == nullptr) {
        errno = S_objLib_OBJ_INVALID_ARGUMENT;
        return ERROR;
    }
    return live(semId) ? semId->info(*info) : badId();
}

const char* semTypeStrGet(int semType)
{
    // The position is the type number, so the order matters: SEM_TYPE_RW is 6 and picks "SEM_RW".
    static const char* const kNames[] = {"SEM_B", "SEM_M", "SEM_C", "SEM_O", "SEM_SB", "SEM_SC", "SEM_RW"};
    constexpr int kCount = sizeof(kNames) / sizeof(kNames[0]);
    return (semType >= 0 && semType < kCount) ? kNames[semType] : nullptr;
}

SEM_ID semOpen(const char* name, int type, int initState, int options, int mode, void* /*context*/)
{
    // Must be settled before namedOpen runs: create captures initState by reference and passes on
    // the adjusted value.
    if (type == SEM_TYPE_RW && initState == 0) {
        initState = kSemRWMaxReaders;
    }
    auto create = [&]() -> detail::NamedObject* { return Semaphore::make(type, options, initState); };
    // The cast relies on namedOpen offering objects of kind Semaphore here.
    auto sameType = [&](detail::NamedObject* found) { return static_cast<Semaphore*>(found)->type() == type; };
    return static_cast<Semaphore*>(detail::namedOpen(name, ObjKind::Semaphore, mode, create, sameType));
}

STATUS semClose(SEM_ID semId) { return live(semId) ? detail::namedClose(semId) : badId(); }

STATUS semUnlink(const char* name) { return detail::namedUnlink(name, ObjKind::Semaphore); }

} // namespace vx
