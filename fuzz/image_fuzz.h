// What the image fuzz targets share: the limits of the largest texture the devices offer, and
// reads of every byte a decoder hands back, so that a picture smaller than it claims shows.
#pragma once

#include "images/images_local.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

// The texture readers decode straight into a surface. The same file decoded so, into 1-5-5-5
// pixels keyed on black, must give what the picture in memory (rgb, an RgbImage; null when the
// decoder refused the file) gives converted; anything else stops the run.
struct FuzzSurface {
    const PictureRows* rows;
    std::vector<uint8_t> pixels;
};

inline bool LockFuzzSurface(void* context, PixelTarget* target)
{
    FuzzSurface* s = static_cast<FuzzSurface*>(context);
    uint32_t w = static_cast<uint32_t>(s->rows->width);
    uint32_t h = static_cast<uint32_t>(s->rows->height);
    s->pixels.assign(static_cast<size_t>(w) * h * 2, 0xAB);
    *target = PixelTarget{s->pixels.data(), static_cast<int32_t>(w * 2), w, h, 16, 0x7C00, 0x03E0, 0x001F, 0x8000};
    return true;
}

// Rows into a surface made by LockFuzzSurface, keyed on black.
inline PictureRows FuzzSurfaceRows(FuzzSurface* surface)
{
    PictureRows rows = MEMORY_ROWS;
    rows.lockSurface = LockFuzzSurface;
    rows.context = surface;
    rows.colorKey = 0x000000;
    return rows;
}

inline void ExpectSurfaceHolds(const FuzzSurface& surface, const uint8_t* rgb, int32_t width, int32_t height)
{
    std::vector<uint8_t> want(static_cast<size_t>(width) * height * 2, 0xAB);
    PixelTarget t = {want.data(), width * 2, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                     16, 0x7C00, 0x03E0, 0x001F, 0x8000};
    ConvertRgbToPixels(rgb, width, height, &t, 0x000000);
    if (want != surface.pixels) {
        __builtin_trap();
    }
}

inline void CheckSurfaceRows(RowDecoder decode, const uint8_t* data, size_t size, const uint8_t* rgb,
                             int32_t width, int32_t height)
{
    FuzzSurface surface;
    PictureRows rows = FuzzSurfaceRows(&surface);
    surface.rows = &rows;
    if (decode(data, size, &FUZZ_LIMITS, &rows) != (rgb ? 1 : 0)) {
        __builtin_trap();
    }
    if (rgb) {
        ExpectSurfaceHolds(surface, rgb, width, height);
    }
}

// The same for the decoders that make DibImages (null when refused), expanded through their
// table as the texture readers expand them.
inline void CheckSurfaceRows(RowDecoder decode, const uint8_t* data, size_t size, const DibImage* dib)
{
    if (!dib) {
        CheckSurfaceRows(decode, data, size, nullptr, 0, 0);
        return;
    }
    const uint8_t* pixels = DibPixels(dib);
    size_t count = static_cast<size_t>(dib->biWidth) * dib->biHeight;
    std::vector<uint8_t> rgb(count * 3);
    if (dib->biBitCount == 8) {
        uint8_t table[256 * 4] = {};
        std::memcpy(table, DibColorTable(dib), (DibColorCount(dib) < 256 ? DibColorCount(dib) : 256) * 4);
        for (size_t i = 0; i < count; i++) {
            std::memcpy(&rgb[i * 3], table + pixels[i] * 4, 3);
        }
    } else {
        std::memcpy(rgb.data(), pixels, count * 3);
    }
    CheckSurfaceRows(decode, data, size, rgb.data(), dib->biWidth, dib->biHeight);
}
