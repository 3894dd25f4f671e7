// A host request as a test's transport builds it: filled as the transports
// fill theirs, a write holding its replay tag and answered early outside
// synchronous mode, a refused request answered with its status, released
// and its tag given back. Every response and release is recorded in a log
// that a test can wait on. The test owns each request: none deletes itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "ixo/foundation/StatusCode.h"
#include "ixo/hostrequest/HostRequest.h"
#include "platform/vx/vxTypes.h"

class DataStore;

namespace testrequest {

enum class Event { Response, FastPathResponse, EarlyResponse, Release };

// One answer or release as the transport saw it.
struct Seen {
    const HostRequest* request;
    Event event;
    StatusCode status;
    UINT32 flags;
};

// The transport's log, shared by its requests; any thread may record.
class Log {
public:
    void record(const HostRequest& request, Event event);
    std::vector<Seen> seen() const;
    // Responses of every kind (early ones among them).
    size_t answered() const;
    size_t released() const;
    // Waits until `n` responses have been recorded; false after the limit.
    bool waitAnswered(size_t n) const;
    bool waitReleased(size_t n) const;

private:
    bool waitFor(size_t n, bool releases) const;

    mutable std::mutex mLock;
    mutable std::condition_variable mChanged;
    std::vector<Seen> mSeen;
    size_t mAnswered = 0;
    size_t mReleased = 0;
};

} // namespace testrequest

class TestHostRequest : public HostRequest {
public:
    explicit TestHostRequest(testrequest::Log& log) : mLog(log) {}

    // Fills the record as a transport does for a command of `blocks`
    // blocks: the kind's flags (READER, WRITER with UNMAP ..., MGMT), DOLOCKS
    // for a data request, length = totalLength, view and resid 0, VALID.
    void fill(UINT32 kindFlags, UINT32 lun, UINT64 lba, UINT32 blocks);
    // A write over `store` (the request takes the caller's reference): its
    // replay tag taken, and outside synchronous mode the host answered at
    // once (RESP). False when no replay tag could be had.
    bool fillWrite(UINT32 lun, UINT64 lba, UINT32 blocks, DataStore* store);
    // Admits the request as a transport does: refused, it is answered with
    // its status, released and its replay tag aborted. What putRequest
    // (or, for MGMT, putMgmtRequest) returned.
    bool submit();

    void protoResponse() override;
    void protoFastPathResponse(bool fastPath) override;
    void protoRelease() override;

private:
    testrequest::Log& mLog;
};
