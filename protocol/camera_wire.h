// The Corvane camera's side of the bus as the host and the simulated camera both see it: the
// register map, the handshake and grab-control words, the blocks the camera writes into the
// host's ranges, the data-transfer descriptor, the FramePrefix and the sizes of frames and image
// records. Both ends of the wire take every number from here, so they cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

namespace corvane {

// Camera registers: offset high kOffsetHigh, offset low below.
namespace reg {
inline constexpr uint32_t kOffsetHigh = 0xA000;
inline constexpr uint32_t kHostId = 0x00;          // 8 bytes: host unique ID, high quadlet first
inline constexpr uint32_t kHandshake = 0x08;       // 4 bytes
inline constexpr uint32_t kFrameAddress = 0x14;    // 8 bytes: the confirmation range
inline constexpr uint32_t kMessageAddress = 0x24;  // 8 bytes
inline constexpr uint32_t kGrabControl = 0x30;     // 32 bytes
inline constexpr uint32_t kAnswerAddress = 0x50;   // 8 bytes
inline constexpr uint32_t kCommand = 0x58;         // 128 bytes
inline constexpr uint32_t kTransfer = 0xE0;        // 32 bytes: data-transfer descriptor
}  // namespace reg

// The handshake register: what the camera reads back, what the host writes.
inline constexpr uint32_t kHandshakeNotReady = 0x00000000;
inline constexpr uint32_t kHandshakeConnect = 0x11111111;
inline constexpr uint32_t kHandshakeReady = 0x33333333;
inline constexpr uint32_t kHandshakeClose = kHandshakeReady;
// A camera whose commands are 32 bytes long, which this link does not speak.
inline constexpr uint32_t kHandshakeOtherLength = 0x44444444;

// The grab-control block: word 2 starts or stops the thermal stream. The camera answers a set-up
// block with the stream's channel and a stop with kGrabStopConfirmation, one quadlet each into
// the frame range.
inline constexpr uint32_t kGrabControlBytes = 32;
inline constexpr uint32_t kGrabStartWord = 0xFFDA0025;
inline constexpr uint32_t kGrabStopWord = 0xFAB0054F;
inline constexpr uint32_t kGrabStopConfirmation = 0x000004FF;

// The command block: the text in big-endian quadlets, zero-padded.
inline constexpr uint32_t kCommandBlockBytes = 128;
// The largest answer, message or header block the camera writes into a host range.
inline constexpr uint32_t kMaxBlockBytes = 2048;

// The calibration header the camera sends for its thermal frames (protocol/ulx_header.h).
inline constexpr size_t kUlxHeaderSize = 1728;

// A header block in the message range: index byte, 96 bytes of filler, the UlxHeader; whole
// quadlets.
inline constexpr uint32_t kHeaderBlockHeaderOffset = 97;
inline constexpr uint32_t kHeaderBlockBytes =
    (kHeaderBlockHeaderOffset + kUlxHeaderSize + 3) / 4 * 4;

// The data-transfer descriptor (eight quadlets to reg::kTransfer). Word 0 carries the direction
// in bits 28..31, kTransferMarker in bits 16..27 and the type in bits 8..15; the ReadyMsg the
// camera answers with (two quadlets) carries its marker in bits 24..31 of word 0, then a status
// byte, the type and an argument byte.
inline constexpr uint32_t kTransferDescriptorBytes = 32;
inline constexpr uint8_t kTransferToCamera = 0x5;
inline constexpr uint8_t kTransferToHost = 0xC;
inline constexpr uint32_t kTransferMarker = 0xAAA;
inline constexpr uint8_t kReadyToCamera = 0x53;
inline constexpr uint8_t kReadyToHost = 0xC3;
inline constexpr uint32_t kReadyMsgBytes = 8;
inline constexpr uint8_t kTransferTypeRegisterBlock = 'R';
inline constexpr uint8_t kTransferTypeTable = 0xFE;  // gain and offset tables alike

constexpr uint32_t TransferWord0(uint8_t direction, uint8_t type) {
    return (static_cast<uint32_t>(direction) << 28) | (kTransferMarker << 16) |
           (static_cast<uint32_t>(type) << 8);
}
constexpr uint32_t ReadyWord0(uint8_t marker, uint8_t status, uint8_t type, uint8_t argument) {
    return (static_cast<uint32_t>(marker) << 24) | (static_cast<uint32_t>(status) << 16) |
           (static_cast<uint32_t>(type) << 8) | argument;
}

// The 8 bytes before the pixels of every thermal frame.
struct FramePrefix {
    static constexpr uint32_t kBytes = 8;
    static constexpr platform::HeaderField<uint16_t> HeaderInd{0};
    static constexpr platform::HeaderField<uint16_t> FrameStatus{2};  // non-zero: damaged frame

    // Bits of HeaderInd: the index byte of the frame's UlxHeader, a flag that travels into the
    // header handed out with the frame, and "no valid header".
    static constexpr uint16_t kHeaderIndex = 0x00FF;
    static constexpr uint16_t kHeaderFlagBit8 = 0x0100;
    static constexpr uint16_t kNoValidHeader = 0x8000;
    // A field of the visible sensor's mosaic instead of a thermal frame: its first or second
    // half in the frame's pixel bytes.
    static constexpr uint16_t kVisibleFirstHalf = 0x4000;
    static constexpr uint16_t kVisibleSecondHalf = 0x2000;
    static constexpr uint16_t kVisibleField = kVisibleFirstHalf | kVisibleSecondHalf;
};

// Frames and image records.
inline constexpr int kFrameWidth = 320;
inline constexpr int kFrameHeight = 240;
inline constexpr uint32_t kThermalPixelBytes = kFrameWidth * kFrameHeight * 2;
inline constexpr uint32_t kThermalFrameBytes = FramePrefix::kBytes + kThermalPixelBytes;
// The display stream: one byte per pixel, no prefix; the low 15 bits of the first word carry the
// frame number (counted modulo 256) over the picture.
inline constexpr uint32_t kDisplayFrameBytes = kFrameWidth * kFrameHeight;
inline constexpr uint16_t kDisplayFrameNumber = 0x7FFF;
// What the camera link hands out per thermal image: the UlxHeader, then the pixels.
inline constexpr uint32_t kImageRecordBytes = kUlxHeaderSize + kThermalPixelBytes;

// The visible sensor: a 640 x 480 Bayer mosaic of bytes, sent in two halves.
inline constexpr int kVisibleWidth = 640;
inline constexpr int kVisibleHeight = 480;
inline constexpr uint32_t kVisibleMosaicBytes = kVisibleWidth * kVisibleHeight;
inline constexpr uint32_t kVisibleFieldBytes = kVisibleMosaicBytes / 2;
static_assert(kVisibleFieldBytes <= kThermalPixelBytes);

// Lumetra frames keep the thermal frame size: 256 lines of 600 bytes, the first 512 the image.
inline constexpr int kLumetraSide = 256;
inline constexpr uint32_t kLumetraLineBytes = 600;

// The isochronous packets of each stream.
inline constexpr uint32_t kThermalPacketBytes = 1688;
inline constexpr uint32_t kThermalPackets = 91;
inline constexpr uint32_t kDisplayPacketBytes = 1280;
inline constexpr uint32_t kDisplayPackets = 60;
static_assert(kThermalPacketBytes * kThermalPackets == kThermalFrameBytes);
static_assert(kDisplayPacketBytes * kDisplayPackets == kDisplayFrameBytes);

}  // namespace corvane
