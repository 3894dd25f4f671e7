// A post-write element: the batch of up to 64 LBA-contiguous streams of one
// LUN and one kind (bulk or trans) that the journal's drains hand to a write
// worker, which locks the entries' ranges and writes them back.
// TODO(writejournal): the SlabPostWriteElem pool, the drain queues and Destroy.
#pragma once

#include <iosfwd>

#include "ixo/foundation/StatusCode.h"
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

    UINT32 GetNumEntries() const { return numEntries; }
    // Whether any entry's locked range is an unmap or write-same.
    bool HasTrim() const;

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
};

// The element, its write requests and its tags, one line each.
std::ostream& operator<<(std::ostream& os, const PostWriteElem& pwe);
