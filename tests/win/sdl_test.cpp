// The SDL backend without a display: SDL's dummy video driver, with events pushed into SDL's
// queue as the X11 driver would deliver them, read back as window messages.
#include "platform/win/win.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <vector>

namespace {

// Leaves each message to the default procedure, because these tests judge what Drain takes from
// the queue and not what a window procedure hears.
LRESULT PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// Gives each test one visible 64 by 48 popup on the SDL backend with its creation messages already
// taken out, so whatever a later Drain returns was caused by the events the test pushed.
class SdlBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Windows and backend state left by an earlier test have to go before another backend is
        // chosen; TearDown keeps the same order on the way back to the headless one.
        ShutDownWindowSystem();
        // SDL reads this variable when its video part starts, so it has to be set before the first
        // window is made. The 1 overwrites a value already in the environment.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_TRUE(SelectWindowBackend(WINDOW_BACKEND_SDL));
        WNDCLASSA c{};
        c.lpfnWndProc = PlainProc;
        c.lpszClassName = "SdlTestClass";
        // Without this style a second click would arrive as another plain button-down instead of
        // WM_RBUTTONDBLCLK.
        c.style = CS_DBLCLKS;
        RegisterClassA(&c);
        window = CreateWindowExA(0, "SdlTestClass", "sdl test", WS_POPUP | WS_VISIBLE, 0, 0, 64, 48, nullptr,
                                 nullptr, nullptr, nullptr);
        if (!window) {
            // A skip in SetUp keeps the test body from running, but TearDown still runs and
            // restores the headless backend.
            GTEST_SKIP() << "SDL's dummy video driver is not available: " << SDL_GetError();
        }
        Drain();
    }
    void TearDown() override
    {
        ShutDownWindowSystem();
        UnregisterClassA("SdlTestClass", nullptr);
        SelectWindowBackend(WINDOW_BACKEND_HEADLESS);
    }

    // Empties the queue without dispatching, so a WM_CLOSE found here never destroys the window.
    // Paint requests are validated and left out: one that was not validated would be handed out
    // again and the loop would not end.
    std::vector<MSG> Drain()
    {
        std::vector<MSG> out;
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_PAINT) {
                ValidateRect(m.hwnd, nullptr);
                continue;
            }
            out.push_back(m);
        }
        return out;
    }

    // The SDL window behind ours: the only one there is.
    uint32_t WindowId()
    {
        // SDL numbers windows from 1 and uses 0 for none, so 0 can report that nothing was found;
        // callers assert on it before they address an event.
        for (uint32_t id = 1; id < 64; id++) {
            if (SDL_GetWindowFromID(id)) {
                return id;
            }
        }
        return 0;
    }

    // SDL copies the event into its queue, so a test can change a few fields of its own event and
    // push it again. A result of 1 means queued; 0 would mean that an event filter dropped it.
    void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1); }

    HWND window = nullptr;
};

TEST_F(SdlBackendTest, KeysAndMouseBecomeMessages)
{
    uint32_t id = WindowId();
    ASSERT_NE(id, 0u);
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = id;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = SDL_SCANCODE_F9;
    e.key.keysym.mod = KMOD_NUM;
    Push(e);
    e.key.keysym.scancode = SDL_SCANCODE_KP_4; // with Num Lock: the digit
    Push(e);
    e.key.keysym.mod = KMOD_NONE;              // without: the arrow it is labelled with
    Push(e);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    e.key.keysym.scancode = SDL_SCANCODE_RIGHT;
    Push(e);

    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.windowID = id;
    b.button.button = SDL_BUTTON_RIGHT;
    b.button.clicks = 1;
    b.button.x = 12;
    b.button.y = 34;
    Push(b);
    b.button.clicks = 2; // the class asks for double clicks
    Push(b);
    SDL_Event m{};
    m.type = SDL_MOUSEMOTION;
    m.motion.windowID = id;
    m.motion.x = 1;
    m.motion.y = 2;
    Push(m);
    m.motion.x = 5; // moves in a row arrive as the last of them
    m.motion.y = 6;
    Push(m);

    std::vector<MSG> got = Drain();
    // Eight events went in, four for keys, two for buttons and two for motion; the two motions
    // merge, which leaves seven messages.
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0].message, WM_KEYDOWN);
    EXPECT_EQ(got[0].wParam, VK_F9);
    // Bits 16 to 23 of a key message's lParam hold the scan code, and 0x43 is that of F9.
    EXPECT_EQ((got[0].lParam >> 16) & 0xFF, 0x43);
    // The same keypad scancode was pushed twice, and only the modifier state inside the event
    // decides between the digit here and the arrow in the next message.
    EXPECT_EQ(got[1].wParam, VK_NUMPAD0 + 4);
    EXPECT_EQ(got[2].wParam, VK_LEFT);
    EXPECT_EQ(got[3].message, WM_KEYUP);
    EXPECT_EQ(got[3].wParam, VK_RIGHT);
    EXPECT_TRUE(static_cast<DWORD>(got[3].lParam) & KF_EXTENDED_BIT);
    EXPECT_EQ(got[4].message, WM_RBUTTONDOWN);
    EXPECT_EQ(got[4].lParam, MAKELPARAM(12, 34));
    EXPECT_EQ(got[5].message, WM_RBUTTONDBLCLK);
    EXPECT_EQ(got[6].message, WM_MOUSEMOVE);
    EXPECT_EQ(got[6].lParam, MAKELPARAM(5, 6));
    for (const MSG& msg : got) {
        EXPECT_EQ(msg.hwnd, window);
    }
}

TEST_F(SdlBackendTest, AResizeIsBracketedAndFocusAndCloseAreReported)
{
    uint32_t id = WindowId();
    ASSERT_NE(id, 0u);
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = id;
    e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    e.window.data1 = 100;
    e.window.data2 = 80;
    Push(e);
    e.window.data1 = 120; // a drag goes on: still one bracket
    Push(e);
    std::vector<MSG> got = Drain();
    // Unlike mouse moves, the two size changes are not merged: one opening message is followed by
    // a WM_SIZE for 100 by 80 and another for 120 by 80.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].message, WM_ENTERSIZEMOVE);
    EXPECT_EQ(got[1].message, WM_SIZE);
    EXPECT_EQ(got[1].lParam, MAKELPARAM(100, 80));
    EXPECT_EQ(got[2].lParam, MAKELPARAM(120, 80));
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 120);
    // The bracket closes once the changes stop.
    SDL_Delay(300);
    got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_EXITSIZEMOVE);

    // The event keeps its type and window id from above, so only the kind of window event changes
    // between these pushes.
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    Push(e);
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    Push(e);
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    Push(e);
    got = Drain();
    // Three events become five messages, since losing and gaining focus each give a WM_NCACTIVATE
    // followed by the focus message itself.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].message, WM_NCACTIVATE);
    EXPECT_EQ(got[0].wParam, static_cast<WPARAM>(FALSE));
    EXPECT_EQ(got[1].message, WM_KILLFOCUS);
    EXPECT_EQ(got[2].message, WM_NCACTIVATE);
    EXPECT_EQ(got[2].wParam, static_cast<WPARAM>(TRUE));
    EXPECT_EQ(got[3].message, WM_SETFOCUS);
    EXPECT_EQ(got[4].message, WM_CLOSE);
    EXPECT_EQ(GetForegroundWindow(), window);

    // The session ending closes the window as the window manager would.
    SDL_Event quit{};
    // A quit event names no window, yet it is expected to reach ours as WM_CLOSE and not as
    // WM_QUIT.
    quit.type = SDL_QUIT;
    Push(quit);
    got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_CLOSE);
}

TEST_F(SdlBackendTest, PresentingAndFullScreenKeepTheClientSize)
{
    uint32_t pixels[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    // Two pixels of four bytes make the pitch of 8; the three masks say where red, green and blue
    // sit in a 32-bit pixel.
    PresentImage image{reinterpret_cast<const uint8_t*>(pixels), 2, 2, 8, 32, 0xFF0000, 0xFF00, 0xFF, nullptr};
    EXPECT_TRUE(PresentToWindow(window, &image, nullptr, nullptr, FALSE));
    ASSERT_TRUE(SetWindowFullScreen(window, TRUE));
    EXPECT_TRUE(PresentToWindow(window, &image, nullptr, nullptr, TRUE));
    RECT client;
    GetClientRect(window, &client);
    // Full screen changes how the picture is shown, not the size the program is told: the client
    // area stays 64 by 48 as created.
    EXPECT_EQ(client.right, 64);
    EXPECT_EQ(client.bottom, 48);
    EXPECT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
    EXPECT_GT(GetDeviceCaps(nullptr, VREFRESH), 0) << "60 Hz when the display does not tell";
    EXPECT_GE(GetDeviceCaps(nullptr, BITSPIXEL), 8);
}

} // namespace
