// The 744-byte header and its calibration record, under the grabber library's names; the layout
// itself is shared with the camera link.
#pragma once

#include "protocol/ulx_header744.h"

namespace ulxgrab {

using corvane::CalibRecordOf;
using corvane::kCalibPointPlaces;
using corvane::kCalibRecordOffset;
using corvane::kCalibRecordSize;
using corvane::kHeader744Size;
using corvane::kHeader744TailOffset;
using corvane::kHeaderVersion1728;
using corvane::kHeaderVersion744;
using corvane::TCalibRecord;

namespace calib = corvane::calib;
namespace ulx744 = corvane::ulx744;

}  // namespace ulxgrab
