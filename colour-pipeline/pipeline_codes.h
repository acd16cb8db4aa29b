// The numbers that select engine parameters and processing variants, the results of the
// engine's operations and the progress callback that stages report to.
#pragma once

#include <cstring>

namespace colour {

// One numbering serves both as SetParam parameter and as stage selector.
enum PipelineCode : int {
    PIPE_EDGE_DETECT_PARAM = 2,
    PIPE_EDGE_DETECT_3 = 3,
    PIPE_EDGE_DETECT_5 = 5,
    PIPE_BLOB_DETECT_7 = 7,
    PIPE_BLOB_DETECT_9 = 9,
    PIPE_BLOB_DETECT_10 = 10,
    PIPE_MOIRE_MASK_252 = 252,
    PIPE_MOIRE_MASK_253 = 253,
    PIPE_POINT_CORRECT_503 = 503,
    PIPE_POINT_CORRECT_504 = 504,
    PIPE_POINT_CORRECT_505 = 505,
    PIPE_POINT_CORRECT_509 = 509,
    PIPE_DIR_INTERP_802 = 802,
    PIPE_DIR_INTERP_803 = 803,
    PIPE_ANTIMOIRE_SWITCH = 1001,
    PIPE_PROGRESS_CALLBACK = 1002,
    PIPE_PROGRESS_INTERVAL = 1003,
    PIPE_DEMOSAIC_1015 = 1015,
    PIPE_FULL_SCALE = 2001,
    PIPE_DEMOSAIC_2015 = 2015,
    PIPE_DEMOSAIC_2018 = 2018,
    PIPE_DEMOSAIC_2027 = 2027,
    PIPE_DEMOSAIC_PARAM_2031 = 2031,
    PIPE_DEMOSAIC_2032 = 2032,
    PIPE_DEMOSAIC_2034 = 2034,
    PIPE_DEMOSAIC_2035 = 2035,
    PIPE_DEMOSAIC_2036 = 2036,
    PIPE_DEMOSAIC_2037 = 2037,
    PIPE_DEMOSAIC_2038 = 2038,
    PIPE_COLOR_REDUCE_3002 = 3002,
    PIPE_COLOR_REDUCE_3008 = 3008,
    PIPE_ANTIMOIRE_PARAM_4002 = 4002,
    PIPE_ANTIMOIRE_4003 = 4003,
    PIPE_ANTIMOIRE_4004 = 4004,
    PIPE_ANTIMOIRE_4006 = 4006,
    PIPE_ANTIMOIRE_4007 = 4007,
    PIPE_ANTIMOIRE_4008 = 4008,
    PIPE_HALFRES_KERNEL = 5003,
};

// Results of the engine's run operations. Stages throw these as plain ints; the engine's
// public operations catch them, so none leaves the engine.
enum PipelineError : int {
    PIPE_OK = 0,
    PIPE_ERR_NO_MEMORY = 2,  // a buffer was not obtained
    PIPE_ERR_CANCELLED = 3,  // the progress callback asked to stop
    // Null planes, a region outside its plane, planes that do not cover the region, or an
    // image too small for the border bands: refused before any sample is read.
    PIPE_ERR_INVALID = 4,
    // The code names a stage this build does not have yet.
    PIPE_ERR_NO_STAGE = 5,
};

// Called with (units done, units expected); a non-zero answer stops the run.
using ProgressCallback = int (*)(int done, int total);

// A callback does not fit one 32-bit block word on a 64-bit machine, so parameter 1002 carries
// it in the first pointer-sized words of block 1, followed by the progress interval.
inline constexpr int kCallbackWords = static_cast<int>(sizeof(ProgressCallback) / sizeof(int));

inline void StoreCallback(int* block1, ProgressCallback callback) {
    std::memcpy(block1, &callback, sizeof callback);
}
inline ProgressCallback LoadCallback(const int* block1) {
    ProgressCallback callback;
    std::memcpy(&callback, block1, sizeof callback);
    return callback;
}

}  // namespace colour
