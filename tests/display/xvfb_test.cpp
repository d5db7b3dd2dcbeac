// Frames in real SDL windows on an X server of the test's own (Xvfb), checked against what
// the X server holds on its screen. Skipped when Xvfb is missing.
#include "fixture.h"

#include "xvfb.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <string>

using namespace display_test;
using xvfb::WaitUntil;

namespace {

constexpr int SCREEN_WIDTH = 320;
constexpr int SCREEN_HEIGHT = 240;

// Four quadrants of plain colours, so that any scale shows them.
const uint32_t QUADRANTS[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

int PaintQuadrants()
{
    IDirectDrawSurface* back = GetBackBuffer();
    DDSURFACEDESC d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = sizeof d;
    if (FAILED(back->Lock(nullptr, &d, DDLOCK_WAIT, nullptr))) {
        return 0;
    }
    for (DWORD y = 0; y < d.dwHeight; y++) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(d.lpSurface) + y * static_cast<size_t>(d.lPitch));
        for (DWORD x = 0; x < d.dwWidth; x++) {
            row[x] = QUADRANTS[(y * 2 / d.dwHeight) * 2 + (x * 2 / d.dwWidth)];
        }
    }
    back->Unlock(nullptr);
    scene.events.push_back("frame");
    return 1;
}

class XvfbTest : public DisplayTest {
protected:
    static void SetUpTestSuite()
    {
        // SDL keeps its connection (and the libraries it loaded) to the end, as a real run does,
        // so the server stays up until the watchdog sees this process gone.
        if (!server.Start(SCREEN_WIDTH, SCREEN_HEIGHT, &unavailable)) {
            return;
        }
        display = server.Name();
        setenv("DISPLAY", display.c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        unsetenv("SDL_VIDEODRIVER");
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        if (!WaitUntil([] { return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0; })) {
            unavailable = std::string("SDL cannot open ") + display + ": " + SDL_GetError();
            return;
        }
        x = server.Connection();
    }

    // Some machines refuse an X connection now and then; what the tests open they try again.
    static constexpr int ATTEMPTS = 5;

    static int CreateWindowTrying(int left, int top, int width, int height, int mode, HWND parent)
    {
        for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
            if (CreateMainWindow(left, top, width, height, 32, mode, parent)) {
                return 1;
            }
            TearDownSurfaces();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

    void SetUp() override
    {
        if (!x) {
            GTEST_SKIP() << unavailable;
        }
        DisplayTest::SetUp();
        ShutDownWindowSystem();
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
        ASSERT_TRUE(SelectWindowBackend(WINDOW_BACKEND_SDL));
        UseSimulatedClock(FALSE, 0);
        SetFrameCallback(PaintQuadrants);
    }
    void TearDown() override
    {
        if (x) {
            DisplayTest::TearDown();
            SelectWindowBackend(WINDOW_BACKEND_HEADLESS);
        }
    }

    // Runs the message loop and frames for a while, as the shell does.
    void RunFrames(int frames)
    {
        int shown = 0;
        for (int i = 0; i < 400 && shown < frames; i++) {
            PumpMessages();
            shown += IdleStep();
        }
        ASSERT_GE(shown, frames);
    }

    struct Sample {
        int x, y;
        uint32_t colour;
    };

    // Runs frames and reads the screen back until it shows the samples (the X server takes a
    // moment under load); the last screen read.
    std::vector<uint32_t> CaptureShowing(const std::vector<Sample>& samples)
    {
        std::vector<uint32_t> screen;
        WaitUntil(
            [&] {
                RunFrames(3);
                screen = xvfb::Pixels(x, DefaultRootWindow(x), 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
                for (const Sample& s : samples) {
                    if (At(screen, s.x, s.y) != s.colour) {
                        return false;
                    }
                }
                return true;
            },
            xvfb::PATIENCE_MS, 100);
        return screen;
    }

    static uint32_t At(const std::vector<uint32_t>& screen, int px, int py)
    {
        size_t i = static_cast<size_t>(py) * SCREEN_WIDTH + static_cast<size_t>(px);
        return i < screen.size() ? screen[i] : 0xDEAD;
    }

    static inline xvfb::Server server;
    static inline std::string unavailable;
    static inline std::string display;
    static inline Display* x = nullptr;
};

TEST_F(XvfbTest, AWindowedRunShowsItsFramesInItsWindow)
{
    ASSERT_EQ(CreateWindowTrying(40, 50, 64, 48, WINDOW_MODE_WINDOWED, nullptr), 1);
    std::vector<uint32_t> screen = CaptureShowing({{40 + 16, 50 + 12, QUADRANTS[0]}, {40 + 48, 50 + 36, QUADRANTS[3]}});
    // The window's quadrants, sampled at their centres; outside it the screen is untouched.
    EXPECT_EQ(At(screen, 40 + 16, 50 + 12), QUADRANTS[0]);
    EXPECT_EQ(At(screen, 40 + 48, 50 + 12), QUADRANTS[1]);
    EXPECT_EQ(At(screen, 40 + 16, 50 + 36), QUADRANTS[2]);
    EXPECT_EQ(At(screen, 40 + 48, 50 + 36), QUADRANTS[3]);
    EXPECT_NE(At(screen, 40 + 70, 50 + 12), QUADRANTS[1]);
}

TEST_F(XvfbTest, AFullScreenRunScalesItsModeToTheScreen)
{
    ASSERT_EQ(CreateWindowTrying(0, 0, 640, 480, WINDOW_MODE_FULLSCREEN, nullptr), 1);
    std::vector<uint32_t> screen = CaptureShowing({{80, 60, QUADRANTS[0]}, {240, 180, QUADRANTS[3]}});
    EXPECT_EQ(At(screen, 80, 60), QUADRANTS[0]);
    EXPECT_EQ(At(screen, 240, 60), QUADRANTS[1]);
    EXPECT_EQ(At(screen, 80, 180), QUADRANTS[2]);
    EXPECT_EQ(At(screen, 240, 180), QUADRANTS[3]);
    RECT client;
    GetClientRect(MainWindow, &client);
    EXPECT_EQ(client.right, 640); // the client area keeps the mode's size
}

TEST_F(XvfbTest, APreviewDrawsIntoTheHostWindow)
{
    Window host = XCreateSimpleWindow(x, DefaultRootWindow(x), 200, 20, 60, 40, 0, 0, 0x808080);
    XMapWindow(x, host);
    XSync(x, False);
    HWND parent = nullptr;
    for (int attempt = 0; attempt < ATTEMPTS && !parent; attempt++) {
        parent = WindowFromNativeId(host);
    }
    ASSERT_NE(parent, nullptr);
    RECT hostClient;
    ASSERT_TRUE(GetClientRect(parent, &hostClient));
    EXPECT_EQ(hostClient.right, 60);
    ASSERT_EQ(CreateWindowTrying(0, 0, hostClient.right, hostClient.bottom, WINDOW_MODE_WINDOWED, parent), 1);
    std::vector<uint32_t> screen = CaptureShowing({{200 + 15, 20 + 10, QUADRANTS[0]}, {200 + 45, 20 + 30, QUADRANTS[3]}});
    EXPECT_EQ(At(screen, 200 + 15, 20 + 10), QUADRANTS[0]);
    EXPECT_EQ(At(screen, 200 + 45, 20 + 30), QUADRANTS[3]);
    // The host grows: the preview is rebuilt at its new size.
    scene.events.clear();
    XResizeWindow(x, host, 100, 80);
    XSync(x, False);
    EXPECT_TRUE(WaitUntil(
        [&] {
            PumpMessages();
            return RenderWidth() == 100;
        },
        xvfb::PATIENCE_MS, 10));
    screen = CaptureShowing({{200 + 75, 20 + 60, QUADRANTS[3]}});
    EXPECT_EQ(At(screen, 200 + 75, 20 + 60), QUADRANTS[3]);
    SendMessageA(MainWindow, WM_CLOSE, 0, 0);
    XDestroyWindow(x, host);
    XSync(x, False);
}

} // namespace
