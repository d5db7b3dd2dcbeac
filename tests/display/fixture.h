// The display framework on the headless window backend under the simulated clock, with a
// scene of the tests' own: callbacks that count, and a frame that paints a known picture.
#pragma once

#include "display/display.h"
#include "platform/ddraw/ddraw.h"
#include "platform/win/win.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace display_test {

// What the callbacks saw, in order: "start", "frame", "end".
struct SceneLog {
    std::vector<std::string> events;
    int startResult = 1;
    int frameResult = 1;
    FrameClock clockInFrame{}; // Clock as the last frame callback saw it
    int acquired = 0;
    int unacquired = 0;
    std::vector<UINT> keys;
    std::vector<UINT> mice;
};
inline SceneLog scene;

// Fills the back buffer: pixel (x, y) gets a value the tests can recompute.
inline uint32_t PatternValue(int x, int y, int bits)
{
    uint32_t v = static_cast<uint32_t>(x * 7 + y * 13 + 1);
    if (bits == 8) {
        return v & 0xFF;
    }
    if (bits == 16) {
        return (v * 2654435761u) >> 16;
    }
    return (v * 2654435761u) & 0xFFFFFF;
}

inline bool PaintPattern()
{
    IDirectDrawSurface* back = GetBackBuffer();
    if (!back) {
        return false;
    }
    DDSURFACEDESC desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    if (FAILED(back->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) {
        return false;
    }
    int bits = static_cast<int>(desc.ddpfPixelFormat.dwRGBBitCount);
    int bytes = bits / 8;
    for (DWORD y = 0; y < desc.dwHeight; y++) {
        uint8_t* row = static_cast<uint8_t*>(desc.lpSurface) + y * static_cast<size_t>(desc.lPitch);
        for (DWORD x = 0; x < desc.dwWidth; x++) {
            uint32_t v = PatternValue(static_cast<int>(x), static_cast<int>(y), bits);
            for (int b = 0; b < bytes; b++) {
                row[x * bytes + b] = static_cast<uint8_t>(v >> (8 * b));
            }
        }
    }
    back->Unlock(nullptr);
    return true;
}

inline int LoggedSceneStart()
{
    scene.events.push_back("start");
    return scene.startResult;
}

inline int LoggedFrame()
{
    scene.events.push_back("frame");
    scene.clockInFrame = Clock;
    PaintPattern();
    return scene.frameResult;
}

inline void LoggedSceneEnd()
{
    scene.events.push_back("end");
}

inline int CountAcquire()
{
    scene.acquired++;
    return 1;
}

inline void CountUnacquire()
{
    scene.unacquired++;
}

inline int KeyHook(UINT message, WPARAM, LPARAM)
{
    scene.keys.push_back(message);
    return 0;
}

inline int MouseHook(UINT message, WPARAM, LPARAM)
{
    scene.mice.push_back(message);
    return 1;
}

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ShutDownWindowSystem();
        ASSERT_TRUE(SelectWindowBackend(WINDOW_BACKEND_HEADLESS));
        SetHeadlessDesktop(1024, 768, 32, nullptr);
        SetHeadlessRefreshRate(0);
        UseSimulatedClock(TRUE, 5000);
        scene = SceneLog{};
        ResetDisplayFramework(nullptr);
        SetSceneStartCallback(LoggedSceneStart);
        SetFrameCallback(LoggedFrame);
        SetSceneEndCallback(LoggedSceneEnd);
        SetInputHooks(CountAcquire, CountUnacquire);
        SetKeyHook(KeyHook);
        SetMouseHook(MouseHook);
    }

    void TearDown() override
    {
        if (IsWindow(MainWindow)) {
            SendMessageA(MainWindow, WM_CLOSE, 0, 0);
        }
        WaitForScreenshots();
        ShutDownWindowSystem();
        UseSimulatedClock(FALSE, 0);
    }

    // A windowed main window at (x, y) of the given client size; the creation's WM_SIZE builds.
    void OpenWindowed(int width = 64, int height = 48, int x = 100, int y = 100)
    {
        ASSERT_EQ(CreateMainWindow(x, y, width, height, 16, WINDOW_MODE_WINDOWED, nullptr), 1);
        ASSERT_NE(GetBackBuffer(), nullptr);
    }

    void OpenFullScreen(int width, int height, int depth)
    {
        ASSERT_EQ(CreateMainWindow(0, 0, width, height, depth, WINDOW_MODE_FULLSCREEN, nullptr), 1);
        ASSERT_NE(GetBackBuffer(), nullptr);
    }

    // Takes every waiting message out and dispatches it, as the shell's loop does.
    void PumpMessages()
    {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                quitSeen = true;
                continue;
            }
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    }

    // Runs one idle step a simulated 20 ms after the last.
    int Step(DWORD ms = 20)
    {
        AdvanceSimulatedClock(ms);
        return IdleStep();
    }

    int FramesLogged() const
    {
        int n = 0;
        for (const std::string& e : scene.events) {
            n += e == "frame";
        }
        return n;
    }

    bool quitSeen = false;
};

} // namespace display_test
