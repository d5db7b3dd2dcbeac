// The dialog templates: their binary layout read by hand, the reader on every one of them and
// on every damaged prefix.
#include "gui/gui_local.h"
#include "platform/win/win.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Put together from single bytes, low one first, so it works at any address: 0x34 0x12 reads as
// 0x1234.
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The high word is widened before the shift, since 0xFFFF shifted by 16 would overflow an int.
uint32_t Dword(const uint8_t* p) { return Word(p) | (static_cast<uint32_t>(Word(p + 2)) << 16); }

// Keeps the low byte of each unit, which is enough for plain ASCII text, and relies on a zero unit
// to stop. The used count is in bytes and includes that zero: "Yes" uses 8.
std::string Utf16At(const uint8_t* p, size_t* used)
{
    std::string s;
    size_t i = 0;
    for (; Word(p + i); i += 2) {
        s.push_back(static_cast<char>(Word(p + i)));
    }
    *used = i + 2;
    return s;
}

// A copy of what the reader shows its callback for one control, kept so that the tests can compare
// after the read has finished.
struct ItemSeen {
    uint32_t id;
    uint16_t ordinal;
    std::string className;
    std::string title;
    int x, y, cx, cy;
    uint32_t style;
};

// Runs the real reader over one template and collects its controls in template order. If there is
// no such resource, the test is marked failed and the list comes back empty.
std::vector<ItemSeen> ReadItems(int id, DialogHeader* header)
{
    size_t size = 0;
    const uint8_t* bytes = FindDialogResource(MAKEINTRESOURCEA(id), &size);
    std::vector<ItemSeen> items;
    EXPECT_NE(bytes, nullptr) << id;
    if (!bytes) {
        return items;
    }
    EXPECT_EQ(ReadDialogTemplate(
                  bytes, size, header,
                  [](const DialogItem* item, void* context) {
                      // The lambda captures nothing so that it can serve as a plain callback; the
                      // vector travels through the context pointer.
                      static_cast<std::vector<ItemSeen>*>(context)->push_back(
                          {item->id, item->classOrdinal, item->className, item->title, item->x, item->y, item->cx,
                           item->cy, item->style});
                  },
                  &items),
              1)
        << id;
    return items;
}

} // namespace

// The quit dialog's bytes decoded here field by field, independently of the reader.
TEST(DialogTemplates, QuitDialogBytesAreTheClassicLayout)
{
    size_t size = 0;
    const uint8_t* t = FindDialogResource(MAKEINTRESOURCEA(IDD_QUIT), &size);
    ASSERT_NE(t, nullptr);
    // The text form "#116" names the same resource as the number, and a caller that does not need
    // the size may pass null.
    EXPECT_EQ(FindDialogResource("#116", nullptr), t);
    uint32_t style = Dword(t);
    EXPECT_TRUE(style & 0x10000000u) << "visible";
    EXPECT_TRUE(style & DS_SETFONT);
    EXPECT_EQ(Dword(t + 4), 0u) << "extended style";
    EXPECT_EQ(Word(t + 8), 3) << "items";
    EXPECT_EQ(Word(t + 14), 186);
    EXPECT_EQ(Word(t + 16), 61);
    EXPECT_EQ(Word(t + 18), 0) << "menu";
    EXPECT_EQ(Word(t + 20), 0) << "class";
    size_t used = 0;
    // 18 bytes of fixed header and one zero word each for menu and class put the title at 22.
    size_t at = 22;
    EXPECT_EQ(Utf16At(t + at, &used), "Quit...");
    // "Quit..." takes 16 bytes with its terminator, which leads to the point size at 38 and the
    // font name at 40. Both are there because DS_SETFONT is set.
    at += used;
    at += 2; // point size
    Utf16At(t + at, &used);
    at += used;
    const char* titles[] = {"Do you want to quit the program?", "Yes", "No"};
    const uint16_t ids[] = {0xFFFF, 1, 2};
    const uint16_t classes[] = {CLASS_STATIC, CLASS_BUTTON, CLASS_BUTTON};
    for (int i = 0; i < 3; i++) {
        // Each item begins on a multiple of four from the start of the template: 62 moves up to
        // 64, and 64 stays.
        at = (at + 3) & ~size_t(3);
        ASSERT_LT(at + 18, size);
        if (i == 0) {
            EXPECT_EQ(Dword(t + at) & SS_CENTER, SS_CENTER) << "the text is centred";
        }
        EXPECT_EQ(Word(t + at + 16), ids[i]);
        // 0xFFFF says that a class number follows in place of a class name.
        EXPECT_EQ(Word(t + at + 18), 0xFFFF);
        EXPECT_EQ(Word(t + at + 20), classes[i]);
        // 18 bytes of item header, the marker and the class number.
        at += 22;
        EXPECT_EQ(Utf16At(t + at, &used), titles[i]);
        at += used;
        EXPECT_EQ(Word(t + at), 0) << "no creation data";
        at += 2;
    }
    // Nothing is left over after the last item, so the layout walked here accounts for each byte
    // of the template.
    EXPECT_EQ(at, size);
}

TEST(DialogTemplates, EveryDialogReadsWithItsControls)
{
    struct Case {
        int id;
        const char* title;
        std::vector<uint32_t> controlIds;
    };
    // The ids stand in the order of the template, and 0xFFFF is the id of texts and frames that
    // nobody looks up.
    const Case cases[] = {
        {IDD_QUIT, "Quit...", {0xFFFF, 1, 2}},
        {IDD_RESOLUTION,
         "Video Resolution Selection...",
         {0xFFFF, 1012, 1013, 1014, 1015, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, IDC_USE_PASSWORD, 1, 2}},
        {IDD_DEVICE, "Video Device Selection...", {0xFFFF, 1001, 1, 2}},
        {IDD_ABOUT, "About Kelvo...", {0xFFFF, 0xFFFF, 1}},
        {IDD_BUTTONS, "Buttons", {0xFFFF, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1, 2}},
        {IDD_PROPERTYSHEET, "Propertysheet", {1020, 1021, 1022, 1023, 1024, 1025, 1, 2}},
        {IDD_LISTBOX, "", {IDC_LISTBOX}},
        {IDD_MESSAGE, "Kelvo", {IDC_MESSAGE_TEXT, 1}},
    };
    for (const Case& c : cases) {
        DialogHeader header;
        std::vector<ItemSeen> items = ReadItems(c.id, &header);
        EXPECT_EQ(header.title, std::string(c.title)) << c.id;
        // Asserted, because the loop below uses the same index for both lists.
        ASSERT_EQ(items.size(), c.controlIds.size()) << c.id;
        for (size_t i = 0; i < items.size(); i++) {
            EXPECT_EQ(items[i].id, c.controlIds[i]) << c.id << " item " << i;
        }
    }
    EXPECT_EQ(FindDialogResource(MAKEINTRESOURCEA(117), nullptr), nullptr);
    EXPECT_EQ(FindDialogResource("quit", nullptr), nullptr);
    // A stray letter spoils the whole number; it must not be read as 11.
    EXPECT_EQ(FindDialogResource("#11a", nullptr), nullptr);
}

TEST(DialogTemplates, ClassesMapToTheirCodesAndUnknownOnesAreSkipped)
{
    DialogHeader header;
    std::vector<ItemSeen> items = ReadItems(IDD_PROPERTYSHEET, &header);
    ASSERT_EQ(items.size(), 8u);
    std::vector<uint32_t> codes;
    for (const ItemSeen& seen : items) {
        // A zeroed item with just the class number and name filled in is all the lookup is given.
        DialogItem item = {};
        item.classOrdinal = seen.ordinal;
        std::snprintf(item.className, sizeof item.className, "%s", seen.className.c_str());
        uint32_t code = 99;
        GuiProc proc = nullptr;
        // 99 marks a class the lookup does not know, whatever it may have left in code.
        codes.push_back(ControlClassOf(&item, &code, &proc) ? code : 99);
    }
    // tab control, edit, trackbar, up-down, scroll bar, an unknown class, two buttons
    EXPECT_EQ(codes, (std::vector<uint32_t>{9, 2, 7, 8, 5, 99, 1, 1}));
    DialogItem listBox = {};
    listBox.classOrdinal = CLASS_LISTBOX;
    uint32_t code = 0;
    GuiProc proc = nullptr;
    ASSERT_EQ(ControlClassOf(&listBox, &code, &proc), 1);
    EXPECT_EQ(code, GUI_CLASS_LISTBOX);
}

// Every prefix of every template is damaged (each says more than it holds) and is refused
// without reading past its end; the address sanitizer watches the reads.
TEST(DialogTemplates, EveryShortenedTemplateIsRefused)
{
    for (int id : {IDD_DEVICE, IDD_BUTTONS, IDD_PROPERTYSHEET, IDD_LISTBOX, IDD_QUIT, IDD_RESOLUTION, IDD_ABOUT,
                   IDD_MESSAGE}) {
        size_t size = 0;
        const uint8_t* bytes = FindDialogResource(MAKEINTRESOURCEA(id), &size);
        ASSERT_NE(bytes, nullptr);
        for (size_t n = 0; n < size; n++) {
            // A heap copy of exactly n bytes, so a read past the cut leaves the allocation and is
            // noticed. In the full resource the same read would find valid bytes.
            std::vector<uint8_t> copy(bytes, bytes + n);
            DialogHeader header;
            int visited = 0;
            // The visits are not checked, since whole items ahead of the cut may have been
            // reported before the damage was met.
            EXPECT_EQ(ReadDialogTemplate(
                          copy.data(), copy.size(), &header,
                          [](const DialogItem*, void* context) { ++*static_cast<int*>(context); }, &visited),
                      0)
                << id << " cut to " << n;
        }
    }
}

TEST(DialogTemplates, LongAndWideTitlesAreCutAndNarrowed)
{
    // A header, no menu or class, a title of 300 units, one of them outside the code page.
    std::vector<uint8_t> t(18, 0);
    // Width and height are 10 each. Style and item count stay zero, so no font follows the title
    // and the read can pass without a callback.
    t[14] = 10;
    t[16] = 10;
    auto put16 = [&](uint16_t v) {
        t.push_back(static_cast<uint8_t>(v));
        t.push_back(static_cast<uint8_t>(v >> 8));
    };
    put16(0);
    put16(0);
    // This character has no place in the code page and must come out as a single question mark.
    put16(0x263A);
    for (int i = 0; i < 299; i++) {
        put16('a');
    }
    put16(0);
    DialogHeader header;
    ASSERT_EQ(ReadDialogTemplate(t.data(), t.size(), &header, nullptr, nullptr), 1);
    // 300 units are cut to 255, and the cut title must still end in a zero for this string to be
    // built from it.
    EXPECT_EQ(std::string(header.title).size(), 255u);
    EXPECT_EQ(header.title[0], '?');
    EXPECT_EQ(header.title[1], 'a');
}
