// The system palette: the 20 static colours every palette of the system shares, entries 0 to 9
// and 246 to 255.
#include "platform/win/win.h"

namespace {

constexpr PALETTEENTRY STATIC_COLOURS[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

} // namespace

UINT GetSystemPaletteEntries(HDC, UINT start, UINT count, PALETTEENTRY* entries)
{
    if (!entries) {
        return 256;
    }
    UINT copied = 0;
    for (UINT i = start; i < 256 && copied < count; i++, copied++) {
        if (i < 10) {
            entries[copied] = STATIC_COLOURS[i];
        } else if (i >= 246) {
            entries[copied] = STATIC_COLOURS[i - 236];
        } else {
            entries[copied] = PALETTEENTRY{0, 0, 0, 0}; // the free middle belongs to the programs
        }
    }
    return copied;
}
