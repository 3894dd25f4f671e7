// The text forms of the system manager's environment histories and uptime,
// as functions of the figures, so that the console, the diagnostics and
// the over-temperature halt print the same charts.
#pragma once

#include <ostream>
#include <string>

#include "platform/vx/vxTypes.h"

namespace systemhistory {

constexpr unsigned kEntries = 120;

// How a column shows its entries: one series ('#'); two series, '*' where
// either reaches the level; two series with the lower one as the base
// ('#') and the higher one ('*') above it.
enum class CellRule { Single, Either, LowerAsBase };

struct ChartStyle {
    const char* title;
    const char* separator;
    const char* unit;
    const char* plotTitle;
    const char* legend;
    UINT32 initialMinimum;
    // The age of the oldest entry, in minutes: 60 or 600.
    unsigned spanMinutes;
    CellRule rule;
};

// A chart of 120 columns over one ring (`second` null) or two rings of
// the same index; the oldest entry is the one at `next`.
void drawChart(std::ostream& os, const ChartStyle& style, const UINT32* first, const UINT32* second, unsigned next);

// "1 days, 0 hrs, 0 mins, 30 secs"; each unit once a larger one was
// written or it is not 0; the empty text below one second.
std::string uptimeText(unsigned long long seconds);

} // namespace systemhistory
