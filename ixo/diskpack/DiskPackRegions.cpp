#include "ixo/diskpack/DiskPackRegions.h"

StatusCode DiskPackRegions::CreateDisk(UINT16, UINT32&, UINT32&, UINT32, bool&) { return StatusCode::NotExecuted; }

StatusCode DiskPackRegions::LoadDisk(UINT16) { return StatusCode::NotExecuted; }

StatusCode DiskPackRegions::RemoveDisk(UINT16) { return StatusCode::NotExecuted; }

void DiskPackRegions::ClearCachedRegions(UINT16) {}

StatusCode DiskPackRegions::RegionOfLba(UINT16, UINT64, UINT32&, IOTracker&) { return StatusCode::NotExecuted; }

StatusCode DiskPackRegions::IsRegionAllocated(UINT16, UINT32, bool&, IOTracker&) { return StatusCode::NotExecuted; }

StatusCode DiskPackRegions::ReadThroughCache(void*, unsigned long, unsigned short, UINT64, IOTracker&)
{
    return StatusCode::NotExecuted;
}

void DiskPackRegions::PreloadThroughCache(std::span<const DiskLbaRange> ranges, IOTracker&, const RunFilled& filled)
{
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (i + 1 == ranges.size() || ranges[i + 1].slot != ranges[i].slot) {
            filled(ranges[i].slot);
        }
    }
}

StatusCode DiskPackRegions::WriteThroughCache(const void*, unsigned long, unsigned short, UINT64, bool, IOTracker&)
{
    return StatusCode::NotExecuted;
}
