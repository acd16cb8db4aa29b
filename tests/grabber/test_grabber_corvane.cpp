// The Corvane grabber against the real camera link, loaded by name through ldCorvane as an
// application's grabber loads it, with two simulated cameras on its bus. The camera link attaches
// its cameras when it loads and cannot be unloaded, so one load in a scratch folder of its own
// serves every test of the program.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camera_link_process.h"
#include "grabber/core/grabber_types.h"
#include "grabber/core/library.h"
#include "grabber/devices/corvane/ld_corvane.h"
#include "grabber/devices/corvane/o_grabber_corvane.h"
#include "grabber/radiometry/pixel_to_temp.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/registry.h"
#include "platform/trace.h"
#include "protocol/ulx_header.h"
#include "sim/thermal_scene.h"
#include "test_support.h"
#include "tests/support/ui_recorder.h"
#include "ulxgrab.h"

namespace ulxgrab {
namespace {

namespace ulx = corvane::ulx;
using corvane::kUlxHeaderSize;
namespace fs = std::filesystem;

// Exercises library binding, camera choice, the grab modes, commands and size limits of one
// grabber class, and judges images by the temperatures they show. A test writes an ini file, binds
// the camera link with DLLInit and connects with InitGrabber; pixels then pass through the
// calibration in the frame's header and are compared with the simulated scene. The bound entries,
// the registry counts and the environment belong to the whole process, so a test that changes them
// puts them back. These keys ask for the camera's full 320 x 240 image in 16 bits, and tests
// append their own keys to them.
const std::string kThermal = "GrabBPP=16\nGrabWidth=320\nGrabHeight=240\n";

// Real time, so that the camera's frames can arrive whatever the grabber's time scale is.
bool Poll(const std::function<bool()>& attempt) {
    // A grab answers false while no fitting frame is there, so callers retry every 5 ms; ten
    // seconds bound the wait when a stream never delivers.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (attempt()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Coordinates are those of the camera's full frame. The hot rectangle includes its left and top
// edges and excludes the right and bottom ones; elsewhere the temperature depends on x alone,
// rising evenly from kLeftK at x 0 to kRightK at x 319, which is why the divisor is 319 and not
// 320.
double SceneK(int x, int y) {
    using sim::Scene;
    if (x >= Scene::kHotLeft && x < Scene::kHotRight && y >= Scene::kHotTop &&
        y < Scene::kHotBottom)
        return Scene::kHotSpotK;
    return Scene::kLeftK + (Scene::kRightK - Scene::kLeftK) * x / 319.0;
}

// Every pixel of a width x height image cut at (x0, y0) from the camera's frame shows the scene's
// temperature through the header's calibration.
void ExpectScene(const uint8_t* header, const uint8_t* image, int width, int height, int x0 = 0,
                 int y0 = 0) {
    // The raw values mean a temperature only together with their calibration, so the header has to
    // come from the same camera as the image. Pictures carry none, and callers pass the header of
    // a frame or CamHeader for them.
    const PixelToTempModel model(header);
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint16_t raw =
                platform::LoadLE16(image + 2 * (static_cast<size_t>(y) * width + x));
            const double expected = SceneK(x0 + x, y0 + y);
            // A raw value is a whole number and cannot hit every temperature exactly, hence the
            // tolerance of 0.05 K. The counter moves for each wrong pixel, while only the first
            // five are printed.
            if (std::fabs(model.Convert(raw) - expected) > 0.05 && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << model.Convert(raw)
                              << " K, scene " << expected << " K";
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The header stores the serial as five decimal digits, whereas ini keys and the prompt use
// hexadecimal ones: 0x1234 reads "04660" here and 0x4711 reads "18193".
std::string SerialText(const uint8_t* header) {
    return ulx::CameraSerial.Get(header);
}

// Common ground of the camera tests: two simulated cameras, the folder the library is looked for
// in, recorded message boxes and prompts, and a scratch folder. Grabbers are locals of a test, so
// they are destroyed while all of these still exist.
class CorvaneGrabber : public ::testing::Test {
  protected:
    // The process-wide load is checked first, because nothing here works without it. LibraryAttach
    // then forgets the open entry, so each test's first DLLInit binds the library anew.
    void SetUp() override {
        ASSERT_TRUE(CameraLinkProcess::Get().Loaded()) << CameraLinkProcess::Get().Error();
        LibraryAttach();
    }

    // Gives a grabber that has neither bound the library nor touched a camera. The counter gives
    // every ini file its own name, so a second grabber of the same test does not overwrite the
    // keys of the first.
    std::unique_ptr<TGrabberCorvane> Make(const std::string& keys) {
        auto grabber = std::make_unique<TGrabberCorvane>();
        grabber->IniPath =
            dir.Write("grab" + std::to_string(++files) + ".ini", "[Cam]\nDevice=corvane\n" + keys);
        grabber->IniSection = "Cam";
        return grabber;
    }
    // Bound to the camera link and connected through InitGrabber(param).
    std::unique_ptr<TGrabberCorvane> Open(const std::string& keys, int32_t param = -1) {
        // The checks are EXPECT because a function that returns a value cannot use ASSERT: after a
        // failed connect the test goes on with an unconnected grabber.
        auto grabber = Make(keys);
        EXPECT_TRUE(grabber->DLLInit());
        EXPECT_TRUE(grabber->InitGrabber(param));
        return grabber;
    }
    // The serial text in the header of a snapshot of a connected grabber in GrabMode 0.
    std::string SnapshotSerial(TGrabberCorvane& grabber) {
        // The header lies at the start of the frame, so the buffer can be handed to SerialText as
        // it is. GrabMode 0 needs no StartGrabber first.
        std::vector<uint8_t> frame(static_cast<size_t>(grabber.FrameBufferBytes()));
        if (!grabber.GrabFrame(frame.data(), -2, 0)) return "no snapshot";
        return SerialText(frame.data());
    }

    test::ScopedEnv sim{"CORVANE_SIM", kCameras};
    test::ScopedEnv path{"ULX_LIBRARY_PATH", CORVANE_LIB_DIR};
    platform::ScopedTimeScale fast{10};
    testsupport::UiRecorder ui;
    test::TempDir dir;
    int files = 0;
};

// ---- the library binding ----

TEST_F(CorvaneGrabber, BindsEveryNameTheCameraLinkExports) {
    ASSERT_TRUE(CorvaneLoader().Load());
    const auto library = platform::DynLib::Load("Corvane.dll");
    ASSERT_TRUE(library);
    const std::vector<const char*> names = EntryNames<CorvaneEntries>();
    const std::vector<const void*> bound = EntryAddresses(Corvane());
    // Names and addresses are paired by index in the loop below, so both lists have to follow the
    // same order; the count guards against an entry added or lost.
    ASSERT_EQ(names.size(), 45u);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(bound[i], library->Symbol(names[i])) << names[i];
    // Names the camera link never exports.
    EXPECT_EQ(Corvane().crvn_image_grab_release, nullptr);
    EXPECT_EQ(Corvane().crvn_tempalg_image16bit_tovideoimage_neu, nullptr);
    // The loop also accepts null on both sides for a name the library lacks. This line makes sure
    // that the comparison was not between nulls throughout.
    EXPECT_NE(Corvane().crvn_open_connect, nullptr);

    // With the open entry bound, the unit's end releases the library and clears every entry.
    CorvaneLoader().Unload();
    for (const void* address : EntryAddresses(Corvane())) EXPECT_EQ(address, nullptr);
    ASSERT_TRUE(CorvaneLoader().Load());
}

TEST_F(CorvaneGrabber, DLLInitLoadsOnlyWhileTheOpenEntryIsUnbound) {
    // Empty values give the class's own conf file and section.
    auto first = Make("GrabMode=260\nConf=\nConfSection=\n");
    ASSERT_TRUE(first->DLLInit());
    EXPECT_TRUE(first->DLLLoaded);
    // 260 is 256 + 4, so the byte kept is 4.
    EXPECT_EQ(first->GrabMode, 4);  // the low byte
    EXPECT_EQ(first->Conf, ".\\corvane.ini");
    EXPECT_EQ(first->ConfSection, "DEFAULT");

    // A second grabber finds the entry bound and does not look for the library.
    test::TempDir empty;
    {
        // A search in this empty folder would find nothing, so a successful DLLInit shows that no
        // search took place.
        test::ScopedEnv nowhere{"ULX_LIBRARY_PATH", empty.Path()};
        auto second = Make("Conf=other.ini\nConfSection=Dev\n");
        EXPECT_TRUE(second->DLLInit());
        EXPECT_EQ(second->Conf, "other.ini");
        EXPECT_EQ(second->ConfSection, "Dev");
        auto third = Make("");
        EXPECT_TRUE(third->DLLInit());
        EXPECT_EQ(third->Conf, third->IniPath);  // by default the grabber ini file itself
        EXPECT_EQ(third->ConfSection, "Cam");
    }

    // At library load the entry is forgotten, so the next grabber loads again: here a library
    // that has none of the names. It loads, and every operation that needs the camera link fails
    // cleanly.
    LibraryAttach();
    test::TempDir impostor;
    std::filesystem::copy_file(std::string(VENDOR_SIM_DIR) + "/libQel.so",
                               impostor.File("libCorvane.so"));
    {
        test::ScopedEnv there{"ULX_LIBRARY_PATH", impostor.Path()};
        auto bare = Make(kThermal + "GrabMode=1\nGUID=0\n");
        ASSERT_TRUE(bare->DLLInit());
        EXPECT_EQ(Corvane().crvn_open_connect, nullptr);
        // The search path has to connect through the missing open entry and fails. The next call
        // passes 3, which is adopted as a handle without asking the camera link, so it succeeds
        // and lets the following operations be tried.
        EXPECT_FALSE(bare->InitGrabber(-1));
        ASSERT_TRUE(bare->InitGrabber(3));
        std::string answer;
        bare->SendCommand("?ver", 2000, answer);
        // The code -124 answers a command whose entry is unbound; it is produced without the
        // camera link.
        EXPECT_EQ(answer, "ERR,-124");
        EXPECT_FALSE(bare->StartGrabber());
        std::vector<uint8_t> frame(static_cast<size_t>(bare->FrameBufferBytes()));
        EXPECT_FALSE(bare->GrabFrame(frame.data(), -2, 0));
        EXPECT_FALSE(bare->CloseGrabber());
    }
    // The library without names left the open entry null, so this DLLInit loads once more, now
    // from the real folder since the other path has gone out of scope.
    auto last = Make("");
    EXPECT_TRUE(last->DLLInit());
    EXPECT_NE(Corvane().crvn_open_connect, nullptr);
}

TEST_F(CorvaneGrabber, ConstructionAndFactory) {
    TGrabberCorvane grabber;
    EXPECT_EQ(grabber.ImgHeight, 320);
    EXPECT_EQ(grabber.ImgWidth, 240);
    EXPECT_EQ(grabber.ImgBPP, 16);
    EXPECT_EQ(grabber.GrabBPP, 16);
    EXPECT_EQ(grabber.DeviceKind, 5);
    EXPECT_EQ(grabber.DeviceHandle, -1);
    EXPECT_EQ(grabber.GrabMode, 1);
    EXPECT_EQ(grabber.SelectedSerial, 0);
    // 133 is 128 + 5: the factory gives the same class with and without the top bit.
    for (uint8_t type : {uint8_t{5}, uint8_t{133}}) {
        const auto made = CreateGrabber(type);
        EXPECT_NE(dynamic_cast<TGrabberCorvane*>(made.get()), nullptr) << int{type};
    }
}

// ---- device wait and camera choice ----

TEST_F(CorvaneGrabber, WaitForDeviceReadsTheCountOfTheCameraLine) {
    // The first table checks which cameras are counted, the second how often the count is read.
    // With Lumetra=1 in Corvane.ini only the "lumetra:" cameras count, otherwise only the others:
    // "lumetra:5,0x22" without the ini gives 1, and "0x22" with it gives 0.
    struct Case {
        std::optional<std::string> sim;
        bool lumetraIni;
        int32_t count;
    };
    const Case cases[] = {
        {kCameras, false, 2}, {"lumetra:5", true, 1},   {"lumetra:5,0x22", false, 1},
        {"0x22", true, 0},    {std::nullopt, false, 0},
    };
    const fs::path previous = fs::current_path();
    for (const Case& c : cases) {
        test::TempDir here;
        if (c.lumetraIni) here.Write("Corvane.ini", "[Version]\nLumetra=1\n");
        // Corvane.ini is looked for in the working folder, so each case runs inside its own. The
        // previous folder is restored at the end of the pass, before the temporary one is removed.
        fs::current_path(here.Path());
        test::ScopedEnv setting{"CORVANE_SIM", c.sim};
        TGrabberCorvane grabber;
        EXPECT_EQ(grabber.WaitForDevice(0), c.count) << c.sim.value_or("unset");
        fs::current_path(previous);
    }

    // One read of the count every 500 ms of the wait, and at least one: 3 for 1500 ms while no
    // camera is there, fewer when one comes.
    struct Wait {
        int32_t timeoutMs;
        int cameraFromRead;  // 0: none comes
        int32_t count;
        int reads;
    };
    // 1500 / 500 gives three reads, and 400 ms, less than one step, still gives one. In the last
    // case the second read finds the camera, so the third is not made.
    const Wait waits[] = {{1500, 0, 0, 3}, {0, 0, 0, 1}, {400, 0, 0, 1}, {1500, 2, 1, 2}};
    for (const Wait& w : waits) {
        int reads = 0;
        // The value is a function called at each read, which lets the test count the reads and
        // have a camera appear in the middle of a wait.
        platform::registry::SetValue(
            platform::registry::Root::LocalMachine, platform::registry::kCorvaneEnumKey, "Count",
            [&] {
                ++reads;
                const bool there = w.cameraFromRead != 0 && reads >= w.cameraFromRead;
                return platform::registry::Value{uint32_t{there ? 1u : 0u}};
            });
        TGrabberCorvane grabber;
        EXPECT_EQ(grabber.WaitForDevice(w.timeoutMs), w.count) << w.timeoutMs;
        EXPECT_EQ(reads, w.reads) << w.timeoutMs << " ms, camera from read " << w.cameraFromRead;
    }
    // The registry is shared by the whole program. Without this the later tests would read the
    // function set above, whose captured variables are gone.
    platform::registry::PublishSimulatedCameraCounts();
}

// The count need not be a number in the registry: text "3" counts as 3, and the bytes '1' and '2'
// are first joined to the text "12" and then read as 12. A missing value is reported as false and
// not as a count of 0.
TEST_F(CorvaneGrabber, RegistryCountAsTextOrBytes) {
    using platform::registry::Root;
    const char* key = platform::registry::kCorvaneEnumKey;
    TGrabberCorvane grabber;
    platform::registry::SetValue(Root::LocalMachine, key, "Count",
                                 [] { return platform::registry::Value{std::string("3")}; });
    EXPECT_EQ(grabber.WaitForDevice(0), 3);
    platform::registry::SetValue(Root::LocalMachine, key, "Count", [] {
        return platform::registry::Value{std::vector<uint8_t>{'1', '2'}};
    });
    platform::registry::Value value;
    ASSERT_TRUE(TGrabberCorvane::ReadRegValue(Root::LocalMachine, key, value, "Count"));
    EXPECT_EQ(std::get<std::string>(value), "12");
    EXPECT_EQ(grabber.WaitForDevice(0), 12);
    EXPECT_FALSE(TGrabberCorvane::ReadRegValue(Root::LocalMachine, key, value, "Missing"));
    platform::registry::PublishSimulatedCameraCounts();
}

TEST_F(CorvaneGrabber, NoCameraCountFailsBeforeAnySearch) {
    // Only the count drops to 0: the cameras attached when the library was loaded are still on its
    // bus, and GUID=0 would find one. The failure therefore comes from the count alone.
    test::ScopedEnv none{"CORVANE_SIM", std::nullopt};
    auto grabber = Make(kThermal + "GUID=0\n");
    ASSERT_TRUE(grabber->DLLInit());
    EXPECT_FALSE(grabber->InitGrabber(-1));
    EXPECT_EQ(grabber->DeviceHandle, -1);
}

// The choice itself, over lists of serials found.
TEST(CorvaneCameraChoice, Table) {
    using Choice = TGrabberCorvane::CameraChoice;
    // One call of ChooseCamera: the serials found, the key and the remembered serial go in; the
    // result, the serial remembered afterwards and whether the user was asked come out.
    struct Case {
        const char* what;
        std::vector<int32_t> serials;
        int32_t guid;
        int32_t before;                     // SelectedSerial before
        std::optional<std::string> answer;  // the prompt's answer; nullopt: cancelled
        Choice choice;
        int32_t after;
        bool asks;
    };
    const std::vector<int32_t> two = {0x1234, 0x4711};
    // GUID -2 takes the only camera, or the remembered one if present, and otherwise asks. -1
    // takes the first, 0 to 31 are positions, and from 32 on the decimal digits are looked for in
    // the hexadecimal serials. The value 4711 equals 0x1267, which is why that serial stands first
    // as a decoy; digits that match nothing still give Chosen and leave the remembered serial
    // alone, so such a key fails only at the connect.
    const Case cases[] = {
        {"one camera, GUID -2", {0x1234}, -2, 0, {}, Choice::Chosen, 0x1234, false},
        {"one camera, GUID -2, another remembered",
         {0x1234},
         -2,
         0x4711,
         {},
         Choice::Chosen,
         0x1234,
         false},
        {"two cameras, GUID -2, remembered serial present",
         two,
         -2,
         0x4711,
         {},
         Choice::Chosen,
         0x4711,
         false},
        {"two cameras, GUID -2, nothing remembered", two, -2, 0, "2", Choice::Chosen, 0x4711, true},
        {"two cameras, GUID -2, remembered serial gone", two, -2, 0x5555, "1", Choice::Chosen,
         0x1234, true},
        {"two cameras, GUID -2, prompt cancelled", two, -2, 0, std::nullopt, Choice::Cancelled, 0,
         true},
        {"GUID -1", two, -1, 0x4711, {}, Choice::Chosen, 0x1234, false},
        {"GUID 0", two, 0, 0, {}, Choice::Chosen, 0x1234, false},
        {"GUID 1", two, 1, 0, {}, Choice::Chosen, 0x4711, false},
        {"GUID 2, past the cameras found", two, 2, 0x77, {}, Choice::NoCamera, 0x77, false},
        {"GUID 31, past the cameras found", two, 31, 0, {}, Choice::NoCamera, 0, false},
        {"GUID 4711: hexadecimal digits, not the value",
         {0x1267, 0x4711},
         4711,
         0,
         {},
         Choice::Chosen,
         0x4711,
         false},
        {"GUID 4711, no serial with those digits",
         {0x1267, 0x4712},
         4711,
         0x55,
         {},
         Choice::Chosen,
         0x55,
         false},
        {"GUID 32 matches digits, not a position",
         {0x0132, 0x0232},
         32,
         0,
         {},
         Choice::Chosen,
         0x0132,
         false},
    };
    for (const Case& c : cases) {
        // A fresh recorder for each case, so the query count below belongs to this case. An answer
        // is queued only where a prompt is expected.
        testsupport::UiRecorder ui;
        if (c.asks) ui.AnswerQuery(c.answer.has_value(), c.answer.value_or(""));
        // Passed by reference: the choice reads the remembered serial from it and writes the new
        // one back.
        int32_t selected = c.before;
        EXPECT_EQ(TGrabberCorvane::ChooseCamera(c.serials, c.guid, selected), c.choice) << c.what;
        EXPECT_EQ(selected, c.after) << c.what;
        EXPECT_EQ(ui.Queries().size(), c.asks ? 1u : 0u) << c.what;
    }
}

TEST(CorvaneCameraChoice, PromptText) {
    // The prompt numbers the cameras from 1, while positions in the GUID key start at 0: answer
    // "2" and GUID=1 name the same camera.
    EXPECT_EQ(TGrabberCorvane::CameraPrompt({0x1234, 0x4711}),
              "\r\n1 -> SN: 1234\r\n2 -> SN: 4711\r\nBitte wählen:");
    // At least four upper-case digits.
    EXPECT_EQ(TGrabberCorvane::CameraPrompt({0xab, 0xbeef}),
              "\r\n1 -> SN: 00AB\r\n2 -> SN: BEEF\r\nBitte wählen:");
}

TEST_F(CorvaneGrabber, TwoCamerasAskOnceThenKeepTheChoice) {
    auto grabber = Make(kThermal);  // GUID -2
    ASSERT_TRUE(grabber->DLLInit());
    // The answer has to be queued before InitGrabber, which shows the prompt in the middle of the
    // call.
    ui.AnswerQuery(true, "2");
    ASSERT_TRUE(grabber->InitGrabber(-1));
    const auto queries = ui.Queries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].caption, "Camera select");
    EXPECT_EQ(queries[0].prompt, "\r\n1 -> SN: 1234\r\n2 -> SN: 4711\r\nBitte wählen:");
    EXPECT_EQ(queries[0].value, "1");
    EXPECT_EQ(grabber->SelectedSerial, kSecondSerial);
    EXPECT_EQ(SnapshotSerial(*grabber), "18193");

    // The same object takes the same camera again without asking, by param -1 or 100.
    ASSERT_TRUE(grabber->CloseGrabber());
    ASSERT_TRUE(grabber->InitGrabber(100));
    EXPECT_EQ(ui.Queries().size(), 1u);
    EXPECT_EQ(SnapshotSerial(*grabber), "18193");
}

TEST_F(CorvaneGrabber, CancelledPromptFailsTheConnect) {
    auto grabber = Make(kThermal);
    ASSERT_TRUE(grabber->DLLInit());
    ui.AnswerQuery(false);
    // A cancelled prompt ends the connect before a camera is opened, so the handle stays -1 and
    // nothing is remembered for the next attempt.
    EXPECT_FALSE(grabber->InitGrabber(-1));
    EXPECT_EQ(ui.Queries().size(), 1u);
    EXPECT_EQ(grabber->DeviceHandle, -1);
    EXPECT_EQ(grabber->SelectedSerial, 0);
}

TEST_F(CorvaneGrabber, GuidKeyChoosesTheCamera) {
    struct Case {
        const char* guid;
        bool connects;
        const char* serial;
    };
    const Case cases[] = {
        {"-1", true, "04660"},   {"0", true, "04660"}, {"1", true, "18193"},
        {"4711", true, "18193"}, {"2", false, ""},     {"31", false, ""},
    };
    for (const Case& c : cases) {
        // The grabber lives for one pass only. Its destructor closes the camera, which leaves it
        // free for the next key that names the same one.
        auto grabber = Make(kThermal + "GrabMode=0\nGUID=" + c.guid + "\n");
        ASSERT_TRUE(grabber->DLLInit());
        EXPECT_EQ(grabber->InitGrabber(-1), c.connects) << "GUID " << c.guid;
        if (c.connects) {
            EXPECT_EQ(SnapshotSerial(*grabber), c.serial) << "GUID " << c.guid;
        } else {
            EXPECT_EQ(grabber->DeviceHandle, -1) << "GUID " << c.guid;  // no connect was tried
        }
        EXPECT_TRUE(ui.Queries().empty());
    }
}

// What initgrabber traces when the Corvane grabber cannot open its camera.
TEST_F(CorvaneGrabber, EveryFailedOpenGivesItsReason) {
    struct Case {
        std::optional<std::string> sim;
        std::string keys;
        int32_t param;
        bool cancel;
        std::string reason;
    };
    // The first two cases stop at the count, the next at the choice, GUID=9999 only at the
    // connect, since digits without a match pass the choice. The last adopts handle 2, which shows
    // that the image size is checked even when no camera is searched for.
    const Case cases[] = {
        {std::nullopt, kThermal, -1, false,
         "the camera driver counts no camera; CORVANE_SIM is not set (no simulated camera)"},
        {"lumetra:9", kThermal, -1, false,
         "the camera driver counts no camera; CORVANE_SIM=\"lumetra:9\""},
        {kCameras, kThermal + "GUID=5\n", -1, false,
         "GUID=5 asks for the camera at position 5, but 2 were found"},
        {kCameras, kThermal + "GUID=9999\n", -1, false,
         "crvn_open_connect(0) failed with -7: GUID=9999 is looked for in the serials' "
         "hexadecimal digits and matches none of 4660 (0x1234), 18193 (0x4711)"},
        {kCameras, kThermal, -1, true, "the camera selection was cancelled"},
        {kCameras, "GrabBPP=16\nGrabWidth=-320\nGrabHeight=240\n", 2, false,
         "GrabWidth is -320: an image needs a width and a height of 1 or more in [Cam] of "},
    };
    for (const Case& c : cases) {
        test::ScopedEnv setting{"CORVANE_SIM", c.sim};
        auto grabber = Make(c.keys);
        ASSERT_TRUE(grabber->DLLInit());
        if (c.cancel) ui.AnswerQuery(false);
        EXPECT_FALSE(grabber->InitGrabber(c.param)) << c.reason;
        // Only the beginning is compared, because the last reason goes on with the path of the ini
        // file, which differs from run to run.
        EXPECT_EQ(grabber->FailReason.substr(0, c.reason.size()), c.reason);
    }
}

TEST_F(CorvaneGrabber, ParamBelow100AdoptsAnOpenCamera) {
    auto owner = Open(kThermal + "GrabMode=0\nGUID=1\n");
    // Handle 0 is valid, so "connected" is tested as 0 or more; -1 stands for none.
    ASSERT_GE(owner->DeviceHandle, 0);
    auto adopter = Make(kThermal + "GrabMode=0\n");  // GUID -2: a search would ask
    ASSERT_TRUE(adopter->DLLInit());
    // A handle below 100 is taken as it is, with no count, choice or connect. Both objects now
    // share one connection, and neither knows of the other.
    ASSERT_TRUE(adopter->InitGrabber(owner->DeviceHandle));
    EXPECT_TRUE(ui.Queries().empty());
    EXPECT_EQ(adopter->DeviceHandle, owner->DeviceHandle);
    EXPECT_EQ(SnapshotSerial(*adopter), "18193");
    // The adopter closes the connection; the owner's later close finds it closed.
    EXPECT_TRUE(adopter->CloseGrabber());
    EXPECT_FALSE(owner->CloseGrabber());
    EXPECT_EQ(owner->DeviceHandle, -1);
}

// ---- grab modes ----

TEST_F(CorvaneGrabber, SnapshotModeDeliversHeaderAndScene) {
    auto grabber = Open(kThermal + "GrabMode=0\nGUID=0\n");
    EXPECT_EQ(grabber->PictureBufferBytes(), 153600);
    // A frame is allotted four bytes a pixel plus the header: 320 * 240 * 4 + 1728 = 308928. The
    // picture has two bytes a pixel and no header.
    EXPECT_EQ(grabber->FrameBufferBytes(), 308928);

    std::vector<uint8_t> frame(static_cast<size_t>(grabber->FrameBufferBytes()));
    ASSERT_TRUE(grabber->GrabFrame(frame.data(), -2, 0));
    EXPECT_EQ(ulx::Width.Get(frame.data()), 320);
    EXPECT_EQ(ulx::Height.Get(frame.data()), 240);
    EXPECT_EQ(SerialText(frame.data()), "04660");
    ExpectScene(frame.data(), frame.data() + kUlxHeaderSize, 320, 240);

    std::vector<uint8_t> picture(static_cast<size_t>(grabber->PictureBufferBytes()));
    ASSERT_TRUE(grabber->GrabPicture(picture.data(), -2));
    // The picture brings no header of its own, so the one from the frame just taken, from the same
    // camera, serves to convert it.
    ExpectScene(frame.data(), picture.data(), 320, 240);
    ASSERT_TRUE(grabber->SnapPicture(picture.data()));
    ExpectScene(frame.data(), picture.data(), 320, 240);

    std::vector<uint8_t> header(kUlxHeaderSize);
    uint16_t flag = 0;
    ASSERT_TRUE(grabber->GetCalib(header.data(), flag));
    EXPECT_EQ(flag, 0xFFFF);  // every snapshot reports its header as new
    EXPECT_EQ(SerialText(header.data()), "04660");

    // After the close the camera link refuses the snapshot.
    ASSERT_TRUE(grabber->CloseGrabber());
    EXPECT_FALSE(grabber->GrabFrame(frame.data(), -2, 0));
    EXPECT_FALSE(grabber->SnapPicture(picture.data()));
    EXPECT_FALSE(grabber->GetCalib(header.data(), flag));
    EXPECT_FALSE(grabber->GrabFrame(nullptr, -2, 0));
    EXPECT_FALSE(grabber->GrabPicture(nullptr, -2));
}

TEST_F(CorvaneGrabber, ContinuousModeDeliversLatestFrames) {
    auto grabber = Open(kThermal + "GrabMode=1\nGUID=0\n");
    std::vector<uint8_t> picture(static_cast<size_t>(grabber->PictureBufferBytes()));
    // In GrabMode 1 a connect alone starts no stream, so the grab fails until StartGrabber has
    // run.
    EXPECT_FALSE(grabber->GrabPicture(picture.data(), -2));  // not started

    ASSERT_TRUE(grabber->StartGrabber());
    EXPECT_TRUE(grabber->Grabbing);
    ASSERT_TRUE(Poll([&] { return grabber->GrabPicture(picture.data(), -2); }));
    // A picture grab hands out pixels only, but keeps the header of its frame in CamHeader;
    // GetHeader copies from there.
    ExpectScene(grabber->CamHeader.data(), picture.data(), 320, 240);
    std::vector<uint8_t> header(kUlxHeaderSize);
    EXPECT_EQ(grabber->GetHeader(header.data()), kUlxHeaderSize);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), grabber->CamHeader.begin()));
    // A null buffer asks for the header's size and copies nothing.
    EXPECT_EQ(grabber->GetHeader(nullptr), kUlxHeaderSize);

    std::vector<uint8_t> frame(static_cast<size_t>(grabber->FrameBufferBytes()));
    ASSERT_TRUE(Poll([&] { return grabber->GrabFrame(frame.data(), -3, 0); }));
    EXPECT_EQ(SerialText(frame.data()), "04660");
    ExpectScene(frame.data(), frame.data() + kUlxHeaderSize, 320, 240);
    // A start value that is neither 0 nor 0xFFFF shows that GetCalib writes the flag. Which of the
    // two it writes depends on whether the header counts as new, so both are accepted.
    uint16_t flag = 0x1234;
    ASSERT_TRUE(Poll([&] { return grabber->GetCalib(header.data(), flag); }));
    EXPECT_TRUE(flag == 0 || flag == 0xFFFF);

    // The ring has BufferCount (8) positions: selector 99 names none of them, selector 0 the
    // first, which comes round every eighth frame.
    int delivered = 0;
    // The tries span at least 400 ms while the stream keeps running, so the refusals are not just
    // a lack of frames.
    for (int i = 0; i < 40; ++i) {
        if (grabber->GrabPicture(picture.data(), 99)) ++delivered;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(Poll([&] { return grabber->GrabPicture(picture.data(), 0); }));

    ASSERT_TRUE(grabber->StopGrabber());
    EXPECT_FALSE(grabber->Grabbing);
    EXPECT_FALSE(grabber->GrabPicture(picture.data(), -2));
}

TEST_F(CorvaneGrabber, ContinuousDisplayStreamHasNoHeader) {
    auto grabber = Open("GrabBPP=8\nGrabWidth=320\nGrabHeight=240\nGrabMode=1\nGUID=0\n");
    ASSERT_TRUE(grabber->StartGrabber());
    std::vector<uint8_t> frame(static_cast<size_t>(grabber->FrameBufferBytes()), 0);
    // With 8 bits a pixel the stream carries display brightness and not raw temperatures, so two
    // pixels of row 120 are compared with each other: column 220 in the hot spot and column 10
    // near the cold edge.
    ASSERT_TRUE(Poll([&] { return grabber->GrabFrame(frame.data(), -2, 0); }));
    // The display image from the first byte on: the hot spot shows brighter than the left edge.
    EXPECT_GT(frame[120 * 320 + 220], frame[120 * 320 + 10]);
    std::vector<uint8_t> header(kUlxHeaderSize);
    uint16_t flag = 0x1234;
    EXPECT_FALSE(grabber->GetCalib(header.data(), flag));
    // The refused call still sets the flag, so a caller does not keep the 0x1234 from before.
    EXPECT_EQ(flag, 0);
    EXPECT_TRUE(grabber->StopGrabber());
}

TEST_F(CorvaneGrabber, ModeFourStreamsFromInitToClose) {
    auto grabber = Open(kThermal + "GrabMode=4\nGUID=0\n");
    std::vector<uint8_t> picture(static_cast<size_t>(grabber->PictureBufferBytes()));
    // No StartGrabber comes before this: in GrabMode 4 InitGrabber has started the stream, and
    // only the first frame has to be waited for.
    ASSERT_TRUE(Poll([&] { return grabber->GrabPicture(picture.data(), -2); }));
    ExpectScene(grabber->CamHeader.data(), picture.data(), 320, 240);

    EXPECT_TRUE(grabber->StopGrabber());  // stops nothing in this mode
    ASSERT_TRUE(Poll([&] { return grabber->GrabPicture(picture.data(), -2); }));
    // The old pixels would satisfy the scene check as well, so they are wiped to prove that the
    // snapshot wrote new ones.
    std::fill(picture.begin(), picture.end(), 0);
    ASSERT_TRUE(Poll([&] { return grabber->SnapPicture(picture.data()); }));
    ExpectScene(grabber->CamHeader.data(), picture.data(), 320, 240);
    EXPECT_TRUE(grabber->StartGrabber());  // the running stream only takes the ring length
    ASSERT_TRUE(Poll([&] { return grabber->GrabPicture(picture.data(), -2); }));

    EXPECT_TRUE(grabber->CloseGrabber());
    EXPECT_EQ(grabber->DeviceHandle, -1);
}

TEST_F(CorvaneGrabber, ModeFourDisplaySnapshots) {
    auto grabber = Open("GrabBPP=8\nGrabWidth=320\nGrabHeight=240\nGrabMode=4\nGUID=0\n");
    std::vector<uint8_t> picture(static_cast<size_t>(grabber->PictureBufferBytes()), 0);
    // While the stream runs, a snapshot takes a frame from it and can fail when none is ready,
    // hence the retries.
    ASSERT_TRUE(Poll([&] { return grabber->SnapPicture(picture.data()); }));
    EXPECT_GT(picture[120 * 320 + 220], picture[120 * 320 + 10]);
    EXPECT_TRUE(grabber->CloseGrabber());
}

// An image window smaller than the camera's frame: the caller's buffers are exactly what the size
// queries tell, yet the whole frame must be there for the window to be cut from it.
TEST_F(CorvaneGrabber, WindowSmallerThanTheFrameStaysInTheCallersBuffer) {
    // Mode 0 fetches a single image and mode 1 reads from the running ring, so the window is cut
    // on both ways.
    for (const char* mode : {"0", "1"}) {
        auto grabber =
            Open(kThermal +
                 "ImgWidth=100\nImgHeight=50\nImgX0=10\nImgY0=20\nGUID=0\nGrabMode=" + mode + "\n");
        // The window needs 10000 bytes and the frame buffer 21728, while the camera's whole image
        // has 153600. That image therefore cannot pass through the caller's buffer.
        ASSERT_EQ(grabber->PictureBufferBytes(), 100 * 50 * 2);
        ASSERT_EQ(grabber->FrameBufferBytes(), 100 * 50 * 4 + 1728);
        if (std::string(mode) == "1") {
            ASSERT_TRUE(grabber->StartGrabber());
        }
        std::vector<uint8_t> picture(static_cast<size_t>(grabber->PictureBufferBytes()));
        std::vector<uint8_t> frame(static_cast<size_t>(grabber->FrameBufferBytes()));
        ASSERT_TRUE(Poll([&] { return grabber->GrabFrame(frame.data(), -2, 0); })) << mode;
        ASSERT_TRUE(Poll([&] { return grabber->GrabPicture(picture.data(), -2); })) << mode;
        // Pixel (0, 0) of the window is pixel (10, 20) of the camera's frame, and the expected
        // temperatures are shifted by the same origin.
        ExpectScene(frame.data(), frame.data() + kUlxHeaderSize, 100, 50, 10, 20);
        ExpectScene(frame.data(), picture.data(), 100, 50, 10, 20);
    }
}

TEST_F(CorvaneGrabber, WaitTriggerTimesOutWithoutTriggeredFrames) {
    auto grabber = Open(kThermal + "GrabMode=1\nGUID=0\nTriggerTO=300\n");
    ASSERT_TRUE(grabber->StartGrabber());
    std::vector<uint8_t> picture(static_cast<size_t>(grabber->PictureBufferBytes()));
    // Measured on the platform's clock, the one whose speed the fixture changes, and not in real
    // time as in Poll. The unsigned difference below stays right even if the tick count wraps in
    // between.
    const uint32_t start = platform::TickCount();
    // Frames are streaming, but none carries a trigger, so the wait runs for the full TriggerTO
    // before it fails.
    EXPECT_FALSE(grabber->WaitTrigger(picture.data()));
    EXPECT_GE(platform::TickCount() - start, 300u);
    EXPECT_FALSE(grabber->WaitTrigger(nullptr));
}

// ---- commands and the rest ----

TEST_F(CorvaneGrabber, CommandsAndTheirErrorAnswers) {
    auto grabber = Open(kThermal + "GrabMode=0\nGUID=0\n");
    std::string answer;
    grabber->SendCommand("?ver", 2000, answer);
    EXPECT_EQ(answer.substr(0, 5), "!ver ");
    grabber->SendCommand("?nosuchword", 2000, answer);
    // The leading "!" marks an answer from the camera itself. "ERR," without it, as for the
    // overlong command below, means that the command never got an answer from the camera.
    EXPECT_EQ(answer, "!ERR,1");
    // The camera knows no trigger command: both switches report the rejection.
    EXPECT_FALSE(grabber->TriggerOn());
    EXPECT_FALSE(grabber->TriggerOff());

    // 109 characters fit the command buffer; 110 are refused, not cut.
    grabber->SendCommand("?" + std::string(108, 'x'), 2000, answer);
    EXPECT_EQ(answer, "!ERR,1");
    grabber->SendCommand("?" + std::string(109, 'x'), 2000, answer);
    EXPECT_EQ(answer, "ERR,-141");

    // The camera greets once after the connect; after that message none waits.
    std::string message;
    // The greeting arrives some time after the connect, so it is waited for, for about two seconds
    // at most.
    for (int i = 0; i < 400 && message.empty(); ++i) {
        grabber->RecvMessage(message);
        if (message.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(message, "*status ready");
    // RecvMessage has to empty the text when no message waits, or a caller would take the old one
    // for new.
    message = "stale";
    grabber->RecvMessage(message);
    EXPECT_EQ(message, "");

    // A handle the camera link never issued.
    auto stray = Make(kThermal + "GrabMode=0\n");
    ASSERT_TRUE(stray->DLLInit());
    // Adoption does not check the handle, so connecting with 7 succeeds; the error -7 shows only
    // at the first command.
    ASSERT_TRUE(stray->InitGrabber(7));
    stray->SendCommand("?ver", 2000, answer);
    EXPECT_EQ(answer, "ERR,-7");
    EXPECT_FALSE(stray->CloseGrabber());
    EXPECT_EQ(stray->DeviceHandle, -1);
}

TEST_F(CorvaneGrabber, EntriesTheCameraLinkLacksFailCleanly) {
    auto grabber = Open(kThermal + "GrabMode=0\nGUID=0\n");
    // Without a buffer the call answers the block's size, 768 bytes; with one it returns what it
    // read, which is 0 below while the entry is missing.
    EXPECT_EQ(grabber->ReadCamBlock(nullptr), 768);
    // An older camera link without these two exports: the entries stay unbound.
    CorvaneEntries& entries = Corvane();
    // The entry table belongs to the whole process, so the old addresses are kept and put back at
    // the end. The checks in between are EXPECT, which do not leave the test early and skip that.
    const auto asyncRead = std::exchange(entries.crvn_async_read, nullptr);
    const auto premiumFull = std::exchange(entries.crvn_image_premium_full, nullptr);
    // The filler shows that a call failing for want of its entry leaves the caller's buffer
    // untouched.
    std::vector<uint8_t> block(768, 0xEE);
    EXPECT_EQ(grabber->ReadCamBlock(block.data()), 0);
    EXPECT_EQ(block, std::vector<uint8_t>(768, 0xEE));
    std::vector<uint8_t> picture(static_cast<size_t>(grabber->PictureBufferBytes()), 0xEE);
    EXPECT_FALSE(grabber->SnapFullPicture(picture.data(), 1));
    EXPECT_EQ(picture, std::vector<uint8_t>(picture.size(), 0xEE));
    entries.crvn_async_read = asyncRead;
    entries.crvn_image_premium_full = premiumFull;
}

TEST_F(CorvaneGrabber, ReconnectWithoutTheDeviceToolClosesAndFails) {
    auto grabber = Open(kThermal + "GrabMode=1\nGUID=0\n");
    ASSERT_TRUE(grabber->StartGrabber());
    // Reconnect closes the camera before it needs devcon.exe. When the tool is missing it fails
    // with the camera closed and the stream ended, and the caller has to connect again.
    EXPECT_FALSE(grabber->Reconnect());
    EXPECT_EQ(grabber->DeviceHandle, -1);
    EXPECT_FALSE(grabber->Grabbing);
    const auto boxes = ui.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "devcon.exe nicht gefunden");
    // The camera is free again.
    auto next = Open(kThermal + "GrabMode=0\nGUID=0\n");
    EXPECT_GE(next->DeviceHandle, 0);
}

TEST_F(CorvaneGrabber, DestructionClosesTheCamera) {
    { auto grabber = Open(kThermal + "GrabMode=4\nGUID=1\n"); }
    // The grabber above was destroyed at the end of its block with its stream still running.
    // Connecting to the same camera again succeeds only if the destructor gave it back.
    auto again = Open(kThermal + "GrabMode=0\nGUID=1\n");
    EXPECT_EQ(SnapshotSerial(*again), "18193");
}

TEST_F(CorvaneGrabber, ReadConfTakesTheWindowOrigin) {
    TGrabberCorvane grabber;
    const std::string conf =
        dir.Write("corvane.ini", "[DEFAULT]\nShowErrMsg=1\nImgX0=7\nImgY0=9\n");
    // ReadConf works on an object that has neither bound the library nor connected. It takes the
    // window origin from the camera's own conf file, apart from the grabber's ini.
    EXPECT_TRUE(grabber.ReadConf(-1, conf, "DEFAULT"));
    EXPECT_TRUE(grabber.ShowErrMsg);
    EXPECT_EQ(grabber.ImgX0, 7);
    EXPECT_EQ(grabber.ImgY0, 9);
}

// ---- sizes through the exports ----

// Geometries whose sizes do not fit the 32-bit results of the grab exports, in every kind of
// grab mode: initgrabber refuses them and says why, so that no size query wraps and no grab
// writes beyond what a query answered.
TEST_F(CorvaneGrabber, GeometriesBeyondTheSizeQueriesAreRefused) {
    struct Geometry {
        int32_t width;
        int32_t height;
    };
    // The frame size, width * height * 4 + 1728, decides. 23171 x 23171 needs 2147582692 bytes,
    // just over the limit of 2147483647. 46341 x 46341 and 65536 x 32768 exceed it in pixels
    // alone; 2147483647 x 1 fits as a pixel count but not in bytes.
    const Geometry refused[] = {{46341, 46341}, {23171, 23171}, {65536, 32768}, {2147483647, 1}};
    std::string trace;
    // The reason is visible only in the trace, since initgrabber answers a bare 0. The sink holds
    // a reference to the local string, so it is removed again before the test ends.
    platform::SetTraceSink([&](std::string_view text) { trace.append(text); });
    for (const int mode : {0, 1, 3, 4, 5, 255}) {
        for (const Geometry& g : refused) {
            const std::string ini = dir.Write(
                "sizes.ini", "[Cam]\nGrabber=Cam\nDevice=corvane\nGUID=0\nGrabBPP=16\nGrabMode=" +
                                 std::to_string(mode) + "\nImgWidth=" + std::to_string(g.width) +
                                 "\nImgHeight=" + std::to_string(g.height) + "\n");
            // Emptied for each geometry, so that a reason left from the previous refusal cannot
            // satisfy the checks.
            trace.clear();
            const int32_t h = initgrabber(-1, ini.c_str(), "Cam");
            EXPECT_EQ(h, 0) << g.width << " x " << g.height << " in GrabMode " << mode;
            // Reached only after the check above has failed; it gives the unexpected grabber back,
            // so that it does not hold the camera during the remaining cases.
            if (h != 0) releasegrabber(h);
            const std::string reason = "of a " + std::to_string(g.width) + " x " +
                                       std::to_string(g.height) + " image needs ";
            EXPECT_NE(trace.find("initgrabber: "), std::string::npos) << trace;
            EXPECT_NE(trace.find(reason), std::string::npos) << trace;
            EXPECT_NE(trace.find(", more than 2147483647\n"), std::string::npos) << trace;
        }
    }
    platform::SetTraceSink(nullptr);

    // The largest square that fits is taken, and every query answers its true size.
    const std::string ini = dir.Write("fits.ini",
                                      "[Cam]\nGrabber=Cam\nDevice=corvane\nGUID=0\nGrabBPP="
                                      "16\nGrabMode=3\nImgWidth=23170\nImgHeight=23170\n");
    const int32_t h = initgrabber(-1, ini.c_str(), "Cam");
    ASSERT_GT(h, 0);
    // Computed in 64 bits, so the expected sizes cannot wrap themselves. 23170 * 23170 is
    // 536848900 pixels, and the frame of 2147397328 bytes stays below the limit by less than
    // 90000.
    const int64_t pixels = int64_t{23170} * 23170;
    // A null buffer turns each export into a size query, so no memory of about two gigabytes is
    // needed here. The values take four bytes a pixel like the frame, but without the header.
    EXPECT_EQ(grabpicture(h, nullptr, -2), pixels * 2);
    EXPECT_EQ(grabframe(h, nullptr, -2, nullptr), pixels * 4 + 1728);
    EXPECT_EQ(grabvalues(h, nullptr, -2), pixels * 4);
    // The close of a connected grabber answers -1 and the release that follows answers 0; -1 is no
    // error here.
    EXPECT_EQ(closegrabber(h), -1);
    EXPECT_EQ(releasegrabber(h), 0);
}

}  // namespace
}  // namespace ulxgrab
