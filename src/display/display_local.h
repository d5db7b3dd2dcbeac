// What the display framework's files share; nothing outside src/display includes this.
#pragma once

#include "display/display.h"
#include "platform/ddraw/ddraw.h"
#include "platform/win/win.h"

#include <atomic>

// The framework's state. The window procedure, the surface build and the frame loop write it
// on the main thread; ResetDisplayFramework sets it up. The screenshot worker reads the
// atomics at any time and the surfaces only while it holds the frame lock.
struct DisplayState {
    // Mode: the cooperative level (bit 0 = full screen), the render size and depth.
    DWORD modeFlags;
    int renderWidth, renderHeight, depth;
    HINSTANCE instance;
    bool haveDeviceGuid;
    GUID deviceGuid;

    // The surface build.
    IDirectDraw2* directDraw;
    IDirectDrawSurface* primary;
    IDirectDrawSurface* backBuffer;
    IDirectDrawPalette* palette;
    DDSURFACEDESC desc; // the build's request, then the back buffer's refreshed description
    PALETTEENTRY paletteEntries[256];
    bool backBufferLocked;
    void* lockedSurface;

    // The frame loop.
    std::atomic<bool> running;
    std::atomic<HANDLE> frameSemaphore;
    std::atomic<DWORD> lockHolder; // thread id holding the frame semaphore, 0 for none
    std::atomic<bool> closing;     // the main window is closing for good
    std::atomic<int> copiesWaiting; // screenshot workers waiting for the frame lock
    int32_t pendingScreenshots;
    // Frame pacing: the display's refresh period in microseconds (0: none to keep to), read at
    // each surface build, and the tick count at which the next frame is due, with the
    // microseconds beyond it.
    uint32_t refreshPeriodUs;
    bool presentedBefore;
    uint32_t nextFrameDue;
    uint32_t nextFrameDueUs;
    DisplayHooks hooks;
};

extern DisplayState Display;

inline bool FullScreenMode()
{
    return (Display.modeFlags & 1) != 0;
}

// The present hook the surface build installs in DirectDraw.
void PresentSurface(IDirectDrawSurface* source, const RECT* sourceRect, const RECT* destRect, bool wait);
// Clears the back buffer to pixel value 0; false when the fill failed.
bool ClearBackBuffer();
void ResetFrameLoop();
// Reads the display's refresh rate for the frames of a new surface build.
void StartFramePacing();
