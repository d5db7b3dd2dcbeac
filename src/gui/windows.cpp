// The window manager: the pool, creation and destruction, focus and capture, the texture
// every window paints into, drawing, and the key and mouse dispatchers.
#include "gui/gui_local.h"

#include "base/base.h"
#include "display/display.h"
#include "game/game.h"
#include "platform/win/win.h"
#include "render/render.h"
#include "text/text.h"

#include <cstring>

namespace {

// Dialogs and their controls are records in one fixed block of memory, joined by a chain that
// keeps its order while records are taken and freed. GuiStart must build that block before a
// window can be created; GuiCreateWindow then takes the first free record, and GuiDestroyWindow
// clears it for reuse. Messages reach a window by GuiSend, which calls the record's procedure.
// Mouse messages go to the capturing window or to the one GuiHitTest finds, while keys climb from
// the focus through its parents until one handles them. DialogOpened and GuiCloseMode count open
// dialogs, and the first and last of them switch input over and back.
constexpr uint32_t CURSOR_KEY = 0xFF00FF;
constexpr int CURSOR_SIDE = 16;

// Written by the toolkit's operations on the main thread; valid from GuiStart to GuiShutdown
// (the pool is null outside that time).
struct GuiState {
    GuiWindow* pool;
    GuiWindow* focus;
    GuiWindow* capture;
    // The next record GuiNextChild will look at. There is one for the whole toolkit, so starting a
    // second enumeration inside a first one moves the first one too.
    GuiWindow* enumCursor;
    int openCount;
    int cursorTexture;
    bool cursorVisible;
    bool drawnCursorAllowed;
    bool inputSwitched; // the game's input is shut down while dialogs are open
    POINT cursor;
    // Keys already down when dialog mode began: the key that opened a dialog does nothing in it.
    bool heldKeys[256];
};
// Texture slots start at -1 because 0 passes the "slot >= 0" tests as a real texture.
GuiState Gui = {nullptr, nullptr, nullptr, nullptr, 0, -1, false, true, false, {0, 0}, {}};

bool IsMouseDown(UINT message)
{
    return message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDOWN ||
           message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDOWN || message == WM_MBUTTONDBLCLK;
}

bool Contains(const GuiWindow* w, POINT p)
{
    // Right and bottom belong to the window, so both comparisons include equality: with left 10
    // and right 19, x = 19 is inside and x = 20 is not.
    return p.x >= w->left && p.x <= w->right && p.y >= w->top && p.y <= w->bottom;
}

bool IsGroupBox(const GuiWindow* w)
{
    // The button's kind shares the style word with other flags, so it is masked out before
    // comparing.
    return w->classCode == GUI_CLASS_BUTTON && (w->style & BS_TYPEMASK) == BS_GROUPBOX;
}

bool InPool(const GuiWindow* w)
{
    // A range test on the pointer alone, so a foreign or null pointer is turned away before its
    // fields are read. With no pool nothing passes.
    return Gui.pool && w >= Gui.pool && w < Gui.pool + GUI_MAX_WINDOWS;
}

int MakeTexture(GuiWindow* w)
{
    // The size comes from the record's rectangle, so the edges must be set before this is called.
    // An empty or inverted rectangle gives -1, the same answer as a failed creation.
    int width = WindowWidth(w);
    int height = WindowHeight(w);
    if (width <= 0 || height <= 0) {
        return -1;
    }
    // The toolkit's see-through fills need an alpha channel.
    int alphaBits = DefaultAlphaBits > 0 ? DefaultAlphaBits : 1;
    int slot = CreateTextureLevel(-1, 0, width, height, TextureBitDepth, alphaBits, 0);
    // A slot can be handed out without a usable level behind it; it is released here so that
    // callers only have to test for a negative number.
    if (slot >= 0 && !TextureLevelValid(slot, 0)) {
        ReleaseTexture(slot);
        slot = -1;
    }
    return slot;
}

// Gives back what a record holds and marks it free; the chain stays as it is.
void FreeRecord(GuiWindow* w)
{
    if (w->texture >= 0) {
        ReleaseTexture(w->texture);
    }
    MemFree(w->text);
    // The links survive the clearing because loops over the pool read w->next after a record may
    // have been freed; without them the walk would stop early and later records would be lost.
    GuiWindow* prev = w->prev;
    GuiWindow* next = w->next;
    std::memset(w, 0, sizeof *w);
    w->prev = prev;
    w->next = next;
    // The cleared value 0 would read as a real slot and be released a second time.
    w->texture = -1;
}

void SwitchInputToDialogs()
{
    // The game's input is shut down before the hooks go in; GuiCloseMode undoes the steps with the
    // hooks removed first and InputStart last.
    InputShutdown();
    ShowCursor(FALSE);
    SetKeyHook(GuiKeyMessage);
    SetMouseHook(GuiMouseMessage);
    // The system cursor is hidden from here on; the drawn one starts in the middle of the view
    // and follows the next mouse message.
    Gui.cursor = {RenderWidth() / 2, RenderHeight() / 2};
    Gui.cursorVisible = Gui.drawnCursorAllowed;
    Gui.inputSwitched = true;
}

void MoveChildren(GuiWindow* parent, int dx, int dy)
{
    for (GuiWindow* c = Gui.pool; c; c = c->next) {
        if (InUse(c) && c->parent == parent) {
            // All four edges move by the same amount, so the child keeps its size and its texture.
            // GuiMoveWindow calls back here for the child's own children, which carries the shift
            // down the whole tree.
            RECT r = {c->left + dx, c->top + dy, c->right + dx, c->bottom + dy};
            GuiMoveWindow(c, &r);
        }
    }
}

} // namespace

// ---- Shared helpers ---------------------------------------------------------------------------

GuiWindow* FirstRecord() { return Gui.pool; }

// Takes effect at the next switch to dialog input, where it is copied to cursorVisible; a cursor
// already showing stays as it is. The setting outlives GuiShutdown.
void SetDrawnCursorAllowed(bool allowed) { Gui.drawnCursorAllowed = allowed; }

// Both edges are inclusive, hence the 1: left 10 and right 19 make a width of 10.
int WindowWidth(const GuiWindow* w) { return w->right - w->left + 1; }
int WindowHeight(const GuiWindow* w) { return w->bottom - w->top + 1; }

int DrawWindowTexture(const GuiWindow* w, float depth, uint32_t colour, int offset)
{
    if (w->texture < 0) {
        return 0;
    }
    float x = static_cast<float>(w->left + offset);
    // The quad is placed by its bottom edge, one past the last row: a window whose bottom is 19
    // passes 20, plus the offset.
    float bottomEdge = static_cast<float>(w->bottom + 1 + offset);
    return DrawScreenQuad(w->texture, 0, x, bottomEdge, depth, static_cast<float>(WindowWidth(w)),
                          static_cast<float>(WindowHeight(w)), colour);
}

int FillWindowRect(const GuiWindow* w, float depth, uint32_t colour)
{
    // The inclusive right and bottom become exclusive edges here, so the last column and row are
    // filled as well.
    return DrawScreenRect(static_cast<float>(w->left), static_cast<float>(w->top), static_cast<float>(w->right + 1),
                          static_cast<float>(w->bottom + 1), depth, colour);
}

int DrawWindowText(const GuiWindow* w, const char* text, int x, int y, int limit)
{
    // Text is written into the window's texture rather than to the screen, so it shows only once
    // that texture is drawn.
    if (w->texture < 0 || !text || !*text) {
        return 0;
    }
    return DrawTextToTexture(w->texture, 0, text, x, y, limit, 0, GUI_FONT);
}

// ---- Operations -------------------------------------------------------------------------------

int GuiStart()
{
    // Starting twice closes the earlier pool first, with its windows told of their destruction.
    if (Gui.pool) {
        GuiShutdown();
    }
    auto* pool = static_cast<GuiWindow*>(MemAlloc(sizeof(GuiWindow) * GUI_MAX_WINDOWS));
    if (!pool) {
        return 0;
    }
    for (int i = 0; i < GUI_MAX_WINDOWS; i++) {
        pool[i].prev = i > 0 ? &pool[i - 1] : nullptr;
        pool[i].next = i + 1 < GUI_MAX_WINDOWS ? &pool[i + 1] : nullptr;
        pool[i].texture = -1;
    }
    Gui.pool = pool;
    Gui.focus = nullptr;
    Gui.capture = nullptr;
    Gui.enumCursor = nullptr;
    Gui.openCount = 0;
    Gui.cursorVisible = false;
    Gui.inputSwitched = false;
    Gui.cursor = {0, 0};
    // A failed load does not fail the start; GuiDrawAll leaves out a cursor with a negative slot.
    Gui.cursorTexture = LoadTextureFile("cursor.bmp", CURSOR_KEY);
    return 1;
}

void GuiShutdown()
{
    if (!Gui.pool) {
        return;
    }
    // Closing the dialogs here hands nothing back to the game's input: the scene is ending.
    bool switched = Gui.inputSwitched;
    // Cleared before the procedures run, since a WM_DESTROY handler that calls GuiCloseMode would
    // otherwise start the game's input again. The saved copy decides below whether the hooks must
    // come off.
    Gui.inputSwitched = false;
    for (GuiWindow* w = Gui.pool; w; w = w->next) {
        if (InUse(w)) {
            GuiProc proc = w->procedure;
            // Nothing may come back to the pool once it is going away.
            w->procedure = InertProc;
            proc(w, WM_DESTROY, 0, 0);
        }
    }
    // Records are freed only after every procedure has had its WM_DESTROY, so a handler can still
    // reach the other windows' text and state.
    for (GuiWindow* w = Gui.pool; w; w = w->next) {
        FreeRecord(w);
    }
    if (Gui.cursorTexture >= 0) {
        ReleaseTexture(Gui.cursorTexture);
    }
    MemFree(Gui.pool);
    bool allowed = Gui.drawnCursorAllowed;
    Gui = GuiState{nullptr, nullptr, nullptr, nullptr, 0, -1, false, allowed, false, {0, 0}, {}};
    if (switched) {
        SetKeyHook(nullptr);
        SetMouseHook(nullptr);
        ShowCursor(TRUE);
    }
}

GuiWindow* GuiOpenDialog(HINSTANCE, const char* templateName, GuiWindow* parent, GuiProc procedure)
{
    return OpenDialogTemplate(templateName, parent, procedure, 0, RenderWidth(), RenderHeight(), true);
}

void DialogOpened(bool switchInput)
{
    // Dialogs may nest: only the first one records the held keys and switches input, the others
    // just raise the count.
    Gui.openCount++;
    if (Gui.openCount != 1) {
        return;
    }
    for (int vk = 0; vk < 256; vk++) {
        // The high bit of GetKeyState means the key is down; the low bit is the toggle state and
        // must not count.
        Gui.heldKeys[vk] = (GetKeyState(vk) & 0x8000) != 0;
    }
    if (switchInput) {
        SwitchInputToDialogs();
    }
}

void GuiCloseMode(GuiWindow*)
{
    // A close without a matching open is ignored, so the count cannot go below zero.
    if (Gui.openCount <= 0) {
        return;
    }
    Gui.openCount--;
    // Input goes back only with the last dialog, and only if it was switched: a dialog opened with
    // switchInput false leaves the game's input running throughout.
    if (Gui.openCount == 0 && Gui.inputSwitched) {
        Gui.inputSwitched = false;
        SetKeyHook(nullptr);
        SetMouseHook(nullptr);
        ShowCursor(TRUE);
        Gui.cursorVisible = false;
        InputStart();
    }
}

int GuiOpenCount() { return Gui.openCount; }

GuiWindow* GuiCreateWindow(uint32_t style, const char* text, const RECT* rect, GuiWindow* parent, GuiProc procedure,
                           uint32_t parameter)
{
    if (!Gui.pool || !rect) {
        return nullptr;
    }
    GuiWindow* w = Gui.pool;
    // The first free record wins, so a reused record may sit ahead of older windows in the order
    // used for painting and hit testing.
    while (w && InUse(w)) {
        w = w->next;
    }
    if (!w) {
        return nullptr;
    }
    w->left = rect->left;
    w->top = rect->top;
    w->right = rect->right;
    w->bottom = rect->bottom;
    // The texture and text are obtained before the procedure is set, so a failure up to that point
    // sends no message and FreeRecord alone undoes the work.
    w->texture = MakeTexture(w);
    if (w->texture < 0) {
        FreeRecord(w);
        return nullptr;
    }
    size_t length = text ? std::strlen(text) : 0;
    // A null text becomes an empty string, so a window in use has a string that GuiGetText can
    // measure. The terminator is not written by the copy below, which relies on MemAlloc's memory
    // being zero.
    w->text = static_cast<char*>(MemAlloc(length + 1));
    if (!w->text) {
        FreeRecord(w);
        return nullptr;
    }
    if (length) {
        std::memcpy(w->text, text, length);
    }
    w->style = style;
    w->parent = parent;
    w->procedure = procedure;
    w->reserved = 0;
    w->userWord = 0;
    w->state = 0;
    // The parameter packs two values: 0x00800005 gives control ID 5 and class code 0x80. WM_CREATE
    // receives it whole.
    w->controlId = parameter & 0xFFFF;
    w->classCode = parameter >> 16;
    // The fields are filled in first because the procedure may read them in WM_CREATE. An answer
    // of -1 refuses the window, which is then freed without a WM_DESTROY.
    if (procedure && procedure(w, WM_CREATE, 0, static_cast<LPARAM>(parameter)) == -1) {
        FreeRecord(w);
        return nullptr;
    }
    // Each new window takes the focus, controls included, so the last one created holds it unless
    // the caller moves it.
    GuiSetFocus(w);
    return w;
}

int GuiSetText(GuiWindow* window, const char* text)
{
    if (!InPool(window) || !InUse(window)) {
        return 0;
    }
    size_t length = text ? std::strlen(text) : 0;
    auto* copy = static_cast<char*>(MemAlloc(length + 1));
    if (!copy) {
        return 0;
    }
    if (length) {
        std::memcpy(copy, text, length);
    }
    // The old string goes only after the copy is made, so the new text may point into the window's
    // present text, and a failed allocation leaves that text in place.
    MemFree(window->text);
    window->text = copy;
    GuiSend(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(copy));
    return 1;
}

void GuiDestroyWindow(GuiWindow* window)
{
    if (!InPool(window) || !InUse(window)) {
        return;
    }
    // Children go first, each with its own children by recursion, so a parent still exists while
    // they handle WM_DESTROY.
    for (GuiWindow* c = Gui.pool; c; c = c->next) {
        if (InUse(c) && c->parent == window) {
            GuiDestroyWindow(c);
        }
    }
    if (!InUse(window)) {
        return; // a child's destruction took it with it
    }
    GuiProc proc = window->procedure;
    proc(window, WM_DESTROY, 0, 0);
    // The shared pointers are dropped before the record is cleared, or a later window in the same
    // record would inherit focus or capture.
    if (Gui.focus == window) {
        Gui.focus = nullptr;
    }
    if (Gui.capture == window) {
        Gui.capture = nullptr;
    }
    if (Gui.enumCursor == window) {
        Gui.enumCursor = nullptr;
    }
    FreeRecord(window);
}

int GuiGetField(GuiWindow* window, int which, uintptr_t* out)
{
    if (!InUse(window) || !out) {
        return 0;
    }
    switch (which) {
    case GUI_FIELD_STYLE: *out = window->style; return 1;
    case GUI_FIELD_USER: *out = window->userWord; return 1;
    case GUI_FIELD_STATE: *out = window->state; return 1;
    // The slot is widened with its sign, so -1 comes back as -1 when the caller narrows it or
    // passes it to GuiSetField.
    case GUI_FIELD_TEXTURE: *out = static_cast<uintptr_t>(static_cast<intptr_t>(window->texture)); return 1;
    case GUI_FIELD_ID: *out = window->controlId; return 1;
    case GUI_FIELD_CLASS: *out = window->classCode; return 1;
    default: return 0;
    }
}

int GuiSetField(GuiWindow* window, int which, uintptr_t value)
{
    if (!InUse(window)) {
        return 0;
    }
    switch (which) {
    case GUI_FIELD_STYLE: window->style = static_cast<uint32_t>(value); return 1;
    case GUI_FIELD_USER: window->userWord = static_cast<uint32_t>(value); return 1;
    case GUI_FIELD_STATE: window->state = value; return 1;
    case GUI_FIELD_PROCEDURE:
        if (!value) {
            return 0; // a record without a procedure is a free one
        }
        window->procedure = reinterpret_cast<GuiProc>(value);
        return 1;
    // Only the number changes: the record now owns the new slot, which a resize or FreeRecord will
    // release, and the previous slot is left to the caller.
    case GUI_FIELD_TEXTURE: window->texture = static_cast<int32_t>(static_cast<intptr_t>(value)); return 1;
    case GUI_FIELD_ID: window->controlId = static_cast<uint32_t>(value); return 1;
    case GUI_FIELD_CLASS: window->classCode = static_cast<uint32_t>(value); return 1;
    default: return 0;
    }
}

int GuiGetText(GuiWindow* window, char* buffer, size_t size)
{
    if (!InUse(window)) {
        return 0;
    }
    size_t length = std::strlen(window->text);
    // A null buffer asks for the length, without the terminator.
    if (!buffer) {
        return static_cast<int>(length);
    }
    if (size == 0) {
        return 0;
    }
    // One byte is kept for the terminator: "Hello" into a buffer of 4 copies "Hel" and returns 3.
    size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(buffer, window->text, n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

RECT GuiGetRect(GuiWindow* window)
{
    if (!window) {
        return RECT{0, 0, 0, 0};
    }
    return RECT{window->left, window->top, window->right, window->bottom};
}

RECT GuiGetClientRect(GuiWindow* window)
{
    if (!window) {
        return RECT{0, 0, 0, 0};
    }
    // Unlike the window rectangle, right and bottom here are one past the last pixel: edges 10 to
    // 19 give 0 to 10.
    return RECT{0, 0, WindowWidth(window), WindowHeight(window)};
}

int GuiMoveWindow(GuiWindow* window, const RECT* rect)
{
    if (!InUse(window) || !rect) {
        return 0;
    }
    // The shift and the size change are worked out before the edges are overwritten. They are
    // handled apart, so a pure move keeps the texture and its contents.
    int dx = rect->left - window->left;
    int dy = rect->top - window->top;
    bool resized = rect->right - rect->left != window->right - window->left ||
                   rect->bottom - rect->top != window->bottom - window->top;
    window->left = rect->left;
    window->top = rect->top;
    window->right = rect->right;
    window->bottom = rect->bottom;
    if (dx || dy) {
        // The window hears of its move before its children are shifted.
        GuiSend(window, WM_MOVE, 0, MAKELPARAM(window->left, window->top));
        MoveChildren(window, dx, dy);
    }
    if (resized) {
        if (window->texture >= 0) {
            ReleaseTexture(window->texture);
        }
        // The new texture starts without the old picture, and WM_SIZE comes after it so that the
        // procedure can paint into it at once.
        window->texture = MakeTexture(window);
        GuiSend(window, WM_SIZE, 0, MAKELPARAM(WindowWidth(window), WindowHeight(window)));
    }
    return 1;
}

int GuiSetFocus(GuiWindow* window)
{
    if (window && !InUse(window)) {
        return 0;
    }
    GuiWindow* old = Gui.focus;
    if (old == window) {
        return 1;
    }
    // The new focus is stored before either message goes out, so GuiGetFocus already answers with
    // it inside WM_KILLFOCUS. Each message carries the other window in wParam.
    Gui.focus = window;
    if (InUse(old)) {
        GuiSend(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    }
    if (window) {
        GuiSend(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    }
    return 1;
}

GuiWindow* GuiGetFocus() { return Gui.focus; }

int32_t GuiSend(GuiWindow* window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null and freed windows answer 0, which the key dispatcher reads as "not handled".
    if (!InUse(window)) {
        return 0;
    }
    return window->procedure(window, message, wParam, lParam);
}

GuiWindow* GuiFirstChild(GuiWindow* parent)
{
    Gui.enumCursor = Gui.pool;
    return GuiNextChild(parent);
}

GuiWindow* GuiNextChild(GuiWindow* parent)
{
    while (Gui.enumCursor) {
        GuiWindow* w = Gui.enumCursor;
        // Advanced before returning, so the next call starts after the child just handed out.
        Gui.enumCursor = w->next;
        if (InUse(w) && w->parent == parent) {
            return w;
        }
    }
    return nullptr;
}

GuiWindow* GuiSetCapture(GuiWindow* window)
{
    // No message is sent; the previous holder is returned so that the caller can restore it. Null
    // ends the capture.
    GuiWindow* old = Gui.capture;
    Gui.capture = window;
    return old;
}

GuiWindow* GuiGetCapture() { return Gui.capture; }

GuiWindow* GuiHitTest(POINT point)
{
    GuiWindow* start = nullptr;
    // The focused window and its ancestors are tried first, so where dialogs overlap the active
    // one gets the point. A focused group box is passed over in favour of its parent, whose other
    // children may lie under the point.
    for (GuiWindow* w = Gui.focus; w; w = w->parent) {
        if (InUse(w) && (w->style & WS_VISIBLE) && Contains(w, point) && !IsGroupBox(w)) {
            start = w;
            break;
        }
    }
    // Used only when the focus chain misses: the first visible match in pool order is taken.
    for (GuiWindow* w = Gui.pool; w && !start; w = w->next) {
        if (InUse(w) && (w->style & WS_VISIBLE) && Contains(w, point)) {
            start = w;
        }
    }
    if (!start) {
        return nullptr;
    }
    // Children are searched whether visible or not. A group box only frames the controls
    // drawn inside it, so they are found before it.
    for (;;) {
        GuiWindow* inner = nullptr;
        GuiWindow* frame = nullptr;
        for (GuiWindow* c = Gui.pool; c; c = c->next) {
            if (InUse(c) && c->parent == start && Contains(c, point)) {
                if (IsGroupBox(c)) {
                    // The first group box is remembered and the search goes on; it is used only if
                    // no other child contains the point.
                    frame = frame ? frame : c;
                    continue;
                }
                inner = c;
                break;
            }
        }
        inner = inner ? inner : frame;
        if (!inner) {
            return start;
        }
        start = inner;
    }
}

int GuiFillTexture(int texture, uint32_t colour)
{
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    if (texture < 0 || !LockTextureLevel(texture, 0, &desc)) {
        return 0;
    }
    uint32_t pixel = ColorToPixel(&desc, colour);
    int bits = static_cast<int>(desc.ddpfPixelFormat.dwRGBBitCount);
    // Whole bytes per pixel: 15 and 16 bits take 2, 24 bits take 3. The copy below writes that
    // many low bytes of the pixel value.
    int bytes = bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 24 ? 3 : 4;
    auto* base = static_cast<uint8_t*>(desc.lpSurface);
    for (DWORD y = 0; base && y < desc.dwHeight; y++) {
        // Rows are stepped by the surface's pitch, which may be larger than the width times the
        // bytes per pixel.
        uint8_t* row = base + static_cast<size_t>(y) * static_cast<size_t>(desc.lPitch);
        for (DWORD x = 0; x < desc.dwWidth; x++) {
            std::memcpy(row + static_cast<size_t>(x) * static_cast<size_t>(bytes), &pixel, static_cast<size_t>(bytes));
        }
    }
    if (!UnlockTextureLevel(texture, 0)) {
        return 0;
    }
    // The filled level is uploaded only after it has been unlocked.
    return UploadTextureLevel(texture, 0) ? 1 : 0;
}

int GuiDrawAll()
{
    if (!Gui.pool) {
        return 1;
    }
    for (GuiWindow* w = Gui.pool; w; w = w->next) {
        if (InUse(w) && (w->style & WS_VISIBLE)) {
            // Each window erases and then paints before the next one starts, in pool order.
            // WM_PAINT goes through GuiSend again, so it is dropped if the erase handler destroyed
            // the window.
            GuiSend(w, WM_ERASEBKGND, 0, 0);
            GuiSend(w, WM_PAINT, 0, 0);
        }
    }
    if (Gui.cursorVisible && Gui.cursorTexture >= 0) {
        // Drawn after the windows. The quad takes its bottom edge, so adding the side puts the
        // picture's top left corner on the cursor position.
        DrawScreenQuad(Gui.cursorTexture, 0, static_cast<float>(Gui.cursor.x),
                       static_cast<float>(Gui.cursor.y + CURSOR_SIDE), DEPTH_CURSOR, CURSOR_SIDE, CURSOR_SIDE,
                       0xFFFFFFFFu);
    }
    return 1;
}

int GuiKeyMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A held key's repeats and release do nothing; a press that says the key was up before is
    // a new one, wherever its release went.
    bool& held = Gui.heldKeys[wParam & 0xFF];
    bool repeat = (static_cast<DWORD>(lParam) & KF_REPEAT_BIT) != 0;
    if (held && (message == WM_KEYUP || (message == WM_KEYDOWN && repeat))) {
        // A repeat keeps the key marked as held; its release clears the mark, so the next press is
        // delivered.
        held = message == WM_KEYDOWN;
        return 0;
    }
    if (message == WM_KEYDOWN) {
        held = false;
    }
    // The focused window is asked first, then its parents, and the first non-zero answer ends the
    // climb. This lets a dialog handle keys its controls ignore.
    for (GuiWindow* w = Gui.focus; w; w = w->parent) {
        if (!InUse(w)) {
            break;
        }
        if (GuiSend(w, message, wParam, lParam)) {
            return 1;
        }
    }
    return 0;
}

int GuiMouseMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    POINT p = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    Gui.cursor = p;
    // A captured window gets the mouse even when the point lies outside it, so its relative
    // coordinates can be negative.
    GuiWindow* target = InUse(Gui.capture) ? Gui.capture : GuiHitTest(p);
    if (!target) {
        // A press outside every window drops the focus; other mouse messages there leave it alone.
        if (IsMouseDown(message)) {
            GuiSetFocus(nullptr);
        }
        return 0;
    }
    if (IsMouseDown(message)) {
        GuiSetFocus(target);
    }
    // Coordinates are made relative to the target: a click at (110, 55) on a window at (100, 50)
    // arrives as (10, 5).
    return GuiSend(target, message, wParam, MAKELPARAM(p.x - target->left, p.y - target->top));
}
