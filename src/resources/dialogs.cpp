// The dialog templates, described as tables and laid out at compile time in the binary
// DLGTEMPLATE form the dialog toolkit reads. Template units are pixels.
#include "resources/resources.h"

#include <array>
#include <cstdlib>

namespace {

// Turns tables of dialogs and their items into packed template bytes during compilation, and finds
// those bytes by resource name at run time. Each dialog description points at its item rows;
// LayOut passes it to WriteTemplate twice, first to learn the byte count and then to fill an array
// of that size. The arrays have static storage, and the DIALOGS table pairs each with its id.
// FindDialogResource turns a name into a number and scans that table, so a lookup builds nothing
// and allocates nothing.
struct ItemDesc {
    uint32_t style;
    int16_t x, y, cx, cy;
    uint16_t id;
    uint16_t classOrdinal; // 0: the class is named by className
    const char* className;
    const char* title;
};

// The item count is written by hand and must match the array behind items. Too large a count reads
// past the array, which stops compilation; too small a one silently drops the last rows.
struct DialogDesc {
    uint32_t style;
    int16_t x, y, cx, cy;
    const char* title;
    const ItemDesc* items;
    uint16_t itemCount;
};

constexpr uint32_t WS_POPUP = 0x80000000u;
constexpr uint32_t WS_CHILD = 0x40000000u;
constexpr uint32_t WS_VISIBLE = 0x10000000u;
constexpr uint32_t WS_CAPTION = 0x00C00000u;
constexpr uint32_t WS_SYSMENU = 0x00080000u;
// Combines to 0x90C800C0. DS_SETFONT is more than a style here: it also makes WriteTemplate emit
// the font fields.
constexpr uint32_t DIALOG = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
constexpr uint32_t CONTROL = WS_CHILD | WS_VISIBLE;
constexpr uint16_t FONT_POINTS = 8;
constexpr const char* FONT_FACE = "DejaVu Sans";

// Writes the template into out, or only counts its bytes when out is null.
class TemplateWriter {
public:
    constexpr explicit TemplateWriter(uint8_t* out) : out_(out) {}
    constexpr void Byte(uint8_t v)
    {
        // The offset advances whether or not a byte is stored, so the counting pass and the
        // writing pass agree on every position and on the padding.
        if (out_) {
            out_[size_] = v;
        }
        size_++;
    }
    constexpr void Word(uint16_t v)
    {
        // Low byte first, whatever the host's byte order: 0x1234 becomes 34 12.
        Byte(static_cast<uint8_t>(v));
        Byte(static_cast<uint8_t>(v >> 8));
    }
    constexpr void Dword(uint32_t v)
    {
        // Low word first, so DIALOG is stored as C0 00 C8 90.
        Word(static_cast<uint16_t>(v));
        Word(static_cast<uint16_t>(v >> 16));
    }
    // ASCII text as a zero-ended UTF-16 string.
    constexpr void Text(const char* s)
    {
        for (; *s; s++) {
            // The cast keeps a char with its high bit set from being sign-extended into the upper
            // byte. "OK" becomes 4F 00 4B 00 00 00, and an empty string is just the two zero
            // bytes.
            Word(static_cast<uint8_t>(*s));
        }
        Word(0);
    }
    constexpr void AlignDword()
    {
        // Alignment is counted from the start of the template. Fields are written in whole words,
        // so the padding is either 0 or 2 bytes.
        while (size_ % 4) {
            Byte(0);
        }
    }
    constexpr size_t Size() const { return size_; }

private:
    uint8_t* out_;
    size_t size_ = 0;
};

// Both passes must take the same branches, so nothing but the stores may depend on out. For QUIT
// the header, title and font take 64 bytes; the items then start at 64, 156 and 188, and the
// result is 218 bytes.
constexpr size_t WriteTemplate(const DialogDesc& d, uint8_t* out)
{
    TemplateWriter w(out);
    // DLGTEMPLATE, field by field in its declared order.
    w.Dword(d.style);
    w.Dword(0);
    w.Word(d.itemCount);
    // Coordinates are signed; the cast keeps their bit pattern, so -1 would be written as 0xFFFF.
    w.Word(static_cast<uint16_t>(d.x));
    w.Word(static_cast<uint16_t>(d.y));
    w.Word(static_cast<uint16_t>(d.cx));
    w.Word(static_cast<uint16_t>(d.cy));
    w.Word(0); // no menu
    w.Word(0); // the predefined dialog class
    w.Text(d.title);
    // A reader decides by this same flag whether a point size and face name follow the title.
    // Writing them without it, or leaving them out with it, would shift every item.
    if (d.style & DS_SETFONT) {
        w.Word(FONT_POINTS);
        w.Text(FONT_FACE);
    }
    for (uint16_t i = 0; i < d.itemCount; i++) {
        const ItemDesc& item = d.items[i];
        // Padding goes before an item and not after it, so the size ends with the last item's
        // data. In LISTBOX the header ends at 50 and its item starts at 52.
        w.AlignDword();
        w.Dword(item.style);
        w.Dword(0);
        w.Word(static_cast<uint16_t>(item.x));
        w.Word(static_cast<uint16_t>(item.y));
        w.Word(static_cast<uint16_t>(item.cx));
        w.Word(static_cast<uint16_t>(item.cy));
        w.Word(item.id);
        if (item.classOrdinal) {
            // 0xFFFF tells the reader that an ordinal follows and not a string: CLASS_BUTTON gives
            // FF FF 80 00.
            w.Word(0xFFFF);
            w.Word(item.classOrdinal);
        } else {
            // With a zero ordinal className must not be null, since Text reads it at once.
            w.Text(item.className);
        }
        w.Text(item.title);
        w.Word(0); // no creation data
    }
    return w.Size();
}

// The description is a template parameter because its size becomes part of the return type; a
// function parameter could not serve as an array length. D must therefore be a constant with
// static storage.
template <const DialogDesc& D>
constexpr auto LayOut()
{
    std::array<uint8_t, WriteTemplate(D, nullptr)> bytes{};
    WriteTemplate(D, bytes.data());
    return bytes;
}

constexpr uint32_t PUSH = CONTROL | WS_TABSTOP | BS_PUSHBUTTON;
// In the tables below, button ids 1 and 2 are Win32's IDOK and IDCANCEL, even where the captions
// read Yes and No.
constexpr uint32_t DEFAULT_PUSH = CONTROL | WS_TABSTOP | BS_DEFPUSHBUTTON;
constexpr uint32_t TEXT = CONTROL;

// ---- 116: the quit confirmation -----------------------------------------------------------
constexpr ItemDesc QUIT_ITEMS[] = {
    {TEXT | SS_CENTER, 4, 4, 178, 34, 0xFFFF, CLASS_STATIC, nullptr, "Do you want to quit the program?"},
    {DEFAULT_PUSH | WS_GROUP, 30, 40, 50, 18, 1, CLASS_BUTTON, nullptr, "Yes"},
    {PUSH, 106, 40, 50, 18, 2, CLASS_BUTTON, nullptr, "No"},
};
constexpr DialogDesc QUIT = {DIALOG, 0, 0, 186, 61, "Quit...", QUIT_ITEMS, 3};

// ---- 118: the resolution ------------------------------------------------------------------
constexpr uint32_t RADIO = CONTROL | BS_AUTORADIOBUTTON;
// Only the first radio button has WS_GROUP, so the four form one group in which checking one
// clears the others. Each hint shares a row with its choice, one unit lower.
constexpr ItemDesc RESOLUTION_ITEMS[] = {
    {TEXT, 8, 8, 324, 50, 0xFFFF, CLASS_STATIC, nullptr,
     "Select a video resolution for your display.\nInsure that you verify this resolution with the "
     "\"Preview\" button."},
    {RADIO | WS_GROUP | WS_TABSTOP, 16, 64, 130, 18, IDC_RES_640, CLASS_BUTTON, nullptr, "640 by 480"},
    {RADIO, 16, 86, 130, 18, IDC_RES_800, CLASS_BUTTON, nullptr, "800 by 600"},
    {RADIO, 16, 108, 130, 18, IDC_RES_1024, CLASS_BUTTON, nullptr, "1024 by 768"},
    {RADIO, 16, 130, 130, 18, IDC_RES_1280, CLASS_BUTTON, nullptr, "1280 by 1024"},
    // The hints form a group of their own, so that arrow keys move only between the choices.
    {TEXT | WS_GROUP, 160, 65, 170, 18, 0xFFFF, CLASS_STATIC, nullptr, "~2 meg video memory"},
    {TEXT, 160, 87, 170, 18, 0xFFFF, CLASS_STATIC, nullptr, "~4 meg video memory"},
    {TEXT, 160, 109, 170, 18, 0xFFFF, CLASS_STATIC, nullptr, "~6 meg video memory"},
    {TEXT, 160, 131, 170, 18, 0xFFFF, CLASS_STATIC, nullptr, "~8 meg video memory"},
    {CONTROL | WS_GROUP | WS_TABSTOP | BS_AUTOCHECKBOX, 16, 158, 308, 18, IDC_USE_PASSWORD, CLASS_BUTTON, nullptr,
     "Ask for my password when Kelvo ends"},
    {DEFAULT_PUSH | WS_GROUP, 80, 186, 80, 22, 1, CLASS_BUTTON, nullptr, "OK"},
    {PUSH, 180, 186, 80, 22, 2, CLASS_BUTTON, nullptr, "Cancel"},
};
constexpr DialogDesc RESOLUTION = {DIALOG, 0, 0, 340, 216, "Video Resolution Selection...", RESOLUTION_ITEMS, 12};

// ---- 103: the device ----------------------------------------------------------------------
constexpr ItemDesc DEVICE_ITEMS[] = {
    {TEXT, 8, 8, 364, 50, 0xFFFF, CLASS_STATIC, nullptr,
     "Select a video device to use for graphics output.\nThe devices available on you system are listed below."},
    {CONTROL | WS_GROUP | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 16, 66, 348, 80, IDC_DEVICE_COMBO,
     CLASS_COMBOBOX, nullptr, ""},
    {DEFAULT_PUSH | WS_GROUP, 100, 100, 80, 22, 1, CLASS_BUTTON, nullptr, "OK"},
    {PUSH, 200, 100, 80, 22, 2, CLASS_BUTTON, nullptr, "Cancel"},
};
// The combo box's height of 80 includes its opened list, as Win32 counts it, which is why it
// reaches below the buttons' top edge at 100.
constexpr DialogDesc DEVICE = {DIALOG, 0, 0, 380, 130, "Video Device Selection...", DEVICE_ITEMS, 4};

// ---- 119: About ---------------------------------------------------------------------------
constexpr ItemDesc ABOUT_ITEMS[] = {
    {TEXT | SS_CENTER, 8, 10, 204, 18, 0xFFFF, CLASS_STATIC, nullptr, "Kelvo Screen Saver"},
    {TEXT | SS_CENTER, 8, 30, 204, 18, 0xFFFF, CLASS_STATIC, nullptr, "Version 1.00"},
    {DEFAULT_PUSH | WS_GROUP, 70, 58, 80, 22, 1, CLASS_BUTTON, nullptr, "OK"},
};
constexpr DialogDesc ABOUT = {DIALOG, 0, 0, 220, 88, "About Kelvo...", ABOUT_ITEMS, 3};

// ---- 121: a message and OK --------------------------------------------------------------
constexpr ItemDesc MESSAGE_ITEMS[] = {
    {TEXT, 10, 10, 340, 72, IDC_MESSAGE_TEXT, CLASS_STATIC, nullptr, ""},
    {DEFAULT_PUSH | WS_GROUP, 140, 90, 80, 22, 1, CLASS_BUTTON, nullptr, "OK"},
};
// The text item starts empty and has an id of its own, unlike the 0xFFFF labels elsewhere, so it
// can be addressed and given a message.
constexpr DialogDesc MESSAGE = {DIALOG, 0, 0, 360, 120, "Kelvo", MESSAGE_ITEMS, 2};

// ---- 109: one of every button style -------------------------------------------------------
constexpr ItemDesc BUTTONS_ITEMS[] = {
    {CONTROL | BS_GROUPBOX, 4, 4, 292, 130, 0xFFFF, CLASS_BUTTON, nullptr, "Buttons"},
    {PUSH | WS_GROUP, 12, 26, 86, 20, 1001, CLASS_BUTTON, nullptr, "Push"},
    {DEFAULT_PUSH, 106, 26, 86, 20, 1002, CLASS_BUTTON, nullptr, "Default"},
    {CONTROL | WS_TABSTOP | BS_USERBUTTON, 200, 26, 86, 20, 1003, CLASS_BUTTON, nullptr, "User"},
    {CONTROL | WS_TABSTOP | BS_CHECKBOX, 12, 52, 86, 20, 1004, CLASS_BUTTON, nullptr, "Check"},
    {CONTROL | WS_TABSTOP | BS_AUTOCHECKBOX, 106, 52, 86, 20, 1005, CLASS_BUTTON, nullptr, "Auto check"},
    {CONTROL | WS_TABSTOP | BS_3STATE, 12, 78, 86, 20, 1006, CLASS_BUTTON, nullptr, "Three state"},
    {CONTROL | WS_TABSTOP | BS_AUTO3STATE, 106, 78, 86, 20, 1007, CLASS_BUTTON, nullptr, "Auto three"},
    {CONTROL | WS_GROUP | WS_TABSTOP | BS_RADIOBUTTON, 12, 104, 86, 20, 1008, CLASS_BUTTON, nullptr, "Radio"},
    {CONTROL | BS_AUTORADIOBUTTON, 106, 104, 86, 20, 1009, CLASS_BUTTON, nullptr, "Auto radio"},
    {CONTROL | WS_DISABLED | BS_AUTORADIOBUTTON, 200, 104, 86, 20, 1010, CLASS_BUTTON, nullptr, "Disabled"},
    {DEFAULT_PUSH | WS_GROUP, 60, 142, 80, 22, 1, CLASS_BUTTON, nullptr, "OK"},
    {PUSH, 160, 142, 80, 22, 2, CLASS_BUTTON, nullptr, "Cancel"},
};
// Ids need to be unique only within one dialog: 1001 here is the Push button, while
// IDC_DEVICE_COMBO has the same value in DEVICE.
constexpr DialogDesc BUTTONS = {DIALOG, 0, 0, 300, 170, "Buttons", BUTTONS_ITEMS, 13};

// ---- 110: a property sheet page with the common controls ----------------------------------
constexpr ItemDesc PROPERTYSHEET_ITEMS[] = {
    {CONTROL | WS_TABSTOP, 4, 4, 272, 120, 1020, 0, "SysTabControl32", ""},
    {CONTROL | WS_TABSTOP, 16, 34, 150, 18, 1021, CLASS_EDIT, nullptr, "Edit"},
    {CONTROL | WS_TABSTOP, 16, 60, 150, 20, 1022, 0, "msctls_trackbar32", ""},
    {CONTROL, 170, 34, 14, 18, 1023, 0, "msctls_updown32", ""},
    {CONTROL, 250, 30, 14, 80, 1024, CLASS_SCROLLBAR, nullptr, ""},
    {CONTROL | WS_TABSTOP, 16, 88, 150, 20, 1025, 0, "msctls_progress32", ""},
    {DEFAULT_PUSH | WS_GROUP, 60, 132, 80, 22, 1, CLASS_BUTTON, nullptr, "OK"},
    {PUSH, 160, 132, 80, 22, 2, CLASS_BUTTON, nullptr, "Cancel"},
};
// Rows with ordinal 0 name their window class by string, since the common controls have no
// predefined ordinal.
constexpr DialogDesc PROPERTYSHEET = {DIALOG, 0, 0, 280, 160, "Propertysheet", PROPERTYSHEET_ITEMS, 8};

// ---- 115: one list box --------------------------------------------------------------------
constexpr ItemDesc LISTBOX_ITEMS[] = {
    {CONTROL | WS_TABSTOP | WS_VSCROLL, 4, 4, 232, 112, IDC_LISTBOX, CLASS_LISTBOX, nullptr, ""},
};
// The style lacks LBS_SORT, so strings stay in the order they are added.
constexpr DialogDesc LISTBOX = {DIALOG, 0, 0, 240, 120, "", LISTBOX_ITEMS, 1};

constexpr auto QUIT_BYTES = LayOut<QUIT>();
constexpr auto RESOLUTION_BYTES = LayOut<RESOLUTION>();
constexpr auto DEVICE_BYTES = LayOut<DEVICE>();
constexpr auto ABOUT_BYTES = LayOut<ABOUT>();
constexpr auto BUTTONS_BYTES = LayOut<BUTTONS>();
constexpr auto PROPERTYSHEET_BYTES = LayOut<PROPERTYSHEET>();
constexpr auto LISTBOX_BYTES = LayOut<LISTBOX>();
constexpr auto MESSAGE_BYTES = LayOut<MESSAGE>();

struct DialogResource {
    int id;
    const uint8_t* bytes;
    size_t size;
};

// A new dialog needs its description, its bytes constant and a row here. Ids must differ, because
// the first match wins.
constexpr DialogResource DIALOGS[] = {
    {IDD_DEVICE, DEVICE_BYTES.data(), DEVICE_BYTES.size()},
    {IDD_BUTTONS, BUTTONS_BYTES.data(), BUTTONS_BYTES.size()},
    {IDD_PROPERTYSHEET, PROPERTYSHEET_BYTES.data(), PROPERTYSHEET_BYTES.size()},
    {IDD_LISTBOX, LISTBOX_BYTES.data(), LISTBOX_BYTES.size()},
    {IDD_QUIT, QUIT_BYTES.data(), QUIT_BYTES.size()},
    {IDD_RESOLUTION, RESOLUTION_BYTES.data(), RESOLUTION_BYTES.size()},
    {IDD_ABOUT, ABOUT_BYTES.data(), ABOUT_BYTES.size()},
    {IDD_MESSAGE, MESSAGE_BYTES.data(), MESSAGE_BYTES.size()},
};

// A resource name is a number when its pointer value fits 16 bits, or "#number".
int ResourceNumber(const char* name)
{
    uintptr_t value = reinterpret_cast<uintptr_t>(name);
    // Such a value is a number in pointer form and must not be dereferenced, so this test comes
    // before name[0] is read. Null becomes 0, which matches no dialog.
    if (value < 0x10000) {
        return static_cast<int>(value);
    }
    // Requiring a digit after the '#' shuts out the blanks and signs that strtol would accept, as
    // in "#-5".
    if (name[0] != '#' || name[1] < '0' || name[1] > '9') {
        return -1;
    }
    char* end = nullptr;
    long n = std::strtol(name + 1, &end, 10);
    // "#116" gives 116, while "#116x" fails on the leftover text and "#70000" on the range. On
    // overflow strtol returns LONG_MAX, which the range test also rejects.
    return (*end == 0 && n < 0x10000) ? static_cast<int>(n) : -1;
}

} // namespace

// The returned bytes live as long as the program and are not the caller's to free. An unusable
// name arrives as -1, matches no row and ends in null; size may be null, and is left untouched on
// a miss.
const uint8_t* FindDialogResource(const char* name, size_t* size)
{
    int id = ResourceNumber(name);
    for (const DialogResource& d : DIALOGS) {
        if (d.id == id) {
            if (size) {
                *size = d.size;
            }
            return d.bytes;
        }
    }
    return nullptr;
}
