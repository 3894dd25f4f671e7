/*
 * Keeps a doubly linked list sorted by block and free of overlaps. An insert links the new write
 * first, then trims the neighbour before it and those after it, so remove can simply take the
 * head. Buffers are only pointed into, never copied or freed here. A write needs at least one
 * sector, since last() subtracts one from the count.
 */
#include "ixo/metajournal/J2io.h"

#include "ixo/foundation/LogicalBlockAddressRange.h"

namespace {

// Moves the write's start up to `from`, inside it.
void cutHead(J2io::elem& write, UINT64 from)
{
    const UINT64 skipped = from - write.lba;
    write.buffer += kSectorSize * skipped;
    write.sectors -= static_cast<UINT32>(skipped);
    write.lba = from;
}

} // namespace

void J2io::insert(UINT64 lba, UINT32 sectors, UINT8* buffer)
{
    elem* added = new elem(lba, sectors, buffer);
    elem* at = head;
    // Stops at an equal start too, so the predecessor always begins strictly lower and keeps at
    // least one sector when cut.
    while (at != nullptr && at->lba < lba) {
        at = at->next;
    }
    linkBefore(added, at);
    if (added->prev != nullptr && added->prev->last() >= lba) {
        trimPredecessor(*added->prev, *added);
    }
    trimSuccessors(*added);
}

void J2io::trimPredecessor(elem& older, const elem& newer)
{
    // Read before the cut, which changes last(). With older at 100 to 109 and newer at 103 to 106,
    // older keeps 3 sectors and rest becomes 107 to 109, its buffer 7 sectors further on.
    const UINT64 olderLast = older.last();
    older.sectors = static_cast<UINT32>(newer.lba - older.lba);
    if (olderLast > newer.last()) {
        auto* rest = new elem(older.lba, static_cast<UINT32>(olderLast + 1 - older.lba), older.buffer);
        cutHead(*rest, newer.last() + 1);
        linkAfter(rest, const_cast<elem*>(&newer));
    }
}

void J2io::trimSuccessors(const elem& newer)
{
    const UINT64 end = newer.last();
    while (newer.next != nullptr && newer.next->lba <= end) {
        elem* following = newer.next;
        // A write reaching past the end keeps its tail, and as the list is sorted nothing after it
        // can overlap.
        if (following->last() > end) {
            cutHead(*following, end + 1);
            return;
        }
        unlink(following);
        delete following;
    }
}

StatusCode J2io::peek(UINT64& lba) const
{
    if (head == nullptr) {
        return StatusCode::InternalError;
    }
    lba = head->lba;
    return StatusCode::Success;
}

StatusCode J2io::remove(UINT64& lba, UINT32& sectors, UINT8*& buffer)
{
    elem* first = head;
    if (first == nullptr) {
        return StatusCode::InternalError;
    }
    lba = first->lba;
    sectors = first->sectors;
    buffer = first->buffer;
    unlink(first);
    delete first;
    return StatusCode::Success;
}

void J2io::linkBefore(elem* added, elem* at)
{
    if (at == nullptr) {
        // On an empty list tail is null too, and linkAfter then makes the element both head and
        // tail.
        linkAfter(added, tail);
        return;
    }
    added->next = at;
    added->prev = at->prev;
    (at->prev != nullptr ? at->prev->next : head) = added;
    at->prev = added;
}

void J2io::linkAfter(elem* added, elem* at)
{
    added->prev = at;
    added->next = at != nullptr ? at->next : head;
    (added->next != nullptr ? added->next->prev : tail) = added;
    (at != nullptr ? at->next : head) = added;
}

void J2io::unlink(elem* gone)
{
    (gone->prev != nullptr ? gone->prev->next : head) = gone->next;
    (gone->next != nullptr ? gone->next->prev : tail) = gone->prev;
    gone->next = nullptr;
    gone->prev = nullptr;
}
