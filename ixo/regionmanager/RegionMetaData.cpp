// Region metadata on disk: the header and allocation bitmap of a logical
// disk, kept in two copies; reading and validating one copy, writing both,
// comparing them, choosing the newer and repairing the other, and the
// header printer.
#include "ixo/regionmanager/RegionManager.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t kImageAlignment = 32;

void* alignedZeroed(size_t bytes)
{
    const size_t rounded = (bytes + kImageAlignment - 1) / kImageAlignment * kImageAlignment;
    void* memory = std::aligned_alloc(kImageAlignment, rounded);
    if (memory != nullptr) {
        std::memset(memory, 0, rounded);
    }
    return memory;
}

} // namespace

UINT32 rABitmap::SizeFor(UINT32 regions)
{
    const UINT32 bytes = kHeadBytes + (regions + 7) / 8;
    return (bytes + ManagerBase::kSectorSize - 1) / ManagerBase::kSectorSize * ManagerBase::kSectorSize;
}

void rMMDHeaderRelease::operator()(rMMDHeader* header) const
{
    if (header != nullptr) {
        std::free(header->bitmap);
        std::free(header);
    }
}

rMMDHeaderImage NewRMMDImage(UINT32 bitmapBytes)
{
    rMMDHeaderImage image(static_cast<rMMDHeader*>(alignedZeroed(sizeof(rMMDHeader))));
    if (image == nullptr || bitmapBytes == 0) {
        return image;
    }
    image->bitmap = static_cast<rABitmap*>(alignedZeroed(bitmapBytes));
    if (image->bitmap == nullptr) {
        image.reset();
    }
    return image;
}
