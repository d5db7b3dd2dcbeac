// LZW decoding as TIFF defines it: codes most significant bit first, 256 clears the table,
// 257 ends the strip, the code width grows from 9 bits one step early (at 511, 1023, 2047).
#include "images/images_local.h"

#include <cstring>

namespace {

constexpr uint32_t CLEAR_CODE = 256;
constexpr uint32_t END_CODE = 257;
constexpr uint32_t FIRST_FREE = 258;

// A code's string is always a run of the strip's output already written: the previous code's
// string and the byte after it. So each code keeps where its string was first written and how
// long it is, and decoding it is a copy from earlier in the output.
} // namespace

struct LzwEntry {
    const uint8_t* string;  // in the strip's output; for single bytes unused
    uint32_t length;        // 0 for the clear and end codes
};

int LzwStart(LzwDecoder* d, int maxCodeWidth)
{
    *d = LzwDecoder{0, 0, nullptr, -1};
    if (maxCodeWidth < 9 || maxCodeWidth > 16) {
        return 0;
    }
    uint32_t size = 1u << maxCodeWidth;
    LzwEntry* entries = static_cast<LzwEntry*>(MemAlloc(static_cast<size_t>(size) * sizeof(LzwEntry)));
    if (!entries) {
        return 0;
    }
    d->maxWidth = maxCodeWidth;
    d->size = size;
    d->entries = entries;
    for (uint32_t i = 0; i < 256; i++) {
        entries[i] = LzwEntry{nullptr, 1};
    }
    entries[CLEAR_CODE] = entries[END_CODE] = LzwEntry{nullptr, 0};
    return 1;
}

void LzwEnd(LzwDecoder* d)
{
    MemFree(d->entries);
    *d = LzwDecoder{0, 0, nullptr, -1};
}

int LzwDecodeStripReference(LzwDecoder* d, uint8_t** out, uint8_t* outEnd, const uint8_t* data,
                            size_t size, size_t* length)
{
    uint8_t* base = *out;
    size_t cap = static_cast<size_t>(outEnd - base);
    size_t at = 0;
    *length = 0;
    d->badCode = -1;
    // Offsets are kept in 32 bits.
    if (!d->entries || cap > UINT32_MAX) {
        return 0;
    }
    LzwEntry* const entries = d->entries;
    const uint32_t tableSize = d->size;
    const int maxWidth = d->maxWidth;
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
        } else if (previous >= 0 && code < next && entries[code].length > 0) {
            size_t n = entries[code].length;
            n = n < cap - at ? n : cap - at;
            // Written earlier and wholly before at, so the two never overlap.
            std::memcpy(base + at, entries[code].string, n);
            at += n;
        } else if (previous >= 0 && code == next && next < tableSize) {
            // The string this code is about to name: the previous one and its own first byte.
            // Copied forwards byte by byte, the copy makes its own last byte.
            size_t n = entries[previous].length + 1;
            n = n < cap - at ? n : cap - at;
            for (size_t i = 0; i < n; i++) {
                base[at + i] = base[previousAt + i];
            }
            at += n;
        } else {
            d->badCode = code;  // a code beyond the table, or a string code right after a clear
            break;
        }
        // The new entry is the previous string and the first byte of this one: the bytes from
        // where the previous string starts up to and including this one's first byte.
        if (previous >= 0 && next < tableSize) {
            entries[next] = LzwEntry{base + previousAt, entries[previous].length + 1};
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

namespace {

constexpr size_t CHUNK = 32;

// Copies n bytes from src, which lies wholly before dst, in chunks of 32; the last chunk may
// write up to 31 bytes past dst + n (the caller leaves room) and read up to 31 past src + n.
// Bytes read past src + n may be ones this copy wrote, but they only land past dst + n.
inline void CopyForward(uint8_t* dst, const uint8_t* src, size_t n)
{
    for (size_t i = 0; i < n; i += CHUNK) {
        uint8_t chunk[CHUNK];
        std::memcpy(chunk, src + i, CHUNK);
        std::memcpy(dst + i, chunk, CHUNK);
    }
}

} // namespace

int LzwDecodeStrip(LzwDecoder* d, uint8_t** out, uint8_t* outEnd, const uint8_t* data, size_t size,
                   size_t* length)
{
    uint8_t* const base = *out;
    *length = 0;
    d->badCode = -1;
    if (!d->entries || static_cast<size_t>(outEnd - base) > UINT32_MAX) {
        return 0;
    }
    // Everything in locals, few enough to stay in registers.
    LzwEntry* const entries = d->entries;
    const uint32_t tableSize = d->size;
    const int maxWidth = d->maxWidth;
    // Strings are copied in whole chunks while the output has room for a chunk past them.
    uint8_t* const roomyEnd = outEnd - base > static_cast<ptrdiff_t>(CHUNK) ? outEnd - CHUNK : base;
    // Each code is read at its bit position from the 8 bytes that start at its first byte, so
    // that the only value carried from code to code is the position.
    const uint64_t bitEnd = static_cast<uint64_t>(size) * 8;
    uint64_t bitPos = 0;
    int width = 9;
    uint32_t next = FIRST_FREE;
    uint32_t previousLength = 0;  // 0: no string since the last clear
    uint8_t* previousAt = base;
    uint8_t* at = base;
    int result = 0;
    while (at < outEnd) {
        uint64_t v;
        if (size >= 8 && (bitPos >> 3) <= size - 8) {
            std::memcpy(&v, data + (bitPos >> 3), 8);
            v = __builtin_bswap64(v);
        } else {
            if (bitPos + width > bitEnd) {
                break;  // the data ended without the end code
            }
            v = 0;
            for (size_t i = 0; i < 8; i++) {
                size_t byte = (bitPos >> 3) + i;
                v = (v << 8) | (byte < size ? data[byte] : 0);
            }
        }
        uint32_t code = static_cast<uint32_t>((v << (bitPos & 7)) >> (64 - width));
        bitPos += static_cast<uint64_t>(width);
        uint8_t* start = at;
        uint32_t n;
        if (code < 256) {
            *at++ = static_cast<uint8_t>(code);
            n = 1;
        } else if (code >= FIRST_FREE && code < next && previousLength) {
            LzwEntry e = entries[code];
            n = e.length;
            if (at + n <= roomyEnd) {
                CopyForward(at, e.string, n);
                at += n;
            } else {
                size_t fit = n < static_cast<size_t>(outEnd - at) ? n : static_cast<size_t>(outEnd - at);
                std::memcpy(at, e.string, fit);
                at += fit;
            }
        } else if (code == next && previousLength && next < tableSize) {
            // The string this code is about to name: the previous one, which ends where this
            // one starts, and its own first byte.
            n = previousLength + 1;
            if (at + n <= roomyEnd) {
                CopyForward(at, previousAt, previousLength);
                at[previousLength] = *previousAt;
                at += n;
            } else {
                size_t fit = n < static_cast<size_t>(outEnd - at) ? n : static_cast<size_t>(outEnd - at);
                for (size_t i = 0; i < fit; i++) {
                    at[i] = previousAt[i];
                }
                at += fit;
            }
        } else if (code == CLEAR_CODE) {
            width = 9;
            next = FIRST_FREE;
            previousLength = 0;
            continue;
        } else if (code == END_CODE) {
            result = 1;
            break;
        } else {
            d->badCode = code;  // a code beyond the table, or a string code right after a clear
            break;
        }
        // The new entry is the previous string and the first byte of this one: the bytes from
        // where the previous string starts up to and including this one's first byte.
        if (previousLength && next < tableSize) {
            entries[next] = LzwEntry{previousAt, previousLength + 1};
            next++;
            if (next == (1u << width) - 1 && width < maxWidth) {
                width++;
            }
        }
        previousLength = n;
        previousAt = start;
    }
    if (at >= outEnd) {
        result = 1;
    }
    *length = static_cast<size_t>(at - base);
    *out = at;
    return result;
}
