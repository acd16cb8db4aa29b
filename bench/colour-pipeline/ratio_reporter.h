// The console report of the benchmarks, keeping each run's time per iteration for the
// "ratio <figure>/<reference> <value>" lines printed after the runs, and the main that every
// benchmark program with ratio lines shares.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace colour::bench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Without colours, so that each ratio line starts its line.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        // Seconds per iteration: the runs of one program may report in different units.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                times_[run.benchmark_name()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatio(const char* figure, const char* figureRun, const char* reference,
                    const char* referenceRun) const {
        const auto a = times_.find(figureRun), b = times_.find(referenceRun);
        if (a == times_.end() || b == times_.end() || b->second <= 0) return;
        std::printf("ratio %s/%s %.2f\n", figure, reference, a->second / b->second);
    }

  private:
    std::map<std::string, double> times_;
};

// One ratio line: the figure's run against the reference's run (names as Google Benchmark
// reports them). A pair of which a run did not run (filtered out, skipped) prints nothing.
struct Ratio {
    const char* figure;
    const char* figureRun;
    const char* reference;
    const char* referenceRun;
};

// A benchmark program's main: runs the benchmarks the command line selects, then prints the
// ratio lines.
inline int RunWithRatios(int argc, char** argv, std::initializer_list<Ratio> ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Ratio& r : ratios)
        reporter.PrintRatio(r.figure, r.figureRun, r.reference, r.referenceRun);
    benchmark::Shutdown();
    return 0;
}

}  // namespace colour::bench
