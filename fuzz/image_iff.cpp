// The IFF decoder on arbitrary file contents, with the limits of the largest texture,
// in memory and straight into a surface.
#include "images/images.h"

#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DibImage* dib = nullptr;
    if (DecodeIff(data, size, &FUZZ_LIMITS, &dib)) {
        TouchDib(dib);
    }
    CheckSurfaceRows(DecodeIffRows, data, size, dib);
    MemFree(dib);
    return 0;
}
