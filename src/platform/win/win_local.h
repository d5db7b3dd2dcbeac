// What the files of the Win32 stand-in share among themselves; nothing outside platform/win
// includes this.
#pragma once

#include "platform/win/win.h"

struct SDL_Window;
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
};

// SDL scancodes the key-press record has room for.
constexpr int SCANCODE_SLOTS = 512;

// The window system's state. Written by the window functions and the backends on the main
// thread; valid from the first call to ShutDownWindowSystem.
struct WindowSystem {
    WindowBackend backend;
    WindowRecord windows[MAX_WINDOWS];
    HWND foreground;
    bool noCursor; // SetCursor took the cursor away
    int cursorCount; // ShowCursor's display count; the cursor shows at 0 and above
    // Headless desktop and preview host.
    int desktopWidth, desktopHeight, desktopBits;
    RECT workArea;
    int hostWidth, hostHeight;
    // Key state as the key messages left it (bit 7 down, bit 0 toggled), by virtual key.
    uint8_t keys[256];
    // SDL scancodes pressed since the keyboard state was last read, so that a key pressed and
    // released between two reads still reads as down once.
    uint8_t pressedSinceRead[SCANCODE_SLOTS];
    // The headless pointer, in screen pixels.
    POINT pointer;
};

extern WindowSystem winSystem;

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

// The SDL backend (sdl.cpp); every function is called only while the backend is SDL.
bool SdlInitialise();
void SdlShutdown();
bool SdlCreateWindow(WindowRecord* w);
void SdlDestroyWindow(WindowRecord* w);
void SdlSetTitle(WindowRecord* w, const char* title);
void SdlUpdateStyle(WindowRecord* w);
void SdlShowWindow(WindowRecord* w, int command);
void SdlPlaceWindow(WindowRecord* w);
void SdlRaiseWindow(WindowRecord* w);
bool SdlFullScreen(WindowRecord* w, bool on);
void SdlPumpEvents();
void SdlWaitEvent(int milliseconds);
bool SdlDesktop(int* width, int* height, int* bits, RECT* workArea);
bool SdlForeignWindow(uint64_t id, int* width, int* height);
bool SdlForeignOrigin(uint64_t id, POINT* origin);
void SdlShowCursor(bool visible);
bool SdlCursorPos(POINT* point);
bool SdlPresent(WindowRecord* w, const PresentImage* image, const RECT* source, const RECT* dest, bool wait);
void SdlFill(WindowRecord* w, const RECT* rect, uint32_t colour);
