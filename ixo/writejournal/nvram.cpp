/*
 * Startup runs through Initialize, which visits the region indices in turn and brings each region
 * it finds to a signed header with a sound partition table, either by keeping the one there or by
 * writing a new one from npi. Lookups then read those in-memory tables rather than npi, so
 * GetBuffer and GetBufferSize find nothing until Initialize has counted the regions. The region
 * count is the only state the object itself keeps; the rest lives in the regions.
 */
#include "ixo/writejournal/nvram.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>

#include "ixo/diskmanager/targetDrives.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/Trace.h"

Trace NVTraceVRBHFlow("nvram", "vrbh", "flow", false);
Trace NVTraceVRBMFlow("nvram", "vrbm", "flow", false);
Trace NVTraceVRBLFlow("nvram", "vrbl", "flow", false);
Trace NVTraceAllInfo("nvram", "info", "flow", true);
Trace NVTraceErrorFlow("nvram", "error", "flow", true);

// Consulted only when a header is written: a region that already carries a sound table keeps its
// old offsets and sizes after an edit here. Row 0 puts its first partition at 0x40 and its second
// at 0x40 + 0x40200 = 0x40240, ending at 0xC0440. An empty row yields a signed header with no
// partitions.
const NvramLayoutPair npi[kNvramRegionCount][kNvramPartitionsPerRegion] = {
    {{nvram::J1PARTITIONID, 0x40200}, {nvram::J1TAGPARTITIONID, 0x80200}},
    {{nvram::J2PARTITIONID, 0x63FFE00}},
    {},
    {},
};

namespace {

// One line to the error trace, with the position prefix of the system's
// error traces.
#define NV_ERROR(format, ...) \
    tracef(NVTraceErrorFlow, "%s:%u " format "\n", __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

NvramRegionHeader& headerOf(void* base) { return *static_cast<NvramRegionHeader*>(base); }

// Compares a block at a time against a block of the value: a region is up
// to 100 MiB and is checked on every start that clears or finds it wiped.
const unsigned char* firstDiffering(const unsigned char* at, unsigned long length, unsigned char value)
{
    // On the stack and reused for each block; the last block may be shorter, hence the minimum
    // below.
    unsigned char pattern[4096];
    memset(pattern, value, sizeof pattern);
    const unsigned char* end = at + length;
    while (at != end) {
        const unsigned long n = std::min<unsigned long>(end - at, sizeof pattern);
        if (memcmp(at, pattern, n) != 0) {
            // The block compare has already failed, so this search stops inside the block and
            // never returns its end.
            return std::find_if(at, at + n, [&](unsigned char b) { return b != value; });
        }
        at += n;
    }
    // Also the answer for a zero length.
    return nullptr;
}

// "0x" and eight hexadecimal digits; the stream's fill is kept.
std::ostream& hex8(std::ostream& os, UINT64 value)
{
    // Eight is a minimum width: 0x40200 prints as 0x00040200, while a longer address prints in
    // full. The stream is left in decimal whatever base it had before.
    const char fill = os.fill('0');
    os << "0x" << std::hex << std::setw(8) << value << std::dec;
    os.fill(fill);
    return os;
}

} // namespace

void formatNvramRegionHeader(NvramRegionHeader& header, UINT32 regionSize, std::span<const NvramLayoutPair> row)
{
    // Zeroes the unused entries too, and id 0 is what marks them as unused. Partition contents
    // beyond the header are not touched.
    header = NvramRegionHeader{};
    header.version = kNvramRegionVersion;
    header.regionSize = regionSize;
    UINT32 offset = sizeof(NvramRegionHeader);
    for (size_t i = 0; i < row.size() && i < kNvramPartitionsPerRegion && row[i].id != 0; ++i) {
        // A size of 0x201 becomes 0x204, so with a 64-byte header every offset stays a multiple of
        // 4 as well.
        const UINT32 size = (row[i].size + 3) & ~3u;
        header.entries[i] = {row[i].id, offset, size};
        offset += size;
    }
    // Last: a header cut short before this store does not read as valid.
    __atomic_store_n(&header.signature, kNvramRegionSignature, __ATOMIC_RELEASE);
}

bool nvramPartitionTableSound(const NvramRegionHeader& header, UINT32 regionSize)
{
    const NvramPartitionEntry* used[kNvramPartitionsPerRegion];
    size_t count = 0;
    for (const NvramPartitionEntry& entry : header.entries) {
        if (entry.id == 0) {
            continue;
        }
        // Widened to 64 bits because a damaged entry could wrap: offset 0xFFFFFF00 with size 0x200
        // would end at 0x100 in 32 bits and pass the bound.
        const UINT64 end = UINT64(entry.offset) + entry.size;
        if (entry.offset < sizeof(NvramRegionHeader) || end > regionSize) {
            return false;
        }
        for (size_t k = 0; k < count; ++k) {
            // Ranges are half-open, so neighbours may touch: one ending at 0x40240 and one
            // starting there do not overlap.
            if (entry.offset < UINT64(used[k]->offset) + used[k]->size && used[k]->offset < end) {
                return false;
            }
        }
        used[count++] = &entry;
    }
    // A table with no used entries passes too, as the empty rows of npi need.
    return true;
}

nvram* nvram::GetInstance()
{
    static nvram instance;
    return &instance;
}

// Runs at the first GetInstance call, so the NvramPartitions registration does not exist before
// then.
nvram::nvram() { Registered<NvramPartitions>::Set(this); }

StatusCode nvram::Initialize(bool cleardisk)
{
    if (NVRAMInitialize() != 0) {
        return StatusCode::InitFailed;
    }
    // Starts from zero so that a repeated call does not count regions twice.
    mRegionCount = 0;
    for (unsigned long r = 0; r < kNvramRegionCount; ++r) {
        if (GetNVRAMRegionStart(int(r)) != nullptr) {
            ++mRegionCount;
            initializeRegion(r, cleardisk);
        }
    }
    return StatusCode::Success;
}

void nvram::initializeRegion(unsigned long r, bool cleardisk)
{
    auto* base = static_cast<unsigned char*>(GetNVRAMRegionStart(int(r)));
    const UINT32 size = GetNVRAMRegionSize(int(r));
    NvramRegionHeader& header = headerOf(base);
    // The acquire pairs with the release store that signs a header: a reader that sees the
    // signature also sees the table written before it.
    const UINT32 signature = __atomic_load_n(&header.signature, __ATOMIC_ACQUIRE);
    // Tested before the signature, so a clear discards even a sound header.
    if (cleardisk) {
        NV_ERROR("Cleardisk invoked - NVRAM being cleared for region %lu", r);
        memset(base, 0, size);
        if (__atomic_load_n(&header.signature, __ATOMIC_ACQUIRE) != 0) {
            NV_ERROR("NVRAM Initialize: ERROR: Clearing NVRAM FAILED - rebooting");
            baseHooks().reboot("Clearing NVRAM FAILED");
        }
        (void)checkRangeForValue(base, size, 0); // reported and repaired there
    } else if (signature == kNvramRegionSignature) {
        if (nvramPartitionTableSound(header, size)) {
            return;
        }
        // Signed, yet it would hand out memory outside the region or shared
        // by two journals: rebuilt as a corrupt header is.
        NV_ERROR("NVRAM region sig CORRUPT for region %lu, partition table outside the region", r);
    } else if (signature == kNvramWipedSignature) {
        (void)checkRangeForValue(base, size, kNvramWipeByte); // reported and repaired there
        NV_ERROR("NVRAM was wiped, initializing region %lu", r);
    } else {
        NV_ERROR("NVRAM region sig CORRUPT for region %lu, got sig = 0x%X, expected = 0x%X", r, signature,
                 kNvramRegionSignature);
    }
    // Reached in every case except a sound header. The partitions keep what the branch above left:
    // zeros after a clear, the wipe byte after a wipe, and their old bytes after a corrupt header.
    formatNvramRegionHeader(header, size, npi[r]);
}

const NvramPartitionEntry* nvram::find(unsigned long partitionId, UINT8*& base) const
{
    const NvramPartitionEntry* found = nullptr;
    for (unsigned long r = 0; r < mRegionCount && r < kNvramRegionCount; ++r) {
        auto* regionBase = static_cast<UINT8*>(GetNVRAMRegionStart(int(r)));
        // Id 0 must never match, since it would select an unused entry.
        if (regionBase == nullptr || partitionId == 0) {
            continue;
        }
        const NvramRegionHeader& header = headerOf(regionBase);
        const auto* entry = std::find_if(std::begin(header.entries), std::end(header.entries),
                                         [&](const NvramPartitionEntry& e) { return e.id == partitionId; });
        if (entry != std::end(header.entries)) {
            // No break here, so a later region replaces an earlier match; base changes together
            // with the entry and stays untouched when nothing matches.
            found = entry;
            base = regionBase;
        }
    }
    return found;
}

void* nvram::GetBuffer(unsigned long partitionId)
{
    hex8(std::cout << "GetBuffer for ", partitionId) << std::endl;
    UINT8* base = nullptr;
    const NvramPartitionEntry* entry = find(partitionId, base);
    if (entry == nullptr) {
        return nullptr;
    }
    UINT8* address = base + entry->offset;
    hex8(hex8(std::cout << "GetBuffer: base region address ", uintptr_t(base)) << " offset of partition ",
         entry->offset)
        << std::endl;
    hex8(std::cout << "GetBuffer ", uintptr_t(address)) << std::endl;
    return address;
}

unsigned long nvram::GetBufferSize(unsigned long partitionId)
{
    UINT8* base = nullptr;
    const NvramPartitionEntry* entry = find(partitionId, base);
    // The size as rounded up in the header; 0 stands for an unknown id.
    return entry != nullptr ? entry->size : 0;
}

bool nvram::checkRangeForValue(unsigned char* buffer, unsigned long length, unsigned char value) const
{
    const unsigned char* at = firstDiffering(buffer, length, value);
    if (at == nullptr) {
        return true;
    }
    char text[128];
    // Formatted before the fill below, which would overwrite the differing byte being reported.
    snprintf(text, sizeof text, "NVRAM: detected NVRAM wipe failure at 0x%lx read 0x%02x expected 0x%02x\n",
             static_cast<unsigned long>(uintptr_t(at)), *at, value);
    tracef(NVTraceAllInfo, "%s", text);
    memset(buffer, value, length);
    // False even though the range now holds the value: the result tells what was found, not what
    // was left.
    return false;
}
