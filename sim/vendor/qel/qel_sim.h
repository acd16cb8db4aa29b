// What the stand-in filter library records of its calls, and the switches a test sets to make
// it fail. A test reaches these through the library it loads (the same copy the grabber uses).
#pragma once

#include <cstdint>

#include "grabber/core/ld_qel.h"

extern "C" {

struct QelSimRecord {
    int32_t startCalls;
    int32_t liveCalls;
    ulxgrab::QelParamBlock lastParams;  // the record of the latest call
    const void* lastImage;              // image of the latest call
    const void* lastWork;               // work buffer of the latest start
    const void* lastDestination;        // destination of the latest live call
};

using QelSimRecordFn = const QelSimRecord* (*)();
// Results of the next calls of startprocessLive and processLive (0: success).
using QelSimSetResultsFn = void (*)(int32_t start, int32_t live);
using QelSimResetFn = void (*)();
}
