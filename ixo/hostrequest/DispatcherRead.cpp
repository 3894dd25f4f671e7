// The dispatcher's read threads: all twelve take the top end's read queue,
// one message at a time, read the request through the CAT, answer it, and
// only then run the read-ahead the top end asked for, so that a read-ahead
// never delays the host.
#include <cstring>
#include <memory>

#include "ixo/cat/CATManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/hostrequest/Dispatcher.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/HostRequest.h"
#include "ixo/hostrequest/Orderer.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/HostStreams.h"
#include "ixo/rangecache/MemoryPool.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr int kReadThreadStack = 65536;
// Reads this short without a read-ahead are not cached while the
// host-data pool runs short of free blocks, so as not to evict cached data.
constexpr UINT32 kShortReadBlocks = 64;
constexpr UINT32 kFewFreeBlocks = 256;

int readDispatcherThread(int index) { Dispatcher::GetInstance()->ProcessReadTransactions(static_cast<UINT32>(index)); }

} // namespace

// With four CPUs, index 5 gives "tRP1B": 5 % 4 is the digit and 5 / 4 picks the letter. The digit
// is not the CPU the thread binds itself to, which for index 5 is 3.
std::string Dispatcher::ReadThreadName(UINT32 index, UINT32 cpus)
{
    char name[] = "tRP0A";
    name[3] = static_cast<char>('0' + index % cpus);
    name[4] = static_cast<char>('A' + index / cpus);
    return name;
}

// A thread that cannot be created does not end the loop: its id is stored as 0, the rest are still
// started, and the caller gets InitFailed.
StatusCode Dispatcher::StartReadThreads()
{
    StatusCode result = StatusCode::Success;
    const auto cpus = static_cast<UINT32>(vxworks_num_cpus());
    for (UINT32 i = 0; i < kReadThreads; ++i) {
        const std::string name = ReadThreadName(i, cpus);
        int tid = 0;
        if (vxworks_thread_create_custom(&tid, name.c_str(), reinterpret_cast<FUNCPTR>(readDispatcherThread),
                                         static_cast<int>(i), kReadThreadCreatePriority, kReadThreadStack) != 0) {
            DebugLine() << name << " was not created\n" << std::flush;
            tid = 0;
            result = StatusCode::InitFailed;
        }
        mReadThreadIds[i] = tid;
    }
    return result;
}

void Dispatcher::ProcessReadTransactions(UINT32 index)
{
    const std::unique_ptr<Orderer::OrderInstance> order(new Orderer::OrderInstance(*mReadaheadOrderer));
    const auto cpus = static_cast<UINT32>(vxworks_num_cpus());
    // CPU 0 gets no reader. With four CPUs, indices 0, 1 and 2 go to CPUs 1, 2 and 3, and index 3
    // starts again at CPU 1.
    const UINT32 cpu = index % (cpus - 1) + 1;
    if (vxworks_bind_thread(vx::taskIdSelf(), static_cast<int>(cpu)) == OK) {
        DebugLine() << "Dispatcher: bound tRPThread" << index << " to CPU " << cpu << "\n" << std::flush;
    } else {
        DebugLine() << "Dispatcher: unable to bind tRPThread" << index << " to CPU " << cpu << "\n" << std::flush;
    }
    (void)vxworks_task_priority_set(vx::taskIdSelf(), kReadThreadPriority);
    // The loop starts by leaving the worker list, and leaving reports a fatal error for a thread
    // that is not listed, so the thread must join once beforehand.
    mWorkerList.AddToWorkerList(cpu, kReadThreadPriority, kReadAgingTicks);
    for (;;) {
        HostRequest* request = nullptr;
        _readahead_element readahead{};
        int waiting = kWaitingPriority;
        vxworks_code_path_priority_start(&waiting);
        // Off the list while it blocks, a sleeping reader takes up no place among the core's
        // priorities. Rejoining records a new start tick, so aging counts from the message's
        // arrival.
        mWorkerList.RemoveFromWorkerList(cpu, kReadThreadPriority);
        mTopEnd->PopFromReadQueue(&request, readahead);
        ++mActiveReaders;
        mWorkerList.AddToWorkerList(cpu, kReadThreadPriority, kReadAgingTicks);
        vxworks_code_path_priority_end(&waiting);
        ReadTransaction(request, readahead);
        --mActiveReaders;
    }
}

// The request may be null, when the message carries a read-ahead alone; the status then stays
// Success and the read-ahead runs. A HOLD request is not read either, and its read-ahead runs too.
void Dispatcher::ReadTransaction(HostRequest* request, _readahead_element& readahead)
{
    StatusCode status = StatusCode::Success;
    if (request != nullptr) {
        const UINT64 now = getTimebase();
        request->readReaderThreadPickupSampler.Add(now > request->queuedTimebase ? now - request->queuedTimebase : 0);
        ClientRequest& read = *request;
        read.iot.mThreadID = vx::taskIdSelf();
        if (read.pCto != nullptr) {
            mHostLbaTracker->TakeOverRange(*read.pCto); // locked by the handler thread
        }
        if ((read.flags & ClientRequest::HOLD) == 0) {
            read.iot.mFlags |= IOTracker::kHostRead;
            // For example, a read of 64 blocks without read-ahead is marked UNCACHE when 255
            // entries are available, but not when 256 are; a read of 65 blocks is not marked here
            // at all.
            if (readahead.length == 0 && read.length <= kShortReadBlocks) {
                read.iot.mFlags |= IOTracker::kShortReadNoReadahead;
                if (mHostLbaTracker->GetMemoryPool()->GetAvailableEntries() < kFewFreeBlocks) {
                    read.flags |= ClientRequest::UNCACHE;
                }
            }
            status = mCatManager->ReadData(read);
        }
        if ((read.flags & ClientRequest::HOLD) != 0) {
            mRequestManager->releaseRequest(read);
        } else {
            // From here on only the local status and the read-ahead are used, as the request has
            // been handed back.
            mRequestManager->putResponse(read, false);
        }
    }
    if (status.ok() && readahead.length != 0) {
        // The read-ahead gets a tracker of its own, because the request's tracker left with the
        // request.
        IOTracker iot(IOTracker::READ);
        iot.mFlags |= IOTracker::kHostRead;
        mCatManager->ReadAhead(readahead, iot);
    }
}
