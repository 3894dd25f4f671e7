#include "ixo/hostrequest/CopyManager.h"

#include <cerrno>
#include <memory>
#include <ostream>

#include "ixo/cat/CATManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/Trace.h"
#include "ixo/hostrequest/CopyManagerTrace.h"
#include "ixo/hostrequest/HRMStatistics.h"
#include "ixo/hostrequest/XcopyCommand.h"
#include "ixo/writejournal/WriteJournal.h"
#include "ixo/writejournal/XcopyRequest.h"

Trace cpManagerTraceVRBLFlow("cpmanager", "vrbl", "flow", true);
Trace cpManagerTraceVRBMFlow("cpmanager", "vrbm", "flow", true);
Trace cpManagerTraceVRBHFlow("cpmanager", "vrbh", "flow", false);
Trace cpManagerTraceErrorFlow("cpmanager", "error", "flow", true);

namespace {

constexpr int kMessageBytes = 52;
constexpr int kThreadStack = 204800;
constexpr unsigned long kLockLevel = 86;
constexpr unsigned kDiagnosticSafety = 70;

int copyManagerThreadEntry()
{
    CopyManager::GetInstance()->ThreadMain();
    return 0;
}

// The five host-side copy timings the command prints before the manager's own.
void dumpHostSideTimings(std::ostream& out)
{
    WriteJournal& journal = *WriteJournal::GetInstance();
    const struct {
        const char* heading;
        const PerfAccumulator& timings;
    } kept[] = {
        {"XCOPY HRM (->hostResponse) ClientRequest timings:", xcopyClientReqPerfAccumulator1},
        {"XCOPY HRM (->meta) ClientRequest timings:", xcopyClientReqPerfAccumulator2},
        {"XCOPY HRH timings:", journal.xcopyHRHPerfAccumulator},
        {"XCOPY HRH OnProc timings:", journal.xcopyHRHOnProcAccumulator},
        {"XCOPY HRH LockRange timings:", journal.xcopyLockRangePerfAccumulator},
    };
    for (const auto& k : kept) {
        out << k.heading << std::endl;
        k.timings.Dump(out, true, 2);
    }
}

} // namespace

DiagnosticHandler CopyManagerDiagnosticsHandler(CopyManagerDiags, "CopyManager", kDiagnosticSafety);

CopyManager* CopyManager::GetInstance()
{
    // Never destroyed: the intake may queue while the process exits.
    static CopyManager* instance = new CopyManager;
    return instance;
}

// The queue exists from the first use on, so that the journal's intake can
// post before the thread starts; the thread drains it once it runs.
CopyManager::CopyManager()
    : mMsgQ(vx::msgQCreate(kQueueDepth, kMessageBytes, vx::MSG_Q_PRIORITY)), lCPMLock("lCPMLock", kLockLevel)
{
    TRACE(cpManagerTraceVRBHFlow) << ">> CopyManager" << std::endl;
    QV_ASSERT(mMsgQ != nullptr);
    TRACE(cpManagerTraceVRBHFlow) << "<< CopyManager" << std::endl;
}

StatusCode CopyManager::Initialize()
{
    TRACE(cpManagerTraceVRBHFlow) << ">> Initialize" << std::endl;
    LockObject::ExclusiveLockInstance hold(&lCPMLock);
    StatusCode result = StatusCode::Success;
    if (mTaskId == 0 &&
        vxworks_thread_create_custom(&mTaskId, "tCPM", reinterpret_cast<FUNCPTR>(copyManagerThreadEntry), 0,
                                     kThreadPriority, kThreadStack) != 0) {
        TRACE(cpManagerTraceErrorFlow) << "Fatal error spawning CPM task. errno " << errno << std::endl;
        mTaskId = 0;
        result = StatusCode::InitFailed;
    }
    static ConsoleCommand command("copymanager", "show Copy Manager status", CPMCommandHandler, "", false);
    TRACE(cpManagerTraceVRBHFlow) << "<< Initialize" << std::endl;
    return result;
}

StatusCode CopyManager::LoadDiskPack()
{
    TRACE(cpManagerTraceVRBHFlow) << ">> LoadDiskPack" << std::endl;
    mCatManager = CATManager::GetInstance();
    TRACE(cpManagerTraceVRBHFlow) << "<< LoadDiskPack" << std::endl;
    return StatusCode::Success;
}

StatusCode CopyManager::UnloadDiskPack()
{
    TRACE(cpManagerTraceVRBHFlow) << ">> UnloadDiskPack" << std::endl;
    return StatusCode::Success;
}

bool CopyManager::SendRequest(xcopyRequest* request)
{
    return vx::msgQSend(mMsgQ, reinterpret_cast<const char*>(&request), sizeof request, NO_WAIT, vx::MSG_PRI_NORMAL) ==
           OK;
}

xcopyRequest* CopyManager::ReceiveRequest(int timeoutTicks)
{
    xcopyRequest* request = nullptr;
    if (vx::msgQReceive(mMsgQ, reinterpret_cast<char*>(&request), sizeof request, timeoutTicks) !=
        static_cast<ssize_t>(sizeof request)) {
        return nullptr;
    }
    return request;
}

void CopyManager::PerfInfo(std::ostream& os, bool summary, bool reset)
{
    const struct {
        const char* heading;
        PerfAccumulator& timings;
    } all[] = {
        {"CopyManager Main loop timings: ", mMainLoopTimings},
        {"CopyManager CAT Allocate timings:", mCatAllocateTimings},
        {"CopyManager CAT Allocate OnProc timings:", mCatAllocateOnProcTimings},
        {"CopyManager Total Per-Copy ZM::WriteData OnProc timings:", mZmWriteOnProcTimings},
        {"CopyManager BFC::overwrite timings:", mBfcOverwriteTimings},
        {"CopyManager Individual cluster run ZM::WriteData timings:", mRunWriteTimings},
        {"CopyManager Individual cluster run ZM::WriteData OnProc timings:", mRunWriteOnProcTimings},
    };
    std::lock_guard<std::mutex> guard(mStateLock);
    for (const auto& a : all) {
        if (reset) {
            a.timings.Reset();
            continue;
        }
        os << a.heading << std::endl;
        a.timings.Dump(os, !summary, 2);
    }
}

void CopyManager::Dump(std::ostream& os, bool)
{
    std::lock_guard<std::mutex> guard(mStateLock);
    os << "Advertised CPM Queue depth  : " << kAdvertisedQueueDepth << std::endl
       << "Actual CPM Queue depth      : " << kQueueDepth << std::endl
       << "Number of message queued    : " << vx::msgQNumMsgs(mMsgQ) << std::endl
       << "UnprocessedCapacity = " << mUnprocessedCapacity.load() << " sectors" << std::endl
       << std::hex << "Currently processing:"
       << " #Req=0x" << mBatch.size() << " startLBA=0x" << mStartLBA << " numBlks=0x" << mNumBlks - mLeftoverLen
       << " leftoverLen=0x" << mLeftoverLen << std::dec << std::endl;
    for (const xcopyRequest* request : mBatch) {
        DumpXcopy(os, *request);
    }
    if (mPending != nullptr) {
        os << "Next Discontinuous Request Dequeued:" << std::endl;
        DumpXcopy(os, *mPending);
    }
    os << std::endl;
}

int CPMCommandHandler(int, char**, std::ostream& out)
{
    CopyManager& copies = *CopyManager::GetInstance();
    copies.Dump(out, false);
    dumpHostSideTimings(out);
    copies.PerfInfo(out, false, false);
    return 0;
}

void CopyManagerDiags(std::ostream& os)
{
    os << "These are the diags for the CopyManager" << std::endl;
    CopyManager::GetInstance()->Dump(os, false);
}
