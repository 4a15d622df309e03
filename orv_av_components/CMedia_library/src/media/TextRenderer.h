// Caption and watermark text drawn into I420 frames with the embedded
// DejaVu Sans font.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The parsed font keeps pointing into this array, so the data has to stay in memory as long as any
// renderer lives.
extern const unsigned char g_dejavu_sans_ttf[];
extern const unsigned int g_dejavu_sans_ttf_len;

class CORV_TextRenderer {
public:
    // xOffset and yOffset lead from the pen on the baseline to the top left corner of the bitmap.
    struct Glyph {
        std::vector<unsigned char> bitmap;  // coverage 0..255, row by row
        int width = 0;
        int height = 0;
        int xOffset = 0;
        int yOffset = 0;
        int advance = 0;
    };
    // One line of text before rotation, as coverage in rows of width bytes.
    struct Stamp {
        std::vector<unsigned char> bitmap;
        int width = 0;
        int height = 0;
    };
    struct WatermarkPoint {
        int32_t x;
        int32_t y;
        uint8_t value;
        uint8_t outline;  // 0: value is text coverage; 1: outline strength
    };

    CORV_TextRenderer();
    ~CORV_TextRenderer();
    CORV_TextRenderer(const CORV_TextRenderer&) = delete;
    CORV_TextRenderer& operator=(const CORV_TextRenderer&) = delete;

    bool FontReady() const { return fontReady; }
    // The scale must be the one ScaleFor gives for pixelSize: it is not part of the cache key, so
    // a different scale would get the bitmap of the first call.
    const Glyph& GlyphFor(unsigned codePoint, int pixelSize, float scale);
    const Stamp& StampFor(const std::string& text, int pixelSize, float scale);
    float ScaleFor(int pixelSize) const;
    int Ascent() const { return ascent; }
    int Descent() const { return descent; }

    void DrawCaptionI420(unsigned char* frame, int width, int height, int x, int y, int boxWidth, const char* text,
                         int pixelSize);
    void DrawWatermarkI420(unsigned char* frame, int width, int height, int x, int y, int regionWidth,
                           int regionHeight, const char* text, int pixelSize, float angleDegrees, int opacity);

    // Text that changes on every call, such as a clock, adds an entry each time.
    size_t WatermarkCacheSize() const { return watermarks.size(); }

private:
    struct Font;
    struct WatermarkKey {
        int width;
        int height;
        int pixelSize;
        int angle;  // whole degrees
        std::string text;
        // Gives std::map its ordering; a new setting that alters the pattern has to become a
        // member here.
        auto operator<=>(const WatermarkKey&) const = default;
    };
    const std::vector<WatermarkPoint>& patternFor(int regionWidth, int regionHeight, const std::string& text,
                                                  int pixelSize, float angleDegrees);

    // Font is incomplete here, so the destructor must be defined where the type is complete.
    std::unique_ptr<Font> font;
    // In font units, not pixels; ScaleFor converts them.
    int ascent = 0;
    int descent = 0;
    int lineGap = 0;
    bool fontReady = false;
    std::map<uint64_t, Glyph> glyphs;
    std::map<std::string, Stamp> stamps;
    std::map<WatermarkKey, std::vector<WatermarkPoint>> watermarks;
};

// Decodes the UTF-8 sequence at `index` and advances past it; malformed
// bytes give U+FFFD and advance by one.
unsigned ORV_NextCodepoint(const char* text, size_t& index, size_t length);
