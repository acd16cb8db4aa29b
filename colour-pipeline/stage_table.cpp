/*
 * Keeps one constant row per pipeline stage and hands the rows out as a read-only span. Each row
 * pairs a selecting code and a name with a pointer to a Make instantiation, so whoever walks the
 * table can construct any stage without including its header. The other columns say how the stage
 * is run and which parameters it holds. They depend on each other: the Mosaic and Reduce rows name
 * a tiler and a nonzero band width, while the AntiMoire and Other rows have T::None and 0. Code 0
 * stands in several rows, so a code of 0 identifies no single stage.
 */
#include "colour-pipeline/stage_table.h"

#include "colour-pipeline/anti_moire_4003.h"
#include "colour-pipeline/anti_moire_4006.h"
#include "colour-pipeline/anti_moire_4007.h"
#include "colour-pipeline/blob_detector_10.h"
#include "colour-pipeline/blob_detector_7.h"
#include "colour-pipeline/blob_detector_9.h"
#include "colour-pipeline/color_reduce.h"
#include "colour-pipeline/demosaic_1015.h"
#include "colour-pipeline/demosaic_2015.h"
#include "colour-pipeline/demosaic_2018.h"
#include "colour-pipeline/demosaic_2027.h"
#include "colour-pipeline/demosaic_2032.h"
#include "colour-pipeline/demosaic_2034.h"
#include "colour-pipeline/demosaic_2035.h"
#include "colour-pipeline/demosaic_2038.h"
#include "colour-pipeline/dir_interp_802.h"
#include "colour-pipeline/dir_interp_803.h"
#include "colour-pipeline/dir_interp_pre.h"
#include "colour-pipeline/edge_stat_detector_3.h"
#include "colour-pipeline/edge_stat_detector_5.h"
#include "colour-pipeline/half_res_color.h"
#include "colour-pipeline/moire_mask_252.h"
#include "colour-pipeline/moire_mask_253.h"
#include "colour-pipeline/point_correct_503.h"
#include "colour-pipeline/point_correct_505.h"
#include "colour-pipeline/point_correct_509.h"
#include "colour-pipeline/point_detector.h"
#include "colour-pipeline/quad_gradient_stage.h"
#include "colour-pipeline/region_fill_directional.h"
#include "colour-pipeline/region_fill_iterative.h"
#include "colour-pipeline/run_correct.h"
#include "colour-pipeline/run_correct_509.h"

namespace colour {

namespace {

// Each instantiation is a plain function with the signature of StageRecord::make, so a row can
// store its address and nothing is constructed until somebody calls it. A stage must have a
// default constructor and be complete here. One that leaves a pure virtual function of its
// interface undefined stops the build at this template, not at run time. Every call yields a
// separate object that belongs to the caller.
template <class Stage>
std::unique_ptr<PipelineStage> Make() {
    // The unique_ptr<Stage> converts to unique_ptr<PipelineStage> on return, which needs public
    // derivation. The object is later deleted through the base pointer, so PipelineStage has to
    // keep a virtual destructor.
    return std::make_unique<Stage>();
}

// Short names keep the takes column narrow. The flags are separate bits and combine with |: FS |
// PR is 1 + 8 = 9, and FS | CB | IV | PR is 15.
constexpr unsigned FS = TAKES_FULL_SCALE;
// A row may set this without IV, as Demosaic2018 does, so a callback does not imply that the stage
// accepts an interval.
constexpr unsigned CB = TAKES_CALLBACK;
// Rows with this flag also carry CB and PR; keep it so, since an interval only matters to a stage
// that reports through a callback.
constexpr unsigned IV = TAKES_INTERVAL;
// All Mosaic rows set this, and so do AntiMoire4007 and AntiMoire4008.
constexpr unsigned PR = REPORTS_PROGRESS;
using R = StageRoad;
using T = TilerKind;

// clang-format off
const StageRecord kStages[] = {
    // code  name                     make               road          tiler          band  takes         params
    {3,    "EdgeStatDetector3",     Make<EdgeStatDetector3>, R::Other,     T::None,       0,  0,            {2}},
    {5,    "EdgeStatDetector5",     Make<EdgeStatDetector5>, R::Other,     T::None,       0,  0,            {2, 5, 7, 9, 10}},
    {7,    "BlobDetector7",         Make<BlobDetector7>, R::Other,     T::None,       0,  0,            {7, 9, 10}},
    {9,    "BlobDetector9",         Make<BlobDetector9>, R::Other,     T::None,       0,  0,            {7, 9, 10}},
    {10,   "BlobDetector10",        Make<BlobDetector10>, R::Other,     T::None,       0,  0,            {7, 9, 10}},
    {0,    "PointDetector",         Make<PointDetector>, R::Other,     T::None,       0,  0,            {7, 9, 10}},
    {252,  "MoireMask252",          Make<MoireMask252>, R::Other,     T::None,       0,  FS,           {252}},
    {253,  "MoireMask253",          Make<MoireMask253>, R::Other,     T::None,       0,  FS,           {253}},
    {503,  "PointCorrect503",       Make<PointCorrect503>, R::Other,     T::None,       0,  0,            {503}},
    {505,  "PointCorrect505",       Make<PointCorrect505>, R::Other,     T::None,       0,  FS,           {503}},
    {509,  "PointCorrect509",       Make<PointCorrect509>, R::Other,     T::None,       0,  FS,           {503}},
    {0,    "RegionFillIterative",   Make<RegionFillIterative>, R::Other,     T::None,       0,  FS,           {503, 504}},
    {0,    "RegionFillDirectional", Make<RegionFillDirectional>, R::Other,     T::None,       0,  0,            {503, 504}},
    {0,    "RunCorrect",            Make<RunCorrect>,  R::Other,     T::None,       0,  FS,           {503}},
    {0,    "RunCorrect509",         Make<RunCorrect509>, R::Other,     T::None,       0,  FS,           {503}},
    {0,    "DirInterpPre",          Make<DirInterpPre>, R::Other,     T::None,       0,  FS,           {503}},
    {802,  "DirInterp802",          Make<DirInterp802>, R::Other,     T::None,       0,  FS,           {503}},
    {803,  "DirInterp803",          Make<DirInterp803>, R::Other,     T::None,       0,  FS,           {503}},
    {1015, "Demosaic1015",          Make<Demosaic1015>, R::Other,     T::None,       0,  FS,           {}},
    {0,    "QuadGradientStage",     Make<QuadGradientStage>, R::Other,     T::None,       0,  FS,           {}},
    {2015, "Demosaic2015",          Make<Demosaic2015>, R::Mosaic,    T::Base,      12,  FS | PR,      {2015}},
    {2018, "Demosaic2018",          Make<Demosaic2018>, R::Mosaic,   T::Base,       6,  FS | CB | PR, {}},
    {2027, "Demosaic2027",          Make<Demosaic2027>, R::Mosaic,    T::Base,      18,  FS | PR,      {2015, 2027}},
    {2032, "Demosaic2032",          Make<Demosaic2032>, R::Mosaic,    T::Base,      16,  FS | PR,      {2015, 2027, 2031}},
    {2034, "Demosaic2034",          Make<Demosaic2034>, R::Mosaic,    T::Base,      18,  FS | PR,      {2015, 2027, 2031}},
    {2035, "Demosaic2035",          Make<Demosaic2035>, R::Mosaic,    T::Base,      18,  FS | PR,      {2015, 2027, 2031}},
    {2036, "Demosaic2036",          Make<Demosaic2036>, R::Mosaic,    T::Base,      18,  FS | PR,      {2015, 2027, 2031}},
    {2037, "Demosaic2037",          Make<Demosaic2037>, R::Mosaic,   T::Base,      40,  FS | CB | IV | PR, {}},
    {2038, "Demosaic2038",          Make<Demosaic2038>, R::Mosaic,   T::Base,      40,  FS | CB | IV | PR, {}},
    {3002, "ColorReduce3002",       Make<ColorReduce3002>, R::Reduce,    T::Reduce3002, 8,  FS,           {}},
    {3008, "ColorReduce3008",       Make<ColorReduce3008>, R::Reduce,    T::Reduce3008, 10, FS,           {}},
    {0,    "HalfResColor",          Make<HalfResColor>, R::Other,     T::None,       0,  FS,           {5003}},
    {4003, "AntiMoire4003",         Make<AntiMoire4003>, R::AntiMoire, T::None,       0,  FS,           {4002}},
    {4004, "AntiMoire4004",         Make<AntiMoire4004>, R::AntiMoire, T::None,       0,  FS,           {4002}},
    {4006, "AntiMoire4006",         Make<AntiMoire4006>, R::AntiMoire, T::None,       0,  FS,           {4002}},
    {4007, "AntiMoire4007",         Make<AntiMoire4007>, R::AntiMoire, T::None,       0,  FS | CB | IV | PR, {4002}},
    {4008, "AntiMoire4008",         Make<AntiMoire4008>, R::AntiMoire, T::None,       0,  FS | CB | IV | PR, {4008}},
};
// clang-format on

}  // namespace

// The array has static storage, so the span and the name pointers in it stay valid for the whole
// run, and callers may keep references to rows. The elements are const, so nobody can alter a row
// through the span.
std::span<const StageRecord> StageTable() {
    // The span takes its length from the array, so a new row needs no count to be updated. Unused
    // places in params are zero-filled; EdgeStatDetector5 fills all five and has no closing 0, so
    // a reader must stop at the array's end as well.
    return kStages;
}

}  // namespace colour
