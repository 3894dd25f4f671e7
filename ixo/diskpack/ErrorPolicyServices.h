// What the error policy asks of the layers above it: the calendar, the
// region of a logical disk's block and its owners' repairs, whether the pack
// can lose a logical disk, and its two entries of the Zone-0 info table with
// their transfers through the zone-metadata cache. The system manager's
// layer registers the answers when the process image loads
// (Registered<ErrorPolicyServices>); the defaults are those of a unit with
// none of them: no calendar, no regions and no owners (NotExecuted), no
// critical disk, no zone 0.
#pragma once

#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/foundation/Registered.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class IOTracker;

// Where a Zone-0 entry's area is; a signature of zeros is an entry not in use.
struct PolicyZone0Entry {
    UINT8 signature[8] = {};
    UINT32 version = 0;
    UINT32 zone = 0;
    UINT32 offset = 0; // bytes into the zone
};

class ErrorPolicyServices {
public:
    virtual ~ErrorPolicyServices() = default;
    // Wall-clock seconds.
    [[nodiscard]] virtual StatusCode calendarTime(UINT32& seconds);
    [[nodiscard]] virtual StatusCode regionNumber(UINT16 ld, UINT64 lba, UINT32& region, IOTracker& iot);

    // Owner bits of a region, as the region manager reads them.
    enum RegionOwner : UINT8 { kZoneOwner = 1, kRegionOwner = 2, kPackOwner = 4, kPageCacheOwner = 8 };
    [[nodiscard]] virtual StatusCode regionOwner(UINT16 ld, UINT32 region, UINT8& owners);
    // The owners' repairs of an error in one of their regions.
    virtual void zoneOutOfBandError(UINT16 ld, UINT32 region, DiskErrorReporter::errorType type, StatusCode status);
    virtual void regionOutOfBandError(UINT16 ld, UINT32 region, UINT64 lba, DiskErrorReporter::errorType type,
                                      StatusCode status);
    virtual void pageCacheOutOfBandError(UINT16 ld, UINT32 region, DiskErrorReporter::errorType type,
                                         StatusCode status);
    // Whether the pack would lose data without the logical disk; with
    // `useCache` the zone manager may answer from its last walk.
    virtual bool isCriticalDisk(UINT16 ld, bool useCache);

    virtual PolicyZone0Entry lookupEntry(UINT32 index);
    // An entry in use is left as it is.
    [[nodiscard]] virtual StatusCode createEntry(UINT32 index, UINT32 version, UINT32 length, const char* signature,
                                                 IOTracker& iot);
    [[nodiscard]] virtual StatusCode eraseEntry(UINT32 index, IOTracker& iot);
    [[nodiscard]] virtual StatusCode readEntry(const PolicyZone0Entry& entry, void* buffer, unsigned long sectors,
                                               IOTracker& iot);
    [[nodiscard]] virtual StatusCode writeEntry(const PolicyZone0Entry& entry, const void* buffer,
                                                unsigned long sectors, IOTracker& iot);
};

inline ErrorPolicyServices& policyServices() { return Registered<ErrorPolicyServices>::Get(); }
