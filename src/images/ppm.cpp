// Netpbm files: PBM ("P1" text, "P4" binary bits), PGM ("P2", "P5": grey) and PPM ("P3",
// "P6": red, green, blue). The header is the magic, width, height and (but for PBM) maximum
// value separated by whitespace, with comment lines ("#" to the end of the line) allowed
// anywhere between them. Samples are scaled from the maximum value to 255.
#include "images/images_local.h"

#include <cstring>
#include <immintrin.h>

namespace {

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
        if (IsSpaceChar(ch)) {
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
    while (p < end && IsSpaceChar(*p)) {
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
    while (p < end && !IsSpaceChar(*p)) {
        p++;
    }
    c->pos = static_cast<size_t>(p - c->data);
    return v & 0xff;
}

// The value of the first k (1 to 7) decimal digits of the text in t, the first digit in the
// lowest byte: the digits are moved up so that the bytes below them stand for leading zeros,
// and then joined in pairs, fours and eights.
inline uint32_t JoinDigits(uint64_t t, int k)
{
    uint64_t x = t << (8 * (8 - k));
    x = ((x & 0x0F0F0F0F0F0F0F0Full) * (10 * 256 + 1)) >> 8;
    x = ((x & 0x00FF00FF00FF00FFull) * (100 * 65536 + 1)) >> 16;
    x = ((x & 0x0000FFFF0000FFFFull) * (10000ull * (1ull << 32) + 1)) >> 32;
    return static_cast<uint32_t>(x);
}

} // namespace

size_t ReadPlainSamplesReference(ByteCursor* c, uint8_t* out, size_t count)
{
    size_t i = 0;
    for (int64_t v; i < count && (v = ReadPlainSample(c)) >= 0; i++) {
        out[i] = static_cast<uint8_t>(v);
    }
    return i;
}

size_t ReadPlainSamples(ByteCursor* c, uint8_t* out, size_t count)
{
    const uint8_t* p = c->data + c->pos;
    const uint8_t* const end = c->data + c->size;
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i four = _mm_set1_epi8(4);
    size_t i = 0;
    while (i < count) {
        // 16 bytes at a time where they are only digits and whitespace: each token that ends
        // inside them is found from the digit mask and joined from the 8 bytes that start it
        // (so 24 bytes must be left), and finding the next token waits on no memory.
        if (end - p >= 24) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i d = _mm_sub_epi8(v, zero);
            __m128i t = _mm_sub_epi8(v, tab);
            unsigned digit = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, nine), d)));
            unsigned space = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(_mm_min_epu8(t, four), t))));
            if ((digit | space) == 0xFFFF) {
                unsigned done = 0;  // bytes of the window used up
                unsigned rest = digit;
                while (i < count && rest) {
                    unsigned start = static_cast<unsigned>(__builtin_ctz(rest));
                    unsigned length = static_cast<unsigned>(__builtin_ctz(~(rest >> start)));
                    if (start + length == 16 || length > 7) {
                        break;  // the token may go on past the window, or is too long to join
                    }
                    uint64_t text;
                    std::memcpy(&text, p + start, 8);
                    out[i++] = static_cast<uint8_t>(JoinDigits(text, static_cast<int>(length)));
                    done = start + length;
                    rest &= ~0u << done;
                }
                if (i < count) {
                    // The rest of the window is whitespace, or the next token starts there.
                    done = rest ? static_cast<unsigned>(__builtin_ctz(rest)) : 16;
                    if (done == 0) {
                        // A token at the very start that cannot be joined: one at a time.
                        c->pos = static_cast<size_t>(p - c->data);
                        out[i++] = static_cast<uint8_t>(ReadPlainSample(c));
                        p = c->data + c->pos;
                        continue;
                    }
                }
                p += done;
                continue;
            }
        }
        c->pos = static_cast<size_t>(p - c->data);
        int64_t v = ReadPlainSample(c);
        p = c->data + c->pos;
        if (v < 0) {
            break;
        }
        out[i++] = static_cast<uint8_t>(v);
    }
    c->pos = static_cast<size_t>(p - c->data);
    return i;
}

namespace {

// A wide plain sample (maximum above 255): its value, saturating at 65535; -1 when the file
// has no more. A token that is not a number reads as 0.
int64_t ReadWidePlainSample(ByteCursor* c)
{
    while (IsSpaceChar(PeekByte(c))) {
        c->pos++;
    }
    if (PeekByte(c) < 0) {
        return -1;
    }
    int64_t v = 0;
    while (IsDigit(PeekByte(c))) {
        v = v < 65535 ? v * 10 + (c->data[c->pos] - '0') : v;
        c->pos++;
    }
    while (PeekByte(c) >= 0 && !IsSpaceChar(PeekByte(c))) {
        c->pos++;
    }
    return v < 65535 ? v : 65535;
}

// Each sample value's 8-bit level: v * 255 / maxValue rounded down (as ImageMagick scales
// them), values above the maximum full. A maximum of 255 keeps every byte as it is.
struct SampleScale {
    uint32_t maxValue;
    uint8_t level[256];
};

void MakeSampleScale(uint32_t maxValue, SampleScale* s)
{
    s->maxValue = maxValue;
    for (uint32_t v = 0; v < 256; v++) {
        s->level[v] = static_cast<uint8_t>(maxValue == 255 ? v : v >= maxValue ? 255 : v * 255 / maxValue);
    }
}

inline uint8_t WideLevel(const SampleScale* s, uint32_t v)
{
    return static_cast<uint8_t>(v >= s->maxValue ? 255 : v * 255 / s->maxValue);
}

// A row of grey levels into blue, green, red.
void GreyToBgr(uint8_t* row, int32_t width)
{
    for (int32_t x = width - 1; x >= 0; x--) {
        row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = row[x];
    }
}

} // namespace

int DecodePpmRows(const uint8_t* data, size_t size, const ImageLimits* limits, PictureRows* rows)
{
    ByteCursor c = MakeCursor(data, size);
    uint8_t kind = size >= 2 && data[0] == 'P' ? data[1] : 0;
    if (kind < '1' || kind > '6') {
        SetFailure("PNM: not a Netpbm picture (no \"P1\" to \"P6\" at its start)");
        return 0;
    }
    CursorSkip(&c, 2);
    bool bits = kind == '1' || kind == '4';
    bool plain = kind <= '3';
    int samples = kind == '3' || kind == '6' ? 3 : 1;
    const char* format = bits ? "PBM" : samples == 1 ? "PGM" : "PPM";
    SkipSpaceAndComments(&c);
    int64_t width = ReadDecimal(&c);
    SkipSpaceAndComments(&c);
    int64_t height = ReadDecimal(&c);
    int64_t maxValue = 1;
    if (!bits) {
        SkipSpaceAndComments(&c);
        maxValue = ReadDecimal(&c);
    }
    // Exactly one whitespace character ends the header; a binary raster may begin with bytes
    // that look like whitespace.
    if (width < 0 || height < 0 || maxValue < 0 || !IsSpaceChar(CursorNextByte(&c))) {
        SetFailure(bits ? "%s: the header does not give the width and the height"
                        : "%s: the header does not give the width, the height and the maximum value",
                   format);
        return 0;
    }
    if (maxValue < 1 || maxValue > 65535) {
        SetFailure("%s: a maximum sample value of %lld (1 to 65535)", format, static_cast<long long>(maxValue));
        return 0;
    }
    if (!ImageSizeAllowed(limits, width, height, 3)) {
        RefuseSize(format, width, height, limits);
        return 0;
    }
    int32_t w = static_cast<int32_t>(width);
    int32_t h = static_cast<int32_t>(height);
    int sampleBytes = maxValue > 255 ? 2 : 1;
    uint64_t count = static_cast<uint64_t>(w) * h * samples;
    // Binary samples all present; text ones take a digit each, and the text pixels of PBM a
    // digit apart from the others a separator.
    uint64_t needed = bits && !plain ? (static_cast<uint64_t>(w) + 7) / 8 * h
                      : bits          ? count
                      : plain         ? 2 * count - 1
                                      : count * sampleBytes;
    if (!DataCanHold(format, w, h, needed, CursorRemaining(&c)) ||
        !StartRows(rows, limits, w, h, nullptr, 0, 0)) {
        return 0;
    }
    SampleScale scale;
    MakeSampleScale(static_cast<uint32_t>(maxValue), &scale);
    size_t rowSamples = static_cast<size_t>(w) * samples;
    bool ended = false;
    for (int32_t y = 0; y < h && !ended; y++) {
        uint8_t* row = BeginRow(rows, h - 1 - y);  // the file's top row first
        if (bits) {
            // 1 is black. Text pixels are single digits, with or without space between them.
            if (plain) {
                for (int32_t x = 0; x < w && !ended; x++) {
                    while (IsSpaceChar(PeekByte(&c))) {
                        c.pos++;
                    }
                    int ch = CursorNextByte(&c);
                    ended = ch < 0;
                    row[x] = ch == '1' ? 0 : 255;
                }
            } else {
                const uint8_t* in = CursorTake(&c, (static_cast<size_t>(w) + 7) / 8);
                ended = !in;
                if (in) {
                    UnpackBits(in, 1, w, row);
                    for (int32_t x = 0; x < w; x++) {
                        row[x] = row[x] ? 0 : 255;
                    }
                }
            }
            GreyToBgr(row, w);
        } else if (!plain && sampleBytes == 1 && samples == 3) {
            size_t n = CursorRemaining(&c) < rowSamples ? CursorRemaining(&c) : rowSamples;
            const uint8_t* in = CursorTake(&c, n);
            RgbToBgr(in, n / 3, row);
            ended = n < rowSamples;
            if (ended && n % 3) {
                // A last pixel with only some of its samples.
                size_t last = n - n % 3;
                for (size_t i = 0; i < n % 3; i++) {
                    row[last + 2 - i] = in[last + i];
                }
            }
            if (maxValue != 255) {
                for (size_t i = 0; i < rowSamples; i++) {
                    row[i] = scale.level[row[i]];
                }
            }
        } else {
            // Read in the file's order, red first, then scaled and each pixel turned around;
            // the samples of a last pixel that has only some go where they would in a whole one.
            size_t n = 0;
            if (plain && sampleBytes == 1) {
                n = ReadPlainSamples(&c, row, rowSamples);
                for (size_t i = 0; maxValue != 255 && i < n; i++) {
                    row[i] = scale.level[row[i]];
                }
            } else {
                for (; n < rowSamples; n++) {
                    int64_t v;
                    if (plain) {
                        v = ReadWidePlainSample(&c);
                    } else {
                        const uint8_t* in = CursorTake(&c, static_cast<size_t>(sampleBytes));
                        v = !in ? -1 : sampleBytes == 2 ? (in[0] << 8) | in[1] : in[0];
                    }
                    if (v < 0) {
                        break;
                    }
                    row[n] = sampleBytes == 2 ? WideLevel(&scale, static_cast<uint32_t>(v))
                                              : scale.level[v];
                }
            }
            ended = n < rowSamples;
            if (samples == 1) {
                GreyToBgr(row, w);
            } else {
                for (size_t x = 0; x < n; x += 3) {
                    uint8_t red = row[x];
                    row[x] = row[x + 2];
                    row[x + 2] = red;
                }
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
