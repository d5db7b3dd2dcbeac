// The main window: its creation and its procedure, which stops and resumes frames, rebuilds
// the surfaces when the window or the display changes, forwards input to the hooks and shuts
// everything down on a close request.
#include "display/display_local.h"

#include <cstdio>

namespace {

// Takes the frame lock and stops frames, unless they are stopped already.
void StopFrames()
{
    if (display.running) {
        AcquireFrameLock();
        display.running = false;
    }
}

void ResumeFrames()
{
    if (!display.running) {
        ReleaseFrameLock();
        display.running = true;
    }
}

void AcquireInput()
{
    if (display.inputAcquire) {
        display.inputAcquire();
    }
}

void UnacquireInput()
{
    if (display.inputUnacquire) {
        display.inputUnacquire();
    }
}

void RebuildOrClose()
{
    RebuildSurfaces(); // posts WM_CLOSE itself when the build fails
}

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

LRESULT MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    bool windowed = !FullScreenMode();
    if (message >= WM_MOUSEMOVE && message <= WM_MBUTTONDBLCLK) {
        if (display.mouseHook) {
            display.mouseHook(message, wParam, lParam);
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }
    switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
        if (display.keyHook) {
            display.keyHook(message, wParam, lParam);
        }
        break;
    case WM_CREATE:
        MainWindow = window;
        if (!windowed && !BuildSurfaces(window)) {
            return -1;
        }
        break;
    case WM_SIZE:
        if (windowed && !IsIconic(window) && display.running) {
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
        display.running = false;
        UnacquireInput();
        TearDownSurfaces();
        InvalidateRect(window, nullptr, FALSE);
        break;
    case WM_EXITSIZEMOVE:
        display.running = true;
        if (!BuildSurfaces(window)) {
            PostMessageA(window, WM_CLOSE, 0, 0);
        }
        AcquireInput();
        break;
    case WM_DISPLAYCHANGE:
        if (windowed) {
            display.depth = static_cast<int>(wParam);
            ResumeFrames();
            RebuildOrClose();
        } else {
            DDMarkSurfacesLost();
        }
        break;
    case WM_PAINT:
        if (!IsIconic(window)) {
            if (display.primary && display.primary->IsLost() == DDERR_SURFACELOST) {
                display.primary->Restore();
            }
            if (display.backBuffer && display.backBuffer->IsLost() == DDERR_SURFACELOST) {
                display.backBuffer->Restore();
            }
        }
        break;
    case WM_ERASEBKGND: {
        if (display.running) {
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
        if (windowed && display.depth == 8) {
            InvalidateRect(window, nullptr, TRUE);
            UpdateWindow(window);
        }
        break;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE || (wParam & 0xFFF0) == SC_SCREENSAVE) {
            return 0;
        }
        break;
    case WM_CLOSE:
        if (display.closeHook && !display.closeHook()) {
            return 0;
        }
        display.closing = true;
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

int CreateMainWindow(int x, int y, int width, int height, int depth, int mode, HWND parent)
{
    DWORD style;
    display.renderWidth = width;
    display.renderHeight = height;
    if (mode & WINDOW_MODE_FULLSCREEN) {
        display.modeFlags = MODE_FLAGS_FULLSCREEN;
        display.depth = depth;
        style = WS_POPUP | WS_VISIBLE;
    } else if (mode & WINDOW_MODE_WINDOWED) {
        display.modeFlags = MODE_FLAGS_WINDOWED;
        display.depth = GetDeviceCaps(GetDC(nullptr), BITSPIXEL);
        style = (parent ? WS_CHILD : WS_POPUP) | WS_VISIBLE;
    } else {
        return 0;
    }
    display.closing = false;
    char className[64];
    std::snprintf(className, sizeof className, "DirectDrawClass_%dx%dx%d", width, height, display.depth);
    WNDCLASSA windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.hInstance = display.instance;
    windowClass.hIcon = LoadIconA(display.instance, MAKEINTRESOURCEA(IDI_KELVO));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW());
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = className;
    RegisterClassA(&windowClass); // already registered by an earlier window: fine

    RECT rect{x, y, x + width, y + height};
    AdjustWindowRect(&rect, style, FALSE);
    display.renderWidth = rect.right - rect.left;
    display.renderHeight = rect.bottom - rect.top;
    MainWindow = CreateWindowExA(0, className, "Kelvo", style, rect.left, rect.top, rect.right - rect.left,
                                 rect.bottom - rect.top, parent, nullptr, display.instance, nullptr);
    return MainWindow ? 1 : 0;
}
