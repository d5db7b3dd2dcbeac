// The control classes: buttons of every style, groups, list and combo boxes, static text.
#include "gui_fixture.h"

using namespace gui_test;

namespace {

// The dialogs open with the toolkit's default procedure, so what the tests see comes from the
// controls and not from a handler of their own.
GuiWindow* OpenTemplate(int id)
{
    return GuiOpenDialog(ProgramInstance(), MAKEINTRESOURCEA(static_cast<WORD>(id)), nullptr, GuiDefDialogProc);
}

// Reads the list box's storage directly: its state field holds the address of a ListBlock, whose
// text is used bytes long with a newline after each line. Text after the last newline would not be
// returned.
std::vector<std::string> Lines(GuiWindow* listBox)
{
    const auto* b = reinterpret_cast<const ListBlock*>(listBox->state);
    std::vector<std::string> lines;
    std::string text(b->text, b->used);
    size_t start = 0;
    for (size_t i = 0; i < text.size(); i++) {
        // "a\n\nb\n" gives "a", then an empty line since start already stands on the second
        // newline, then "b".
        if (text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

} // namespace

// Each button starts in its template's state, takes Space through the focus and then a click
// through the pointer, so both input paths act on the same stored state.
TEST_F(GuiTest, ButtonStylesAnswerSpaceAndClicksAsTheirKindDoes)
{
    GuiWindow* d = OpenTemplate(IDD_BUTTONS);
    ASSERT_NE(d, nullptr);
    struct Case {
        int id;
        uint32_t afterSpace;   // state after Space down
        uint32_t afterClick;   // state after a further click
    };
    // A toggle goes from 0 to BST_CHECKED on Space and back to 0 on the click. Button 1008 is
    // checked from the start, so its row shows that neither input clears it.
    const Case cases[] = {
        {1004, BST_CHECKED, 0},           // check box toggles
        {1005, BST_CHECKED, 0},           // auto check box
        {1006, BST_CHECKED, 0},           // three-state toggles bit 0
        {1007, BST_CHECKED, 0},           // auto three-state
        {1008, BST_CHECKED, BST_CHECKED}, // a radio button stays checked
    };
    for (const Case& c : cases) {
        GuiWindow* b = Child(d, c.id);
        ASSERT_NE(b, nullptr) << c.id;
        // KeyDown names no window; the key goes to whatever has the focus, so this must come
        // first.
        GuiSetFocus(b);
        // 1 means the key was taken. The group box below answers 0 to the same key.
        EXPECT_EQ(KeyDown(VK_SPACE), 1) << c.id;
        EXPECT_EQ(b->state, c.afterSpace) << c.id;
        Click(b);
        EXPECT_EQ(b->state, c.afterClick) << c.id;
    }
    // The group box ignores both, and a disabled button too.
    GuiWindow* group = GuiFirstChild(d);
    // The group box is reached as the dialog's first child, so its style is asserted before
    // anything is concluded from it.
    ASSERT_EQ(ButtonStyle(group), BS_GROUPBOX);
    GuiSetFocus(group);
    EXPECT_EQ(KeyDown(VK_SPACE), 0);
    EXPECT_EQ(group->state, 0u);
    GuiWindow* disabled = Child(d, 1010);
    Click(disabled);
    EXPECT_EQ(disabled->state, 0u);
    // Controls inside the group box are found under the pointer before the box itself.
    EXPECT_EQ(GuiHitTest(Centre(Child(d, 1001))), Child(d, 1001));
    // A point just inside the bottom left corner, where no inner control lies, so the box itself
    // must answer.
    EXPECT_EQ(GuiHitTest(POINT{group->left + 1, group->bottom - 1}), group);
}

TEST_F(GuiTest, RadioButtonsOfAGroupKeepOneChecked)
{
    GuiWindow* d = OpenTemplate(IDD_BUTTONS);
    ASSERT_NE(d, nullptr);
    GuiWindow* radio = Child(d, 1008);
    GuiWindow* autoRadio = Child(d, 1009);
    EXPECT_EQ(radio->state, BST_CHECKED) << "the group's first radio button starts checked";
    EXPECT_EQ(autoRadio->state, 0u);
    // One click has to do three things: check this button, clear the other one of its group and
    // move the focus.
    Click(autoRadio);
    EXPECT_EQ(autoRadio->state, BST_CHECKED);
    EXPECT_EQ(radio->state, 0u);
    EXPECT_EQ(GuiGetFocus(), autoRadio);
    // Focus given to an unchecked radio button moves on to the checked one of its group.
    GuiSetFocus(Child(d, 1004));
    // The focus was put on the check box 1004 first, outside the group. Finding it on autoRadio
    // afterwards therefore proves the redirect, and not that the focus had stayed there.
    GuiSetFocus(radio);
    EXPECT_EQ(GuiGetFocus(), autoRadio);
    // The message adds the focus bit to its answer, while the state field compared above holds the
    // check alone, even for the focused button.
    EXPECT_EQ(GuiSend(autoRadio, BM_GETSTATE, 0, 0), int32_t(BST_CHECKED | BST_FOCUS));
}

// The resolution dialog from the keyboard: arrows move the choice within the radio group, Tab
// goes on to the password check box and the buttons, Return ends with the default button.
TEST_F(GuiTest, ArrowKeysChangeTheChoiceOfAnAutomaticRadioGroup)
{
    GuiWindow* d = OpenTemplate(IDD_RESOLUTION);
    ASSERT_NE(d, nullptr);
    GuiWindow* r640 = Child(d, IDC_RES_640);
    GuiWindow* r800 = Child(d, IDC_RES_800);
    GuiWindow* r1280 = Child(d, IDC_RES_1280);
    GuiSetFocus(r640);
    KeyDown(VK_DOWN);
    EXPECT_EQ(GuiGetFocus(), r800);
    EXPECT_EQ(r800->state, BST_CHECKED);
    EXPECT_EQ(r640->state, 0u);
    // The first Up goes back from 800 to 640, the second leaves the top of the group and wraps to
    // its last button, 1280.
    KeyDown(VK_UP);
    KeyDown(VK_UP);
    EXPECT_EQ(GuiGetFocus(), r1280) << "wraps within the group, past the texts between";
    EXPECT_EQ(r1280->state, BST_CHECKED);
    KeyDown(VK_TAB);
    GuiWindow* password = Child(d, IDC_USE_PASSWORD);
    EXPECT_EQ(GuiGetFocus(), password);
    KeyDown(VK_SPACE);
    EXPECT_EQ(password->state, BST_CHECKED);
    EXPECT_EQ(r1280->state, BST_CHECKED) << "the check box is a group of its own";
    KeyDown(VK_TAB);
    EXPECT_EQ(GuiGetFocus(), Child(d, IDOK));
    KeyDown(VK_TAB);
    EXPECT_EQ(GuiGetFocus(), Child(d, IDCANCEL));
    KeyDown(VK_TAB);
    EXPECT_EQ(GuiGetFocus(), r1280) << "wraps to the first tab stop, which passes focus to the checked one";
    // The focus is on a radio button here, so Return has to find the default button by itself.
    KeyDown(VK_RETURN);
    // The record is out of use once the dialog has ended, so d and the child pointers must not be
    // read after this.
    EXPECT_FALSE(InUse(d));
}

// Adds far more text than the box may hold and checks that whole lines are dropped from the old
// end, that the count agrees with the stored text and that the view follows the newest line.
TEST_F(GuiTest, AListBoxKeepsItsNewestLinesWithinItsLimit)
{
    GuiWindow* d = OpenTemplate(IDD_LISTBOX);
    ASSERT_NE(d, nullptr);
    GuiWindow* list = Child(d, IDC_LISTBOX);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(GuiSend(list, LB_GETCOUNT, 0, 0), 0);
    char line[64];
    int added = 0;
    for (; added < 1000; added++) {
        // The number is padded to four digits so that byte order is also the order of adding,
        // which the comparison of neighbouring lines below relies on. The text is 45 characters,
        // so it fits the buffer.
        std::snprintf(line, sizeof line, "line %04d of the log, padded to a fair length", added);
        int32_t index = GuiSend(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
        // The returned index must already allow for lines dropped by this same call: it is the
        // last position of the list as it now stands.
        ASSERT_EQ(index, GuiSend(list, LB_GETCOUNT, 0, 0) - 1);
    }
    std::vector<std::string> lines = Lines(list);
    const auto* b = reinterpret_cast<const ListBlock*>(list->state);
    EXPECT_LT(b->used, 16383u);
    EXPECT_EQ(static_cast<int>(lines.size()), GuiSend(list, LB_GETCOUNT, 0, 0));
    // Each line takes 46 bytes with its newline. 1000 of them would need 46000, while 16382 bytes
    // have room for 356, so some must go but more than 300 stay.
    EXPECT_LT(lines.size(), 1000u);
    EXPECT_GT(lines.size(), 300u);
    EXPECT_EQ(lines.back(), std::string(line)) << "the newest line is kept";
    for (size_t i = 1; i < lines.size(); i++) {
        EXPECT_LT(lines[i - 1], lines[i]) << "the oldest lines went first, whole";
    }
    int visible = WindowHeight(list) / FontHeight(0);
    // The view is scrolled to the end: with 350 lines and 10 visible, the top index is 340.
    EXPECT_EQ(GuiSend(list, LB_GETTOPINDEX, 0, 0), static_cast<int>(lines.size()) - visible);
    // One line longer than the whole limit is cut, not written past the buffer.
    std::string huge(20000, 'x');
    EXPECT_GE(GuiSend(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(huge.c_str())), 0);
    EXPECT_LT(reinterpret_cast<const ListBlock*>(list->state)->used, 16384u);
}

// The list box is created without a dialog, with the class code in the high 16 bits of the last
// argument.
TEST_F(GuiTest, ASortedListBoxPlacesLinesInByteOrder)
{
    RECT r = {10, 10, 200, 200};
    GuiWindow* list = GuiCreateWindow(WS_VISIBLE | LBS_SORT, "", &r, nullptr, ListBoxProc, GUI_CLASS_LISTBOX << 16);
    ASSERT_NE(list, nullptr);
    for (const char* s : {"pear", "apple", "Zebra", "apple pie", "fig\nnewline", ""}) {
        GuiSend(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    }
    // The empty string comes first, capitals sort before small letters, and a string sorts before
    // a longer one that begins with it. The newline inside "fig" becomes a space, because a stored
    // newline would split the line in two.
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"", "Zebra", "apple", "apple pie", "fig newline", "pear"}));
    EXPECT_EQ(GuiSend(list, LB_GETTOPINDEX, 0, 0), 0) << "all lines fit";
}

TEST_F(GuiTest, AComboBoxIsOneLineHighAndCyclesItsStrings)
{
    GuiWindow* d = OpenTemplate(IDD_DEVICE);
    ASSERT_NE(d, nullptr);
    GuiWindow* combo = Child(d, IDC_DEVICE_COMBO);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(WindowHeight(combo), FontHeight(0) + 3);
    // The texture the combo box draws into has to be exactly as high as its window.
    EXPECT_EQ(GetTextureSlot(combo->texture)->height[0], FontHeight(0) + 3);
    EXPECT_EQ(GuiSend(combo, CB_GETCURSEL, 0, 0), -1);
    for (const char* s : {"first", "second", "third"}) {
        GuiSend(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    }
    EXPECT_EQ(GuiSend(combo, CB_SETCURSEL, 1, 0), 1);
    // An index past the end answers -1. The negative one below turns into a huge unsigned WPARAM
    // and must be refused as well.
    EXPECT_EQ(GuiSend(combo, CB_SETCURSEL, 7, 0), -1);
    EXPECT_EQ(GuiSend(combo, CB_SETCURSEL, static_cast<WPARAM>(-3), 0), -1);
    // Starts the key test on the last string, so that a single Down has to wrap to 0 and the Up
    // after it has to wrap back to 2.
    GuiSend(combo, CB_SETCURSEL, 2, 0);
    GuiSetFocus(combo);
    EXPECT_EQ(KeyDown(VK_DOWN), 1);
    EXPECT_EQ(GuiSend(combo, CB_GETCURSEL, 0, 0), 0) << "Down wraps to the first";
    KeyDown(VK_UP);
    EXPECT_EQ(GuiSend(combo, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(GuiSend(combo, CB_GETCOUNT, 0, 0), 3);
}

// Lines of text in a texture: runs of rows with any pixel that is not the fill.
int InkLines(int slot)
{
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    if (!LockTextureLevel(slot, 0, &desc)) {
        // -1 is no possible count, so a refused lock cannot pass for a blank texture.
        return -1;
    }
    int lines = 0;
    bool previous = false;
    for (DWORD y = 0; y < desc.dwHeight; y++) {
        // Rows are lPitch bytes apart, which may be more than the width times four.
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(desc.lpSurface) + y * desc.lPitch);
        bool ink = false;
        for (DWORD x = 0; x < desc.dwWidth; x++) {
            // The mask drops the alpha byte: a black pixel counts as fill whatever its alpha.
            ink = ink || (row[x] & 0xFFFFFF) != 0;
        }
        // Counts the rows where ink begins: blank, ink, ink, blank, ink gives 2. Two text lines
        // with no blank row between them would count as one.
        lines += ink && !previous;
        previous = ink;
    }
    UnlockTextureLevel(slot, 0);
    return lines;
}

TEST_F(GuiTest, StaticTextWrapsAtSpacesAndNewlines)
{
    int fh = FontHeight(0);
    // Both windows are four font heights tall, so the three lines expected of the narrow one are
    // not limited by its height.
    RECT wide = {0, 0, 599, 4 * fh};
    RECT narrow = {0, 0, 99, 4 * fh};
    GuiWindow* oneLine = GuiCreateWindow(WS_VISIBLE, "one two three four", &wide, nullptr, StaticProc,
                                         GUI_CLASS_STATIC << 16);
    GuiWindow* wrapped = GuiCreateWindow(WS_VISIBLE, "one two three four\nfive", &narrow, nullptr, StaticProc,
                                         GUI_CLASS_STATIC << 16);
    ASSERT_NE(oneLine, nullptr);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(InkLines(oneLine->texture), 1);
    // "one two three" fits 98 pixels, "four" does not, and the newline starts "five".
    EXPECT_EQ(InkLines(wrapped->texture), 3);
}
