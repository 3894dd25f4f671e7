// One physical disk's error history, keyed by its identity so that it
// follows the disk from slot to slot and across restarts: counts of each
// kind of error, the regions recently hit by hard errors and the time of
// the latest events. The tracker takes its times as arguments; the policy
// reads the clocks.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "ixo/diskmanager/DiskIdentifier.h"
#include "platform/vx/vxTypes.h"

class ErrorLimit;

// The two time bases of a tracker: the seconds counter, which restarts at
// every start-up, and calendar time, absent when it cannot be read.
struct ErrorTimes {
    UINT32 now;
    std::optional<UINT32> calendar;
};

// One remembered hard error.
struct RegionRecord {
    UINT32 region;
    UINT32 time; // seconds counter
};

class ErrorTracker {
public:
    static constexpr UINT16 kNotPresent = 6;
    static constexpr UINT32 kPersistentExpunge = 1u << 0;
    // A full time-out or power cycle within this of the previous one is a repeat.
    static constexpr UINT32 kFullTimeoutRun = 129600;
    // A start failure within this of the previous one continues the run.
    static constexpr UINT32 kStartFailureRun = 604800;

    // The saved form of a tracker; every field little-endian.
    struct Metadata {
        DiskIdentifier diskId;
        UINT32 blockErrors;
        UINT32 shortTimeoutTotal;
        UINT32 blockDuplicates;
        UINT32 recoveredTimeouts;
        UINT32 fullTimeouts;
        UINT32 lastFullTimeoutTime; // seconds counter of the run that wrote it
        UINT32 startFailures;
        UINT32 lastStartFailureTime; // seconds counter of the run that wrote it
        UINT32 flags;
        UINT32 regionRepairs;
        UINT32 lastFullTimeoutCalTime;
        UINT32 lastBlockErrorCalTime;
        UINT32 lastStartFailureCalTime; // 0 in records of writers that kept none
        UINT8 reserved[44];
    };

    ErrorTracker(const DiskIdentifier& disk, ErrorLimit* errorLimit);
    // The saved counts, times and flags; a seconds counter of the run that
    // wrote the record means nothing in this one and starts at 0.
    ErrorTracker(const Metadata& saved, unsigned short presentSlot, ErrorLimit* errorLimit);
    virtual ~ErrorTracker() = default;
    ErrorTracker(const ErrorTracker&) = delete;
    ErrorTracker& operator=(const ErrorTracker&) = delete;

    void blockError(unsigned long region, unsigned short errorSlot, const ErrorTimes& times);
    void repairedRegion(unsigned long region);
    void recordShortTimeout(unsigned short errorSlot, UINT32 now);
    void recordFullTimeout(unsigned short errorSlot, const ErrorTimes& times);
    // The run is judged in calendar time, so that a restart of the seconds
    // counter neither ends nor prolongs it; without a calendar reading, by
    // this run's counter.
    void recordStartFailure(unsigned short errorSlot, const ErrorTimes& times);
    // fullTimeouts while the latest is within the run, else 0.
    UINT32 recentFullTimeouts(std::optional<UINT32> calendar) const;
    // Counts add (recovered time-outs too: both are the same disk's), flags
    // OR, each time keeps the later; the region list stays this one's.
    void merge(const ErrorTracker& et);
    void saveMetaData(Metadata* saved) const;

    bool expungeFlagged() const { return (flags & kPersistentExpunge) != 0; }

    DiskIdentifier diskId;
    UINT32 blockErrors = 0;
    UINT32 shortTimeouts = 0;
    UINT32 fullTimeouts = 0;
    UINT32 shortTimeoutTotal = 0;
    UINT32 recoveredTimeouts = 0;
    UINT32 startFailures = 0;
    UINT32 regionRepairs = 0;
    UINT32 blockDuplicates = 0;
    UINT32 lastFullTimeoutTime = 0;
    UINT32 firstShortTimeoutTime = 0;
    UINT32 lastStartFailureTime = 0;
    UINT32 lastFullTimeoutCalTime = 0;
    UINT32 lastBlockErrorCalTime = 0;
    UINT32 lastStartFailureCalTime = 0;
    UINT32 flags = 0;
    // Newest first; distinct regions.
    std::deque<RegionRecord> regionList;
    unsigned short slot = 0;
    ErrorLimit* limit;

private:
    void pruneRegions(UINT32 now);
    bool dropRegion(UINT32 region);
};

static_assert(sizeof(ErrorTracker::Metadata) == 164);
static_assert(offsetof(ErrorTracker::Metadata, blockErrors) == 68 &&
              offsetof(ErrorTracker::Metadata, shortTimeoutTotal) == 72 &&
              offsetof(ErrorTracker::Metadata, blockDuplicates) == 76 &&
              offsetof(ErrorTracker::Metadata, recoveredTimeouts) == 80 &&
              offsetof(ErrorTracker::Metadata, fullTimeouts) == 84 &&
              offsetof(ErrorTracker::Metadata, lastFullTimeoutTime) == 88 &&
              offsetof(ErrorTracker::Metadata, startFailures) == 92 &&
              offsetof(ErrorTracker::Metadata, lastStartFailureTime) == 96 &&
              offsetof(ErrorTracker::Metadata, flags) == 100 &&
              offsetof(ErrorTracker::Metadata, regionRepairs) == 104 &&
              offsetof(ErrorTracker::Metadata, lastFullTimeoutCalTime) == 108 &&
              offsetof(ErrorTracker::Metadata, lastBlockErrorCalTime) == 112 &&
              offsetof(ErrorTracker::Metadata, lastStartFailureCalTime) == 116);
