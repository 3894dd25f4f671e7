// What the write journal asks of the layers above it: the host request
// handler (it finishes a request once its last journal tag is released,
// holds the write modes and the count of admitted requests, parses
// EXTENDED COPY lists and queues the copies) and the freed-space reclaim's
// monitor of host writes and its ticker. The system registers the answers
// when the process image loads (Registered<J1Neighbours>); the defaults
// are those of a unit without them: nothing to answer, nothing monitored,
// no write mode, no copy served, tick 0.
#pragma once

#include "ixo/foundation/Registered.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class ClientRequest;
struct xcopyRequest;

class J1Neighbours {
public:
    virtual ~J1Neighbours() = default;

    // Answers the request unless it was answered already, then hands it
    // back to the host request manager (TopEnd::ReleaseRequest).
    virtual void ReleaseRequest(ClientRequest&) {}
    // Examines a write before it is executed for partition and file-system
    // changes.
    virtual void PartitionsCheckAndAdjust(ClientRequest&) {}
    // Checks a write that has reached the disks against the known
    // allocation structures; once per released tag and per replayed write.
    virtual void AllocBlockCheck(ClientRequest&) {}
    // The scavenger's 8-bit tick, for traces.
    virtual UINT8 ScavengerTick() { return 0; }
    // Any of the host request handler's five write-mode words is set (three
    // synchronous, two one-at-a-time): the drains take one stream at a time.
    bool AnyWriteModeSet() { return SynchronousModeSet() || OneAtATimeModeSet(); }
    // One of the three synchronous words is set: the host is answered after
    // write-back.
    virtual bool SynchronousModeSet() { return false; }
    // One of the two one-at-a-time words is set.
    virtual bool OneAtATimeModeSet() { return false; }
    // The host request manager's count of admitted host requests.
    virtual UINT32 RequestsAdmitted() { return 0; }
    // Parses the `length` bytes of an EXTENDED COPY parameter list into the
    // record (ParseXcopyCommand); without a parser nothing can be served.
    virtual StatusCode ParseXcopyCommand(const UINT8*, UINT32, xcopyRequest&) { return StatusCode::InternalError; }
    // Counts the record's destination blocks in the copy manager's
    // unprocessed capacity and queues it without waiting. False, with the
    // capacity as it was, when it cannot be queued.
    virtual bool QueueXcopy(xcopyRequest&) { return false; }
};

inline J1Neighbours& j1Neighbours() { return Registered<J1Neighbours>::Get(); }
