// The filter-library step of the pipeline, driven through the stand-in library, which adds 1 to
// every pixel per live pass and records its calls.
#include <gtest/gtest.h>

#include "grabber/core/ld_qel.h"
#include "grabber/core/o_grabber.h"
#include "platform/bytes.h"
#include "platform/dynlib.h"
#include "sim/vendor/qel/qel_sim.h"
#include "test_support.h"

namespace ulxgrab {
namespace {

// Holds the library open through its own handle while the grabber uses it through the loader, so
// the call record can still be read after UnloadQel.
class QelFilter : public ::testing::Test {
  protected:
    void SetUp() override {
        sim = platform::DynLib::Load("Qel.dll");
        ASSERT_TRUE(sim) << platform::LastDynLibError();
        record = sim->Bind<QelSimRecordFn>("qelsim_record");
        setResults = sim->Bind<QelSimSetResultsFn>("qelsim_set_results");
        // The record belongs to the library, not to the fixture, so counts from an earlier test
        // have to be cleared first.
        sim->Bind<QelSimResetFn>("qelsim_reset")();
        const std::string ini =
            dir.Write("grab.ini",
                      "[Cam]\nGrabWidth=10\nGrabHeight=5\nGrabBPP=16\nQelUsed=1\n"
                      "QelFilterCycles=2\n");
        grabber.DeviceKind = 4;  // no device step
        // Reading QelUsed=1 also loads the library, and the switch stays on only if that works,
        // which the next line checks.
        grabber.ReadMainSettings(ini, "Cam");
        ASSERT_TRUE(grabber.QelUsed);
        // The 50 pixels start at 0, so a pixel's value afterwards is the number of passes it went
        // through.
        image.assign(10 * 5 * 2, 0);
    }
    // The loaded entries are shared by the whole process and would otherwise reach the next test.
    void TearDown() override { UnloadQel(); }

    void Process() { grabber.ProcessImage(image.data(), image.size()); }
    int32_t Origin(size_t at) const {
        return static_cast<int32_t>(platform::LoadLE32(&grabber.QelParams[at]));
    }

    // Declared first, so the search path is set before SetUp loads the library and is restored
    // after the other members are gone.
    test::ScopedEnv path{"ULX_LIBRARY_PATH", VENDOR_SIM_DIR};
    test::TempDir dir;
    std::unique_ptr<platform::DynLib> sim;
    QelSimRecordFn record = nullptr;
    QelSimSetResultsFn setResults = nullptr;
    TGrabber grabber;
    std::vector<uint8_t> image;
};

TEST_F(QelFilter, FirstImageStartsLaterImagesFilter) {
    Process();
    EXPECT_EQ(record()->startCalls, 1);
    EXPECT_EQ(record()->liveCalls, 0);
    EXPECT_EQ(record()->lastImage, image.data());
    EXPECT_EQ(record()->lastWork, grabber.QelLiveBuf.get());
    // Starting and filtering are separate: the first image only starts the library, so its pixels
    // remain 0.
    EXPECT_EQ(platform::LoadLE16(&image[0]), 0);  // the first image is not filtered
    EXPECT_EQ(platform::LoadLE32(record()->lastParams.bytes), 392u);

    Process();
    EXPECT_EQ(record()->startCalls, 1);
    EXPECT_EQ(record()->liveCalls, 2);  // QelFilterCycles passes, in place
    EXPECT_EQ(record()->lastDestination, image.data());
    EXPECT_EQ(platform::LoadLE16(&image[0]), 2);
    // Byte 98 is the last of the 50 pixels, so the passes covered the whole image.
    EXPECT_EQ(platform::LoadLE16(&image[98]), 2);
    // The last pass already received the moved origin.
    EXPECT_EQ(platform::LoadLE32(record()->lastParams.bytes + 56), 2u);  // origin x moved by 10/5
}

TEST_F(QelFilter, WindowOriginWalksTheImage) {
    Process();
    std::vector<std::pair<int, int>> origins;
    for (int i = 0; i < 6; ++i) {
        Process();
        // The origin moves once per image, not once per pass: two passes still give a single step
        // of 2. After 8 the next step would reach the width of 10, so x returns to 0 and y grows
        // by 1.
        origins.emplace_back(Origin(56), Origin(60));
    }
    // Steps of 2 across a width of 10, then one line step of 1 (height 5 div 5).
    EXPECT_EQ(origins,
              (std::vector<std::pair<int, int>>{{2, 0}, {4, 0}, {6, 0}, {8, 0}, {0, 1}, {2, 1}}));
}

TEST_F(QelFilter, AFailureSwitchesTheStepOffAndItStartsAfresh) {
    Process();
    Process();
    // The first value is the result of the start call, the second that of a live pass; a non-zero
    // one counts as failure.
    setResults(0, 7);
    Process();
    EXPECT_FALSE(grabber.QelUsed);
    EXPECT_EQ(grabber.QelLiveBuf, nullptr);
    EXPECT_EQ(Origin(56), 0);
    EXPECT_EQ(Origin(60), 0);
    const int calls = record()->liveCalls;
    Process();
    EXPECT_EQ(record()->liveCalls, calls);  // off stays off
    setResults(0, 0);
    // The switch has to be set again by hand. The work buffer was released, so the next image
    // starts the library a second time instead of filtering.
    grabber.QelUsed = true;
    Process();
    EXPECT_EQ(record()->startCalls, 2);
}

TEST_F(QelFilter, AFailedStartSwitchesTheStepOff) {
    setResults(3, 0);
    Process();
    EXPECT_FALSE(grabber.QelUsed);
    EXPECT_EQ(grabber.QelLiveBuf, nullptr);
}

TEST_F(QelFilter, ABufferTooSmallForTheImageIsNotHandedOver) {
    // One byte short of the image. Unlike a failed call, this skips only the current image and
    // leaves the switch on.
    std::vector<uint8_t> small(10 * 5 * 2 - 1);
    grabber.ProcessImage(small.data(), small.size());
    EXPECT_EQ(record()->startCalls, 0);
    EXPECT_TRUE(grabber.QelUsed);
}

TEST_F(QelFilter, UnloadedLibraryTurnsTheStepOff) {
    Process();
    UnloadQel();
    Process();
    EXPECT_FALSE(grabber.QelUsed);
    // The first image made only the start call, and the second found no library, so no pass ever
    // ran.
    EXPECT_EQ(record()->liveCalls, 0);
}

TEST(QelLoader, MissingLibraryMeansNoFilter) {
    test::ScopedEnv path("ULX_LIBRARY_PATH", std::nullopt);
    EXPECT_FALSE(LoadQel());
    EXPECT_EQ(Qel().startprocessLive, nullptr);
    test::TempDir dir;
    TGrabber g;
    // The setting asks for the filter, but the failed load overrules it while the settings are
    // read.
    g.ReadMainSettings(dir.Write("g.ini", "[S]\nQelUsed=1\n"), "S");
    EXPECT_FALSE(g.QelUsed);
}

}  // namespace
}  // namespace ulxgrab
