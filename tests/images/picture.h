// Helpers the image tests share: pictures as top-row-first RGB strings (the form
// `convert FILE rgb:-` prints), the decoders' results in that form, and byte builders for
// files made in code.
#pragma once

#include "box_filter.h"
#include "images/images.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace picture {

// A picture as width x height pixels of red, green, blue, top row first, and the alpha of
// each pixel (all 255 for a picture without alpha).
struct Rgb {
    int width = 0;
    int height = 0;
    std::string pixels;
    std::string alpha;
    bool hasAlpha = false;
};

// Rows of `bytes` (3 or 4) a pixel, bottom row first, blue first.
inline Rgb FromRows(const uint8_t* rows, int width, int height, int bytes)
{
    size_t n = static_cast<size_t>(width) * height;
    Rgb out{width, height, std::string(n * 3, '\0'), std::string(n, '\xFF'), bytes == 4};
    for (int y = 0; y < height; y++) {
        const uint8_t* in = rows + static_cast<size_t>(height - 1 - y) * width * bytes;
        for (int x = 0; x < width; x++) {
            size_t o = static_cast<size_t>(y) * width + x;
            out.pixels[o * 3] = static_cast<char>(in[x * bytes + 2]);
            out.pixels[o * 3 + 1] = static_cast<char>(in[x * bytes + 1]);
            out.pixels[o * 3 + 2] = static_cast<char>(in[x * bytes]);
            if (bytes == 4) {
                out.alpha[o] = static_cast<char>(in[x * bytes + 3]);
            }
        }
    }
    return out;
}

inline Rgb FromDecoded(const DecodedImage& d)
{
    return FromRows(d.rgb, d.width, d.height, d.alpha ? 4 : 3);
}

// An 8-, 24- or 32-bit DibImage, its colour table applied.
inline Rgb FromDib(const DibImage* dib)
{
    if (dib->biBitCount != 8) {
        return FromRows(DibPixels(dib), dib->biWidth, dib->biHeight, dib->biBitCount / 8);
    }
    size_t n = static_cast<size_t>(dib->biWidth) * dib->biHeight;
    std::vector<uint8_t> rows(n * 3);
    const uint8_t* table = DibColorTable(dib);
    for (size_t i = 0; i < n; i++) {
        std::memcpy(&rows[i * 3], table + DibPixels(dib)[i] * 4, 3);
    }
    return FromRows(rows.data(), dib->biWidth, dib->biHeight, 3);
}

// The colour of pixel (x, y), y counted from the top, as 0xRRGGBB.
inline uint32_t At(const Rgb& p, int x, int y)
{
    size_t o = (static_cast<size_t>(y) * p.width + x) * 3;
    return (static_cast<uint8_t>(p.pixels[o]) << 16) | (static_cast<uint8_t>(p.pixels[o + 1]) << 8) |
           static_cast<uint8_t>(p.pixels[o + 2]);
}

// ---- Rows straight into a surface ----------------------------------------------------------
// The texture readers convert each row into the surface as it is decoded; the plain way is to
// decode the whole picture into memory and convert it with ConvertRgbToPixels. Both must give
// the same surface, on damaged files too.

struct SurfaceFormat {
    const char* name;
    uint32_t bits, r, g, b, a;
};

// A surface a little larger than the picture, filled with 0xAB so that pixels written outside
// the picture show.
struct TestSurface {
    std::vector<uint8_t> bytes;
    PixelTarget target;
    TestSurface(const SurfaceFormat& f, int32_t width, int32_t height)
    {
        uint32_t w = static_cast<uint32_t>(width) + 3;
        uint32_t h = static_cast<uint32_t>(height) + 2;
        int32_t pitch = static_cast<int32_t>(w * ((f.bits + 7) / 8) + 5);
        bytes.assign(static_cast<size_t>(pitch) * h, 0xAB);
        target = PixelTarget{bytes.data(), pitch, w, h, f.bits, f.r, f.g, f.b, f.a};
    }
};

inline bool LockTestSurface(void* context, PixelTarget* target)
{
    *target = static_cast<TestSurface*>(context)->target;
    return true;
}

// The picture in memory as an RgbImage (or its 4-byte form, *channels 4), expanded through
// its table as the texture readers expand 8-bit DibImages; null when the decoder refuses the
// file. *block and *expanded keep what to free.
inline const uint8_t* MemoryPicture(RowDecoder decode, bool dib, const uint8_t* data, size_t size,
                                    const ImageLimits* limits, int32_t* width, int32_t* height,
                                    int32_t* channels, uint8_t** block, uint8_t** expanded)
{
    *block = nullptr;
    *expanded = nullptr;
    *channels = 3;
    if (!dib) {
        DecodedImage image;
        if (!DecodeToImage(decode, data, size, limits, &image)) {
            return nullptr;
        }
        *width = image.width;
        *height = image.height;
        *channels = image.alpha ? 4 : 3;
        *block = image.rgb;
        return image.rgb;
    }
    DibImage* d;
    if (!DecodeToDib(decode, data, size, limits, &d)) {
        return nullptr;
    }
    *block = reinterpret_cast<uint8_t*>(d);
    *width = d->biWidth;
    *height = d->biHeight;
    if (d->biBitCount != 8) {
        *channels = d->biBitCount / 8;
        return DibPixels(d);
    }
    uint8_t table[256 * 4] = {};
    uint32_t count = DibColorCount(d) < 256 ? DibColorCount(d) : 256;
    std::memcpy(table, DibColorTable(d), count * 4);
    *expanded = ExpandPalettedToRgb(d->biWidth, d->biHeight, table, DibPixels(d));
    return *expanded;
}

// Decodes the file both ways into surfaces of several formats, keys included, and expects the
// same pixels and the same answer; then fitted into a surface smaller than the picture, which
// must hold the picture box-filtered down.
inline void ExpectRowsMatchMemory(RowDecoder decode, bool dib, const uint8_t* data, size_t size,
                                  const ImageLimits* limits = &ANY_IMAGE_SIZE)
{
    static const SurfaceFormat FORMATS[] = {
        {"5-6-5", 16, 0xF800, 0x07E0, 0x001F, 0},
        {"1-5-5-5", 16, 0x7C00, 0x03E0, 0x001F, 0x8000},
        {"8-8-8-8", 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        {"x-8-8-8", 32, 0xFF0000, 0xFF00, 0xFF, 0},
        {"3-3-2", 8, 0xE0, 0x1C, 0x03, 0},
        {"8-8-8 in three bytes", 24, 0xFF0000, 0xFF00, 0xFF, 0},
    };
    int32_t width = 0, height = 0, channels = 3;
    uint8_t* block;
    uint8_t* expanded;
    const uint8_t* rgb = MemoryPicture(decode, dib, data, size, limits, &width, &height, &channels, &block, &expanded);
    // Keyed: none, black (what rows that were never decoded are), and the first pixel's colour.
    uint32_t first = rgb ? (rgb[2] << 16) | (rgb[1] << 8) | rgb[0] : 0;
    for (const SurfaceFormat& f : FORMATS) {
        for (uint32_t key : {COLOR_KEY_NONE, 0x000000u, first}) {
            SCOPED_TRACE(std::string(f.name) + " key " + std::to_string(key));
            TestSurface direct(f, rgb ? width : 1, rgb ? height : 1);
            PictureRows rows = MEMORY_ROWS;
            rows.lockSurface = LockTestSurface;
            rows.context = &direct;
            rows.colorKey = key;
            int ok = decode(data, size, limits, &rows);
            ASSERT_EQ(ok, rgb ? 1 : 0);
            if (!rgb) {
                EXPECT_EQ(direct.bytes, TestSurface(f, 1, 1).bytes);
                continue;
            }
            TestSurface plain(f, width, height);
            ConvertImageToPixels(rgb, channels, width, height, &plain.target, key);
            ASSERT_TRUE(direct.bytes == plain.bytes);
        }
    }
    if (rgb && (width > 1 || height > 1)) {
        const SurfaceFormat& f = FORMATS[2];
        int32_t fitWidth = width > 1 ? (width + 1) / 2 : 1;
        int32_t fitHeight = height > 2 ? height / 3 + 1 : height;
        TestSurface fitted(f, fitWidth, fitHeight);
        PictureRows rows = MEMORY_ROWS;
        rows.lockSurface = LockTestSurface;
        rows.context = &fitted;
        rows.fitWidth = fitWidth;
        rows.fitHeight = fitHeight;
        ASSERT_EQ(decode(data, size, limits, &rows), 1);
        std::vector<uint8_t> small = BoxFiltered(rgb, channels, width, height, fitWidth, fitHeight);
        TestSurface plain(f, fitWidth, fitHeight);
        ConvertImageToPixels(small.data(), channels, fitWidth, fitHeight, &plain.target, COLOR_KEY_NONE);
        ASSERT_TRUE(fitted.bytes == plain.bytes) << "fitted into " << fitWidth << " x " << fitHeight;
    }
    MemFree(block);
    MemFree(expanded);
}

// Little- and big-endian byte builders for files made in code.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u8(unsigned v) { b.push_back(static_cast<uint8_t>(v)); return *this; }
    Bytes& le16(unsigned v) { return u8(v & 0xff).u8((v >> 8) & 0xff); }
    Bytes& le32(uint32_t v) { return le16(v & 0xffff).le16(v >> 16); }
    Bytes& be16(unsigned v) { return u8((v >> 8) & 0xff).u8(v & 0xff); }
    Bytes& be32(uint32_t v) { return be16(v >> 16).be16(v & 0xffff); }
    Bytes& text(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
    Bytes& bytes(std::initializer_list<unsigned> list)
    {
        for (unsigned v : list) {
            u8(v);
        }
        return *this;
    }
    Bytes& zeros(size_t n) { b.insert(b.end(), n, 0); return *this; }
    size_t size() const { return b.size(); }
    const uint8_t* data() const { return b.data(); }
    std::string str() const { return std::string(b.begin(), b.end()); }
};

// With KELVO_FUZZ_SEEDS set, every file a test decodes is also kept there as a seed of the
// fuzz target image_<format> (fuzz/image-seeds runs the tests so).
inline void SaveSeed(const char* format, const uint8_t* data, size_t size)
{
    const char* dir = std::getenv("KELVO_FUZZ_SEEDS");
    if (!dir || !*dir) {
        return;
    }
    std::string folder = std::string(dir) + "/image_" + format;
    mkdir(dir, 0755);
    mkdir(folder.c_str(), 0755);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; i++) {
        h = (h ^ data[i]) * 1099511628211ull;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/%016llx", static_cast<unsigned long long>(h));
    if (std::FILE* f = std::fopen((folder + name).c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

} // namespace picture
