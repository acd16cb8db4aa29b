// What the blob detectors share: each row of a raw mosaic plane is scanned forwards and
// backwards against a running mean per Bayer colour, samples that leave it are marked, the
// marked samples are grown into regions, and each finished region is sorted into a point,
// column runs, row runs, double-column runs or a masked region of the ListSet.
#pragma once

#include <cstdint>
#include <vector>

#include "colour-pipeline/pipeline_stage.h"
#include "colour-pipeline/work_lists.h"

namespace colour {

class BlobScan : public ListStage {
  public:
    static constexpr int kTableSize = 30000;
    static constexpr int kJoinDistance = 8;

    // Scan form: marks by the row scans, then grows and sorts; 1.
    int Execute(ImagePlane& plane, ListSet& lists) override;
    // Mask form: every non-zero sample of the plane is marked, no row scan runs; 1.
    int ExecuteMask(ImagePlane& plane, ListSet& lists);

    // 7, 9 and 10: block 2 doubles 2 to 5, percentages, are the outlier and update limits
    // above and below the running mean, in this order.
    void SetParam(int code, const int* block1, const double* block2) override;
    void GetParam(int code, int* block1, double* block2) const override;

  protected:
    // Mask bits: bit 0 marks a sample, bit 7 one already listed.
    static constexpr uint8_t kMarked = 0x01;
    static constexpr uint8_t kTaken = 0x80;
    static bool Marked(uint8_t v) { return (v & kMarked) && !(v & kTaken); }

    // Samples the scan area keeps clear of the plane edge.
    virtual int Inset() const { return 0; }
    // Whether a run clears every list first, or only the region list.
    virtual bool ClearsAllLists() const { return true; }
    virtual bool ListsDoubleColumns() const { return true; }
    // Whether the detector answers GetParam for this code.
    virtual bool AnswersParam(int /*code*/) const { return false; }
    // The join distance for a run; false when the lists must stay empty.
    virtual bool JoinDistance(const ListSet& lists, int* distance) const;
    // Lists what the detector recognises before regions grow (marking it taken).
    virtual void Classify(ListSet& /*lists*/) {}

    uint8_t& Mask(int r, int c) { return mask[static_cast<size_t>(r) * cols + c]; }
    uint8_t Mask(int r, int c) const { return mask[static_cast<size_t>(r) * cols + c]; }

    int rows = 0;
    int cols = 0;
    int join = kJoinDistance;
    std::vector<uint8_t> mask;

  private:
    struct Rect {
        int top, left, bottom, right;
    };
    // Shared by both forms: clears, sizes and allocates; false when the lists stay empty.
    bool Begin(const ImagePlane& plane, ListSet& lists);
    void Finish(ListSet& lists);
    // One direction of a row's scan: s[j dir] and m[j dir] for j < length.
    void ScanLine(const uint16_t* s, uint8_t* m, int length, ptrdiff_t dir) const;
    void GrowRegions(ListSet& lists);
    bool Touches(const Rect& rect, int r, int c) const;
    // Sorts a finished region into the lists.
    void SortOut(const Rect& rect, ListSet& lists);

    double smoothing = 0.8;
    double outlierAbove = 0.1;
    double updateAbove = 0.4;
    double outlierBelow = 0.1;
    double updateBelow = 0.4;
    std::vector<Rect> table;
};

}  // namespace colour
