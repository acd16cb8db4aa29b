// The simulation grabber through its TGrabber operations: sequence lists, folder scans, the image
// selector, test patterns, headers, and what it does with files it cannot read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "grabber/core/grabber_types.h"
#include "grabber/core/ld_qel.h"
#include "grabber/devices/simul/o_grabber_simul.h"
#include "grabber/files/o_ulx_acs.h"
#include "grabber/util/native_path.h"
#include "platform/bytes.h"
#include "platform/dynlib.h"
#include "platform/trace.h"
#include "protocol/ulx_header.h"
#include "tests/grabber/simul_support.h"
#include "tests/grabber/test_support.h"
#include "tests/support/thermogram_writer.h"

namespace ulxgrab {
namespace {

namespace ulx = corvane::ulx;
using corvane::kHeaderVersion744;
using corvane::kHeaderVersionUlx;
using test::TempDir;
using test::TestPixels;
using test::ThermogramImage;

constexpr uint16_t kW = 8, kH = 4;
// 8 * 4 pixels of two bytes: 64 bytes.
constexpr size_t kImageBytes = size_t{kW} * kH * 2;
// Bytes behind the configured image that no grab may touch.
constexpr size_t kGuard = 256;
// Marks bytes that a grab has not written, both in the guard and in the image itself.
constexpr uint8_t kFill = 0xA5;

using test::PixelBytes;

// The bytes a grab should deliver for an image made by Image with the same seed and size, so a
// test can name an image by its seed alone.
std::vector<uint8_t> Expected(uint16_t seed, uint16_t w = kW, uint16_t h = kH) {
    return test::SeedPixels(seed, w, h);
}

// The entry version decides which header the image carries: HeadersOfTheGrabbedImages reads back
// 1728 bytes for kHeaderVersionUlx and 744 for kHeaderVersion744.
ThermogramImage Image(uint32_t ident, uint16_t seed, uint32_t entryVersion = kHeaderVersionUlx,
                      uint16_t w = kW, uint16_t h = kH) {
    return test::SeedImage(ident, seed, w, h, entryVersion);
}

// Fixture for replay tests. A test writes thermograms into the seq folder, describes them with
// WriteList, starts a grabber with Open and compares what Grab returns. Files must be there before
// Open when the folder is scanned, since the scan has already set SeqCount and FileList when Open
// returns.
class Simul : public ::testing::Test {
  protected:
    void SetUp() override {
        UnloadQel();
        std::filesystem::create_directory(dir.File("seq"));
    }
    void TearDown() override { UnloadQel(); }

    // A file of the sequence folder holding the images.
    std::string WriteFile(const std::string& name, std::vector<ThermogramImage> images) {
        const std::string path = folder + name;
        EXPECT_TRUE(test::WriteThermogram(path, std::move(images)));
        return path;
    }
    // A one-image file whose pixels are TestPixels(kW, kH, seed).
    std::string WriteFile(const std::string& name, uint16_t seed) {
        return WriteFile(name, {Image(1, seed)});
    }

    // A sequence list of the folder with the given keys (Delay 0 unless they set it).
    std::string WriteList(const std::string& sequenceKeys, const std::string& files = "") {
        // Without a Delay key the list would get the default of 500, so 0 is added unless the
        // given keys contain that word. The keys need a closing line break, because the [Files]
        // header follows them directly.
        return dir.Write("grabseq.ini",
                         "[Sequence]\nFolder=" + folder + "\n" + sequenceKeys +
                             (sequenceKeys.find("Delay") == std::string::npos ? "Delay=0\n" : "") +
                             "[Files]\n" + files);
    }

    // A simulation grabber of section Cam of a grabber ini file, initialised as initgrabber
    // does it; a 16-bit image of kW x kH unless `keys` say otherwise.
    TGrabberSimul& Open(const std::string& list,
                        const std::string& keys = "GrabBPP=16\nImgWidth=8\nImgHeight=4\n") {
        // IniPath and IniSection must be set before DLLInit, which reads the configuration through
        // them. Every call replaces the previous grabber, so a reference returned by an earlier
        // Open is dangling afterwards.
        ini = dir.Write("grab.ini", "[Cam]\nDevice=simul\nSimulList=" + list + "\n" + keys);
        grabber = std::make_unique<TGrabberSimul>();
        grabber->IniPath = ini;
        grabber->IniSection = "Cam";
        EXPECT_TRUE(grabber->DLLInit());
        EXPECT_TRUE(grabber->InitGrabber(0));
        return *grabber;
    }

    // One grab into a buffer of the configured size with a guard behind it, which must stay.
    std::vector<uint8_t> Grab(bool& ok, bool snap = false) {
        // Sized by the grabber's own settings and not by the file, so an image larger than
        // configured would run into the guard and be noticed.
        const auto size = static_cast<size_t>(grabber->PipelineBufferSize());
        std::vector<uint8_t> buffer(size + kGuard, kFill);
        ok = snap ? grabber->SnapPicture(buffer.data()) : grabber->GrabPicture(buffer.data(), -2);
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end(),
                                [](uint8_t b) { return b == kFill; }))
            << "written past the configured image";
        // Drops the guard, so that the result can be compared directly with Expected.
        buffer.resize(size);
        return buffer;
    }
    // For grabs that must succeed; tests of failing entries use the overload that hands back the
    // result.
    std::vector<uint8_t> Grab() {
        bool ok = false;
        auto buffer = Grab(ok);
        EXPECT_TRUE(ok);
        return buffer;
    }

    test::ScopedEnv noLibraries{"ULX_LIBRARY_PATH", std::nullopt};
    TempDir dir;
    // Uses dir and therefore has to be declared after it. The closing slash lets file names be
    // appended as they are, and SetUp creates the directory itself.
    const std::string folder = dir.File("seq") + "/";
    std::string ini;
    // Declared last and so destroyed first, while the folder and the environment setting are still
    // in place.
    std::unique_ptr<TGrabberSimul> grabber;
};

TEST_F(Simul, ConstructionAndFactory) {
    // The constructor sets its own geometry and depth, 256 x 256 at 16 bits, in place of the base
    // class's 8 bits. Reading the settings replaces these values again, as later tests show.
    const TGrabberSimul g;
    EXPECT_EQ(g.ImgWidth, 256);
    EXPECT_EQ(g.ImgHeight, 256);
    EXPECT_EQ(g.ImgBPP, 16);
    EXPECT_EQ(g.GrabBPP, 16);
    EXPECT_EQ(g.DeviceKind, 0);
    EXPECT_EQ(g.SeqCount, 0);
    const auto made = CreateGrabber(ParseGrabberType("Simul"));
    // The factory returns a base class pointer, so the cast is what proves the type. The name is
    // matched although it is written "Simul" here and "simul" in the ini files.
    EXPECT_NE(dynamic_cast<TGrabberSimul*>(made.get()), nullptr);
    EXPECT_EQ(made->DeviceKind, 0);
}

TEST_F(Simul, EmptyConfNamesTheClassFileAndSectionDefault) {
    // The keys are present but have no value. That differs from the base settings test with
    // missing keys, where Conf becomes the ini file's own path.
    ini = dir.Write("grab.ini", "[Cam]\nConf=\nConfSection=\nGrabMode=1\n");
    TGrabberSimul g;
    g.IniPath = ini;
    g.IniSection = "Cam";
    EXPECT_TRUE(g.DLLInit());
    EXPECT_TRUE(g.DLLLoaded);
    EXPECT_EQ(g.Conf, "./simul.ini");
    EXPECT_EQ(g.ConfSection, "DEFAULT");
    EXPECT_EQ(g.GrabMode, 1);
}

TEST_F(Simul, ThreeFilesPlayInOrderAndWrap) {
    WriteFile("a.ulx", 10);
    WriteFile("b.ulx", 20);
    WriteFile("c.ulx", 30);
    // SeqCount=2 is the index of the last entry, so three files play.
    TGrabberSimul& g = Open(WriteList("SeqCount=2\n", "S0=a.ulx\nS1=b.ulx\nS2=c.ulx\n"));
    EXPECT_EQ(g.SeqCount, 2);
    EXPECT_EQ(g.SeqEnd, 2);
    EXPECT_EQ(g.SeqDelay, 0);
    const uint16_t order[] = {10, 20, 30, 10, 20, 30, 10};
    for (size_t i = 0; i < std::size(order); ++i) {
        // Read before the grab, because a successful GrabPicture moves on to the next entry; i % 3
        // gives 0, 1, 2, 0 and so on.
        EXPECT_EQ(g.GetSeqPos(), static_cast<int32_t>(i % 3));
        EXPECT_EQ(Grab(), Expected(order[i])) << "grab " << i;
    }
}

TEST_F(Simul, TheListHoldsSeqCountPlusOneEntriesAndSkipsWhatItCannotRead) {
    WriteFile("a.ulx", 10);
    WriteFile("c.ulx", 30);
    dir.Write("seq/broken.ulx", std::string(600, '\x7F'));
    // S1 names no file, S2 a broken one, S3 is not in the list: the cycle has four entries.
    TGrabberSimul& g = Open(WriteList("SeqCount=3\n", "S0=a.ulx\nS1=missing.ulx\nS2=broken.ulx\n"));
    EXPECT_EQ(g.FileList.size(), 4u);
    EXPECT_EQ(g.SeqEnd, 3);
    std::string name = "x";
    g.GetSeqFile(2, name);
    EXPECT_EQ(name, "broken.ulx");
    g.GetSeqFile(3, name);
    EXPECT_EQ(name, "");
    // Position 3 equals SeqCount and is not taken, although FileList has an entry 3; the position
    // still reads 0.
    g.SetSeqPos(3);
    EXPECT_EQ(g.GetSeqPos(), 0);

    bool ok = true;
    EXPECT_EQ(Grab(), Expected(10));
    // Entries 1 to 3 fail one after the other, and the position after them is 2, 3 and, wrapped
    // around, 0. The grab after the loop therefore delivers entry 0 again.
    for (int entry = 1; entry <= 3; ++entry) {
        Grab(ok);
        EXPECT_FALSE(ok) << "entry " << entry;
        // The entry is passed over, not tried again.
        EXPECT_EQ(g.GetSeqPos(), (entry + 1) % 4) << "entry " << entry;
    }
    EXPECT_EQ(Grab(), Expected(10));
    // The existence test comes first: no container was made for the missing name.
    EXPECT_FALSE(std::filesystem::exists(folder + "missing.ulx"));
}

TEST_F(Simul, BarAndNumberSelectAnImageOfAMultiImageFile) {
    // Identifiers and places in the file agree, so "|3" means the third image by either count.
    // That image carries the shorter header, which must not disturb the selection.
    WriteFile("multi.ulx", {Image(1, 1), Image(2, 2), Image(3, 3, kHeaderVersion744), Image(4, 4)});
    struct Case {
        const char* entry;
        uint16_t seed;
    };
    // Numbers that select nothing fall back to the first image: 0, 99, a word, or no bar.
    const Case cases[] = {
        {"multi.ulx|3", 3}, {"multi.ulx|2", 2},  {"multi.ulx|0", 1},
        {"multi.ulx", 1},   {"multi.ulx|99", 1}, {"multi.ulx|x", 1},
    };
    std::string files;
    for (size_t i = 0; i < std::size(cases); ++i)
        files += "S" + std::to_string(i) + "=" + cases[i].entry + "\n";
    // Six entries need SeqCount=5, since the list holds one more than SeqCount.
    TGrabberSimul& g =
        Open(WriteList("SeqCount=" + std::to_string(std::size(cases) - 1) + "\n", files));
    for (const Case& c : cases) EXPECT_EQ(Grab(), Expected(c.seed)) << c.entry;
    EXPECT_EQ(g.GetSeqPos(), 0);
}

TEST_F(Simul, AScannedFolderPlaysInNameOrder) {
    const char* names[] = {"e.ulx", "a.ulx", "d.ulx", "b.ulx", "c.ulx"};
    // The files are written out of order, so the order played must come from sorting. The first
    // letter of the name is the seed, which lets the loop below spell out the expected order.
    for (const char* name : names) WriteFile(name, static_cast<uint16_t>(name[0]));
    std::filesystem::create_directory(folder + "aa-subfolder");
    TGrabberSimul& g = Open(WriteList("SeqBeginning=0\n"));
    // A scan counts differently from a written list: SeqCount is the number of files, 5, and
    // SeqEnd the last index, 4. The subfolder is not counted.
    EXPECT_EQ(g.SeqCount, 5);
    EXPECT_EQ(g.SeqBeginning, 0);
    EXPECT_EQ(g.SeqEnd, 4);
    std::string name;
    g.GetSeqFile(4, name);
    EXPECT_EQ(name, "e.ulx");
    for (const char c : std::string("abcdeab")) EXPECT_EQ(Grab(), Expected(uint16_t(c))) << c;
}

TEST_F(Simul, AMaskNumbersTheFiles) {
    WriteFile("000.ulx", 5);
    WriteFile("001.ulx", 6);
    WriteFile("002.ulx", 7);
    // The mask takes the place of the [Files] section, so S0 is ignored. SeqCount=2 makes the
    // numbers 0 to 2, padded to the three digits of the mask.
    TGrabberSimul& g = Open(WriteList("SeqCount=2\nSeqMask=000\n", "S0=ignored.ulx\n"));
    EXPECT_EQ(g.FileList, (std::vector<std::string>{"000.ulx", "001.ulx", "002.ulx"}));
    for (const uint16_t seed : {5, 6, 7, 5}) EXPECT_EQ(Grab(), Expected(seed));
}

TEST_F(Simul, BeginningEndPositionsAndSnaps) {
    for (uint16_t i = 0; i < 4; ++i) WriteFile("f" + std::to_string(i) + ".ulx", i);
    // Play runs from entry 1 to entry 2 and back to 1. Positions count from SeqBeginning, so
    // position 1 is entry 2.
    TGrabberSimul& g = Open(WriteList("SeqCount=3\nSeqBeginning=1\nSeqEnd=2\n",
                                      "S0=f0.ulx\nS1=f1.ulx\nS2=f2.ulx\nS3=f3.ulx\nS4=f0.ulx\n"));
    EXPECT_EQ(Grab(), Expected(1));
    EXPECT_EQ(Grab(), Expected(2));
    EXPECT_EQ(Grab(), Expected(1));
    EXPECT_EQ(g.GetSeqPos(), 1);
    // A snap delivers the current entry and stays there.
    bool ok = false;
    EXPECT_EQ(Grab(ok, true), Expected(2));
    EXPECT_TRUE(ok);
    EXPECT_EQ(g.GetSeqPos(), 1);
    // Position 2 lies behind SeqEnd but can still be chosen by hand and is delivered.
    g.SetSeqPos(2);  // entry 3
    EXPECT_EQ(g.GetSeqPos(), 2);
    EXPECT_EQ(Grab(), Expected(3));
    // Starting rewinds to SeqBeginning: position 0, which is entry 1.
    EXPECT_TRUE(g.StartGrabber());
    EXPECT_EQ(g.GetSeqPos(), 0);
    EXPECT_EQ(Grab(), Expected(1));
}

TEST_F(Simul, SnapOfAMissingFileLeavesTheBufferAndSucceeds) {
    WriteFile("a.ulx", 1);
    dir.Write("seq/broken.ulx", std::string(100, '\x01'));
    TGrabberSimul& g = Open(WriteList("SeqCount=2\n", "S0=gone.ulx\nS1=broken.ulx\nS2=a.ulx\n"));
    bool ok = false;
    // GrabPicture fails on a missing file, whereas a snap reports success and leaves the buffer as
    // it was. A file that exists but cannot be read makes the snap fail too, without moving the
    // position.
    EXPECT_EQ(Grab(ok, true), std::vector<uint8_t>(kImageBytes, kFill));
    EXPECT_TRUE(ok);
    g.SetSeqPos(1);
    Grab(ok, true);
    EXPECT_FALSE(ok);
    EXPECT_EQ(g.GetSeqPos(), 1);
}

TEST_F(Simul, TestPatternsWithoutAUsableList) {
    WriteFile("a.ulx", 1);
    const std::string emptyFolder = dir.File("empty") + "/";
    std::filesystem::create_directory(emptyFolder);
    // Four ways to have nothing to play: no list, a folder that does not exist, an empty folder,
    // and a count far too large to build a list for.
    const std::string lists[] = {
        dir.File("no-such-list.ini"),
        dir.Write("nofolder.ini", "[Sequence]\nFolder=" + dir.File("nowhere/") + "\nSeqCount=0\n"),
        dir.Write("emptyscan.ini", "[Sequence]\nFolder=" + emptyFolder + "\n"),
        dir.Write("huge.ini", "[Sequence]\nFolder=" + folder + "\nSeqCount=2000000000\n"),
    };
    for (const std::string& list : lists) {
        TGrabberSimul& g = Open(list, "ImgBPP=16\nGrabBPP=16\nImgWidth=640\nImgHeight=480\n");
        ASSERT_EQ(g.SeqCount, 0) << list;
        EXPECT_EQ(g.ImgBytePP, 2);
        const std::vector<uint8_t> ramp = Grab();
        ASSERT_EQ(ramp.size(), 614400u);
        // The ramp repeats after 256 bytes. A plain comparison with FAIL stops at the first wrong
        // byte instead of running 614400 separate expectations.
        for (size_t i = 0; i < ramp.size(); ++i)
            if (ramp[i] != static_cast<uint8_t>(i)) FAIL() << list << " byte " << i;
        bool ok = false;
        const std::vector<uint8_t> noise = Grab(ok, true);
        EXPECT_TRUE(ok);
        // Evenly spread random bytes equal kFill about once in 256, so some 2400 of the 614400
        // would look untouched. The limit of 600000 leaves room for that and still fails if a
        // sizeable part is not written.
        EXPECT_GT(std::count_if(noise.begin(), noise.end(), [](uint8_t b) { return b != kFill; }),
                  600000);
        EXPECT_GT(*std::max_element(noise.begin(), noise.end()), 200);
    }
}

TEST_F(Simul, WithoutDepthKeysTheImageIsEightBitWhateverTheFileHolds) {
    WriteFile("a.ulx", 1);
    // The constructor's 16 bits do not survive the settings: without GrabBPP and ImgBPP the depth
    // becomes 8.
    TGrabberSimul& g = Open(WriteList("SeqCount=0\n", "S0=a.ulx\n"), "ImgWidth=8\nImgHeight=4\n");
    EXPECT_EQ(g.ImgBPP, 8);
    EXPECT_EQ(g.ImgBytePP, 1);
    // SeqCount 0 means no sequence: a ramp of 8 x 4 bytes.
    std::vector<uint8_t> ramp(32);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(Grab(), ramp);
}

TEST_F(Simul, ALargerFileImageIsCutToTheConfiguredImage) {
    WriteFile("big.ulx", {Image(1, 9, kHeaderVersionUlx, 64, 64)});
    // 8-bit image configured: only 8 x 4 bytes of the file's 64 x 64 16-bit pixels arrive.
    for (const char* keys :
         {"GrabBPP=16\nImgWidth=8\nImgHeight=4\n", "ImgWidth=8\nImgHeight=4\n"}) {
        // The file is listed twice because SeqCount=0 would mean no sequence at all.
        Open(WriteList("SeqCount=1\n", "S0=big.ulx\nS1=big.ulx\n"), keys);
        const std::vector<uint8_t> got = Grab();
        const std::vector<uint8_t> file = Expected(9, 64, 64);
        // The cut is by bytes and not a window of the picture. A file row is 64 * 2 = 128 bytes,
        // so the 64 bytes of the first setting, and the 32 of the second, all come from the file's
        // first row.
        EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin())) << keys;
    }
}

TEST_F(Simul, ConfKeysGiveTheGeometryUnlessTheGrabberSectionSetsIt) {
    const std::string conf = dir.Write(
        "dev.ini", "[Sim]\nSimulList=" + dir.File("none.ini") + "\nImgWidth=16\nImgHeight=2\n");
    // The grabber section gives no size, so the one of the Conf section applies, to the grab size
    // as well.
    TGrabberSimul& g =
        Open(dir.File("none.ini"), "Conf=" + conf + "\nConfSection=Sim\nGrabBPP=16\n");
    EXPECT_EQ(g.ImgWidth, 16);
    EXPECT_EQ(g.ImgHeight, 2);
    EXPECT_EQ(g.GrabWidth, 16);
    // Each key is decided by itself: the width comes from the grabber section and the height still
    // from Conf. This Open has destroyed the object behind g, hence the access through grabber.
    Open(dir.File("none.ini"), "Conf=" + conf + "\nConfSection=Sim\nImgWidth=20\n");
    EXPECT_EQ(grabber->ImgWidth, 20);
    EXPECT_EQ(grabber->ImgHeight, 2);
    // With no size in either place the result is 640 x 480, not the 256 x 256 of the constructor.
    Open(dir.File("none.ini"), "");
    EXPECT_EQ(grabber->ImgWidth, 640);
    EXPECT_EQ(grabber->ImgHeight, 480);
}

TEST_F(Simul, SimulListDefaultsToGrabseqBesideTheProgram) {
    const std::string exe = platform::ExecutablePath();
    // Keeps the closing slash, so a file name can be appended.
    const std::string programFolder = exe.substr(0, exe.rfind('/') + 1);
    WriteFile("a.ulx", 1);
    const std::string list = "[Sequence]\nFolder=" + folder + "\nSeqCount=4\nDelay=7\n";
    struct Case {
        std::string key;
        std::string file;
    };
    // Names starting with ".\" or "./" are looked up in the program's folder.
    const Case cases[] = {{"", "grabseq.ini"},
                          {".\\simul-list-test.ini", "simul-list-test.ini"},
                          {"./simul-list-test.ini", "simul-list-test.ini"}};
    for (const Case& c : cases) {
        // The stream on the next line lives in its own block, so the list is flushed and closed
        // before Open reads it.
        const std::string path = programFolder + c.file;
        { std::ofstream(path) << list; }
        TGrabberSimul& g = Open(c.key, "GrabBPP=16\n");
        // The list can go at once, because Open has already read it, and removing it before the
        // checks leaves nothing behind. The values 4 and 7 prove that it was read, as the default
        // delay is 500.
        std::filesystem::remove(path);
        EXPECT_EQ(g.SeqCount, 4) << c.file;
        EXPECT_EQ(g.SeqDelay, 7) << c.file;
    }
}

TEST_F(Simul, ListDefaults) {
    WriteFile("a.ulx", 1);
    // Written without WriteList, which would add Delay=0 and hide the default of 500.
    TGrabberSimul& g = Open(dir.Write("l.ini", "[Sequence]\nFolder=" + folder + "\nSeqCount=2\n"));
    EXPECT_EQ(g.SeqDelay, 500);
    EXPECT_EQ(g.SeqEnd, 2);
    EXPECT_EQ(g.SeqBeginning, 0);
    EXPECT_EQ(g.SeqMask, "");
}

TEST_F(Simul, HostileListPositionsFailWithoutHarm) {
    WriteFile("a.ulx", 1);
    // The list has two entries while play is told to start at 50. Such a position must fail the
    // grab rather than index past the list, and must keep failing on later grabs.
    Open(WriteList("SeqCount=1\nSeqBeginning=50\nSeqEnd=2147483647\n", "S0=a.ulx\n"));
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        Grab(ok);
        EXPECT_FALSE(ok);
    }
    // The same from the other side: both limits are negative, and the beginning is close to the
    // smallest int32_t, where careless arithmetic would overflow.
    Open(WriteList("SeqCount=1\nSeqBeginning=-2147483647\nSeqEnd=-5\n", "S0=a.ulx\n"));
    Grab(ok);
    EXPECT_FALSE(ok);
    grabber->SetSeqPos(0);
    EXPECT_EQ(grabber->GetSeqPos(), 0);
}

TEST_F(Simul, HeadersOfTheGrabbedImages) {
    WriteFile("h.ulx", {Image(1, 1, kHeaderVersionUlx)});
    WriteFile("o.ulx", {Image(1, 2, kHeaderVersion744)});
    TGrabberSimul& g = Open(WriteList("SeqCount=1\n", "S0=h.ulx\nS1=o.ulx\n"));
    std::vector<uint8_t> header(corvane::kUlxHeaderSize, 0);
    // No image has been grabbed yet, so there is no header to give.
    EXPECT_EQ(g.GetHeader(nullptr), 0);
    bool ok = false;
    Grab(ok, true);
    EXPECT_EQ(g.GetHeader(header.data()), 0) << "a snap keeps no header";

    Grab();
    // A null buffer is allowed and returns the size alone, so a caller can ask first and then
    // provide the memory.
    EXPECT_EQ(g.GetHeader(nullptr), 1728);
    EXPECT_EQ(g.GetHeader(header.data()), 1728);
    const std::vector<uint8_t> written = test::MakeHeader1728(kW, kH);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), written.begin()));
    EXPECT_EQ(ulx::HeaderVersion.Get(header.data()), 101u);

    Grab();
    // Cleared so that the last check can show that the shorter header writes 744 bytes and nothing
    // behind them.
    std::fill(header.begin(), header.end(), 0);
    EXPECT_EQ(g.GetHeader(header.data()), 744);
    EXPECT_EQ(ulx::HeaderVersion.Get(header.data()), 100u);
    EXPECT_EQ(ulx::Width.Get(header.data()), kW);
    EXPECT_TRUE(std::all_of(header.begin() + 744, header.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(Simul, PipelineSettingsApply) {
    WriteFile("a.ulx", 3);
    Open(WriteList("SeqCount=1\n", "S0=a.ulx\nS1=a.ulx\n"),
         "GrabBPP=16\nImgWidth=8\nImgHeight=4\nMirrorHoriz=1\nMirrorVert=1\n");
    // With both mirrors the last pixel comes first. Pixels are reversed as 16-bit values, and the
    // two bytes inside a pixel keep their order.
    const std::vector<uint16_t> file = TestPixels(kW, kH, 3);
    std::vector<uint16_t> turned(file.rbegin(), file.rend());  // both mirrors: half a turn
    EXPECT_EQ(Grab(), PixelBytes(turned));
    // 16-bit pixels to 8-bit: the high byte of each 16-bit value.
    Open(WriteList("SeqCount=1\n", "S0=a.ulx\nS1=a.ulx\n"),
         "GrabBPP=16\nImgBPP=8\nImgWidth=8\nImgHeight=4\n");
    const std::vector<uint8_t> got = Grab();
    // A pixel of 0x1234 would arrive as 0x12.
    for (size_t i = 0; i < file.size(); ++i) EXPECT_EQ(got[i], file[i] >> 8) << i;
}

}  // namespace
}  // namespace ulxgrab

namespace ulxgrab {
namespace {

// A replay that finds nothing to play falls back to test patterns and says why in the trace.
TEST_F(Simul, TestPatternFallbacksAreTraced) {
    std::vector<std::string> lines;
    // The sink keeps the lines that begin with "simul:" and ignores other traces. It refers to the
    // local vector, so it must be removed before the test ends; the checks here are EXPECTs, which
    // do not return early and skip that last line.
    platform::SetTraceSink([&](std::string_view text) {
        if (text.substr(0, 6) == "simul:") lines.emplace_back(text);
    });
    const std::string empty = dir.File("empty");
    std::filesystem::create_directory(empty);
    struct Case {
        std::string list;
        std::string line;
    };
    const std::string noList = dir.File("no-list.ini");
    const std::string noFolder =
        dir.Write("no-folder.ini", "[Sequence]\nFolder=" + dir.File("gone") + "/\n");
    const std::string emptyFolder = dir.Write("empty.ini", "[Sequence]\nFolder=" + empty + "/\n");
    const Case cases[] = {
        {noList, "simul: sequence list \"" + noList + "\" cannot be read"},
        {noFolder, "simul: Folder=" + dir.File("gone") + "/ of \"" + noFolder + "\" is no folder"},
        {emptyFolder, "simul: folder \"" + empty + "/\" holds no file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Open(c.list).SeqCount, 0);
        // Comparing the whole vector also proves that an Open writes exactly one such line.
        EXPECT_EQ(lines,
                  std::vector<std::string>{c.line + ": test patterns instead of thermograms\n"});
        lines.clear();
    }
    // A list entry whose file is gone.
    WriteFile("a.ulx", 1);
    Open(WriteList("SeqCount=1\n", "S0=a.ulx\nS1=b.ulx\n"));
    Grab();
    // Playing an entry that exists is silent; the next grab meets S1, whose file was not created,
    // and its message gives the entry index and the full path.
    EXPECT_TRUE(lines.empty());
    bool ok = true;
    Grab(ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(lines, std::vector<std::string>{"simul: sequence entry 1 \"" + folder +
                                              "b.ulx\" does not exist\n"});
    platform::SetTraceSink(nullptr);
}

// Names as a Windows program wrote them: "\" separators in the conf file's name, the sequence
// list's name, its folder and its entries.
TEST_F(Simul, WindowsSeparatorsInConfiguredNames) {
    // Takes the path by value and returns the changed copy, so the native paths stay usable for
    // creating the files.
    const auto windows = [](std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    };
    std::filesystem::create_directory(folder + "sub");
    WriteFile("sub/a.ulx", 7);
    WriteFile("sub/b.ulx", {Image(1, 8), Image(2, 9)});
    // The list is written directly, because WriteList would put the folder in with native
    // separators.
    const std::string list = dir.Write("list.ini", "[Sequence]\nFolder=" + windows(folder) +
                                                       "\nDelay=0\nSeqCount=1\n"
                                                       "[Files]\nS0=sub\\a.ulx\nS1=sub\\b.ulx|2\n");
    // The list to play is named in section Replay of the conf file, so both the conf name and the
    // list name must be converted before anything can be opened.
    const std::string conf = dir.Write(
        "conf.ini", "[Replay]\nSimulList=" + windows(list) + "\nImgWidth=8\nImgHeight=4\n");
    Open("",
         "GrabBPP=16\nImgWidth=8\nImgHeight=4\nConf=" + windows(conf) + "\nConfSection=Replay\n");
    // The entries stay as they were written, bar and number included; they are converted when the
    // file is opened.
    EXPECT_EQ(grabber->FileList, (std::vector<std::string>{"sub\\a.ulx", "sub\\b.ulx|2"}));
    EXPECT_EQ(Grab(), Expected(7));
    // Two rules at once: the backslash in the entry and the bar that selects the second image,
    // seed 9.
    EXPECT_EQ(Grab(), Expected(9));
}

TEST(NativePath, BackslashesBecomeSlashes) {
    // Besides turning separators, a run of two becomes one, whether backslashes or slashes.
    // Backslashes are doubled in these literals, so the second name really contains two in a row.
    const std::pair<const char*, const char*> cases[] = {
        {".\\falcon.ini", "./falcon.ini"},
        {".\\\\corvane.ini", "./corvane.ini"},
        {"seq\\0001.ulx", "seq/0001.ulx"},
        {"conf\\boards\\fg98.ini", "conf/boards/fg98.ini"},
        {"/already/native", "/already/native"},
        {"/abs//x.ini", "/abs/x.ini"},
        {"plain.ini", "plain.ini"},
        {"", ""},
    };
    for (const auto& [windows, native] : cases) EXPECT_EQ(NativePath(windows), native) << windows;
}

}  // namespace
}  // namespace ulxgrab
