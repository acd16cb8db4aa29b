// The growable lists through which detectors hand points, runs and masked regions to the
// corrections, and the ListSet record that carries them between the two.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace colour {

struct PointItem {
    int32_t row = 0;
    int32_t column = 0;
};

// Column runs: column, first row, last row. Row runs: row, first column, last column.
// Double-column runs: left column, first row, last row. Valued points: row, column, value.
struct RunItem {
    int32_t line = 0;
    int32_t first = 0;
    int32_t last = 0;
};

struct CandidateItem {
    int32_t line = 0;
    int32_t first = 0;
    int32_t last = 0;
    int32_t deviation = 0;  // summed deviation of the run
};

struct RegionItem {
    int32_t top = -1;
    int32_t left = -1;
    int32_t height = -1;
    int32_t width = -1;
    std::vector<uint8_t> mask;  // height x width bytes, row by row; 1 marks a sample to fill
};

// Capacity, count and a contiguous array; the array grows by 500 items when it is full.
template <class Item>
class WorkList {
  public:
    static constexpr int kGrowth = 500;

    explicit WorkList(int capacity = 0)
        : items_(static_cast<size_t>(capacity > 0 ? capacity : 0)) {}
    virtual ~WorkList() = default;

    int Capacity() const { return static_cast<int>(items_.size()); }
    int Count() const { return count_; }

    void Add(Item item) {
        if (count_ == Capacity()) items_.resize(items_.size() + kGrowth);
        items_[static_cast<size_t>(count_++)] = std::move(item);
    }
    // An index outside the items in use reads item 0 (a blank item when the list has none).
    const Item& Get(int index) const {
        if (index >= 0 && index < count_) return items_[static_cast<size_t>(index)];
        return items_.empty() ? blank_ : items_.front();
    }
    Item& At(int index) { return items_[static_cast<size_t>(index)]; }
    std::span<Item> InUse() { return {items_.data(), static_cast<size_t>(count_)}; }
    std::span<const Item> InUse() const { return {items_.data(), static_cast<size_t>(count_)}; }
    // Keeps the first `count` items (a detector's chosen prefix); larger values change nothing.
    void Truncate(int count) {
        if (count >= 0 && count < count_) count_ = count;
    }

  protected:
    std::vector<Item> items_;
    int count_ = 0;

  private:
    inline static const Item blank_{};
};

// The items a stage may read: as many as the ListSet's count field says, but never more than
// the list holds, and none for a negative count.
template <class Item>
std::span<const Item> Listed(int count, const WorkList<Item>& list) {
    return list.InUse().first(static_cast<size_t>(std::clamp(count, 0, list.Count())));
}

using PointList = WorkList<PointItem>;
using RunList = WorkList<RunItem>;
using CandidateList = WorkList<CandidateItem>;

// Valued points (RunItems of row, column, value) by value, largest first.
void SortValuedPoints(RunList& list);
// Candidates by their summed deviation, largest first.
void SortCandidates(CandidateList& list);

class RegionList : public WorkList<RegionItem> {
  public:
    using WorkList<RegionItem>::WorkList;

    // Stores the rectangle (top..bottom, left..right) of a mask image of maskRows x maskCols
    // bytes; the item's position is the rectangle's less (rowOffset, colOffset). A rectangle
    // that is empty or reaches outside the mask image is refused (false, nothing added).
    bool Add(int top, int left, int bottom, int right, const uint8_t* maskImage, int maskCols,
             int maskRows, int rowOffset = 0, int colOffset = 0);
    // Moves the last item into the freed place; returns the new count.
    int Remove(int index);
    void Clear();
};

// The record a caller hands to the detector and correction operations. It owns its lists.
class ListSet {
  public:
    virtual ~ListSet() = default;
    // Empties every list.
    virtual void Clear();

    int rows = 0;
    int columns = 0;
    int pointCount = 0;
    int columnRunCount = 0;
    int rowRunCount = 0;
    PointList pointList;
    RunList columnRunList;
    RunList rowRunList;
    int regionCount = 0;
    RegionList regionList;
    int window = 0;
    int doubleColumnCount = 0;
    RunList doubleColumnList;
};

}  // namespace colour
