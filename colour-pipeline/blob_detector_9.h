// Blob detector 9: the row scans and region growing over the whole plane, with a join distance
// of 8, sorting two-column regions into double-column runs.
#pragma once

#include "colour-pipeline/blob_scan.h"

namespace colour {

class BlobDetector9 : public BlobScan {
  protected:
    bool AnswersParam(int code) const override {
        return code == PIPE_BLOB_DETECT_7 || code == PIPE_BLOB_DETECT_9;
    }
};

}  // namespace colour
