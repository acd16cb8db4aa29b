// Device texts to type numbers, and the factory.
#include <gtest/gtest.h>

#include "grabber/core/grabber_types.h"

namespace ulxgrab {
namespace {

// Covers the way from a device text to a grabber object: the parser turns the text into a number
// that fits a byte, and the factory picks a class by the low seven bits of that number. The
// keyword table is shared by both the parser and the test that walks through it. Unknown numbers
// still give a usable plain grabber rather than null.
TEST(ParseGrabberType, Table) {
    struct Case {
        const char* text;
        int expected;
    };
    // Case and surrounding words do not matter for a keyword. Numbers keep only their low byte:
    // 300 - 256 = 44, 261 - 256 = 5, and -1 becomes 255. A dollar sign marks hexadecimal, so $10
    // is 16. Empty, unknown or oversized text gives 18.
    const Case cases[] = {
        {"simul", 0},
        {"CORVANE", 5},
        {"my Corvane camera", 5},
        {"the ueye board", 14},
        {"itex-pci rev 2", 1},
        {"bitflow45", 13},
        {"15", 15},
        {"TeSsEl", 16},
        {"tessel", 16},
        {"crvn2", 17},
        {"xxxx", 18},
        {"", 18},
        {"novalid", 18},
        {"18", 18},
        {"19", 19},
        {"300", 44},
        {"133", 133},
        {"5", 5},
        {"261", 5},
        {"-1", 255},
        {"$10", 16},
        {"axis", 11},
        {"hadrel", 12},
        {"fg9800", 10},
        {"99999999999", 18},
        {"picasso falcon", 2},
        {"5 corvane", 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseGrabberType(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ParseGrabberType, EveryKeywordFindsItsOwnTypeExceptTheShadowedOne) {
    for (int type = 0; type < kGrabberTypeCount; ++type) {
        const int expected = type == 15 ? 13 : type;  // "bitflow" comes first and is contained
        EXPECT_EQ(ParseGrabberType(GrabberTypeNames[type]), expected) << GrabberTypeNames[type];
    }
}

TEST(CreateGrabber, PlainGrabberForKindsWithoutTheirClass) {
    // The two high values fall back by the low seven bits: 139 - 128 = 11 and 255 - 128 = 127.
    for (int type : {11, 18, 19, 44, 127, 139, 255}) {
        const auto g = CreateGrabber(static_cast<uint8_t>(type));
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->DeviceKind, 2) << type;
        std::string answer;
        g->SendCommand("?trigger", 100, answer);
        EXPECT_EQ(answer, "ERROR");
        EXPECT_EQ(g->ImgWidth, 480);
        EXPECT_EQ(g->ImgHeight, 640);
    }
}

TEST(CreateGrabber, LowSevenBitsSelectTheClass) {
    for (int type = 0; type < 18; ++type) {
        const auto low = CreateGrabber(static_cast<uint8_t>(type));
        const auto high = CreateGrabber(static_cast<uint8_t>(type + 128));
        // Dereferencing makes typeid give the class of the object itself, not that of the pointer.
        EXPECT_EQ(typeid(*low), typeid(*high)) << type;
        EXPECT_EQ(low->DeviceKind, high->DeviceKind) << type;
    }
}

TEST(CreateGrabber, EveryKindHasItsClass) {
    EXPECT_EQ(MissingGrabberKinds(), std::vector<int>{});
}

// The board classes of these kinds carry their own kind, except the Picasso class, which keeps
// the base's; their sizes are the classes' own.
TEST(CreateGrabber, BoardClassesCarryTheirKindAndSize) {
    struct Case {
        int type;
        int kind;
        int width, height, bpp;
    };
    const Case cases[] = {
        {2, 2, 320, 240, 8},    {7, 2, 480, 640, 8},   {8, 8, 320, 240, 8},
        {13, 13, 240, 320, 16}, {14, 14, 640, 480, 8}, {15, 15, 240, 320, 16},
    };
    for (const Case& c : cases) {
        const auto g = CreateGrabber(static_cast<uint8_t>(c.type));
        EXPECT_EQ(g->DeviceKind, c.kind) << c.type;
        EXPECT_EQ(g->ImgWidth, c.width) << c.type;
        EXPECT_EQ(g->ImgHeight, c.height) << c.type;
        EXPECT_EQ(g->ImgBPP, c.bpp) << c.type;
        // A new grabber has the same depth for grabbing as for the image.
        EXPECT_EQ(g->GrabBPP, c.bpp) << c.type;
    }
}

}  // namespace
}  // namespace ulxgrab
