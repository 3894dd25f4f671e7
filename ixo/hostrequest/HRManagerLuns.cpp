// The LUNs: their creation in the CAT and the highest LUN in use at the
// pack's load.
#include <sstream>
#include <string>

#include "ixo/cat/CATManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/foundation/Trace.h"
#include "ixo/hostrequest/HRManager.h"

namespace {

Trace HRMLunFlow("hrm", "info", "flow", false);

constexpr int kUserEventCreateFailed = 504;
constexpr int kUserEventCreated = 505;
constexpr int kUserEventBackupCreated = 506;

// A maximum LBA up to 135 blocks short of 2^31 or 2^32 blocks is kept
// 136 blocks lower, clear of the window.
constexpr UINT64 kAdjustWindow = 135;
constexpr UINT64 kAdjustment = 136;

UINT64 adjustedMaxLba(UINT64 maxLba)
{
    for (const UINT64 limit : {1ull << 31, 1ull << 32}) {
        if (maxLba < limit && maxLba >= limit - kAdjustWindow) {
            return maxLba - kAdjustment;
        }
    }
    return maxLba;
}

CATLookupTable& lookupTable() { return CATManager::GetInstance()->GetCATLookupTable(); }

std::string sizeText(UINT64 maxLba)
{
    std::ostringstream text;
    SizeDumper((maxLba + 1) * 512).dump(text, 2);
    return text.str();
}

void postEvent(const std::ostringstream& text)
{
    if (EventLogManager* log = systemEventLogs().eventLog) {
        log->PostEvent(text);
    }
}

void postUserEvent(int id, UINT32 lun, const std::string& size)
{
    if (UserEventLogManager* log = systemEventLogs().userEventLog) {
        const uel::EventArgs args{{"LUN_NUMBER", std::to_string(lun)}, {"SIZE", size}};
        (void)log->PostEvent(id, &args); // the user event log reports its own failures
    }
}

} // namespace

StatusCode HRManager::createLun(UINT64 maxLba, [[maybe_unused]] bool notify, UINT16 uniqueId, bool backup)
{
    if (maxLba == 0) {
        maxLba = SystemDrivePackInfo.mMaxDefaultLBA;
    }
    maxLba = adjustedMaxLba(maxLba);
    const std::string size = sizeText(maxLba);
    IOTracker iot(IOTracker::WRITE);
    UINT32 lun = 0;
    StatusCode status = lookupTable().createLun(lun, maxLba, uniqueId, iot, false, backup);
    const StatusCode committed = iot.commit();
    // A record the CAT could not commit is not a LUN the next boot finds.
    if (status.ok()) {
        status = committed;
    }
    if (status.failed()) {
        std::ostringstream text;
        text << "HRM::createLun: failed by CAT with status " << status;
        postEvent(text);
        postUserEvent(kUserEventCreateFailed, lun, size);
        return status;
    }
    // TODO(hostapp): record the LUN in the management protocol's LUN cache.
    if (lun > maxLun) {
        maxLun = lun;
        // TODO(hostrequest): saveMaxLun, then the transport's setMaxLun.
    }
    // TODO(hostrequest): otherwise the transport's setMaxLba; after either,
    // with `notify` and a pack loaded, the system manager's new-LUN flag
    // (the reboot at the next standby).
    std::ostringstream text;
    text << "HRM:createLun: created LUN #" << lun << " at " << size;
    postEvent(text);
    postUserEvent(backup ? kUserEventBackupCreated : kUserEventCreated, lun, size);
    TRACE(HRMLunFlow) << "[" << selfThreadName() << "] " << text.str() << std::endl;
    return status;
}

StatusCode HRManager::LoadDiskPack()
{
    // TODO(hostrequest): maxLun and the pending creates from the manager's
    // Zone-0 record, the default LUN when it has none, each LUN to the
    // transport, the host LBA tracker's read of block 0 for the partition
    // table's patch; then mediaReady and the pack ready for host I/O.
    CATLookupTable& table = lookupTable();
    maxLun = 0;
    for (UINT32 lun = 0; lun < CATLookupTable::MAX_LUNS; ++lun) {
        if (table.HasLunBeenUsed(lun, true)) {
            maxLun = lun;
        }
    }
    if (table.EnsureLUNsInit(maxLun).failed()) {
        coutTrace << "HRM::LDP: Failed init one or more CLTs - ignoring error" << std::endl;
    }
    return StatusCode::Success;
}
