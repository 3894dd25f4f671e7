// The deletion of LUNs: the LUNs queued for deletion and the background
// work that frees their clusters.
// TODO(cat): the deletion queue, its lock and state, and the "LUNDelete"
// background process; nothing can be queued yet.
#pragma once

class LunDelete {
public:
    static LunDelete* GetInstance();
    LunDelete(const LunDelete&) = delete;
    LunDelete& operator=(const LunDelete&) = delete;

    // Whether a deletion is queued; the scavenger waits for it.
    bool deletesPending() const { return false; }

private:
    LunDelete() = default;
};
