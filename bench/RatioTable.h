// The ratio table of a benchmark run. A benchmark's plain equivalent (the C
// library's malloc, memcpy of the same bytes, a pthread mutex) is measured
// in the same program, registered under the measured benchmark's name plus
// "_Baseline": BM_GetCRC/4096 pairs with BM_GetCRC_Baseline/4096 (the name
// before the first '/', the suffix, then identical arguments, threads and
// options such as real_time). Each row sets a measured benchmark's time
// beside its baseline's; their ratio stays steady on a machine too noisy
// for the times themselves.
//
// A benchmark states its target once, at file scope, for its family or for
// one run name:
//   [[maybe_unused]] const bool kTarget =
//       benchratio::setTarget("BM_XorSoftware", benchratio::atLeastPercent(80, "memcpy"));
#pragma once

#include <benchmark/benchmark.h>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace benchratio {

constexpr const char* kBaselineSuffix = "_Baseline";

// A bound on time / baseline time, and how the table shows it.
struct Target {
    std::string text;
    double maxRatio;
};

// At most `times` the baseline's time: "<= 4x malloc".
Target withinTimes(double times, const std::string& baseline);
// At least `percent` of the baseline's speed: ">= 80% of memcpy".
Target atLeastPercent(double percent, const std::string& baseline);

// For the runs named `name`, or whose name before the first '/' is `name`
// (the exact name wins). True, so that a file-scope constant can hold it.
bool setTarget(const std::string& name, const Target& target);

// The baseline's run name for a measured run name.
std::string baselineName(const std::string& runName);

class RatioTable {
public:
    // Repetitions of one run are taken at their median; a run's own median
    // aggregate, where reported, stands for them.
    void add(const benchmark::BenchmarkReporter::Run& run);
    void print(std::ostream& out) const;

private:
    struct Times {
        std::vector<double> repetitions; // real nanoseconds per iteration
        double median = -1;              // the aggregate's, when reported
        bool failed = false;
    };

    const Times* find(const std::string& name) const;
    static double timeOf(const Times& times);

    std::map<std::string, Times> mTimes;
    std::vector<std::string> mOrder; // measured runs, as they came
};

} // namespace benchratio
