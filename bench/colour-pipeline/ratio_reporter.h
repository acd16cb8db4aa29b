// The console report of the colour pipeline's benchmarks, keeping each run's time per
// iteration for the "ratio <figure>/<reference> <value>" lines printed after the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace colour::bench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Without colours, so that each ratio line starts its line.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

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

}  // namespace colour::bench
