/*
 * Keeps a shared, locked log of request events and drives a request from filling through admission
 * to its answers and release. Filling comes first, then submit(); the proto callbacks or the
 * refusal path then record into the log, which wakes waiting tests.
 */
#include "tests/support/TestHostRequest.h"

#include "ixo/hostrequest/TopEnd.h"
#include "ixo/memory/DataStore.h"
#include "ixo/writejournal/J1Replay.h"
#include "tests/support/Eventually.h"

namespace testrequest {

void Log::record(const HostRequest& request, Event event)
{
    std::lock_guard<std::mutex> hold(mLock);
    // Status and flags are copied now, so later changes to the request leave this entry as it was.
    mSeen.push_back({&request, event, request.status, request.flags});
    if (event == Event::Release) {
        ++mReleased;
    } else {
        ++mAnswered;
    }
    // Waiters may want different counts or kinds, so all are woken to recheck.
    mChanged.notify_all();
}

std::vector<Seen> Log::seen() const
{
    std::lock_guard<std::mutex> hold(mLock);
    return mSeen;
}

size_t Log::answered() const
{
    std::lock_guard<std::mutex> hold(mLock);
    return mAnswered;
}

size_t Log::released() const
{
    std::lock_guard<std::mutex> hold(mLock);
    return mReleased;
}

// Counts run from the log's creation: after three answers, waiting for two more means n = 5. At
// the limit the result is whether the count has been reached by then.
bool Log::waitFor(size_t n, bool releases) const
{
    std::unique_lock<std::mutex> hold(mLock);
    return mChanged.wait_for(hold, testwait::kFinishLimit,
                             [&] { return (releases ? mReleased : mAnswered) >= n; });
}

bool Log::waitAnswered(size_t n) const { return waitFor(n, false); }

bool Log::waitReleased(size_t n) const { return waitFor(n, true); }

} // namespace testrequest

using testrequest::Event;

void TestHostRequest::fill(UINT32 kindFlags, UINT32 requestLun, UINT64 requestLba, UINT32 blocks)
{
    lun = requestLun;
    lba = requestLba;
    length = totalLength = blocks;
    view = 0;
    resid = 0;
    flags |= kindFlags;
    if (!isMgmt()) {
        flags |= DOLOCKS;
    }
    setSamplerLun(requestLun);
    flags |= VALID;
}

// On false the request still holds the store and nothing has been logged.
bool TestHostRequest::fillWrite(UINT32 requestLun, UINT64 requestLba, UINT32 blocks, DataStore* store)
{
    fill(WRITER, requestLun, requestLba, blocks);
    writeStore = store;
    replayTag = J1Replay::GetInstance()->allocateTag(*this);
    if (replayTag == nullptr) {
        return false;
    }
    if (!TopEnd::GetInstance()->SynchronousModeSet()) {
        // The host is answered before write-back.
        status = StatusCode::Success;
        flags |= RESP;
        mLog.record(*this, Event::EarlyResponse);
    }
    return true;
}

bool TestHostRequest::submit()
{
    const bool admitted = isMgmt() ? putMgmtRequest() : putRequest();
    if (admitted) {
        return true;
    }
    // Tag and store go back before Release is logged, so a test woken by it finds both gone. A
    // write answered early and then refused adds two to answered() and one to released().
    if (replayTag != nullptr) {
        J1Replay::GetInstance()->abortTag(*replayTag);
        replayTag = nullptr;
    }
    if (writeStore != nullptr) {
        writeStore->DecRef();
        writeStore = nullptr;
    }
    mLog.record(*this, Event::Response);
    mLog.record(*this, Event::Release);
    return false;
}

void TestHostRequest::protoResponse()
{
    flags |= ACKED;
    mLog.record(*this, Event::Response);
}

void TestHostRequest::protoFastPathResponse(bool)
{
    flags |= ACKED | FASTRESPD;
    mLog.record(*this, Event::FastPathResponse);
}

void TestHostRequest::protoRelease()
{
    // Cleared before recording, so the logged flags lack HOLD.
    flags &= ~HOLD;
    mLog.record(*this, Event::Release);
}
