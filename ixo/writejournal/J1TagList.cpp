/*
 * Removes streams from a LUN's bulk and trans lists, decides whether either list has enough work
 * to count as busy, and checks and prints both for diagnosis. A list is a two-way chain of stream
 * heads, and each head starts a nextTag chain whose totals must match the head's streamLength and
 * numTags. Validation and printing both walk through prevStream toward tagFirst and recount with
 * the same helper; a failed validation prints the list. Unhooking and validation take no lock
 * themselves, so the list must not change under them.
 */
#include "ixo/writejournal/J1TagList.h"

#include <iomanip>
#include <new>
#include <ostream>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"

namespace {

constexpr UINT32 kHex32 = 2;
constexpr UINT32 kHex64 = 4;

// Gives null instead of throwing when memory runs out; the constructor's asserts check for that.
_wjtagheader* newListHeader() { return new (std::nothrow) _wjtagheader{}; }

// The tags along a stream's nextTag chain and the sum of their lengths.
struct StreamSums {
    UINT32 tags = 0;
    UINT32 sectors = 0;
};

// Recounts from the tags what the head stores, so that the two can be compared. Tags of 8, 16 and
// 8 sectors give 3 tags and 32 sectors; a null stream gives zeros.
StreamSums sumStream(const WJTAG* stream)
{
    StreamSums sums;
    for (const WJTAG* tag = stream; tag != nullptr; tag = tag->nextTag) {
        ++sums.tags;
        sums.sectors += tag->writeLength;
    }
    return sums;
}

} // namespace

J1TagList::J1TagList(unsigned long lun)
    : mLun(static_cast<UINT32>(lun)), pTransTagHeader(newListHeader()), pBulkTagHeader(newListHeader())
{
    QV_ASSERT(pBulkTagHeader != nullptr);
    QV_ASSERT(pTransTagHeader != nullptr);
}

J1TagList::~J1TagList()
{
    delete pBulkTagHeader;
    delete pTransTagHeader;
}

// With streams A, B, C from tagFirst to tagLast, unhooking B while it is tagNextProcess moves that
// pointer to A on the bulk list and to C on the trans list. Unhooking the sole stream leaves the
// header pointers that named it null.
void J1TagList::UnhookTag(_wjtagheader* list, WJTAG* stream, LockObject*)
{
    WJTAG* previous = stream->prevStream;
    WJTAG* next = stream->nextStream;
    if (previous != nullptr) {
        previous->nextStream = next;
    }
    if (next != nullptr) {
        next->prevStream = previous;
    }
    if (list->tagFirst == stream) {
        list->tagFirst = next;
    }
    if (list->tagLast == stream) {
        list->tagLast = previous;
    }
    if (list->tagNextProcess == stream) {
        list->tagNextProcess = isBulkList(list) ? previous : next;
    }
}

// The capacity limit is inclusive and the tag limit is not: 0x6C00 sectors are busy, 23 smaller
// tags are not, 24 are. With force a single tag is enough, but an empty list is not made busy by
// it.
bool J1TagList::BulkBusy(bool force) const
{
    const UINT32 tags = GetNumBulkTags();
    if (GetUnprocessedBulkCapacity() >= kBulkBusyCapacity || tags > kBulkBusyTags) {
        return true;
    }
    return force && tags != 0;
}

// A threshold of 0 would report even an empty list as busy, hence the minimum of 1.
bool J1TagList::TransBusy(UINT32 threshold, bool force) const
{
    const UINT32 tags = GetNumTransTags();
    if (tags >= threshold) {
        return true;
    }
    return force && tags != 0;
}

UINT32 J1TagList::tagCountOf(const _wjtagheader* list) const
{
    return isBulkList(list) ? GetNumBulkTags() : GetNumTransTags();
}

bool J1TagList::ValidateStreams(_wjtagheader* list, WJTAG* start, unsigned long maxTags)
{
    unsigned long checked = 0;
    // The limit is tested between streams, so the last one is checked whole even if it passes
    // maxTags. An empty list counts as valid.
    for (WJTAG* stream = start != nullptr ? start : list->tagLast; stream != nullptr && checked < maxTags;
         stream = stream->prevStream) {
        const StreamSums sums = sumStream(stream);
        if (sums.sectors != stream->streamLength || sums.tags != stream->numTags) {
            // The null lock is acceptable only because takeLock is false.
            DumpTagList(list, list->tagLast, nullptr, J1TagPoolSize, J1TraceErrorFlow, true, false);
            return false;
        }
        checked += sums.tags;
    }
    return true;
}

void J1TagList::DumpTagList(std::ostream& os, bool detail, bool takeLock)
{
    os << "Bulk tags:" << std::endl;
    DumpTagList(pBulkTagHeader, pBulkTagHeader->tagLast, &lBulkTagListMutex, GetNumBulkTags(), os, detail, takeLock);
    os << "Trans tags:" << std::endl;
    DumpTagList(pTransTagHeader, pTransTagHeader->tagLast, &lTransTagListMutex, GetNumTransTags(), os, detail,
                takeLock);
}

void J1TagList::DumpTagList(_wjtagheader* list, WJTAG* start, LockObject* lock, UINT32 mostTags, std::ostream& os,
                            bool detail, bool takeLock)
{
    if (takeLock) {
        lock->LockExclusive();
    }
    const bool fromLast = start == list->tagLast;
    UINT32 printed = 0;
    UINT32 unprocessed = 0;
    for (WJTAG* stream = start; stream != nullptr && printed < mostTags; stream = stream->prevStream) {
        DumpTagStream(list, stream, os, detail);
        printed += stream->numTags;
        // The head's flag decides for the whole stream, so all its tags count as unprocessed or
        // none do.
        if ((stream->flags & WJTAG::TagDispatched) == 0) {
            unprocessed += stream->numTags;
        }
    }
    const UINT32 numTags = tagCountOf(list);
    // The totals are printed only for a walk begun at tagLast with the full tag count as its
    // limit; a partial walk would give a misleading unprocessed figure.
    if (fromLast && mostTags == numTags) {
        os << "mNumTags = " << numTags << " unprocessedTags = " << unprocessed << std::endl;
    }
    if (takeLock) {
        lock->LockRelease();
    }
}

void J1TagList::DumpTagStream(_wjtagheader* list, const WJTAG* stream, std::ostream& os, bool detail)
{
    // This end LBA is the last sector covered, while the tag lines below print the sector after
    // it: LBA 0x100 with 8 sectors shows 107 here and 0x108 there.
    os << "LUN=" << stream->lun << " Start LBA=" << HexPrint{stream->lba, kHex64} << " End LBA=" << std::hex
       << std::setfill(' ') << std::setw(12) << stream->lba + stream->streamLength - 1 << std::dec
       << " Length=" << HexPrint{stream->streamLength, kHex32} << " Tags=" << stream->numTags;
    if ((stream->flags & WJTAG::TagDispatched) != 0) {
        os << " Dispatched";
    }
    if (list->tagNextProcess == stream) {
        os << " NextProcess";
    }
    os << std::endl;
    if (!detail) {
        return;
    }
    for (const WJTAG* tag = stream; tag != nullptr; tag = tag->nextTag) {
        os << "    (" << hex(tag) << ")"
           << " Start LBA=" << HexPrint{tag->lba, kHex64}
           << " End LBA=" << HexPrint{tag->lba + tag->writeLength, kHex64}
           << " Length=" << HexPrint{tag->writeLength, kHex32} << " J1Size=" << HexPrint{tag->j1Size, kHex32};
        if ((tag->flags & WJTAG::TagDuplicate) != 0) {
            os << " Duplicate";
        }
        os << std::endl;
    }
    const StreamSums sums = sumStream(stream);
    os << "      data sum = " << HexPrint{sums.sectors, kHex32} << std::endl;
    if (sums.sectors != stream->streamLength) {
        os << "      data sum MISMATCH **************************************************" << std::endl << std::endl;
    }
    if (sums.tags != stream->numTags) {
        os << "      J1 tag count MISMATCH ***************************************************" << std::endl
           << std::endl
           << "      Num tags found in stream = " << sums.tags << std::endl;
    }
}

std::ostream& operator<<(std::ostream& os, const WJTAG& tag)
{
    J1TagList* list = J1Tag::GetInstance()->FindTagListForLUN(tag.lun);
    if (list == nullptr) {
        return os << "Failed to find tag list." << std::endl;
    }
    // The list serves only to recognise tagNextProcess; no list lock is taken here.
    list->DumpTagStream(list->listFor(tag.j1Size), &tag, os, true);
    return os;
}
