// The close request and the password check of a run, on a main window whose scene callbacks
// only log what happens to them.
#include "shell_fixture.h"

#include "platform/password/password.h"

using namespace shell_test;

namespace {

std::vector<std::string> events;

int LogStart()
{
    events.push_back("start");
    return 1;
}

void LogEnd()
{
    events.push_back("end");
}

int CountClosePosts()
{
    int n = 0;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_PAINT) {
            ValidateRect(m.hwnd, nullptr);
        }
        n += m.hwnd == MainWindow && m.message == WM_CLOSE;
    }
    return n;
}

// The prompt's user: cancels with Escape as soon as it waits, and counts the prompts.
int prompts = 0;

void CancelPrompt(HWND window)
{
    prompts++;
    PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
}

class CloseTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        events.clear();
        prompts = 0;
        SetSceneStartCallback(LogStart);
        SetSceneEndCallback(LogEnd);
        SetPasswordPromptHook(CancelPrompt);
    }

    void TearDown() override
    {
        SetPasswordPromptHook(nullptr);
        ReleasePasswordCheck();
        ShellTest::TearDown();
    }

    void OpenFullScreen()
    {
        ASSERT_EQ(CreateMainWindow(0, 0, 640, 480, 16, WINDOW_MODE_FULLSCREEN, nullptr), 1);
        CountClosePosts();
        events.clear();
    }

    void OpenPreview()
    {
        SetHeadlessHostSize(200, 150);
        HWND host = WindowFromNativeId(77);
        ASSERT_NE(host, nullptr);
        ASSERT_EQ(CreateMainWindow(0, 0, 200, 150, 16, WINDOW_MODE_WINDOWED, host), 1);
        CountClosePosts();
        events.clear();
    }

    void SetPasswordOption(const char* type, const std::string& bytes)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        DWORD t = std::string(type) == "sz" ? REG_SZ : REG_DWORD;
        ASSERT_EQ(RegSetValueExA(key, "ScreenSaveUsePassword", 0, t, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

} // namespace

TEST_F(CloseTest, WithoutAPasswordTheRunClosesOnceAfterItsTeardown)
{
    OpenFullScreen();
    PreparePasswordCheck();
    EXPECT_EQ(PasswordCheckActive(), 0);
    RequestClose();
    RequestClose();
    EXPECT_TRUE(events.empty()) << "nothing happens inside the frame that asked";
    EXPECT_EQ(RunPendingCloseRequest(), 1);
    EXPECT_EQ(events, std::vector<std::string>{"end"});
    EXPECT_EQ(CountClosePosts(), 1);
    RequestClose();
    EXPECT_EQ(RunPendingCloseRequest(), 0) << "the window is already closing";
    EXPECT_EQ(CountClosePosts(), 0);
    ReleasePasswordCheck();
}

TEST_F(CloseTest, TheDesktopOptionDecidesWhetherThePasswordIsAsked)
{
    OpenFullScreen();
    struct Case {
        const char* type;
        std::string bytes;
        int want;
    };
    const Case cases[] = {
        {"dword", std::string("\0\0\0\0", 4), 0},
        {"dword", std::string("\1\0\0\0", 4), 1},
        {"sz", std::string("1\0", 2), 1},
        {"sz", std::string("0\0", 2), 0}, // a string of digits is its number, never its bytes
        {"sz", std::string("10\0", 3), 1},
        {"sz", std::string("", 0), 0},
        {"sz", std::string("yes\0", 4), 0},       // not a number: refused, so no password
        {"sz", std::string("12345678", 8), 0},    // not terminated
        {"dword", std::string("\0\0\0\1", 4), 1}, // a number's own bytes, high byte set
    };
    for (const Case& c : cases) {
        SetPasswordOption(c.type, c.bytes);
        PreparePasswordCheck();
        EXPECT_EQ(PasswordCheckActive(), c.want) << c.type << " " << c.bytes.size();
    }
}

TEST_F(CloseTest, ARefusedOrCancelledPasswordRebuildsTheSceneAndGoesOn)
{
    OpenFullScreen();
    SetPasswordOption("dword", std::string("\1\0\0\0", 4));
    PreparePasswordCheck();
    ASSERT_EQ(PasswordCheckActive(), 1);
    for (int round = 0; round < 2; round++) {
        events.clear();
        // The user cancels the prompt (PAM's answers are tested through pam_wrapper), twice.
        RequestClose();
        EXPECT_EQ(RunPendingCloseRequest(), 1);
        EXPECT_EQ(prompts, round + 1);
        EXPECT_EQ(events, (std::vector<std::string>{"end", "start"})) << round;
        EXPECT_EQ(CountClosePosts(), 0) << round;
        EXPECT_TRUE(IsWindow(MainWindow));
    }
}

// With the password on, WM_CLOSE (the quit dialog's "Yes", the window manager's close, a failed
// rebuild) does not close the window: it asks for the password, as a key would.
TEST_F(CloseTest, WithThePasswordOnAWindowCloseAsksForItFirst)
{
    OpenFullScreen();
    SetPasswordOption("dword", std::string("\1\0\0\0", 4));
    PreparePasswordCheck();
    PostMessageA(MainWindow, WM_CLOSE, 0, 0);
    PostMessageA(MainWindow, WM_CLOSE, 0, 0);
    DispatchMessages();
    EXPECT_TRUE(IsWindow(MainWindow));
    EXPECT_TRUE(events.empty()) << "asked for, not carried out inside the message";
    EXPECT_EQ(RunPendingCloseRequest(), 1);
    EXPECT_EQ(RunPendingCloseRequest(), 0) << "the two closes asked once";
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(events, (std::vector<std::string>{"end", "start"}));
    EXPECT_TRUE(IsWindow(MainWindow));
    // Without the password WM_CLOSE closes at once.
    ReleasePasswordCheck();
    SendMessageA(MainWindow, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(MainWindow));
}

// The rebuild restarts the frame clock under counts that are still the old run's: the first
// frame after it counts the ticks since the restart rather than four billion of them.
TEST_F(CloseTest, TheFirstFrameAfterARebuildCountsNoTicks)
{
    OpenFullScreen();
    SetPasswordOption("dword", std::string("\1\0\0\0", 4));
    PreparePasswordCheck();
    StepFrameClock(Clock.startTime + 60000);
    ASSERT_EQ(Clock.count20Hz, 1200u);
    AdvanceSimulatedClock(5000);
    RequestClose();
    ASSERT_EQ(RunPendingCloseRequest(), 1);
    ASSERT_EQ(events, (std::vector<std::string>{"end", "start"}));
    StepFrameClock(GetTickCount() + 120);
    EXPECT_EQ(Clock.delta20Hz, 2u);
    EXPECT_EQ(Clock.secondsDelta, 0u);
}

TEST_F(CloseTest, APreviewNeverClosesOnARequest)
{
    SetPasswordOption("dword", std::string("\1\0\0\0", 4));
    OpenPreview();
    PreparePasswordCheck();
    EXPECT_EQ(PasswordCheckActive(), 0) << "previews ask for no password";
    RequestClose();
    EXPECT_EQ(RunPendingCloseRequest(), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"end", "start"}));
    EXPECT_EQ(CountClosePosts(), 0);
}
