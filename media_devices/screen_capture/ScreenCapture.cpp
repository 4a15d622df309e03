/*
 * Runs a periodic pass that copies a screen area or a window into one reusable bitmap and hands it
 * to the endpoint, and turns a viewer's input back into desktop input. Run prepares everything
 * through init before the base class starts the thread; Stop ends the thread before it frees the
 * bitmap. Each completed pass publishes the area it shared, and onMouse measures incoming records
 * against it. Settings and the published area are exchanged under m_captureLock. Two rectangle
 * conventions meet here: displays and windows count from the top left, the frame and the published
 * area from the bottom left.
 */
#include "ScreenCapture.h"

#include "AppKit.h"
#include "JVConnection.h"
#include "ScreenFrame.h"
#include "WindowUtilities.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kDefaultFps = 20;
constexpr unsigned kMaxDisplays = 32;
constexpr CGRect kFrameStart{{0, 0}, {800, 600}};    // top-left of the main display
constexpr CGRect kMissingWindow{{0, 0}, {800, 800}}; // black while the window is hidden
constexpr unsigned kImageBGRA = 11;

// Remote-control records.
constexpr uint8_t kKindMouse = 0;
constexpr uint8_t kKindKeyboard = 1;
constexpr uint16_t kKeyDown = 0x100;
constexpr uint16_t kKeyUp = 0x101;
constexpr uint16_t kChar = 0x102;
// Bit flags, so one record can carry several: 34 is left-down and right-down together.
constexpr uint32_t kLeftDown = 2, kLeftUp = 1, kRightDown = 32, kRightUp = 16;

// The arrow flag only selects which log line a key press gets; posting treats arrows like the
// other mapped keys.
struct KeyMapping {
    uint32_t remote; // the viewer's key code
    CGKeyCode local;
    bool arrow;
};

// Arrows, Delete and F1 to F12.
constexpr KeyMapping kKeys[] = {
    {37, 123, true}, {38, 126, true}, {39, 124, true}, {40, 125, true}, {46, 117, false},
    {112, 122, false}, {113, 120, false}, {114, 99, false}, {115, 118, false}, {116, 96, false},
    {117, 97, false}, {118, 98, false}, {119, 100, false}, {120, 101, false}, {121, 109, false},
    {122, 103, false}, {123, 111, false},
};

// Linear search; 37 gives the entry with local key 123, while a code outside the table, such as
// 65, gives null.
const KeyMapping* mappedKey(uint32_t code)
{
    for (const KeyMapping& k : kKeys) {
        if (k.remote == code)
            return &k;
    }
    return nullptr;
}

// Keeps a zero or negative rate out of the constructor's division; 0 becomes 20 and so a period of
// 50 ms.
int fpsOf(int configured)
{
    return configured > 0 ? configured : kDefaultFps;
}

// The nearest even number, halves to even (801 gives 800, 803 gives 804).
double evenSize(double value)
{
    // nearbyint follows the current rounding mode; the halves-to-even rule relies on the default
    // one, which takes 400.5 to 400.
    return 2 * std::nearbyint(value / 2);
}

// The vector is moved into the queued block, so it outlives the caller's frame. Events are posted
// in vector order, which keeps a key's press ahead of its release.
void postOnMain(std::vector<CGEventRef> events)
{
    OrvMainQueueAsync([events = std::move(events)] {
        for (const CGEventRef& event : events)
            CGEventPost(kCGSessionEventTap, event);
    });
}

} // namespace

// The base class is initialised before m_endpoint, so the period has to be read from the
// parameter, which is moved from only afterwards. A null endpoint counts as rate 0.
CORV_ScreenCaptureThread::CORV_ScreenCaptureThread(std::shared_ptr<CORV_EndPointBase> endpoint)
    : CORV_MediaThread(unsigned(1000 / fpsOf(endpoint ? endpoint->GetPropertyAsInt("ss_fps") : 0))),
      m_endpoint(std::move(endpoint))
{
    updateMonitorList();
    CGDisplayRegisterReconfigurationCallback(onReconfiguration, this);
}

// The callback is removed first, so that a display change does not restart a capture being torn
// down. Stop returns early when the thread is not running, hence the base class Stop is called as
// well.
CORV_ScreenCaptureThread::~CORV_ScreenCaptureThread()
{
    CGDisplayRemoveReconfigurationCallback(onReconfiguration, this);
    Stop();
    CORV_MediaThread::Stop();
}

void CORV_ScreenCaptureThread::log(const std::string& text, int level)
{
    if (m_endpoint)
        m_endpoint->Messages().PutLogMessage(text, level);
}

// Stops a running capture when a reconfiguration begins and remembers that in m_reconfiguring. A
// capture that was already stopped leaves the flag unset and is therefore not started by a display
// change. The restart goes through Run and init, which read the display bounds afresh.
void CORV_ScreenCaptureThread::onReconfiguration(CGDirectDisplayID, CGDisplayChangeSummaryFlags flags, void* self)
{
    auto* capture = static_cast<CORV_ScreenCaptureThread*>(self);
    if ((flags & kCGDisplayBeginConfigurationFlag) && capture->IsRunning()) {
        capture->Stop();
        capture->m_reconfiguring = true;
    }
    const CGDisplayChangeSummaryFlags done = kCGDisplaySetModeFlag | kCGDisplayDesktopShapeChangedFlag;
    // Both bits must arrive in the same call; with just one of them the flag stays set and a later
    // call can still restart.
    if ((flags & done) == done && capture->m_reconfiguring) {
        capture->Run();
        capture->m_reconfiguring = false;
    }
}

// ----------------------------------------------------------- settings

void CORV_ScreenCaptureThread::SetColorMode(int mode)
{
    CORV_AutoLock guard(&m_captureLock);
    // Codecs above 2 get 4 whatever is asked: codec 5 with mode 0 still gives 4. The value lasts
    // until the next init, which works it out again from ss_color_mode.
    m_colorMode = (m_codec > 2 || mode != 0) ? 4 : 1;
}

void CORV_ScreenCaptureThread::SetWindowName(std::string name)
{
    // Each pass copies the name afresh, so a new one takes effect while running. It has to match a
    // text from the last window snapshot, because GetWindowId searches nothing else.
    CORV_AutoLock guard(&m_captureLock);
    m_windowName = std::move(name);
}

void CORV_ScreenCaptureThread::SetMonitorName(std::string name)
{
    // Only init reads this name, so a change shows after the next start, not in the running
    // capture.
    CORV_AutoLock guard(&m_captureLock);
    m_monitorName = std::move(name);
}

void CORV_ScreenCaptureThread::SetAppMode(unsigned mode)
{
    // Mode 3 is accepted and takes the same path as frame mode, being neither kWindow nor
    // kMonitor.
    if (mode <= 3)
        m_mode = mode;
}

// ------------------------------------------------------ displays, windows

void CORV_ScreenCaptureThread::updateMonitorList()
{
    // The list is built aside and swapped in under the lock, so readers do not see it half filled
    // and the display queries run without the lock. If the query fails, the list becomes empty.
    std::vector<MonitorInfo> list;
    CGDirectDisplayID ids[kMaxDisplays];
    uint32_t count = 0;
    if (CGGetActiveDisplayList(kMaxDisplays, ids, &count) == kCGErrorSuccess) {
        for (uint32_t i = 0; i < count; ++i) {
            MonitorInfo info;
            info.id = ids[i];
            info.bounds = CGDisplayBounds(ids[i]);
            CGDisplayModeRef mode = CGDisplayCopyDisplayMode(ids[i]);
            // A mode 3840 pixels wide on bounds 1920 wide gives 2; without a mode the scale keeps
            // its default of 1.
            if (mode && info.bounds.size.width > 0)
                info.scale = float(double(CGDisplayModeGetPixelWidth(mode)) / info.bounds.size.width);
            // The name is only a position in the active list, so after displays come or go it may
            // denote another one.
            info.name = "Display " + std::to_string(i + 1);
            list.push_back(std::move(info));
        }
    }
    CORV_AutoLock guard(&m_monitorListLock);
    m_monitorList = std::move(list);
}

// Refreshes the list that GetMonitorName reads, so ask for the size first and then for names by
// index.
int CORV_ScreenCaptureThread::GetMonitorListSize()
{
    updateMonitorList();
    CORV_AutoLock guard(&m_monitorListLock);
    return int(m_monitorList.size());
}

std::string CORV_ScreenCaptureThread::GetMonitorName(unsigned index)
{
    CORV_AutoLock guard(&m_monitorListLock);
    return index < m_monitorList.size() ? m_monitorList[index].name : std::string();
}

int CORV_ScreenCaptureThread::GetWindowsListSize()
{
    // Takes the snapshot that GetWindowName and GetWindowId work on. The windows are fetched
    // before the lock is taken, which keeps m_windowListLock a leaf, since GetWindowsList takes a
    // lock of its own.
    std::map<unsigned, std::string> list = GetWindowsList();
    CORV_AutoLock guard(&m_windowListLock);
    m_windowList = std::move(list);
    return int(m_windowList.size());
}

std::string CORV_ScreenCaptureThread::GetWindowName(unsigned index)
{
    CORV_AutoLock guard(&m_windowListLock);
    if (index >= m_windowList.size())
        return {};
    // The index is a position in the map's id order, not a window id, so the iterator has to walk
    // there.
    return std::next(m_windowList.begin(), std::ptrdiff_t(index))->second;
}

// Searches the last snapshot without refreshing it; a window opened since then gives 0. When
// several windows share a text, the lowest id wins, as the map is ordered by id.
unsigned CORV_ScreenCaptureThread::GetWindowId(const std::string& text)
{
    CORV_AutoLock guard(&m_windowListLock);
    for (const auto& [id, name] : m_windowList) {
        if (name == text)
            return id;
    }
    return 0;
}

// -------------------------------------------------------------- run, stop

bool CORV_ScreenCaptureThread::Run()
{
    // Held through init and the thread start, so a concurrent Stop waits until the set-up is
    // complete.
    CORV_AutoLock guard(&m_runLock);
    if (IsRunning())
        return true;
    if (!init())
        return false;
    log("Starting CORV_ScreenCaptureThread");
    return CORV_MediaThread::Run();
}

// Rereads the endpoint's properties, finds the display, resets the capture state and opens the
// frame. It fails without an endpoint, and in window mode without a window name. It must finish
// before the first pass, which relies on the bounds stored here.
bool CORV_ScreenCaptureThread::init()
{
    if (!m_endpoint)
        return false;
    const int fps = m_endpoint->GetPropertyAsInt("ss_fps");
    CGRect minimum;
    {
        CORV_AutoLock guard(&m_captureLock);
        m_codec = unsigned(m_endpoint->GetPropertyAsInt("ss_codec"));
        m_appliedBitrate = unsigned(m_endpoint->GetPropertyAsInt("ss_bitrate"));
        // The same colour rule as in SetColorMode. A negative ss_codec turns into a large unsigned
        // number and so lands in this branch too.
        if (m_codec > 2) {
            m_colorMode = 4;
            minimum = CGRectMake(0, 0, 16, 16);
        } else {
            m_colorMode = m_endpoint->GetPropertyAsInt("ss_color_mode") != 0 ? 4 : 1;
            minimum = CGRectMake(0, 0, 100, 100);
        }
    }
    // Frame calls are made with m_captureLock released, here as in the pass and in Stop.
    SetMinimumFrameRect(minimum);

    updateMonitorList();
    const unsigned mode = m_mode;
    std::string monitorName, windowName;
    {
        CORV_AutoLock guard(&m_captureLock);
        monitorName = m_monitorName;
        windowName = m_windowName;
    }
    // The main display also serves as the fallback when no listed monitor bears the requested
    // name.
    CGDirectDisplayID display = CGMainDisplayID();
    if (mode == kMonitor) {
        CORV_AutoLock guard(&m_monitorListLock);
        for (const MonitorInfo& info : m_monitorList) {
            if (info.name == monitorName) {
                display = info.id;
                break;
            }
        }
    }
    const CGRect captureBounds = CGDisplayBounds(display);
    CGDisplayModeRef displayMode = CGDisplayCopyDisplayMode(display);
    const CGRect mainBounds = CGDisplayBounds(CGMainDisplayID());
    {
        CORV_AutoLock guard(&m_captureLock);
        m_captureBounds = captureBounds;
        m_mainDisplayBounds = mainBounds;
        // A zero size makes the first initCapture build a new bitmap instead of taking its
        // same-size shortcut. The empty shared area keeps onMouse from acting before a pass has
        // published a real one.
        m_captureOrigin = CGPoint{};
        m_captureSize = CGSize{};
        m_sharedArea = CGRect{};
    }
    log("Display dimension : " + std::to_string(int(captureBounds.size.width)) + "x"
        + std::to_string(int(captureBounds.size.height)) + "\nDisplay dimension[pixels] : "
        + std::to_string(CGDisplayModeGetPixelWidth(displayMode)) + "x"
        + std::to_string(CGDisplayModeGetPixelHeight(displayMode)) + "\n");

    switch (mode) {
    case kWindow:
        if (windowName.empty()) {
            m_endpoint->Messages().PutErrorMessage("ScreenCapture started in app mode without app name");
            return false;
        }
        log("Running CORV_ScreenCaptureThread windowed " + windowName);
        // Only a starting position: once the named window is found, each pass moves the frame onto
        // it.
        ScreenFrameRun(true, false, GetBLRectFromTLRect(kFrameStart, mainBounds));
        break;
    case kMonitor:
        ScreenFrameRun(true, true, GetBLRectFromTLRect(captureBounds, mainBounds));
        log("Running CORV_ScreenCaptureThread fullscreen");
        break;
    default:
        // The frame wants bottom-left coordinates: on a main display 1080 high the 800 x 600 start
        // rectangle gets y = 1080 - 600 = 480.
        ScreenFrameRun(true, false, GetBLRectFromTLRect(kFrameStart, mainBounds));
        log("Running CORV_ScreenCaptureThread");
        break;
    }
    // Whole milliseconds: 30 gives 33. A rate outside the range leaves the period as it was; the
    // upper limit keeps the quotient from reaching 0.
    if (fps >= 1 && fps <= 999)
        SetPeriod(1000 / fps);
    return true;
}

bool CORV_ScreenCaptureThread::Stop()
{
    CORV_AutoLock guard(&m_runLock);
    if (!IsRunning())
        return true;
    // This has to precede releaseCapture, because a pass draws into the bitmap without holding
    // m_captureLock.
    bool stopped = CORV_MediaThread::Stop();
    if (m_endpoint)
        m_endpoint->StopRemoteControlReceiver();
    {
        CORV_AutoLock capture(&m_captureLock);
        // The name does not survive a stop; it must be set again before a start in window mode, as
        // init refuses an empty one.
        m_windowName.clear();
    }
    ScreenFrameStop(false);
    releaseCapture();
    log("Stopping CORV_ScreenCaptureThread");
    return stopped;
}

// ------------------------------------------------------------ the pass

void CORV_ScreenCaptureThread::dropBufferLocked()
{
    // The context goes before the pixels it draws into. Clearing the size as well keeps
    // initCapture from treating the missing bitmap as one it can reuse.
    if (m_context)
        CGContextRelease(m_context);
    m_context = nullptr;
    std::free(m_buffer);
    m_buffer = nullptr;
    m_bufferLength = 0;
    m_captureSize = CGSize{};
}

void CORV_ScreenCaptureThread::releaseCapture()
{
    // Emptying the shared area along with the bitmap makes onMouse drop records that arrive after
    // the stop.
    CORV_AutoLock guard(&m_captureLock);
    dropBufferLocked();
    m_sharedArea = CGRect{};
}

// Rounds the caller's area in place, so the pass goes on with the same even size the bitmap has.
// An unchanged size reuses the bitmap; any other size replaces it.
bool CORV_ScreenCaptureThread::initCapture(CGRect& area, double scale)
{
    area.size.width = evenSize(area.size.width);
    area.size.height = evenSize(area.size.height);
    // A side of 1 rounds to 0 and is refused here, so the pass skips its picture.
    if (area.size.width <= 0 || area.size.height <= 0)
        return false;
    CORV_AutoLock guard(&m_captureLock);
    // Moving the frame or window without resizing it changes only the origin, so no memory is
    // allocated.
    if (area.size.width == m_captureSize.width && area.size.height == m_captureSize.height) {
        m_captureOrigin = area.origin;
        return m_buffer != nullptr;
    }
    dropBufferLocked();
    const size_t width = size_t(area.size.width * scale), height = size_t(area.size.height * scale);
    const size_t bytes = width * 4 * height;
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up to 64:
    // 800 x 600 needs 1,920,000 bytes, plus 4 spare, which becomes 1,920,064.
    m_buffer = static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 4 + 63) / 64 * 64));
    if (!m_buffer)
        return false;
    // Alpha first in a little-endian 32-bit word puts the bytes in memory as B, G, R, A, matching
    // the kImageBGRA the pass announces.
    m_context = CGBitmapContextCreate(m_buffer, width, height, 8, 4 * width, CGColorSpaceCreateDeviceRGB(),
                                      kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
    if (!m_context) {
        std::free(m_buffer);
        m_buffer = nullptr;
        return false;
    }
    m_bufferLength = uint32_t(bytes);
    m_captureOrigin = area.origin;
    // Recorded only once bitmap and context both exist; after a failure the size stays zero and
    // the next pass tries again.
    m_captureSize = area.size;
    return true;
}

// One pass: choose the area, fit the bitmap, draw, then publish area, pointer and picture. A step
// that fails returns 0 like a complete pass, so only this picture is skipped.
int CORV_ScreenCaptureThread::MediaThread()
{
    // Read once, so that a SetAppMode during the pass cannot mix the window path with the other
    // one.
    const unsigned mode = m_mode;
    CGRect mainBounds;
    std::string windowName;
    {
        CORV_AutoLock guard(&m_captureLock);
        mainBounds = m_mainDisplayBounds;
        windowName = m_windowName;
    }

    // 1. The area: bottom-left in frame and monitor modes, the window's
    // top-left bounds in window mode.
    CGRect area;
    unsigned window = 0;
    bool windowFound = false;
    if (mode == kWindow) {
        // While the user drags the frame the pass steps aside; SetFrameRect below would pull the
        // frame back to the window.
        if (IsScreenFrameMoving() || IsScreenFrameResizing())
            return 0;
        window = GetWindowId(windowName);
        if (window && IsWindowVisible(window)) {
            area = GetWindowRect(window);
            // The window can vanish between the two queries; the null rectangle then sends it down
            // the same path as a hidden window.
            windowFound = !CGRectIsNull(area);
        }
        if (windowFound) {
            ScreenFrameRun(true, true, GetBLRectFromTLRect(area, mainBounds));
            SetFrameRect(GetBLRectFromTLRect(area, mainBounds));
        } else {
            // The frame disappears with the window, but a black 800 x 800 picture still goes out.
            // The ScreenFrameRun above brings the frame back once the window is visible again.
            ScreenFrameStop(false);
            area = kMissingWindow;
        }
    } else {
        area = GetFrameRect();
    }

    // 2. The buffer.
    if (!initCapture(area, 1))
        return 0;

    // 3. The picture, bottom row first.
    if (mode == kWindow) {
        if (windowFound) {
            if (!GetWindowScreenShot(window, m_context, area))
                return 0;
        } else {
            std::memset(m_buffer, 0, m_bufferLength);
        }
        // Flipped only now: the window screenshot needs top-left coordinates, whereas the pointer
        // test and m_sharedArea use bottom-left ones in all modes.
        area = GetBLRectFromTLRect(area, mainBounds);
    } else if (!GetScreenShot(m_context, area, mainBounds)) {
        return 0;
    }

    // 4. Bitrate, pointer, colour mode and the image.
    CORV_AutoLock guard(&m_captureLock);
    // Read in each pass so that a change applies while running, but passed on only when it differs
    // from the last value.
    const unsigned bitrate = unsigned(m_endpoint->GetPropertyAsInt("ss_bitrate"));
    if (bitrate != m_appliedBitrate) {
        m_endpoint->SetScreenSenderBitrate(bitrate);
        m_appliedBitrate = bitrate;
    }
    const NSPoint location = GetMousePosition();
    uint16_t x = kPointerOutside, y = kPointerOutside;
    // Pointer and area both count from the bottom left, the result from the picture's top left.
    // With an area at (100, 480) of 800 x 600, a pointer at (150, 1000) gives x = 50 and y = 600 -
    // 520 = 80. A pointer exactly on the border counts as outside.
    if (location.x > area.origin.x && location.x < area.origin.x + area.size.width && location.y > area.origin.y
        && location.y < area.origin.y + area.size.height) {
        x = uint16_t(int(location.x - area.origin.x));
        y = uint16_t(int(area.size.height - (location.y - area.origin.y)));
    }
    m_sharedArea = area;
    m_endpoint->SetScreenMousePosition(x, y);
    if (auto* session = dynamic_cast<CORV_JVConnection*>(m_endpoint.get()))
        session->SetTrueColorMode(m_colorMode);
    unsigned char* planes[3] = {m_buffer, nullptr, nullptr};
    // The stride can be taken from the area's width only because initCapture ran with scale 1;
    // another scale would need the pixel width.
    int strides[3] = {int(4 * area.size.width), 0, 0};
    // m_captureLock is still held, so releaseCapture cannot free the bitmap during this call.
    m_endpoint->PutInputScreenImage(planes, strides, unsigned(area.size.width), unsigned(area.size.height),
                                    kImageBGRA, false);
    return 0;
}

// ------------------------------------------------------- remote control

void CORV_ScreenCaptureThread::OnRemoteControlEvent(const ORV_RemoteControlStatus& status)
{
    std::string windowName;
    {
        CORV_AutoLock guard(&m_captureLock);
        windowName = m_windowName;
    }
    // While a window name is set, records count only when that window is in front. The test goes
    // by the name and not by the mode, so a name left set restricts input in the other modes too.
    if (!windowName.empty() && !IsWindowOnFocus(GetWindowId(windowName)))
        return;
    // Loaded once, so a callback exchanged meanwhile cannot split one record between host and
    // posted events.
    ORV_RemoteControlFunction callback = remoteControlCallback.load();
    if (status.kind == kKindKeyboard)
        onKeyboard(status, callback);
    else if (status.kind == kKindMouse)
        onMouse(status, callback);
}

void CORV_ScreenCaptureThread::onKeyboard(const ORV_RemoteControlStatus& status, ORV_RemoteControlFunction callback)
{
    const uint32_t code = status.keyCode;
    // Goes to the host with key-up records; for key-down it appears only in the log.
    const int modifier = status.keyFlags == 0x360001 ? 8 : status.keyFlags == 0x1E0001 ? 4 : 0;
    const std::string codeText = std::to_string(code);
    switch (status.message) {
    case kKeyDown: {
        const KeyMapping* key = mappedKey(code);
        if (key && key->arrow)
            log("SS_RC_DEBUG ORV_WM_KEYDOWN arrow key: " + codeText + "\n");
        else if (!key)
            log("SS_RC_DEBUG ORV_WM_KEYDOWN keycode: " + codeText + ", wparam: " + codeText
                + ", lparam: " + std::to_string(modifier) + "\n");
        // Without a callback a mapped key is pressed and released in one go: 37 posts key 123
        // down, then up. That is why the key-up case posts nothing. An unmapped key is only
        // logged.
        if (callback)
            callback(1, int(code), 0, 0);
        else if (key)
            postOnMain({CGEventCreateKeyboardEvent(nullptr, key->local, true),
                        CGEventCreateKeyboardEvent(nullptr, key->local, false)});
        break;
    }
    case kKeyUp:
        if (callback)
            callback(1, kKeyUp, int(code), modifier);
        log("SS_RC_DEBUG ORV_WM_KEYUP keycode: " + codeText + ", wparam: " + codeText
            + ", lparam: " + std::to_string(modifier) + "\n");
        break;
    case kChar:
        if (callback) {
            callback(1, kChar, int(code), 0);
        } else {
            // Key 0 is merely a carrier, as the Unicode string set below decides what is typed.
            // One record holds one UTF-16 unit; higher bits of the code are cut off.
            const char16_t character = char16_t(code);
            CGEventRef down = CGEventCreateKeyboardEvent(nullptr, 0, true);
            CGEventRef up = CGEventCreateKeyboardEvent(nullptr, 0, false);
            CGEventKeyboardSetUnicodeString(down, 1, &character);
            CGEventKeyboardSetUnicodeString(up, 1, &character);
            postOnMain({down, up});
        }
        log("SS_RC_DEBUG ORV_WM_CHAR unicode: " + codeText + "\n");
        break;
    default:
        break;
    }
}

void CORV_ScreenCaptureThread::onMouse(const ORV_RemoteControlStatus& status, ORV_RemoteControlFunction callback)
{
    // Copied under the lock because the capture thread replaces the area in each pass.
    CGRect shared, mainBounds;
    {
        CORV_AutoLock guard(&m_captureLock);
        shared = m_sharedArea;
        mainBounds = m_mainDisplayBounds;
    }
    // Only the area this pass shares may be steered.
    if (status.x >= shared.size.width || status.y >= shared.size.height)
        return;

    const uint32_t e = status.mouseEvent;
    // 0 means that the record changes no button.
    CGEventType type = 0;
    CGMouseButton button = kCGMouseButtonLeft;
    std::string buttonText;
    // The stored button states turn bits into changes: a left-down bit repeated while the button
    // is held does nothing, and neither does an up bit without a press before it.
    if ((e & kLeftDown) && !m_leftDown) {
        m_leftDown = true;
        type = kCGEventLeftMouseDown;
        log("SS_RC_DEBUG left kEventMouseDown\n");
    }
    if ((e & kLeftUp) && m_leftDown) {
        m_leftDown = false;
        type = kCGEventLeftMouseUp;
        log("SS_RC_DEBUG left kEventMouseUp\n");
    }
    if ((e & kRightDown) && !m_rightDown) {
        m_rightDown = true;
        type = kCGEventRightMouseDown;
        button = kCGMouseButtonRight;
        log("SS_RC_DEBUG right kEventMouseDown\n");
    }
    if ((e & kRightUp) && m_rightDown) {
        m_rightDown = false;
        type = kCGEventRightMouseUp;
        button = kCGMouseButtonRight;
        log("SS_RC_DEBUG right kEventMouseUp\n");
    }

    // The record counts from the frame's top-left corner; the main display's
    // height turns the frame's bottom-left rectangle into top-left.
    const CGRect frame = GetFrameRect();
    // With the main display 1080 high and the frame at (100, 480) of 800 x 600, the frame's top is
    // at 1080 - 1080 = 0, so record (50, 80) becomes screen point (150, 80).
    const int x = int(status.x + frame.origin.x);
    const int y = int(status.y + mainBounds.size.height - (frame.origin.y + frame.size.height));
    // y goes in the upper 16 bits and x in the lower: (150, 80) gives 80 * 65536 + 150 = 5243030.
    // The mask keeps a negative x, left of the main display, from spilling into y.
    const int packed = int(uint32_t(y) << 16 | (uint32_t(x) & 0xFFFF));
    const std::string at = std::to_string(x) + ", " + std::to_string(y);

    // Compares the record's own coordinates, not screen ones, so moving the frame alone does not
    // count as pointer movement.
    if (status.x != m_lastRemoteX || status.y != m_lastRemoteY) {
        if (callback)
            callback(0, 0, packed, 0);
        else
            postOnMain({CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, CGPoint{double(x), double(y)},
                                                kCGMouseButtonLeft)});
        m_lastRemoteX = status.x;
        m_lastRemoteY = status.y;
        log("SS_RC_DEBUG Mouse move to " + at + "\n");
    } else if (type != 0) {
        if (callback)
            callback(0, int(e), packed, 0);
        else
            postOnMain({CGEventCreateMouseEvent(nullptr, type, CGPoint{double(x), double(y)}, button)});
        log(std::string("SS_RC_DEBUG ") + (m_leftDown ? "left MouseDown " : "left MouseUp ")
            + (m_rightDown ? "right MouseDown " : "right MouseUp ") + "to " + at + "\n");
    }
}
