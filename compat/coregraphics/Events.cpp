// Pointer location and input injection through XTest.
#include "X11Connection.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace {

struct KeyEntry {
    CGKeyCode virtualKey;
    KeySym keysym;
};

// The keys the remote control posts by virtual key code.
constexpr KeyEntry kKeys[] = {
    {123, XK_Left}, {124, XK_Right}, {125, XK_Down}, {126, XK_Up}, {117, XK_Delete},
    {122, XK_F1},   {120, XK_F2},    {99, XK_F3},    {118, XK_F4}, {96, XK_F5},
    {97, XK_F6},    {98, XK_F7},     {100, XK_F8},   {101, XK_F9}, {109, XK_F10},
    {103, XK_F11},  {111, XK_F12},
};

KeySym keysymOf(CGKeyCode virtualKey)
{
    for (const KeyEntry& entry : kKeys) {
        if (entry.virtualKey == virtualKey)
            return entry.keysym;
    }
    return NoSymbol;
}

KeySym keysymOfCharacter(char32_t c)
{
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF))
        return KeySym(c);
    return KeySym(0x01000000 | c);
}

// A keycode with no keysym at all, to borrow for one key stroke.
KeyCode spareKeycode(Display* display)
{
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(display, KeyCode(minCode), maxCode - minCode + 1, &perCode);
    if (!map)
        return 0;
    KeyCode spare = 0;
    for (int code = maxCode; code >= minCode && !spare; --code) {
        bool empty = true;
        for (int i = 0; i < perCode && empty; ++i)
            empty = map[(code - minCode) * perCode + i] == NoSymbol;
        if (empty)
            spare = KeyCode(code);
    }
    XFree(map);
    return spare;
}

void strokeKey(Display* display, KeyCode code)
{
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
}

// Keycodes borrowed for characters that no key gives. A client translates a
// stroke with the mapping it holds when it reads the stroke, which may be
// long after it was made on a loaded machine: a borrowed keycode keeps its
// character until an injection at least kBorrowHold after its last stroke
// finds it, and the same character reuses it meanwhile. Mappings still
// borrowed when the process ends stay on the server (unused keycodes that
// type those characters).
constexpr auto kBorrowHold = std::chrono::milliseconds(500);
constexpr size_t kMaxBorrowed = 4;

struct Borrowed {
    KeyCode code = 0;
    KeySym sym = NoSymbol;
    std::chrono::steady_clock::time_point struck{};
};

// The calling thread's borrowed keycodes, on its own connection.
struct BorrowedKeys {
    Display* display = nullptr;
    Borrowed keys[kMaxBorrowed];
};

thread_local BorrowedKeys t_borrowed;

void unmap(Display* display, Borrowed& key)
{
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(display, key.code, 2, none, 1);
    key = Borrowed{};
}

// Frees the borrowed keycodes held long enough.
void releaseBorrowed(Display* display)
{
    if (t_borrowed.display != display) {
        t_borrowed = BorrowedKeys{}; // another connection: its keycodes are gone with it
        t_borrowed.display = display;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    bool changed = false;
    for (Borrowed& key : t_borrowed.keys) {
        if (key.code && now - key.struck >= kBorrowHold) {
            unmap(display, key);
            changed = true;
        }
    }
    if (changed)
        XSync(display, False);
}

void typeCharacter(Display* display, char32_t c)
{
    KeySym sym = keysymOfCharacter(c);
    KeyCode code = XKeysymToKeycode(display, sym);
    // A keycode that gives the character unshifted types it as it is.
    if (code && XkbKeycodeToKeysym(display, code, 0, 0) == sym) {
        strokeKey(display, code);
        return;
    }
    Borrowed* slot = nullptr;
    for (Borrowed& key : t_borrowed.keys) {
        if (key.code && key.sym == sym)
            slot = &key;
    }
    if (!slot) {
        for (Borrowed& key : t_borrowed.keys) {
            if (!key.code)
                slot = &key;
        }
        if (!slot) {
            // Every slot busy: the one struck first is freed once held.
            slot = &t_borrowed.keys[0];
            for (Borrowed& key : t_borrowed.keys) {
                if (key.struck < slot->struck)
                    slot = &key;
            }
            std::this_thread::sleep_until(slot->struck + kBorrowHold);
            unmap(display, *slot);
        }
        KeyCode spare = spareKeycode(display);
        if (!spare)
            return;
        KeySym mapped[2] = {sym, sym};
        XChangeKeyboardMapping(display, spare, 2, mapped, 1);
        XSync(display, False);
        *slot = Borrowed{spare, sym, {}};
    }
    strokeKey(display, slot->code);
    XSync(display, False);
    slot->struck = std::chrono::steady_clock::now();
}

std::u32string toUtf32(const std::u16string& text)
{
    std::u32string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            continue; // a lone surrogate is no character
        }
        out += c;
    }
    return out;
}

} // namespace

CGPoint CGEventGetLocation(std::nullptr_t)
{
    Display* display = orv_x11::threadDisplay();
    if (!display)
        return {};
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
    CGPoint origin = orv_x11::globalOrigin(orv_x11::monitors(display));
    return {rootX - origin.x, rootY - origin.y};
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef, CGKeyCode virtualKey, bool keyDown)
{
    auto event = std::make_shared<CGEvent>();
    event->type = keyDown ? kCGEventKeyDown : kCGEventKeyUp;
    event->keyCode = virtualKey;
    return event;
}

void CGEventKeyboardSetUnicodeString(const CGEventRef& event, size_t length, const char16_t* text)
{
    if (event)
        event->text.assign(text, text ? length : 0);
}

CGEventRef CGEventCreateMouseEvent(CGEventSourceRef, CGEventType type, CGPoint location, CGMouseButton button)
{
    auto event = std::make_shared<CGEvent>();
    event->type = type;
    event->location = location;
    event->button = button;
    return event;
}

void CGEventPost(CGEventTapLocation, const CGEventRef& event)
{
    Display* display = orv_x11::threadDisplay();
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!display || !event || !XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor))
        return;
    releaseBorrowed(display);
    switch (event->type) {
    case kCGEventKeyDown:
    case kCGEventKeyUp: {
        bool down = event->type == kCGEventKeyDown;
        if (!event->text.empty()) {
            // The down event types the text; its up event has nothing left to do.
            if (down) {
                for (char32_t c : toUtf32(event->text))
                    typeCharacter(display, c);
            }
            break;
        }
        KeySym sym = keysymOf(event->keyCode);
        KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
        if (code)
            XTestFakeKeyEvent(display, code, down, CurrentTime);
        break;
    }
    case kCGEventMouseMoved:
    case kCGEventLeftMouseDown:
    case kCGEventLeftMouseUp:
    case kCGEventRightMouseDown:
    case kCGEventRightMouseUp: {
        CGPoint origin = orv_x11::globalOrigin(orv_x11::monitors(display));
        XTestFakeMotionEvent(display, -1, int(event->location.x + origin.x), int(event->location.y + origin.y),
                             CurrentTime);
        if (event->type != kCGEventMouseMoved) {
            bool down = event->type == kCGEventLeftMouseDown || event->type == kCGEventRightMouseDown;
            unsigned button = event->button == kCGMouseButtonRight ? 3 : 1;
            XTestFakeButtonEvent(display, button, down, CurrentTime);
        }
        break;
    }
    default:
        break;
    }
    XFlush(display);
}
