// Input: the key commands, the DirectInput and key-message paths, and the mouse hook.
#include "game/game_fixture.h"

#include "gui/gui.h"
#include "resources/resources.h"

#include <SDL2/SDL_scancode.h>

#include <cmath>

using game_testing::HeadlessGameTest;
using game_testing::hookLog;

namespace {

class InputTest : public HeadlessGameTest {
protected:
    void SetUp() override
    {
        HeadlessGameTest::SetUp();
        ASSERT_TRUE(Open(WriteSmallWorld()));
        keys = KeyStateTable();
        now = 5000;
    }

    // Sets a key down or up and runs the key commands at a later time.
    void Key(int scan, bool down)
    {
        keys[scan] = down ? 0x80 : 0;
        KeyActions(now += 10);
    }

    void Tap(int scan)
    {
        Key(scan, true);
        Key(scan, false);
    }

    uint8_t* keys = nullptr;
    uint32_t now = 0;
};

TEST_F(InputTest, EscapeEndsTheDemoAndThenOpensTheQuitDialog)
{
    ASSERT_EQ(DemoMode, 1);
    Key(DIK_ESCAPE, true);
    EXPECT_EQ(DemoMode, 1);  // on release, not on press
    Key(DIK_ESCAPE, false);
    EXPECT_EQ(DemoMode, 0);
    EXPECT_EQ(hookLog.quitDialogs, 0);
    EXPECT_EQ(hookLog.closeRequests, 0);
    Tap(DIK_ESCAPE);
    EXPECT_EQ(hookLog.quitDialogs, 1);
    Tap(DIK_F10);
    EXPECT_EQ(hookLog.quitDialogs, 2);
}

TEST_F(InputTest, InDemoModeEveryHeldKeyButEscapeAndNumLockAsksToClose)
{
    Key(DIK_ESCAPE, true);
    Key(DIK_NUMLOCK, true);
    EXPECT_EQ(hookLog.closeRequests, 0);
    Key(DIK_SPACE, true);
    EXPECT_EQ(hookLog.closeRequests, 1);
    KeyActions(now += 10);  // still held: again
    EXPECT_EQ(hookLog.closeRequests, 2);
    Key(DIK_A, true);  // two keys: two requests a run
    EXPECT_EQ(hookLog.closeRequests, 4);
    // Motion keys do nothing in demo mode.
    EXPECT_EQ(Motion.controls[MOTION_A].start, 0u);
}

TEST_F(InputTest, NumLockTogglesTheFrameRateTextFromOff)
{
    Settings.bshowinfo = 1;  // as a settings file may leave it
    Tap(DIK_NUMLOCK);
    EXPECT_EQ(Settings.bshowinfo, 1);
    Tap(DIK_NUMLOCK);
    EXPECT_EQ(Settings.bshowinfo, 0);
    Key(DIK_NUMLOCK, true);
    KeyActions(now += 10);  // held: one press only
    EXPECT_EQ(Settings.bshowinfo, 1);
}

TEST_F(InputTest, HomeTurnsTheStartPoseRandomlyAndResetsTheCamera)
{
    DemoMode = 0;
    PlayerPos = MakeVec3(5, 6, 7);
    const Vec3 before = StartAngles;
    Tap(DIK_HOME);
    EXPECT_EQ(std::memcmp(&PlayerPos, &StartPos, sizeof PlayerPos), 0);
    EXPECT_NE(std::memcmp(&before, &StartAngles, sizeof before), 0);
    for (float a : {StartAngles.x, StartAngles.y, StartAngles.z}) {
        EXPECT_GE(a, 0.0f);
        EXPECT_LE(a, 6.2831855f);
    }
    // The view is the start pose: T(StartPos) x AngleRotation(StartAngles).
    Matrix4 expected = IdentityMatrix;
    RotateView(&expected, StartAngles);
    const Matrix4 t = TranslationMatrix(StartPos.x, StartPos.y, StartPos.z);
    MatrixMultiply(&expected, &t, &expected);
    const Matrix4* v = GetViewMatrix();
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_FLOAT_EQ(v->m[r][c], expected.m[r][c]);
        }
    }
}

TEST_F(InputTest, KeysOutsideDemoModeDriveTimersToggleAndRequest)
{
    DemoMode = 0;
    Key(DIK_UP, true);
    EXPECT_EQ(Motion.controls[MOTION_UP].start, now);
    EXPECT_EQ(Motion.controls[MOTION_UP].release, 0u);
    Key(DIK_UP, false);
    EXPECT_EQ(Motion.controls[MOTION_UP].release, now);
    Tap(DIK_CAPITAL);
    EXPECT_EQ(Motion.slowMode, 1);
    Tap(DIK_CAPITAL);
    EXPECT_EQ(Motion.slowMode, 0);
    Clock.resetRequest = 0;
    Tap(DIK_F12);
    EXPECT_EQ(Clock.resetRequest, 1u);
    EXPECT_EQ(hookLog.closeRequests, 0);

    // Both Shift keys share one edge: the boost starts with the first and is released only
    // when both are up.
    Key(DIK_LSHIFT, true);
    const uint32_t boosted = now;
    Key(DIK_RSHIFT, true);
    Key(DIK_LSHIFT, false);
    EXPECT_EQ(Motion.boost.start, boosted);
    EXPECT_EQ(Motion.boost.release, 0u);
    Key(DIK_RSHIFT, false);
    EXPECT_EQ(Motion.boost.release, now);
    // Pressed again before the motion frame: the boost still ends at that frame.
    Key(DIK_LSHIFT, true);
    EXPECT_NE(Motion.boost.release, 0u);
    Clock.tickTime = now + 50;
    UpdateMotion();
    EXPECT_EQ(Motion.boost.start, 0u);
    EXPECT_EQ(Motion.boost.release, 0u);
    KeyActions(now += 10);  // Shift still down: no new press, no boost
    EXPECT_EQ(Motion.boost.start, 0u);
}

TEST_F(InputTest, TheKeyboardIsPolledThroughDirectInputOncePerFrame)
{
    DemoMode = 0;
    // The first poll finds the device not acquired, acquires it and runs no commands.
    ASSERT_EQ(Step(), 1);
    SetHeadlessKey(SDL_SCANCODE_RIGHT, TRUE);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Motion.controls[MOTION_RIGHT].start, Clock.tickTime);
    EXPECT_NE(keys[DIK_RIGHT] & 0x80, 0);
    SetHeadlessKey(SDL_SCANCODE_RIGHT, FALSE);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Motion.controls[MOTION_RIGHT].release, Clock.tickTime);
    // Key messages do not reach the game while DirectInput reads the keyboard.
    SendMessageA(MainWindow, WM_KEYDOWN, 'D', 0);
    EXPECT_EQ(Motion.controls[MOTION_D].start, 0u);
}

// A key that is down when input starts (the one that closed a dialog or the password prompt),
// or was pressed while nobody read the keyboard, does nothing: neither its press, nor its
// release, nor, in the demo, a close request.
TEST_F(InputTest, AKeyAlreadyDownWhenInputStartsCountsForNothingUntilReleased)
{
    ASSERT_EQ(Step(), 1);  // acquires
    for (bool demo : {false, true}) {
        InputShutdown();
        SetHeadlessKey(SDL_SCANCODE_ESCAPE, TRUE);
        SetHeadlessKey(SDL_SCANCODE_RIGHT, TRUE);
        SetHeadlessKey(SDL_SCANCODE_SPACE, TRUE); // tapped while input was shut down
        SetHeadlessKey(SDL_SCANCODE_SPACE, FALSE);
        ASSERT_EQ(InputStart(), 1);
        DemoMode = demo;
        hookLog = game_testing::HookLog{};
        Motion = MotionState{};
        ASSERT_EQ(Step(), 1);
        ASSERT_EQ(Step(), 1);
        SetHeadlessKey(SDL_SCANCODE_ESCAPE, FALSE);
        SetHeadlessKey(SDL_SCANCODE_RIGHT, FALSE);
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(DemoMode, demo ? 1 : 0) << demo;
        EXPECT_EQ(hookLog.quitDialogs, 0) << demo;
        EXPECT_EQ(hookLog.closeRequests, 0) << demo;
        EXPECT_EQ(Motion.controls[MOTION_RIGHT].start, 0u) << demo;
        EXPECT_EQ(Motion.controls[MOTION_RIGHT].release, 0u) << demo;
        // Pressed again, it counts.
        SetHeadlessKey(SDL_SCANCODE_RIGHT, TRUE);
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(demo ? hookLog.closeRequests : int(Motion.controls[MOTION_RIGHT].start != 0), 1) << demo;
        SetHeadlessKey(SDL_SCANCODE_RIGHT, FALSE);
        ASSERT_EQ(Step(), 1);
    }
}

TEST_F(InputTest, AKeyTappedBetweenTwoFramesIsSeenOnce)
{
    ASSERT_EQ(Step(), 1);  // acquires the keyboard
    SetHeadlessKey(SDL_SCANCODE_SPACE, TRUE);
    SetHeadlessKey(SDL_SCANCODE_SPACE, FALSE);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(hookLog.closeRequests, 1);  // the demo screen saver asks to close
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(hookLog.closeRequests, 1);
    EXPECT_EQ(keys[DIK_SPACE], 0);

    // Outside the demo a tapped key gives its press and then its release.
    DemoMode = 0;
    SetHeadlessKey(SDL_SCANCODE_RIGHT, TRUE);
    SetHeadlessKey(SDL_SCANCODE_RIGHT, FALSE);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Motion.controls[MOTION_RIGHT].start, Clock.tickTime);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Motion.controls[MOTION_RIGHT].release, Clock.tickTime);
}

TEST_F(InputTest, WithoutDirectInputKeysComeFromTheMessagesTranslated)
{
    InputShutdown();
    DISetCreateRefused(TRUE);
    ASSERT_EQ(InputStart(), 1);
    DemoMode = 0;
    struct Case {
        WPARAM vk;
        int scan;
    };
    const Case cases[] = {{38, DIK_UP}, {'A', DIK_A}, {16, DIK_LSHIFT}, {36, DIK_HOME}, {107, DIK_ADD},
                          {187, DIK_EQUALS}, {120, DIK_F9}, {144, DIK_NUMLOCK}, {'0', DIK_0}};
    for (const Case& c : cases) {
        SendMessageA(MainWindow, WM_KEYDOWN, c.vk, 0);
        EXPECT_EQ(keys[c.scan], 0x80) << c.vk;
        SendMessageA(MainWindow, WM_KEYUP, c.vk, 0);
        EXPECT_EQ(keys[c.scan], 0) << c.vk;
    }
    // Untranslated keys change no byte of the table.
    uint8_t before[256];
    std::memcpy(before, keys, sizeof before);
    for (WPARAM vk : {WPARAM(27), WPARAM(17), WPARAM(32), WPARAM(20), WPARAM(122), WPARAM(123), WPARAM(255)}) {
        SendMessageA(MainWindow, WM_KEYDOWN, vk, 0);
    }
    EXPECT_EQ(std::memcmp(before, keys, sizeof before), 0);
    EXPECT_EQ(KeyMessageHook(WM_CHAR, 'a', 0), 1);
    EXPECT_EQ(KeyMessageHook(WM_KEYDOWN, 'W', 0), 0);
    EXPECT_EQ(Motion.controls[MOTION_W].start, Clock.tickTime);
}

// On the message path the keys down when input starts are the window system's; their messages
// change nothing until the key has come up.
TEST_F(InputTest, WithoutDirectInputAKeyHeldAtTheStartIsIgnoredUntilReleased)
{
    InputShutdown();
    DISetCreateRefused(TRUE);
    DemoMode = 0;
    InjectKeyEvent(VK_UP, TRUE);
    PumpMessages();
    ASSERT_EQ(InputStart(), 1);
    InjectKeyEvent(VK_UP, TRUE);  // the key repeats
    PumpMessages();
    EXPECT_EQ(keys[DIK_UP], 0);
    EXPECT_EQ(Motion.controls[MOTION_UP].start, 0u);
    InjectKeyEvent(VK_UP, FALSE);
    PumpMessages();
    EXPECT_EQ(Motion.controls[MOTION_UP].release, 0u);
    InjectKeyEvent(VK_UP, TRUE);
    PumpMessages();
    EXPECT_EQ(keys[DIK_UP], 0x80);
    EXPECT_EQ(Motion.controls[MOTION_UP].start, Clock.tickTime);
    InjectKeyEvent(VK_UP, FALSE);
    PumpMessages();
    // Held at the start again, its release lost to another window: its next press still counts.
    InputShutdown();
    Motion = MotionState{};
    InjectKeyEvent(VK_UP, TRUE);
    PumpMessages();
    ASSERT_EQ(InputStart(), 1);
    InjectKeyEvent(VK_UP, FALSE);
    MSG lost;
    while (PeekMessageA(&lost, nullptr, 0, 0, PM_REMOVE)) {
    }
    InjectKeyEvent(VK_UP, TRUE);
    PumpMessages();
    EXPECT_EQ(Motion.controls[MOTION_UP].start, Clock.tickTime);
}

// The pointer where input started is the reference; only a pointer more than two pixels from
// it, measured on the screen, ends a demo screen saver, and only a button going down does.
TEST_F(InputTest, TheMouseClosesADemoScreenSaverOnlyWhenItReallyMoves)
{
    Options.s = 1;
    InputShutdown();
    InjectMouseMove(500, 300);
    PumpMessages();
    ASSERT_EQ(InputStart(), 1);
    struct Case {
        UINT message;
        int x, y;
        int closes;  // requests after this message
    };
    const Case cases[] = {
        {WM_MOUSEMOVE, 500, 300, 0}, // the reference itself
        {WM_MOUSEMOVE, 502, 302, 0}, // two pixels
        {WM_MOUSEMOVE, 501, 301, 0},
        {WM_MOUSEMOVE, 502, 298, 0},
        {WM_MOUSEMOVE, 503, 300, 1}, // three pixels from where it started, however slowly
        {WM_MOUSEMOVE, 500, 297, 2},
        {WM_MOUSEMOVE, 500, 300, 2}, // back home: the reference did not move
        {WM_LBUTTONUP, 500, 300, 2},
        {WM_MBUTTONUP, 500, 300, 2},
        {WM_LBUTTONDOWN, 500, 300, 3},
        {WM_RBUTTONDBLCLK, 500, 300, 4},
    };
    for (const Case& c : cases) {
        if (c.message == WM_MOUSEMOVE) {
            InjectMouseMove(c.x, c.y);
        } else {
            PostMessageA(MainWindow, c.message, 0, MAKELPARAM(c.x, c.y));
        }
        PumpMessages();
        EXPECT_EQ(hookLog.closeRequests, c.closes) << c.message << " " << c.x << "," << c.y;
    }
    // The position in the message is not what counts: a window placed under a still pointer
    // reports it at another client position.
    PostMessageA(MainWindow, WM_MOUSEMOVE, 0, MAKELPARAM(100, 100));
    PumpMessages();
    EXPECT_EQ(hookLog.closeRequests, 4);
    // Input starting again takes the pointer where it is then.
    InputShutdown();
    InjectMouseMove(700, 500);
    PumpMessages();
    ASSERT_EQ(InputStart(), 1);
    InjectMouseMove(701, 501);
    PumpMessages();
    EXPECT_EQ(hookLog.closeRequests, 4);
    Options.s = 0;
}

TEST_F(InputTest, OutsideTheDemoTheRightButtonFliesForward)
{
    DemoMode = 0;
    Clock.tickTime = 7000;
    for (UINT m : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MBUTTONDOWN, WM_MBUTTONUP}) {
        EXPECT_EQ(MouseMessageHook(m, 0, MAKELPARAM(900, 900)), 1) << m;
    }
    EXPECT_EQ(MouseMessageHook(WM_LBUTTONDBLCLK, 0, 0), 0);
    EXPECT_EQ(MouseMessageHook(WM_MBUTTONDBLCLK, 0, 0), 0);
    EXPECT_EQ(MouseMessageHook(WM_RBUTTONDOWN, 0, 0), 1);
    EXPECT_EQ(Motion.controls[MOTION_RIGHT_BUTTON].start, 7000u);
    Clock.tickTime = 7040;
    EXPECT_EQ(MouseMessageHook(WM_RBUTTONUP, 0, 0), 1);
    EXPECT_EQ(Motion.controls[MOTION_RIGHT_BUTTON].release, 7040u);
    EXPECT_EQ(hookLog.closeRequests, 0);
    // Through the window procedure too, as the hook it was installed as.
    Clock.tickTime = 8000;
    SendMessageA(MainWindow, WM_RBUTTONDOWN, 0, 0);
    EXPECT_EQ(Motion.controls[MOTION_RIGHT_BUTTON].start, 8000u);
}

} // namespace

namespace {

void OpenRealQuitDialog()
{
    GuiOpenDialog(ProgramInstance(), MAKEINTRESOURCEA(IDD_QUIT), nullptr, QuitDialogProc);
}

// The game with the real dialog toolkit behind its hooks, as the program wires it.
TEST_F(HeadlessGameTest, EscapeOutsideTheDemoOpensTheQuitDialogOverTheScene)
{
    GameHooks hooks = {nullptr, GuiStart, GuiShutdown, GuiDrawAll, OpenRealQuitDialog};
    SetGameHooks(&hooks);
    ASSERT_TRUE(Open(WriteSmallWorld(), 160, 120));
    ASSERT_EQ(Step(), 1);
    const std::vector<uint32_t> before = BackBuffer();
    // Escape twice through DirectInput: the first ends the demo, the second opens the dialog.
    for (int i = 0; i < 2; i++) {
        SetHeadlessKey(SDL_SCANCODE_ESCAPE, TRUE);
        ASSERT_EQ(Step(), 1);
        SetHeadlessKey(SDL_SCANCODE_ESCAPE, FALSE);
        ASSERT_EQ(Step(), 1);
    }
    EXPECT_EQ(DemoMode, 0);
    EXPECT_EQ(GuiOpenCount(), 1);
    ASSERT_EQ(Step(), 1);
    const std::vector<uint32_t> after = BackBuffer();
    int changed = 0;
    for (size_t i = 0; i < after.size(); i++) {
        changed += after[i] != before[i];
    }
    EXPECT_GT(changed, int(after.size()) / 20);  // the dialog covers part of the view
}

} // namespace
