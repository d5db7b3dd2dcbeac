// Every way out of a password-protected full-screen run, through the real message path on the
// headless backend: keys and pointer moves in as the keyboard and mouse give them (key messages
// and the DirectInput key table both), the program's own message loop, the quit dialog and the
// password prompt, and the run's end (or not) out. The prompt is answered through its hook; the
// cases that need PAM's answer run in a child under pam_wrapper.
#include "game/game_fixture.h"
#include "pam_wrapper.h"

#include "gui/gui.h"
#include "platform/password/password.h"
#include "platform/registry/registry.h"
#include "resources/resources.h"
#include "shell/shell_local.h"

#include <SDL2/SDL_scancode.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What the user types into each prompt in turn (Escape when the script has run out): text, then
// "\r" for Return or "\x1b" for Escape.
struct PromptScript {
    std::vector<std::string> answers;
    int prompts = 0;     // prompts that came up
    bool answered = false; // the current prompt has had its keys
    int waits = 0;
};
PromptScript prompt;

int ScancodeOf(UINT vk)
{
    if (vk >= 'A' && vk <= 'Z') {
        return SDL_SCANCODE_A + static_cast<int>(vk - 'A');
    }
    if (vk >= '1' && vk <= '9') {
        return SDL_SCANCODE_1 + static_cast<int>(vk - '1');
    }
    switch (vk) {
    case '0': return SDL_SCANCODE_0;
    case VK_SPACE: return SDL_SCANCODE_SPACE;
    case VK_RETURN: return SDL_SCANCODE_RETURN;
    case VK_ESCAPE: return SDL_SCANCODE_ESCAPE;
    case VK_F10: return SDL_SCANCODE_F10;
    default: return SDL_SCANCODE_UNKNOWN;
    }
}

// A key going down or up, as the keyboard tells both the window and the DirectInput device.
void KeyEvent(UINT vk, bool down)
{
    InjectKeyEvent(vk, down ? TRUE : FALSE);
    SetHeadlessKey(ScancodeOf(vk), down ? TRUE : FALSE);
}

UINT VirtualKeyOf(char c)
{
    if (c >= 'a' && c <= 'z') {
        return static_cast<UINT>(c - 'a' + 'A');
    }
    if (c == '\r') {
        return VK_RETURN;
    }
    if (c == '\x1b') {
        return VK_ESCAPE;
    }
    return static_cast<UINT>(c); // digits and space are their own virtual keys
}

void AnswerPrompt(HWND)
{
    AdvanceSimulatedClock(10);
    if (prompt.answered) {
        // A prompt that never ends would hang the test.
        if (++prompt.waits > 3000) {
            KeyEvent(VK_ESCAPE, true);
            KeyEvent(VK_ESCAPE, false);
        }
        return;
    }
    prompt.answered = true;
    prompt.waits = 0;
    size_t index = static_cast<size_t>(prompt.prompts++);
    std::string keys = index < prompt.answers.size() ? prompt.answers[index] : "\x1b";
    // The finger leaves the key that brought the prompt up before it types.
    for (UINT vk : {VK_RETURN, VK_ESCAPE}) {
        if (GetKeyState(static_cast<int>(vk)) & 0x8000) {
            KeyEvent(vk, false);
        }
    }
    for (size_t i = 0; i < keys.size(); i++) {
        // The last key (Return or Escape) stays down while the prompt ends, as a finger does.
        KeyEvent(VirtualKeyOf(keys[i]), true);
        if (i + 1 < keys.size()) {
            KeyEvent(VirtualKeyOf(keys[i]), false);
        }
    }
}

class GateTest : public game_testing::HeadlessGameTest {
protected:
    void SetUp() override
    {
        HeadlessGameTest::SetUp();
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadConfig = old != nullptr;
        savedConfig = old ? old : "";
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        ASSERT_EQ(SavePasswordOption(1), 1);
        Options.s = 1;
        GameHooks hooks = {RequestClose, GuiStart, GuiShutdown, GuiDrawAll, [] {
                               GuiOpenDialog(ProgramInstance(), MAKEINTRESOURCEA(IDD_QUIT), nullptr, QuitDialogProc);
                           }};
        SetGameHooks(&hooks);
        prompt = PromptScript{};
        SetPasswordPromptHook(AnswerPrompt);
        SetDataDirectory(WriteSmallWorld().c_str());
        ASSERT_EQ(CreateMainWindow(0, 0, 640, 480, 32, WINDOW_MODE_FULLSCREEN, nullptr), 1);
        PreparePasswordCheck();
        ASSERT_EQ(PasswordCheckActive(), 1);
        Run(4);
    }

    void TearDown() override
    {
        SetPasswordPromptHook(nullptr);
        ReleasePasswordCheck();
        HeadlessGameTest::TearDown();
        if (hadConfig) {
            setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }

    // Passes of the program's message loop, a frame's time apart, until it ends; false once it
    // has ended.
    bool Run(int passes = 3)
    {
        for (int i = 0; i < passes && running; i++) {
            AdvanceSimulatedClock(50);
            prompt.answered = false;
            running = RunMessageLoopStep(&exitCode) != 0;
        }
        return running;
    }

    void Tap(UINT vk)
    {
        KeyEvent(vk, true);
        Run();
        KeyEvent(vk, false);
        Run();
    }

    // The run goes on with the flight: the window is there, the demo flies and frames are drawn.
    void ExpectFlightGoesOn(const char* what)
    {
        uint32_t frames = FrameCount();
        EXPECT_TRUE(Run()) << what;
        EXPECT_TRUE(IsWindow(MainWindow)) << what;
        EXPECT_GT(FrameCount(), frames) << what;
        EXPECT_EQ(GuiOpenCount(), 0) << what;
        EXPECT_EQ(DemoMode, 1) << what;
    }

    testing_support::ScratchDir config;
    std::string savedConfig;
    bool hadConfig = false;
    bool running = true;
    int exitCode = -1;
};

} // namespace

TEST_F(GateTest, EscapeEscapeReturnAsksForThePassword)
{
    Tap(VK_ESCAPE);
    EXPECT_EQ(DemoMode, 0) << "the first Escape leaves the demo";
    Tap(VK_ESCAPE);
    EXPECT_EQ(GuiOpenCount(), 1) << "the second opens the quit dialog";
    EXPECT_EQ(prompt.prompts, 0);
    Tap(VK_RETURN); // "Yes"
    EXPECT_EQ(prompt.prompts, 1);
    ExpectFlightGoesOn("Escape on the prompt");
    Run(10);
    EXPECT_EQ(prompt.prompts, 1) << "the Escape that ended the prompt reaches nothing after it";
}

TEST_F(GateTest, EscapeOnThePromptThenReturnAsksAgain)
{
    Tap('X');
    EXPECT_EQ(prompt.prompts, 1);
    KeyEvent(VK_ESCAPE, false); // the finger leaves the Escape that cancelled the prompt
    ExpectFlightGoesOn("after the prompt");
    Tap(VK_RETURN);
    EXPECT_EQ(prompt.prompts, 2) << "the demo is still on: the next key asks again";
    KeyEvent(VK_ESCAPE, false);
    ExpectFlightGoesOn("after the second prompt");
}

TEST_F(GateTest, EscapeDismissesTheQuitDialogAndItStaysClosed)
{
    Tap(VK_ESCAPE);
    Tap(VK_ESCAPE);
    ASSERT_EQ(GuiOpenCount(), 1);
    KeyEvent(VK_ESCAPE, true);
    Run();
    EXPECT_EQ(GuiOpenCount(), 0) << "its press closes it";
    Run(3);
    KeyEvent(VK_ESCAPE, false);
    Run(5);
    EXPECT_EQ(GuiOpenCount(), 0) << "its release does not open it again";
    EXPECT_EQ(prompt.prompts, 0);
    // And F10, released, opens it once.
    Tap(VK_F10);
    EXPECT_EQ(GuiOpenCount(), 1);
}

// The window manager's close (its button or Alt+F4) and the pointer are ways out like the keys.
TEST_F(GateTest, AWindowManagerCloseAndAPointerMoveAskForThePassword)
{
    PostMessageA(MainWindow, WM_CLOSE, 0, 0);
    Run();
    EXPECT_EQ(prompt.prompts, 1);
    KeyEvent(VK_ESCAPE, false);
    ExpectFlightGoesOn("after the window manager's close");
    InjectMouseMove(1, 1);
    Run();
    EXPECT_EQ(prompt.prompts, 1) << "a pixel is no move";
    InjectMouseMove(21, 1);
    Run();
    EXPECT_EQ(prompt.prompts, 2);
    KeyEvent(VK_ESCAPE, false);
    ExpectFlightGoesOn("after the pointer's wake");
}

// ---- Under pam_wrapper: the answers of PAM ------------------------------------------------

TEST(PasswordGate, PamAnswersThroughTheWholeRun)
{
    testing_support::ScratchDir scratch;
    testing_support::PamWrapper pam;
    std::string why;
    if (!pam.Prepare(scratch, &why)) {
        GTEST_SKIP() << why;
    }
    std::string out;
    EXPECT_TRUE(testing_support::RunDisabledTestsUnderPam(pam, "GateTest.DISABLED_*", "", 2, &out)) << out;
}

TEST_F(GateTest, DISABLED_ARefusedPasswordReturnsToTheFlightAndTheNextKeyAsksAgain)
{
    prompt.answers = {"wrong\r", std::string(testing_support::PAM_SECRET) + "\r"};
    Tap('X');
    EXPECT_EQ(prompt.prompts, 1);
    KeyEvent(VK_RETURN, false);
    ExpectFlightGoesOn("after the refusal");
    Run(10);
    EXPECT_EQ(prompt.prompts, 1) << "the prompt does not come back by itself";
    Tap('X');
    EXPECT_EQ(prompt.prompts, 2);
    EXPECT_FALSE(running) << "the right password ends the run";
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(IsWindow(MainWindow));
}

TEST_F(GateTest, DISABLED_TheRightPasswordAfterEscapeEscapeReturnCloses)
{
    prompt.answers = {std::string(testing_support::PAM_SECRET) + "\r"};
    Tap(VK_ESCAPE);
    Tap(VK_ESCAPE);
    KeyEvent(VK_RETURN, true);
    Run();
    EXPECT_EQ(prompt.prompts, 1);
    Run();
    EXPECT_FALSE(running);
    EXPECT_EQ(exitCode, 0);
}
