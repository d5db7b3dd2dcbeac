// The program itself, full screen on an X server without a window manager, with real key and
// pointer events (xdotool): every way out of a password-protected run asks for the password
// (pam_wrapper and a PAM service of the test's own answer it), a stop signal ends the run with
// the prompt up, and only real pointer movement wakes a run. Skipped when Xvfb or xdotool is
// missing; the cases that need PAM's answer are skipped where pam_wrapper cannot run.
#include "xvfb_fixture.h"

#include "pam_wrapper.h"
#include "platform/registry/registry.h"
#include "shell/shell_local.h"

#include <cmath>
#include <cstdlib>

using namespace shell_test;

namespace {

constexpr unsigned long PROMPT_BACKGROUND = 0x101820;

class XvfbPasswordTest : public XvfbProgramTest {
protected:
    void SetUp() override
    {
        XvfbProgramTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (!testing_support::HaveProgram("xdotool")) {
            GTEST_SKIP() << "xdotool is not installed";
        }
        // The pointer rests in the middle, where the tests leave it.
        Xdo("mousemove 320 240");
    }

    // Keys pressed one after the other, each held and let go long enough for the run to see
    // both: it reads the keyboard once a frame, and a busy machine gives an idle-priority run
    // few frames. Where a key's effect can be seen, the tests wait for it before the next key.
    void Press(const std::vector<std::string>& keys)
    {
        std::string chain;
        for (const std::string& k : keys) {
            chain += " keydown " + k + " sleep 0.5 keyup " + k + " sleep 0.5";
        }
        Xdo(chain.substr(1));
    }

    // The quit dialog's rectangle in the middle of the screen (186 x 61): how bright it is.
    // The dialog darkens the half of what lies under it.
    double DialogAreaBrightness()
    {
        double sum = 0;
        std::vector<uint32_t> pixels = Pixels(DefaultRootWindow(x), 227, 209, 186, 61);
        for (uint32_t p : pixels) {
            sum += static_cast<double>((p >> 16) + ((p >> 8) & 0xFF) + (p & 0xFF));
        }
        return pixels.empty() ? 0 : sum / static_cast<double>(pixels.size());
    }

    // Escape twice, each once its effect shows: the demo ends, then the quit dialog opens over
    // the still scene. The brightness of the dialog's place without it.
    double OpenTheQuitDialog()
    {
        Press({"Escape"});
        EXPECT_TRUE(WaitUntil([&] { return !DemoLabelShown(); })) << "the first Escape ends the demo";
        // The camera stops with the demo: the scene has settled once two looks a moment apart
        // agree (the clouds still turn a little).
        double without = DialogAreaBrightness();
        EXPECT_TRUE(WaitUntil(
            [&] {
                double before = without;
                without = DialogAreaBrightness();
                return std::abs(without - before) <= before * 0.02;
            },
            PATIENCE_MS, 300))
            << "the scene settles once the demo is left";
        Press({"Escape"});
        EXPECT_TRUE(WaitUntil([&] { return DialogAreaBrightness() < without * 0.8; })) << "the second opens the dialog";
        return without;
    }

    // The option as the configure run saves it, in the run's settings folder.
    void SwitchPasswordOn()
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        std::string saved = old ? old : "";
        setenv("XDG_CONFIG_HOME", scratch.path().c_str(), 1);
        ASSERT_EQ(SavePasswordOption(1), 1);
        if (old) {
            setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }

    // Under pam_wrapper with the test's service; empty (the case skipped) where it cannot run.
    std::string PamEnvironment()
    {
        std::string why;
        if (!pam.Prepare(scratch, &why)) {
            return "";
        }
        return pam.Environment();
    }

    // The prompt fills the screen with its background, which no picture of the world has at
    // three corners.
    bool PromptShown()
    {
        Window root = DefaultRootWindow(x);
        return xvfb::PixelAt(x, root, 4, 4) == PROMPT_BACKGROUND &&
               xvfb::PixelAt(x, root, SCREEN_WIDTH - 5, 4) == PROMPT_BACKGROUND &&
               xvfb::PixelAt(x, root, 4, SCREEN_HEIGHT - 5) == PROMPT_BACKGROUND;
    }

    bool WaitForPrompt() { return WaitUntil([&] { return PromptShown(); }); }

    // The flight: the world's picture on the screen, and the prompt gone.
    bool WaitForFlight()
    {
        return WaitUntil(
            [&] {
                return xvfb::ShowsAPicture(x, DefaultRootWindow(x), 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT / 4) &&
                       !PromptShown();
            },
            PATIENCE_MS, 100);
    }

    Window WindowNamed(const std::string& title) { return xvfb::WindowNamed(x, title); }

    // What a window manager sends when its close button or Alt+F4 is used.
    void CloseAsTheWindowManagerDoes(Window w)
    {
        XEvent e = {};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, w, False, NoEventMask, &e);
        XSync(x, False);
    }

    testing_support::PamWrapper pam;
};

} // namespace

// The check box of the configure run switches the password on for the next full-screen run,
// whose key then asks for it; SIGTERM with the prompt up ends the run at once.
TEST_F(XvfbPasswordTest, TheConfigureRunsCheckBoxMakesTheNextRunAskAndSigtermEndsThePrompt)
{
    Started& configure = Start("/c");
    ASSERT_NE(WindowNamed("Video Resolution Selection..."), 0u) << testing_support::ReadFile(configure.output);
    Xdo("key --delay 100 Tab space Return");
    ASSERT_NE(WindowNamed("About Kelvo..."), 0u);
    Press({"Return"});
    ASSERT_EQ(Finish(configure), 0);

    Started& run = Start("/s");
    ASSERT_TRUE(WaitForFlight()) << testing_support::ReadFile(run.output);
    Press({"x"});
    ASSERT_TRUE(WaitForPrompt());
    ExpectSigtermEndsTheRun(run);
}

TEST_F(XvfbPasswordTest, EscapeEscapeReturnAsksAndTheRightPasswordEndsTheRun)
{
    std::string environment = PamEnvironment();
    if (environment.empty()) {
        GTEST_SKIP() << "pam_wrapper cannot run here";
    }
    SwitchPasswordOn();
    Started& run = Start("/s", environment);
    ASSERT_TRUE(WaitForFlight()) << testing_support::ReadFile(run.output);
    OpenTheQuitDialog();
    Press({"Return"});
    ASSERT_TRUE(WaitForPrompt());
    Xdo(std::string("type --delay 20 '") + testing_support::PAM_SECRET + "'");
    Press({"Return"});
    std::string output;
    EXPECT_EQ(Finish(run, PATIENCE_MS, &output), 0) << output;
}

TEST_F(XvfbPasswordTest, ARefusedPasswordGoesBackToTheFlightAndTheNextKeyAsksAgain)
{
    std::string environment = PamEnvironment();
    if (environment.empty()) {
        GTEST_SKIP() << "pam_wrapper cannot run here";
    }
    SwitchPasswordOn();
    Started& run = Start("/s", environment);
    ASSERT_TRUE(WaitForFlight()) << testing_support::ReadFile(run.output);
    Press({"x"});
    ASSERT_TRUE(WaitForPrompt());
    Xdo("type --delay 20 wrong");
    Press({"Return"});
    ASSERT_TRUE(WaitForFlight()) << "the flight goes on after \"Wrong password\"";
    EXPECT_TRUE(StillRunning(run, 1500));
    EXPECT_FALSE(PromptShown()) << "the prompt does not come back by itself";
    Press({"x"});
    ASSERT_TRUE(WaitForPrompt());
    Xdo(std::string("type --delay 20 '") + testing_support::PAM_SECRET + "'");
    Press({"Return"});
    std::string output;
    EXPECT_EQ(Finish(run, PATIENCE_MS, &output), 0) << output;
}

// Escape on the prompt, and Escape on the quit dialog, each end only what they were pressed
// for; the window manager's close asks as well.
TEST_F(XvfbPasswordTest, EscapesEndOnlyWhatTheyWerePressedForAndAWindowManagerCloseAsks)
{
    SwitchPasswordOn();
    Started& run = Start("/s");
    ASSERT_TRUE(WaitForFlight()) << testing_support::ReadFile(run.output);
    Press({"x"});
    ASSERT_TRUE(WaitForPrompt());
    Press({"Escape"});
    ASSERT_TRUE(WaitForFlight());
    EXPECT_TRUE(StillRunning(run, 1000));
    // The demo flies on: Escape leaves it, Escape opens the quit dialog, Escape closes that, and
    // a Return then has nothing to say "Yes" to.
    EXPECT_TRUE(DemoLabelShown());
    double without = OpenTheQuitDialog();
    Press({"Escape"});
    EXPECT_TRUE(WaitUntil([&] { return DialogAreaBrightness() > without * 0.9; })) << "Escape closes the dialog";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_GT(DialogAreaBrightness(), without * 0.9) << "its release does not open it again";
    Press({"Return"});
    EXPECT_TRUE(StillRunning(run, 1500));
    EXPECT_FALSE(PromptShown());
    Window kelvo = WindowNamed("Kelvo");
    ASSERT_NE(kelvo, 0u);
    CloseAsTheWindowManagerDoes(kelvo);
    ASSERT_TRUE(WaitForPrompt());
    ExpectSigtermEndsTheRun(run);
}

// Without a window manager and without a password: a still pointer keeps the run up, a pointer
// moved a pixel too, and one moved 20 pixels ends it; also at a saved 1024 x 768, which the
// screen shows scaled.
TEST_F(XvfbPasswordTest, OnlyAPointerMovedPastTheThresholdEndsTheRun)
{
    for (uint32_t resolution : {0u, 2u}) {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        std::string saved = old ? old : "";
        setenv("XDG_CONFIG_HOME", scratch.path().c_str(), 1);
        ASSERT_EQ(SaveRegistryValue("Software\\Vostrel\\Config", "Resolution", REG_DWORD, &resolution, 4), 1);
        if (old) {
            setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        Started& run = Start("/s");
        ASSERT_TRUE(WaitForFlight()) << testing_support::ReadFile(run.output);
        // The start-up used to end it within a second; three are plenty to see it stays.
        EXPECT_TRUE(StillRunning(run, 3000)) << resolution;
        Xdo("mousemove_relative 1 0");
        EXPECT_TRUE(StillRunning(run, 1000)) << resolution;
        Xdo("mousemove_relative 20 0");
        EXPECT_EQ(Finish(run), 0) << resolution;
        Xdo("mousemove 320 240");
    }
}
