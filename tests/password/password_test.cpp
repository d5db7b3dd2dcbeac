// The screen-saver password over PAM, through pam_wrapper and its pam_matrix module: the test
// runs itself again with the wrapper preloaded, a service "kelvo" of its own and a password
// database that knows the user running the test. The child's half is a disabled test that only
// that run enables.
#include "platform/password/password.h"

#include "pam_wrapper.h"
#include "platform/win/win.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

using testing_support::PAM_SECRET;
using testing_support::ScratchDir;

namespace {

// What the child's user types once the prompt waits: characters (\b is Backspace), then Return
// or Escape; the simulated clock moves on while the prompt waits.
struct Typing {
    std::string text;
    bool submit = true;
    bool typed = false;
    int waits = 0;
};
Typing typing;

void TypeWhenAsked(HWND window)
{
    AdvanceSimulatedClock(10);
    typing.waits++;
    if (typing.typed) {
        return;
    }
    typing.typed = true;
    // A key that was already down when the prompt came up repeats: it must not type.
    PostMessageA(window, WM_KEYDOWN, 'Q', static_cast<LPARAM>(KF_REPEAT_BIT | 1));
    for (char c : typing.text) {
        if (c == '\b') {
            PostMessageA(window, WM_KEYDOWN, VK_BACK, 0);
        } else {
            PostMessageA(window, WM_CHAR, static_cast<unsigned char>(c), 0);
        }
    }
    PostMessageA(window, WM_KEYDOWN, typing.submit ? VK_RETURN : VK_ESCAPE, 0);
}

// Ink (the prompt's light grey) in a band of rows of the window's last picture.
size_t InkIn(const uint32_t* pixels, int width, int top, int bottom)
{
    size_t ink = 0;
    for (int y = top; y < bottom; y++) {
        for (int x = 0; x < width; x++) {
            ink += (pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] & 0xFFFFFF) ==
                   0xE0E0E0;
        }
    }
    return ink;
}

class PamWrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!pam.Prepare(scratch, &why)) {
            GTEST_SKIP() << why;
        }
    }

    ScratchDir scratch;
    testing_support::PamWrapper pam;
};

} // namespace

TEST_F(PamWrapperTest, TheRightPasswordIsAcceptedAndOthersRefused)
{
    struct Case {
        const char* typed;
        bool submit;
        bool want;
    };
    const Case cases[] = {
        {PAM_SECRET, true, true},
        {"c0rrect horsf\be", true, true},
        {"c0rrect hors", true, false},
        {"", true, false},
        {PAM_SECRET, false, false}, // Escape cancels whatever was typed
    };
    for (const Case& c : cases) {
        std::string out;
        std::string variables = std::string("KELVO_TYPED='") + c.typed + "' KELVO_SUBMIT=" + (c.submit ? "1" : "0") +
                                " KELVO_WANT=" + (c.want ? "1" : "0");
        EXPECT_TRUE(testing_support::RunDisabledTestsUnderPam(pam, "PamChild.DISABLED_*", variables, 1, &out))
            << c.typed << "\n"
            << out;
    }
}

// The child's half: the prompt in a headless window, fed the keys the parent chose, answered by
// PAM through the wrapper.
TEST(PamChild, DISABLED_PromptAsksPam)
{
    const char* typed = std::getenv("KELVO_TYPED");
    ASSERT_NE(typed, nullptr);
    bool submit = std::strcmp(std::getenv("KELVO_SUBMIT"), "1") == 0;
    bool want = std::strcmp(std::getenv("KELVO_WANT"), "1") == 0;
    ShutDownWindowSystem();
    ASSERT_TRUE(SelectWindowBackend(WINDOW_BACKEND_HEADLESS));
    UseSimulatedClock(TRUE, 1000);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "PromptHost";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "PromptHost", "Kelvo", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // Typed before the prompt came up, and held down since: neither reaches the password.
    PostMessageA(window, WM_CHAR, 'z', 0);
    InjectKeyEvent('Q', TRUE);
    typing.text = typed;
    typing.submit = submit;
    SetPasswordPromptHook(TypeWhenAsked);
    DWORD before = GetTickCount();
    EXPECT_EQ(VerifyScreenSavePwd(window) != 0, want);
    DWORD waited = GetTickCount() - before;
    SetPasswordPromptHook(nullptr);
    EXPECT_EQ(CheckUserPassword(PAM_SECRET), 1);
    EXPECT_EQ(CheckUserPassword("wrong"), 0);

    int w = 0;
    int h = 0;
    const uint32_t* pixels = HeadlessWindowPixels(window, &w, &h);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, 640);
    // The box shows one 12 x 12 dot per character left after Backspace, never the characters;
    // after a refusal it is empty and "Wrong password" stands under it for a moment.
    size_t length = 0;
    for (const char* p = typed; *p; p++) {
        length = *p == '\b' ? (length ? length - 1 : 0) : length + 1;
    }
    bool refused = submit && !want;
    EXPECT_EQ(InkIn(pixels, w, h / 2, h / 2 + 42), refused ? 0 : length * 144);
    size_t line = InkIn(pixels, w, h / 2 + 42, h / 2 + 42 + 18 + 24);
    if (refused) {
        EXPECT_GE(line, 13u * 8 * 9) << "thirteen letters of at least eight 3 x 3 dots";
        EXPECT_GE(waited, 1500u);
    } else {
        EXPECT_EQ(line, 0u);
        EXPECT_LT(waited, 1000u);
    }
    DestroyWindow(window);
    ShutDownWindowSystem();
}

// The prompt watches the stop mark the message loop does: a SIGTERM ends it at once, in a child
// of its own (the mark stays for the life of the process). Were the prompt deaf to it, the
// child would end only by the stop deadline, without finishing its test.
TEST(Password, AStopSignalEndsThePromptAtOnce)
{
    testing_support::CommandResult r = testing_support::RunCommand(
        "'" + testing_support::SelfPath() + "' --gtest_also_run_disabled_tests --gtest_filter='StopChild.*' 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

TEST(StopChild, DISABLED_PromptEndsOnSigterm)
{
    ShutDownWindowSystem();
    ASSERT_TRUE(SelectWindowBackend(WINDOW_BACKEND_HEADLESS));
    UseSimulatedClock(TRUE, 1000);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "PromptHost";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "PromptHost", "Kelvo", WS_POPUP | WS_VISIBLE, 0, 0, 320, 240, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    CatchStopSignals();
    SetPasswordPromptHook([](HWND) { std::raise(SIGTERM); });
    EXPECT_EQ(VerifyScreenSavePwd(window), FALSE);
    EXPECT_EQ(StopSignalled(), TRUE);
    SetPasswordPromptHook(nullptr);
    DestroyWindow(window);
    ShutDownWindowSystem();
}

TEST(Password, TheChangeTextNamesTheLoginPassword)
{
    EXPECT_NE(std::strstr(PasswordChangeText(), "login password"), nullptr);
}

TEST(Password, ThePromptCancelsWithoutAWindow)
{
    EXPECT_EQ(VerifyScreenSavePwd(nullptr), FALSE);
    EXPECT_EQ(CheckUserPassword(nullptr), 0);
}
