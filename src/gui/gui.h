// In-engine dialogs: a small window manager that turns dialog templates from the program's
// resources into windows drawn as textured screen quads inside the 3D view and driven by the
// key and mouse messages the input layer hands over. Modal dialogs run the same toolkit in a
// small window of their own.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

struct GuiWindow;

// Window procedures answer with a 32-bit result.
typedef int32_t (*GuiProc)(GuiWindow* window, UINT message, WPARAM wParam, LPARAM lParam);

// One record of the window pool. The records stay chained in array order, which is the order
// of drawing, searches and hit tests; a record is in use while its procedure is set.
struct GuiWindow {
    GuiWindow* prev;
    GuiWindow* next;
    uint32_t style;
    char* text;          // owned copy, made at creation
    uint32_t userWord;
    int32_t left, top, right, bottom; // screen pixels, inclusive on all sides
    uintptr_t state;     // buttons: check or push state; list and combo boxes: their block
    GuiWindow* parent;   // null for a top-level dialog
    GuiProc procedure;
    uint32_t reserved;
    int32_t texture;     // the window's own texture slot, of its width and height
    uint32_t controlId;  // low 16 bits of the creation parameter
    uint32_t classCode;  // high 16 bits of the creation parameter
};

constexpr int GUI_MAX_WINDOWS = 32;

// Class codes (the high 16 bits of a creation parameter).
constexpr uint32_t GUI_CLASS_DIALOG = 0;
constexpr uint32_t GUI_CLASS_BUTTON = 1;
constexpr uint32_t GUI_CLASS_EDIT = 2;
constexpr uint32_t GUI_CLASS_STATIC = 3;
constexpr uint32_t GUI_CLASS_LISTBOX = 4;
constexpr uint32_t GUI_CLASS_SCROLLBAR = 5;
constexpr uint32_t GUI_CLASS_COMBOBOX = 6;
constexpr uint32_t GUI_CLASS_TRACKBAR = 7;
constexpr uint32_t GUI_CLASS_UPDOWN = 8;
constexpr uint32_t GUI_CLASS_TAB = 9;

// GuiGetField / GuiSetField selectors.
constexpr int GUI_FIELD_STYLE = 1;
constexpr int GUI_FIELD_USER = 2;
constexpr int GUI_FIELD_STATE = 3;
constexpr int GUI_FIELD_PROCEDURE = 4; // set only
constexpr int GUI_FIELD_TEXTURE = 5;
constexpr int GUI_FIELD_ID = 6;
constexpr int GUI_FIELD_CLASS = 7;

// Dialog and control messages, as Win32 numbers them (the window messages are in win.h).
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
constexpr UINT WM_CTLCOLORBTN = 0x0135;
constexpr UINT BM_GETSTATE = 0x00F2;
constexpr UINT BM_SETSTATE = 0x00F3;
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_GETTOPINDEX = 0x018E;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Button states as BM_GETSTATE reports them.
constexpr uint32_t BST_CHECKED = 1;
constexpr uint32_t BST_PUSHED = 4;
constexpr uint32_t BST_FOCUS = 8;

// ---- Window manager -----------------------------------------------------------------------
// 0 when the pool cannot be allocated. Loads "cursor.bmp" (a missing cursor draws none).
int GuiStart();
void GuiShutdown();

// Builds a dialog from the dialog template of that name or number (MAKEINTRESOURCEA). The first
// open dialog takes the keys and the mouse from the game's input. Null when the template is
// missing or damaged, the pool is full or a texture cannot be made.
GuiWindow* GuiOpenDialog(HINSTANCE instance, const char* templateName, GuiWindow* parent, GuiProc procedure);
// The default dialog procedure calls it when its dialog is destroyed.
void GuiCloseMode(GuiWindow* window);

// parameter: class code in the high 16 bits, control id in the low 16.
GuiWindow* GuiCreateWindow(uint32_t style, const char* text, const RECT* rect, GuiWindow* parent, GuiProc procedure,
                           uint32_t parameter);
void GuiDestroyWindow(GuiWindow* window);
// Replaces the window's text and tells its procedure (WM_SETTEXT), which repaints it.
int GuiSetText(GuiWindow* window, const char* text);
int GuiGetField(GuiWindow* window, int which, uintptr_t* out);
int GuiSetField(GuiWindow* window, int which, uintptr_t value);
// Copies at most size - 1 characters and a terminator; a null buffer asks for the length.
int GuiGetText(GuiWindow* window, char* buffer, size_t size);
RECT GuiGetRect(GuiWindow* window);
RECT GuiGetClientRect(GuiWindow* window);
int GuiMoveWindow(GuiWindow* window, const RECT* rect);
int GuiSetFocus(GuiWindow* window);
GuiWindow* GuiGetFocus();
int32_t GuiSend(GuiWindow* window, UINT message, WPARAM wParam, LPARAM lParam);
GuiWindow* GuiFirstChild(GuiWindow* parent);
GuiWindow* GuiNextChild(GuiWindow* parent);
GuiWindow* GuiSetCapture(GuiWindow* window);
GuiWindow* GuiGetCapture();
GuiWindow* GuiHitTest(POINT point);
// Fills every pixel of the texture with an ARGB colour and uploads it; 0 on failure.
int GuiFillTexture(int texture, uint32_t colour);
// Once per frame, between the begin and the end of the scene.
int GuiDrawAll();
// How many dialogs are open.
int GuiOpenCount();

// The key and mouse hooks of dialog mode; mouse lParam carries client x low, y high.
int GuiKeyMessage(UINT message, WPARAM wParam, LPARAM lParam);
int GuiMouseMessage(UINT message, WPARAM wParam, LPARAM lParam);

// Procedures a template's controls and dialogs use.
int32_t GuiDefDialogProc(GuiWindow* window, UINT message, WPARAM wParam, LPARAM lParam);
// Dialog 116: "Yes" posts WM_CLOSE to the main window; "No" and Escape close the dialog.
int32_t QuitDialogProc(GuiWindow* window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- Modal dialogs ------------------------------------------------------------------------
// Runs the dialog modally in a window of its own (software device, font 0) until EndDialog;
// the procedure gets WM_INITDIALOG with param once its controls exist and should pass what it
// does not handle to GuiDefDialogProc. The EndDialog result, or -1 when the dialog could not
// be shown or was closed otherwise.
intptr_t DialogBoxParamA(HINSTANCE instance, const char* templateName, HWND owner, GuiProc dialogProc, LPARAM param);
int EndDialog(GuiWindow* dialog, intptr_t result);
// Shows the text in a modal box of its own with an OK button (dialog 121); 0 when it could not
// be shown.
int GuiMessageBox(const char* text);
BOOL SetDlgItemTextA(GuiWindow* dialog, int id, const char* text);
GuiWindow* GetDlgItem(GuiWindow* dialog, int id);
LRESULT SendDlgItemMessageA(GuiWindow* dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
int CheckRadioButton(GuiWindow* dialog, int firstId, int lastId, int checkId);
UINT IsDlgButtonChecked(GuiWindow* dialog, int id);
BOOL CheckDlgButton(GuiWindow* dialog, int id, UINT check);
// The dialog's rectangle on the screen (inclusive, as the toolkit keeps it); a modal dialog
// moves its own window.
BOOL GetWindowRect(GuiWindow* dialog, RECT* rect);
BOOL MoveWindow(GuiWindow* dialog, int x, int y, int width, int height, BOOL repaint);

// Called whenever a modal dialog's loop has drawn a frame and found no message waiting, with
// the dialog's window; lets a front end or a test feed it input. Null removes it.
void SetModalDialogHook(void (*hook)(HWND window, GuiWindow* dialog));
