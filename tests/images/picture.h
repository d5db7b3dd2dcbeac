// Helpers the image tests share: pictures as top-row-first RGB strings (the form
// `convert FILE rgb:-` prints), the decoders' results in that form, and byte builders for
// files made in code.
#pragma once

#include "images/images_local.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace picture {

// A picture as width x height pixels of red, green, blue, top row first.
struct Rgb {
    int width = 0;
    int height = 0;
    std::string pixels;
};

inline Rgb FromDecoded(const DecodedImage& d)
{
    Rgb out{d.width, d.height, std::string(static_cast<size_t>(d.width) * d.height * 3, '\0')};
    for (int y = 0; y < d.height; y++) {
        const uint8_t* in = d.rgb + static_cast<size_t>(d.height - 1 - y) * d.width * 3;
        for (int x = 0; x < d.width; x++) {
            size_t o = (static_cast<size_t>(y) * d.width + x) * 3;
            out.pixels[o] = static_cast<char>(in[x * 3 + 2]);
            out.pixels[o + 1] = static_cast<char>(in[x * 3 + 1]);
            out.pixels[o + 2] = static_cast<char>(in[x * 3]);
        }
    }
    return out;
}

// An 8- or 24-bit DibImage, its colour table applied.
inline Rgb FromDib(const DibImage* dib)
{
    Rgb out{dib->biWidth, dib->biHeight,
            std::string(static_cast<size_t>(dib->biWidth) * dib->biHeight * 3, '\0')};
    const uint8_t* pixels = DibPixels(dib);
    const uint8_t* table = DibColorTable(dib);
    int bytes = dib->biBitCount / 8;
    for (int y = 0; y < dib->biHeight; y++) {
        const uint8_t* in = pixels + static_cast<size_t>(dib->biHeight - 1 - y) * dib->biWidth * bytes;
        for (int x = 0; x < dib->biWidth; x++) {
            const uint8_t* bgr = bytes == 1 ? table + in[x] * 4 : in + x * 3;
            size_t o = (static_cast<size_t>(y) * dib->biWidth + x) * 3;
            out.pixels[o] = static_cast<char>(bgr[2]);
            out.pixels[o + 1] = static_cast<char>(bgr[1]);
            out.pixels[o + 2] = static_cast<char>(bgr[0]);
        }
    }
    return out;
}

// The colour of pixel (x, y), y counted from the top, as 0xRRGGBB.
inline uint32_t At(const Rgb& p, int x, int y)
{
    size_t o = (static_cast<size_t>(y) * p.width + x) * 3;
    return (static_cast<uint8_t>(p.pixels[o]) << 16) | (static_cast<uint8_t>(p.pixels[o + 1]) << 8) |
           static_cast<uint8_t>(p.pixels[o + 2]);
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
