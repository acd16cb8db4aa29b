// TGrabberHasotec on the Fg32Dev driver stand-in: the records of Fg32LowLevelNT, the commands
// of initialisation, and frame reads that never write past the caller's buffer or the grab-sized
// buffer they go through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "grabber/devices/boards/hasotec/fg32_low_level_nt.h"
#include "grabber/devices/boards/hasotec/o_grabber_hasotec.h"
#include "platform/bytes.h"
#include "sim/vendor/support/pattern.h"

namespace ulxgrab {
namespace {

// Checks the driver records byte by byte, then opens a grabber on the simulated driver and
// compares its read requests with what fits. A read goes straight to the caller's buffer, or, when
// the grab size or origin differs from the picture, through a buffer of the grab size from which
// rows are copied. Sizes come from the conf, so each case there changes one relation between
// video, grab and picture. A read that would not fit has to be refused before the driver sees it.
TEST(Fg32LowLevelNT, RequestCodesAndRecords) {
    EXPECT_EQ(kFg32CommandCode, 0x9C402850u);
    EXPECT_EQ(kFg32ReadBlockCode, 0x9C402C24u);
    // The layout is that of a Windows control code: 0x22 << 16, access 3 << 14 = 0xC000, function
    // 0x800 << 2 = 0x2000 and method 2 add up to 0x0022E002. Method comes before access in the
    // argument list.
    EXPECT_EQ(Fg32CtlCode(0x22, 0x800, 2, 3), 0x0022E002u) << "access goes to bit 14";

    const Fg32CommandRecord command = MakeFg32Command(52, 0x72B2, 2);
    EXPECT_EQ(platform::LoadLE16(&command[0]), 52);
    EXPECT_EQ(platform::LoadLE16(&command[2]), 0x72B2);
    EXPECT_EQ(platform::LoadLE16(&command[4]), 2);
    EXPECT_EQ(platform::LoadLE64(&command[8]), 0u);

    uint8_t target[4];
    const Fg32BlockRecord block = MakeFg32Block(target, 27648, 0x310);
    const auto address = reinterpret_cast<uintptr_t>(target);
    // The first field has room for the low 32 bits only. On a 64-bit system the address is
    // complete only in the field at byte 8.
    EXPECT_EQ(platform::LoadLE32(&block[0]), static_cast<uint32_t>(address));
    EXPECT_EQ(platform::LoadLE32(&block[4]), 27648u);
    EXPECT_EQ(platform::LoadLE64(&block[8]), address) << "the whole address in the unset bytes";
    EXPECT_EQ(platform::LoadLE32(&block[24]), 0x310u);
}

TEST(Fg32LowLevelNT, CommandsFailWithoutADevice) {
    uint16_t first = 1, second = 2;
    EXPECT_FALSE(Fg32Command(-1, 8, first, second));
    EXPECT_EQ(first, 1) << "the words come back as sent";
    EXPECT_EQ(second, 2);
}

class HasotecGrabber : public test::BoardFixture<TGrabberHasotec> {
  protected:
    HasotecGrabber() : BoardFixture("libFg32Dev.so") {}
    bool OpenWith(const std::string& section, const std::string& conf) {
        return Open("ConfSection=Board\n" + section, "[Board]\n" + conf);
    }
};

TEST_F(HasotecGrabber, MissingDriverFailsAtTheApplyCommand) {
    test::TempDir empty;
    // Overrides the library path after the fixture was built, so the driver is not found when the
    // grabber asks for it; the empty log shows that nothing reached it.
    test::ScopedEnv nothing{"ULX_LIBRARY_PATH", empty.Path()};
    EXPECT_FALSE(OpenWith("", ""));
    EXPECT_TRUE(sim.Log().empty());
}

TEST_F(HasotecGrabber, RefusedApplyCommandClosesTheDriver) {
    sim.SetResult("command8", 0);
    EXPECT_FALSE(OpenWith("", ""));
    // The driver was already open when the command was refused, so the failing initialisation has
    // to close it and clear the handle itself.
    EXPECT_EQ(sim.Names().back(), "close");
    EXPECT_EQ(grabber->DeviceHandle, 0);
}

struct ReadCase {
    const char* name;
    std::string conf;
    bool read;  // the block read reaches the driver
    std::string readLine;
};

void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class HasotecReads : public HasotecGrabber, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(HasotecReads, StayInsideTheirBuffers) {
    ASSERT_TRUE(OpenWith("", GetParam().conf));
    // Drops the calls made during opening, so that the log holds the snapshot's calls alone.
    sim.Reset();
    std::vector<uint8_t> buffer = Buffer();
    EXPECT_EQ(grabber->SnapPicture(buffer.data()), GetParam().read);
    const std::vector<std::string> reads = sim.Calls("read");
    // The message in the second branch is evaluated only if the check fails, and then the list has
    // a first element.
    if (GetParam().read)
        EXPECT_EQ(reads, std::vector<std::string>{GetParam().readLine});
    else
        EXPECT_TRUE(reads.empty()) << reads.front();
}

// The read length counts four-byte words: 384 * 288 / 4 = 27648, and 3 * 3 = 9 bytes give 2.25,
// rounded to 2. With GrabWidth=400 the intermediate buffer holds 400 * 288 = 115200 bytes, so a
// video of 400 * 289 = 115600 is too large, and an ImgY0 of 1 would need row 289 of 288.
INSTANTIATE_TEST_SUITE_P(
    Sizes, HasotecReads,
    ::testing::Values(
        ReadCase{"defaults_direct", "", true, "read(800,27648)"},
        ReadCase{"words_round_half_up", "VideoXSize=3\nVideoYSize=3\n", true, "read(800,2)"},
        ReadCase{"video_beyond_the_callers_buffer", "VideoXSize=1000\nVideoYSize=1000\n", false,
                 ""},
        ReadCase{"negative_video_size", "VideoXSize=-384\n", false, ""},
        ReadCase{"window_through_temp", "ImgX0=8\nGrabWidth=400\n", true, "read(800,27648)"},
        ReadCase{"video_beyond_the_temp",
                 "ImgX0=8\nGrabWidth=400\nVideoXSize=400\nVideoYSize=289\n", false, ""},
        ReadCase{"window_rows_beyond_the_temp", "ImgX0=8\nImgY0=1\nGrabWidth=400\n", false, ""},
        ReadCase{"negative_origin", "ImgX0=-8\nGrabWidth=400\n", false, ""},
        ReadCase{"rows_below_the_temp", "ImgY0=144\nGrabWidth=400\nImgX0=8\n", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HasotecGrabber, WindowRowsComeFromTheGrabRows) {
    ASSERT_TRUE(OpenWith("", "ImgX0=8\nGrabWidth=400\n"));
    std::vector<uint8_t> buffer = Buffer();
    ASSERT_TRUE(grabber->SnapPicture(buffer.data()));
    const int32_t frame = 1;        // the first port announced
    const size_t read = 384 * 288;  // the board sends the video size, less than the grab rows
    // Only 110592 of the 115200 bytes are read. Row 275 ends at 275 * 400 + 8 + 383 = 110391 and
    // is the last complete one; row 287 starts at 114808, past the data, and must be zero.
    for (size_t y : {size_t{0}, size_t{1}, size_t{275}, size_t{287}}) {
        for (size_t x : {size_t{0}, size_t{383}}) {
            const size_t from = y * 400 + 8 + x;
            EXPECT_EQ(buffer[y * 384 + x], from < read ? sim::vendor::PatternByte(frame, from) : 0)
                << x << "," << y;
        }
    }
}

TEST_F(HasotecGrabber, DoubleHeightCopiesHalfTheRows) {
    // The same conf is refused in the rows_below_the_temp case. Halving the 288 rows to 144 makes
    // 144 + 144 end exactly at the last grab row.
    ASSERT_TRUE(OpenWith("DoubleHeight=1", "ImgY0=144\nGrabWidth=400\nImgX0=8\n"));
    std::vector<uint8_t> buffer = Buffer();
    EXPECT_TRUE(grabber->SnapPicture(buffer.data())) << "144 rows from row 144 fit";
}

TEST_F(HasotecGrabber, FailedReadGivesNoFrame) {
    ASSERT_TRUE(OpenWith("GrabMode=1", ""));
    sim.SetResult("read", 0);
    std::vector<uint8_t> buffer = Buffer();
    ASSERT_TRUE(grabber->StartGrabber());
    EXPECT_FALSE(Grab(buffer, -2));
    EXPECT_EQ(grabber->FrameCounter, 0);
    // The comparison stops after the command number, since the remaining words do not matter here.
    // Advancing despite the failed read keeps the board from staying on the same frame.
    EXPECT_EQ(sim.Calls("command").back().substr(0, 11), "command(55,")
        << "the board still moves on to the next frame";
}

}  // namespace
}  // namespace ulxgrab
