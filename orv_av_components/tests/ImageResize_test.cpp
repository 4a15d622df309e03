/*
 * Checks CORV_ImageResize against the ffmpeg program, byte for byte, and against hand-worked
 * numbers for its geometry, backgrounds and logo. Images are filled with a repeatable pattern or a
 * constant, so that a changed or untouched byte can be recognised. A scaler is set up by Init,
 * then given its flip, then run by Resize, in that order, since an Init with new settings clears
 * the flip. Logo drawing needs no Init, but it keeps an opacity in the object that moves on with
 * the calls. Buffers with known filler show writes outside the image.
 */
#include "ImageResize.h"
#include "MediaTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using media_test::ReadFile;
using media_test::TempFile;
using media_test::WriteFile;

// Byte size and plane pointers of a tightly packed image of `id`.
struct Image {
    std::vector<uint8_t> bytes;
    // Points into bytes, so a copied Image would still refer to the buffer of the one it was
    // copied from.
    unsigned char* planes[3] = {};
    int strides[3] = {};

    Image(unsigned id, int w, int h) {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;  // FFmpeg rounds chroma sizes up
        switch (id) {
        // Three planes in one buffer, luma first. For 33x25 that is 825 + 2 * 17 * 13 = 1267
        // bytes, more than width * height * 3 / 2 gives.
        case 4: case 5: case 18:
            bytes.assign(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch, 0);
            strides[0] = w;
            strides[1] = strides[2] = cw;
            planes[0] = bytes.data();
            planes[1] = planes[0] + static_cast<size_t>(w) * h;
            planes[2] = planes[1] + static_cast<size_t>(cw) * ch;
            break;
        case 16:
            // Two planes: the chroma samples are interleaved, so their stride is twice the chroma
            // width, which for an odd width is one more than the luma stride.
            bytes.assign(static_cast<size_t>(w) * h + static_cast<size_t>(2 * cw) * ch, 0);
            strides[0] = w;
            strides[1] = 2 * cw;
            planes[0] = bytes.data();
            planes[1] = planes[0] + static_cast<size_t>(w) * h;
            break;
        // Packed formats use one plane; an id not listed here is taken as four bytes per pixel.
        default: {
            const int bpp = id == 0 || id == 1 || id == 2 || id == 3 || id == 9 ? 2
                            : id == 8 || id == 14                               ? 3
                            : id == 17                                          ? 1
                                                                                : 4;
            bytes.assign(static_cast<size_t>(w) * h * bpp, 0);
            strides[0] = w * bpp;
            planes[0] = bytes.data();
        }
        }
        // A fixed pattern that varies along rows and between them. Targets get it too, so bytes
        // the scaler fails to write are unlikely to match what is expected.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>((i * 7 + (i / 13) * 3) & 0xFF);
    }
};

// Names each format twice, as the id the class takes and as ffmpeg's pixel format name. The two
// must mean the same layout, or the comparison is between different conversions.
struct ScaleCase {
    unsigned src;
    const char* srcName;
    int sw, sh;
    unsigned dst;
    const char* dstName;
    int dw, dh;
    bool flip;
};

// GoogleTest finds this by argument-dependent lookup and prints it for a failing case, in place of
// the struct's raw bytes. It must stay in the namespace of ScaleCase.
void PrintTo(const ScaleCase& c, std::ostream* os) {
    *os << c.srcName << " " << c.sw << "x" << c.sh << " to " << c.dstName << " " << c.dw << "x" << c.dh
        << (c.flip ? " flipped" : "");
}

class ScalerMatchesFFmpeg : public ::testing::TestWithParam<ScaleCase> {};

// The stretch mode with flags 1 is libswscale's fast bilinear scaler: the
// same conversion run by ffmpeg's scale filter must give the same bytes.
TEST_P(ScalerMatchesFFmpeg, ByteForByte) {
    const ScaleCase& c = GetParam();
    Image src(c.src, c.sw, c.sh);
    Image dst(c.dst, c.dw, c.dh);
    CORV_ImageResize resize(ORV_RESIZE_STRETCH);
    ASSERT_TRUE(resize.Init(c.sw, c.sh, static_cast<int>(c.src), c.dw, c.dh, static_cast<int>(c.dst), 1));
    // Set after Init, because an Init that builds a new scaler resets the flip.
    resize.verticalFlip = c.flip;
    resize.Resize(src.planes, src.strides, dst.planes, dst.strides);

    // Built from formats, target width and flip, so the cases do not overwrite each other's files.
    // Two cases that differ in height alone would share a name.
    const std::string tag = std::string(c.srcName) + "_" + c.dstName + "_" + std::to_string(c.dw) + (c.flip ? "f" : "");
    const auto in = TempFile("scale_in_" + tag), out = TempFile("scale_out_" + tag);
    WriteFile(in, src.bytes);
    // The flip comes before the scaling in the filter chain, and the flags select the same
    // algorithm as the 1 given to Init.
    const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt " + std::string(c.srcName) + " -s " +
                            std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -i " + in.string() + " -vf " +
                            (c.flip ? "vflip," : "") + "scale=" + std::to_string(c.dw) + ":" + std::to_string(c.dh) +
                            ":flags=fast_bilinear,format=" + c.dstName + " -f rawvideo " + out.string();
    ASSERT_EQ(media_test::Run(cmd), 0) << cmd;
    const auto expected = ReadFile(out);
    // Checked first, so a different rounding of odd chroma sizes shows as a size mismatch rather
    // than as wrong pixels.
    ASSERT_EQ(expected.size(), dst.bytes.size());
    EXPECT_TRUE(expected == dst.bytes) << cmd;
}

// Covers shrinking, enlarging, pure format conversion, odd target sizes and flips, over planar,
// semi-planar and packed layouts.
INSTANTIATE_TEST_SUITE_P(
    Formats, ScalerMatchesFFmpeg,
    ::testing::Values(ScaleCase{4, "yuv420p", 64, 48, 4, "yuv420p", 32, 24, false},
                      ScaleCase{4, "yuv420p", 64, 48, 11, "bgra", 80, 60, false},
                      ScaleCase{11, "bgra", 48, 32, 4, "yuv420p", 64, 48, false},
                      ScaleCase{8, "rgb24", 40, 30, 4, "yuv420p", 40, 30, false},
                      ScaleCase{1, "yuyv422", 64, 48, 13, "rgba", 32, 24, false},
                      ScaleCase{16, "nv12", 64, 48, 4, "yuv420p", 96, 72, false},
                      ScaleCase{4, "yuv420p", 64, 47, 4, "yuv420p", 33, 25, false},
                      ScaleCase{11, "bgra", 64, 48, 11, "bgra", 64, 48, true},
                      ScaleCase{4, "yuv420p", 64, 48, 8, "rgb24", 32, 24, true}));

TEST(ImageResize, CropAndLetterboxGeometry) {
    CORV_ImageResize crop(ORV_RESIZE_CROP);
    ASSERT_TRUE(crop.Init(640, 480, 4, 1280, 720, 4, 1));
    // Cropping gives a rectangle in the source. At 16:9 the full width of 640 needs 360 rows, so
    // (480 - 360) / 2 = 60 rows go at the top and at the bottom.
    const ORV_RECT r = crop.GetRect();
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 60);
    EXPECT_EQ(r.right, 640);
    EXPECT_EQ(r.bottom, 420);

    CORV_ImageResize box(ORV_RESIZE_LETTERBOX);
    ASSERT_TRUE(box.Init(640, 480, 4, 1280, 720, 4, 1));
    // Letterboxing gives a rectangle in the target. At full height the picture is 720 * 640 / 480
    // = 960 wide, which leaves (1280 - 960) / 2 = 160 on each side.
    const ORV_RECT b = box.GetRect();
    EXPECT_EQ(b.left, 160);
    EXPECT_EQ(b.top, 0);
    EXPECT_EQ(b.right, 1120);
    EXPECT_EQ(b.bottom, 720);

    // With equal aspect ratios nothing is cut or padded, and the rectangle covers the whole image.
    ORV_RECT same;
    CORV_ImageResize::GetAspectRatioRect(320, 240, 640, 480, same);
    EXPECT_EQ(same.left, 0);
    EXPECT_EQ(same.right, 640);
    EXPECT_EQ(same.bottom, 480);
    CORV_ImageResize equal(ORV_RESIZE_CROP);
    ASSERT_TRUE(equal.Init(640, 480, 4, 320, 240, 4, 1));
    EXPECT_EQ(equal.GetRect().right, 640);
    EXPECT_EQ(equal.GetRect().bottom, 480);
}

TEST(ImageResize, LetterboxFillsBordersBlack) {
    Image src(4, 64, 48);
    Image dst(4, 128, 48);
    // Filler that is neither black luma nor neutral chroma, so the borders pass only if they are
    // really written.
    std::memset(dst.bytes.data(), 0x55, dst.bytes.size());
    CORV_ImageResize box(ORV_RESIZE_LETTERBOX);
    ASSERT_TRUE(box.Init(64, 48, 4, 128, 48, 4, 1));
    box.Resize(src.planes, src.strides, dst.planes, dst.strides);
    // The picture keeps its 64 columns, centred in 128, so the borders are 32 wide. Black is luma
    // 16 with chroma 128. Column 64 lies inside the picture, over source column 32, whose pattern
    // byte is 230.
    EXPECT_EQ(box.GetRect().left, 32);
    EXPECT_EQ(dst.planes[0][0], 16);
    EXPECT_EQ(dst.planes[0][127], 16);
    EXPECT_EQ(dst.planes[1][0], 128);
    EXPECT_NE(dst.planes[0][64], 16);
}

TEST(ImageResize, RefusedFormatsAndRepeatedInit) {
    CORV_ImageResize r(ORV_RESIZE_STRETCH);
    EXPECT_FALSE(r.Init(64, 48, 7, 64, 48, 4, 1));
    EXPECT_FALSE(r.Init(64, 48, 4, 64, 48, 15, 1));  // MJPEG input is decoded before scaling
    EXPECT_FALSE(r.Init(64, 48, 20, 64, 48, 4, 1));
    ASSERT_TRUE(r.Init(64, 48, 4, 32, 24, 11, 1));
    // The flip doubles as a marker: it survives when Init finds the same settings and is cleared
    // when the new target size forces a rebuild.
    r.verticalFlip = true;
    EXPECT_TRUE(r.Init(64, 48, 4, 32, 24, 11, 1));
    EXPECT_TRUE(r.verticalFlip) << "an unchanged Init keeps the scaler and its flip";
    EXPECT_TRUE(r.Init(64, 48, 4, 16, 12, 11, 1));
    EXPECT_FALSE(r.verticalFlip);
}

TEST(ImageResize, FormatIdMapping) {
    EXPECT_EQ(CORV_ImageResize::AVToORVfourcc(CORV_ImageResize::ORVToAVfourcc(4)), 4);
    // Ids 0 and 1 map to the same library format, so the way back cannot tell them apart and gives
    // 1.
    EXPECT_EQ(CORV_ImageResize::AVToORVfourcc(CORV_ImageResize::ORVToAVfourcc(0)), 1);
    EXPECT_EQ(CORV_ImageResize::ORVToAVfourcc(7), -1);
    EXPECT_EQ(CORV_ImageResize::ORVToAVfourcc(15), -1);
    EXPECT_EQ(CORV_ImageResize::ORVToAVfourcc(20), -1);
    // An unknown library format comes back as id 20, which in turn has no library format.
    EXPECT_EQ(CORV_ImageResize::AVToORVfourcc(-1), 20);
    EXPECT_EQ(CORV_ImageResize::AVToORVfourcc(CORV_ImageResize::ORVToAVfourcc(19)), 19);
    EXPECT_EQ(ORV_GetBitCount(6), 12);
    EXPECT_EQ(ORV_GetBitCount(11), 32);
    EXPECT_EQ(ORV_GetBitCount(18), 0);
}

TEST(ImageResize, BackgroundColours) {
    struct Row {
        unsigned id, colour;
        uint8_t expect[4];
    };
    // The bytes are in memory order: for colour 2, id 0 stores luma first (87 9F 87 61) and id 3
    // chroma first (9F 87 61 87). The last row shows that an unknown colour number falls back to
    // colour 0.
    const Row rows[] = {
        {0, 0, {0xFF, 0x80, 0xFF, 0x80}}, {1, 1, {0x10, 0x80, 0x10, 0x80}}, {0, 2, {0x87, 0x9F, 0x87, 0x61}},
        {3, 0, {0x80, 0xFF, 0x80, 0xFF}}, {3, 2, {0x9F, 0x87, 0x61, 0x87}}, {11, 2, {0xFF, 0xFF, 0xFF, 0xFF}},
        {11, 1, {0, 0, 0, 0}},            {0, 5, {0xFF, 0x80, 0xFF, 0x80}},
    };
    for (const Row& row : rows) {
        // Sized for the widest format, four bytes per pixel; narrower ones use just part of each
        // row.
        std::vector<uint8_t> img(16 * 4 * 3, 0x33);
        unsigned char* planes[3] = {img.data(), nullptr, nullptr};
        int strides[3] = {16 * 4, 0, 0};
        CORV_ImageResize::DrawBackground(planes, strides, 16, 3, row.id, row.colour);
        // Offset 8 is a pixel boundary in both widths: pixel 4 of a two-byte format, where a
        // chroma pair begins, or pixel 2 of a four-byte one.
        EXPECT_EQ(0, std::memcmp(img.data() + 8, row.expect, 4)) << "id " << row.id << " colour " << row.colour;
    }
    // Planar 4:2:0 with an odd height: every chroma row, the last one too.
    Image yuv(4, 8, 5);
    CORV_ImageResize::DrawBackground(yuv.planes, yuv.strides, 8, 5, 4, 0);
    // Planar colour 0 has luma 235, unlike the 255 in the packed rows above.
    EXPECT_EQ(yuv.planes[0][8 * 5 - 1], 235);
    // Five rows need three chroma rows, so each plane has 4 * 3 = 12 samples; rounding down would
    // miss the last four.
    for (int i = 0; i < 4 * 3; ++i) {
        EXPECT_EQ(yuv.planes[1][i], 128);
        EXPECT_EQ(yuv.planes[2][i], 128);
    }
    CORV_ImageResize::DrawBackground(yuv.planes, yuv.strides, 8, 5, 4, 2);
    EXPECT_EQ(yuv.planes[0][0], 135);
    EXPECT_EQ(yuv.planes[1][0], 159);
    EXPECT_EQ(yuv.planes[2][11], 97);
}

TEST(ImageResize, LogoPlacementAndOpacityCycle) {
    const int w = 640, h = 480;
    CORV_ImageResize r(ORV_RESIZE_STRETCH);
    std::vector<uint8_t> img(w * h * 3 / 2, 0);
    // First call draws with opacity 0; draw twice to see the logo.
    r.DrawLogo(img.data(), w, h, w, 4, w, h, 2);
    // The opacity moves on after drawing, by the step in the last argument, so it tells what the
    // next call will use.
    EXPECT_EQ(r.LogoOpacity(), 2);
    r.DrawLogo(img.data(), w, h, w, 4, w, h, 2);
    int minRow = h, maxRow = -1, minCol = w, maxCol = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (img[y * w + x]) {
                minRow = std::min(minRow, y), maxRow = std::max(maxRow, y);
                minCol = std::min(minCol, x), maxCol = std::max(maxCol, x);
            }
    // The limits describe a box of 120 by 20 pixels, one pixel away from the right and bottom
    // edges: 640 - 120 - 1 = 519 and 480 - 20 - 1 = 459.
    EXPECT_GE(minRow, 459);
    EXPECT_LE(maxRow, 478);
    EXPECT_GE(minCol, 519);
    EXPECT_LE(maxCol, 638);

    // An id that is not drawn keeps the opacity.
    std::vector<uint8_t> rgb(w * h * 3, 0);
    r.DrawLogo(rgb.data(), w, h, w * 3, 8, 0, 0, 2);
    EXPECT_EQ(r.LogoOpacity(), 4);

    CORV_ImageResize cycle(ORV_RESIZE_STRETCH);
    std::vector<int> seen;
    std::vector<uint8_t> small(200 * 40 * 4, 0);
    for (int i = 0; i < 260; ++i) {
        cycle.DrawLogo(small.data(), 200, 40, 800, 11, 0, 0, 2);
        seen.push_back(cycle.LogoOpacity());
    }
    // Steps of 2 reach 256 after 128 calls, stay there for one more call, then fall to 0 by call
    // 257, where they again stay for one. The cycle repeats after 258 calls, so 260 are enough to
    // see it restart.
    EXPECT_EQ(seen[0], 2);
    EXPECT_EQ(seen[127], 256);
    EXPECT_EQ(seen[128], 256);
    EXPECT_EQ(seen[129], 254);
    EXPECT_EQ(seen[256], 0);
    EXPECT_EQ(seen[257], 0);
    EXPECT_EQ(seen[258], 2);
    // A step of 0 turns the cycle off and sets full opacity, which the following draw then uses.
    cycle.DrawLogo(small.data(), 200, 40, 800, 11, 0, 0, 0);
    EXPECT_EQ(cycle.LogoOpacity(), 256);
}

// The logo's tint goes to the chroma samples under it, at the chroma
// planes' own stride: odd widths and padded rows have no stride of half
// the luma's.
TEST(ImageResize, LogoChromaFollowsTheChromaStride) {
    // At width 129 the chroma stride is 65, while half the luma stride is 64; using the latter
    // would shift the tint further with each row. Width 640 is the even case, where both agree.
    for (const auto& [w, h] : {std::pair{129, 60}, std::pair{640, 60}}) {
        Image img(4, w, h);
        // Clears the constructor's pattern, so that a nonzero sample can come only from the logo.
        std::fill(img.bytes.begin(), img.bytes.end(), uint8_t{0});
        CORV_ImageResize r(ORV_RESIZE_STRETCH);
        for (int i = 0; i < 2; ++i) // the first draw is at opacity 0
            r.DrawLogo(img.planes, img.strides, w, h, 4, w, h, 0);
        int minRow = h, maxRow = -1, minCol = w, maxCol = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (img.planes[0][y * img.strides[0] + x]) {
                    minRow = std::min(minRow, y), maxRow = std::max(maxRow, y);
                    minCol = std::min(minCol, x), maxCol = std::max(maxCol, x);
                }
        // Stops here if no luma was drawn, as the bounds below would mean nothing.
        ASSERT_GE(maxRow, 0) << w;
        int tinted = 0;
        for (int y = 0; y < (h + 1) / 2; ++y)
            for (int x = 0; x < img.strides[1]; ++x)
                if (img.planes[1][y * img.strides[1] + x]) {
                    ++tinted;
                    // One chroma sample covers two by two pixels, so the luma bounds are halved: a
                    // logo pixel in column 9 tints chroma column 4.
                    EXPECT_TRUE(y >= minRow / 2 && y <= maxRow / 2 && x >= minCol / 2 && x <= maxCol / 2)
                        << w << ": chroma " << y << "," << x << " outside the logo";
                }
        EXPECT_GT(tinted, 0) << w;
    }
}

// Images smaller than the logo, and packed 4:2:2 rows, get only the part of
// the logo that fits; nothing is written outside the image.
TEST(ImageResize, LogoIsClippedToTheImage) {
    struct Case {
        unsigned id;
        int w, h, bpp;
    };
    for (const Case c : {Case{4, 60, 10, 1}, Case{4, 121, 21, 1}, Case{11, 50, 8, 4}, Case{0, 64, 16, 2},
                         Case{0, 640, 40, 2}}) {
        const int stride = c.w * c.bpp;
        // For 121x21 this gives 3811 bytes, fewer than the 3883 that chroma rounded up would take,
        // so chroma laid out that way could run into the guard bytes.
        const size_t size = c.id == 4 ? static_cast<size_t>(c.w) * c.h * 3 / 2 : static_cast<size_t>(stride) * c.h;
        std::vector<uint8_t> img(size + 64, 0);
        std::memset(img.data() + size, 0xAB, 64);
        CORV_ImageResize r(ORV_RESIZE_STRETCH);
        // The first draw is at opacity 0; with step 0 the later ones are at full opacity and
        // really write pixels.
        for (int i = 0; i < 3; ++i)
            r.DrawLogo(img.data(), c.w, c.h, stride, c.id, c.w, c.h, 0);
        for (size_t i = size; i < img.size(); ++i)
            ASSERT_EQ(img[i], 0xAB) << "id " << c.id << " wrote past the image";
    }
}

// The contiguous-buffer form scales like the planes form, and refuses odd
// planar sizes whose chroma would not fit the buffer.
TEST(ImageResize, ContiguousBuffers) {
    Image src(4, 64, 48), planes(4, 32, 24);
    CORV_ImageResize r(ORV_RESIZE_STRETCH);
    ASSERT_TRUE(r.Init(64, 48, 4, 32, 24, 4, 1));
    r.Resize(src.planes, src.strides, planes.planes, planes.strides);
    std::vector<uint8_t> buffer(32 * 24 * 3 / 2, 0);
    // Takes luma strides alone; the places and strides of the chroma planes follow from them and
    // the size.
    r.Resize(src.bytes.data(), 64, buffer.data(), 32);
    EXPECT_TRUE(buffer == planes.bytes);

    CORV_ImageResize odd(ORV_RESIZE_STRETCH);
    // Init accepts the odd size, as the planes form can handle it; it is the contiguous Resize
    // that declines.
    ASSERT_TRUE(odd.Init(64, 48, 4, 33, 25, 4, 1));
    // The image would need 1267 bytes and this buffer has 1237 + 16 = 1253, so the call must leave
    // all of it untouched.
    std::vector<uint8_t> small(33 * 25 * 3 / 2 + 16, 0x5A);
    odd.Resize(src.bytes.data(), 64, small.data(), 33);
    for (uint8_t b : small)
        ASSERT_EQ(b, 0x5A);
}

TEST(ImageResize, HorizontalFlip) {
    // An odd width leaves the middle pixel in place. The second call reads the row already
    // reversed and writes to another buffer, which restores the first order.
    uint32_t row[3] = {1, 2, 3};
    CORV_ImageResize::HorizontalFlipRGB32(reinterpret_cast<unsigned char*>(row), 12, 3, 1);
    EXPECT_EQ(row[0], 3u);
    EXPECT_EQ(row[1], 2u);
    EXPECT_EQ(row[2], 1u);
    uint32_t out[3] = {};
    CORV_ImageResize::HorizontalFlipRGB32(reinterpret_cast<unsigned char*>(row), reinterpret_cast<unsigned char*>(out),
                                          12, 3, 1);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[2], 3u);
}

}  // namespace
