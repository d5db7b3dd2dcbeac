// The control classes a dialog template can name: buttons, static text, list boxes, combo
// boxes, the tab control, and the inert ones (edit, scroll bar, trackbar, up-down).
#include "gui/gui_local.h"

#include "base/base.h"
#include "platform/win/win.h"
#include "render/render.h"
#include "text/text.h"

#include <cstring>

namespace {

// Colours are alpha, red, green, blue from the top byte down, so 0x7F000000 is black at about half
// opacity.
constexpr uint32_t TEXT_COLOUR = 0xFFFFFFFFu;
constexpr uint32_t DISABLED_TEXT_COLOUR = 0xFF7F7F7Fu;
constexpr uint32_t LIST_TEXT_COLOUR = 0xFF00FFFFu;
constexpr uint32_t COMBO_FILL = 0x7F000000u;
constexpr uint32_t TAB_FILL = 0x7F000000u;

// Set in ListBlock flags by AddListLine and cleared by PaintListLines, so the text texture is
// redrawn only after a change.
constexpr uint32_t LIST_CHANGED = 1;
constexpr uint32_t LIST_START_BYTES = 4096;
constexpr uint32_t LIST_GROW_BYTES = 4096;
// Bounds one stored line with its newline, and also sizes the stack buffer that AddListLine uses
// for sorting.
constexpr uint32_t LIST_MAX_TEXT = 16383;

constexpr int COMBO_MAX_ITEMS = 32;
constexpr int COMBO_ITEM_CHARS = 256;
constexpr int32_t CB_ERR = -1;
constexpr int32_t LB_ERR = -1;

// A combo box: the strings it offers.
struct ComboBlock {
    // Entries 0 to count - 1 are filled. selection is either one of those indices or CB_ERR.
    int32_t count;
    int32_t selection;
    char items[COMBO_MAX_ITEMS][COMBO_ITEM_CHARS];
};

int FontLineHeight()
{
    return FontHeight(GUI_FONT);
}

bool Enabled(const GuiWindow* w) { return !(w->style & WS_DISABLED); }

// Takes the value from ButtonStyle, not the raw style. Button types are numbers rather than
// separate bits, so they are compared for equality.
bool IsPush(uint32_t s) { return s == BS_PUSHBUTTON || s == BS_DEFPUSHBUTTON || s == BS_USERBUTTON; }
bool IsCheck(uint32_t s) { return s == BS_CHECKBOX || s == BS_AUTOCHECKBOX || s == BS_3STATE || s == BS_AUTO3STATE; }

// Asks the parent for the colours: {text, background}.
void AskColours(GuiWindow* w, UINT message, uint32_t colours[2])
{
    // The parent writes its answer into the caller's array, so whatever the caller put there
    // stands as the default when the parent changes nothing.
    GuiSend(w->parent, message, reinterpret_cast<WPARAM>(colours), reinterpret_cast<LPARAM>(w));
}

// Draws the caption into the window's own texture once, at creation. Painting then only draws that
// texture with a colour and an offset, so a state change needs no new text.
void PaintButtonFace(GuiWindow* w)
{
    GuiFillTexture(w->texture, 0x00000000u);
    int fh = FontLineHeight();
    if (ButtonStyle(w) == BS_GROUPBOX) {
        DrawWindowText(w, w->text, 2, fh + 2, WindowWidth(w));
    } else {
        int width = WindowWidth(w);
        int x = width / 2 - TextWidth(w->text, GUI_FONT) / 2;
        // The y passed is the bottom of the text line. With height 30 and font height 16 it is 15
        // + 8 = 23, which centres the line.
        DrawWindowText(w, w->text, x, WindowHeight(w) / 2 + fh / 2, width);
    }
}

bool PointerOver(GuiWindow* w, LPARAM lParam)
{
    // The message carries coordinates relative to the window, so its corner is added back. The
    // macros keep the sign, which matters under capture, when the pointer can be left of or above
    // the window.
    POINT p = {w->left + GET_X_LPARAM(lParam), w->top + GET_Y_LPARAM(lParam)};
    return GuiHitTest(p) == w;
}

void CommandParent(GuiWindow* w)
{
    // The high word stays zero, which is BN_CLICKED, and the low word carries the control's id.
    GuiSend(w->parent, WM_COMMAND, w->controlId & 0xFFFF, reinterpret_cast<LPARAM>(w));
}

// Word-wraps the text into lines that fit within limit pixels, calling draw for each.
template <typename DrawLine>
void WrapText(const char* text, int limit, DrawLine draw)
{
    char line[256];
    size_t lineLength = 0;
    const char* p = text;
    int lineIndex = 0;
    for (;;) {
        // The next word and the break that ends it.
        const char* word = p;
        while (*p && *p != ' ' && *p != '\n') {
            p++;
        }
        // The word is empty where two breaks meet. After some text it still adds its joining
        // space, so a double space inside a line survives; at the start of a line it adds nothing.
        size_t wordLength = static_cast<size_t>(p - word);
        char candidate[256];
        size_t n = 0;
        if (lineLength) {
            std::memcpy(candidate, line, lineLength);
            n = lineLength;
            candidate[n++] = ' ';
        }
        size_t take = wordLength < sizeof candidate - 1 - n ? wordLength : sizeof candidate - 1 - n;
        std::memcpy(candidate + n, word, take);
        candidate[n + take] = 0;
        // The line goes out only when adding the word would make it too wide. With a limit of 100,
        // "Sound on" at 60 pixels is kept, and if "Sound on now" measures 104, "now" opens the
        // next line. A first word wider than the limit is accepted whole, because there is nothing
        // to break before it.
        if (lineLength && TextWidth(candidate, GUI_FONT) > limit) {
            line[lineLength] = 0;
            draw(line, lineIndex++);
            take = wordLength < sizeof line - 1 ? wordLength : sizeof line - 1;
            std::memcpy(line, word, take);
            lineLength = take;
        } else {
            std::memcpy(line, candidate, n + take);
            lineLength = n + take;
        }
        if (*p == 0 || *p == '\n') {
            line[lineLength] = 0;
            // A newline emits even an empty line, so blank lines keep their row, but the end of
            // the text emits only what is left. "a\n" gives one line and "a\n\nb" gives three.
            if (lineLength || *p == '\n') {
                draw(line, lineIndex++);
            }
            lineLength = 0;
            if (*p == 0) {
                return;
            }
        }
        // Steps over the space or newline; the terminator has already returned above, so p stays
        // inside the string.
        p++;
    }
}

void PaintStatic(GuiWindow* w)
{
    GuiFillTexture(w->texture, 0x00000000u);
    int fh = FontLineHeight();
    int width = WindowWidth(w);
    int height = WindowHeight(w);
    bool centre = (w->style & SS_CENTER) != 0;
    WrapText(w->text, width - 2, [&](const char* line, int index) {
        // y is the bottom of the line, and a line that would not fit completely is skipped. With
        // height 40 and font height 16, lines end at 16 and 32, and the third, at 48, is dropped.
        int y = (index + 1) * fh;
        if (fh <= 0 || y > height) {
            return;
        }
        int x = centre ? width / 2 - TextWidth(line, GUI_FONT) / 2 : 1;
        DrawWindowText(w, line, x, y, width - 2);
    });
}

// state is a pointer for list and combo boxes but holds BST flags for buttons, so these casts are
// valid only for their own class. The result is null once WM_DESTROY has run.
ListBlock* ListOf(GuiWindow* w) { return reinterpret_cast<ListBlock*>(w->state); }
ComboBlock* ComboOf(GuiWindow* w) { return reinterpret_cast<ComboBlock*>(w->state); }

int VisibleLines(GuiWindow* w)
{
    int fh = FontLineHeight();
    // Counts whole lines only, and a font height of zero gives no lines instead of a division by
    // zero.
    return fh > 0 ? WindowHeight(w) / fh : 0;
}

// Drops whole lines from the front of the text.
void DropFrontLine(ListBlock* b)
{
    // Needs at least one line, which the caller checks. The newline goes with its line: "ab\ncd\n"
    // loses 3 bytes and becomes "cd\n". The ranges overlap, hence memmove.
    char* end = static_cast<char*>(std::memchr(b->text, '\n', b->used));
    uint32_t length = end ? static_cast<uint32_t>(end - b->text) + 1 : b->used;
    std::memmove(b->text, b->text + length, b->used - length);
    b->used -= length;
    b->lineCount--;
}

// Compares raw bytes, so case matters and "Zoo" comes before "apple". When one line is the start
// of the other, the shorter comes first.
bool LineBefore(const char* a, size_t aLength, const char* b, size_t bLength)
{
    size_t n = aLength < bLength ? aLength : bLength;
    int c = std::memcmp(a, b, n);
    return c < 0 || (c == 0 && aLength < bLength);
}

int32_t AddListLine(GuiWindow* w, const char* text)
{
    // Lines are packed end to end in one buffer, each closed by a newline and with no terminating
    // null; used marks the end.
    ListBlock* b = ListOf(w);
    if (!b || !text) {
        return LB_ERR;
    }
    uint32_t length = static_cast<uint32_t>(strnlen(text, LIST_MAX_TEXT - 1));
    uint32_t needed = length + 1;
    if (b->used + needed > b->capacity) {
        // A full buffer normally grows in 4096-byte steps: 4000 bytes used plus 200 needed takes
        // it from 4096 to 8192. Once the total would reach LIST_MAX_TEXT, lines are dropped from
        // the front until the new one fits, which keeps the capacity at 16384 or less.
        if (b->used + needed >= LIST_MAX_TEXT) {
            while (b->lineCount > 0 && b->used + needed > b->capacity) {
                DropFrontLine(b);
            }
        }
        uint32_t capacity = b->capacity;
        while (b->used + needed > capacity) {
            capacity += LIST_GROW_BYTES;
        }
        if (capacity != b->capacity) {
            char* grown = static_cast<char*>(MemAlloc(capacity));
            // The old buffer is freed only after the copy, so a failed allocation leaves text and
            // capacity still matching each other.
            if (!grown) {
                return LB_ERR;
            }
            std::memcpy(grown, b->text, b->used);
            MemFree(b->text);
            b->text = grown;
            b->capacity = capacity;
        }
    }
    // Taken only now, because both dropping and growing move the end of the text.
    char* line = b->text + b->used;
    std::memcpy(line, text, length);
    // A newline inside the string would split it into two lines.
    for (uint32_t i = 0; i < length; i++) {
        if (line[i] == '\n') {
            line[i] = ' ';
        }
    }
    line[length] = '\n';
    b->used += needed;
    b->lineCount++;
    if (w->style & LBS_SORT) {
        // Move the new line in front of the first line that sorts after it.
        char* at = b->text;
        // Every line before the new one ends in a newline, so memchr finds one on each pass. Only
        // a strictly smaller line stops the search, so duplicates stay in the order they were
        // added.
        while (at < line) {
            char* lineEnd = static_cast<char*>(std::memchr(at, '\n', static_cast<size_t>(line - at)));
            size_t atLength = static_cast<size_t>(lineEnd - at);
            if (LineBefore(line, length, at, atLength)) {
                break;
            }
            at = lineEnd + 1;
        }
        if (at < line) {
            // The new line is lifted out, the lines from at onwards slide up by its size, and it
            // drops into the gap. Adding "c" to "b\nd\n" moves only "d\n" and gives b, c, d.
            char moved[LIST_MAX_TEXT];
            std::memcpy(moved, line, needed);
            std::memmove(at + needed, at, static_cast<size_t>(line - at));
            std::memcpy(at, moved, needed);
        }
    }
    int top = b->lineCount - VisibleLines(w);
    b->topIndex = top > 0 ? top : 0;
    b->flags |= LIST_CHANGED;
    return b->lineCount - 1;
}

void PaintListLines(GuiWindow* w)
{
    ListBlock* b = ListOf(w);
    GuiFillTexture(w->texture, 0x00000000u);
    int fh = FontLineHeight();
    int visible = VisibleLines(w);
    // There is no index of line starts, so the walk begins at the first line and merely counts
    // those above topIndex. The caller has already checked that the block exists.
    const char* p = b->text;
    const char* end = b->text + b->used;
    int index = 0;
    int drawn = 0;
    while (p < end && drawn < visible) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!lineEnd) {
            lineEnd = end;
        }
        if (index >= b->topIndex) {
            char line[256];
            size_t n = static_cast<size_t>(lineEnd - p);
            // Only the drawn copy is cut to 255 characters; the stored line keeps its full length.
            n = n < sizeof line - 1 ? n : sizeof line - 1;
            std::memcpy(line, p, n);
            line[n] = 0;
            DrawWindowText(w, line, 2, (drawn + 1) * fh, WindowWidth(w) - 4);
            drawn++;
        }
        index++;
        p = lineEnd + 1;
    }
    b->flags &= ~LIST_CHANGED;
}

void PaintCombo(GuiWindow* w)
{
    ComboBlock* b = ComboOf(w);
    GuiFillTexture(w->texture, 0x00000000u);
    // Shows the selected string alone. Without a valid selection the texture stays cleared.
    if (b && b->selection >= 0 && b->selection < b->count) {
        DrawWindowText(w, b->items[b->selection], 2, FontLineHeight() + 1, WindowWidth(w) - 4);
    }
}

void StepCombo(GuiWindow* w, int step)
{
    ComboBlock* b = ComboOf(w);
    if (!b || b->count == 0) {
        return;
    }
    // Adding count keeps the left side of the remainder from going negative. With 3 items,
    // stepping back from 0 gives (0 - 1 + 3) % 3 = 2, and forward from 2 gives 0. With nothing
    // selected, either direction picks the first item.
    int next = b->selection < 0 ? 0 : (b->selection + step + b->count) % b->count;
    b->selection = next;
    PaintCombo(w);
}

} // namespace

// ---- Button helpers ---------------------------------------------------------------------------

uint32_t ButtonStyle(const GuiWindow* w) { return w->style & BS_TYPEMASK; }

// The class is checked too, because WM_SETFOCUS runs this on siblings of any class, whose low
// style bits mean something else.
bool IsRadio(const GuiWindow* w)
{
    uint32_t s = ButtonStyle(w);
    return w->classCode == GUI_CLASS_BUTTON && (s == BS_RADIOBUTTON || s == BS_AUTORADIOBUTTON);
}

// Finds the radio group around w in record order, as the range from first up to but not including
// end, where null means the end of the list. Among siblings A (WS_GROUP), B, C, D (WS_GROUP),
// asking for C gives A and D. Unused records and other parents' windows can lie in between, so
// callers must filter them out.
void GroupBounds(GuiWindow* w, GuiWindow** first, GuiWindow** end)
{
    GuiWindow* start = nullptr;
    for (GuiWindow* s = FirstRecord(); s; s = s->next) {
        if (!InUse(s) || s->parent != w->parent) {
            continue;
        }
        // The first sibling opens a group even without WS_GROUP, and each later flagged one
        // replaces it until w is reached.
        if ((s->style & WS_GROUP) || !start) {
            start = s;
        }
        if (s == w) {
            break;
        }
    }
    *first = start ? start : w;
    *end = nullptr;
    // Starts after w, so that w's own WS_GROUP opens its group instead of ending it.
    for (GuiWindow* s = w->next; s; s = s->next) {
        if (InUse(s) && s->parent == w->parent && (s->style & WS_GROUP)) {
            *end = s;
            break;
        }
    }
}

void CheckRadioInGroup(GuiWindow* w)
{
    GuiWindow* first = nullptr;
    GuiWindow* end = nullptr;
    GroupBounds(w, &first, &end);
    for (GuiWindow* s = first; s && s != end; s = s->next) {
        if (InUse(s) && s->parent == w->parent && s != w && s->classCode == GUI_CLASS_BUTTON) {
            GuiSend(s, BM_SETSTATE, 0, 0);
        }
    }
    // Set directly, because BM_SETSTATE can only give BST_PUSHED or 0.
    w->state = BST_CHECKED;
}

// ---- Procedures -------------------------------------------------------------------------------

int32_t ButtonProc(GuiWindow* w, UINT message, WPARAM wParam, LPARAM lParam)
{
    uint32_t style = ButtonStyle(w);
    switch (message) {
    case WM_CREATE:
        PaintButtonFace(w);
        // The radio button that opens a group starts checked, so the group has a choice from the
        // beginning.
        w->state = (IsRadio(w) && (w->style & WS_GROUP)) ? BST_CHECKED : 0;
        return 0;
    case BM_GETSTATE:
        // Focus is not stored in state but added when asked for, so it cannot go stale.
        return static_cast<int32_t>(w->state + (GuiGetFocus() == w ? BST_FOCUS : 0));
    case BM_SETSTATE:
        w->state = wParam ? BST_PUSHED : 0;
        return 0;
    case WM_SETFOCUS:
        // Focus arriving on an unchecked radio button is passed to the checked one in its group.
        // Because a checked button skips this block, the redirect ends there.
        if (IsRadio(w) && Enabled(w) && !(w->state & BST_CHECKED)) {
            GuiWindow* first = nullptr;
            GuiWindow* end = nullptr;
            GroupBounds(w, &first, &end);
            for (GuiWindow* s = first; s && s != end; s = s->next) {
                if (InUse(s) && s->parent == w->parent && s != w && IsRadio(s) && (s->state & BST_CHECKED)) {
                    GuiSetFocus(s);
                    break;
                }
            }
        }
        return 0;
    case WM_KEYDOWN:
        if (wParam != VKEY_SPACE || !Enabled(w) || GuiGetFocus() != w) {
            return 0;
        }
        if (IsPush(style)) {
            // A push button only goes down here; its command is sent when the key comes up. Radio
            // buttons and check boxes change at once.
            w->state = BST_PUSHED;
        } else if (IsRadio(w)) {
            CheckRadioInGroup(w);
        } else if (IsCheck(style)) {
            w->state ^= BST_CHECKED;
        } else {
            return 0;
        }
        return 1;
    case WM_KEYUP:
        // The pushed state is required, so a space released here but pressed elsewhere does not
        // count as a click.
        if (wParam == VKEY_SPACE && IsPush(style) && w->state == BST_PUSHED) {
            w->state = 0;
            CommandParent(w);
            return 1;
        }
        return 0;
    case WM_LBUTTONDOWN:
        if (!(w->style & WS_VISIBLE) || !Enabled(w) || style == BS_GROUPBOX) {
            return 0;
        }
        if (IsCheck(style)) {
            w->state ^= BST_CHECKED;
        } else if (IsRadio(w)) {
            CheckRadioInGroup(w);
            // The press gave the focus to the button checked before; it belongs to this one.
            GuiSetFocus(w);
        } else if (IsPush(style)) {
            // Capture keeps the moves and the release coming to this button after the pointer
            // leaves it.
            GuiSetCapture(w);
            w->state = BST_PUSHED;
        }
        return 1;
    case WM_MOUSEMOVE:
        if (GuiGetCapture() == w) {
            // Dragging off the button lifts it and dragging back presses it again, which shows
            // whether a release would count.
            w->state = PointerOver(w, lParam) ? BST_PUSHED : 0;
            return 1;
        }
        return 0;
    case WM_LBUTTONUP:
        if (GuiGetCapture() == w) {
            // Capture and state are reset before the command goes out, and w is not used after it,
            // since the parent may respond by closing the dialog.
            GuiSetCapture(nullptr);
            w->state = 0;
            if (PointerOver(w, lParam)) {
                CommandParent(w);
            }
            return 1;
        }
        return 0;
    case WM_ERASEBKGND: {
        uint32_t colours[2] = {0, 0};
        AskColours(w, WM_CTLCOLORBTN, colours);
        // The top byte is alpha. It stays zero when the parent supplies no background, and then
        // nothing is filled.
        if (colours[1] >> 24) {
            FillWindowRect(w, style == BS_GROUPBOX ? DEPTH_FRAME : DEPTH_CONTROL, colours[1]);
        }
        return 1;
    }
    case WM_PAINT: {
        uint32_t colours[2] = {Enabled(w) ? TEXT_COLOUR : DISABLED_TEXT_COLOUR, 0};
        AskColours(w, WM_CTLCOLORBTN, colours);
        // A checked or pressed button draws its caption shifted by 1, which is how the state shows
        // in the text.
        int offset = (w->state & (BST_CHECKED | BST_PUSHED)) ? 1 : 0;
        DrawWindowTexture(w, style == BS_GROUPBOX ? DEPTH_FRAME : DEPTH_CONTROL, colours[0], offset);
        return 0;
    }
    default:
        return 0;
    }
}

int32_t StaticProc(GuiWindow* w, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    case WM_CREATE:
        PaintStatic(w);
        return 0;
    case WM_SETTEXT:
        // Reads w->text, so the new string must already be stored there when the message arrives.
        PaintStatic(w);
        return 1;
    case WM_PAINT:
        DrawWindowTexture(w, DEPTH_CONTROL, TEXT_COLOUR, 0);
        return 0;
    default:
        return 0;
    }
}

int32_t ListBoxProc(GuiWindow* w, UINT message, WPARAM, LPARAM lParam)
{
    ListBlock* b = ListOf(w);
    switch (message) {
    case WM_CREATE: {
        b = static_cast<ListBlock*>(MemAlloc(sizeof(ListBlock)));
        char* text = static_cast<char*>(MemAlloc(LIST_START_BYTES));
        if (!b || !text) {
            MemFree(b);
            MemFree(text);
            return -1;
        }
        // Only the buffer and its capacity are set; the code relies on MemAlloc for the zero
        // counts, index and flags.
        b->text = text;
        b->capacity = LIST_START_BYTES;
        w->state = reinterpret_cast<uintptr_t>(b);
        return 0;
    }
    case LB_ADDSTRING:
        return AddListLine(w, reinterpret_cast<const char*>(lParam));
    case LB_GETCOUNT:
        return b ? b->lineCount : LB_ERR;
    case LB_GETTOPINDEX:
        return b ? b->topIndex : LB_ERR;
    case WM_PAINT: {
        // Text is drawn only in solid fill mode. Leaving before the LIST_CHANGED test keeps the
        // flag set, so lines added meanwhile appear once solid fill returns.
        if (!b || Settings.fillmode != D3DFILL_SOLID) {
            return 0;
        }
        if (b->flags & LIST_CHANGED) {
            PaintListLines(w);
        }
        uint32_t colours[2] = {LIST_TEXT_COLOUR, 0};
        AskColours(w, WM_CTLCOLORLISTBOX, colours);
        DrawWindowTexture(w, DEPTH_LIST_TEXT, colours[0], 0);
        return 0;
    }
    case WM_ERASEBKGND: {
        uint32_t colours[2] = {LIST_TEXT_COLOUR, 0};
        AskColours(w, WM_CTLCOLORLISTBOX, colours);
        if (colours[1] >> 24) {
            FillWindowRect(w, DEPTH_CONTROL, colours[1]);
        }
        return 1;
    }
    case WM_DESTROY:
        if (b) {
            MemFree(b->text);
            MemFree(b);
            // Cleared so that a later message finds no block and gets LB_ERR or does nothing.
            w->state = 0;
        }
        return 0;
    default:
        return 0;
    }
}

int32_t ComboBoxProc(GuiWindow* w, UINT message, WPARAM wParam, LPARAM lParam)
{
    ComboBlock* b = ComboOf(w);
    switch (message) {
    case WM_CREATE: {
        b = static_cast<ComboBlock*>(MemAlloc(sizeof(ComboBlock)));
        if (!b) {
            return -1;
        }
        b->selection = CB_ERR;
        // Stored before the window is resized, so that a WM_SIZE arriving from the move finds the
        // block in place.
        w->state = reinterpret_cast<uintptr_t>(b);
        // A template's combo height includes room for a drop-down list, so the window is cut to
        // one text line: font height 16 gives 18 pixels.
        RECT line = {w->left, w->top, w->right, w->top + FontLineHeight() + 2};
        GuiMoveWindow(w, &line);
        return 0;
    }
    case WM_SIZE:
        PaintCombo(w);
        return 0;
    case CB_ADDSTRING: {
        const char* text = reinterpret_cast<const char*>(lParam);
        // A full box refuses the string with CB_ERR and keeps the 32 it has.
        if (!b || !text || b->count == COMBO_MAX_ITEMS) {
            return CB_ERR;
        }
        CopyString(b->items[b->count], COMBO_ITEM_CHARS, text);
        return b->count++;
    }
    case CB_GETCOUNT:
        return b ? b->count : CB_ERR;
    case CB_SETCURSEL:
        if (!b) {
            return CB_ERR;
        }
        // WPARAM is unsigned, so -1 becomes a huge value and fails the same test as an index past
        // the end. Either one clears the selection and returns CB_ERR.
        b->selection = wParam < static_cast<WPARAM>(b->count) ? static_cast<int32_t>(wParam) : CB_ERR;
        PaintCombo(w);
        return b->selection;
    case CB_GETCURSEL:
        return b ? b->selection : CB_ERR;
    case WM_KEYDOWN:
        if (wParam == VKEY_UP || wParam == VKEY_DOWN) {
            StepCombo(w, wParam == VKEY_DOWN ? 1 : -1);
            return 1;
        }
        return 0;
    case WM_LBUTTONDOWN:
        // No list opens; each click moves on to the next string and wraps after the last.
        StepCombo(w, 1);
        return 1;
    case WM_ERASEBKGND:
        FillWindowRect(w, DEPTH_COMBO, COMBO_FILL);
        return 1;
    case WM_PAINT:
        DrawWindowTexture(w, DEPTH_CONTROL, TEXT_COLOUR, 0);
        return 0;
    case WM_DESTROY:
        MemFree(b);
        w->state = 0;
        return 0;
    default:
        return 0;
    }
}

int32_t TabControlProc(GuiWindow* w, UINT message, WPARAM, LPARAM)
{
    // Supplies only the translucent panel, at the frame depth that group boxes also use.
    if (message == WM_ERASEBKGND) {
        FillWindowRect(w, DEPTH_FRAME, TAB_FILL);
        return 1;
    }
    return 0;
}

// Lets a template name these classes without any behaviour behind them. The 0 also answers
// WM_CREATE, where -1 would report a failure.
int32_t InertProc(GuiWindow*, UINT, WPARAM, LPARAM)
{
    return 0;
}
