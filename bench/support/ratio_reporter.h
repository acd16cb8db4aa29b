// The console report of a benchmark program, keeping each run's time per iteration so that the
// program can print "ratio <figure>/<reference> <value>" lines after the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace benchsupport {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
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

// Runs the program's benchmarks, then `ratios` prints its ratio lines; the exit code of main.
inline int RunWithRatios(int argc, char** argv,
                         const std::function<void(const RatioReporter&)>& ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ratios(reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchsupport
