// The board grabbers as an application meets them: each road runs in a child process of its own
// (this program started again, linked against libulxgrab.so), opens its grabbers through the
// exports on the vendor stand-ins, and exits; the parent checks the exit status and what the
// child wrote to stderr, where the library's message boxes go.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "sim/vendor/support/pattern.h"
#include "tests/support/child_process.h"
#include "tests/support/vendor_sim_control.h"
#include "ulxgrab.h"

namespace {

using sim::vendor::PatternByte;
using testsupport::VendorSim;
using Lines = std::vector<std::string>;

// The value is the name of one entry of kRoads or kFailures. RunChild sets it for the program it
// starts again, and RegisterChildRoad reads it there; when it is unset, the process is the parent
// and runs the parameterised tests.
constexpr const char* kRoadVariable = "E2E_BOARD_ROAD";

std::string Lib(const char* file) {
    return std::string(VENDOR_SIM_DIR) + "/" + file;
}

// The stream is a temporary, so it is flushed and closed at the end of this statement, and an Open
// on the next line reads the complete file. An existing file is truncated, which lets a road
// replace its configuration.
void Write(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A caller's section that is its own grabber section.
std::string Section(const std::string& name, const std::string& body) {
    // Section("Itex", "Device=itex\n") gives "[Itex]\nGrabber=Itex\nDevice=itex\n". The body has
    // to end in a newline, since the callers append the next section header directly behind it.
    return "[" + name + "]\nGrabber=" + name + "\n" + body;
}

// A caller's section whose device keys live in a section of their own, so that they may name a
// conf section (or none) without moving initgrabber off the device.
std::string DeviceSection(const std::string& name, const std::string& body) {
    // For the name Two this yields [Two] with Grabber=Two and ConfSection=Two.dev, followed by
    // [Two.dev] with the device keys. A ConfSection inside the body then names a section of the
    // board's own conf file, such as [Two] in sdivpp.ini, and not one of grabber.ini.
    return Section(name, "ConfSection=" + name + ".dev\n") + "[" + name + ".dev]\n" + body;
}

// The file is written whole each time, so one call has to carry every section that a road opens.
// The flag governs the library's message boxes, and with false a road is expected to leave stderr
// empty.
void WriteIni(bool showErrors, const std::string& sections) {
    Write("grabber.ini",
          "[Settings]\nShowErrMsg=" + std::string(showErrors ? "1" : "0") + "\n" + sections);
}

// The roads take a result above 0 as a handle and 0 as a failed open. The ini name is relative, so
// it has to match the one WriteIni uses.
int32_t Open(const char* section) {
    return initgrabber(0, "grabber.ini", section);
}

// Builds the expected 16-bit pixel with the low byte first, to match platform::LoadLE16. The shift
// binds tighter than the bitwise or: bytes 0x34 and 0x12 give 0x1234. The offset counts bytes, not
// pixels.
uint16_t Pattern16(int32_t frame, uint64_t offset) {
    return static_cast<uint16_t>(PatternByte(frame, offset) | PatternByte(frame, offset + 1) << 8);
}

// ---- the roads, each run in a child ----

void ItexRoad() {
    VendorSim sim(Lib("libitxco10.so"));
    sim.Reset();
    sim.Set("width", 512);
    sim.Set("height", 512);
    WriteIni(false, Section("Snap", "Device=itex\nConf=\nGrabBPP=16\nImgWidth=256\n") +
                        Section("Ring", "Device=itex\nGrabMode=1\nGrabBPP=16\n"));
    const int32_t snap = Open("Snap");
    ASSERT_GT(snap, 0);
    // Calls returns the logged calls of one entry with their arguments. Comparing with a list of
    // one element therefore checks the arguments and also that the entry was called exactly once.
    EXPECT_EQ(sim.Calls("itx_load_cnf"), Lines{"itx_load_cnf(./itex.ini)"});
    EXPECT_EQ(getimgwidth(snap), 256);
    EXPECT_EQ(getimgheight(snap), 512);
    std::vector<uint8_t> image(256 * 512 * 2);
    ASSERT_EQ(grabpicture(snap, image.data(), -2), 1);
    // Row 0 alone would also pass with a plain block copy. At x = 0, y = 1 the image byte is 256 *
    // 2 = 512 but the board byte is 512 * 2 = 1024, so rows 1 and 511 show whether the board's row
    // length is used. Columns 0 and 255 cover both ends of a row.
    for (const size_t y : {0, 1, 511}) {
        for (const size_t x : {0, 255}) {
            EXPECT_EQ(platform::LoadLE16(&image[(y * 256 + x) * 2]),
                      Pattern16(0, (y * 512 + x) * 2))
                << "image rows of 256 cut from the board's rows of 512: " << x << "," << y;
        }
    }
    // The exports signal success in different ways: start, stop and close return -1, grabpicture
    // returns 1, releasegrabber returns 0 and initgrabber gives a positive handle. Comparing a
    // result with "not zero" would be wrong for releasegrabber.
    EXPECT_EQ(closegrabber(snap), -1);
    EXPECT_EQ(releasegrabber(snap), 0);

    const int32_t ring = Open("Ring");
    ASSERT_GT(ring, 0);
    EXPECT_EQ(startgrabber(ring), -1);
    // The board's newest frame is 4 while the caller asks for 3, so the grab gives 0. The frame
    // that was fetched and refused still has to go back to the ring, which the single release call
    // with 4 shows.
    sim.Set("newest", 4);
    std::vector<uint8_t> frame(512 * 512 * 2);
    EXPECT_EQ(grabpicture(ring, frame.data(), 3), 0);
    EXPECT_EQ(sim.Calls("itx_host_grab_release"), Lines{"itx_host_grab_release(1,4)"});
    for (int i = 0; i < 3; ++i) {
        // Clearing the buffer keeps the bytes of the previous round from satisfying the check
        // below. The three rounds show that -2 may deliver the same newest frame repeatedly on
        // this board, unlike the falcon ring further down.
        std::fill(frame.begin(), frame.end(), 0);
        EXPECT_EQ(grabpicture(ring, frame.data(), -2), 1) << "the newest every time";
        EXPECT_EQ(frame[1001], PatternByte(4, 1001));
    }
    EXPECT_EQ(grabpicture(ring, frame.data(), 4), 1);
    EXPECT_EQ(stopgrabber(ring), -1);
    EXPECT_EQ(sim.Calls("itx_host_grab_stop"), Lines{"itx_host_grab_stop(1)"});
    EXPECT_EQ(closegrabber(ring), -1);
    EXPECT_EQ(releasegrabber(ring), 0);
}

void VppRoad() {
    VendorSim sim(Lib("libvpx32.so"));
    sim.Reset();
    sim.Set("colours", 256);
    Write("sdivpp.ini", "[DEFAULT]\nMode=1\nWidth1=4\nHeight1=3\nFormat=9\n[Two]\nMode=2\n");
    WriteIni(false, DeviceSection("Vpp", "Device=vpp\nConf=\nConfSection=\n") +
                        DeviceSection("Two", "Device=vpp\nConf=\nConfSection=Two\n"));
    const int32_t h = Open("Vpp");
    ASSERT_GT(h, 0);
    EXPECT_EQ(sim.Calls("VPX_readIniFile"), Lines{"VPX_readIniFile(./sdivpp.ini,DEFAULT)"});
    EXPECT_EQ(getimgwidth(h), 4);
    EXPECT_EQ(getimgheight(h), 3);
    // The image takes 4 * 3 * 3 = 36 bytes and the other 8 are a guard filled with 0xAB. Byte 36,
    // the first of the guard, shows whether the copy ran past the end.
    std::vector<uint8_t> image(4 * 3 * 3 + 8, 0xAB);
    ASSERT_EQ(grabpicture(h, image.data(), -2), 1);
    // Three bytes a pixel, taken 1,064 bytes into the block behind 256 colours, top row first.
    for (size_t i = 0; i < 36; ++i) EXPECT_EQ(image[i], PatternByte(0, i)) << i;
    EXPECT_EQ(image[36], 0xAB) << "no more than the 24-bit image";

    // The order of these grabs matters, because each numbered request is compared with a counter
    // that earlier grabs left behind. The requests for -2 and 1001 stand before the request for 2
    // on purpose: if both of them counted, the counter would already be past 2 and the last grab
    // would be refused.
    EXPECT_EQ(grabpicture(h, image.data(), 0), 1);
    EXPECT_EQ(grabpicture(h, image.data(), 0), 0) << "the counter moved on to 1";
    EXPECT_EQ(grabpicture(h, image.data(), -2), 1);
    EXPECT_EQ(grabpicture(h, image.data(), 1001), 1);
    EXPECT_EQ(grabpicture(h, image.data(), 2), 1) << "neither -2 nor 1001 advanced it";
    EXPECT_EQ(closegrabber(h), -1);
    EXPECT_EQ(releasegrabber(h), 0);

    // Section [Two] of sdivpp.ini gives a mode but no width or height, so the image size reported
    // here is 320 x 240 without any size key having been set.
    const int32_t two = Open("Two");
    ASSERT_GT(two, 0);
    EXPECT_EQ(getimgwidth(two), 320);
    EXPECT_EQ(getimgheight(two), 240);
    // The fill with 0xAB makes the expected zeros meaningful. The grab reports success and the
    // whole buffer comes back as 0, so the caller's buffer is cleared even when no pixel is copied
    // into it.
    std::vector<uint8_t> empty(320 * 240, 0xAB);
    EXPECT_EQ(grabpicture(two, empty.data(), -2), 1);
    EXPECT_EQ(empty, std::vector<uint8_t>(320 * 240, 0)) << "a 0 x 0 grab frame copies nothing";
    // There is no closegrabber before this call, so releasegrabber also has to accept a grabber
    // that is still open.
    EXPECT_EQ(releasegrabber(two), 0);
}

void PcDigRoad() {
    VendorSim sim(Lib("libifcapi.so"));
    sim.Reset();
    sim.Set("width", 32);
    sim.Set("height", 8);
    WriteIni(false, Section("Pcd", "Device=pcdig\nGrabMode=1\nGrabBPP=16\n"));
    const int32_t h = Open("Pcd");
    ASSERT_GT(h, 0);
    EXPECT_EQ(getimgwidth(h), 32);
    EXPECT_EQ(startgrabber(h), -1);
    std::vector<uint8_t> frame(32 * 8 * 2);
    // PatternByte depends on the frame number as well as the offset, so a single byte at 77 is
    // enough to tell frame 7 from its neighbours.
    sim.Set("newest", 7);
    EXPECT_EQ(grabpicture(h, frame.data(), 7), 1);
    EXPECT_EQ(frame[77], PatternByte(7, 77));
    // The ring has moved on to 8, so a request for 7 is refused. The last release names 8, which
    // means the frame is given back to the board although the caller never received it.
    sim.Set("newest", 8);
    EXPECT_EQ(grabpicture(h, frame.data(), 7), 0);
    EXPECT_EQ(sim.Calls("CICamera_GrabReleaseEx").back(), "CICamera_GrabReleaseEx(8)");
    EXPECT_EQ(stopgrabber(h), -1);
    EXPECT_EQ(startgrabber(h), -1);
    // The log spans both starts. Equal argument lists mean that the second start passed the same
    // buffers as the first; the size is asserted beforehand because indexing a shorter vector
    // would be undefined.
    const Lines starts = sim.Calls("CICamera_Grab_HostBufEx");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1], starts[0]) << "the second start reuses the ring";
    EXPECT_EQ(closegrabber(h), -1);
    EXPECT_EQ(releasegrabber(h), 0);
    // The check comes after both closegrabber and releasegrabber, so a single deletion shows that
    // releasing a grabber which is already closed does not delete the module a second time.
    EXPECT_EQ(sim.Calls("IFC_IfxDeleteCaptureModule").size(), 1u);
}

void Fg9800Road() {
    VendorSim sim(Lib("libFGDll.so"));
    sim.Reset();
    WriteIni(false, Section("Fg", "Device=fg9800\nGrabMode=1\nGrabBPP=16\n"));
    const int32_t h = Open("Fg");
    ASSERT_GT(h, 0);
    EXPECT_EQ(getimgwidth(h), 240);
    EXPECT_EQ(getimgheight(h), 320);
    EXPECT_EQ(sim.Calls("NewFg9800"), Lines{"NewFg9800(240,320,-1,0,0)"});
    EXPECT_EQ(startgrabber(h), -1);
    std::vector<uint8_t> frame(240 * 320 * 2);
    // The empty log has to be checked before the first successful grab, since nothing resets the
    // log in between. It shows that 2000 is turned down before the board is asked for an image.
    EXPECT_EQ(grabpicture(h, frame.data(), 2000), 0);
    EXPECT_TRUE(sim.Calls("GetImageFg9800").empty()) << "nothing fetched for 2000";
    EXPECT_EQ(grabpicture(h, frame.data(), 0), 1);
    EXPECT_EQ(frame[5], PatternByte(0, 5));
    EXPECT_EQ(grabpicture(h, frame.data(), -2), 1);
    EXPECT_EQ(stopgrabber(h), -1);
    EXPECT_EQ(closegrabber(h), -1);
    EXPECT_EQ(releasegrabber(h), 0);
    // Close and release have both run by now, and the exact one-line list shows that the board
    // object was deleted once only.
    EXPECT_EQ(sim.Calls("DeleteFg9800"), Lines{"DeleteFg9800(7)"});
}

void HasotecRoad() {
    VendorSim sim(Lib("libFg32Dev.so"));
    sim.Reset();
    // Each section of hasotec.ini changes one aspect: the base port, the position and width of the
    // grab window, or an unusual video size. [DEFAULT] is empty, so what it leaves unset shows the
    // class's own values.
    Write("hasotec.ini",
          "[DEFAULT]\n[Base]\nFGBase=310\n[Window]\nImgX0=8\nGrabWidth=400\n"
          "[Odd]\nVideoXSize=100\nVideoYSize=100\n");
    WriteIni(false, Section("Haso", "Device=hasotec\n") +
                        DeviceSection("Based", "Device=hasotec\nConf=\nConfSection=Base\n") +
                        DeviceSection("Window", "Device=hasotec\nConf=\nConfSection=Window\n") +
                        Section("Live", "Device=hasotec\nGrabMode=1\n") +
                        DeviceSection("Odd", "Device=hasotec\nConf=\nConfSection=Odd\n"));

    const int32_t h = Open("Haso");
    ASSERT_GT(h, 0);
    // Log returns the calls of all entries in the order they were made, where Calls picks out one
    // entry. Comparing the whole list fixes the start-up sequence: an added, dropped or reordered
    // command fails here.
    EXPECT_EQ(sim.Log(),
              (Lines{"open(\\\\.\\Fg32Dev)", "command(0,0,0)", "command(9,0,0)", "command(8,0,0)",
                     "command(37,0,0)", "command(5,32512,128)", "command(8,32512,128)",
                     "command(50,384,288)", "command(51,0,0)", "command(8,0,0)"}));
    EXPECT_EQ(getimgwidth(h), 384);
    EXPECT_EQ(getimgheight(h), 288);
    // The log is emptied so that the next comparison sees only the calls of the grab and not those
    // of the start-up.
    sim.Reset();
    std::vector<uint8_t> image(384 * 288);
    ASSERT_EQ(grabpicture(h, image.data(), -2), 1);
    // The offsets of command 51 are 16-bit values: 65520 is -16 and 65532 is -4. The read counts
    // units of four bytes, so 384 * 288 = 110592 bytes make 27648 units.
    EXPECT_EQ(sim.Log(),
              (Lines{"command(50,384,288)", "command(51,65520,65532)", "command(52,29362,2)",
                     "command(53,29362,2)", "announce(800)", "read(800,27648)"}));
    // Index 110591 is the last byte of the image, so a read that stopped short would show here.
    EXPECT_EQ(image[110591], PatternByte(1, 110591)) << "straight into the caller's buffer";
    EXPECT_EQ(closegrabber(h), -1);
    EXPECT_EQ(sim.Names().back(), "close");
    EXPECT_EQ(releasegrabber(h), 0);

    sim.Reset();
    const int32_t based = Open("Based");
    ASSERT_GT(based, 0);
    // FGBase=310 is read as hexadecimal: 0x310 = 3 * 256 + 16 = 784. The index 1 picks the second
    // command of the start-up, which in the list for [Haso] was command(9,0,0).
    EXPECT_EQ(sim.Calls("command").at(1), "command(9,784,0)");
    EXPECT_EQ(releasegrabber(based), 0);

    sim.Reset();
    const int32_t window = Open("Window");
    ASSERT_GT(window, 0);
    ASSERT_EQ(grabpicture(window, image.data(), -2), 1);
    // Rows in the grab frame are 400 bytes apart while rows in the image are 384 apart, and ImgX0
    // skips 8 bytes. Pixel (0,1) thus comes from 1 * 400 + 8 = 408 and lands at 384; the last
    // column reads 8 + 383 = 391, still inside the row of 400.
    for (const size_t y : {0, 1, 100}) {
        for (const size_t x : {0, 383})
            EXPECT_EQ(image[y * 384 + x], PatternByte(1, y * 400 + 8 + x)) << x << "," << y;
    }
    EXPECT_EQ(releasegrabber(window), 0);

    const int32_t live = Open("Live");
    ASSERT_GT(live, 0);
    EXPECT_EQ(startgrabber(live), -1);
    // Two grabs in a row are needed here, because the port of the second read comes out of the
    // first exchange. The reset removes the commands of opening and starting, so both lists begin
    // with the first grab.
    sim.Reset();
    ASSERT_EQ(grabpicture(live, image.data(), -2), 1);
    ASSERT_EQ(grabpicture(live, image.data(), -2), 1);
    const Lines log = sim.Log();
    const Lines reads = sim.Calls("read");
    const Lines announced = sim.Calls("announce");
    ASSERT_EQ(reads.size(), 2u);
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(reads[0], "read(784,27648)") << "the first frame from the base port";
    // An entry looks like "announce(800)". Dropping the nine characters of "announce(" and the
    // closing bracket leaves size - 10 = 3 characters, "800", which is the port that the second
    // read has to use.
    EXPECT_EQ(reads[1], "read(" + announced[0].substr(9, announced[0].size() - 10) + ",27648)")
        << "the next from the port command 55 returned";
    EXPECT_EQ(releasegrabber(live), 0);

    // A picture of 100 x 100 is 10000 bytes, hence 10000 / 4 = 2500 units in the read. Command 53
    // carries zeros in place of the 29362 and 2 seen for 384 x 288, and commands 50 to 52 do not
    // appear at all.
    const int32_t odd = Open("Odd");
    ASSERT_GT(odd, 0);
    sim.Reset();
    ASSERT_EQ(grabpicture(odd, image.data(), -2), 1);
    EXPECT_EQ(sim.Log(), (Lines{"command(53,0,0)", "announce(800)", "read(800,2500)"}))
        << "no format for a size outside the table";
    EXPECT_EQ(releasegrabber(odd), 0);
}

// The folder of the program, where a ".\" of a conf value points.
std::filesystem::path ProgramFolder() {
    // The link leads to the running executable, whatever the working directory is. A child is
    // started with a temporary folder of its own, so the current directory would be the wrong
    // place to look. The path /proc/self/exe exists on Linux.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

void FalconRoad() {
    VendorSim sim(Lib("libfalcon.so"));
    sim.Reset();
    WriteIni(false, Section("Fields", "Device=falcon\nCaptureMode=2\nImgHeight=240\n") +
                        Section("Seq", "Device=falcon\nGrabMode=1\nImgWidth=16\nImgHeight=4\n") +
                        Section("Live",
                                "Device=falcon\nGrabMode=2\nFreezePict=3\nImgWidth=8\n"
                                "ImgHeight=6\n") +
                        Section("Window", "Device=falcon\nGrabMode=5\nBrightness=300\n"));
    const int32_t fields = Open("Fields");
    ASSERT_GT(fields, 0);
    // The image height is 240, yet 480 lines are requested from the board: CaptureMode=2 doubles
    // the height sent to the library while getimgheight keeps reporting the caller's value.
    EXPECT_EQ(sim.Calls("is_SetImageSize"), Lines{"is_SetImageSize(7,640,480)"});
    EXPECT_EQ(getimgheight(fields), 240);
    EXPECT_EQ(releasegrabber(fields), 0);

    const int32_t seq = Open("Seq");
    ASSERT_GT(seq, 0);
    EXPECT_EQ(startgrabber(seq), -1);
    std::vector<uint8_t> image(16 * 4);
    // The caller counts frames from 0 and the library from 1, so a request for 4 is met by the
    // library's frame 5. With 4 as the newest the request comes one frame too early.
    sim.Set("newest", 4);
    EXPECT_EQ(grabpicture(seq, image.data(), 4), 0) << "4 asks for the library's 5";
    sim.Set("newest", 5);
    ASSERT_EQ(grabpicture(seq, image.data(), 4), 1);
    for (size_t i = 0; i < image.size(); ++i) EXPECT_EQ(image[i], PatternByte(5, i)) << i;
    // Frame 5 has been delivered, so from here on the result depends on whether a repeat is
    // allowed. Both the number 4 and -2 refuse it, -3 accepts it, and -2 works again as soon as
    // the newest frame becomes 6.
    EXPECT_EQ(grabpicture(seq, image.data(), 4), 0) << "not twice";
    EXPECT_EQ(grabpicture(seq, image.data(), -2), 0) << "-2 refuses a repeat";
    EXPECT_EQ(grabpicture(seq, image.data(), -3), 1) << "-3 takes it again";
    sim.Set("newest", 6);
    EXPECT_EQ(grabpicture(seq, image.data(), -2), 1);
    EXPECT_EQ(stopgrabber(seq), -1);
    EXPECT_EQ(closegrabber(seq), -1);
    // One exit belongs to the release of the fields grabber and one to the close just above, since
    // the log has not been reset between them. The check stands before the release of seq.
    EXPECT_EQ(sim.Calls("is_ExitBoard").size(), 2u);
    EXPECT_EQ(releasegrabber(seq), 0);

    sim.Reset();
    const int32_t live = Open("Live");
    ASSERT_GT(live, 0);
    EXPECT_EQ(startgrabber(live), -1) << "not continuous: nothing started";
    EXPECT_TRUE(sim.Calls("is_CaptureVideo").empty());
    // With FreezePict=3 the first three grabs give 0 and the fourth delivers. The results are
    // collected and compared as one list, so a failure prints the whole sequence.
    std::vector<int32_t> results;
    std::vector<uint8_t> field(8 * 6);
    std::vector<uint8_t> first;
    for (int i = 0; i < 7; ++i) {
        // The fill with 0xEE shows what each grab writes. Rows 0 and 5 are later expected to be 0,
        // so those zeros come from the grab and not from the test. The fourth result is copied
        // because the later rounds overwrite the buffer.
        std::fill(field.begin(), field.end(), 0xEE);
        results.push_back(grabpicture(live, field.data(), -2));
        if (i == 3) first = field;
    }
    EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(sim.Calls("is_CaptureVideo").size(), 2u) << "restarts at the 4th and 7th grab";
    ASSERT_EQ(first.size(), 48u);
    for (size_t x = 0; x < 8; ++x) {
        EXPECT_EQ(first[x], 0) << "row 0 left as it came";
        EXPECT_EQ(first[5 * 8 + x], 0) << "the last row left as it came";
        // Each even source row fills a pair of image rows. For k = 0 row 2 goes to rows 1 and 2,
        // for k = 1 row 4 goes to rows 3 and 4; with six rows this leaves the first and the last
        // without a source.
        for (size_t k = 0; k <= 1; ++k) {
            const uint8_t source = PatternByte(0, (2 * k + 2) * 8 + x);
            EXPECT_EQ(first[(2 * k + 1) * 8 + x], source) << k << "," << x;
            EXPECT_EQ(first[(2 * k + 2) * 8 + x], source) << k << "," << x;
        }
    }
    EXPECT_EQ(releasegrabber(live), 0);

    sim.Reset();
    const int32_t window = Open("Window");
    ASSERT_GT(window, 0);
    // Brightness=300 exceeds the range of a byte and reaches the library limited to 255.
    EXPECT_EQ(sim.Calls("is_SetBrightness"), Lines{"is_SetBrightness(7,255)"});
    EXPECT_EQ(releasegrabber(window), 0);
}

void UEyeRoad() {
    VendorSim sim(Lib("libueye_api.so"));
    sim.Reset();
    // The file has to lie in the program's folder, which other running tests may share, so the
    // process id keeps its name unique. It goes into the ini with a leading ".\", which the
    // grabber has to resolve against that folder.
    const std::string name = "ueye-road-" + std::to_string(::getpid()) + ".ini";
    const std::filesystem::path params = ProgramFolder() / name;
    Write(params.string(), "[camera]\n");
    WriteIni(false, Section("Stream", "Device=ueye\nGrabMode=4\nImgWidth=16\nImgHeight=4\n") +
                        Section("Params", "Device=ueye\nParams=.\\" + name + "\nVideoInput=3\n") +
                        Section("Cmd", "Device=ueye\n"));
    const int32_t stream = Open("Stream");
    ASSERT_GT(stream, 0);
    // GrabMode=4 begins capturing while the grabber is being opened, so the road calls no
    // startgrabber and the call is already in the log.
    EXPECT_EQ(sim.Calls("iss_CaptureVideo"), Lines{"iss_CaptureVideo(7,1)"}) << "from initgrabber";
    EXPECT_EQ(sim.Calls("iss_AddToSequence").size(), 8u);
    std::vector<uint8_t> image(16 * 4);
    sim.Set("newest", 3);
    EXPECT_EQ(grabpicture(stream, image.data(), -2), 1);
    EXPECT_EQ(grabpicture(stream, image.data(), -2), 0) << "the same buffer again";
    EXPECT_EQ(stopgrabber(stream), -1);
    EXPECT_EQ(sim.Calls("iss_StopLiveVideo"), Lines{"iss_StopLiveVideo(7,1)"});
    EXPECT_EQ(releasegrabber(stream), 0);

    sim.Reset();
    const int32_t loaded = Open("Params");
    // The file is removed before the assertion, because a failed ASSERT leaves the function at
    // once and would leave the file behind in the program's folder.
    std::filesystem::remove(params);
    ASSERT_GT(loaded, 0);
    // VideoInput=3 stands in the section but no call for it appears: with a parameter file loaded,
    // opening consists of these two calls alone.
    EXPECT_EQ(sim.Log(),
              (Lines{"iss_InitCamera(0,0)", "iss_LoadParameters(7," + params.string() + ")"}))
        << "nothing else is sent";
    EXPECT_EQ(releasegrabber(loaded), 0);

    const int32_t cmd = Open("Cmd");
    ASSERT_GT(cmd, 0);
    struct Exchange {
        const char* command;
        const char* answer;
        int32_t result;
    };
    // Each row is a command, the exact answer text and the result, -1 for accepted and 0 for
    // refused. "WhiteBalance" without a leading sign is refused and comes back in lower case,
    // while the last two rows get the bare error prefix.
    for (const Exchange& e :
         {Exchange{"?mastergain", "!mastergain 50", -1},
          Exchange{":whitebalance", "!whitebalance", -1},
          Exchange{"WhiteBalance", "!ERR whitebalance", 0}, Exchange{"?whitebalance", "!ERR ", 0},
          Exchange{":mastergain x", "!ERR ", 0}}) {
        // The buffer is zeroed anew for every command, so an answer that was never written
        // compares as an empty string and not as the previous answer.
        char answer[2048] = {};
        EXPECT_EQ(sendcommand(cmd, e.command, answer, 0), e.result) << e.command;
        EXPECT_STREQ(answer, e.answer) << e.command;
    }
    EXPECT_EQ(releasegrabber(cmd), 0);
}

void PicassoRoad() {
    VendorSim sim(Lib("libpicasso.so"));
    sim.Reset();
    WriteIni(false, Section("Plain", "Device=picasso\n") +
                        Section("Wide",
                                "Device=picasso\nVideoXSize=16\nVideoYSize=4\nGrabBPP=8\n"
                                "ImgBPP=16\nImgOffset=100\n") +
                        Section("Ring",
                                "Device=picasso\nGrabMode=1\nVideoXSize=16\n"
                                "VideoYSize=4\n"));
    sim.Set("granted", 2);
    const int32_t plain = Open("Plain");
    ASSERT_GT(plain, 0);
    EXPECT_EQ(getimgwidth(plain), 760);
    EXPECT_EQ(getimgheight(plain), 570);
    // Image 1 is made the last one, so the data has to be taken one image size, 760 * 570 = 433200
    // bytes, behind the start of the buffer. A grab that took the start would return image 0 and
    // fail.
    sim.Set("last", 1);
    std::vector<uint8_t> image(760 * 570);
    ASSERT_EQ(grabpicture(plain, image.data(), -2), 1);
    for (const size_t i : {size_t{0}, size_t{1}, size_t{760 * 570 - 1}})
        EXPECT_EQ(image[i], PatternByte(1, i)) << "image 1, one image size after the first";
    EXPECT_EQ(closegrabber(plain), -1);
    EXPECT_EQ(releasegrabber(plain), 0);

    sim.Set("last", 0);
    sim.Set("width", 16);
    sim.Set("height", 4);
    const int32_t wide = Open("Wide");
    ASSERT_GT(wide, 0);
    std::vector<uint8_t> words(16 * 4 * 2);
    ASSERT_EQ(grabpicture(wide, words.data(), -2), 1);
    // Eight-bit pixels are widened to words before ImgOffset is added, so the sum does not wrap: a
    // pixel of 200 becomes 300, where 8-bit arithmetic would give 44.
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(platform::LoadLE16(&words[2 * i]), PatternByte(0, i) + 100) << i;
    EXPECT_EQ(releasegrabber(wide), 0);

    const int32_t ring = Open("Ring");
    ASSERT_GT(ring, 0);
    // The first start fails because the library grants fewer buffers than requested. The second
    // attempt on the same handle shows that a failed start leaves the grabber usable.
    sim.Set("granted", 1);
    EXPECT_EQ(startgrabber(ring), 0) << "one buffer granted of two";
    sim.Set("granted", 2);
    EXPECT_EQ(startgrabber(ring), -1);
    sim.Set("last", 1);
    std::vector<uint8_t> frame(16 * 4);
    ASSERT_EQ(grabpicture(ring, frame.data(), -2), 1);
    EXPECT_EQ(frame[9], PatternByte(1, 9)) << "image k, not the first";
    EXPECT_EQ(grabpicture(ring, frame.data(), -2), 0);
    EXPECT_EQ(stopgrabber(ring), -1);
    EXPECT_EQ(releasegrabber(ring), 0);
}

void EGrabberRoad() {
    VendorSim sim(Lib("libgr4cdll.so"));
    sim.Reset();
    WriteIni(false, Section("Field", "Device=egrabber\nCaptureMode=1\nGrabHeight=288\nAGC=5\n") +
                        Section("NoWindow", "Device=egrabber\nCaptureMode=2\n") +
                        Section("Ring", "Device=egrabber\nGrabMode=1\n"));
    const int32_t field = Open("Field");
    ASSERT_GT(field, 0);
    EXPECT_EQ(sim.Calls("Set_AGC"), Lines{"Set_AGC(1,1,1,0)"});
    std::vector<uint8_t> image(320 * 240);
    ASSERT_EQ(grabpicture(field, image.data(), -2), 1);
    // GrabHeight=288 is halved to 144 lines for each of the two windows, and both receive the same
    // values. The ring further down leaves the first window at zero and uses 288 full lines in the
    // second.
    EXPECT_EQ(sim.Calls("Set_Image"),
              Lines{"Set_Image(1,0,0,320,144,360,144,6,0,0,320,144,360,144,6,1,1,1)"})
        << "both windows one field of 144 lines";
    EXPECT_EQ(image[321], PatternByte(0, 321));
    EXPECT_EQ(releasegrabber(field), 0);

    // The previous grabber did call Set_Image, so without this reset the check for an empty list
    // below would fail for the wrong reason.
    sim.Reset();
    const int32_t noWindow = Open("NoWindow");
    ASSERT_GT(noWindow, 0);
    EXPECT_EQ(grabpicture(noWindow, image.data(), -2), 1);
    EXPECT_TRUE(sim.Calls("Set_Image").empty());
    EXPECT_EQ(sim.Calls("Start_Grabber").size(), 1u);
    EXPECT_EQ(releasegrabber(noWindow), 0);

    sim.Reset();
    const int32_t ring = Open("Ring");
    ASSERT_GT(ring, 0);
    EXPECT_EQ(startgrabber(ring), -1);
    EXPECT_EQ(sim.Calls("Set_Image"),
              Lines{"Set_Image(1,0,0,0,0,0,0,0,0,0,320,240,360,288,6,1,0,0)"});
    EXPECT_EQ(grabpicture(ring, image.data(), -2), 1);
    sim.Set("status", 0x0C);
    EXPECT_EQ(grabpicture(ring, image.data(), -2), 0) << "no frame yet";
    EXPECT_EQ(stopgrabber(ring), -1);
    EXPECT_EQ(releasegrabber(ring), 0);
}

void BitflowRoad() {
    // The two bitflow kinds use different libraries: Ring and Stream are watched through bid,
    // while Wrap, chosen by Device=15, is watched through r2. Both are reset because each keeps a
    // log of its own.
    VendorSim bid(Lib("libbid.so"));
    VendorSim r2(Lib("libR2Wrap.so"));
    bid.Reset();
    r2.Reset();
    WriteIni(false, Section("Ring", "Device=bitflow\nGrabMode=1\n") +
                        Section("Stream", "Device=bitflow\nGrabMode=4\n") +
                        Section("Wrap", "Device=15\nGrabMode=1\nAcqModulo=1\nGrabBPP=16\n"));
    const int32_t ring = Open("Ring");
    ASSERT_GT(ring, 0);
    EXPECT_EQ(startgrabber(ring), -1);
    std::vector<uint8_t> image(240 * 320 * 2);
    // Frame 11 is refused for a request of 12 and stays in the ring, so the following request for
    // 11 can still get it. This differs from the itex and pcdig rings, where a refused frame is
    // released.
    bid.Set("frame", 11);
    EXPECT_EQ(grabpicture(ring, image.data(), 12), 0) << "frame 11 waits";
    EXPECT_EQ(grabpicture(ring, image.data(), 11), 1);
    EXPECT_EQ(bid.Calls("BiCirWaitDoneFrame").back(), "BiCirWaitDoneFrame(5,-1,was2)")
        << "the refused frame stayed filled";
    EXPECT_EQ(image[77], PatternByte(11, 77));
    EXPECT_EQ(grabpicture(ring, image.data(), -2), 1);
    EXPECT_EQ(bid.Calls("BiCirWaitDoneFrame").back(), "BiCirWaitDoneFrame(5,-1,was0)")
        << "a delivered frame is given back";
    EXPECT_EQ(stopgrabber(ring), -1);
    EXPECT_EQ(closegrabber(ring), -1);
    EXPECT_EQ(releasegrabber(ring), 0);

    // Stream is never started or stopped by the road. Opening it issues the control call with 0
    // and closing it the one with 1, so capture is bound to the life of the grabber.
    bid.Reset();
    const int32_t stream = Open("Stream");
    ASSERT_GT(stream, 0);
    EXPECT_EQ(bid.Calls("BiCirControl"), Lines{"BiCirControl(5,0,128)"}) << "from initgrabber";
    EXPECT_EQ(grabpicture(stream, image.data(), -2), 1);
    EXPECT_EQ(closegrabber(stream), -1);
    EXPECT_EQ(bid.Calls("BiCirControl").back(), "BiCirControl(5,1,128)");
    EXPECT_EQ(releasegrabber(stream), 0);

    // The library's frame is made much smaller than the image buffer of 240 * 320 * 2 = 153600
    // bytes. After the fill with 0xAB, the grab has to write 1000 pattern bytes and clear the
    // remaining 152600.
    r2.Set("frame_size", 1000);
    const int32_t wrap = Open("Wrap");
    ASSERT_GT(wrap, 0);
    EXPECT_EQ(startgrabber(wrap), -1);
    std::fill(image.begin(), image.end(), 0xAB);
    ASSERT_EQ(grabpicture(wrap, image.data(), -2), 1);
    // ASSERT is used in these loops so that the first wrong byte ends the road; EXPECT could
    // report more than a hundred thousand failures.
    for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(image[i], PatternByte(0, i)) << i;
    for (size_t i = 1000; i < image.size(); ++i)
        ASSERT_EQ(image[i], 0) << "nothing of the block, nothing beyond the frame: " << i;
    EXPECT_EQ(stopgrabber(wrap), -1);
    EXPECT_EQ(closegrabber(wrap), -1);
    EXPECT_EQ(releasegrabber(wrap), 0);
}

// Two grabbers of one kind at once: each loads the library again.
void TwoGrabbersRoad() {
    VendorSim sim(Lib("libitxco10.so"));
    sim.Reset();
    WriteIni(false, Section("Itex", "Device=itex\nGrabBPP=16\n"));
    const int32_t first = Open("Itex");
    const int32_t second = Open("Itex");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    std::vector<uint8_t> image(256 * 256 * 2);
    EXPECT_EQ(grabpicture(first, image.data(), -2), 1);
    EXPECT_EQ(grabpicture(second, image.data(), -2), 1);
    // Neither grabber was closed, so each release has to shut down its own board. The second
    // release still has to work after the first one has removed its board, which is why both
    // removals are counted at the end.
    EXPECT_EQ(releasegrabber(first), 0);
    EXPECT_EQ(releasegrabber(second), 0);
    EXPECT_EQ(sim.Calls("itx_load_cnf").size(), 2u);
    EXPECT_EQ(sim.Calls("itx_remove_sys").size(), 2u) << "each closes at destruction";
}

// No library of any board: every kind fails quietly and the process exits cleanly.
void NothingPresentRoad() {
    // Messages are switched off here, because the parent expects nothing on stderr from any road,
    // including this one where every open fails.
    WriteIni(false, Section("Itex", "Device=itex\n") + Section("Vpp", "Device=vpp\n") +
                        Section("Pcd", "Device=pcdig\n") + Section("Fg", "Device=fg9800\n") +
                        Section("Haso", "Device=hasotec\n") + Section("Falcon", "Device=falcon\n") +
                        Section("UEye", "Device=ueye\n") + Section("Pcss", "Device=picasso\n") +
                        Section("Egrb", "Device=egrabber\n") + Section("Btf", "Device=bitflow\n") +
                        Section("Btf45", "Device=15\n"));
    for (const char* section :
         {"Itex", "Vpp", "Pcd", "Fg", "Haso", "Falcon", "UEye", "Pcss", "Egrb", "Btf", "Btf45"})
        EXPECT_EQ(Open(section), 0) << section;
}

// ---- the failure table ----

// Present: every stand-in; Lacking: the copies without one entry; WithoutCid: bid.dll alone.
enum class Libraries { Present, Lacking, WithoutCid, None };
// Tells RunFailure which export's result is compared. Every action except Init needs the grabber
// to open successfully first.
enum class Action { Init, Start, Grab, StartAndGrab, Close };

struct FailureCase {
    const char* name;
    Libraries libraries;
    const char* section;
    // It is null when no result has to be forced; setup is then null as well and RunFailure skips
    // both.
    const char* library;  // the stand-in whose results are set
    // A plain function pointer keeps the table simple, and lambdas without captures convert to it.
    // The values in a row therefore have to be constants.
    void (*setup)(VendorSim&);
    Action action;
    int32_t expected;        // initgrabber's handle counted as 1, or the export's result
    bool show;               // [Settings] ShowErrMsg
    const char* stderrText;  // what the child writes to stderr, exactly
};

#define RESULT(entry, value) [](VendorSim& s) { s.SetResult(entry, value); }
#define SETTING(name, value) [](VendorSim& s) { s.Set(name, value); }

// Expected when a library cannot be found or lacks an entry.
const char* const kDllInit = "[ulxgrab] Grabber: DLLInit failed\n";
// Expected when the board refuses to open after its library has loaded. The hasotec board gives
// this message even when its driver is absent.
const char* const kInitGrabber = "[ulxgrab] Grabber: InitGrabber failed\n";

// The names become test names and the value of the road variable, so they have to be unique, also
// against kRoads, and consist of letters, digits and underscores. Some rows expect text although
// show is false: those messages appear whatever ShowErrMsg says, while the general InitGrabber
// line stays away.
const FailureCase kFailures[] = {
    {"itex_absent", Libraries::None, "Device=itex", nullptr, nullptr, Action::Init, 0, true,
     kDllInit},
    {"itex_absent_quiet", Libraries::None, "Device=itex", nullptr, nullptr, Action::Init, 0, false,
     ""},
    {"vpp_absent", Libraries::None, "Device=vpp", nullptr, nullptr, Action::Init, 0, true,
     kDllInit},
    {"pcdig_absent", Libraries::None, "Device=pcdig", nullptr, nullptr, Action::Init, 0, true,
     kDllInit},
    {"fg9800_absent", Libraries::None, "Device=fg9800", nullptr, nullptr, Action::Init, 0, true,
     kDllInit},
    {"itex_lacking_an_entry", Libraries::Lacking, "Device=itex", nullptr, nullptr, Action::Init, 0,
     true, kDllInit},
    {"vpp_lacking_an_entry", Libraries::Lacking, "Device=vpp", nullptr, nullptr, Action::Init, 0,
     true, kDllInit},
    {"pcdig_lacking_an_entry", Libraries::Lacking, "Device=pcdig", nullptr, nullptr, Action::Init,
     0, true, kDllInit},
    {"fg9800_lacking_an_entry", Libraries::Lacking, "Device=fg9800", nullptr, nullptr, Action::Init,
     0, true, kDllInit},
    {"itx_init_sys_fails", Libraries::Present, "Device=itex", "libitxco10.so",
     RESULT("itx_init_sys", 1), Action::Init, 0, true, kInitGrabber},
    {"icp_get_slot0_nil", Libraries::Present, "Device=itex", "libitxco10.so",
     RESULT("icp_get_slot0", 0), Action::Init, 0, true, kInitGrabber},
    {"vpx_prepare_fails", Libraries::Present, "Device=vpp", "libvpx32.so", RESULT("VPX_prepare", 2),
     Action::Init, 0, true, kInitGrabber},
    {"ifc_module_nil", Libraries::Present, "Device=pcdig", "libifcapi.so",
     RESULT("IFC_IfxCreateCaptureModule", 0), Action::Init, 0, true, kInitGrabber},
    {"new_fg9800_fails", Libraries::Present, "Device=fg9800", "libFGDll.so", RESULT("NewFg9800", 3),
     Action::Init, 0, true, kInitGrabber},
    {"init_fg9800_zero", Libraries::Present, "Device=fg9800", "libFGDll.so",
     RESULT("InitFg9800", 0), Action::Init, 0, true, kInitGrabber},
    {"hasotec_driver_absent", Libraries::None, "Device=hasotec", nullptr, nullptr, Action::Init, 0,
     true, kInitGrabber},
    {"hasotec_command_8_fails", Libraries::Present, "Device=hasotec", "libFg32Dev.so",
     RESULT("command8", 0), Action::Init, 0, true, kInitGrabber},
    {"vpp_init_fails_harmlessly", Libraries::Present, "Device=vpp", "libvpx32.so",
     RESULT("VPP_init", 4), Action::Init, 1, true, ""},
    {"hasotec_block_read_fails", Libraries::Present, "Device=hasotec", "libFg32Dev.so",
     RESULT("read", 0), Action::Grab, 0, true, ""},
    {"pcdig_seq_snap_zero", Libraries::Present, "Device=pcdig\nGrabBPP=16", "libifcapi.so",
     RESULT("CICamera_SeqSnap", 0), Action::Grab, 0, true, ""},
    {"pcdig_negative_wait", Libraries::Present, "Device=pcdig\nGrabMode=1\nGrabBPP=16",
     "libifcapi.so", RESULT("CICamera_GrabWaitFrameEx", -1), Action::StartAndGrab, 0, true, ""},
    {"vpp_closedown_fails", Libraries::Present, "Device=vpp", "libvpx32.so",
     RESULT("VPP_closedown", 1), Action::Close, 0, true, ""},
    {"itx_remove_sys_fails_silently", Libraries::Present, "Device=itex", "libitxco10.so",
     RESULT("itx_remove_sys", 1), Action::Close, -1, true, ""},
    {"falcon_absent", Libraries::None, "Device=falcon", nullptr, nullptr, Action::Init, 0, true,
     kDllInit},
    {"ueye_absent", Libraries::None, "Device=ueye", nullptr, nullptr, Action::Init, 0, true,
     kDllInit},
    {"picasso_absent", Libraries::None, "Device=picasso", nullptr, nullptr, Action::Init, 0, true,
     kDllInit},
    {"egrabber_absent", Libraries::None, "Device=egrabber", nullptr, nullptr, Action::Init, 0, true,
     kDllInit},
    {"bitflow_absent", Libraries::None, "Device=bitflow", nullptr, nullptr, Action::Init, 0, true,
     kDllInit},
    {"bitflow45_absent", Libraries::None, "Device=15", nullptr, nullptr, Action::Init, 0, true,
     kDllInit},
    {"bitflow_absent_quiet", Libraries::None, "Device=bitflow", nullptr, nullptr, Action::Init, 0,
     false, ""},
    {"bid_without_cid", Libraries::WithoutCid, "Device=bitflow", nullptr, nullptr, Action::Init, 0,
     true, kDllInit},
    {"falcon_without_freeze", Libraries::Lacking, "Device=falcon", nullptr, nullptr, Action::Init,
     0, true, kDllInit},
    {"r2wrap_without_snap", Libraries::Lacking, "Device=15", nullptr, nullptr, Action::Init, 0,
     true, kDllInit},
    {"picasso_without_version", Libraries::Lacking, "Device=picasso", nullptr, nullptr,
     Action::Init, 0, true, kDllInit},
    {"falcon_init_board_fails", Libraries::Present, "Device=falcon", "libfalcon.so",
     RESULT("is_InitBoard", 1), Action::Init, 0, true, kInitGrabber},
    {"ueye_init_camera_fails", Libraries::Present, "Device=ueye", "libueye_api.so",
     RESULT("iss_InitCamera", 1), Action::Init, 0, true, kInitGrabber},
    {"picasso_open_fails_silently", Libraries::Present, "Device=picasso", "libpicasso.so",
     RESULT("PcssOpen", 0x101), Action::Init, 0, true, kInitGrabber},
    {"egrabber_no_device", Libraries::Present, "Device=egrabber", "libgr4cdll.so",
     SETTING("devices", 0), Action::Init, 0, true, kInitGrabber},
    {"init_r2_brd_fails", Libraries::Present, "Device=15", "libR2Wrap.so", RESULT("InitR2Brd", 1),
     Action::Init, 0, true,
     "[ulxgrab] Could not open board.\n[ulxgrab] Grabber: InitGrabber failed\n"},
    {"inquire_brd_fails", Libraries::Present, "Device=15", "libR2Wrap.so", RESULT("InquireBrd", 1),
     Action::Init, 0, true, "[ulxgrab] Error InquireBrd.\n[ulxgrab] Grabber: InitGrabber failed\n"},
    {"r2_bad_camera_file_always_shown", Libraries::Present, "Device=15\nConf=missing.cam", nullptr,
     nullptr, Action::Init, 0, false, "[ulxgrab] Could not open board.\n"},
    {"picasso_set_vga_fails", Libraries::Present, "Device=picasso", "libpicasso.so",
     RESULT("func314", 0x105), Action::Init, 0, true,
     "[ulxgrab] PCSSF_SET_VGA err 5 : dev 3 : en 0\n[ulxgrab] Grabber: InitGrabber failed\n"},
    {"egrabber_contrast_unknown_value", Libraries::Present, "Device=egrabber", "libgr4cdll.so",
     RESULT("Set_Contrast", 5), Action::Init, 1, false,
     "[ulxgrab] eGrabber: unknown paramter value\t_e4_Set_Contrast\n"},
    {"egrabber_contrast_code_20", Libraries::Present, "Device=egrabber", "libgr4cdll.so",
     RESULT("Set_Contrast", 20), Action::Init, 1, false,
     "[ulxgrab] eGrabber: unknown error code#9_e4_Set_Contrast\n"},
    {"aq_start_r2_brd_fails", Libraries::Present, "Device=15\nGrabMode=1", "libR2Wrap.so",
     RESULT("AqStartR2Brd", 1), Action::Start, 0, false, "[ulxgrab] Error AqSetupR2Brd.\n"},
    {"bitflow_frame_wait_fails", Libraries::Present, "Device=bitflow\nGrabMode=1", "libbid.so",
     RESULT("BiCirWaitDoneFrame", 1), Action::StartAndGrab, 0, true, ""},
    {"grab_r2_brd_fails", Libraries::Present, "Device=15\nGrabMode=1", "libR2Wrap.so",
     RESULT("GrabR2Brd", 1), Action::StartAndGrab, 0, true, ""},
    {"is_exit_board_fails", Libraries::Present, "Device=falcon", "libfalcon.so",
     RESULT("is_ExitBoard", 1), Action::Close, 0, true, ""},
    {"pcss_close_fails", Libraries::Present, "Device=picasso", "libpicasso.so",
     RESULT("PcssClose", 1), Action::Close, 0, true, ""},
};

void RunFailure(const FailureCase& c) {
    std::unique_ptr<VendorSim> sim;
    if (c.library) {
        sim = std::make_unique<VendorSim>(Lib(c.library));
        sim->Reset();
        // The failure is arranged before the grabber is opened, since most rows fail inside
        // initgrabber. For the later actions the forced result has to leave the opening itself
        // intact.
        c.setup(*sim);
    }
    // The conf section asks for boxes, which none of these classes shows.
    WriteIni(c.show, Section("Cam", std::string(c.section) + "\nShowErrMsg=1\n"));
    const int32_t h = Open("Cam");
    if (c.action == Action::Init) {
        // The number of a handle is not part of the contract, so any positive handle counts as 1
        // for comparison with the table.
        EXPECT_EQ(h > 0 ? 1 : 0, c.expected);
    } else {
        ASSERT_GT(h, 0);
        // 1 << 20 is 1,048,576 bytes, twice the largest image used by the roads, 512 * 512 * 2 =
        // 524,288. The same buffer thus serves any board in the table.
        std::vector<uint8_t> buffer(1 << 20);
        if (c.action == Action::StartAndGrab) {
            EXPECT_EQ(startgrabber(h), -1);
        }
        if (c.action == Action::Start) {
            EXPECT_EQ(startgrabber(h), c.expected);
        } else if (c.action == Action::Close) {
            EXPECT_EQ(closegrabber(h), c.expected);
        } else {
            EXPECT_EQ(grabpicture(h, buffer.data(), -2), c.expected);
        }
    }
    // A grabber is released after every action, also when closing it has just reported a failure;
    // the release has to return 0 even then.
    if (h > 0) {
        EXPECT_EQ(releasegrabber(h), 0);
    }
}

// ---- children and parents ----

struct Road {
    // The same text selects the road in the child, names the test in the parent and ends the name
    // of the temporary folder.
    const char* name;
    void (*run)();
    Libraries libraries;
};

const Road kRoads[] = {
    {"Itex", ItexRoad, Libraries::Present},
    {"Vpp", VppRoad, Libraries::Present},
    {"PcDig", PcDigRoad, Libraries::Present},
    {"Fg9800", Fg9800Road, Libraries::Present},
    {"Hasotec", HasotecRoad, Libraries::Present},
    {"Falcon", FalconRoad, Libraries::Present},
    {"UEye", UEyeRoad, Libraries::Present},
    {"Picasso", PicassoRoad, Libraries::Present},
    {"EGrabber", EGrabberRoad, Libraries::Present},
    {"Bitflow", BitflowRoad, Libraries::Present},
    {"TwoGrabbersOfOneKind", TwoGrabbersRoad, Libraries::Present},
    {"NothingPresent", NothingPresentRoad, Libraries::None},
};

// Wraps a function as a test so that it can be registered at run time under a name read from the
// environment. The framework creates the object through the factory given to RegisterTest and
// deletes it after the run.
class ChildRoad : public ::testing::Test {
  public:
    explicit ChildRoad(std::function<void()> body) : body_(std::move(body)) {}
    void TestBody() override { body_(); }

  private:
    std::function<void()> body_;
};

// In a child: registers the one road it was started for.
bool RegisterChildRoad() {
    const char* wanted = std::getenv(kRoadVariable);
    if (!wanted) return false;
    std::function<void()> body;
    for (const Road& road : kRoads)
        if (std::strcmp(road.name, wanted) == 0) body = road.run;
    // The capture by reference stays valid because the rows of kFailures live as long as the
    // program. The function is only stored here and runs later, inside RUN_ALL_TESTS.
    for (const FailureCase& c : kFailures)
        if (std::strcmp(c.name, wanted) == 0) body = [&c] { RunFailure(c); };
    if (!body) return false;
    ::testing::RegisterTest("Child", wanted, nullptr, nullptr, __FILE__, __LINE__,
                            [body]() -> ::testing::Test* { return new ChildRoad(body); });
    ::testing::GTEST_FLAG(filter) = std::string("Child.") + wanted;
    // The filter just set, Child.Itex for example, is what keeps the child from running the
    // parameterised tests too, which are part of the same program and would start further
    // children.
    return true;
}

testsupport::ChildResult RunChild(const std::string& road, Libraries libraries) {
    // Process id and road name together keep the folders of parallel runs apart, so that no child
    // reads the grabber.ini of another.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("ulxgrab-boards-" + std::to_string(::getpid()) + "-" + road);
    std::filesystem::create_directories(folder);
    // An empty folder stands for a machine without the libraries.
    const std::string path =
        libraries == Libraries::Present      ? std::string(VENDOR_SIM_DIR)
        : libraries == Libraries::Lacking    ? std::string(VENDOR_SIM_DIR) + "/lacking"
        : libraries == Libraries::WithoutCid ? std::string(VENDOR_SIM_DIR) + "/without-cid"
                                             : (folder / "none").string();
    std::filesystem::create_directories(folder / "none");
    // The child gets its road and its library search path through the environment and the fresh
    // folder as an argument. The result is kept until the folder has been removed.
    auto result = testsupport::RunSelf(
        {{kRoadVariable, road}, {"ULX_LIBRARY_PATH", path}, {"CORVANE_SIM", ""}}, folder.string());
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // hide the outcome of the child.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Road. Without it, a failing parameter would be printed as raw bytes.
void PrintTo(const Road& road, std::ostream* out) {
    *out << road.name;
}
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class BoardRoads : public ::testing::TestWithParam<Road> {};

TEST_P(BoardRoads, RunInAnApplicationAndExitCleanly) {
    const auto result = RunChild(GetParam().name, GetParam().libraries);
    // A failed expectation in the child makes its RUN_ALL_TESTS return 1, which arrives here as
    // the exit code. The child's own output is attached, because that is where the failing line of
    // the road is named.
    EXPECT_EQ(result.exitCode, 0) << "signal " << result.signal << "\n" << result.out;
    EXPECT_EQ(result.errors, "") << "no message box on these roads";
}

// The generator replaces the default index with the entry's name, giving tests such as
// Each/BoardRoads.RunInAnApplicationAndExitCleanly/Itex that can be filtered by board.
INSTANTIATE_TEST_SUITE_P(Each, BoardRoads, ::testing::ValuesIn(kRoads),
                         [](const auto& info) { return std::string(info.param.name); });

class BoardFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(BoardFailures, GiveTheirResultAndOnlyTheirMessage) {
    const auto result = RunChild(GetParam().name, GetParam().libraries);
    EXPECT_EQ(result.exitCode, 0) << "signal " << result.signal << "\n" << result.out;
    // The comparison is exact, so a missing message, an extra one and a wrong order all fail. The
    // child's own checks cover only the results of the exports.
    EXPECT_EQ(result.errors, GetParam().stderrText);
}

INSTANTIATE_TEST_SUITE_P(Table, BoardFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // This has to follow InitGoogleTest, which reads the command line and could otherwise
    // overwrite the filter, and precede RUN_ALL_TESTS, since tests have to be registered before
    // the run. In the parent it changes nothing.
    RegisterChildRoad();
    return RUN_ALL_TESTS();
}
