// An X server of a test's own (Xvfb) and what tests do on it: wait for a window or a picture,
// read the screen back through Xlib, give real key and pointer events with xdotool.
//
// The program under test runs at idle priority, so on a busy machine it may get no time for a
// while. Every wait here is long and ends as soon as its condition holds; nothing sleeps a
// fixed time where a condition can be polled.
#pragma once

#include "testing.h"

// Before Xlib, whose macros (None, Bool, Status) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace xvfb {

// How long a test waits for something the program must do before calling it a failure.
constexpr int PATIENCE_MS = 90000;

// Polls the condition every pollMs until it holds (true) or timeoutMs have passed (false).
template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs = PATIENCE_MS, int pollMs = 50)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
}

// Xvfb on a display number it picks itself and tells on a descriptor (-displayfd), so that
// parallel tests never share one. A watchdog ends the server once the test process has gone,
// however it went.
class Server {
public:
    // Starts a width x height x 24 screen and waits until it takes a connection, which it keeps
    // (Connection). False, with the reason, when Xvfb is missing or did not come up.
    bool Start(int width, int height, std::string* why)
    {
        if (!testing_support::HaveProgram("Xvfb")) {
            *why = "Xvfb is not installed";
            return false;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            *why = "no pipe for -displayfd";
            return false;
        }
        std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
        std::string command = "Xvfb -displayfd 3 -screen 0 " + geometry + " -nolisten tcp >/dev/null 2>&1 & x=$!; " +
                              "exec 3>&-; while kill -0 " + std::to_string(getpid()) +
                              " 2>/dev/null && kill -0 $x 2>/dev/null; do sleep 0.2; done; kill $x 2>/dev/null";
        watchdog_ = fork();
        if (watchdog_ == 0) {
            setsid(); // a group of its own, which Stop ends
            dup2(fds[1], 3);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd told{fds[0], POLLIN, 0};
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(PATIENCE_MS);
        char c;
        while (watchdog_ > 0 && number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end &&
               poll(&told, 1, 100) >= 0) {
            if ((told.revents & POLLIN) && read(fds[0], &c, 1) == 1) {
                number += c;
            } else if (told.revents & POLLHUP) {
                break;
            }
        }
        close(fds[0]);
        if (watchdog_ < 0 || number.empty() || number.back() != '\n') {
            *why = "Xvfb did not tell its display number";
            return false;
        }
        display_ = ":" + number.substr(0, number.size() - 1);
        // A number just given up by a server still shutting down can be told before it answers.
        WaitUntil([&] { return (x_ = XOpenDisplay(display_.c_str())) != nullptr; });
        if (!x_) {
            *why = "Xvfb on " + display_ + " takes no connection";
            return false;
        }
        return true;
    }

    // Ends the server (the test's connection first).
    void Stop()
    {
        if (x_) {
            XCloseDisplay(x_);
            x_ = nullptr;
        }
        if (watchdog_ > 0) {
            kill(-watchdog_, SIGTERM);
            waitpid(watchdog_, nullptr, 0);
            watchdog_ = 0;
        }
    }

    // ":N", for DISPLAY.
    const std::string& Name() const { return display_; }
    Display* Connection() const { return x_; }

private:
    pid_t watchdog_ = 0;
    std::string display_;
    Display* x_ = nullptr;
};

// While it lives, an X error (a window of the program's that went away while the test looked
// at it) fails the call instead of ending the test program.
class QuietXErrors {
public:
    explicit QuietXErrors(Display* x) : x_(x)
    {
        XSync(x_, False);
        previous_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~QuietXErrors()
    {
        XSync(x_, False);
        XSetErrorHandler(previous_);
    }
    QuietXErrors(const QuietXErrors&) = delete;
    QuietXErrors& operator=(const QuietXErrors&) = delete;

private:
    Display* x_;
    XErrorHandler previous_;
};

// The pixels of a rectangle of a window as 0xRRGGBB, row by row; empty when it cannot be read
// (the window is gone or not that large).
inline std::vector<uint32_t> Pixels(Display* x, Window w, int left, int top, int width, int height)
{
    std::vector<uint32_t> out;
    XImage* image;
    {
        QuietXErrors quiet(x);
        image = XGetImage(x, w, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                          ZPixmap);
    }
    if (!image) {
        return out;
    }
    out.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int j = 0; j < height; j++) {
        for (int i = 0; i < width; i++) {
            out.push_back(static_cast<uint32_t>(XGetPixel(image, i, j) & 0xFFFFFF));
        }
    }
    XDestroyImage(image);
    return out;
}

inline uint32_t PixelAt(Display* x, Window w, int px, int py)
{
    std::vector<uint32_t> one = Pixels(x, w, px, py, 1, 1);
    return one.empty() ? 0xDEAD : one[0];
}

inline size_t DistinctColours(const std::vector<uint32_t>& pixels)
{
    return std::set<uint32_t>(pixels.begin(), pixels.end()).size();
}

// A picture in the rectangle: the stars and planets of a world, not a window's plain colour.
inline bool ShowsAPicture(Display* x, Window w, int left, int top, int width, int height)
{
    return DistinctColours(Pixels(x, w, left, top, width, height)) >= 8;
}

// The top-level window of that title; 0 when none came within the time.
inline Window WindowNamed(Display* x, const std::string& title, int timeoutMs = PATIENCE_MS)
{
    Window found = 0;
    WaitUntil(
        [&] {
            QuietXErrors quiet(x);
            Window rootReturn, parentReturn;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(x, DefaultRootWindow(x), &rootReturn, &parentReturn, &children, &count)) {
                return false;
            }
            for (unsigned int i = 0; i < count && !found; i++) {
                char* name = nullptr; // stays null for a window gone since the query
                if (XFetchName(x, children[i], &name) && name) {
                    found = title == name ? children[i] : 0;
                    XFree(name);
                }
            }
            XFree(children);
            return found != 0;
        },
        timeoutMs);
    return found;
}

// xdotool with its arguments on the display; true when it succeeded.
inline bool Xdo(const std::string& display, const std::string& arguments)
{
    return testing_support::RunCommand("env DISPLAY=" + display + " xdotool " + arguments + " >/dev/null 2>&1").status ==
           0;
}

} // namespace xvfb
