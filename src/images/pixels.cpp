// The device-free steps every reader shares: size limits, DibImage access, row flipping,
// palette expansion, and the conversion of RgbImages and alpha maps into surface pixels.
#include "images/images_local.h"

#include <cstring>

bool ImageSizeAllowed(const ImageLimits* limits, int64_t width, int64_t height,
                      int bytesPerPixel)
{
    if (width < 1 || height < 1 || width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE ||
        width > limits->maxWidth || height > limits->maxHeight) {
        return false;
    }
    uint64_t bytes;
    return CheckedProduct3(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                           static_cast<uint64_t>(bytesPerPixel), &bytes) &&
           bytes <= MAX_READER_ALLOCATION;
}

bool AcceptImage(const ImageLimits* limits, int32_t width, int32_t height)
{
    return !limits->accept || limits->accept(limits->context, width, height);
}

uint32_t DibColorCount(const DibImage* dib)
{
    return dib->biClrUsed ? dib->biClrUsed : 256;
}

const uint8_t* DibColorTable(const DibImage* dib)
{
    return reinterpret_cast<const uint8_t*>(dib) + dib->biSize;
}

const uint8_t* DibPixels(const DibImage* dib)
{
    size_t offset = dib->biSize;
    if (dib->biBitCount == 8) {
        offset += DibColorCount(dib) * 4;
    }
    return reinterpret_cast<const uint8_t*>(dib) + offset;
}

uint8_t* DibPixels(DibImage* dib)
{
    return const_cast<uint8_t*>(DibPixels(static_cast<const DibImage*>(dib)));
}

void FlipRows(int bitsPerPixel, int32_t width, int32_t height, uint8_t* buffer)
{
    // Swapped through a small block on the stack, so flipping can never fail for memory.
    size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bitsPerPixel / 8);
    uint8_t block[1024];
    for (int32_t i = 0; i < height / 2; i++) {
        uint8_t* a = buffer + static_cast<size_t>(i) * rowBytes;
        uint8_t* b = buffer + static_cast<size_t>(height - 1 - i) * rowBytes;
        for (size_t done = 0; done < rowBytes; done += sizeof block) {
            size_t n = rowBytes - done < sizeof block ? rowBytes - done : sizeof block;
            std::memcpy(block, a + done, n);
            std::memcpy(a + done, b + done, n);
            std::memcpy(b + done, block, n);
        }
    }
}

uint8_t* ExpandPalettedToRgb(int32_t width, int32_t height, const uint8_t* table,
                             const uint8_t* indices)
{
    size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    uint8_t* rgb = static_cast<uint8_t*>(MemAlloc(count * 3));
    if (!rgb) {
        return nullptr;
    }
    uint8_t* out = rgb;
    for (size_t i = 0; i < count; i++) {
        const uint8_t* entry = table + indices[i] * 4;
        out[0] = entry[0];
        out[1] = entry[1];
        out[2] = entry[2];
        out += 3;
    }
    return rgb;
}

namespace {

struct MaskShape {
    uint32_t shift;
    uint32_t size;
};

MaskShape ShapeOfMask(uint32_t mask)
{
    MaskShape s = {0, 0};
    if (mask) {
        s.shift = static_cast<uint32_t>(__builtin_ctz(mask));
        s.size = static_cast<uint32_t>(__builtin_popcount(mask));
    }
    return s;
}

// An 8-bit channel value reduced to the mask's width and put in its place.
uint32_t PlaceChannel(uint32_t value, MaskShape s)
{
    if (s.size == 0) {
        return 0;
    }
    uint32_t v = s.size <= 8 ? value >> (8 - s.size) : value << (s.size - 8);
    return v << s.shift;
}

inline void StorePixel(uint8_t* row, uint32_t x, uint32_t bitCount, uint32_t value)
{
    if (bitCount <= 8) {
        row[x] = static_cast<uint8_t>(value);
    } else if (bitCount <= 16) {
        uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(row + x * 2, &v, 2);
    } else if (bitCount <= 24) {
        std::memcpy(row + x * 3, &value, 3);
    } else {
        std::memcpy(row + x * 4, &value, 4);
    }
}

inline uint32_t LoadPixel(const uint8_t* row, uint32_t x, uint32_t bitCount)
{
    uint32_t value = 0;
    if (bitCount <= 8) {
        value = row[x];
    } else if (bitCount <= 16) {
        uint16_t v;
        std::memcpy(&v, row + x * 2, 2);
        value = v;
    } else if (bitCount <= 24) {
        std::memcpy(&value, row + x * 3, 3);
    } else {
        std::memcpy(&value, row + x * 4, 4);
    }
    return value;
}

} // namespace

namespace {

// The conversion loop for one store width, so that the width is not tested per pixel.
template <uint32_t BITS>
void ConvertRows(const uint8_t* rgb, int32_t width, uint32_t w, uint32_t h, const PixelTarget* target,
                 const uint32_t* red, const uint32_t* green, const uint32_t* blue, uint64_t key)
{
    for (uint32_t y = 0; y < h; y++) {
        const uint8_t* in = rgb + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
        uint8_t* row = target->pixels + static_cast<ptrdiff_t>(y) * target->pitch;
        for (uint32_t x = 0; x < w; x++, in += 3) {
            uint32_t q = blue[in[0]] | green[in[1]] | red[in[2]];
            StorePixel(row, x, BITS, q == key ? 0 : q | target->alphaMask);
        }
    }
}

} // namespace

void ConvertRgbToPixels(const uint8_t* rgb, int32_t width, int32_t height,
                        const PixelTarget* target, uint32_t colorKey)
{
    // Each channel's placed value for every byte, so a pixel costs three loads and two ORs.
    uint32_t red[256], green[256], blue[256];
    MaskShape r = ShapeOfMask(target->redMask);
    MaskShape g = ShapeOfMask(target->greenMask);
    MaskShape b = ShapeOfMask(target->blueMask);
    for (uint32_t v = 0; v < 256; v++) {
        red[v] = PlaceChannel(v, r);
        green[v] = PlaceChannel(v, g);
        blue[v] = PlaceChannel(v, b);
    }
    // Keyed after quantisation: every colour that lands on the key's pixel value is keyed.
    uint64_t key = ~0ull;
    if (colorKey < COLOR_KEY_NONE) {
        key = red[(colorKey >> 16) & 0xff] | green[(colorKey >> 8) & 0xff] | blue[colorKey & 0xff];
    }
    uint32_t w = static_cast<uint32_t>(width) < target->width ? static_cast<uint32_t>(width)
                                                               : target->width;
    uint32_t h = static_cast<uint32_t>(height) < target->height ? static_cast<uint32_t>(height)
                                                                 : target->height;
    if (target->bitCount <= 8) {
        ConvertRows<8>(rgb, width, w, h, target, red, green, blue, key);
    } else if (target->bitCount <= 16) {
        ConvertRows<16>(rgb, width, w, h, target, red, green, blue, key);
    } else if (target->bitCount <= 24) {
        ConvertRows<24>(rgb, width, w, h, target, red, green, blue, key);
    } else {
        ConvertRows<32>(rgb, width, w, h, target, red, green, blue, key);
    }
}

void MergeAlphaPixels(const uint8_t* alpha, int32_t width, int32_t height,
                      const PixelTarget* target)
{
    MaskShape a = ShapeOfMask(target->alphaMask);
    uint32_t colour = target->redMask | target->greenMask | target->blueMask;
    uint32_t w = static_cast<uint32_t>(width) < target->width ? static_cast<uint32_t>(width)
                                                               : target->width;
    uint32_t h = static_cast<uint32_t>(height) < target->height ? static_cast<uint32_t>(height)
                                                                 : target->height;
    for (uint32_t y = 0; y < h; y++) {
        const uint8_t* in = alpha + static_cast<size_t>(y) * static_cast<size_t>(width);
        uint8_t* row = target->pixels + static_cast<ptrdiff_t>(y) * target->pitch;
        for (uint32_t x = 0; x < w; x++) {
            uint32_t old = LoadPixel(row, x, target->bitCount);
            uint32_t value = (target->alphaMask & PlaceChannel(in[x], a)) | (colour & old);
            StorePixel(row, x, target->bitCount, value);
        }
    }
}
