// Blob detector 7: the scans and region growing of 9 over the plane less 3 samples on every
// side. It clears only the region list, adding to the caller's points and runs, and keeps
// two-column regions as masked regions.
#pragma once

#include "colour-pipeline/blob_scan.h"

namespace colour {

class BlobDetector7 : public BlobScan {
  protected:
    int Inset() const override { return 3; }
    bool ClearsAllLists() const override { return false; }
    bool ListsDoubleColumns() const override { return false; }
};

}  // namespace colour
