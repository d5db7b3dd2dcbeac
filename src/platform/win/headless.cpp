// The headless backend of the window system: windows as records only, a desktop and a preview
// host of a set size, and a screen in memory per window that presents land in and tests read.
#include "platform/win/win_local.h"

#include "base/base.h"

#include <cstring>

namespace {

bool HeadlessOpen()
{
    return true;
}

void HeadlessClose() {}

bool HeadlessCreateWindow(WindowRecord*, const char*)
{
    return true;
}

// Fills three slots of the driver table below: headless windows exist only as records, so there is
// nothing further to update.
void NoWindowChange(WindowRecord*) {}

// Activation is ours to make: a new visible top-level window takes the foreground.
void HeadlessWindowCreated(WindowRecord* w)
{
    MoveForeground(w);
}

// Changes the style and state flags first and sends WM_SIZE afterwards, so a handler already sees
// the new state. An unlisted command changes nothing.
void HeadlessShowWindow(WindowRecord* w, int command)
{
    HWND window = w;
    switch (command) {
    case SW_HIDE:
        w->style &= ~WS_VISIBLE;
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
        w->style |= WS_VISIBLE;
        // Only the change to minimised sends WM_SIZE; minimising twice sends one message.
        if (!w->minimized) {
            w->minimized = true;
            SendMessageA(window, WM_SIZE, SIZE_MINIMIZED, 0);
        }
        break;
    case SW_SHOWMAXIMIZED:
    case SW_RESTORE:
    case SW_SHOWNORMAL:
    case SW_SHOW:
        w->style |= WS_VISIBLE;
        // A message goes out only when the state really changes. SW_RESTORE on a maximised window
        // compares false with true and sends SIZE_RESTORED; on a window already normal it compares
        // false with false and sends nothing.
        if (w->minimized || (command == SW_SHOWMAXIMIZED) != w->maximized) {
            w->minimized = false;
            w->maximized = command == SW_SHOWMAXIMIZED;
            SendMessageA(window, WM_SIZE, w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED,
                         MAKELPARAM(w->clientWidth, w->clientHeight));
        }
        // The WM_SIZE handler may have destroyed the window, so the handle is looked up again
        // before the record is touched.
        if (LiveWindow(window)) {
            w->needsPaint = w->needsErase = true;
        }
        break;
    default:
        break;
    }
}

// The screen follows the client size; its pixels start black.
void HeadlessClientSized(WindowRecord* w)
{
    if (w->foreign) {
        return;
    }
    // An unchanged size keeps the screen and the pixels already on it.
    if (w->screen && w->screenWidth == w->clientWidth && w->screenHeight == w->clientHeight) {
        return;
    }
    // The old screen goes first and the size becomes zero, so an empty client area, one too large
    // or a failed allocation leaves a null screen, which drawing and reading both check for.
    MemFree(w->screen);
    w->screen = nullptr;
    w->screenWidth = w->screenHeight = 0;
    uint64_t bytes = 0;
    // Both sides are known to be positive before the casts to unsigned. A 640 by 480 client needs
    // 640 * 480 * 4 = 1228800 bytes.
    if (w->clientWidth > 0 && w->clientHeight > 0 && w->clientWidth <= MAX_IMAGE_SIDE &&
        w->clientHeight <= MAX_IMAGE_SIDE &&
        CheckedProduct3(static_cast<uint64_t>(w->clientWidth), static_cast<uint64_t>(w->clientHeight), 4, &bytes)) {
        w->screen = static_cast<uint32_t*>(MemAlloc(bytes));
        if (w->screen) {
            w->screenWidth = w->clientWidth;
            w->screenHeight = w->clientHeight;
        }
    }
}

void HeadlessSetForeground(WindowRecord* w)
{
    MoveForeground(w);
}

bool HeadlessSetFullScreen(WindowRecord*, bool)
{
    return true;
}

void HeadlessPumpEvents() {}

void HeadlessWaitForEvent(int milliseconds)
{
    // No outside event source exists here, so the wait is on posted messages alone.
    WaitForPostedMessage(milliseconds);
}

bool HeadlessDesktop(int* width, int* height, int* bits, RECT* workArea)
{
    *width = WinSystem.desktopWidth;
    *height = WinSystem.desktopHeight;
    *bits = WinSystem.desktopBits;
    *workArea = WinSystem.workArea;
    return true;
}

int HeadlessRefreshRate()
{
    return WinSystem.refreshRate;
}

// Every id names a host, of the size set for hosts.
bool HeadlessForeignWindow(uint64_t, int* width, int* height)
{
    *width = WinSystem.hostWidth;
    *height = WinSystem.hostHeight;
    return true;
}

bool HeadlessForeignOrigin(uint64_t, POINT*)
{
    return false;
}

uint64_t HeadlessRootWindow()
{
    return HEADLESS_ROOT_WINDOW;
}

void HeadlessShowCursor(bool) {}

bool HeadlessPointer(POINT* point)
{
    *point = WinSystem.pointer;
    return true;
}

void HeadlessKeysDown(uint8_t* down, int count)
{
    for (int i = 0; i < count; i++) {
        // Entries past the key table read as up, so count may exceed SCANCODE_SLOTS.
        down[i] = i < SCANCODE_SLOTS ? WinSystem.headlessKeys[i] : 0;
    }
}

// Nearest-sample copy of a converted picture into the rectangle dest of the screen.
void PlaceOnScreen(WindowRecord* w, const uint32_t* picture, int width, int height, const RECT& dest)
{
    int destWidth = dest.right - dest.left;
    int destHeight = dest.bottom - dest.top;
    // The size check also keeps the divisions below from dividing by zero.
    if (!w->screen || destWidth <= 0 || destHeight <= 0) {
        return;
    }
    // Clips the columns to the screen: a dest from -10 to 100 on a screen 80 wide gives x0 = 0 and
    // x1 = 80.
    const int x0 = dest.left < 0 ? 0 : dest.left, x1 = dest.right < w->screenWidth ? dest.right : w->screenWidth;
    for (int y = dest.top < 0 ? 0 : dest.top; y < dest.bottom && y < w->screenHeight; y++) {
        // Measured from the unclipped top, so a picture partly off screen is cropped, not shifted.
        // With 100 rows stretched over 200, the row 51 below the top samples row 25. The product
        // is 64-bit so it cannot overflow.
        int sy = static_cast<int>(static_cast<int64_t>(y - dest.top) * height / destHeight);
        uint32_t* row = w->screen + static_cast<size_t>(y) * w->screenWidth;
        // At equal widths each column maps to itself, so the row is copied whole. Without x0 < x1,
        // a dest wholly off to one side would turn a negative width into a huge byte count.
        if (destWidth == width && x0 < x1) {
            std::memcpy(row + x0, picture + static_cast<size_t>(sy) * width + (x0 - dest.left), 4 * static_cast<size_t>(x1 - x0));
            continue;
        }
        for (int x = x0; x < x1; x++) {
            int sx = static_cast<int>(static_cast<int64_t>(x - dest.left) * width / destWidth);
            row[x] = picture[static_cast<size_t>(sy) * width + sx];
        }
    }
}

bool HeadlessPresent(WindowRecord* w, const PresentImage* image, const RECT* source, const RECT* dest, bool)
{
    int width = source->right - source->left;
    int height = source->bottom - source->top;
    size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // The scratch buffer only grows and is reused by later presents. The new one is allocated
    // before the old is freed, so a failure leaves the record with its previous buffer.
    if (pixels > w->scratchPixels) {
        uint32_t* grown = static_cast<uint32_t*>(MemAlloc(pixels * 4));
        if (!grown) {
            return false;
        }
        MemFree(w->scratch);
        w->scratch = grown;
        w->scratchPixels = pixels;
    }
    ConvertToXrgb(image, source, w->scratch, width);
    PlaceOnScreen(w, w->scratch, width, height, *dest);
    return true;
}

void HeadlessFill(WindowRecord* w, const RECT* rect, uint32_t colour)
{
    if (!w->screen) {
        return;
    }
    // Right and bottom are exclusive: a rectangle from 0,0 to 2,3 sets six pixels.
    for (LONG y = rect->top; y < rect->bottom; y++) {
        for (LONG x = rect->left; x < rect->right; x++) {
            w->screen[static_cast<size_t>(y) * w->screenWidth + x] = colour;
        }
    }
}

} // namespace

// The entries are matched by position, so their order must follow the fields of WindowDriver;
// swapping two with the same signature would still compile.
const WindowDriver HEADLESS_WINDOW_DRIVER = {
    HeadlessOpen,
    HeadlessClose,
    HeadlessCreateWindow,
    NoWindowChange,
    HeadlessWindowCreated,
    NoWindowChange,
    HeadlessShowWindow,
    NoWindowChange,
    HeadlessClientSized,
    HeadlessSetForeground,
    HeadlessSetFullScreen,
    HeadlessPumpEvents,
    HeadlessWaitForEvent,
    HeadlessDesktop,
    HeadlessRefreshRate,
    HeadlessForeignWindow,
    HeadlessForeignOrigin,
    HeadlessRootWindow,
    HeadlessShowCursor,
    HeadlessPointer,
    HeadlessKeysDown,
    HeadlessPresent,
    HeadlessFill,
    false,
    // No OpenGL: the GPU device draws off screen and presents through memory.
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

void SetHeadlessDesktop(int width, int height, int bitsPerPixel, const RECT* workArea)
{
    // Compared before the new values are stored. A change of the work area alone does not count
    // and notifies no window.
    bool changed = width != WinSystem.desktopWidth || height != WinSystem.desktopHeight ||
                   bitsPerPixel != WinSystem.desktopBits;
    WinSystem.desktopWidth = width;
    WinSystem.desktopHeight = height;
    WinSystem.desktopBits = bitsPerPixel;
    WinSystem.workArea = workArea ? *workArea : RECT{0, 0, width, height};
    if (!changed || WinSystem.driver != &HEADLESS_WINDOW_DRIVER) {
        return;
    }
    for (WindowRecord& w : WinSystem.windows) {
        // Only top-level windows of our own are told; child and foreign windows are passed over.
        if (w.inUse && !w.foreign && !(w.style & WS_CHILD)) {
            PostMessageA(&w, WM_DISPLAYCHANGE, static_cast<WPARAM>(bitsPerPixel), MAKELPARAM(width, height));
        }
    }
}

void SetHeadlessRefreshRate(int hz)
{
    WinSystem.refreshRate = hz;
}

void SetHeadlessHostSize(int width, int height)
{
    WinSystem.hostWidth = width;
    WinSystem.hostHeight = height;
}

void SetHeadlessKey(int sdlScancode, BOOL down)
{
    if (sdlScancode >= 0 && sdlScancode < SCANCODE_SLOTS) {
        WinSystem.headlessKeys[sdlScancode] = down ? 1 : 0;
        // A release leaves this mark set: a key pressed and released between two reads ends with
        // headlessKeys 0 but pressedSinceRead 1, so the short press is not lost.
        WinSystem.pressedSinceRead[sdlScancode] |= down ? 1 : 0;
    }
}

void ClearHeadlessKeys()
{
    std::memset(WinSystem.headlessKeys, 0, sizeof WinSystem.headlessKeys);
    // Without this, a press from before the clear would still be remembered.
    std::memset(WinSystem.pressedSinceRead, 0, sizeof WinSystem.pressedSinceRead);
}

const uint32_t* HeadlessWindowPixels(HWND window, int* width, int* height)
{
    WindowRecord* w = LiveWindow(window);
    // With no live window or no screen, width and height are left unset.
    if (!w || !w->screen) {
        return nullptr;
    }
    if (width) {
        *width = w->screenWidth;
    }
    if (height) {
        *height = w->screenHeight;
    }
    // The pixels still belong to the window; a later change of client size frees them, so the
    // pointer must not be kept across one.
    return w->screen;
}
