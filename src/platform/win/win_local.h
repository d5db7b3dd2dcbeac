// What the files of the Win32 stand-in share among themselves; nothing outside platform/win
// includes this.
#pragma once

#include "platform/win/win.h"

struct SDL_Window;
struct HostDrawing;
struct SDL_Renderer;
struct SDL_Texture;

constexpr int MAX_WINDOWS = 16;
constexpr int MAX_CLASS_NAME = 64;

// One window. The client rectangle is the stored truth (in screen coordinates for a top-level
// window, in its parent's client coordinates for a child); the window rectangle grows it by
// the frame of the style, as AdjustWindowRect does.
struct WindowRecord {
    bool inUse;
    bool foreign;   // a window of another program (WindowFromNativeId): no procedure
    uint64_t nativeId;
    char className[MAX_CLASS_NAME];
    WNDPROC proc;
    UINT classStyle;
    HICON icon;
    HBRUSH background;
    DWORD style;
    DWORD exStyle;
    HWND parent;
    int clientX, clientY, clientWidth, clientHeight;
    bool minimized;
    bool maximized;
    bool fullScreen;
    bool needsPaint;
    bool needsErase;
    // A move or resize seen through SDL, bracketed by WM_ENTERSIZEMOVE and WM_EXITSIZEMOVE;
    // the bracket closes when no further change came for a moment.
    bool inSizeMove;
    uint32_t sizeMoveQuietSince;
    // Headless screen: what the last presents left in the client area.
    uint32_t* screen;
    int screenWidth, screenHeight;
    // Present scratch: the converted source before it is placed (headless only).
    uint32_t* scratch;
    size_t scratchPixels;
    // SDL objects of the window.
    SDL_Window* sdlWindow;
    uint32_t sdlWindowId;
    SDL_Renderer* renderer;
    SDL_Texture* texture;
    int textureWidth, textureHeight;
    int vsync;
    // A child of a foreign window draws into it through Xlib (host.cpp) instead.
    HostDrawing* host;
};

// SDL scancodes the key-press record has room for.
constexpr int SCANCODE_SLOTS = 512;

// The window system's state. Written by the window functions and the backends on the main
// thread; valid from the first call to ShutDownWindowSystem.
struct WindowDriver;

struct WindowSystem {
    const WindowDriver* driver;
    WindowRecord windows[MAX_WINDOWS];
    HWND foreground;
    bool noCursor; // SetCursor took the cursor away
    int cursorCount; // ShowCursor's display count; the cursor shows at 0 and above
    // Headless desktop and preview host.
    int desktopWidth, desktopHeight, desktopBits;
    RECT workArea;
    int refreshRate;
    int hostWidth, hostHeight;
    // Key state as the key messages left it (bit 7 down, bit 0 toggled), by virtual key.
    uint8_t keys[256];
    // SDL scancodes pressed since the keyboard state was last read, so that a key pressed and
    // released between two reads still reads as down once.
    uint8_t pressedSinceRead[SCANCODE_SLOTS];
    // The headless keyboard, by SDL scancode, as SetHeadlessKey left it.
    uint8_t headlessKeys[SCANCODE_SLOTS];
    // The headless pointer, in screen pixels.
    POINT pointer;
};

extern WindowSystem WinSystem;

WindowRecord* LiveWindow(HWND window);
void ClientOrigin(const WindowRecord* w, POINT* origin);
// Posts a message, merging it into a WM_MOUSEMOVE of the same window at the queue's end.
BOOL PostCoalescedMouseMove(HWND window, WPARAM wParam, LPARAM lParam);
void DropMessagesOf(HWND window);
void ResetMessageQueue();
void DesktopSize(int* width, int* height, int* bits);

// Keys: an SDL scancode's virtual key and the keyboard scan code packed into lParam.
struct KeyTranslation {
    uint16_t scancode;
    uint8_t vk;
    uint8_t scan;
    bool extended;
};
const KeyTranslation* KeyOfScancode(int scancode);
bool ScanCodeOfVirtualKey(UINT vk, UINT* scan, bool* extended);
// Updates the key state and posts the key message for it to the target.
void PostKeyMessage(HWND target, UINT vk, UINT scan, bool extended, bool down);

// What a backend does for the generic window code. Each backend fills in one table, once, in
// its own file (sdl.cpp, headless.cpp); the generic code calls through the chosen one.
struct WindowDriver {
    // Opens the backend's display (once); false when there is none.
    bool (*open)();
    void (*close)();
    // Gives a new record its window; false when none could be made.
    bool (*createWindow)(WindowRecord* w, const char* title);
    void (*destroyWindow)(WindowRecord* w);
    // A visible top-level window was just created.
    void (*windowCreated)(WindowRecord* w);
    void (*styleChanged)(WindowRecord* w);
    // Carries out ShowWindow on a window of ours.
    void (*showWindow)(WindowRecord* w, int command);
    // The client rectangle changed: by MoveWindow (placed) or by anything (sized).
    void (*windowPlaced)(WindowRecord* w);
    void (*clientSized)(WindowRecord* w);
    void (*setForeground)(WindowRecord* w);
    bool (*setFullScreen)(WindowRecord* w, bool on);
    // Turns what happened on the display into posted messages.
    void (*pumpEvents)();
    // Waits until something may have happened, at most this long.
    void (*waitForEvent)(int milliseconds);
    // The desktop's size, depth and work area; false when the backend cannot tell.
    bool (*desktop)(int* width, int* height, int* bits, RECT* workArea);
    // The refresh rate in Hz (VREFRESH).
    int (*refreshRate)();
    // A window of another program: false when it does not exist. The origin is on the screen.
    bool (*foreignWindow)(uint64_t id, int* width, int* height);
    bool (*foreignOrigin)(uint64_t id, POINT* origin);
    uint64_t (*rootWindow)();
    void (*showCursor)(bool visible);
    // The pointer on the screen; false when the backend cannot tell.
    bool (*pointer)(POINT* point);
    // The keys down now, by SDL scancode: count entries, 1 for a key that is down.
    void (*keysDown)(uint8_t* down, int count);
    // The source rectangle of the image shown at dest, both already cut.
    bool (*present)(WindowRecord* w, const PresentImage* image, const RECT* source, const RECT* dest, bool wait);
    void (*fill)(WindowRecord* w, const RECT* rect, uint32_t colour);
    // A child of a foreign window covers the host's whole area, whatever rectangle it was given.
    bool childCoversForeignHost;
    // OpenGL on a window of ours, for the GPU device; null in a backend without it. The context
    // is made current on the calling thread; the probe makes one on a hidden window of its own.
    void* (*glCreateContext)(WindowRecord* w, char* why, size_t whySize);
    void (*glDeleteContext)(void* context);
    bool (*glMakeCurrent)(WindowRecord* w, void* context);
    bool (*glDrawableSize)(WindowRecord* w, int* width, int* height);
    bool (*glSwap)(WindowRecord* w, void* context, bool wait);
    bool (*glProbe)(char* renderer, size_t size, int* major, int* minor, char* why, size_t whySize);
    void* (*glProcAddress)(const char* name);
};

extern const WindowDriver SDL_WINDOW_DRIVER;
extern const WindowDriver HEADLESS_WINDOW_DRIVER;

// Headless activation: the old foreground window hears it lost, the new one that it won.
void MoveForeground(HWND to);
// Waits until a message is posted, at most this long.
void WaitForPostedMessage(int milliseconds);

// Windows of other programs on the X display (host.cpp), for the SDL backend.
bool HostWindowSize(uint64_t id, int* width, int* height);
bool HostWindowOrigin(uint64_t id, POINT* origin);
// Where the pointer is on the X display.
bool HostPointer(POINT* point);
// The window a hack started with -root draws into without a host: the virtual root of the
// default screen where the desktop marks one, else the root window; 0 without a display.
uint64_t HostRootWindow();
// Makes w, a child of a foreign window, draw into that window.
bool HostAttach(WindowRecord* w, uint64_t id);
void HostDetach(WindowRecord* w);
bool HostPresent(WindowRecord* w, const PresentImage* image, const RECT* source, const RECT* dest);
void HostFill(WindowRecord* w, const RECT* rect, uint32_t colour);
// A host's resize becomes WM_SIZE of its children, an exposure a repaint, and a host that
// went away WM_CLOSE.
void HostPumpEvents();
void HostCloseDisplay();
