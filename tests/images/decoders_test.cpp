// The readers' rules on small files built in code: the cases writers rarely produce, damaged
// data, and what each reader refuses.
#include "images/images_local.h"

#include "files.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using picture::Bytes;
using namespace files;
using picture::Rgb;

namespace {

// The shape shared by the readers that return a DecodedImage. After a success the caller owns its
// rgb memory and releases it with MemFree.
typedef int (*RgbDecoder)(const uint8_t*, size_t, const ImageLimits*, DecodedImage*);

// What the tests know of each decoder: its seed folder, and its row decoder.
struct DecoderInfo {
    // The address of the decoder serves as the key. It is held as a plain pointer because the
    // table mixes two function types, those that make a DecodedImage and those that make a
    // DibImage.
    const void* decoder;
    const char* format;
    RowDecoder rows;
    bool dib;
};

DecoderInfo InfoOf(const void* decoder)
{
    const DecoderInfo infos[] = {
        {reinterpret_cast<const void*>(DecodeBmp), "bmp", DecodeBmpRows, true},
        {reinterpret_cast<const void*>(DecodePcx), "pcx", DecodePcxRows, false},
        {reinterpret_cast<const void*>(DecodeTga), "tga", DecodeTgaRows, false},
        {reinterpret_cast<const void*>(DecodePpm), "ppm", DecodePpmRows, false},
        {reinterpret_cast<const void*>(DecodeSgi), "sgi", DecodeSgiRows, false},
        {reinterpret_cast<const void*>(DecodeTiff), "tiff", DecodeTiffRows, false},
        {reinterpret_cast<const void*>(DecodeIff), "iff", DecodeIffRows, true},
    };
    for (const DecoderInfo& i : infos) {
        if (i.decoder == decoder) {
            return i;
        }
    }
    // A reader missing from the table fails the test here. The record returned then has no row
    // decoder, so a new format needs its line in the table before it can be tested.
    ADD_FAILURE() << "a decoder the tests do not know";
    return DecoderInfo{decoder, "unknown", nullptr, false};
}

// The picture a decoder makes of the bytes, or width 0 when it refuses them. Every file is
// also decoded straight into surfaces, which must hold the same picture.
Rgb Decode(RgbDecoder decoder, const Bytes& file, ImageLimits limits = ANY_IMAGE_SIZE)
{
    // The limits are passed by value so that a caller can leave them out and their address can
    // still be handed to both decoding paths.
    DecoderInfo info = InfoOf(reinterpret_cast<const void*>(decoder));
    picture::SaveSeed(info.format, file.data(), file.size());
    picture::ExpectRowsMatchMemory(info.rows, info.dib, file.data(), file.size(), &limits);
    DecodedImage d{};
    // This is the last decoder call, so after a refusal FailureReason speaks of this call and not
    // of the row decoding before it.
    if (!decoder(file.data(), file.size(), &limits, &d)) {
        return Rgb{};
    }
    // The picture is taken out of the decoded memory before that memory is released.
    Rgb out = picture::FromDecoded(d);
    MemFree(d.rgb);
    return out;
}

// The counterpart of Decode for readers that make a DibImage. With keep set, the caller gets the
// DibImage and must release it with MemFree; otherwise it is released here. A refused file leaves
// *keep as it was.
Rgb DecodeDib(int (*decoder)(const uint8_t*, size_t, const ImageLimits*, DibImage**),
              const Bytes& file, DibImage** keep = nullptr)
{
    DecoderInfo info = InfoOf(reinterpret_cast<const void*>(decoder));
    picture::SaveSeed(info.format, file.data(), file.size());
    picture::ExpectRowsMatchMemory(info.rows, info.dib, file.data(), file.size());
    DibImage* dib = nullptr;
    if (!decoder(file.data(), file.size(), &ANY_IMAGE_SIZE, &dib)) {
        return Rgb{};
    }
    Rgb out = picture::FromDib(dib);
    if (keep) {
        *keep = dib;
    } else {
        MemFree(dib);
    }
    return out;
}

// Every pixel of a picture, top row first, as 0xRRGGBB.
std::vector<uint32_t> Pixels(const Rgb& p)
{
    // Row 0 is the top row of the picture whatever order the file stored, so the expected lists in
    // the tests read as the picture looks.
    std::vector<uint32_t> out;
    for (int y = 0; y < p.height; y++) {
        for (int x = 0; x < p.width; x++) {
            out.push_back(picture::At(p, x, y));
        }
    }
    return out;
}

// A refused file and the words its reason must hold.
struct Refusal {
    const char* what;
    Bytes file;
    const char* reason;
};

// A refusal shows as width 0. The reason is searched for the given words, not compared whole, and
// has to be read before another decode replaces it.
void ExpectRefusals(RgbDecoder decoder, const std::vector<Refusal>& cases)
{
    for (const Refusal& c : cases) {
        EXPECT_EQ(Decode(decoder, c.file).width, 0) << c.what;
        EXPECT_NE(std::string(FailureReason()).find(c.reason), std::string::npos)
            << c.what << ": \"" << FailureReason() << "\"";
    }
}

// The same checks as ExpectRefusals, for readers that make a DibImage.
void ExpectDibRefusals(int (*decoder)(const uint8_t*, size_t, const ImageLimits*, DibImage**),
                       const std::vector<Refusal>& cases)
{
    for (const Refusal& c : cases) {
        EXPECT_EQ(DecodeDib(decoder, c.file).width, 0) << c.what;
        EXPECT_NE(std::string(FailureReason()).find(c.reason), std::string::npos)
            << c.what << ": \"" << FailureReason() << "\"";
    }
}

// ---- BMP ------------------------------------------------------------------------------------

TEST(BmpReader, RefusesWhatItCannotShow)
{
    Bytes wide = Bmp(1, 1, 24, 0, {}, {{1, 2, 3}});
    // The width is the little-endian number at bytes 18 to 21. Clearing the 1 and setting the top
    // byte to 0x80 gives 2147483648.
    wide.b[18] = 0;
    wide.b[18 + 3] = 0x80;  // biWidth 2^31
    // This header says it is 12 bytes long and keeps its sizes in 16 bits, where the usual one has
    // 40 bytes and 32-bit sizes.
    Bytes os2 = Bytes().text("BM").le32(26).le32(0).le32(26).le32(12).le16(1).le16(1).le16(1).le16(24).bytes({1, 2, 3, 0});
    Bytes jpeg = Bmp(2, 1, 24, 0, {}, {{1, 2, 3, 4, 5, 6}}, 4);
    // Most cases change one thing in an otherwise plausible file, so the expected reason is the
    // first the reader can meet. The 16384 x 16383 picture is within the largest side and must
    // fail for its missing rows, not for its size.
    ExpectDibRefusals(DecodeBmp, {
        {"signature BA", [] { Bytes b = Bmp(2, 1, 24, 0, {}, {{1, 2, 3, 4, 5, 6}}); b.b[1] = 'A'; return b; }(), "not a BMP file"},
        {"shorter than 14 bytes", Bytes().text("BM").zeros(10), "ends inside the header"},
        {"2-bit", Bmp(2, 1, 2, 4, {0, 1, 2, 3}, {{0x10}}), "2-bit pictures are not read"},
        {"JPEG inside", jpeg, "JPEG-compressed pictures are not read"},
        {"OS/2 header", os2, "OS/2"},
        {"header beyond the file", [] { Bytes b = Bmp(1, 1, 24, 0, {}, {{1, 2, 3}}); b.b[14] = 200; return b; }(), "does not fit"},
        {"colour table beyond the file", Bmp(1, 1, 8, 200, {0}, {}), "ends inside the colour table"},
        {"run-length 4-bit rows in an 8-bit picture", Bmp(2, 1, 8, 1, {0}, {{0}}, 2), "compression 2 is not read for 8-bit"},
        {"zero width", Bmp(0, 1, 24, 0, {}, {}), "has no pixels"},
        {"2^31 wide", wide, "2147483648 x 1 is larger than"},
        {"a claimed size without its rows", Bmp(16384, 16383, 8, 2, {0, 0xffffff}, {}), "cannot hold the 16384 x 16383 picture"},
        {"bit fields of a 24-bit picture", Bmp(1, 1, 24, 0, {}, {{1, 2, 3}}, 3), "compression 3 is not read for 24-bit"},
    });
}

TEST(BmpReader, EightBitIndicesFollowAColourTableOfBiClrUsedEntries)
{
    // With biClrUsed 16 the file holds 16 colours and not 256. A reader that assumed a full table
    // would take pixel bytes for colours.
    std::vector<uint32_t> table(16);
    for (int i = 0; i < 16; i++) {
        table[i] = 0x101010u * i;
    }
    // Width 3: file rows of 3 index bytes padded to 4.
    Bytes file = Bmp(3, 2, 8, 16, table, {{1, 2, 3}, {15, 14, 13}});
    DibImage* dib = nullptr;
    Rgb p = DecodeDib(DecodeBmp, file, &dib);
    ASSERT_NE(dib, nullptr);
    // The 40-byte header and 16 entries of 4 bytes come before the indices in memory, so the table
    // is kept at its short length.
    EXPECT_EQ(DibPixels(dib) - reinterpret_cast<uint8_t*>(dib), 40 + 64);
    // File rows run from the bottom up, so the second one, 15 14 13, is the top of the picture and
    // comes first here.
    EXPECT_EQ(Pixels(p), (std::vector<uint32_t>{0xf0f0f0, 0xe0e0e0, 0xd0d0d0, 0x010101 * 0x10, 0x202020, 0x303030}));
    MemFree(dib);
}

TEST(BmpReader, TopFirstRowsAndFilesThatEndEarly)
{
    // Pixels are stored blue, green, red: the first row is red and, coming first in the file, lies
    // at the bottom.
    std::vector<std::vector<uint8_t>> rows = {{0, 0, 255, 0, 0, 255}, {255, 0, 0, 255, 0, 0}};
    Rgb bottomFirst = DecodeDib(DecodeBmp, Bmp(2, 2, 24, 0, {}, rows));
    // A negative height means that the top row comes first, so the swapped rows must give the same
    // picture.
    Bytes top = Bmp(2, -2, 24, 0, {}, {rows[1], rows[0]});
    EXPECT_EQ(Pixels(DecodeDib(DecodeBmp, top)), Pixels(bottomFirst));
    EXPECT_EQ(Pixels(bottomFirst), (std::vector<uint32_t>{0x0000ff, 0x0000ff, 0xff0000, 0xff0000}));
    // The last row's padding may be missing; a row cut short is not a picture the file holds.
    Bytes unpadded = Bmp(2, 2, 24, 0, {}, rows);
    // A row is 6 bytes of pixels and 2 of padding, 16 for both. Without the last padding 14
    // remain, which is still enough.
    unpadded.b.resize(unpadded.size() - 2);
    EXPECT_EQ(Pixels(DecodeDib(DecodeBmp, unpadded)), Pixels(bottomFirst));
    Bytes cut = Bmp(2, 2, 24, 0, {}, rows);
    // 16 - 5 = 11 bytes are left, less than the 14 that two rows need at the least.
    cut.b.resize(cut.size() - 5);
    EXPECT_EQ(DecodeDib(DecodeBmp, cut).width, 0);
    EXPECT_NE(std::string(FailureReason()).find("BMP: the file's 11 bytes of picture data cannot hold the 2 x 2 picture its header claims (that takes at least 14)"),
              std::string::npos) << FailureReason();
}

TEST(BmpReader, FewBitsBecomeEightBitIndicesInMemory)
{
    // 1 and 4 bits: the DibImage that height and alpha maps read has one index a byte and the
    // table of the file (2 and 16 entries when biClrUsed is 0).
    struct {
        int bits;
        std::vector<uint8_t> row;
        std::vector<uint8_t> want;
    } cases[] = {
        {1, {0xA0}, {1, 0, 1}},
        {4, {0x3F, 0x70}, {3, 15, 7}},
    };
    for (auto& c : cases) {
        // The table is written full length although biClrUsed is 0 in the file; in memory the
        // count must be spelled out as 2 or 16.
        std::vector<uint32_t> table(1u << c.bits);
        for (size_t i = 0; i < table.size(); i++) {
            // Steps of 17 spread the 16 entries over the whole range, since 15 * 17 = 255, so a
            // wrong index gives a visibly different grey.
            table[i] = 0x010101u * static_cast<uint32_t>(i * 17);
        }
        DibImage* dib = nullptr;
        Rgb p = DecodeDib(DecodeBmp, Bmp(3, 1, c.bits, 0, table, {c.row}), &dib);
        ASSERT_NE(dib, nullptr) << c.bits;
        EXPECT_EQ(dib->biBitCount, 8) << c.bits;
        EXPECT_EQ(dib->biClrUsed, table.size()) << c.bits;
        EXPECT_EQ(std::vector<uint8_t>(DibPixels(dib), DibPixels(dib) + 3), c.want) << c.bits;
        // Checks that the index still leads to its colour in the table, not just that the index
        // byte is right.
        EXPECT_EQ(picture::At(p, 1, 0), table[c.want[1]]) << c.bits;
        MemFree(dib);
    }
}

TEST(BmpReader, RunLengthRowsWithEscapes)
{
    // Compression 1 is run-length coding of 8-bit indices, where a count of 0 begins an escape: 0
    // ends the row, 1 ends the picture, 2 is a delta and 3 or more is a count of literal indices.
    Bytes file = Bmp(5, 3, 8, 3, {0x000000, 0xff0000, 0x00ff00}, {}, 1);
    // Bottom row: a run of 2, then 3 literal indices (padded to 16 bits); end of row; a delta
    // of (2, 1) onto the top row, a run that is cut at the row's end; end of picture.
    file.bytes({2, 1, 0, 3, 2, 1, 2, 0, 0, 0, 0, 2, 2, 1, 9, 2, 0, 1});
    EXPECT_EQ(Pixels(DecodeDib(DecodeBmp, file)),
              (std::vector<uint32_t>{0, 0, 0x00ff00, 0x00ff00, 0x00ff00,  // top
                                     0, 0, 0, 0, 0,                       // middle, skipped
                                     0xff0000, 0xff0000, 0x00ff00, 0xff0000, 0x00ff00}));
}

// ---- PCX ------------------------------------------------------------------------------------

TEST(PcxReader, RefusesOtherVersionsAndDepths)
{
    // The runs are long enough for the picture they claim, so the refusal must come from the
    // header: 0xC6 is a run of 6 for 2 pixels in 3 planes, and 0xC8 a run of 8 for 4 planes.
    ExpectRefusals(DecodePcx, {
        {"24 bits in version 3", Pcx(2, 1, 3).bytes({0xC6, 1}), "version 3 files are not read for pictures of 24 bits"},
        {"8 bits without the palette at the end", Pcx(2, 1, 5, 8, 1).bytes({0xC2, 1}), "without its 256-colour palette"},
        {"4 planes of 8 bits", Pcx(2, 1, 5, 8, 4).bytes({0xC8, 1}), "pictures of 4 planes of 8 bits are not read"},
        {"no data", Pcx(2, 1).zeros(0), "cannot hold the 2 x 1 picture"},
        {"a header cut short", Bytes().bytes({10, 5, 1, 8}), "ends inside the header"},
    });
}

// A byte with its two top bits set is a count in the low six: 0xC5 means 5 and 0xCC means 12. 0xBF
// lacks one of those bits and stands for itself. A decoder that began afresh at each plane would
// lose the rest of the run that started in red.
TEST(PcxReader, OneRunStateAcrossPlanesAndRows)
{
    // 4 x 2. Row 0: red 10 20 then a run of 5 x 0x7F covering red 2..3 and green 0..2; green 3
    // is the literal 0xBF; blue a run of 0 values (nothing), then 4 x 0x01. Row 1 all 0x40,
    // with one run of 12 values.
    Bytes file = Pcx(4, 2).bytes({10, 20, 0xC5, 0x7F, 0xBF, 0xC0, 0x55, 0xC4, 0x01, 0xCC, 0x40});
    EXPECT_EQ(Pixels(Decode(DecodePcx, file)),
              (std::vector<uint32_t>{0x0a7f01, 0x147f01, 0x7f7f01, 0x7fbf01, 0x404040, 0x404040, 0x404040,
                                     0x404040}));
}

TEST(PcxReader, OnePlaneTakesTheHeadersTwoColoursUnlessThemAlike)
{
    // 4 x 1 of one bit: 0101.
    Bytes own = Pcx(4, 1, 5, 1, 1, 2).bytes({0x50, 0x00});
    // The colour table starts at byte 16 with three bytes an entry, so byte 16 is the red of entry
    // 0 and byte 21 the blue of entry 1. The bits of 0x50, 0101, choose them in turn.
    own.b[16] = 0xFF;  // entry 0 red, entry 1 blue
    own.b[21] = 0xFF;
    EXPECT_EQ(Pixels(Decode(DecodePcx, own)), (std::vector<uint32_t>{0xff0000, 0x0000ff, 0xff0000, 0x0000ff}));
    // Both header colours are zero and so alike, which would make a blank picture; black and white
    // take their place.
    Bytes alike = Pcx(4, 1, 3, 1, 1, 2).bytes({0x50, 0x00});  // a version 3 header of zeros
    EXPECT_EQ(Pixels(Decode(DecodePcx, alike)), (std::vector<uint32_t>{0, 0xffffff, 0, 0xffffff}));
}

TEST(PcxReader, PlaneLinesAsLongAsTheHeaderSays)
{
    // Width 3 in lines of 4 bytes: the fourth value of each line is padding.
    Bytes file = Pcx(3, 1, 5, 8, 3, 4).bytes({1, 2, 3, 0x55, 4, 5, 6, 0x55, 7, 8, 9, 0x55});
    // A reader that took lines to be as long as the width would use the first 0x55 as a green
    // value and shift what follows.
    EXPECT_EQ(Pixels(Decode(DecodePcx, file)), (std::vector<uint32_t>{0x010407, 0x020508, 0x030609}));
}

// ---- TGA ------------------------------------------------------------------------------------

TEST(TgaReader, RefusesWhatItDoesNotDefine)
{
    // The first argument says whether the file has a colour map, the second is the image type. In
    // the last case 100 bytes hold at most 25 run packets of 4 bytes with 128 pixels each, 3200 in
    // all, far from a million.
    ExpectRefusals(DecodeTga, {
        {"8-bit true colour", Tga(0, 2, 1, 1, 8).zeros(1), "true-colour pictures of 8 bits a pixel are not read"},
        {"24-bit grey", Tga(0, 3, 1, 1, 24).zeros(3), "grey pictures of 24 bits"},
        {"colour map with 16-bit indices", Tga(1, 1, 1, 1, 16, 0, 1, 24).zeros(5), "colour-mapped pictures of 16 bits"},
        {"colour map of 1-byte entries", Tga(1, 1, 1, 1, 8, 0, 1, 8).zeros(2), "colour map entries of 8 bits"},
        {"colour-mapped without a map", Tga(0, 1, 1, 1, 8).zeros(1), "without a colour map"},
        {"colour map beyond the file", Tga(1, 1, 1, 1, 8, 0, 100, 24).zeros(6), "ends inside the image ID or the colour map"},
        {"no picture", Tga(0, 0, 1, 1, 24).zeros(3), "image type 0"},
        {"image type 32", Tga(0, 32, 1, 1, 24).zeros(3), "image type 32 is not read"},
        {"header cut short", Bytes().bytes({0, 0, 2, 0, 0}), "ends inside the header"},
        {"raw pixels the file does not hold", Tga(0, 2, 100, 100, 24).zeros(100), "cannot hold the 100 x 100 picture"},
        {"runs the file cannot hold", Tga(0, 10, 1000, 1000, 24).zeros(100), "cannot hold the 1000 x 1000 picture"},
    });
}

TEST(TgaReader, PacketsRunAcrossRowsAndSixteenBitValues)
{
    // 3 x 2, bottom row first. A raw packet of 2 pixels, then a run of 4 that starts one pixel
    // before the end of the bottom row and fills the top row; 16-bit values.
    Bytes file = Tga(0, 10, 3, 2, 16).bytes({0x01, 0xFF, 0x7F, 0x00, 0x80, 0x83, 0x1F, 0x00});
    // 0x7FFF is white, 0x8000 black apart from its top bit and 0x001F blue; five bits become eight
    // by a shift, so full is 31 << 3 = 0xF8. The bottom row is white, black and the first blue of
    // the run.
    EXPECT_EQ(Pixels(Decode(DecodeTga, file)),
              (std::vector<uint32_t>{0x0000f8, 0x0000f8, 0x0000f8, 0xf8f8f8, 0x000000, 0x0000f8}));
    // The same picture stored top row first.
    Bytes top = Tga(0, 2, 3, 2, 24, 0x20).bytes({0xf8, 0, 0, 0xf8, 0, 0, 0xf8, 0, 0});
    top.bytes({0xf8, 0xf8, 0xf8, 0, 0, 0, 0xf8, 0, 0});
    EXPECT_EQ(Pixels(Decode(DecodeTga, top)), Pixels(Decode(DecodeTga, file)));
}

TEST(TgaReader, ColourMapEntriesAndFirstIndex)
{
    // 24-bit entries: index 3 takes the bytes at map + 9, 10, 11.
    Bytes file = Tga(1, 1, 2, 1, 8, 0, 4, 24).bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x33}).bytes({3, 0});
    // The entry is stored as blue 0x11, green 0x22, red 0x33, hence 0x332211. The second pixel has
    // index 0, which is black.
    EXPECT_EQ(Pixels(Decode(DecodeTga, file)), (std::vector<uint32_t>{0x332211, 0}));
    // A map whose first entry is index 10; run-length indices, one outside the map; 15-bit
    // entries stored in two bytes.
    Bytes first = Tga(1, 9, 3, 1, 8, 0, 2, 15, 10).bytes({0xFF, 0x7F, 0x00, 0x7C}).bytes({0x81, 11, 0x00, 3});
    // Index 11 is the second entry, 0x7C00, which is full red. 0x81 repeats it twice, and 0x00
    // introduces one raw index, 3, which lies below the first index 10 and comes out black.
    EXPECT_EQ(Pixels(Decode(DecodeTga, first)), (std::vector<uint32_t>{0xf80000, 0xf80000, 0}));
}

TEST(TgaReader, AColourMapBesideATrueColourPictureIsPassedOver)
{
    // Two map entries of 3 bytes stand between the header and the pixels. They must be skipped by
    // their size, or the nines and eights would show as pixels.
    Bytes file = Tga(1, 2, 2, 1, 24, 0, 2, 24).bytes({9, 9, 9, 8, 8, 8, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(Pixels(Decode(DecodeTga, file)), (std::vector<uint32_t>{0x030201, 0x060504}));
    // Image type 11 is run-length grey: after one map entry of 3 bytes, 0x82 repeats the value
    // 0x40 three times.
    Bytes grey = Tga(1, 11, 3, 1, 8, 0x20, 1, 24).bytes({7, 7, 7, 0x82, 0x40});
    EXPECT_EQ(Pixels(Decode(DecodeTga, grey)), (std::vector<uint32_t>{0x404040, 0x404040, 0x404040}));
    ExpectRefusals(DecodeTga, {{"16-bit grey", Tga(0, 3, 1, 1, 16).zeros(2), "grey pictures of 16 bits a pixel are not read"}});
}

TEST(TgaReader, DataThatEndsEarlyLeavesTheRestBlack)
{
    // The run of 2 fills the bottom row. The raw packet then promises 2 pixels but has 2 bytes,
    // not enough for one, so the top row stays black and the file is still accepted.
    Bytes file = Tga(0, 10, 2, 2, 24).bytes({0x81, 1, 2, 3, 0x01, 4, 5});
    EXPECT_EQ(Pixels(Decode(DecodeTga, file)), (std::vector<uint32_t>{0, 0, 0x030201, 0x030201}));
}

// ---- PPM ------------------------------------------------------------------------------------

TEST(PpmReader, HeadersWithAndWithoutComments)
{
    std::string samples;
    for (int i = 0; i < 24; i++) {
        // The second row begins with sample 12 and the value 0x80 + 12 = 0x8c, so rows that were
        // swapped or shifted would show.
        samples.push_back(static_cast<char>(i < 12 ? 0x10 + i : 0x80 + i));
    }
    std::vector<uint32_t> want = {0x101112, 0x131415, 0x161718, 0x191a1b, 0x8c8d8e, 0x8f9091, 0x929394, 0x959697};
    // The same numbers with comments in several places and with different white space between
    // them; the last form ends its lines with carriage returns.
    const char* headers[] = {
        "P6\n# made by hand\n4 2\n255\n",
        "P6\n4 2\n255\n",
        "P6 4 2 255\n",
        "P6\n#one\n# two\n4 # width\n# height next\n2\n255\n",
        "P6\r\n4\t2\r\n255\r",
    };
    for (const char* h : headers) {
        Rgb p = Decode(DecodePpm, Bytes().text(h).text(samples));
        EXPECT_EQ(p.width, 4) << h;
        EXPECT_EQ(p.height, 2) << h;
        EXPECT_EQ(Pixels(p), want) << h;
    }
}

TEST(PpmReader, BinarySamplesThatLookLikeWhitespace)
{
    // One white space character ends the header, and the samples begin right after it. Skipping
    // more would eat the 0x0A and 0x20 that are the first pixel.
    Rgb p = Decode(DecodePpm, Bytes().text("P6\n2 1\n255\n").bytes({0x0A, 0x20, 0x09, 0x0D, 0x0B, 0x0C}));
    EXPECT_EQ(Pixels(p), (std::vector<uint32_t>{0x0a2009, 0x0d0b0c}));
}

TEST(PpmReader, PlainSamplesAndWideSamples)
{
    // The value 300 is above the maximum of 255 and keeps its low 8 bits: 300 - 256 = 44 = 0x2c.
    Rgb plain = Decode(DecodePpm, Bytes().text("P3\n# c\n2 1\n255\n300 1 2\n  3\t4\n5\n"));
    EXPECT_EQ(Pixels(plain), (std::vector<uint32_t>{0x2c0102, 0x030405}));
    // Two-byte samples are scaled from their maximum: v * 255 / 65535 rounded down.
    Rgb wide = Decode(DecodePpm, Bytes().text("P6\n1 1\n65535\n").bytes({0x12, 0x34, 0x56, 0x78, 0xFF, 0xFE}));
    // 65535 / 255 = 257, so 0xFFFE gives 65534 / 257 = 254.99, cut to 0xfe. Rounding to the
    // nearest would make it 0xff.
    EXPECT_EQ(Pixels(wide), (std::vector<uint32_t>{0x1256fe}));
    // Missing samples stay black (the text is long enough to have held them).
    Rgb cut = Decode(DecodePpm, Bytes().text("P3 2 1 255 7 8 9 10   "));
    // The text gives four of the six samples, so the second pixel has its red value 10 and no
    // green or blue.
    EXPECT_EQ(Pixels(cut), (std::vector<uint32_t>{0x070809, 0x0a0000}));
}

TEST(PpmReader, PlainSampleBlocksMatchTheReference)
{
    // Texts of short and long numbers, every kind of whitespace, runs of it, and tokens that
    // are not numbers, so that tokens fall across every place of the 16-byte blocks.
    uint32_t seed = 7;
    // A fixed seed makes the same texts on each run, so a failure can be repeated. The shift drops
    // the low bits, which vary least in a generator of this kind.
    auto random = [&](uint32_t n) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 8) % n;
    };
    const char* spaces[] = {" ", " ", " ", "\n", "\t", "\r\n", "  ", "\v", "\f", "        \n"};
    const char* odd[] = {"12ab", "x", "-5", "+3", "0x1F", "9.5", "#", "255z 1"};
    for (int text = 0; text < 40; text++) {
        std::string t;
        // Kind 0 has plain numbers from 0 to 255, kind 1 mixes the white space, kind 3 mixes in
        // tokens that are not numbers, and kind 2 has long numbers and leading zeros with single
        // spaces.
        int kind = text % 4;
        for (int token = 0; token < 300; token++) {
            uint32_t r = random(100);
            if (kind == 0 || r < 70) {
                t += std::to_string(random(256));
            } else if (r < 85) {
                t += std::to_string(random(4000000000u));  // 1 to 10 digits, some above 2^32 / 10
            } else if (r < 90) {
                t += std::string(random(12) + 1, '0') + std::to_string(random(300));
            } else if (kind == 3) {
                t += odd[random(8)];
            } else {
                t += std::to_string(random(10));
            }
            t += kind == 1 ? spaces[random(10)] : " ";
        }
        // Cutting 1, 5 or 23 bytes off puts the end of the data just after a token, inside one,
        // and more than one 16-byte block further back.
        for (size_t cut : {t.size(), t.size() - 1, t.size() - 5, t.size() - 23, t.size() / 2}) {
            // 300 tokens cannot fill 1000 samples, so that count runs into the end of the text. 17
            // stops just past 16, and 299 close to the last token.
            for (size_t count : {size_t{1000}, size_t{299}, size_t{17}, size_t{1}}) {
                ByteCursor fastCursor = MakeCursor(t.data(), cut);
                ByteCursor plainCursor = MakeCursor(t.data(), cut);
                // Whole buffers are compared, including what lies past the samples read, so the
                // 0xEE filling reveals a store beyond them.
                std::vector<uint8_t> fast(count, 0xEE), plain(count, 0xEE);
                size_t fastCount = ReadPlainSamples(&fastCursor, fast.data(), count);
                size_t plainCount = ReadPlainSamplesReference(&plainCursor, plain.data(), count);
                SCOPED_TRACE("text " + std::to_string(text) + ", " + std::to_string(cut) + " bytes, " + std::to_string(count) + " samples");
                ASSERT_EQ(fastCount, plainCount);
                ASSERT_EQ(fast, plain);
                // The place where reading stopped counts too: a caller that goes on with the
                // cursor must find the same position after either version.
                ASSERT_EQ(fastCursor.pos, plainCursor.pos);
                if (count == 1000) {
                    EXPECT_LT(plainCount, count);  // the text ran out first
                }
            }
        }
    }
}

TEST(PpmReader, Refuses)
{
    // The reason names the kind of picture: PPM for P6, PGM for P5 and PBM for P4. In the bitmap
    // case 9 pixels take 2 bytes a row, so two rows need 4 and the file has 3.
    ExpectRefusals(DecodePpm, {
        {"P7", Bytes().text("P7\n1 1\n255\n\x01"), "not a Netpbm picture"},
        {"not P at all", Bytes().text("Q6 1 1 255\n"), "not a Netpbm picture"},
        {"no pixels", Bytes().text("P6\n0 1\n255\n"), "PPM: a picture of 0 x 1 has no pixels"},
        {"no height", Bytes().text("P6\n1\n"), "PPM: the header does not give the width, the height and the maximum value"},
        {"a word for a width", Bytes().text("P5\nx 1 255\n"), "PGM: the header does not give"},
        {"a maximum of 0", Bytes().text("P6 1 1 0\n").zeros(3), "a maximum sample value of 0"},
        {"a maximum above 65535", Bytes().text("P2 1 1 65536\n1"), "a maximum sample value of 65536"},
        {"binary samples missing", Bytes().text("P5 4 4 255\n").zeros(15), "PGM: the file's 15 bytes of picture data cannot hold the 4 x 4"},
        {"bits missing", Bytes().text("P4 9 2\n").zeros(3), "PBM: the file's 3 bytes"},
        {"text samples missing", Bytes().text("P3 100 100 255\n1 2 3"), "cannot hold the 100 x 100 picture"},
    });
}

// ---- SGI ------------------------------------------------------------------------------------

TEST(SgiReader, RunLengthRows)
{
    // 6 x 1, one channel: literal 0x85 of 5 bytes, a run 0x05 cut at the row's end. A picture of
    // one channel is grey.
    Bytes file = SgiHeader(1, 6, 1, 1).be32(0).be32(9);
    // After the 512-byte header come two big-endian tables, here of one entry each: where the row
    // starts, at byte 512, and how long it is, at byte 516. The row data begins at byte 520.
    size_t rowStart = file.size();
    file.bytes({0x85, 1, 2, 3, 4, 5, 0x05, 9, 0x00});
    // The start of 520 is 0x0208, which the two low bytes of the entry take as 8 and 2. It is
    // filled in afterwards because the position is known once the tables are written.
    file.b[515] = static_cast<uint8_t>(rowStart);
    file.b[514] = static_cast<uint8_t>(rowStart >> 8);
    EXPECT_EQ(Pixels(Decode(DecodeSgi, file)),
              (std::vector<uint32_t>{0x010101, 0x020202, 0x030303, 0x040404, 0x050505, 0x090909}));
    // A row is read within its length: the run after the literal is not the row's.
    file.b[519] = 6;
    EXPECT_EQ(Pixels(Decode(DecodeSgi, file)),
              (std::vector<uint32_t>{0x010101, 0x020202, 0x030303, 0x040404, 0x050505, 0}));
    // Count byte 0x80 ends the row as 0x00 does.
    file.b[519] = 9;
    // 0x80 has the literal bit set and a count of 0, so the row is over before it began and the
    // six pixels stay black.
    file.b[rowStart] = 0x80;
    EXPECT_EQ(Pixels(Decode(DecodeSgi, file)), (std::vector<uint32_t>(6, 0)));
}

TEST(SgiReader, VerbatimPlanesAlphaIgnored)
{
    // 2 x 2, four channels bottom row first; the alpha plane has no place in the picture.
    Bytes file = SgiHeader(0, 2, 2, 4).bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 99, 99, 99, 99});
    // The planes follow one another whole. Red holds 1 2 for the bottom row and 3 4 for the top,
    // so the top left pixel is 3, 7, 11.
    EXPECT_EQ(Pixels(Decode(DecodeSgi, file)), (std::vector<uint32_t>{0x03070b, 0x04080c, 0x010509, 0x02060a}));
}

TEST(SgiReader, GreyAndGreyWithAlpha)
{
    // 2 x 1 verbatim: one channel, then grey and an alpha plane that has no place in the picture.
    EXPECT_EQ(Pixels(Decode(DecodeSgi, SgiHeader(0, 2, 1, 1).bytes({0x10, 0xF0}))), (std::vector<uint32_t>{0x101010, 0xf0f0f0}));
    // The second channel is alpha and must not be taken for green, so the picture equals that of
    // the single channel.
    EXPECT_EQ(Pixels(Decode(DecodeSgi, SgiHeader(0, 2, 1, 2).bytes({0x10, 0xF0, 0x55, 0x55}))),
              (std::vector<uint32_t>{0x101010, 0xf0f0f0}));
}

TEST(SgiReader, Refuses)
{
    Bytes magic = SgiHeader(0, 1, 1, 1).zeros(1);
    // An SGI file starts with 474, which is 0x01DA; this changes the second byte alone.
    magic.b[1] = 0xdb;
    // The table case needs 4 rows in 3 channels, that is 12 starts and 12 lengths of 4 bytes, 96
    // in all, and has 4. The last case needs 64 * 64 * 3 = 12288 bytes of planes and has 100.
    ExpectRefusals(DecodeSgi, {
        {"a row beyond the file", SgiHeader(1, 1, 1, 1).be32(100000).be32(0), "row 0 starts beyond the end of the file"},
        {"a table cut short", SgiHeader(1, 4, 4, 3).be32(0), "ends inside its tables of rows"},
        {"two-byte channels", SgiHeader(0, 1, 1, 1, 2).zeros(2), "channels of 2 bytes are not read"},
        {"no channels", SgiHeader(0, 1, 1, 0).zeros(2), "no channels"},
        {"magic", magic, "not an SGI image file"},
        {"a header cut short", Bytes().be16(474).zeros(20), "ends inside the header"},
        {"planes the file does not hold", SgiHeader(0, 64, 64, 3).zeros(100), "cannot hold the 64 x 64 picture"},
    });
}

// ---- TIFF -----------------------------------------------------------------------------------

TEST(TiffReader, BothByteOrdersReadAlike)
{
    // 4 x 2 in one strip, the top row red, the bottom row blue.
    std::vector<uint8_t> strip;
    for (int i = 0; i < 8; i++) {
        uint8_t px[3] = {static_cast<uint8_t>(i < 4 ? 255 : 0), 0, static_cast<uint8_t>(i < 4 ? 0 : 255)};
        strip.insert(strip.end(), px, px + 3);
    }
    std::vector<uint32_t> want = {0xff0000, 0xff0000, 0xff0000, 0xff0000, 0x0000ff, 0x0000ff, 0x0000ff, 0x0000ff};
    for (bool big : {false, true}) {
        // The two added text tags do not describe the picture; they check that text values are
        // passed over in both byte orders, the short one being small enough to lie in the entry
        // itself.
        Bytes file = Tiff(big, RgbTags(4, 2, {{305, 2, {'k', 'e', 'l', 'v', 'o', 0}}, {306, 2, {'2', 0}}}), {strip});
        DecodedImage d{};
        // The decoder is called directly, not through Decode, because the test looks at the order
        // of the bytes in memory. A pixel there is blue, green, red, so a first byte of 255 means
        // blue.
        ASSERT_EQ(DecodeTiff(file.data(), file.size(), &ANY_IMAGE_SIZE, &d), 1) << big;
        // The bottom row is the RgbImage's first: surface row 0 will hold the blue row.
        EXPECT_EQ(d.rgb[0], 255);
        EXPECT_EQ(d.rgb[2], 0);
        EXPECT_EQ(Pixels(picture::FromDecoded(d)), want);
        MemFree(d.rgb);
    }
}

TEST(TiffReader, TagsRefusedAndIgnored)
{
    // Four bytes are enough for one pixel of up to four 8-bit samples, so a case that fails does
    // so because of its tags.
    std::vector<uint8_t> strip(4, 7);
    struct {
        const char* what;
        std::vector<Tag> tags;
        const char* reason;  // null: the file loads
    } cases[] = {
        {"plain", RgbTags(1, 1), nullptr},
        {"ignored tags", RgbTags(1, 1, {{254, 4, {0}}, {274, 3, {1}}, {297, 3, {0, 1}}, {315, 2, {'a', 0}}}), nullptr},
        {"tags that leave the strips as they are", RgbTags(1, 1, {{253, 3, {0}}, {260, 3, {0}}, {700, 1, {'<', 'x', '/', '>', ' '}}, {34665, 4, {0}}}), nullptr},
        {"a type not known on a tag not read", RgbTags(1, 1, {{282, 8, {1}}, {33432, 7, {1, 2, 3, 4, 5}}}), nullptr},
        {"ExtraSamples", RgbTags(1, 1, {{277, 3, {4}}, {338, 3, {2}}}), nullptr},
        {"SampleFormat 1", RgbTags(1, 1, {{339, 3, {1, 1, 1}}}), nullptr},
        {"grey", {{256, 3, {1}}, {257, 3, {1}}, {258, 3, {8}}, {262, 3, {1}}}, nullptr},
        {"floating-point samples", RgbTags(1, 1, {{339, 3, {3, 3, 3}}}), "samples stored as floating point (SampleFormat 3) are not read"},
        {"signed samples", RgbTags(1, 1, {{339, 3, {2}}}), "signed integers"},
        {"no photometric", {{256, 3, {1}}, {257, 3, {1}}, {258, 3, {8, 8, 8}}}, "no PhotometricInterpretation"},
        {"CMYK", {{256, 3, {1}}, {257, 3, {1}}, {258, 3, {8, 8, 8, 8}}, {262, 3, {5}}}, "CMYK pictures are not read"},
        {"YCbCr", RgbTags(1, 1, {{262, 3, {6}}}), "YCbCr pictures are not read"},
        {"16-bit samples", {{256, 3, {1}}, {257, 3, {1}}, {258, 3, {16, 16, 16}}, {262, 3, {2}}}, "16-bit samples are not read"},
        {"planar", RgbTags(1, 1, {{284, 3, {2}}}), "separate planes"},
        {"two samples of RGB", RgbTags(1, 1, {{277, 3, {2}}}), "2 samples a pixel do not make an RGB picture"},
        {"JPEG", RgbTags(1, 1, {{259, 3, {7}}}), "JPEG compression is not read"},
        {"compression 99", RgbTags(1, 1, {{259, 3, {99}}}), "compression 99 is not read"},
        {"tiles", RgbTags(1, 1, {{322, 3, {16}}}), "tiled pictures are not read"},
        {"floating-point predictor", RgbTags(1, 1, {{317, 3, {3}}}), "predictor 3 is not read"},
        {"colour map without a map", {{256, 3, {1}}, {257, 3, {1}}, {258, 3, {8}}, {262, 3, {3}}}, "without its colour map"},
        {"a type not known on a tag that is read", RgbTags(1, 1, {{278, 8, {1}}}), "tag 278 has a type (8) the reader does not know"},
    };
    for (auto& c : cases) {
        Bytes file = Tiff(false, c.tags, {strip});
        // Both directions are checked at once: the picture has width 1 exactly when the case gives
        // no reason.
        EXPECT_EQ(Decode(DecodeTiff, file).width == 1, c.reason == nullptr) << c.what;
        if (c.reason) {
            EXPECT_NE(std::string(FailureReason()).find(c.reason), std::string::npos) << c.what << ": " << FailureReason();
        }
    }
}

TEST(TiffReader, ColourMapTopBytesThroughTheTransferStep)
{
    // The map is three tables of 256 16-bit values one after another, red, green, blue, so the
    // green of entry 7 is at 256 + 7.
    std::vector<uint32_t> map(768, 0);
    map[7] = 0xFF00;             // red of entry 7
    map[256 + 7] = 0x8000;       // green
    map[512 + 7] = 0x0000;       // blue
    map[1] = 0x01FF;             // red of entry 1: top byte 1, which the transfer step makes 0
    map[256 + 1] = 0x02FF;
    for (bool big : {false, true}) {
        Bytes file = Tiff(big, {{256, 3, {2}}, {257, 3, {1}}, {258, 3, {8}}, {262, 3, {3}}, {320, 3, map}}, {{7, 1}});
        // The top byte is cut out and not rounded: 0x01FF gives 1, which the transfer step makes
        // 0, and 0x02FF gives 2. Index 1 is therefore 0x000200.
        EXPECT_EQ(Pixels(Decode(DecodeTiff, file)), (std::vector<uint32_t>{0xff8000, 0x000200})) << big;
    }
}

TEST(TiffReader, TransferStepKeepsEverySampleButOne)
{
    // A grey ramp with each 8-bit value once, so pixel v holds v and each entry of the transfer
    // step is looked at.
    std::vector<uint8_t> strip;
    for (int v = 0; v < 256; v++) {
        strip.insert(strip.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
    }
    Rgb p = Decode(DecodeTiff, Tiff(false, RgbTags(256, 1), {strip}));
    ASSERT_EQ(p.width, 256);
    for (int v = 0; v < 256; v++) {
        EXPECT_EQ(picture::At(p, v, 0), (v == 1 ? 0u : 0x010101u * v)) << v;
    }
    // A TransferFunction of one table serves all three channels.
    std::vector<uint32_t> table(256, 65535);
    // The file's own table replaces the usual step: 0 stays 0 and the other values become 255, so
    // 5, 6, 7 turn white although the file holds one table and not three.
    table[0] = 0;
    Rgb t = Decode(DecodeTiff, Tiff(false, RgbTags(2, 1, {{301, 3, table}}), {{0, 0, 0, 5, 6, 7}}));
    EXPECT_EQ(Pixels(t), (std::vector<uint32_t>{0, 0xffffff}));
}

TEST(TiffReader, PackBitsStripsAndRowsPerStrip)
{
    // 1 x 10 with 4 rows per strip: strips of 4, 4 and 2 rows, each run state fresh.
    std::vector<std::vector<uint8_t>> strips = {
        {0xF5, 0x2A},                                    // 12 bytes 0x2A
        {0x02, 4, 2, 3, 0x80, 0xF8, 9},                  // 4 2 3, a skipped -128, 9 x 9
        {0x05, 4, 5, 6, 7, 8, 9},
    };
    // In PackBits a count byte n from 0 to 127 copies n + 1 bytes, and a negative one repeats the
    // next byte 1 - n times: 0xF5 is -11, hence 12 bytes, which fill the 4 rows of the first
    // strip.
    Rgb p = Decode(DecodeTiff, Tiff(true, RgbTags(1, 10, {{259, 3, {32773}}, {278, 3, {4}}}), strips));
    EXPECT_EQ(Pixels(p), (std::vector<uint32_t>{0x2a2a2a, 0x2a2a2a, 0x2a2a2a, 0x2a2a2a, 0x040203, 0x090909, 0x090909,
                                                0x090909, 0x040506, 0x070809}));
}

TEST(TiffReader, HorizontalDifferencing)
{
    // Predictor 2 stores each sample as the difference from the one a pixel to the left.
    Bytes file = Tiff(false, RgbTags(3, 1, {{317, 3, {2}}}), {{10, 20, 30, 1, 2, 0xFF, 5, 5, 5}});
    // Sums wrap at 256: the second pixel is 10 + 1, 20 + 2 and 30 + 255 = 285, which leaves 29 =
    // 0x1d. The third adds 5 to those sums, not to the first pixel.
    EXPECT_EQ(Pixels(Decode(DecodeTiff, file)), (std::vector<uint32_t>{0x0a141e, 0x0b161d, 0x101b22}));
}

TEST(TiffReader, DamagedFiles)
{
    std::vector<uint8_t> strip(12, 200);
    // The one strip of 2 x 2 x 3 = 12 bytes lies at the end of the file, so the cases below can
    // shorten the file and leave the directory whole.
    Bytes good = Tiff(false, RgbTags(2, 2), {strip});
    auto refusedFor = [](const Bytes& file, const char* reason) {
        EXPECT_EQ(Decode(DecodeTiff, file).width, 0) << reason;
        EXPECT_NE(std::string(FailureReason()).find(reason), std::string::npos) << FailureReason();
    };
    // A strip offset beyond the file, or uncompressed strip data that ends early.
    Bytes beyond = good;
    // With the 12 strip bytes gone, the strip's offset is the length of the file, where there is
    // nothing left to read.
    beyond.b.resize(good.size() - 12);
    refusedFor(beyond, "strip 0 starts at");
    Bytes cut = good;
    cut.b.resize(good.size() - 3);
    refusedFor(cut, "the file's 9 bytes of picture data cannot hold the 2 x 2 picture");
    // Compressed data that ends early leaves the rest black.
    Bytes packed = Tiff(false, RgbTags(2, 2, {{259, 3, {32773}}}), {{0x08, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
    // The count 0x08 copies 9 bytes, three pixels, and the fourth stays black. Uncompressed data
    // that is too short is refused instead, because there the needed size is known beforehand.
    EXPECT_EQ(Pixels(Decode(DecodeTiff, packed)), (std::vector<uint32_t>{0x020304, 0x050607, 0x08090a, 0}));
    // A directory offset or an entry count beyond the file.
    Bytes dir = good;
    // Bytes 4 to 7 of the header hold the offset of the directory; 0xF0 makes it 240.
    dir.b[4] = 0xF0;
    refusedFor(dir, "the image directory at 240 lies outside the file");
    Bytes count = good;
    // The directory begins at byte 8 with its number of entries. 255 entries of 12 bytes would
    // need 3060 bytes.
    count.b[8] = 0xFF;
    refusedFor(count, "entries run past the end of the file");
    // The third entry (BitsPerSample) with its value offset far beyond the file.
    Bytes value = good;
    // Past the directory start of 8, the 2-byte count and two entries of 12 bytes, byte 11 of the
    // third entry is the top byte of its value offset. Three 16-bit values do not fit in the
    // entry, so the offset is used.
    value.b[8 + 2 + 2 * 12 + 11] = 0x7F;
    refusedFor(value, "the value of tag 258 lies outside the file");
    // An LZW strip that stops at its first code: not one pixel to show.
    Bytes lzw = Tiff(false, RgbTags(2, 2, {{259, 3, {5}}}), {{0xFF, 0xFF, 0xFF}});
    refusedFor(lzw, "TIFF: LZW code 511 beyond the table in strip 0");
}

TEST(TiffReader, StripsReadWithinTheirByteCounts)
{
    // Two PackBits strips of one row each, the first followed by bytes that are not its own.
    std::vector<uint8_t> first = {0xFE, 0x20, 0x02, 0x30, 0x31, 0x32};  // 3 x 0x20, then a literal
    std::vector<uint8_t> second = {0xFA, 0x40};
    // The byte counts give the first strip 2 bytes, so it yields 3 of its 6 samples and its second
    // pixel is black. 0xFA repeats 0x40 seven times in the other strip, of which the row takes 6.
    auto tags = RgbTags(2, 2, {{259, 3, {32773}}, {278, 3, {1}}, {279, 3, {2, 2}}});
    EXPECT_EQ(Pixels(Decode(DecodeTiff, Tiff(false, tags, {first, second}))),
              (std::vector<uint32_t>{0x202020, 0, 0x404040, 0x404040}));
    // Without StripByteCounts a strip reaches to where the next one starts.
    EXPECT_EQ(Pixels(Decode(DecodeTiff, Tiff(false, RgbTags(2, 2, {{259, 3, {32773}}, {278, 3, {1}}}), {first, second}))),
              (std::vector<uint32_t>{0x202020, 0x303132, 0x404040, 0x404040}));
    // Strips that claim the same bytes many times over are refused.
    Bytes shared = Tiff(false, RgbTags(1, 8, {{259, 3, {32773}}, {278, 3, {1}}, {279, 3, std::vector<uint32_t>(8, 40)}}),
                        {std::vector<uint8_t>(40, 0x80), {}, {}, {}, {}, {}, {}, {}});
    // The offsets of the strips lie wherever the file builder put them, so the test finds them
    // through the directory: entries start at byte 10 and are 12 bytes each, and tag 273 is stored
    // low byte first.
    size_t offsetsAt = 0;  // where StripOffsets keeps its values
    for (size_t e = 10; e + 12 <= shared.size() && !offsetsAt; e += 12) {
        if (shared.b[e] == 273 % 256 && shared.b[e + 1] == 273 / 256) {
            offsetsAt = shared.b[e + 8] | (shared.b[e + 9] << 8);
        }
    }
    // The offsets are 4 bytes each. After this, 8 strips claim 40 bytes each, 320 together, from
    // the same 40 bytes.
    for (int s = 1; s < 8; s++) {  // every offset the first strip's
        std::memcpy(&shared.b[offsetsAt + 4 * s], &shared.b[offsetsAt], 4);
    }
    EXPECT_EQ(Decode(DecodeTiff, shared).width, 0);
    EXPECT_NE(std::string(FailureReason()).find("strips overlap"), std::string::npos) << FailureReason();
}

TEST(TiffReader, AlphaMultipliedIntoTheColoursComesOut)
{
    // Associated alpha: (100, 50, 20) at alpha 128 is (199, 99, 39); at alpha 0 nothing shows.
    auto tags = RgbTags(2, 1, {{277, 3, {4}}, {338, 3, {1}}, {258, 3, {8, 8, 8, 8}}});
    // The colours are divided by the alpha and cut, not rounded: 100 * 255 / 128 = 199.2 gives 199
    // and 50 * 255 / 128 = 99.6 gives 99. An alpha of 0 has no such quotient and gives black.
    Rgb p = Decode(DecodeTiff, Tiff(false, tags, {{100, 50, 20, 128, 0, 0, 0, 0}}));
    EXPECT_EQ(Pixels(p), (std::vector<uint32_t>{0xc76327, 0}));
    EXPECT_EQ(p.alpha, std::string("\x80\x00", 2));
}

TEST(TiffEntryValue, WhereValuesLie)
{
    Bytes file;
    // 8 bytes of header and 116 zeros make a file of 124 bytes, long enough for the small values
    // below and too short for 1000 numbers of 4 bytes.
    file.text("II").le16(42).le32(8).zeros(4 + 12 + 100);
    struct {
        uint16_t type;
        uint32_t count;
        bool inside;
        size_t size;
    } cases[] = {
        {1, 4, true, 4}, {1, 5, false, 5}, {2, 4, true, 4}, {3, 2, true, 4}, {3, 3, false, 6},
        {4, 1, true, 4}, {4, 2, false, 8}, {5, 1, false, 8},
    };
    for (auto& c : cases) {
        // The last field is where the entry lies in the file, here 10. Its value field is 8 bytes
        // further, at 18.
        TiffEntry e = {256, c.type, c.count, 10};
        // Values of up to 4 bytes lie in the field itself, so 18 is expected. Longer ones lie
        // where the field points, so 20. Two 16-bit numbers still fit, three take 6 bytes and do
        // not.
        file.b[18] = 20;  // the value offset field
        size_t at = 0, size = 0;
        ASSERT_EQ(TiffEntryValue(&e, file.data(), file.size(), &at, &size), 1) << c.type << " " << c.count;
        EXPECT_EQ(at, c.inside ? 18u : 20u) << c.type << " " << c.count;
        EXPECT_EQ(size, c.size) << c.type << " " << c.count;
    }
    size_t at, size;
    // Type 6 has no size known to the reader, so the result is 0 and not a guess at the place.
    TiffEntry unknown = {256, 6, 1, 10};
    EXPECT_EQ(TiffEntryValue(&unknown, file.data(), file.size(), &at, &size), 0);
    TiffEntry outside = {256, 4, 1000, 10};
    EXPECT_EQ(TiffEntryValue(&outside, file.data(), file.size(), &at, &size), 0);
}

// ---- Deflate --------------------------------------------------------------------------------

TEST(Inflate, BlocksAndFaults)
{
    // The sound streams end without a checksum, so its absence is no fault. 0x9C and 0xBB both
    // pass the header's check, but 0xBB also has the bit for a preset dictionary set.
    struct {
        const char* what;
        std::vector<uint8_t> stream;
        size_t cap;
        std::string want;
        const char* fault;  // "" when the stream is sound
    } cases[] = {
        {"a stored block", {0x78, 0x9C, 0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, 16, "abc", ""},
        {"a stored block cut by the output", {0x78, 0x9C, 0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, 2, "ab", ""},
        {"a stored block that ends early", {0x78, 0x9C, 0x01, 0x03, 0x00, 0xFC, 0xFF, 'a'}, 16, "a", ""},
        {"fixed codes: A and the end", {0x78, 0x9C, 0x73, 0x04, 0x00}, 16, "A", ""},
        {"no zlib header", {0x1F, 0x8B, 0x08, 0x00}, 16, "", "zlib: not a zlib stream"},
        {"a preset dictionary", {0x78, 0xBB, 0x00, 0x00, 0x00, 0x00}, 16, "", "zlib: not a zlib stream"},
        {"block type 3", {0x78, 0x9C, 0x07}, 16, "", "deflate: a block of the undefined type 3"},
        {"a stored length unlike its complement", {0x78, 0x9C, 0x01, 0x05, 0x00, 0x00, 0x00, 'x'}, 16, "",
         "does not match its complement"},
        {"a distance before the start", {0x78, 0x9C, 0x03, 0x02, 0x00}, 16, "", "reaches back before the start"},
    };
    for (auto& c : cases) {
        std::vector<uint8_t> out(c.cap);
        char fault[128];
        // The result is the number of bytes written, which may be less than the stream promised:
        // data that ends early gives what there was and no fault.
        size_t n = InflateZlib(c.stream.data(), c.stream.size(), out.data(), c.cap, fault, sizeof fault);
        EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(n)), c.want) << c.what;
        EXPECT_NE(std::string(fault).find(c.fault), std::string::npos) << c.what << ": " << fault;
        // An empty string is found in any text, so the line above proves nothing for sound
        // streams. This one demands that a fault is reported exactly when one is expected.
        EXPECT_EQ(fault[0] == '\0', c.fault[0] == '\0') << c.what << ": " << fault;
    }
}

// ---- LZW ------------------------------------------------------------------------------------

// Codes of 9 bits (they stay under 511) packed most significant bit first.
std::vector<uint8_t> PackCodes(const std::vector<uint32_t>& codes)
{
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int n = 0;
    for (uint32_t c : codes) {
        // For 256 and 97 the first code puts out 0x80 and keeps one bit; the second makes 10 bits,
        // of which 0x18 goes out and 01 stays. Older bits leave at the top of the word and do no
        // harm.
        bits = (bits << 9) | c;
        n += 9;
        while (n >= 8) {
            out.push_back(static_cast<uint8_t>(bits >> (n - 8)));
            n -= 8;
        }
    }
    if (n) {
        // The last bits are moved to the top of their byte with zeros below, so the 01 of the
        // example becomes 0x40.
        out.push_back(static_cast<uint8_t>(bits << (8 - n)));
    }
    return out;
}

// Decodes one strip into a buffer of cap bytes and returns what was written. result and badCode
// are separate because data that merely ends early fails without an invalid code, which leaves
// badCode at -1.
std::string Lzw(const std::vector<uint32_t>& codes, size_t cap, int* result, int64_t* badCode)
{
    std::vector<uint8_t> data = PackCodes(codes);
    std::vector<uint8_t> out(cap);
    uint8_t* at = out.data();
    size_t length = 0;
    LzwDecoder d;
    EXPECT_EQ(LzwStart(&d, 12), 1);
    *result = LzwDecodeStrip(&d, &at, out.data() + cap, data.data(), data.size(), &length);
    *badCode = d.badCode;
    LzwEnd(&d);
    // The decoder reports its progress twice, by moving the output pointer and by the length, and
    // the two must agree.
    EXPECT_EQ(at, out.data() + length);
    return std::string(out.begin(), out.begin() + static_cast<long>(length));
}

TEST(Lzw, Codes)
{
    // 256 clears the table, 257 ends the data and 258 is the first string made. In the first case
    // 258 is "ab" and 259 is "ba", so a, b, 258, 259 give "ababba".
    struct {
        const char* what;
        std::vector<uint32_t> codes;
        size_t cap;
        std::string want;
        int result;
        int64_t badCode;  // the invalid code it stopped at
    } cases[] = {
        {"strings of the table", {256, 'a', 'b', 258, 259, 257}, 16, "ababba", 1, -1},
        {"a code naming the string being made", {256, 'a', 258, 257}, 16, "aaa", 1, -1},
        {"a clear in the middle", {256, 'x', 'y', 256, 'z', 258, 257}, 16, "xyzzz", 1, -1},
        {"a code beyond the table keeps what came before", {256, 'a', 'b', 300, 'c', 257}, 16, "ab", 0, 300},
        {"a string code right after a clear", {256, 258, 257}, 16, "", 0, 258},
        {"data that ends without the end code", {256, 'q', 'r'}, 16, "qr", 0, -1},
        {"output that fills first", {256, 'a', 'b', 258, 258, 258}, 5, "ababa", 1, -1},
        {"no clear at the start", {'m', 'n', 258, 257}, 16, "mnmn", 1, -1},
    };
    // The outputs start with values that no case expects together, so a result that was not filled
    // in cannot pass.
    for (auto& c : cases) {
        int result = -1;
        int64_t badCode = 0;
        EXPECT_EQ(Lzw(c.codes, c.cap, &result, &badCode), c.want) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(badCode, c.badCode) << c.what;
    }
    LzwDecoder d;
    // Widths of 8 and 17 bits are refused. These calls are not followed by LzwEnd.
    EXPECT_EQ(LzwStart(&d, 8), 0);
    EXPECT_EQ(LzwStart(&d, 17), 0);
}

// A TIFF LZW encoder for the tests: codes most significant bit first, their width following
// the decoder's table one step early. With clearWhenFull a clear code starts a new table before
// it fills; without, the full table goes on being used.
std::vector<uint8_t> LzwEncode(const std::vector<uint8_t>& in, bool clearWhenFull)
{
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int pending = 0;
    int width = 9;
    // Adds one code at the current width and writes out full bytes. At most 7 bits wait between
    // calls, so with a 12-bit code 19 bits of acc matter, and older ones may fall off the top.
    auto put = [&](uint32_t code) {
        acc = (acc << width) | code;
        pending += width;
        while (pending >= 8) {
            out.push_back(static_cast<uint8_t>(acc >> (pending - 8)));
            pending -= 8;
        }
    };
    std::map<std::pair<int, uint8_t>, int> table;
    int encoderNext = 258;  // the encoder names its entries one code before the decoder makes them
    int decoderNext = 258;
    int sinceClear = 0;
    auto emit = [&](int code) {
        put(static_cast<uint32_t>(code));
        // The first code after a clear makes no table entry in the decoder, since an entry needs a
        // previous string. From the second code on each makes one until 4096 are there.
        if (++sinceClear >= 2 && decoderNext < 4096) {
            decoderNext++;
            // The width grows when the next entry would be 511, not 512, and likewise at 1023 and
            // 2047. It stops at 12 bits, also when a full table stays in use.
            if (decoderNext == (1 << width) - 1 && width < 12) {
                width++;
            }
        }
    };
    // The clear code goes out at the old width, and then both sides start again with 9 bits.
    // Resetting the width first would write a code that the decoder reads wrongly.
    auto clear = [&]() {
        put(256);
        table.clear();
        encoderNext = decoderNext = 258;
        sinceClear = 0;
        width = 9;
    };
    clear();
    int prefix = -1;
    for (uint8_t b : in) {
        if (prefix >= 0) {
            // The longest string already in the table is searched for: while prefix and byte are
            // known the string grows and nothing is written.
            auto found = table.find({prefix, b});
            if (found != table.end()) {
                prefix = found->second;
                continue;
            }
            emit(prefix);
            if (encoderNext < 4096) {
                table[{prefix, b}] = encoderNext++;
            }
            // The byte in hand is sent as a code of its own before the clear, so the next string
            // starts with no prefix and no byte is lost.
            if (clearWhenFull && encoderNext >= 4094) {
                emit(b);
                clear();
                prefix = -1;
                continue;
            }
        }
        prefix = b;
    }
    // The string still being matched when the input ends has not been written yet. An empty input
    // has none.
    if (prefix >= 0) {
        emit(prefix);
    }
    put(257);
    if (pending) {
        out.push_back(static_cast<uint8_t>(acc << (8 - pending)));
    }
    return out;
}

TEST(Lzw, ChunkedCopiesMatchTheReference)
{
    // Noise (short strings), runs (long ones), and both, long enough to fill the table.
    uint32_t seed = 99;
    auto random = [&]() {
        seed = seed * 1103515245 + 12345;
        return seed >> 16;
    };
    std::vector<std::vector<uint8_t>> inputs(3);
    for (int i = 0; i < 60000; i++) {
        // Seven values at random give short matches, 700 equal bytes in a row give long strings,
        // and the third input changes between the two every 64 bytes, with one block in three at
        // random.
        inputs[0].push_back(static_cast<uint8_t>(random() % 7));
        inputs[1].push_back(static_cast<uint8_t>(i / 700));
        inputs[2].push_back(static_cast<uint8_t>((i / 64) % 3 == 0 ? random() : i / 300));
    }
    for (size_t which = 0; which < inputs.size(); which++) {
        const std::vector<uint8_t>& in = inputs[which];
        for (bool clearWhenFull : {true, false}) {
            // Without clears the table fills to 4096 entries and stays in use, which a decoder
            // must stand without adding more.
            std::vector<uint8_t> encoded = LzwEncode(in, clearWhenFull);
            std::vector<std::vector<uint8_t>> streams = {encoded};
            // Streams shorter than the decoder's 8-byte loads, each a block of its own size.
            for (size_t n = 0; n < 12; n++) {
                // Lengths from 0 to 11 lie on both sides of 8. Each is a block of its own so that
                // a load past its end can be noticed by a memory checker.
                streams.push_back(std::vector<uint8_t>(encoded.begin(), encoded.begin() + static_cast<long>(n)));
            }
            for (size_t k = 1; k < 6; k++) {
                std::vector<uint8_t> damaged = encoded;
                // One bit is flipped at one to five sixths of the way, each time a different bit.
                // The streams cut at the same places show how missing data differs from wrong
                // data.
                damaged[damaged.size() * k / 6] ^= static_cast<uint8_t>(1 << k);
                streams.push_back(damaged);
                streams.push_back(std::vector<uint8_t>(encoded.begin(), encoded.begin() + static_cast<long>(encoded.size() * k / 6)));
            }
            for (size_t s = 0; s < streams.size(); s++) {
                // The room is short of the whole by amounts around 16 and 32 bytes, where copying
                // in blocks has to give way to smaller steps. Very small rooms fill after a few
                // codes.
                for (size_t cap : {in.size(), in.size() + 100, in.size() - 1, in.size() - 15, in.size() - 17, in.size() - 31, in.size() - 33, size_t{5000}, size_t{33}, size_t{17}, size_t{1}}) {
                    SCOPED_TRACE("input " + std::to_string(which) + (clearWhenFull ? " with clears" : "") +
                                 ", stream " + std::to_string(s) + ", room " + std::to_string(cap));
                    std::vector<uint8_t> fast(cap, 0xEE), plain(cap, 0xEE);
                    uint8_t* fastAt = fast.data();
                    uint8_t* plainAt = plain.data();
                    size_t fastLength = 0, plainLength = 0;
                    LzwDecoder fastTable, plainTable;
                    ASSERT_EQ(LzwStart(&fastTable, 12), 1);
                    ASSERT_EQ(LzwStart(&plainTable, 12), 1);
                    int fastResult = LzwDecodeStrip(&fastTable, &fastAt, fast.data() + cap, streams[s].data(), streams[s].size(), &fastLength);
                    int plainResult = LzwDecodeStripReference(&plainTable, &plainAt, plain.data() + cap, streams[s].data(), streams[s].size(), &plainLength);
                    // The invalid code is read from the decoders before LzwEnd releases them.
                    ASSERT_EQ(fastTable.badCode, plainTable.badCode);
                    LzwEnd(&fastTable);
                    LzwEnd(&plainTable);
                    ASSERT_EQ(fastResult, plainResult);
                    ASSERT_EQ(fastLength, plainLength);
                    ASSERT_EQ(fastAt, fast.data() + fastLength);
                    // The comparison covers the bytes that were reported, not the rest of the
                    // room, which a copy in blocks may have touched while staying inside it.
                    ASSERT_TRUE(std::equal(fast.begin(), fast.begin() + static_cast<long>(fastLength), plain.begin()));
                    // Agreement alone could hide a mistake common to both decoders, so the
                    // undamaged stream must also give back the input.
                    if (s == 0 && cap >= in.size()) {
                        EXPECT_EQ(plainResult, 1);
                        ASSERT_EQ(plainLength, in.size());
                        EXPECT_TRUE(std::equal(in.begin(), in.end(), plain.begin()));
                    }
                }
            }
        }
    }
}

// ---- IFF ------------------------------------------------------------------------------------

Bytes Chunk(const char* id, const Bytes& data)
{
    // An IFF chunk is its name, a big-endian length and the data. Odd data gets a zero byte that
    // the length leaves out: 3 bytes of data are stored as 4 with a length of 3.
    Bytes b;
    b.text(id).be32(static_cast<uint32_t>(data.size()));
    b.b.insert(b.b.end(), data.b.begin(), data.b.end());
    if (data.size() & 1) {
        b.u8(0);
    }
    return b;
}

Bytes Bmhd(int width, int height, int planes, int masking, int compression)
{
    // The 20 bytes of a bitmap header: the size, the position, the planes, masking, compression, a
    // spare byte, the transparent colour, the pixel aspect and the page size.
    return Bytes().be16(width).be16(height).be16(0).be16(0).u8(planes).u8(masking).u8(compression).u8(0).be16(0).u8(1).u8(1).be16(width).be16(height);
}

Bytes Form(const char* type, std::initializer_list<Bytes> chunks)
{
    // The contents are built first because the length at the front covers the type and the chunks,
    // but not the FORM name and the length itself.
    Bytes inner;
    inner.text(type);
    for (const Bytes& c : chunks) {
        inner.b.insert(inner.b.end(), c.b.begin(), c.b.end());
    }
    Bytes b;
    b.text("FORM").be32(static_cast<uint32_t>(inner.size()));
    b.b.insert(b.b.end(), inner.b.begin(), inner.b.end());
    return b;
}

Bytes Cmap(int entries)
{
    // Entry i is the colour (i, 255 - i, 2 * i), so entries differ and a wrong index shows.
    // CmapColor computes the same value for the expectations.
    Bytes b;
    for (int i = 0; i < entries; i++) {
        b.u8(i).u8(255 - i).u8(i * 2);
    }
    return b;
}

uint32_t CmapColor(int i)
{
    // The doubled value is cut to a byte as in the file: for entry 129, 258 becomes 2 and the
    // colour is 0x817e02.
    return (static_cast<uint32_t>(i) << 16) | (static_cast<uint32_t>(255 - i) << 8) | static_cast<uint32_t>((i * 2) & 0xff);
}

TEST(IffReader, ChunkyPictureLayout)
{
    // 64 x 32 with 256 colours: the indices start 1064 bytes into the DibImage.
    Bytes body;
    for (int i = 0; i < 64 * 32; i++) {
        body.u8(i & 0xff);
    }
    DibImage* dib = nullptr;
    Rgb p = DecodeDib(DecodeIff, Form("PBM ", {Chunk("BMHD", Bmhd(64, 32, 8, 0, 0)), Chunk("CMAP", Cmap(256)), Chunk("BODY", body)}), &dib);
    ASSERT_NE(dib, nullptr);
    // 40 bytes of header and 256 colours of 4 bytes make 1064.
    EXPECT_EQ(DibPixels(dib) - reinterpret_cast<uint8_t*>(dib), 1064);
    EXPECT_EQ(dib->biClrUsed, 256u);
    EXPECT_EQ(picture::At(p, 5, 0), CmapColor(5));
    // The last row tests the row order: index 31 * 64 + 1 = 1985, whose low byte is 193.
    EXPECT_EQ(picture::At(p, 1, 31), CmapColor((31 * 64 + 1) & 0xff));
    MemFree(dib);
    // 32 colours: indices 40 + 128 bytes in. An odd width pads each row to an even length.
    Rgb odd = DecodeDib(DecodeIff, Form("PBM ", {Chunk("CMAP", Cmap(32)), Chunk("BMHD", Bmhd(3, 2, 8, 0, 0)), Chunk("BODY", Bytes().bytes({1, 2, 3, 99, 4, 5, 6, 99}))}), &dib);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(DibPixels(dib) - reinterpret_cast<uint8_t*>(dib), 40 + 128);
    // The colour map comes before the bitmap header in this file, so the chunks may not be relied
    // on to come in one order. The 99 after each 3 indices is the padding and must not show.
    EXPECT_EQ(Pixels(odd), (std::vector<uint32_t>{CmapColor(1), CmapColor(2), CmapColor(3), CmapColor(4), CmapColor(5), CmapColor(6)}));
    MemFree(dib);
}

TEST(IffReader, ByteRun1)
{
    // -3 repeats the next byte 4 times, 2 copies 3 bytes, -128 does nothing, 0 copies one byte.
    Bytes body = Bytes().bytes({0xFD, 7, 0x02, 1, 2, 3, 0x80, 0x00, 9});
    Rgb p = DecodeDib(DecodeIff, Form("PBM ", {Chunk("BMHD", Bmhd(8, 1, 8, 0, 1)), Chunk("CMAP", Cmap(16)), Chunk("BODY", body)}));
    // 4 + 3 + 1 makes the 8 pixels of the row. If 0x80 were read as a count, the zero and the 9
    // after it would be taken for data.
    EXPECT_EQ(Pixels(p), (std::vector<uint32_t>{CmapColor(7), CmapColor(7), CmapColor(7), CmapColor(7), CmapColor(1), CmapColor(2), CmapColor(3), CmapColor(9)}));
}

TEST(IffReader, PlaneBitsAndPaddedPlaneLines)
{
    // 16 pixels: plane 0 and plane 7 set bit 7 of their first byte; pixel 0 is index 129.
    Bytes body;
    for (int k = 0; k < 8; k++) {
        // Plane k holds bit k of each index, so planes 0 and 7 give 1 + 128 = 129. The second byte
        // of each line covers pixels 8 to 15.
        body.u8(k == 0 || k == 7 ? 0x80 : 0).u8(0);
    }
    Rgb p = DecodeDib(DecodeIff, Form("ILBM", {Chunk("BMHD", Bmhd(16, 1, 8, 0, 0)), Chunk("CMAP", Cmap(256)), Chunk("BODY", body)}));
    ASSERT_EQ(p.width, 16);
    EXPECT_EQ(picture::At(p, 0, 0), CmapColor(129));
    for (int x = 1; x < 16; x++) {
        EXPECT_EQ(picture::At(p, x, 0), CmapColor(0));
    }
    // 3 pixels in 2 planes and a mask plane: every line is one 16-bit word.
    Bytes masked = Bytes().bytes({0xA0, 0xFF, 0x60, 0xFF, 0xFF, 0xFF});
    Rgb m = DecodeDib(DecodeIff, Form("ILBM", {Chunk("BMHD", Bmhd(3, 1, 2, 1, 0)), Chunk("CMAP", Cmap(4)), Chunk("BODY", masked)}));
    EXPECT_EQ(Pixels(m), (std::vector<uint32_t>{CmapColor(1), CmapColor(2), CmapColor(3)}));
}

TEST(IffReader, PlaneConversionMatchesItsReference)
{
    uint32_t seed = 12345;
    // Eight plane lines of 10 bytes each, enough for 80 pixels, the largest width tried. Narrower
    // widths use the start of the same lines.
    std::vector<uint8_t> lines(8 * 10);
    for (uint8_t& b : lines) {
        seed = seed * 1103515245 + 12345;
        b = static_cast<uint8_t>(seed >> 16);
    }
    for (int planes = 1; planes <= 8; planes++) {
        // 7, 8 and 9 lie around a full byte and 37 ends inside one, where a version that converts
        // 8 pixels at a time has to stop early.
        for (int width : {1, 7, 8, 9, 16, 37, 80}) {
            for (int stride : {1, 3}) {
                // With a stride of 3 two bytes are left out between results. Comparing the whole
                // buffers shows that both versions leave the same bytes at 0xEE.
                std::vector<uint8_t> fast(80 * 3, 0xEE), plain(80 * 3, 0xEE);
                PlanesToBytes(lines.data(), 10, planes, width, fast.data(), stride);
                PlanesToBytesReference(lines.data(), 10, planes, width, plain.data(), stride);
                EXPECT_EQ(fast, plain) << planes << " planes, width " << width << ", stride " << stride;
            }
        }
    }
}

TEST(IffReader, Refuses)
{
    // Two bytes are exactly the row of a 2 x 1 picture. As their number is even no padding
    // follows, so removing the last byte of the file really shortens BODY.
    Bytes body = Bytes().bytes({1, 2});
    struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"animation form", Form("ANIM", {Chunk("BMHD", Bmhd(2, 1, 8, 0, 0)), Chunk("BODY", body)})},
        {"no BODY", Form("PBM ", {Chunk("BMHD", Bmhd(2, 1, 8, 0, 0))})},
        {"no BMHD", Form("PBM ", {Chunk("BODY", body)})},
        {"BODY longer than the file", [&] { Bytes f = Form("PBM ", {Chunk("BMHD", Bmhd(2, 1, 8, 0, 0)), Chunk("BODY", body)}); f.b.pop_back(); return f; }()},
        {"12 planes", Form("ILBM", {Chunk("BMHD", Bmhd(2, 1, 12, 0, 0)), Chunk("BODY", body)})},
        {"not a FORM", Bytes().text("LIST").be32(4).text("PBM ")},
    };
    for (auto& c : cases) {
        EXPECT_EQ(DecodeDib(DecodeIff, c.file).width, 0) << c.what;
    }
}

// ---- 3DF ------------------------------------------------------------------------------------

Bytes Tdf(const std::string& format, int smallest, int largest, int aspectW, int aspectH)
{
    // The header is four lines of text, and the texels begin straight after the last one. The
    // range gives the longer sides of the smallest and largest level, and the aspect makes the
    // other side.
    return Bytes().text("3df v1.1\n" + format + "\nlod range: " + std::to_string(smallest) + " " + std::to_string(largest) +
                        "\naspect ratio: " + std::to_string(aspectW) + " " + std::to_string(aspectH) + "\n");
}

// Sizes of the levels a texture would take.
std::vector<std::pair<int, int>> Levels(const Bytes& file, uint32_t minDim, size_t extraBytes = 1u << 20)
{
    // The seed file gets at most 4096 bytes of texels to stay small, while the test itself parses
    // the file with all the bytes asked for.
    Bytes f = file;
    f.zeros(extraBytes < 4096 ? extraBytes : 4096);
    picture::SaveSeed("3df", f.data(), f.size());
    f = file;
    f.zeros(extraBytes);
    Header3df h;
    std::vector<std::pair<int, int>> out;
    // A refused header gives an empty list, the same answer as a file too short for its first
    // level.
    if (!Parse3dfHeader(f.data(), f.size(), &ANY_IMAGE_SIZE, &h)) {
        return out;
    }
    Level3df levels[9];
    int n = Plan3dfLevels(&h, f.size(), minDim, 9, levels);
    for (int i = 0; i < n; i++) {
        out.emplace_back(levels[i].width, levels[i].height);
    }
    return out;
}

TEST(Tdf, LevelCounts)
{
    typedef std::vector<std::pair<int, int>> L;
    // Sides are halved from 256 until the smallest size allowed, 16 here, so 8 x 8 is not planned
    // although the file goes down to 1.
    EXPECT_EQ(Levels(Tdf("rgb565", 1, 256, 1, 1), 16), (L{{256, 256}, {128, 128}, {64, 64}, {32, 32}, {16, 16}}));
    EXPECT_EQ(Levels(Tdf("rgb565", 64, 256, 1, 1), 1), (L{{256, 256}, {128, 128}, {64, 64}}));
    // The first number of the aspect divides the width: 2 to 1 makes 128 x 256. Below, 1 to 4
    // makes 8 x 2, and the levels stop at 4 x 1 because the height cannot be halved again.
    EXPECT_EQ(Levels(Tdf("rgb565", 256, 256, 2, 1), 1), (L{{128, 256}}));
    EXPECT_EQ(Levels(Tdf("rgb332", 1, 8, 1, 4), 1), (L{{8, 2}, {4, 1}}));
    // From 256 down to 1 there are nine levels, as many as the array in Levels holds.
    EXPECT_EQ(Levels(Tdf("argb4444", 1, 256, 1, 1), 1).size(), 9u);
    // A file whose levels end early keeps the levels it holds whole.
    EXPECT_EQ(Levels(Tdf("rgb565", 1, 16, 1, 1), 1, 16 * 16 * 2 + 8 * 8 * 2 + 10), (L{{16, 16}, {8, 8}}));
    // The first level needs 16 * 16 * 2 = 512 bytes and the file has 100, so no level is left. In
    // the case above 650 bytes hold 512 and 128, and the 10 left over are short of the 32 for 4 x
    // 4.
    EXPECT_EQ(Levels(Tdf("rgb565", 1, 16, 1, 1), 1, 100), L{});
}

TEST(Tdf, HeaderLinesEndedByCarriageReturnAndLineFeed)
{
    Bytes f = Bytes().text("3df v1.1\r\nargb1555\r\nlod range: 1 2\r\naspect ratio: 1 1\r\n").zeros(10);
    Header3df h;
    ASSERT_EQ(Parse3dfHeader(f.data(), f.size(), &ANY_IMAGE_SIZE, &h), 1) << FailureReason();
    EXPECT_EQ(h.channelBits[0], 1);
    EXPECT_EQ(h.width, 2);
    // The texels start after the line feed of the last line. Stopping at the carriage return would
    // put the start one byte early and mix up the two halves of each texel.
    EXPECT_EQ(h.dataOffset, f.size() - 10);
}

TEST(Tdf, FormatLines)
{
    // The letters and digits have to match one to one and end there, so an extra letter, an extra
    // digit or a missing digit is refused. The expected bits stand in the order alpha, red, green,
    // blue, as channelBits keeps them.
    struct {
        const char* format;
        bool ok;
        int a, r, g, b, bytes;
    } cases[] = {
        {"rgb565", true, 0, 5, 6, 5, 2},     {"argb1555", true, 1, 5, 5, 5, 2},
        {"argb4444", true, 4, 4, 4, 4, 2},   {"rgb332", true, 0, 3, 3, 2, 1},
        {"i8", false, 0, 0, 0, 0, 0},        {"argb1555x", false, 0, 0, 0, 0, 0},
        {"a8", false, 0, 0, 0, 0, 0},        {"rgb5655", false, 0, 0, 0, 0, 0},
        {"argb8888", false, 0, 0, 0, 0, 0},  {"rgb56", false, 0, 0, 0, 0, 0},
        {"rrgb5655", false, 0, 0, 0, 0, 0},
    };
    for (auto& c : cases) {
        Bytes f = Tdf(c.format, 1, 1, 1, 1).zeros(4);
        Header3df h;
        int ok = Parse3dfHeader(f.data(), f.size(), &ANY_IMAGE_SIZE, &h);
        EXPECT_EQ(ok == 1, c.ok) << c.format;
        // The header's fields are looked at after a success alone, since a refused one need not
        // have filled them in.
        if (ok) {
            EXPECT_EQ(h.channelBits[0], c.a) << c.format;
            EXPECT_EQ(h.channelBits[1], c.r) << c.format;
            EXPECT_EQ(h.channelBits[2], c.g) << c.format;
            EXPECT_EQ(h.channelBits[3], c.b) << c.format;
            EXPECT_EQ(h.texelBytes, c.bytes) << c.format;
        }
    }
    // One fault in each header: the signature, a side that is no power of two, a missing colon, a
    // range the wrong way round, an aspect of 0, and no aspect line.
    for (const char* head : {"3dg v1.1\nrgb565\nlod range: 1 1\naspect ratio: 1 1\n",
                             "3df v1.1\nrgb565\nlod range: 1 3\naspect ratio: 1 1\n",
                             "3df v1.1\nrgb565\nlod range 1 1\naspect ratio: 1 1\n",
                             "3df v1.1\nrgb565\nlod range: 2 1\naspect ratio: 1 1\n",
                             "3df v1.1\nrgb565\nlod range: 1 1\naspect ratio: 0 1\n",
                             "3df v1.1\nrgb565\nlod range: 1 1\n"}) {
        Bytes f = Bytes().text(head).zeros(4);
        Header3df h;
        EXPECT_EQ(Parse3dfHeader(f.data(), f.size(), &ANY_IMAGE_SIZE, &h), 0) << head;
    }
}

TEST(Tdf, Texels)
{
    struct {
        const char* format;
        std::vector<unsigned> texel;
        uint32_t want;
    } cases[] = {
        {"rgb565", {0xF8, 0x00}, 0xf80000}, {"rgb565", {0x07, 0xE0}, 0x00fc00}, {"rgb565", {0x00, 0x1F}, 0x0000f8},
        {"argb1555", {0x7C, 0x00}, 0xf80000}, {"argb1555", {0xFC, 0x00}, 0xf80000},
        {"argb4444", {0x0F, 0x0F}, 0xf000f0}, {"rgb332", {0xE3}, 0xe000c0},
    };
    for (auto& c : cases) {
        // 1 x 2 so that the row order shows: the second texel is the bottom row.
        Bytes f = Tdf(c.format, 1, 2, 2, 1);
        // The first texel, the top row, is zero and the case's texel follows. The level is written
        // bottom row first, so the case's colour must come out in the first three bytes.
        f.zeros(c.texel.size());
        for (unsigned v : c.texel) {
            f.u8(v);
        }
        Header3df h;
        ASSERT_EQ(Parse3dfHeader(f.data(), f.size(), &ANY_IMAGE_SIZE, &h), 1) << c.format;
        Level3df level[1];
        ASSERT_EQ(Plan3dfLevels(&h, f.size(), 1, 1, level), 1) << c.format;
        uint8_t rgb[6] = {};
        ASSERT_EQ(Decode3dfLevel(f.data(), f.size(), &h, &level[0], rgb), 1);
        // The bytes are blue, green, red, and short channels are shifted up without repeating
        // bits: 0x07E0 is green 63 << 2 = 0xfc, and 0xE3 is red 7 << 5 = 0xe0 with blue 3 << 6 =
        // 0xc0. The alpha bit of 0xFC00 leaves the colour alone.
        EXPECT_EQ((rgb[2] << 16) | (rgb[1] << 8) | rgb[0], static_cast<int>(c.want)) << c.format;
    }
}

// ---- Limits ---------------------------------------------------------------------------------

TEST(Limits, PicturesLargerThanTheTextureAreRefusedBeforeTheirPixels)
{
    // At most 256 wide and 128 high, with no accept function. The limits themselves are allowed,
    // as the 256 x 128 picture shows.
    ImageLimits small = {256, 128, nullptr, nullptr};
    EXPECT_EQ(Decode(DecodeTga, Tga(0, 2, 512, 1, 24).zeros(3), small).width, 0);
    EXPECT_EQ(Decode(DecodeTga, Tga(0, 2, 256, 128, 24).zeros(256 * 128 * 3), small).width, 256);
    EXPECT_EQ(Decode(DecodePpm, Bytes().text("P6 1 129 255\n"), small).width, 0);
    // A width that does not fit in 32 bits must be refused, not wrapped round to some smaller
    // number.
    EXPECT_EQ(Decode(DecodePpm, Bytes().text("P6 99999999999 1 255\n")).width, 0);
    EXPECT_EQ(Decode(DecodeSgi, SgiHeader(0, 16385, 1, 1)).width, 0);
    // Both sides are within the limit here, so it is the memory that decides: 16384 * 16384 * 3
    // bytes are refused, while 8192 x 8192 takes a quarter of that and passes.
    EXPECT_FALSE(ImageSizeAllowed(&ANY_IMAGE_SIZE, 16384, 16384, 3));  // 768 MiB
    EXPECT_TRUE(ImageSizeAllowed(&ANY_IMAGE_SIZE, 8192, 8192, 3));
}

TEST(Limits, AcceptSeesTheSizeOnceBeforeThePixels)
{
    // What the accept function saw, and what it is to answer. It is given through the context
    // pointer because a lambda that captured it could not be passed as a plain function.
    struct Seen {
        int calls = 0;
        int32_t width = 0, height = 0;
        bool answer = true;
    };
    auto accept = [](void* context, int32_t w, int32_t h) {
        Seen* s = static_cast<Seen*>(context);
        s->calls++;
        s->width = w;
        s->height = h;
        return s->answer;
    };
    struct {
        const char* what;
        Bytes file;
        // Selects which of the two decoder types the case uses; the other pointer is null and must
        // not be called.
        bool dib;
        int (*decodeRgb)(const uint8_t*, size_t, const ImageLimits*, DecodedImage*);
        int (*decodeDib)(const uint8_t*, size_t, const ImageLimits*, DibImage**);
    } cases[] = {
        {"bmp", Bmp(3, 2, 24, 0, {}, {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}}), true, nullptr, DecodeBmp},
        {"pcx", Pcx(3, 2).bytes({0xD2, 9}), false, DecodePcx, nullptr},
        {"tga", Tga(0, 2, 3, 2, 24).zeros(18), false, DecodeTga, nullptr},
        {"ppm", Bytes().text("P6 3 2 255\n").zeros(18), false, DecodePpm, nullptr},
        {"sgi", SgiHeader(0, 3, 2, 3).zeros(18), false, DecodeSgi, nullptr},
        {"tiff", Tiff(false, RgbTags(3, 2), {std::vector<uint8_t>(18, 5)}), false, DecodeTiff, nullptr},
        {"iff", Form("PBM ", {Chunk("BMHD", Bmhd(3, 2, 8, 0, 0)), Chunk("BODY", Bytes().zeros(8))}), true, nullptr, DecodeIff},
    };
    // The pictures are all 3 x 2, so one pair of numbers serves every format and a swapped width
    // and height would show.
    for (auto& c : cases) {
        for (bool answer : {true, false}) {
            Seen seen;
            seen.answer = answer;
            ImageLimits limits = {MAX_IMAGE_SIDE, MAX_IMAGE_SIDE, accept, &seen};
            DecodedImage image{};
            DibImage* dib = nullptr;
            int ok = c.dib ? c.decodeDib(c.file.data(), c.file.size(), &limits, &dib)
                           : c.decodeRgb(c.file.data(), c.file.size(), &limits, &image);
            EXPECT_EQ(ok, answer ? 1 : 0) << c.what;
            // A decoder may ask once and no more, whatever the answer, because the caller may
            // prepare its textures in that call.
            EXPECT_EQ(seen.calls, 1) << c.what;
            EXPECT_EQ(seen.width, 3) << c.what;
            EXPECT_EQ(seen.height, 2) << c.what;
            // After a no there is no picture of either kind; after a yes one of the two pointers
            // is set, and it is released below.
            EXPECT_EQ(image.rgb == nullptr && dib == nullptr, !answer) << c.what;
            MemFree(image.rgb);
            MemFree(dib);
        }
    }
}

} // namespace
