// Window classes and windows, their rectangles and styles, painting state, the desktop
// metrics and the default window procedure.
#include "platform/win/win_local.h"

#include "base/base.h"

#include <cstring>
#include <strings.h>

// Everything not set here starts as zero, false or null, because the lambda begins from an empty
// state. The desktop sizes and work area are fallbacks, used when the driver's desktop call
// returns false. Only the address of the SDL table is taken, so it does not matter which source
// file is initialised first.
WindowSystem WinSystem = [] {
    WindowSystem s{};
    s.driver = &SDL_WINDOW_DRIVER;
    s.desktopWidth = 1024;
    s.desktopHeight = 768;
    s.desktopBits = 32;
    s.workArea = {0, 0, 1024, 768};
    s.hostWidth = 152;
    s.hostHeight = 112;
    return s;
}();

namespace {

constexpr int MAX_CLASSES = 16;

// Frame sizes the metrics report and AdjustWindowRect applies.
constexpr int FRAME_SIZE = 4;
constexpr int DLGFRAME_SIZE = 3;
constexpr int BORDER_SIZE = 1;
constexpr int CAPTION_HEIGHT = 19;
constexpr int MENU_HEIGHT = 19;

// The record keeps its own copy of the name, and info.lpszClassName points into that copy. A
// record must therefore stay in its slot: a copy of it would still point at the old slot's name.
struct ClassRecord {
    bool inUse;
    WNDCLASSA info;
    char name[MAX_CLASS_NAME];
};

// The registered classes. Written by RegisterClassA and UnregisterClassA on the main thread.
struct ClassTable {
    ClassRecord classes[MAX_CLASSES];
};
ClassTable Classes;

// Stock objects. Brushes carry their colour; the cursor and the icon are markers.
struct StockObjects {
    // The order is the numbering of the stock objects, since GetStockObject uses the object number
    // as the index: 0 gives white, 4 gives black. A brush handle is the address of its entry.
    uint32_t brushColours[5] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
    // Only the addresses of these two markers are used as handles; their values are not read.
    int arrowCursor = 0;
    int kelvoIcon = 0;
    // This record lies outside WinSystem.windows, so LiveWindow rejects it and FillRect on the
    // screen's DC returns 0.
    WindowRecord screenDc{};
};
StockObjects Stock;

// Ignores case, so RegisterClassA treats "Main" and "MAIN" as the same class. Free slots are
// skipped, and a null name finds nothing.
ClassRecord* FindClass(LPCSTR name)
{
    if (!name) {
        return nullptr;
    }
    for (ClassRecord& c : Classes.classes) {
        if (c.inUse && strcasecmp(c.name, name) == 0) {
            return &c;
        }
    }
    return nullptr;
}

// Judges the handle by its address alone and does not read through it. A class background that is
// a small number cast to a handle is thus turned down without being dereferenced.
bool IsBrush(HBRUSH brush)
{
    auto* p = static_cast<uint32_t*>(brush);
    return p >= Stock.brushColours && p < Stock.brushColours + 5;
}

// A null rectangle means the whole client area. Others are cut to it before the driver sees them:
// in a 640 by 480 window, {-5, 10, 2000, 50} becomes {0, 10, 640, 50}.
void FillClient(WindowRecord* w, const RECT* rect, uint32_t colour)
{
    RECT r = rect ? *rect : RECT{0, 0, w->clientWidth, w->clientHeight};
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > w->clientWidth) r.right = w->clientWidth;
    if (r.bottom > w->clientHeight) r.bottom = w->clientHeight;
    WinSystem.driver->fill(w, &r, colour);
}

// The record owns both pixel buffers. Clearing it also resets inUse, which frees the slot, and
// forgets the backend's handles, so a window that was made must go through the driver's
// destroyWindow first.
void FreeRecord(WindowRecord* w)
{
    MemFree(w->screen);
    MemFree(w->scratch);
    *w = WindowRecord{};
}

// Takes the first free slot, or returns null when all MAX_WINDOWS are in use; foreign windows
// count too. The slot's address is the window handle, so a handle kept after its window was
// destroyed can later name a different window.
WindowRecord* NewRecord()
{
    for (WindowRecord& w : WinSystem.windows) {
        if (!w.inUse) {
            w = WindowRecord{};
            w.inUse = true;
            return &w;
        }
    }
    return nullptr;
}

} // namespace

void MoveForeground(HWND to)
{
    HWND from = WinSystem.foreground;
    if (from == to) {
        return;
    }
    // Set before any message goes out, so a procedure that asks for the foreground window while
    // handling one already gets the new one.
    WinSystem.foreground = to;
    if (LiveWindow(from)) {
        SendMessageA(from, WM_NCACTIVATE, FALSE, 0);
        SendMessageA(from, WM_KILLFOCUS, reinterpret_cast<WPARAM>(to), 0);
    }
    // Looked up only now, because the old window's procedure may have destroyed the new one while
    // handling its messages.
    if (LiveWindow(to)) {
        SendMessageA(to, WM_NCACTIVATE, TRUE, 0);
        SendMessageA(to, WM_SETFOCUS, reinterpret_cast<WPARAM>(from), 0);
    }
}

// A handle is the address of a slot in WinSystem.windows. The range and slot boundary are checked
// before inUse is read, so null, stray pointers and the screen's DC are refused without being
// dereferenced. Foreign windows pass, and callers that must not touch them test that flag
// themselves.
WindowRecord* LiveWindow(HWND window)
{
    WindowRecord* first = WinSystem.windows;
    if (window < first || window >= first + MAX_WINDOWS) {
        return nullptr;
    }
    std::ptrdiff_t offset = reinterpret_cast<char*>(window) - reinterpret_cast<char*>(first);
    if (offset % static_cast<std::ptrdiff_t>(sizeof(WindowRecord)) != 0 || !window->inUse) {
        return nullptr;
    }
    return window;
}

void DesktopSize(int* width, int* height, int* bits)
{
    // The driver call needs somewhere to put the work area; it is dropped here.
    RECT work;
    if (WinSystem.driver->desktop(width, height, bits, &work)) {
        return;
    }
    *width = WinSystem.desktopWidth;
    *height = WinSystem.desktopHeight;
    *bits = WinSystem.desktopBits;
}

// Adds up the offsets along the chain of parents: a child at (10, 20) in a window whose client
// area starts at (100, 50) gives (110, 70).
void ClientOrigin(const WindowRecord* w, POINT* origin)
{
    // The stored position is left alone during full screen and merely ignored, so it still holds
    // when full screen ends.
    origin->x = w->fullScreen ? 0 : w->clientX;
    origin->y = w->fullScreen ? 0 : w->clientY;
    // Another program can move its window at any time, so the driver is asked on each call; the
    // stored position serves only when it cannot answer.
    if (w->foreign) {
        POINT at{0, 0};
        if (WinSystem.driver->foreignOrigin(w->nativeId, &at)) {
            *origin = at;
        }
        return;
    }
    if (WindowRecord* parent = LiveWindow(w->parent)) {
        POINT base;
        ClientOrigin(parent, &base);
        origin->x += base.x;
        origin->y += base.y;
    }
}

// Moves the client area (in its parent's coordinates) and sends WM_SIZE and WM_MOVE for what
// changed.
static void PlaceClient(WindowRecord* w, int x, int y, int width, int height)
{
    // Both comparisons must come before the fields are overwritten, as they decide which messages
    // are sent.
    bool moved = x != w->clientX || y != w->clientY;
    bool sized = width != w->clientWidth || height != w->clientHeight;
    w->clientX = x;
    w->clientY = y;
    w->clientWidth = width < 0 ? 0 : width;
    w->clientHeight = height < 0 ? 0 : height;
    // The backend learns the new size before WM_SIZE is sent, since the procedure may draw while
    // handling that message.
    WinSystem.driver->clientSized(w);
    HWND h = w;
    if (sized) {
        SendMessageA(h, WM_SIZE, w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED,
                     MAKELPARAM(w->clientWidth, w->clientHeight));
    }
    // The WM_SIZE handler may have destroyed the window, so the handle is checked again.
    if (moved && LiveWindow(h)) {
        SendMessageA(h, WM_MOVE, 0, MAKELPARAM(x, y));
    }
}

BOOL SelectWindowBackend(WindowBackend backend)
{
    // A window of ours is bound to the backend that made it, so a switch is refused while one
    // exists. Foreign records do not block it; the shutdown below clears them.
    for (const WindowRecord& w : WinSystem.windows) {
        if (w.inUse && !w.foreign) {
            return FALSE;
        }
    }
    const WindowDriver* driver = backend == WINDOW_BACKEND_SDL ? &SDL_WINDOW_DRIVER : &HEADLESS_WINDOW_DRIVER;
    // Choosing the current backend again leaves it running. The shutdown has to come before the
    // assignment, because it releases windows and closes the display through the old driver.
    if (driver != WinSystem.driver) {
        ShutDownWindowSystem();
        WinSystem.driver = driver;
    }
    return TRUE;
}

BOOL WindowSystemReady()
{
    return WinSystem.driver->open() ? TRUE : FALSE;
}

void ShutDownWindowSystem()
{
    // The first pass destroys our top-level windows, which takes their children along and sends
    // WM_DESTROY to each while the driver still works.
    for (WindowRecord& w : WinSystem.windows) {
        if (w.inUse && !w.foreign && !(w.style & WS_CHILD)) {
            DestroyWindow(&w);
        }
    }
    // What remains are foreign windows, which DestroyWindow refuses, and children of foreign
    // windows. They are released directly, without WM_DESTROY.
    for (WindowRecord& w : WinSystem.windows) {
        if (w.inUse) {
            WinSystem.driver->destroyWindow(&w);
            FreeRecord(&w);
        }
    }
    // The display closes only after the last window has been given back. The driver choice and the
    // desktop sizes survive the shutdown.
    WinSystem.driver->close();
    ResetMessageQueue();
    WinSystem.foreground = nullptr;
    WinSystem.noCursor = false;
    WinSystem.cursorCount = 0;
    std::memset(WinSystem.keys, 0, sizeof WinSystem.keys);
    WinSystem.pointer = {0, 0};
    std::memset(WinSystem.pressedSinceRead, 0, sizeof WinSystem.pressedSinceRead);
}

uint64_t RootWindowNativeId()
{
    return WinSystem.driver->rootWindow();
}

HWND WindowFromNativeId(uint64_t id)
{
    if (id == 0) {
        return nullptr;
    }
    // Asking twice for the same id gives the same handle and uses no second slot.
    for (WindowRecord& w : WinSystem.windows) {
        if (w.inUse && w.foreign && w.nativeId == id) {
            return &w;
        }
    }
    int width = 0;
    int height = 0;
    if (!WinSystem.driver->foreignWindow(id, &width, &height)) {
        return nullptr;
    }
    WindowRecord* w = NewRecord();
    if (!w) {
        return nullptr;
    }
    w->foreign = true;
    w->nativeId = id;
    // A foreign record has no class, procedure or parent; it only stands for the window as a
    // parent and a source of size and position.
    w->style = WS_VISIBLE;
    w->clientWidth = width;
    w->clientHeight = height;
    return w;
}

ATOM RegisterClassA(const WNDCLASSA* windowClass)
{
    // The name needs room for its terminator, so 63 characters is the longest accepted. A name
    // already registered, in any case, fails as well.
    if (!windowClass || !windowClass->lpfnWndProc || !windowClass->lpszClassName ||
        std::strlen(windowClass->lpszClassName) >= MAX_CLASS_NAME || FindClass(windowClass->lpszClassName)) {
        return 0;
    }
    for (int i = 0; i < MAX_CLASSES; i++) {
        ClassRecord& c = Classes.classes[i];
        if (!c.inUse) {
            c.inUse = true;
            c.info = *windowClass;
            CopyString(c.name, sizeof c.name, windowClass->lpszClassName);
            // The caller's string may go away after the call, so the stored info must point at the
            // record's own copy.
            c.info.lpszClassName = c.name;
            // Slot 3 gives 0xC003. The base keeps the result for slot 0 apart from the 0 that
            // means failure.
            return static_cast<ATOM>(0xC000 + i);
        }
    }
    return 0;
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE)
{
    ClassRecord* c = FindClass(className);
    if (!c) {
        return FALSE;
    }
    // A class stays registered while a window carries its name, foreign hosts' children included.
    for (const WindowRecord& w : WinSystem.windows) {
        if (w.inUse && strcasecmp(w.className, c->name) == 0) {
            return FALSE;
        }
    }
    *c = ClassRecord{};
    return TRUE;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    ClassRecord* c = FindClass(className);
    // A live parent is required only for WS_CHILD. For other styles it may be null, and it is not
    // kept in the record.
    WindowRecord* p = LiveWindow(parent);
    if (!c || ((style & WS_CHILD) && !p)) {
        return nullptr;
    }
    WindowRecord* w = NewRecord();
    if (!w) {
        return nullptr;
    }
    CopyString(w->className, sizeof w->className, c->name);
    w->proc = c->info.lpfnWndProc;
    w->classStyle = c->info.style;
    w->icon = c->info.hIcon;
    w->background = c->info.hbrBackground;
    w->style = style;
    w->exStyle = exStyle;
    w->parent = (style & WS_CHILD) ? p : nullptr;

    // The rectangle given is the window's; the client area is what the frame leaves.
    RECT grown{0, 0, 0, 0};
    // Growing an empty rectangle yields the frame's margins. With WS_CAPTION and WS_THICKFRAME
    // they are {-4, -23, 4, 4}, so a 300 by 200 window at (50, 50) gets a 292 by 173 client area
    // at (54, 73).
    AdjustWindowRect(&grown, style, menu != nullptr);
    w->clientX = x - grown.left;
    w->clientY = y - grown.top;
    w->clientWidth = width - (grown.right - grown.left);
    w->clientHeight = height - (grown.bottom - grown.top);
    if (w->clientWidth < 0) w->clientWidth = 0;
    if (w->clientHeight < 0) w->clientHeight = 0;
    if (p && p->foreign && WinSystem.driver->childCoversForeignHost) {
        // The child draws into the host window itself, so it takes the host's whole area.
        w->clientX = w->clientY = 0;
        w->clientWidth = p->clientWidth;
        w->clientHeight = p->clientHeight;
    }
    // This runs before createWindow, so a driver's clientSized must cope with a record that has no
    // backend window yet.
    WinSystem.driver->clientSized(w);
    if (!WinSystem.driver->createWindow(w, windowName)) {
        FreeRecord(w);
        return nullptr;
    }
    HWND h = w;
    CREATESTRUCTA create{param, instance, menu, w->parent, height, width, y, x,
                         static_cast<LONG>(style), windowName, c->name, exStyle};
    // A procedure refuses the window by returning -1. It then still receives WM_DESTROY, through
    // DestroyWindow.
    if (SendMessageA(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(h);
        return nullptr;
    }
    // The procedure may also have destroyed the window itself during WM_CREATE. Each later message
    // can do the same, hence the repeated checks below and the one on the returned handle.
    if (!LiveWindow(h)) {
        return nullptr;
    }
    if (style & WS_VISIBLE) {
        w->needsPaint = w->needsErase = true;
        if (!(style & WS_CHILD)) {
            WinSystem.driver->windowCreated(w);
        }
    }
    if (LiveWindow(h)) {
        SendMessageA(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->clientWidth, w->clientHeight));
    }
    if (LiveWindow(h)) {
        SendMessageA(h, WM_MOVE, 0, MAKELPARAM(w->clientX, w->clientY));
    }
    return LiveWindow(h);
}

BOOL DestroyWindow(HWND window)
{
    WindowRecord* w = LiveWindow(window);
    if (!w || w->foreign) {
        return FALSE;
    }
    // Children go first, while the parent's record is still live and can be looked up from their
    // procedures.
    for (WindowRecord& child : WinSystem.windows) {
        if (child.inUse && child.parent == window) {
            DestroyWindow(&child);
        }
    }
    SendMessageA(window, WM_DESTROY, 0, 0);
    // The WM_DESTROY handler may have called DestroyWindow itself; the inner call then did all the
    // work and the record must not be released twice.
    if (!LiveWindow(window)) {
        return TRUE;
    }
    if (WinSystem.foreground == window) {
        WinSystem.foreground = nullptr;
    }
    // The driver needs the handles in the record, so it goes before FreeRecord. Queued messages
    // are dropped because the slot, and with it the handle, may soon belong to another window.
    WinSystem.driver->destroyWindow(w);
    DropMessagesOf(window);
    FreeRecord(w);
    return TRUE;
}

BOOL IsWindow(HWND window)
{
    return LiveWindow(window) ? TRUE : FALSE;
}

BOOL IsIconic(HWND window)
{
    WindowRecord* w = LiveWindow(window);
    return w && w->minimized ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window)
{
    WindowRecord* w = LiveWindow(window);
    return w && (w->style & WS_VISIBLE) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND window, int command)
{
    WindowRecord* w = LiveWindow(window);
    if (!w || w->foreign) {
        return FALSE;
    }
    // Read before the driver acts, since the result tells whether the window was visible before
    // the call.
    BOOL wasVisible = (w->style & WS_VISIBLE) ? TRUE : FALSE;
    WinSystem.driver->showWindow(w, command);
    return wasVisible;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint)
{
    WindowRecord* w = LiveWindow(window);
    // Full screen keeps the stored rectangle for later, so a move is refused meanwhile.
    if (!w || w->foreign || w->fullScreen) {
        return FALSE;
    }
    RECT grown{0, 0, 0, 0};
    AdjustWindowRect(&grown, w->style, FALSE);
    PlaceClient(w, x - grown.left, y - grown.top, width - (grown.right - grown.left),
                height - (grown.bottom - grown.top));
    // WM_SIZE or WM_MOVE may have ended the window. The move itself was done, so the call still
    // succeeds.
    if (!LiveWindow(window)) {
        return TRUE;
    }
    WinSystem.driver->windowPlaced(w);
    if (repaint) {
        InvalidateRect(window, nullptr, TRUE);
    }
    return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect)
{
    WindowRecord* w = LiveWindow(window);
    if (!w || !rect) {
        return FALSE;
    }
    // The size of another program's window is fetched anew on each call and kept in the record as
    // well.
    if (w->foreign) {
        WinSystem.driver->foreignWindow(w->nativeId, &w->clientWidth, &w->clientHeight);
    }
    *rect = {0, 0, w->clientWidth, w->clientHeight};
    return TRUE;
}

BOOL GetWindowRect(HWND window, RECT* rect)
{
    WindowRecord* w = LiveWindow(window);
    if (!w || !rect) {
        return FALSE;
    }
    POINT origin;
    ClientOrigin(w, &origin);
    RECT r{origin.x, origin.y, origin.x + w->clientWidth, origin.y + w->clientHeight};
    // Foreign and full-screen windows are reported without a frame, so their window and client
    // rectangles match.
    if (!w->fullScreen && !w->foreign) {
        AdjustWindowRect(&r, w->style, FALSE);
    }
    *rect = r;
    return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point)
{
    WindowRecord* w = LiveWindow(window);
    if (!w || !point) {
        return FALSE;
    }
    POINT origin;
    ClientOrigin(w, &origin);
    point->x += origin.x;
    point->y += origin.y;
    return TRUE;
}

// Turns a client rectangle into a window rectangle. With WS_CAPTION alone, {0, 0, 640, 480}
// becomes {-3, -22, 643, 483}; a menu moves the top to -41.
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu)
{
    if (!rect) {
        return FALSE;
    }
    int frame = 0;
    // The widest frame wins, so the tests run from thick to thin and only one width applies.
    if (style & WS_THICKFRAME) {
        frame = FRAME_SIZE;
    } else if (style & WS_DLGFRAME) {
        frame = DLGFRAME_SIZE;
    } else if (style & WS_BORDER) {
        frame = BORDER_SIZE;
    }
    rect->left -= frame;
    rect->top -= frame;
    rect->right += frame;
    rect->bottom += frame;
    // WS_CAPTION is made of WS_BORDER and WS_DLGFRAME together. Comparing all its bits keeps a
    // window with only one of them from getting a caption.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        rect->top -= CAPTION_HEIGHT;
    }
    if (menu) {
        rect->top -= MENU_HEIGHT;
    }
    return TRUE;
}

LONG GetWindowLongA(HWND window, int index)
{
    WindowRecord* w = LiveWindow(window);
    if (!w) {
        return 0;
    }
    if (index == GWL_STYLE) {
        return static_cast<LONG>(w->style);
    }
    if (index == GWL_EXSTYLE) {
        return static_cast<LONG>(w->exStyle);
    }
    return 0;
}

// Returns the previous value; 0 also stands for a bad window or an index other than the two
// styles. The client rectangle is not recomputed here, so a new frame style changes what
// GetWindowRect reports around it.
LONG SetWindowLongA(HWND window, int index, LONG value)
{
    WindowRecord* w = LiveWindow(window);
    if (!w || w->foreign) {
        return 0;
    }
    LONG old = GetWindowLongA(window, index);
    if (index == GWL_STYLE) {
        w->style = static_cast<DWORD>(value);
    } else if (index == GWL_EXSTYLE) {
        w->exStyle = static_cast<DWORD>(value);
    } else {
        return 0;
    }
    WinSystem.driver->styleChanged(w);
    return old;
}

HWND GetParent(HWND window)
{
    WindowRecord* w = LiveWindow(window);
    return w ? w->parent : nullptr;
}

HWND GetForegroundWindow()
{
    return LiveWindow(WinSystem.foreground);
}

// Only our top-level windows qualify. This function does not set WinSystem.foreground; that is
// left to the driver.
BOOL SetForegroundWindow(HWND window)
{
    WindowRecord* w = LiveWindow(window);
    if (!w || w->foreign || (w->style & WS_CHILD)) {
        return FALSE;
    }
    WinSystem.driver->setForeground(w);
    return TRUE;
}

// The rectangle is ignored: the whole client area is marked. A null window marks all of ours.
BOOL InvalidateRect(HWND window, const RECT*, BOOL erase)
{
    if (!window) {
        for (WindowRecord& w : WinSystem.windows) {
            if (w.inUse && !w.foreign) {
                InvalidateRect(&w, nullptr, erase);
            }
        }
        return TRUE;
    }
    WindowRecord* w = LiveWindow(window);
    if (!w || w->foreign) {
        return FALSE;
    }
    w->needsPaint = true;
    // An erase request adds up: a later call with erase FALSE does not cancel an earlier TRUE.
    w->needsErase = w->needsErase || erase;
    return TRUE;
}

BOOL ValidateRect(HWND window, const RECT*)
{
    WindowRecord* w = LiveWindow(window);
    if (!w) {
        return FALSE;
    }
    w->needsPaint = false;
    w->needsErase = false;
    return TRUE;
}

BOOL UpdateWindow(HWND window)
{
    WindowRecord* w = LiveWindow(window);
    if (!w) {
        return FALSE;
    }
    // Sent straight to the procedure, not posted. The flag is not cleared here; ValidateRect or
    // the default WM_PAINT handling does that.
    if (w->needsPaint) {
        SendMessageA(window, WM_PAINT, 0, 0);
    }
    return TRUE;
}

// Closing runs as a chain: Alt+F4 sends WM_SYSCOMMAND, that sends WM_CLOSE, and that destroys the
// window. Each step goes back through the window's own procedure, so a program can stop it at any
// point.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowRecord* w = LiveWindow(window);
    if (!w) {
        return 0;
    }
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_SYSKEYDOWN:
        if (wParam == VK_F4 && (static_cast<DWORD>(lParam) & KF_ALTDOWN_BIT)) {
            SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits are not part of the command, so 0xF063 counts as SC_CLOSE (0xF060)
        // too.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            SendMessageA(window, WM_CLOSE, 0, 0);
        }
        return 0;
    case WM_PAINT:
        if (w->needsErase) {
            // Cleared before sending, so a paint triggered from within the erase handler does not
            // erase again.
            w->needsErase = false;
            SendMessageA(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(window), 0);
        }
        // The erase handler may have destroyed the window, and a freed record must not be written.
        if (LiveWindow(window)) {
            w->needsPaint = false;
        }
        return 0;
    case WM_ERASEBKGND:
        // Only stock brushes are painted. The result 1 reports the background as erased; 0 means
        // nothing was drawn.
        if (w->background && IsBrush(w->background)) {
            FillClient(w, nullptr, *static_cast<uint32_t*>(w->background));
            return 1;
        }
        return 0;
    case WM_NCACTIVATE:
        return TRUE;
    default:
        return 0;
    }
}

int GetSystemMetrics(int index)
{
    int width, height, bits;
    switch (index) {
    case SM_CXSCREEN:
        DesktopSize(&width, &height, &bits);
        return width;
    case SM_CYSCREEN:
        DesktopSize(&width, &height, &bits);
        return height;
    case SM_CYCAPTION:
        return CAPTION_HEIGHT;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return BORDER_SIZE;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return DLGFRAME_SIZE;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return FRAME_SIZE;
    default:
        return 0;
    }
}

BOOL SystemParametersInfoA(UINT action, UINT, LPVOID value, UINT)
{
    if (action != SPI_GETWORKAREA || !value) {
        return FALSE;
    }
    RECT* out = static_cast<RECT*>(value);
    int width, height, bits;
    // The driver fills the caller's rectangle directly, and the stored work area replaces it only
    // when the driver cannot tell. Size and depth are required by the call but not used.
    if (WinSystem.driver->desktop(&width, &height, &bits, out)) {
        return TRUE;
    }
    *out = WinSystem.workArea;
    return TRUE;
}

// A window's DC is the window record itself, so nothing is allocated and ReleaseDC has nothing to
// free. For a window that is gone the result is null.
HDC GetDC(HWND window)
{
    if (!window) {
        return &Stock.screenDc;
    }
    return LiveWindow(window);
}

int ReleaseDC(HWND, HDC dc)
{
    return dc ? 1 : 0;
}

// The DC is ignored: refresh rate and depth belong to the desktop, whichever window is asked
// about.
int GetDeviceCaps(HDC, int index)
{
    if (index == VREFRESH) {
        return WinSystem.driver->refreshRate();
    }
    if (index != BITSPIXEL) {
        return 0;
    }
    int width, height, bits;
    DesktopSize(&width, &height, &bits);
    return bits;
}

HGDIOBJ GetStockObject(int object)
{
    // The number indexes brushColours, so the range check keeps the returned address inside the
    // table. IsBrush later recognises that address.
    if (object < 0 || object > BLACK_BRUSH) {
        return nullptr;
    }
    return &Stock.brushColours[object];
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    // This takes a DC from GetDC as a window handle, which works because both point to the same
    // record.
    WindowRecord* w = LiveWindow(dc);
    if (!w || w->foreign || !rect || !IsBrush(brush)) {
        return 0;
    }
    FillClient(w, rect, *static_cast<uint32_t*>(brush));
    return 1;
}

HICON LoadIconA(HINSTANCE, LPCSTR name)
{
    // The name is a resource number cast to a pointer, so it is compared as a number and not read
    // as a string.
    return reinterpret_cast<uintptr_t>(name) == IDI_KELVO ? &Stock.kelvoIcon : nullptr;
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR name)
{
    return reinterpret_cast<uintptr_t>(name) == IDC_ARROW_ID ? &Stock.arrowCursor : nullptr;
}

namespace {
void ApplyCursor()
{
    // Two independent conditions hide the cursor: a negative display count or a null cursor from
    // SetCursor. Undoing one does not show it while the other holds.
    WinSystem.driver->showCursor(WinSystem.cursorCount >= 0 && !WinSystem.noCursor);
}
} // namespace

HCURSOR SetCursor(HCURSOR cursor)
{
    // Which cursor was set is not remembered, only whether there was one, so any earlier cursor
    // comes back as the arrow.
    HCURSOR old = WinSystem.noCursor ? nullptr : &Stock.arrowCursor;
    WinSystem.noCursor = cursor == nullptr;
    ApplyCursor();
    return old;
}

BOOL GetCursorPos(POINT* point)
{
    if (!point) {
        return FALSE;
    }
    return WinSystem.driver->pointer(point) ? TRUE : FALSE;
}

int ShowCursor(BOOL show)
{
    // Calls must balance: two hides take the count from 0 to -2, and the cursor returns only after
    // two shows.
    WinSystem.cursorCount += show ? 1 : -1;
    ApplyCursor();
    return WinSystem.cursorCount;
}
