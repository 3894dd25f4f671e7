// Pack-wide metadata inconsistencies that components report to the error
// policy as global errors: their kinds, a queued report, and the pack's
// record of them, a count and the latest time per kind, saved with the
// pack in the same bytes it has in memory.
#pragma once

#include <cstddef>
#include <ctime>
#include <ostream>

#include "platform/vx/vxTypes.h"

class GlobalErrorTracker {
public:
    enum errorType : UINT32 {
        INVALID_CLT_ENTRY_ZONE_NUMBER = 0,
        UNUSED_CLT_ENTRY_ZONE_NUMBER = 1,
        USER_WRITE_TO_METADATA_ZONE = 2,
        META_WRITE_TO_USERDATA_ZONE = 3,
        ZONE_WITH_UNKNOWN_CLUSTER_POOL = 4,
        CLT_ENTRY_BAD_HASH = 5,
        CLUSTER_ALREADY_DEALLOCATED = 6,
        USER_DATA_ZEROED = 7,
        INVALID_CLT_ENTRY_CLUSTER_NUMBER = 8,
        NUM_ERROR_TYPES = 9,
    };

    static const char* const globalErrorNames[NUM_ERROR_TYPES];

    // The record; the saved entry is these bytes followed by zeros, every
    // field little-endian.
    class Metadata {
    public:
        static constexpr UINT32 kSignature = 0xE60101E6;
        // The saved entry's size, over which its checksum runs.
        static constexpr UINT32 kEntryBytes = 32768;

        struct Kind {
            UINT32 count;
            UINT32 seconds; // latest, real-time clock
            UINT32 nanoseconds;
            UINT8 reserved[8];
        };

        // Empty, with the signature and the checksum of an empty entry.
        Metadata();

        void recordError(errorType type);
        // The entry's counts taken when its signature and checksum hold.
        void load(const UINT8* entry);
        // Seals a copy of the record, zero-padded to kEntryBytes.
        void fillEntry(UINT8* entry) const;
        std::ostream& Dump(std::ostream& os, bool, bool) const;
        static void DumpTimespec(std::ostream& os, const timespec& time);

        UINT32 signature;
        UINT32 checksum;
        UINT8 reserved[256];
        Kind kinds[NUM_ERROR_TYPES];
        UINT8 tail[2636];
    };
};

// One queued report.
class GlobalError {
public:
    explicit GlobalError(GlobalErrorTracker::errorType t);
    GlobalErrorTracker::errorType type;
};

static_assert(sizeof(GlobalErrorTracker::Metadata::Kind) == 20);
static_assert(sizeof(GlobalErrorTracker::Metadata) == 3080);
static_assert(offsetof(GlobalErrorTracker::Metadata, checksum) == 4 &&
              offsetof(GlobalErrorTracker::Metadata, kinds) == 264 &&
              offsetof(GlobalErrorTracker::Metadata, tail) == 444);
