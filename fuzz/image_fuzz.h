// What the image fuzz targets share: the limits of the largest texture the devices offer, and
// reads of every byte a decoder hands back, so that a picture smaller than it claims shows.
#pragma once

#include "images/images_local.h"

#include <cstddef>
#include <cstdint>

constexpr ImageLimits FUZZ_LIMITS = {2048, 2048, nullptr, nullptr};

inline void TouchPixels(const uint8_t* pixels, size_t size)
{
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < size; i++) {
        sum = static_cast<uint8_t>(sum + pixels[i]);
    }
}

inline void TouchDib(const DibImage* dib)
{
    if (dib->biBitCount == 8) {
        TouchPixels(DibColorTable(dib), DibColorCount(dib) * 4);
    }
    TouchPixels(DibPixels(dib), static_cast<size_t>(dib->biWidth) * dib->biHeight * (dib->biBitCount / 8));
}
