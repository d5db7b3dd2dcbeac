// The main window: creation, the window procedure's message table, surface rebuilds, the
// palette and the accessors.
#include "fixture.h"

using namespace display_test;

namespace {

TEST_F(DisplayTest, AWindowedRunBuildsAtItsFirstSizeMessageAfterASceneEnd)
{
    OpenWindowed(64, 48);
    // The first size message rebuilds, so the scene ends before it first starts.
    EXPECT_EQ(scene.events, (std::vector<std::string>{"end", "start"}));
    EXPECT_EQ(RenderWidth(), 64);
    EXPECT_EQ(RenderHeight(), 48);
    EXPECT_EQ(RenderDepth(), 32); // windowed: the desktop's depth
    EXPECT_EQ(DisplayModeFlags(), MODE_FLAGS_WINDOWED);
    EXPECT_NE(GetDirectDraw(), nullptr);
    EXPECT_NE(GetPrimarySurface(), nullptr);
    EXPECT_NE(GetPalette(), nullptr);
    DDSURFACEDESC* desc = GetBackBufferDesc();
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->dwWidth, 64u);
    EXPECT_EQ(desc->dwHeight, 48u);
    EXPECT_TRUE(desc->ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY);
    EXPECT_FALSE(GetWindowLongA(MainWindow, GWL_STYLE) & WS_THICKFRAME);
    RECT client;
    GetClientRect(MainWindow, &client);
    EXPECT_EQ(client.right, 64);
}

// Full screen builds its surfaces inside CreateMainWindow, so a single start is logged, with no
// end before it as in the windowed run. It also means that a scene start that fails can fail the
// creation itself.
TEST_F(DisplayTest, AFullScreenRunBuildsAtCreationAndAFailedStartFailsIt)
{
    OpenFullScreen(640, 480, 16);
    EXPECT_EQ(scene.events, (std::vector<std::string>{"start"}));
    EXPECT_EQ(DisplayModeFlags(), MODE_FLAGS_FULLSCREEN);
    EXPECT_EQ(RenderDepth(), 16);
    DDSURFACEDESC* desc = GetBackBufferDesc();
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->dwWidth, 640u);
    EXPECT_EQ(desc->ddpfPixelFormat.dwRGBBitCount, 16u);
    EXPECT_TRUE(desc->ddsCaps.dwCaps & DDSCAPS_BACKBUFFER);
    // Closing destroys the first window, so the second creation below starts without one.
    SendMessageA(MainWindow, WM_CLOSE, 0, 0);

    ResetDisplayFramework(nullptr);
    // The callbacks are registered again after the reset, so that the second creation reaches
    // LoggedSceneStart, which startResult 0 turns into a failure.
    SetSceneStartCallback(LoggedSceneStart);
    SetSceneEndCallback(LoggedSceneEnd);
    scene.startResult = 0;
    EXPECT_EQ(CreateMainWindow(0, 0, 320, 240, 16, WINDOW_MODE_FULLSCREEN, nullptr), 0);
    EXPECT_EQ(MainWindow, nullptr);
    TearDownSurfaces(); // what the failed build made is left to a teardown
    EXPECT_EQ(GetDirectDraw(), nullptr);
    EXPECT_EQ(CreateMainWindow(0, 0, 320, 240, 16, 4, nullptr), 0); // neither mode bit
}

// A preview is a window created with a parent. It takes its size from the host's client area, here
// the 152 by 112 given to the headless backend before the host handle is looked up.
TEST_F(DisplayTest, APreviewIsAWindowedChildOfTheHostsSize)
{
    SetHeadlessHostSize(152, 112);
    HWND host = WindowFromNativeId(0x2a00007);
    ASSERT_NE(host, nullptr);
    RECT hostClient;
    GetClientRect(host, &hostClient);
    ASSERT_EQ(CreateMainWindow(0, 0, hostClient.right, hostClient.bottom, 16, WINDOW_MODE_WINDOWED, host), 1);
    EXPECT_EQ(GetParent(MainWindow), host);
    LONG style = GetWindowLongA(MainWindow, GWL_STYLE);
    EXPECT_TRUE(style & WS_CHILD);
    EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME));
    EXPECT_EQ(RenderWidth(), 152);
    EXPECT_EQ(RenderHeight(), 112);
    EXPECT_EQ(Step(), 1);
}

// The rows share one window and run in order, each starting from the state the row before left.
// Deactivation, a held system key and a started move each stop the frames, and the following row
// lets them run again. The close row destroys the window, so it has to stay last.
TEST_F(DisplayTest, TheWindowProcedureTable)
{
    OpenWindowed();
    struct Row {
        const char* what;
        UINT message;
        WPARAM wParam;
        LRESULT result;          // what the procedure answers
        bool windowStays;        // the window still exists afterwards
        bool framesRun;          // a frame runs afterwards
        std::vector<std::string> scene;
        // Calls of the acquire and unacquire hooks during this row's message alone, as the
        // counters are zeroed before each row.
        int acquired, unacquired;
    } rows[] = {
        {"Alt+F4", WM_SYSCOMMAND, SC_CLOSE, 0, true, true, {}, 0, 0},
        {"screen saver", WM_SYSCOMMAND, SC_SCREENSAVE, 0, true, true, {}, 0, 0},
        {"deactivation", WM_NCACTIVATE, FALSE, TRUE, true, false, {}, 0, 1},
        {"activation", WM_NCACTIVATE, TRUE, TRUE, true, true, {}, 1, 0},
        {"system key", WM_SYSKEYDOWN, VK_MENU, 0, true, false, {}, 0, 0},
        {"system key up", WM_SYSKEYUP, VK_MENU, 0, true, true, {}, 0, 0},
        {"move starts", WM_ENTERSIZEMOVE, 0, 0, true, false, {"end"}, 0, 1},
        {"move ends", WM_EXITSIZEMOVE, 0, 0, true, true, {"start"}, 1, 0},
        {"display change", WM_DISPLAYCHANGE, 16, 0, true, true, {"end", "start"}, 0, 0},
        {"close", WM_CLOSE, 0, 0, false, false, {"end"}, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        scene.events.clear();
        scene.acquired = scene.unacquired = 0;
        // MainWindow becomes null when the close row destroys the window, so the handle is saved
        // for the IsWindow check.
        HWND window = MainWindow;
        EXPECT_EQ(SendMessageA(window, r.message, r.wParam, 0), r.result);
        EXPECT_EQ(IsWindow(window) != FALSE, r.windowStays);
        EXPECT_EQ(scene.events, r.scene);
        EXPECT_EQ(scene.acquired, r.acquired);
        EXPECT_EQ(scene.unacquired, r.unacquired);
        // The count is taken before Step, so the difference shows whether the frame callback
        // really ran, and not only what Step returned.
        int frames = FramesLogged();
        EXPECT_EQ(Step(), r.framesRun ? 1 : 0);
        EXPECT_EQ(FramesLogged(), frames + (r.framesRun ? 1 : 0));
    }
    EXPECT_EQ(MainWindow, nullptr);
    // The quit message left by the closed window is only noticed once the queue is pumped.
    PumpMessages();
    EXPECT_TRUE(quitSeen);
    EXPECT_EQ(RenderDepth(), 16); // the display change's depth
}

TEST_F(DisplayTest, ASizeChangeRebuildsAtTheNewSize)
{
    OpenWindowed(64, 48);
    ASSERT_EQ(Step(), 1);
    scene.events.clear();
    // MoveWindow delivers the size message before it returns, so the rebuild is checked without
    // pumping messages.
    ASSERT_TRUE(MoveWindow(MainWindow, 100, 100, 80, 60, FALSE));
    EXPECT_EQ(scene.events, (std::vector<std::string>{"end", "start"}));
    EXPECT_EQ(RenderWidth(), 80);
    EXPECT_EQ(GetBackBufferDesc()->dwWidth, 80u);
    EXPECT_EQ(Step(), 1);
    // A size message while minimised or stopped rebuilds nothing.
    scene.events.clear();
    // The log is cleared before the window is minimised, so a rebuild set off by minimising or by
    // deactivation would show up here too, not only one from the size message sent last.
    ShowWindow(MainWindow, SW_MINIMIZE);
    SendMessageA(MainWindow, WM_NCACTIVATE, FALSE, 0);
    SendMessageA(MainWindow, WM_SIZE, SIZE_RESTORED, MAKELPARAM(80, 60));
    EXPECT_TRUE(scene.events.empty());
}

TEST_F(DisplayTest, AFailedRebuildClosesTheWindow)
{
    OpenWindowed();
    // The first build has already succeeded; from here on a scene start fails, so the rebuild that
    // the display change asks for cannot finish.
    scene.startResult = 0;
    SendMessageA(MainWindow, WM_DISPLAYCHANGE, 32, 0);
    // The window still exists at this point because the failure posts its close instead of sending
    // it. The handle is saved so that it can be tested after the pump has destroyed the window.
    HWND window = MainWindow;
    PumpMessages(); // the WM_CLOSE the failure posted
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(quitSeen);
}

TEST_F(DisplayTest, InputGoesToTheHooksAndErasingDependsOnFrames)
{
    OpenWindowed();
    for (UINT m : {WM_KEYDOWN, WM_KEYUP, WM_CHAR}) {
        SendMessageA(MainWindow, m, 'A', 0);
    }
    // The mouse messages are consecutive numbers: one move, then down, up and double-click for
    // each of three buttons, 1 + 3 * 3 = 10, the count expected below.
    for (UINT m = WM_MOUSEMOVE; m <= WM_MBUTTONDBLCLK; m++) {
        SendMessageA(MainWindow, m, 0, MAKELPARAM(3, 4));
    }
    EXPECT_EQ(scene.keys, (std::vector<UINT>{WM_KEYDOWN, WM_KEYUP, WM_CHAR}));
    EXPECT_EQ(scene.mice.size(), 10u);
    SendMessageA(MainWindow, WM_SYSKEYDOWN, VK_F10, 0);
    EXPECT_EQ(scene.keys.size(), 3u); // system keys are not the hook's
    // A system key that is down holds the frames back, so it is released before the erase checks,
    // the first of which needs frames running.
    SendMessageA(MainWindow, WM_SYSKEYUP, VK_F10, 0);

    // By the Windows convention 0 says that the background was not erased and 1 that it was. The
    // answer is 0 while frames paint the whole client area, and 1 once losing the focus has
    // stopped them.
    EXPECT_EQ(SendMessageA(MainWindow, WM_ERASEBKGND, reinterpret_cast<WPARAM>(MainWindow), 0), 0);
    SendMessageA(MainWindow, WM_KILLFOCUS, 0, 0);
    EXPECT_EQ(SendMessageA(MainWindow, WM_ERASEBKGND, reinterpret_cast<WPARAM>(MainWindow), 0), 1);
}

TEST_F(DisplayTest, TrackingSizesAllowTheModesWithTheFrame)
{
    // The work area is smaller than the 1024 by 768 desktop, so centring on the wrong one of the
    // two would give a different ptMaxPosition.
    RECT work{0, 0, 1000, 700};
    SetHeadlessDesktop(1024, 768, 32, &work);
    OpenWindowed();
    MINMAXINFO info{};
    EXPECT_EQ(SendMessageA(MainWindow, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info)), 0);
    // The limits apply to the outer window, so the frame is added to the client size: a border on
    // both sides, and the caption once in the height.
    int fx = 2 * GetSystemMetrics(SM_CXFRAME);
    int fy = GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYFRAME);
    EXPECT_EQ(info.ptMaxSize.x, 800 + fx);
    EXPECT_EQ(info.ptMaxSize.y, 600 + fy);
    EXPECT_EQ(info.ptMaxTrackSize.x, 800 + fx);
    EXPECT_EQ(info.ptMinTrackSize.x, 320 + fx);
    EXPECT_EQ(info.ptMinTrackSize.y, 240 + fy);
    // The largest window is centred in the work area. If fx were 8, the left edge would be (1000 -
    // 808) / 2 = 96.
    EXPECT_EQ(info.ptMaxPosition.x, (1000 - (800 + fx)) / 2);
    EXPECT_EQ(info.ptMaxPosition.y, (700 - (600 + fy)) / 2);
}

// The 256 entries split into system colours at 0-9 and 246-255, a 6 by 6 by 6 colour cube at
// 10-225 and a grey ramp at 226-245. Matches are counted for each group, so a wrong entry shows as
// a total below 20, 216 or 20.
TEST(DisplayPalette, SystemColoursCubeAndGreys)
{
    ResetDisplayFramework(nullptr);
    const PALETTEENTRY* p = DisplayPalette();
    int system = 0, cube = 0, greys = 0;
    for (int i = 0; i < 256; i++) {
        if (i < 10 || i >= 246) {
            // Only the flags are checked for the system entries here; a few of their colours are
            // sampled after the loop.
            system += p[i].peFlags == 0;
        } else if (i < 226) {
            // Red changes fastest, then green, then blue. Entry 131 gives k = 121, so red is
            // levels[1] = 51, green is levels[2] = 102 and blue is levels[3] = 153.
            int k = i - 10;
            const BYTE levels[6] = {0, 51, 102, 153, 204, 255};
            cube += p[i].peRed == levels[k % 6] && p[i].peGreen == levels[k / 6 % 6] &&
                    p[i].peBlue == levels[k / 36] && p[i].peFlags == PC_NOCOLLAPSE;
        } else {
            int k = i - 226;
            // The product is truncated, not rounded: step 3 gives 40.41 and so 40, and step 19
            // gives 255.93 and so 255, which still fits a byte.
            const BYTE expected = static_cast<BYTE>(static_cast<int>(13.47 * k));
            greys += p[i].peRed == expected && p[i].peGreen == expected && p[i].peBlue == expected &&
                     p[i].peFlags == PC_NOCOLLAPSE;
        }
    }
    EXPECT_EQ(system, 20);
    EXPECT_EQ(cube, 216);
    EXPECT_EQ(greys, 20);
    EXPECT_EQ(p[245].peRed, 255); // grey 19
    EXPECT_EQ(p[226 + 3].peRed, 40);
    EXPECT_EQ(p[0].peRed + p[0].peGreen + p[0].peBlue, 0);
    // The bitwise and is 255 only when all three components are 255, so this entry is white.
    EXPECT_EQ(p[255].peRed & p[255].peGreen & p[255].peBlue, 255);
    EXPECT_EQ(p[249].peRed, 255); // the system's red
    EXPECT_EQ(p[249].peGreen, 0);
}

TEST(DisplayAccessors, TheDeviceGuidIsKeptAsACopy)
{
    ResetDisplayFramework(nullptr);
    EXPECT_EQ(GetDeviceGuid(), nullptr);
    GUID g{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    SetDeviceGuid(&g);
    // Changing the caller's structure after the call tells a copy from a kept pointer, which would
    // read back 0 here.
    g.data1 = 0;
    ASSERT_NE(GetDeviceGuid(), nullptr);
    EXPECT_EQ(GetDeviceGuid()->data1, 0x12345678u);
    SetDeviceGuid(nullptr);
    EXPECT_EQ(GetDeviceGuid(), nullptr);
    // The instance is only compared as an address, so any object will do.
    int instance = 0;
    ResetDisplayFramework(&instance);
    EXPECT_EQ(ProgramInstance(), &instance);
}

} // namespace
