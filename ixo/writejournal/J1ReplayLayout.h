// The replay-tag partition as it lies in journal memory: a 20-byte header
// and 44-byte tag records, little-endian 32-bit words packed at 4 bytes.
// The next start reads it back after a power loss, so every field keeps
// its offset; a tag's state is written after its other fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ixo/diskpack/DiskPackId.h"
#include "platform/vx/vxTypes.h"

constexpr UINT32 J1_REPLAY_MAGIC = 0x4A315201;
// Written after a completed replay, just before the cache is laid out again.
constexpr UINT32 REBUILD_MAGIC = 0xF10BAD0B;
// The magic of a cleared region and of one the kernel wiped.
constexpr UINT32 J1_CLEARED_MAGIC = 0;
constexpr UINT32 J1_WIPED_MAGIC = 0x55555555;
// A tag's `next` while the tag is on the allocated list.
constexpr UINT32 ALLOCATED_LIST_MARKER = 0x01ABCDEF;
constexpr UINT32 MAX_REPLAY_TAGS = 5957;

// The J1 buffer pools whose buffers the tags hold.
constexpr UINT32 TOTAL_BULK_BUFFERS = 1918;
constexpr UINT32 TOTAL_TRANS_BUFFERS = 2048;
constexpr UINT32 bulkBufSectors = 512;
constexpr UINT32 transBufSectors = 32;
// A write longer than this (in sectors) is bulk, otherwise trans.
constexpr UINT32 kTransMaxSectors = 2 * transBufSectors;

struct J1ReplayHeader {
    UINT32 magic;
    UINT32 reserved;
    // The pack's two identity words as its DiskPackId holds them.
    UINT32 packId[2];
    UINT32 numTags;

    DiskPackId owner() const { return DiskPackId(packId[0], packId[1]); }
    void setOwner(const DiskPackId& id)
    {
        packId[0] = id.idHigh;
        packId[1] = id.idLow;
    }
};
static_assert(sizeof(J1ReplayHeader) == 20);
static_assert(offsetof(J1ReplayHeader, packId) == 8 && offsetof(J1ReplayHeader, numTags) == 16);

// One size of the whole partition, as the write journal formats it.
constexpr UINT32 J1replayPartitionSize = 262656;
// One tag per J1 buffer; only printed.
constexpr UINT32 CALC_J1REPLAY_SIZE = sizeof(J1ReplayHeader) + 44 * (TOTAL_BULK_BUFFERS + TOTAL_TRANS_BUFFERS);

struct J1ReplayTag {
    enum ReplayTagState : UINT32 {
        FREE = 0,
        ALLOCATED = 1,
        PENDING = 2,
        EXECUTED = 3,
        FLUSHED = 4,
        TESTING = 5,
        FILLING = 6,
    };

    // Read and written whole (setTagState): other threads scan it.
    ReplayTagState state;
    // Low word first.
    UINT32 LBA[2];
    UINT32 LUN;
    // From the base of the J1 buffer region; 0 without journal data.
    UINT32 startOffset;
    // Sectors.
    UINT32 len;
    UINT32 order;
    UINT32 executeTick;
    // The DataStore's process address: meaningless after a restart.
    UINT32 store;
    // The next tag's process address on the free or replay list, 0 at the
    // end, ALLOCATED_LIST_MARKER on the allocated list.
    UINT32 next;
    UINT32 numBufs;

    // Moves the tag to `state` in the process's replay-tag cache.
    void setTagState(ReplayTagState newState);
    ReplayTagState getTagState() const { return __atomic_load_n(&state, __ATOMIC_RELAXED); }
    UINT32 getIoOrder() const { return order; }
    J1ReplayTag* getNextTag() const { return reinterpret_cast<J1ReplayTag*>(static_cast<uintptr_t>(next)); }
    UINT32 getTick() const;
    // Drops the tag's reference on its store.
    void decRef();

    UINT64 getLba() const { return (static_cast<UINT64>(LBA[1]) << 32) | LBA[0]; }
    void setLba(UINT64 lba)
    {
        LBA[0] = static_cast<UINT32>(lba);
        LBA[1] = static_cast<UINT32>(lba >> 32);
    }
    // Whether the tag's buffers count in the bulk pool.
    bool isBulk() const { return len > kTransMaxSectors; }
    // PENDING or EXECUTED with data: what a restart would replay.
    bool holdsJournalledWrite() const { return isReplayable(getTagState()) && len != 0; }
    static bool isReplayable(ReplayTagState s) { return s == PENDING || s == EXECUTED; }
};
static_assert(sizeof(J1ReplayTag) == 44);
static_assert(offsetof(J1ReplayTag, LBA) == 4 && offsetof(J1ReplayTag, LUN) == 12);
static_assert(offsetof(J1ReplayTag, startOffset) == 16 && offsetof(J1ReplayTag, len) == 20);
static_assert(offsetof(J1ReplayTag, order) == 24 && offsetof(J1ReplayTag, executeTick) == 28);
static_assert(offsetof(J1ReplayTag, store) == 32 && offsetof(J1ReplayTag, next) == 36);
static_assert(offsetof(J1ReplayTag, numBufs) == 40);
static_assert(CALC_J1REPLAY_SIZE == 174524);

// IO orders wrap at 2^32 and compare as serial numbers: exact while the
// live tags span fewer than 2^31 orders, which allocation keeps.
inline bool ioOrderOlder(UINT32 a, UINT32 b) { return static_cast<INT32>(a - b) < 0; }
constexpr UINT32 kMaxLiveOrderSpan = 0x80000000u;
// Whether a tag may take order `next` while the oldest live tag has `oldest`.
inline bool ioOrderSpanAllows(UINT32 oldest, UINT32 next) { return next - oldest < kMaxLiveOrderSpan; }

// The J1 buffers a write of `len` sectors occupies, for a write with data.
constexpr UINT32 j1BuffersFor(UINT32 len)
{
    if (len > bulkBufSectors) {
        return 2;
    }
    if (len > transBufSectors && len <= kTransMaxSectors) {
        return 2;
    }
    return 1;
}
