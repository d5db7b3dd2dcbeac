/*
 * Looks up a text by id in a constant table and copies it into the caller's buffer.
 */
#include "resources/resources.h"

#include "base/base.h"

#include <cstring>

namespace {

struct StringEntry {
    int id;
    const char* text;
};

const StringEntry STRING_TABLE[] = {
    {IDS_HELP, "The following command line parameters are allowed:\n\n"
               "-width\tThe window width (640)\n"
               "-height\tThe window height (480)\n"
               "-bpp\tNumber of bits per pixel (16)\n"
               "-hdw\tUse hardware acceleration (Yes)\n"
               "-window\tDisplay in a window (No)"},
};

} // namespace

int LoadResourceString(int id, char* buffer, size_t size)
{
    for (const StringEntry& e : STRING_TABLE) {
        if (e.id == id) {
            CopyString(buffer, size, e.text);
            // Measured in the buffer, so a shortened text reports the length kept; with size 0
            // there is nothing to measure.
            return size ? static_cast<int>(std::strlen(buffer)) : 0;
        }
    }
    // Leaves an empty string on a miss.
    if (size) {
        buffer[0] = 0;
    }
    return 0;
}
