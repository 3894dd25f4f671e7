// The CAT scanner's record in the first sector of its Zone-0 area,
// little-endian; the rest of the sector is zero and not interpreted.
#pragma once

#include <cstddef>

#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

struct CatmScanRecord {
    static constexpr UINT32 kSignatureLow = 0x4D544143;  // "CATM"
    static constexpr UINT32 kSignatureHigh = 0x6E616353; // "Scan"
    static constexpr UINT32 kVersion = 1;

    UINT32 signature[2];
    UINT32 crc; // GetGPTCRC over `length` bytes with this field 0
    UINT32 length;
    UINT32 version;
    UINT32 currentLUN;
    UINT64 currentHLBA;
    UINT32 policy;
    UINT8 periodicCATMScan;
    UINT8 pad[3];

    // A sealed record of the given state.
    static CatmScanRecord Make(UINT32 lun, UINT64 hlba, UINT32 policy, bool periodic);
    bool SignatureMatches() const { return signature[0] == kSignatureLow && signature[1] == kSignatureHigh; }
    // The CRC of the record as it stands, with its CRC field taken as 0.
    UINT32 ComputeCRC() const;
};

static_assert(sizeof(CatmScanRecord) == 40);
static_assert(offsetof(CatmScanRecord, crc) == 8 && offsetof(CatmScanRecord, length) == 12 &&
              offsetof(CatmScanRecord, version) == 16 && offsetof(CatmScanRecord, currentLUN) == 20 &&
              offsetof(CatmScanRecord, currentHLBA) == 24 && offsetof(CatmScanRecord, policy) == 32 &&
              offsetof(CatmScanRecord, periodicCATMScan) == 36);
