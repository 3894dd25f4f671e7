/*
 * Keeps a batch of drained streams sorted by LBA, judges from their statuses whether the batch
 * should be written again, and prints it for diagnosis. InsertSorted fills the entries; once a
 * write-back has left its result in each status, NeedsRewrite and FailedForLackOfSpace read them
 * through the same writableAgain test, so both agree on which failures count. PrepareRewrite then
 * wipes those results before the next attempt. The tag printer is one pointer shared by all
 * elements.
 */
#include "ixo/rangecache/PostWriteElem.h"

#include <ostream>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/rangecache/CacheTrackerObject.h"

namespace {

constexpr UINT32 kSectorBytes = 512;
constexpr const char* kTrimMark = " (has UNMAP/WRITESAME)";

bool isTrim(const PostWriteElem::Entry& entry) { return entry.cto != nullptr && entry.cto->IsTrim(); }

HexPrint transactionId(const IOTracker* iot) { return HexPrint{iot == nullptr ? 0 : iot->getID(), 4}; }

void printFlag(std::ostream& os, const char* name, bool flag) { os << name << (flag ? 1 : 0); }

PostWriteElem::TagPrinter tagPrinter = nullptr;

} // namespace

void PostWriteElem::SetTagPrinter(TagPrinter printer) { tagPrinter = printer; }

void PostWriteElem::InsertSorted(const Entry& entry)
{
    // Must come before the loop: the first shift writes entries[numEntries], which at 64 lies past
    // the array.
    IXO_ASSERT_CMP("numEntries", numEntries, <, "MAX_SETS", MAX_SETS);
    UINT32 at = numEntries;
    // Strictly greater, so equal LBAs keep their arrival order: adding 20 to 10, 20, 30 moves only
    // 30 and puts the new entry in third place.
    while (at > 0 && entries[at - 1].lba > entry.lba) {
        entries[at] = entries[at - 1];
        --at;
    }
    entries[at] = entry;
    ++numEntries;
}

namespace {

bool writableAgain(StatusCode status)
{
    switch (status.value) {
    case StatusCode::Success:
    // Outside its LUN, as the CAT or, for a LUN deleted since, the cache's
    // lock finds it. Not CACHE_InvalidSet: the lock gives it too while no
    // pack's CAT is loaded, and the replay must still find those tags.
    case StatusCode::CATM_LBAOutOfRange:
    case StatusCode::InvalidLun:
    case StatusCode::CACHE_InvalidRange:
        return false;
    default:
        return true;
    }
}

} // namespace

bool PostWriteElem::NeedsRewrite() const
{
    for (UINT32 i = 0; i < numEntries; ++i) {
        if (writableAgain(entries[i].status)) {
            return true;
        }
    }
    return false;
}

bool PostWriteElem::FailedForLackOfSpace() const
{
    // Stays false for an empty batch or one with nothing left to retry. Success, OutOfSpace and
    // InvalidLun together give true; one retryable failure of another kind gives false.
    bool any = false;
    for (UINT32 i = 0; i < numEntries; ++i) {
        if (!writableAgain(entries[i].status)) {
            continue;
        }
        if (!LacksSpace(entries[i].status)) {
            return false;
        }
        any = true;
    }
    return any;
}

bool PostWriteElem::LacksSpace(StatusCode status)
{
    switch (status.value) {
    case StatusCode::OutOfSpace:
    case StatusCode::RM_NotEnoughFree:
    case StatusCode::CM_ZeroClusters:
        return true;
    default:
        return false;
    }
}

void PostWriteElem::PrepareRewrite()
{
    wroteNewClusters = false;
    mayUnlock = false;
    hasUnlocked = false;
    setIot = nullptr;
    for (UINT32 i = 0; i < numEntries; ++i) {
        entries[i].cto = nullptr;
        // NeedsRewrite judges by these statuses, so a failure of the last attempt must not carry
        // over into the next.
        entries[i].status = StatusCode::Success;
    }
    ++rewrites;
}

bool PostWriteElem::HasTrim() const
{
    for (UINT32 i = 0; i < numEntries; ++i) {
        if (isTrim(entries[i])) {
            return true;
        }
    }
    return false;
}

std::ostream& operator<<(std::ostream& os, const PostWriteElem& pwe)
{
    os << "PWE " << hex(&pwe) << " numEntries = " << pwe.numEntries;
    if (pwe.HasTrim()) {
        os << kTrimMark;
    }
    // Widened before multiplying: 8388608 sectors are 4294967296 bytes, one more than 32 bits
    // hold. The entries below print their length unscaled.
    os << " numTags = " << pwe.numTags << " totalLength = " << UINT64{pwe.totalLength} * kSectorBytes
       << " IOT for this set = " << transactionId(pwe.setIot);
    printFlag(os, " oneAtATime=", pwe.oneAtATime);
    printFlag(os, " wroteNewClusters=", pwe.wroteNewClusters);
    printFlag(os, " mayUnlock=", pwe.mayUnlock);
    printFlag(os, " hasUnlocked=", pwe.hasUnlocked);
    os << '\n' << "Write requests:" << '\n';
    // The second bound keeps the dump inside the array even when the count itself is damaged.
    for (UINT32 i = 0; i < pwe.numEntries && i < PostWriteElem::MAX_SETS; ++i) {
        const PostWriteElem::Entry& entry = pwe.entries[i];
        os << "  ENTRY# " << i << " LUN = " << entry.lun << " LBA = " << HexPrint{entry.lba, 4}
           << " length = " << entry.length << " iot = " << transactionId(entry.iot);
        if (isTrim(entry)) {
            os << kTrimMark;
        }
        os << '\n';
    }
    os << "Tags:" << '\n';
    if (tagPrinter == nullptr || !tagPrinter(os, pwe)) {
        os << "Failed to find tag list." << '\n';
    }
    return os;
}
