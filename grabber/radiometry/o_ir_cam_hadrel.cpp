/*
 * Sends commands to a camera over its link and converts raw values through a list of calibration
 * points held in the camera's header. SelectCalibration checks the points, copies them into
 * PointRaws and PointTemps, and calls BuildTempTable, which passes them with the settings to
 * ImageRecord and fills the raw-to-temperature table from it. CamHeader744 must already hold the
 * camera's header when SelectCalibration is called, as nothing here fetches it.
 */
#include "grabber/radiometry/o_ir_cam_hadrel.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "grabber/devices/hadrel/ld_hadrel.h"
#include "grabber/radiometry/o_ir_cam_crvn.h"
#include "grabber/util/xhlp_div.h"

namespace ulxgrab {
namespace {

namespace ulx = corvane::ulx;

constexpr int32_t kCommandTimeoutMs = 2000;
constexpr platform::HeaderField<uint16_t> kPointCount{58};
constexpr platform::HeaderField<float> kLow744{222};
constexpr platform::HeaderField<float> kHigh744{226};

platform::HeaderField<float> PointX(int i) {
    // The points are pairs of floats, eight bytes apart: X of point 1 is at 68, its Y at 72.
    // Twenty points end at byte 220, just before the low limit at 222.
    return {60 + 8 * static_cast<size_t>(i)};
}
platform::HeaderField<float> PointY(int i) {
    return {64 + 8 * static_cast<size_t>(i)};
}

}  // namespace

TIRCamHadrel::TIRCamHadrel() : ImageRecord(std::make_unique<TThImage>()) {}

TIRCamHadrel::~TIRCamHadrel() {
    // The library entry may be missing, so it is tested as well as the handle.
    if (LinkHandle >= 0 && Hadrel().hdzr_close_connect) Hadrel().hdzr_close_connect(LinkHandle);
}

double TIRCamHadrel::RawToTemp(double raw) {
    switch (ulx::CalibKind.Get(CamHeader744.data())) {
        case corvane::calib::kKindPointList:
            return AlgoTemp->ValueToTemp(raw);
        case corvane::calib::kKindStraightLine: {
            const double lo = kLow744.Get(CamHeader744.data());
            const double hi = kHigh744.Get(CamHeader744.data());
            return lo + (hi - lo) * raw / 255;
        }
        default:
            // The fixed scale has 1024 raw steps per kelvin from 0 degrees Celsius: raw 20480
            // gives 293.15.
            return raw / 1024 + 273.15;
    }
}

double TIRCamHadrel::TempToRaw(double temperature) {
    return ImageRecord->Convert(temperature);
}

// The expected text is ignored: success means that the library call returned 0. A refused command,
// a missing library entry and a failed call all return false and show "fail" in the monitor.
bool TIRCamHadrel::WriteCommand(const std::string& command, const std::string&) {
    bool ok = false;
    std::string answer = "fail";
    if (CommandTextAcceptable(command, kHadrelMaxCommandChars)) {
        std::vector<char> text(kHadrelCommandBufferBytes, '\0');
        std::memcpy(text.data(), command.data(), command.size());
        // The carriage return is added here because CommandTextAcceptable refuses one inside the
        // command. The buffer is zero-filled, so the text stays terminated behind it.
        text[command.size()] = '\r';
        std::vector<char> reply(kHadrelAnswerBufferBytes, '\0');
        const auto entry = Hadrel().hdzr_operate_command;
        if (entry && entry(LinkHandle, text.data(), reply.data(), kCommandTimeoutMs) == 0) {
            // The length is bounded, so a reply without a terminator cannot be read past its
            // buffer.
            answer.assign(reply.data(), strnlen(reply.data(), reply.size() - 1));
            ok = true;
        }
    }
    Monitor(command);
    Monitor(answer);
    // The pause follows failed commands too, which keeps successive calls at least 10 ms apart.
    Delay(10);
    return ok;
}

bool TIRCamHadrel::SelectCalibration(const std::string& name, bool flag) {
    if (name == "xxx") return TIRCam::SelectCalibration(name, flag);
    if (!name.empty() && name != "camera") return false;
    uint8_t* h = CamHeader744.data();
    // The header comes from the camera: it has room for 20 points whatever it claims, and a
    // point that is no number cannot carry a conversion.
    const int count = std::min<int>(kPointCount.Get(h), corvane::kCalibPointPlaces);
    // Runs before anything is changed, so a refused header leaves the previous calibration in
    // force.
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(PointX(i).Get(h)) || !std::isfinite(PointY(i).Get(h))) return false;
    }
    DefaultsOutside(h, 0);
    // Holds the index of the last point, which is -1 for an empty list.
    PointCountMinusOne = count - 1;
    TakeHeaderSettings(h);
    LambdaSP = ulx::LambdaSP.Get(h);
    for (int i = 0; i < count; ++i) {
        PointTemps[static_cast<size_t>(i)] = PointY(i).Get(h);
        PointRaws[static_cast<size_t>(i)] = static_cast<int32_t>(std::lround(PointX(i).Get(h)));
    }
    if (count >= 2) {
        kLow744.Set(h, PointY(1).Get(h));
        kHigh744.Set(h, PointY(count - 1).Get(h));
    }
    // Reads the point arrays, PointCountMinusOne and LambdaSP, so all of them must be set by now.
    BuildTempTable();
    BuildLut();
    CalibLoaded = true;
    return true;
}

void TIRCamHadrel::BuildTempTable() {
    TThImage& record = *ImageRecord;
    record.SetParam(3, GetEmissivity());
    record.SetParam(9, LambdaSP);
    record.SetParam(7, GetDistance());
    record.SetParam(4, Absorption);
    record.SetParam(5, GetEnvTemp());
    record.SetParam(6, GetPathTemp());
    record.SetParam(8, 0);
    record.SetIntParam(4, PointCountMinusOne);
    // Fewer than two points carry no conversion: the table stays as it is.
    if (PointCountMinusOne < 1) return;
    for (int i = 0; i <= PointCountMinusOne && i < corvane::kCalibPointPlaces; ++i)
        record.SetPoint(i, PointRaws[static_cast<size_t>(i)], PointTemps[static_cast<size_t>(i)]);
    // Convert and the range limits below depend on the points just handed over, so this comes
    // after the last SetPoint.
    record.Prepare();
    TempRange = {record.PointTemp(1), record.PointTemp(record.GetIntParam(4))};
    for (int v = 0; v < kTableSize; ++v)
        RawTempTable[static_cast<size_t>(v)] = static_cast<float>(record.Convert(v));
}

}  // namespace ulxgrab
