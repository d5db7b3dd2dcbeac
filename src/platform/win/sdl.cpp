// The SDL backend of the window system: real windows, their events as messages, the desktop,
// the cursor and presenting through a streaming texture. A preview or a hack draws into its
// host's X11 window through Xlib (host.cpp).
#include "platform/win/win_local.h"

#include <SDL2/SDL.h>

namespace {

// A move or resize is over once no further change came for this long.
constexpr uint32_t SIZE_MOVE_QUIET_MS = 250;

// SDL's video state as we use it. Written on the main thread by the functions below; valid
// while initialised is set.
struct SdlState {
    bool initialised;
    bool failed;          // SDL_Init said no; we do not ask again until shutdown
    // The values CheckDesktop last saw; they stay 0 when the mode could not be read at start.
    int desktopWidth, desktopHeight, desktopBits;
};
SdlState Sdl;

// Finds the record an event belongs to, or null when no live record has it. sdlWindow is tested as
// well as the id because SdlDestroyWindow clears the pointer but leaves the old id in the record,
// and events for that id may still be queued.
WindowRecord* RecordOfSdlWindow(uint32_t id)
{
    for (WindowRecord& w : WinSystem.windows) {
        if (w.inUse && w.sdlWindow && w.sdlWindowId == id) {
            return &w;
        }
    }
    return nullptr;
}

// Counts padding as part of the pixel: a format with 24 colour bits in 4 bytes reports 32. Below 3
// bytes the true bit count is kept, so 5-5-5 reports 15 and 5-6-5 reports 16.
int DesktopBits(const SDL_DisplayMode& mode)
{
    int bytes = SDL_BYTESPERPIXEL(mode.format);
    return bytes >= 3 ? bytes * 8 : static_cast<int>(SDL_BITSPERPIXEL(mode.format));
}

// Copies Caps Lock and Num Lock into the low bit of their key bytes and keeps bit 0x80, which
// marks a held key. It runs at start and on gaining focus, since the locks may have changed while
// another program had the keyboard.
void ReadToggles()
{
    SDL_Keymod mod = SDL_GetModState();
    WinSystem.keys[VK_CAPITAL] = static_cast<uint8_t>((WinSystem.keys[VK_CAPITAL] & 0x80) | ((mod & KMOD_CAPS) ? 1 : 0));
    WinSystem.keys[VK_NUMLOCK] = static_cast<uint8_t>((WinSystem.keys[VK_NUMLOCK] & 0x80) | ((mod & KMOD_NUM) ? 1 : 0));
}

// Called for each move or resize. The first one posts WM_ENTERSIZEMOVE; each one restarts the
// quiet period, after which SdlPumpEvents posts WM_EXITSIZEMOVE.
void BeginSizeMove(WindowRecord* w)
{
    if (!w->inSizeMove) {
        w->inSizeMove = true;
        PostMessageA(w, WM_ENTERSIZEMOVE, 0, 0);
    }
    w->sizeMoveQuietSince = SDL_GetTicks();
}

// Builds the key flags of a mouse message. The buttons come from the caller, but Shift and Ctrl
// are read from SDL's present state, because mouse events do not carry them.
WPARAM MouseKeys(uint32_t buttons)
{
    WPARAM keys = 0;
    if (buttons & SDL_BUTTON_LMASK) keys |= MK_LBUTTON;
    if (buttons & SDL_BUTTON_RMASK) keys |= MK_RBUTTON;
    if (buttons & SDL_BUTTON_MMASK) keys |= MK_MBUTTON;
    SDL_Keymod mod = SDL_GetModState();
    if (mod & KMOD_SHIFT) keys |= MK_SHIFT;
    if (mod & KMOD_CTRL) keys |= MK_CONTROL;
    return keys;
}

void KeyEvent(const SDL_KeyboardEvent& e)
{
    // Recorded before the translation, so a key that KeyOfScancode does not know is still noted.
    // The range check keeps the scancode inside the table.
    if (e.type == SDL_KEYDOWN && e.keysym.scancode >= 0 && e.keysym.scancode < SCANCODE_SLOTS) {
        WinSystem.pressedSinceRead[e.keysym.scancode] = 1;
    }
    const KeyTranslation* code = KeyOfScancode(e.keysym.scancode);
    if (!code) {
        return;
    }
    UINT vk = code->vk;
    // Without Num Lock the keypad's digits are the movement keys they are labelled with.
    static const UINT keypadMoves[10] = {VK_INSERT, VK_END, VK_DOWN, VK_NEXT, VK_LEFT,
                                         0x0C, VK_RIGHT, VK_HOME, VK_UP, VK_PRIOR};
    // Uses the lock state stored in the event itself, not the present one. Without Num Lock,
    // VK_NUMPAD7 takes entry 7 and becomes VK_HOME. The scan code sent below stays that of the
    // keypad key.
    if (!(e.keysym.mod & KMOD_NUM)) {
        if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) {
            vk = keypadMoves[vk - VK_NUMPAD0];
        } else if (vk == VK_DECIMAL) {
            vk = VK_DELETE;
        }
    }
    WindowRecord* w = RecordOfSdlWindow(e.windowID);
    // A key event whose window has no record goes to the foreground window, which may be null.
    PostKeyMessage(w ? w : WinSystem.foreground, vk, code->scan, code->extended, e.type == SDL_KEYDOWN);
}

void MouseButtonEvent(const SDL_MouseButtonEvent& e)
{
    WindowRecord* w = RecordOfSdlWindow(e.windowID);
    if (!w) {
        return;
    }
    // The three messages of a button follow one another: down, up, double-click. The base is
    // therefore the down message, base + 1 the release and base + 2 the double-click.
    UINT base;
    switch (e.button) {
    case SDL_BUTTON_LEFT:
        base = WM_LBUTTONDOWN;
        break;
    case SDL_BUTTON_RIGHT:
        base = WM_RBUTTONDOWN;
        break;
    case SDL_BUTTON_MIDDLE:
        base = WM_MBUTTONDOWN;
        break;
    default:
        return;
    }
    UINT message = base + 1;
    if (e.type == SDL_MOUSEBUTTONDOWN) {
        // Only a class with CS_DBLCLKS gets double-click messages; for others every press is a
        // plain one.
        message = (e.clicks >= 2 && (w->classStyle & CS_DBLCLKS)) ? base + 2 : base;
    }
    // The event names one button only, so the full set of held buttons is asked of SDL.
    PostMessageA(w, message, MouseKeys(SDL_GetMouseState(nullptr, nullptr)), MAKELPARAM(e.x, e.y));
}

// Turns window events into messages. The record is updated before the message is posted, so a
// handler that asks for the size or position gets the new one.
void WindowEvent(const SDL_WindowEvent& e)
{
    WindowRecord* w = RecordOfSdlWindow(e.windowID);
    if (!w) {
        return;
    }
    switch (e.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        // A full-screen window keeps its client size; the present scales it to the screen.
        if (w->fullScreen || w->minimized || (e.data1 == w->clientWidth && e.data2 == w->clientHeight)) {
            break;
        }
        // Comes before the WM_SIZE post so that WM_ENTERSIZEMOVE is queued ahead of it.
        BeginSizeMove(w);
        w->clientWidth = e.data1;
        w->clientHeight = e.data2;
        PostMessageA(w, WM_SIZE, w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED, MAKELPARAM(e.data1, e.data2));
        break;
    case SDL_WINDOWEVENT_MOVED:
        // An unchanged position is dropped, so a move that SdlPlaceWindow made from the record
        // does not come back as a user's move.
        if (w->fullScreen || (e.data1 == w->clientX && e.data2 == w->clientY)) {
            break;
        }
        BeginSizeMove(w);
        w->clientX = e.data1;
        w->clientY = e.data2;
        PostMessageA(w, WM_MOVE, 0, MAKELPARAM(e.data1, e.data2));
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        // The client size in the record is kept while minimized; the restore below reports it
        // again.
        if (!w->minimized) {
            w->minimized = true;
            PostMessageA(w, WM_SIZE, SIZE_MINIMIZED, 0);
        }
        break;
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED: {
        // Coming back from minimized usually changes no size, so WM_SIZE is posted here from the
        // kept values. For a window that was not minimized, the size message comes from the size
        // event.
        bool wasMinimized = w->minimized;
        w->minimized = false;
        w->maximized = e.event == SDL_WINDOWEVENT_MAXIMIZED;
        if (wasMinimized) {
            PostMessageA(w, WM_SIZE, w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED,
                         MAKELPARAM(w->clientWidth, w->clientHeight));
        }
        break;
    }
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        WinSystem.foreground = w;
        ReadToggles();
        PostMessageA(w, WM_NCACTIVATE, TRUE, 0);
        PostMessageA(w, WM_SETFOCUS, 0, 0);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        // Another of our windows may have gained the focus already; its claim must not be wiped.
        if (WinSystem.foreground == w) {
            WinSystem.foreground = nullptr;
        }
        // Key releases made elsewhere never reach us; a held Alt must not stay held.
        for (uint8_t& k : WinSystem.keys) {
            // Keeps the toggle bit and clears the held bit of each key.
            k &= 0x01;
        }
        PostMessageA(w, WM_NCACTIVATE, FALSE, 0);
        PostMessageA(w, WM_KILLFOCUS, 0, 0);
        break;
    case SDL_WINDOWEVENT_EXPOSED:
        InvalidateRect(w, nullptr, TRUE);
        break;
    case SDL_WINDOWEVENT_CLOSE:
        // Only a request: the window stays until its procedure acts on the message.
        PostMessageA(w, WM_CLOSE, 0, 0);
        break;
    default:
        break;
    }
}

void TranslateEvent(const SDL_Event& e)
{
    switch (e.type) {
    case SDL_WINDOWEVENT:
        WindowEvent(e.window);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        KeyEvent(e.key);
        break;
    case SDL_MOUSEMOTION:
        // Motion can arrive far faster than a program reads it, so moves go through the coalescing
        // post rather than PostMessageA.
        if (WindowRecord* w = RecordOfSdlWindow(e.motion.windowID)) {
            PostCoalescedMouseMove(w, MouseKeys(e.motion.state), MAKELPARAM(e.motion.x, e.motion.y));
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        MouseButtonEvent(e.button);
        break;
    case SDL_QUIT:
        // The session ends or a signal asked us to stop: close as the window manager would.
        for (WindowRecord& w : WinSystem.windows) {
            // Hosted windows have no SDL window and are passed over.
            if (w.inUse && w.sdlWindow) {
                PostMessageA(&w, WM_CLOSE, 0, 0);
            }
        }
        break;
    default:
        break;
    }
}

// Compares the first display's mode with the stored one and tells every SDL window about a change.
// The new values are stored first, so each change is announced once.
void CheckDesktop()
{
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) {
        return;
    }
    int bits = DesktopBits(mode);
    if (mode.w == Sdl.desktopWidth && mode.h == Sdl.desktopHeight && bits == Sdl.desktopBits) {
        return;
    }
    Sdl.desktopWidth = mode.w;
    Sdl.desktopHeight = mode.h;
    Sdl.desktopBits = bits;
    for (WindowRecord& w : WinSystem.windows) {
        if (w.inUse && w.sdlWindow) {
            PostMessageA(&w, WM_DISPLAYCHANGE, static_cast<WPARAM>(bits), MAKELPARAM(mode.w, mode.h));
        }
    }
}

// The surface borrows the icon's pixels instead of copying them; freeing it leaves them alone. The
// row length is in bytes, four per pixel.
SDL_Surface* IconSurface()
{
    return SDL_CreateRGBSurfaceFrom(const_cast<uint32_t*>(KelvoIconPixels()), KELVO_ICON_SIDE, KELVO_ICON_SIDE,
                                    32, KELVO_ICON_SIDE * 4, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u);
}

// SdlCreateWindow uses both before their definitions.
void SdlDestroyWindow(WindowRecord* w);
void SdlUpdateStyle(WindowRecord* w);

// Starts SDL's video on first need; window creation, the desktop queries and the OpenGL probe all
// come through here. Both outcomes are remembered until SdlShutdown, so repeated calls are cheap.
bool SdlInitialise()
{
    if (Sdl.initialised) {
        return true;
    }
    if (Sdl.failed) {
        return false;
    }
    // A screen saver never keeps the display from blanking.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // X11 it is where there is an X display (previews are X11 windows); a driver that shows
    // nothing is taken only when asked for by name.
    bool named = SDL_getenv("SDL_VIDEODRIVER") != nullptr;
    const char* x11 = SDL_getenv("DISPLAY");
    const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as absent.
    if (!named && !(x11 && *x11) && !(wayland && *wayland)) {
        // Nothing to reach; asking SDL would only have its drivers print why not.
        Sdl.failed = true;
        return false;
    }
    if (!named && x11 && *x11) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        Sdl.failed = true;
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    // Without a driver asked for by name, SDL may settle on one that shows nothing. That counts as
    // having no display, and the subsystem is closed again.
    if (!named && driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        Sdl.failed = true;
        return false;
    }
    Sdl.initialised = true;
    SDL_DisplayMode mode;
    // A failure here is not fatal: the sizes stay 0 and CheckDesktop asks again at each pump.
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        Sdl.desktopWidth = mode.w;
        Sdl.desktopHeight = mode.h;
        Sdl.desktopBits = DesktopBits(mode);
    }
    ReadToggles();
    return true;
}

// The host's display is closed even when SDL never started, as it does not depend on it. The reset
// also clears failed, so a later SdlInitialise tries afresh.
void SdlShutdown()
{
    HostCloseDisplay();
    if (Sdl.initialised) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    Sdl = SdlState{};
}

void SdlSetTitle(WindowRecord* w, const char* title)
{
    if (w->sdlWindow && title) {
        SDL_SetWindowTitle(w->sdlWindow, title);
    }
}

// Three cases: a child of one of our own windows is refused, a child of a foreign window is
// attached to it through the host code, and anything else becomes an SDL window with a renderer.
bool SdlCreateWindow(WindowRecord* w, const char* title)
{
    if (!SdlInitialise()) {
        return false;
    }
    WindowRecord* parent = LiveWindow(w->parent);
    if (parent && !parent->foreign) {
        return false; // SDL has no child windows of its own
    }
    if (parent) {
        return HostAttach(w, parent->nativeId);
    }
    Uint32 flags = (w->style & WS_VISIBLE) ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
    // WS_CAPTION consists of two bits, so the whole mask is compared; a window with only a thin
    // border has just one of them.
    if ((w->style & WS_CAPTION) != WS_CAPTION) {
        flags |= SDL_WINDOW_BORDERLESS;
    }
    if (w->style & WS_THICKFRAME) {
        flags |= SDL_WINDOW_RESIZABLE;
    }
    // A client size of zero is raised to 1. The title given here is replaced by SdlSetTitle below.
    w->sdlWindow = SDL_CreateWindow("Kelvo", w->clientX, w->clientY, w->clientWidth > 0 ? w->clientWidth : 1,
                                    w->clientHeight > 0 ? w->clientHeight : 1, flags);
    if (!w->sdlWindow) {
        return false;
    }
    // Events carry this id, and RecordOfSdlWindow finds the record by it.
    w->sdlWindowId = SDL_GetWindowID(w->sdlWindow);
    w->renderer = SDL_CreateRenderer(w->sdlWindow, -1, 0);
    if (!w->renderer) {
        // Software drawing is the fallback when SDL finds no other renderer that works.
        w->renderer = SDL_CreateRenderer(w->sdlWindow, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!w->renderer) {
        // Also takes down the half-made window and clears its pointer, so the record holds nothing
        // stale.
        SdlDestroyWindow(w);
        return false;
    }
    if (w->icon && w->icon == LoadIconA(nullptr, MAKEINTRESOURCEA(IDI_KELVO))) {
        if (SDL_Surface* icon = IconSurface()) {
            SDL_SetWindowIcon(w->sdlWindow, icon);
            // SDL keeps its own copy of the icon, so the surface can go at once.
            SDL_FreeSurface(icon);
        }
    }
    // This can send WM_GETMINMAXINFO to the window procedure, so it runs only once window and
    // renderer exist.
    SdlUpdateStyle(w);
    SdlSetTitle(w, title);
    return true;
}

// Releases in the reverse order of creation, because the texture belongs to the renderer and the
// renderer to the window. Every pointer is tested and then cleared, so a half-made or already
// destroyed window is fine too.
void SdlDestroyWindow(WindowRecord* w)
{
    HostDetach(w);
    if (w->texture) {
        SDL_DestroyTexture(w->texture);
    }
    if (w->renderer) {
        SDL_DestroyRenderer(w->renderer);
    }
    if (w->sdlWindow) {
        SDL_DestroyWindow(w->sdlWindow);
    }
    w->texture = nullptr;
    w->renderer = nullptr;
    w->sdlWindow = nullptr;
    w->textureWidth = w->textureHeight = 0;
}

// Brings resizing, border and size limits in line with w->style. It does nothing for a hosted
// window.
void SdlUpdateStyle(WindowRecord* w)
{
    if (!w->sdlWindow) {
        return;
    }
    bool resizable = (w->style & WS_THICKFRAME) != 0;
    SDL_SetWindowResizable(w->sdlWindow, resizable ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowBordered(w->sdlWindow, (w->style & WS_CAPTION) == WS_CAPTION ? SDL_TRUE : SDL_FALSE);
    if (!resizable) {
        return;
    }
    // The procedure's tracking sizes bound what the user may drag the window to.
    RECT frame{0, 0, 0, 0};
    // Adjusting an empty rectangle leaves just the frame. If it became -8,-30,8,8, fx would be 16
    // and fy 38.
    AdjustWindowRect(&frame, w->style, FALSE);
    int fx = frame.right - frame.left;
    int fy = frame.bottom - frame.top;
    MINMAXINFO info{};
    // The defaults the procedure may change: a client area from 1x1 up to the size of the desktop,
    // with the frame added because the message speaks of whole windows.
    info.ptMaxSize = {Sdl.desktopWidth + fx, Sdl.desktopHeight + fy};
    info.ptMinTrackSize = {fx + 1, fy + 1};
    info.ptMaxTrackSize = info.ptMaxSize;
    SendMessageA(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    // The procedure runs inside SendMessageA and may destroy the window, so the record is checked
    // before it is used again.
    if (!LiveWindow(w)) {
        return;
    }
    // SDL limits the client area, so the frame comes off again: with fx 16, a minimum of 316
    // becomes 300.
    int minWidth = info.ptMinTrackSize.x - fx, minHeight = info.ptMinTrackSize.y - fy;
    int maxWidth = info.ptMaxTrackSize.x - fx, maxHeight = info.ptMaxTrackSize.y - fy;
    // SDL rejects limits below 1, hence the floor.
    SDL_SetWindowMinimumSize(w->sdlWindow, minWidth > 0 ? minWidth : 1, minHeight > 0 ? minHeight : 1);
    SDL_SetWindowMaximumSize(w->sdlWindow, maxWidth > 0 ? maxWidth : 1, maxHeight > 0 ? maxHeight : 1);
}

// The visible bit is changed for hosted windows too, though only SDL windows are really shown or
// hidden. The minimized and maximized flags are not touched here; WindowEvent sets them when SDL
// reports the change.
void SdlShowWindow(WindowRecord* w, int command)
{
    if (command == SW_HIDE) {
        w->style &= ~WS_VISIBLE;
    } else {
        w->style |= WS_VISIBLE;
    }
    if (!w->sdlWindow) {
        return;
    }
    switch (command) {
    case SW_HIDE:
        SDL_HideWindow(w->sdlWindow);
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
        SDL_MinimizeWindow(w->sdlWindow);
        break;
    case SW_SHOWMAXIMIZED:
        SDL_MaximizeWindow(w->sdlWindow);
        break;
    case SW_RESTORE:
        SDL_RestoreWindow(w->sdlWindow);
        break;
    default:
        SDL_ShowWindow(w->sdlWindow);
        break;
    }
}

// Applies the record's position and size to the real window. The record is already up to date, so
// WindowEvent ignores the matching events that follow.
void SdlPlaceWindow(WindowRecord* w)
{
    if (!w->sdlWindow) {
        return;
    }
    SDL_SetWindowPosition(w->sdlWindow, w->clientX, w->clientY);
    SDL_SetWindowSize(w->sdlWindow, w->clientWidth > 0 ? w->clientWidth : 1, w->clientHeight > 0 ? w->clientHeight : 1);
}

void SdlRaiseWindow(WindowRecord* w)
{
    if (w->sdlWindow) {
        SDL_RaiseWindow(w->sdlWindow);
    }
}

// Switches the window only. SetWindowFullScreen sets w->fullScreen after this succeeds, and the
// size events raised here are translated at a later pump, when WindowEvent sees that flag and
// leaves the client size alone.
bool SdlFullScreen(WindowRecord* w, bool on)
{
    if (!w->sdlWindow) {
        return false;
    }
    if (on) {
        // Cover the display even where no window manager honours the full-screen state.
        SDL_Rect bounds;
        // A negative index means SDL could not tell the display; the first one is used then.
        int display = SDL_GetWindowDisplayIndex(w->sdlWindow);
        if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &bounds) == 0) {
            SDL_SetWindowBordered(w->sdlWindow, SDL_FALSE);
            SDL_SetWindowPosition(w->sdlWindow, bounds.x, bounds.y);
            SDL_SetWindowSize(w->sdlWindow, bounds.w, bounds.h);
        }
    }
    // The desktop variant keeps the display's mode, so no other window is disturbed by a mode
    // change.
    if (SDL_SetWindowFullscreen(w->sdlWindow, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        return false;
    }
    // The client area keeps its size; SDL scales it to the screen and maps the mouse back.
    SDL_RenderSetLogicalSize(w->renderer, on ? w->clientWidth : 0, on ? w->clientHeight : 0);
    return true;
}

// One round of the message source: host events first, which work without SDL, then SDL's queue,
// then the ends of moves, then the desktop check.
void SdlPumpEvents()
{
    HostPumpEvents();
    if (!Sdl.initialised) {
        return;
    }
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        TranslateEvent(e);
    }
    uint32_t now = SDL_GetTicks();
    for (WindowRecord& w : WinSystem.windows) {
        // Tested after the queue is drained, so a resize just handled has already restarted the
        // period. The unsigned difference survives the tick counter's wrap: now 100 and a start of
        // 0xFFFFFF9C give 200 ms, still below the limit.
        if (w.inUse && w.inSizeMove && now - w.sizeMoveQuietSince >= SIZE_MOVE_QUIET_MS) {
            w.inSizeMove = false;
            PostMessageA(&w, WM_EXITSIZEMOVE, 0, 0);
        }
    }
    CheckDesktop();
}

// Passing no event leaves the one that arrived in the queue, where SdlPumpEvents finds it. Without
// SDL it simply sleeps for the full time.
void SdlWaitEvent(int milliseconds)
{
    if (Sdl.initialised) {
        SDL_WaitEventTimeout(nullptr, milliseconds);
    } else {
        SDL_Delay(static_cast<Uint32>(milliseconds));
    }
}

// Both queries must succeed before any output is written, so on failure the caller's values are
// unchanged.
bool SdlDesktop(int* width, int* height, int* bits, RECT* workArea)
{
    if (!SdlInitialise()) {
        return false;
    }
    SDL_DisplayMode mode;
    SDL_Rect usable;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0 || SDL_GetDisplayUsableBounds(0, &usable) != 0) {
        return false;
    }
    *width = mode.w;
    *height = mode.h;
    *bits = DesktopBits(mode);
    *workArea = {usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
    return true;
}

// SDL reports 0 for a rate it does not know. That and any failure give 60, so callers can divide
// by the result.
int SdlRefreshRate()
{
    constexpr int UNKNOWN_RATE_HZ = 60;
    SDL_DisplayMode mode;
    if (!SdlInitialise() || SDL_GetDesktopDisplayMode(0, &mode) != 0 || mode.refresh_rate <= 0) {
        return UNKNOWN_RATE_HZ;
    }
    return mode.refresh_rate;
}

void SdlShowCursor(bool visible)
{
    if (Sdl.initialised) {
        SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
    }
}

// Converts the source into a streaming texture and draws that scaled to dest. PresentToWindow has
// already clipped the source, so the conversion fills the whole texture.
bool SdlPresent(WindowRecord* w, const PresentImage* image, const RECT* source, const RECT* dest, bool wait)
{
    if (w->host) {
        return HostPresent(w, image, source, dest);
    }
    if (!w->renderer) {
        return false;
    }
    int width = source->right - source->left;
    int height = source->bottom - source->top;
    // The texture is kept from frame to frame and made anew only when the source size changes.
    if (!w->texture || w->textureWidth != width || w->textureHeight != height) {
        if (w->texture) {
            SDL_DestroyTexture(w->texture);
        }
        w->texture = SDL_CreateTexture(w->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
        // A failed creation records size 0, and the null texture makes the next present try again.
        w->textureWidth = w->texture ? width : 0;
        w->textureHeight = w->texture ? height : 0;
        if (!w->texture) {
            return false;
        }
    }
    void* pixels;
    int pitch;
    if (SDL_LockTexture(w->texture, nullptr, &pixels, &pitch) != 0) {
        return false;
    }
    // SDL gives the pitch in bytes, while ConvertToXrgb counts pixels of four bytes. The pitch can
    // be larger than the width, so it must not be replaced by it.
    ConvertToXrgb(image, source, static_cast<uint32_t*>(pixels), pitch / 4);
    SDL_UnlockTexture(w->texture);
    int vsync = wait ? 1 : 0;
    // Changes the renderer's setting only when the wish differs from the last one, not at every
    // frame.
    if (vsync != w->vsync) {
        SDL_RenderSetVSync(w->renderer, vsync);
        w->vsync = vsync;
    }
    SDL_Rect to{dest->left, dest->top, dest->right - dest->left, dest->bottom - dest->top};
    // Black covers whatever dest leaves free, since the back buffer's old content cannot be relied
    // on.
    SDL_SetRenderDrawColor(w->renderer, 0, 0, 0, 255);
    SDL_RenderClear(w->renderer);
    SDL_RenderCopy(w->renderer, w->texture, nullptr, &to);
    SDL_RenderPresent(w->renderer);
    return true;
}

void SdlFill(WindowRecord* w, const RECT* rect, uint32_t colour)
{
    if (w->host) {
        HostFill(w, rect, colour);
        return;
    }
    if (!w->renderer) {
        return;
    }
    // What a renderer's back buffer held before is undefined, so the fill covers it all.
    (void)rect;
    // The colour is 0x00RRGGBB and the casts keep the low byte of each shift: 0x112233 gives 0x11,
    // 0x22 and 0x33.
    SDL_SetRenderDrawColor(w->renderer, static_cast<Uint8>(colour >> 16), static_cast<Uint8>(colour >> 8),
                           static_cast<Uint8>(colour), 255);
    SDL_RenderClear(w->renderer);
    SDL_RenderPresent(w->renderer);
}

// ---- OpenGL for the GPU device ---------------------------------------------------------------

// A context of ours on a window, and the swap interval last asked of it.
struct SdlGLContext {
    SDL_GLContext context;
    int interval; // -1 until the first swap
};

// SDL's context attributes are global: ours are set around each creation and put back, so the
// renderers SDL makes later for other windows get the contexts they ask for.
SDL_GLContext CreateCoreContext(SDL_Window* window, char* why, size_t whySize)
{
    const SDL_GLattr attrs[] = {SDL_GL_CONTEXT_MAJOR_VERSION, SDL_GL_CONTEXT_MINOR_VERSION,
                                SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_FLAGS};
    // Holds the values in the order of attrs; both loops rely on matching indices.
    int saved[4] = {};
    for (int i = 0; i < 4; i++) {
        SDL_GL_GetAttribute(attrs[i], &saved[i]);
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    // On success SDL also makes the new context current on this thread.
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        // The error text is taken before the attributes are put back, as further SDL calls could
        // replace it.
        SDL_snprintf(why, whySize, "no OpenGL 3.3 core context (%s)", SDL_GetError());
    }
    // Runs after success and failure alike.
    for (int i = 0; i < 4; i++) {
        SDL_GL_SetAttribute(attrs[i], saved[i]);
    }
    return context;
}

// Returns an SdlGLContext as an opaque pointer, to be released by SdlGLDeleteContext. Every
// failure leaves its reason in why.
void* SdlGLCreateContext(WindowRecord* w, char* why, size_t whySize)
{
    if (w->host || !w->sdlWindow || (w->style & WS_CHILD)) {
        SDL_snprintf(why, whySize, "the window belongs to another program");
        return nullptr;
    }
    if (!(SDL_GetWindowFlags(w->sdlWindow) & SDL_WINDOW_OPENGL)) {
        SDL_snprintf(why, whySize, "the window cannot take an OpenGL context");
        return nullptr;
    }
    auto* gl = static_cast<SdlGLContext*>(SDL_calloc(1, sizeof(SdlGLContext)));
    if (!gl) {
        SDL_snprintf(why, whySize, "out of memory");
        return nullptr;
    }
    gl->context = CreateCoreContext(w->sdlWindow, why, whySize);
    // Neither 0 nor 1, so the first swap is certain to set the interval.
    gl->interval = -1;
    if (!gl->context) {
        SDL_free(gl);
        return nullptr;
    }
    return gl;
}

// Lets go of the context first if it is the current one, so that no deleted context stays bound.
void SdlGLDeleteContext(void* context)
{
    auto* gl = static_cast<SdlGLContext*>(context);
    if (gl) {
        if (SDL_GL_GetCurrentContext() == gl->context) {
            SDL_GL_MakeCurrent(nullptr, nullptr);
        }
        SDL_GL_DeleteContext(gl->context);
        SDL_free(gl);
    }
}

// A null context releases the current one, with or without a window. Otherwise both the window and
// its SDL window must exist.
bool SdlGLMakeCurrent(WindowRecord* w, void* context)
{
    auto* gl = static_cast<SdlGLContext*>(context);
    if (!gl) {
        return SDL_GL_MakeCurrent(w ? w->sdlWindow : nullptr, nullptr) == 0;
    }
    return w && w->sdlWindow && SDL_GL_MakeCurrent(w->sdlWindow, gl->context) == 0;
}

// The size is in pixels and may exceed the client size on a dense display; PlaceWindowGLPicture
// derives its scales from it.
bool SdlGLDrawableSize(WindowRecord* w, int* width, int* height)
{
    if (!w->sdlWindow) {
        return false;
    }
    SDL_GL_GetDrawableSize(w->sdlWindow, width, height);
    return *width > 0 && *height > 0;
}

// The context must already be current, because SDL applies the swap interval to the current
// context and not to the one passed in.
bool SdlGLSwap(WindowRecord* w, void* context, bool wait)
{
    auto* gl = static_cast<SdlGLContext*>(context);
    if (!gl || !w->sdlWindow) {
        return false;
    }
    int interval = wait ? 1 : 0;
    if (interval != gl->interval) {
        // Adaptive sync where the driver has it, so a late frame tears instead of waiting a whole
        // refresh more.
        if (!wait || SDL_GL_SetSwapInterval(-1) != 0) {
            // Reached when no waiting is wanted, or when the driver refused adaptive sync.
            SDL_GL_SetSwapInterval(interval);
        }
        // Stored whatever the driver answered, so a refused setting is not tried again at every
        // frame.
        gl->interval = interval;
    }
    SDL_GL_SwapWindow(w->sdlWindow);
    return true;
}

// Opens a small hidden window with a context just to read the renderer's name and version, then
// removes both. Once a context was made, none is current afterwards, so a caller that had its own
// bound must bind it again.
bool SdlGLProbe(char* renderer, size_t size, int* major, int* minor, char* why, size_t whySize)
{
    if (!SdlInitialise()) {
        SDL_snprintf(why, whySize, "no display");
        return false;
    }
    SDL_Window* window = SDL_CreateWindow("Kelvo", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) {
        SDL_snprintf(why, whySize, "no OpenGL window (%s)", SDL_GetError());
        return false;
    }
    bool ok = false;
    SDL_GLContext context = CreateCoreContext(window, why, whySize);
    if (context) {
        // Fetched at run time through SDL, so nothing here links against OpenGL directly.
        auto getString = reinterpret_cast<const unsigned char* (*)(unsigned)>(SDL_GL_GetProcAddress("glGetString"));
        const unsigned GL_RENDERER_NAME = 0x1F01, GL_VERSION_NAME = 0x1F02;
        const char* name = getString ? reinterpret_cast<const char*>(getString(GL_RENDERER_NAME)) : nullptr;
        const char* version = getString ? reinterpret_cast<const char*>(getString(GL_VERSION_NAME)) : nullptr;
        // Only the leading numbers of the version text matter: "4.6.0 ..." gives 4 and 6. Text
        // that does not start that way counts as a failure.
        if (name && version && SDL_sscanf(version, "%d.%d", major, minor) == 2) {
            // Copied now because the string belongs to the context, which is deleted below.
            SDL_strlcpy(renderer, name, size);
            ok = true;
        } else {
            SDL_snprintf(why, whySize, "the OpenGL context does not tell its renderer");
        }
        SDL_GL_MakeCurrent(window, nullptr);
        SDL_GL_DeleteContext(context);
    }
    SDL_DestroyWindow(window);
    return ok;
}

// Focus and the client size come from SDL's own events.
void NoWindowChange(WindowRecord*) {}

// Fills all count entries, indexed by SDL scancode; those beyond SDL's own table are reported as
// up.
void SdlKeysDown(uint8_t* down, int count)
{
    int known = 0;
    const uint8_t* keys = SDL_GetKeyboardState(&known);
    for (int i = 0; i < count; i++) {
        down[i] = keys && i < known ? keys[i] : 0;
    }
}

} // namespace

// The entries are matched to WindowDriver's members by position alone, so a member added or moved
// there needs the same change here. The Host functions fill their slots directly, and SDL's own
// lookup serves for OpenGL functions.
const WindowDriver SDL_WINDOW_DRIVER = {
    SdlInitialise,
    SdlShutdown,
    SdlCreateWindow,
    SdlDestroyWindow,
    NoWindowChange,
    SdlUpdateStyle,
    SdlShowWindow,
    SdlPlaceWindow,
    NoWindowChange,
    SdlRaiseWindow,
    SdlFullScreen,
    SdlPumpEvents,
    SdlWaitEvent,
    SdlDesktop,
    SdlRefreshRate,
    HostWindowSize,
    HostWindowOrigin,
    HostRootWindow,
    SdlShowCursor,
    HostPointer,
    SdlKeysDown,
    SdlPresent,
    SdlFill,
    true,
    SdlGLCreateContext,
    SdlGLDeleteContext,
    SdlGLMakeCurrent,
    SdlGLDrawableSize,
    SdlGLSwap,
    SdlGLProbe,
    SDL_GL_GetProcAddress,
};
