// The padded pass of the demosaicing road: instead of a core pass over the region and four
// border bands, each redone on a mirrored temporary image, one run of the stage over the region
// padded by mirroring gives the same samples for every stage whose walks do not depend on where
// the image is split. The padded image is cut into horizontal strips, each with a halo of real
// or mirrored rows around it (the stage's band width, or how far its walks read where it says),
// and every strip runs on a thread of its own.
//
// What the callers see of the core pass and the bands stays theirs: a rehearsal of the core
// pass and the bands on the engine's own stage, which touches no sample, gives the progress
// figures, the callback's calls, the step logs and the band sizes; the callback's calls are
// made on the calling thread while the strips run, in step with their share of the work.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "colour-pipeline/color_pipeline.h"
#include "colour-pipeline/demosaic_base.h"
#include "colour-pipeline/engine_steps.h"
#include "colour-pipeline/strip_pool.h"
#include "platform/process.h"

namespace colour {

using engine::BandStep;
using engine::Guarded;
using engine::kBandSteps;
using engine::WholePlane;

namespace {

// A strip is no lower than this, nor than twice its halo (the rows above and below it),
// so that the halo never more than doubles its work.
constexpr int kMinStripRows = 24;
constexpr int kMaxWorkers = 64;

// One step of the road as the rehearsal saw it: the run-log entry after it and what the
// stage's figures, step log and band size were then.
struct RoadPhase {
    int step;
    const char* label;
    int rows, cols;  // the run-log figures: region or band size
    int remainder, done;
    TimingLog stageLog;
    int64_t samples;  // counted in this phase
};

struct RoadEvent {
    int phase;
    int64_t position;  // samples of the whole road counted up to the call
    ProgressEvent figures;
};

// The callback's calls of the road, made on the calling thread as the strips' work reaches
// the share of the road's work at which the core pass and bands would make them.
class ProgressRelay final : public ProgressSink {
  public:
    ProgressRelay(const std::vector<RoadEvent>& events, int64_t roadSamples, int64_t runSamples,
                  ProgressCallback callback)
        : events_(events),
          roadSamples_(std::max<int64_t>(roadSamples, 1)),
          runSamples_(std::max<int64_t>(runSamples, 1)),
          callback_(callback),
          caller_(std::this_thread::get_id()) {}

    bool Advanced(int64_t samples) override {
        const int64_t walked = walked_.fetch_add(samples, std::memory_order_relaxed) + samples;
        if (std::this_thread::get_id() == caller_) Relay(walked);
        return stopped_.load(std::memory_order_relaxed);
    }
    // On the calling thread while it waits for the other strips.
    void Pump() { Relay(walked_.load(std::memory_order_relaxed)); }
    // The calls still due once every strip is done.
    void Finish() { Relay(runSamples_); }
    // The call that asked to stop, or -1.
    int StoppedAt() const { return stoppedAt_; }

  private:
    void Relay(int64_t walked) {
        // A call is due once the strips have walked its share of the road.
        const double share = static_cast<double>(walked) / static_cast<double>(runSamples_);
        while (next_ < events_.size() && stoppedAt_ < 0 &&
               static_cast<double>(events_[next_].position) <= share * roadSamples_) {
            const ProgressEvent& e = events_[next_].figures;
            if (callback_(e.done, e.total) != 0) {
                stoppedAt_ = static_cast<int>(next_);
                stopped_.store(true, std::memory_order_relaxed);
            }
            ++next_;
        }
    }

    const std::vector<RoadEvent>& events_;
    const int64_t roadSamples_;
    const int64_t runSamples_;
    const ProgressCallback callback_;
    const std::thread::id caller_;
    std::atomic<int64_t> walked_{0};
    std::atomic<bool> stopped_{false};
    size_t next_ = 0;
    int stoppedAt_ = -1;
};

void AddStep(TimingLog& log, const RoadPhase& phase) {
    char text[TimingLog::kTextSize * 2];
    std::snprintf(text, sizeof text, "%s : %d %d %d %d", phase.label, phase.rows, phase.cols,
                  phase.remainder, phase.done);
    log.Add(phase.step, text);
}

}  // namespace

void ColorPipeline::UseReferenceRoads(bool on) {
    referenceRoads = on;
    for (auto& stage : stages)
        if (auto* walker = dynamic_cast<DemosaicBase*>(stage.get())) walker->UseReferenceWalks(on);
}

int ColorPipeline::Workers() const {
    int workers = std::clamp(platform::process::AllowedProcessors(), 1, kMaxWorkers);
    if (workerLimit > 0) workers = std::min(workers, workerLimit);
    return workers;
}

DemosaicBase* ColorPipeline::WorkerStage(StripSlot& slot, int index, const DemosaicBase& model) {
    const StageRecord& record = StageTable()[static_cast<size_t>(index)];
    if (slot.record != index || !slot.stage) {
        slot.stage = record.make();
        slot.record = index;
    }
    auto* worker = dynamic_cast<DemosaicBase*>(slot.stage.get());
    if (!worker) return nullptr;
    // The copy computes as the engine's stage does: its full scale and its own parameters.
    worker->SetFullScale(model.FullScale());
    for (int code : record.params) {
        if (code == 0) break;
        int block1[16] = {};
        double block2[16] = {};
        model.GetParam(code, block1, block2);
        worker->SetParam(code, block1, block2);
    }
    worker->UseReferenceWalks(referenceRoads);
    return worker;
}

int ColorPipeline::DemosaicPadded(int code, const ImageRegion& region, const ImagePlane& source,
                                  ImagePlane& out1, ImagePlane& out2, ImagePlane& out3) {
    int index = FindRecord(code, StageRoad::Mosaic);
    if (index < 0) index = FindRecord(PIPE_DEMOSAIC_2018, StageRoad::Mosaic);
    auto* stage = dynamic_cast<DemosaicBase*>(StageAt(index));
    if (!stage || !stage->PaddedPassExact()) return kReferenceRoad;
    const int height = region.Height(), width = region.Width();
    // Outputs larger than the region get their edge from the core pass's mirroring alone.
    if (out1.rows != height || out1.cols != width) return kReferenceRoad;

    // ---- the rehearsal of the core pass and the bands ----
    std::vector<RoadPhase> phases;
    std::vector<RoadEvent> events;
    int64_t roadSamples = 0;
    auto rehearse = [&](const ImageRegion& r, int rows, int cols, int outRows, int outCols,
                        const BandStep* band) {
        RunTrace trace;
        const int result =
            Guarded([&] { return stage->Rehearse(r, rows, cols, outRows, outCols, &trace); });
        if (result != PIPE_OK) return static_cast<int>(result);
        const int phase = static_cast<int>(phases.size());
        for (const ProgressEvent& e : trace.events)
            events.push_back({phase, roadSamples + e.position, e});
        roadSamples += trace.samples;
        int remainder = 0, startRemainder = 0, done = 0;
        GetProgress(code, &remainder, &startRemainder, &done);
        phases.push_back({band ? band->step : 1, band ? band->label : "Kernbereich",
                          band ? rows : height, band ? cols : width, remainder, done, *stage->Log(),
                          trace.samples});
        return static_cast<int>(PIPE_OK);
    };
    // A failing core pass fails the road before anything is written, as it does there.
    int result = rehearse(region, source.rows, source.cols, out1.rows, out1.cols, nullptr);
    if (result != PIPE_OK) return result;
    TimingLog* merged = GetStageLog(code);
    const TimingLog coreLog = merged ? *merged : TimingLog();
    BorderTiler tiler(source, region);
    tiler.SetBandWidth(GetBorderWidth(code));
    for (const BandStep& band : kBandSteps) {
        ImageRegion src, rect;
        tiler.Band(band.side, &src, &rect);
        const int rows = src.Height(), cols = src.Width();
        // A band that fails after the core pass has written: only the road itself gives what
        // the outputs then hold.
        if (rehearse(WholePlane(rows, cols, src.bayerPhase), rows, cols, rows, cols, &band) !=
            PIPE_OK)
            return kReferenceRoad;
    }

    // ---- the strips ----
    // A stage that says how far its walks read needs only that around a strip; the others get
    // the band width, whose core pass and bands the strips stand for.
    const int halo = stage->StripHalo();
    const bool stripWalks = halo > 0 && halo <= tiler.BandWidth();
    const int pad = stripWalks ? halo : tiler.BandWidth();
    const int workers = Workers();
    const int strips = std::clamp(height / std::max(2 * pad, kMinStripRows), 1, workers);
    while (static_cast<int>(slots.size()) < strips) slots.push_back(std::make_unique<StripSlot>());
    std::vector<DemosaicBase*> walkers(static_cast<size_t>(strips));
    for (int i = 0; i < strips; ++i) {
        walkers[static_cast<size_t>(i)] =
            WorkerStage(*slots[static_cast<size_t>(i)], index, *stage);
        if (!walkers[static_cast<size_t>(i)]) return kReferenceRoad;
        walkers[static_cast<size_t>(i)]->UseStripWalks(stripWalks);
    }
    const auto stripTop = [&](int i) { return static_cast<int>(int64_t{height} * i / strips); };
    // Strip i in source coordinates, its halo of real or mirrored rows and columns around it.
    const auto stripRect = [&](int i) {
        ImageRegion rect;
        rect.top = region.top + stripTop(i) - pad;
        rect.bottom = region.top + stripTop(i + 1) - 1 + pad;
        rect.left = region.left - pad;
        rect.right = region.right + pad;
        rect.bayerPhase = CutOutPhase(region.bayerPhase, rect.top, rect.left);
        return rect;
    };
    // The work of the run in the strips' own count, for the relay's shares.
    int64_t runSamples = 0;
    for (int i = 0; i < strips; ++i) {
        const ImageRegion rect = stripRect(i);
        const int rows = rect.Height(), cols = rect.Width();
        RunTrace trace;
        DemosaicBase& walker = *walkers[static_cast<size_t>(i)];
        walker.Rehearse(WholePlane(rows, cols, rect.bayerPhase), rows, cols, rows, cols, &trace);
        walker.SetProgress(0, 0, 0, 0);
        runSamples += trace.samples;
    }
    const ProgressCallback callback = progressCallback;
    std::unique_ptr<ProgressRelay> relay;
    if (!events.empty() && callback)
        relay = std::make_unique<ProgressRelay>(events, roadSamples, runSamples, callback);
    for (DemosaicBase* walker : walkers) walker->SetSink(relay.get());

    std::vector<int> results(static_cast<size_t>(strips), PIPE_OK);
    ImagePlane* const outs[3] = {&out1, &out2, &out3};
    // Every strip that ends writes its rows whole; only those of a strip that stopped are
    // zeroed, where Process owes zeros.
    auto runStrip = [&](int i) {
        StripSlot& slot = *slots[static_cast<size_t>(i)];
        const int first = stripTop(i), last = stripTop(i + 1);
        const ImageRegion rect = stripRect(i);
        const int rows = rect.Height(), cols = rect.Width();
        results[static_cast<size_t>(i)] = Guarded([&] {
            // The stage writes every output sample the strip keeps before it reads it, from the
            // padded source that CopyIn writes whole: what an earlier run left is never read.
            for (OwnedPlane& plane : slot.planes) plane.Reshape(rows, cols);
            if (tiler.CopyIn(rect, source, slot.planes[0].Plane()) != 1)
                return static_cast<int>(PIPE_ERR_INVALID);
            // The rows and columns copied out below.
            walkers[static_cast<size_t>(i)]->KeepOnly(pad, pad, last - first, width);
            const int run = walkers[static_cast<size_t>(i)]->Execute(
                WholePlane(rows, cols, rect.bayerPhase), slot.planes[0].Plane(),
                slot.planes[1].Plane(), slot.planes[2].Plane(), slot.planes[3].Plane());
            if (run != PIPE_OK) return run;
            const size_t bytes = static_cast<size_t>(width) * sizeof(uint16_t);
            for (int k = 0; k < 3; ++k)
                for (int r = first; r < last; ++r)
                    std::memcpy(outs[k]->Row(r),
                                slot.planes[1 + k].Plane().Row(pad + r - first) + pad, bytes);
            return static_cast<int>(PIPE_OK);
        });
        if (results[static_cast<size_t>(i)] != PIPE_OK) ZeroOwedOutputs(outs, first, last);
    };
    if (strips > 1 && !pool) pool = std::make_unique<StripPool>();
    if (strips > 1)
        pool->Run(strips, strips, runStrip, [&] {
            if (relay) relay->Pump();
        });
    else
        runStrip(0);
    for (DemosaicBase* walker : walkers) walker->SetSink(nullptr);

    // The reference road zeroes what it owes itself.
    for (int r : results)
        if (r != PIPE_OK && r != PIPE_ERR_CANCELLED) return kReferenceRoad;
    zeroOwed = false;
    if (relay && relay->StoppedAt() < 0) relay->Finish();

    // ---- what the road leaves behind ----
    size_t phasesDone = phases.size();
    int outcome = PIPE_OK;
    if (relay && relay->StoppedAt() >= 0) {
        // Stopped where the callback asked: the figures and logs the road had there.
        const RoadEvent& stop = events[static_cast<size_t>(relay->StoppedAt())];
        phasesDone = static_cast<size_t>(stop.phase);
        const ProgressEvent& e = stop.figures;
        stage->SetProgress(e.remainder, e.startRemainder, e.done, e.total);
        if (TimingLog* log = stage->Log()) {
            *log = phases[phasesDone].stageLog;
            log->KeepFirst(e.logCount);
        }
        outcome = PIPE_ERR_CANCELLED;
    }
    for (size_t i = 0; i < phasesDone; ++i) AddStep(*runLog, phases[i]);
    if (merged && phasesDone > 0) stageLog->Append(coreLog);
    // The band a stop fell in counts as run, as the bands' road sets the size before it checks.
    const size_t lastBand = std::min(phasesDone + (outcome == PIPE_OK ? 0 : 1), phases.size());
    if (lastBand >= 2) {
        lastBandRows = phases[lastBand - 1].rows;
        lastBandCols = phases[lastBand - 1].cols;
    }
    return outcome;
}

}  // namespace colour
