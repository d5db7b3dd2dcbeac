// zlib streams (RFC 1950) of deflate data (RFC 1951), as TIFF's Deflate compression stores
// its strips. The output buffer is the window, so a strip decodes into memory it owns, and the
// work is bounded by the strip's bytes and the output's size whatever the stream says.
#include "images/images_local.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int MAX_BITS = 15;      // longest Huffman code
constexpr int FAST_BITS = 9;      // codes up to this long are found with one table look-up
constexpr int MAX_LENGTH_CODES = 288;
constexpr int MAX_DISTANCE_CODES = 32;

// A canonical Huffman code: how many codes each length has, the symbols in code order, and a
// table indexed by the next FAST_BITS bits of the stream giving (symbol << 4) | length for
// every code that short (0 where the code is longer or unused).
struct Huffman {
    uint16_t count[MAX_BITS + 1];
    uint16_t symbol[MAX_LENGTH_CODES];
    uint16_t fast[1 << FAST_BITS];
};

struct Inflater {
    const uint8_t* in;
    size_t inSize;
    size_t inPos;
    uint64_t bits;   // the stream's next bits, least significant first
    int bitCount;
    uint8_t* out;
    size_t cap;
    size_t outPos;
    char* reason;
    size_t reasonSize;
};

void Fault(Inflater* s, const char* text)
{
    if (s->reason && s->reason[0] == '\0') {
        std::snprintf(s->reason, s->reasonSize, "%s", text);
    }
}

// Tops the bit buffer up to at least 57 bits while the input lasts.
inline void Refill(Inflater* s)
{
    while (s->bitCount <= 56 && s->inPos < s->inSize) {
        s->bits |= static_cast<uint64_t>(s->in[s->inPos++]) << s->bitCount;
        s->bitCount += 8;
    }
}

// n (at most 32) bits, or -1 when the stream ends first.
inline int64_t TakeBits(Inflater* s, int n)
{
    if (s->bitCount < n) {
        Refill(s);
        if (s->bitCount < n) {
            return -1;
        }
    }
    uint64_t v = s->bits & ((1ull << n) - 1);
    s->bits >>= n;
    s->bitCount -= n;
    return static_cast<int64_t>(v);
}

// Builds the code from the lengths of n symbols; false for an over-subscribed set. Incomplete
// codes are allowed: their unused codes fail when met.
bool BuildHuffman(Huffman* h, const uint8_t* lengths, int n)
{
    std::memset(h->count, 0, sizeof h->count);
    for (int i = 0; i < n; i++) {
        h->count[lengths[i]]++;
    }
    h->count[0] = 0;
    int left = 1;
    for (int len = 1; len <= MAX_BITS; len++) {
        left = (left << 1) - h->count[len];
        if (left < 0) {
            return false;
        }
    }
    uint16_t offset[MAX_BITS + 2];
    uint16_t next[MAX_BITS + 1];
    offset[1] = 0;
    next[0] = 0;
    int code = 0;
    for (int len = 1; len <= MAX_BITS; len++) {
        offset[len + 1] = static_cast<uint16_t>(offset[len] + h->count[len]);
        code = (code + (len > 1 ? h->count[len - 1] : 0)) << 1;
        next[len] = static_cast<uint16_t>(code);
    }
    std::memset(h->fast, 0, sizeof h->fast);
    for (int i = 0; i < n; i++) {
        int len = lengths[i];
        if (len == 0) {
            continue;
        }
        h->symbol[offset[len]++] = static_cast<uint16_t>(i);
        int c = next[len]++;
        if (len <= FAST_BITS) {
            // Codes are sent most significant bit first: reversed, they index the table.
            int reversed = 0;
            for (int b = 0; b < len; b++) {
                reversed |= ((c >> b) & 1) << (len - 1 - b);
            }
            for (int k = reversed; k < (1 << FAST_BITS); k += 1 << len) {
                h->fast[k] = static_cast<uint16_t>((i << 4) | len);
            }
        }
    }
    return true;
}

constexpr int STREAM_ENDED = -1;
constexpr int UNUSED_CODE = -2;

// The next symbol, STREAM_ENDED, or UNUSED_CODE for a code the table does not have.
inline int Decode(Inflater* s, const Huffman* h)
{
    if (s->bitCount < MAX_BITS) {
        Refill(s);
    }
    uint16_t e = h->fast[s->bits & ((1u << FAST_BITS) - 1)];
    int len = e & 15;
    if (e != 0 && len <= s->bitCount) {
        s->bits >>= len;
        s->bitCount -= len;
        return e >> 4;
    }
    // A long code, or the last bits of the stream: one bit at a time through the counts.
    int code = 0;
    int first = 0;
    int index = 0;
    for (len = 1; len <= MAX_BITS; len++) {
        if (len > s->bitCount) {
            return STREAM_ENDED;
        }
        code |= static_cast<int>((s->bits >> (len - 1)) & 1);
        int count = h->count[len];
        if (code - count < first) {
            s->bits >>= len;
            s->bitCount -= len;
            return h->symbol[index + (code - first)];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return UNUSED_CODE;
}

constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t DISTANCE_BASE[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                        33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// One block's symbols. False when the stream ends or fails inside it, or the output is full.
bool InflateCodes(Inflater* s, const Huffman* lengths, const Huffman* distances)
{
    for (;;) {
        int symbol = Decode(s, lengths);
        if (symbol < 0) {
            if (symbol == UNUSED_CODE) {
                Fault(s, "deflate: a code that the block's table does not have");
            }
            return false;
        }
        if (symbol < 256) {
            if (s->outPos >= s->cap) {
                return false;
            }
            s->out[s->outPos++] = static_cast<uint8_t>(symbol);
            continue;
        }
        if (symbol == 256) {
            return true;
        }
        symbol -= 257;
        if (symbol >= 29) {
            Fault(s, "deflate: a length code beyond the table");
            return false;
        }
        int64_t extra = TakeBits(s, LENGTH_EXTRA[symbol]);
        int d = Decode(s, distances);
        if (d == UNUSED_CODE || d >= 30) {
            Fault(s, "deflate: a distance code that the block's table does not have");
            return false;
        }
        int64_t dExtra = d < 0 ? -1 : TakeBits(s, DISTANCE_EXTRA[d]);
        if (extra < 0 || dExtra < 0) {
            return false;
        }
        size_t length = LENGTH_BASE[symbol] + static_cast<size_t>(extra);
        size_t distance = DISTANCE_BASE[d] + static_cast<size_t>(dExtra);
        if (distance > s->outPos) {
            Fault(s, "deflate: a distance that reaches back before the start of the data");
            return false;
        }
        size_t room = s->cap - s->outPos;
        size_t n = length < room ? length : room;
        // The match repeats the last `distance` bytes: copied in pieces that never overlap,
        // each looking back a whole number of periods, twice as far as the one before.
        uint8_t* to = s->out + s->outPos;
        size_t back = distance;
        for (size_t done = 0; done < n;) {
            size_t piece = back < n - done ? back : n - done;
            std::memcpy(to + done, to + done - back, piece);
            done += piece;
            back += piece;
        }
        s->outPos += n;
        if (n < length) {
            return false;
        }
    }
}

bool InflateStored(Inflater* s)
{
    // The rest of the current byte is dropped, then LEN and its complement.
    TakeBits(s, s->bitCount & 7);
    int64_t length = TakeBits(s, 16);
    int64_t complement = TakeBits(s, 16);
    if (length < 0 || complement < 0) {
        return false;
    }
    if ((length ^ 0xFFFF) != complement) {
        Fault(s, "deflate: a stored block whose length does not match its complement");
        return false;
    }
    size_t n = static_cast<size_t>(length);
    // Bytes still in the bit buffer first, then straight from the input.
    while (n > 0 && s->bitCount >= 8) {
        if (s->outPos >= s->cap) {
            return false;
        }
        s->out[s->outPos++] = static_cast<uint8_t>(s->bits);
        s->bits >>= 8;
        s->bitCount -= 8;
        n--;
    }
    size_t have = s->inSize - s->inPos;
    size_t room = s->cap - s->outPos;
    size_t take = n < have ? n : have;
    take = take < room ? take : room;
    std::memcpy(s->out + s->outPos, s->in + s->inPos, take);
    s->outPos += take;
    s->inPos += take;
    return take == n;
}

bool InflateDynamic(Inflater* s, Huffman* lengths, Huffman* distances)
{
    int64_t nLength = TakeBits(s, 5);
    int64_t nDistance = TakeBits(s, 5);
    int64_t nCode = TakeBits(s, 4);
    if (nCode < 0) {
        return false;
    }
    nLength += 257;
    nDistance += 1;
    nCode += 4;
    if (nLength > 286 || nDistance > 30) {
        Fault(s, "deflate: a block with more codes than the format has");
        return false;
    }
    static constexpr uint8_t ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    uint8_t lens[MAX_LENGTH_CODES + MAX_DISTANCE_CODES] = {};
    for (int i = 0; i < nCode; i++) {
        int64_t v = TakeBits(s, 3);
        if (v < 0) {
            return false;
        }
        lens[ORDER[i]] = static_cast<uint8_t>(v);
    }
    Huffman codeLengths;
    if (!BuildHuffman(&codeLengths, lens, 19)) {
        Fault(s, "deflate: an over-full table of code lengths");
        return false;
    }
    int total = static_cast<int>(nLength + nDistance);
    std::memset(lens, 0, sizeof lens);
    for (int i = 0; i < total;) {
        int symbol = Decode(s, &codeLengths);
        if (symbol < 0) {
            if (symbol == UNUSED_CODE) {
                Fault(s, "deflate: a code length that the block's table does not have");
            }
            return false;
        }
        if (symbol < 16) {
            lens[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        // 16 repeats the length before 3 to 6 times, 17 and 18 give 3 to 10 or 11 to 138 zeros.
        uint8_t value = 0;
        if (symbol == 16) {
            if (i == 0) {
                Fault(s, "deflate: a repeated code length with none before it");
                return false;
            }
            value = lens[i - 1];
        }
        int extraBits = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
        int64_t extra = TakeBits(s, extraBits);
        if (extra < 0) {
            return false;
        }
        int64_t repeat = (symbol == 18 ? 11 : 3) + extra;
        if (i + repeat > total) {
            Fault(s, "deflate: code lengths that run past the block's codes");
            return false;
        }
        std::memset(lens + i, value, static_cast<size_t>(repeat));
        i += static_cast<int>(repeat);
    }
    if (lens[256] == 0) {
        Fault(s, "deflate: a block without an end code");
        return false;
    }
    if (!BuildHuffman(lengths, lens, static_cast<int>(nLength)) ||
        !BuildHuffman(distances, lens + nLength, static_cast<int>(nDistance))) {
        Fault(s, "deflate: an over-full code table");
        return false;
    }
    return InflateCodes(s, lengths, distances);
}

// The fixed codes of block type 1, made once.
struct FixedCodes {
    Huffman lengths;
    Huffman distances;
    FixedCodes()
    {
        uint8_t lens[MAX_LENGTH_CODES];
        for (int i = 0; i < MAX_LENGTH_CODES; i++) {
            lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        }
        BuildHuffman(&lengths, lens, MAX_LENGTH_CODES);
        std::memset(lens, 5, MAX_DISTANCE_CODES);
        BuildHuffman(&distances, lens, MAX_DISTANCE_CODES);
    }
};

} // namespace

size_t InflateZlib(const uint8_t* data, size_t size, uint8_t* out, size_t cap, char* reason,
                   size_t reasonSize)
{
    if (reason && reasonSize > 0) {
        reason[0] = '\0';
    }
    Inflater s = {data, size, 0, 0, 0, out, cap, 0, reason, reasonSize};
    if (size < 2) {
        return 0;
    }
    // Compression method 8 with a window of at most 32 KiB, the check bits, no dictionary.
    unsigned cmf = data[0];
    unsigned flags = data[1];
    if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flags) % 31 != 0 || (flags & 0x20)) {
        Fault(&s, "zlib: not a zlib stream of deflate data");
        return 0;
    }
    s.inPos = 2;
    static const FixedCodes FIXED;
    Huffman lengths;
    Huffman distances;
    for (bool last = false; !last && s.outPos < cap;) {
        int64_t header = TakeBits(&s, 3);
        if (header < 0) {
            break;
        }
        last = (header & 1) != 0;
        int type = static_cast<int>(header >> 1);
        bool ok;
        if (type == 0) {
            ok = InflateStored(&s);
        } else if (type == 1) {
            ok = InflateCodes(&s, &FIXED.lengths, &FIXED.distances);
        } else if (type == 2) {
            ok = InflateDynamic(&s, &lengths, &distances);
        } else {
            Fault(&s, "deflate: a block of the undefined type 3");
            ok = false;
        }
        if (!ok) {
            break;
        }
    }
    return s.outPos;
}
