/*
 * Sorts marked samples into points, row runs, column runs and double-column runs by whether other
 * marks lie within the join distance. Classify first writes the findings for all samples into the
 * mask as bits, then scans for exact codes and marks what it lists as taken. The bits must be
 * complete before the first sample is taken, because the scans compare whole mask values.
 */
#include "colour-pipeline/blob_detector_10.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace colour {

bool BlobDetector10::JoinDistance(const ListSet& lists, int* distance) const {
    const int64_t w = lists.window;
    if (w < 0) return false;
    const int64_t size = (int64_t{rows} + 2 * w) * (int64_t{cols} + 2 * w);
    if (size > std::numeric_limits<int32_t>::max()) return false;
    *distance = static_cast<int>(w);
    return true;
}

bool BlobDetector10::Company(int r, int c, int dr, int dc) const {
    // Beyond the plane nothing is marked, so the look stops at its edge.
    const int reach = std::min(join - 1, std::max(rows, cols));
    // A join distance of 3 looks at two samples on either side; with 1 or less nothing is looked
    // at and the sample counts as alone.
    for (int j = 1; j <= reach; ++j)
        for (int side : {-1, 1}) {
            const int y = r + side * j * dr, x = c + side * j * dc;
            if (y >= 0 && y < rows && x >= 0 && x < cols && (Mask(y, x) & kMarked)) return true;
        }
    return false;
}

void BlobDetector10::MarkPairs() {
    const int reach = std::min(join - 1, cols);
    auto clear = [&](int r, int from, int to) {
        for (int x = std::max(from, 0); x <= std::min(to, cols - 1); ++x)
            if (Mask(r, x) & kMarked) return false;
        return true;
    };
    // With a join distance of 4, a pair at columns 5 and 6 needs columns 4, 7 and 8 unmarked.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c + 1 < cols; ++c)
            // The only marked neighbour on each member's inner side is its partner.
            if ((Mask(r, c) & kMarked) && (Mask(r, c + 1) & kMarked) &&
                clear(r, c + 2, c + reach) && clear(r, c + 2 - reach, c - 1)) {
                Mask(r, c) |= 0x20;
                Mask(r, c + 1) |= 0x40;
            }
}

void BlobDetector10::Classify(ListSet& lists) {
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            uint8_t& m = Mask(r, c);
            if (!(m & kMarked)) continue;
            if (!Company(r, c, 0, 1)) m |= 0x02;
            if (!Company(r, c, 1, 0)) m |= 0x04;
            if (!Company(r, c, -1, 1)) m |= 0x08;
            if (!Company(r, c, 1, 1)) m |= 0x10;
        }
    MarkPairs();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (Mask(r, c) == kPoint) {
                lists.pointList.Add({r, c});
                Take(r, c);
            }
    // A run takes adjacent samples, although Company looks across gaps: with a join distance of 3,
    // lone marks at columns 4 and 6 become two runs of one sample.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            if (Mask(r, c) != kRowRun) continue;
            int last = c;
            while (last + 1 < cols && Mask(r, last + 1) == kRowRun) ++last;
            lists.rowRunList.Add({r, c, last});
            // Taking the whole run keeps the scan from opening another one at its next column.
            for (int x = c; x <= last; ++x) Take(r, x);
        }
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            if (Mask(r, c) != kColumnRun) continue;
            int last = r;
            while (last + 1 < rows && Mask(last + 1, c) == kColumnRun) ++last;
            // Column runs store the column first, then the first and last row.
            lists.columnRunList.Add({c, r, last});
            for (int y = r; y <= last; ++y) Take(y, c);
        }
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c + 1 < cols; ++c) {
            // Exact codes require both members to have company vertically and on both diagonals,
            // so an isolated pair is not listed here.
            if (Mask(r, c) != kPairLeft || Mask(r, c + 1) != kPairRight) continue;
            int last = r;
            while (last + 1 < rows && Mask(last + 1, c) == kPairLeft &&
                   Mask(last + 1, c + 1) == kPairRight)
                ++last;
            lists.doubleColumnList.Add({c, r, last});
            for (int y = r; y <= last; ++y) Take(y, c), Take(y, c + 1);
        }
}

}  // namespace colour
