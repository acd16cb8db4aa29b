// Text and number conversions: the edge rows of each routine, under both locale separators
// where the locale matters.
#include <gtest/gtest.h>

#include <cmath>

#include "grabber/util/sys_utils.h"
#include "grabber/util/u_converter.h"
#include "grabber/util/xhlp_div.h"

namespace ulxgrab {
namespace {

// Pins the text and number routines to exact results, mostly by looping over tables of input and
// expected value and printing the input when a row fails. Several routines return 0 both for a
// real zero and for refused text, so the tables show which inputs fall into the second group.
// Routines that depend on the decimal separator are run with a ScopedDecimalSeparator in force.
struct IntCase {
    const char* text;
    int32_t expected;
};

TEST(StrToIntSafe, Table) {
    // Refused text gives 0, so a caller cannot tell it from a real zero. The range is checked
    // without wrapping: 2147483648 is one too large and gives 0, while -2147483648 still fits.
    // After $ the digits count as hexadecimal, so $10 is 16, but $1F is refused.
    const IntCase cases[] = {
        {"", 0},
        {"$", 0},
        {"$10", 16},
        {"10", 10},
        {"-7", -7},
        {"+7", 7},
        {"12a", 0},
        {"-", 0},
        {"+-12", 0},
        {"$1F", 0},
        {" 5", 0},
        {"2147483647", 2147483647},
        {"2147483648", 0},
        {"-2147483648", INT32_MIN},
        {"99999999999", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToIntSafe(c.text), c.expected) << '"' << c.text << '"';
}

TEST(HexOrDecToInt, Table) {
    // Digits are hexadecimal even without the $, so 10 gives 16. Eight digits fill the 32 bits and
    // may come out negative, as FFFFFFFF does with -1; a ninth digit or a minus sign gives 0.
    const IntCase cases[] = {
        {"10", 16},       {"$10", 16}, {"", 0},           {"$", 0},
        {"1G", 0},        {"ff", 255}, {"$FFFF", 0xFFFF}, {"FFFFFFFF", -1},
        {"123456789", 0}, {"-10", 0},  {"310", 0x310},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexOrDecToInt(c.text), c.expected) << '"' << c.text << '"';
}

TEST(NumberTexts, Classification) {
    struct Case {
        const char* text;
        bool integer, hex, floatText;
    };
    // The three answers are independent of each other. 1e5 is a hex number because e is a hex
    // digit, yet it is not float text. A lone sign or --1 passes as float text, so that answer
    // does not promise a convertible number.
    const Case cases[] = {
        {"", false, false, false},   {"-", false, false, true},    {"+", false, false, true},
        {"$", false, false, false},  {"+-12", false, false, true}, {"12", true, true, true},
        {"$12", true, true, false},  {"-12", true, true, true},    {"1A", false, true, false},
        {"1.5", false, false, true}, {"1,5", false, false, true},  {"1e5", false, true, false},
        {"--1", false, false, true}, {"$$1", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsInteger(c.text), c.integer) << '"' << c.text << '"';
        EXPECT_EQ(IsHexNumber(c.text), c.hex) << '"' << c.text << '"';
        EXPECT_EQ(IsFloatText(c.text), c.floatText) << '"' << c.text << '"';
    }
    EXPECT_EQ(HexDigitValue('a'), 10);
    EXPECT_EQ(HexDigitValue('F'), 15);
    EXPECT_EQ(HexDigitValue('7'), 7);
    // A character that is no hex digit gives 0, just like '0', so callers have to check the digit
    // beforehand.
    EXPECT_EQ(HexDigitValue('g'), 0);
}

TEST(StrToFloatPt, AcceptsPointAndCommaUnderEitherLocale) {
    struct Case {
        const char* text;
        double expected;
    };
    // Point and comma both work whatever the locale says, but only one separator may occur: 1.2.3
    // and 1,5,0 give 0. Exponents are refused with 0 as well.
    const Case cases[] = {
        {"1,5", 1.5}, {"1.5", 1.5}, {"", 0},      {"1e5", 0},   {"1E5", 0},  {"-2,25", -2.25},
        {"+3", 3},    {"abc", 0},   {"1.2.3", 0}, {"1,5,0", 0}, {".5", 0.5}, {"7", 7},
    };
    for (char separator : {'.', ','}) {
        ScopedDecimalSeparator locale(separator);
        for (const auto& c : cases)
            EXPECT_DOUBLE_EQ(StrToFloatPt(c.text), c.expected)
                << '"' << c.text << "\" locale " << separator;
    }
}

TEST(FloatToStrPt, AlwaysWritesAPoint) {
    struct Case {
        const char* format;
        double value;
        const char* expected;
    };
    // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. The double nearest to 1.005
    // lies slightly below it, hence 1.00. A value that rounds to zero loses its minus sign, and
    // 9.96 carries into a second integer digit.
    const Case cases[] = {
        {"0.###", 0.98, "0.98"}, {"0.###", 1.0, "1"},   {"0.###", 1.23456, "1.235"},
        {"0.00", 2.5, "2.50"},   {"0.##", -0.004, "0"}, {"0.00", 1.005, "1.00"},
        {"0", 2.5, "3"},         {"0", -2.5, "-3"},     {"0.###", 300.0, "300"},
        {"0.0", 9.96, "10.0"},   {"#.##", 0.5, ".5"},   {"0.###", 273.15, "273.15"},
    };
    for (char separator : {'.', ','}) {
        ScopedDecimalSeparator locale(separator);
        for (const auto& c : cases)
            EXPECT_EQ(FloatToStrPt(c.format, c.value), c.expected)
                << c.format << " of " << c.value << " locale " << separator;
    }
}

// At most 15 significant digits are written, which is why 0.1 stays short and a third ends after
// 15 threes. Small values switch to the exponent form between 0.0001 and 0.00001. Unlike
// FloatToStrPt, the result follows the locale separator.
TEST(FloatToStr, GeneralForm) {
    EXPECT_EQ(FloatToStr(0.1), "0.1");
    EXPECT_EQ(FloatToStr(1e20), "1E20");
    EXPECT_EQ(FloatToStr(0.00001), "1E-5");
    EXPECT_EQ(FloatToStr(0.0001), "0.0001");
    EXPECT_EQ(FloatToStr(-2.5), "-2.5");
    EXPECT_EQ(FloatToStr(1.0 / 3.0), "0.333333333333333");
    ScopedDecimalSeparator locale(',');
    EXPECT_EQ(FloatToStr(-2.5), "-2,5");
}

// Only the separator in force is accepted, so 1,5 and 1.5 swap roles once the locale changes.
// 1e999 is well formed but exceeds the range of a double and is refused.
TEST(TryTextToFloat, LocaleSeparatorAndExponent) {
    double v = 0;
    EXPECT_TRUE(TryTextToFloat(" 1.5e3 ", v));
    EXPECT_DOUBLE_EQ(v, 1500);
    EXPECT_FALSE(TryTextToFloat("1,5", v));
    EXPECT_FALSE(TryTextToFloat("1e", v));
    EXPECT_FALSE(TryTextToFloat("", v));
    EXPECT_FALSE(TryTextToFloat("1e999", v));
    ScopedDecimalSeparator locale(',');
    EXPECT_TRUE(TryTextToFloat("1,5", v));
    EXPECT_DOUBLE_EQ(v, 1.5);
    EXPECT_FALSE(TryTextToFloat("1.5", v));
}

TEST(TryStrToInt, RunTimeLibraryForms) {
    const IntCase cases[] = {{"0x10", 16}, {"$ff", 255}, {" 42 ", 42}, {"-$10", -16}, {"0X1f", 31}};
    for (const auto& c : cases) {
        int32_t v = 0;
        EXPECT_TRUE(TryStrToInt(c.text, v)) << c.text;
        EXPECT_EQ(v, c.expected) << c.text;
    }
    int32_t v = 0;
    // 4294967296 and 0x100000000 are the same value, 2 to the power of 32, one more than 32 bits
    // can hold.
    for (const char* bad : {"", "0x", "$", "1 2", "12abc", "4294967296", "0x100000000"})
        EXPECT_FALSE(TryStrToInt(bad, v)) << bad;
}

TEST(FloatInRange, BothEndsIncluded) {
    EXPECT_TRUE(FloatInRange(1, 1, 2));
    EXPECT_TRUE(FloatInRange(2, 1, 2));
    EXPECT_FALSE(FloatInRange(2.0001, 1, 2));
    EXPECT_EQ(BoolToOnOff(true), "on");
    EXPECT_EQ(BoolToOnOff(false), "off");
}

TEST(Texts, SplitReplaceSuffix) {
    // SplitFirst returns the part before the separator and cuts it from its argument. Without a
    // separator it returns the whole text and leaves the argument empty, so a loop that runs until
    // the text is empty ends.
    std::string text = "a,b,c";
    EXPECT_EQ(SplitFirst(text, ","), "a");
    EXPECT_EQ(text, "b,c");
    std::string head;
    SplitFirst(text, ",", head);
    EXPECT_EQ(head, "b");
    EXPECT_EQ(text, "c");
    EXPECT_EQ(SplitFirst(text, ","), "c");
    EXPECT_EQ(text, "");
    // A longer separator still drops only its first character.
    text = "key::value";
    EXPECT_EQ(SplitFirst(text, "::"), "key");
    EXPECT_EQ(text, ":value");

    text = "one two two";
    // The argument itself is edited, and the return value is the same text.
    EXPECT_EQ(ReplaceFirst(text, "two", "2"), "one 2 two");
    EXPECT_EQ(text, "one 2 two");
    EXPECT_EQ(ReplaceFirst(text, "three", "3"), "one 2 two");

    EXPECT_EQ(EnsureSuffix("path/", "/"), "path/");
    EXPECT_EQ(EnsureSuffix("path", "/"), "path/");
}

TEST(Dequote, EitherQuoteAtEitherEnd) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // The quotes need not match, but both ends must have one. A bare pair of quotes with nothing
    // between them is left as it is.
    const Case cases[] = {{"'abc\"", "abc"}, {"\"abc\"", "abc"}, {"\"\"", "\"\""}, {"'a'", "a"},
                          {"abc", "abc"},    {"'abc", "'abc"},   {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(Dequote(c.text), c.expected) << c.text;
}

TEST(HexToInt64, FifteenDigitsAndConversionError) {
    EXPECT_EQ(HexToInt64(""), 0);
    EXPECT_EQ(HexToInt64("ff"), 255);
    // Fifteen hex digits make 60 bits, so the sign bit of the result is never reached.
    EXPECT_EQ(HexToInt64("7FFFFFFFFFFFFFF"), 0x7FFFFFFFFFFFFFFLL);
    EXPECT_EQ(HexToInt64("123456789ABCDEFxyz"), 0x123456789ABCDEFLL);  // the rest is ignored
    // Caught by hand because the message text is checked too. The G stands within the first 15
    // characters and so raises the error, while the xyz above lies beyond them.
    try {
        HexToInt64("12G4");
        FAIL() << "no conversion error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "\"12G4\" is not a valid hexadecimal value.");
    }
}

}  // namespace
}  // namespace ulxgrab
