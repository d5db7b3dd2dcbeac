// The device-free steps every reader shares: the file's bytes, DibImage access, row flipping,
// palette expansion, and the conversion of pictures and alpha maps into surface pixels.
#include "images/images_local.h"

#include <cstring>
#include <immintrin.h>

const uint8_t* MapPictureFile(const char* name, size_t* size)
{
    const uint8_t* data = DataFileMap(name, MAX_READER_ALLOCATION, size);
    if (!data && !DataFileExists(name)) {
        SetFailure("no such file");
    } else if (!data) {
        SetFailure("the file cannot be read (not a regular file, not readable, or larger than %llu MiB)",
                   static_cast<unsigned long long>(MAX_READER_ALLOCATION >> 20));
    }
    return data;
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

// Byte shuffles come with SSSE3, which nearly every x86-64 processor has; without it the
// row steps run their plain loops.
bool HaveSsse3()
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

// Five pixels a 16-byte step, 15 bytes apart; stops where a step would pass either row's end.
__attribute__((target("ssse3"))) size_t RgbToBgrSsse3(const uint8_t* in, size_t pixels,
                                                        uint8_t* out)
{
    const __m128i swap = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t x = 0;
    for (; x + 6 <= pixels; x += 5, in += 15, out += 15) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, swap));
    }
    return x;
}

} // namespace

void RgbToBgr(const uint8_t* in, size_t pixels, uint8_t* out)
{
    size_t x = HaveSsse3() ? RgbToBgrSsse3(in, pixels, out) : 0;
    for (in += x * 3, out += x * 3; x < pixels; x++, in += 3, out += 3) {
        uint8_t red = in[0];
        out[0] = in[2];
        out[1] = in[1];
        out[2] = red;
    }
}

void IndicesToBgr(const uint8_t* in, size_t pixels, const uint32_t* map, uint8_t* out)
{
    // Stored 4 bytes wide 3 bytes apart; the last pixel byte by byte, so that nothing is
    // written past the row.
    size_t x = 0;
    for (; x + 1 < pixels; x++, out += 3) {
        std::memcpy(out, &map[in[x]], 4);
    }
    if (x < pixels) {
        uint32_t v = map[in[x]];
        out[0] = static_cast<uint8_t>(v);
        out[1] = static_cast<uint8_t>(v >> 8);
        out[2] = static_cast<uint8_t>(v >> 16);
    }
}

namespace {

// Sixteen bytes a step: the running sums inside the step by shifted adds, then the sums the
// row had reached before it, the last one of each channel, added to every byte of that
// channel. A channel of byte j of the step is j % samples; its sum before the step is byte
// 16 - samples + j % samples of the step before.
__attribute__((target("ssse3"))) size_t UndoDifferencingSsse3(uint8_t* row, size_t count,
                                                               uint32_t samples)
{
    const __m128i carryOf = samples == 3
                                ? _mm_setr_epi8(13, 14, 15, 13, 14, 15, 13, 14, 15, 13, 14, 15, 13, 14, 15, 13)
                                : _mm_set1_epi8(15);
    __m128i before = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        if (samples == 3) {
            v = _mm_add_epi8(v, _mm_slli_si128(v, 3));
            v = _mm_add_epi8(v, _mm_slli_si128(v, 6));
            v = _mm_add_epi8(v, _mm_slli_si128(v, 12));
        } else {
            v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
            v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
            v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
            v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
        }
        v = _mm_add_epi8(v, _mm_shuffle_epi8(before, carryOf));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), v);
        before = v;
    }
    return i;
}

} // namespace

void UndoDifferencing(uint8_t* row, size_t pixels, uint32_t samples)
{
    size_t count = pixels * samples;
    size_t i = (samples == 1 || samples == 3) && HaveSsse3() ? UndoDifferencingSsse3(row, count, samples) : 0;
    for (i = i > samples ? i : samples; i < count; i++) {
        row[i] = static_cast<uint8_t>(row[i] + row[i - samples]);
    }
}

void UnpackBits(const uint8_t* in, int bitsPerPixel, int32_t width, uint8_t* out)
{
    int perByte = 8 / bitsPerPixel;
    uint8_t mask = static_cast<uint8_t>((1 << bitsPerPixel) - 1);
    for (int32_t x = 0; x < width; x++) {
        int shift = 8 - bitsPerPixel * (x % perByte + 1);
        out[x] = static_cast<uint8_t>((in[x / perByte] >> shift) & mask);
    }
}

void ReverseBits(uint8_t* bytes, size_t count)
{
    static constexpr struct Reversed {
        uint8_t of[256];
        constexpr Reversed() : of()
        {
            for (int b = 0; b < 256; b++) {
                for (int i = 0; i < 8; i++) {
                    of[b] = static_cast<uint8_t>(of[b] | (((b >> i) & 1) << (7 - i)));
                }
            }
        }
    } REVERSED;
    for (size_t i = 0; i < count; i++) {
        bytes[i] = REVERSED.of[bytes[i]];
    }
}

void ClearOnes(uint8_t* bytes, size_t count)
{
    const __m128i ones = _mm_set1_epi8(1);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        v = _mm_andnot_si128(_mm_cmpeq_epi8(v, ones), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), v);
    }
    for (; i < count; i++) {
        bytes[i] = bytes[i] == 1 ? 0 : bytes[i];
    }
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
void ConvertRow(const PixelConversion* c, const uint8_t* in, int32_t channels, uint32_t w, uint8_t* out)
{
    if (channels == 1) {
        for (uint32_t x = 0; x < w; x++) {
            StorePixel(out, x, BITS, c->entry[in[x]]);
        }
    } else if (channels == 3) {
        for (uint32_t x = 0; x < w; x++, in += 3) {
            uint32_t q = c->blue[in[0]] | c->green[in[1]] | c->red[in[2]];
            StorePixel(out, x, BITS, q == c->key ? 0 : q | c->alphaMask);
        }
    } else {
        for (uint32_t x = 0; x < w; x++, in += 4) {
            uint32_t q = c->blue[in[0]] | c->green[in[1]] | c->red[in[2]];
            StorePixel(out, x, BITS, q == c->key ? 0 : q | c->alpha[in[3]]);
        }
    }
}

} // namespace

void MakePixelConversion(const PixelTarget* target, uint32_t colorKey, const uint8_t* table,
                         uint32_t tableCount, PixelConversion* c)
{
    // Each channel's placed value for every byte, so a pixel costs three loads and two ORs.
    MaskShape r = ShapeOfMask(target->redMask);
    MaskShape g = ShapeOfMask(target->greenMask);
    MaskShape b = ShapeOfMask(target->blueMask);
    MaskShape a = ShapeOfMask(target->alphaMask);
    for (uint32_t v = 0; v < 256; v++) {
        c->red[v] = PlaceChannel(v, r);
        c->green[v] = PlaceChannel(v, g);
        c->blue[v] = PlaceChannel(v, b);
        c->alpha[v] = PlaceChannel(v, a) & target->alphaMask;
    }
    // Keyed after quantisation: every colour that lands on the key's pixel value is keyed.
    c->key = ~0ull;
    if (colorKey < COLOR_KEY_NONE) {
        c->key = c->red[(colorKey >> 16) & 0xff] | c->green[(colorKey >> 8) & 0xff] |
                 c->blue[colorKey & 0xff];
    }
    c->alphaMask = target->alphaMask;
    c->bitCount = target->bitCount;
    c->wholeBytes = target->bitCount == 32 && target->redMask == 0xFF0000 &&
                    target->greenMask == 0xFF00 && target->blueMask == 0xFF;
    // Entries the table does not have are black.
    uint8_t black[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < 256; i++) {
        const uint8_t* e = table && i < tableCount ? table + i * 4 : black;
        uint32_t q = c->blue[e[0]] | c->green[e[1]] | c->red[e[2]];
        c->entry[i] = q == c->key ? 0 : q | c->alphaMask;
    }
}

namespace {

// Four pixels a step: blue, green, red spread to the low three bytes of each 32-bit pixel, the
// key's pixels zeroed, alpha set on the others. Stops where the 16-byte load would pass the
// row's end.
__attribute__((target("ssse3"))) uint32_t ConvertWholeBytesSsse3(const PixelConversion* c,
                                                                  const uint8_t* row, uint32_t width,
                                                                  uint8_t* out)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    // Without a key, a value no colour has.
    const __m128i key = _mm_set1_epi32(c->key <= 0xFFFFFF ? static_cast<int>(c->key) : -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(c->alphaMask));
    uint32_t x = 0;
    for (; x + 6 <= width; x += 4, row += 12, out += 16) {
        __m128i q = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)), spread);
        __m128i keyed = _mm_cmpeq_epi32(q, key);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_andnot_si128(keyed, _mm_or_si128(q, alpha)));
    }
    return x;
}

} // namespace

void ConvertRowToPixels(const PixelConversion* c, const uint8_t* row, int32_t channels, uint32_t width,
                        uint8_t* out)
{
    if (c->wholeBytes && channels == 3 && width > 0) {
        uint32_t x = HaveSsse3() ? ConvertWholeBytesSsse3(c, row, width, out) : 0;
        row += x * 3;
        out += x * 4;
        // Blue, green, red are already the pixel's low three bytes: one 4-byte load per pixel,
        // of which the top byte (the next pixel's blue) is dropped. The last pixel is read byte
        // by byte so that nothing past the row is read. In locals: the stores through out
        // could otherwise alias *c.
        const uint64_t key = c->key;
        const uint32_t alpha = c->alphaMask;
        for (; x + 1 < width; x++, row += 3, out += 4) {
            uint32_t q;
            std::memcpy(&q, row, 4);
            q &= 0xFFFFFF;
            q = q == key ? 0 : q | alpha;
            std::memcpy(out, &q, 4);
        }
        uint32_t q = row[0] | (row[1] << 8) | (row[2] << 16);
        q = q == key ? 0 : q | alpha;
        std::memcpy(out, &q, 4);
        return;
    }
    ConvertRowToPixelsReference(c, row, channels, width, out);
}

void ConvertRowToPixelsReference(const PixelConversion* c, const uint8_t* row, int32_t channels,
                                 uint32_t width, uint8_t* out)
{
    if (c->bitCount <= 8) {
        ConvertRow<8>(c, row, channels, width, out);
    } else if (c->bitCount <= 16) {
        ConvertRow<16>(c, row, channels, width, out);
    } else if (c->bitCount <= 24) {
        ConvertRow<24>(c, row, channels, width, out);
    } else {
        ConvertRow<32>(c, row, channels, width, out);
    }
}

void ConvertImageToPixels(const uint8_t* pixels, int32_t channels, int32_t width, int32_t height,
                          const PixelTarget* target, uint32_t colorKey)
{
    PixelConversion c;
    MakePixelConversion(target, colorKey, nullptr, 0, &c);
    uint32_t w = static_cast<uint32_t>(width) < target->width ? static_cast<uint32_t>(width)
                                                               : target->width;
    uint32_t h = static_cast<uint32_t>(height) < target->height ? static_cast<uint32_t>(height)
                                                                 : target->height;
    size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
    for (uint32_t y = 0; y < h; y++) {
        ConvertRowToPixels(&c, pixels + y * rowBytes, channels, w,
                           target->pixels + static_cast<ptrdiff_t>(y) * target->pitch);
    }
}

void ConvertRgbToPixels(const uint8_t* rgb, int32_t width, int32_t height,
                        const PixelTarget* target, uint32_t colorKey)
{
    ConvertImageToPixels(rgb, 3, width, height, target, colorKey);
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
