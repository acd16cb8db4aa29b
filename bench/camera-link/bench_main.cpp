// Runs the camera link's benchmarks and prints, after the table, one line per figure that has a
// reference in the same run: "ratio <figure>/<reference> <real time of the figure / reference>".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Figure and the reference a user would pick instead, by benchmark name without its arguments.
const std::vector<std::pair<std::string, std::string>> kRatios = {
    {"BM_ReceivePathFrameToPublished", "BM_FrameMemcpy"},
    {"BM_RingFrameRecord", "BM_RecordMemcpy"},
};

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Without colours, so that each ratio line starts its line.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0) continue;
            // With repetitions the median stands for the figure.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            const std::string name = run.run_name.function_name;
            if (!median && medians_.count(name) != 0) continue;
            if (median) medians_.insert(name);
            realTimes_[name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
    }

    void PrintRatios() const {
        for (const auto& [figure, reference] : kRatios) {
            const auto f = realTimes_.find(figure);
            const auto r = realTimes_.find(reference);
            if (f == realTimes_.end() || r == realTimes_.end() || r->second <= 0) continue;
            std::printf("ratio %s/%s %.3f\n", figure.c_str() + 3, reference.c_str() + 3,
                        f->second / r->second);
        }
    }

  private:
    std::map<std::string, double> realTimes_;  // seconds per iteration
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
