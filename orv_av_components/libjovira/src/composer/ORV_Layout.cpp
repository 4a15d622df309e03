/*
 * Draws participants' pictures and a shared screen into one I420 image, arranged by the layout
 * number. Compose is told which item has a new picture, clears the image when the number of items
 * changed, and picks the arrangement. Each arrangement computes boxes, scales the pictures into
 * them and then draws names and watermarks on top, so pixels must come before text. The image
 * persists between calls: a screen drawn earlier stays until it is cleared or drawn over, and
 * screen.pending records that it has to be drawn again.
 */
#include "ORV_Layout.h"

#include "ORV_Exception.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kScalerFlags = 1;
constexpr unsigned kI420 = ORV_IMG_I420;
constexpr unsigned kBlack = 1;
// Room past the end of each scaled row: the scaler's widest block of pixels.
constexpr int kScalerOverhang = 64;

// Layout 4's thumbnail row: pictures 144 pixels high, 4 pixels apart, in a
// band of 148 pixels at the bottom.
constexpr int kThumbHeight = 144;
constexpr int kThumbGap = 4;
constexpr int kThumbBand = 148;
constexpr int kThumbNameOffset = 120;

constexpr int evenDown(int v) { return v & ~1; }
constexpr int evenUp(int v) { return v + (v & 1); }
constexpr int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
// floor(v * num / den) without the rounding errors of a float aspect.
int scaled(int v, int num, int den) { return static_cast<int>(static_cast<int64_t>(v) * num / den); }

}  // namespace

// The image comes from aligned_alloc, which is released with free and not with delete.
void CORV_Layout::FreeImage::operator()(unsigned char* p) const { std::free(p); }

bool CORV_Layout::OutputSize(unsigned layout, int picWidth, int picHeight, int& w, int& h) {
    switch (layout) {
    case 0:
        w = picWidth;
        h = picHeight;
        break;
    case 1:
    case 2:
        // Larger pictures are halved and smaller ones doubled: 1280x720 gives 640x360, while
        // 640x480 gives 1280x960.
        if (picWidth >= 641 || picHeight >= 481) {
            w = picWidth / 2;
            h = picHeight / 2;
        } else {
            w = picWidth * 2;
            h = picHeight * 2;
        }
        break;
    case 3: case 4: case 5: case 6:
        w = 1280;
        h = 768;
        break;
    default: return false;
    }
    // I420 chroma planes of W/2 x H/2 cover only even sizes.
    w = std::max(2, evenDown(w));
    h = std::max(2, evenDown(h));
    return true;
}

// Finds the largest box of aspect num:den inside w x h and centres it. Landscape starts from the
// full width and narrows in steps of 2, which keeps an even width even. For 4:3 in 1280x768 the
// height starts at 960 and the loop stops at 1024x768, so x is 128. Portrait starts from the full
// height: 9:16 in the same area gives 432x768 with x at 424.
ORV_LayoutBox CORV_Layout::Fit(int num, int den, int w, int h) {
    ORV_LayoutBox box;
    if (num <= 0 || den <= 0 || w <= 0 || h <= 0)
        return box;
    int fw = 0, fh = 0;
    if (num >= den) {
        fw = w;
        fh = scaled(fw, den, num);
        while (fh > h && fw > 2) {
            fw -= 2;
            fh = scaled(fw, den, num);
        }
        fh = std::min(evenUp(fh), evenDown(h));
    } else {
        fh = h;
        fw = scaled(fh, num, den);
        while ((fw > w || fh > h) && fh > 1) {
            fh -= 1;
            fw = scaled(fh, num, den);
        }
        fw = std::min(evenUp(fw), evenDown(w));
    }
    box.width = fw;
    box.height = fh;
    box.x = (w - fw) / 2;
    box.y = (h - fh) / 2;
    return box;
}

CORV_Layout::CORV_Layout(unsigned l, int w, int h, int pw, int ph)
    : layout(l), width(w), height(h), picWidth(pw), picHeight(ph) {
    // aligned_alloc wants a size that is a multiple of the alignment, so the I420 size is rounded
    // up to 64: 322x180 needs 86940 bytes and gets 86976.
    imageBytes = (static_cast<size_t>(width) * height * 3 / 2 + 63) & ~size_t{63};
    image.reset(static_cast<unsigned char*>(std::aligned_alloc(64, imageBytes)));
    if (!image)
        ORV_THROW(exc_SessionTool, "Allocating video memory.");
    Clear();
}

// The three planes lie one behind the other without padding. At 1280x768 plane 1 starts at byte
// 983040 and plane 2 at 1228800, a quarter of the luma size further on.
unsigned char* CORV_Layout::Plane(int p) {
    const size_t luma = static_cast<size_t>(width) * height;
    return image.get() + (p == 0 ? 0 : luma + (p == 2 ? luma / 4 : 0));
}

void CORV_Layout::Clear() {
    CORV_ImageResize::DrawBackground(image.get(), width, height, width, kI420, kBlack);
    // The screen's pixels are gone as well, so it has to be drawn again with the next participant
    // picture.
    screen.pending = true;
}

// The screen counts as an item only from layout 2 up; layouts 0 and 1 do not show it.
int CORV_Layout::count() const {
    int n = 0;
    for (const Channel& c : channels)
        n += c.hasImage ? 1 : 0;
    return n + (layout >= 2 && screen.active ? 1 : 0);
}

bool CORV_Layout::Compose(int channel) {
    drawn.clear();
    const int n = count();
    // Another number of items moves the boxes, and the old pictures would show between the new
    // ones. A count of 0 leaves both the image and the remembered number as they are, and the
    // first count needs no clearing because the constructor did it.
    if (n != 0) {
        if (itemCount != 0 && itemCount != n)
            Clear();
        itemCount = n;
    }
    if (channel == kScreenItem)
        return layout >= 2 && screen.active && composeScreen();
    if (channel < 0 || channel >= kChannels)
        return false;
    // Where the screen shares the picture with the participants, a screen
    // picture that is not shown yet is drawn with theirs.
    if ((layout == 2 || layout == 4 || layout == 6) && screen.active && screen.pending)
        return composeScreen();
    // Layouts 3 and 5 end in the default case: they show the screen alone, so a participant's
    // picture changes nothing.
    switch (layout) {
    case 0: {
        if (channel != 0 || !channels[0].planes[0])
            return false;
        scaleChannel(0, Fit(picWidth, picHeight, width, height));
        return true;
    }
    case 1:
    case 2: return composeGrid();
    case 4: return composeThumbnails();
    case 6: return screen.active ? composeStrip() : composeRows();
    default: return false;
    }
}

// Only the right edge is clipped here. Callers must keep the box inside the picture on the other
// three sides, or the copy would write outside the planes.
void CORV_Layout::scaleInto(CORV_ImageResize& scaler, const unsigned char* const* planes, const int* strides,
                            const ORV_LayoutBox& box) {
    // The scaler writes its rows in whole blocks of pixels, past the width it
    // was given: it draws into rows of its own with room for that, and only
    // the box's columns that lie inside the picture are copied in.
    const int visible = std::min(box.width, width - box.x);
    if (visible <= 0 || box.height <= 0)
        return;
    int scratchStrides[3];
    size_t offsets[3];
    size_t bytes = 0;
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? box.width : box.width / 2;
        const int rows = p == 0 ? box.height : box.height / 2;
        // Rounds up to whole blocks of 64 and leaves 64 to 127 bytes spare: a width of 640 gets a
        // stride of 704, and 641 gets 768.
        scratchStrides[p] = (w + 2 * kScalerOverhang - 1) / kScalerOverhang * kScalerOverhang;
        offsets[p] = bytes;
        bytes += static_cast<size_t>(scratchStrides[p]) * (rows + 1);
    }
    // Resizing may move the buffer, so the plane pointers are taken only afterwards.
    scratch.resize(bytes);
    unsigned char* scaled[3] = {scratch.data() + offsets[0], scratch.data() + offsets[1], scratch.data() + offsets[2]};
    int srcStrides[3] = {strides[0], strides[1], strides[2]};
    scaler.Resize(planes, srcStrides, scaled, scratchStrides);
    for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? box.height : box.height / 2;
        const int cols = p == 0 ? visible : visible / 2;
        const int x = p == 0 ? box.x : box.x / 2;
        const int y = p == 0 ? box.y : box.y / 2;
        unsigned char* dst = Plane(p) + x + static_cast<size_t>(Stride(p)) * y;
        for (int r = 0; r < rows; ++r)
            std::memcpy(dst + static_cast<size_t>(r) * Stride(p), scaled[p] + static_cast<size_t>(r) * scratchStrides[p],
                        static_cast<size_t>(cols));
    }
}

void CORV_Layout::scaleChannel(int c, const ORV_LayoutBox& box) {
    // A box under 2 pixels either way would have no chroma columns or rows.
    if (box.width < 2 || box.height < 2)
        return;
    if (!channelScaler.Init(picWidth, picHeight, kI420, box.width, box.height, kI420, kScalerFlags))
        ORV_THROW(exc_SessionTool, "Opening video resizer.");
    if (channels[c].planes[0])
        scaleInto(channelScaler, channels[c].planes, channels[c].strides, box);
    // The box is recorded even when the channel has no planes and nothing was scaled.
    drawn.push_back({c, box});
}

void CORV_Layout::scaleScreen(const ORV_LayoutBox& box) {
    if (box.width < 2 || box.height < 2)
        return;
    if (!screenScaler.Init(screen.width, screen.height, static_cast<int>(screen.format), box.width, box.height,
                           kI420, kScalerFlags))
        ORV_THROW(exc_SessionTool, "Opening screen sharing resizer.");
    if (screen.planes[0])
        scaleInto(screenScaler, screen.planes, screen.strides, box);
    drawn.push_back({kScreenItem, box});
}

void CORV_Layout::nameCaption(int c, const ORV_LayoutBox& box, int sizeHeight) {
    auto it = names.find(c);
    if (it == names.end() || it->second.empty())
        return;
    const int size = clampInt(sizeHeight / 8, 12, 28);
    // Puts the caption at the bottom of the box with about a third of the text size to spare. A
    // height of 180 gives size 22 and a top 29 pixels above the lower edge; in a very low box the
    // top stops at the box's own.
    const int top = std::max(box.y, box.y + box.height - size - size * 86 / 256);
    text.DrawCaptionI420(image.get(), width, height, box.x, top, box.width, it->second.c_str(), size);
}

void CORV_Layout::participantWatermark(int c, const ORV_LayoutBox& box) {
    auto it = watermarks.find(c);
    if (it == watermarks.end() || it->second.empty())
        return;
    const int size = clampInt(box.height / 9, 14, 28);
    text.DrawWatermarkI420(image.get(), width, height, box.x, box.y, box.width, box.height, it->second.c_str(), size,
                           20.0f, 38);
}

void CORV_Layout::conferenceMark(const ORV_LayoutBox& box, int sizeHeight) {
    if (conferenceWatermark.empty())
        return;
    const int size = clampInt(sizeHeight / 14, 18, 40);
    text.DrawWatermarkI420(image.get(), width, height, box.x, box.y, box.width, box.height,
                           conferenceWatermark.c_str(), size, -15.0f, 38);
}

void CORV_Layout::screenCaption(const ORV_LayoutBox& box) {
    if (screenOwner.empty())
        return;
    const std::string caption = "Shared by " + screenOwner;
    const int size = clampInt(box.height / 16, 14, 30);
    text.DrawCaptionI420(image.get(), width, height, box.x, box.y + size * 171 / 512, box.width, caption.c_str(),
                         size);
}

void CORV_Layout::drawScreen(const ORV_LayoutBox& box) {
    scaleScreen(box);
    screen.pending = false;
    screenCaption(box);
    conferenceMark(box, box.height);
}

void CORV_Layout::placeScreen(const ORV_LayoutBox& box) {
    // A screen of another size may get a smaller box, leaving the old picture's edges visible
    // around it. Clearing comes first because it sets pending, which drawScreen then resets.
    if (screen.sizeChanged)
        Clear();
    drawScreen(box);
    screen.sizeChanged = false;
}

bool CORV_Layout::composeScreen() {
    if (screen.width <= 0 || screen.height <= 0)
        return false;
    if (layout == 2 && count() >= 2) {
        // This is the grid's first place, which composeGrid leaves free. With two items it is
        // centred vertically, with more it sits at the top. The box does not depend on the
        // screen's size, so a size change needs no clearing here.
        const ORV_LayoutBox box{0, count() == 2 ? (height - height / 2) / 2 : 0, width / 2, height / 2};
        drawScreen(box);
        return composeGrid();
    }
    if (layout == 6) {
        // The right quarter is kept for the participants' strip: 320 of 1280 pixels, which leaves
        // 960 for the screen. The cross-multiplied comparison below tells without division whether
        // width or height is the limit. A 1920x1080 screen is limited by width and becomes 960x540
        // at y 114.
        const int area = width - evenDown(width / 4);
        ORV_LayoutBox box;
        if (static_cast<int64_t>(screen.width) * height >= static_cast<int64_t>(area) * screen.height) {
            box.width = area;
            box.height = std::min(evenUp(scaled(area, screen.height, screen.width)), height);
        } else {
            box.height = height;
            box.width = std::min(evenUp(scaled(height, screen.width, screen.height)), area);
        }
        box.x = evenDown((area - box.width) / 2);
        box.y = evenDown((height - box.height) / 2);
        placeScreen(box);
        return composeStrip();
    }
    const ORV_LayoutBox box = Fit(screen.width, screen.height, width, height);
    placeScreen(box);
    // In layout 4 the screen fills the whole picture area, so the thumbnails have to be drawn
    // after it, over its lower part.
    return layout == 4 ? composeThumbnails() : true;
}

bool CORV_Layout::composeGrid() {
    const int n = count();
    if (n == 0)
        return false;
    if (n == 1) {
        // The single item may be the screen, in which case no channel has an image and the loop
        // falls through to false.
        for (int c = 0; c < kChannels; ++c) {
            if (!channels[c].hasImage)
                continue;
            const ORV_LayoutBox box = Fit(picWidth, picHeight, width, height);
            scaleChannel(c, box);
            nameCaption(c, box, box.height);
            participantWatermark(c, box);
            conferenceMark(box, box.height);
            return true;
        }
        return false;
    }
    // Up to four items take two columns, more take three, and every count but two reserves two
    // rows. Five 1280x720 pictures in 640x360 start at a width of 212 and a height of 119, made
    // even as 118, with a margin of 2 at the left.
    const int columns = n <= 4 ? 2 : 3;
    int tw = evenDown(width / columns);
    int th = scaled(tw, picHeight, picWidth);
    auto gridHeight = [&] { return n == 2 ? th : 2 * th; };
    while ((columns * tw > width || gridHeight() > height) && tw > 2) {
        tw -= 2;
        th = scaled(tw, picHeight, picWidth);
    }
    th = evenDown(th);
    const int m = (width - columns * tw) / 2;
    const int y0 = n == 2 ? (height - th) / 2 : 0;
    const int half = height / 2;
    // The third column comes last, after the 2 x 2 block. In the example above the fifth item goes
    // to x 426 in the upper row and the sixth below it at y 180.
    const ORV_LayoutBox slots[6] = {{m, y0, tw, th},          {m + tw, y0, tw, th},   {m, half, tw, th},
                                    {m + tw, half, tw, th},   {m + 2 * tw, 0, tw, th}, {m + 2 * tw, half, tw, th}};
    // Skips the place composeScreen uses. Six places exist in all, so further channels are not
    // drawn.
    int slot = layout == 2 && screen.active ? 1 : 0;
    for (int c = 0; c < kChannels && slot < 6; ++c) {
        if (!channels[c].hasImage)
            continue;
        const ORV_LayoutBox& box = slots[slot++];
        scaleChannel(c, box);
        nameCaption(c, box, box.height);
        participantWatermark(c, box);
        conferenceMark(box, box.height);
    }
    return true;
}

bool CORV_Layout::composeThumbnails() {
    // With no screen behind the row, the image is blanked each time; with one, its picture must
    // survive, since it is not drawn again for every participant picture.
    if (!screen.active)
        Clear();
    const int y0 = std::max(0, height - kThumbBand);
    // For 1280x720 pictures a thumbnail is 256 wide and the step 260. In an output of 1280 the
    // fifth starts at 1040 and shows 240 columns; the next would start at 1300, which ends the
    // loop.
    const int tw = evenUp(scaled(kThumbHeight, picWidth, picHeight));
    const int th = std::min(kThumbHeight, evenDown(height - y0));
    if (tw < 2 || th < 2)
        return true;
    if (!channelScaler.Init(picWidth, picHeight, kI420, tw, th, kI420, kScalerFlags))
        ORV_THROW(exc_SessionTool, "Opening video resizer.");
    int x = 0;
    for (int c = 0; c < kChannels && x < width; ++c) {
        if (!channels[c].hasImage)
            continue;
        // The last thumbnail may run past the right edge: only its visible
        // columns are drawn.
        const int visible = std::min(tw, width - x);
        if (channels[c].planes[0])
            scaleInto(channelScaler, channels[c].planes, channels[c].strides, {x, y0, tw, th});
        drawn.push_back({c, {x, y0, tw, th}});
        auto it = names.find(c);
        if (it != names.end() && !it->second.empty())
            text.DrawCaptionI420(image.get(), width, height, x, y0 + kThumbNameOffset, visible, it->second.c_str(),
                                 18);
        it = watermarks.find(c);
        if (it != watermarks.end() && !it->second.empty())
            text.DrawWatermarkI420(image.get(), width, height, x, y0, visible, th, it->second.c_str(), 16, 20.0f, 38);
        if (!conferenceWatermark.empty())
            text.DrawWatermarkI420(image.get(), width, height, x, y0, visible, th, conferenceWatermark.c_str(), 18,
                                   -15.0f, 38);
        x += tw + kThumbGap;
    }
    return true;
}

void CORV_Layout::drawTile(int c, int x, int y, int cw, int ch) {
    if (cw <= 0 || ch <= 0)
        return;
    // Tries the cell's full width first and falls back to its full height when the picture would
    // be too tall. The position is made even along with the size, because chroma coordinates are
    // half of these.
    int th = scaled(cw, picHeight, picWidth);
    int w = cw;
    if (th > ch) {
        th = ch;
        w = scaled(ch, picWidth, picHeight);
    }
    if (w < 2 || th < 2)
        return;
    const int tw2 = evenDown(w), th2 = evenDown(th);
    const ORV_LayoutBox box{evenDown(x + (cw - tw2) / 2), evenDown(y + (ch - th2) / 2), tw2, th2};
    scaleChannel(c, box);
    nameCaption(c, box, th);
    participantWatermark(c, box);
    conferenceMark(box, th);
}

bool CORV_Layout::composeRows() {
    const int n = std::min(count(), kChannels);
    if (n == 0)
        return false;
    // Up to two pictures share one row, three or four make rows of two, and beyond that rows hold
    // five with the rest in the last. Seven give 5 and 2: in 1280x768 the cells are 256x384, and
    // the second row starts at x 384 to stand centred.
    int places[4] = {};
    int rows = 0;
    if (n <= 2) {
        places[rows++] = n;
    } else if (n <= 4) {
        places[rows++] = 2;
        places[rows++] = n - 2;
    } else {
        rows = (n + 4) / 5;
        for (int r = 0; r < rows; ++r)
            places[r] = r + 1 < rows ? 5 : n - 5 * (rows - 1);
    }
    // All rows use the cell width of the fullest one, so that the tiles have the same size
    // everywhere.
    const int widest = *std::max_element(places, places + rows);
    const int cw = width / widest, ch = height / rows;
    int row = 0, place = 0;
    for (int c = 0; c < kChannels && row < rows; ++c) {
        if (!channels[c].hasImage)
            continue;
        drawTile(c, (width - places[row] * cw) / 2 + place * cw, row * ch, cw, ch);
        if (++place == places[row]) {
            ++row;
            place = 0;
        }
    }
    return true;
}

bool CORV_Layout::composeStrip() {
    int n = 0;
    // Goes by lastImageTime, where count() goes by hasImage. The drawing loop below must use the
    // same test, or the tiles would not match the rows and columns computed here.
    for (const Channel& c : channels)
        n += c.lastImageTime != 0 ? 1 : 0;
    if (n == 0)
        return true;
    const int strip = evenDown(width / 4);
    // At most five tiles stand in a column, and the columns are filled top to bottom, left to
    // right. Six tiles in 1280x768 give 2 columns of 3 rows with cells of 160x256; the fifth tile
    // (i = 4) lands in the second column, second row, at x 1120 and y 256.
    const int columns = (n + 4) / 5;
    const int rows = (n + columns - 1) / columns;
    const int cw = strip / columns, ch = height / rows;
    int i = 0;
    for (int c = 0; c < kChannels; ++c) {
        if (channels[c].lastImageTime == 0)
            continue;
        drawTile(c, width - strip + (i / rows) * cw, (i % rows) * ch, cw, ch);
        ++i;
    }
    return true;
}
