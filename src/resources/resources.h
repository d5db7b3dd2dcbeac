// The program's resources: the string table and the dialog templates, compiled in.
#pragma once

#include <cstddef>
#include <cstdint>

// String table ids.
constexpr int IDS_HELP = 1;

// Copies string `id` into buffer (at most size - 1 characters, always terminated) and returns
// its length, or 0 when the table has no such string, as LoadStringA does.
int LoadResourceString(int id, char* buffer, size_t size);

// ---- Dialog templates ---------------------------------------------------------------------
// Dialog ids.
constexpr int IDD_DEVICE = 103;
constexpr int IDD_BUTTONS = 109;
constexpr int IDD_PROPERTYSHEET = 110;
constexpr int IDD_LISTBOX = 115;
constexpr int IDD_QUIT = 116;
constexpr int IDD_RESOLUTION = 118;
constexpr int IDD_ABOUT = 119;
constexpr int IDD_MESSAGE = 121;

// Control ids of the dialogs the shell runs.
constexpr int IDC_DEVICE_COMBO = 1001;
constexpr int IDC_RES_640 = 1012;
constexpr int IDC_RES_800 = 1013;
constexpr int IDC_RES_1024 = 1014;
constexpr int IDC_RES_1280 = 1015;
constexpr int IDC_USE_PASSWORD = 1016;
constexpr int IDC_MESSAGE_TEXT = 1030;
constexpr int IDC_LISTBOX = 1000;

// Styles, as Win32 numbers them.
constexpr uint32_t WS_DISABLED = 0x08000000u;
constexpr uint32_t WS_GROUP = 0x00020000u;
constexpr uint32_t WS_TABSTOP = 0x00010000u;
constexpr uint32_t WS_VSCROLL = 0x00200000u;
constexpr uint32_t DS_MODALFRAME = 0x80u;
constexpr uint32_t DS_SETFONT = 0x40u;
constexpr uint32_t BS_PUSHBUTTON = 0;
constexpr uint32_t BS_DEFPUSHBUTTON = 1;
constexpr uint32_t BS_CHECKBOX = 2;
constexpr uint32_t BS_AUTOCHECKBOX = 3;
constexpr uint32_t BS_RADIOBUTTON = 4;
constexpr uint32_t BS_3STATE = 5;
constexpr uint32_t BS_AUTO3STATE = 6;
constexpr uint32_t BS_GROUPBOX = 7;
constexpr uint32_t BS_USERBUTTON = 8;
constexpr uint32_t BS_AUTORADIOBUTTON = 9;
constexpr uint32_t BS_TYPEMASK = 0xF;
constexpr uint32_t LBS_SORT = 2;
constexpr uint32_t SS_CENTER = 1;
constexpr uint32_t CBS_DROPDOWNLIST = 3;

// The classic dialog template header; the menu, class and title fields follow it, each 0
// (absent), 0xFFFF and an ordinal, or a zero-ended UTF-16 string; with DS_SETFONT a point
// size and a face name come next. Items start 32-bit aligned.
#pragma pack(push, 2)
struct DLGTEMPLATE {
    uint32_t style;
    uint32_t dwExtendedStyle;
    uint16_t cdit;
    int16_t x, y, cx, cy;
};
// One item: then its class and title fields, and a 16-bit byte count of creation data.
struct DLGITEMTEMPLATE {
    uint32_t style;
    uint32_t dwExtendedStyle;
    int16_t x, y, cx, cy;
    uint16_t id;
};
#pragma pack(pop)
static_assert(sizeof(DLGTEMPLATE) == 18, "DLGTEMPLATE is 18 bytes");
static_assert(offsetof(DLGTEMPLATE, cdit) == 8 && offsetof(DLGTEMPLATE, x) == 10 && offsetof(DLGTEMPLATE, cy) == 16,
              "DLGTEMPLATE layout");
static_assert(sizeof(DLGITEMTEMPLATE) == 18, "DLGITEMTEMPLATE is 18 bytes");
static_assert(offsetof(DLGITEMTEMPLATE, x) == 8 && offsetof(DLGITEMTEMPLATE, id) == 16, "DLGITEMTEMPLATE layout");

// Ordinals of the predefined control classes.
constexpr uint16_t CLASS_BUTTON = 0x80;
constexpr uint16_t CLASS_EDIT = 0x81;
constexpr uint16_t CLASS_STATIC = 0x82;
constexpr uint16_t CLASS_LISTBOX = 0x83;
constexpr uint16_t CLASS_SCROLLBAR = 0x84;
constexpr uint16_t CLASS_COMBOBOX = 0x85;

// The template's bytes and size for a name made with MAKEINTRESOURCEA or written "#116";
// null when the program has no such dialog.
const uint8_t* FindDialogResource(const char* name, size_t* size);
