/*
 * Gives access to the bitmap bytes of a cluster range through a locked window of the zone metadata
 * cache. A loader either locks and reads a window itself or takes over one already locked and then
 * reads it; GetAddress next turns clusters into byte addresses, and WriteBack stages the changed
 * window in the tracker's transaction. The lock lasts until Unlock, another ranged Load or the
 * destructor, and addresses handed out must not be used after that. A record per thread of staged
 * windows spares repeated writes and also answers heldUntilCommit.
 */
#include "ixo/clustermanager/BitmapSegmentLoader.h"

#include <array>
#include <ostream>

#include "ixo/clustermanager/ClusterBitmaps.h"
#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/zonetable/ZoneMetaDataCache.h"

namespace {

using Bitmaps = CMClusterBitmapManager;

// The range-lock arguments of every bitmap window.
constexpr unsigned long kAlignment = 0;
constexpr bool kRestartOnConflict = true;
constexpr bool kTrimAfterLookup = true;
constexpr bool kTrimBeforeLookup = false;
constexpr unsigned long kMaxFragments = 0;

bool before(const ClusterRun& a, const ClusterRun& b) { return a < b; }

// The windows that this thread's current transaction has written back. The
// journal stages a write-back as a view of the cache's own memory, which the
// transaction keeps locked until it commits: a window written back already
// lands with every later change of its bytes, so writing it again changes
// nothing on disk. A window is known by its sectors and the memory its view
// covers; a window whose memory moved (or whose view has more pieces than
// are kept) is written again. (The journal drops a staged write only for a
// later one over the same sectors, and only the cache writes these sectors.)
class StagedWindows {
public:
    bool Holds(const IOTracker& iot, CacheTrackerObject& cto)
    {
        // After a commit the transaction no longer keeps the window locked, so a matching view
        // proves nothing and the window must be written.
        if (iot.getID() != mTransaction || iot.hasCommitted()) {
            return false;
        }
        Window window;
        if (!Describe(cto, window)) {
            return false;
        }
        for (UINT32 i = 0; i < mCount; ++i) {
            if (mWindows[i] == window) {
                return true;
            }
        }
        return false;
    }

    // Whether a window held here overlaps sectors [start, start + count) of
    // the set.
    bool Overlaps(const IOTracker& iot, UINT32 set, UINT64 start, UINT32 count) const
    {
        if (iot.getID() != mTransaction || iot.hasCommitted()) {
            return false;
        }
        for (UINT32 i = 0; i < mCount; ++i) {
            const Window& window = mWindows[i];
            // Both ranges are half-open, so ranges that merely touch do not overlap. For a window
            // at base 8 with length 8, start 15 overlaps, but start 16 does not since 16 < 16 is
            // false.
            if (window.set == set && window.base < start + count && start < window.base + window.length) {
                return true;
            }
        }
        return false;
    }

    void Add(const IOTracker& iot, CacheTrackerObject& cto)
    {
        // Windows of an earlier transaction are dropped at the first write-back of a new one;
        // until then the ID test in Holds and Overlaps hides them.
        if (iot.getID() != mTransaction) {
            mTransaction = iot.getID();
            mCount = 0;
            mNext = 0;
        }
        Window window;
        if (!Describe(cto, window)) {
            return;
        }
        // The array is a ring: after slot 7, (7 + 1) % 8 returns to slot 0 and the ninth window
        // replaces the oldest. A forgotten window costs Holds a repeated write, and Overlaps no
        // longer reports it.
        mWindows[mNext] = window;
        mNext = (mNext + 1) % kWindows;
        mCount = mCount < kWindows ? mCount + 1 : kWindows;
    }

private:
    static constexpr UINT32 kWindows = 8;
    static constexpr UINT32 kPieces = 4;

    // Unused pieces must stay null with length 0, because the defaulted comparison looks at all
    // four entries, not just those filled in.
    struct Window {
        UINT32 set = 0;
        UINT64 base = 0;
        UINT32 length = 0;
        std::array<const UINT8*, kPieces> piece{};
        std::array<unsigned long, kPieces> pieceLength{};
        bool operator==(const Window&) const = default;
    };

    // Fails for an empty view or one with a fifth piece. Holds then answers false and Add records
    // nothing, so such a window is written each time.
    static bool Describe(CacheTrackerObject& cto, Window& window)
    {
        window.set = cto.mSet;
        window.base = cto.mBase;
        window.length = cto.mLen;
        DataWindow& view = cto.mWindow;
        UINT8* piece = nullptr;
        unsigned long length = 0;
        UINT32 pieces = 0;
        const DataWindow::iterator end = view.end();
        for (DataWindow::iterator it = view.begin(piece, length); it != end;
             it.GetNext(piece, length, __FILE__, __LINE__)) {
            if (pieces == kPieces) {
                return false;
            }
            window.piece[pieces] = piece;
            window.pieceLength[pieces] = length;
            ++pieces;
        }
        return pieces != 0;
    }

    UINT64 mTransaction = 0;
    UINT32 mCount = 0;
    UINT32 mNext = 0;
    std::array<Window, kWindows> mWindows{};
};

// Being local to the thread, the record needs no lock, but it also knows nothing of write-backs
// made by other threads.
thread_local StagedWindows stagedWindows;

} // namespace

// True is a definite match with a recorded window; false may only mean that the window was
// forgotten or never recorded, so BitmapLockPass goes on to ask the cache.
bool heldUntilCommit(const IOTracker& iot, UINT32 cbmZone, UINT32 startSector, UINT32 sectorCount)
{
    return stagedWindows.Overlaps(iot, cbmZone, startSector, sectorCount);
}

BitmapSegmentLoader::BitmapSegmentLoader(const CMClusterBitmapManager& manager, IOTracker& iot)
    : mpBitmapManager(&manager), mpIoTracker(&iot)
{
}

// Takes over the lock on cto: the destructor unlocks it even if Load was never called.
BitmapSegmentLoader::BitmapSegmentLoader(const CMClusterBitmapManager& manager, CacheTrackerObject* cto, IOTracker& iot)
    : mpBitmapManager(&manager), mpCto(cto), mpIoTracker(&iot)
{
}

BitmapSegmentLoader::~BitmapSegmentLoader() { Unlock(); }

void BitmapSegmentLoader::Unlock()
{
    if (mpCto != nullptr) {
        zoneMetaDataCache().UnlockRange(mpCto, false);
        mpCto = nullptr;
    }
    // The remembered sector points into the window's memory, so it is forgotten with the lock.
    // Otherwise GetAddress could return an address in the old window after another Load.
    mCbmByteOffsetOfSegment = kNone;
    mCacheBlockOffset = kNone;
    mpCacheBlock = nullptr;
}

StatusCode BitmapSegmentLoader::Load(UINT32 zone, UINT32 firstCluster, UINT32 lastCluster)
{
    // Gives up the previous window first, so one loader can serve several ranges in turn and holds
    // nothing if this load fails.
    Unlock();
    UINT32 cbmZone = 0;
    UINT32 start = 0;
    UINT32 count = 0;
    StatusCode status =
        mpBitmapManager->GetClusterBitmapRange(zone, firstCluster, lastCluster, cbmZone, start, count, true);
    if (status.failed()) {
        return status;
    }
    status =
        zoneMetaDataCache().LockAndLookupRange(cbmZone, start, count, mpCto, *mpIoTracker, kAlignment,
                                               kRestartOnConflict, kTrimAfterLookup, kTrimBeforeLookup, kMaxFragments);
    if (status.failed()) {
        CM_TRACE_ERROR;
        tracef(CMTraceErrorFlow,
               "Error during cache lookup of Cluster bitmap segment for ZoneNumber %u from ClusterNumbers %u to %u\n",
               zone, firstCluster, lastCluster);
        // Without a lock there must be no handle left for the destructor to unlock.
        mpCto = nullptr;
        return status;
    }
    mCbmByteOffsetOfSegment = start * Bitmaps::kSectorBytes;
    // The cluster bounds come from the window actually locked, which may be wider than the
    // clusters asked for. The end sector passed is one past the last.
    mpBitmapManager->GetClusterRange(mpCto->mSet, static_cast<UINT32>(mpCto->mBase),
                                     static_cast<UINT32>(mpCto->mBase + mpCto->mLen), mFirstCluster, mLastCluster);
    return StatusCode::Success;
}

// For a window that is already locked: it only reads the data. On failure the lock is given up
// too, so the owner of the handle must not unlock it again.
StatusCode BitmapSegmentLoader::Load()
{
    IXO_ASSERT("mpCto", mpCto != nullptr);
    const UINT32 base = static_cast<UINT32>(mpCto->mBase);
    const UINT32 end = base + mpCto->mLen;
    mpBitmapManager->GetClusterRange(mpCto->mSet, base, end, mFirstCluster, mLastCluster);
    if (const StatusCode status = zoneMetaDataCache().LookupRange(*mpCto, *mpIoTracker, 0); status.failed()) {
        CM_TRACE_ERROR << " got error during cache lookup of cluster bitmap segment: set " << std::hex << mpCto->mSet
                       << " range " << base << "-" << end - 1 << std::dec << std::endl;
        Unlock();
        return status;
    }
    mCbmByteOffsetOfSegment = base * Bitmaps::kSectorBytes;
    mCacheBlockOffset = kNone;
    IXO_ASSERT_CMP("window length", mpCto->mWindow.GetLength(), !=, "0", 0UL);
    return StatusCode::Success;
}

UINT8* BitmapSegmentLoader::GetAddress(UINT32 zone, UINT32 cluster)
{
    const ClusterRun at{{zone, cluster}, 1};
    // Bounds are compared only in lab mode, so callers must keep to clusters within the loaded
    // window.
    if (InLabMode() && (before(at, mFirstCluster) || before(mLastCluster, at))) {
        TRACE(CMTraceErrorFlow) << " run '" << at << "' out of bounds (mFirstCluster '" << mFirstCluster
                                << "', mLastCluster '" << mLastCluster << "')" << std::endl;
        IXO_ASSERT("!\"cluster outside the bitmap window\"", false);
    }
    UINT32 segment = 0;
    UINT32 index = 0;
    if (const StatusCode status = mpBitmapManager->FindIndex(zone, segment, index); status.failed()) {
        CM_TRACE_ERROR << " error getting byte offset, status " << status << std::endl;
        return nullptr;
    }
    // Each zone has a row of GetZoneBitmapStride() bytes in the segment, with one bit per cluster.
    // In row 0 with 512-byte sectors, cluster 5000 is in byte 625, so its sector starts at byte
    // 512 and the address is 113 bytes into it.
    const UINT32 byte = index * mpBitmapManager->GetZoneBitmapStride() + cluster / 8;
    const UINT32 sector = byte / Bitmaps::kSectorBytes * Bitmaps::kSectorBytes;
    // Clusters in the sector last used skip the walk over the window's pieces.
    if (sector != mCacheBlockOffset) {
        mpCacheBlock = FindSector(byte, sector);
        mCacheBlockOffset = sector;
    }
    return mpCacheBlock + byte % Bitmaps::kSectorBytes;
}

// The memory of the window's sector that starts at segment byte `sector`
// and holds segment byte `byte`.
UINT8* BitmapSegmentLoader::FindSector(UINT32 byte, UINT32 sector)
{
    IXO_ASSERT("mpCto", mpCto != nullptr);
    DataWindow& window = mpCto->mWindow;
    // The subtraction is unsigned, so byte must not lie before the window's start.
    unsigned long remaining = byte - mCbmByteOffsetOfSegment;
    UINT8* piece = nullptr;
    unsigned long length = 0;
    const DataWindow::iterator end = window.end();
    DataWindow::iterator it = window.begin(piece, length);
    // Skips whole pieces until one holds the byte. With pieces of 1024 and 2048 bytes and 1700
    // remaining, the first is skipped and 676 remain in the second; rounding down to 512-byte
    // sectors then gives offset 512.
    while (it != end && length <= remaining) {
        remaining -= length;
        it.GetNext(piece, length, __FILE__, __LINE__);
    }
    if (it == end) {
        CM_TRACE_ERROR << ": error: end of window with bytes remaining: set=" << mpCto->mSet << " base=" << mpCto->mBase
                       << " end=" << mpCto->mBase + mpCto->mLen << " first=" << mFirstCluster
                       << " last=" << mLastCluster << " remaining=" << remaining << " length=" << length
                       << " byte=" << byte << " windowOffset=" << mCbmByteOffsetOfSegment << std::endl;
        IXO_ASSERT("!\"end of window with bytes remaining\"", false);
    }
    // Rounding within the piece finds the sector's start only if pieces begin on sector
    // boundaries.
    const unsigned long inPiece = remaining / Bitmaps::kSectorBytes * Bitmaps::kSectorBytes;
    IXO_ASSERT_CMP("sector end in piece", inPiece + (byte - sector) + 1, <=, "piece length", length);
    return piece + inPiece;
}

StatusCode BitmapSegmentLoader::WriteBack()
{
    IXO_ASSERT("mpCto", mpCto != nullptr);
    if (stagedWindows.Holds(*mpIoTracker, *mpCto)) {
        return StatusCode::Success;
    }
    const StatusCode status = zoneMetaDataCache().WriteRange(*mpCto, *mpIoTracker);
    // Only a successful write is recorded; after a failure the next WriteBack must try again
    // instead of being skipped.
    if (status.ok()) {
        stagedWindows.Add(*mpIoTracker, *mpCto);
    }
    return status;
}
