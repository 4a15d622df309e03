/*
 * Draws text into I420 frames by blending glyph coverage into luma and pulling chroma towards
 * grey. A caption darkens a band and then blends cached glyphs over it one by one. A watermark
 * first renders its text into a flat stamp, repeats that stamp rotated over a region, and keeps
 * the resulting list of pixels, so later calls with the same settings only blend. The three caches
 * fill on demand and drop nothing, which keeps the returned references valid; no lock guards them,
 * so calls on one renderer must not overlap.
 */
#include "TextRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb_truetype.h>

// Defined here so that the stb_truetype types stay out of the header.
struct CORV_TextRenderer::Font {
    stbtt_fontinfo info{};
};

namespace {

// Tab, line feed and carriage return take no width at all, so text with line breaks runs on in a
// single line.
bool isSkipped(unsigned cp) { return cp == 9 || cp == 10 || cp == 13; }

int roundInt(float v) { return static_cast<int>(std::lround(v)); }

// The planes of an I420 frame of w x h: chroma planes of (w/2) x (h/2).
struct I420 {
    // Halves are rounded down: a 5 x 5 frame has u at byte 25 and v at byte 29, with 2 x 2 samples
    // each. The last column or row of an odd-sized frame therefore has no chroma sample, which is
    // why the drawing code tests chroma bounds separately.
    unsigned char* y;
    unsigned char* u;
    unsigned char* v;

    I420(unsigned char* frame, int w, int h)
        : y(frame),
          u(frame + static_cast<ptrdiff_t>(w) * h),
          v(frame + static_cast<ptrdiff_t>(w) * h + static_cast<ptrdiff_t>(w / 2) * (h / 2)) {}
};

}  // namespace

// The index must be below length, since the lead byte is read without a test. As an example, E2 82
// AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC, and advances by three.
unsigned ORV_NextCodepoint(const char* text, size_t& index, size_t length) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const unsigned char lead = s[index];
    // The bound is tested before the byte is read, so a sequence cut off by the end of the text
    // falls through to the replacement character.
    auto continuation = [&](size_t k) { return index + k < length && (s[index + k] & 0xC0) == 0x80; };
    if (lead < 0x80) {
        ++index;
        return lead;
    }
    if (lead >= 0xC0 && lead <= 0xDF && continuation(1)) {
        const unsigned cp = (lead & 0x1Fu) << 6 | (s[index + 1] & 0x3Fu);
        index += 2;
        return cp;
    }
    if (lead >= 0xE0 && lead <= 0xEF && continuation(1) && continuation(2)) {
        const unsigned cp = (lead & 0x0Fu) << 12 | (s[index + 1] & 0x3Fu) << 6 | (s[index + 2] & 0x3Fu);
        index += 3;
        return cp;
    }
    if (lead >= 0xF0 && lead <= 0xF7 && continuation(1) && continuation(2) && continuation(3)) {
        const unsigned cp = (lead & 0x07u) << 18 | (s[index + 1] & 0x3Fu) << 12 | (s[index + 2] & 0x3Fu) << 6 |
                            (s[index + 3] & 0x3Fu);
        index += 4;
        return cp;
    }
    // Stepping over one byte guarantees progress and lets decoding resume at the next lead byte:
    // E2 41 gives U+FFFD and then the letter A.
    ++index;
    return 0xFFFD;
}

CORV_TextRenderer::CORV_TextRenderer() : font(std::make_unique<Font>()) {
    const int offset = stbtt_GetFontOffsetForIndex(g_dejavu_sans_ttf, 0);
    // On failure fontReady stays false, and both drawing methods then return without touching the
    // frame.
    if (offset < 0 || !stbtt_InitFont(&font->info, g_dejavu_sans_ttf, offset))
        return;
    stbtt_GetFontVMetrics(&font->info, &ascent, &descent, &lineGap);
    // This difference is the divisor in ScaleFor, so a font without a positive height counts as
    // not ready.
    fontReady = ascent - descent > 0;
}

CORV_TextRenderer::~CORV_TextRenderer() = default;

// Makes the span from ascent to descent equal pixelSize: with ascent 1900 and descent -500, size
// 24 gives 24 / 2400 = 0.01. Meaningful only when the font is ready.
float CORV_TextRenderer::ScaleFor(int pixelSize) const {
    return static_cast<float>(pixelSize) / static_cast<float>(ascent - descent);
}

const CORV_TextRenderer::Glyph& CORV_TextRenderer::GlyphFor(unsigned codePoint, int pixelSize, float scale) {
    // The code point sits above the low 16 bits that hold the size: code point 65 at size 24 gives
    // 65 * 65536 + 24 = 4259864.
    const uint64_t key = static_cast<uint64_t>(codePoint) * 65536 + (static_cast<unsigned>(pixelSize) % 65536);
    if (auto it = glyphs.find(key); it != glyphs.end())
        return it->second;
    Glyph g;
    if (fontReady) {
        // A character that the font lacks gives index 0, the font's own glyph for missing
        // characters, so it still takes up space.
        const int index = stbtt_FindGlyphIndex(&font->info, static_cast<int>(codePoint));
        int advance = 0, bearing = 0;
        stbtt_GetGlyphHMetrics(&font->info, index, &advance, &bearing);
        g.advance = roundInt(static_cast<float>(advance) * scale);
        int w = 0, h = 0, xo = 0, yo = 0;
        unsigned char* bitmap = stbtt_GetGlyphBitmapSubpixel(&font->info, scale, scale, 0, 0, index, &w, &h, &xo, &yo);
        // A space has no bitmap but keeps the advance set above; its empty entry is cached like
        // the others.
        if (bitmap && w > 0 && h > 0) {
            g.bitmap.assign(bitmap, bitmap + static_cast<size_t>(w) * h);
            g.width = w;
            g.height = h;
            g.xOffset = xo;
            g.yOffset = yo;
        }
        stbtt_FreeBitmap(bitmap, nullptr);
    }
    return glyphs.emplace(key, std::move(g)).first->second;
}

const CORV_TextRenderer::Stamp& CORV_TextRenderer::StampFor(const std::string& text, int pixelSize, float scale) {
    // The size has digits only, so the first bar always ends it, and text that contains bars
    // cannot collide with another size.
    const std::string key = std::to_string(pixelSize) + "|" + text;
    if (auto it = stamps.find(key); it != stamps.end())
        return it->second;
    std::vector<unsigned> codePoints;
    for (size_t i = 0; i < text.size();) {
        const unsigned cp = ORV_NextCodepoint(text.data(), i, text.size());
        if (!isSkipped(cp))
            codePoints.push_back(cp);
    }
    const int baseline = roundInt(static_cast<float>(ascent) * scale);
    Stamp st;
    st.height = roundInt(static_cast<float>(ascent - descent) * scale) + 2;
    // One spare column on each side: advances of 10 and 12 give a width of 24, with the glyphs
    // placed from pens 1 and 11.
    st.width = 2;
    for (unsigned cp : codePoints)
        st.width += GlyphFor(cp, pixelSize, scale).advance;
    // Advances may be negative in a font, and a negative width would turn into a huge size in the
    // allocation below.
    st.width = std::max(st.width, 0);
    st.bitmap.assign(static_cast<size_t>(st.width) * st.height, 0);
    int pen = 1;
    for (unsigned cp : codePoints) {
        const Glyph& g = GlyphFor(cp, pixelSize, scale);
        for (int i = 0; i < g.height; ++i) {
            // yOffset counts from the baseline and is negative for rows above it. Glyphs may reach
            // past the font's ascent or their own advance, hence the tests on row and column.
            const int row = baseline + i + g.yOffset;
            if (row < 0 || row >= st.height)
                continue;
            for (int j = 0; j < g.width; ++j) {
                const int col = pen + j + g.xOffset;
                if (col < 0 || col >= st.width)
                    continue;
                unsigned char& dst = st.bitmap[static_cast<size_t>(row) * st.width + col];
                // Where neighbouring glyphs overlap the stronger coverage wins; adding the two
                // could overflow a byte.
                dst = std::max(dst, g.bitmap[static_cast<size_t>(i) * g.width + j]);
            }
        }
        pen += g.advance;
    }
    return stamps.emplace(key, std::move(st)).first->second;
}

namespace {

// The caption band darkens luma towards black by 170/255, and moves each
// chroma sample towards grey by 170/255 once for every luma pixel of the band
// over it: one to four times.
struct BandTables {
    unsigned char luma[256];
    unsigned char chroma[4][256];
    BandTables() {
        for (int v = 0; v < 256; ++v) {
            // The target is 16, black in video range: 235 becomes 235 - 146 = 89, 16 stays, and 0
            // rises to 10.
            luma[v] = static_cast<unsigned char>(v + 170 * (16 - v) / 255);
            int c = v;
            for (auto& times : chroma) {
                // Each entry builds on the one before, so chroma[n] holds n + 1 steps: 200 goes to
                // 152, 136, 131 and 129.
                c = static_cast<unsigned char>(c + (128 - c) * 170 / 255);
                times[v] = static_cast<unsigned char>(c);
            }
        }
    }
};

}  // namespace

void CORV_TextRenderer::DrawCaptionI420(unsigned char* frame, int width, int height, int x, int y, int boxWidth,
                                        const char* text, int pixelSize) {
    if (!text || !*text || !frame || !fontReady || pixelSize <= 2 || boxWidth <= 0 || height <= 0 || width <= 0)
        return;
    static const BandTables kBand;
    const float scale = ScaleFor(pixelSize);
    // Padding and margin grow with the text: size 24 gives 4 and 6, size 12 gives the minimum
    // values 2 and 3.
    const int pad = pixelSize / 6 >= 3 ? pixelSize / 6 : 2;
    const int margin = pixelSize / 4 >= 4 ? pixelSize / 4 : 3;
    I420 img(frame, width, height);
    const int chromaWidth = width / 2, chromaHeight = height / 2;

    // The band is clipped to the frame here, so a box partly or wholly outside it is allowed and
    // the loops need no further tests.
    const int rowBegin = std::max(0, y), rowEnd = std::min(height, y + pixelSize + 2 * pad);
    const int colBegin = std::max(0, x), colEnd = std::min(width, x + boxWidth);
    for (int r = rowBegin; r < rowEnd; ++r) {
        unsigned char* row = img.y + static_cast<ptrdiff_t>(r) * width;
        for (int c = colBegin; c < colEnd; ++c)
            row[c] = kBand.luma[row[c]];
    }
    // The emptiness test matters: a band from row 5 to row 5 would otherwise enter with cr = 2 and
    // a count of 0 rows, and index the table with -1.
    for (int cr = rowBegin / 2; rowBegin < rowEnd && cr < chromaHeight && 2 * cr < rowEnd; ++cr) {
        // Luma rows of the band over this chroma row, 1 or 2. A band that starts at row 5 covers
        // only the lower half of chroma row 2.
        const int rows = std::min(rowEnd, 2 * cr + 2) - std::max(rowBegin, 2 * cr);
        unsigned char* u = img.u + static_cast<ptrdiff_t>(cr) * chromaWidth;
        unsigned char* v = img.v + static_cast<ptrdiff_t>(cr) * chromaWidth;
        for (int cc = colBegin / 2; colBegin < colEnd && cc < chromaWidth && 2 * cc < colEnd; ++cc) {
            const int cols = std::min(colEnd, 2 * cc + 2) - std::max(colBegin, 2 * cc);
            // One covered row and two covered columns make 2 pixels, so the table with two steps
            // is used.
            const unsigned char* table = kBand.chroma[rows * cols - 1];
            u[cc] = table[u[cc]];
            v[cc] = table[v[cc]];
        }
    }

    int pen = x + margin;
    const int baseline = y + pad + roundInt(static_cast<float>(ascent) * scale);
    const size_t length = std::strlen(text);
    for (size_t i = 0; i < length;) {
        const unsigned cp = ORV_NextCodepoint(text, i, length);
        if (isSkipped(cp))
            continue;
        const Glyph& g = GlyphFor(cp, pixelSize, scale);
        // Text that does not fit is cut at a whole glyph; it is neither wrapped nor shrunk. With x
        // = 0, a box of 100 and a margin of 6, a glyph has to end by column 94.
        if (pen + g.advance > x + boxWidth - margin)
            break;
        // Columns of the glyph inside the frame and the box.
        const int left = pen + g.xOffset;
        // A glyph that begins at column -3 starts with its fourth column.
        const int jBegin = std::max(0, -left);
        const int jEnd = std::min(g.width, std::min(width, x + boxWidth) - left);
        for (int gi = 0; gi < g.height; ++gi) {
            const int row = baseline + gi + g.yOffset;
            if (row < 0 || row >= height)
                continue;
            const unsigned char* coverage = g.bitmap.data() + static_cast<size_t>(gi) * g.width;
            unsigned char* luma = img.y + static_cast<ptrdiff_t>(row) * width;
            // In a frame 5 rows high, row 4 would need chroma row 2, but only rows 0 and 1 exist.
            const bool chromaRow = row / 2 < chromaHeight;
            unsigned char* u = img.u + static_cast<ptrdiff_t>(row / 2) * chromaWidth;
            unsigned char* v = img.v + static_cast<ptrdiff_t>(row / 2) * chromaWidth;
            for (int gj = jBegin; gj < jEnd; ++gj) {
                const int a = coverage[gj];
                if (a == 0)
                    continue;
                const int col = left + gj;
                // Blends towards white by coverage: luma 100 with coverage 128 becomes 100 + 77 =
                // 177.
                luma[col] = static_cast<unsigned char>(luma[col] + (255 - luma[col]) * a / 255);
                if (chromaRow && col / 2 < chromaWidth) {
                    unsigned char& cu = u[col / 2];
                    unsigned char& cv = v[col / 2];
                    // A chroma sample is shared by up to four luma pixels and moves once for each
                    // covered one, so solid text ends up close to grey.
                    cu = static_cast<unsigned char>(cu + (128 - cu) * a / 255);
                    cv = static_cast<unsigned char>(cv + (128 - cv) * a / 255);
                }
            }
        }
        pen += g.advance;
    }
}

// Builds the list in coordinates of the region, before position and opacity come in, so one entry
// serves any placement and strength.
const std::vector<CORV_TextRenderer::WatermarkPoint>& CORV_TextRenderer::patternFor(int rw, int rh,
                                                                                    const std::string& text,
                                                                                    int pixelSize, float angle) {
    // The angle is rounded for the key but used exactly below: 30.2 and 30.4 degrees share the
    // pattern of whichever was asked for first.
    WatermarkKey key{rw, rh, pixelSize, roundInt(angle), text};
    if (auto it = watermarks.find(key); it != watermarks.end())
        return it->second;

    std::vector<unsigned char> tile(static_cast<size_t>(rw) * rh, 0);
    const Stamp& st = StampFor(text, pixelSize, ScaleFor(pixelSize));
    if (st.width > 0 && st.height > 0) {
        constexpr float kPi = 3.1415927f;
        // Two rotations are at work: theta turns the text itself, and phi, 35 degrees further,
        // turns the grid on which the copies stand.
        const float theta = angle * kPi / 180.0f, phi = (angle + 35.0f) * kPi / 180.0f;
        const float cosT = std::cos(theta), sinT = std::sin(theta), cosP = std::cos(phi), sinP = std::sin(phi);
        // The gaps scale with the text: a stamp of 200 x 26 at size 24 gives cells of 296 x 146.
        const int sx = st.width + 4 * pixelSize, sy = st.height + 5 * pixelSize;
        // More than half the region's diagonal, so the rotated grid still reaches the corners at
        // any angle.
        const int range = rw + rh;
        // Every pixel of a copy lies within `reach` of its centre (a pixel of
        // slack for the rounding).
        const float reach = std::hypot(static_cast<float>(st.width), static_cast<float>(st.height)) / 2.0f + 1.0f;
        for (int gy = -range; gy <= range; gy += sy) {
            for (int gx = -range; gx <= range; gx += sx) {
                // The shift of each copy comes from a hash of its grid position, so the layout
                // looks irregular but is the same each time it is built. A copy moves by at most
                // about 30% of a cell either way.
                const uint32_t h = (static_cast<uint32_t>(gx) * 73856093u) ^ (static_cast<uint32_t>(gy) * 19349663u);
                const float jx = static_cast<float>(static_cast<int>(h % static_cast<uint32_t>(sx)) - sx / 2) * 0.6f;
                const float jy =
                    static_cast<float>(static_cast<int>((h >> 9) % static_cast<uint32_t>(sy)) - sy / 2) * 0.6f;
                const float px = static_cast<float>(gx) + jx, py = static_cast<float>(gy) + jy;
                const float cx = px * cosP - py * sinP + static_cast<float>(rw / 2);
                const float cy = px * sinP + py * cosP + static_cast<float>(rh / 2);
                if (cx + reach < 0.0f || cy + reach < 0.0f || cx - reach >= static_cast<float>(rw) ||
                    cy - reach >= static_cast<float>(rh))
                    continue;  // this copy of the text lies wholly outside the region
                for (int i = 0; i < st.height; ++i) {
                    for (int j = 0; j < st.width; ++j) {
                        const unsigned char v = st.bitmap[static_cast<size_t>(i) * st.width + j];
                        if (v == 0)
                            continue;
                        const float dx = static_cast<float>(j) - static_cast<float>(st.width) / 2.0f;
                        const float dy = static_cast<float>(i) - static_cast<float>(st.height) / 2.0f;
                        // Rotates about the stamp's centre and rounds to the nearest pixel.
                        // Several source pixels can land on one target, where the strongest
                        // coverage is kept.
                        const int tx = roundInt(dx * cosT - dy * sinT + cx);
                        const int ty = roundInt(dx * sinT + dy * cosT + cy);
                        if (tx < 0 || tx >= rw || ty < 0 || ty >= rh)
                            continue;
                        unsigned char& t = tile[static_cast<size_t>(ty) * rw + tx];
                        t = std::max(t, v);
                    }
                }
            }
        }
    }

    // Each pixel yields at most one point, as text or as outline, so no luma pixel is blended
    // twice by one pattern.
    std::vector<WatermarkPoint> points;
    for (int ty = 0; ty < rh; ++ty) {
        for (int tx = 0; tx < rw; ++tx) {
            const unsigned char v = tile[static_cast<size_t>(ty) * rw + tx];
            if (v > 0) {
                points.push_back({tx, ty, v, 0});
                continue;
            }
            // An empty pixel takes the strongest coverage among its eight neighbours, which gives
            // a soft outline one pixel wide.
            unsigned char m = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = tx + dx, ny = ty + dy;
                    if ((dx || dy) && nx >= 0 && nx < rw && ny >= 0 && ny < rh)
                        m = std::max(m, tile[static_cast<size_t>(ny) * rw + nx]);
                }
            if (m > 0)
                points.push_back({tx, ty, m, 1});
        }
    }
    return watermarks.emplace(std::move(key), std::move(points)).first->second;
}

// Clipping happens per point, so the region may hang over any edge of the frame. Opacity is
// expected to be at most 255; a larger value would carry the blend past its target.
void CORV_TextRenderer::DrawWatermarkI420(unsigned char* frame, int width, int height, int x, int y,
                                          int regionWidth, int regionHeight, const char* text, int pixelSize,
                                          float angleDegrees, int opacity) {
    if (!text || !*text || !frame || !fontReady || opacity <= 0 || pixelSize <= 2 || regionHeight <= 0 ||
        regionWidth <= 0 || height <= 0 || width <= 0)
        return;
    const auto& pattern = patternFor(regionWidth, regionHeight, text, pixelSize, angleDegrees);
    I420 img(frame, width, height);
    const int chromaWidth = width / 2, chromaHeight = height / 2;
    int strength[256];
    // Opacity 64 with coverage 128 gives a strength of 32. Computing it once for each coverage
    // value spares a division per point.
    for (int value = 0; value < 256; ++value)
        strength[value] = opacity * value / 255;
    for (const WatermarkPoint& p : pattern) {
        // Summed in 64 bits because x and y come from the caller and could overflow an int.
        const long long fx = static_cast<long long>(x) + p.x, fy = static_cast<long long>(y) + p.y;
        if (fx < 0 || fy < 0 || fx >= width || fy >= height)
            continue;
        const int k = strength[p.value];
        // Faint pixels vanish at low opacity: 10 * 25 / 255 is 0.
        if (k == 0)
            continue;
        // Text goes towards white and its outline towards black, so the mark shows on light and
        // dark pictures alike. An outline point of strength 32 on luma 200 gives 177.
        const int target = p.outline ? 16 : 255;
        unsigned char& l = img.y[fy * width + fx];
        l = static_cast<unsigned char>(l + (target - l) * k / 255);
        if (fy / 2 < chromaHeight && fx / 2 < chromaWidth) {
            const ptrdiff_t at = static_cast<ptrdiff_t>(fy / 2) * chromaWidth + fx / 2;
            img.u[at] = static_cast<unsigned char>(img.u[at] + (128 - img.u[at]) * k / 255);
            img.v[at] = static_cast<unsigned char>(img.v[at] + (128 - img.v[at]) * k / 255);
        }
    }
}
