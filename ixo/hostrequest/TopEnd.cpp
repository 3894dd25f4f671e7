/*
 * Sets up and tears down the host request front end and passes work through it. Initialize fetches
 * the collaborating singletons and creates the read queue before it starts the handler groups, so
 * these exist before any handler thread runs. Read entries travel by value from PushToReadQueue to
 * PopFromReadQueue, and ReleaseRequest finishes a request through the host request manager.
 */
#include "ixo/hostrequest/TopEnd.h"

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/FlashConfigData.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/HostLbaNeighbours.h"
#include "ixo/reclaim/BitmapBlockUpdatesMonitor.h"
#include "ixo/writejournal/WriteJournal.h"

TopEnd* TopEnd::GetInstance()
{
    // Never destroyed: samplers may still read it while the process exits.
    static TopEnd* instance = new TopEnd;
    return instance;
}

TopEnd::TopEnd()
{
    // Messages to a group's pool name its mContext, so the back pointer must be in place before
    // any group starts.
    for (HRHThreadState& state : mThreadStates) {
        state.mContext.state = &state;
    }
    demoMode = flashSettingOrZero("demomode") != 0;
}

TopEnd::~TopEnd()
{
    // Handlers stop first, because they may still send to the queue deleted next.
    UninitializeHandlers();
    if (mReadQueue != nullptr) {
        const STATUS status = vx::msgQDelete(mReadQueue);
        IXO_ASSERT("status", status == OK);
    }
}

StatusCode TopEnd::Initialize()
{
    mMonitor = BitmapBlockUpdatesMonitor::GetInstance();
    mHRManager = HRManager::GetInstance();
    mWriteJournal = WriteJournal::GetInstance();
    CreateReadQueue();
    const StatusCode status = InitializeHandlers();
    if (status.failed()) {
        coutTrace << __FILE__ << ":" << __LINE__ << " HRH Threads were not created" << std::endl;
    }
    return status;
}

void TopEnd::CreateReadQueue()
{
    if (mReadQueue != nullptr) {
        return;
    }
    // Waiting readers are served by priority; every entry is sent at normal
    // priority, so entries leave in the order sent.
    mReadQueue = vx::msgQCreate(kReadQueueEntries, sizeof(ReadQueueEntry), vx::MSG_Q_PRIORITY);
    IXO_ASSERT("readQ", mReadQueue != nullptr);
}

StatusCode TopEnd::InitializeHandlers()
{
    for (UINT32 group = 0; group < kHandlerThreads; ++group) {
        const StatusCode status = mThreadStates[group].Initialize(group);
        if (status.ok()) {
            continue;
        }
        // Undoes only the groups already started, last one first: a failure at group 2
        // uninitializes 1, then 0. The test reads group before the decrement, so the unsigned wrap
        // at the end touches no element.
        while (group-- > 0) {
            mThreadStates[group].Uninitialize(group);
        }
        return status;
    }
    return StatusCode::Success;
}

void TopEnd::UninitializeHandlers()
{
    for (UINT32 group = 0; group < kHandlerThreads; ++group) {
        mThreadStates[group].Uninitialize(group);
    }
}

StatusCode TopEnd::LoadDiskPack()
{
    // The pointer is stored before the atomic flag, so a thread that sees packLoaded true also
    // sees the cache.
    mHostLbaCache = hostLbaNeighbours().Tracker();
    packLoaded = true;
    return StatusCode::Success;
}

int TopEnd::ReadQueueDepth() const
{
    if (mReadQueue == nullptr) {
        return 0;
    }
    const int depth = vx::msgQNumMsgs(mReadQueue);
    QV_ASSERT_CMP(depth, !=, -1);
    return depth;
}

void TopEnd::PushToReadQueue(HostRequest* request, _readahead_element& readahead)
{
    // The queue copies the 52 bytes, so this local may go once the send returns; the HostRequest
    // itself is not copied and must outlive its entry.
    const ReadQueueEntry entry{request, readahead};
    const STATUS status =
        vx::msgQSend(mReadQueue, reinterpret_cast<const char*>(&entry), sizeof entry, WAIT_FOREVER, vx::MSG_PRI_NORMAL);
    IXO_ASSERT("status", status == OK);
}

void TopEnd::PopFromReadQueue(HostRequest** request, _readahead_element& readahead)
{
    ReadQueueEntry entry;
    const int bytesReceived = vx::msgQReceive(mReadQueue, reinterpret_cast<char*>(&entry), sizeof entry, WAIT_FOREVER);
    IXO_ASSERT("bytesReceived == sizeof(a)", bytesReceived == static_cast<int>(sizeof entry));
    *request = entry.request;
    readahead = entry.readahead;
}

void TopEnd::ReleaseRequest(ClientRequest& request)
{
    // A request the host was answered for early (RESP) is only held, never
    // answered again.
    if (!request.isHold()) {
        // HOLD is set even when RESP suppresses the answer, and before putResponse, so the manager
        // receives a request already marked.
        request.flags |= ClientRequest::HOLD;
        if ((request.flags & ClientRequest::RESP) == 0) {
            HRManager::GetInstance()->putResponse(request, false);
        }
    }
    HRManager::GetInstance()->releaseRequest(request);
}

void TopEndDumpHandlers(std::ostream& os)
{
    for (const TopEnd::HRHThreadState& state : TopEnd::GetInstance()->mThreadStates) {
        state.Dump(os);
    }
}

void TopEndDiags(std::ostream& os)
{
    os << "These are the diags for the TopEnd" << std::endl
       << "READ requests on read queue " << TopEnd::GetInstance()->ReadQueueDepth() << std::endl;
    TopEndDumpHandlers(os);
}
