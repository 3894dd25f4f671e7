// The benchmark programs' entry: Google Benchmark's usual console output,
// then the ratio table of every measured benchmark and its baseline.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "bench/RatioTable.h"
#include "tests/support/TempStateFolder.h"

namespace {

// The filter takes none of this program's benchmarks (also with
// --benchmark_list_tests), so that scripts/bench can leave the program out.
constexpr int kNoneMatched = 2;

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Color : OO_None) {}

    void ReportRuns(const std::vector<Run>& reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            mTable.add(run);
        }
    }

    void Finalize() override { mTable.print(GetOutputStream()); }

private:
    benchratio::RatioTable mTable;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    const size_t matched = benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The rigs' tasks outlive every benchmark; their folders go here.
    teststate::removeMadeFolders();
    return matched == 0 ? kNoneMatched : 0;
}
