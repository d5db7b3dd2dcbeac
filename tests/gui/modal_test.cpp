// Modal dialogs in a window of their own, fed through the modal hook as a user's keys would be.
#include "gui_fixture.h"

using namespace gui_test;

namespace {

// The hook gets no context argument, so a test and Feed talk through one global object: the test
// sets the keys before the dialog runs and reads the other fields once it has returned.
struct HookScript {
    std::vector<UINT> keys; // posted as key presses on the first idle call
    int calls = 0;
    int inkPixels = -1;      // what the window showed on the first idle call
    RECT windowRect = {};
    std::string message;     // a message box's text, as its static control holds it
};
HookScript script;

// Runs from the dialog's own message loop while the test is blocked in the call that opened it,
// which makes it the one place to look at the live window and to feed it keys.
void Feed(HWND window, GuiWindow* dialog)
{
    // The count goes up on each call, but the block runs on the first one alone.
    if (script.calls++ == 0) {
        if (GuiWindow* text = GetDlgItem(dialog, IDC_MESSAGE_TEXT)) {
            script.message = text->text;
        }
        int w = 0;
        int h = 0;
        const uint32_t* pixels = HeadlessWindowPixels(window, &w, &h);
        script.inkPixels = 0;
        // With no pixels the loop does not start and the count stays 0, which is distinct from the
        // -1 of a hook that was not called.
        for (int i = 0; pixels && i < w * h; i++) {
            // The colour is compared as one number, so red weighs most: white counts, and the grey
            // 0x808080 itself does not.
            script.inkPixels += (pixels[i] & 0xFFFFFF) > 0x808080;
        }
        GetWindowRect(window, &script.windowRect);
        for (UINT key : script.keys) {
            // Posted and not sent, so the dialog's loop handles the keys in order after the hook
            // has returned.
            PostMessageA(window, WM_KEYDOWN, key, 0);
            PostMessageA(window, WM_KEYUP, key, 0);
        }
    }
    // A dialog that never ends would hang the test: cancel after a while.
    if (script.calls > 200) {
        PostMessageA(window, WM_CLOSE, 0, 0);
    }
}

// Each way of ending has a result of its own, 70, 42 or -1, so the returned number tells which
// path was taken. The lParam of WM_INITDIALOG is the last argument of DialogBoxParamA.
int32_t EndingProc(GuiWindow* d, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG && lParam == 7) {
        EndDialog(d, 70);
        return 1;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        EndDialog(d, 42);
        return 1;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        EndDialog(d, -1);
        return 1;
    }
    return GuiDefDialogProc(d, message, wParam, lParam);
}

// Unlike GuiTest this creates no main window, loads no fonts and does not start the toolkit: a
// modal dialog has to do all that for itself and undo it.
class ModalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ShutDownWindowSystem();
        ASSERT_TRUE(SelectWindowBackend(WINDOW_BACKEND_HEADLESS));
        // The work area loses 30 rows at the top but keeps the full width, so horizontal centring
        // still refers to 1024.
        RECT work = {0, 30, 1024, 768};
        SetHeadlessDesktop(1024, 768, 32, &work);
        UseSimulatedClock(TRUE, 1000);
        SetDataDirectory(DataDirectory().c_str());
        SetGameCallbacks(nullptr, nullptr);
        script = HookScript{};
        SetModalDialogHook(Feed);
    }
    void TearDown() override
    {
        SetModalDialogHook(nullptr);
        TakeMessages();
        ShutDownWindowSystem();
        SetDataDirectory(nullptr);
        UseSimulatedClock(FALSE, 0);
    }
};

} // namespace

TEST_F(ModalTest, TheDialogShowsInItsOwnWindowAndEndsWithItsResult)
{
    struct Case {
        std::vector<UINT> keys;
        intptr_t want;
    };
    // The about dialog has a single button, so Tab comes back to it and Space presses it, with the
    // same 42 as Return.
    const Case cases[] = {{{VK_RETURN}, 42}, {{VK_ESCAPE}, -1}, {{VK_TAB, VK_SPACE}, 42}};
    for (const Case& c : cases) {
        script = HookScript{};
        script.keys = c.keys;
        EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_ABOUT), nullptr, EndingProc, 0), c.want);
        EXPECT_EQ(script.calls, 1) << "the keys end it at once";
        EXPECT_GT(script.inkPixels, 100) << "the text was drawn";
        // The window was centred in the work area.
        int w = script.windowRect.right - script.windowRect.left;
        // One pixel of slack for the rounding of an odd width.
        EXPECT_NEAR(script.windowRect.left, (1024 - w) / 2, 1);
        EXPECT_EQ(FirstRecord(), nullptr) << "the toolkit stopped with the dialog";
    }
}

TEST_F(ModalTest, ADialogEndedWhileOpeningNeverWaits)
{
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_ABOUT), nullptr, EndingProc, 7), 70);
    // The hook was not called, so the dialog ended in WM_INITDIALOG without entering its loop.
    EXPECT_EQ(script.calls, 0);
}

TEST_F(ModalTest, TheCloseBoxCancels)
{
    script.keys = {};
    // No keys: the hook's fallback closes the window, which cancels.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_ABOUT), nullptr, EndingProc, 0), -1);
    // The result -1 came through the fallback close, which is first posted on call 201.
    EXPECT_GT(script.calls, 200);
}

TEST_F(ModalTest, MissingTemplatesAndFontsFail)
{
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(999), nullptr, EndingProc, 0), -1);
    testing_support::ScratchDir empty;
    SetDataDirectory((empty.path() + "/").c_str());
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_ABOUT), nullptr, EndingProc, 0), -1);
    // EndingProc also gives -1 for a cancel, so this is what shows that both attempts failed
    // before a dialog was running.
    EXPECT_EQ(script.calls, 0);
    EXPECT_EQ(FirstRecord(), nullptr);
}

TEST_F(ModalTest, AModalDialogMovesItsWindow)
{
    // Static because a member function of a local class cannot use the automatic variables of the
    // function around it.
    static RECT seen;
    struct Mover {
        static int32_t Proc(GuiWindow* d, UINT message, WPARAM wParam, LPARAM lParam)
        {
            if (message == WM_INITDIALOG) {
                RECT r;
                GetWindowRect(d, &r);
                // Right and bottom are the last pixels inside the window, hence the + 1 for a
                // size. A width of 220 placed at 100 ends at 319, the 100 + 219 expected below.
                MoveWindow(d, 100, 200, r.right - r.left + 1, r.bottom - r.top + 1, FALSE);
                GetWindowRect(d, &seen);
                EndDialog(d, 1);
                return 1;
            }
            return GuiDefDialogProc(d, message, wParam, lParam);
        }
    };
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_ABOUT), nullptr, Mover::Proc, 0), 1);
    EXPECT_EQ(seen.left, 100);
    EXPECT_EQ(seen.top, 200);
    EXPECT_EQ(seen.right, 100 + 219);
    EXPECT_EQ(seen.bottom, 200 + 87);
}

// The message box: its text set after its controls exist, drawn in its window, and OK.
TEST_F(ModalTest, TheMessageBoxShowsItsTextUntilOK)
{
    const std::string text = "The settings could not be saved: cannot write /nowhere/registry.reg: Read-only file "
                             "system.";
    int inkOfEmpty = 0;
    // The empty text comes first, so its ink, from the button and whatever else is drawn, is the
    // baseline, and the script still holds the run with text when the loop ends.
    for (const std::string& shown : {std::string(), text}) {
        for (UINT key : {VK_RETURN, VK_ESCAPE}) {
            script = HookScript{};
            script.keys = {key};
            // Escape answers 1 just as Return does: the box has no separate result for a cancel.
            EXPECT_EQ(GuiMessageBox(shown.c_str()), 1) << key;
            EXPECT_EQ(script.calls, 1) << key;
            EXPECT_EQ(script.message, shown);
        }
        if (shown.empty()) {
            inkOfEmpty = script.inkPixels;
        }
    }
    EXPECT_GT(script.inkPixels, inkOfEmpty + 200) << "the text is painted, not only kept";
}
