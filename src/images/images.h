// Image loading: the decoded image forms and the readers that make them.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Decoded image forms ------------------------------------------------------------------
// A packed device-independent bitmap in one MemAlloc block: this header, then for 8-bit images
// biClrUsed colour table entries (256 when 0) of blue, green, red, reserved starting at biSize,
// then the pixel rows: bottom row first, each exactly biWidth * biBitCount / 8 bytes, no
// padding. 24-bit images have no table; their rows start at biSize. Little-endian throughout.
struct DibImage {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(DibImage) == 40, "BITMAPINFOHEADER is 40 bytes");
static_assert(offsetof(DibImage, biPlanes) == 12 && offsetof(DibImage, biBitCount) == 14 &&
                  offsetof(DibImage, biClrUsed) == 32,
              "DibImage has the BITMAPINFOHEADER layout");

// Number of colour table entries of an 8-bit DibImage (biClrUsed, 256 when 0).
uint32_t DibColorCount(const DibImage* dib);
const uint8_t* DibColorTable(const DibImage* dib);
// The first pixel row (the picture's bottom row).
uint8_t* DibPixels(DibImage* dib);
const uint8_t* DibPixels(const DibImage* dib);

// An RgbImage is a plain MemAlloc block of width * height * 3 bytes, blue, green, red per pixel,
// bottom row first, no row padding; its size travels beside it.

// colorKey: below COLOR_KEY_NONE its low 24 bits are a key colour 0xRRGGBB made fully
// transparent; otherwise there is no key. A top byte of 1 to 8 asks the BMP and IFF readers for
// that many alpha bits.
constexpr uint32_t COLOR_KEY_NONE = 0x1000000;

// A new RgbImage from index bytes through a table of 256 blue, green, red, reserved entries;
// null when memory runs out.
uint8_t* ExpandPalettedToRgb(int32_t width, int32_t height, const uint8_t* table,
                             const uint8_t* indices);
// Reverses the order of the rows in place.
void FlipRows(int bitsPerPixel, int32_t width, int32_t height, uint8_t* buffer);

// ---- Readers ------------------------------------------------------------------------------
// An 8- or 24-bit uncompressed BMP file as a DibImage (the caller frees it): 1, or 0.
int ReadBmpFile(const char* name, DibImage** dib);
