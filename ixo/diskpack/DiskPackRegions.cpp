#include "ixo/diskpack/DiskPackRegions.h"

#include <vector>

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

StatusCode DiskPackRegions::VisitThroughCache(unsigned long sectorCount, unsigned short slot, UINT64 startSector,
                                              IOTracker& iot, const RunsVisitor& visit)
{
    std::vector<UINT8> sectors(size_t{sectorCount} * kSectorSize);
    const StatusCode status = ReadThroughCache(sectors.data(), sectorCount, slot, startSector, iot);
    if (status.ok()) {
        const std::span<const UINT8> run(sectors);
        visit(SectorRuns(&run, 1));
    }
    return status;
}

StatusCode DiskPackRegions::WriteThroughCache(const void*, unsigned long, unsigned short, UINT64, bool, IOTracker&)
{
    return StatusCode::NotExecuted;
}
