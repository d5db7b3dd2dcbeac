// The window manager and the quit dialog, driven through the key and mouse dispatchers as the
// window procedure's hooks drive them.
#include "gui_fixture.h"

using namespace gui_test;

namespace {

int32_t CountingProc(GuiWindow* w, UINT message, WPARAM wParam, LPARAM lParam);

// CountingProc writes this record and the tests read it. A test sets logged = {} just before the
// step it measures, because creating a window already sends messages that would otherwise be
// counted with it.
struct Log {
    std::vector<std::pair<GuiWindow*, UINT>> messages;
    std::vector<LPARAM> moves;
    std::vector<LPARAM> sizes;
};
// A window procedure is a plain function with no context argument, so its record has to be global.
Log logged;

// The answer is 0 whatever the message is, which lets WM_CREATE succeed; RefusingProc is the
// counterpart that does not.
int32_t CountingProc(GuiWindow* w, UINT message, WPARAM, LPARAM lParam)
{
    logged.messages.push_back({w, message});
    // WM_MOVE and WM_SIZE pack two 16-bit numbers into lParam: x or the width in the low half, y
    // or the height in the high half.
    if (message == WM_MOVE) {
        logged.moves.push_back(lParam);
    }
    if (message == WM_SIZE) {
        logged.sizes.push_back(lParam);
    }
    return 0;
}

// An answer of -1 to WM_CREATE refuses the creation, as in Win32, and GuiCreateWindow then returns
// null.
int32_t RefusingProc(GuiWindow*, UINT message, WPARAM, LPARAM)
{
    return message == WM_CREATE ? -1 : 0;
}

} // namespace

// The dialog takes 186 x 61 pixels of the 640 x 480 screen: (640 - 186) / 2 = 227, and (480 - 61)
// / 2 = 209 rounded down.
TEST_F(GuiTest, QuitDialogIsCentredInTheMainWindow)
{
    GuiWindow* d = OpenQuit();
    ASSERT_NE(d, nullptr);
    RECT r = GuiGetRect(d);
    EXPECT_EQ(r.left, 227);
    EXPECT_EQ(r.top, 209);
    EXPECT_EQ(r.right, 412);
    EXPECT_EQ(r.bottom, 269);
    RECT c = GuiGetClientRect(d);
    // The window rectangle includes its right and bottom edges, while the client rectangle holds
    // plain sizes: 412 - 227 + 1 = 186 and 269 - 209 + 1 = 61.
    EXPECT_EQ(c.right, 186);
    EXPECT_EQ(c.bottom, 61);
    char text[64];
    EXPECT_EQ(GuiGetText(d, text, sizeof text), 7);
    EXPECT_STREQ(text, "Quit...");
    // Without a buffer the call still tells the length. With room for 4 bytes it stores 3
    // characters and the terminator, and returns the 3 it stored, not the full length of 7.
    EXPECT_EQ(GuiGetText(d, nullptr, 0), 7);
    EXPECT_EQ(GuiGetText(d, text, 4), 3);
    EXPECT_STREQ(text, "Qui");
    // Items are one pixel wider and taller than the template says; the first child has focus.
    GuiWindow* yes = Child(d, IDOK);
    ASSERT_NE(yes, nullptr);
    EXPECT_EQ(yes->left, 227 + 30);
    EXPECT_EQ(yes->right, 227 + 30 + 50);
    EXPECT_EQ(yes->bottom, 209 + 40 + 18);
    EXPECT_EQ(yes->classCode, GUI_CLASS_BUTTON);
    EXPECT_EQ(GuiGetFocus(), GuiFirstChild(d));
    EXPECT_EQ(GuiGetFocus()->classCode, GUI_CLASS_STATIC);
    EXPECT_EQ(GuiOpenCount(), 1);
}

TEST_F(GuiTest, ReturnPressesYesWhichAsksTheMainWindowToClose)
{
    GuiWindow* d = OpenQuit();
    ASSERT_NE(d, nullptr);
    // The focus is on the static text at this point, so Return has to find its way to Yes through
    // the dialog and not through a focused button.
    EXPECT_EQ(KeyDown(VK_RETURN), 1);
    EXPECT_TRUE(HasMessage(TakeMessages(), MainWindow, WM_CLOSE));
    EXPECT_TRUE(InUse(d)) << "the dialog lives until the scene ends";
}

// The key that was down when the dialog opened (a Return held from before) does nothing in it,
// not even repeating, until it has been released.
TEST_F(GuiTest, AKeyHeldWhenTheDialogOpensDoesNothingInItUntilReleased)
{
    // The key goes down before the dialog exists, and taking the message without dispatching it
    // keeps this first press from the dialog.
    InjectKeyEvent(VK_RETURN, TRUE);
    TakeMessages();
    GuiWindow* d = OpenQuit();
    ASSERT_NE(d, nullptr);
    // A second press with no release between them counts as a repeat of the held key.
    InjectKeyEvent(VK_RETURN, TRUE);
    for (const MSG& m : TakeMessages()) {
        DispatchMessageA(&m);
    }
    EXPECT_FALSE(HasMessage(TakeMessages(), MainWindow, WM_CLOSE));
    // Its release went to another window; the next press is a new one all the same.
    InjectKeyEvent(VK_RETURN, FALSE);
    // The release is taken and not dispatched, so the dialog gets no key-up; it has to tell the
    // new press from a repeat without one.
    TakeMessages();
    InjectKeyEvent(VK_RETURN, TRUE);
    for (const MSG& m : TakeMessages()) {
        DispatchMessageA(&m);
    }
    EXPECT_TRUE(HasMessage(TakeMessages(), MainWindow, WM_CLOSE)) << "a new press is the dialog's";
    InjectKeyEvent(VK_RETURN, FALSE);
}

TEST_F(GuiTest, EscapeNoAndSpaceOnNoCloseTheDialog)
{
    struct Case {
        const char* how;
        void (*act)(GuiWindow* dialog);
    };
    // Each lambda captures nothing, which lets it convert to the plain function pointer of Case;
    // the dialog is handed in as an argument instead.
    const Case cases[] = {
        {"Escape", [](GuiWindow*) { KeyDown(VK_ESCAPE); }},
        {"click on No", [](GuiWindow* d) { Click(Child(d, IDCANCEL)); }},
        {"Space on No",
         [](GuiWindow* d) {
             // Space acts on the control that has the focus, and a fresh dialog has it on its
             // text, so No must be given it first.
             GuiSetFocus(Child(d, IDCANCEL));
             KeyDown(VK_SPACE);
             // Pressing Space merely pushes the button in. The command comes with the release, so
             // the dialog must still be there to answer this message.
             EXPECT_EQ(GuiSend(Child(d, IDCANCEL), BM_GETSTATE, 0, 0), int32_t(BST_PUSHED | BST_FOCUS));
             KeyUp(VK_SPACE);
         }},
    };
    for (const Case& c : cases) {
        GuiWindow* d = OpenQuit();
        ASSERT_NE(d, nullptr) << c.how;
        c.act(d);
        // The pointer still names a record of the window pool after the dialog is gone, which is
        // why it can be asked about here.
        EXPECT_FALSE(InUse(d)) << c.how;
        EXPECT_EQ(GuiOpenCount(), 0) << c.how;
        EXPECT_FALSE(HasMessage(TakeMessages(), MainWindow, WM_CLOSE)) << c.how;
        for (GuiWindow* w = FirstRecord(); w; w = w->next) {
            EXPECT_FALSE(InUse(w)) << c.how << ": the controls die with their dialog";
        }
    }
}

// While dialogs are open the toolkit owns the window procedure's key hook; it gives it back
// only when the last one closes.
TEST_F(GuiTest, TwoOpenDialogsNeedTwoClosesBeforeInputReturns)
{
    GuiWindow* first = OpenQuit();
    GuiWindow* second = OpenQuit();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GuiOpenCount(), 2);
    // The key is sent to the main window itself, so it passes through the hook that the toolkit
    // has taken over.
    SendMessageA(MainWindow, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(GuiOpenCount(), 1);
    // Just one of the two is gone. The test leaves open which, and finds the survivor for the next
    // steps.
    EXPECT_TRUE(InUse(first) != InUse(second));
    GuiWindow* left = InUse(first) ? first : second;
    // The focus went with the closed dialog; a click gives it to the other.
    Click(GuiFirstChild(left));
    SendMessageA(MainWindow, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(GuiOpenCount(), 0);
    EXPECT_FALSE(InUse(left));
    GuiWindow* third = OpenQuit();
    ASSERT_NE(third, nullptr);
    // Destroying a dialog directly, without a key or a click, must bring the count down and give
    // the hook back too.
    GuiDestroyWindow(third);
    EXPECT_EQ(GuiOpenCount(), 0);
    // The hook is the game's again: a key no longer reaches the toolkit.
    RECT small = {0, 0, 9, 9};
    // A new window takes the focus, so a key that still reached the toolkit would show up in this
    // window's log.
    GuiWindow* probe = GuiCreateWindow(WS_VISIBLE, "", &small, nullptr, CountingProc, 0);
    logged = {};
    SendMessageA(MainWindow, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(logged.messages.empty());
    GuiDestroyWindow(probe);
}

TEST_F(GuiTest, TheFullPoolRefusesAndChangesNothing)
{
    RECT r = {0, 0, 9, 9};
    std::vector<GuiWindow*> made;
    for (int i = 0; i < GUI_MAX_WINDOWS; i++) {
        GuiWindow* w = GuiCreateWindow(WS_VISIBLE, "w", &r, nullptr, CountingProc, static_cast<uint32_t>(i));
        ASSERT_NE(w, nullptr) << i;
        made.push_back(w);
    }
    GuiWindow* focus = GuiGetFocus();
    // Every creation moved the focus to the new window, so the last one made has it.
    EXPECT_EQ(focus, made.back());
    logged = {};
    EXPECT_EQ(GuiCreateWindow(WS_VISIBLE, "x", &r, nullptr, CountingProc, 99), nullptr);
    EXPECT_EQ(GuiGetFocus(), focus);
    EXPECT_TRUE(logged.messages.empty());
    // A dialog that finds no free record must not be counted as open, or the key hook would stay
    // taken with nothing to close.
    EXPECT_EQ(OpenQuit(), nullptr);
    EXPECT_EQ(GuiOpenCount(), 0);
    for (GuiWindow* w : made) {
        EXPECT_TRUE(InUse(w));
    }
    // A creation its procedure refuses gives its record back.
    GuiDestroyWindow(made[5]);
    // Exactly one record is free here. The refused creation uses it for a moment, and the next
    // creation can succeed just if it was given back.
    EXPECT_EQ(GuiCreateWindow(0, "", &r, nullptr, RefusingProc, 0), nullptr);
    EXPECT_NE(GuiCreateWindow(0, "", &r, nullptr, CountingProc, 0), nullptr);
}

TEST_F(GuiTest, CreationAndFocusSendTheirMessagesInOrder)
{
    RECT r = {10, 10, 19, 19};
    logged = {};
    // The last argument holds the control ID in its low 16 bits and the class code above them: (3
    // << 16) | 77 gives ID 77 and class 3.
    GuiWindow* a = GuiCreateWindow(0, "a", &r, nullptr, CountingProc, (3u << 16) | 77u);
    GuiWindow* b = GuiCreateWindow(0, "b", &r, nullptr, CountingProc, 5);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->controlId, 77u);
    EXPECT_EQ(a->classCode, 3u);
    // A window hears of its creation before the focus moves to it, and the old owner loses the
    // focus before the new one gets it. Style 0, not visible, does not keep a window from taking
    // it.
    std::vector<std::pair<GuiWindow*, UINT>> want = {
        {a, WM_CREATE}, {a, WM_SETFOCUS}, {b, WM_CREATE}, {a, WM_KILLFOCUS}, {b, WM_SETFOCUS}};
    EXPECT_EQ(logged.messages, want);
    logged = {};
    GuiSetFocus(b);
    EXPECT_TRUE(logged.messages.empty()) << "no messages for the window that has the focus";
    uintptr_t v = 0;
    EXPECT_EQ(GuiSetField(a, GUI_FIELD_USER, 1234), 1);
    EXPECT_EQ(GuiGetField(a, GUI_FIELD_USER, &v), 1);
    EXPECT_EQ(v, 1234u);
    EXPECT_EQ(GuiGetField(a, GUI_FIELD_PROCEDURE, &v), 0) << "the procedure can only be set";
    GuiDestroyWindow(a);
    EXPECT_EQ(GuiGetField(a, GUI_FIELD_USER, &v), 0) << "a free record";
    EXPECT_EQ(GuiSend(a, WM_PAINT, 0, 0), 0);
}

TEST_F(GuiTest, MovingADialogMovesItsControlsAndKeepsTheirSizes)
{
    GuiWindow* d = OpenQuit();
    ASSERT_NE(d, nullptr);
    std::vector<RECT> before;
    // GuiNextChild takes the parent, not the last child, so the toolkit keeps the place in the
    // walk. GuiFirstChild must start it, and calling it inside the loop would begin again.
    for (GuiWindow* c = GuiFirstChild(d); c; c = GuiNextChild(d)) {
        before.push_back(GuiGetRect(c));
    }
    ASSERT_EQ(before.size(), 3u);
    // From here to the end of the test the dialog's messages go to the log in place of its own
    // procedure, which the last line puts back.
    GuiSetField(d, GUI_FIELD_PROCEDURE, reinterpret_cast<uintptr_t>(CountingProc));
    logged = {};
    RECT moved = {d->left + 10, d->top - 5, d->right + 10, d->bottom - 5};
    ASSERT_EQ(GuiMoveWindow(d, &moved), 1);
    // The dialog alone has the logging procedure, so the one move is its own: 227 + 10 = 237 and
    // 209 - 5 = 204. The size stayed the same, so no WM_SIZE comes.
    ASSERT_EQ(logged.moves.size(), 1u);
    EXPECT_EQ(GET_X_LPARAM(logged.moves[0]), 237);
    EXPECT_EQ(GET_Y_LPARAM(logged.moves[0]), 204);
    EXPECT_TRUE(logged.sizes.empty());
    size_t i = 0;
    for (GuiWindow* c = GuiFirstChild(d); c; c = GuiNextChild(d), i++) {
        RECT r = GuiGetRect(c);
        EXPECT_EQ(r.left, before[i].left + 10);
        EXPECT_EQ(r.top, before[i].top - 5);
        EXPECT_EQ(r.right - r.left, before[i].right - before[i].left);
        EXPECT_EQ(r.bottom - r.top, before[i].bottom - before[i].top);
    }
    // A new size gets a new texture of that size and a size message.
    RECT bigger = {moved.left, moved.top, moved.right + 20, moved.bottom};
    ASSERT_EQ(GuiMoveWindow(d, &bigger), 1);
    ASSERT_EQ(logged.sizes.size(), 1u);
    // The dialog was 186 wide and its right edge moved by 20, which makes 206; the height of 61 is
    // unchanged.
    EXPECT_EQ(LOWORD(static_cast<uintptr_t>(logged.sizes[0])), 206);
    EXPECT_EQ(HIWORD(static_cast<uintptr_t>(logged.sizes[0])), 61);
    EXPECT_EQ(GetTextureSlot(d->texture)->width[0], 206);
    GuiSetField(d, GUI_FIELD_PROCEDURE, reinterpret_cast<uintptr_t>(QuitDialogProc));
}

TEST_F(GuiTest, HitTestFindsTheInnermostWindowUnderThePoint)
{
    GuiWindow* d = OpenQuit();
    ASSERT_NE(d, nullptr);
    GuiWindow* yes = Child(d, IDOK);
    EXPECT_EQ(GuiHitTest(Centre(yes)), yes);
    EXPECT_EQ(GuiHitTest(POINT{yes->left, yes->top}), yes) << "inclusive edges";
    // The bottom edge belongs to the window, just as the top left corner did above, while one
    // pixel to the left of it is already outside.
    EXPECT_EQ(GuiHitTest(POINT{d->left + 1, d->bottom}), d);
    EXPECT_EQ(GuiHitTest(POINT{d->left - 1, d->top}), nullptr);
    // Children are found whether visible or not; a hidden top-level window is not.
    yes->style &= ~WS_VISIBLE;
    EXPECT_EQ(GuiHitTest(Centre(yes)), yes);
    // Hiding the dialog takes its children out of the search as well, because the search gets to
    // them through their top-level window.
    d->style &= ~WS_VISIBLE;
    EXPECT_EQ(GuiHitTest(Centre(yes)), nullptr);
}

TEST_F(GuiTest, APushButtonCommandsOnlyWhenReleasedOverIt)
{
    GuiWindow* d = OpenQuit();
    ASSERT_NE(d, nullptr);
    GuiWindow* no = Child(d, IDCANCEL);
    POINT c = Centre(no);
    Mouse(WM_LBUTTONDOWN, c.x, c.y);
    EXPECT_EQ(GuiGetCapture(), no);
    EXPECT_EQ(GuiGetFocus(), no);
    // The state field holds the pushed bit alone although the button has the focus; BST_FOCUS
    // appears in the answer to BM_GETSTATE.
    EXPECT_EQ(no->state, BST_PUSHED);
    // This point is in the dialog but off the button. The capture still brings the move to No,
    // which shows itself unpushed until the pointer returns.
    Mouse(WM_MOUSEMOVE, d->left + 2, d->top + 2);
    EXPECT_EQ(no->state, 0u) << "the pointer left the button";
    Mouse(WM_MOUSEMOVE, c.x, c.y);
    EXPECT_EQ(no->state, BST_PUSHED);
    Mouse(WM_MOUSEMOVE, d->left + 2, d->top + 2);
    Mouse(WM_LBUTTONUP, d->left + 2, d->top + 2);
    EXPECT_EQ(GuiGetCapture(), nullptr);
    EXPECT_TRUE(InUse(d)) << "released away from the button";
    // A press outside every window clears the focus, and moves there are dropped.
    EXPECT_EQ(Mouse(WM_LBUTTONDOWN, 5, 5), 0);
    EXPECT_EQ(GuiGetFocus(), nullptr);
    Click(no);
    EXPECT_FALSE(InUse(d));
}

TEST_F(GuiTest, FramesShowTheHalfTransparentDialogItsTextAndTheCursor)
{
    GuiWindow* d = OpenQuit();
    ASSERT_NE(d, nullptr);
    Mouse(WM_MOUSEMOVE, 100, 50);
    std::vector<uint32_t> frame = DrawFrame();
    ASSERT_EQ(frame.size(), 640u * 480u);
    // Pixels lie row after row, 640 to a row, so (3, 2) is at 2 * 640 + 3 = 1283.
    auto at = [&](int x, int y) { return frame[static_cast<size_t>(y) * 640 + x]; };
    EXPECT_EQ(at(10, 400), 0xFFFFFFu) << "outside the dialog";
    // The body is black drawn at half alpha over white.
    uint32_t body = at(d->left + 3, d->bottom - 2);
    // Black at half alpha over 255 leaves about 128; the margin of 4 allows for rounding in the
    // drawing.
    EXPECT_NEAR(static_cast<int>(body & 0xFF), 128, 4);
    EXPECT_EQ(body & 0xFF, (body >> 16) & 0xFF);
    // The static text and the button labels bring brighter pixels into the body.
    auto brightIn = [&](const GuiWindow* w) {
        int n = 0;
        for (int y = w->top; y <= w->bottom; y++) {
            for (int x = w->left; x <= w->right; x++) {
                // The body is near 128, so a threshold of 200 counts text pixels and not the
                // background.
                n += (at(x, y) & 0xFF) > 200;
            }
        }
        return n;
    };
    EXPECT_GT(brightIn(GuiFirstChild(d)), 50);
    EXPECT_GT(brightIn(Child(d, IDOK)), 10);
    EXPECT_GT(brightIn(Child(d, IDCANCEL)), 10);
    // The drawn cursor covers the 16 x 16 square at the pointer; its key colour is see-through.
    int changed = 0;
    for (int y = 50; y < 66; y++) {
        for (int x = 100; x < 116; x++) {
            changed += at(x, y) != 0xFFFFFFu;
        }
    }
    // Some pixels must change but not all 256 of the square, which would mean that the key colour
    // was drawn. The pixel up and left of the pointer stays white, so the cursor starts at the
    // pointer.
    EXPECT_GT(changed, 10);
    EXPECT_LT(changed, 256);
    EXPECT_EQ(at(99, 49), 0xFFFFFFu);
}

TEST_F(GuiTest, FillTextureCoversEveryPixelOfTheSurface)
{
    // The odd size of 37 x 21 makes it likely that a row in memory is longer than its pixels, so a
    // fill that ignored the pitch would show.
    for (int bits : {16, 32}) {
        int slot = CreateTextureLevel(-1, 0, 37, 21, bits, 1, 0);
        ASSERT_GE(slot, 0);
        ASSERT_EQ(GuiFillTexture(slot, 0xFF00FF00u), 1);
        DDSURFACEDESC desc = {};
        desc.dwSize = sizeof desc;
        ASSERT_EQ(LockTextureLevel(slot, 0, &desc), 1);
        // The expected value is converted for the format the surface really has, which need not be
        // the depth asked for.
        uint32_t want = ColorToPixel(&desc, 0xFF00FF00u);
        int bytes = static_cast<int>(desc.ddpfPixelFormat.dwRGBBitCount / 8);
        int wrong = 0;
        for (DWORD y = 0; y < desc.dwHeight; y++) {
            for (DWORD x = 0; x < desc.dwWidth; x++) {
                uint32_t v = 0;
                // Rows are lPitch bytes apart, whatever the width. v starts at 0 so that a 2-byte
                // pixel leaves its upper half clear for the comparison.
                std::memcpy(&v, static_cast<uint8_t*>(desc.lpSurface) + y * desc.lPitch + x * bytes,
                            static_cast<size_t>(bytes));
                wrong += v != want;
            }
        }
        UnlockTextureLevel(slot, 0);
        EXPECT_EQ(wrong, 0) << bits;
        ReleaseTexture(slot);
    }
    EXPECT_EQ(GuiFillTexture(-1, 0), 0);
}
