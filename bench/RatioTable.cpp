/*
 * Targets are registered by name and finished runs are gathered by name; printing then joins the
 * two. setTarget fills a registry shared by the whole program, while each RatioTable holds its own
 * times. Runs must all be added before print, which walks the measured names in arrival order,
 * derives each baseline's name, reduces both sides to one time and judges their ratio against the
 * target. A missing or failed side leaves a dash in the row instead of a ratio.
 */
#include "bench/RatioTable.h"

#include <algorithm>
#include <cstdio>

namespace benchratio {
namespace {

// Built on first use, because setTarget runs from file-scope initializers of other source files,
// whose order relative to this one is not fixed.
std::map<std::string, Target>& targets()
{
    static std::map<std::string, Target> registry;
    return registry;
}

std::string familyOf(const std::string& runName) { return runName.substr(0, runName.find('/')); }

// The size test must come first: with a shorter text the unsigned subtraction would wrap and
// compare would throw.
bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The suffix ends the family, not the whole run name, which may go on with arguments such as
// "/4096".
bool isBaseline(const std::string& runName) { return endsWith(familyOf(runName), kBaselineSuffix); }

const Target* targetOf(const std::string& runName)
{
    for (const std::string& key : {runName, familyOf(runName)}) {
        auto it = targets().find(key);
        if (it != targets().end()) {
            return &it->second;
        }
    }
    return nullptr;
}

template <class... Args>
std::string format(const char* pattern, Args... args)
{
    char text[64];
    snprintf(text, sizeof text, pattern, args...);
    return text;
}

// Whole values lose their decimals: 20.0 gives "20", 1.2 gives "1.2". The value must fit in an int
// for the cast.
std::string formatNumber(double value)
{
    return value == static_cast<int>(value) ? format("%d", static_cast<int>(value)) : format("%g", value);
}

std::string formatTime(double ns)
{
    if (ns < 1e3) {
        return format("%.1f ns", ns);
    }
    if (ns < 1e6) {
        return format("%.2f us", ns / 1e3);
    }
    if (ns < 1e9) {
        return format("%.2f ms", ns / 1e6);
    }
    return format("%.2f s", ns / 1e9);
}

// The adjusted time is per iteration in the run's own unit and the multiplier is units per second:
// 2.5 us becomes 2.5 * 1e9 / 1e6 = 2500 ns.
double nanoseconds(const benchmark::BenchmarkReporter::Run& run)
{
    return run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

// A dash marks what could not be measured. The header row is initialized by position, so the field
// order must match the column titles.
struct Row {
    std::string name;
    std::string time = "-";
    std::string baseline = "-";
    std::string ratio = "-";
    std::string speed = "-";
    std::string target;
    std::string met;
};

void printRows(std::ostream& out, const std::vector<Row>& rows)
{
    size_t nameWidth = std::string("Benchmark").size();
    size_t targetWidth = std::string("Target").size();
    for (const Row& row : rows) {
        nameWidth = std::max(nameWidth, row.name.size());
        targetWidth = std::max(targetWidth, row.target.size());
    }
    auto line = [&](const Row& r) -> std::string {
        char text[512];
        snprintf(text, sizeof text, "%-*s %12s %12s %8s %6s  %-*s  %s", static_cast<int>(nameWidth), r.name.c_str(),
                 r.time.c_str(), r.baseline.c_str(), r.ratio.c_str(), r.speed.c_str(), static_cast<int>(targetWidth),
                 r.target.c_str(), r.met.c_str());
        std::string s = text;
        // Drops the padding that empty last columns leave.
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    };
    const Row header{"Benchmark", "Time", "Baseline", "Ratio", "Speed", "Target", "Met"};
    const std::string heading = line(header);
    out << heading << "\n" << std::string(heading.size(), '-') << "\n";
    for (const Row& row : rows) {
        out << line(row) << "\n";
    }
}

} // namespace

Target withinTimes(double times, const std::string& baseline)
{
    return {"<= " + formatNumber(times) + "x " + baseline, times};
}

Target atLeastPercent(double percent, const std::string& baseline)
{
    // Speed is the inverse of time, so 80% of the speed allows 100 / 80 = 1.25 times the time. The
    // percentage must not be zero.
    return {">= " + formatNumber(percent) + "% of " + baseline, 100.0 / percent};
}

bool setTarget(const std::string& name, const Target& target)
{
    targets()[name] = target;
    return true;
}

std::string baselineName(const std::string& runName)
{
    const size_t slash = runName.find('/');
    const std::string family = runName.substr(0, slash);
    return family + kBaselineSuffix + (slash == std::string::npos ? "" : runName.substr(slash));
}

void RatioTable::add(const benchmark::BenchmarkReporter::Run& run)
{
    const std::string name = run.run_name.str();
    // Has to precede the mTimes[name] below, which creates the entry; repetitions and aggregates
    // of one run thus share a single row. Baselines are stored but get no row.
    if (!isBaseline(name) && mTimes.find(name) == mTimes.end()) {
        mOrder.push_back(name);
    }
    Times& times = mTimes[name];
    if (run.error_occurred) {
        // One failed repetition rules out the whole run, whatever the others measured.
        times.failed = true;
    } else if (run.run_type == benchmark::BenchmarkReporter::Run::RT_Iteration) {
        times.repetitions.push_back(nanoseconds(run));
    } else if (run.aggregate_name == "median") {
        times.median = nanoseconds(run);
    }
}

const RatioTable::Times* RatioTable::find(const std::string& name) const
{
    auto it = mTimes.find(name);
    return it == mTimes.end() || it->second.failed || timeOf(it->second) < 0 ? nullptr : &it->second;
}

double RatioTable::timeOf(const Times& times)
{
    if (times.median >= 0) {
        return times.median;
    }
    if (times.repetitions.empty()) {
        return -1;
    }
    std::vector<double> sorted = times.repetitions;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    // An even count takes the mean of the middle two: 1, 2, 4, 9 gives 3.
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

void RatioTable::print(std::ostream& out) const
{
    std::vector<Row> rows;
    for (const std::string& name : mOrder) {
        const Target* target = targetOf(name);
        const Times* measured = find(name);
        const Times* baseline = find(baselineName(name));
        if (baseline == nullptr && target == nullptr) {
            continue;
        }
        Row row;
        row.name = name;
        row.target = target != nullptr ? target->text : "";
        if (measured != nullptr) {
            row.time = formatTime(timeOf(*measured));
        }
        if (baseline != nullptr) {
            row.baseline = formatTime(timeOf(*baseline));
        }
        if (measured != nullptr && baseline != nullptr) {
            // 50 ns against 40 ns gives 1.25x and a speed of 80%, which just meets a target of
            // 80%.
            const double ratio = timeOf(*measured) / timeOf(*baseline);
            row.ratio = format("%.2fx", ratio);
            row.speed = format("%.0f%%", 100.0 / ratio);
            row.met = target == nullptr ? "" : ratio <= target->maxRatio ? "yes" : "NO";
        } else if (target != nullptr) {
            // The target is stated, but without both times it can't be judged.
            row.met = "?";
        }
        rows.push_back(row);
    }
    if (rows.empty()) {
        return;
    }
    out << "\nRatios to the baselines of this run (real time per iteration; Speed = baseline time / time):\n";
    printRows(out, rows);
    out << std::flush;
}

} // namespace benchratio
