// Rectangles, display images and bitmap contexts.
#include "ImageCapture.h"
#include "X11Connection.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Rectangle arithmetic, pictures taken from the X server, and a small software drawing context
// over memory the caller owns. A display picture is read into one shared-memory image per thread,
// and through captureDrawable when that path fails; both routes end in toImage, which turns an
// XImage into rows of 32-bit pixels, top row first. CGContext objects hold pixels in the same
// layout, so CGContextDrawImage can copy them without conversion. The context calls share a
// transform and a fill colour in the context's State, so their order matters. The null rectangle
// is marked by an infinite origin and must be tested before any arithmetic.
const CGRect CGRectNull = CGRectMake(std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                                     0, 0);

bool CGRectIsNull(const CGRect& rect)
{
    // One infinite coordinate is enough; the size is not looked at.
    return std::isinf(rect.origin.x) || std::isinf(rect.origin.y);
}

bool CGRectEqualToRect(const CGRect& a, const CGRect& b)
{
    // Null rectangles are all equal to each other, whatever their sizes or their other coordinate.
    if (CGRectIsNull(a) || CGRectIsNull(b))
        return CGRectIsNull(a) == CGRectIsNull(b);
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width
        && a.size.height == b.size.height;
}

CGRect CGRectIntersection(const CGRect& a, const CGRect& b)
{
    if (CGRectIsNull(a) || CGRectIsNull(b))
        return CGRectNull;
    double x0 = std::max(a.origin.x, b.origin.x), y0 = std::max(a.origin.y, b.origin.y);
    double x1 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    double y1 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    // Rectangles that only touch have no intersection: widths 0 to 10 and 10 to 20 give x0 = x1 =
    // 10, hence null and not an empty rectangle.
    if (x1 <= x0 || y1 <= y0)
        return CGRectNull;
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

CGRect CGRectIntegral(const CGRect& rect)
{
    // Infinity minus infinity would make the size NaN below.
    if (CGRectIsNull(rect))
        return rect;
    // Rounds outwards, so the result covers the whole input: x 1.5 with width 2 ends at 3.5 and
    // becomes x 1 with width 3.
    double x0 = std::floor(rect.origin.x), y0 = std::floor(rect.origin.y);
    double x1 = std::ceil(rect.origin.x + rect.size.width), y1 = std::ceil(rect.origin.y + rect.size.height);
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

size_t CGImageGetWidth(const CGImageRef& image) { return image ? image->width : 0; }
size_t CGImageGetHeight(const CGImageRef& image) { return image ? image->height : 0; }

namespace orv_x11 {

namespace {

// Position of the lowest set bit: 0xFF00 gives 8. A zero mask gives 0 instead of looping for ever.
int shiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

int bitsOf(unsigned long mask)
{
    int bits = 0;
    for (; mask; mask >>= 1)
        bits += int(mask & 1);
    return bits;
}

// Scales one colour channel to 0..255. Up to 7 bits are stretched, so that a full 5-bit value of
// 31 becomes 31 * 255 / 31 = 255; wider channels lose their low bits, 1023 of 10 bits becoming
// 1023 >> 2 = 255. The mask's bits must be adjacent, since their count is taken as the channel's
// width.
uint32_t channel(unsigned long pixel, unsigned long mask)
{
    int bits = bitsOf(mask);
    if (bits == 0)
        return 0;
    uint32_t value = uint32_t((pixel & mask) >> shiftOf(mask));
    return bits >= 8 ? value >> (bits - 8) : value * 255 / ((1u << bits) - 1);
}

// The last screen picture of this thread, taken again for the next one once
// its caller has let it go: a frame of several megabytes is not allocated
// (and its pages faulted in) anew at every pass.
thread_local std::shared_ptr<CGImage> t_recycled;

// Converts to blue, green, red, alpha 255.
CGImageRef toImage(XImage* x, bool recycle = false)
{
    std::shared_ptr<CGImage> image;
    // A count of one means that only t_recycled still holds the picture. One that a caller keeps
    // is not written over: it gets a successor here and lives on with its holder.
    if (recycle && t_recycled && t_recycled.use_count() == 1)
        image = t_recycled;
    else
        image = std::make_shared<CGImage>();
    if (recycle)
        t_recycled = image;
    image->width = size_t(x->width);
    image->height = size_t(x->height);
    // A recycled picture still has its old pixels at this point; the loop below overwrites every
    // one of them.
    image->pixels.resize(image->width * image->height);
    uint32_t* out = image->pixels.data();
    // In this layout a pixel already has its channels where the result wants them and only needs
    // its alpha set, which spares the XGetPixel call per pixel.
    bool direct = x->bits_per_pixel == 32 && x->byte_order == LSBFirst && x->red_mask == 0xFF0000
        && x->green_mask == 0xFF00 && x->blue_mask == 0xFF;
    for (int row = 0; row < x->height; ++row) {
        uint32_t* line = out + size_t(row) * image->width;
        if (direct) {
            // Rows are found by bytes_per_line, as the server may pad them beyond the width.
            const auto* in = reinterpret_cast<const uint32_t*>(x->data + size_t(row) * size_t(x->bytes_per_line));
            for (int col = 0; col < x->width; ++col)
                line[col] = in[col] | 0xFF000000u;
        } else {
            for (int col = 0; col < x->width; ++col) {
                unsigned long p = XGetPixel(x, col, row);
                line[col] = 0xFF000000u | channel(p, x->red_mask) << 16 | channel(p, x->green_mask) << 8
                    | channel(p, x->blue_mask);
            }
        }
    }
    return image;
}

// One shared-memory image per thread, kept while the size stays.
struct ShmImage {
    Display* display = nullptr;
    XImage* image = nullptr;
    XShmSegmentInfo segment{};

    void release()
    {
        if (!image)
            return;
        // The order matters: the server is told to let go and XSync waits until it has, and only
        // then is the memory unmapped. XDestroyImage frees just the image record here, since the
        // pixels belong to the segment.
        XShmDetach(display, &segment);
        XSync(display, False);
        XDestroyImage(image);
        shmdt(segment.shmaddr);
        image = nullptr;
    }
    ~ShmImage() { release(); }
};

thread_local ShmImage t_shm;

// Returns this thread's shared image, rebuilt when the display or the size differs. It stays owned
// by t_shm: callers must not destroy it, and a later call with another size invalidates it. Null
// tells the caller to read the pixels another way.
XImage* shmImage(Display* display, unsigned width, unsigned height)
{
    if (t_shm.image && t_shm.display == display && unsigned(t_shm.image->width) == width
        && unsigned(t_shm.image->height) == height)
        return t_shm.image;
    t_shm.release();
    if (!XShmQueryExtension(display))
        return nullptr;
    int screen = DefaultScreen(display);
    // The image keeps a pointer to its segment record: it must live as long.
    XShmSegmentInfo& segment = t_shm.segment;
    segment = XShmSegmentInfo{};
    // Created without data, because the segment can be sized only once the image knows its
    // bytes_per_line. Visual and depth are the screen's defaults, to match the root window it is
    // read from.
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                                    ZPixmap, nullptr, &segment, width, height);
    if (!image)
        return nullptr;
    segment.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * height, IPC_CREAT | 0600);
    if (segment.shmid < 0) {
        XDestroyImage(image);
        return nullptr;
    }
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    bool attached = false;
    if (segment.shmaddr != reinterpret_cast<char*>(-1)) {
        ErrorTrap trap(display);
        // XShmAttach merely sends the request; a refusal, as from a server on another machine,
        // comes back later as an X error. The round trip in failed() collects it, and also ensures
        // that the server has attached before the segment is marked for removal.
        attached = XShmAttach(display, &segment) && !trap.failed();
    }
    // Marked for removal now: the segment goes away with its last user.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    if (!attached) {
        if (segment.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(segment.shmaddr);
        // The memory is unmapped or was never mapped, so the image must not refer to it any more.
        image->data = nullptr;
        XDestroyImage(image);
        return nullptr;
    }
    // Recorded only on full success; after a failure t_shm.image stays null and the next call
    // starts afresh.
    t_shm.display = display;
    t_shm.image = image;
    return image;
}

} // namespace

CGImageRef captureDrawable(Display* display, Drawable drawable, Visual* visual, int x, int y, unsigned width,
                           unsigned height)
{
    // An area reaching outside the drawable, or a drawable that is gone, raises an X error; the
    // trap turns it into a null result.
    ErrorTrap trap(display);
    XImage* image = XGetImage(display, drawable, x, y, width, height, AllPlanes, ZPixmap);
    if (trap.failed() || !image) {
        if (image)
            XDestroyImage(image);
        return nullptr;
    }
    // A pixmap has no visual: its image comes without channel masks.
    if (image->red_mask == 0 && visual) {
        // With all masks zero, toImage would deliver a black picture.
        image->red_mask = visual->red_mask;
        image->green_mask = visual->green_mask;
        image->blue_mask = visual->blue_mask;
    }
    CGImageRef result = toImage(image);
    XDestroyImage(image);
    return result;
}

} // namespace orv_x11

// The rectangle is relative to the monitor's top left corner and, once rounded outwards, must lie
// wholly inside it. It is not clipped: on a monitor 1920 wide, x 1900 with width 30 ends at 1930
// and gives null.
CGImageRef CGDisplayCreateImageForRect(CGDirectDisplayID id, const CGRect& rect)
{
    Display* display = orv_x11::threadDisplay();
    if (!display || CGRectIsNull(rect))
        return nullptr;
    std::vector<orv_x11::Monitor> list = orv_x11::monitors(display);
    auto it = std::find_if(list.begin(), list.end(), [id](const orv_x11::Monitor& m) { return m.id == id; });
    if (it == list.end())
        return nullptr;
    CGRect area = CGRectIntegral(rect);
    if (area.origin.x < 0 || area.origin.y < 0 || area.size.width <= 0 || area.size.height <= 0
        || area.origin.x + area.size.width > it->width || area.origin.y + area.size.height > it->height)
        return nullptr;
    // From monitor to root coordinates: x 10 on a monitor that starts at 1920 is root x 1930.
    int x = it->x + int(area.origin.x), y = it->y + int(area.origin.y);
    unsigned width = unsigned(area.size.width), height = unsigned(area.size.height);
    Window root = DefaultRootWindow(display);
    if (XImage* shm = orv_x11::shmImage(display, width, height)) {
        orv_x11::ErrorTrap trap(display);
        // Any failure here falls through to the plain capture below. The pixels are copied out, so
        // the shared image is free for the next call.
        if (XShmGetImage(display, root, shm, x, y, AllPlanes) && !trap.failed())
            return orv_x11::toImage(shm, true);
    }
    return orv_x11::captureDrawable(display, root, nullptr, x, y, width, height);
}

// Bitmap contexts.

struct CGContext {
    struct State {
        double sx = 1, sy = 1, tx = 0, ty = 0; // device = s * user + t
        uint32_t fill = 0xFF000000u;
    };
    // The caller's memory: it must outlive the context, which does not free it.
    uint8_t* data = nullptr;
    size_t width = 0;
    size_t height = 0;
    size_t bytesPerRow = 0;
    State state;
    std::vector<State> saved;

    // Device rows count from the bottom, memory rows from the top: with height 100, row 0 is the
    // last one in memory. deviceY must be below height, or the unsigned subtraction wraps.
    uint32_t* row(size_t deviceY) { return reinterpret_cast<uint32_t*>(data + (height - 1 - deviceY) * bytesPerRow); }

    // The device pixels whose centres lie in [a, b) after the transform.
    static void span(double a, double b, size_t limit, size_t& first, size_t& end)
    {
        // A negative scale swaps the ends.
        if (a > b)
            std::swap(a, b);
        // For 1.5 to 3.4 this gives first 1 and end 3: the centres 1.5 and 2.5 are inside, 3.5 is
        // not. Rectangles that share an edge thus neither overlap nor leave a gap. Clamping comes
        // before the cast, as a double out of range has no defined size_t value.
        double f = std::clamp(std::ceil(a - 0.5), 0.0, double(limit));
        double e = std::clamp(std::ceil(b - 0.5), 0.0, double(limit));
        first = size_t(f);
        end = size_t(std::max(f, e));
    }

    // The device columns [x0, x1) and rows [y0, y1) (bottom-up) that a user
    // rectangle covers.
    void deviceArea(const CGRect& rect, size_t& x0, size_t& x1, size_t& y0, size_t& y1) const
    {
        span(state.sx * rect.origin.x + state.tx, state.sx * (rect.origin.x + rect.size.width) + state.tx, width, x0,
             x1);
        span(state.sy * rect.origin.y + state.ty, state.sy * (rect.origin.y + rect.size.height) + state.ty, height, y0,
             y1);
    }
};

CGColorSpaceRef CGColorSpaceCreateDeviceRGB()
{
    return std::make_shared<const int>(0);
}

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, const CGColorSpaceRef&, uint32_t bitmapInfo)
{
    // One pixel layout is supported, the one toImage produces; anything else gives null. Rows may
    // be longer than 4 * width.
    if (!data || width == 0 || height == 0 || bitsPerComponent != 8 || bytesPerRow < 4 * width
        || bitmapInfo != (kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little))
        return nullptr;
    auto* context = new CGContext;
    context->data = static_cast<uint8_t*>(data);
    context->width = width;
    context->height = height;
    context->bytesPerRow = bytesPerRow;
    return context;
}

void CGContextRelease(CGContextRef context)
{
    delete context;
}

void CGContextSaveGState(CGContextRef context)
{
    if (context)
        context->saved.push_back(context->state);
}

void CGContextRestoreGState(CGContextRef context)
{
    // A restore without a matching save changes nothing.
    if (context && !context->saved.empty()) {
        context->state = context->saved.back();
        context->saved.pop_back();
    }
}

void CGContextTranslateCTM(CGContextRef context, double tx, double ty)
{
    if (!context)
        return;
    // The offset passes through the current scale: after scaling by 2, moving by 5 shifts 10
    // device pixels, whereas moving first shifts 5.
    context->state.tx += context->state.sx * tx;
    context->state.ty += context->state.sy * ty;
}

void CGContextScaleCTM(CGContextRef context, double sx, double sy)
{
    if (!context)
        return;
    context->state.sx *= sx;
    context->state.sy *= sy;
}

void CGContextSetRGBFillColor(CGContextRef context, double red, double green, double blue, double alpha)
{
    if (!context)
        return;
    // Half-transparent full red gives alpha and red both 128 (127.5 rounded), so 0x80800000.
    auto byte = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    uint32_t a = byte(alpha);
    // Premultiplied, as the context stores it.
    context->state.fill = a << 24 | byte(red * alpha) << 16 | byte(green * alpha) << 8 | byte(blue * alpha);
}

void CGContextFillRect(CGContextRef context, const CGRect& rect)
{
    if (!context || CGRectIsNull(rect))
        return;
    const CGContext::State& s = context->state;
    size_t x0, x1, y0, y1;
    context->deviceArea(rect, x0, x1, y0, y1);
    for (size_t y = y0; y < y1; ++y)
        std::fill(context->row(y) + x0, context->row(y) + x1, s.fill);
}

void CGContextDrawImage(CGContextRef context, const CGRect& rect, const CGImageRef& image)
{
    if (!context || !image || image->width == 0 || image->height == 0 || CGRectIsNull(rect) || rect.size.width <= 0
        || rect.size.height <= 0)
        return;
    const CGContext::State& s = context->state;
    size_t x0, x1, y0, y1;
    context->deviceArea(rect, x0, x1, y0, y1);
    // Also stops a zero scale, which covers no pixels, before the divisions below, and keeps
    // columns[0] valid.
    if (x0 >= x1 || y0 >= y1)
        return;
    // Source column of each device column, source row of each device row
    // (the image's top row lies at the rectangle's largest user y).
    std::vector<size_t> columns(x1 - x0);
    for (size_t x = x0; x < x1; ++x) {
        // Takes the device pixel's centre back to user space and picks the nearest source pixel:
        // an image 2 wide drawn 4 wide uses columns 0, 0, 1, 1.
        double u = (double(x) + 0.5 - s.tx) / s.sx;
        double c = std::floor((u - rect.origin.x) / rect.size.width * double(image->width));
        // Rounding at the rectangle's edge can land one past the last column.
        columns[x - x0] = size_t(std::clamp(c, 0.0, double(image->width - 1)));
    }
    // True when the drawing is neither stretched nor mirrored across, so whole rows can be copied
    // at once.
    bool contiguous = true;
    for (size_t i = 1; i < columns.size() && contiguous; ++i)
        contiguous = columns[i] == columns[0] + i;
    for (size_t y = y0; y < y1; ++y) {
        double u = (double(y) + 0.5 - s.ty) / s.sy;
        double r = std::floor((rect.origin.y + rect.size.height - u) / rect.size.height * double(image->height));
        const uint32_t* source = image->pixels.data() + size_t(std::clamp(r, 0.0, double(image->height - 1))) * image->width;
        uint32_t* target = context->row(y) + x0;
        if (contiguous) {
            std::memcpy(target, source + columns[0], columns.size() * sizeof(uint32_t));
        } else {
            for (size_t i = 0; i < columns.size(); ++i)
                target[i] = source[columns[i]];
        }
    }
}
