/*
 * Finds samples of a raw mosaic plane that stand out from their row and files them as points, runs
 * or regions. Execute marks samples by row scans and ExecuteMask by their being non-zero; from
 * there both go through Classify, GrowRegions and Finish in that order. The mask and the table of
 * open rectangles carry the state between these steps and are set up by Begin and given back by
 * Finish. Finish runs even when Begin refuses, so the counts in the ListSet match its lists either
 * way.
 */
#include "colour-pipeline/blob_scan.h"

#include <algorithm>

namespace colour {

namespace {

bool IsBlobCode(int code) {
    return code == PIPE_BLOB_DETECT_7 || code == PIPE_BLOB_DETECT_9 || code == PIPE_BLOB_DETECT_10;
}

// A running mean's start window: five samples of each colour.
constexpr int kStartWindow = 10;

}  // namespace

// Takes the three codes whichever detector this is, while GetParam answers just for those the
// subclass admits. A percentage is kept as a fraction of the mean, so 40 becomes 0.4; entries 0
// and 1 of the block are not read.
void BlobScan::SetParam(int code, const int* /*block1*/, const double* block2) {
    if (!IsBlobCode(code) || !block2) return;
    outlierAbove = block2[2] * 0.01;
    updateAbove = block2[3] * 0.01;
    outlierBelow = block2[4] * 0.01;
    updateBelow = block2[5] * 0.01;
}

void BlobScan::GetParam(int code, int* /*block1*/, double* block2) const {
    if (!AnswersParam(code) || !block2) return;
    block2[2] = outlierAbove * 100;
    block2[3] = updateAbove * 100;
    block2[4] = outlierBelow * 100;
    block2[5] = updateBelow * 100;
}

bool BlobScan::JoinDistance(const ListSet& /*lists*/, int* distance) const {
    *distance = kJoinDistance;
    return true;
}

// The sizes reach the lists before the checks, so they are current even when the run then stops.
// After a false return the mask has not been sized for this plane and must not be indexed.
bool BlobScan::Begin(const ImagePlane& plane, ListSet& lists) {
    if (ClearsAllLists())
        lists.Clear();
    else
        lists.regionList.Clear();
    lists.rows = plane.rows;
    lists.columns = plane.cols;
    rows = plane.rows;
    cols = plane.cols;
    if (!PlaneHasSamples(&plane) || !JoinDistance(lists, &join)) return false;
    mask.assign(plane.SampleCount(), 0);
    table.clear();
    table.reserve(kTableSize);
    return true;
}

void BlobScan::Finish(ListSet& lists) {
    lists.pointCount = lists.pointList.Count();
    lists.columnRunCount = lists.columnRunList.Count();
    lists.rowRunCount = lists.rowRunList.Count();
    lists.regionCount = lists.regionList.Count();
    lists.doubleColumnCount = lists.doubleColumnList.Count();
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity
    // between runs.
    std::vector<uint8_t>().swap(mask);
    std::vector<Rect>().swap(table);
}

int BlobScan::Execute(ImagePlane& plane, ListSet& lists) {
    if (Begin(plane, lists)) {
        const int inset = Inset();
        const int length = cols - 2 * inset;
        for (int r = inset; r < rows - inset && length > 0; ++r) {
            const uint16_t* s = &plane.At(r, inset);
            uint8_t* m = &Mask(r, inset);
            ScanLine(s, m, length, 1);
            // The backward scan starts on the row's last scanned sample: 100 columns with an inset
            // of 2 give a length of 96 and a start at column 97. It is needed because a scan never
            // marks samples in or before its own start window; the opposite scan reaches those at
            // the far end.
            ScanLine(s + (length - 1), m + (length - 1), length, -1);
        }
        Classify(lists);
        GrowRegions(lists);
    }
    Finish(lists);
    return 1;
}

int BlobScan::ExecuteMask(ImagePlane& plane, ListSet& lists) {
    if (Begin(plane, lists)) {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                if (plane.At(r, c) != 0) Mask(r, c) = kMarked;
        Classify(lists);
        GrowRegions(lists);
    }
    Finish(lists);
    return 1;
}

void BlobScan::ScanLine(const uint16_t* s, uint8_t* m, int length, ptrdiff_t dir) const {
    auto at = [&](int j) { return static_cast<double>(s[j * dir]); };
    auto outlier = [&](double d, double mean) {
        return d > outlierAbove * mean || d < -outlierBelow * mean;
    };
    // The start window moves past its outliers, by whole colour pairs, until it holds none.
    double mean[2];
    int start = 0;
    for (;;) {
        // A row shorter than the window, or one where no quiet window turns up, gets no marks from
        // this direction.
        if (start + kStartWindow > length) return;
        mean[0] = mean[1] = 0;
        for (int j = start; j < start + kStartWindow; ++j) mean[j & 1] += at(j);
        mean[0] /= kStartWindow / 2, mean[1] /= kStartWindow / 2;
        int last = -1;
        for (int j = start; j < start + kStartWindow; ++j)
            if (outlier(at(j) - mean[j & 1], mean[j & 1])) last = j;
        if (last < 0) break;
        // Rounding to an even start keeps j & 1 on the same colour: an outlier at 3 moves the
        // window to 4, one at 4 moves it to 6.
        start = (last + 2) & ~1;
    }
    for (int j = start + kStartWindow; j < length; ++j) {
        // An outlier leaves the mean alone, so a wide blob cannot drag the mean towards itself.
        // With the default limits and a mean of 1000, a sample of 1150 is marked, while 1050 moves
        // the mean to 0.2 * 1050 + 0.8 * 1000 = 1010.
        double& mj = mean[j & 1];
        const double d = at(j) - mj;
        if (outlier(d, mj))
            m[j * dir] |= kMarked;
        else if (d > -updateBelow * mj && d < updateAbove * mj)
            mj = (1.0 - smoothing) * at(j) + smoothing * mj;
    }
}

// Being near the rectangle is not enough: a marked sample inside it must lie within the join
// distance in both rows and columns. The first test is a cheap rejection, and clipping the window
// to the rectangle keeps the mask indices inside the plane.
bool BlobScan::Touches(const Rect& rect, int r, int c) const {
    const int w = join;
    if (r < rect.top - w || r > rect.bottom + w || c < rect.left - w || c > rect.right + w)
        return false;
    const int top = std::max(rect.top, r - w), bottom = std::min(rect.bottom, r + w);
    const int left = std::max(rect.left, c - w), right = std::min(rect.right, c + w);
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            if (Marked(Mask(y, x))) return true;
    return false;
}

void BlobScan::GrowRegions(ListSet& lists) {
    std::vector<size_t> touching;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (!Marked(Mask(r, c))) continue;
            touching.clear();
            for (size_t i = 0; i < table.size(); ++i)
                if (Touches(table[i], r, c)) touching.push_back(i);
            if (touching.empty()) {
                if (table.size() < kTableSize) {
                    table.push_back({r, c, r, c});
                    continue;
                }
                // A full table merges what comes into its last region rather than lose one.
                touching.push_back(table.size() - 1);
            }
            Rect& first = table[touching.front()];
            first = {std::min(first.top, r), std::min(first.left, c), std::max(first.bottom, r),
                     std::max(first.right, c)};
            // The others join the first; the last record fills each hole, so go from the back.
            for (size_t k = touching.size(); k-- > 1;) {
                const Rect other = table[touching[k]];
                Rect& into = table[touching.front()];
                into = {std::min(into.top, other.top), std::min(into.left, other.left),
                        std::max(into.bottom, other.bottom), std::max(into.right, other.right)};
                // The indices in touching ascend, so filling the highest hole first leaves the
                // lower ones still naming their own records.
                table[touching[k]] = table.back();
                table.pop_back();
            }
        }
        // Regions that no later sample can reach any more are done.
        for (size_t i = 0; i < table.size();) {
            // With a join distance of 8, a region whose last row is 10 can be reached up to row 18
            // and is closed after row 19. The 64-bit difference cannot overflow, whatever distance
            // JoinDistance gave.
            if (int64_t{table[i].bottom} < int64_t{r} - join) {
                const Rect done = table[i];
                table[i] = table.back();
                table.pop_back();
                SortOut(done, lists);
            } else {
                // Advances just when nothing was removed; otherwise the record moved into slot i
                // still has to be tested.
                ++i;
            }
        }
    }
    for (const Rect& rect : table) SortOut(rect, lists);
    table.clear();
}

// The rectangle's shape picks the list, and a gap in the marks splits a run: marks in rows 3, 4
// and 7 of one column become the runs 3 to 4 and 7 to 7. In a double column one marked sample of
// the pair is enough for its row.
void BlobScan::SortOut(const Rect& rect, ListSet& lists) {
    const int height = rect.bottom - rect.top + 1, width = rect.right - rect.left + 1;
    // Hands each marked stretch along a run of `lineWidth` lines from `line` on, top to bottom
    // or left to right, to `add` as (first, last), clearing what it takes.
    auto stretches = [&](bool vertical, int line, int lineWidth, auto&& add) {
        auto at = [&](int pos, int k) -> uint8_t& {
            return vertical ? Mask(pos, line + k) : Mask(line + k, pos);
        };
        auto markedAt = [&](int pos) {
            for (int k = 0; k < lineWidth; ++k)
                if (Marked(at(pos, k))) return true;
            return false;
        };
        const int to = vertical ? rect.bottom : rect.right;
        for (int pos = vertical ? rect.top : rect.left; pos <= to; ++pos) {
            if (!markedAt(pos)) continue;
            const int first = pos;
            for (; pos <= to && markedAt(pos); ++pos)
                for (int k = 0; k < lineWidth; ++k) at(pos, k) = 0;
            // pos now stands on an unmarked position or past the end, so the outer loop may step
            // over it.
            add(first, pos - 1);
        }
    };
    if (height == 1 && width == 1) {
        if (Marked(Mask(rect.top, rect.left))) lists.pointList.Add({rect.top, rect.left});
        Mask(rect.top, rect.left) = 0;
    } else if (width == 1) {
        stretches(true, rect.left, 1, [&](int f, int l) {
            lists.columnRunList.Add({rect.left, f, l});
        });
    } else if (height == 1) {
        stretches(false, rect.top, 1, [&](int f, int l) {
            lists.rowRunList.Add({rect.top, f, l});
        });
    } else if (width == 2 && ListsDoubleColumns()) {
        stretches(true, rect.left, 2, [&](int f, int l) {
            lists.doubleColumnList.Add({rect.left, f, l});
        });
    } else {
        lists.regionList.Add(rect.top, rect.left, rect.bottom, rect.right, mask.data(), cols, rows);
    }
}

}  // namespace colour
