// The numbers both ends of the wire take from protocol/, pinned to their literal values: the
// camera-link tests run the host against the simulated camera, so a typo the two share would
// pass them all.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "protocol/camera_ids.h"
#include "protocol/camera_wire.h"
#include "protocol/ulx_header744.h"

namespace corvane {
namespace {

// One row of the table. Both numbers are widened to 64 bits so that constants of different types
// fit, and the name identifies the row when a comparison fails.
struct Pinned {
    const char* name;
    uint64_t value;
    uint64_t literal;
};

// The packed words show where their parts go. TransferWord0 puts the direction in the top four
// bits, the marker in the next twelve and the type above an empty low byte: 0x5, 0xAAA and 'R'
// (0x52) give 0x5AAA5200. ReadyWord0 gives one byte to each argument, so 0xC3, 2, 0xFE and 7 make
// 0xC302FE07.
TEST(CameraWire, NumbersAreTheCameraOnes) {
    // Several sizes depend on each other and must be changed together. A thermal frame is the
    // prefix plus the pixels, 8 + 153600 = 153608, and 91 packets of 1688 bytes carry exactly
    // that. A display frame of 76800 bytes is 60 packets of 1280. An image record is the pixels
    // plus one header, 153600 + 1728 = 155328. Ready and close share the handshake value
    // 0x33333333, so the value alone does not tell them apart.
    const Pinned rows[] = {
        // Registers.
        {"reg::kOffsetHigh", reg::kOffsetHigh, 0xA000},
        {"reg::kHostId", reg::kHostId, 0x00},
        {"reg::kHandshake", reg::kHandshake, 0x08},
        {"reg::kFrameAddress", reg::kFrameAddress, 0x14},
        {"reg::kMessageAddress", reg::kMessageAddress, 0x24},
        {"reg::kGrabControl", reg::kGrabControl, 0x30},
        {"reg::kAnswerAddress", reg::kAnswerAddress, 0x50},
        {"reg::kCommand", reg::kCommand, 0x58},
        {"reg::kTransfer", reg::kTransfer, 0xE0},
        // Handshake and grab control.
        {"kHandshakeNotReady", kHandshakeNotReady, 0x00000000},
        {"kHandshakeConnect", kHandshakeConnect, 0x11111111},
        {"kHandshakeReady", kHandshakeReady, 0x33333333},
        {"kHandshakeClose", kHandshakeClose, 0x33333333},
        {"kHandshakeOtherLength", kHandshakeOtherLength, 0x44444444},
        {"kGrabControlBytes", kGrabControlBytes, 32},
        {"kGrabStartWord", kGrabStartWord, 0xFFDA0025},
        {"kGrabStopWord", kGrabStopWord, 0xFAB0054F},
        {"kGrabStopConfirmation", kGrabStopConfirmation, 0x000004FF},
        // Blocks.
        {"kCommandBlockBytes", kCommandBlockBytes, 128},
        {"kMaxBlockBytes", kMaxBlockBytes, 2048},
        {"kHeaderBlockHeaderOffset", kHeaderBlockHeaderOffset, 97},
        {"kHeaderBlockBytes", kHeaderBlockBytes, 1828},
        // Data transfers.
        {"kTransferDescriptorBytes", kTransferDescriptorBytes, 32},
        {"kTransferToCamera", kTransferToCamera, 0x5},
        {"kTransferToHost", kTransferToHost, 0xC},
        {"kTransferMarker", kTransferMarker, 0xAAA},
        {"kReadyToCamera", kReadyToCamera, 0x53},
        {"kReadyToHost", kReadyToHost, 0xC3},
        {"kReadyMsgBytes", kReadyMsgBytes, 8},
        {"kTransferTypeRegisterBlock", kTransferTypeRegisterBlock, 0x52},
        {"kTransferTypeTable", kTransferTypeTable, 0xFE},
        {"TransferWord0(to camera, 'R')", TransferWord0(kTransferToCamera, 'R'), 0x5AAA5200},
        {"TransferWord0(to host, table)", TransferWord0(kTransferToHost, 0xFE), 0xCAAAFE00},
        {"ReadyWord0(to host, 2, table, 7)", ReadyWord0(kReadyToHost, 2, 0xFE, 7), 0xC302FE07},
        // Frames, records and packets.
        {"kUlxHeaderSize", kUlxHeaderSize, 1728},
        {"kHeaderVersionUlx", kHeaderVersionUlx, 101},
        {"kHeaderVersion744", kHeaderVersion744, 100},
        {"FramePrefix::kBytes", FramePrefix::kBytes, 8},
        {"FramePrefix::kHeaderIndex", FramePrefix::kHeaderIndex, 0x00FF},
        {"FramePrefix::kHeaderFlagBit8", FramePrefix::kHeaderFlagBit8, 0x0100},
        {"FramePrefix::kNoValidHeader", FramePrefix::kNoValidHeader, 0x8000},
        {"kThermalPixelBytes", kThermalPixelBytes, 153'600},
        {"kThermalFrameBytes", kThermalFrameBytes, 153'608},
        {"kDisplayFrameBytes", kDisplayFrameBytes, 76'800},
        {"kDisplayFrameNumber", kDisplayFrameNumber, 0x7FFF},
        {"kImageRecordBytes", kImageRecordBytes, 155'328},
        {"kLumetraSide", kLumetraSide, 256},
        {"kLumetraLineBytes", kLumetraLineBytes, 600},
        {"kThermalPacketBytes", kThermalPacketBytes, 1688},
        {"kThermalPackets", kThermalPackets, 91},
        {"kDisplayPacketBytes", kDisplayPacketBytes, 1280},
        {"kDisplayPackets", kDisplayPackets, 60},
        // Bus identities.
        {"kCorvaneProductBits", kCorvaneProductBits, 0x60000},
        {"kLumetraProductBits", kLumetraProductBits, 0x210000},
        {"kCameraGuidLo", kCameraGuidLo, 0x44C00},
    };
    // EXPECT rather than ASSERT, so one run lists all the numbers that differ.
    for (const Pinned& row : rows) EXPECT_EQ(row.value, row.literal) << row.name;
}

// Comparing the printed text covers every digit of the identifiers, including the order of the
// bytes within each group.
TEST(CameraWire, InterfaceClassesAreTheDriverOnes) {
    EXPECT_EQ(kCorvaneInterface.ToString(), "{A4786125-13A4-46A0-BE64-D0F79F8D332C}");
    EXPECT_EQ(kLumetraInterface.ToString(), "{73B2915E-8C25-4BF8-8B02-A9D51F7D369D}");
}

TEST(CameraWire, FramePrefixFieldsAreLittleEndianWordsAtTheFront) {
    // The last four bytes are filler that belongs to neither field, there to reveal a write that
    // goes too far.
    std::array<uint8_t, FramePrefix::kBytes> prefix = {0x34, 0x92, 0x78, 0x56,
                                                       0xEE, 0xEE, 0xEE, 0xEE};
    // The low byte comes first: 0x34, 0x92 reads as 0x9234, and the status starts at the third
    // byte, where 0x78, 0x56 reads as 0x5678.
    EXPECT_EQ(FramePrefix::HeaderInd.Get(prefix.data()), 0x9234);
    EXPECT_EQ(FramePrefix::FrameStatus.Get(prefix.data()), 0x5678);
    // 0x8101 combines kNoValidHeader (0x8000), kHeaderFlagBit8 (0x0100) and index 1, and is stored
    // as 0x01, 0x81.
    FramePrefix::HeaderInd.Set(prefix.data(), 0x8101);
    FramePrefix::FrameStatus.Set(prefix.data(), 0);
    const std::array<uint8_t, FramePrefix::kBytes> expected = {0x01, 0x81, 0x00, 0x00,
                                                               0xEE, 0xEE, 0xEE, 0xEE};
    // Comparing the whole array checks both the new words and the untouched filler.
    EXPECT_EQ(prefix, expected);
}

}  // namespace
}  // namespace corvane
