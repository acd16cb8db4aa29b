// Fixtures of the defect detectors and corrections: raw planes (flat, ramp, zero, two-colour)
// with planted defects, ListSets built item by item, and the engine's runs over them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "colour-pipeline/color_pipeline.h"
#include "colour-pipeline/work_lists.h"
#include "mosaic_support.h"

namespace colour {

inline bool operator==(const PointItem& a, const PointItem& b) {
    return a.row == b.row && a.column == b.column;
}
inline bool operator==(const RunItem& a, const RunItem& b) {
    return a.line == b.line && a.first == b.first && a.last == b.last;
}
inline std::ostream& operator<<(std::ostream& os, const PointItem& p) {
    return os << "(" << p.row << ", " << p.column << ")";
}
inline std::ostream& operator<<(std::ostream& os, const RunItem& r) {
    return os << "(" << r.line << ", " << r.first << ".." << r.last << ")";
}

}  // namespace colour

namespace colour::test {

inline Image Flat(int rows, int cols, int value) {
    return Image(rows, cols, static_cast<uint16_t>(value));
}
inline Image Zero(int rows, int cols) {
    return Image(rows, cols, 0);
}
// base + dr per row + dc per column.
inline Image Ramp(int rows, int cols, int base, int dr, int dc) {
    return MakeImage(rows, cols, [=](int r, int c) { return base + dr * r + dc * c; });
}
// One value on even columns, another on odd ones: two colours of a mosaic row.
inline Image TwoColour(int rows, int cols, int even, int odd) {
    return MakeImage(rows, cols, [=](int, int c) { return c % 2 == 0 ? even : odd; });
}

// Copies the samples of `from` (of the same size) into `image`, keeping its buffer, which its
// plane points at.
inline void CopySamples(Image& image, const Image& from) {
    std::copy(from.samples.begin(), from.samples.end(), image.samples.begin());
}

// Defects planted into a plane.
inline void PlantPoint(Image& image, int r, int c, int value) {
    image(r, c) = static_cast<uint16_t>(value);
}
inline void PlantColumnRun(Image& image, int c, int first, int last, int value) {
    for (int r = first; r <= last; ++r) image(r, c) = static_cast<uint16_t>(value);
}
inline void PlantRowRun(Image& image, int r, int first, int last, int value) {
    for (int c = first; c <= last; ++c) image(r, c) = static_cast<uint16_t>(value);
}
inline void PlantDoubleColumn(Image& image, int c, int first, int last, int value) {
    PlantColumnRun(image, c, first, last, value);
    PlantColumnRun(image, c + 1, first, last, value);
}
inline void PlantBlock(Image& image, int top, int left, int rows, int cols, int value) {
    for (int r = top; r < top + rows; ++r) PlantRowRun(image, r, left, left + cols - 1, value);
}

// A ListSet filled item by item, its counts following the lists.
struct Lists : ListSet {
    Lists& Point(int r, int c) {
        pointList.Add({r, c});
        pointCount = pointList.Count();
        return *this;
    }
    Lists& ColumnRun(int c, int first, int last) {
        columnRunList.Add({c, first, last});
        columnRunCount = columnRunList.Count();
        return *this;
    }
    Lists& RowRun(int r, int first, int last) {
        rowRunList.Add({r, first, last});
        rowRunCount = rowRunList.Count();
        return *this;
    }
    Lists& DoubleColumn(int c, int first, int last) {
        doubleColumnList.Add({c, first, last});
        doubleColumnCount = doubleColumnList.Count();
        return *this;
    }
    // A region of height x width at (top, left) with the mask given row by row; an empty mask
    // marks every sample with `fill`.
    Lists& Region(int top, int left, int height, int width, std::vector<uint8_t> mask = {},
                  uint8_t fill = 1) {
        if (mask.empty()) mask.assign(static_cast<size_t>(height) * width, fill);
        RegionItem item;
        item.top = top;
        item.left = left;
        item.height = height;
        item.width = width;
        item.mask = std::move(mask);
        regionList.WorkList<RegionItem>::Add(std::move(item));
        regionCount = regionList.Count();
        return *this;
    }
};

inline std::vector<PointItem> Points(const ListSet& lists) {
    const auto items = Listed(lists.pointCount, lists.pointList);
    return {items.begin(), items.end()};
}
inline std::vector<RunItem> Runs(int count, const RunList& list) {
    const auto items = Listed(count, list);
    return {items.begin(), items.end()};
}

// What a detector listed, item kinds apart.
struct Found {
    std::vector<PointItem> points = {};
    std::vector<RunItem> columnRuns = {}, rowRuns = {}, doubleColumns = {};
    int regions = 0;
};

inline Found Listing(const ListSet& lists) {
    return {Points(lists), Runs(lists.columnRunCount, lists.columnRunList),
            Runs(lists.rowRunCount, lists.rowRunList),
            Runs(lists.doubleColumnCount, lists.doubleColumnList), lists.regionCount};
}

inline void ExpectFound(const Found& got, const Found& want, const std::string& name) {
    EXPECT_EQ(got.points, want.points) << name;
    EXPECT_EQ(got.columnRuns, want.columnRuns) << name;
    EXPECT_EQ(got.rowRuns, want.rowRuns) << name;
    EXPECT_EQ(got.doubleColumns, want.doubleColumns) << name;
    EXPECT_EQ(got.regions, want.regions) << name;
}

// Sets one parameter of the engine from up to ten ints and ten doubles.
inline void SetParam(ColorPipeline& engine, int code, std::initializer_list<int> ints,
                     std::initializer_list<double> doubles = {}) {
    int block1[10] = {};
    double block2[10] = {};
    std::copy(ints.begin(), ints.end(), block1);
    std::copy(doubles.begin(), doubles.end(), block2);
    engine.SetParam(code, block1, block2);
}

// Every sample of two images that differs, as (row, column).
inline std::vector<PointItem> Differences(const Image& a, const Image& b) {
    std::vector<PointItem> out;
    for (int r = 0; r < a.rows(); ++r)
        for (int c = 0; c < a.cols(); ++c)
            if (a(r, c) != b(r, c)) out.push_back({r, c});
    return out;
}

}  // namespace colour::test
