// One LUN's tag lists: the bulk and the trans list of tag streams, each
// with its own lock and counters, and the index of pending trans streams by
// start LBA. Set-up adds and merges tags here, the drains take streams out,
// and the console dumps print them.
#pragma once

#include <atomic>
#include <iosfwd>
#include <map>

#include "ixo/foundation/LockObject.h"
#include "ixo/memory/SlabSTLAllocator.h"
#include "ixo/writejournal/J1Tag.h"
#include "platform/vx/vxTypes.h"

class J1TagList {
public:
    // A bulk list is busy with this many unprocessed sectors (13.5 MiB) or
    // more than kBulkBusyTags tags.
    static constexpr UINT32 kBulkBusyCapacity = 0x6C00;
    static constexpr UINT32 kBulkBusyTags = 23;

    using StartLbaIndex =
        std::map<UINT64, WJTAG*, std::less<UINT64>, SlabSTLAllocator<std::pair<const UINT64, WJTAG*>>>;

    explicit J1TagList(unsigned long lun);
    // The tags themselves are not touched.
    ~J1TagList();
    J1TagList(const J1TagList&) = delete;
    J1TagList& operator=(const J1TagList&) = delete;

    // Removes stream head S from list L. The caller holds `lock`, L's lock.
    // A drain's next stream moves the way that drain walks: toward tagFirst
    // for bulk, toward tagLast for trans. S's own links are left as they are.
    void UnhookTag(_wjtagheader* list, WJTAG* stream, LockObject* lock);

    // Walks the list from `start` (its tagLast when null) toward tagFirst,
    // at most maxTags tags; the first stream whose tags do not add up to its
    // streamLength or numTags has the whole list printed, unlocked, on the
    // console trace. True when every stream checked adds up.
    bool ValidateStreams(_wjtagheader* list, WJTAG* start, unsigned long maxTags);

    // "Bulk tags:" then the bulk list from its tagLast, "Trans tags:" then
    // the trans list, each at most its tag count.
    void DumpTagList(std::ostream& os, bool detail, bool takeLock);
    // One list from `start` toward tagFirst until its first stream or until
    // the printed streams hold mostTags tags; with takeLock under `lock`.
    void DumpTagList(_wjtagheader* list, WJTAG* start, LockObject* lock, UINT32 mostTags, std::ostream& os, bool detail,
                     bool takeLock);
    // One stream's line and, with detail, one line per tag and the sums.
    void DumpTagStream(_wjtagheader* list, const WJTAG* stream, std::ostream& os, bool detail);

    bool IsDraining(bool transIO) const { return (transIO ? mTransDraining : mBulkDraining).load() != 0; }
    void SetDraining(bool transIO, bool draining)
    {
        (transIO ? mTransDraining : mBulkDraining).store(draining ? 1 : 0);
    }
    // The busy tests of GetBusyTagList, for a trans threshold.
    bool BulkBusy(bool force) const;
    bool TransBusy(UINT32 threshold, bool force) const;

    UINT32 GetUnprocessedBulkCapacity() const { return mUnprocessedBulkCapacity.load(); }
    UINT32 GetUnprocessedTransCapacity() const { return mUnprocessedTransCapacity.load(); }
    UINT32 GetNumTransTags() const { return mNumTransTags.load(); }
    UINT32 GetNumBulkTags() const { return mNumBulkTags.load(); }
    UINT32 lunNumber() const { return mLun; }
    // The list a tag of `j1Size` sectors belongs to, with its lock.
    _wjtagheader* listFor(UINT32 j1Size) { return j1Size > kJ1TransTagSectors ? pBulkTagHeader : pTransTagHeader; }
    LockObject* lockFor(UINT32 j1Size)
    {
        return j1Size > kJ1TransTagSectors ? &lBulkTagListMutex : &lTransTagListMutex;
    }

    const UINT32 mLun;
    // Guards the bulk list, its header and its tags' links.
    LockObject lBulkTagListMutex{"lBulkTagListMutex", 68};
    // Guards the trans list, its header, its tags and the start-LBA index.
    LockObject lTransTagListMutex{"lTransTagListMutex", 68};
    _wjtagheader* pTransTagHeader;
    _wjtagheader* pBulkTagHeader;
    // Journal sectors of the tags that carry data, per kind.
    std::atomic<UINT32> mUsedBulkCapacity{0};
    std::atomic<UINT32> mUsedTransCapacity{0};
    // Sectors of all tags not yet taken by the drain, per kind.
    std::atomic<UINT32> mUnprocessedBulkCapacity{0};
    std::atomic<UINT32> mUnprocessedTransCapacity{0};
    std::atomic<UINT32> mNumTransTags{0};
    std::atomic<UINT32> mNumBulkTags{0};
    // Pending trans stream heads by their start LBA (unique keys).
    StartLbaIndex mStartLbaIndex;

private:
    bool isBulkList(const _wjtagheader* list) const { return list == pBulkTagHeader; }
    UINT32 tagCountOf(const _wjtagheader* list) const;

    std::atomic<UINT32> mTransDraining{0};
    std::atomic<UINT32> mBulkDraining{0};
};

// The tag's stream with detail, from its LUN's list of its kind; "Failed to
// find tag list." when its LUN has none.
std::ostream& operator<<(std::ostream& os, const WJTAG& tag);
