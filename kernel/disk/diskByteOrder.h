// Big-endian fields of CDBs, SCSI pages and drive records.
#pragma once

#include "platform/vx/vxTypes.h"

inline void putBigEndian(UINT8* bytes, UINT64 value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        bytes[i] = UINT8(value);
        value >>= 8;
    }
}

inline void putBe16(UINT8* at, UINT32 value) { putBigEndian(at, value, 2); }
inline void putBe32(UINT8* at, UINT32 value) { putBigEndian(at, value, 4); }
inline void putBe64(UINT8* at, UINT64 value) { putBigEndian(at, value, 8); }

inline UINT32 getBe16(const UINT8* at) { return UINT32(at[0]) << 8 | at[1]; }
inline UINT32 getBe32(const UINT8* at) { return getBe16(at) << 16 | getBe16(at + 2); }
inline UINT64 getBe64(const UINT8* at) { return UINT64(getBe32(at)) << 32 | getBe32(at + 4); }
