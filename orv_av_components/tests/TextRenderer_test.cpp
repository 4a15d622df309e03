/*
 * Checks the drawing of captions and watermarks on I420 frames, and the font measuring and UTF-8
 * decoding beneath it. The drawing tests mostly start from copies of one synthetic picture, draw
 * into them, and compare the bytes with a golden file, with a copy drawn another way, or with the
 * untouched original. Stamp widths are checked against a Python script that is given the font
 * file, and decoding is checked codepoint by codepoint.
 */
#include "MediaTestUtil.h"
#include "TextRenderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using media_test::ReadFile;
using media_test::WriteFile;

// Both sizes are even, so each chroma plane is exactly a quarter of the luma: 12,288 + 2 * 3,072 =
// 18,432 bytes.
constexpr int kW = 192, kH = 64;

// Luma runs from 60 to 218 (60 + 191 / 2 + 63), so it neither wraps nor reaches 0; the opacity
// test relies on there being no 0. Chroma stays between 100 and 149.
std::vector<uint8_t> Picture() {
    std::vector<uint8_t> img(kW * kH * 3 / 2);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            img[y * kW + x] = static_cast<uint8_t>(60 + x / 2 + y);
    for (int i = kW * kH; i < static_cast<int>(img.size()); ++i)
        img[i] = static_cast<uint8_t>(100 + i % 50);
    return img;
}

// Compares with a golden picture; ORV_UPDATE_GOLDEN=1 rewrites it.
void ExpectGolden(const std::vector<uint8_t>& img, const std::string& name) {
    const std::string path = media_test::SourceDir() + "/orv_av_components/tests/data/" + name;
    // Only the presence of the variable counts, so even the value 0 rewrites the file. The
    // comparison then reads back what was just written.
    if (std::getenv("ORV_UPDATE_GOLDEN"))
        WriteFile(path, img);
    const auto golden = ReadFile(path);
    ASSERT_EQ(golden.size(), img.size()) << path;
    EXPECT_TRUE(golden == img) << path;
}

TEST(TextRenderer, CaptionAndWatermarkMatchGoldens) {
    CORV_TextRenderer text;
    ASSERT_TRUE(text.FontReady());
    auto caption = Picture();
    text.DrawCaptionI420(caption.data(), kW, kH, 8, 6, 150, "Zoë Ångström 会议", 18);
    ExpectGolden(caption, "caption_192x64.yuv");

    auto watermark = Picture();
    text.DrawWatermarkI420(watermark.data(), kW, kH, 0, 0, kW, kH, "guest@example.org", 8, -15.0f, 38);
    ExpectGolden(watermark, "watermark_192x64.yuv");
}

TEST(TextRenderer, StampWidthFollowsTheFontsAdvances) {
    CORV_TextRenderer text;
    // The single quotes in the command below carry the tab of the third text to the script
    // unchanged.
    for (const auto& [size, s] : {std::pair{18, std::string("Orvanta meeting")}, std::pair{11, std::string("Wij 42")},
                                  std::pair{30, std::string("AV\tTo")}}) {
        const auto& stamp = text.StampFor(s, size, text.ScaleFor(size));
        const std::string cmd = media_test::Python() + " " + media_test::SourceDir() +
                                "/orv_av_components/tests/font_advances.py /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf " +
                                std::to_string(size) + " '" + s + "'";
        EXPECT_EQ(std::to_string(stamp.width) + "\n", media_test::Capture(cmd)) << cmd;
        // Descent is subtracted, so it counts as negative below the baseline; the two extra rows
        // are added after rounding.
        EXPECT_EQ(stamp.height, static_cast<int>(std::lround((text.Ascent() - text.Descent()) * text.ScaleFor(size))) + 2);
    }
}

// Looks at luma alone; a change confined to chroma is not seen.
int ChangedRows(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int rows = 0;
    for (int y = 0; y < kH; ++y)
        rows += std::memcmp(a.data() + y * kW, b.data() + y * kW, kW) != 0;
    return rows;
}

TEST(TextRenderer, CaptionBoxAndClipping) {
    CORV_TextRenderer text;
    const auto original = Picture();
    struct Case {
        int pixelSize, boxRows;
    };
    // Size 2 must draw nothing at all, while size 3 already draws a box. The tallest box, 24 rows
    // from row 10, ends well inside the 64 rows, so clipping does not touch the counts.
    for (const Case c : {Case{2, 0}, Case{3, 7}, Case{18, 24}}) {
        auto img = original;
        text.DrawCaptionI420(img.data(), kW, kH, 0, 10, kW, "I", c.pixelSize);
        EXPECT_EQ(ChangedRows(img, original), c.boxRows) << "pixel size " << c.pixelSize;
    }

    // A text wider than the box stops before the first glyph that would cross
    // the margin; the box is drawn in full.
    auto longText = original, shortText = original;
    text.DrawCaptionI420(longText.data(), kW, kH, 0, 0, 60, "WWWWWWWWWW", 18);
    text.DrawCaptionI420(shortText.data(), kW, kH, 0, 0, 60, "WWW", 18);
    EXPECT_TRUE(longText == shortText);
    // The box is 60 pixels wide from x = 0: column 59 is its last and column 60 must keep the
    // picture.
    EXPECT_NE(longText[59], original[59]);
    EXPECT_EQ(longText[60], original[60]);

    auto tabbed = original, plain = original, bad = original, replacement = original;
    // Tab, carriage return and line feed take no space: the result equals plain "ABC".
    text.DrawCaptionI420(tabbed.data(), kW, kH, 0, 0, kW, "A\tB\r\nC", 18);
    text.DrawCaptionI420(plain.data(), kW, kH, 0, 0, kW, "ABC", 18);
    EXPECT_TRUE(tabbed == plain);
    // 0xFF cannot occur in UTF-8 and is drawn as U+FFFD, whose encoding is EF BF BD. The literals
    // are split so that the A is not read as another hex digit.
    text.DrawCaptionI420(bad.data(), kW, kH, 0, 0, kW, "\xFF" "A", 18);
    text.DrawCaptionI420(replacement.data(), kW, kH, 0, 0, kW, "\xEF\xBF\xBD" "A", 18);
    EXPECT_TRUE(bad == replacement);

    // Boxes partly or wholly outside the frame, and odd frame sizes.
    for (const auto& [x, y] : {std::pair{-50, -10}, std::pair{150, 50}, std::pair{500, 500}}) {
        auto img = original;
        text.DrawCaptionI420(img.data(), kW, kH, x, y, 120, "edge", 24);
    }
    // Luma takes 33 * 17 = 561 bytes and chroma, with odd halves rounded down, 2 * 16 * 8 = 256.
    // The last 16 bytes are a guard that must keep 0x40.
    std::vector<uint8_t> odd(33 * 17 + 2 * (16 * 8) + 16, 0x40);
    text.DrawCaptionI420(odd.data(), 33, 17, 0, 0, 33, "odd", 16);
    for (size_t i = 33 * 17 + 2 * (16 * 8); i < odd.size(); ++i)
        ASSERT_EQ(odd[i], 0x40) << "wrote past the frame";
}

TEST(TextRenderer, WatermarkCacheOpacityAndClipping) {
    CORV_TextRenderer text;
    const auto original = Picture();
    auto a = original, b = original;
    text.DrawWatermarkI420(a.data(), kW, kH, 0, 0, 100, 50, "mark", 12, 20.0f, 38);
    text.DrawWatermarkI420(b.data(), kW, kH, 30, 5, 100, 50, "mark", 12, 20.4f, 60);
    EXPECT_EQ(text.WatermarkCacheSize(), 1u) << "position, opacity and a near angle reuse the pattern";
    // Text, size and area are as before, so the second entry comes from the angle alone.
    text.DrawWatermarkI420(b.data(), kW, kH, 0, 0, 100, 50, "mark", 12, -15.0f, 38);
    EXPECT_EQ(text.WatermarkCacheSize(), 2u);

    // Opacity 1 moves only full-coverage text points, by k = 1.
    auto faint = original;
    text.DrawWatermarkI420(faint.data(), kW, kH, 0, 0, kW, kH, "MMMM", 24, 0.0f, 1);
    // (255 - Y) * 1 / 255 is 0 for every Y but 0: the picture's luma stays.
    for (int i = 0; i < kW * kH; ++i)
        ASSERT_EQ(faint[i], original[i]) << i;
    std::vector<uint8_t> black(kW * kH * 3 / 2, 0);
    // On black, (255 - 0) * 1 / 255 is 1, so fully covered points become 1 and no point may go
    // higher.
    text.DrawWatermarkI420(black.data(), kW, kH, 0, 0, kW, kH, "MMMM", 24, 0.0f, 1);
    int moved = 0;
    for (int i = 0; i < kW * kH; ++i) {
        ASSERT_LE(black[i], 1);
        moved += black[i];
    }
    EXPECT_GT(moved, 50) << "full-coverage points move by one step";

    auto clipped = original;
    // The first area sticks out at the top left, the second at the bottom right (150 + 150 is past
    // 192).
    text.DrawWatermarkI420(clipped.data(), kW, kH, -40, -30, 150, 100, "clip", 14, 20.0f, 38);
    text.DrawWatermarkI420(clipped.data(), kW, kH, 150, 40, 150, 100, "clip", 14, 20.0f, 38);
    EXPECT_FALSE(clipped == original);
    auto untouched = original;
    // Zero opacity, an empty text and zero width must each leave every byte alone.
    text.DrawWatermarkI420(untouched.data(), kW, kH, 0, 0, kW, kH, "x", 12, 20.0f, 0);
    text.DrawWatermarkI420(untouched.data(), kW, kH, 0, 0, kW, kH, "", 12, 20.0f, 38);
    text.DrawWatermarkI420(untouched.data(), kW, kH, 0, 0, 0, kH, "x", 12, 20.0f, 38);
    EXPECT_TRUE(untouched == original);
}

TEST(TextRenderer, Utf8Decoding) {
    struct Case {
        const char* text;
        unsigned cp;
        size_t next;
    };
    // A broken sequence gives U+FFFD and moves on by one byte only, even where a second byte was
    // valid, as in E4 BC before "A". Every call thus advances, and decoding resumes at the very
    // next byte.
    for (const Case c : {Case{"A", 'A', 1}, Case{"\xC3\xA9", 0xE9, 2}, Case{"\xE4\xBC\x9A", 0x4F1A, 3},
                         Case{"\xF0\x9F\x98\x80", 0x1F600, 4}, Case{"\xC3", 0xFFFD, 1}, Case{"\x80X", 0xFFFD, 1},
                         Case{"\xE4\xBC" "A", 0xFFFD, 1}}) {
        size_t i = 0;
        EXPECT_EQ(ORV_NextCodepoint(c.text, i, std::strlen(c.text)), c.cp) << c.text;
        EXPECT_EQ(i, c.next);
    }
}

}  // namespace
