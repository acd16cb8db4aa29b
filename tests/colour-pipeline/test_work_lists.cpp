/*
 * Exercises the growable work lists directly, without running a correction. The plain lists are
 * checked for growth, for reads outside the items in use and for sort order. The region tests
 * share a fixture whose small mask image supplies the bytes that each added region copies, and
 * they follow those bytes through removal and clearing. The last test clears a whole set at once.
 */
#include <gtest/gtest.h>

#include "colour-pipeline/work_lists.h"

namespace colour {
namespace {

TEST(WorkList, GrowsBy500AndKeepsItsItems) {
    RunList list(500);
    EXPECT_EQ(list.Capacity(), 500);
    // The 501st item is the first that does not fit, so capacity takes one step from 500 to 1000;
    // items 499 and 500 lie on either side of that step.
    for (int i = 0; i < 501; ++i) list.Add({i, i + 1, i + 2});
    EXPECT_EQ(list.Capacity(), 1000);
    EXPECT_EQ(list.Count(), 501);
    EXPECT_EQ(list.Get(0).line, 0);
    EXPECT_EQ(list.Get(499).last, 501);
    EXPECT_EQ(list.Get(500).line, 500);
    EXPECT_EQ(CandidateList(-4).Capacity(), 0);
}

TEST(WorkList, IndexOutsideTheItemsInUseReadsTheFirstItem) {
    PointList list;
    EXPECT_EQ(list.Get(0).row, 0);  // no items at all: a blank one
    list.Add({5, 6});
    list.Add({7, 8});
    EXPECT_EQ(list.Get(-1).row, 5);
    // Count() is 2, one past the last item, so this falls back to {5, 6}.
    EXPECT_EQ(list.Get(list.Count()).column, 6);
    EXPECT_EQ(list.Get(1).row, 7);
}

TEST(WorkList, SortsPutTheLargestFirst) {
    RunList points;
    // The sort key is `last`; the 9 appears twice, so equal keys must not upset the order.
    for (int v : {3, 9, 1, 9, 4}) points.Add({v * 10, v, v});
    SortValuedPoints(points);
    EXPECT_EQ(points.Get(0).last, 9);
    EXPECT_EQ(points.Get(4).last, 1);
    CandidateList candidates;
    for (int v : {5, 50, 7}) candidates.Add({1, 2, 3, v});
    SortCandidates(candidates);
    EXPECT_EQ(candidates.Get(0).deviation, 50);
    EXPECT_EQ(candidates.Get(2).deviation, 5);
}

class RegionListTest : public ::testing::Test {
  protected:
    // A 6 x 8 mask image with a 2 x 3 block of ones at rows 2..3, columns 4..6.
    void SetUp() override {
        for (int r = 2; r <= 3; ++r)
            for (int c = 4; c <= 6; ++c) mask[r * 8 + c] = 1;
    }
    uint8_t mask[48] = {};
    RegionList list;
};

TEST_F(RegionListTest, AddCopiesTheMaskRectangleAndShiftsByTheOffset) {
    // Bounds are inclusive: rows 2..3 give height 2 and columns 4..6 width 3. The offsets are
    // subtracted, giving top 2 - 1 and left 4 - 2.
    ASSERT_TRUE(list.Add(2, 4, 3, 6, mask, 8, 6, 1, 2));
    const RegionItem& item = list.Get(0);
    EXPECT_EQ(item.top, 1);
    EXPECT_EQ(item.left, 2);
    EXPECT_EQ(item.height, 2);
    EXPECT_EQ(item.width, 3);
    EXPECT_EQ(item.mask, std::vector<uint8_t>(6, 1));
    EXPECT_FALSE(list.Add(4, 6, 6, 7, mask, 8, 6));  // reaches below the mask image
    EXPECT_EQ(list.Count(), 1);
}

TEST_F(RegionListTest, RemoveMovesTheLastItemIntoTheGap) {
    list.Add(0, 0, 0, 0, mask, 8, 6);
    list.Add(2, 4, 3, 6, mask, 8, 6);
    list.Add(1, 1, 2, 2, mask, 8, 6);
    // Remove returns the count that is left. The 2 x 2 region added last lands in slot 0 with its
    // 4 mask bytes.
    EXPECT_EQ(list.Remove(0), 2);
    EXPECT_EQ(list.Get(0).top, 1);
    EXPECT_EQ(list.Get(0).mask.size(), 4u);
    EXPECT_EQ(list.Remove(7), 2);  // out of range: nothing changes
    EXPECT_EQ(list.Remove(1), 1);  // the last one: only freed
    EXPECT_EQ(list.Get(0).top, 1);
    // At reaches a slot past the count, where Get would fall back to the first item.
    EXPECT_TRUE(list.At(1).mask.empty());
}

TEST_F(RegionListTest, ClearingTwiceIsHarmless) {
    list.Add(2, 4, 3, 6, mask, 8, 6);
    list.Clear();
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(list.At(0).mask.empty());
    RegionList grown;
    grown.Add(0, 0, 0, 0, mask, 8, 6);
    EXPECT_EQ(grown.At(1).top, -1);  // new slots are blank regions
}

TEST(ListSet, ClearEmptiesEveryList) {
    ListSet set;
    uint8_t one = 1;
    set.pointList.Add({1, 2});
    set.columnRunList.Add({1, 2, 3});
    set.regionList.Add(0, 0, 0, 0, &one, 1, 1);
    // These counts are fields apart from the lists' own Count(), so Clear has to reset both.
    set.pointCount = 1;
    set.regionCount = 1;
    set.Clear();
    EXPECT_EQ(set.pointList.Count() + set.columnRunList.Count() + set.regionList.Count(), 0);
    EXPECT_EQ(set.pointCount + set.regionCount, 0);
}

}  // namespace
}  // namespace colour
