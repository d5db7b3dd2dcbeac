// What the image fuzz targets share: the limits of the largest texture the devices offer, and
// reads of every byte a decoder hands back, so that a picture smaller than it claims shows.
#pragma once

#include "../tests/images/box_filter.h"
#include "images/images.h"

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

// The texture readers decode straight into a surface, box-filtered down when the surface is
// smaller than the picture. The same file decoded so, into 1-5-5-5 pixels keyed on black, must
// give what the picture in memory gives converted (and, fitted into a third of its height and
// half its width, box-filtered the plain way); anything else stops the run.
struct FuzzSurface {
    int32_t width;   // the surface's size; 0: the picture's own
    int32_t height;
    const PictureRows* rows;
    std::vector<uint8_t> pixels;
};

inline bool LockFuzzSurface(void* context, PixelTarget* target)
{
    FuzzSurface* s = static_cast<FuzzSurface*>(context);
    uint32_t w = static_cast<uint32_t>(s->width ? s->width : s->rows->width);
    uint32_t h = static_cast<uint32_t>(s->height ? s->height : s->rows->height);
    s->pixels.assign(static_cast<size_t>(w) * h * 2, 0xAB);
    *target = PixelTarget{s->pixels.data(), static_cast<int32_t>(w * 2), w, h, 16, 0x7C00, 0x03E0, 0x001F, 0x8000};
    return true;
}

// Rows into a surface made by LockFuzzSurface, keyed on black.
inline void FuzzSurfaceRows(FuzzSurface* surface, PictureRows* rows)
{
    *rows = MEMORY_ROWS;
    rows->lockSurface = LockFuzzSurface;
    rows->context = surface;
    rows->colorKey = 0x000000;
    rows->fitWidth = surface->width;
    rows->fitHeight = surface->height;
    surface->rows = rows;
}

inline void ExpectSurfaceHolds(const FuzzSurface& surface, const uint8_t* pixels, int32_t channels, int32_t width,
                               int32_t height)
{
    std::vector<uint8_t> want(static_cast<size_t>(width) * height * 2, 0xAB);
    PixelTarget t = {want.data(), width * 2, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                     16, 0x7C00, 0x03E0, 0x001F, 0x8000};
    ConvertImageToPixels(pixels, channels, width, height, &t, 0x000000);
    if (want != surface.pixels) {
        __builtin_trap();
    }
}

// pixels: the picture in memory (null when the decoder refused the file).
inline void CheckSurfaceRows(RowDecoder decode, const uint8_t* data, size_t size, const uint8_t* pixels,
                             int32_t channels, int32_t width, int32_t height)
{
    FuzzSurface surface = {0, 0, nullptr, {}};
    PictureRows rows;
    FuzzSurfaceRows(&surface, &rows);
    if (decode(data, size, &FUZZ_LIMITS, &rows) != (pixels ? 1 : 0)) {
        __builtin_trap();
    }
    if (!pixels) {
        return;
    }
    ExpectSurfaceHolds(surface, pixels, channels, width, height);
    if (width * height > 1) {
        FuzzSurface fitted = {width > 1 ? (width + 1) / 2 : 1, height > 2 ? height / 3 + 1 : height, nullptr, {}};
        PictureRows small;
        FuzzSurfaceRows(&fitted, &small);
        if (decode(data, size, &FUZZ_LIMITS, &small) != 1) {
            __builtin_trap();
        }
        std::vector<uint8_t> want = BoxFiltered(pixels, channels, width, height, fitted.width, fitted.height);
        ExpectSurfaceHolds(fitted, want.data(), channels, fitted.width, fitted.height);
    }
}

inline void CheckSurfaceRows(RowDecoder decode, const uint8_t* data, size_t size, const DecodedImage& image)
{
    CheckSurfaceRows(decode, data, size, image.rgb, image.alpha ? 4 : 3, image.width, image.height);
}

// The same for the decoders that make DibImages (null when refused), expanded through their
// table as the texture readers expand them.
inline void CheckSurfaceRows(RowDecoder decode, const uint8_t* data, size_t size, const DibImage* dib)
{
    if (!dib) {
        CheckSurfaceRows(decode, data, size, nullptr, 3, 0, 0);
        return;
    }
    const uint8_t* pixels = DibPixels(dib);
    size_t count = static_cast<size_t>(dib->biWidth) * dib->biHeight;
    if (dib->biBitCount != 8) {
        CheckSurfaceRows(decode, data, size, pixels, dib->biBitCount / 8, dib->biWidth, dib->biHeight);
        return;
    }
    std::vector<uint8_t> rgb(count * 3);
    uint8_t table[256 * 4] = {};
    std::memcpy(table, DibColorTable(dib), (DibColorCount(dib) < 256 ? DibColorCount(dib) : 256) * 4);
    for (size_t i = 0; i < count; i++) {
        std::memcpy(&rgb[i * 3], table + pixels[i] * 4, 3);
    }
    CheckSurfaceRows(decode, data, size, rgb.data(), 3, dib->biWidth, dib->biHeight);
}
