// The walk of a zone request in region-boundary pieces: the first piece
// runs from the offset to the next multiple of the zone's region boundary
// (or the request's end), each later one covers up to one boundary. Every
// piece is served by one set of regions and locked by one stripe lock.
#pragma once

#include <algorithm>

#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

// Calls `step(position, length, index)` for each piece, index counting from
// 0, and stops at the first failure, which it returns. `boundary` must not
// be 0.
template <class Step>
StatusCode ForEachRegionBoundaryPiece(UINT64 offset, UINT64 length, UINT64 boundary, Step step)
{
    UINT64 position = offset;
    UINT64 remaining = length;
    for (unsigned int index = 0; remaining > 0; ++index) {
        const UINT64 piece = std::min<UINT64>(boundary - position % boundary, remaining);
        const StatusCode result = step(static_cast<unsigned long>(position), static_cast<unsigned long>(piece), index);
        if (result.failed()) {
            return result;
        }
        position += piece;
        remaining -= piece;
    }
    return StatusCode::Success;
}
