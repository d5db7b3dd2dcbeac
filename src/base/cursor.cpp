/*
 * Decodes numbers and text lines from a borrowed byte buffer, assembling integers byte by byte so
 * host byte order and alignment do not matter. The numeric readers and CursorCopy go through
 * CursorTake, while seeking, skipping and line reading check bounds themselves. All keep pos at or
 * below size, which the unsigned subtractions rely on. The buffer must outlive the cursor and the
 * pointers CursorTake returns.
 */
#include "base/base.h"

#include <cstring>

ByteCursor MakeCursor(const void* data, size_t size)
{
    // Null data forces size 0, so a read fails its bounds check before null is dereferenced.
    return ByteCursor{static_cast<const uint8_t*>(data), data ? size : 0, 0, false};
}

size_t CursorRemaining(const ByteCursor* c)
{
    return c->failed ? 0 : c->size - c->pos;
}

bool CursorSeek(ByteCursor* c, size_t pos)
{
    // Seeking to exactly size is allowed.
    if (c->failed || pos > c->size) {
        c->failed = true;
        return false;
    }
    c->pos = pos;
    return true;
}

bool CursorSkip(ByteCursor* c, size_t count)
{
    if (count > CursorRemaining(c)) {
        c->failed = true;
        return false;
    }
    c->pos += count;
    return true;
}

const uint8_t* CursorTake(ByteCursor* c, size_t count)
{
    // Comparing with the bytes left cannot wrap, as pos + count could for a huge count.
    if (c->failed || count > c->size - c->pos) {
        c->failed = true;
        return nullptr;
    }
    const uint8_t* p = c->data + c->pos;
    c->pos += count;
    return p;
}

bool CursorCopy(ByteCursor* c, void* out, size_t count)
{
    const uint8_t* p = CursorTake(c, count);
    if (!p) {
        return false;
    }
    if (count) {
        std::memcpy(out, p, count);
    }
    return true;
}

uint8_t CursorU8(ByteCursor* c)
{
    const uint8_t* p = CursorTake(c, 1);
    return p ? p[0] : 0;
}

uint16_t CursorU16LE(ByteCursor* c)
{
    const uint8_t* p = CursorTake(c, 2);
    return p ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : 0;
}

uint16_t CursorU16BE(ByteCursor* c)
{
    const uint8_t* p = CursorTake(c, 2);
    return p ? static_cast<uint16_t>((p[0] << 8) | p[1]) : 0;
}

uint32_t CursorU32LE(ByteCursor* c)
{
    const uint8_t* p = CursorTake(c, 4);
    // Widening before the shift keeps a top byte of 0x80 or more out of int's sign bit.
    return p ? (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24) : 0;
}

uint32_t CursorU32BE(ByteCursor* c)
{
    const uint8_t* p = CursorTake(c, 4);
    return p ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3])) : 0;
}

float CursorF32LE(ByteCursor* c)
{
    uint32_t bits = CursorU32LE(c);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

float CursorF32BE(ByteCursor* c)
{
    uint32_t bits = CursorU32BE(c);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

double CursorF64BE(ByteCursor* c)
{
    uint64_t hi = CursorU32BE(c);
    uint64_t lo = CursorU32BE(c);
    uint64_t bits = hi << 32 | lo;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

bool CursorReadLine(ByteCursor* c, char* buffer, size_t size, bool* cut)
{
    if (cut) {
        *cut = false;
    }
    if (size == 0) {
        return false;
    }
    buffer[0] = 0;
    // Running out of lines does not set failed, unlike a short read.
    if (c->failed || c->pos >= c->size) {
        return false;
    }
    const uint8_t* start = c->data + c->pos;
    size_t left = c->size - c->pos;
    const void* newline = std::memchr(start, '\n', left);
    size_t length = newline ? size_t(static_cast<const uint8_t*>(newline) - start) : left;
    // Advance by the untrimmed length: "abc\r\n" with size 3 moves pos by 5, then stores "ab" and
    // reports a cut.
    c->pos += newline ? length + 1 : length;
    // A carriage return ending the data without a line feed is kept.
    if (newline && length > 0 && start[length - 1] == '\r') {
        length--;
    }
    if (length > size - 1) {
        length = size - 1;
        if (cut) {
            *cut = true;
        }
    }
    std::memcpy(buffer, start, length);
    buffer[length] = 0;
    return true;
}
