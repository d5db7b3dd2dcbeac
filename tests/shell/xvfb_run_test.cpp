// The program itself, full screen on an X server of the test's own, ended as a user or the
// screen-saver host ends a screen saver. Skipped when Xvfb or xdotool is missing.
#include "xvfb_fixture.h"

using namespace shell_test;

namespace {

using XvfbProgram = XvfbProgramTest;

} // namespace

TEST_F(XvfbProgram, AFullScreenRunEndsOnAMouseMoveOrAKey)
{
    if (!testing_support::HaveProgram("xdotool")) {
        GTEST_SKIP() << "xdotool is not installed";
    }
    struct Case {
        const char* what;
        const char* input; // xdotool's arguments
        bool again;        // given again until the run ends, else once when the run rests
    };
    const Case cases[] = {
        {"mouse", "mousemove 10 10 sleep 0.2 mousemove 200 150", true},
        {"key", "keydown x sleep 0.3 keyup x", true},
        {"one key tap, shorter than a frame", "key --delay 0 x", false},
    };
    Window root = DefaultRootWindow(x);
    for (const Case& c : cases) {
        Xdo("mousemove 320 240");
        Started& run = Start("/s");
        ASSERT_NE(xvfb::WindowNamed(x, "Kelvo"), 0u) << c.what << ": " << testing_support::ReadFile(run.output);
        // The window shows before the world is loaded; the input waits for the first picture.
        ASSERT_TRUE(WaitForPicture(root, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT / 4)) << c.what;
        if (!c.again) {
            ASSERT_TRUE(WaitUntil([&] { return Idle(run.pid); }, PATIENCE_MS, 5)) << c.what;
        }
        int code = -1;
        bool given = false;
        WaitUntil(
            [&] {
                if (c.again || !given) {
                    given = Xdo(c.input);
                }
                code = Finish(run, 500);
                return run.pid < 0;
            },
            PATIENCE_MS, 0);
        EXPECT_TRUE(given) << c.what << ": xdotool " << c.input;
        EXPECT_EQ(code, 0) << c.what << ": " << testing_support::ReadFile(run.output);
    }
}

TEST_F(XvfbProgram, OneSigtermEndsAFullScreenRunAsAScreenSaverHostEndsIt)
{
    Started& run = Start("/s");
    ASSERT_TRUE(WaitForPicture(DefaultRootWindow(x), 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT / 4))
        << testing_support::ReadFile(run.output);
    ExpectSigtermEndsTheRun(run);
}
