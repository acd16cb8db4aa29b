// The console report of the benchmarks, keeping each repetition's time per iteration for the
// "ratio <figure>/<reference> <value>" lines printed after the runs, and the main that every
// benchmark program with ratio lines shares. Each line divides the medians of the two
// benchmarks' repetitions, so that a noisy machine moves it little and a reader needs no
// arithmetic.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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
        // Seconds, not the benchmark's display unit: two benchmarks may show different units.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                times_[run.benchmark_name()].push_back(run.real_accumulated_time /
                                                       static_cast<double>(run.iterations));
        ConsoleReporter::ReportRuns(runs);
    }

    // The median seconds per iteration of a benchmark's repetitions; 0 when it did not run.
    double Median(const std::string& name) const {
        const auto found = times_.find(name);
        if (found == times_.end() || found->second.empty()) return 0;
        std::vector<double> t = found->second;
        std::sort(t.begin(), t.end());
        const size_t n = t.size();
        return n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
    }

    void PrintRatio(const char* figure, const char* figureRun, const char* reference,
                    const char* referenceRun) const {
        const double a = Median(figureRun), b = Median(referenceRun);
        if (a <= 0 || b <= 0) return;
        std::printf("ratio %s/%s %.2f\n", figure, reference, a / b);
        std::fflush(stdout);
    }

  private:
    std::map<std::string, std::vector<double>> times_;
};

// Initialises Google Benchmark with five repetitions of every benchmark unless the command line
// asks for another count, and runs them into `reporter`. False when an argument is unknown.
inline bool RunWithRepetitions(int argc, char** argv, RatioReporter& reporter) {
    std::vector<char*> args(argv, argv + argc);
    bool counted = false;
    for (char* a : args) counted = counted || std::strncmp(a, "--benchmark_repetitions", 23) == 0;
    static char fiveRepetitions[] = "--benchmark_repetitions=5";
    if (!counted) args.insert(args.begin() + (argc > 0 ? 1 : 0), fiveRepetitions);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return true;
}

// One ratio line: the figure's run against the reference's run (names as Google Benchmark
// reports them). A pair of which a run did not run (filtered out, skipped) prints nothing.
struct Ratio {
    const char* figure;
    const char* figureRun;
    const char* reference;
    const char* referenceRun;
};

// A benchmark program's main: runs the benchmarks the command line selects, five repetitions
// unless it says otherwise, then prints the ratio lines.
inline int RunWithRatios(int argc, char** argv, std::initializer_list<Ratio> ratios) {
    RatioReporter reporter;
    if (!RunWithRepetitions(argc, argv, reporter)) return 1;
    for (const Ratio& r : ratios)
        reporter.PrintRatio(r.figure, r.figureRun, r.reference, r.referenceRun);
    benchmark::Shutdown();
    return 0;
}

}  // namespace colour::bench
