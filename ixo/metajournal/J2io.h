// The pending disk writes of one spill, in block order and never
// overlapping: a write added later wins over the blocks it shares with
// writes already queued, which are cut around it. One spill thread owns a
// list at a time; it has no lock.
#pragma once

#include "ixo/foundation/StatusCode.h"
#include "ixo/memory/SlabAllocator.h"

class J2io {
public:
    struct elem : SlabAllocator<elem> {
        elem(UINT64 first, UINT32 count, UINT8* data) : lba(first), sectors(count), buffer(data) {}
        UINT64 last() const { return lba + sectors - 1; }

        elem* next = nullptr;
        elem* prev = nullptr;
        UINT64 lba;
        UINT32 sectors;
        // Block i of the write is at buffer + 512 * i.
        UINT8* buffer;
    };

    J2io() = default;
    // Leaves elements still queued to their owner, who drains the list
    // with remove first.
    virtual ~J2io() = default;
    J2io(const J2io&) = delete;
    J2io& operator=(const J2io&) = delete;

    void insert(UINT64 lba, UINT32 sectors, UINT8* buffer);
    // The first block of the lowest write; InternalError when empty.
    StatusCode peek(UINT64& lba) const;
    // Takes the lowest write off the list; InternalError when empty.
    StatusCode remove(UINT64& lba, UINT32& sectors, UINT8*& buffer);

    elem* head = nullptr;
    elem* tail = nullptr;

private:
    // Links `added` in before `at`, or at the tail when `at` is null.
    void linkBefore(elem* added, elem* at);
    void linkAfter(elem* added, elem* at);
    void unlink(elem* gone);
    // Cuts `older`, which starts before `newer`, to end where `newer`
    // begins; a tail of it beyond `newer` stays after `newer`.
    void trimPredecessor(elem& older, const elem& newer);
    // Drops or cuts the heads of the writes after `newer` that it overlaps.
    void trimSuccessors(const elem& newer);
};
