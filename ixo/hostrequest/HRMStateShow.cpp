// The host request manager's state dump and its diagnostics handler.
#include <algorithm>
#include <cstdint>
#include <ostream>

#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/hostrequest/HRMStatistics.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/MultiIssueView.h"

namespace {

// The figures of the request threads of old, printed as they were.
constexpr int kTaskPriority = 104;
constexpr int kTaskStack = 65536;
constexpr int kMessageQueueDepth = 1024;
constexpr int kMgmtQueueDepth = 10;
constexpr int kQueueTimeout = -1;

const char* trueFalse(bool value) { return value ? "TRUE" : "FALSE"; }

// As an integer the handle follows the stream's hex setting and fits behind the printed "0x"; a
// queue that was never created shows as 0x0.
std::uintptr_t queueId(const void* queue) { return reinterpret_cast<std::uintptr_t>(queue); }

} // namespace

// Printing is not free of side effects, because the peak queue depth is cleared as it is shown.
// The other figures are read one after another without a common lock, so under load they may
// belong to slightly different moments.
void HRManager::stateShow(std::ostream& os, bool verbose)
{
    FormatSaver saver(os);
    // Each throttle is read once, so the noSpace line, the two tick lines and the overall line
    // agree even if a throttle changes meanwhile. With 0 and 5, noSpace is TRUE and the overall
    // value is 5.
    const UINT32 dud = nonCMThrottleTicks;
    const UINT32 cm = cmThrottleTicks;
    // Null when no multi-issue view is registered; the highest request ID then prints as 0 and the
    // verbose part is left out.
    MultiIssueView* multiIssue = MultiIssueView::registered();
    // The exchange reads and clears mMaxQueueDepth in one atomic step, so no peak is lost between
    // the two; a second dump shows only the peak since the first.
    os << std::dec << "HRM Status\n"
       << "==========\n"
       << "Drive pack is " << (mPackReady ? "READY" : "NOT READY") << '\n'
       << "HRM initialised " << trueFalse(mHasInitialised) << '\n'
       << "HRM noSpace is " << trueFalse(std::max(dud, cm) != 0) << "\n\n"
       << "max messages          = " << mMaxQueueDepth.exchange(0) << '\n'
       << std::hex << "up queue              = 0x" << queueId(mUpQueue) << '\n'
       << "mgmt queue            = 0x" << queueId(mMgmtDownQueue) << '\n'
       << "HRM-up ID             = 0x" << mUpTaskId << '\n'
       << std::dec << "Task pri              = " << kTaskPriority << '\n'
       << "Task stack            = " << kTaskStack << '\n'
       << "HRM paused = " << hrmPaused.load() << '\n'
       << "HRM media ready = " << mediaReady.load() << '\n'
       << "MSG Q depth           = " << kMessageQueueDepth << '\n'
       << "MGMT Q depth          = " << kMgmtQueueDepth << '\n'
       << "MSG Q timeout         = " << kQueueTimeout << '\n'
       << "Registered Transports = " << mRegisteredTransports.load() << '\n'
       << "Transports up         = " << numTransportsUp() << '\n'
       << "Non-CM ThrottleTicks  = " << dud << '\n'
       << "CM ThrottleTicks      = " << cm << '\n'
       << "Overall ThrottleTicks = " << std::max(dud, cm) << '\n'
       << "Max LUN               = " << maxLun << '\n'
       << "Num I/O in-flight     = " << getIoInFlight() << '\n'
       << "Num resRel in-flight  = " << getResRelInFlight() << '\n'
       << "IOPS                  = " << getIOPS() << '\n'
       << "Max IOPS              = " << getMaxIops() << '\n'
       << "Max multi I/O req ID  = " << (multiIssue != nullptr ? multiIssue->highestRequestId() : 0) << '\n';
    if (verbose && multiIssue != nullptr) {
        multiIssue->dumpState(os);
    }
    os << std::endl;
}

// Also takes the peak queue depth with it, since it goes through stateShow.
void HRMDiags(std::ostream& os)
{
    os << "These are the diags for the HRM\n\n";
    HRManager::GetInstance()->stateShow(os, true);
    if (MultiIssueView* multiIssue = MultiIssueView::registered()) {
        multiIssue->sglReport(os);
    }
}

namespace {

DiagnosticHandler hrmDiagnostics(HRMDiags, "HRM", 100);

} // namespace
