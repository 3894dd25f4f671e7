// The journal's developer printers: a disk header, a staged write, an
// atomic set, and a set's writes with the region and zone each lands in.
// They take no lock: callers pass objects they own. Where a write lands is
// known only to the layers above the journal, which register their answers.
#pragma once

#include <ostream>

#include "ixo/foundation/Registered.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/metajournal/J2Layout.h"

class J2set;
class J2subTran;

std::ostream& operator<<(std::ostream& os, const J2diskHeader& header);
std::ostream& operator<<(std::ostream& os, const J2subTran& write);
// The set's id, flags, extra CLIDs, needs per slot and writes.
std::ostream& operator<<(std::ostream& os, const J2set& set);
// Each write of the set, then its slot's logical disk, the region and
// offset of its LBA there and the zone position, as far as each is found.
void printSetRegions(std::ostream& os, const J2set& set);

// What the region printer asks of the pack, region and zone layers. Until
// they register, nothing is found.
class J2RegionLookup {
public:
    virtual ~J2RegionLookup() = default;

    virtual StatusCode logicalDisk(UINT16, UINT16&) const { return StatusCode::NotFound; }
    virtual StatusCode regionOf(UINT16, UINT64, UINT32&, UINT32&) const { return StatusCode::NotFound; }
    // Prints which zone and position the region offset belongs to.
    virtual void decodeRegion(UINT16, UINT32, UINT32) const {}
};

inline const J2RegionLookup& j2RegionLookup() { return Registered<J2RegionLookup>::Get(); }
