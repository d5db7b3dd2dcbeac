// The frame clock and the frame loop under the simulated clock.
#include "fixture.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "testing.h"

using namespace display_test;

namespace {

struct ClockCase {
    uint32_t elapsed;
    uint32_t seconds, count2, count3, count4, count10, count20, count100;
    uint32_t delta3, delta20, delta100;
};

TEST(FrameClock, CountsAndDeltasFollowTheElapsedTime)
{
    // One run of frames from a clock started at 40,000 ms; each row is a frame.
    const ClockCase frames[] = {
        {1001, 1, 2, 3, 4, 10, 20, 100, 3, 20, 100},
        {1049, 1, 2, 3, 4, 10, 20, 104, 0, 0, 4},  // still 20 ticks of 50 ms
        {1050, 1, 2, 3, 4, 10, 21, 105, 0, 1, 1},  // the 21st tick ends
        {3996, 3, 7, 12, 15, 39, 79, 399, 9, 58, 294},
        {9990, 9, 19, 30, 39, 99, 199, 999, 18, 120, 600},
        {10000, 10, 20, 30, 40, 100, 200, 1000, 0, 1, 1}, // 333 ms drifts: 30 counts at 10 s
    };
    Clock = FrameClock{};
    Clock.startTime = 40000;
    uint32_t frame = 0;
    for (const ClockCase& c : frames) {
        StepFrameClock(40000 + c.elapsed);
        frame++;
        EXPECT_EQ(Clock.tickTime, 40000 + c.elapsed);
        EXPECT_EQ(Clock.frameCount, frame);
        EXPECT_EQ(Clock.seconds, c.seconds) << c.elapsed;
        EXPECT_EQ(Clock.count2Hz, c.count2) << c.elapsed;
        EXPECT_EQ(Clock.count3Hz, c.count3) << c.elapsed;
        EXPECT_EQ(Clock.count4Hz, c.count4) << c.elapsed;
        EXPECT_EQ(Clock.count10Hz, c.count10) << c.elapsed;
        EXPECT_EQ(Clock.count20Hz, c.count20) << c.elapsed;
        EXPECT_EQ(Clock.count100Hz, c.count100) << c.elapsed;
        EXPECT_EQ(Clock.delta3Hz, c.delta3) << c.elapsed;
        EXPECT_EQ(Clock.delta20Hz, c.delta20) << c.elapsed;
        EXPECT_EQ(Clock.delta100Hz, c.delta100) << c.elapsed;
    }
    EXPECT_DOUBLE_EQ(AverageFps(), 6 * 1000.0 / 10000.0);
    // The tick count wraps; the elapsed time does not care.
    Clock = FrameClock{};
    Clock.startTime = 0xFFFFFF00u;
    StepFrameClock(0x100u);
    EXPECT_EQ(Clock.count10Hz, 5u);
    Clock = FrameClock{};
    EXPECT_EQ(AverageFps(), 0.0);
}

TEST_F(DisplayTest, AResetIsHonouredAfterTheFrameThatSawIt)
{
    OpenWindowed();
    ASSERT_EQ(Step(), 1); // the build's own reset: this frame starts the counters
    ASSERT_EQ(Step(1000), 1);
    EXPECT_EQ(scene.clockInFrame.seconds, 1u);
    EXPECT_EQ(FrameCount(), 1u);
    RequestClockReset();
    ASSERT_EQ(Step(1000), 1);
    EXPECT_EQ(scene.clockInFrame.seconds, 2u); // the frame that honours it still counted on
    EXPECT_EQ(scene.clockInFrame.frameCount, 2u);
    EXPECT_EQ(Clock.seconds, 0u);
    EXPECT_EQ(FrameCount(), 0u);
    ASSERT_EQ(Step(1500), 1);
    EXPECT_EQ(scene.clockInFrame.frameCount, 1u);
    EXPECT_EQ(scene.clockInFrame.seconds, 1u);
    EXPECT_EQ(scene.clockInFrame.secondsDelta, 1u);
    EXPECT_EQ(scene.clockInFrame.count10Hz, 15u);
    EXPECT_DOUBLE_EQ(AverageFps(), 1000.0 / 1500.0);
}

TEST_F(DisplayTest, NoFrameRunsWhileMinimisedOrInactiveAndEachStepSleeps)
{
    OpenWindowed();
    ASSERT_EQ(Step(), 1);
    struct Pause {
        const char* what;
        void (*begin)();
        void (*end)();
    } pauses[] = {
        {"minimised", [] { ShowWindow(MainWindow, SW_MINIMIZE); }, [] { ShowWindow(MainWindow, SW_RESTORE); }},
        {"inactive", [] { SendMessageA(MainWindow, WM_NCACTIVATE, FALSE, 0); },
         [] { SendMessageA(MainWindow, WM_NCACTIVATE, TRUE, 0); }},
        {"lost focus", [] { SendMessageA(MainWindow, WM_KILLFOCUS, 0, 0); },
         [] { SendMessageA(MainWindow, WM_SETFOCUS, 0, 0); }},
        {"in a menu", [] { SendMessageA(MainWindow, WM_ENTERMENULOOP, 0, 0); },
         [] { SendMessageA(MainWindow, WM_EXITMENULOOP, 0, 0); }},
    };
    for (const Pause& p : pauses) {
        p.begin();
        int frames = FramesLogged();
        uint64_t slept = SleptMilliseconds();
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(Step(), 0) << p.what;
        }
        EXPECT_EQ(FramesLogged(), frames) << p.what;
        EXPECT_EQ(SleptMilliseconds() - slept, 30u) << p.what;
        p.end();
        EXPECT_EQ(Step(), 1) << p.what;
        EXPECT_EQ(FramesLogged(), frames + 1) << p.what;
    }
    // A failed frame callback presents nothing and sleeps too.
    scene.frameResult = 0;
    uint64_t slept = SleptMilliseconds();
    EXPECT_EQ(Step(), 0);
    EXPECT_EQ(SleptMilliseconds() - slept, 10u);
}

// Frames keep to the display's refresh: each waits, asleep, for its due time one period after
// the last one was due. The simulated clock stands still while a frame sleeps, so the test
// moves it on by what was slept, as the real clock would have moved.
TEST_F(DisplayTest, PresentedFramesKeepToTheRefreshRateAndSleepWhatIsLeft)
{
    struct Case {
        int hz;
        int frames;
        uint64_t total; // what those frames slept: their number of periods
    } cases[] = {{60, 60, 1000}, {75, 75, 1000}, {50, 10, 200}};
    for (const Case& c : cases) {
        SetHeadlessRefreshRate(c.hz);
        OpenWindowed();
        ASSERT_EQ(Step(), 1);
        uint64_t total = 0;
        uint32_t period = 1000 / c.hz;
        for (int i = 0; i < c.frames; i++) {
            uint64_t before = SleptMilliseconds();
            ASSERT_EQ(IdleStep(), 1) << c.hz;
            uint64_t slept = SleptMilliseconds() - before;
            EXPECT_GE(slept, period) << c.hz << " Hz, frame " << i;
            EXPECT_LE(slept, period + 1) << c.hz << " Hz, frame " << i;
            total += slept;
            AdvanceSimulatedClock(static_cast<DWORD>(slept));
        }
        EXPECT_EQ(total, c.total) << c.hz;
        SendMessageA(MainWindow, WM_CLOSE, 0, 0);
    }
}

// The period counts from the start of a frame: a frame that renders for 10 ms waits the other
// 6.7 ms, one that renders for longer than the period is followed by the next at once.
TEST_F(DisplayTest, TheWaitIsWhatTheFrameLeftOfThePeriod)
{
    SetHeadlessRefreshRate(60);
    OpenWindowed();
    ASSERT_EQ(Step(), 1);
    struct Case {
        FrameCallback frame;
        uint64_t least, most; // what 30 frames sleep
    } cases[] = {
        {[] { AdvanceSimulatedClock(30); return 1; }, 0, 0},
        {[] { AdvanceSimulatedClock(10); return 1; }, 30 * 1000 / 60 - 30 * 10 - 2, 30 * 1000 / 60 - 30 * 10 + 2},
    };
    // One step, with the clock moved on by what it slept; what it slept.
    auto pacedStep = [] {
        uint64_t before = SleptMilliseconds();
        EXPECT_EQ(IdleStep(), 1);
        uint64_t slept = SleptMilliseconds() - before;
        AdvanceSimulatedClock(static_cast<DWORD>(slept));
        return slept;
    };
    for (const Case& c : cases) {
        SetFrameCallback(c.frame);
        pacedStep();
        pacedStep();
        uint64_t total = 0;
        for (int i = 0; i < 30; i++) {
            uint64_t slept = pacedStep();
            EXPECT_LE(slept, 8u) << i;
            total += slept;
        }
        EXPECT_GE(total, c.least);
        EXPECT_LE(total, c.most);
    }
}

TEST_F(DisplayTest, ALateFrameIsNotMadeUpForAndNoRefreshMeansNoWait)
{
    SetHeadlessRefreshRate(60);
    OpenWindowed();
    ASSERT_EQ(Step(), 1);
    // A frame that took long is followed by one at once, then the pace goes on from there:
    // no burst of frames to catch up.
    AdvanceSimulatedClock(100);
    uint64_t before = SleptMilliseconds();
    ASSERT_EQ(IdleStep(), 1);
    EXPECT_EQ(SleptMilliseconds(), before);
    ASSERT_EQ(Step(1), 1);
    EXPECT_EQ(SleptMilliseconds() - before, 16u);
    SendMessageA(MainWindow, WM_CLOSE, 0, 0);

    SetHeadlessRefreshRate(0);
    OpenWindowed();
    before = SleptMilliseconds();
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(Step(1), 1);
    }
    EXPECT_EQ(SleptMilliseconds(), before);
}

TEST_F(DisplayTest, LostSurfacesCostOneFrame)
{
    OpenFullScreen(640, 480, 32);
    ASSERT_EQ(Step(), 1);
    DDMarkSurfacesLost();
    int frames = FramesLogged();
    EXPECT_EQ(Step(), 0);
    EXPECT_EQ(FramesLogged(), frames);
    EXPECT_EQ(GetBackBuffer()->IsLost(), DD_OK);
    EXPECT_EQ(GetPrimarySurface()->IsLost(), DD_OK);
    EXPECT_EQ(Step(), 1);
    // Leaving the foreground loses an exclusive display's surfaces.
    SendMessageA(MainWindow, WM_NCACTIVATE, FALSE, 0);
    EXPECT_EQ(GetPrimarySurface()->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(Step(), 0);
    EXPECT_EQ(Step(), 1);
}

// The back buffer's picture as the present step shows it: pattern values through the format.
uint32_t ShownPixel(int x, int y, const DDPIXELFORMAT& f, const PALETTEENTRY* palette)
{
    uint32_t v = PatternValue(x, y, static_cast<int>(f.dwRGBBitCount));
    if (f.dwRGBBitCount == 8) {
        const PALETTEENTRY& e = palette[v];
        return (static_cast<uint32_t>(e.peRed) << 16) | (static_cast<uint32_t>(e.peGreen) << 8) | e.peBlue;
    }
    PresentImage one{reinterpret_cast<const uint8_t*>(&v), 1, 1, 4, static_cast<int>(f.dwRGBBitCount),
                     f.dwRBitMask, f.dwGBitMask, f.dwBBitMask, nullptr};
    uint32_t out = 0;
    ConvertToXrgbReference(&one, nullptr, &out, 1);
    return out;
}

TEST_F(DisplayTest, FramesReachTheScreenInEveryDepth)
{
    for (int depth : {8, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        SetHeadlessDesktop(40, 30, 32, nullptr); // the desktop's size is one of the modes
        OpenFullScreen(40, 30, depth);
        ASSERT_EQ(Step(), 1);
        DDSURFACEDESC* desc = GetBackBufferDesc();
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(desc->ddpfPixelFormat.dwRGBBitCount, static_cast<DWORD>(depth));
        int w = 0, h = 0;
        const uint32_t* screen = HeadlessWindowPixels(MainWindow, &w, &h);
        ASSERT_NE(screen, nullptr);
        ASSERT_EQ(w, 40);
        ASSERT_EQ(h, 30);
        int wrong = 0;
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                wrong += screen[y * w + x] != ShownPixel(x, y, desc->ddpfPixelFormat, DisplayPalette());
            }
        }
        EXPECT_EQ(wrong, 0);
        SendMessageA(MainWindow, WM_CLOSE, 0, 0);
        ResetDisplayFramework(nullptr);
        SetFrameCallback(LoggedFrame);
    }
}

TEST_F(DisplayTest, AWindowedCopyIsCutToTheWorkArea)
{
    RECT work{0, 20, 1024, 700};
    SetHeadlessDesktop(1024, 768, 32, &work);
    // The window hangs over the work area's top and bottom edges.
    OpenWindowed(50, 40, 300, 0);
    ASSERT_EQ(Step(), 1);
    const DDPIXELFORMAT& f = GetBackBufferDesc()->ddpfPixelFormat;
    int w = 0, h = 0;
    const uint32_t* screen = HeadlessWindowPixels(MainWindow, &w, &h);
    ASSERT_NE(screen, nullptr);
    // Rows above the work area are not drawn; the first row drawn is row 20 of the picture.
    EXPECT_EQ(screen[0], 0u);
    EXPECT_EQ(screen[19 * w + 5], 0u);
    EXPECT_EQ(screen[20 * w + 5], ShownPixel(5, 20, f, nullptr));
    EXPECT_EQ(screen[39 * w + 49], ShownPixel(49, 39, f, nullptr));
    SendMessageA(MainWindow, WM_CLOSE, 0, 0);

    // A preview or a hack in a host window that covers the panels is shown whole.
    SetHeadlessHostSize(64, 48);
    ASSERT_EQ(CreateMainWindow(0, 0, 64, 48, 16, WINDOW_MODE_WINDOWED, WindowFromNativeId(77)), 1);
    ASSERT_EQ(Step(), 1);
    screen = HeadlessWindowPixels(MainWindow, &w, &h);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen[5], ShownPixel(5, 0, GetBackBufferDesc()->ddpfPixelFormat, nullptr));
}

TEST_F(DisplayTest, TwoRequestsBeforeAFrameGiveTwoScreenshotsOnTwoFrames)
{
    testing_support::ScratchDir dir;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    OpenWindowed(20, 10);
    RequestScreenshot();
    RequestScreenshot();
    ASSERT_EQ(Step(), 1);
    ASSERT_EQ(Step(), 1);
    ASSERT_EQ(Step(), 1);
    WaitForScreenshots();
    EXPECT_EQ(access("SShot1.bmp", F_OK), 0);
    EXPECT_EQ(access("SShot2.bmp", F_OK), 0);
    EXPECT_NE(access("SShot3.bmp", F_OK), 0);
    // More than sixteen in a run still work: a finished worker gives its slot back.
    for (int i = 0; i < 18; i++) {
        RequestScreenshot();
        ASSERT_EQ(Step(), 1);
        WaitForScreenshots();
    }
    EXPECT_EQ(access("SShot20.bmp", F_OK), 0);
    ASSERT_EQ(chdir(old), 0);
}

// Holds the back buffer's lock inside the screenshot worker until the gate opens.
std::atomic<bool> gateOpen{false};
std::atomic<bool> workerInCopy{false};
std::atomic<bool> copyDone{false};
void HoldingAccessHook(IDirectDrawSurface* surface)
{
    if (surface == GetBackBuffer() && GetCurrentThreadId() != static_cast<DWORD>(getpid())) {
        workerInCopy = true;
        while (!gateOpen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        copyDone = true;
    }
}

TEST_F(DisplayTest, ATeardownWaitsForAScreenshotCopyInProgress)
{
    testing_support::ScratchDir dir;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // Frames running, and frames stopped by a move (which does not take the lock itself).
    const UINT starters[] = {WM_NULL, WM_ENTERSIZEMOVE};
    for (UINT starter : starters) {
        SCOPED_TRACE(starter);
        OpenWindowed(20, 10);
        ASSERT_EQ(Step(), 1);
        gateOpen = false;
        workerInCopy = false;
        copyDone = false;
        DDSetSurfaceHooks(HoldingAccessHook, nullptr);
        RequestScreenshot();
        ASSERT_EQ(Step(), 1);
        while (!workerInCopy) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::thread opener([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            gateOpen = true;
        });
        scene.events.clear();
        if (starter == WM_ENTERSIZEMOVE) {
            SendMessageA(MainWindow, WM_ENTERSIZEMOVE, 0, 0);
        } else {
            TearDownSurfaces();
        }
        EXPECT_TRUE(copyDone); // the scene ended only after the copy
        ASSERT_FALSE(scene.events.empty());
        EXPECT_EQ(scene.events.front(), "end");
        opener.join();
        DDSetSurfaceHooks(nullptr, nullptr);
        WaitForScreenshots();
        SendMessageA(MainWindow, WM_CLOSE, 0, 0);
    }
    ASSERT_EQ(chdir(old), 0);
}

} // namespace
