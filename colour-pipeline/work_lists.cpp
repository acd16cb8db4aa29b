/*
 * Orders the detectors' lists and manages the regions, whose items own a mask buffer each. Because
 * of those buffers, regions are removed and cleared by freeing the masks, where the other lists
 * only lower their count.
 */
#include "colour-pipeline/work_lists.h"

#include <cstring>

namespace colour {

// The sort is stable, so points of equal value keep the order in which they were added.
void SortValuedPoints(RunList& list) {
    auto items = list.InUse();
    std::stable_sort(items.begin(), items.end(),
                     [](const RunItem& a, const RunItem& b) { return a.last > b.last; });
}

void SortCandidates(CandidateList& list) {
    auto items = list.InUse();
    std::stable_sort(
        items.begin(), items.end(),
        [](const CandidateItem& a, const CandidateItem& b) { return a.deviation > b.deviation; });
}

bool RegionList::Add(int top, int left, int bottom, int right, const uint8_t* maskImage,
                     int maskCols, int maskRows, int rowOffset, int colOffset) {
    if (!maskImage || top < 0 || left < 0 || bottom < top || right < left || bottom >= maskRows ||
        right >= maskCols)
        return false;
    // Rows 10 to 12 and columns 4 to 7 give height 3, width 4 and a mask of 12 bytes. The offsets
    // shift only the stored position; the mask is copied from the unshifted place.
    RegionItem item;
    item.top = top - rowOffset;
    item.left = left - colOffset;
    item.height = bottom - top + 1;
    item.width = right - left + 1;
    item.mask.resize(static_cast<size_t>(item.height) * static_cast<size_t>(item.width));
    for (int r = 0; r < item.height; ++r)
        std::memcpy(item.mask.data() + static_cast<size_t>(r) * item.width,
                    maskImage + static_cast<size_t>(top + r) * maskCols + left,
                    static_cast<size_t>(item.width));
    WorkList<RegionItem>::Add(std::move(item));
    return true;
}

int RegionList::Remove(int index) {
    if (index < 0 || index >= count_) return count_;
    const size_t last = static_cast<size_t>(count_ - 1);
    auto& slot = items_[static_cast<size_t>(index)];
    std::vector<uint8_t>().swap(slot.mask);
    // Filling the gap from the end changes the order, so an index held for the last item is stale
    // afterwards.
    if (static_cast<size_t>(index) != last) slot = std::move(items_[last]);
    std::vector<uint8_t>().swap(items_[last].mask);
    return --count_;
}

void RegionList::Clear() {
    for (auto& item : InUse()) std::vector<uint8_t>().swap(item.mask);
    count_ = 0;
}

// Resets the count fields together with the lists; rows, columns and window keep their values.
void ListSet::Clear() {
    pointList.Truncate(0);
    columnRunList.Truncate(0);
    rowRunList.Truncate(0);
    regionList.Clear();
    doubleColumnList.Truncate(0);
    pointCount = columnRunCount = rowRunCount = regionCount = doubleColumnCount = 0;
}

}  // namespace colour
