// Display framework: the main window and its procedure, the DirectDraw surfaces and palette,
// the frame loop with its semaphore and clock, screenshots.
#pragma once

#include "platform/platform.h"

#include <cstdint>

struct IDirectDraw2;
struct IDirectDrawSurface;
struct IDirectDrawPalette;
struct DDSURFACEDESC;

// ---- Frame clock --------------------------------------------------------------------------
// Written by the frame loop once at the start of every frame (and at a clock reset); read by
// everything time-based during that frame. Counts are elapsed / period; deltas their increase
// since the previous frame.
struct FrameClock {
    uint32_t startTime;
    uint32_t tickTime;
    uint32_t frameCount;
    uint32_t seconds, secondsDelta;   // 1000 ms
    uint32_t count2Hz, delta2Hz;      // 500 ms
    uint32_t count3Hz, delta3Hz;      // 333 ms
    uint32_t count4Hz, delta4Hz;      // 250 ms
    uint32_t count10Hz, delta10Hz;    // 100 ms
    uint32_t count20Hz, delta20Hz;    // 50 ms, the motion tick
    uint32_t count100Hz, delta100Hz;  // 10 ms
    uint32_t resetRequest;
};

extern FrameClock Clock;

// ---- Window and surfaces ------------------------------------------------------------------
// The main window; null until created and after it closed.
extern HWND MainWindow;

// The DirectDraw objects of the current surface build; null when nothing is built.
IDirectDraw2* GetDirectDraw();
IDirectDrawSurface* GetPrimarySurface();
IDirectDrawSurface* GetBackBuffer();
IDirectDrawPalette* GetPalette();

// The back buffer's description, refreshed; null without a back buffer.
DDSURFACEDESC* GetBackBufferDesc();

// The DirectDraw device to create; null for the display.
void SetDeviceGuid(const GUID* guid);
const GUID* GetDeviceGuid();

int RenderWidth();
int RenderHeight();
HINSTANCE ProgramInstance();
