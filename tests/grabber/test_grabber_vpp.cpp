// TGrabberVPP on the vpx32 stand-in: the configuration record decides sizes and depth, and the
// bitmap block is read only where header, colour table and frame lie inside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "grabber/devices/boards/vpp/o_grabber_vpp.h"
#include "sim/vendor/support/pattern.h"

namespace ulxgrab {
namespace {

// Fixture for the board class: OpenWith writes a [Vpx] section and points ConfSection at it, so
// the keys of one string decide sizes, mode and format. Tests then set values on sim to shape the
// block that the next SnapPicture gets.
class VppGrabber : public test::BoardFixture<TGrabberVPP> {
  protected:
    VppGrabber() : BoardFixture("libvpx32.so") {}
    // A conf section of the stand-in's keys, in the grabber ini file itself.
    bool OpenWith(const std::string& keys) { return Open("ConfSection=Vpx", "[Vpx]\n" + keys); }
};

struct FormatCase {
    int format;
    int32_t bytes;
};

class VppFormats : public VppGrabber, public ::testing::WithParamInterface<FormatCase> {};

// Bits follow from bytes in image and grab alike: format 6 gives 3 bytes, so ImgBPP and GrabBPP
// must both be 24.
TEST_P(VppFormats, SetTheDepth) {
    ASSERT_TRUE(OpenWith("Format=" + std::to_string(GetParam().format)));
    EXPECT_EQ(grabber->ImgBytePP, GetParam().bytes);
    EXPECT_EQ(grabber->ImgBPP, 8 * GetParam().bytes);
    EXPECT_EQ(grabber->GrabBPP, 8 * GetParam().bytes);
}

// Format 12 has no depth: ImgBytePP keeps the 0 the object was made with.
INSTANTIATE_TEST_SUITE_P(Table, VppFormats,
                         ::testing::Values(FormatCase{0, 1}, FormatCase{3, 1}, FormatCase{4, 2},
                                           FormatCase{5, 2}, FormatCase{6, 3}, FormatCase{7, 3},
                                           FormatCase{8, 4}, FormatCase{9, 3}, FormatCase{10, 3},
                                           FormatCase{11, 2}, FormatCase{12, 0}));

// Two windows of different sizes show which one feeds which field. In mode 0 the image takes
// window 1 (60x30) and the grab window 0 (100x50); in mode 1 the grab takes window 1 as well. With
// mode 2 and no sizes given, the image is 320x240 and the grab size stays 0.
TEST_F(VppGrabber, ModesChooseTheWindows) {
    ASSERT_TRUE(OpenWith("Mode=0\nWidth0=100\nHeight0=50\nWidth1=60\nHeight1=30"));
    EXPECT_EQ(grabber->ImgWidth, 60);
    EXPECT_EQ(grabber->ImgHeight, 30);
    EXPECT_EQ(grabber->GrabWidth, 100);
    EXPECT_EQ(grabber->GrabHeight, 50);
    ASSERT_TRUE(OpenWith("Mode=1\nWidth0=100\nHeight0=50\nWidth1=60\nHeight1=30"));
    EXPECT_EQ(grabber->GrabWidth, 60);
    EXPECT_EQ(grabber->GrabHeight, 30);
    ASSERT_TRUE(OpenWith("Mode=2"));
    EXPECT_EQ(grabber->ImgWidth, 320);
    EXPECT_EQ(grabber->ImgHeight, 240);
    EXPECT_EQ(grabber->GrabWidth, 0);
    EXPECT_EQ(grabber->GrabHeight, 0);
}

// Each fault is put back before the next one is set, so every refusal has a single cause. The last
// check relies on this order: six SnapPicture calls make six read-outs, and GrabPicture, whose
// snap fails, must not add a seventh.
TEST_F(VppGrabber, BlockMustHoldHeaderColoursAndOneFrame) {
    ASSERT_TRUE(OpenWith("Width1=8\nHeight1=4"));
    std::vector<uint8_t> buffer = Buffer();
    sim.Set("colours", 2);
    EXPECT_TRUE(grabber->SnapPicture(buffer.data()));
    sim.Set("short_by", 1);
    EXPECT_FALSE(grabber->SnapPicture(buffer.data())) << "one byte short of the frame";
    sim.Set("short_by", 0);
    // A count this large tests the size arithmetic: multiplied in 32 bits it could wrap to a small
    // number and seem to fit the block.
    sim.Set("claimed_colours", 0xFFFFFFFF);
    EXPECT_FALSE(grabber->SnapPicture(buffer.data())) << "a colour count beyond the block";
    sim.Set("claimed_colours", 3);
    EXPECT_FALSE(grabber->SnapPicture(buffer.data())) << "one colour more leaves the frame short";
    sim.Set("claimed_colours", 2);
    sim.Set("no_block", 1);
    EXPECT_FALSE(grabber->SnapPicture(buffer.data())) << "a block that cannot be locked";
    sim.Set("no_block", 0);
    sim.SetResult("VPX_readoutDIB", 5);
    EXPECT_FALSE(grabber->SnapPicture(buffer.data()));
    sim.SetResult("VPX_readoutDIB", 0);
    sim.SetResult("VPX_snap", 5);
    EXPECT_FALSE(grabber->GrabPicture(buffer.data(), -2));
    EXPECT_EQ(sim.Calls("VPX_readoutDIB").size(), 6u) << "no read-out after a failed snap";
}

TEST_F(VppGrabber, CopyStartsBehindTheColourTable) {
    // A single row keeps the row order of the bitmap out of the comparison; what remains is the
    // offset of the first pixel.
    ASSERT_TRUE(OpenWith("Width1=8\nHeight1=1"));
    sim.Set("colours", 256);
    std::vector<uint8_t> buffer = Buffer();
    ASSERT_TRUE(grabber->SnapPicture(buffer.data()));
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(buffer[i], sim::vendor::PatternByte(0, i)) << "byte " << i;
}

}  // namespace
}  // namespace ulxgrab
