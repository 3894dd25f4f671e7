// The system manager's environment histories (five rings of 120 samples,
// charted on the console and in diagnostics), the uptime text, the PMU's
// state, temperatures and battery as the console shows them, and the
// system status dump.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <string>

#include "abi/pmuRecords.h"
#include "abi/systemCallArgs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/hostapp/HAManager.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/system/SystemCommands.h"
#include "ixo/system/SystemHistories.h"
#include "ixo/system/SystemManager.h"

namespace systemhistory {

namespace {

// The plot spans 20 steps, which makes 21 rows with both ends drawn.
constexpr unsigned kRows = 20;
// Grid lines are drawn on the upper rows only.
constexpr unsigned kGridRows = 17;
// Shared by the level column of drawRows and the indent of drawAxis; if the two differed, the
// marks would no longer stand under their entries. Ten digits hold the largest UINT32.
constexpr unsigned kLevelWidth = 10;
// Has to divide kEntries: 120 entries give 12 marks, the last of them under the newest entry.
constexpr unsigned kMarkSpacing = 10;
constexpr unsigned kMarks = kEntries / kMarkSpacing;

// The level of the lowest row and the distance between two rows. The step is at least 1, so
// neighbouring rows stand for different levels.
struct Range {
    UINT32 minimum;
    UINT32 step;
};

// The smallest entry that is not 0 and the largest, over both series.
Range rangeOf(const ChartStyle& style, const UINT32* first, const UINT32* second, UINT32& maximum)
{
    // The starting value is also an upper bound: if every entry lies above it, the axis begins
    // there and not at the smallest entry.
    UINT32 minimum = style.initialMinimum;
    maximum = 0;
    for (const UINT32* series : {first, second}) {
        for (unsigned i = 0; series != nullptr && i < kEntries; ++i) {
            maximum = std::max(maximum, series[i]);
            // A 0 would pull the axis down to the bottom and flatten the real readings, so it does
            // not count for the minimum.
            if (series[i] != 0) {
                minimum = std::min(minimum, series[i]);
            }
        }
    }
    // Happens when all entries are 0 and the minimum still has its starting value. Returning here
    // keeps that value out of the header and keeps the unsigned subtraction below from wrapping.
    if (minimum > maximum) {
        return {maximum, 1};
    }
    // The step is rounded up so that the top row reaches the maximum: 30 to 75 gives (45 + 19) /
    // 20 = 3 and a top row of 90, where a step of 2 would end at 70. Equal ends give 0, which is
    // raised to 1.
    return {minimum, std::max<UINT32>((maximum - minimum + kRows - 1) / kRows, 1)};
}

// Chooses the character for one entry at one level. LowerAsBase stacks the series so that both
// stay visible, the smaller at the bottom: with a = 40 and b = 30 the column is '#' up to 30 and
// '*' from there to 40; with the values swapped it is '*' up to 30 and '#' above. Equal values
// show as '#' throughout.
char cellOf(const ChartStyle& style, UINT32 a, UINT32 b, UINT32 level, char background)
{
    switch (style.rule) {
    case CellRule::Single:
        return a >= level ? '#' : background;
    case CellRule::Either:
        return a >= level || b >= level ? '*' : background;
    case CellRule::LowerAsBase:
        if (a < level) {
            return b >= level ? '#' : background;
        }
        return b >= level && a >= b ? '#' : '*';
    }
    return background;
}

// Prints the plot from the highest level down. The index next names the slot to be written next,
// which in a full ring holds the oldest entry.
void drawRows(std::ostream& os, const ChartStyle& style, const UINT32* first, const UINT32* second, unsigned next,
              const Range& range, UINT32 maximum)
{
    // An empty ring has nothing to plot.
    UINT32 level = maximum == 0 ? 0 : range.minimum + kRows * range.step;
    // Levels run from the top down to the minimum itself: 90, 87 and so on to 30 for a minimum of
    // 30 and a step of 3. The decrement is clamped because the level is unsigned and would wrap if
    // it were smaller than the step. Level 0 draws no row, since every entry reaches 0 and the row
    // would be solid.
    for (unsigned row = 0; row <= kRows && level != 0; ++row, level -= std::min(level, range.step)) {
        // A grid line appears where a level happens to be a multiple of 10. With levels 90, 87
        // down to 30 these are the rows at 90 and 60; the one at 30 is row 20, below the grid's
        // last row.
        const char background = row < kGridRows && level % 10 == 0 ? '-' : ' ';
        std::string cells;
        for (unsigned i = 0; i < kEntries; ++i) {
            // Starting at next puts the oldest entry on the left and the newest on the right: with
            // next = 5 the first column is slot 5 and the last is slot 4.
            const unsigned at = (next + i) % kEntries;
            // A missing second series counts as 0, which cannot reach a drawn level, as those are
            // above 0.
            cells += cellOf(style, first[at], second != nullptr ? second[at] : 0, level, background);
        }
        os << std::setw(kLevelWidth) << level << "|" << cells << "|" << level << "\n";
    }
}

// The age of the entry under each mark, each label ending under its mark.
void drawAxis(std::ostream& os, unsigned spanMinutes)
{
    os << std::string(kLevelWidth, ' ') << "+" << std::string(kEntries, '-') << "+\n";
    os << std::string(kLevelWidth, ' ') << "|";
    // Nine blanks and a bar per mark, twelve times, fill exactly the 120 columns of the plot.
    for (unsigned mark = 0; mark < kMarks; ++mark) {
        os << std::string(kMarkSpacing - 1, ' ') << "|";
    }
    os << "\n";
    std::string labels;
    for (unsigned mark = 0; mark <= kMarks; ++mark) {
        // Multiplying before dividing keeps the fractions out until the end. For a span of 60 the
        // marks are 5 minutes apart: mark 0 is 60, mark 3 is 45 and mark 12 is 0, shown as Now.
        const unsigned age = spanMinutes - mark * spanMinutes / kMarks;
        const std::string label = age == 0 ? "Now" : "-" + std::to_string(age) + "mins";
        const size_t end = kLevelWidth + mark * kMarkSpacing + 1;
        // Pads so that the label's last character falls in column end: the first label, -60mins,
        // has 7 characters and ends at 11, so it gets 4 blanks. Taking the smaller value keeps the
        // unsigned difference from wrapping when the text already reaches that far; the label then
        // follows without a gap.
        labels += std::string(end - std::min(end, labels.size() + label.size()), ' ') + label;
    }
    os << labels << "\n";
}

} // namespace

// The range is worked out first, as both the header and the rows need it. Both series must have
// kEntries entries and share the one index next, so whoever records them has to advance them
// together; second may be null.
void drawChart(std::ostream& os, const ChartStyle& style, const UINT32* first, const UINT32* second, unsigned next)
{
    os << style.title << "\n\n";
    UINT32 maximum = 0;
    const Range range = rangeOf(style, first, second, maximum);
    os << "Minimum=" << range.minimum << style.separator << maximum << style.unit << "\n\n";
    os << style.plotTitle << style.legend << "\n\n";
    drawRows(os, style, first, second, next, range, maximum);
    drawAxis(os, style.spanMinutes);
}

// Splits the time into days, hours, minutes and seconds, each part being the remainder of the
// larger unit: 90061 seconds become "1 days, 1 hrs, 1 mins, 1 secs".
std::string uptimeText(unsigned long long seconds)
{
    constexpr unsigned long long kSecond = 1000000;
    constexpr unsigned long long kMinute = 60 * kSecond;
    constexpr unsigned long long kHour = 60 * kMinute;
    constexpr unsigned long long kDay = 24 * kHour;
    const unsigned long long us = seconds * kSecond;
    const struct {
        unsigned long long value;
        const char* format;
    } parts[] = {{us / kDay, "%d days, "},
                 {us % kDay / kHour, "%d hrs, "},
                 {us % kHour / kMinute, "%d mins, "},
                 {us % kMinute / kSecond, "%d secs"}};
    char text[80] = {};
    size_t length = 0;
    for (const auto& part : parts) {
        // Leading parts that are 0 are left out, but once a part is printed the rest follow even
        // when 0: 3600 gives "1 hrs, 0 mins, 0 secs". An uptime of 0 gives an empty text.
        if (part.value != 0 || length != 0) {
            // The result of snprintf is the length wanted, not the length written, so adding it up
            // is right only while the text fits. Even with the widest int for the days it stays
            // far below 80 characters.
            length += snprintf(text + length, sizeof text - length, part.format, static_cast<int>(part.value));
        }
    }
    return text;
}

} // namespace systemhistory

namespace {

using systemhistory::CellRule;
using systemhistory::ChartStyle;
using systemhistory::kEntries;
using zelko::abi::_pmuStateInfo;
using zelko::abi::_pmuTempInfo;
using zelko::abi::_pmuVoltageInfo;

// The largest UINT32, so the first entry that is not 0 replaces it.
constexpr UINT32 kNoMinimum = 0xFFFFFFFF;

// The values are positional: title, separator, unit, plot title, legend, starting minimum, span in
// minutes and cell rule. The span merely labels the axis and does not set the sampling; whoever
// changes how often samples are recorded has to change it too.
constexpr ChartStyle kLatencyChart = {"Dumping system max IO latency history:",
                                      "ms  Maximum=",
                                      "ms",
                                      "System max host IO latency Plot (ms):",
                                      "",
                                      100000000,
                                      60,
                                      CellRule::Single};
constexpr ChartStyle kBatteryChart = {"Dumping battery voltage history:",
                                      "mV  Maximum=",
                                      "",
                                      "System battery voltage history Plot (mV):",
                                      "",
                                      kNoMinimum,
                                      60,
                                      CellRule::Single};
// Either marks a column where one of the two CPU series reaches the level. RecordCpuTempHistory
// stores 0 in the second, so the plot follows the first.
constexpr ChartStyle kCpuChart = {"Dumping system CPU temperature history:",
                                  "  Maximum=",
                                  "",
                                  "CPU temperature Plot:",
                                  "",
                                  kNoMinimum,
                                  60,
                                  CellRule::Either};
// The legend depends on the argument order in DumpAmbientTempHistory: the first series is drawn
// with '*' and the second with '#'.
constexpr ChartStyle kAmbientChart = {"Dumping system ambient temperature history:",
                                      "  Maximum=",
                                      "",
                                      "System ambient temperature Plot:",
                                      " * = PMU, # = Ave backplane",
                                      1000,
                                      600,
                                      CellRule::LowerAsBase};
constexpr ChartStyle kFanChart = {"Dumping system fan speed history:",
                                  "  Maximum=",
                                  "",
                                  "System fan speed Plot:",
                                  "",
                                  kNoMinimum,
                                  600,
                                  CellRule::Single};

// Indexed by the state number the PMU reports, so the order matters.
constexpr const char* kPmuStateNames[] = {"POWER_OFF",      "POWER_OFF_DELAY", "IN_ACTIVE",
                                          "POWER_WAIT_VRM", "POWER_GOOD",      "RELEASE_POWER_SW",
                                          "NORMAL",         "SHUTDOWN_WAIT",   "UNKNOWN"};
// Must stay the index of the last name, because showPMUState limits larger state numbers to it.
constexpr unsigned kUnknownPmuState = 8;

// Widens the entries of a ring to UINT32, so that one drawing routine serves rings of different
// types. Callers without a second series name the type themselves, since it cannot be deduced from
// nullptr.
template <typename Entry>
void chart(std::ostream& os, const ChartStyle& style, const Entry* first, const Entry* second, unsigned next)
{
    UINT32 a[kEntries];
    UINT32 b[kEntries];
    for (unsigned i = 0; i < kEntries; ++i) {
        a[i] = first[i];
        b[i] = second != nullptr ? second[i] : 0;
    }
    systemhistory::drawChart(os, style, a, second != nullptr ? b : nullptr, next);
}

// Moves a ring's index on after a write, from the last slot back to 0. The index then names the
// oldest entry of a full ring, which is where drawRows starts.
void advance(unsigned& index) { index = (index + 1) % kEntries; }

// Declared apart from its definition to carry the format attribute, with which the compiler checks
// the arguments against the format text.
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    // Text beyond 255 characters is cut off and still terminated, so each call should format one
    // console line.
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

// Splits minutes for the battery times: 125 is shown as 002:05.
std::string hoursAndMinutes(const char* label, UINT32 minutes)
{
    return printed("  %s = %03d:%02d (hhh:mm)\n", label, static_cast<int>(minutes / 60),
                   static_cast<int>(minutes % 60));
}

// The bound must match the table's length. Returning the pointer is valid after the table is gone,
// because the names are string literals. The same holds for the two functions below.
const char* batStateName(UINT32 state)
{
    constexpr const char* kNames[] = {"OFF", "ON", "NO_IDEA"};
    return state < 3 ? kNames[state] : "ILLEGAL!";
}

const char* mountStateName(UINT32 state)
{
    constexpr const char* kNames[] = {"BOOTING", "RUNNING", "STANDBY", "UNKNOWN"};
    return state < 4 ? kNames[state] : "ILLEGAL";
}

const char* tierModeName(UINT32 mode)
{
    constexpr const char* kNames[] = {"LOGICAL", "PHYSICAL"};
    return mode < 2 ? kNames[mode] : "ILLEGAL";
}

} // namespace

// The record must be the structure that belongs to the command, as the void pointer lets the
// compiler check nothing. The callers here take a negative result as failure and then leave the
// record unused.
int SystemManager::PMUComms(UINT32 command, void* record)
{
    return zelko::abi::ixoSyscall(zelko::abi::kPMUCommsScSlot, command, zelko::abi::ixoSyscallArg(record));
}

// Keeps just the largest latency since the last RecordLatencyHistory, so a single slow request
// stays visible however many fast ones surround it.
void SystemManager::RecordLatency(unsigned long latency)
{
    if (latency > mCurrentMaxLatency) {
        mCurrentMaxLatency = static_cast<UINT32>(latency);
    }
}

void SystemManager::RecordLatencyHistory()
{
    // The peak is stored before it is cleared for the next interval. An interval without host
    // requests leaves a 0, which the chart ignores when it looks for the minimum.
    mLatencyHistory[mLatencyIndex] = mCurrentMaxLatency;
    advance(mLatencyIndex);
    mCurrentMaxLatency = 0;
}

void SystemManager::RecordCpuTempHistory()
{
    _pmuTempInfo temps{};
    // A failed reading leaves the ring and its index untouched, so no false 0 is plotted. The
    // entries then cover more time than the axis says, by one interval for each failure. The other
    // PMU samplers do the same.
    if (PMUComms(zelko::abi::kPmuGetTemps, &temps) < 0) {
        return;
    }
    // The second series shares the index, so its slot is overwritten too; otherwise an older value
    // could show up beside the new reading.
    mCpuTemp2History[mCpuTempIndex] = 0;
    mCpuTempHistory[mCpuTempIndex] = temps.TempSen0;
    advance(mCpuTempIndex);
}

void SystemManager::RecordBatVoltHistory()
{
    _pmuVoltageInfo volts{};
    if (PMUComms(zelko::abi::kPmuGetVoltages, &volts) < 0) {
        return;
    }
    // Rail and battery voltage come from the same reading and share one index, so a slot in both
    // rings means the same moment. The chart shows the battery alone.
    mAcRailVoltHistory[mBatteryVoltIndex] = static_cast<UINT32>(volts.rail);
    mBatteryVoltHistory[mBatteryVoltIndex] = static_cast<UINT32>(volts.battery);
    advance(mBatteryVoltIndex);
}

void SystemManager::RecordAmbientTempHistory()
{
    _pmuTempInfo temps{};
    if (PMUComms(zelko::abi::kPmuGetTemps, &temps) < 0) {
        return;
    }
    // The PMU's own sensor and the average temperature are stored under one index, which lets the
    // chart compare them column by column.
    mAmbientTempHistory[mAmbientTempIndex] = temps.TempSen1;
    mBackplaneTempHistory[mAmbientTempIndex] = temps.CurAvgTemp;
    advance(mAmbientTempIndex);
}

void SystemManager::RecordFanSpeedHistory()
{
    _pmuTempInfo temps{};
    if (PMUComms(zelko::abi::kPmuGetTemps, &temps) < 0) {
        return;
    }
    mFanSpeedHistory[mFanSpeedIndex] = temps.CurFanSpeed;
    advance(mFanSpeedIndex);
}

// The newest sample lies one slot behind the index. Adding kEntries first keeps the unsigned
// subtraction from wrapping: index 0 gives slot 119, whereas 0 - 1 would wrap and lead to slot 15.
UINT8 SystemManager::GetBackPlaneTempValue() const
{
    return mBackplaneTempHistory[(mAmbientTempIndex + kEntries - 1) % kEntries];
}

void SystemManager::DumpLatencyHistory(std::ostream& os) const
{
    chart<UINT32>(os, kLatencyChart, mLatencyHistory, nullptr, mLatencyIndex);
}

void SystemManager::DumpBatVoltHistory(std::ostream& os) const
{
    chart<UINT32>(os, kBatteryChart, mBatteryVoltHistory, nullptr, mBatteryVoltIndex);
}

void SystemManager::DumpCpuTempHistory(std::ostream& os) const
{
    chart(os, kCpuChart, mCpuTempHistory, mCpuTemp2History, mCpuTempIndex);
}

void SystemManager::DumpAmbientTempHistory(std::ostream& os) const
{
    chart(os, kAmbientChart, mAmbientTempHistory, mBackplaneTempHistory, mAmbientTempIndex);
}

void SystemManager::DumpFanSpeedHistory(std::ostream& os) const
{
    chart<UINT16>(os, kFanChart, mFanSpeedHistory, nullptr, mFanSpeedIndex);
}

// Rebuilds the text in a member and returns a reference to it, so the next call changes what an
// earlier caller still refers to. Copy the string to keep it.
const std::string& SystemManager::getUptimeString() const
{
    mUptimeText = systemhistory::uptimeText(getTimeSecond());
    return mUptimeText;
}

void SystemManager::uptime(std::ostream& os) const
{
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char stamp[128];
    // Gives a stamp such as "2001-02-03,04:05:06: " in local time, directly in front of the
    // uptime.
    strftime(stamp, sizeof stamp, "%F,%T: ", &local);
    os << stamp << "up " << getUptimeString() << "\n";
}

int SystemManager::showPMUTemps(std::ostream& os)
{
    _pmuTempInfo temps{};
    if (PMUComms(zelko::abi::kPmuGetTemps, &temps) < 0) {
        DebugLine() << "Get PMU temps syscall failed" << std::endl;
        return -1;
    }
    // The conversions to unsigned make the stream print numbers; a byte-wide field would otherwise
    // come out as a character.
    os << "PMU Maximum temp = " << unsigned{temps.CurMaxTemp} << "C, Average temp = " << unsigned{temps.CurAvgTemp}
       << "C, Fan speed = " << unsigned{temps.CurFanSpeed} << ", Sampling period = " << temps.CurSample << " sec\n";
    for (int bay = 0; bay < zelko::abi::kPmuTempSlots; ++bay) {
        os << "Slot " << bay << ": " << unsigned{temps.TempSlot[bay]} << " C, ";
        // Breaks the line after every fourth slot, that is after slots 3, 7 and so on.
        if (bay % 4 == 3) {
            os << "\n";
        }
    }
    os << "  CPU Core Temp = " << unsigned{temps.TempSen0} << " C, PMU Core Temp = " << unsigned{temps.TempSen1}
       << "C\n\n";
    return 0;
}

// A state the names do not cover is shown as UNKNOWN: it comes from the
// kernel, and a console command is no reason to stop the system.
int SystemManager::showPMUState(std::ostream& os)
{
    _pmuStateInfo state{};
    if (PMUComms(zelko::abi::kPmuGetState, &state) < 0) {
        DebugLine() << "Get PMU state syscall failed" << std::endl;
        return -1;
    }
    // The state number sits above the low eight bits, which are flags: 0x0602 is state 6, NORMAL,
    // with flag 0x2 set, so the DRAM data is reported as VALID.
    const unsigned machine = state.StateFlags >> 8;
    const unsigned low = state.StateFlags & 0xFF;
    // The name is looked up with the limited number while the raw one is printed beside it, so an
    // unknown state can still be identified. The uptime is split from minutes: 1500 is 1 day, 1
    // hour and 0 minutes.
    os << printed("PMU state machine current state is '%s' [0x%02x]\n",
                  kPmuStateNames[std::min(machine, kUnknownPmuState)], machine)
       << printed("PMU reports the DRAM data was %sVALID at bootup [0x%x]\n", (low & 0x2) != 0 ? "" : "IN", low)
       << printed("Accumulated Up-time = %d days: %d hours: %d minutes: %d.%03d seconds\n",
                  static_cast<int>(state.ActiveMin / 1440), static_cast<int>(state.ActiveMin / 60 % 24),
                  static_cast<int>(state.ActiveMin % 60), state.ActiveSec, state.ActiveMsec)
       << printed("  (%d Active cycles, %d Power cycles)\n", state.ActiveCycles, state.PowerCycles)
       << hoursAndMinutes("Latest battery backup time     ", state.BackupPrev)
       << hoursAndMinutes("Longest battery backup time    ", state.BackupMax)
       << hoursAndMinutes("Accumulated battery backup time", state.BackupAccum)
       << printed("  (%d Backup cycles, %d Completed cycles, %d Failed cycles, %d Backup flags)\n", state.BackupCycles,
                  state.BkupCompCycles, state.BkupFailedCycles, state.BkupFlagCycles);
    return 0;
}

int SystemManager::showBattState(std::ostream& os)
{
    _pmuVoltageInfo volts{};
    if (PMUComms(zelko::abi::kPmuGetVoltages, &volts) < 0) {
        // The failure goes to the caller's stream, unlike in the two functions above, which report
        // it on the debug line.
        os << "Syscall to get Cache Battery information failed\n";
        return -1;
    }
    os << "AC rail = " << volts.rail << "mV, battery = " << volts.battery
       << "mV (NOTE: batt voltage inaccurate when charging)\n";
    return 0;
}

void SystemManager::Dump(std::ostream& os, bool) const
{
    // The stream may arrive in hexadecimal mode from an earlier writer, so decimal is set before
    // any number is printed.
    os << "\n" << std::dec;
    os << "IXO version: " << mVersion << "\n";
    os << "Build Date: " << mBuildDate << "\n";
    const time_t now = time(nullptr);
    char calendar[32] = {};
    // The text from ctime_r ends with its own newline, so none is added; it needs 26 bytes.
    os << "Time now: " << ctime_r(&now, calendar);
    const int offset = HAManager::GetInstance()->mGMTOffset;
    // The offset is in minutes: 330 is printed as +5h30m. The plus sign has to be added by hand,
    // as the stream writes none.
    os << "TimeZone: " << (offset >= 0 ? "+" : "") << offset / 60 << "h" << offset % 60 << "m\n";
    os << "System has been up " << getUptimeString() << "\n\n";
    char serial[256] = {};
    if (HRManager::GetInstance()->getSerialNumber(serial, sizeof serial).ok()) {
        os << "Backplane S/N : " << serial << "\n\n";
    } else {
        os << "Backplane S/N : NO SERIAL\n\n";
    }
    (void)showPMUTemps(os); // a failure is its own line
    (void)showBattState(os);
    SystemStatusPool::GetInstance()->dump(os);
    os << "SYSTEM LOGICAL STATUS\n\n";
    os << "batState = " << batStateName(mBatState) << ", mountState = " << mountStateName(mMountState)
       << ", tieringMode = " << tierModeName(transTierMode) << ", transactional tier size = " << transTierSize
       << " zones with " << fastMetadataSize << " reserved for metadata\n\n";
}

// The history handlers ignore their arguments and return 0, since drawing a chart reports no
// failure.
int fanSpeedHistoryHandler(int, char**, std::ostream& out)
{
    SystemManager::GetInstance()->DumpFanSpeedHistory(out);
    return 0;
}

int ambientTempHistoryHandler(int, char**, std::ostream& out)
{
    SystemManager::GetInstance()->DumpAmbientTempHistory(out);
    return 0;
}

int cpuTempHistoryHandler(int, char**, std::ostream& out)
{
    SystemManager::GetInstance()->DumpCpuTempHistory(out);
    return 0;
}

int batVoltHistoryHandler(int, char**, std::ostream& out)
{
    SystemManager::GetInstance()->DumpBatVoltHistory(out);
    return 0;
}

int latencyHistoryHandler(int, char**, std::ostream& out)
{
    SystemManager::GetInstance()->DumpLatencyHistory(out);
    return 0;
}

int uptimeCommandHandler(int, char**, std::ostream& out)
{
    SystemManager::GetInstance()->uptime(out);
    return 0;
}

// Here and in the two handlers below the result is passed on, so -1 means that the PMU call
// failed.
int showPMUStateCommandHandler(int, char**, std::ostream& out) { return SystemManager::showPMUState(out); }

int showBattStateCommandHandler(int, char**, std::ostream& out) { return SystemManager::showBattState(out); }

int showPMUTempsCommandHandler(int, char**, std::ostream& out) { return SystemManager::showPMUTemps(out); }
