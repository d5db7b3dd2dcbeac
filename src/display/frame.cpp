// The frame loop: the clock, the frame lock, one frame from the clock step to the present.
#include "display/display_local.h"

FrameClock Clock;

namespace {

constexpr DWORD FRAME_PAUSE_MS = 10;
// How long the frame loop waits at most for a screenshot worker to take the frame lock.
constexpr int COPY_HANDOFF_MS = 1000;
constexpr uint32_t US_PER_MS = 1000;

struct ClockPeriod {
    uint32_t period;
    uint32_t FrameClock::*count;
    uint32_t FrameClock::*delta;
};

constexpr ClockPeriod CLOCK_PERIODS[] = {
    {1000, &FrameClock::seconds, &FrameClock::secondsDelta},
    {500, &FrameClock::count2Hz, &FrameClock::delta2Hz},
    {333, &FrameClock::count3Hz, &FrameClock::delta3Hz},
    {250, &FrameClock::count4Hz, &FrameClock::delta4Hz},
    {100, &FrameClock::count10Hz, &FrameClock::delta10Hz},
    {50, &FrameClock::count20Hz, &FrameClock::delta20Hz},
    {10, &FrameClock::count100Hz, &FrameClock::delta100Hz},
};

void HonourClockReset()
{
    if (!Clock.resetRequest) {
        return;
    }
    Clock.startTime = Clock.tickTime;
    Clock.frameCount = 0;
    for (const ClockPeriod& p : CLOCK_PERIODS) {
        Clock.*p.count = 0;
        Clock.*p.delta = 0;
    }
    Clock.resetRequest = 0;
}

bool Lost(IDirectDrawSurface* surface)
{
    return surface->IsLost() == DDERR_SURFACELOST;
}

// Clears the back buffer and runs the frame callback.
int Render()
{
    ClearBackBuffer(); // a failed clear does not stop the frame
    return Display.hooks.frame ? Display.hooks.frame() : 1;
}

// The windowed present: the back buffer copied to the client area, cut to the work area. A
// child window (a preview, a hack) lies in its host's window, which may well cover the panels
// that the work area leaves out; it is not cut.
int CopyToWindow()
{
    DDSURFACEDESC* desc = GetBackBufferDesc();
    if (!desc) {
        return 1;
    }
    LONG width = static_cast<LONG>(desc->dwWidth);
    LONG height = static_cast<LONG>(desc->dwHeight);
    RECT client;
    GetClientRect(MainWindow, &client);
    POINT topLeft{client.left, client.top};
    POINT bottomRight{client.right, client.bottom};
    ClientToScreen(MainWindow, &topLeft);
    ClientToScreen(MainWindow, &bottomRight);
    RECT dest{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    RECT source{0, 0, width, height};
    RECT work;
    if (GetParent(MainWindow) || !SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0)) {
        work = dest;
    }
    if (dest.left < work.left) {
        source.left = width + work.left - dest.right;
        dest.left = work.left;
    }
    if (dest.top < work.top) {
        source.top = height + work.top - dest.bottom;
        dest.top = work.top;
    }
    if (work.right < dest.right) {
        dest.right = work.right;
        source.right = source.left + dest.right - dest.left;
    }
    if (work.bottom < dest.bottom) {
        dest.bottom = work.bottom;
        source.bottom = source.top + dest.bottom - dest.top;
    }
    return FAILED(Display.primary->Blt(&dest, Display.backBuffer, &source, DDBLT_WAIT, nullptr)) ? 0 : 1;
}

int RunFrame()
{
    if (!Display.running || !IsWindow(MainWindow) || IsIconic(MainWindow) || !Display.backBuffer || !Display.primary) {
        return 0;
    }
    if (Lost(Display.backBuffer)) {
        Display.backBuffer->Restore();
        if (Lost(Display.primary)) {
            Display.primary->Restore();
        }
        return 0;
    }
    if (Lost(Display.primary)) {
        Display.primary->Restore();
        if (Lost(Display.backBuffer)) {
            Display.backBuffer->Restore();
        }
        return 0;
    }
    StepFrameClock(GetTickCount());
    if (!Render()) {
        return 0;
    }
    HonourClockReset();
    // The frame callback may have closed or rebuilt everything (a close request).
    if (!Display.backBuffer || !Display.primary || !IsWindow(MainWindow)) {
        return 0;
    }
    // One screenshot a frame; a request waits while every worker slot is busy.
    if (Display.pendingScreenshots > 0 && StartScreenshot()) {
        Display.pendingScreenshots--;
    }
    if (FullScreenMode()) {
        return FAILED(Display.primary->Flip(nullptr, DDFLIP_WAIT)) ? 0 : 1;
    }
    return CopyToWindow();
}

// A frame waits until one refresh period has passed since the last presented frame began; the
// wait is slept, so a fast machine does not draw frames the screen never shows, and a frame
// that takes longer than the period is followed by the next at once.
void WaitForRefresh()
{
    if (!Display.refreshPeriodUs || !Display.presentedBefore) {
        return;
    }
    int32_t wait = static_cast<int32_t>(Display.nextFrameDue - GetTickCount()) + (Display.nextFrameDueUs ? 1 : 0);
    if (wait > 0) {
        Sleep(static_cast<DWORD>(wait));
    }
}

// The next frame is due one period after the one that was due, so that the rate averages the
// refresh rate; a frame that began late starts the count again rather than hurrying to catch
// up.
void NotePresented(uint32_t began)
{
    if (!Display.refreshPeriodUs) {
        return;
    }
    int32_t late = static_cast<int32_t>(began - Display.nextFrameDue);
    if (!Display.presentedBefore || late > static_cast<int32_t>(Display.refreshPeriodUs / US_PER_MS)) {
        Display.nextFrameDue = began;
        Display.nextFrameDueUs = 0;
    }
    uint32_t us = Display.nextFrameDueUs + Display.refreshPeriodUs;
    Display.nextFrameDue += us / US_PER_MS;
    Display.nextFrameDueUs = us % US_PER_MS;
    Display.presentedBefore = true;
}

} // namespace

void StartFramePacing()
{
    int hz = GetDeviceCaps(GetDC(nullptr), VREFRESH);
    Display.refreshPeriodUs = hz > 0 ? static_cast<uint32_t>(1000000 / hz) : 0;
    Display.presentedBefore = false;
}

void StepFrameClock(uint32_t now)
{
    Clock.tickTime = now;
    uint32_t elapsed = now - Clock.startTime;
    for (const ClockPeriod& p : CLOCK_PERIODS) {
        uint32_t count = elapsed / p.period;
        // After a surface rebuild the clock restarts before the counts do; the periods that
        // ended are then those since the restart, never a wrapped difference.
        Clock.*p.delta = count >= Clock.*p.count ? count - Clock.*p.count : count;
        Clock.*p.count = count;
    }
    Clock.frameCount++;
}

void ResetFrameLoop()
{
    Display.running = true;
    Display.pendingScreenshots = 0;
    Display.refreshPeriodUs = 0;
    Display.presentedBefore = false;
    Display.hooks = DisplayHooks{};
    Clock = FrameClock{};
}

int SetSceneStartCallback(SceneStartCallback callback)
{
    Display.hooks.sceneStart = callback;
    return 1;
}

int SetFrameCallback(FrameCallback callback)
{
    Display.hooks.frame = callback;
    return 1;
}

int SetSceneEndCallback(SceneEndCallback callback)
{
    Display.hooks.sceneEnd = callback;
    return 1;
}

int SetKeyHook(MessageHook hook)
{
    Display.hooks.keyHook = hook;
    return 1;
}

int SetMouseHook(MessageHook hook)
{
    Display.hooks.mouseHook = hook;
    return 1;
}

int SetInputHooks(InputAcquireHook acquire, InputUnacquireHook unacquire)
{
    Display.hooks.inputAcquire = acquire;
    Display.hooks.inputUnacquire = unacquire;
    return 1;
}

int SetCloseHook(CloseHook hook)
{
    Display.hooks.closeHook = hook;
    return 1;
}

int IdleStep()
{
    WaitForRefresh();
    uint32_t began = GetTickCount();
    if (!AcquireFrameLock()) {
        Sleep(FRAME_PAUSE_MS);
        return 0;
    }
    int result = RunFrame();
    ReleaseFrameLock();
    // A screenshot worker waiting for the lock takes it before the next frame does: a loop
    // whose frames follow each other at once (a busy machine) would take it back every time
    // before the worker woke, and the screenshot would wait for as long as the machine is busy.
    for (int waited = 0; Display.copiesWaiting.load() > 0 && waited < COPY_HANDOFF_MS; waited++) {
        Sleep(1);
    }
    if (result) {
        NotePresented(began);
    } else {
        Sleep(FRAME_PAUSE_MS);
    }
    return result;
}

int AcquireFrameLock()
{
    HANDLE semaphore = Display.frameSemaphore;
    if (!Display.running || !semaphore) {
        return 0;
    }
    if (WaitForSingleObject(semaphore, INFINITE) != WAIT_OBJECT_0) {
        return 0;
    }
    Display.lockHolder = GetCurrentThreadId();
    return 1;
}

void ReleaseFrameLock()
{
    HANDLE semaphore = Display.frameSemaphore;
    Display.lockHolder = 0;
    if (semaphore) {
        ReleaseSemaphore(semaphore, 1, nullptr);
    }
}

void RequestClockReset()
{
    Clock.resetRequest = 1;
}

void RequestScreenshot()
{
    Display.pendingScreenshots++;
}

uint32_t FrameCount()
{
    return Clock.frameCount;
}

double AverageFps()
{
    uint32_t elapsed = Clock.tickTime - Clock.startTime;
    if (elapsed == 0) {
        return 0.0;
    }
    return static_cast<double>(Clock.frameCount) * 1000.0 / static_cast<double>(elapsed);
}

bool FramesRunning()
{
    return Display.running;
}
