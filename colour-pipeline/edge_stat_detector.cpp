/*
 * Finds suspect samples in two walks over the plane and lists the strongest that the budget
 * allows. Gather measures each sample of the scan area along its row and its column and sums the
 * statistics; SetThresholds, supplied by the derived class, turns these into limits. Classify then
 * replays the stored measures in the same order and sorts samples into points and growing runs,
 * and SelectAndTransfer replaces the lists. The measures live only within Execute, so a derived
 * class has to use them in SetThresholds.
 */
#include "colour-pipeline/edge_stat_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "colour-pipeline/pipe_arith.h"

namespace colour {

namespace {

constexpr int kReservedPoints = 1000;
constexpr int kReservedRuns = 100;

// Costs of the selection: a fixed part, two words per point, three per run.
constexpr int64_t kBaseCost = 16;
constexpr int64_t kPointCost = 2;
constexpr int64_t kRunCost = 3;

// Ranks a run by its strength per sample, so that length alone does not lift it. Both ends are
// inclusive: a sum of 901 over rows 10 to 12 gives 901 / 3 = 300.
int Mean(const CandidateItem& run) {
    return run.deviation / (run.last - run.first + 1);
}

// A long run of strong deviations saturates its sum rather than wrap.
void AddDeviation(CandidateItem& run, int deviation) {
    run.deviation =
        static_cast<int32_t>(std::min<int64_t>(int64_t{run.deviation} + deviation, INT32_MAX));
}

}  // namespace

void EdgeStatDetectorBase::SetParam(int code, const int* block1, const double* /*block2*/) {
    if (code == PIPE_EDGE_DETECT_PARAM && block1) budget = block1[0];
}

void EdgeStatDetectorBase::GetParam(int code, int* block1, double* /*block2*/) const {
    if (code == PIPE_EDGE_DETECT_PARAM && block1) block1[0] = budget;
}

double EdgeStatDetectorBase::QuarterSigma(int64_t sum, int64_t squares) const {
    const double n = static_cast<double>(statCount), s = static_cast<double>(sum);
    // Rounding can take the variance of a nearly flat plane a little below 0.
    return 0.25 * std::sqrt(std::max(0.0, (static_cast<double>(squares) - s * s / n) / (n - 1)));
}

void EdgeStatDetectorBase::Gather(const ImagePlane& plane) {
    const ptrdiff_t cols = plane.cols;
    measureCount = 0;
    // A plane needs at least 7 rows and 7 columns to have a scan area; a smaller one leaves
    // measureCount and the statistics at 0.
    const int rows = plane.rows - 2 * kInset, width = plane.cols - 2 * kInset;
    if (rows <= 0 || width <= 0) return;
    // Every entry is written below: no need to clear them first.
    measureCount = static_cast<size_t>(rows) * static_cast<size_t>(width);
    measures.reset(new Measures[measureCount]);
    Measures* m = measures.get();
    for (int r = kInset; r < plane.rows - kInset; ++r) {
        const uint16_t* x = &plane.At(r, kInset);
        for (int c = 0; c < width; ++c, ++x, ++m) {
            const Form h = Measure(x, 1), v = Measure(x, cols);
            *m = {h.smoothness, h.deviation, Abs(h.left - h.right),
                  v.smoothness, v.deviation, Abs(v.left - v.right)};
            smoothSum += int64_t{h.smoothness} + v.smoothness;
            // Widened before multiplying: a smoothness of 50000 squared is 2.5e9, beyond a 32-bit
            // int.
            smoothSquares +=
                int64_t{h.smoothness} * h.smoothness + int64_t{v.smoothness} * v.smoothness;
            deviationSum += int64_t{h.deviation} + v.deviation;
            deviationSquares +=
                int64_t{h.deviation} * h.deviation + int64_t{v.deviation} * v.deviation;
        }
    }
    // Both forms went into the same sums, so each sample counts twice.
    statCount = 2 * static_cast<int64_t>(measureCount);
}

int EdgeStatDetectorBase::Execute(ImagePlane& target, ListSet& lists) {
    points = RunList(kReservedPoints);
    columnRuns = CandidateList(kReservedRuns);
    rowRuns = CandidateList(kReservedRuns);
    undecided = 0;
    // Reset for each plane, since the detector can be run again; a plane without samples keeps
    // these defaults, as SetThresholds is not called for it.
    smoothnessLimit = defectThreshold = kDefaultLimit;
    smoothSum = smoothSquares = deviationSum = deviationSquares = 0;
    statCount = 0;
    if (PlaneHasSamples(&target)) {
        Gather(target);
        SetThresholds();
        lastInColumn.assign(static_cast<size_t>(target.cols), -1);
        lastInRow.assign(static_cast<size_t>(target.rows), -1);
        const Measures* m = measures.get();
        for (int r = kInset; r < target.rows - kInset && measureCount > 0; ++r)
            for (int c = kInset; c < target.cols - kInset; ++c) Classify(r, c, *m++);
    }
    // Also runs for a plane without samples, so that the lists end up empty instead of keeping
    // earlier entries.
    SelectAndTransfer(lists);
    lists.rows = target.rows;
    lists.columns = target.cols;
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<int>().swap(lastInColumn);
    std::vector<int>().swap(lastInRow);
    measures.reset();
    measureCount = 0;
    return 1;
}

void EdgeStatDetectorBase::Classify(int row, int col, const Measures& m) {
    // 0 smooth, 1 smooth but the sample leaves its estimate, 2 not smooth.
    auto result = [&](int smoothness, int deviation) {
        // The limits differ at equality: with both at 200, smoothness 200 is already not smooth,
        // while deviation 200 still counts as fitting.
        return smoothness >= smoothnessLimit ? 2 : (deviation > defectThreshold ? 1 : 0);
    };
    const int rh = result(m.rowSmoothness, m.rowDeviation);
    const int rv = result(m.columnSmoothness, m.columnDeviation);
    if (rh == 1 && rv == 1) {
        points.Add({row, col, std::max(m.rowDeviation, m.columnDeviation)});
    } else if (rh == 1) {
        // Off its row but in line with its column: part of a vertical run.
        int& last = lastInColumn[static_cast<size_t>(col)];
        // The scan goes row by row, so runs of many columns grow side by side and each column
        // remembers its own. Only the row directly above continues a run: hits in rows 10, 11 and
        // 13 give 10 to 11 and 13 to 13. A sample filed as a point also breaks it.
        if (last >= 0 && columnRuns.At(last).last == row - 1) {
            columnRuns.At(last).last = row;
            AddDeviation(columnRuns.At(last), m.rowDeviation);
        } else {
            // Read before Add, when the count is still the index the new run will get.
            last = columnRuns.Count();
            columnRuns.Add({col, row, row, m.rowDeviation});
        }
    } else if (rv == 1) {
        int& last = lastInRow[static_cast<size_t>(row)];
        if (last >= 0 && rowRuns.At(last).last == col - 1) {
            rowRuns.At(last).last = col;
            AddDeviation(rowRuns.At(last), m.columnDeviation);
        } else {
            last = rowRuns.Count();
            rowRuns.Add({row, col, col, m.columnDeviation});
        }
    } else if (rh == 2 && rv == 2) {
        // Counts only samples that are rough both ways; one that is rough one way and fits the
        // other is neither listed nor counted.
        ++undecided;
    }
}

void EdgeStatDetectorBase::SelectAndTransfer(ListSet& lists) {
    int keepPoints = points.Count(), keepColumns = columnRuns.Count(), keepRows = rowRuns.Count();
    const int64_t b = budget;
    // When everything fits, the lists keep scan order; sorting happens only when something must
    // go. With budget 10000, 3000 points and 1400 runs cost 16 + 6000 + 4200 = 10216, so the
    // selection is trimmed.
    if (b < kBaseCost + kPointCost * keepPoints + kRunCost * (keepColumns + int64_t{keepRows})) {
        SortValuedPoints(points);
        SortCandidates(columnRuns);
        SortCandidates(rowRuns);
        int ip = 0, ic = 0, ir = 0;
        for (int64_t cost = kBaseCost;;) {
            if (ip == keepPoints && ic == keepColumns && ir == keepRows) break;
            // A three-way merge on the list heads, which relies on each list being sorted
            // strongest first. A point keeps its deviation in `last`; an exhausted list offers 0.
            // Ties go to points, then column runs.
            const int pv = ip < keepPoints ? points.Get(ip).last : 0;
            const int cm = ic < keepColumns ? Mean(columnRuns.Get(ic)) : 0;
            const int rm = ir < keepRows ? Mean(rowRuns.Get(ir)) : 0;
            int* taken;
            int64_t price;
            if (rm > std::max(pv, cm))
                taken = &ir, price = kRunCost;
            else if (cm > pv)
                taken = &ic, price = kRunCost;
            else if (pv > 0)
                taken = &ip, price = kPointCost;
            else
                break;
            // The total stays below the budget: at 30, points alone stop after six, at cost 28. An
            // entry that does not fit ends the selection, even if a cheaper one further on would
            // fit.
            if (cost >= b - price) break;
            ++*taken;
            cost += price;
        }
        keepPoints = ip, keepColumns = ic, keepRows = ir;
    }
    lists.pointList.Truncate(0);
    for (const RunItem& p : points.InUse().first(static_cast<size_t>(keepPoints)))
        lists.pointList.Add({p.line, p.first});
    lists.columnRunList.Truncate(0);
    for (const CandidateItem& run : columnRuns.InUse().first(static_cast<size_t>(keepColumns)))
        lists.columnRunList.Add({run.line, run.first, run.last});
    lists.rowRunList.Truncate(0);
    for (const CandidateItem& run : rowRuns.InUse().first(static_cast<size_t>(keepRows)))
        lists.rowRunList.Add({run.line, run.first, run.last});
    // The correction stages read each list together with its count, so the two must change
    // together.
    lists.pointCount = keepPoints;
    lists.columnRunCount = keepColumns;
    lists.rowRunCount = keepRows;
}

}  // namespace colour
