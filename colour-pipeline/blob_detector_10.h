// Blob detector 10: the scans of 9 with the join distance the ListSet's window gives. Before
// regions grow, marked samples that stand alone in every direction become points, those with
// company only along their row or column row runs or column runs, and side-by-side pairs
// continued downwards double-column runs.
#pragma once

#include "colour-pipeline/blob_detector_9.h"

namespace colour {

class BlobDetector10 : public BlobDetector9 {
  public:
    // Mask codes after classification: bit 0 marked; bits 1 to 4 alone within the join
    // distance horizontally, vertically, along the anti-diagonal and along the diagonal;
    // bits 5 and 6 the left and the right member of a pair.
    static constexpr uint8_t kPoint = 31;
    static constexpr uint8_t kRowRun = 29;
    static constexpr uint8_t kColumnRun = 27;
    static constexpr uint8_t kPairLeft = 33;
    static constexpr uint8_t kPairRight = 65;

  protected:
    bool AnswersParam(int code) const override { return code == PIPE_BLOB_DETECT_10; }
    // The ListSet's window. A negative one, or one so wide that the plane padded by it on
    // every side passes 32-bit sizes, leaves the lists empty.
    bool JoinDistance(const ListSet& lists, int* distance) const override;
    void Classify(ListSet& lists) override;

  private:
    // Whether a marked sample lies within join - 1 of (r, c) on either side along (dr, dc).
    bool Company(int r, int c, int dr, int dc) const;
    void MarkPairs();
    void Take(int r, int c) { Mask(r, c) |= kTaken; }
};

}  // namespace colour
