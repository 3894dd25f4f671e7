// The pieces of the disks' health history that stand apart from the disk
// manager's state: the SMART page summary and attribute table, the wear
// figure of an attribute, and the two text charts drawn from a ring of
// samples.
#pragma once

#include <ostream>
#include <string>

#include "ixo/diskmanager/DiskManager.h"
#include "platform/vx/vxTypes.h"

// The SMART data page of a drive.
constexpr unsigned kSmartPageBytes = 512;

// How far an attribute's normalised value has fallen from its best (100,
// 200 or 253, whichever scale the value lies on).
UINT8 smartWearFigure(UINT8 current);
// The summary of a 512-byte SMART page; `haveTemperature` tells whether
// the page lists the temperature attribute.
diskSmartInfo summarizeSmartPage(const UINT8* page, bool& haveTemperature);

// Writes the attribute table of a SMART page; the temperature it lists, or
// -1 when it lists none.
int printSmartAttributePage(std::ostream& os, int slot, const UINT8* page, int verbosity, const std::string& model);

// The charts of one ring of DiskManager::kHistoryLength samples whose oldest
// sample is at `index`.
void dumpUtilizationChart(std::ostream& os, unsigned slot, const UINT8* samples, int index);
void dumpTemperatureChart(std::ostream& os, const UINT8* samples, int index);
