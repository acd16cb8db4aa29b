// The automatic exposure and white balance of the isochronous visible image: they measure the
// mosaic and reprogram the camera's colour sensor (its level "?vislvl" and its gain registers
// 15 to 18) through camera commands.
#pragma once

#include <cstdint>

namespace corvane {

class CrvnDev;

struct SensorGains {
    int g15 = -1;
    int g16 = -1;
    int g17 = -1;
};

// "?cmosbyte 16", 17 and 15 into the gains; true when all three are at least 0 (it stops at the
// first that is not).
bool ReadSensorGains(CrvnDev& dev, SensorGains& gains);
// ":cmosprog 16", 15, 18 (g15 again) and 17; true when every answer passes the answer check (it
// stops at the first that does not).
bool WriteSensorGains(CrvnDev& dev, int g16, int g15, int g17);

// The mean of the exposure sample: the top-left, bottom-left and top-right bytes of the 24 x 32
// cells every 20 rows and columns, over 2304.
int ExposureMean(const uint8_t* mosaic);
// The factor the exposure moves by for a mean: 145 / mean held to 0.75..1.3 (a mean of 0 gives
// 1.3).
double ExposureFactor(int mean);
// One exposure step on the mosaic (`Fak` logged); switches the exposure control off when the
// camera reports no level.
void AdjustExposure(CrvnDev& dev, const uint8_t* mosaic);
// One white-balance step: the red and blue gains follow the mean red / green and red / blue of
// the 160 x 160 block at row 160, column 240.
void AdjustWhiteBalance(CrvnDev& dev, const uint8_t* mosaic);

}  // namespace corvane
