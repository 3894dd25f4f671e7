// One LUN's tag lists: the bulk and the trans list of tag streams, each
// with its own lock and counters, and the index of pending trans streams by
// start LBA. Set-up adds and merges tags here, the drains take streams out,
// and the console dumps print them.
#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>
#include <map>

#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/memory/SlabSTLAllocator.h"
#include "ixo/writejournal/J1Tag.h"
#include "platform/vx/vxTypes.h"

class ClientRequest;
class PostWriteElem;

class J1TagList {
public:
    // A bulk list is busy with this many unprocessed sectors (13.5 MiB) or
    // more than kBulkBusyTags tags.
    static constexpr UINT32 kBulkBusyCapacity = 0x6C00;
    static constexpr UINT32 kBulkBusyTags = 23;

    using StartLbaIndex =
        std::map<UINT64, WJTAG*, std::less<UINT64>, SlabSTLAllocator<std::pair<const UINT64, WJTAG*>>>;

    // The "about to go negative" warnings of one releaser of capacity
    // (releaseTagCapacity), for the J1-wide, the J1-wide kind's and the
    // list's used capacity; withValues appends the counter and j1Size to the
    // first. listLocked: the releaser holds the kind's list lock (the list
    // printed after a warning is read under it otherwise).
    struct CapacityWarnings {
        const char* used;
        const char* kindUsed;
        const char* listUsed;
        bool withValues;
        bool listLocked;
    };

    explicit J1TagList(unsigned long lun);
    // The tags themselves are not touched.
    ~J1TagList();
    J1TagList(const J1TagList&) = delete;
    J1TagList& operator=(const J1TagList&) = delete;

    // ---- set-up (J1Tag::SetupTag routes here) ----
    // Places a write of more than kJ1TransTagSectors sectors in the bulk
    // list; of at most that many in the trans list. The new tag, or null
    // when no record could be taken (nothing else changed then).
    // j1CapacityReleased: sectors of replaced tags whose store lost its last
    // undrained reference in this call.
    WJTAG* SetupBulkTag(ClientRequest& req, unsigned long& j1CapacityReleased);
    WJTAG* SetupTransTag(ClientRequest& req, unsigned long& j1CapacityReleased);

    // ---- the drains ----
    // Fills the empty element `pwe` with streams taken from the trans
    // (bulk) list. sectorLimit: 1 one-at-a-time, 4608 otherwise (the bulk
    // drain stops there). listDrained: no undrained tag of the kind is left.
    // J1CapacityDrained: sectors of writes whose last undrained tag was
    // taken. The caller holds no list lock.
    void DrainTransTagList(PostWriteElem& pwe, unsigned long sectorLimit, bool& listDrained,
                           unsigned long& J1CapacityDrained);
    void DrainBulkTagList(PostWriteElem& pwe, unsigned long sectorLimit, bool& listDrained,
                          unsigned long& J1CapacityDrained);
    // Releases a written-back element's tags and unhooks its streams;
    // always Success.
    StatusCode Destroy(PostWriteElem& pwe);
    // Visits the element's tags in the order Destroy releases them, under
    // the list lock of the element's kind.
    void VisitTags(const PostWriteElem& pwe, const std::function<void(const WJTAG&)>& visit);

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
    // The busy tests of GetBusyTagList, for a trans threshold of at least 1
    // (J1Tag::EffectiveMaxTransSets).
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
    // The drain steps both drains share (their own internal header).
    friend class J1TagDrainSteps;

    // ---- the set-up steps both kinds share ----
    enum class SetupDuplicate { None, ExactMatch, FrontCut, BackCut };
    // One set-up: the write W, its new tag N and what the search met.
    struct SetupWrite {
        SetupWrite(ClientRequest& request, bool transIO, unsigned long& released);
        ClientRequest& req;
        const bool trans;
        // W: [lba, end), length sectors.
        const UINT64 lba;
        const UINT32 length;
        const UINT64 end;
        unsigned long& j1CapacityReleased;
        WJTAG* tag = nullptr;
        // P: the last stream visited that W continues (P.end == W.lba).
        WJTAG* post = nullptr;
        // Q: the last stream visited that begins where W ends.
        WJTAG* pre = nullptr;
        bool overlapMet = false;
        SetupDuplicate duplicate = SetupDuplicate::None;
    };
    // Before the list lock: takes and fills N (entry trace, references on
    // the request and its store). False, with the "no record" trace, when
    // no record could be taken.
    bool fillSetupTag(SetupWrite& write);
    // Classifies one pending stream for W: remembers it as P or Q, notes an
    // overlap, or applies a duplicate case (exact match, front or back cut)
    // with the kind's flag and statistic. True when a duplicate case applied:
    // the search ends and W is placed.
    bool visitSetupStream(SetupWrite& write, WJTAG* stream);
    // The duplicate cases on a stream that encloses W: an exact match, else
    // a front or back cut. True when one applied.
    bool applySetupDuplicate(SetupWrite& write, WJTAG* stream);
    // The kind's duplicate flag on N and its statistic.
    void markDuplicate(SetupWrite& write);
    // Whether the search's result is a merge (P or Q, no overlap met).
    static bool setupMerges(const SetupWrite& write);
    // Appends, prepends or joins W to P and/or Q. A join unhooks Q from the
    // list (UnhookTag) and lowers the kind's stream count; a trans prepend or
    // join erases Q's index entry. The stream that grew: P, or N after a
    // prepend.
    WJTAG* mergeSetupWrite(SetupWrite& write);
    // Trans only: erases the index entry keyed by the head's lba.
    void eraseSetupIndexEntry(const SetupWrite& write, const WJTAG* head);
    // N as the head of a new one-tag stream, not yet linked into the list;
    // the kind's stream count gains 1.
    void beginSetupStream(SetupWrite& write);
    // After placing: tagNextProcess = N if null, exit trace, counters and
    // statistics (bulk: the latest bulk write). The caller then releases
    // the list lock and returns N.
    WJTAG* finishSetup(SetupWrite& write);
    // Retires tag T that N exactly replaced: its stream fields cleared (and
    // its index entry erased, trans), its store reference and capacity
    // released, its record freed without execution.
    void retireReplacedTag(SetupWrite& write, WJTAG* replaced);
    // Bulk only: moves the stream that grew toward tagNextProcess past
    // shorter pending streams.
    void reorderBulkStream(WJTAG* grown);

    // ---- shared by set-up and the drains ----
    // The tag, stream and capacity counters of one kind, J1-wide and this
    // list's.
    struct KindCounters {
        std::atomic<UINT32>& tags;
        std::atomic<UINT32>& streams;
        std::atomic<UINT32>& unprocessed;
        std::atomic<UINT32>& used;
        std::atomic<UINT32>& listTags;
        std::atomic<UINT32>& listUnprocessed;
        std::atomic<UINT32>& listUsed;
    };
    KindCounters countersOf(bool transIO);
    // Drops the undrained reference `tag` holds on its request's write
    // store. When it was the last, tag's j1Size leaves the unprocessed and
    // (a store with data) the used capacities of its kind, J1-wide and the
    // list's, and is added to `released`. A used counter smaller than
    // j1Size gets its warning and the kind's whole list on the console
    // trace, then stops at 0. The caller holds the kind's list lock, or
    // owns `tag` as a drain owns the tags it has taken.
    void releaseTagCapacity(const WJTAG& tag, const CapacityWarnings& warnings, unsigned long& released);

    bool isBulkList(const _wjtagheader* list) const { return list == pBulkTagHeader; }
    UINT32 tagCountOf(const _wjtagheader* list) const;

    std::atomic<UINT32> mTransDraining{0};
    std::atomic<UINT32> mBulkDraining{0};
};

// The tag's stream with detail, from its LUN's list of its kind; "Failed to
// find tag list." when its LUN has none.
std::ostream& operator<<(std::ostream& os, const WJTAG& tag);
