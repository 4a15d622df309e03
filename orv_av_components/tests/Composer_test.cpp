// The composed video: media file output checked by ffprobe and ffmpeg, the
// seven layouts' tile rectangles and colours, captions, and the pacing of
// video against audio.
#include "MediaTestUtil.h"
#include "ORV_AVOutput.h"
#include "ORV_Composer.h"
#include "ORV_EncodeThread.h"
#include "ORV_Exception.h"
#include "ORV_Layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using media_test::Capture;
using media_test::TempFile;

namespace {

// A flat I420 picture of one colour per channel.
struct Picture {
    int w, h;
    // Holds the three planes one after another without padding. For 352 x 288 the luma takes
    // 101376 bytes, U ends at 126720 and V at 152064. The sizes are worked out for even
    // dimensions.
    std::vector<unsigned char> bytes;
    Picture(int width, int height, unsigned char y, unsigned char u, unsigned char v)
        : w(width), h(height), bytes(static_cast<size_t>(width) * height * 3 / 2) {
        const size_t luma = static_cast<size_t>(w) * h;
        std::fill(bytes.begin(), bytes.begin() + luma, y);
        std::fill(bytes.begin() + luma, bytes.begin() + luma * 5 / 4, u);
        std::fill(bytes.begin() + luma * 5 / 4, bytes.end(), v);
    }
    void Attach(CORV_Layout::Channel& c) {
        const size_t luma = static_cast<size_t>(w) * h;
        // The channel receives bare pointers into bytes and owns nothing, so the Picture must stay
        // alive for as long as the layout may compose from it.
        c.planes[0] = bytes.data();
        c.planes[1] = bytes.data() + luma;
        c.planes[2] = bytes.data() + luma * 5 / 4;
        c.strides[0] = w;
        c.strides[1] = c.strides[2] = w / 2;
    }
};

// Neighbouring channels lie 9 apart, well beyond the tolerance of 2 used in the checks. The
// highest channel used, 19, gets 211, which fits a byte and stays clear of the 235 of the screen
// shown together with it.
unsigned char LumaOf(int channel) { return static_cast<unsigned char>(40 + channel * 9); }

// Gives channels 0..n-1 (or those listed) a picture of their own colour.
std::vector<Picture> Populate(CORV_Layout& layout, const std::vector<int>& list, int w = 352, int h = 288) {
    std::vector<Picture> pictures;
    // Attach is called on the element inside the vector, so the room is reserved first and no
    // element is relocated after a channel has begun to point to its bytes. The caller must hold
    // on to the returned vector, even where it looks unused.
    pictures.reserve(list.size());
    for (int c : list) {
        pictures.emplace_back(w, h, LumaOf(c), static_cast<unsigned char>(100 + c), 150);
        pictures.back().Attach(layout.channels[c]);
        layout.channels[c].hasImage = true;
        layout.channels[c].lastImageTime = 1000;
    }
    return pictures;
}

std::vector<int> Range(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i)
        v.push_back(i);
    return v;
}

// The luma rows are taken to lie Width() bytes apart. There is no range check: callers keep x and
// y inside the picture.
unsigned char LumaAt(CORV_Layout& layout, int x, int y) { return layout.Plane(0)[x + layout.Width() * y]; }

// Compares the drawn items in order, so a right set of tiles drawn in another order fails too. The
// size is asserted first because the loop indexes both lists.
void ExpectTiles(CORV_Layout& layout, const std::vector<CORV_Layout::Item>& expected) {
    const auto& drawn = layout.Drawn();
    ASSERT_EQ(drawn.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("item " + std::to_string(i));
        EXPECT_EQ(drawn[i].channel, expected[i].channel);
        EXPECT_EQ(drawn[i].box, expected[i].box);
        const ORV_LayoutBox& b = drawn[i].box;
        // The screen item has no colour from LumaOf, so only its box is compared here; callers
        // check its luma themselves. A tile may reach past the right edge: a box at x 1260 with
        // width 176 shows 20 columns of a 1280 wide picture, and the sample is taken at 1270.
        if (drawn[i].channel >= 0) {
            // The centre of what lies inside the picture.
            const int centre = LumaAt(layout, b.x + std::min(b.width, layout.Width() - b.x) / 2, b.y + b.height / 2);
            EXPECT_NEAR(centre, LumaOf(drawn[i].channel), 2);
        }
    }
}

}  // namespace

// Layout 0 keeps the participant size, layouts 1 and 2 double 352 x 288, and layouts 3 and 6 use a
// fixed 1280 x 768. Larger participants are halved in layout 1, so 1280 x 720 gives 640 x 360. Odd
// results are rounded down: 353 x 289 gives 352 x 288, and 1282 x 722 goes by way of 641 x 361 to
// 640 x 360. Layout 7 is refused.
TEST(ComposerLayout, OutputSizesAreThoseOfTheLayoutAndEven) {
    struct Case {
        unsigned layout;
        int pw, ph, w, h;
        bool ok;
    } cases[] = {
        {0, 352, 288, 352, 288, true},   {1, 352, 288, 704, 576, true},    {2, 352, 288, 704, 576, true},
        {6, 352, 288, 1280, 768, true},  {1, 1280, 720, 640, 360, true},   {1, 640, 481, 320, 240, true},
        {0, 353, 289, 352, 288, true},   {1, 1282, 722, 640, 360, true},   {3, 100, 100, 1280, 768, true},
        {7, 352, 288, 0, 0, false},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(CORV_Layout::OutputSize(c.layout, c.pw, c.ph, w, h), c.ok) << c.layout;
        if (c.ok) {
            EXPECT_EQ(w, c.w) << c.layout << " " << c.pw;
            EXPECT_EQ(h, c.h) << c.layout << " " << c.ph;
        }
    }
}

TEST(ComposerLayout, FitCentresLandscapeAndPortraitPictures) {
    // The height limits a portrait picture: 288 * 768 / 352 is 628 after rounding down, and (1280
    // - 628) / 2 = 326 centres it. The landscape case below is limited by the width: 1280 * 1080 /
    // 1920 = 720, which leaves 24 rows above.
    EXPECT_EQ(CORV_Layout::Fit(288, 352, 1280, 768), (ORV_LayoutBox{326, 0, 628, 768}));
    EXPECT_EQ(CORV_Layout::Fit(1920, 1080, 1280, 768), (ORV_LayoutBox{0, 24, 1280, 720}));
    EXPECT_EQ(CORV_Layout::Fit(352, 288, 352, 288), (ORV_LayoutBox{0, 0, 352, 288}));
}

TEST(ComposerLayout, RowsOfLayoutSixWithoutScreen) {
    CORV_Layout layout(6, 1280, 768, 352, 288);
    auto pictures = Populate(layout, Range(7));
    ASSERT_TRUE(layout.Compose(6));
    // Five tiles share the width, 1280 / 5 = 256 each, and 256 * 288 / 352 = 209 is cut to the
    // even 208. Each row has half the height, 384, so a tile starts (384 - 208) / 2 = 88 below its
    // top. The two left over are centred: (1280 - 512) / 2 = 384.
    std::vector<CORV_Layout::Item> expected;
    for (int i = 0; i < 5; ++i)
        expected.push_back({i, {i * 256, 88, 256, 208}});
    expected.push_back({5, {384, 384 + 88, 256, 208}});
    expected.push_back({6, {640, 384 + 88, 256, 208}});
    ExpectTiles(layout, expected);
}

TEST(ComposerLayout, LayoutSixWithScreenPutsParticipantsInAStrip) {
    CORV_Layout layout(6, 1280, 768, 352, 288);
    auto pictures = Populate(layout, Range(3));
    Picture screen(1920, 1080, 200, 128, 128);
    for (int p = 0; p < 3; ++p) {
        // U starts after the 2073600 luma bytes and V a quarter of that further on, at 2592000.
        layout.screen.planes[p] = screen.bytes.data() + (p == 0 ? 0 : 1920 * 1080 + (p == 2 ? 1920 * 1080 / 4 : 0));
        layout.screen.strides[p] = p == 0 ? 1920 : 960;
    }
    layout.screen.width = 1920;
    layout.screen.height = 1080;
    layout.screen.active = true;
    ASSERT_TRUE(layout.Compose(CORV_Layout::kScreenItem));
    // The strip takes a quarter of the width, 320, and leaves 960 for the screen, which becomes
    // 540 high and starts at (768 - 540) / 2 = 114. Three rows of 256 limit the tiles: 256 * 352 /
    // 288 gives 312, centred in the strip at 960 + 4 = 964.
    ExpectTiles(layout, {{CORV_Layout::kScreenItem, {0, 114, 960, 540}},
                         {0, {964, 0, 312, 256}},
                         {1, {964, 256, 312, 256}},
                         {2, {964, 512, 312, 256}}});
    // The sample is the centre of the screen's box, 960 / 2 across and 114 + 270 down.
    EXPECT_NEAR(LumaAt(layout, 480, 384), 200, 2);
}

// Up to four participants share two columns, more than four get three. For eight, a column is 704
// / 3 = 234 wide, the height 191 is cut to 190, and the 2 spare columns become a margin of 1 on
// each side. The places are numbered through the left two columns first, so items 4 and 5 stand in
// the third.
TEST(ComposerLayout, GridOfLayoutOne) {
    struct Case {
        const char* what;
        int participants;
        std::vector<CORV_Layout::Item> tiles;
    } cases[] = {
        {"one fills the frame", 1, {{0, {0, 0, 704, 576}}}},
        {"two centred in one row", 2, {{0, {0, 144, 352, 288}}, {1, {352, 144, 352, 288}}}},
        {"three in two rows", 3, {{0, {0, 0, 352, 288}}, {1, {352, 0, 352, 288}}, {2, {0, 288, 352, 288}}}},
        {"eight show the six lowest",
         8,
         {{0, {1, 0, 234, 190}},
          {1, {235, 0, 234, 190}},
          {2, {1, 288, 234, 190}},
          {3, {235, 288, 234, 190}},
          {4, {469, 0, 234, 190}},
          {5, {469, 288, 234, 190}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CORV_Layout layout(1, 704, 576, 352, 288);
        auto pictures = Populate(layout, Range(c.participants));
        ASSERT_TRUE(layout.Compose(0));
        ExpectTiles(layout, c.tiles);
    }
    // The sample at (528, 432) is the centre of the lower right quarter, which three participants
    // leave free; 16 is black in limited-range luma.
    CORV_Layout three(1, 704, 576, 352, 288);
    auto pictures = Populate(three, Range(3));
    three.Compose(2);
    EXPECT_EQ(LumaAt(three, 528, 432), 16) << "the fourth place stays black";
}

TEST(ComposerLayout, LayoutTwoGivesTheScreenTheFirstPlace) {
    CORV_Layout layout(2, 704, 576, 352, 288);
    auto pictures = Populate(layout, {3});
    Picture screen(640, 480, 220, 128, 128);
    screen.Attach(layout.channels[19]);  // borrow the plane set-up
    for (int p = 0; p < 3; ++p) {
        layout.screen.planes[p] = layout.channels[19].planes[p];
        layout.screen.strides[p] = layout.channels[19].strides[p];
    }
    // The screen's pointers lead to the Picture and not to the channel, so clearing the channel
    // leaves them valid. It must be cleared, because channel 19 takes no part in this meeting.
    layout.channels[19] = {};
    layout.screen.width = 640;
    layout.screen.height = 480;
    layout.screen.active = true;
    ASSERT_TRUE(layout.Compose(CORV_Layout::kScreenItem));
    // The screen comes first although it is not a channel, and channel 3 moves into the second
    // place: places go to the channels present, not by channel number.
    ExpectTiles(layout, {{CORV_Layout::kScreenItem, {0, 144, 352, 288}}, {3, {352, 144, 352, 288}}});
    EXPECT_NEAR(LumaAt(layout, 176, 288), 220, 2);
}

TEST(ComposerLayout, ThumbnailRowOfLayoutFour) {
    CORV_Layout layout(4, 1280, 768, 352, 288);
    auto pictures = Populate(layout, Range(8));
    ASSERT_TRUE(layout.Compose(0));
    std::vector<CORV_Layout::Item> expected;
    for (int i = 0; i < 8; ++i)
        expected.push_back({i, {i * 180, 620, 176, 144}});
    const auto& drawn = layout.Drawn();
    ASSERT_EQ(drawn.size(), expected.size());
    for (size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_EQ(drawn[i].box, expected[i].box);
        const ORV_LayoutBox& b = drawn[i].box;
        // The eighth thumbnail starts at 7 * 180 = 1260, so only its first 20 columns are visible.
        // Sampling 10 columns in, at 1270, stays inside both the tile and the picture.
        EXPECT_NEAR(LumaAt(layout, std::min(b.x + 10, 1279), b.y + 72), LumaOf(static_cast<int>(i)), 2);
    }
    EXPECT_EQ(LumaAt(layout, 640, 300), 16) << "no screen: the area above the row is black";
}

namespace {

// Where the rules put the screen and the participants of layouts 2, 4 and 6
// for n participants of 352 x 288 and a 640 x 360 screen.
std::vector<CORV_Layout::Item> ExpectedWithScreen(unsigned layout, int n, int W, int H) {
    // States the placement rules a second time, apart from CORV_Layout, so that the boxes can be
    // compared for any n. The screen is the first item, which the calling test relies on when it
    // reads expected[0].
    const int kScreen = CORV_Layout::kScreenItem;
    auto tileHeight = [](int w) { return w * 288 / 352; };
    std::vector<CORV_Layout::Item> items;
    if (layout == 2) {
        // The screen counts as one of the places, so a single participant gives two items side by
        // side, and four participants already need the third column.
        const int count = n + 1;
        items.push_back({kScreen, {0, count == 2 ? (H - H / 2) / 2 : 0, W / 2, H / 2}});
        const int columns = count <= 4 ? 2 : 3;
        int tw = W / columns & ~1, th = tileHeight(tw);
        // Narrows the tile by 2 until the columns and rows fit. The 704 x 576 frame used here
        // needs no step: two columns give 352 x 288, and three give 234 x 191, where two rows take
        // 382.
        while ((columns * tw > W || (count == 2 ? th : 2 * th) > H) && tw > 2)
            th = tileHeight(tw -= 2);
        th &= ~1;
        const int m = (W - columns * tw) / 2, y0 = count == 2 ? (H - th) / 2 : 0;
        const int slotX[6] = {m, m + tw, m, m + tw, m + 2 * tw, m + 2 * tw};
        const int slotY[6] = {y0, y0, H / 2, H / 2, 0, H / 2};
        // Place 0 belongs to the screen, so channel c takes place c + 1 and at most five
        // participants are shown, even out of twenty.
        for (int c = 0; c < n && c + 1 < 6; ++c)
            items.push_back({c, {slotX[c + 1], slotY[c + 1], tw, th}});
    } else if (layout == 4) {
        items.push_back({kScreen, CORV_Layout::Fit(640, 360, W, H)});
        // A thumbnail is drawn as long as its left edge lies inside the picture: in 1280 columns
        // the last starts at 1260, which makes eight at most.
        for (int c = 0; c < n && c * 180 < W; ++c)
            items.push_back({c, {c * 180, H - 148, 176, 144}});
    } else {
        const int area = W - (W / 4 & ~1);
        // Adding 1 before clearing the low bit rounds an odd height up, so 541 would become 542.
        // Here 960 * 360 / 640 is 540 and stays.
        const int sh = (area * 360 / 640 + 1) & ~1;
        items.push_back({kScreen, {0, (H - sh) / 2 & ~1, area, sh}});
        // One column is added for every five participants: 5 give one column of five rows, 12 give
        // three columns of four, and 20 give four columns of five.
        const int strip = W / 4 & ~1, columns = (n + 4) / 5, rows = (n + columns - 1) / columns;
        const int cw = strip / columns, ch = H / rows;
        for (int i = 0; i < n; ++i) {
            int th = tileHeight(cw), tw = cw;
            // In a low cell the height decides. Five participants get cells of 320 x 153, where a
            // full-width tile would be 261 high, so the tile becomes 187 x 153 and, made even, 186
            // x 152.
            if (th > ch) {
                th = ch;
                tw = ch * 352 / 288;
            }
            tw &= ~1;
            th &= ~1;
            // The strip is filled downwards first. With 12 participants in rows of four, i = 5
            // stands in column 1, row 1.
            const int x = W - strip + (i / rows) * cw, y = (i % rows) * ch;
            items.push_back({i, {(x + (cw - tw) / 2) & ~1, (y + (ch - th) / 2) & ~1, tw, th}});
        }
    }
    return items;
}

}  // namespace

TEST(ComposerLayout, ScreenWithManyParticipantsStaysShownAndInsideThePicture) {
    for (unsigned l : {2u, 4u, 6u}) {
        for (int n : {1, 5, 12, 20}) {
            SCOPED_TRACE("layout " + std::to_string(l) + ", " + std::to_string(n) + " participants");
            int W = 0, H = 0;
            ASSERT_TRUE(CORV_Layout::OutputSize(l, 352, 288, W, H));
            CORV_Layout layout(l, W, H, 352, 288);
            // Read from the new layout before anything is composed, so it gives the background
            // value that the stray check compares with.
            const unsigned char black = LumaAt(layout, 0, 0);
            auto pictures = Populate(layout, Range(n));
            Picture screen(640, 360, 235, 128, 128);
            screen.Attach(layout.channels[19]);  // borrow the plane set-up
            for (int p = 0; p < 3; ++p) {
                layout.screen.planes[p] = layout.channels[19].planes[p];
                layout.screen.strides[p] = layout.channels[19].strides[p];
            }
            // With 20 participants channel 19 is a real one whose planes were overwritten by the
            // borrowing above, so its own picture, the last in the list, is attached again. With
            // fewer it has to be empty.
            if (n < 20)
                layout.channels[19] = {};
            else
                pictures.back().Attach(layout.channels[19]);
            layout.screen.width = 640;
            layout.screen.height = 360;
            layout.screen.active = true;
            layout.screen.pending = true;

            // The screen's picture arrived when no frame was due: the next
            // participant's picture brings it into the frame.
            ASSERT_TRUE(layout.Compose(n - 1));
            // The channel passed to Compose may have no place of its own: layout 2 shows five
            // participants at most, so channel 11 or 19 is not drawn. The frame was still due
            // because of the pending screen.
            const auto expected = ExpectedWithScreen(l, n, W, H);
            ExpectTiles(layout, expected);
            // The quarter point is used as sample. In layout 4 it is (320, 204), far above the
            // thumbnails, which start at row 620 and cover the lower part of the screen's box.
            const ORV_LayoutBox& s = expected[0].box;
            EXPECT_NEAR(LumaAt(layout, s.x + s.width / 4, s.y + s.height / 4), 235, 2) << "screen colour";

            // Nothing is drawn outside the boxes: no column of a tile that
            // reaches the right edge comes out at the left.
            int stray = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const bool inside = std::any_of(layout.Drawn().begin(), layout.Drawn().end(), [&](const auto& i) {
                        return x >= i.box.x && x < i.box.x + i.box.width && y >= i.box.y &&
                               y < i.box.y + i.box.height;
                    });
                    // Counts the pixels that lie in none of the drawn boxes and still differ from
                    // the background. Boxes reaching past the right edge are not clipped for this,
                    // since x does not go beyond the picture.
                    stray += !inside && LumaAt(layout, x, y) != black;
                }
            EXPECT_EQ(stray, 0);
        }
    }
}

TEST(ComposerLayout, LayoutsThatShowNoChannelWriteNothingForOne) {
    for (unsigned l : {3u, 5u}) {
        CORV_Layout layout(l, 1280, 768, 352, 288);
        auto pictures = Populate(layout, {0});
        // False tells the caller that the new picture changes nothing visible, so no frame is due.
        EXPECT_FALSE(layout.Compose(0)) << l;
    }
    CORV_Layout zero(0, 352, 288, 352, 288);
    auto pictures = Populate(zero, {0, 1});
    // Layout 0 shows channel 0 alone. Channel 1 has a picture as well, so the refusal comes from
    // the layout and not from a missing image.
    EXPECT_FALSE(zero.Compose(1));
    EXPECT_TRUE(zero.Compose(0));
    EXPECT_NEAR(LumaAt(zero, 176, 144), LumaOf(0), 2);
}

TEST(ComposerLayout, NamesAndWatermarksAreDrawnOverTheTile) {
    // Both layouts get the same pictures and the same Compose call. A pixel that differs between
    // them can therefore only come from the name or the watermark.
    CORV_Layout plain(1, 704, 576, 352, 288);
    auto a = Populate(plain, Range(2));
    plain.Compose(0);
    CORV_Layout named(1, 704, 576, 352, 288);
    auto b = Populate(named, Range(2));
    named.names[0] = "Ann Example";
    named.watermarks[1] = "CONFIDENTIAL";
    named.Compose(0);
    // Caption band at the bottom of tile 0 (y 144..432), watermark over tile 1.
    auto differing = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += LumaAt(plain, x, y) != LumaAt(named, x, y);
        return n;
    };
    EXPECT_GT(differing(0, 380, 352, 432), 500) << "name caption";
    EXPECT_EQ(differing(0, 144, 352, 370), 0) << "nothing above the caption";
    EXPECT_GT(differing(352, 144, 704, 432), 200) << "participant watermark";
}

TEST(ComposerOutput, RefusesOverlongDestinationsAndKeepsBackslashes) {
    try {
        CORV_Composer::CheckDestination(std::string(1024, 'a'));
        FAIL() << "a 1024-character path was taken";
    } catch (const ORV_BaseException& e) {
        EXPECT_EQ(e.message, "Destination file name too long.");
    }
    // The longest accepted path has 1023 characters, one fewer than the refused one.
    EXPECT_NO_THROW(CORV_Composer::CheckDestination(std::string(1023, 'a')));

    ORV_ComposerSettings s;
    // The backslash is an ordinary character of the file name here. The check at the end looks for
    // the file under this very name, so a converted separator would fail it.
    s.destination = TempFile("back\\slash.mp4").string();
    s.layout = 0;
    s.picWidth = 64;
    s.picHeight = 48;
    s.fps = 10;
    s.videoBitrate = 100000;
    {
        CORV_Composer composer(s);
        // Screen sizes come from the recording: their products are taken in
        // 64 bits and bounded before any buffer is sized from them.
        unsigned char* planes[3] = {};
        int strides[3] = {};
        // 65535 * 65535 * 4 is 17179344900, more than 32 bits can hold. A wrapped product could
        // look like a small, acceptable buffer.
        EXPECT_FALSE(composer.ScreenImage(65535, 65535, ORV_IMG_BGRA, planes, strides));
        EXPECT_FALSE(composer.ScreenImage(0, 10, ORV_IMG_I420, planes, strides));
        // Odd sizes are accepted for a screen. The stride is 1921 * 4 = 7684 and the buffer 7684 *
        // 1081 = 8306404 bytes, the last of which is written below.
        ASSERT_TRUE(composer.ScreenImage(1921, 1081, ORV_IMG_BGRA, planes, strides));
        EXPECT_EQ(strides[0], 1921 * 4);
        planes[0][1921 * 4 * 1081 - 1] = 1;  // the last byte is ours (ASan checks)
        // No picture and no audio were given, yet Finish has to leave a file at the destination.
        composer.Finish();
    }
    EXPECT_TRUE(std::filesystem::exists(s.destination));
}

TEST(ComposerOutput, StreamSettingsAndFailures) {
    AVFormatContext* oc = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&oc, nullptr, nullptr, TempFile("s.mp4").c_str()), 0);
    ORV_AV_OutputStream v25, v30, a, bad;
    std::string error;
    ASSERT_TRUE(orv_av_add_video_stream(&v25, oc, AV_CODEC_ID_H264, 64, 48, 25, 100000, error));
    EXPECT_EQ(v25.stream->time_base.den, 25);
    EXPECT_EQ(v25.codecContext->gop_size, 25);
    // The duration in whole milliseconds is 1000 / 25 = 40; for 30 frames per second 33.3 is cut
    // to 33, so adding it up does not give exact times.
    EXPECT_EQ(v25.frameDurationMs, 40);
    ASSERT_TRUE(orv_av_add_video_stream(&v30, oc, AV_CODEC_ID_H264, 64, 48, 30, 100000, error));
    EXPECT_EQ(v30.frameDurationMs, 33);
    ASSERT_TRUE(orv_av_add_audio_stream(&a, oc, AV_CODEC_ID_AAC, 32000, 48000, error));
    EXPECT_EQ(a.codecContext->bit_rate, 64000);
    EXPECT_EQ(a.codecContext->sample_fmt, AV_SAMPLE_FMT_FLTP) << "the encoder's own format";
    EXPECT_FLOAT_EQ(a.rateRatio, 1.0f);
    // FFmpeg can decode VP6 but has no encoder for it, which brings about the failure. The stream
    // object is still handed to orv_av_close_stream below, so closing must cope with a set-up that
    // broke off.
    EXPECT_FALSE(orv_av_add_video_stream(&bad, oc, AV_CODEC_ID_VP6, 64, 48, 25, 100000, error));
    EXPECT_EQ(error, "codec not found\n");
    EXPECT_EQ(orv_av_error_string(AVERROR(ENOENT)), "No such file or directory");
    // Never opened as a file: freed without a trailer.
    orv_av_close_stream(oc, &v30);
    orv_av_close_stream(oc, &bad);
    // This call takes one video and one audio stream and releases the context as well, so the two
    // other streams have to be closed before it.
    orv_av_close_file(oc, &v25, &a, oc->oformat);
}

TEST(ComposerOutput, FormatFollowsTheDestinationName) {
    struct Case {
        const char* name;
        const char* format;
    } cases[] = {{"f.mkv", "matroska"}, {"f.noext", "mpeg"}, {"f.mp4", "mov,mp4"}};
    for (const Case& c : cases) {
        ORV_ComposerSettings s;
        s.destination = TempFile(c.name).string();
        s.picWidth = 64;
        s.picHeight = 48;
        s.fps = 25;  // MPEG-1 video knows only the broadcast rates
        s.videoBitrate = 100000;
        s.sampleRate = 48000;
        try {
            CORV_Composer composer(s);
            Picture picture(64, 48, 120, 128, 128);
            picture.Attach(composer.Layout().channels[0]);
            // 9600 samples are 200 ms: the meeting further down uses 960 samples for each 20 ms at
            // the same rate.
            const std::vector<int16_t> silence(9600);
            composer.NoteRecordTime(1);
            composer.WriteAudio(silence.data(), static_cast<int>(silence.size()));
            composer.NewPicture(0, 1);
            composer.Finish();
        } catch (const ORV_BaseException& e) {
            ADD_FAILURE() << c.name << ": " << e.message;
        }
        // ffprobe prints a list of names for some containers, such as one beginning with mov,mp4,
        // so only the start of its answer is compared.
        const std::string probed = Capture("ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 '" +
                                           s.destination + "'");
        EXPECT_EQ(probed.substr(0, std::string(c.format).size()), c.format) << c.name;
    }
    ORV_ComposerSettings s;
    s.destination = TempFile("seven.mp4").string();
    s.layout = 7;
    try {
        CORV_Composer composer(s);
        FAIL();
    } catch (const ORV_BaseException& e) {
        EXPECT_EQ(e.message, "layout index error. See help for available layouts");
    }
}

TEST(ComposerOutput, AFailedWriteEndsTheConversionWithItsText) {
    // Every write to /dev/full fails once the muxer's buffer is flushed; the
    // encoders may be far behind the caller, but the failure must still end
    // the conversion with its text, never as a success.
    ORV_ComposerSettings s;
    s.destination = "/dev/full";  // no extension: an MPEG program stream
    s.layout = 0;
    s.picWidth = 160;
    s.picHeight = 120;
    s.fps = 25;
    s.videoBitrate = 2000000;
    s.sampleRate = 48000;
    // Stays in place if nothing is thrown, so a conversion that seems to succeed fails the check
    // at the end.
    std::string text = "no failure";
    try {
        CORV_Composer composer(s);
        Picture picture(160, 120, 80, 90, 160);
        picture.Attach(composer.Layout().channels[0]);
        std::vector<int16_t> noise(960);
        uint32_t seed = 1;
        // Up to 20 s of material in steps of 20 ms, far more than the muxer's buffer holds, so a
        // flush and with it the failure comes before the loop is through or at the latest in
        // Finish.
        for (int64_t t = 20; t <= 20000; t += 20) {
            // Pseudo-random samples compress badly, which keeps the output large. The generator
            // relies on unsigned overflow, which wraps by definition, and starts from a fixed
            // seed, so each run feeds the same data.
            for (auto& v : noise)
                v = static_cast<int16_t>((seed = seed * 1664525u + 1013904223u) >> 16);
            for (size_t i = 0; i < picture.bytes.size(); i += 7)
                picture.bytes[i] = static_cast<unsigned char>(seed >> (i % 24));
            composer.NoteRecordTime(t);
            composer.Advance(t);
            composer.WriteAudio(noise.data(), static_cast<int>(noise.size()));
            if (t % 40 == 0)
                composer.NewPicture(0, t);
        }
        composer.Finish();
    } catch (const ORV_BaseException& e) {
        text = e.message;
    }
    // Audio and video go into the same muxer, and either of them may be the one whose write meets
    // the full device.
    EXPECT_TRUE(text == "Error while writing video frame\n" || text == "encoding audio error\n") << text;
}

TEST(ComposerOutput, EncodeThreadReportsAFailedWriteAtTheNextPushOrAtFinish) {
    AVFormatContext* oc = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&oc, nullptr, "mpeg", "/dev/full"), 0);
    ORV_AV_OutputStream video;
    std::string error;
    ASSERT_TRUE(orv_av_add_video_stream(&video, oc, AV_CODEC_ID_MPEG1VIDEO, 160, 120, 25, 4000000, error));
    ASSERT_TRUE(orv_av_open_video(oc, &video));
    ASSERT_GE(avio_open(&oc->pb, "/dev/full", AVIO_FLAG_WRITE), 0);
    // The header can be written although the device is full, because the bytes are still held in
    // the buffer at this point.
    ASSERT_GE(avformat_write_header(oc, nullptr), 0);
    std::string text = "no failure";
    // Declared outside the try block so that the number is known after the exception. A value
    // below 500 shows that Push threw, and not Finish.
    int pushed = 0;
    try {
        // The mutex is declared before the thread that uses it and so outlives it. Both are gone,
        // on the normal path and after an exception, before orv_av_close_file releases the context
        // and the stream.
        std::mutex muxer;
        CORV_EncodeThread thread(oc, &video, muxer, 4);
        uint32_t seed = 1;
        for (; pushed < 500; ++pushed) {
            AVFrame* frame = av_frame_alloc();
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = 160;
            frame->height = 120;
            ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
            // Fills whole rows including their padding, 120 rows for luma and 60 for each chroma
            // plane. Noise keeps the encoded frames large, so the buffer is flushed after few of
            // them.
            for (int p = 0; p < 3; ++p)
                for (int i = 0; i < frame->linesize[p] * (p ? 60 : 120); ++i)
                    frame->data[p][i] = static_cast<unsigned char>((seed = seed * 1664525u + 1013904223u) >> 24);
            // The time stamps count frames from 0 and rise by one, as the encoder expects with a
            // time base of one frame.
            frame->pts = pushed;
            // The frame is handed over: the loop allocates a new one each time and does not free
            // it after the push.
            thread.Push(frame);
        }
        thread.Finish();
    } catch (const ORV_BaseException& e) {
        text = e.message;
    }
    EXPECT_EQ(text, "Error while writing video frame\n");
    EXPECT_LT(pushed, 500) << "the failure reaches the next push";
    orv_av_close_file(oc, &video, nullptr, oc->oformat);
}

namespace {

// Two seconds of a meeting at 10 frames per second: two participants whose
// pictures change colour, a 440 Hz tone as the mix, paced like a recording.
struct Meeting {
    // Callers fill the fields by position, as in {2, 10, 1, "meeting.mkv"}, so their order must be
    // kept; {} takes the defaults.
    int seconds = 2;
    int fps = 10;
    unsigned layout = 1;
    const char* name = "meeting.mp4";
};

// Holds the largest distance in either direction, as an absolute value. It is not reset between
// meetings, so the figure printed at the end covers both files.
int64_t g_worstLeadMs = 0;

std::string ComposeMeeting(const Meeting& m, int64_t& frames) {
    ORV_ComposerSettings s;
    s.destination = TempFile(m.name).string();
    s.layout = m.layout;
    s.picWidth = 160;
    s.picHeight = 120;
    s.fps = m.fps;
    s.videoBitrate = 300000;
    s.sampleRate = 48000;
    CORV_Composer composer(s);
    Picture p0(160, 120, 80, 90, 160), p1(160, 120, 180, 160, 90);
    p0.Attach(composer.Layout().channels[0]);
    p1.Attach(composer.Layout().channels[1]);
    std::vector<int16_t> tone(960);
    // Pictures are given only when t, a multiple of 20, is also a multiple of this. 10 fps gives
    // 100 and works out; 30 fps would give 33, and the first match would come at 660 ms.
    const int frameMs = 1000 / m.fps;
    // Runs on across the blocks, so the tone has no jump in phase where one block of 960 samples
    // meets the next.
    int64_t sample = 0;
    for (int64_t t = 20; t <= m.seconds * 1000; t += 20) {
        // The record time is passed on before the audio and pictures of the same step, so the
        // composer knows the current time when they arrive.
        composer.NoteRecordTime(t);
        composer.Advance(t);
        for (auto& v : tone)
            v = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * 440 * static_cast<double>(sample++) / 48000));
        composer.WriteAudio(tone.data(), static_cast<int>(tone.size()));
        if (t % frameMs == 0) {
            composer.Expire(t);
            composer.NewPicture(0, t);
            composer.NewPicture(1, t);
        }
        g_worstLeadMs = std::max(g_worstLeadMs, std::abs(composer.VideoTimeMs() - composer.AudioTimeMs()));
        EXPECT_LE(composer.VideoTimeMs(), composer.AudioTimeMs() + 500);
        // Audio may lead by one frame more than video may, 600 ms at 10 fps, because pictures come
        // only every frameMs while audio comes every 20 ms.
        EXPECT_LE(composer.AudioTimeMs(), composer.VideoTimeMs() + 500 + frameMs);
    }
    composer.Finish();
    // Read after Finish, so that frames written while the encoder was being emptied are counted
    // too.
    frames = composer.FramesWritten();
    return s.destination;
}

// Counting frames makes ffprobe decode the whole stream, so nb_read_frames is what the file really
// holds. If the output is no number, atof gives 0 and the comparison in the test fails.
double Probe(const std::string& file, const std::string& stream, const std::string& entry) {
    return std::atof(Capture("ffprobe -v error -select_streams " + stream + " -count_frames -show_entries stream=" +
                             entry + " -of csv=p=0 '" + file + "'")
                         .c_str());
}

}  // namespace

TEST(ComposerOutput, ComposedMeetingIsCompleteAndPlayable) {
    int64_t frames = 0;
    const std::string file = ComposeMeeting({}, frames);
    int64_t mkvFrames = 0;
    const std::string mkv = ComposeMeeting({2, 10, 1, "meeting.mkv"}, mkvFrames);
    // With -v error only problems are printed, and 2>&1 brings them into the captured text, so an
    // empty string means that the whole file decoded without complaint.
    EXPECT_EQ(Capture("ffmpeg -v error -xerror -i '" + mkv + "' -f null - 2>&1"), "");
    EXPECT_EQ(Capture("ffmpeg -v error -xerror -i '" + file + "' -f null - 2>&1"), "");
    // Layout 1 puts 160 x 120 participants into a frame of twice their width and height, 320 x
    // 240.
    EXPECT_EQ(Probe(file, "v:0", "width"), 320);
    EXPECT_EQ(Probe(file, "v:0", "height"), 240);
    // Drained: every frame handed to the encoder is in the file.
    EXPECT_EQ(Probe(file, "v:0", "nb_read_frames"), static_cast<double>(frames));
    // 2 s at 10 frames per second make 20; the margin of 2 leaves room for the pacing at the start
    // and the end.
    EXPECT_NEAR(frames, 20, 2);
    RecordProperty("worst_video_audio_distance_ms", static_cast<int>(g_worstLeadMs));
    std::printf("worst distance between video and audio: %lld ms\n", static_cast<long long>(g_worstLeadMs));
    EXPECT_NEAR(Probe(file, "v:0", "duration"), 2.0, 0.2);
    EXPECT_NEAR(Probe(file, "a:0", "duration"), 2.0, 0.1) << "the audio's end is written";
    EXPECT_EQ(Capture("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 '" + file +
                      "'"),
              "aac\n");
}
