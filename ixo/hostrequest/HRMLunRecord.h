// The host request manager's record in zone 0 (entry 6 of the Zone-0 info
// table, "HRM-Z0IT"): the highest LUN in use and the deferred LUN creates
// still pending. Only the area's first sector is used; little-endian.
#pragma once

#include <cstddef>
#include <cstring>

#include "ixo/foundation/ByteOrder.h"
#include "platform/vx/vxTypes.h"

struct HRMLunRecord {
    static constexpr UINT32 kSectorBytes = 512;
    static constexpr UINT32 kMaxPending = 62;
    static constexpr char kSignature[] = "HRM-Z0IT";
    static constexpr size_t kSignatureBytes = 8;

    UINT8 maxLun;
    UINT8 zero1[3];
    UINT8 signature[kSignatureBytes]; // not terminated
    UINT8 pendingCount;
    UINT8 zero2[3];
    // Each the maximum LBA the caller asked for (0: the pack's default).
    LE64 pending[kMaxPending];

    bool SignatureValid() const { return memcmp(signature, kSignature, kSignatureBytes) == 0; }
    void SetSignature() { memcpy(signature, kSignature, kSignatureBytes); }
};
static_assert(sizeof(HRMLunRecord) == HRMLunRecord::kSectorBytes);
static_assert(offsetof(HRMLunRecord, signature) == 4 && offsetof(HRMLunRecord, pendingCount) == 12 &&
              offsetof(HRMLunRecord, pending) == 16);
