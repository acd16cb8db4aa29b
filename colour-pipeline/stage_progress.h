// Progress of a stage in work units, and what every stage that walks and reports holds: full
// scale, step log, progress callback and interval.
#pragma once

#include <cstdint>
#include <memory>

#include "colour-pipeline/pipe_arith.h"
#include "colour-pipeline/pipeline_stage.h"

namespace colour {

// Work done, counted in units of the current pass's divisor; the remainder carries from row pair
// to row pair, from pass to pass and, rescaled to units of 1000, into the next run.
struct StageProgress {
    int remainder = 0;
    int startRemainder = 0;
    int divisor = 1000;
    int done = 0;
    int total = 0;
    int interval = 1;
    ProgressCallback callback = nullptr;

    // A run begins with the remainder its predecessor left.
    void Begin() {
        divisor = 1000;
        remainder = startRemainder;
    }
    // The remainder rescaled to the divisor of the next pass.
    void NextDivisor(int next) {
        remainder = divisor > 0 ? MulDiv(remainder, next, divisor) : 0;
        divisor = next;
    }
    // Counts `samples` more; true when the callback was due and asks to stop. A pass without a
    // divisor counts nothing.
    bool Advance(int64_t samples) {
        if (divisor <= 0) return false;
        const int64_t t = remainder + samples;
        const int units = static_cast<int>(t / divisor);
        done += units;
        remainder = static_cast<int>(t % divisor);
        return callback && units != 0 && done % interval == 0 && callback(done, total) != 0;
    }
    // The remainder in the units the next run starts in.
    void Carry() { startRemainder = divisor > 0 ? MulDiv(remainder, 1000, divisor) : 0; }
};

// The settings and progress of a stage over the interface it offers the engine.
template <class Interface>
class ReportingStage : public Interface {
  public:
    void SetFullScale(int value) override { fullScale = value; }
    int FullScale() const override { return fullScale; }
    void SetProgressCallback(ProgressCallback callback) override { progress.callback = callback; }
    void SetProgressInterval(int interval) override {
        progress.interval = interval < 1 ? 1 : interval;
    }
    int ProgressInterval() const override { return progress.interval; }
    TimingLog* Log() override { return log.get(); }
    void SetProgress(int remainder, int startRemainder, int done, int total) override {
        progress.remainder = remainder;
        progress.startRemainder = startRemainder;
        progress.done = done;
        progress.total = total;
    }
    void GetProgress(int* remainder, int* startRemainder, int* done) const override {
        if (remainder) *remainder = progress.remainder;
        if (startRemainder) *startRemainder = progress.startRemainder;
        if (done) *done = progress.done;
    }
    int ProgressDone() const { return progress.done; }
    int ProgressRemainder() const { return progress.remainder; }

  protected:
    explicit ReportingStage(int fullScale)
        : fullScale(fullScale), log(std::make_unique<TimingLog>()) {}

    int fullScale;
    StageProgress progress;
    std::unique_ptr<TimingLog> log;
};

}  // namespace colour
