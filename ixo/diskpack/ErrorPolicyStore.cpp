// The error policy's histories in the pack's zone 0: the tracker list in
// entry 8 ("EPM-Z0IT": a header word, a record count and the records) and
// the global error record in entry 22 ("EPG-Z0IT"). Neither lock is held
// across the zone I/O, whose own threads may report errors.
#include <algorithm>
#include <cstring>
#include <sstream>

#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/diskpack/ErrorPolicyServices.h"
#include "ixo/diskpack/ErrorPolicyTrace.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/IOTracker.h"

namespace {

constexpr char kTrackerSignature[8] = {'E', 'P', 'M', '-', 'Z', '0', 'I', 'T'};
constexpr char kGlobalSignature[8] = {'E', 'P', 'G', '-', 'Z', '0', 'I', 'T'};
constexpr UINT32 kTrackerVersion = 2;
constexpr UINT32 kGlobalVersion = 1;
constexpr unsigned long kSectorBytes = 512;
// Two halfwords, the header word at offset 0 and the record count at offset 2; the records follow
// from offset 4.
constexpr size_t kHeaderBytes = 4;
// Records are stored as the raw memory image of this struct, so changing its members or padding
// changes the stored format and calls for a new header word or version.
constexpr size_t kRecordBytes = sizeof(ErrorTracker::Metadata);
// loadErrorList relies on this bound: it cuts the stored count to kTrackerRecordRoom and then
// copies without further checks. With 16,384 bytes and 99 records, a record may take at most 165
// bytes.
static_assert(kHeaderBytes + ErrorPolicy::kTrackerRecordRoom * kRecordBytes <= ErrorPolicy::epmZone0Size);

// The signatures are eight characters without a terminating null, so they are compared by length
// and not as strings. An unused entry, whose signature is zeros, matches neither.
bool holds(const PolicyZone0Entry& entry, const char (&signature)[8])
{
    return memcmp(entry.signature, signature, sizeof signature) == 0;
}

// Used for the traces alone; memcpy avoids an unaligned read, and the value is in the processor's
// byte order.
UINT64 signatureWord(const UINT8* signature)
{
    UINT64 word;
    memcpy(&word, signature, sizeof word);
    return word;
}

// Reads in the processor's byte order, matching the plain memcpy with which writeTrackerList
// stores the header and count.
UINT16 halfwordAt(const UINT8* bytes, size_t offset)
{
    UINT16 half;
    memcpy(&half, bytes + offset, sizeof half);
    return half;
}

// The entry, made when it is not there yet.
PolicyZone0Entry entryFor(UINT32 index, UINT32 version, UINT32 length, const char (&signature)[8], IOTracker& iot)
{
    // A failure is only traced here. Callers must test the signature of the returned entry again
    // before writing, since it may be unused or belong to something else.
    if (policyServices().createEntry(index, version, length, signature, iot).failed()) {
        epTraceAllError << "EPM::"
                        << "cannot allocate zone 0 entry " << index << std::endl;
    }
    return policyServices().lookupEntry(index);
}

} // namespace

// The caller holds lEPMLock. Present disks go to the front, in list
// order; absent ones beyond the saved maximum are dropped from the front.
UINT32 ErrorPolicy::writeTrackerList(const std::unordered_map<unsigned short, DiskIdentifier>& present)
{
    // With 35 trackers the excess is 3. It is a ceiling on deletions, not a promise: if just one
    // of them is absent, one is deleted and 34 stay in memory.
    size_t excess = trackers.size() > kSavedTrackers ? trackers.size() - kSavedTrackers : 0;
    if (excess > 0) {
        epTraceAllInfo << "EPM::saveErrorList: "
                       << "dropping " << excess << " error trackers" << std::endl;
    }
    std::vector<ErrorTracker*> presentOnes;
    std::vector<ErrorTracker*> absentOnes;
    for (ErrorTracker* et : trackers) {
        auto disk = std::find_if(present.begin(), present.end(),
                                 [et](const auto& entry) { return entry.second == et->diskId; });
        if (disk != present.end()) {
            epTraceVrmbFlow << "EPM::saveErrorList: "
                            << "found WWN " << et->diskId << " in slot " << disk->first << std::endl;
            presentOnes.push_back(et);
        } else if (excess > 0) {
            --excess;
            // The list owns its trackers. This one is put in neither new vector, so no pointer to
            // it remains once the list is replaced below.
            delete et;
        } else {
            et->slot = ErrorTracker::kNotPresent;
            absentOnes.push_back(et);
        }
    }
    // With the present disks first, the cut to kSavedTrackers below falls on absent disks before
    // it reaches a present one. The new order also stays in memory.
    trackers = std::move(presentOnes);
    trackers.insert(trackers.end(), absentOnes.begin(), absentOnes.end());

    // The whole entry is written each time, so bytes left from a longer earlier list must be
    // cleared.
    memset(scratch, 0, sizeof scratch);
    const UINT16 header = kTrackerListWord;
    // The list can still be longer than kSavedTrackers when more disks than that are present; the
    // rest stay in memory but are not written.
    const UINT16 count = static_cast<UINT16>(std::min<size_t>(trackers.size(), kSavedTrackers));
    memcpy(scratch, &header, sizeof header);
    memcpy(scratch + sizeof header, &count, sizeof count);
    for (UINT16 i = 0; i < count; ++i) {
        ErrorTracker::Metadata record;
        trackers[i]->saveMetaData(&record);
        memcpy(scratch + kHeaderBytes + i * kRecordBytes, &record, kRecordBytes);
    }
    return count;
}

StatusCode ErrorPolicy::saveErrorList()
{
    epTraceVrmbFlow << ">>>> EPM::saveErrorList" << std::endl;
    {
        // A shared hold is enough for these two checks, and it ends before the zone 0 lookup and
        // I/O begin.
        LockObject::SharedLockInstance hold(&lEPMLock);
        if (!packLoaded) {
            epTraceVrmbFlow << "<<<< EPM::saveErrorList: "
                            << "disk pack not loaded, skipping" << std::endl;
            return StatusCode::Success;
        }
        // Success here means that zone 0 was not touched: what the entry held before remains.
        if (trackers.empty()) {
            epTraceAllError << ">>>> EPM::saveErrorList: "
                            << "ErrorTracker list is empty!" << std::endl;
            return StatusCode::Success;
        }
    }
    // Creating the entry and writing it go through this one tracker, and the commit at the end
    // covers both.
    IOTracker iot(IOTracker::WRITE);
    PolicyZone0Entry entry = policyServices().lookupEntry(kTrackerEntry);
    if (!holds(entry, kTrackerSignature)) {
        epTraceVrmbFlow << "EPM::saveErrorList: "
                        << "allocting ZONE 0 user structure" << std::endl;
        entry = entryFor(kTrackerEntry, kTrackerVersion, epmZone0Size, kTrackerSignature, iot);
    }
    const std::unordered_map<unsigned short, DiskIdentifier> present = presentDisks();
    UINT32 saved = 0;
    std::vector<UINT8> body(epmZone0Size);
    {
        // Exclusive, because writeTrackerList reorders the list, deletes trackers and fills the
        // shared scratch buffer.
        LockObject::ExclusiveLockInstance hold(&lEPMLock);
        saved = writeTrackerList(present);
        // The write uses this private copy, since scratch may be refilled by another save as soon
        // as the lock is released.
        memcpy(body.data(), scratch, epmZone0Size);
    }
    epTraceVrmbFlow << "EPM::saveErrorList: "
                    << "saving " << saved << " ErrorTrackers" << std::endl;
    // The signature is tested again because allocation may have failed; writing then would hit
    // whatever area the entry describes. The full entry is 16,384 / 512 = 32 sectors.
    StatusCode status = holds(entry, kTrackerSignature)
                            ? policyServices().writeEntry(entry, body.data(), epmZone0Size / kSectorBytes, iot)
                            : StatusCode(StatusCode::NotExecuted);
    if (status.failed()) {
        // The entry stays: its expunge marks outlive a torn write better
        // than no entry at all, and the next save writes the whole list.
        epTraceAllError << "EPM::saveErrorList: "
                        << "FAILED TO WRITE TO ZONE 0, " << status << std::endl;
    }
    // The commit runs even after a failed write, but its result is returned only when the write
    // succeeded, so the first failure is the one reported.
    const StatusCode committed = iot.commit();
    if (status.ok()) {
        status = committed;
    }
    epTraceVrmbFlow << "<<<< EPM::saveErrorList: " << status << std::endl;
    return status;
}

// Turns one stored record into a tracker, or folds it into the one the disk already has from
// errors reported before the load. The slot is looked up afresh by disk identifier, so a disk that
// was moved is found in its new place.
void ErrorPolicy::placeLoadedTracker(const ErrorTracker::Metadata& record)
{
    const std::unordered_map<unsigned short, DiskIdentifier> present = presentDisks();
    UINT16 slot = ErrorTracker::kNotPresent;
    for (const auto& [where, disk] : present) {
        if (disk == record.diskId) {
            slot = where;
            epTraceVrmbFlow << "EPM::loadErrorList: "
                            << "found WWN " << disk << " in slot " << slot << std::endl;
        }
    }
    const UINT32 now = times().now;
    LimitResult result = NO_LIMIT;
    ErrorTracker* checked = nullptr;
    {
        LockObject::ExclusiveLockInstance hold(&lEPMLock);
        auto* loaded = new ErrorTracker(record, slot, &limit);
        // Looks without creating; the lock must be held from here through the insertion, or a
        // second tracker for the same disk could slip in.
        ErrorTracker* existing = getErrorTracker(record.diskId, false);
        if (existing != nullptr) {
            existing->merge(*loaded);
            delete loaded;
            checked = existing;
        } else {
            // Each new tracker goes to the front, so records stored as A, B, C with no trackers
            // yet in memory end up as C, B, A.
            trackers.insert(trackers.begin(), loaded);
            checked = loaded;
        }
        // An absent disk keeps its history in the list but is not judged, as there is no slot to
        // expunge.
        if (slot == ErrorTracker::kNotPresent) {
            return;
        }
        // The limits are judged after the merge, so stored and newly reported errors count
        // together.
        result = limit.limitsExceeded(*checked, now);
    }
    expungeOnLoad(*checked, result);
}

// Makes two independent decisions, one from the limit result and one from the tracker's expunge
// flag. A disk that exceeds a limit and is flagged is therefore queued for expunging twice, with
// different reasons.
void ErrorPolicy::expungeOnLoad(ErrorTracker& et, LimitResult result)
{
    const char* reason = nullptr;
    switch (result) {
    case NO_LIMIT:
        break;
    case HARD_LIMIT:
        reason = "EPM LDP EXPUNGE, HARD LIM";
        break;
    case HARD_RATE_LIMIT:
        reason = "EPM LDP EXPUNGE, HARD RATE LIM";
        break;
    case SHORT_TIMEOUT_LIMIT:
        reason = "SHORT TIMEOUTS";
        break;
    default:
        // An unlisted result stops at the assertion in lab mode; elsewhere it leaves the reason
        // null and counts as no limit.
        if (InLabMode() != 0) {
            IXO_ASSERT("limit result", false);
        }
        break;
    }
    // The expunges are only queued (always Success).
    DiskPackManager* pack = DiskPackManager::GetInstance();
    if (reason != nullptr) {
        (void)pack->expungePhysicalDisk(et.slot, reason);
    }
    // The flag counts even when no limit is exceeded, so a disk marked for expunging earlier is
    // expunged again on load.
    if (et.expungeFlagged()) {
        (void)pack->expungePhysicalDisk(et.slot, "EPM TRACKED EXPUNGE");
    }
}

StatusCode ErrorPolicy::loadErrorList()
{
    epTraceVrmbFlow << ">>>> EPM::loadErrorList" << std::endl;
    const PolicyZone0Entry entry = policyServices().lookupEntry(kTrackerEntry);
    // A pack without this entry, or with another version of it, is treated as having no history:
    // Success is returned and the trackers in memory stay as they are.
    if (!holds(entry, kTrackerSignature) || entry.version != kTrackerVersion) {
        epTraceVrmbFlow << "EPM::loadErrorList: "
                        << "no zone0 user data" << std::endl;
        return StatusCode::Success;
    }
    std::vector<UINT8> body(epmZone0Size);
    {
        IOTracker iot(IOTracker::READ);
        const StatusCode status = policyServices().readEntry(entry, body.data(), epmZone0Size / kSectorBytes, iot);
        if (status.failed()) {
            epTraceAllError << "EPM::loadErrorList: "
                            << "failed to read from Zone0 " << status << std::endl;
            // A failed read is the one case reported as an error; a missing entry or an unknown
            // header word returns Success.
            return status;
        }
    }
    const UINT16 header = halfwordAt(body.data(), 0);
    {
        FormatSaver saved(epTraceVrmbFlow);
        epTraceVrmbFlow << "EPM::loadErrorList: "
                        << "zone0 sig is 0x" << std::hex << header << std::endl;
    }
    // Both header words are accepted and their records are read with the same layout; the next
    // save stores kTrackerListWord.
    if (header != kTrackerListWord && header != kOlderTrackerListWord) {
        FormatSaver saved(epTraceAllError);
        epTraceAllError << "EPM::loadErrorList: "
                        << "sig is invalid, expected " << std::hex << kTrackerListWord << std::endl;
        return StatusCode::Success;
    }
    UINT16 count = halfwordAt(body.data(), 2);
    epTraceVrmbFlow << "EPM::loadErrorList: "
                    << "count is " << count << std::endl;
    // The count comes from the disk and can be as high as 65,535. A count of 200 is read as 99,
    // which keeps the copies below inside the buffer.
    if (count > kTrackerRecordRoom) {
        epTraceAllError << "EPM::loadErrorList: "
                        << "count " << count << " exceeds the " << kTrackerRecordRoom
                        << " records the entry holds; reading " << kTrackerRecordRoom << std::endl;
        count = kTrackerRecordRoom;
    }
    for (UINT16 i = 0; i < count; ++i) {
        ErrorTracker::Metadata record;
        // Copied out first because records start at byte 4 and follow one another without regard
        // to the struct's alignment.
        memcpy(&record, body.data() + kHeaderBytes + i * kRecordBytes, kRecordBytes);
        placeLoadedTracker(record);
    }
    epTraceVrmbFlow << "<<<< EPM::loadErrorList" << std::endl;
    return StatusCode::Success;
}

// Holds lEPMGMWL from start to finish, zone 0 I/O included, so that two saves cannot overlap and
// leave the older snapshot on disk. lEPMLock is taken inside it, for short spans; code needing
// both must keep that order or risk a deadlock.
void ErrorPolicy::saveGlobalErrors()
{
    LockObject::ExclusiveLockInstance serialised(&lEPMGMWL);
    const std::string prefix = taskPrefix();
    epTraceVrmbFlow << prefix << ">>>> EPM::"
                    << "saveGlobalErrors" << std::endl;
    {
        LockObject::SharedLockInstance hold(&lEPMLock);
        if (!packLoaded) {
            epTraceAllInfo << prefix << "<<<< EPM::"
                           << "saveGlobalErrors"
                           << ": disk pack not loaded, skipping" << std::endl;
            return;
        }
    }
    IOTracker iot(IOTracker::WRITE);
    PolicyZone0Entry entry = policyServices().lookupEntry(kGlobalEntry);
    if (!holds(entry, kGlobalSignature)) {
        FormatSaver saved(epTraceVrmbFlow);
        epTraceVrmbFlow << "EPM::"
                        << "saveGlobalErrors"
                        << ": found sig " << std::hex << signatureWord(entry.signature) << "; expected "
                        << signatureWord(reinterpret_cast<const UINT8*>(kGlobalSignature))
                        << " if allocated; allocating new zone 0 user structure" << std::endl;
        entry =
            entryFor(kGlobalEntry, kGlobalVersion, GlobalErrorTracker::Metadata::kEntryBytes, kGlobalSignature, iot);
    }
    std::vector<UINT8> body(GlobalErrorTracker::Metadata::kEntryBytes);
    {
        LockObject::SharedLockInstance hold(&lEPMLock);
        // The record is copied out under the lock and written after its release, so error reports
        // need not wait for the disk.
        globalMetadata.fillEntry(body.data());
    }
    // The division drops any remainder, so kEntryBytes must be a multiple of 512 for the whole
    // record to be written.
    const StatusCode status = holds(entry, kGlobalSignature)
                                  ? policyServices().writeEntry(entry, body.data(), body.size() / kSectorBytes, iot)
                                  : StatusCode(StatusCode::NotExecuted);
    // Nothing else to do on a failure: the record stays in memory and the
    // next pass writes it whole.
    if (status.failed()) {
        epTraceAllError << "EPM::"
                        << "saveGlobalErrors"
                        << ": FAILED TO WRITE TO ZONE 0, " << status << std::endl;
    }
    (void)iot.commit(); // a failed commit is a failed write, already traced or to be retried
}

StatusCode ErrorPolicy::loadGlobalErrors()
{
    epTraceVrmbFlow << ">>>> EPM::"
                    << "loadGlobalErrors" << std::endl;
    const PolicyZone0Entry entry = policyServices().lookupEntry(kGlobalEntry);
    if (!holds(entry, kGlobalSignature) || entry.version != kGlobalVersion) {
        FormatSaver saved(epTraceVrmbFlow);
        epTraceVrmbFlow << "EPM::"
                        << "loadGlobalErrors"
                        << ": no zone0 global metadata; got sig " << std::hex << signatureWord(entry.signature)
                        << std::dec << " version " << entry.version << ", expected sig " << std::hex
                        << signatureWord(reinterpret_cast<const UINT8*>(kGlobalSignature)) << std::dec << " version "
                        << kGlobalVersion << std::endl;
        return StatusCode::Success;
    }
    std::vector<UINT8> body(GlobalErrorTracker::Metadata::kEntryBytes);
    {
        IOTracker iot(IOTracker::READ);
        const StatusCode status = policyServices().readEntry(entry, body.data(), body.size() / kSectorBytes, iot);
        if (status.failed()) {
            epTraceAllError << "EPM::"
                            << "loadGlobalErrors"
                            << ": Zone0 read failed: " << status << std::endl;
            return status;
        }
    }
    epTraceVrmbFlow << "EPM::"
                    << "loadGlobalErrors"
                    << ": found zone0 global metadata Z0IT entry" << std::endl;
    // Taken only after the read has succeeded, so a failed read leaves the record in memory as it
    // was and the lock is not held during the I/O.
    LockObject::ExclusiveLockInstance hold(&lEPMLock);
    globalMetadata.load(body.data());
    return StatusCode::Success;
}
