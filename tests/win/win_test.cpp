// The Win32 stand-in on its headless backend: windows and their messages, the message loop,
// key messages, presenting, threads, the semaphore, the clock and priorities.
#include "platform/win/win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What the test window procedure heard, in order.
struct Heard {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// Filled by RecordingProc, which gets no pointer to the test and so needs a global. SetUp empties
// it, and tests clear it again just before the action they check, so that indexes such as heard[0]
// count from that action.
std::vector<Heard> heard;
// What RecordingProc answers to WM_CREATE: 0 lets the creation go on, -1 makes it fail.
LRESULT createResult = 0;

// Records a message before handling it, so messages that the default procedure sends from inside
// come after the one that caused them. WM_PAINT followed by WM_ERASEBKGND is such a nested pair.
LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    heard.push_back({message, wParam, lParam});
    if (message == WM_CREATE) {
        return createResult;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Reduces the record to message numbers so that a whole sequence can be compared at once;
// positions match those in heard, where the parameters are looked up afterwards.
std::vector<UINT> HeardMessages()
{
    std::vector<UINT> out;
    for (const Heard& h : heard) {
        out.push_back(h.message);
    }
    return out;
}

// Puts the process-wide state back to a known start for each test: no windows, the headless
// backend, a 1024 by 768 desktop at 32 bits, the real clock and a freshly registered class.
class WinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ShutDownWindowSystem();
        ASSERT_TRUE(SelectWindowBackend(WINDOW_BACKEND_HEADLESS));
        SetHeadlessDesktop(1024, 768, 32, nullptr);
        UseSimulatedClock(FALSE, 0);
        heard.clear();
        createResult = 0;
        // A class of this name left from before would make the registration below fail. The result
        // is not checked because normally there is none to remove.
        UnregisterClassA("TestClass", nullptr);
        WNDCLASSA c{};
        c.lpfnWndProc = RecordingProc;
        c.lpszClassName = "TestClass";
        // The brush with which the default procedure erases the background while it handles
        // WM_PAINT.
        c.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        ASSERT_NE(RegisterClassA(&c), 0);
    }
    void TearDown() override
    {
        ShutDownWindowSystem();
        UnregisterClassA("TestClass", nullptr);
    }

    // Width and height include the frame, so only a style without one gives a client area of the
    // same size. A failed creation comes back as null without an assertion, which the test of
    // failing creation relies on.
    HWND MakeWindow(DWORD style = WS_POPUP | WS_VISIBLE, int x = 10, int y = 20, int w = 64, int h = 48,
                    HWND parent = nullptr)
    {
        HWND window = CreateWindowExA(0, "TestClass", "test", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
        return window;
    }

    // Every message waiting, taken out in order.
    std::vector<MSG> Drain()
    {
        // Paint requests stay in the result, but each is validated at once; otherwise the same
        // request would be handed out again and again and the loop would not end.
        std::vector<MSG> out;
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            out.push_back(m);
            if (m.message == WM_PAINT) {
                ValidateRect(m.hwnd, nullptr);
            }
        }
        return out;
    }
};

TEST_F(WinTest, CreationSendsCreateSizeMoveAndAFailedCreateLeavesNoWindow)
{
    HWND w = MakeWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(IsWindow(w));
    // A visible top-level window is activated on the way, then told its size and place.
    std::vector<UINT> expected{WM_CREATE, WM_NCACTIVATE, WM_SETFOCUS, WM_SIZE, WM_MOVE};
    EXPECT_EQ(HeardMessages(), expected);
    EXPECT_EQ(heard[3].wParam, SIZE_RESTORED);
    EXPECT_EQ(heard[3].lParam, MAKELPARAM(64, 48));
    EXPECT_EQ(heard[4].lParam, MAKELPARAM(10, 20));
    EXPECT_EQ(GetForegroundWindow(), w);

    heard.clear();
    createResult = -1;
    // A creation refused by WM_CREATE still hears WM_DESTROY, but no activation, size or move, and
    // the window made earlier is not touched.
    EXPECT_EQ(MakeWindow(), nullptr);
    std::vector<UINT> failed{WM_CREATE, WM_DESTROY};
    EXPECT_EQ(HeardMessages(), failed);
    EXPECT_TRUE(IsWindow(w));
}

TEST_F(WinTest, DestroyedAndForeignHandlesAreNotWindows)
{
    HWND w = MakeWindow();
    ASSERT_TRUE(DestroyWindow(w));
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(DestroyWindow(w));
    // With a dead handle a send returns 0 without reaching the procedure, and a post is refused.
    EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 0);
    EXPECT_FALSE(PostMessageA(w, WM_USER, 0, 0));
    int notAWindow = 0;
    EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(&notAWindow)));
    // A value one byte past a handle that was once real has to be turned down just like the
    // address of an unrelated local variable.
    EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(reinterpret_cast<char*>(w) + 1)));
    EXPECT_FALSE(IsWindow(nullptr));
}

TEST_F(WinTest, WindowRectanglesFollowTheStyle)
{
    struct Case {
        DWORD style;
        RECT grown; // AdjustWindowRect of (0, 0, 100, 100)
    } cases[] = {
        {WS_POPUP | WS_VISIBLE, {0, 0, 100, 100}},
        {WS_POPUP | WS_BORDER, {-1, -1, 101, 101}},
        {WS_POPUP | WS_CAPTION, {-3, -22, 103, 103}},
        {WS_OVERLAPPEDWINDOW, {-4, -23, 104, 104}},
        {WS_POPUP | WS_THICKFRAME, {-4, -4, 104, 104}},
    };
    // The growth is the frame on each side plus the caption on top. WS_CAPTION alone has a 3 pixel
    // frame and 19 more for the title, so the top moves by 22; the overlapped style has 4 and 19,
    // so its top moves by 23.
    for (const Case& c : cases) {
        RECT r{0, 0, 100, 100};
        AdjustWindowRect(&r, c.style, FALSE);
        EXPECT_EQ(r.left, c.grown.left) << std::hex << c.style;
        EXPECT_EQ(r.top, c.grown.top) << std::hex << c.style;
        EXPECT_EQ(r.right, c.grown.right) << std::hex << c.style;
        EXPECT_EQ(r.bottom, c.grown.bottom) << std::hex << c.style;
    }
    // The rectangle a window is made with includes its frame; the client area is what is left.
    HWND w = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 208, 227);
    RECT client, window;
    ASSERT_TRUE(GetClientRect(w, &client));
    // 208 less a 4 pixel frame on both sides leaves 200, and 227 less 23 on top and 4 below leaves
    // 200 too.
    EXPECT_EQ(client.right, 200);
    EXPECT_EQ(client.bottom, 200);
    ASSERT_TRUE(GetWindowRect(w, &window));
    EXPECT_EQ(window.left, 100);
    EXPECT_EQ(window.top, 100);
    EXPECT_EQ(window.right, 308);
    EXPECT_EQ(window.bottom, 327);
    POINT p{5, 6};
    ClientToScreen(w, &p);
    // The client area starts at (100 + 4, 100 + 23), so the point (5, 6) lands at (109, 129).
    EXPECT_EQ(p.x, 109);
    EXPECT_EQ(p.y, 129);

    // A child sits in its parent's client area.
    HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, 7, 8, 20, 20, w);
    ASSERT_NE(child, nullptr);
    POINT q{0, 0};
    ClientToScreen(child, &q);
    // 104 and 123 are the screen position of the parent's client corner; the child's own 7 and 8
    // count from there, and as it has no frame its client area starts right at that place.
    EXPECT_EQ(q.x, 104 + 7);
    EXPECT_EQ(q.y, 123 + 8);
    EXPECT_EQ(GetParent(child), w);
    // Destroying the parent takes the child with it, so the child's handle is dead as well.
    DestroyWindow(w);
    EXPECT_FALSE(IsWindow(child));
}

TEST_F(WinTest, StylesMinimisingAndMoving)
{
    HWND w = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    LONG style = GetWindowLongA(w, GWL_STYLE);
    EXPECT_TRUE(style & WS_THICKFRAME);
    // SetWindowLongA returns the value it replaced, hence the comparison with the old style; the
    // new one is read back on the next line.
    EXPECT_EQ(SetWindowLongA(w, GWL_STYLE, style & ~static_cast<LONG>(WS_THICKFRAME)), style);
    EXPECT_FALSE(GetWindowLongA(w, GWL_STYLE) & WS_THICKFRAME);

    heard.clear();
    ShowWindow(w, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(w));
    // Minimising is reported by one WM_SIZE alone, with no WM_MOVE beside it.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].message, WM_SIZE);
    EXPECT_EQ(heard[0].wParam, SIZE_MINIMIZED);
    ShowWindow(w, SW_RESTORE);
    EXPECT_FALSE(IsIconic(w));
    // The record was not cleared between the two calls, so the message of the restore is the last
    // one in it.
    EXPECT_EQ(heard.back().wParam, SIZE_RESTORED);

    heard.clear();
    // Growing an empty rectangle yields the bare frame, with left and top negative. With a frame
    // of (-3, -22, 3, 3), a client area of 300 by 200 needs a window of 306 by 225, and its corner
    // comes to (53, 82). The style is read again because the sizing border was removed above.
    RECT frame{0, 0, 0, 0};
    AdjustWindowRect(&frame, static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE)), FALSE);
    ASSERT_TRUE(MoveWindow(w, 50, 60, 300 + (frame.right - frame.left), 200 + (frame.bottom - frame.top), FALSE));
    ASSERT_EQ(HeardMessages(), (std::vector<UINT>{WM_SIZE, WM_MOVE}));
    EXPECT_EQ(heard[0].lParam, MAKELPARAM(300, 200));
    EXPECT_EQ(heard[1].lParam, MAKELPARAM(50 - frame.left, 60 - frame.top));
}

TEST_F(WinTest, DesktopMetricsAndDisplayChanges)
{
    // A work area that leaves 24 rows free at the top and 24 at the bottom of the 1024, so it
    // can't be mistaken for the whole screen.
    RECT work{0, 24, 1280, 1000};
    SetHeadlessDesktop(1280, 1024, 16, &work);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1024);
    EXPECT_EQ(GetDeviceCaps(GetDC(nullptr), BITSPIXEL), 16);
    RECT got{};
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &got, 0));
    EXPECT_EQ(got.top, 24);
    EXPECT_EQ(got.bottom, 1000);

    HWND w = MakeWindow();
    Drain();
    // Only the depth differs from the desktop set before, and that is enough for the change to be
    // posted: the new depth goes in wParam, and the width and height are packed in lParam.
    SetHeadlessDesktop(1280, 1024, 8, &work);
    std::vector<MSG> m = Drain();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].hwnd, w);
    EXPECT_EQ(m[0].message, WM_DISPLAYCHANGE);
    EXPECT_EQ(m[0].wParam, 8u);
    EXPECT_EQ(m[0].lParam, MAKELPARAM(1280, 1024));
    SetHeadlessDesktop(1280, 1024, 8, nullptr); // the same mode again is no change
    EXPECT_TRUE(Drain().empty());
}

TEST_F(WinTest, ForegroundChangesActivateAndDeactivate)
{
    HWND a = MakeWindow();
    HWND b = MakeWindow();
    EXPECT_EQ(GetForegroundWindow(), b);
    heard.clear();
    ASSERT_TRUE(SetForegroundWindow(a));
    // Both windows share one procedure, so a single list shows the order across them: the old
    // foreground window is told that it loses activation and focus before the new one gains them.
    ASSERT_EQ(HeardMessages(), (std::vector<UINT>{WM_NCACTIVATE, WM_KILLFOCUS, WM_NCACTIVATE, WM_SETFOCUS}));
    EXPECT_EQ(heard[0].wParam, static_cast<WPARAM>(FALSE));
    EXPECT_EQ(heard[2].wParam, static_cast<WPARAM>(TRUE));
    EXPECT_EQ(GetForegroundWindow(), a);
}

TEST_F(WinTest, MessageLoopOrderFiltersAndQuit)
{
    HWND w = MakeWindow();
    Drain();
    // The four posts come out in another order than they went in: the filter picks out the second
    // one first, then the first follows, then the thread message, and the quit last.
    PostMessageA(w, WM_USER + 1, 1, 2);
    PostMessageA(w, WM_USER + 2, 3, 4);
    PostQuitMessage(7);
    PostMessageA(nullptr, WM_USER + 3, 0, 0); // a thread message, after the quit was posted
    MSG m;
    // Looking leaves the message in place; a filter skips what it excludes.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 1);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
    EXPECT_EQ(m.wParam, 3u);
    ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_USER + 1);
    EXPECT_EQ(m.hwnd, w);
    EXPECT_EQ(m.lParam, 2);
    // Posted messages come before the quit, whenever it was posted.
    ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_USER + 3);
    // GetMessageA returns zero for WM_QUIT but still fills in the message, so the exit code can be
    // read from wParam.
    EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 7u);
    // The quit is delivered once; taking it out clears it.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));

    // Dispatch runs the procedure and hands back its result; a full queue refuses more.
    heard.clear();
    // Dispatching needs only the window and the values in the structure, so a message that was
    // never in a queue serves as well.
    m = MSG{w, WM_USER + 9, 5, 6, 0, {0, 0}};
    DispatchMessageA(&m);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].message, WM_USER + 9);
    int posted = 0;
    // The bound keeps a queue that never refuses from looping forever; in that case posted reaches
    // 5000 and the second check below fails.
    while (PostMessageA(w, WM_USER, 0, 0) && posted < 5000) {
        posted++;
    }
    EXPECT_GT(posted, 100);
    EXPECT_LT(posted, 5000);
    // A window's messages go with it.
    DestroyWindow(w);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WinTest, PaintIsAskedForUntilValidatedAndErasesThroughTheClassBrush)
{
    HWND w = MakeWindow();
    ASSERT_NE(w, nullptr);
    MSG m;
    // A new visible window starts out wholly invalid, so a paint request is waiting without any
    // call to InvalidateRect.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_PAINT);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_PAINT); // still not validated
    heard.clear();
    DispatchMessageA(&m); // the default procedure erases, then validates
    EXPECT_EQ(HeardMessages(), (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    InvalidateRect(w, nullptr, FALSE);
    heard.clear();
    // UpdateWindow sends WM_PAINT straight to the procedure without passing through the queue. No
    // WM_ERASEBKGND follows this time, because the invalidation passed FALSE for erasing.
    UpdateWindow(w);
    EXPECT_EQ(HeardMessages(), (std::vector<UINT>{WM_PAINT}));
}

// Expected lParam of a key-down without repeat: count 1, the scan code, the extended bit.
LPARAM KeyDownLParam(UINT scan, bool extended)
{
    // For F9, whose scan code is 0x43 and which is not extended, this gives 0x00430001.
    return static_cast<LPARAM>(1u | (scan << 16) | (extended ? KF_EXTENDED_BIT : 0u));
}

TEST_F(WinTest, KeysCarryTheirScanCodes)
{
    HWND w = MakeWindow();
    Drain();
    // Every key the game's message path reads, and the keys it leaves alone.
    struct Key {
        UINT vk;
        UINT scan;
        // Set for keys that share a scan code with the numeric keypad, such as the arrows and
        // Home; the bit is what tells the two apart.
        bool extended;
    } keys[] = {
        {VK_BACK, 0x0E, false},  {VK_TAB, 0x0F, false},    {VK_SHIFT, 0x2A, false}, {VK_PRIOR, 0x49, true},
        {VK_NEXT, 0x51, true},   {VK_END, 0x4F, true},     {VK_HOME, 0x47, true},   {VK_LEFT, 0x4B, true},
        {VK_UP, 0x48, true},     {VK_RIGHT, 0x4D, true},   {VK_DOWN, 0x50, true},   {VK_INSERT, 0x52, true},
        {VK_DELETE, 0x53, true}, {'0', 0x0B, false},       {'1', 0x02, false},      {'9', 0x0A, false},
        {'A', 0x1E, false},      {'M', 0x32, false},       {'Z', 0x2C, false},      {VK_ADD, 0x4E, false},
        {VK_SUBTRACT, 0x4A, false}, {VK_F1, 0x3B, false},  {VK_F9, 0x43, false},    {VK_NUMLOCK, 0x45, false},
        {VK_SCROLL, 0x46, false}, {VK_OEM_PLUS, 0x0D, false}, {VK_OEM_MINUS, 0x0C, false},
        {VK_ESCAPE, 0x01, false}, {VK_CONTROL, 0x1D, false}, {VK_SPACE, 0x39, false}, {VK_CAPITAL, 0x3A, false},
        {VK_F11, 0x57, false},   {VK_F12, 0x58, false},
    };
    // Each key is pressed and released before the next, so none is still held, which would set the
    // repeat bit on a later press. F10 and Alt are not in the table because they arrive as system
    // keys.
    for (const Key& k : keys) {
        InjectKeyEvent(k.vk, TRUE);
        InjectKeyEvent(k.vk, FALSE);
        std::vector<MSG> m = Drain();
        ASSERT_EQ(m.size(), 2u) << k.vk;
        EXPECT_EQ(m[0].message, WM_KEYDOWN) << k.vk;
        EXPECT_EQ(m[0].hwnd, w);
        EXPECT_EQ(m[0].wParam, k.vk);
        EXPECT_EQ(m[0].lParam, KeyDownLParam(k.scan, k.extended)) << k.vk;
        EXPECT_EQ(m[1].message, WM_KEYUP) << k.vk;
        // A release has the previous-state bit set, since the key was down, and the up bit on top.
        // That one is the highest of the 32 bits, so both sides are narrowed to DWORD to keep sign
        // extension out of the comparison.
        EXPECT_EQ(static_cast<DWORD>(m[1].lParam),
                  static_cast<DWORD>(KeyDownLParam(k.scan, k.extended)) | KF_REPEAT_BIT | KF_UP_BIT)
            << k.vk;
    }
    // A key held down repeats with the previous-state bit.
    InjectKeyEvent('W', TRUE);
    InjectKeyEvent('W', TRUE);
    std::vector<MSG> m = Drain();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_FALSE(static_cast<DWORD>(m[0].lParam) & KF_REPEAT_BIT);
    EXPECT_TRUE(static_cast<DWORD>(m[1].lParam) & KF_REPEAT_BIT);
    InjectKeyEvent('W', FALSE);
    Drain();
}

TEST_F(WinTest, AltF4AsksTheProcedureToCloseAndF10IsASystemKey)
{
    HWND w = MakeWindow();
    Drain();
    // F10 counts as a system key even when Alt is not held.
    InjectKeyEvent(VK_F10, TRUE);
    std::vector<MSG> m = Drain();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].message, WM_SYSKEYDOWN);
    InjectKeyEvent(VK_F10, FALSE);
    Drain();

    InjectKeyEvent(VK_MENU, TRUE);
    InjectKeyEvent(VK_F4, TRUE);
    m = Drain();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].message, WM_SYSKEYDOWN);
    EXPECT_EQ(m[0].wParam, VK_MENU);
    EXPECT_EQ(m[1].message, WM_SYSKEYDOWN);
    EXPECT_EQ(m[1].wParam, VK_F4);
    EXPECT_TRUE(static_cast<DWORD>(m[1].lParam) & KF_ALTDOWN_BIT);
    // Cleared so that the record begins with the dispatch of the F4 press. The Alt press is never
    // dispatched: the F4 message carries the Alt bit itself.
    heard.clear();
    DispatchMessageA(&m[1]); // the default procedure: SC_CLOSE, then WM_CLOSE, then the end
    std::vector<UINT> expected{WM_SYSKEYDOWN, WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY};
    EXPECT_EQ(HeardMessages(), expected);
    EXPECT_EQ(heard[1].wParam, SC_CLOSE);
    EXPECT_FALSE(IsWindow(w));
    // The keys are let go even though the window no longer exists, so that Alt does not stay
    // marked as held.
    InjectKeyEvent(VK_F4, FALSE);
    InjectKeyEvent(VK_MENU, FALSE);
}

TEST_F(WinTest, TranslateMessageMakesCharactersFromKeys)
{
    HWND w = MakeWindow();
    Drain();
    struct Typing {
        // Pressed before the key and released after it. These presses go through TranslateMessage
        // as well and must not produce characters that get in between.
        std::vector<UINT> held; // keys held while the key goes down
        UINT vk;
        int character;          // 0: no WM_CHAR
    } cases[] = {
        {{}, 'A', 'a'},
        {{VK_SHIFT}, 'A', 'A'},
        {{}, '1', '1'},
        {{VK_SHIFT}, '1', '!'},
        {{VK_CONTROL}, 'C', 3},
        {{}, VK_RETURN, '\r'},
        {{}, VK_OEM_MINUS, '-'},
        {{}, VK_F9, 0},
        {{}, VK_LEFT, 0},
    };
    for (const Typing& t : cases) {
        for (UINT k : t.held) {
            InjectKeyEvent(k, TRUE);
        }
        InjectKeyEvent(t.vk, TRUE);
        // Tests where the character is put: it has to come directly after its key-down, ahead of
        // this message that was already waiting when the key was translated.
        PostMessageA(w, WM_USER, 0, 0); // whatever comes next waits behind the character
        MSG m;
        std::vector<MSG> got;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_PAINT) {
                ValidateRect(m.hwnd, nullptr);
                continue;
            }
            got.push_back(m);
            // Translating may queue a WM_CHAR, which the next turn of this same loop then takes
            // out, so got shows the order in which a real message loop would see them.
            TranslateMessage(&m);
        }
        std::vector<MSG> downs;
        for (const MSG& g : got) {
            if (g.message == WM_KEYDOWN && g.wParam == t.vk) {
                downs.push_back(g);
            }
        }
        // Exactly one matching key-down also means that the search below finds something, so
        // stepping the iterator past it is valid.
        ASSERT_EQ(downs.size(), 1u) << t.vk;
        auto it = std::find_if(got.begin(), got.end(), [&](const MSG& g) { return g.message == WM_KEYDOWN && g.wParam == t.vk; });
        ++it;
        // Shift turns 'A' from 'a' into 'A' and '1' into '!', while Control with 'C' gives 3, the
        // letter's place in the alphabet. For keys without a character the whole list is searched,
        // not just the next message.
        if (t.character) {
            ASSERT_NE(it, got.end());
            EXPECT_EQ(it->message, WM_CHAR) << t.vk;
            EXPECT_EQ(it->wParam, static_cast<WPARAM>(t.character)) << t.vk;
        } else {
            for (const MSG& g : got) {
                EXPECT_NE(g.message, WM_CHAR) << t.vk;
            }
        }
        InjectKeyEvent(t.vk, FALSE);
        for (UINT k : t.held) {
            InjectKeyEvent(k, FALSE);
        }
        Drain();
    }
    // Caps Lock toggles on its press.
    InjectKeyEvent(VK_CAPITAL, TRUE);
    InjectKeyEvent(VK_CAPITAL, FALSE);
    InjectKeyEvent('Q', TRUE);
    MSG m{};
    std::vector<MSG> got = Drain();
    // The last message drained is the press of Q; the press and release of Caps Lock come before
    // it and are left untranslated.
    TranslateMessage(&got.back());
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_CHAR, WM_CHAR, PM_REMOVE));
    EXPECT_EQ(m.wParam, static_cast<WPARAM>('Q'));
    InjectKeyEvent('Q', FALSE);
    // A second press switches Caps Lock off again.
    InjectKeyEvent(VK_CAPITAL, TRUE);
    InjectKeyEvent(VK_CAPITAL, FALSE);
}

// A small 4 x 3 picture in every depth the present step reads, with a palette for 8 bits.
struct TestImage {
    // Owns the memory that image points into. Moving the structure keeps that pointer good because
    // a vector takes its buffer along, but a copy's image would still point into the original.
    std::vector<uint8_t> bytes;
    PresentImage image;
};

TestImage RandomImage(int bitCount, DWORD r, DWORD g, DWORD b, int width, int height, uint32_t seed,
                      const uint32_t* palette = nullptr)
{
    TestImage t;
    int bytes = bitCount / 8;
    // The three extra bytes catch code that takes the width for the row length. A row of 33 pixels
    // at 16 bits is 66 bytes with a pitch of 69, so every second row also starts at an odd offset.
    int pitch = width * bytes + 3; // a pitch wider than the row
    t.bytes.resize(static_cast<size_t>(pitch) * height);
    // A fixed seed gives the same picture on each run, so a mismatch can be reproduced.
    std::mt19937 random(seed);
    for (uint8_t& v : t.bytes) {
        v = static_cast<uint8_t>(random());
    }
    t.image = PresentImage{t.bytes.data(), width, height, pitch, bitCount, r, g, b, palette};
    return t;
}

TEST_F(WinTest, ConversionMatchesTheReferenceForEveryFormat)
{
    uint32_t palette[256];
    for (int i = 0; i < 256; i++) {
        // The three channels grow at different speeds, so a mix-up between them shows. Entry 200
        // is 0xC99258; for the highest entries the product runs past 24 bits and the mask cuts it
        // back.
        palette[i] = static_cast<uint32_t>(i * 0x010203) & 0xFFFFFF;
    }
    struct Format {
        int bits;
        DWORD r, g, b;
    } formats[] = {
        {8, 0, 0, 0},
        {16, 0xF800, 0x07E0, 0x001F},
        {16, 0x7C00, 0x03E0, 0x001F},
        {24, 0xFF0000, 0xFF00, 0xFF},
        {32, 0xFF0000, 0xFF00, 0xFF},
        {32, 0xFF, 0xFF00, 0xFF0000},   // blue and red swapped
        {32, 0x3FF00000, 0xFFC00, 0x3FF}, // ten bits a channel
    };
    // A part of 27 by 15 pixels that touches no edge of the 33 by 19 picture, so both its start
    // and its row skip differ from those of the full picture.
    RECT sub{3, 2, 30, 17};
    for (const Format& f : formats) {
        TestImage t = RandomImage(f.bits, f.r, f.g, f.b, 33, 19, static_cast<uint32_t>(f.bits + f.r), palette);
        for (const RECT* source : {static_cast<const RECT*>(nullptr), static_cast<const RECT*>(&sub)}) {
            int w = source ? source->right - source->left : 33;
            int h = source ? source->bottom - source->top : 19;
            // The two buffers start with different fillers, so a pixel that neither conversion
            // writes still makes them unequal.
            std::vector<uint32_t> fast(static_cast<size_t>(w) * h, 0xDEADBEEF), plain(fast.size(), 0xBADF00D);
            ConvertToXrgb(&t.image, source, fast.data(), w);
            ConvertToXrgbReference(&t.image, source, plain.data(), w);
            EXPECT_EQ(fast, plain) << f.bits << " bits, masks " << std::hex << f.r;
        }
    }
    // Known values: a full 5-6-5 white is white, and 8-bit pixels go through the palette.
    uint8_t white565[2] = {0xFF, 0xFF};
    PresentImage w565{white565, 1, 1, 2, 16, 0xF800, 0x07E0, 0x001F, nullptr};
    uint32_t out = 0;
    ConvertToXrgb(&w565, nullptr, &out, 1);
    // Full five- and six-bit channels have to widen to 255; a plain shift would leave 248 and 252.
    EXPECT_EQ(out, 0xFFFFFFu);
    // The low byte comes first, so these two bytes form 0xF800, which has only the red bits set.
    uint8_t red565[2] = {0x00, 0xF8};
    PresentImage r565{red565, 1, 1, 2, 16, 0xF800, 0x07E0, 0x001F, nullptr};
    ConvertToXrgb(&r565, nullptr, &out, 1);
    EXPECT_EQ(out, 0xFF0000u);
    uint8_t index = 200;
    PresentImage indexed{&index, 1, 1, 1, 8, 0, 0, 0, palette};
    ConvertToXrgb(&indexed, nullptr, &out, 1);
    EXPECT_EQ(out, palette[200]);
}

TEST_F(WinTest, HeadlessPresentPlacesTheSourceInTheClientArea)
{
    // A popup has no frame, so the client area is the full 8 by 6.
    HWND w = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 8, 6);
    std::vector<uint32_t> pixels(4 * 4);
    for (size_t i = 0; i < pixels.size(); i++) {
        // Pixel i holds i + 1 in its red byte, so all sixteen differ and none equals the black of
        // an untouched screen.
        pixels[i] = 0x00010000u * static_cast<uint32_t>(i + 1);
    }
    PresentImage image{reinterpret_cast<const uint8_t*>(pixels.data()), 4, 4, 16, 32, 0xFF0000, 0xFF00, 0xFF, nullptr};
    RECT source{1, 1, 4, 4};
    // Source and destination are both 3 by 3, so nothing is scaled; only columns 6 and 7 and rows
    // 4 and 5 lie inside the client area.
    RECT dest{6, 4, 9, 7}; // runs past the client area's right and bottom
    ASSERT_TRUE(PresentToWindow(w, &image, &source, &dest, FALSE));
    int width = 0, height = 0;
    const uint32_t* screen = HeadlessWindowPixels(w, &width, &height);
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(width, 8);
    ASSERT_EQ(height, 6);
    // The destination's corner (6, 4) shows the source rectangle's corner (1, 1), and one step
    // down and right gives (2, 2). The clipping on the right and below does not shift the picture.
    EXPECT_EQ(screen[4 * 8 + 6], pixels[1 * 4 + 1]);
    EXPECT_EQ(screen[5 * 8 + 7], pixels[2 * 4 + 2]);
    EXPECT_EQ(screen[0], 0u);
    EXPECT_EQ(screen[3 * 8 + 6], 0u);

    // Full screen shows the whole source over the client area, whatever dest says.
    ASSERT_TRUE(SetWindowFullScreen(w, TRUE));
    ASSERT_TRUE(PresentToWindow(w, &image, nullptr, &dest, FALSE));
    screen = HeadlessWindowPixels(w, &width, &height);
    EXPECT_EQ(screen[0], pixels[0]);
    EXPECT_EQ(screen[5 * 8 + 7], pixels[15]);
    // The 4 by 4 source is stretched over 8 by 6. Column 4 comes from 4 * 4 / 8 = 2 and row 2 from
    // 2 * 4 / 6, rounded down to 1.
    EXPECT_EQ(screen[2 * 8 + 4], pixels[1 * 4 + 2]);

    PresentImage bad = image;
    // Four pixels of four bytes need 16 bytes a row, so a pitch of 15 would make the rows overlap
    // and is refused.
    bad.pitch = 15;
    EXPECT_FALSE(PresentToWindow(w, &bad, nullptr, nullptr, FALSE));
    bad = image;
    bad.bitCount = 12;
    EXPECT_FALSE(PresentToWindow(w, &bad, nullptr, nullptr, FALSE));
}

TEST_F(WinTest, TheIconAndTheCursor)
{
    EXPECT_NE(LoadIconA(nullptr, MAKEINTRESOURCEA(IDI_KELVO)), nullptr);
    EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(102)), nullptr);
    const uint32_t* icon = KelvoIconPixels();
    // The index of the middle pixel in an array stored row by row; the top byte of each pixel is
    // its opacity.
    int centre = (KELVO_ICON_SIDE / 2) * KELVO_ICON_SIDE + KELVO_ICON_SIDE / 2;
    EXPECT_EQ(icon[centre] >> 24, 255u);    // the planet is opaque
    EXPECT_EQ(icon[0] >> 24, 0u);           // the corners are clear
    EXPECT_NE(icon[centre] & 0xFFFFFF, 0u); // and it is not black
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW());
    EXPECT_NE(arrow, nullptr);
    // ShowCursor returns its counter after the change, which starts at 0 and goes to -1 and back.
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_EQ(ShowCursor(TRUE), 0);
    // SetCursor returns the cursor it replaces. The arrow is expected although the test has not
    // set it, so it is both the starting cursor and the same handle that LoadCursorA gave.
    EXPECT_EQ(SetCursor(nullptr), arrow);
    EXPECT_EQ(SetCursor(arrow), nullptr);
}

// ---- Threads, semaphore, clock, priorities ----

DWORD ReturnParam(LPVOID param)
{
    // Hands the parameter back as the exit code, so that the caller can tell whether each thread
    // got its own value.
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(param));
}

// Holds test threads alive until a test sets it. It is shared between tests, so each one closes it
// before starting a thread that waits on it; otherwise that thread could end before it is looked
// at.
std::atomic<bool> releaseGate{false};
DWORD WaitForGate(LPVOID)
{
    while (!releaseGate) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 5;
}

TEST(WinThreads, ThreadsEndWithTheirExitCode)
{
    releaseGate = false;
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, WaitForGate, nullptr, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    // The gate is still closed, so the thread is certain to be running here; the wait of zero on
    // the next line only polls.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    releaseGate = true;
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 5u);
    EXPECT_TRUE(CloseHandle(t));
    // The first close ends the handle's life, so a second close and a later query both fail.
    EXPECT_FALSE(CloseHandle(t));
    EXPECT_FALSE(GetExitCodeThread(t, &code));

    // A handle closed before its thread ends is fine, and many threads come and go.
    for (uintptr_t i = 0; i < 300; i++) {
        HANDLE h = CreateThread(nullptr, 0, ReturnParam, reinterpret_cast<LPVOID>(i), 0, nullptr);
        ASSERT_NE(h, nullptr) << i;
        // Odd threads lose their handle at once, possibly while still running. Even ones are
        // waited for and must return their own number.
        if (i % 2) {
            CloseHandle(h);
        } else {
            EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
            ASSERT_TRUE(GetExitCodeThread(h, &code));
            EXPECT_EQ(code, i);
            CloseHandle(h);
        }
    }
}

TEST(WinThreads, TheSemaphoreCountsUpToItsMaximum)
{
    // A starting count above the maximum is refused.
    EXPECT_EQ(CreateSemaphoreA(nullptr, 2, 1, nullptr), nullptr);
    HANDLE s = CreateSemaphoreA(nullptr, 1, 1, nullptr);
    ASSERT_NE(s, nullptr);
    LONG previous = -1;
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous)); // already at its maximum
    // A release that would pass the maximum changes nothing, and the previous count is not written
    // either.
    EXPECT_EQ(previous, -1);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 5), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
    // The count reported is the one before the release: 0, since the successful wait above had
    // taken the only unit.
    EXPECT_EQ(previous, 0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);

    // A waiter wakes when another thread gives the count back.
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        EXPECT_EQ(WaitForSingleObject(s, INFINITE), WAIT_OBJECT_0);
        woke = true;
    });
    // Gives the waiter time to block. The check below holds even if it has not got that far, as
    // the count is 0 until the release.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke);
    ReleaseSemaphore(s, 1, nullptr);
    waiter.join();
    EXPECT_TRUE(woke);

    // Closing a semaphore under a waiter fails the wait instead of leaving it hanging.
    std::thread stranded([&] { EXPECT_EQ(WaitForSingleObject(s, INFINITE), WAIT_FAILED); });
    // Lets the thread enter its wait before the handle is closed, which is the case meant here; a
    // wait begun later fails as well, as the check after the join shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(CloseHandle(s));
    stranded.join();
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_FAILED);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
}

TEST(WinThreads, TheSimulatedClockMovesOnlyWhenAdvanced)
{
    DWORD a = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    DWORD b = GetTickCount();
    // Asks for less than the 15 milliseconds slept to leave room for a coarse tick. The unsigned
    // difference stays right even if the count wraps in between.
    EXPECT_GE(b - a, 10u);
    EXPECT_LT(b - a, 10000u);

    UseSimulatedClock(TRUE, 0xFFFFFFF0u);
    EXPECT_TRUE(SimulatedClockInUse());
    EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
    // The slept time is a running total, so only its growth is compared. Under the simulated clock
    // Sleep adds to that total but leaves the tick count where it is.
    uint64_t slept = SleptMilliseconds();
    Sleep(500);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
    EXPECT_EQ(SleptMilliseconds() - slept, 500u);
    AdvanceSimulatedClock(0x20);
    // 0xFFFFFFF0 + 0x20 is 0x100000010, of which the low 32 bits are 0x10.
    EXPECT_EQ(GetTickCount(), 0x10u); // wraps as the real count does
    // The clock setting holds for the whole process and this test has no fixture to restore it.
    UseSimulatedClock(FALSE, 0);
    EXPECT_FALSE(SimulatedClockInUse());
}

// On Linux a nice value belongs to a single thread, and PRIO_PROCESS with a thread id reads that
// thread's own.
int NiceOf(pid_t tid)
{
    return getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

// Stores its kernel thread id through the parameter, which has to outlive that store, and then
// stays alive until the gate opens so that its scheduling can be inspected.
DWORD ReportTidAndWait(LPVOID param)
{
    static_cast<std::atomic<pid_t>*>(param)->store(static_cast<pid_t>(syscall(SYS_gettid)));
    while (!releaseGate) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

TEST(WinThreads, ThreadPrioritiesAreNiceValuesAndIdleIsSchedIdle)
{
    releaseGate = false;
    std::atomic<pid_t> tid{0};
    HANDLE t = CreateThread(nullptr, 0, ReportTidAndWait, &tid, 0, nullptr);
    ASSERT_NE(t, nullptr);
    // No thread has id 0, so it can mean that the new thread has not reported yet.
    while (tid == 0) {
        std::this_thread::yield();
    }
    int base = NiceOf(tid);
    ASSERT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_BELOW_NORMAL));
    // Taken relative to the starting value, since the tests may themselves run at a raised nice
    // value. From 0 the result is 2, and from 18 it stops at 19, the highest there is.
    EXPECT_EQ(NiceOf(tid), std::min(base + 2, 19));
    EXPECT_EQ(sched_getscheduler(tid), SCHED_OTHER);
    ASSERT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_IDLE));
    EXPECT_EQ(sched_getscheduler(tid), SCHED_IDLE);
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_IDLE);
    // The gate has to open before the wait without a time limit, or neither thread would go on.
    releaseGate = true;
    WaitForSingleObject(t, INFINITE);
    EXPECT_FALSE(SetThreadPriority(t, THREAD_PRIORITY_NORMAL)); // it has ended
    CloseHandle(t);
}

TEST(WinThreads, TheIdleClassLowersEveryThreadOfTheProcess)
{
    // In a child, since a lowered priority cannot be raised again.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The checks in the child are gathered into one flag and passed on as the exit code,
        // because a failed expectation here would be recorded only in the child's copy of the test
        // framework.
        releaseGate = false;
        std::atomic<pid_t> before{0};
        HANDLE t = CreateThread(nullptr, 0, ReportTidAndWait, &before, 0, nullptr);
        while (before == 0) {
            std::this_thread::yield();
        }
        bool ok = SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS);
        // Both the thread that was already running and the calling one must have been lowered, not
        // just one of them.
        ok = ok && NiceOf(before) == 19 && NiceOf(static_cast<pid_t>(syscall(SYS_gettid))) == 19;
        std::atomic<pid_t> after{0};
        HANDLE u = CreateThread(nullptr, 0, ReportTidAndWait, &after, 0, nullptr);
        while (after == 0) {
            std::this_thread::yield();
        }
        // A thread started after the change has to have the lowered value too.
        ok = ok && NiceOf(after) == 19;
        // A handle that is not the current process is refused.
        ok = ok && !SetPriorityClass(reinterpret_cast<HANDLE>(1), IDLE_PRIORITY_CLASS);
        releaseGate = true;
        WaitForSingleObject(t, INFINITE);
        WaitForSingleObject(u, INFINITE);
        // Leaves without running exit handlers or flushing output buffers inherited from the
        // parent, which could otherwise be written twice.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells a normal exit from death by a signal, for which the exit code would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
