// Frames in real SDL windows on an X server of the test's own (Xvfb), checked against a
// capture of the X screen by ImageMagick. Skipped when Xvfb or the capture tools are missing.
#include "fixture.h"

#include "testing.h"

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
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
        for (int n = 90 + static_cast<int>(getpid() % 200); n < 400; n++) {
            std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            struct stat st;
            if (stat(lock.c_str(), &st) == 0 || stat(socket.c_str(), &st) == 0) {
                continue;
            }
            std::string name = ":" + std::to_string(n);
            std::string geometry = std::to_string(SCREEN_WIDTH) + "x" + std::to_string(SCREEN_HEIGHT) + "x24";
            pid_t pid = fork();
            if (pid == 0) {
                execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", geometry.c_str(), "-nolisten", "tcp",
                       static_cast<char*>(nullptr));
                _exit(127);
            }
            // Ready once a client can connect.
            for (int tries = 0; tries < 100; tries++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (Display* d = XOpenDisplay(name.c_str())) {
                    XCloseDisplay(d);
                    server = pid;
                    display = name;
                    return;
                }
                int status;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    break; // it gave up (the number was taken after all): try the next
                }
            }
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    static void TearDownTestSuite()
    {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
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

    // The X screen as ImageMagick captures it, red-green-blue top-down.
    std::string Capture()
    {
        testing_support::CommandResult r =
            RunCommand("import -display " + display + " -window root -depth 8 rgb:- 2>/dev/null");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output.size(), static_cast<size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT * 3);
        if (getenv("KELVO_KEEP_CAPTURE")) {
            RunCommand("import -display " + display + " -window root /tmp/kelvo-capture-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png");
        }
        return r.output;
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
    ASSERT_EQ(CreateMainWindow(40, 50, 64, 48, 32, WINDOW_MODE_WINDOWED, nullptr), 1);
    RunFrames(5);
    std::string screen = Capture();
    // The window's quadrants, sampled at their centres; outside it the screen is untouched.
    EXPECT_EQ(At(screen, 40 + 16, 50 + 12), QUADRANTS[0]);
    EXPECT_EQ(At(screen, 40 + 48, 50 + 12), QUADRANTS[1]);
    EXPECT_EQ(At(screen, 40 + 16, 50 + 36), QUADRANTS[2]);
    EXPECT_EQ(At(screen, 40 + 48, 50 + 36), QUADRANTS[3]);
    EXPECT_NE(At(screen, 40 + 70, 50 + 12), QUADRANTS[1]);
}

TEST_F(XvfbTest, AFullScreenRunScalesItsModeToTheScreen)
{
    ASSERT_EQ(CreateMainWindow(0, 0, 640, 480, 32, WINDOW_MODE_FULLSCREEN, nullptr), 1);
    RunFrames(5);
    std::string screen = Capture();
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
    Display* x = XOpenDisplay(display.c_str());
    ASSERT_NE(x, nullptr);
    Window host = XCreateSimpleWindow(x, DefaultRootWindow(x), 200, 20, 60, 40, 0, 0, 0x808080);
    XMapWindow(x, host);
    XSync(x, False);
    HWND parent = WindowFromNativeId(host);
    ASSERT_NE(parent, nullptr);
    RECT hostClient;
    ASSERT_TRUE(GetClientRect(parent, &hostClient));
    EXPECT_EQ(hostClient.right, 60);
    ASSERT_EQ(CreateMainWindow(0, 0, hostClient.right, hostClient.bottom, 32, WINDOW_MODE_WINDOWED, parent), 1);
    RunFrames(5);
    std::string screen = Capture();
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
    RunFrames(5);
    screen = Capture();
    EXPECT_EQ(At(screen, 200 + 75, 20 + 60), QUADRANTS[3]);
    SendMessageA(MainWindow, WM_CLOSE, 0, 0);
    XDestroyWindow(x, host);
    XCloseDisplay(x);
}

} // namespace
