/*
 * Serves sector requests of any alignment from a cache that is locked and filled in whole units.
 * ReadAligned and WriteAligned widen the request with Align, lock the covering range, copy through
 * walkRange at the caller's offset inside it, and unlock; a write also goes back to the set before
 * the unlock. Filling works on a single range: it gets a store, the subclass's reader fills it,
 * and EnlistFilled hands the range to the pool's LRU. The metadata flag on the transaction is set
 * around the subclass's reader and writer, on the caller's own tracker for a fill and on a child
 * for a write-back.
 */
#include "ixo/rangecache/MetaDataTracker.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ios>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/MemoryPool.h"

namespace {

// Clears the low three bits, which rounds down to a multiple of 8; this works because the unit is
// a power of two.
constexpr UINT64 kUnitMask = ~(MetaDataTracker::kUnitSectors - 1);

// Walks the locked range's chunks: skips `skipBytes`, then hands `copy`
// each piece of the next `length` bytes (chunk pointer, bytes already
// copied, bytes now), tracing each step.
template <class Copy>
void walkRange(CacheTrackerObject& cto, UINT64 skipBytes, UINT64 length, Trace& trace, const char* wholeText,
               const char* partialText, Copy copy)
{
    UINT8* chunk = nullptr;
    unsigned long chunkLength = 0;
    UINT64 toSkip = skipBytes;
    UINT64 done = 0;
    const DataWindow::iterator end = cto.mWindow.end();
    // The locked range must cover skipBytes plus length, as the walk simply stops when the window
    // runs out. With 4096-byte chunks, a skip of 5120 and a length of 4096, the first chunk is
    // passed over, the second gives 3072 bytes from its offset 1024, and the third gives the last
    // 1024.
    for (DataWindow::iterator it = cto.mWindow.begin(chunk, chunkLength); it != end && done < length;
         it.GetNext(chunk, chunkLength, __FILE__, __LINE__)) {
        const UINT64 remaining = length - done;
        if (toSkip >= chunkLength) {
            TRACE(trace) << "Skipping data chunk in cache: remaining " << remaining << ", toSkip " << toSkip
                         << ", blockLen " << chunkLength << std::endl;
            toSkip -= chunkLength;
            continue;
        }
        // Tells only whether leading bytes are skipped; a chunk cut short at its end is traced as
        // whole.
        const bool partial = toSkip != 0;
        const UINT64 n = std::min<UINT64>(remaining, chunkLength - toSkip);
        TRACE(trace) << (partial ? partialText : wholeText) << remaining << ", toCopy " << n << ", blockLen "
                     << chunkLength << std::endl;
        copy(chunk + toSkip, done, n);
        toSkip = 0;
        done += n;
    }
}

} // namespace

// Sector 13 with count 6 gives sector 8 and count 16, since 11 sectors from 8 round up to two
// units. A count of 0 stays 0 only on a unit boundary: at sector 13 it gives 8, so the read and
// write test for 0 before aligning.
MetaDataTracker::AlignedRange MetaDataTracker::Align(UINT64 sector, UINT64 count)
{
    const UINT64 first = sector & kUnitMask;
    return {first, (sector + count - first + kUnitSectors - 1) & kUnitMask};
}

void MetaDataTracker::FlushMadeCache(CacheRangeTracker* tracker, const char* name)
{
    IXO_ASSERT(name, tracker != nullptr);
    // Tested again so that a null tracker is not used if execution goes on past the assertion.
    if (tracker != nullptr) {
        tracker->Flush(false);
    }
}

UINT64 MetaDataTracker::MaxRangeSectors() const
{
    // Widened before the multiplication so that the pool's size in bytes is not cut to 32 bits.
    return UINT64{mMemPool->GetNumEntries()} * mMemPool->GetEntrySize() / kSectorSize;
}

bool MetaDataTracker::CheckDumpCount(UINT64 count, std::ostream& out) const
{
    if (count != 0 && count <= MaxRangeSectors()) {
        return true;
    }
    out << "Number of sectors must be from 1 to " << MaxRangeSectors() << std::endl;
    return false;
}

// Returns 0 whether or not the dump succeeds. The count is narrowed to 32 bits, so it should have
// passed CheckDumpCount.
int MetaDataTracker::DumpSectors(unsigned long set, UINT64 base, UINT64 count, bool fromDisk, std::ostream& out)
{
    IOTracker io(IOTracker::READ);
    // dumpSectors prints its own failure.
    (void)dumpSectors(set, base, static_cast<UINT32>(count), io, fromDisk, out);
    return 0;
}

StatusCode MetaDataTracker::ReadAligned(void* buffer, UINT64 count, unsigned long set, UINT64 sector, IOTracker& io,
                                        const Traces& traces)
{
    if (count == 0) {
        return StatusCode::Success;
    }
    const AlignedRange aligned = Align(sector, count);
    CacheTrackerObject* cto = nullptr;
    // On failure there is nothing to unlock here, so the error return goes straight out.
    const StatusCode status = LockAndFill(set, aligned.sector, aligned.count, cto, io);
    if (status.failed()) {
        traces.error << "Error during cache lookup" << std::endl;
        return status;
    }
    // The range starts at the unit boundary, so the copy skips the sectors before the request: for
    // sector 13 that is 5 sectors, or 2560 bytes.
    CopyFromRange(*cto, (sector - aligned.sector) * kSectorSize, buffer, count * kSectorSize, traces.read);
    TRACE(traces.read) << "Unlocking data chunk in cache" << std::endl;
    UnlockRange(cto, false);
    return StatusCode::Success;
}

StatusCode MetaDataTracker::WriteAligned(const void* buffer, UINT64 count, unsigned long set, UINT64 sector,
                                         bool wholeBlocks, IOTracker& io, const Traces& traces)
{
    if (count == 0) {
        return StatusCode::Success;
    }
    const AlignedRange aligned = Align(sector, count);
    // Checked here because the lookup without a read does not pass through LockAndFill, which
    // makes the same test.
    if (aligned.count > MaxRangeSectors()) {
        traces.error << "Error during cache lookup" << std::endl;
        return StatusCode::CACHE_InvalidLength;
    }
    CacheTrackerObject* cto = nullptr;
    // Units written whole need not be read first.
    StatusCode status = wholeBlocks && aligned.Covers(sector, count)
                            ? LockAndLookupRangeNoRead(set, sector, static_cast<UINT32>(count), cto, io, 0)
                            : LockAndFill(set, aligned.sector, aligned.count, cto, io);
    if (status.failed()) {
        traces.error << "Error during cache lookup" << std::endl;
        return status;
    }
    // A request that covers its units exactly starts at the aligned sector, so the skip is 0 on
    // the path that locked the caller's own range.
    CopyToRange(*cto, (sector - aligned.sector) * kSectorSize, buffer, count * kSectorSize, traces.write,
                traces.writeChunkText);
    // The write-back runs while the range is still locked, and its status is kept so that the
    // unlock happens on failure too.
    status = WriteRange(*cto, io);
    TRACE(traces.write) << "Unlocking data chunk in cache" << std::endl;
    UnlockRange(cto, false);
    return status;
}

// A failure is dropped: the caller is not told whether the range was loaded.
void MetaDataTracker::PreloadAligned(UINT64 count, unsigned long set, UINT64 sector, IOTracker& io)
{
    const AlignedRange aligned = Align(sector, count);
    if (aligned.count == 0) {
        return;
    }
    CacheTrackerObject* cto = nullptr;
    if (LockAndFill(set, aligned.sector, aligned.count, cto, io).ok()) {
        UnlockRange(cto, false);
    }
}

StatusCode MetaDataTracker::LockAndFill(unsigned long set, UINT64 sector, UINT64 count, CacheTrackerObject*& cto,
                                        IOTracker& io)
{
    // A range larger than the pool could never be filled and held at once.
    if (count > MaxRangeSectors()) {
        return StatusCode::CACHE_InvalidLength;
    }
    // The narrowing comes after the 64-bit comparison, so an oversized count is refused rather
    // than cut down to a smaller one.
    return LockAndLookupRange(set, sector, static_cast<UINT32>(count), cto, io, 0, true, true, false, 0);
}

StatusCode MetaDataTracker::FillRange(CacheRangeObject& cro, IOTracker& io, bool honourRetain, const RangeReader& read)
{
    // The region and disk layers below stage and route metadata by this flag.
    const UINT32 callersMeta = io.mFlags & IOTracker::kMeta;
    io.mFlags |= IOTracker::kMeta;
    AllocateStore(cro);
    const UINT64 bytes = UINT64{cro.mCoveredLength} * kSectorSize;
    if (cro.pStore->GetLength() < bytes) {
        coutTrace << std::hex << "[" << selfThreadName() << "] "
                  << "ReadRangeNotPresent"
                  << " got a short store with length " << cro.pStore->GetLength() << " after requesting blockCount "
                  << BlocksFor(cro.mCoveredLength) << "; range length = " << cro.mCoveredLength
                  << "; element size = " << kElementSize << "; range base = " << cro.mCoveredBase
                  << "; store base = " << static_cast<const void*>(cro.pStore) << std::dec << std::endl;
    }
    StatusCode status = StatusCode::Success;
    {
        // The window is limited to what the store really holds, so the reader of a short store
        // gets a shorter window. The inner scope ends the window before the failure path below
        // drops the store.
        DataWindow window(*cro.pStore, 0, static_cast<unsigned long>(std::min<UINT64>(bytes, cro.pStore->GetLength())));
        status = read(window);
    }
    // Puts back the metadata bit alone, so changes the reader made to other flags survive.
    io.mFlags = (io.mFlags & ~IOTracker::kMeta) | callersMeta;
    if (status.failed()) {
        // The range stays a hole: a later lookup reads it again.
        cro.pStore->DecRef();
        // Cleared together with the reference, so the range does not point at a store it no longer
        // holds.
        cro.pStore = nullptr;
        return status;
    }
    EnlistFilled(cro, io, honourRetain);
    return status;
}

// The caller must have filled the store already, as the range joins the LRU at once and there is
// no failure path.
void MetaDataTracker::FillRangeFrom(CacheRangeObject& cro, IOTracker& io, bool honourRetain, DataStore& store)
{
    AdoptStore(cro, store);
    EnlistFilled(cro, io, honourRetain);
}

// Both conditions are needed: a caller that does not honour the retain flag gets an ordinary LRU
// entry even when the tracker carries it.
void MetaDataTracker::EnlistFilled(CacheRangeObject& cro, const IOTracker& io, bool honourRetain)
{
    const bool preferRetain = honourRetain && (io.mFlags & IOTracker::kShortReadNoReadahead) != 0;
    GetMemoryPool()->mLRU.AddToLRU(cro, preferRetain);
}

StatusCode MetaDataTracker::WriteBackAsMetaData(CacheTrackerObject& cto, IOTracker& io, const RangeWriter& write)
{
    // The flag and the transaction object are set on the child, so the caller's tracker needs no
    // restoring afterwards.
    IOTracker child(io);
    child.mClid = &cto;
    // The disk manager stages what this child writes in the transaction's
    // journal set; it becomes durable when the caller commits.
    child.mFlags |= IOTracker::kMeta;
    return write(cto.mWindow, child);
}

void MetaDataTracker::CopyFromRange(CacheTrackerObject& cto, UINT64 skipBytes, void* buffer, UINT64 length,
                                    Trace& trace)
{
    auto* target = static_cast<UINT8*>(buffer);
    walkRange(cto, skipBytes, length, trace, "Copying data chunk from cache: remaining ",
              "Copying partial data chunk from cache: remaining ",
              [target](const UINT8* chunk, UINT64 done, UINT64 n) { std::memcpy(target + done, chunk, n); });
}

void MetaDataTracker::CopyToRange(CacheTrackerObject& cto, UINT64 skipBytes, const void* buffer, UINT64 length,
                                  Trace& trace, const char* wholeText)
{
    const auto* source = static_cast<const UINT8*>(buffer);
    walkRange(cto, skipBytes, length, trace, wholeText, "Copying partial data chunk to cache: remaining ",
              [source](UINT8* chunk, UINT64 done, UINT64 n) { std::memcpy(chunk, source + done, n); });
}

// Base 0 makes strtoull read the prefix: "0x10" is 16, "010" is 8 and "10" is 10. The value is
// left untouched when the word is refused.
bool MetaDataTracker::ParseNumber(const char* word, UINT64& value)
{
    // strtoull would take a sign and wrap a negative number round.
    if (word == nullptr || *word < '0' || *word > '9') {
        return false;
    }
    char* end = nullptr;
    // Cleared first because strtoull sets errno on overflow but does not reset it on success.
    errno = 0;
    const unsigned long long parsed = std::strtoull(word, &end, 0);
    // Requires the whole word to be used up: "08" stops at the 8, which is no octal digit, and is
    // refused.
    if (errno == ERANGE || *end != '\0') {
        return false;
    }
    value = parsed;
    return true;
}

// Compares the first eight characters, so a longer word that begins with "fromdisk" also matches.
// The word must not be null.
bool MetaDataTracker::IsFromDisk(const char* word) { return std::strncmp(word, "fromdisk", 8) == 0; }
