// One EXTENDED COPY as it travels from the journal's intake through the
// copy manager's queue to the copy thread: the two ranges the parameter
// list names, the locks the intake took on them, and the host request. It
// sits with the journal, the lowest layer that fills it.
#pragma once

#include "platform/vx/vxTypes.h"

class CacheTrackerObject;
class ClientRequest;
class IOTracker;

struct xcopyRequest {
    UINT64 srcLBA = 0;
    UINT32 srcNumBlks = 0;
    UINT32 srcLun = 0;
    // The intake's lock on the source range in the host-data cache.
    CacheTrackerObject* srcCto = nullptr;
    // The source lock's own transaction; owned by the record.
    IOTracker* srcTracker = nullptr;
    UINT64 dstLBA = 0;
    UINT32 dstNumBlks = 0;
    UINT32 dstLun = 0;
    CacheTrackerObject* dstCto = nullptr;
    // The request's own transaction; not owned.
    IOTracker* dstTracker = nullptr;
    ClientRequest* clientRequest = nullptr;
};
