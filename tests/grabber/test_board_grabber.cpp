// The board base TBoardGrabber on a probe class: the two frame schemes with their variants, the
// conf key rows, the ring, the frame copy, the DLLInit pattern and the close at destruction.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "grabber/core/exports.h"
#include "grabber/devices/boards/o_board_grabber.h"
#include "grabber/util/x_ini_file.h"
#include "test_support.h"

namespace ulxgrab {
namespace {

// These three globals outlive a single test, and each Probe that is destroyed may raise g_closes.
// A test that checks a count or depends on the load result sets it first, so the tests do not
// depend on their order.
int g_loads = 0;
bool g_loadResult = true;
int g_closes = 0;

bool ProbeLoad() {
    ++g_loads;
    return g_loadResult;
}

// The VPP kind's pipeline step always turns the image upside down: on a 1 x 2 image it shows
// whether the pipeline ran.
constexpr BoardTraits ProbeTraits(FrameScheme scheme, SequenceRule sequence = {},
                                  CounterRule counter = {}, bool (*load)() = ProbeLoad,
                                  DestroyClose close = DestroyClose::Always) {
    // The 1 x 2 image at 8 bits makes a frame of two bytes, the smallest in which an upside-down
    // flip can be seen.
    return BoardTraits{.kind = DeviceKind::Vpp,
                       .confFile = "probe.ini",
                       .imgWidth = 1,
                       .imgHeight = 2,
                       .imgBPP = 8,
                       .grabBPP = 8,
                       .destroyClose = close,
                       .scheme = scheme,
                       .sequence = sequence,
                       .counter = counter,
                       .load = load};
}
constexpr BoardTraits kTraits = ProbeTraits(FrameScheme::Counter);
// Takes a null loader as well as the counted fetch rule, so it serves both the fg_ counter cases
// and the DLLInit case without a library.
constexpr BoardTraits kFg9800Form =
    ProbeTraits(FrameScheme::Counter, {}, {.onlyCountedFetch = true}, nullptr);
// With the default SequenceRule, a frame number is compared with the sequence number as it stands,
// and a repeated buffer may be delivered.
constexpr BoardTraits kPlainSequence = ProbeTraits(FrameScheme::Sequence);
// With numberBase 1, frame n is matched by sequence number n + 1, so frame 3 is buffer 4.
constexpr BoardTraits kRefusingSequence =
    ProbeTraits(FrameScheme::Sequence, {.refusesRepeat = true, .numberBase = 1});

// Makes the board base testable without a device: the open state is a constructor argument,
// closing only counts, and the protected steps are made public so that tests can call them one at
// a time.
class Probe : public TBoardGrabber {
  public:
    explicit Probe(const BoardTraits& traits, bool open = true)
        : TBoardGrabber(traits), open_(open) {
        ImgHeight = 2;
        ImgWidth = 1;
        GrabWidth = 1;
        GrabHeight = 2;
    }
    // The call has to stand in this destructor. Once the base destructor runs, virtual calls no
    // longer reach Probe's CloseGrabber and DeviceOpen, so the close would not be counted.
    ~Probe() override { CloseForDestruction(); }
    bool CloseGrabber() override {
        ++g_closes;
        return true;
    }
    using TBoardGrabber::AllocateRing;
    using TBoardGrabber::CopyFrame;
    using TBoardGrabber::CounterGrab;
    using TBoardGrabber::EnsureRing;
    using TBoardGrabber::ReadConfKeys;
    using TBoardGrabber::Ring;
    using TBoardGrabber::RingBytes;
    using TBoardGrabber::RingHolds;
    using TBoardGrabber::SequenceWants;

  protected:
    bool DeviceOpen() const override { return open_; }

  private:
    bool open_;
};

// One call of SequenceWants: last is LastSeqNum before it, seq the buffer's sequence number, n the
// requested frame, and lastAfter what LastSeqNum must be afterwards, whether or not the buffer is
// delivered.
struct SequenceCase {
    const char* name;
    const BoardTraits* traits;
    int32_t last, seq, n;
    bool deliver;
    int32_t lastAfter;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case by name; without
// it a failure would show the struct's raw bytes.
void PrintTo(const SequenceCase& c, std::ostream* out) {
    *out << c.name;
}

class SequenceScheme : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceScheme, ChoosesTheNewestBuffer) {
    const SequenceCase& c = GetParam();
    Probe g(*c.traits);
    g.LastSeqNum = c.last;
    EXPECT_EQ(g.SequenceWants(c.seq, c.n), c.deliver);
    EXPECT_EQ(g.LastSeqNum, c.lastAfter);
}

// The plain rule leaves LastSeqNum alone, as 0 stays 0 after a match on 4. The refusing rule
// stores seq even when it delivers nothing: with last 2, seq 5 and n 1 the wanted number is 2, so
// the answer is false, yet LastSeqNum becomes 5. Its repeat check also outranks a matching number,
// while -3 passes it.
INSTANTIATE_TEST_SUITE_P(
    Variants, SequenceScheme,
    ::testing::Values(SequenceCase{"newest_any_time", &kPlainSequence, 4, 4, -3, true, 4},
                      SequenceCase{"repeat_delivered_by_-2", &kPlainSequence, 4, 4, -2, true, 4},
                      SequenceCase{"number_matches", &kPlainSequence, 0, 4, 4, true, 0},
                      SequenceCase{"number_differs", &kPlainSequence, 0, 4, 3, false, 0},
                      SequenceCase{"refusing_repeat_by_-2", &kRefusingSequence, 4, 4, -2, false, 4},
                      SequenceCase{"refusing_new_by_-2", &kRefusingSequence, 3, 4, -2, true, 4},
                      SequenceCase{"refusing_-3_repeat", &kRefusingSequence, 4, 4, -3, true, 4},
                      SequenceCase{"refusing_n_plus_one", &kRefusingSequence, 3, 4, 3, true, 4},
                      SequenceCase{"refusing_n_itself", &kRefusingSequence, 3, 4, 4, false, 4},
                      SequenceCase{"refused_repeat_of_n", &kRefusingSequence, 4, 4, 3, false, 4},
                      SequenceCase{"refused_still_updates", &kRefusingSequence, 2, 5, 1, false, 5}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in parameter names, so
        // "refusing_-3_repeat" becomes "refusing_m3_repeat". The names must also stay unique after
        // the replacement.
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '-') ch = 'm';
        return name;
    });

// The result and the two flags are separate because a grab can acquire a frame and still return
// false, and the pipeline must then leave that frame as it was acquired.
struct CounterCase {
    const char* name;
    const BoardTraits* traits;
    int32_t counter, n;
    bool acquireOk;
    bool result;
    int32_t counterAfter;
    bool acquired;
    bool pipeline;
};

void PrintTo(const CounterCase& c, std::ostream* out) {
    *out << c.name;
}

class CounterScheme : public ::testing::TestWithParam<CounterCase> {};

TEST_P(CounterScheme, ComparesAndAdvances) {
    const CounterCase& c = GetParam();
    Probe g(*c.traits);
    g.FrameCounter = c.counter;
    std::vector<uint8_t> buffer(g.Capacity());
    bool acquired = false;
    // The callback stands for the board's acquisition. It writes 1, 2 even when it reports
    // failure, so the check below can tell an untouched frame from a flipped one, which starts
    // with 2.
    const bool result = g.CounterGrab(buffer.data(), c.n, [&] {
        acquired = true;
        buffer[0] = 1;
        buffer[1] = 2;
        return c.acquireOk;
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(g.FrameCounter, c.counterAfter);
    EXPECT_EQ(acquired, c.acquired);
    // Without an acquisition nothing has written the marker bytes, so the order of the two rows
    // says nothing.
    if (acquired) {
        EXPECT_EQ(buffer[0], c.pipeline ? 2 : 1) << "the pipeline ran or not";
    }
}

// In the plain form a successful counted grab advances the counter, 7 going to 0, even if the
// number was not the expected one; -2, 1001 and a failed acquisition leave it. The fg_ form
// advances on each acquisition, failed ones and -2 or -3 included, and returns false without
// acquiring for numbers it does not accept, such as 2000 or -1.
INSTANTIATE_TEST_SUITE_P(
    Variants, CounterScheme,
    ::testing::Values(
        CounterCase{"expected", &kTraits, 0, 0, true, true, 1, true, true},
        CounterCase{"unexpected", &kTraits, 1, 0, true, false, 2, true, false},
        CounterCase{"wraps", &kTraits, 7, 7, true, true, 0, true, true},
        CounterCase{"newest", &kTraits, 3, -2, true, true, 3, true, true},
        CounterCase{"buffer_size", &kTraits, 3, 1001, true, true, 3, true, true},
        CounterCase{"failed", &kTraits, 3, 3, false, false, 3, true, false},
        CounterCase{"fg_expected", &kFg9800Form, 0, 0, true, true, 1, true, true},
        CounterCase{"fg_unexpected", &kFg9800Form, 1, 0, true, false, 2, true, false},
        CounterCase{"fg_newest", &kFg9800Form, 2, -2, true, true, 3, true, true},
        CounterCase{"fg_failed_newest", &kFg9800Form, 2, -3, false, false, 3, true, false},
        CounterCase{"fg_failed_expected", &kFg9800Form, 0, 0, false, false, 1, true, false},
        CounterCase{"fg_out_of_range", &kFg9800Form, 2, 2000, true, false, 2, false, false},
        CounterCase{"fg_other_negative", &kFg9800Form, 2, -1, true, false, 2, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardGrabber, CopyFrameRefusesWhatDoesNotFit) {
    const std::vector<uint8_t> src(16, 7);
    std::vector<uint8_t> dst(8, 0);
    // Nine bytes do not fit the eight of dst. The copy is refused as a whole and not cut short,
    // which the unchanged zeros show.
    EXPECT_FALSE(Probe::CopyFrame(dst.data(), dst.size(), src.data(), 9));
    EXPECT_EQ(dst, std::vector<uint8_t>(8, 0)) << "nothing copied";
    EXPECT_FALSE(Probe::CopyFrame(dst.data(), dst.size(), src.data(), -1));
    EXPECT_FALSE(Probe::CopyFrame(nullptr, dst.size(), src.data(), 4));
    EXPECT_FALSE(Probe::CopyFrame(dst.data(), dst.size(), nullptr, 4));
    // Null pointers are refused only when there are bytes to copy; a length of 0 succeeds before
    // they matter.
    EXPECT_TRUE(Probe::CopyFrame(nullptr, 0, nullptr, 0)) << "nothing to copy";
    EXPECT_TRUE(Probe::CopyFrame(dst.data(), dst.size(), src.data(), 8));
    EXPECT_EQ(dst, std::vector<uint8_t>(8, 7));
}

TEST(BoardGrabber, RingHoldsOnlyWholeFramesInside) {
    Probe g(kTraits);
    ASSERT_TRUE(g.AllocateRing(8, 100));
    EXPECT_EQ(g.RingBytes(), 800);
    const uint8_t* ring = g.Ring();
    EXPECT_TRUE(g.RingHolds(ring, 100));
    // The last frame starts at 700 and ends exactly at 800, the end of the ring. One byte further
    // on it would end at 801 and is refused.
    EXPECT_TRUE(g.RingHolds(ring + 700, 100));
    EXPECT_FALSE(g.RingHolds(ring + 701, 100));
    EXPECT_FALSE(g.RingHolds(ring - 1, 1));
    EXPECT_FALSE(g.RingHolds(nullptr, 1));
    EXPECT_FALSE(g.RingHolds(ring, 801));

    // EnsureRing compares total bytes: 400 fit in the 800 held, so the buffer and its address
    // stay. The 1600 of the next call do not fit, so pointers taken from Ring() before it must not
    // be used again.
    EXPECT_TRUE(g.EnsureRing(4, 100)) << "a smaller ring fits the one held";
    EXPECT_EQ(g.Ring(), ring);
    EXPECT_TRUE(g.EnsureRing(8, 200));
    EXPECT_EQ(g.RingBytes(), 1600);

    // A refused allocation also gives up the ring held before, so the caller is left with no ring,
    // not with the old one.
    EXPECT_FALSE(g.AllocateRing(0, 100));
    EXPECT_EQ(g.Ring(), nullptr);
    EXPECT_FALSE(g.AllocateRing(8, 0));
    EXPECT_FALSE(g.AllocateRing(8, int64_t{1} << 55)) << "beyond any buffer: refused unasked";
    EXPECT_EQ(g.Ring(), nullptr);
    // Here ring is a stale address used only for comparison. With no ring held, RingHolds has to
    // refuse it even for a single byte.
    EXPECT_FALSE(g.RingHolds(ring, 1));
}

TEST(BoardGrabber, ConfKeysAreReadInOrderAndSentAsTheyCome) {
    test::TempDir dir;
    const std::string conf =
        dir.Write("conf.ini", "[Board]\nContrast=9\nImgWidth=40\nScaler=1\nGrabHeight=-3\n");
    // Row order matters: a defField is read from the grabber when its row is reached, so ImgWidth
    // must stand before GrabWidth to supply 40 from the file and not an older value. Rows without
    // send only fill their field.
    static constexpr ConfKey kKeys[] = {
        {.key = "VideoInput", .field = &TGrabber::VideoInput, .def = 5},
        {.key = "Contrast", .field = &TGrabber::Contrast, .def = 7, .send = 1},
        {.key = "ImgWidth", .field = &TGrabber::ImgWidth, .def = 320},
        {.key = "GrabWidth", .field = &TGrabber::GrabWidth, .defField = &TGrabber::ImgWidth},
        {.key = "GrabHeight", .field = &TGrabber::GrabHeight, .defField = &TGrabber::ImgWidth},
        {.key = "Scaler", .flag = &TGrabber::Scaler, .send = 2},
    };
    Probe g(kTraits);
    TXIniFile ini(conf);
    std::vector<std::pair<int, int32_t>> sent;
    // The callback reads the field itself, not a passed value, so the expected pairs also prove
    // that a value is stored before its step is sent.
    g.ReadConfKeys(ini, "Board", kKeys, [&](int step) {
        sent.emplace_back(step, step == 1 ? g.Contrast : g.Scaler ? 1 : 0);
    });
    EXPECT_EQ(g.VideoInput, 5);
    EXPECT_EQ(g.Contrast, 9);
    EXPECT_EQ(g.ImgWidth, 40);
    EXPECT_EQ(g.GrabWidth, 40) << "the default names a field read just before";
    EXPECT_EQ(g.GrabHeight, -3) << "values are passed on unchecked";
    EXPECT_TRUE(g.Scaler);
    EXPECT_EQ(sent, (std::vector<std::pair<int, int32_t>>{{1, 9}, {2, 1}}));
}

TEST(BoardGrabber, DllInitTakesTheClassDefaultsAndItsLoader) {
    test::TempDir dir;
    const std::string ini = dir.Write("grabber.ini",
                                      "[Plain]\nGrabMode=1\n"
                                      "[Named]\nConf=conf\\board.ini\nConfSection=Board\n");
    g_loads = 0;
    g_loadResult = true;
    Probe plain(kTraits);
    plain.IniPath = ini;
    plain.IniSection = "Plain";
    // Section Plain has neither Conf nor ConfSection, so both fall back to where the grabber
    // itself was configured: its own ini file and section.
    EXPECT_TRUE(plain.DLLInit());
    EXPECT_EQ(plain.GrabMode, 1);
    EXPECT_EQ(plain.Conf, ini) << "the grabber ini file itself when Conf is missing";
    EXPECT_EQ(plain.ConfSection, "Plain");
    EXPECT_TRUE(plain.DLLLoaded);

    Probe named(kTraits);
    named.IniPath = ini;
    named.IniSection = "Named";
    // The loader now fails. Conf and ConfSection are still filled in, with the backslash of the
    // path turned into a slash, but DLLInit returns false and DLLLoaded stays false.
    g_loadResult = false;
    EXPECT_FALSE(named.DLLInit());
    EXPECT_FALSE(named.DLLLoaded);
    EXPECT_EQ(named.Conf, "conf/board.ini");
    EXPECT_EQ(named.ConfSection, "Board");
    EXPECT_EQ(g_loads, 2) << "every grabber loads again";

    // A key that is present without a value differs from a missing one: it selects the class's own
    // confFile in the current folder and the section DEFAULT.
    const std::string empty = dir.Write("empty.ini", "[Cam]\nConf=\nConfSection=\n");
    Probe defaults(kTraits);
    defaults.IniPath = empty;
    defaults.IniSection = "Cam";
    g_loadResult = true;
    EXPECT_TRUE(defaults.DLLInit());
    EXPECT_EQ(defaults.Conf, "./probe.ini");
    EXPECT_EQ(defaults.ConfSection, "DEFAULT");

    Probe noLoader(kFg9800Form);
    noLoader.IniPath = empty;
    noLoader.IniSection = "Cam";
    EXPECT_TRUE(noLoader.DLLInit()) << "a class without a library";
}

// The inputs of the close decision at destruction, and how many CloseGrabber calls it must lead
// to.
struct DestroyCase {
    DestroyClose close;
    bool open;
    bool loaded;
    int closes;
};

class DestroyCloses : public ::testing::TestWithParam<DestroyCase> {};

TEST_P(DestroyCloses, ByTheTraits) {
    const DestroyCase& c = GetParam();
    const BoardTraits traits = ProbeTraits(FrameScheme::None, {}, {}, ProbeLoad, c.close);
    // Reset here because probes destroyed in earlier tests count too.
    g_closes = 0;
    {
        // The inner scope destroys the probe before the count is checked. DLLLoaded is set by
        // hand, so no loader runs.
        Probe g(traits, c.open);
        g.DLLLoaded = c.loaded;
    }
    EXPECT_EQ(g_closes, c.closes);
}

// Always closes even a device that is not open, but under no policy tested here does a close
// happen without a loaded library, as the last case shows.
INSTANTIATE_TEST_SUITE_P(Policies, DestroyCloses,
                         ::testing::Values(DestroyCase{DestroyClose::Always, false, true, 1},
                                           DestroyCase{DestroyClose::WhileOpen, true, true, 1},
                                           DestroyCase{DestroyClose::WhileOpen, false, true, 0},
                                           DestroyCase{DestroyClose::Never, true, true, 0},
                                           DestroyCase{DestroyClose::Always, true, false, 0}));

TEST(BoardGrabber, CapacityIsTheExportsDeliverySize) {
    Probe g(kTraits);
    g.GrabWidth = 640;
    g.GrabHeight = 480;
    g.GrabBPP = 16;
    g.AcqModulo = 3;
    // Capacity must follow the same computation as the exports. With two bytes per pixel and three
    // frames per grab, the lower bound is 640 * 480 * 2 * 3 = 1843200 bytes; a buffer for one
    // frame would be overrun by a grab of three.
    EXPECT_EQ(g.Capacity(), static_cast<size_t>(DeliveryBytes(g)));
    EXPECT_GE(g.Capacity(), static_cast<size_t>(640 * 480 * 2 * 3)) << "every frame of a grab";
}

}  // namespace
}  // namespace ulxgrab
