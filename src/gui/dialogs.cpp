// Dialogs from templates: the template reader, building a dialog's windows, and the default and
// quit dialog procedures.
#include "gui/gui_local.h"

#include "base/base.h"
#include "display/display.h"
#include "platform/win/win.h"

#include <cstring>
#include <strings.h>

namespace {

// Turns a binary dialog template into toolkit windows and gives dialogs their keyboard behaviour.
// ReadDialogTemplate walks the bytes and hands each item to a visitor; BuildDialog runs it once
// without a visitor as a check, then again with CreateControl, which makes a child window for an
// item of a known class. OpenDialogTemplate sends WM_INITDIALOG only after that, so a procedure
// finds its controls in place. Later, keys that reach GuiDefDialogProc move the focus along the
// pool chain or come back to the dialog as WM_COMMAND.
constexpr uint16_t FIELD_ORDINAL = 0xFFFF;

// A menu, class or title field: absent, an ordinal, or a UTF-16 string, which is converted
// to the ANSI code page (characters beyond it become '?') and cut to fit text.
bool ReadField(ByteCursor* c, uint16_t* ordinal, char* text, size_t size)
{
    *ordinal = 0;
    text[0] = 0;
    uint16_t first = CursorU16LE(c);
    if (first == FIELD_ORDINAL) {
        *ordinal = CursorU16LE(c);
        return !c->failed;
    }
    size_t n = 0;
    // Units that no longer fit are still consumed, so the cursor ends behind the terminator and
    // the next field starts in the right place. With a size of 256, n stops at 255 and leaves room
    // for the zero. The failed test ends the loop when the data runs out before a terminator.
    for (uint16_t unit = first; unit != 0 && !c->failed; unit = CursorU16LE(c)) {
        if (n + 1 < size) {
            text[n++] = unit < 0x100 ? static_cast<char>(unit) : '?';
        }
    }
    text[n] = 0;
    return !c->failed;
}

bool AlignCursor(ByteCursor* c)
{
    // Rounds the offset up to a multiple of four, where each item starts: 18 becomes 20, and 20
    // stays 20.
    return CursorSeek(c, (c->pos + 3) & ~static_cast<size_t>(3));
}

struct BuildContext {
    GuiWindow* dialog;
};

void CreateControl(const DialogItem* item, void* context)
{
    auto* build = static_cast<BuildContext*>(context);
    uint32_t classCode = 0;
    GuiProc proc = nullptr;
    if (!ControlClassOf(item, &classCode, &proc)) {
        return;
    }
    GuiWindow* d = build->dialog;
    // Inclusive on the far edges as written: one pixel wider and taller than cx, cy.
    RECT r = {d->left + item->x, d->top + item->y, d->left + item->x + item->cx, d->top + item->y + item->cy};
    // The class code and id share one word, so a button (code 1) with id 2 passes 0x00010002. The
    // mask keeps the id out of the class half.
    GuiCreateWindow(item->style, item->title, &r, d, proc, (classCode << 16) | (item->id & 0xFFFF));
}

bool IsChildOf(const GuiWindow* w, const GuiWindow* dialog)
{
    return InUse(w) && w->parent == dialog;
}

bool Selectable(const GuiWindow* w)
{
    // Reads w without a null test, so callers ask IsChildOf first, which does test it.
    return (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED);
}

// The next tab stop after the focus, wrapping to the first.
void FocusNextTabStop(GuiWindow* dialog, GuiWindow* focus)
{
    // One pass finds both candidates: the first tab stop of all and the first one behind the
    // focus. With stops A, B, C and the focus on C, after stays null and A is taken. A null focus
    // never sets passed, so the first stop wins.
    GuiWindow* first = nullptr;
    GuiWindow* after = nullptr;
    bool passed = false;
    for (GuiWindow* w = FirstRecord(); w; w = w->next) {
        if (w == focus) {
            passed = true;
            // The focus is no candidate itself; if it is the sole tab stop, no target is found and
            // it stays put.
            continue;
        }
        if (IsChildOf(w, dialog) && Selectable(w) && (w->style & WS_TABSTOP)) {
            if (!first) {
                first = w;
            }
            if (passed && !after) {
                after = w;
            }
        }
    }
    GuiWindow* target = after ? after : first;
    if (target) {
        GuiSetFocus(target);
    }
}

// The previous (Up) or next (Down) selectable control of the focus's group, wrapping within it.
void FocusInGroup(GuiWindow* focus, bool forward)
{
    GuiWindow* first = nullptr;
    GuiWindow* end = nullptr;
    GroupBounds(focus, &first, &end);
    GuiWindow* members[GUI_MAX_WINDOWS];
    int count = 0;
    int at = -1;
    for (GuiWindow* w = first; w && w != end; w = w->next) {
        // The focus is let in even when hidden or disabled, because the step needs its position to
        // start from.
        if (IsChildOf(w, focus->parent) && (w == focus || Selectable(w))) {
            if (w == focus) {
                at = count;
            }
            members[count++] = w;
        }
    }
    if (at < 0 || count < 2) {
        return;
    }
    // Adding count - 1 steps back by one without going negative: among four members, Up from 0
    // gives (0 + 3) % 4 = 3, and Down from 3 gives 0.
    GuiWindow* target = members[(at + (forward ? 1 : count - 1)) % count];
    // An arrow key selects the automatic radio button it moves to, so the group's choice can be
    // changed from the keyboard (focus on a radio button otherwise returns to the checked one).
    if (ButtonStyle(target) == BS_AUTORADIOBUTTON && IsRadio(target)) {
        // Must come before GuiSetFocus, which would otherwise lead back to the button that was
        // checked before.
        CheckRadioInGroup(target);
    }
    GuiSetFocus(target);
}

GuiWindow* DefaultButton(GuiWindow* dialog)
{
    for (GuiWindow* w = FirstRecord(); w; w = w->next) {
        if (IsChildOf(w, dialog) && w->classCode == GUI_CLASS_BUTTON && ButtonStyle(w) == BS_DEFPUSHBUTTON) {
            return w;
        }
    }
    return nullptr;
}

// The keys handled here answer 1 even when nothing moved. Commands go to the dialog's own
// procedure and may destroy the dialog, so nothing touches it or its controls after the send.
int32_t DialogKey(GuiWindow* dialog, WPARAM key)
{
    GuiWindow* focus = GuiGetFocus();
    switch (key) {
    case VKEY_TAB:
        if (IsChildOf(focus, dialog)) {
            FocusNextTabStop(dialog, focus);
        }
        return 1;
    case VKEY_RETURN: {
        GuiWindow* button = DefaultButton(dialog);
        if (button) {
            GuiSend(dialog, WM_COMMAND, button->controlId & 0xFFFF, reinterpret_cast<LPARAM>(button));
        }
        return 1;
    }
    case VKEY_ESCAPE:
        GuiSend(dialog, WM_COMMAND, IDCANCEL, 0);
        return 1;
    case VKEY_UP:
    case VKEY_DOWN:
        if (IsChildOf(focus, dialog)) {
            FocusInGroup(focus, key == VKEY_DOWN);
        }
        return 1;
    default:
        return 0;
    }
}

GuiWindow* BuildDialog(const char* templateName, GuiWindow* parent, GuiProc procedure, int containerWidth,
                       int containerHeight)
{
    size_t size = 0;
    const uint8_t* bytes = FindDialogResource(templateName, &size);
    DialogHeader header;
    // The whole template is read once before anything is made.
    if (!bytes || !ReadDialogTemplate(bytes, size, &header, nullptr, nullptr) || header.cx <= 0 || header.cy <= 0) {
        return nullptr;
    }
    int left = header.x;
    int top = header.y;
    // The template's own position counts only under a parent; a top-level dialog is centred
    // instead.
    if (!parent) {
        left = (containerWidth - header.cx) / 2;
        top = (containerHeight - header.cy) / 2;
    }
    // The far edges are inclusive, hence the - 1: a cx of 200 in a container 640 wide gives left
    // 220 and right 419.
    RECT rect = {left, top, left + header.cx - 1, top + header.cy - 1};
    // A procedure must be set, since a record without one counts as free. The last argument 0
    // means class GUI_CLASS_DIALOG and id 0.
    GuiWindow* dialog =
        GuiCreateWindow(header.style, header.title, &rect, parent, procedure ? procedure : GuiDefDialogProc, 0);
    if (!dialog) {
        return nullptr;
    }
    BuildContext build = {dialog};
    // The result can be ignored: the same bytes were read to the end successfully above.
    ReadDialogTemplate(bytes, size, &header, CreateControl, &build);
    GuiWindow* first = GuiFirstChild(dialog);
    if (first) {
        GuiSetFocus(first);
    }
    return dialog;
}

} // namespace

int ReadDialogTemplate(const uint8_t* bytes, size_t size, DialogHeader* header, DialogItemVisitor visit,
                       void* context)
{
    ByteCursor c = MakeCursor(bytes, size);
    DLGTEMPLATE t;
    if (!CursorCopy(&c, &t, sizeof t)) {
        return 0;
    }
    header->style = t.style;
    header->x = t.x;
    header->y = t.y;
    header->cx = t.cx;
    header->cy = t.cy;
    header->itemCount = t.cdit;
    uint16_t ordinal = 0;
    char ignored[256];
    // Menu, class and title come in this order; the first two are read only to get past them.
    // ReadField resets ordinal on each call, so afterwards it tells about the title alone.
    if (!ReadField(&c, &ordinal, ignored, sizeof ignored) || !ReadField(&c, &ordinal, ignored, sizeof ignored) ||
        !ReadField(&c, &ordinal, header->title, sizeof header->title)) {
        return 0;
    }
    if (ordinal) {
        header->title[0] = 0;
    }
    // With this style a point size and a typeface name follow; both must be consumed to reach the
    // items.
    if (t.style & DS_SETFONT) {
        CursorU16LE(&c);
        if (!ReadField(&c, &ordinal, ignored, sizeof ignored)) {
            return 0;
        }
    }
    for (int i = 0; i < header->itemCount; i++) {
        DLGITEMTEMPLATE it;
        if (!AlignCursor(&c) || !CursorCopy(&c, &it, sizeof it)) {
            return 0;
        }
        DialogItem item;
        item.style = it.style;
        item.x = it.x;
        item.y = it.y;
        item.cx = it.cx;
        item.cy = it.cy;
        item.id = it.id;
        uint16_t titleOrdinal = 0;
        if (!ReadField(&c, &item.classOrdinal, item.className, sizeof item.className) ||
            !ReadField(&c, &titleOrdinal, item.title, sizeof item.title)) {
            return 0;
        }
        if (titleOrdinal) {
            item.title[0] = 0;
        }
        // Creation data is skipped by its byte count, which leaves the cursor ready for the next
        // alignment.
        uint16_t extra = CursorU16LE(&c);
        if (c.failed || !CursorSkip(&c, extra)) {
            return 0;
        }
        // The item is a local of this pass through the loop, so a visitor must copy what it wants
        // to keep.
        if (visit) {
            visit(&item, context);
        }
    }
    return 1;
}

int ControlClassOf(const DialogItem* item, uint32_t* classCode, GuiProc* procedure)
{
    static const struct {
        uint16_t ordinal;
        const char* name;
        uint32_t code;
        GuiProc proc;
    } CLASSES[] = {
        {CLASS_BUTTON, nullptr, GUI_CLASS_BUTTON, ButtonProc},
        {CLASS_EDIT, nullptr, GUI_CLASS_EDIT, InertProc},
        {CLASS_STATIC, nullptr, GUI_CLASS_STATIC, StaticProc},
        {CLASS_LISTBOX, nullptr, GUI_CLASS_LISTBOX, ListBoxProc},
        {CLASS_SCROLLBAR, nullptr, GUI_CLASS_SCROLLBAR, InertProc},
        {CLASS_COMBOBOX, nullptr, GUI_CLASS_COMBOBOX, ComboBoxProc},
        {0, "msctls_trackbar32", GUI_CLASS_TRACKBAR, InertProc},
        {0, "msctls_updown32", GUI_CLASS_UPDOWN, InertProc},
        {0, "SysTabControl32", GUI_CLASS_TAB, TabControlProc},
    };
    for (const auto& k : CLASSES) {
        // A non-zero ordinal alone decides; otherwise the name is compared without regard to case.
        // The k.name test keeps the null names of the ordinal rows away from strcasecmp, so a
        // class spelt out as "Button" matches no row and gets no window.
        bool match = item->classOrdinal ? k.ordinal == item->classOrdinal
                                        : k.name && strcasecmp(k.name, item->className) == 0;
        if (match) {
            *classCode = k.code;
            *procedure = k.proc;
            return 1;
        }
    }
    return 0;
}

GuiWindow* OpenDialogTemplate(const char* templateName, GuiWindow* parent, GuiProc procedure, LPARAM param,
                              int containerWidth, int containerHeight, bool switchInput)
{
    GuiWindow* dialog = BuildDialog(templateName, parent, procedure, containerWidth, containerHeight);
    if (!dialog) {
        return nullptr;
    }
    // Counted before WM_INITDIALOG, because the procedure may already destroy the dialog there and
    // so reach GuiCloseMode.
    DialogOpened(switchInput);
    // As dialog managers do: a procedure that answers its WM_INITDIALOG with non-zero has the
    // focus put on the first tab stop.
    if (GuiSend(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(GuiGetFocus()), param) && InUse(dialog)) {
        FocusNextTabStop(dialog, nullptr);
    }
    // The record may be out of use again by now, so callers should test it with InUse, as
    // RunDialog does.
    return dialog;
}

int32_t GuiDefDialogProc(GuiWindow* window, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_CREATE:
        GuiFillTexture(window->texture, 0x00000000u);
        return 0;
    case WM_PAINT:
        DrawWindowTexture(window, DEPTH_DIALOG, 0xFFFFFFFFu, 0);
        return 0;
    case WM_DESTROY:
        // The counterpart of DialogOpened; a procedure of one's own must pass WM_DESTROY on to get
        // here.
        GuiCloseMode(window);
        return 0;
    case WM_KEYDOWN:
        return DialogKey(window, wParam);
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            GuiDestroyWindow(window);
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

int32_t QuitDialogProc(GuiWindow* window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        GuiFillTexture(window->texture, 0xFF000000u);
        return 0;
    case WM_PAINT:
        DrawWindowTexture(window, DEPTH_DIALOG, 0x7FFFFFFFu, 0);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            // Posted, not sent, so the main window handles it from the message loop after this
            // call has returned.
            PostMessageA(MainWindow, WM_CLOSE, 0, 0);
            return 1;
        }
        break;
    default:
        break;
    }
    return GuiDefDialogProc(window, message, wParam, lParam);
}
