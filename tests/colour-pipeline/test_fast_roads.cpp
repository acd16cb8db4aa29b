// The fast roads of the engine (one padded pass cut into strips across threads, the stages' row
// kernels) against the reference roads (core pass and four border bands, the cell-by-cell
// walks): every selectable demosaicing code on noise, edges and a flat image, in all four
// phases, on one thread and on several. Samples, logs, progress figures and the callback's
// calls are the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "colour-pipeline/color_pipeline.h"
#include "colour-pipeline/demosaic_base.h"
#include "colour-pipeline/row_kernels.h"
#include "colour-pipeline/stage_table.h"
#include "mosaic_support.h"

namespace colour {
namespace {

using test::Image;
using test::Rgb;

// Noise over the whole scale; sharp edges (a bright disc, a dark bar, fine stripes and a
// diagonal line on a ramp) with a little noise; and one flat value.
enum class Mosaic { Noise, Edges, Flat };

Image MakeMosaic(Mosaic kind, int rows, int cols, int fullScale, unsigned seed) {
    switch (kind) {
        case Mosaic::Noise:
            return test::RandomImage(rows, cols, seed, fullScale);
        case Mosaic::Edges: {
            const Image noise = test::RandomImage(rows, cols, seed, fullScale / 32);
            return test::MakeImage(rows, cols, [&](int r, int c) {
                int v = fullScale / 4 + (fullScale / 4) * c / cols;
                const int dr = r - rows / 3, dc = c - cols / 2;
                if (dr * dr + dc * dc < rows * rows / 25) v = fullScale - fullScale / 16;
                if (r > rows / 2 && r < rows / 2 + 9) v = fullScale / 40;
                if (c > cols / 5 && c < cols / 5 + 24 && (c / 2) % 2 == 0) v = fullScale * 3 / 4;
                if (std::abs(r - c) < 2) v = fullScale;
                return std::min(v + noise(r, c), fullScale);
            });
        }
        case Mosaic::Flat:
            break;
    }
    return Image(rows, cols, static_cast<uint16_t>(fullScale * 3 / 5));
}

const char* Name(Mosaic kind) {
    return kind == Mosaic::Noise ? "noise" : kind == Mosaic::Edges ? "edges" : "flat";
}

struct RoadRun {
    Rgb out;
    int result;
    std::vector<std::string> runLog, mergedLog, stageLog;
    int remainder = 0, startRemainder = 0, done = 0, bandRows = 0, bandCols = 0;
};

std::vector<std::pair<int, int>> gCalls;
int gStopAt = 0;
int Record(int done, int total) {
    gCalls.emplace_back(done, total);
    return gStopAt != 0 && done >= gStopAt;
}

// One Process of a fresh engine, on the reference roads or the fast ones with at most
// `workers` threads.
RoadRun Process(int code, const Image& source, int phase, int fullScale, bool reference,
                int workers, bool withCallback = false) {
    auto engine = CreateColorPipeline(fullScale);
    engine->UseReferenceRoads(reference);
    engine->LimitWorkers(workers);
    if (withCallback) engine->SetCallbackParam(PIPE_PROGRESS_CALLBACK, Record);
    RoadRun run{Rgb(source.rows(), source.cols()), 0, {}, {}, {}};
    const ImageRegion region = test::WholeRegion(source.rows(), source.cols(), phase);
    run.result = engine->Process(code, &region, &source.plane, &run.out.p[0].plane,
                                 &run.out.p[1].plane, &run.out.p[2].plane);
    if (const TimingLog* log = engine->GetRunLog(code)) run.runLog = test::Texts(*log);
    if (const TimingLog* log = engine->GetMergedLog(code)) run.mergedLog = test::Texts(*log);
    if (const TimingLog* log = engine->GetStageLog(code)) run.stageLog = test::Texts(*log);
    engine->GetProgress(code, &run.remainder, &run.startRemainder, &run.done);
    run.bandRows = engine->LastBandRows();
    run.bandCols = engine->LastBandCols();
    return run;
}

void ExpectSame(const RoadRun& fast, const RoadRun& reference, const std::string& what) {
    EXPECT_EQ(fast.result, reference.result) << what;
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(fast.out.p[k] == reference.out.p[k]) << what << " plane " << k;
    EXPECT_EQ(fast.runLog, reference.runLog) << what;
    EXPECT_EQ(fast.mergedLog, reference.mergedLog) << what;
    EXPECT_EQ(fast.stageLog, reference.stageLog) << what;
    EXPECT_EQ(std::make_tuple(fast.remainder, fast.startRemainder, fast.done, fast.bandRows,
                              fast.bandCols),
              std::make_tuple(reference.remainder, reference.startRemainder, reference.done,
                              reference.bandRows, reference.bandCols))
        << what;
}

struct Code {
    int code;
    int bandWidth;
};

void PrintTo(const Code& code, std::ostream* os) {
    *os << code.code;
}

const Code kCodes[] = {{PIPE_DEMOSAIC_2015, 12}, {PIPE_DEMOSAIC_2018, 6},
                       {PIPE_DEMOSAIC_2027, 18}, {PIPE_DEMOSAIC_2032, 16},
                       {PIPE_DEMOSAIC_2034, 18}, {PIPE_DEMOSAIC_2035, 18},
                       {PIPE_DEMOSAIC_2036, 18}, {PIPE_DEMOSAIC_2037, 40},
                       {PIPE_DEMOSAIC_2038, 40}, {9999, 60}};

class FastRoad : public ::testing::TestWithParam<Code> {
  protected:
    // Room for several strips of the band width, with an odd width.
    int Rows() const { return std::max(6 * GetParam().bandWidth, 130); }
    int Cols() const { return 2 * GetParam().bandWidth + 61; }
};

TEST_P(FastRoad, GivesTheReferenceSamplesLogsAndFigures) {
    const int code = GetParam().code;
    for (int fullScale : {255, 0x3fff})
        for (Mosaic kind : {Mosaic::Noise, Mosaic::Edges, Mosaic::Flat})
            for (int phase = 0; phase < 4; ++phase) {
                const Image source = MakeMosaic(kind, Rows(), Cols(), fullScale, 70 + phase);
                const RoadRun reference = Process(code, source, phase, fullScale, true, 1);
                // Twelve workers cut the tallest images into strips no higher than twice their
                // halo, where a halo short of how far a walk reads shows first.
                for (int workers : {1, 5, 12}) {
                    const std::string what =
                        std::string(Name(kind)) + " full scale " + std::to_string(fullScale) +
                        " phase " + std::to_string(phase) + " workers " + std::to_string(workers);
                    ExpectSame(Process(code, source, phase, fullScale, false, workers), reference,
                               what);
                }
            }
}

TEST_P(FastRoad, CallsTheCallbackWithTheReferenceFigures) {
    const int code = GetParam().code;
    const Image source = MakeMosaic(Mosaic::Edges, Rows(), Cols(), 255, 5);
    for (int stopAt : {0, 3, 40}) {
        gStopAt = stopAt;
        gCalls.clear();
        const RoadRun reference = Process(code, source, 1, 255, true, 1, true);
        const auto referenceCalls = gCalls;
        for (int workers : {1, 5}) {
            gCalls.clear();
            const std::string what =
                "stop at " + std::to_string(stopAt) + " workers " + std::to_string(workers);
            const RoadRun fast = Process(code, source, 1, 255, false, workers, true);
            EXPECT_EQ(gCalls, referenceCalls) << what;
            EXPECT_EQ(fast.result, reference.result) << what;
            EXPECT_EQ(fast.runLog, reference.runLog) << what;
            EXPECT_EQ(fast.mergedLog, reference.mergedLog) << what;
            EXPECT_EQ(fast.stageLog, reference.stageLog) << what;
            EXPECT_EQ(std::make_tuple(fast.remainder, fast.done, fast.bandRows),
                      std::make_tuple(reference.remainder, reference.done, reference.bandRows))
                << what;
            // A stopped run's samples are whatever the stages had written: only a whole run's
            // samples are held to the reference.
            if (reference.result != PIPE_OK) continue;
            for (int k = 0; k < 3; ++k) EXPECT_TRUE(fast.out.p[k] == reference.out.p[k]) << what;
        }
    }
    gStopAt = 0;
}

std::string CodeName(const ::testing::TestParamInfo<Code>& info) {
    return info.param.code == 9999 ? "UnknownCode" : "Code" + std::to_string(info.param.code);
}

INSTANTIATE_TEST_SUITE_P(Codes, FastRoad, ::testing::ValuesIn(kCodes), CodeName);

// A sub-region reads real samples around it, where the whole plane's edge is far.
TEST(FastRoad, ASubRegionReadsTheSamplesAroundIt) {
    const Image source = test::RandomImage(200, 210, 3, 0x3fff);
    for (int code : {PIPE_DEMOSAIC_2018, PIPE_DEMOSAIC_2038}) {
        Rgb fast(120, 121), reference(120, 121);
        const ImageRegion region{37, 44, 156, 164, 0, 2};
        for (bool useReference : {true, false}) {
            auto engine = CreateColorPipeline(0x3fff);
            engine->UseReferenceRoads(useReference);
            engine->LimitWorkers(3);
            Rgb& out = useReference ? reference : fast;
            ASSERT_EQ(engine->Process(code, &region, &source.plane, &out.p[0].plane,
                                      &out.p[1].plane, &out.p[2].plane),
                      PIPE_OK);
        }
        EXPECT_TRUE(fast == reference) << code;
    }
}

// One engine, many runs: the strips' planes and stage copies kept from run to run (with the
// rows and columns each strip hands back) give nothing of the last run to the next, also where
// the image shrinks or grows between runs.
TEST(FastRoad, RunsOfOneEngineDoNotLeakIntoEachOther) {
    auto engine = CreateColorPipeline(0x3fff);
    engine->LimitWorkers(4);
    auto reference = CreateColorPipeline(0x3fff);
    reference->UseReferenceRoads(true);
    for (int i = 0; i < 3; ++i)
        for (int code : {i == 1 ? PIPE_DEMOSAIC_2037 : PIPE_DEMOSAIC_2038, PIPE_DEMOSAIC_2018,
                         PIPE_DEMOSAIC_2027}) {
            const int rows[] = {150, 190, 130};
            const Image source = test::RandomImage(rows[i], 140, 40 + i, 0x3fff);
            Rgb a(source.rows(), source.cols()), b(source.rows(), source.cols());
            const ImageRegion region = test::WholeRegion(source.rows(), source.cols(), i);
            ASSERT_EQ(engine->Process(code, &region, &source.plane, &a.p[0].plane, &a.p[1].plane,
                                      &a.p[2].plane),
                      PIPE_OK);
            ASSERT_EQ(reference->Process(code, &region, &source.plane, &b.p[0].plane, &b.p[1].plane,
                                         &b.p[2].plane),
                      PIPE_OK);
            EXPECT_TRUE(a == b) << i << " " << code;
        }
}

// A run's samples never depend on what the caller left in the outputs, on either road, with
// or without the anti-moire pass, whole or stopped by the callback (one worker, so that the
// stop falls at the same place every time).
TEST(FastRoad, SamplesDoNotDependOnWhatTheOutputsHeld) {
    const Image source = MakeMosaic(Mosaic::Edges, 130, 121, 255, 9);
    const ImageRegion region = test::WholeRegion(source.rows(), source.cols(), 3);
    int stopped = 0;
    for (int code : {PIPE_DEMOSAIC_2015, PIPE_DEMOSAIC_2027, PIPE_DEMOSAIC_2037})
        for (bool reference : {true, false})
            for (int antiMoire : {0, 1})
                for (int stopAt : {0, 3}) {
                    Rgb out[2] = {Rgb(source.rows(), source.cols()),
                                  Rgb(source.rows(), source.cols())};
                    int results[2] = {};
                    for (int held = 0; held < 2; ++held) {
                        for (Image& plane : out[held].p)
                            std::fill(plane.samples.begin(), plane.samples.end(),
                                      held ? uint16_t{0xa5a5} : uint16_t{0});
                        auto engine = CreateColorPipeline(255);
                        engine->UseReferenceRoads(reference);
                        engine->LimitWorkers(1);
                        const int on[10] = {antiMoire};
                        engine->SetParam(PIPE_ANTIMOIRE_SWITCH, on, nullptr);
                        gStopAt = stopAt;
                        engine->SetCallbackParam(PIPE_PROGRESS_CALLBACK, Record);
                        results[held] =
                            engine->Process(code, &region, &source.plane, &out[held].p[0].plane,
                                            &out[held].p[1].plane, &out[held].p[2].plane);
                    }
                    const std::string what = std::to_string(code) + " reference " +
                                             std::to_string(reference) + " anti-moire " +
                                             std::to_string(antiMoire) + " stop at " +
                                             std::to_string(stopAt);
                    EXPECT_EQ(results[0], results[1]) << what;
                    stopped += results[0] == PIPE_ERR_CANCELLED;
                    EXPECT_TRUE(out[0] == out[1]) << what;
                }
    gStopAt = 0;
    // Stages that report progress stop where the callback asks, with and without the pass.
    EXPECT_GE(stopped, 4);
}

}  // namespace
}  // namespace colour

namespace colour {
namespace {

// Each stage alone, its row kernels against its cell walks, on mosaics that drive the integer
// steps to their ends: hard 0 / full-scale patterns, noise over 16 bits, and steps of 50,
// whose curvatures and moves between iterations hit the thresholds of 100 exactly. The wide
// mosaic gives rows longer than the pieces (128 cells) some kernels work a row in.
enum class Ends { Noise, Binary, Steps };

TEST(RowKernels, GiveTheCellWalksSamplesAtTheEndsOfTheRange) {
    for (const StageRecord& record : StageTable()) {
        if (record.road != StageRoad::Mosaic || !record.make) continue;
        for (auto [rows, cols] : {std::pair{90, 97}, std::pair{80, 619}})
            for (int fullScale : {255, 0x3fff, 0xffff})
                for (Ends kind : {Ends::Noise, Ends::Binary, Ends::Steps})
                    for (int phase = 0; phase < 4; ++phase) {
                        const bool binary = kind == Ends::Binary;
                        const int top = kind == Ends::Noise ? fullScale
                                        : binary            ? 1
                                                            : std::min(6, fullScale / 50);
                        Image source = test::RandomImage(rows, cols, 300 + phase, top);
                        if (binary)
                            for (uint16_t& v : source.samples)
                                v = v ? static_cast<uint16_t>(fullScale) : 0;
                        if (kind == Ends::Steps)
                            for (uint16_t& v : source.samples) v = static_cast<uint16_t>(50 * v);
                        Rgb out[2] = {Rgb(rows, cols), Rgb(rows, cols)};
                        for (int reference = 0; reference < 2; ++reference) {
                            auto stage = record.make();
                            auto& walker = dynamic_cast<DemosaicBase&>(*stage);
                            walker.SetFullScale(fullScale);
                            walker.UseReferenceWalks(reference == 1);
                            Rgb& o = out[reference];
                            ASSERT_EQ(
                                walker.Execute(test::WholeRegion(rows, cols, phase), source.plane,
                                               o.p[0].plane, o.p[1].plane, o.p[2].plane),
                                PIPE_OK);
                        }
                        for (int k = 0; k < 3; ++k)
                            EXPECT_TRUE(out[0].p[k] == out[1].p[k])
                                << record.code << " " << rows << " x " << cols << " full scale "
                                << fullScale << " mosaic " << static_cast<int>(kind) << " phase "
                                << phase << " plane " << k;
                    }
    }
}

// The 2027 family's kernels clamp one bound after the other, which is the walks' clamp only
// where the bounds lie in order within the walks' saturation at +-1e9: beyond, the stages walk
// their cells. A full scale below the low clamp of 0 or above the saturation gives the
// reference samples all the same.
TEST(RowKernels, GiveTheCellWalksSamplesWhereTheClampBoundsAreNotInOrder) {
    const int rows = 40, cols = 47;
    for (int code : {PIPE_DEMOSAIC_2027, PIPE_DEMOSAIC_2032, PIPE_DEMOSAIC_2034, PIPE_DEMOSAIC_2035,
                     PIPE_DEMOSAIC_2036})
        for (int fullScale : {-5, 2'000'000'000}) {
            const Image source = test::RandomImage(rows, cols, 77, 0xffff);
            Rgb out[2] = {Rgb(rows, cols), Rgb(rows, cols)};
            const StageRecord* record = nullptr;
            for (const StageRecord& r : StageTable())
                if (r.code == code && r.make) record = &r;
            ASSERT_NE(record, nullptr) << code;
            for (int reference = 0; reference < 2; ++reference) {
                auto stage = record->make();
                auto& walker = dynamic_cast<DemosaicBase&>(*stage);
                walker.SetFullScale(fullScale);
                walker.UseReferenceWalks(reference == 1);
                Rgb& o = out[reference];
                ASSERT_EQ(walker.Execute(test::WholeRegion(rows, cols, 1), source.plane,
                                         o.p[0].plane, o.p[1].plane, o.p[2].plane),
                          PIPE_OK);
            }
            for (int k = 0; k < 3; ++k)
                EXPECT_TRUE(out[0].p[k] == out[1].p[k])
                    << code << " full scale " << fullScale << " plane " << k;
        }
}

// A stage keeps its scratch planes from run to run without zeroing them: a run after a larger
// one on other samples gives what a fresh stage gives, cell walks and row kernels alike.
TEST(RowKernels, ARunReadsNothingTheRunBeforeLeft) {
    const Image first = test::RandomImage(96, 131, 5, 0xffff);
    const Image second = MakeMosaic(Mosaic::Edges, 80, 97, 0x3fff, 6);
    for (const StageRecord& record : StageTable()) {
        if (record.road != StageRoad::Mosaic || !record.make) continue;
        for (bool reference : {true, false})
            for (int phase = 0; phase < 4; ++phase) {
                Rgb out[2] = {Rgb(second.rows(), second.cols()), Rgb(second.rows(), second.cols())};
                for (int reused = 0; reused < 2; ++reused) {
                    auto stage = record.make();
                    auto& walker = dynamic_cast<DemosaicBase&>(*stage);
                    walker.SetFullScale(0x3fff);
                    walker.UseReferenceWalks(reference);
                    if (reused) {
                        Rgb before(first.rows(), first.cols());
                        ASSERT_EQ(
                            walker.Execute(test::WholeRegion(first.rows(), first.cols(), 3 - phase),
                                           first.plane, before.p[0].plane, before.p[1].plane,
                                           before.p[2].plane),
                            PIPE_OK);
                    }
                    Rgb& o = out[reused];
                    ASSERT_EQ(
                        walker.Execute(test::WholeRegion(second.rows(), second.cols(), phase),
                                       second.plane, o.p[0].plane, o.p[1].plane, o.p[2].plane),
                        PIPE_OK);
                }
                EXPECT_TRUE(out[0] == out[1])
                    << record.code << " reference " << reference << " phase " << phase;
            }
    }
}

// The exact forms the row kernels put in place of integer divisions, over their whole ranges.
TEST(RowKernels, TakeThirdsExactlyBelowTwoToTheEighteen) {
    int wrong = 0;
    for (int x = 0; x < 1 << 18; ++x) wrong += rows::Third(x) != x / 3;
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace colour
