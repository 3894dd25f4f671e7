/*
 * Finds, counts and deletes named objects under one mutex. An object keeps its total of opens,
 * while processOpens records those made by processes, so that namedProgramEnded can give back what
 * an ended process still held. Closing, unlinking and reclaiming decide under the mutex whether
 * the object goes, and make it unreachable by name there. destroyNamed runs only after the mutex
 * is released, so a delete that calls namedForget does not block on it.
 */
#include "platform/vx/NamedObject.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "platform/vx/KernelSection.h"
#include "platform/vx/errnoLib.h"

namespace vx::detail {
namespace {

// Serialises every find-and-count, so that an open never meets an object
// that its last close is deleting.
std::mutex& openMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

// The opens each process holds, guarded by the open mutex.
using Opens = std::map<NamedObject*, int>;
std::map<int, Opens>& processOpens()
{
    static auto* opens = new std::map<int, Opens>;
    return *opens;
}

// Program 0, the kernel, gets no record here; its opens show only in mOpens.
void countOpen(NamedObject* object)
{
    if (int program = currentProgram(); program != 0) {
        ++processOpens()[program][object];
    }
}

// Finds nothing when the kernel closes, even on a process's behalf, so that process's record stays
// too high until namedProgramEnded evens it out.
void countClose(NamedObject* object)
{
    auto program = processOpens().find(currentProgram());
    if (program == processOpens().end()) {
        return;
    }
    auto found = program->second.find(object);
    if (found != program->second.end() && --found->second == 0) {
        program->second.erase(found);
    }
}

} // namespace

// No lock: a new object is not reachable by name yet.
void NamedObject::resetName()
{
    mName.clear();
    mOpens = 0;
    mDeleteOnLastClose = false;
    mUnlinked = false;
}

// `create` and `matches` run with the open mutex held, so neither may call a function here that
// takes it.
NamedObject* namedOpen(const char* name, ObjKind kind, int mode, const std::function<NamedObject*()>& create,
                       const std::function<bool(NamedObject*)>& matches)
{
    if (name == nullptr || name[0] == '\0') {
        return failWith(S_objLib_OBJ_INVALID_ARGUMENT, nullptr);
    }
    std::unique_lock<std::mutex> lock(openMutex());
    if (auto* found = static_cast<NamedObject*>(objNameFind(name, kind))) {
        if ((mode & OM_CREATE) != 0 && (mode & OM_EXCL) != 0) {
            return failWith(S_objLib_OBJ_NAME_CLASH, nullptr);
        }
        if (!matches(found)) {
            return failWith(S_objLib_OBJ_INVALID_ARGUMENT, nullptr);
        }
        ++found->mOpens;
        countOpen(found);
        return found;
    }
    if ((mode & OM_CREATE) == 0) {
        return failWith(S_objLib_OBJ_NOT_FOUND, nullptr);
    }
    NamedObject* made = create();
    if (made == nullptr) {
        return nullptr;
    }
    // The name may belong to an object of another kind.
    if (objNameAdd(name, kind, made) != OK) {
        // Saved because destroying the object may change errno before it is reported.
        int error = errno;
        lock.unlock();
        made->destroyNamed();
        return failWith(error, nullptr);
    }
    made->mName = name;
    made->mOpens = 1;
    // Only the creating open sets this; the flag in a later open's mode is ignored.
    made->mDeleteOnLastClose = (mode & OM_DELETE_ON_LAST_CLOSE) != 0;
    made->mUnlinked = false;
    countOpen(made);
    return made;
}

STATUS namedClose(NamedObject* object)
{
    {
        std::lock_guard<std::mutex> lock(openMutex());
        if (object->mOpens <= 0) {
            errno = S_objLib_OBJ_ID_ERROR;
            return ERROR;
        }
        countClose(object);
        // From 2 opens the count falls to 1 and the object stays. At 0 it also stays, still
        // reachable by name, unless it was unlinked or is to go on its last close.
        if (--object->mOpens > 0 || !(object->mUnlinked || object->mDeleteOnLastClose)) {
            return OK;
        }
        objNameRemove(object->mName.c_str(), object);
        object->mName.clear();
    }
    object->destroyNamed();
    return OK;
}

STATUS namedUnlink(const char* name, ObjKind kind)
{
    NamedObject* object = nullptr;
    {
        std::lock_guard<std::mutex> lock(openMutex());
        object = static_cast<NamedObject*>(objNameFind(name, kind));
        if (object == nullptr) {
            errno = S_objLib_OBJ_NOT_FOUND;
            return ERROR;
        }
        objNameRemove(name, object);
        object->mName.clear();
        // Lets the last namedClose delete the object; until then its holders keep it, while a new
        // open no longer finds it.
        object->mUnlinked = true;
        if (object->mOpens > 0) {
            return OK;
        }
    }
    object->destroyNamed();
    return OK;
}

void namedForget(NamedObject* object)
{
    std::lock_guard<std::mutex> lock(openMutex());
    if (!object->mName.empty()) {
        objNameRemove(object->mName.c_str(), object);
        object->mName.clear();
    }
    object->mOpens = 0;
    // Without this, namedProgramEnded could later touch the deleted object.
    for (auto& [program, opens] : processOpens()) {
        opens.erase(object);
    }
}

void namedProgramEnded(int rtpId)
{
    std::vector<NamedObject*> closed;
    {
        std::lock_guard<std::mutex> lock(openMutex());
        auto program = processOpens().find(rtpId);
        if (program == processOpens().end()) {
            return;
        }
        // With 2 opens recorded and 1 of them closed by the kernel, mOpens is 1 and the
        // subtraction gives -1, held at 0.
        for (auto [object, opens] : program->second) {
            // The kernel may have closed some of the process's opens for it.
            object->mOpens = std::max(0, object->mOpens - opens);
            if (object->mOpens > 0 || !(object->mUnlinked || object->mDeleteOnLastClose)) {
                continue;
            }
            objNameRemove(object->mName.c_str(), object);
            object->mName.clear();
            closed.push_back(object);
        }
        processOpens().erase(program);
    }
    for (NamedObject* object : closed) {
        object->destroyNamed();
    }
}

// Still open elsewhere: the kernel keeps it, reachable as before.
void NamedObject::reclaim()
{
    {
        std::lock_guard<std::mutex> lock(openMutex());
        // The creator's own opens count here too, so namedProgramEnded must have closed them
        // first, or the object would be kept on their account.
        if (mOpens > 0) {
            return;
        }
        if (!mName.empty()) {
            objNameRemove(mName.c_str(), this);
            mName.clear();
        }
    }
    destroyNamed();
}

} // namespace vx::detail
