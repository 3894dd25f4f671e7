/*
 * Feeds hand-made SMART pages and sample rings to the summary, table and chart functions and
 * checks the numbers or the printed text. The pages come from one builder that lays out attribute
 * entries. Chart output is first cut to its framed rows, and each row is then split into its level
 * and its plotted columns. Every case builds its own input, so the order in which they run does
 * not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/diskmanager/DiskHealthCharts.h"
#include "tests/support/ConsoleOutput.h"

namespace {

constexpr unsigned kSamples = DiskManager::kHistoryLength;
using Ring = std::array<UINT8, kSamples>;
using Page = std::array<UINT8, 512>;

struct SmartAttr {
    UINT8 id;
    UINT8 current;
    UINT8 raw0 = 0;
};

// Entries start at byte 2 and are 12 bytes apart, so the second attribute's id is at byte 14.
// Within an entry the id is at offset 0, the current value at 3, the worst value at 4 (here a copy
// of the current one) and the first raw byte at 5. Unused entries keep id 0. A page has room for
// 42 entries, so callers must keep the list within that.
Page smartPage(UINT8 revision, const std::vector<SmartAttr>& attributes)
{
    Page page{};
    page[0] = revision;
    for (size_t i = 0; i < attributes.size(); ++i) {
        UINT8* e = page.data() + 2 + i * 12;
        e[0] = attributes[i].id;
        e[3] = attributes[i].current;
        e[4] = attributes[i].current;
        e[5] = attributes[i].raw0;
    }
    return page;
}

// The chart rows: lines with a frame on both sides, the level before it.
std::vector<std::string> chartRows(const std::string& chart)
{
    std::vector<std::string> rows;
    for (const std::string& line : testconsole::linesOf(chart)) {
        // The level takes columns 0 to 9, the frames stand in columns 10 and 131, and 120 columns
        // lie between them. Axis lines have a plus sign in column 10 and drop out. The size test
        // comes first because it guards the index and the search.
        if (line.size() > 11 && line[10] == '|' && line.find('|', 11) == 131) {
            rows.push_back(line);
        }
    }
    return rows;
}

// The level is right-aligned, and stoul skips the blanks before it. A text without digits would
// throw, so pass only rows that chartRows has picked.
unsigned rowLevel(const std::string& row) { return static_cast<unsigned>(std::stoul(row.substr(0, 10))); }

std::string rowMarks(const std::string& row) { return row.substr(11, kSamples); }

TEST(SmartSummary, WearFigureFollowsTheValuesScale)
{
    // The pairs sit on the edges of three scales that end at 100, 200 and 253: 101 gives 200 - 101
    // = 99, and 201 gives 253 - 201 = 52.
    const std::pair<UINT8, UINT8> cases[] = {{100, 0}, {101, 99}, {200, 0}, {201, 52}, {253, 0}, {90, 10}};
    for (auto [current, wear] : cases) {
        EXPECT_EQ(smartWearFigure(current), wear) << "current " << int(current);
    }
}

TEST(SmartSummary, TemperatureComesFromRawByteOnlyForRevision16)
{
    bool have = false;
    // Both pages carry 41 in the raw byte. Revision 16 must answer with it, and revision 10 must
    // ignore it and take the current value, 37.
    EXPECT_EQ(summarizeSmartPage(smartPage(16, {{194, 100, 41}}).data(), have).temperature, 41);
    EXPECT_TRUE(have);
    EXPECT_EQ(summarizeSmartPage(smartPage(10, {{194, 37, 41}}).data(), have).temperature, 37);
}

TEST(SmartSummary, AttributesListedAfterTheTemperatureStillCount)
{
    bool have = false;
    // The temperature is the first entry, so a scan that stopped there would leave the other three
    // figures at 0. They use all three scales: 100 - 90 = 10, 253 - 201 = 52 and 200 - 110 = 90.
    const diskSmartInfo info =
        summarizeSmartPage(smartPage(16, {{194, 100, 40}, {198, 90}, {5, 201}, {1, 110}}).data(), have);
    EXPECT_EQ(info.temperature, 40);
    EXPECT_EQ(info.uncorrectableSectors, 10);
    EXPECT_EQ(info.reallocatedSectors, 52);
    EXPECT_EQ(info.rawReadErrorRate, 90);
}

TEST(SmartSummary, AZeroPageHasNoTemperature)
{
    // Starts as true, so the false expected below can only have been written by the call.
    bool have = true;
    const diskSmartInfo info = summarizeSmartPage(Page{}.data(), have);
    EXPECT_FALSE(have);
    EXPECT_EQ(info.temperature, 0);
    EXPECT_EQ(info.uncorrectableSectors, 0);
}

std::string smartTable(const Page& page, int verbosity)
{
    std::ostringstream os;
    // The expected result is the temperature of the single page used below, 38. A page with
    // another temperature needs this number changed.
    EXPECT_EQ(printSmartAttributePage(os, 1, page.data(), verbosity, "MODEL X"), 38);
    return os.str();
}

TEST(SmartTable, QuietAtBaseValuesAndFullWhenVerbose)
{
    // Read error rate and reallocated sectors at 100, spin-up time at its 253.
    const Page page = smartPage(10, {{1, 100}, {194, 38, 20}, {3, 253}, {5, 100}, {190, 40, 25}});
    // Attributes 1, 3 and 5 all have a wear figure of 0, so at verbosity 0 only the two
    // temperature lines follow the heading.
    EXPECT_EQ(smartTable(page, 0), "--- Disk 1 - SMART ATTRIBUTES ver: 10  Model MODEL X\n"
                                   "Temperature = 38C - Range 20 - 38\n"
                                   "Airflow Temperature = 40C - Range 25 - 40 : 0x0\n");
    const std::string verbose = smartTable(page, 1);
    testconsole::expectInOrder(verbose, {"Raw Error Rate (0) = 0, Worst rate = 0", "Temperature = 38C",
                                         "Spin-up Time (0) = 0, Worst time = 0", "Re-allocated Sectors (0) = 0\n"});
    // Attribute 194 is 0xc2, its value 38 is 0x26, its raw byte 20 is 0x14, and 62 is the wear
    // figure 100 - 38.
    EXPECT_NE(smartTable(page, 2).find(" 0xc2 : 0x0 - 0x26 (62) : 0x26, 0x14, 0x0"), std::string::npos);
}

std::string temperatureChart(const Ring& samples, int index = 0)
{
    std::ostringstream os;
    dumpTemperatureChart(os, samples.data(), index);
    return os.str();
}

TEST(TemperatureChart, WithoutSamplesShowsTwentyEmptyRows)
{
    const std::string chart = temperatureChart(Ring{});
    EXPECT_NE(chart.find("Minimum=0  Maximum=0\n"), std::string::npos) << chart;
    const std::vector<std::string> rows = chartRows(chart);
    ASSERT_EQ(rows.size(), 20u) << chart;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Levels run from 20 in the first row down to 1 in the last.
        EXPECT_EQ(rowLevel(rows[i]), 20 - i);
        EXPECT_EQ(rowMarks(rows[i]).find('#'), std::string::npos) << rows[i];
    }
}

TEST(TemperatureChart, StepFollowsTheSpreadOfTheSamples)
{
    struct Case {
        UINT8 low, high;
        unsigned top, bottom, rows;
    };
    // A spread of 15 gives 21 rows from 50 to 30, one degree apart. A spread of 40 gives 21 rows
    // from 60 to 20, two degrees apart. The other slots hold 0, and the expected bottoms show that
    // 0 does not count as the lowest sample.
    for (const Case c : {Case{30, 45, 50, 30, 21}, Case{20, 60, 60, 20, 21}}) {
        Ring samples{};
        samples[5] = c.low;
        samples[6] = c.high;
        const std::vector<std::string> rows = chartRows(temperatureChart(samples));
        ASSERT_EQ(rows.size(), c.rows);
        EXPECT_EQ(rowLevel(rows.front()), c.top);
        EXPECT_EQ(rowLevel(rows.back()), c.bottom);
    }
}

TEST(TemperatureChart, PlotsOldestFirstAndDashesOnlyUpperTensRows)
{
    Ring samples{};
    samples[10] = 40; // the oldest sample when the index is 10
    samples[9] = 30;  // the newest
    const std::vector<std::string> rows = chartRows(temperatureChart(samples, 10));
    for (const std::string& row : rows) {
        const std::string marks = rowMarks(row);
        // A column is filled from its sample downwards: the left one is marked at level 40 and
        // blank at 41. The lowest row is level 30, so the right one is marked there alone.
        EXPECT_EQ(marks.front() == '#', rowLevel(row) <= 40) << row;
        EXPECT_EQ(marks.back() == '#', rowLevel(row) <= 30) << row;
    }
    // Rows 1 to 17 carry dashes on multiples of ten; the lowest four never.
    EXPECT_EQ(rowMarks(rows[0])[1], '-');  // level 50
    EXPECT_EQ(rowMarks(rows[20])[1], ' '); // level 30, row 21
    EXPECT_EQ(rowMarks(rows[5])[1], ' ');  // level 45
}

std::string utilizationChart(const Ring& samples)
{
    std::ostringstream os;
    dumpUtilizationChart(os, 2, samples.data(), 0);
    return os.str();
}

TEST(UtilizationChart, BusyAndIdleSlots)
{
    Ring busy{};
    busy.fill(100);
    const std::vector<std::string> busyRows = chartRows(utilizationChart(busy));
    ASSERT_EQ(busyRows.size(), 20u);
    for (const std::string& row : busyRows) {
        EXPECT_EQ(rowMarks(row), std::string(kSamples, '#')) << row;
    }
    const std::string idle = utilizationChart(Ring{});
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(idle.rfind("Dumping disk utilization history for slot 2:\n\n", 0), 0u);
    for (const std::string& row : chartRows(idle)) {
        // With nothing plotted the grid shows through: dashes on levels that divide by 25, such as
        // 50, and blanks elsewhere.
        const char mark = rowLevel(row) % 25 == 0 ? '-' : ' ';
        EXPECT_EQ(rowMarks(row), std::string(kSamples, mark)) << row;
    }
    EXPECT_NE(idle.find("          +" + std::string(kSamples, '-') + "+\n"), std::string::npos);
    EXPECT_NE(idle.find("       -60mins   -55mins"), std::string::npos);
}

} // namespace
