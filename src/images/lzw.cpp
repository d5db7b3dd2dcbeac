// LZW decoding as TIFF defines it: codes most significant bit first, 256 clears the table,
// 257 ends the strip, the code width grows from 9 bits one step early (at 511, 1023, 2047).
#include "images/images_local.h"

#include <cstring>

namespace {

constexpr uint32_t CLEAR_CODE = 256;
constexpr uint32_t END_CODE = 257;
constexpr uint32_t FIRST_FREE = 258;

// Written by LzwStart and LzwEnd; valid between them. A code's string is always a run of the
// strip's output already written: the previous code's string and the byte after it. So each
// code keeps where its string was first written and how long it is, and decoding it is a copy
// from earlier in the output.
struct LzwTable {
    int maxWidth;
    uint32_t size;       // 2^maxWidth entries
    uint32_t* offset;    // in the strip's output; for single bytes unused
    uint32_t* length;    // 0 for the clear and end codes and for unused codes
    void* block;
} lzw;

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
    lzw.offset = reinterpret_cast<uint32_t*>(block);
    lzw.length = reinterpret_cast<uint32_t*>(block + size * 4);
    for (uint32_t i = 0; i < 256; i++) {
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
    // Offsets are kept in 32 bits.
    if (!lzw.block || cap > UINT32_MAX) {
        return 0;
    }
    // In locals, so that the stores into the output do not make the compiler reload them.
    uint32_t* const offsets = lzw.offset;
    uint32_t* const lengths = lzw.length;
    const uint32_t tableSize = lzw.size;
    const int maxWidth = lzw.maxWidth;
    int width = 9;
    uint32_t next = FIRST_FREE;
    int64_t previous = -1;   // no string since the last clear
    size_t previousAt = 0;   // where the previous code's string was written
    uint32_t bits = 0;
    int bitCount = 0;
    ByteCursor in = MakeCursor(data, size);
    int result = 0;
    while (at < cap) {
        while (bitCount < width) {
            int byte = CursorNextByte(&in);
            if (byte < 0) {
                break;
            }
            bits = (bits << 8) | static_cast<uint32_t>(byte);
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
        size_t start = at;
        if (code < 256) {
            base[at++] = static_cast<uint8_t>(code);
        } else if (previous >= 0 && code < next && lengths[code] > 0) {
            size_t n = lengths[code];
            n = n < cap - at ? n : cap - at;
            // Written earlier and wholly before at, so the two never overlap.
            std::memcpy(base + at, base + offsets[code], n);
            at += n;
        } else if (previous >= 0 && code == next && next < tableSize) {
            // The string this code is about to name: the previous one and its own first byte.
            // Copied forwards byte by byte, the copy makes its own last byte.
            size_t n = lengths[previous] + 1;
            n = n < cap - at ? n : cap - at;
            for (size_t i = 0; i < n; i++) {
                base[at + i] = base[previousAt + i];
            }
            at += n;
        } else {
            break;  // a code beyond the table, or a string code right after a clear
        }
        // The new entry is the previous string and the first byte of this one: the bytes from
        // where the previous string starts up to and including this one's first byte.
        if (previous >= 0 && next < tableSize) {
            offsets[next] = static_cast<uint32_t>(previousAt);
            lengths[next] = lengths[previous] + 1;
            next++;
            if (next == (1u << width) - 1 && width < maxWidth) {
                width++;
            }
        }
        previous = code;
        previousAt = start;
    }
    if (at >= cap) {
        result = 1;
    }
    *length = at;
    *out = base + at;
    return result;
}
