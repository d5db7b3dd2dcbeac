// The Win32 stand-in: windows, messages and the message loop over SDL2 (or a headless
// backend), the work area, the cursor, threads, a counting semaphore, the tick count and
// priorities. Numbers are the documented Win32 ones; the code is ours.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

typedef void* HANDLE;
typedef HANDLE HICON;
typedef HANDLE HCURSOR;
typedef HANDLE HBRUSH;
typedef HANDLE HMENU;
typedef HANDLE HGDIOBJ;
typedef HWND HDC; // a device context stands for its window's client area
typedef WORD ATOM;
typedef char* LPSTR;
typedef const char* LPCSTR;

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID);

inline WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline LPARAM MAKELPARAM(int lo, int hi)
{
    return static_cast<LPARAM>((static_cast<DWORD>(hi & 0xFFFF) << 16) | static_cast<DWORD>(lo & 0xFFFF));
}
// Signed coordinates packed in a message's lParam.
inline int GET_X_LPARAM(LPARAM l) { return static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(l))); }
inline int GET_Y_LPARAM(LPARAM l) { return static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(l))); }
inline LPCSTR MAKEINTRESOURCEA(WORD id) { return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id)); }

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy, cx, y, x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};

// ---- Messages -----------------------------------------------------------------------------
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_DISPLAYCHANGE = 0x007E;
constexpr UINT WM_NCACTIVATE = 0x0086;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_ENTERMENULOOP = 0x0211;
constexpr UINT WM_EXITMENULOOP = 0x0212;
constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
constexpr UINT WM_EXITSIZEMOVE = 0x0232;
constexpr UINT WM_QUERYNEWPALETTE = 0x030F;
constexpr UINT WM_PALETTECHANGED = 0x0311;
constexpr UINT WM_USER = 0x0400;

constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_KEYMENU = 0xF100;
constexpr WPARAM SC_SCREENSAVE = 0xF140;

constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// wParam of the mouse messages.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// lParam of the key messages: repeat count in bits 0-15, scan code in 16-23, then these.
constexpr DWORD KF_EXTENDED_BIT = 1u << 24;
constexpr DWORD KF_ALTDOWN_BIT = 1u << 29;
constexpr DWORD KF_REPEAT_BIT = 1u << 30;
constexpr DWORD KF_UP_BIT = 1u << 31;

// ---- Virtual keys ---------------------------------------------------------------------------
// Letters and digits are their upper-case ASCII codes.
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12;
constexpr UINT VK_PAUSE = 0x13;
constexpr UINT VK_CAPITAL = 0x14;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_PRIOR = 0x21;
constexpr UINT VK_NEXT = 0x22;
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_SNAPSHOT = 0x2C;
constexpr UINT VK_INSERT = 0x2D;
constexpr UINT VK_DELETE = 0x2E;
constexpr UINT VK_LWIN = 0x5B;
constexpr UINT VK_RWIN = 0x5C;
constexpr UINT VK_APPS = 0x5D;
constexpr UINT VK_NUMPAD0 = 0x60;
constexpr UINT VK_MULTIPLY = 0x6A;
constexpr UINT VK_ADD = 0x6B;
constexpr UINT VK_SUBTRACT = 0x6D;
constexpr UINT VK_DECIMAL = 0x6E;
constexpr UINT VK_DIVIDE = 0x6F;
constexpr UINT VK_F1 = 0x70;
constexpr UINT VK_F4 = 0x73;
constexpr UINT VK_F9 = 0x78;
constexpr UINT VK_F10 = 0x79;
constexpr UINT VK_F11 = 0x7A;
constexpr UINT VK_F12 = 0x7B;
constexpr UINT VK_NUMLOCK = 0x90;
constexpr UINT VK_SCROLL = 0x91;
constexpr UINT VK_OEM_1 = 0xBA;      // ;
constexpr UINT VK_OEM_PLUS = 0xBB;   // =
constexpr UINT VK_OEM_COMMA = 0xBC;
constexpr UINT VK_OEM_MINUS = 0xBD;
constexpr UINT VK_OEM_PERIOD = 0xBE;
constexpr UINT VK_OEM_2 = 0xBF;      // /
constexpr UINT VK_OEM_3 = 0xC0;      // `
constexpr UINT VK_OEM_4 = 0xDB;      // [
constexpr UINT VK_OEM_5 = 0xDC;      // backslash
constexpr UINT VK_OEM_6 = 0xDD;      // ]
constexpr UINT VK_OEM_7 = 0xDE;      // '

// ---- Styles -------------------------------------------------------------------------------
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_MINIMIZE = 0x20000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_MAXIMIZE = 0x01000000u;
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_BORDER = 0x00800000u;
constexpr DWORD WS_DLGFRAME = 0x00400000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD WS_THICKFRAME = 0x00040000u;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000u;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000u;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000u;

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;

constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXDLGFRAME = 7;
constexpr int SM_CYDLGFRAME = 8;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;

constexpr UINT SPI_GETWORKAREA = 0x0030;
constexpr int BITSPIXEL = 12;
// The display's refresh rate in Hz: SDL's display mode, or 60 when the display does not tell;
// headless, the rate set by SetHeadlessRefreshRate (0: no refresh to keep to).
constexpr int VREFRESH = 116;
constexpr int BLACK_BRUSH = 4;
constexpr WORD IDC_ARROW_ID = 32512;
inline LPCSTR IDC_ARROW() { return MAKEINTRESOURCEA(IDC_ARROW_ID); }
// The program's icon resource.
constexpr WORD IDI_KELVO = 101;

// ---- Backend ------------------------------------------------------------------------------
enum WindowBackend {
    WINDOW_BACKEND_SDL,      // real windows through SDL2 (the default)
    WINDOW_BACKEND_HEADLESS, // windows as records only; frames are presented into memory
};

// Chooses the backend; only while no window exists. Returns 0 otherwise.
BOOL SelectWindowBackend(WindowBackend backend);
// Whether the backend can show windows: the SDL backend opens its display for this (once).
BOOL WindowSystemReady();

// The desktop the headless backend reports: its size, depth and work area (null: the whole
// desktop). A change while windows exist posts WM_DISPLAYCHANGE to every top-level window.
// Defaults: 1024 x 768 x 32.
void SetHeadlessDesktop(int width, int height, int bitsPerPixel, const RECT* workArea);
// The refresh rate the headless display reports (VREFRESH); 0 by default, as memory has none.
void SetHeadlessRefreshRate(int hz);

// Destroys every window and closes the backend; the backend may be chosen again afterwards.
void ShutDownWindowSystem();

// A window of another program that ours may be made a child of (the screen-saver preview):
// an X11 window id with SDL, any non-zero id when headless (its size is the headless host
// size). Null when no such window exists.
HWND WindowFromNativeId(uint64_t id);
void SetHeadlessHostSize(int width, int height);
// The id of the window a screen-saver hack started with -root draws into when no host names
// one: with SDL the virtual root window where the desktop marks one, else the root window;
// headless, HEADLESS_ROOT_WINDOW. 0 when there is no display.
uint64_t RootWindowNativeId();
constexpr uint64_t HEADLESS_ROOT_WINDOW = 1;

// ---- Windows ------------------------------------------------------------------------------
ATOM RegisterClassA(const WNDCLASSA* windowClass);
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL IsIconic(HWND window);
BOOL IsWindowVisible(HWND window);
BOOL ShowWindow(HWND window, int command);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL ClientToScreen(HWND window, POINT* point);
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu);
LONG GetWindowLongA(HWND window, int index);
LONG SetWindowLongA(HWND window, int index, LONG value);
HWND GetParent(HWND window);
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND window);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
BOOL UpdateWindow(HWND window);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

int GetSystemMetrics(int index);
BOOL SystemParametersInfoA(UINT action, UINT param, LPVOID value, UINT winIni);

HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
int GetDeviceCaps(HDC dc, int index);
HGDIOBJ GetStockObject(int object);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);

// The system's 20 static colours sit at palette entries 0 to 9 and 246 to 255. With null
// entries, the number of entries the system palette has.
constexpr BYTE PC_NOCOLLAPSE = 0x04;
UINT GetSystemPaletteEntries(HDC dc, UINT start, UINT count, PALETTEENTRY* entries);

HICON LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
HCURSOR SetCursor(HCURSOR cursor);
int ShowCursor(BOOL show);

// The program icon (resource 101) as 32 x 32 pixels of 0xAARRGGBB, top row first.
const uint32_t* KelvoIconPixels();
constexpr int KELVO_ICON_SIDE = 32;

// ---- Message queue ------------------------------------------------------------------------
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL GetMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
void PostQuitMessage(int exitCode);

// Whether the key is down (0x8000) and toggled (0x0001) as the key messages so far left it.
short GetKeyState(int virtualKey);

// The pointer on the screen, in screen pixels; FALSE when the backend cannot tell.
BOOL GetCursorPos(POINT* point);
// The headless pointer: moves it to the screen point and posts WM_MOUSEMOVE to the foreground
// window with its client position, as the mouse would.
void InjectMouseMove(int screenX, int screenY);

// Feeds one key event to the focused window as the keyboard would: WM_KEYDOWN/WM_KEYUP (or
// WM_SYSKEYDOWN/WM_SYSKEYUP with Alt held, and for F10) with the scan code and flags packed in
// lParam. The SDL backend feeds its key events through here too.
void InjectKeyEvent(UINT virtualKey, BOOL down);
// The keyboard scan code (set 1) of an SDL scancode and whether it is one of the E0 keys; FALSE
// for a key that has none.
BOOL ScanCodeOfSdlScancode(int scancode, UINT* scan, BOOL* extended);
// The keyboard by SDL scancode (`count` entries): 1 for every key that is down or went down
// since the last read, whose presses are then forgotten, so that a key pressed and released
// between two reads still reads as down once.
void ReadKeyboardState(uint8_t* down, int count);
// The keyboard of the headless backend, by SDL scancode, for tests.
void SetHeadlessKey(int sdlScancode, BOOL down);
void ClearHeadlessKeys();

// ---- Presenting ---------------------------------------------------------------------------
// Pixels of a surface as the present step reads them: 8 bits through a palette of 256
// 0x00RRGGBB entries, or 16, 24 or 32 bits described by their channel masks.
struct PresentImage {
    const uint8_t* pixels;
    int width, height;
    int pitch;
    int bitCount;
    DWORD redMask, greenMask, blueMask;
    const uint32_t* palette;
};

// Shows the source rectangle of the image in the window. Windowed, it lands 1:1 at dest (client
// coordinates, cut to the client area); a full-screen window shows it scaled to the screen
// with the aspect kept (dest is ignored). waitVertical waits for the vertical blank where the
// display offers one. 0 when the window or the image is unusable.
BOOL PresentToWindow(HWND window, const PresentImage* image, const RECT* source, const RECT* dest,
                     BOOL waitVertical);

// Full screen covers the whole display; the client area keeps the size the window was made
// with, and mouse positions are given in it.
BOOL SetWindowFullScreen(HWND window, BOOL fullScreen);

// ---- OpenGL on our windows -----------------------------------------------------------------
// For the GPU device: an OpenGL 3.3 core context on a top-level window of ours (the SDL backend
// only), current on the calling thread after creation. Null, with the reason in why, where the
// window cannot take one.
struct WindowGL;
WindowGL* CreateWindowGL(HWND window, char* why, size_t whySize);
void DestroyWindowGL(WindowGL* context);
// Makes the context current on the calling thread; null makes none current there.
BOOL MakeWindowGLCurrent(WindowGL* context);
// Where PresentToWindow would show the source rectangle (of a picture source width x height, dest
// as there): the rectangle of the window's framebuffer in OpenGL's pixels (rows from the bottom)
// and the framebuffer's size. FALSE when the window is gone.
BOOL PlaceWindowGLPicture(WindowGL* context, const RECT* source, const RECT* dest, RECT* onFramebuffer,
                          int* framebufferWidth, int* framebufferHeight);
// Shows what was drawn into the window's framebuffer; waitVertical as for PresentToWindow.
BOOL SwapWindowGL(WindowGL* context, BOOL waitVertical);
// The entry points of the contexts made here.
void* WindowGLProcAddress(const char* name);
// Whether the display can give a 3.3 core context at all (made and dropped on a hidden window of
// its own): its renderer's name and version; FALSE with the reason in why otherwise.
BOOL ProbeWindowGL(char* renderer, size_t size, int* major, int* minor, char* why, size_t whySize);

// What the headless backend's screen shows in the window's client area: 0x00RRGGBB pixels,
// client width x height, top row first, black until something is presented; null for a
// window without a client area or outside the headless backend.
const uint32_t* HeadlessWindowPixels(HWND window, int* width, int* height);

// Converts the source rectangle of the image into 0x00RRGGBB pixels in one pass (out has
// outPitch pixels a row). The reference version reads every pixel through its masks.
void ConvertToXrgb(const PresentImage* image, const RECT* source, uint32_t* out, int outPitch);
void ConvertToXrgbReference(const PresentImage* image, const RECT* source, uint32_t* out, int outPitch);

// ---- Stop signals -------------------------------------------------------------------------
// SIGTERM and SIGINT from here on mark the stop, for the loops to see; the program ends by
// itself 0.8 s after the first should nothing have closed it by then, and at once on a second.
void CatchStopSignals();
BOOL StopSignalled();

// ---- Threads, semaphore, time, priorities -------------------------------------------------
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD STILL_ACTIVE = 259;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
constexpr DWORD IDLE_PRIORITY_CLASS = 0x40;

HANDLE CreateThread(LPVOID security, size_t stackSize, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD flags, DWORD* threadId);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
HANDLE CreateSemaphoreA(LPVOID security, LONG initialCount, LONG maximumCount, LPCSTR name);
// Fails, changing nothing, when the count would pass the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);
// Threads and semaphores.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
BOOL CloseHandle(HANDLE object);

HANDLE GetCurrentThread();
HANDLE GetCurrentProcess();
DWORD GetCurrentThreadId();
// Idle priority is SCHED_IDLE; the others are nice values above the process class's.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
// Idle class is nice 19 for every thread of the process and those it starts later.
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);

// Milliseconds of CLOCK_MONOTONIC as a wrapping 32-bit count, or the simulated clock.
DWORD GetTickCount();
void Sleep(DWORD milliseconds);

// The simulated clock: time stands still except through AdvanceSimulatedClock, and Sleep
// pauses for at most 1 ms (it still counts what was asked for in SleptMilliseconds).
void UseSimulatedClock(BOOL on, DWORD startTime);
BOOL SimulatedClockInUse();
void AdvanceSimulatedClock(DWORD milliseconds);
// Milliseconds the calling thread asked Sleep for since it started.
uint64_t SleptMilliseconds();
