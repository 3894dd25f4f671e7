// A post-write element: the batch of up to 64 LBA-contiguous streams of one
// LUN and one kind (bulk or trans) that the journal's drains hand to a write
// worker, which locks the entries' ranges and writes them back. Elements
// come from the SlabPostWriteElem pool and travel on the journal's drain
// queues; the journal's tag lists print their tags.
#pragma once

#include <iosfwd>

#include "ixo/foundation/StatusCode.h"
#include "ixo/memory/SlabAllocator.h"
#include "platform/vx/vxTypes.h"

class CacheTrackerObject;
class ClientRequest;
class IOTracker;
struct WJTAG;

class PostWriteElem {
public:
    static constexpr UINT32 MAX_SETS = 64;

    // One stream taken into the element (a "set").
    struct Entry {
        UINT32 lun = 0;
        UINT64 lba = 0;
        UINT32 length = 0;
        // The write worker's lock on the entry's cache ranges; null until taken.
        CacheTrackerObject* cto = nullptr;
        ClientRequest* request = nullptr;
        // LastStatusCode until the drain fills the entry; then the
        // write-back's first failure, if any.
        StatusCode status = StatusCode::LastStatusCode;
        IOTracker* iot = nullptr;
    };

    // Prints the lines under "Tags:" of an element; false when its LUN has
    // no tag list. Set by the write journal, which owns the lists.
    using TagPrinter = bool (*)(std::ostream& os, const PostWriteElem& pwe);
    static void SetTagPrinter(TagPrinter printer);

    UINT32 GetNumEntries() const { return numEntries; }
    // Whether any entry's locked range is an unmap or write-same.
    bool HasTrim() const;
    // Adds a drained stream, keeping the entries in ascending LBA order: it
    // goes after every entry with an equal or smaller LBA. Asserts below
    // MAX_SETS entries.
    void InsertSorted(const Entry& entry);
    // Whether the write-back left any entry with a failure that another
    // attempt may overcome: any but an address outside its LUN
    // (CATM_LBAOutOfRange, InvalidLun, and CACHE_InvalidRange from the
    // lock), which nothing can ever write.
    bool NeedsRewrite() const;
    // Whether every entry that NeedsRewrite counts failed for lack of
    // space (LacksSpace), and at least one did.
    bool FailedForLackOfSpace() const;
    // The failures that mean the pack has no room for the data: the host
    // is told OutOfSpace for them.
    static bool LacksSpace(StatusCode status);
    // Makes a written-back element ready to be written again: the worker's
    // marks (setIot, the flags it set, the entries' cto) cleared, every
    // entry's status Success again, rewrites counted. The drain's fields and
    // oneAtATime stay.
    void PrepareRewrite();

    UINT32 numEntries = 0;
    bool oneAtATime = false;
    bool wroteNewClusters = false;
    bool mayUnlock = false;
    bool hasUnlocked = false;
    bool transIO = false;
    WJTAG* firstTag = nullptr;
    UINT32 numTags = 0;
    UINT32 totalLength = 0;
    IOTracker* setIot = nullptr;
    Entry entries[MAX_SETS];
    // Times the element went back to the workers after a failed write-back.
    UINT32 rewrites = 0;
    // Link of the journal's list of elements waiting to be written again.
    PostWriteElem* nextRewrite = nullptr;
};

// An element of the slab pool SlabAllocator<SlabPostWriteElem>; deleting it
// returns it to its home core's free stack. Constructed empty: no entries,
// every flag false, every entry's status LastStatusCode.
class SlabPostWriteElem : public PostWriteElem, public SlabAllocator<SlabPostWriteElem> {
public:
    SlabPostWriteElem() = default;
};

// The element, its write requests and its tags, one line each.
std::ostream& operator<<(std::ostream& os, const PostWriteElem& pwe);
