// The main window: its creation and its procedure, which stops and resumes frames, rebuilds
// the surfaces when the window or the display changes, forwards input to the hooks and shuts
// everything down on a close request.
#include "display/display_local.h"

#include <cstdio>

namespace {

// Takes the frame lock and stops frames, unless they are stopped already.
void StopFrames()
{
    // The running flag also records whether the lock was taken here, so several stop messages in a
    // row, such as WM_NCACTIVATE followed by WM_KILLFOCUS, take it once.
    if (Display.running) {
        AcquireFrameLock();
        Display.running = false;
    }
}

void ResumeFrames()
{
    // Without this test, a WM_SETFOCUS or WM_SYSKEYUP that arrives while frames run would release
    // a lock nobody took here.
    if (!Display.running) {
        ReleaseFrameLock();
        Display.running = true;
    }
}

void AcquireInput()
{
    if (Display.hooks.inputAcquire) {
        Display.hooks.inputAcquire();
    }
}

void UnacquireInput()
{
    if (Display.hooks.inputUnacquire) {
        Display.hooks.inputUnacquire();
    }
}

void RebuildOrClose()
{
    RebuildSurfaces(); // posts WM_CLOSE itself when the build fails
}

// Limits the client area to between 320x240 and 800x600 by adding the frame to both. With a frame
// of 4 and a caption of 19, the largest window is 808x627; in a work area of 1024x740 it is
// centred at (108, 56).
void FillMinMaxInfo(MINMAXINFO* info)
{
    int fx = 2 * GetSystemMetrics(SM_CXFRAME);
    int fy = GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYFRAME);
    RECT work;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    info->ptMaxSize = {800 + fx, 600 + fy};
    info->ptMaxTrackSize = info->ptMaxSize;
    info->ptMinTrackSize = {320 + fx, 240 + fy};
    info->ptMaxPosition = {((work.right - work.left) - info->ptMaxSize.x) / 2,
                           ((work.bottom - work.top) - info->ptMaxSize.y) / 2};
}

} // namespace

// A case that breaks still goes on to DefWindowProcA; one that returns keeps the message from it.
LRESULT MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    bool windowed = !FullScreenMode();
    // Mouse messages from WM_MOUSEMOVE to WM_MBUTTONDBLCLK are consecutive numbers, so one range
    // test catches them before the switch. The wheel lies outside it.
    if (message >= WM_MOUSEMOVE && message <= WM_MBUTTONDBLCLK) {
        if (Display.hooks.mouseHook) {
            Display.hooks.mouseHook(message, wParam, lParam);
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }
    switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
        if (Display.hooks.keyHook) {
            Display.hooks.keyHook(message, wParam, lParam);
        }
        break;
    case WM_CREATE:
        // This message arrives before CreateWindowExA returns, and code run by the build already
        // needs the handle.
        MainWindow = window;
        if (!windowed && !BuildSurfaces(window)) {
            // Makes CreateWindowExA return null, so CreateMainWindow reports failure.
            return -1;
        }
        break;
    case WM_SIZE:
        // A minimised window has no useful client area. While the user drags a border, running is
        // false, so the sizes in between are ignored and WM_EXITSIZEMOVE builds once.
        if (windowed && !IsIconic(window) && Display.running) {
            RebuildOrClose();
        }
        break;
    case WM_SETFOCUS:
        // No palette of the system's to switch: the present maps 8-bit pixels itself.
        if (windowed) {
            ResumeFrames();
        }
        break;
    case WM_KILLFOCUS:
        if (windowed) {
            StopFrames();
        }
        break;
    case WM_NCACTIVATE:
        if (!windowed) {
            // Leaving the foreground loses an exclusive display's surfaces; the frames
            // restore them once it is back.
            if (!wParam) {
                DDMarkSurfacesLost();
            }
        } else if (!wParam) {
            StopFrames();
            UnacquireInput();
        } else {
            ResumeFrames();
            AcquireInput();
        }
        break;
    case WM_SYSKEYDOWN:
        // A held key repeats this message; StopFrames ignores the repeats.
        if (windowed) {
            StopFrames();
        }
        break;
    case WM_SYSKEYUP:
        if (windowed) {
            ResumeFrames();
        }
        break;
    case WM_ENTERMENULOOP:
        StopFrames();
        UnacquireInput();
        break;
    case WM_EXITMENULOOP:
        ResumeFrames();
        AcquireInput();
        break;
    case WM_ENTERSIZEMOVE:
        // Cleared directly instead of through StopFrames, since the teardown takes the lock itself
        // and then destroys the semaphore.
        Display.running = false;
        UnacquireInput();
        TearDownSurfaces();
        InvalidateRect(window, nullptr, FALSE);
        break;
    case WM_EXITSIZEMOVE:
        // Set directly as well: the build creates a new semaphore that is already free, so
        // ResumeFrames would have no lock to give back.
        Display.running = true;
        if (!BuildSurfaces(window)) {
            PostMessageA(window, WM_CLOSE, 0, 0);
        }
        AcquireInput();
        break;
    case WM_DISPLAYCHANGE:
        if (windowed) {
            // wParam carries the new bits per pixel. It must be stored before the rebuild, which
            // uses it for the desktop's depth and to decide whether to attach the palette.
            Display.depth = static_cast<int>(wParam);
            ResumeFrames();
            RebuildOrClose();
        } else {
            DDMarkSurfacesLost();
        }
        break;
    case WM_PAINT:
        if (!IsIconic(window)) {
            if (Display.primary && Display.primary->IsLost() == DDERR_SURFACELOST) {
                // Restore brings back the surface's memory but not its picture; the next frame has
                // to draw that again.
                Display.primary->Restore();
            }
            if (Display.backBuffer && Display.backBuffer->IsLost() == DDERR_SURFACELOST) {
                Display.backBuffer->Restore();
            }
        }
        // The default procedure validates the window area; without it, WM_PAINT would keep coming.
        break;
    case WM_ERASEBKGND: {
        // While frames run they cover the window, and erasing to black between them would flicker.
        if (Display.running) {
            return 0;
        }
        RECT client;
        GetClientRect(window, &client);
        FillRect(reinterpret_cast<HDC>(wParam) ? reinterpret_cast<HDC>(wParam) : window, &client,
                 static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        return 1;
    }
    case WM_GETMINMAXINFO:
        if (lParam) {
            FillMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam));
        }
        return 0;
    case WM_QUERYNEWPALETTE:
        if (windowed && Display.depth == 8) {
            InvalidateRect(window, nullptr, TRUE);
            UpdateWindow(window);
        }
        break;
    case WM_SYSCOMMAND:
        // The system uses the low four bits of wParam itself, so they are masked off: 0xF062
        // becomes 0xF060, which is SC_CLOSE. Returning 0 swallows the command, so it does not turn
        // into WM_CLOSE.
        if ((wParam & 0xFFF0) == SC_CLOSE || (wParam & 0xFFF0) == SC_SCREENSAVE) {
            return 0;
        }
        break;
    case WM_CLOSE:
        // The hook can refuse to close by returning false. That also applies to the WM_CLOSE
        // posted after a failed rebuild.
        if (Display.hooks.closeHook && !Display.hooks.closeHook()) {
            return 0;
        }
        // Set before the teardown and the wait below: a screenshot worker that cannot get the
        // frame lock gives up only when it sees this flag, and otherwise the wait might never end.
        Display.closing = true;
        TearDownSurfaces();
        DestroyWindow(window);
        MainWindow = nullptr;
        // Screenshots being written are finished, so no file is left half written.
        WaitForScreenshots();
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The width and height are those of the client area. Mode, depth and size must be stored before
// the window is created, because a full-screen window builds its surfaces during that call.
int CreateMainWindow(int x, int y, int width, int height, int depth, int mode, HWND parent)
{
    DWORD style;
    Display.renderWidth = width;
    Display.renderHeight = height;
    // Full screen wins if both mode bits are set.
    if (mode & WINDOW_MODE_FULLSCREEN) {
        Display.modeFlags = MODE_FLAGS_FULLSCREEN;
        Display.depth = depth;
        style = WS_POPUP | WS_VISIBLE;
    } else if (mode & WINDOW_MODE_WINDOWED) {
        Display.modeFlags = MODE_FLAGS_WINDOWED;
        // A window shares the desktop, so its depth replaces the one passed in.
        Display.depth = GetDeviceCaps(GetDC(nullptr), BITSPIXEL);
        style = (parent ? WS_CHILD : WS_POPUP) | WS_VISIBLE;
    } else {
        return 0;
    }
    // A close leaves this flag set; a new window needs it cleared, or screenshots would give up
    // early.
    Display.closing = false;
    char className[64];
    // Each size and depth gets a class of its own, such as DirectDrawClass_640x480x16. Even three
    // ints of 11 characters need only 52 bytes with the terminator.
    std::snprintf(className, sizeof className, "DirectDrawClass_%dx%dx%d", width, height, Display.depth);
    WNDCLASSA windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.hInstance = Display.instance;
    windowClass.hIcon = LoadIconA(Display.instance, MAKEINTRESOURCEA(IDI_KELVO));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW());
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = className;
    RegisterClassA(&windowClass); // already registered by an earlier window: fine

    RECT rect{x, y, x + width, y + height};
    AdjustWindowRect(&rect, style, FALSE);
    // Holds the outer size only until BuildSurfaces measures the client area.
    Display.renderWidth = rect.right - rect.left;
    Display.renderHeight = rect.bottom - rect.top;
    MainWindow = CreateWindowExA(0, className, "Kelvo", style, rect.left, rect.top, rect.right - rect.left,
                                 rect.bottom - rect.top, parent, nullptr, Display.instance, nullptr);
    return MainWindow ? 1 : 0;
}
