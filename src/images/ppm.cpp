// PPM files: "P3" (decimal text samples) and "P6" (binary samples). The header is the magic,
// width, height and maximum value separated by whitespace, with comment lines ("#" to the end
// of the line) allowed anywhere between them.
#include "images/images_local.h"

namespace {

inline bool IsSpace(int ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

inline bool IsDigit(int ch)
{
    return ch >= '0' && ch <= '9';
}

inline int PeekByte(const ByteCursor* c)
{
    return c->failed || c->pos >= c->size ? -1 : c->data[c->pos];
}

void SkipSpaceAndComments(ByteCursor* c)
{
    for (;;) {
        int ch = PeekByte(c);
        if (IsSpace(ch)) {
            c->pos++;
        } else if (ch == '#') {
            while (ch >= 0 && ch != '\n' && ch != '\r') {
                c->pos++;
                ch = PeekByte(c);
            }
        } else {
            return;
        }
    }
}

// A decimal number, saturating above the 32-bit range; -1 when no digit is there.
int64_t ReadDecimal(ByteCursor* c)
{
    if (!IsDigit(PeekByte(c))) {
        return -1;
    }
    int64_t v = 0;
    while (IsDigit(PeekByte(c))) {
        if (v < INT32_MAX) {
            v = v * 10 + (c->data[c->pos] - '0');
        }
        c->pos++;
    }
    return v;
}

// One decimal sample of a "P3" file, its low 8 bits; -1 when the file has no more. A token
// that is not a number reads as 0, and the rest of every token is skipped.
int64_t ReadPlainSample(ByteCursor* c)
{
    const uint8_t* p = c->data + c->pos;
    const uint8_t* end = c->data + c->size;
    while (p < end && IsSpace(*p)) {
        p++;
    }
    if (p == end) {
        c->pos = c->size;
        return -1;
    }
    uint32_t v = 0;
    while (p < end && IsDigit(*p)) {
        v = v * 10 + static_cast<uint32_t>(*p++ - '0');
    }
    while (p < end && !IsSpace(*p)) {
        p++;
    }
    c->pos = static_cast<size_t>(p - c->data);
    return v & 0xff;
}

} // namespace

int DecodePpmRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows)
{
    ByteCursor c = MakeCursor(data, size);
    if (CursorU8(&c) != 'P') {
        return 0;
    }
    uint8_t kind = CursorU8(&c);
    if (kind != '3' && kind != '6') {
        return 0;
    }
    SkipSpaceAndComments(&c);
    int64_t width = ReadDecimal(&c);
    SkipSpaceAndComments(&c);
    int64_t height = ReadDecimal(&c);
    SkipSpaceAndComments(&c);
    int64_t maxValue = ReadDecimal(&c);
    // Exactly one whitespace character ends the header; a binary raster may begin with bytes
    // that look like whitespace.
    if (maxValue < 0 || !IsSpace(CursorNextByte(&c)) ||
        !ImageSizeAllowed(limits, width, height, 3)) {
        return 0;
    }
    int32_t w = static_cast<int32_t>(width);
    int32_t h = static_cast<int32_t>(height);
    if (!StartRows(rows, limits, w, h, nullptr, 0, 0)) {
        return 0;
    }
    // Samples are taken as 8-bit values whatever the maximum says; two-byte samples (maximum
    // above 255) keep their high byte. Samples that are missing stay black.
    int sampleBytes = maxValue > 255 ? 2 : 1;
    bool ended = false;
    for (int32_t y = 0; y < h && !ended; y++) {
        uint8_t* row = BeginRow(rows, h - 1 - y);  // the file's top row first
        if (kind == '6' && sampleBytes == 1) {
            size_t n = CursorRemaining(&c) < static_cast<size_t>(w) * 3 ? CursorRemaining(&c)
                                                                          : static_cast<size_t>(w) * 3;
            const uint8_t* in = CursorTake(&c, n);
            RgbToBgr(in, n / 3, row);
            ended = n < static_cast<size_t>(w) * 3;
            if (ended && n % 3) {
                // A last pixel with only some of its samples.
                size_t last = n - n % 3;
                for (size_t i = 0; i < n % 3; i++) {
                    row[last + 2 - i] = in[last + i];
                }
            }
        } else {
            for (int32_t i = 0; i < w * 3; i++) {
                int64_t v;
                if (kind == '6') {
                    const uint8_t* s = CursorTake(&c, 2);
                    v = s ? s[0] : -1;
                } else {
                    v = ReadPlainSample(&c);
                }
                if (v < 0) {
                    ended = true;
                    break;
                }
                row[(i / 3) * 3 + 2 - i % 3] = static_cast<uint8_t>(v);
            }
        }
        EndRow(rows, h - 1 - y);
    }
    return FinishRows(rows);
}

int DecodePpm(const uint8_t* data, size_t size, const ImageLimits* limits, DecodedImage* out)
{
    return DecodeToImage(DecodePpmRows, data, size, limits, out);
}
