/*
 * Steers the brightness and colour of the visible picture by measuring mosaic bytes and sending
 * commands to the camera. Exposure turns a sampled mean into a factor and moves the camera's level
 * by it, but tries the gains instead when the level would drop below 3 or rise above 250. White
 * balance reads the gains first and scales them by the colour ratios of a centre block. Nothing is
 * kept between calls: each step asks the camera for the values it starts from.
 */
#include "camera-link/vis_sensor.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "camera-link/camera_commands.h"
#include "camera-link/vis_colour.h"
#include "platform/trace.h"
#include "protocol/camera_wire.h"

namespace corvane {

namespace {

constexpr int32_t kSensorTimeoutMs = 1000;
constexpr int kRowBytes = kVisibleWidth;

// -1 stands for a failed exchange or an answer without a number, so callers need to test only the
// sign.
int QueryGain(CrvnDev& dev, int reg) {
    const std::string query = "?cmosbyte " + std::to_string(reg);
    const Exchange e = Command(dev, query, kSensorTimeoutMs);
    if (!e.ok) return -1;
    return AnswerInt(e.answer, "!cmosbyte " + std::to_string(reg) + ",").value_or(-1);
}

// A gain scaled by `factor`, halves upward; far beyond the sensor's range it saturates.
int ScaleGain(int gain, double factor) {
    const double v = std::floor(gain * factor + 0.5);
    return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

}  // namespace

bool ReadSensorGains(CrvnDev& dev, SensorGains& gains) {
    // Resetting to -1 first keeps the values of an earlier read from passing as fresh when a query
    // fails.
    gains = SensorGains{};
    gains.g16 = QueryGain(dev, 16);
    if (gains.g16 < 0) return false;
    gains.g17 = QueryGain(dev, 17);
    if (gains.g17 < 0) return false;
    gains.g15 = QueryGain(dev, 15);
    return gains.g15 >= 0;
}

bool WriteSensorGains(CrvnDev& dev, int g16, int g15, int g17) {
    return CommandOk(dev, ":cmosprog 16," + std::to_string(g16), kSensorTimeoutMs) &&
           CommandOk(dev, ":cmosprog 15," + std::to_string(g15), kSensorTimeoutMs) &&
           CommandOk(dev, ":cmosprog 18," + std::to_string(g15), kSensorTimeoutMs) &&
           CommandOk(dev, ":cmosprog 17," + std::to_string(g17), kSensorTimeoutMs);
}

int ExposureMean(const uint8_t* m) {
    int sum = 0;
    for (int row = 0; row < 24 * 20; row += 20) {
        for (int col = 0; col < 32 * 20; col += 20) {
            const uint8_t* cell = m + row * kRowBytes + col;
            sum += cell[0] + cell[kRowBytes] + cell[1];
        }
    }
    return sum / 2304;
}

double ExposureFactor(int mean) {
    // A black picture asks for the largest step, not for a division by zero.
    double f = mean > 0 ? 145.0 / mean : 1.3;
    // Means up to 111 end at 1.3 and means from 194 up at 0.75; 112 still gives 1.29.
    if (f >= 1.3) f = 1.3;
    if (f <= 0.75) f = 0.75;
    return f;
}

void AdjustExposure(CrvnDev& dev, const uint8_t* mosaic) {
    const double f = ExposureFactor(ExposureMean(mosaic));
    platform::DebugOutF("Fak=%.2f\n", f);
    // Means from 140 to 149 fall into this dead band and send no command.
    if (f >= 0.97 && f <= 1.04) return;

    const Exchange e = Command(dev, "?vislvl", kSensorTimeoutMs);
    const int level = e.ok ? AnswerInt(e.answer, "!vislvl").value_or(-1) : -1;
    if (level < 0) {
        SwitchExposureOff();
        return;
    }
    // Held in double first: a level near the top of int would overflow the conversion.
    const int n0 = static_cast<int>(std::clamp(level * f + 0.5, 0.0, 32001.0));
    int n = n0;
    // Rounding can swallow the step at small levels: level 1 with factor 1.3 gives 1.8, cut to 1,
    // so n is moved on to 2 here.
    if (n == level) {
        if (f > 1.1) ++n;
        if (f < 0.9) --n;
    }
    SensorGains gains;
    // Level 3 with factor 0.75 gives 2, so the gains are scaled by 0.8 and the level stays. If the
    // gains cannot be read, g16 is below 16 or a write fails, the step falls through to the level.
    if (n < 3 && level >= 3 && ReadSensorGains(dev, gains) && gains.g16 >= 16 &&
        WriteSensorGains(dev, ScaleGain(gains.g16, 0.8), ScaleGain(gains.g15, 0.8),
                         ScaleGain(gains.g17, 0.8))) {
        return;
    }
    if (n > 250 && level <= 250 && ReadSensorGains(dev, gains) && gains.g16 < 50 &&
        WriteSensorGains(dev, ScaleGain(gains.g16, 1.3), ScaleGain(gains.g15, 1.3),
                         ScaleGain(gains.g17, 1.3))) {
        return;
    }
    n = std::clamp(n, 1, 32000);
    CommandOk(dev, ":vislvl " + std::to_string(n), kSensorTimeoutMs);
}

void AdjustWhiteBalance(CrvnDev& dev, const uint8_t* m) {
    SensorGains gains;
    if (!ReadSensorGains(dev, gains)) return;
    int red = 0;
    int green = 0;
    int blue = 0;
    for (int row = 160; row < 160 + 160; row += 2) {
        for (int col = 240; col < 240 + 160; col += 2) {
            const uint8_t* cell = m + row * kRowBytes + col;
            green += cell[0];
            red += cell[1];
            blue += cell[kRowBytes];
        }
    }
    red /= 6400;
    green /= 6400;
    blue /= 6400;
    platform::DebugOutF("Mittelwerte: Rot:%d Grün:%d Blau:%d\n", red, green, blue);
    // Without green or blue in the block there is nothing to balance against.
    if (green == 0 || blue == 0) return;
    // Red is the reference: red 120 over green 100 gives 1.2, and a g15 of 50 becomes 60.
    const double h = std::clamp(static_cast<double>(red) / green, 0.8, 1.2);
    const int g15 = std::min(ScaleGain(gains.g15, h), 127);
    if (!CommandOk(dev, ":cmosprog 15," + std::to_string(g15), kSensorTimeoutMs) ||
        !CommandOk(dev, ":cmosprog 18," + std::to_string(g15), kSensorTimeoutMs)) {
        return;
    }
    const int g17 = std::min(ScaleGain(gains.g17, static_cast<double>(red) / blue), 127);
    CommandOk(dev, ":cmosprog 17," + std::to_string(g17), kSensorTimeoutMs);
}

}  // namespace corvane
