// Layouts of the composed video: participant pictures scaled into tiles,
// the shared screen scaled into its area, names under the tiles, watermarks
// over them and the "Shared by" caption over the screen, drawn into one I420
// output image.
#pragma once

#include "ImageResize.h"
#include "TextRenderer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct ORV_LayoutBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ORV_LayoutBox&) const = default;
};

// The layouts, by the numbers the host chooses them with.
enum ORV_LayoutIndex : unsigned {
    kLayoutSingleVideo = 0,       // the first channel alone
    kLayoutVideoGrid = 1,         // every channel in a grid
    kLayoutVideoScreenGrid = 2,   // the channels and the shared screen in one grid
    kLayoutScreenOnly = 3,        // the shared screen alone
    kLayoutScreenThumbnails = 4,  // the screen full size, the channels over it
    kLayoutScreenDesktop = 5,     // the second screen, full size
    kLayoutScreenSidebar = 6,     // the screen large, the channels beside it
};

class CORV_Layout {
public:
    static constexpr int kChannels = 20;
    static constexpr int kLayouts = 7;
    static constexpr int kScreenItem = -1;

    // One picture drawn by the last composition (for hosts and tests that
    // want to know where things went); channel kScreenItem is the screen.
    struct Item {
        int channel;
        ORV_LayoutBox box;
    };

    struct Channel {
        const unsigned char* planes[3] = {};
        int strides[3] = {};
        bool hasImage = false;
        int64_t lastImageTime = 0;  // recording ms of the last picture; 0 = never
    };

    struct Screen {
        const unsigned char* planes[3] = {};
        int strides[3] = {};
        int width = 0;
        int height = 0;
        unsigned format = 4;
        bool active = false;
        bool sizeChanged = false;
        // The output image does not show the last picture: it arrived when no
        // frame was due, or the image was cleared since it was drawn.
        bool pending = false;
    };

    // Output size of a layout for pictures of picWidth x picHeight, made even
    // so that the I420 chroma planes cover it; false for a layout outside 0 to 6.
    static bool OutputSize(unsigned layout, int picWidth, int picHeight, int& width, int& height);
    // A picture of aspect num/den fitted into w x h (the full-frame placement).
    static ORV_LayoutBox Fit(int num, int den, int w, int h);

    // width and height must be even and positive (OutputSize gives them).
    CORV_Layout(unsigned layout, int width, int height, int picWidth, int picHeight);
    CORV_Layout(const CORV_Layout&) = delete;
    CORV_Layout& operator=(const CORV_Layout&) = delete;

    // Draws for a new picture of `channel`, or of the screen (kScreenItem);
    // true when the output image is to be written as the next frame. Throws
    // exc_SessionTool when a scaler cannot be set up.
    bool Compose(int channel);
    // Black output image.
    void Clear();

    unsigned char* Image() { return image.get(); }
    unsigned char* Plane(int p);
    int Stride(int p) const { return p == 0 ? width : width / 2; }
    int Width() const { return width; }
    int Height() const { return height; }
    unsigned LayoutIndex() const { return layout; }
    size_t ImageBytes() const { return imageBytes; }
    const std::vector<Item>& Drawn() const { return drawn; }

    Channel channels[kChannels];
    Screen screen;
    std::map<int, std::string> names;
    std::map<int, std::string> watermarks;
    std::string screenOwner;
    std::string conferenceWatermark;
    int itemCount = 0;

private:
    struct FreeImage {
        void operator()(unsigned char* p) const;
    };

    int count() const;
    void scaleChannel(int channel, const ORV_LayoutBox& box);
    void scaleScreen(const ORV_LayoutBox& box);
    void scaleInto(CORV_ImageResize& scaler, const unsigned char* const* planes, const int* strides,
                   const ORV_LayoutBox& box);
    void nameCaption(int channel, const ORV_LayoutBox& box, int sizeHeight);
    void participantWatermark(int channel, const ORV_LayoutBox& box);
    void conferenceMark(const ORV_LayoutBox& box, int sizeHeight);
    void screenCaption(const ORV_LayoutBox& box);
    // The screen scaled into `box` with its caption and the conference
    // watermark over it.
    void drawScreen(const ORV_LayoutBox& box);
    // The same where the screen fills an area by fit: the whole picture is
    // cleared first when the screen's size changed.
    void placeScreen(const ORV_LayoutBox& box);
    void drawTile(int channel, int x, int y, int cw, int ch);
    bool composeScreen();
    bool composeGrid();
    bool composeThumbnails();
    bool composeRows();
    bool composeStrip();

    unsigned layout;
    int width;
    int height;
    int picWidth;
    int picHeight;
    size_t imageBytes;
    std::unique_ptr<unsigned char, FreeImage> image;
    std::vector<unsigned char> scratch;  // the scaler's rows, before they are copied in
    CORV_ImageResize channelScaler{ORV_RESIZE_STRETCH};
    CORV_ImageResize screenScaler{ORV_RESIZE_STRETCH};
    CORV_TextRenderer text;
    std::vector<Item> drawn;
};
