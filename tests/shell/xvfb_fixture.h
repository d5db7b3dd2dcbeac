// The program itself on an X server of the suite's own, with windows the test makes and reads
// back through Xlib.
#pragma once

#include "testing.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace shell_test {

using xvfb::PATIENCE_MS;
using xvfb::WaitUntil;

// SIGTERM ends a run within a second. The bound is measured from a run that is up and idle;
// the margin is for the scheduler, which on a busy machine may keep an idle-priority process
// waiting for a while before it sees the signal at all.
constexpr int STOP_BOUND_MS = 1000;
constexpr int STOP_SCHEDULING_MARGIN_MS = 2000;

// A started program: its process and where its standard output and error went.
struct Started {
    pid_t pid = -1;
    std::string output;
};

class XvfbProgramTest : public ::testing::Test {
protected:
    static constexpr int SCREEN_WIDTH = 640;
    static constexpr int SCREEN_HEIGHT = 480;
    static constexpr unsigned long GREY = 0x808080;

    static void SetUpTestSuite()
    {
        if (!server.Start(SCREEN_WIDTH, SCREEN_HEIGHT, &unavailable)) {
            server.Stop();
            return;
        }
        display = server.Name();
        x = server.Connection();
    }

    static void TearDownTestSuite()
    {
        server.Stop();
        x = nullptr;
    }

    void SetUp() override
    {
        if (!x) {
            GTEST_SKIP() << unavailable;
        }
    }

    void TearDown() override
    {
        if (!x) {
            return;
        }
        for (Started& s : started) {
            if (s.pid > 0) {
                kill(s.pid, SIGKILL);
                waitpid(s.pid, nullptr, 0);
            }
        }
        for (Window w : windows) {
            XDestroyWindow(x, w);
        }
        XSync(x, False);
    }

    // A mapped grey window of ours on the root window (or on parent).
    Window MakeWindow(int left, int top, int width, int height, Window parent = 0)
    {
        Window w = XCreateSimpleWindow(x, parent ? parent : DefaultRootWindow(x), left, top,
                                       static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, GREY);
        XMapWindow(x, w);
        XSync(x, False);
        windows.push_back(w);
        return w;
    }

    void Forget(Window w)
    {
        for (Window& kept : windows) {
            if (kept == w) {
                kept = windows.back();
                windows.pop_back();
                return;
            }
        }
    }

    static std::string Hex(unsigned long id)
    {
        char text[32];
        std::snprintf(text, sizeof text, "0x%lx", id);
        return text;
    }

    // Starts a shell command; what it prints goes to a file, read by Finish. The command is
    // exec'd, so the process is the program's own.
    Started& StartCommand(const std::string& command)
    {
        started.push_back(Started{});
        Started& s = started.back();
        s.output = scratch / ("output" + std::to_string(started.size()));
        std::string line = "exec " + command + " >'" + s.output + "' 2>&1";
        s.pid = fork();
        if (s.pid == 0) {
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return s;
    }

    // Starts `environment kelvo arguments` with this suite's display and a settings folder of
    // its own.
    Started& Start(const std::string& arguments, const std::string& environment = "")
    {
        return StartCommand("env -u XSCREENSAVER_WINDOW -u SDL_VIDEODRIVER -u WAYLAND_DISPLAY DISPLAY=" + display +
                            " XDG_CONFIG_HOME='" + scratch.path() + "' " + environment + " '" +
                            testing_support::BuildPath("kelvo") + "' " + arguments);
    }

    // Waits for the program to end, at most timeoutMs; its exit status (-1 when it was still
    // running or died of a signal) and what it printed.
    int Finish(Started& s, int timeoutMs = PATIENCE_MS, std::string* output = nullptr, int* tookMs = nullptr)
    {
        auto begin = std::chrono::steady_clock::now();
        int status = 0;
        pid_t done = 0;
        WaitUntil([&] { return (done = waitpid(s.pid, &status, WNOHANG)) != 0; }, timeoutMs, 5);
        if (tookMs) {
            *tookMs = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count());
        }
        if (done == 0) {
            return -1;
        }
        s.pid = -1;
        if (output) {
            *output = testing_support::ReadFile(s.output);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Still running after a while: the input so far did not end it, nor did it end by itself.
    bool StillRunning(Started& run, int forMs)
    {
        return Finish(run, forMs) == -1 && run.pid > 0;
    }

    // The program's main thread asleep between frames, as /proc tells.
    static bool Idle(pid_t pid)
    {
        std::string stat = testing_support::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        return stat.find("(kelvo)") != std::string::npos && close != std::string::npos && close + 2 < stat.size() &&
               stat[close + 2] == 'S';
    }

    // SIGTERM to a run that is up: it ends, exit 0, within STOP_BOUND_MS of the signal when it
    // was idle (plus the margin for a busy machine's scheduler). What it printed goes to output.
    void ExpectSigtermEndsTheRun(Started& run, std::string* output = nullptr)
    {
        ASSERT_TRUE(WaitUntil([&] { return Idle(run.pid); }, PATIENCE_MS, 5)) << "the run never rests between frames";
        kill(run.pid, SIGTERM);
        int took = 0;
        std::string printed;
        EXPECT_EQ(Finish(run, PATIENCE_MS, &printed, &took), 0) << printed;
        EXPECT_LT(took, STOP_BOUND_MS + STOP_SCHEDULING_MARGIN_MS) << "SIGTERM took " << took << " ms";
        std::printf("SIGTERM ended the run in %d ms\n", took);
        if (output) {
            *output = printed;
        }
    }

    std::vector<uint32_t> Pixels(Window w, int left, int top, int width, int height)
    {
        return xvfb::Pixels(x, w, left, top, width, height);
    }

    // The pixels of a rectangle of a window that are the cyan of Kelvo's screen texts.
    size_t CyanIn(Window w, int left, int top, int width, int height)
    {
        size_t cyan = 0;
        for (uint32_t p : Pixels(w, left, top, width, height)) {
            cyan += ((p >> 16) & 0xFF) < 80 && ((p >> 8) & 0xFF) > 180 && (p & 0xFF) > 180;
        }
        return cyan;
    }

    // "Demo Mode" stands in cyan at the top right of a full-screen run while the demo flies.
    bool DemoLabelShown()
    {
        int cyan = 0;
        for (uint32_t p : Pixels(DefaultRootWindow(x), SCREEN_WIDTH - 100, 0, 100, 24)) {
            cyan += (p >> 16) < 0x60 && ((p >> 8) & 0xFF) > 0xB0 && (p & 0xFF) > 0xB0;
        }
        return cyan > 20;
    }

    // Waits until the rectangle shows a picture: the stars and planets of the world, not the
    // window's plain grey. The world loads first, at idle priority.
    bool WaitForPicture(Window w, int left, int top, int width, int height, int timeoutMs = PATIENCE_MS)
    {
        return WaitUntil([&] { return xvfb::ShowsAPicture(x, w, left, top, width, height); }, timeoutMs, 100);
    }

    bool Xdo(const std::string& arguments) { return xvfb::Xdo(display, arguments); }

    static inline xvfb::Server server;
    static inline std::string unavailable;
    static inline std::string display;
    static inline Display* x = nullptr;
    testing_support::ScratchDir scratch;
    std::deque<Started> started; // stays where it is as more are started
    std::vector<Window> windows;
};

} // namespace shell_test
