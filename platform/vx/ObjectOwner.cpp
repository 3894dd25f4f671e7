#include "platform/vx/ObjectOwner.h"

#include <map>
#include <mutex>

#include "platform/vx/KernelSection.h"

namespace vx::detail {
namespace {

struct Owners {
    std::mutex mutex;
    std::map<int, OwnedObject*> heads; // a process's objects, newest first
};

Owners& owners()
{
    static Owners* o = new Owners;
    return *o;
}

} // namespace

void OwnedObject::ownerAdopt()
{
    int program = currentProgram();
    mOwner = program;
    if (program == 0) {
        return;
    }
    Owners& o = owners();
    std::lock_guard<std::mutex> lock(o.mutex);
    OwnedObject*& head = o.heads[program];
    mPrev = nullptr;
    mNext = head;
    if (head != nullptr) {
        head->mPrev = this;
    }
    head = this;
    mListed = true;
}

void OwnedObject::ownerForget()
{
    if (mOwner == 0) {
        return;
    }
    Owners& o = owners();
    std::lock_guard<std::mutex> lock(o.mutex);
    // Taken off by the reclaim meanwhile.
    if (!mListed) {
        return;
    }
    (mPrev != nullptr ? mPrev->mNext : o.heads[mOwner.load()]) = mNext;
    if (mNext != nullptr) {
        mNext->mPrev = mPrev;
    }
    mPrev = nullptr;
    mNext = nullptr;
    mListed = false;
    mOwner = 0;
}

// One object at a time off the list, deleted outside the lock: a delete may
// wait for a watchdog routine, and it leaves the list itself.
void programObjectsReclaim(int rtpId)
{
    Owners& o = owners();
    for (;;) {
        OwnedObject* object = nullptr;
        {
            std::lock_guard<std::mutex> lock(o.mutex);
            auto it = o.heads.find(rtpId);
            if (it == o.heads.end()) {
                return;
            }
            object = it->second;
            if (object == nullptr) {
                o.heads.erase(it);
                return;
            }
            it->second = object->mNext;
            if (object->mNext != nullptr) {
                object->mNext->mPrev = nullptr;
            }
            object->mNext = nullptr;
            object->mListed = false;
            object->mOwner = 0;
        }
        object->reclaim();
    }
}

} // namespace vx::detail
