// The last-in-first-out list of pointers in which the metadata journal keeps
// the cache tracker objects (CLIDs) of a journal set. It owns its records,
// not what they point to, and has no lock of its own.
#pragma once

#include "ixo/memory/SlabAllocator.h"

class clidTracker {
public:
    struct elem : SlabAllocator<elem> {
        elem* next;
        void* ptr;
    };

    clidTracker() = default;
    // Holds the other's pointers in reverse order.
    clidTracker(const clidTracker& other);
    clidTracker& operator=(const clidTracker&) = delete;
    ~clidTracker();

    bool empty() const { return head == nullptr; }
    elem* add(void* p);
    // Null when empty; a stored null cannot be told from that, so callers
    // ask empty first.
    void* remove();
    // Appends the other's whole chain and leaves the other empty.
    void join(clidTracker& other);
    // Only called on an empty tracker.
    void copyTracker(const clidTracker& other);

private:
    elem* head = nullptr;
};
