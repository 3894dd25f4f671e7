// Foreground population of the host data's cache-disk page cache: a large
// host write streaming onto new clusters is copied into the page cache in
// whole large pages while its data is still in the host-data cache. The
// write's tail past its last whole page stays cached, so that the next
// write of the stream, which starts right there, can complete that page.
#pragma once

#include <atomic>
#include <functional>
#include <optional>

#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/vxTypes.h"

class HostLbaTracker;

extern Trace HLBATraceVRBHBFCStream;

// The page cache's large pages as its capacity query answers: status,
// pages allocated, and capacity.
struct BfcLargePages {
    StatusCode status;
    UINT64 allocated;
    UINT64 capacity;
};

class BFCStreamTracker {
public:
    static constexpr UINT32 kLockLevel = 31;
    // Large pages the page cache keeps free of foreground population.
    static constexpr UINT64 kFreeLargePages = 1024;
    // How long after a population a new one waits unless it continues it.
    static constexpr UINT64 kQuietSeconds = 2;
    static constexpr UINT32 kNoPopulation = 0;
    static constexpr UINT32 kPopulationRecorded = 2;

    // A range of a LUN's sectors.
    struct SectorRange {
        UINT32 lun;
        UINT64 start;
        UINT32 length;
        bool operator==(const SectorRange&) const = default;
    };
    // One population as decided and recorded: the write's whole large pages
    // to copy, the tail the last population left in the host-data cache
    // (length 0 for none) with that write's transaction, and how much of
    // the write the caller invalidates.
    struct Population {
        SectorRange pages;
        SectorRange previousTail;
        UINT64 previousTransId;
        UINT32 callerLength;
        bool operator==(const Population&) const = default;
    };
    using LargePageQuery = std::function<BfcLargePages()>;

    explicit BFCStreamTracker(HostLbaTracker* tracker);
    BFCStreamTracker(const BFCStreamTracker&) = delete;
    BFCStreamTracker& operator=(const BFCStreamTracker&) = delete;

    void SetAggressivePopulation(bool on);
    // True when a population of the large page at alignedStart, entered
    // `offset` sectors in, must not start at time-base value `now`.
    bool UnavailableForStreamingWrite(UINT32 lun, UINT64 alignedStart, UINT32 offset, UINT64 now, bool);
    // After the write-back of a write onto new clusters: may populate its
    // whole large pages, and then shortens `length` to the part of the
    // write the caller may drop from the host-data cache.
    void MaybePopulateBFCInForeground(UINT32 lun, UINT64 start, UINT32& length, UINT64 transId);

    // Whether the write calls for a population now, given the page cache's
    // figures (asked only once the stream allows one); records it, and
    // marks it in flight, when it does.
    std::optional<Population> DecidePopulation(UINT32 lun, UINT64 start, UINT32 length, UINT64 transId, UINT64 now,
                                               const LargePageQuery& largePages);
    // Copies the recorded population's pages into the page cache, drops the
    // previous tail from the host-data cache, and ends the flight.
    void Populate(const Population& population, UINT64 start, UINT32 length);

    // Whether the page cache has room for a population by its figures.
    static bool RoomToPopulate(const BfcLargePages& figures);

    HostLbaTracker* owner;
    ReentrantLockObject bfcStreamLock{"BFCStream", kLockLevel};
    // Read without the lock by every write worker.
    std::atomic<bool> aggressive{false};
    UINT32 lastState = kNoPopulation;
    UINT32 lastLun = 0;
    UINT64 lastStart = 0;
    UINT32 lastLength = 0;
    UINT32 retained = 0;
    UINT64 lastTime = 0;
    UINT64 lastTransId = 0;
    bool inFlight = false;

private:
    // Sectors of a large page of the owner's page cache.
    UINT64 LargePageSectors() const;
    void TraceRefusal(UINT32 lun, UINT64 alignedStart, UINT32 offset, const char* why) const;
};
