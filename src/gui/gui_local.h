// What the dialog toolkit's files share.
#pragma once

#include "gui/gui.h"

#include "resources/resources.h"

// Draw depths of the screen quads; smaller is nearer.
constexpr float DEPTH_CURSOR = 0.001f;
constexpr float DEPTH_LIST_TEXT = 0.001f;
constexpr float DEPTH_CONTROL = 0.002f;
constexpr float DEPTH_COMBO = 0.003f;
constexpr float DEPTH_FRAME = 0.007f;
constexpr float DEPTH_DIALOG = 0.008f;

constexpr int GUI_FONT = 0;

constexpr UINT VKEY_TAB = 9;
constexpr UINT VKEY_RETURN = 13;
constexpr UINT VKEY_ESCAPE = 27;
constexpr UINT VKEY_SPACE = 32;
constexpr UINT VKEY_UP = 38;
constexpr UINT VKEY_DOWN = 40;

// A dialog template read into its parts. Text fields are converted to ANSI (at most 255
// characters); ordinal titles give empty text.
struct DialogHeader {
    uint32_t style;
    int32_t x, y, cx, cy;
    int32_t itemCount;
    char title[256];
};

struct DialogItem {
    uint32_t style;
    int32_t x, y, cx, cy;
    uint32_t id;
    uint16_t classOrdinal; // 0 when the class is a name
    char className[256];
    char title[256];
};

typedef void (*DialogItemVisitor)(const DialogItem* item, void* context);

// Reads the header and then each item in order, staying inside size bytes; 0 when the template
// is damaged (the items visited before the damage stay visited).
int ReadDialogTemplate(const uint8_t* bytes, size_t size, DialogHeader* header, DialogItemVisitor visit,
                       void* context);

// The class code and procedure of a template item's class; 0 for a class the toolkit skips.
int ControlClassOf(const DialogItem* item, uint32_t* classCode, GuiProc* procedure);

// Builds a dialog and its controls; without a parent it is centred in a container of the given
// size. switchInput: the first open dialog takes over the game's input.
GuiWindow* OpenDialogTemplate(const char* templateName, GuiWindow* parent, GuiProc procedure, LPARAM param,
                              int containerWidth, int containerHeight, bool switchInput);

// Counts a dialog as open; the first takes over the game's input when switchInput is set.
void DialogOpened(bool switchInput);

// Whether the record is in use.
inline bool InUse(const GuiWindow* w) { return w && w->procedure; }

// The pool's records in chain order.
GuiWindow* FirstRecord();
// Whether the toolkit draws its own cursor (not in a modal window, which has the system one).
void SetDrawnCursorAllowed(bool allowed);

// A list box's lines: each ended by a newline, all in one buffer.
struct ListBlock {
    uint32_t flags;
    int32_t topIndex;
    int32_t lineCount;
    uint32_t used;
    uint32_t capacity;
    char* text;
};

// Control procedures.
int32_t ButtonProc(GuiWindow* w, UINT message, WPARAM wParam, LPARAM lParam);
int32_t StaticProc(GuiWindow* w, UINT message, WPARAM wParam, LPARAM lParam);
int32_t ListBoxProc(GuiWindow* w, UINT message, WPARAM wParam, LPARAM lParam);
int32_t ComboBoxProc(GuiWindow* w, UINT message, WPARAM wParam, LPARAM lParam);
int32_t TabControlProc(GuiWindow* w, UINT message, WPARAM wParam, LPARAM lParam);
int32_t InertProc(GuiWindow* w, UINT message, WPARAM wParam, LPARAM lParam);

// Button helpers the dialog procedure shares.
uint32_t ButtonStyle(const GuiWindow* w);
bool IsRadio(const GuiWindow* w);
// The first and one-past-last sibling of w's group, in pool order (the end may be null).
void GroupBounds(GuiWindow* w, GuiWindow** first, GuiWindow** end);
// Checks the radio button and clears the rest of its group.
void CheckRadioInGroup(GuiWindow* w);

// Draws the window's texture with its top-left at the window's (plus an offset).
int DrawWindowTexture(const GuiWindow* w, float depth, uint32_t colour, int offset);
// Fills the window's rectangle (inclusive) with a flat colour.
int FillWindowRect(const GuiWindow* w, float depth, uint32_t colour);
// Draws text into the window's texture, y being the bottom edge of the line from the top.
int DrawWindowText(const GuiWindow* w, const char* text, int x, int y, int limit);
int WindowWidth(const GuiWindow* w);
int WindowHeight(const GuiWindow* w);
