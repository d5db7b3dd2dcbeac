// The program itself on an X server of the suite's own (Xvfb, started with -displayfd, so
// parallel runs never share one), with windows the test makes and reads back through Xlib.
#pragma once

#include "testing.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace shell_test {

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
        if (!testing_support::HaveProgram("Xvfb")) {
            return;
        }
        // A watchdog ends the server once this process has gone, however it went.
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
            setsid(); // a group of its own, which the suite's end stops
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
        if (pid < 0) {
            return;
        }
        server = pid;
        if (number.empty() || number.back() != '\n') {
            return;
        }
        display = ":" + number.substr(0, number.size() - 1);
        for (int attempt = 0; attempt < 100 && !x; attempt++) {
            x = XOpenDisplay(display.c_str());
            if (!x) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }

    static void TearDownTestSuite()
    {
        if (x) {
            XCloseDisplay(x);
            x = nullptr;
        }
        if (server > 0) {
            kill(-server, SIGTERM);
            waitpid(server, nullptr, 0);
            server = 0;
        }
    }

    void SetUp() override
    {
        if (!x) {
            GTEST_SKIP() << "Xvfb is not installed or did not start";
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

    // Starts a shell command; what it prints goes to a file, read by Finish.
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
    int Finish(Started& s, int timeoutMs, std::string* output = nullptr, int* tookMs = nullptr)
    {
        auto begin = std::chrono::steady_clock::now();
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(s.pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(timeoutMs)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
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

    // The distinct colours in a rectangle of a window; 0 when it cannot be read.
    size_t ColoursIn(Window w, int left, int top, int width, int height)
    {
        XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XImage* image = XGetImage(x, w, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  AllPlanes, ZPixmap);
        XSync(x, False);
        XSetErrorHandler(previous);
        if (!image) {
            return 0;
        }
        std::set<unsigned long> colours;
        for (int j = 0; j < height; j++) {
            for (int i = 0; i < width; i++) {
                colours.insert(XGetPixel(image, i, j) & 0xFFFFFF);
            }
        }
        XDestroyImage(image);
        return colours.size();
    }

    // The pixels of a rectangle of a window that are the cyan of Kelvo's screen texts.
    size_t CyanIn(Window w, int left, int top, int width, int height)
    {
        XImage* image = XGetImage(x, w, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  AllPlanes, ZPixmap);
        if (!image) {
            return 0;
        }
        size_t cyan = 0;
        for (int j = 0; j < height; j++) {
            for (int i = 0; i < width; i++) {
                unsigned long p = XGetPixel(image, i, j);
                cyan += ((p >> 16) & 0xFF) < 80 && ((p >> 8) & 0xFF) > 180 && (p & 0xFF) > 180;
            }
        }
        XDestroyImage(image);
        return cyan;
    }

    // Waits until the rectangle shows a picture: the stars and planets of the world, not the
    // window's plain grey. The world loads first, at idle priority, on a machine that may be
    // busy: the wait is long.
    bool WaitForPicture(Window w, int left, int top, int width, int height, int timeoutMs = 60000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (ColoursIn(w, left, top, width, height) >= 8) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    static inline pid_t server = 0;
    static inline std::string display;
    static inline Display* x = nullptr;
    testing_support::ScratchDir scratch;
    std::deque<Started> started; // stays where it is as more are started
    std::vector<Window> windows;
};

} // namespace shell_test
