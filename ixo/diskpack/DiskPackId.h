// The identity of a disk pack: a 64-bit value kept as two 32-bit words,
// upper half first. Other managers stamp it into their own metadata so that
// metadata of another pack is recognised.
#pragma once

#include <ostream>

#include "platform/vx/vxTypes.h"

class DiskPackId {
public:
    DiskPackId() = default;
    DiskPackId(UINT32 high, UINT32 low) : idHigh(high), idLow(low) {}
    DiskPackId(const DiskPackId&) = default;
    DiskPackId& operator=(const DiskPackId&) = default;
    virtual ~DiskPackId() = default;

    // The two words as one 64-bit value, `idHigh` in the upper half.
    UINT64 Value() const { return (static_cast<UINT64>(idHigh) << 32) | idLow; }
    static DiskPackId FromValue(UINT64 value)
    {
        return DiskPackId(static_cast<UINT32>(value >> 32), static_cast<UINT32>(value));
    }
    bool operator==(const DiskPackId& other) const { return idHigh == other.idHigh && idLow == other.idLow; }
    bool operator!=(const DiskPackId& other) const { return !(*this == other); }

    UINT32 idHigh = 0;
    UINT32 idLow = 0;
};

// "0x", then the first and the second word in hexadecimal without zero fill.
std::ostream& operator<<(std::ostream& os, const DiskPackId& id);
