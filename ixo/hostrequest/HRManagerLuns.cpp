// The LUNs: their creation and deletion in the CAT, the manager's record of
// the highest LUN in zone 0, the deferred creates it keeps, the LUNs
// published at the pack's load, and the console's LUN commands.
#include <cstdlib>
#include <sstream>
#include <string>

#include "ixo/cat/CATManager.h"
#include "ixo/cat/LunDelete.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/foundation/Trace.h"
#include "ixo/hostrequest/HRMLunRecord.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/LunNeighbours.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/reclaim/ScavengerTicker.h"
#include "ixo/zonetable/ZoneMetaDataCache.h"

namespace {

Trace HRMLunFlow("hrm", "info", "flow", false);

constexpr int kUserEventPending = 503;
constexpr int kUserEventCreateFailed = 504;
constexpr int kUserEventCreated = 505;
constexpr int kUserEventBackupCreated = 506;

// A maximum LBA up to 135 blocks short of 2^31 or 2^32 blocks is kept
// 136 blocks lower, clear of the window.
constexpr UINT64 kAdjustWindow = 135;
constexpr UINT64 kAdjustment = 136;
constexpr UINT64 kBlocksPerTiB = 1ull << 31;
constexpr UINT64 kBlocksPerGiB = 1ull << 21;

UINT64 adjustedMaxLba(UINT64 maxLba)
{
    for (const UINT64 limit : {1ull << 31, 1ull << 32}) {
        if (maxLba < limit && maxLba >= limit - kAdjustWindow) {
            return maxLba - kAdjustment;
        }
    }
    return maxLba;
}

UINT64 packDefault(UINT64 maxLba) { return maxLba == 0 ? SystemDrivePackInfo.mMaxDefaultLBA : maxLba; }

CATLookupTable& lookupTable() { return CATManager::GetInstance()->GetCATLookupTable(); }

std::string sizeText(UINT64 maxLba)
{
    std::ostringstream text;
    SizeDumper((maxLba + 1) * 512).dump(text, 2);
    return text.str();
}

std::string hex16(UINT64 value)
{
    char text[24];
    snprintf(text, sizeof text, "0x%.16llx", static_cast<unsigned long long>(value));
    return text;
}

void postEvent(const std::ostringstream& text)
{
    if (EventLogManager* log = systemEventLogs().eventLog) {
        log->PostEvent(text);
    }
}

void postUserEvent(int id, const uel::EventArgs& args)
{
    if (UserEventLogManager* log = systemEventLogs().userEventLog) {
        (void)log->PostEvent(id, &args); // the user event log reports its own failures
    }
}

void postUserEvent(int id, UINT32 lun, const std::string& size)
{
    postUserEvent(id, {{"LUN_NUMBER", std::to_string(lun)}, {"SIZE", size}});
}

// The highest LUN the CAT has in use; false when it has none.
bool highestLunInCat(UINT32& highest)
{
    bool any = false;
    for (UINT32 lun = 0; lun < CATLookupTable::MAX_LUNS; ++lun) {
        if (lookupTable().HasLunBeenUsed(lun, true)) {
            highest = lun;
            any = true;
        }
    }
    return any;
}

// ---- the record ----

Zone0UserInfo& recordEntry() { return *Zone0InfoTable::GetInstance().GetEntry(HRManager::kLunRecordEntry); }

bool recordExists() { return recordEntry().length != 0; }

bool recordEntryValid()
{
    const Zone0UserInfo& entry = recordEntry();
    return entry.length != 0 && entry.version == HRManager::kLunRecordVersion &&
           memcmp(entry.userSignature, HRMLunRecord::kSignature, HRMLunRecord::kSignatureBytes) == 0;
}

// The entry made when missing; OutOfSpace when zone 0 has no room.
StatusCode ensureRecordEntry(IOTracker& iot)
{
    if (recordExists()) {
        return StatusCode::Success;
    }
    const Zone0UserInfo* entry =
        Zone0InfoTable::GetInstance().CreateEntry(HRManager::kLunRecordEntry, HRManager::kLunRecordVersion,
                                                  HRManager::kLunRecordBytes, HRMLunRecord::kSignature, iot);
    return entry->length != 0 ? StatusCode::Success : StatusCode::OutOfSpace;
}

StatusCode readRecord(HRMLunRecord& record)
{
    const Zone0UserInfo& entry = recordEntry();
    IOTracker iot(IOTracker::READ);
    return zoneMetaDataCache().ReadThroughCache(&record, 1, entry.zone, entry.startOffset, iot);
}

StatusCode writeRecord(const HRMLunRecord& record, IOTracker& iot)
{
    const Zone0UserInfo& entry = recordEntry();
    return zoneMetaDataCache().WriteThroughCache(&record, 1, entry.zone, entry.startOffset, iot);
}

// A record that could not be written is no record: the next load takes
// the LUNs from the CAT instead.
void eraseRecord(IOTracker& iot)
{
    (void)Zone0InfoTable::GetInstance().EraseEntry(HRManager::kLunRecordEntry, iot); // the table reports its own
}

// The record as stored, or a fresh one when the entry is new or its
// sector holds another owner's bytes.
StatusCode currentRecord(HRMLunRecord& record, bool created)
{
    record = HRMLunRecord{};
    if (created) {
        return StatusCode::Success;
    }
    const StatusCode status = readRecord(record);
    if (status.ok() && !record.SignatureValid()) {
        record = HRMLunRecord{};
    }
    return status;
}

bool tooLarge(UINT64 maxLba, UINT32 limitTiB) { return maxLba > static_cast<UINT64>(limitTiB) * kBlocksPerTiB; }

void armRebootForNewLun()
{
    if (lunNeighbours().PackLoaded()) {
        lunNeighbours().SetNewLunPending();
    }
}

} // namespace

StatusCode HRManager::createLun(UINT64 maxLba, bool notify, UINT16 uniqueId, bool backup)
{
    maxLba = adjustedMaxLba(packDefault(maxLba));
    if (tooLarge(maxLba, mMaxLunSizeTiB)) {
        HRMTraceErrorFlow << "HRM::createLun: Requested LUN too big = " << hex16(maxLba) << std::endl;
        return StatusCode::InternalError;
    }
    const std::string size = sizeText(maxLba);
    UINT32 lun = 0;
    StatusCode status;
    {
        IOTracker iot(IOTracker::WRITE);
        status = lookupTable().createLun(lun, maxLba, uniqueId, iot, false, backup);
        // A record the CAT could not commit is not a LUN the next boot finds.
        status = commitAfter(iot, status);
    }
    if (status.failed()) {
        std::ostringstream text;
        text << "HRM::createLun: failed by CAT with status " << status;
        postEvent(text);
        postUserEvent(kUserEventCreateFailed, lun, size);
        return status;
    }
    lunNeighbours().LunCreated(lun, maxLba);
    StatusCode told;
    if (lun > maxLun) {
        IXO_ASSERT_CMP("lun", lun, <, "maxLuns", lunNeighbours().MaxLuns());
        maxLun = lun;
        {
            IOTracker iot(IOTracker::WRITE);
            // A record that cannot be written is erased; the next load
            // finds the LUN in the CAT.
            (void)commitAfter(iot, saveMaxLun(iot));
        }
        told = lunNeighbours().SetMaxLun(lun, maxLba);
    } else {
        told = lunNeighbours().SetMaxLba(lun, maxLba);
    }
    if (told.ok() && notify) {
        armRebootForNewLun();
    }
    std::ostringstream text;
    text << "HRM:createLun: created LUN #" << lun << " at " << size;
    postEvent(text);
    postUserEvent(backup ? kUserEventBackupCreated : kUserEventCreated, lun, size);
    TRACE(HRMLunFlow) << "[" << selfThreadName() << "] " << text.str() << std::endl;
    return status;
}

StatusCode HRManager::createLunDeferred(UINT64 maxLba)
{
    const UINT64 size = packDefault(maxLba);
    if (tooLarge(size, mMaxLunSizeTiB)) {
        HRMTraceErrorFlow << "HRM::createLunDeferred: Requested LUN too big = " << hex16(size) << std::endl;
        return StatusCode::InternalError;
    }
    if (recordExists() && !mPackReady) {
        HRMTraceErrorFlow << "HRM::createLunDeferred: diskpack NOT loaded!" << std::endl;
        return StatusCode::InternalError;
    }
    IOTracker iot(IOTracker::WRITE);
    const bool created = !recordExists();
    if (const StatusCode made = ensureRecordEntry(iot); made.failed()) {
        return commitAfter(iot, made);
    }
    HRMLunRecord record;
    if (const StatusCode read = currentRecord(record, created); read.failed()) {
        HRMTraceErrorFlow << "HRM::LoadDiskPack: Error reading maxLun from Z0IT" << std::endl;
        return commitAfter(iot, read);
    }
    // Beyond the sector's room the request would be lost.
    if (record.pendingCount >= HRMLunRecord::kMaxPending) {
        HRMTraceErrorFlow << "HRM::createLunDeferred: pending list full" << std::endl;
        return commitAfter(iot, StatusCode::NoMoreLuns);
    }
    record.maxLun = static_cast<UINT8>(maxLun);
    record.SetSignature();
    record.pending[record.pendingCount++].Set(maxLba);
    if (const StatusCode written = writeRecord(record, iot); written.failed()) {
        HRMTraceErrorFlow << "HRM::createLunDeferred: Can't store max LUN in Z0IT!" << std::endl;
        eraseRecord(iot);
        return commitAfter(iot, written);
    }
    armRebootForNewLun();
    const std::string text = sizeText(size);
    std::ostringstream event;
    event << "HRM::createLunDeferred: pending " << text << " LUN queued";
    postEvent(event);
    postUserEvent(kUserEventPending, {{"SIZE", text}});
    return iot.commit();
}

StatusCode HRManager::deleteLun(UINT32 lun, UINT16 uniqueId)
{
    if (const StatusCode status = LunDelete::GetInstance()->deleteLun(lun, uniqueId); status.failed()) {
        return status;
    }
    if (lun == maxLun && lun != 0) {
        // Down to the highest LUN left; the records below it not in use
        // are gaps.
        maxLun = lun - 1;
        while (maxLun != 0 && !lookupTable().HasLunBeenUsed(maxLun, true)) {
            --maxLun;
        }
        IXO_ASSERT_CMP("maxLun", maxLun, <, "maxLuns", lunNeighbours().MaxLuns());
        IOTracker iot(IOTracker::WRITE);
        (void)commitAfter(iot, saveMaxLun(iot)); // a record not written is erased; the CAT holds the LUNs
    }
    lunNeighbours().LunDeleted(lun);
    armRebootForNewLun();
    return StatusCode::Success;
}

StatusCode HRManager::saveMaxLun(IOTracker& iot)
{
    coutTrace << "HRManager::saveMaxLun: maxLun = " << maxLun << std::endl;
    const bool created = !recordExists();
    if (const StatusCode made = ensureRecordEntry(iot); made.failed()) {
        return made;
    }
    HRMLunRecord record;
    // An unreadable record loses its pending list, never the LUNs.
    (void)currentRecord(record, created);
    record.maxLun = static_cast<UINT8>(maxLun);
    record.SetSignature();
    const StatusCode written = writeRecord(record, iot);
    if (written.failed()) {
        HRMTraceErrorFlow << "HRManager::saveMaxLun: Can't store max LUN in Z0IT!" << std::endl;
        eraseRecord(iot);
    }
    return written;
}

void HRManager::clearPendingLunCreates()
{
    if (!recordEntryValid()) {
        HRMTraceErrorFlow << "HRM::clearPendingLunCreates: Can't find zone0 sig!" << std::endl;
        if (InLabMode()) {
            IXO_ASSERT("pZ0IT->userSignature == HRM-Z0IT", false);
        }
        return;
    }
    HRMLunRecord record{};
    record.maxLun = static_cast<UINT8>(maxLun);
    record.SetSignature();
    IOTracker iot(IOTracker::WRITE);
    const StatusCode written = writeRecord(record, iot);
    if (written.failed()) {
        HRMTraceErrorFlow << "HRManager::clearPendingLunCreates: Can't clear down pending list!" << std::endl;
    }
    (void)commitAfter(iot, written); // a list not cleared is cleared at the next load
}

namespace {

// The pending creates cleared; each only hastened a J2 flush.
void takePendingCreates(HRManager& hrm, const HRMLunRecord& record)
{
    TRACE(HRMLunFlow) << "HRM::LDP: There are " << unsigned(record.pendingCount) << " pending LUN creates" << std::endl;
    if (record.pendingCount == 0) {
        return;
    }
    hrm.clearPendingLunCreates();
    for (UINT32 flush = 0; flush < record.pendingCount; ++flush) {
        (void)J2Manager::GetInstance()->forceFlush(false); // what cannot be flushed now goes with the next
    }
}

// The pack's first LUN, of the pack's default size.
StatusCode createDefaultLun(HRManager& hrm)
{
    IOTracker iot(IOTracker::WRITE);
    UINT32 lun = 0;
    const StatusCode status =
        lookupTable().createLun(lun, adjustedMaxLba(SystemDrivePackInfo.mMaxDefaultLBA), 0, iot, true, false);
    if (status.failed()) {
        HRMTraceErrorFlow << "HRM::LDP: Can't create default LUN!" << std::endl;
        (void)iot.commit(); // the CAT's failure is the one returned
        return status;
    }
    hrm.maxLun = lun;
    (void)commitAfter(iot, hrm.saveMaxLun(iot)); // without a record the next load asks the CAT again
    return StatusCode::Success;
}

// maxLun from the record, the CAT or the default LUN made; a failure
// returned (the default LUN not made) stops the load. A record that cannot
// be read does not: the LUNs published then answer for the load.
StatusCode loadMaxLun(HRManager& hrm)
{
    if (recordEntryValid()) {
        HRMLunRecord record;
        if (const StatusCode read = readRecord(record); read.failed()) {
            HRMTraceErrorFlow << "HRManager::LoadDiskPack: Error reading maxLun from Z0IT" << std::endl;
            // The CAT still knows the LUNs the record could not tell.
            hrm.maxLun = 0;
            (void)highestLunInCat(hrm.maxLun);
            return StatusCode::Success;
        }
        // Bytes that are not the record, or a LUN past the limit, tell
        // nothing: the CAT's LUNs stand.
        if (record.SignatureValid() && record.maxLun < lunNeighbours().MaxLuns()) {
            hrm.maxLun = record.maxLun;
            takePendingCreates(hrm, record);
            return StatusCode::Success;
        }
        HRMTraceErrorFlow << "HRM::LDP: no valid maxLun in Z0IT" << std::endl;
    }
    // No record (never written, or erased after a failed write): the CAT's
    // LUNs stand; only a pack without any is given the default LUN.
    UINT32 highest = 0;
    if (!highestLunInCat(highest)) {
        return createDefaultLun(hrm);
    }
    hrm.maxLun = highest;
    IOTracker iot(IOTracker::WRITE);
    (void)commitAfter(iot, hrm.saveMaxLun(iot)); // without a record the next load asks the CAT again
    return StatusCode::Success;
}

} // namespace

StatusCode HRManager::LoadDiskPack()
{
    StatusCode status = loadMaxLun(*this);
    if (status.failed()) {
        return status;
    }
    for (UINT32 lun = 0; lun <= maxLun; ++lun) {
        const UINT64 maxLba = lookupTable().GetMaxLbaSupported(lun);
        status = lunNeighbours().SetMaxLun(lun, maxLba);
        if (status.failed()) {
            HRMTraceErrorFlow << "HRM::LDP: Failed to set maxLUN/maxLBA for LUN " << lun << std::endl;
        }
        lunNeighbours().LunCreated(lun, maxLba);
        // TODO(fsparsers): for a LUN of maximum LBA 0x7FFFFFFFF, read block 0
        // through the host LBA tracker and, when it starts "EFI PART", post
        // the GPT corrective patch and rewrite the partition table.
    }
    if (lookupTable().EnsureLUNsInit(maxLun).failed()) {
        coutTrace << "HRM::LDP: Failed init one or more CLTs - ignoring error" << std::endl;
    }
    // TODO(system): mediaReady here too, once the utilisation daemon's
    // transport check reads the system manager's host-transport flag: it
    // reads mediaReady in its place, and would never fall into standby.
    mPackReady = true;
    ScavengerTicker::GetInstance()->HostLinkHasComeUp();
    return status;
}

StatusCode HRManager::UnloadDiskPack()
{
    mPackReady = false;
    mediaReady = false;
    return lunNeighbours().MediaAccess(false);
}

// ---- console commands ----

namespace {

HRManager& hrm() { return *HRManager::GetInstance(); }

// A whole decimal number and nothing after it.
bool parseNumber(const char* text, UINT64& value)
{
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return end != text && *end == '\0' && text[0] != '-';
}

int createUsage(std::ostream& out)
{
    out << "create(Backup)Lun(Deferred) [size 'GiB|TiB' [num luns]]" << std::endl
        << "\tIf LUN size is used units must be specified" << std::endl
        << "\tTo create multiple LUNs size MUST be speficied" << std::endl;
    return -1;
}

// The maximum LBA of a size and unit, 0 for none given; false when the
// unit is neither GiB nor TiB.
bool requestedMaxLba(int argc, char** argv, UINT64& maxLba, std::ostream& out)
{
    maxLba = 0;
    if (argc == 1) {
        return true;
    }
    UINT64 size = 0;
    const std::string unit = std::string(argv[2]).substr(0, 3);
    if (unit != "GiB" && unit != "TiB") {
        out << "If LUN size is used GiB or TiB MUST specified" << std::endl;
        return false;
    }
    const UINT64 gibPerUnit = unit == "TiB" ? 1024 : 1;
    // A size of 0 or beyond any LUN would wrap to a meaningless LBA.
    if (!parseNumber(argv[1], size) || size == 0 || size > (1ull << 32) / gibPerUnit) {
        createUsage(out);
        return false;
    }
    maxLba = size * gibPerUnit * kBlocksPerGiB - 1;
    return true;
}

int createLunCommand(int argc, char** argv, std::ostream& out)
{
    if (argc == 2 || argc > 4) {
        return createUsage(out);
    }
    UINT64 maxLba = 0;
    if (!requestedMaxLba(argc, argv, maxLba, out)) {
        return -1;
    }
    UINT64 count = 1;
    if (argc == 4 && (!parseNumber(argv[3], count) || count == 0)) {
        return createUsage(out);
    }
    const UINT32 maxLuns = lunNeighbours().MaxLuns();
    // LUN numbers count from 0: maxLun + 1 are in use already.
    if (count + hrm().maxLun + 1 > maxLuns) {
        out << "Requested number of new LUNs " << count << " is greater than pack's max of " << maxLuns << std::endl;
        return -1;
    }
    if (argc == 4) {
        out << "Preparing to create " << count << " new LUNs" << std::endl;
    }
    const std::string command = argv[0];
    const bool deferred = command == "createLunDeferred";
    const bool backup = command == "createBackupLun";
    for (UINT64 made = 0; made < count; ++made) {
        const StatusCode status = deferred ? hrm().createLunDeferred(maxLba) : hrm().createLun(maxLba, true, 0, backup);
        out << (deferred ? "Deferred " : backup ? "Backup " : "") << "LUN creation returned " << status << std::endl;
    }
    return 0;
}

int deleteLunCommand(int argc, char** argv, std::ostream& out)
{
    UINT64 lun = 0;
    UINT64 uniqueId = 0;
    if (argc != 3 || !parseNumber(argv[1], lun) || !parseNumber(argv[2], uniqueId) || uniqueId > 0xFFFF) {
        out << "deleteLun <lun> <unique LUN ID>" << std::endl;
        return -1;
    }
    const UINT32 maxLuns = lunNeighbours().MaxLuns();
    if (lun > maxLuns - 1) {
        out << "LUN must be between 0 and " << maxLuns - 1 << std::endl;
        return -1;
    }
    out << "Attempting to delete LUN " << lun << std::endl;
    const StatusCode status = hrm().deleteLun(static_cast<UINT32>(lun), static_cast<UINT16>(uniqueId));
    out << "LUN deletion returned " << status << std::endl;
    return 0;
}

int setMaxLunSizeCommand(int argc, char** argv, std::ostream& out)
{
    UINT64 tib = 0;
    if (argc != 2 || !parseNumber(argv[1], tib)) {
        out << "setMaxLunSize <sizeInTiB>" << std::endl;
        return -1;
    }
    StatusCode status = StatusCode::InvalidLun;
    if (tib <= HRManager::kMaxLunSizeLimitTiB) {
        hrm().mMaxLunSizeTiB = static_cast<UINT32>(tib);
        status = StatusCode::Success;
    }
    out << "setMaxLunSize returned: " << status << std::endl;
    return 0;
}

int corruptWriteCommand(int argc, char** argv, std::ostream& out)
{
    UINT64 writes = 0;
    if (argc != 2 || !parseNumber(argv[1], writes) || writes > 0xFFFFFFFF) {
        out << "Usage: hrm.corruptWrite num_writes_to_corrupt [error]" << std::endl;
        return 0;
    }
    hrm().mCorruptWritesLeft = static_cast<UINT32>(writes);
    out << "HRM will corrupt the next " << writes << " WRITES over 4k" << std::endl;
    return 0;
}

} // namespace

void HRManager::registerLunCommands()
{
    // Never destroyed: the console may run a command while the process exits.
    static const ConsoleCommand* const commands[] = {
        new ConsoleCommand("createLun", "expose new LUN to host", createLunCommand, "", false),
        new ConsoleCommand("createBackupLun", "expose new backup LUN to host", createLunCommand, "", false),
        new ConsoleCommand("createLunDeferred", "deferred LUN create", createLunCommand, "", false),
        new ConsoleCommand("deleteLun", "delete an existing LUN ", deleteLunCommand, "", false),
        new ConsoleCommand("hrm.corruptWrite", "corrupt writes at the HRM", corruptWriteCommand, "", false),
        new ConsoleCommand("setMaxLunSize", "set the max LUN size HRM will create", setMaxLunSizeCommand, "", false),
    };
    (void)commands;
}
