// The visible-light image of a Corvane camera: its 640 x 480 Bayer mosaic taken from the thermal
// stream (two fields) or read as a data block, turned into the image records of the exports
// (mosaic, half-resolution colour, full colour through the colour pipeline), with the library's
// gamma, colour correction, automatic exposure and white balance.
#pragma once

#include <cstdint>

#include "camera-link/vis_colour.h"
#include "protocol/camera_wire.h"

namespace corvane {

class CameraSlot;
class CrvnDev;

// The head in front of every image record: 0x73 0x69 0x76 0xFF, kind, width, height, then 256
// zero bytes.
constexpr uint32_t kVisHeaderBytes = 272;
constexpr int32_t kVisKindMosaic = 0;
constexpr int32_t kVisKindColour = 3;
void WriteVisHeader(uint8_t* dst, int32_t kind, int32_t width, int32_t height);

// Record sizes by image type.
constexpr uint32_t kVisMosaicRecordBytes = kVisHeaderBytes + kVisibleMosaicBytes;
constexpr uint32_t kVisHalfRecordBytes = kVisHeaderBytes + 320 * 240 * 3;
constexpr uint32_t kVisColourRecordBytes = kVisHeaderBytes + kVisibleMosaicBytes * 3;

// Which demosaicing reconstructs the full colour image: PIPE_DEMOSAIC_2018, or 2038 for the
// isochronous image of type 3.
enum class DemosaicMode { Plain = 0, Visible = 1 };

// The full colour image of a mosaic into three 640 x 480 planes, colour-corrected when the
// snapshot says so. LINK_OK, or LINK_ERR_FAILED (planes untouched) for null arguments or when
// the colour pipeline fails.
int32_t InterpolateBayer(const uint8_t* bayer, uint8_t* red, uint8_t* green, uint8_t* blue,
                         DemosaicMode mode, const ColourSnapshot& colour);

// crvn_getvisbild_isochron on a connected slot (under its lock).
int32_t GetVisibleIsochron(CameraSlot& slot, CrvnDev& dev, uint8_t* dst, int32_t type,
                           uint32_t timeoutMs);
// crvn_visibleimage on a connected slot (under its lock).
int32_t VisibleImageTransfer(CameraSlot& slot, CrvnDev& dev, int32_t type, int32_t flag,
                             uint8_t* dst);

// The number of isochronous visible images taken while exposure or white balance was on.
uint32_t VisCallCounter();
// Back to the state of a library start.
void ResetVisibleImageState();

}  // namespace corvane
