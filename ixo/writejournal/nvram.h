// The NVRAM service: formats each journal memory region the kernel shares
// ("/nvramDRAMSim", "/nvramPSRAM") with a region header and a table of up
// to four partitions, checks that header at every start, and hands out a
// partition's address and size by its id. It alone knows which partition
// lives where; the partitions' contents belong to their users.
#pragma once

#include <cstddef>
#include <span>

#include "ixo/foundation/StatusCode.h"
#include "ixo/metajournal/NvramPartitions.h"
#include "platform/vx/vxTypes.h"

// Persistent in the journal memory: read back by the next start.
struct NvramPartitionEntry {
    UINT32 id; // 0 for an unused entry
    UINT32 offset;
    UINT32 size; // a multiple of 4
};
static_assert(sizeof(NvramPartitionEntry) == 12);

constexpr unsigned kNvramRegionCount = 4;
constexpr unsigned kNvramPartitionsPerRegion = 4;

struct NvramRegionHeader {
    UINT32 signature;
    UINT32 version;
    UINT32 regionSize; // when the header was written
    UINT32 reserved;
    NvramPartitionEntry entries[kNvramPartitionsPerRegion];
};
static_assert(sizeof(NvramRegionHeader) == 64);
static_assert(offsetof(NvramRegionHeader, regionSize) == 0x08 && offsetof(NvramRegionHeader, entries) == 0x10);

constexpr UINT32 kNvramRegionSignature = 0x90BEBE90;
// The kernel fills a region it discards with this byte.
constexpr UINT8 kNvramWipeByte = 0x55;
constexpr UINT32 kNvramWipedSignature = 0x55555555;
constexpr UINT32 kNvramRegionVersion = 0x00010001;

// One partition of the layout table: its id (0 ends a row) and size.
struct NvramLayoutPair {
    UINT32 id;
    UINT32 size;
};

// The layout, one row per region index: the single source of the headers.
extern const NvramLayoutPair npi[kNvramRegionCount][kNvramPartitionsPerRegion];

// Writes a fresh header for a region of `regionSize` bytes from a layout
// row: the partitions packed from offset 64 in order, each size rounded up
// to a multiple of 4, at most four; the signature last.
void formatNvramRegionHeader(NvramRegionHeader& header, UINT32 regionSize, std::span<const NvramLayoutPair> row);

// Whether every used entry lies inside the region past its header and no
// two overlap: a table that points elsewhere would hand a journal memory
// that is not its own.
bool nvramPartitionTableSound(const NvramRegionHeader& header, UINT32 regionSize);

class nvram : public NvramPartitions {
public:
    static nvram* GetInstance();

    // Opens the regions and checks, formats or clears each (clearing when
    // the disks are cleared at this start). InitFailed when the regions
    // cannot be opened.
    StatusCode Initialize(bool cleardisk);
    // Prints the lookup; the later of two regions holding the id wins.
    void* GetBuffer(unsigned long partitionId) override;
    unsigned long GetBufferSize(unsigned long partitionId) override;
    // True when every byte of the range is `value`; otherwise reports the
    // first that is not, fills the whole range with `value`, and is false.
    bool checkRangeForValue(unsigned char* buffer, unsigned long length, unsigned char value) const;

    unsigned long regionCount() const { return mRegionCount; }

private:
    nvram();
    void initializeRegion(unsigned long r, bool cleardisk);
    // The entry of the last counted region holding the id, and its region's base.
    const NvramPartitionEntry* find(unsigned long partitionId, UINT8*& base) const;

    unsigned long mRegionCount = 0;
};
