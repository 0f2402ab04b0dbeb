// Pointer positions in picture-area units and typed text as 16-bit character codes.
#include "input_translation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace carousel {
namespace {

TEST(PointerToAreaUnits, EdgesOfTheClientAreaAreTheEdgesOfTheScale) {
    const AreaPoint top_left = pointer_to_area_units(0, 0);
    EXPECT_EQ(top_left.x, 0.0f);
    EXPECT_EQ(top_left.y, 0.0f);
    // One pixel past the last one is the far edge, to the last bit of the single-precision
    // extents (0x416E1FF9 and 0x41EEC000).
    const AreaPoint far_edge = pointer_to_area_units(1024, 768);
    EXPECT_EQ(far_edge.x, 14.882805824279785f);
    EXPECT_EQ(far_edge.y, 29.84375f);
    // The middle pixel is half of each extent: x runs across, y runs down.
    const AreaPoint middle = pointer_to_area_units(512, 384);
    EXPECT_EQ(middle.x, 14.882805824279785f / 2);
    EXPECT_EQ(middle.y, 29.84375f / 2);
    const AreaPoint across_only = pointer_to_area_units(512, 0);
    EXPECT_GT(across_only.x, 7.4f);
    EXPECT_EQ(across_only.y, 0.0f);
}

TEST(PointerToAreaUnits, BottomRightPixelIsJustInsideTheScale) {
    const AreaPoint p = pointer_to_area_units(1023, 767);
    EXPECT_NEAR(p.x, 14.868, 0.001);
    EXPECT_NEAR(p.y, 29.805, 0.001);
    EXPECT_LT(p.x, 14.882805824279785f);
    EXPECT_LT(p.y, 29.84375f);
}

TEST(PointerToAreaUnits, PositionsOutsideTheWindowGoOutsideTheScale) {
    // A drag beyond the window keeps reporting: left/above give negative values, right/below
    // values past the extents.
    const AreaPoint before = pointer_to_area_units(-100, -50);
    EXPECT_LT(before.x, 0.0f);
    EXPECT_LT(before.y, 0.0f);
    const AreaPoint after = pointer_to_area_units(2048, 1536);
    EXPECT_EQ(after.x, 2 * 14.882805824279785f);
    EXPECT_EQ(after.y, 2 * 29.84375f);
}

struct TextCase {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

class Utf8ToUtf16 : public testing::TestWithParam<TextCase> {};

TEST_P(Utf8ToUtf16, GivesOneCodeUnitPerKeyPress) {
    EXPECT_EQ(utf8_to_utf16(GetParam().utf8), GetParam().utf16);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8ToUtf16,
    testing::Values(
        // Columns: name, UTF-8 bytes as typed, UTF-16 code units handed to the key handler.
        TextCase{"Empty", "", u""}, TextCase{"CommandCharacters", "+-,/*. ", u"+-,/*. "},
        TextCase{"TwoByte", "\xC3\xA9", u"\u00E9"},
        TextCase{"ThreeByte", "\xE2\x82\xAC", u"\u20AC"},
        TextCase{"AboveTheBasicPlaneIsASurrogatePair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        TextCase{"Mixed", "a\xE2\x82\xAC+", u"a\u20AC+"},
        TextCase{"LoneContinuationByte", "\x80+", u"\uFFFD+"},
        TextCase{"TruncatedAtTheEnd", "+\xE2\x82", u"+\uFFFD"},
        TextCase{"BadContinuationKeepsTheNextCharacter", "\xE2+", u"\uFFFD+"},
        TextCase{"OverlongForm", "\xC0\xAF", u"\uFFFD"},
        TextCase{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD"},
        TextCase{"BeyondUnicode", "\xF4\x90\x80\x80", u"\uFFFD"},
        TextCase{"InvalidLeadByte", "\xFF*", u"\uFFFD*"}),
    [](const testing::TestParamInfo<TextCase>& param_info) {
        return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace carousel
