// Frames in real SDL windows on an X server of the test's own (Xvfb), checked against a
// capture of the X screen by ImageMagick. Skipped when Xvfb or the capture tools are missing.
#include "fixture.h"

#include "testing.h"

#include <SDL2/SDL.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace display_test;
using testing_support::HaveProgram;
using testing_support::RunCommand;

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
        if (!HaveProgram("Xvfb") || !HaveProgram("import")) {
            return;
        }
        // Xvfb picks a free display number itself and tells it on descriptor 3. A watchdog ends
        // the server once this process has gone, however it went: SDL keeps its connection
        // (and the libraries it loaded) to the end, as a real run does.
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        std::string geometry = std::to_string(SCREEN_WIDTH) + "x" + std::to_string(SCREEN_HEIGHT) + "x24";
        std::string command = "Xvfb -displayfd 3 -screen 0 " + geometry + " -nolisten tcp >/dev/null 2>&1 & x=$!; " +
                              "exec 3>&-; while kill -0 " + std::to_string(getpid()) +
                              " 2>/dev/null && kill -0 $x 2>/dev/null; do sleep 0.2; done; kill $x 2>/dev/null";
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            dup2(fds[1], 3);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        char c;
        while (number.find('\n') == std::string::npos && poll(&wait, 1, 10000) == 1 && read(fds[0], &c, 1) == 1) {
            number += c;
        }
        close(fds[0]);
        if (pid < 0 || number.empty() || number.back() != '\n') {
            return;
        }
        display = ":" + number.substr(0, number.size() - 1);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        unsetenv("SDL_VIDEODRIVER");
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
            if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
                server = pid;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Some machines refuse an X connection now and then; what the tests open they try again.
    static constexpr int ATTEMPTS = 5;

    static Display* OpenDisplay()
    {
        for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
            if (Display* d = XOpenDisplay(display.c_str())) {
                return d;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return nullptr;
    }

    static int CreateWindowTrying(int x, int y, int width, int height, int mode, HWND parent)
    {
        for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
            if (CreateMainWindow(x, y, width, height, 32, mode, parent)) {
                return 1;
            }
            TearDownSurfaces();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

    void SetUp() override
    {
        if (server <= 0) {
            GTEST_SKIP() << "Xvfb or ImageMagick's import is not installed, or Xvfb did not start";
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
        if (server > 0) {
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

    // The X screen as ImageMagick captures it, red-green-blue top-down; empty when it could not.
    std::string Capture()
    {
        for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
            testing_support::CommandResult r =
                RunCommand("import -display " + display + " -window root -depth 8 rgb:- 2>/dev/null");
            if (r.status == 0 && r.output.size() == static_cast<size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT * 3) {
                if (getenv("KELVO_KEEP_CAPTURE")) {
                    RunCommand("import -display " + display + " -window root /tmp/kelvo-capture-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png");
                }
                return r.output;
            }
        }
        return std::string();
    }

    struct Sample {
        int x, y;
        uint32_t colour;
    };

    // Runs frames and captures the screen until it shows the samples (the X server takes a
    // moment under load); the last capture.
    std::string CaptureShowing(const std::vector<Sample>& samples)
    {
        std::string screen;
        for (int attempt = 0; attempt < 50; attempt++) {
            RunFrames(3);
            screen = Capture();
            bool all = true;
            for (const Sample& s : samples) {
                all = all && At(screen, s.x, s.y) == s.colour;
            }
            if (all) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return screen;
    }

    static uint32_t At(const std::string& rgb, int x, int y)
    {
        size_t i = (static_cast<size_t>(y) * SCREEN_WIDTH + x) * 3;
        if (i + 2 >= rgb.size()) {
            return 0xDEAD;
        }
        return (static_cast<uint32_t>(static_cast<uint8_t>(rgb[i])) << 16) |
               (static_cast<uint32_t>(static_cast<uint8_t>(rgb[i + 1])) << 8) | static_cast<uint8_t>(rgb[i + 2]);
    }

    static inline pid_t server = 0;
    static inline std::string display;
};

TEST_F(XvfbTest, AWindowedRunShowsItsFramesInItsWindow)
{
    ASSERT_EQ(CreateWindowTrying(40, 50, 64, 48, WINDOW_MODE_WINDOWED, nullptr), 1);
    std::string screen = CaptureShowing({{40 + 16, 50 + 12, QUADRANTS[0]}, {40 + 48, 50 + 36, QUADRANTS[3]}});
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
    std::string screen = CaptureShowing({{80, 60, QUADRANTS[0]}, {240, 180, QUADRANTS[3]}});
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
    Display* x = OpenDisplay();
    ASSERT_NE(x, nullptr);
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
    std::string screen = CaptureShowing({{200 + 15, 20 + 10, QUADRANTS[0]}, {200 + 45, 20 + 30, QUADRANTS[3]}});
    EXPECT_EQ(At(screen, 200 + 15, 20 + 10), QUADRANTS[0]);
    EXPECT_EQ(At(screen, 200 + 45, 20 + 30), QUADRANTS[3]);
    // The host grows: the preview is rebuilt at its new size.
    scene.events.clear();
    XResizeWindow(x, host, 100, 80);
    XSync(x, False);
    for (int i = 0; i < 100 && RenderWidth() != 100; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        PumpMessages();
    }
    EXPECT_EQ(RenderWidth(), 100);
    screen = CaptureShowing({{200 + 75, 20 + 60, QUADRANTS[3]}});
    EXPECT_EQ(At(screen, 200 + 75, 20 + 60), QUADRANTS[3]);
    SendMessageA(MainWindow, WM_CLOSE, 0, 0);
    XDestroyWindow(x, host);
    XCloseDisplay(x);
}

} // namespace
