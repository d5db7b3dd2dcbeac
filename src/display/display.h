// Display framework: the main window and its procedure, the DirectDraw surfaces and palette,
// the frame loop with its semaphore and clock, screenshots.
#pragma once

#include "platform/platform.h"

#include <cstddef>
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

// ---- Frame loop ---------------------------------------------------------------------------
// Scene start and frame return 1 for success, 0 for failure.
typedef int (*SceneStartCallback)();
typedef int (*FrameCallback)();
typedef void (*SceneEndCallback)();
// Called by the window procedure with the message; the result is not looked at.
typedef int (*MessageHook)(UINT message, WPARAM wParam, LPARAM lParam);
// The input layer's acquire and release, called on activation changes, menus and moves.
typedef int (*InputAcquireHook)();
typedef void (*InputUnacquireHook)();
// Asked by the window procedure on WM_CLOSE: 1 lets the window close, 0 keeps it open because
// the hook has taken the request over.
typedef int (*CloseHook)();

// Everything the display framework calls out to: scene start after each surface build, scene
// end before each teardown, the frame callback once a frame, the message hooks for key and mouse
// messages, the input layer's activation hooks and the close hook. Each owner sets its own
// through the setters below; a null one is skipped (a missing scene start or frame counts as
// success, a missing close hook lets the window close).
struct DisplayHooks {
    SceneStartCallback sceneStart;
    FrameCallback frame;
    SceneEndCallback sceneEnd;
    MessageHook keyHook;
    MessageHook mouseHook;
    InputAcquireHook inputAcquire;
    InputUnacquireHook inputUnacquire;
    CloseHook closeHook;
};

// Each stores its function (null removes it) and returns 1.
int SetSceneStartCallback(SceneStartCallback callback);
int SetFrameCallback(FrameCallback callback);
int SetSceneEndCallback(SceneEndCallback callback);
int SetKeyHook(MessageHook hook);
int SetMouseHook(MessageHook hook);
int SetInputHooks(InputAcquireHook acquire, InputUnacquireHook unacquire);
int SetCloseHook(CloseHook hook);

// One iteration of the idle loop: 1 when a frame was presented, else 0 (after sleeping 10 ms).
int IdleStep();
// 0 at once when frames are stopped or no semaphore exists, else waits for the frame
// semaphore and returns 1 (0 when the wait fails).
int AcquireFrameLock();
void ReleaseFrameLock();
void RequestClockReset();
void RequestScreenshot();
uint32_t FrameCount();
double AverageFps();
// Advances the clock to the tick time now, as the start of a frame does.
void StepFrameClock(uint32_t now);
// Whether frames run (the window procedure stops and resumes them).
bool FramesRunning();

// ---- Window, surfaces and palette ---------------------------------------------------------
// Mode bits of CreateMainWindow and the cooperative levels they stand for.
constexpr int WINDOW_MODE_FULLSCREEN = 1;
constexpr int WINDOW_MODE_WINDOWED = 2;
constexpr DWORD MODE_FLAGS_FULLSCREEN = 19; // DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT | DDSCL_EXCLUSIVE
constexpr DWORD MODE_FLAGS_WINDOWED = 10;   // DDSCL_ALLOWREBOOT | DDSCL_NORMAL

// The shell's reset before anything else runs: frames running, no callbacks or hooks, nothing
// built, the palette made; instance is the program instance.
void ResetDisplayFramework(HINSTANCE instance);
// Registers the class and creates the main window: 1 when it exists, 0 when mode has neither
// bit or the creation failed.
int CreateMainWindow(int x, int y, int width, int height, int depth, int mode, HWND parent);
LRESULT MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int BuildSurfaces(HWND window);
void TearDownSurfaces();
int RebuildSurfaces();
// Locks the whole back buffer (once); hands out its memory. 1 while locked.
int LockBackBuffer(void** surface);
void UnlockBackBuffer();
// The 256 entries the palette is made from.
const PALETTEENTRY* DisplayPalette();
// The mode flags (bit 0: full screen) and the pixel depth.
DWORD DisplayModeFlags();
int RenderDepth();

// ---- Screenshots --------------------------------------------------------------------------
// Starts one screenshot worker: 0 when 16 are still at work or no thread could be made.
int StartScreenshot();
// Writes tightly packed top-down blue-green-red rows as a 24-bit BMP, creating the file (never
// replacing one). 0 when memory runs out or the file cannot be created and written whole; a null
// name only builds the image.
int WriteBmp24(const uint8_t* pixels, int width, int height, const char* fileName);
// Waits until every screenshot worker has finished.
void WaitForScreenshots();
// The folder screenshots are written into: the current directory (the program's folder) while
// it can be written; else, as in an installed run, the user's pictures folder: $XDG_PICTURES_DIR
// (made when missing), ~/Pictures where it exists, else $XDG_DATA_HOME/kelvo
// (~/.local/share/kelvo), made when missing. 0, with a failure reason, when none can be.
int ScreenshotFolder(char* path, size_t size);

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
