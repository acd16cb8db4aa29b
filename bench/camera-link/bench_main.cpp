// Runs the camera link's benchmarks and prints, after the table, one line per figure that has a
// reference in the same run: "ratio <figure>/<reference> <real time of the figure / reference>".
#include "bench/colour-pipeline/ratio_reporter.h"

int main(int argc, char** argv) {
    return colour::bench::RunWithRatios(
        argc, argv,
        {{"ReceivePathFrameToPublished", "BM_ReceivePathFrameToPublished/real_time", "FrameMemcpy",
          "BM_FrameMemcpy"},
         {"RingFrameRecord", "BM_RingFrameRecord/real_time", "RecordMemcpy",
          "BM_RecordMemcpy/real_time"},
         {"gettemp", "BM_GetTempFromPixelFrame", "table", "BM_TableLookupFrame"},
         {"call-floor", "BM_CallFloorFrame", "table", "BM_TableLookupFrame"},
         {"gettemp", "BM_GetTempFromPixelFrame", "call-floor", "BM_CallFloorFrame"}});
}
