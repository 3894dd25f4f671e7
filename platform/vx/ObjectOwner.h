// Which program owns a platform object, so that what a process created goes
// with it when it ends, as on the board. An object joins its creator's list
// at creation and leaves it at deletion; the kernel's objects are on no list
// and cost nothing. Taking and giving never look at any of it.
#pragma once

#include <atomic>

namespace vx::detail {

class OwnedObject {
public:
    // Deletes the object as its own delete call would: its program has ended.
    virtual void reclaim() = 0;

    // The caller's program (0 inside a system call) becomes the owner.
    void ownerAdopt();
    // The object is being deleted: it leaves its owner's list.
    void ownerForget();

protected:
    ~OwnedObject() = default;

private:
    friend void programObjectsReclaim(int rtpId);

    std::atomic<int> mOwner{0};
    bool mListed = false;
    OwnedObject* mPrev = nullptr;
    OwnedObject* mNext = nullptr;
};

// Deletes every object the ended program still owns.
void programObjectsReclaim(int rtpId);

} // namespace vx::detail
