// The 3DF decoder on arbitrary file contents: the header, the level plan and every level, in
// memory and straight into a surface.
#include "images/images.h"

#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Header3df header;
    if (!Parse3dfHeader(data, size, &FUZZ_LIMITS, &header)) {
        return 0;
    }
    Level3df levels[9];
    int count = Plan3dfLevels(&header, size, 1, 9, levels);
    if (count == 0) {
        return 0;
    }
    size_t bytes = static_cast<size_t>(header.width) * header.height * 3;
    uint8_t* rgb = static_cast<uint8_t*>(MemAlloc(bytes));
    for (int i = 0; rgb && i < count; i++) {
        Decode3dfLevel(data, size, &header, &levels[i], rgb);
        TouchPixels(rgb, static_cast<size_t>(levels[i].width) * levels[i].height * 3);
        FuzzSurface surface = {0, 0, nullptr, {}};
        PictureRows rows;
        FuzzSurfaceRows(&surface, &rows);
        if (!Decode3dfLevelRows(data, size, &header, &levels[i], &rows)) {
            __builtin_trap();
        }
        ExpectSurfaceHolds(surface, rgb, 3, levels[i].width, levels[i].height);
    }
    MemFree(rgb);
    return 0;
}
