// LZW decoding as TIFF defines it: codes most significant bit first, 256 clears the table,
// 257 ends the strip, the code width grows from 9 bits one step early (at 511, 1023, 2047).
#include "images/images_local.h"

namespace {

constexpr uint32_t CLEAR_CODE = 256;
constexpr uint32_t END_CODE = 257;
constexpr uint32_t FIRST_FREE = 258;

// Written by LzwStart and LzwEnd; valid between them. Each code's string is its prefix code's
// string followed by its suffix byte.
struct LzwTable {
    int maxWidth;
    uint32_t size;       // 2^maxWidth entries
    uint16_t* prefix;
    uint8_t* suffix;
    uint8_t* first;      // first byte of the code's string
    uint32_t* length;    // 0 for the clear and end codes and for unused codes
    void* block;
} lzw;

// Writes code's string at out[at], cutting what lies at or beyond cap. Returns its length.
uint32_t WriteString(uint32_t code, uint8_t* out, size_t at, size_t cap)
{
    uint32_t n = lzw.length[code];
    for (size_t i = at + n; i > at;) {
        --i;
        if (i < cap) {
            out[i] = lzw.suffix[code];
        }
        code = lzw.prefix[code];
    }
    return n;
}

} // namespace

int LzwStart(int maxCodeWidth)
{
    LzwEnd();
    if (maxCodeWidth < 9 || maxCodeWidth > 16) {
        return 0;
    }
    uint32_t size = 1u << maxCodeWidth;
    uint8_t* block = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(size) * 8));
    if (!block) {
        return 0;
    }
    lzw.maxWidth = maxCodeWidth;
    lzw.size = size;
    lzw.block = block;
    lzw.length = reinterpret_cast<uint32_t*>(block);
    lzw.prefix = reinterpret_cast<uint16_t*>(block + size * 4);
    lzw.suffix = block + size * 6;
    lzw.first = block + size * 7;
    for (uint32_t i = 0; i < 256; i++) {
        lzw.suffix[i] = static_cast<uint8_t>(i);
        lzw.first[i] = static_cast<uint8_t>(i);
        lzw.length[i] = 1;
    }
    return 1;
}

void LzwEnd()
{
    MemFree(lzw.block);
    lzw = LzwTable{};
}

int LzwDecodeStrip(uint8_t** out, uint8_t* outEnd, const uint8_t* data, size_t size,
                   size_t* length)
{
    uint8_t* base = *out;
    size_t cap = static_cast<size_t>(outEnd - base);
    size_t at = 0;
    *length = 0;
    if (!lzw.block) {
        return 0;
    }
    int width = 9;
    uint32_t next = FIRST_FREE;
    int64_t previous = -1;   // no string since the last clear
    uint32_t bits = 0;
    int bitCount = 0;
    size_t pos = 0;
    int result = 0;
    while (at < cap) {
        while (bitCount < width && pos < size) {
            bits = (bits << 8) | data[pos++];
            bitCount += 8;
        }
        if (bitCount < width) {
            break;  // the data ended without the end code
        }
        bitCount -= width;
        uint32_t code = (bits >> bitCount) & ((1u << width) - 1);
        bits &= (1u << bitCount) - 1;
        if (code == CLEAR_CODE) {
            width = 9;
            next = FIRST_FREE;
            previous = -1;
            continue;
        }
        if (code == END_CODE) {
            result = 1;
            break;
        }
        if (previous < 0) {
            if (code >= 256) {
                break;  // only a single byte can follow a clear
            }
            base[at++] = static_cast<uint8_t>(code);
            previous = code;
            continue;
        }
        uint32_t prev = static_cast<uint32_t>(previous);
        uint8_t firstByte;
        if (code < next && lzw.length[code] > 0) {
            firstByte = lzw.first[code];
            at += WriteString(code, base, at, cap);
        } else if (code == next && next < lzw.size) {
            // The string the code is about to name: the previous one and its own first byte.
            firstByte = lzw.first[prev];
            at += WriteString(prev, base, at, cap);
            if (at < cap) {
                base[at] = firstByte;
            }
            at++;
        } else {
            break;  // a code beyond the table: the strip stops here
        }
        // A full table takes no more codes until the next clear.
        if (next < lzw.size) {
            lzw.prefix[next] = static_cast<uint16_t>(prev);
            lzw.suffix[next] = firstByte;
            lzw.first[next] = lzw.first[prev];
            lzw.length[next] = lzw.length[prev] + 1;
            next++;
            if (next == (1u << width) - 1 && width < lzw.maxWidth) {
                width++;
            }
        }
        previous = code;
    }
    if (at >= cap) {
        at = cap;
        result = 1;
    }
    *length = at;
    *out = base + at;
    return result;
}
