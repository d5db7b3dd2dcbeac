// The PCX decoder on arbitrary file contents, with the limits of the largest texture,
// in memory and straight into a surface.
#include "images/images.h"

#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DecodedImage image;
    if (DecodePcx(data, size, &FUZZ_LIMITS, &image)) {
        TouchPixels(image.rgb, static_cast<size_t>(image.width) * image.height * (image.alpha ? 4 : 3));
    }
    CheckSurfaceRows(DecodePcxRows, data, size, image);
    MemFree(image.rgb);
    return 0;
}
