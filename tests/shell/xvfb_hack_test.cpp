// The program as a screen-saver hack: drawing into a window that another program (the test,
// standing for the host) made, through -window-id, XSCREENSAVER_WINDOW and -root. Skipped
// when Xvfb is missing.
#include "xvfb_fixture.h"

using namespace shell_test;

namespace {

using XvfbHackTest = XvfbProgramTest;

// What a host's hack must leave alone: the test's own window keeps the keyboard focus, the
// pointer can be grabbed (nobody holds it), and no client listens to the host window's input.
void ExpectHostInputUntouched(Display* x, Window host, Window focus)
{
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(x, &focused, &revert);
    EXPECT_EQ(focused, focus);
    EXPECT_EQ(XGrabPointer(x, host, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime),
              GrabSuccess);
    XUngrabPointer(x, CurrentTime);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(x, host, &attributes));
    const long input = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       EnterWindowMask | LeaveWindowMask | FocusChangeMask;
    EXPECT_EQ(attributes.all_event_masks & input, 0) << std::hex << attributes.all_event_masks;
    XSync(x, False);
}

} // namespace

TEST_F(XvfbHackTest, AWindowIdRunDrawsFullSizeFollowsAResizeTakesNoInputAndEndsOnSigterm)
{
    Window focus = MakeWindow(600, 440, 20, 20);
    XSetInputFocus(x, focus, RevertToParent, CurrentTime);
    Window host = MakeWindow(10, 10, 200, 150);
    Started& run = Start("-window-id " + Hex(host));
    ASSERT_TRUE(WaitForPicture(host, 0, 0, 200, 150)) << testing_support::ReadFile(run.output);
    // Full size: the far corner is drawn too.
    EXPECT_TRUE(WaitForPicture(host, 150, 110, 50, 40));
    ExpectHostInputUntouched(x, host, focus);

    XResizeWindow(x, host, 320, 240);
    XSync(x, False);
    EXPECT_TRUE(WaitForPicture(host, 240, 180, 80, 60)) << "the grown part of the window";

    std::string output;
    ExpectSigtermEndsTheRun(run, &output);
    EXPECT_EQ(output, "");
    ExpectHostInputUntouched(x, host, focus);
}

TEST_F(XvfbHackTest, AHostWindowThatGoesAwayEndsTheRunQuietly)
{
    // Each way a host names its window.
    struct Case {
        const char* what;
        std::string arguments, environment;
    };
    Window hosts[3];
    for (int i = 0; i < 3; i++) {
        hosts[i] = MakeWindow(10 + 210 * i, 40, 160, 120);
    }
    const Case cases[] = {
        {"-window-id", "--window-id " + std::to_string(hosts[0]), ""},
        {"XSCREENSAVER_WINDOW and no switch", "", "XSCREENSAVER_WINDOW=" + Hex(hosts[1])},
        {"--root with XSCREENSAVER_WINDOW", "--root", "XSCREENSAVER_WINDOW=" + Hex(hosts[2])},
    };
    for (int i = 0; i < 3; i++) {
        const Case& c = cases[i];
        Started& run = Start(c.arguments, c.environment);
        ASSERT_TRUE(WaitForPicture(hosts[i], 0, 0, 160, 120)) << c.what << ": " << testing_support::ReadFile(run.output);
        XDestroyWindow(x, hosts[i]);
        XSync(x, False);
        Forget(hosts[i]);
        std::string output;
        EXPECT_EQ(Finish(run, PATIENCE_MS, &output), 0) << c.what;
        EXPECT_EQ(output, "") << c.what << ": no X error text";
    }
}

TEST_F(XvfbHackTest, FpsShowsTheFrameRate)
{
    // A small window, so that the first 60 frames, after which the rate is first shown, come
    // soon.
    Window host = MakeWindow(10, 300, 96, 40);
    Started& run = Start("-window-id " + Hex(host) + " --fps");
    ASSERT_TRUE(WaitForPicture(host, 0, 0, 96, 40)) << testing_support::ReadFile(run.output);
    EXPECT_EQ(CyanIn(host, 0, 0, 80, 20), 0u) << "nothing is counted yet";
    EXPECT_TRUE(WaitUntil([&] { return CyanIn(host, 0, 0, 80, 20) >= 10; }, PATIENCE_MS, 100));
}

TEST_F(XvfbHackTest, RootDrawsOnTheRootWindowWithNoHostToNameOne)
{
    Started& run = Start("-root");
    ASSERT_TRUE(WaitForPicture(DefaultRootWindow(x), 300, 200, 200, 150)) << testing_support::ReadFile(run.output);
    std::string output;
    ExpectSigtermEndsTheRun(run, &output);
    EXPECT_EQ(output, "");
}

TEST_F(XvfbHackTest, AWindowThatIsNotThereFailsWithALine)
{
    for (const char* arguments : {"-window-id 0x7ffffff0", "/p 0x7ffffff0"}) {
        Started& run = Start(arguments);
        std::string output;
        EXPECT_EQ(Finish(run, PATIENCE_MS, &output), 1) << arguments;
        EXPECT_EQ(output, "kelvo: there is no window 0x7ffffff0 to draw into\n") << arguments;
    }
}
