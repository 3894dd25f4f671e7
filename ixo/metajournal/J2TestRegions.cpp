/*
 * Each default returns NotExecuted without touching its reference arguments, so region, allocated
 * and the window keep the caller's values and mean nothing until the status has been checked.
 */
#include "ixo/metajournal/J2TestRegions.h"

StatusCode J2TestRegions::AllocateRegion(UINT16, UINT32&, IOTracker&) { return StatusCode::NotExecuted; }

StatusCode J2TestRegions::FreeRegion(UINT16, UINT32, IOTracker&) { return StatusCode::NotExecuted; }

StatusCode J2TestRegions::IsAllocated(UINT16, UINT32, bool&, IOTracker&) { return StatusCode::NotExecuted; }

StatusCode J2TestRegions::ReadThroughCache(UINT16, UINT32, UINT32, DataWindow&, IOTracker&)
{
    return StatusCode::NotExecuted;
}

StatusCode J2TestRegions::WriteThroughCache(UINT16, UINT32, UINT32, DataWindow&, IOTracker&)
{
    return StatusCode::NotExecuted;
}
