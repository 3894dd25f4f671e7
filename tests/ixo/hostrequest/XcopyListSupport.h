// EXTENDED COPY parameter lists as a host sends them, for the parser's and
// the copy thread's tests.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/vx/vxTypes.h"

namespace xcopylist {

// The header with T, two target descriptors' LUN bytes (at 16 + 13 and
// 16 + T/2 + 13) and one segment.
struct ListSpec {
    UINT16 targetsLength = 64;
    UINT8 firstLun = 2;
    UINT8 secondLun = 5;
    UINT16 sourceIndex = 0;
    UINT16 destinationIndex = 1;
    UINT16 blocks = 0x10;
    UINT64 sourceLba = 0x1000;
    UINT64 destinationLba = 0x2000;
};

inline void putBig(std::vector<UINT8>& list, size_t at, UINT64 value, size_t width)
{
    for (size_t i = 0; i < width; ++i) {
        list.at(at + i) = static_cast<UINT8>(value >> (8 * (width - 1 - i)));
    }
}

// The list, `extra` bytes of 0xEE after its segment.
inline std::vector<UINT8> listOf(const ListSpec& spec, size_t extra = 0)
{
    const size_t segment = 16 + spec.targetsLength;
    std::vector<UINT8> list(segment + 28 + extra, 0xEE);
    putBig(list, 2, spec.targetsLength, 2);
    list[16 + 13] = spec.firstLun;
    list[16 + spec.targetsLength / 2 + 13] = spec.secondLun;
    putBig(list, segment + 4, spec.sourceIndex, 2);
    putBig(list, segment + 6, spec.destinationIndex, 2);
    putBig(list, segment + 10, spec.blocks, 2);
    putBig(list, segment + 12, spec.sourceLba, 8);
    putBig(list, segment + 20, spec.destinationLba, 8);
    return list;
}

} // namespace xcopylist
