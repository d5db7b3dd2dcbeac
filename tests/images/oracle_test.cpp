// Files written by ImageMagick, netpbm and libtiff, and files made here of the kinds no writer
// at hand makes, decoded by our readers and compared pixel for pixel, alpha included, with
// ImageMagick's own decoding of the same file.
#include "images/images.h"

#include "files.h"
#include "picture.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <string>

using picture::Rgb;
using testing_support::HaveProgram;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

enum Decoder { BMP, PCX, TGA, PPM, SGI, TIFF, IFF };

enum Source {
    TRUE_COLOR,   // every pixel its own colour
    PALETTE,      // 200 colours
    FEW_COLORS,   // 20 colours, for pictures of fewer than 8 bit planes
    SIXTEEN,      // 16 colours, for pictures of 4 bits
    GREY,         // grey levels
    TWO,          // black and white
    ALPHA,        // every pixel its own colour and alpha, as a PAM
};

struct OracleCase {
    const char* name;
    Source source;
    // Shell command writing OUT from IN (a binary PPM).
    const char* writer;
    Decoder decoder;
    // How ImageMagick is told the format where the file name does not say it.
    const char* oraclePrefix;
    // Channels of fewer than 5 bits ImageMagick widens by shifting (4 bits abcd to abcd0000,
    // the alpha bit to 0x80); ours repeat their bits, so that full is 255.
    int narrowBits = 0;
    // Another oracle where this ImageMagick reads a variant against its writers: a command
    // that writes the picture of OUT as a PPM.
    const char* otherOracle = nullptr;
};

// ImageMagick's value of a channel of `bits` bits, as ours widens it.
char Rewiden(char v, int bits)
{
    unsigned u = static_cast<uint8_t>(v) >> (8 - bits);
    unsigned out = 0;
    for (int at = 8 - bits; at > -bits; at -= bits) {
        out |= at >= 0 ? u << at : u >> -at;
    }
    return static_cast<char>(out);
}

// ImageMagick reads a TGA's rows in stored order and keeps the origin as an orientation, so
// the picture the file describes is what -auto-orient gives (netpbm's tgatoppm agrees). Its own
// writer stores top-first rows under a bottom-left origin, so those pictures come out flipped
// against the source, in both decodings alike.
const char* OracleOptions(Decoder d)
{
    return d == TGA ? " -auto-orient" : "";
}

// "tiffcp -f lsb2msb" stores the bits of every byte of the strips the other way round.
#define FILL_ORDER_2(c) "convert IN -compress None TIFF:OUT.in && tiffcp -f lsb2msb -c " c " OUT.in OUT"

const OracleCase CASES[] = {
    {"BmpV5Header24", TRUE_COLOR, "convert IN BMP:OUT", BMP, ""},
    {"BmpV3Header24", TRUE_COLOR, "convert IN BMP3:OUT", BMP, ""},
    {"Bmp8Rle", PALETTE, "convert IN -type Palette BMP:OUT", BMP, ""},
    {"Bmp8Plain", PALETTE, "convert IN -type Palette -compress None BMP3:OUT", BMP, ""},
    {"Bmp8Netpbm", PALETTE, "ppmtobmp IN > OUT", BMP, "bmp:"},
    {"PcxImageMagick", TRUE_COLOR, "convert IN PCX:OUT", PCX, ""},
    {"PcxNetpbm", TRUE_COLOR, "ppmtopcx -24bit IN > OUT", PCX, "pcx:"},
    {"TgaRaw", TRUE_COLOR, "convert IN -compress None TGA:OUT", TGA, "tga:"},
    {"TgaRle", TRUE_COLOR, "convert IN -compress RLE TGA:OUT", TGA, "tga:"},
    {"TgaTopFirst", TRUE_COLOR, "convert IN -compress RLE -define tga:image-origin=TopLeft TGA:OUT", TGA, "tga:"},
    {"TgaColorMapped", PALETTE, "convert IN -type Palette -compress None TGA:OUT", TGA, "tga:"},
    {"TgaColorMappedRle", PALETTE, "convert IN -type Palette -compress RLE TGA:OUT", TGA, "tga:"},
    {"TgaNetpbm", TRUE_COLOR, "ppmtotga -rgb IN > OUT", TGA, "tga:"},
    {"PpmNetpbm", TRUE_COLOR, "ppmtoppm < IN > OUT", PPM, "ppm:"},
    {"PpmPlainNetpbm", TRUE_COLOR, "pnmtoplainpnm IN > OUT", PPM, "ppm:"},
    {"PpmImageMagick", TRUE_COLOR, "convert IN PPM:OUT", PPM, "ppm:"},
    {"PpmWithComment", TRUE_COLOR, "{ printf 'P6\\n# a comment\\n'; tail -c +4 IN; } > OUT", PPM, "ppm:"},
    {"PpmPlainWithComment", TRUE_COLOR,
     "pnmtoplainpnm IN | sed -e '1a # one' -e '1a # two' > OUT", PPM, "ppm:"},
    {"SgiRaw", TRUE_COLOR, "convert IN -compress None SGI:OUT", SGI, "sgi:"},
    {"SgiRle", TRUE_COLOR, "convert IN -compress RLE SGI:OUT", SGI, "sgi:"},
    {"SgiNetpbmRle", TRUE_COLOR, "pnmtosgi -rle IN > OUT", SGI, "sgi:"},
    {"TiffRawLsb", TRUE_COLOR, "convert IN -compress None -endian LSB TIFF:OUT", TIFF, ""},
    {"TiffRawMsb", TRUE_COLOR, "convert IN -compress None -endian MSB TIFF:OUT", TIFF, ""},
    {"TiffLzwLsb", TRUE_COLOR, "convert IN -compress LZW -endian LSB TIFF:OUT", TIFF, ""},
    {"TiffLzwMsb", TRUE_COLOR, "convert IN -compress LZW -endian MSB TIFF:OUT", TIFF, ""},
    {"TiffPackBitsLsb", TRUE_COLOR, "convert IN -compress RLE -endian LSB TIFF:OUT", TIFF, ""},
    {"TiffPackBitsMsb", TRUE_COLOR, "convert IN -compress RLE -endian MSB TIFF:OUT", TIFF, ""},
    {"TiffColorMapped", PALETTE, "convert IN -type Palette -compress None TIFF:OUT", TIFF, ""},
    {"TiffColorMappedLzwMsb", PALETTE, "convert IN -type Palette -compress LZW -endian MSB TIFF:OUT", TIFF, ""},
    {"TiffcpLzwBigEndian", TRUE_COLOR,
     "convert IN -compress None TIFF:OUT.in && tiffcp -B -c lzw -r 4 OUT.in OUT", TIFF, "tiff:"},
    {"TiffcpLzwPredictor", TRUE_COLOR,
     "convert IN -compress None TIFF:OUT.in && tiffcp -L -c lzw:2 OUT.in OUT", TIFF, "tiff:"},
    {"TiffcpPackBits", TRUE_COLOR,
     "convert IN -compress None TIFF:OUT.in && tiffcp -B -c packbits -r 3 OUT.in OUT", TIFF, "tiff:"},
    {"IlbmByteRun1", PALETTE, "ppmtoilbm -maxplanes 8 IN > OUT", IFF, "ilbm:"},
    {"IlbmUncompressed", PALETTE, "ppmtoilbm -maxplanes 8 -nocompress IN > OUT", IFF, "ilbm:"},
    {"IlbmFivePlanes", FEW_COLORS, "ppmtoilbm IN > OUT", IFF, "ilbm:"},
    {"IlbmDeep", TRUE_COLOR, "ppmtoilbm IN > OUT", IFF, "ilbm:"},
    // Variants read since: BMP of 1, 4, 16 and 32 bits, masks and the longer headers.
    {"Bmp1ImageMagick", TWO, "convert IN -type Bilevel BMP3:OUT", BMP, ""},
    {"Bmp1Netpbm", TWO, "ppmtopgm IN | pgmtopbm -threshold | ppmtobmp > OUT", BMP, "bmp:"},
    {"Bmp4ImageMagick", SIXTEEN, "convert IN -type Palette BMP3:OUT", BMP, ""},
    {"Bmp4Netpbm", SIXTEEN, "ppmtobmp -bpp 4 IN > OUT", BMP, "bmp:"},
    {"Bmp16Rgb565", TRUE_COLOR, "convert IN -define bmp:subtype=RGB565 BMP:OUT", BMP, ""},
    {"Bmp16Rgb555", TRUE_COLOR, "convert IN -define bmp:subtype=RGB555 BMP:OUT", BMP, ""},
    {"Bmp16Argb1555", ALPHA, "convert IN -define bmp:subtype=ARGB1555 BMP:OUT", BMP, "", 1},
    {"Bmp16Argb4444", ALPHA, "convert IN -define bmp:subtype=ARGB4444 BMP:OUT", BMP, "", 4},
    {"Bmp32V5Alpha", ALPHA, "convert IN BMP:OUT", BMP, ""},
    {"Bmp32Argb8888", ALPHA, "convert IN -define bmp:subtype=ARGB8888 BMP:OUT", BMP, ""},
    // TGA of 32 bits with alpha, and grey.
    {"Tga32Alpha", ALPHA, "convert IN -compress None TGA:OUT", TGA, "tga:"},
    {"Tga32AlphaRle", ALPHA, "convert IN -compress RLE TGA:OUT", TGA, "tga:"},
    {"TgaGrey", GREY, "convert IN -type Grayscale -compress None TGA:OUT", TGA, "tga:"},
    {"TgaGreyRle", GREY, "convert IN -type Grayscale -compress RLE TGA:OUT", TGA, "tga:"},
    {"TgaGreyNetpbm", GREY, "ppmtopgm IN | ppmtotga -mono > OUT", TGA, "tga:"},
    // PCX of 8 bits with the palette at the end, of 4 bit planes, of 1.
    {"Pcx8ImageMagick", PALETTE, "convert IN -type Palette PCX:OUT", PCX, ""},
    {"Pcx8Netpbm", PALETTE, "ppmtopcx -8bit IN > OUT", PCX, "pcx:"},
    // ImageMagick 6 shows the bits of 1-bit PCX files inverted against netpbm and ImageMagick 7
    // (and passes over their two colours); the smallest picture here has no more than two.
    {"Pcx4PlanesNetpbm", SIXTEEN, "ppmtopcx IN > OUT", PCX, "pcx:", 0, "pcxtoppm OUT"},
    {"Pcx1Netpbm", TWO, "ppmtopgm IN | pgmtopbm -threshold | ppmtopcx > OUT", PCX, "pcx:", 0, "pcxtoppm OUT"},
    // PBM and PGM, text and binary; samples of every maximum scaled to 255.
    {"PgmRaw", GREY, "ppmtopgm IN > OUT", PPM, "pgm:"},
    {"PgmPlain", GREY, "ppmtopgm IN | pnmtoplainpnm > OUT", PPM, "pgm:"},
    {"PbmRaw", TWO, "ppmtopgm IN | pgmtopbm -threshold > OUT", PPM, "pbm:"},
    {"PbmPlain", TWO, "ppmtopgm IN | pgmtopbm -threshold | pnmtoplainpnm > OUT", PPM, "pbm:"},
    {"Pgm16", GREY, "ppmtopgm IN | pamdepth 65535 > OUT", PPM, "pgm:"},
    {"Ppm16", TRUE_COLOR, "pamdepth 65535 IN > OUT", PPM, "ppm:"},
    {"PpmMaxval1", TRUE_COLOR, "pamdepth 1 IN > OUT", PPM, "ppm:"},
    {"PpmMaxval31", TRUE_COLOR, "pamdepth 31 IN > OUT", PPM, "ppm:"},
    {"PpmPlainMaxval100", TRUE_COLOR, "pamdepth 100 IN | pnmtoplainpnm > OUT", PPM, "ppm:"},
    {"PgmPlainMaxval1023", GREY, "ppmtopgm IN | pamdepth 1023 | pnmtoplainpnm > OUT", PPM, "pgm:"},
    // SGI of one channel.
    {"SgiGrey", GREY, "convert IN -type Grayscale -compress None SGI:OUT", SGI, "sgi:"},
    {"SgiGreyRle", GREY, "convert IN -type Grayscale -compress RLE SGI:OUT", SGI, "sgi:"},
    {"SgiGreyNetpbm", GREY, "ppmtopgm IN | pnmtosgi -rle > OUT", SGI, "sgi:"},
    // TIFF grey, with alpha, Deflate, a SampleFormat tag, and every compression in FillOrder 2.
    {"TiffGrey", GREY, "convert IN -type Grayscale -compress None TIFF:OUT", TIFF, ""},
    {"TiffGreyLzw", GREY, "convert IN -type Grayscale -compress LZW -endian MSB TIFF:OUT", TIFF, ""},
    {"TiffGreyAlpha", ALPHA, "convert IN -type GrayscaleAlpha -compress None TIFF:OUT", TIFF, ""},
    {"TiffRgba", ALPHA, "convert IN -compress None TIFF:OUT", TIFF, ""},
    {"TiffRgbaLzw", ALPHA, "convert IN -compress LZW -endian MSB TIFF:OUT", TIFF, ""},
    {"TiffRgbaAssociated", ALPHA, "convert IN -define tiff:alpha=associated -compress None TIFF:OUT", TIFF, ""},
    {"TiffRgbaUnspecified", ALPHA, "convert IN -define tiff:alpha=unspecified -compress None TIFF:OUT", TIFF, ""},
    {"TiffZip", TRUE_COLOR, "convert IN -compress Zip TIFF:OUT", TIFF, ""},
    {"TiffcpZip", TRUE_COLOR, "convert IN -compress None TIFF:OUT.in && tiffcp -B -c zip -r 3 OUT.in OUT", TIFF, "tiff:"},
    {"TiffcpZipPredictor", TRUE_COLOR, "convert IN -compress None TIFF:OUT.in && tiffcp -c zip:2 OUT.in OUT", TIFF, "tiff:"},
    {"TiffcpZipStored", TRUE_COLOR, "convert IN -compress None TIFF:OUT.in && tiffcp -c zip:p0:s0 OUT.in OUT", TIFF, "tiff:"},
    {"TiffcpZipZlibFast", TRUE_COLOR, "convert IN -compress None TIFF:OUT.in && tiffcp -c zip:p1:s0 OUT.in OUT", TIFF, "tiff:"},
    {"TiffcpZipZlibBest", TRUE_COLOR, "convert IN -compress None TIFF:OUT.in && tiffcp -c zip:p9:s0 OUT.in OUT", TIFF, "tiff:"},
    {"TiffcpZipLibdeflateBest", TRUE_COLOR, "convert IN -compress None TIFF:OUT.in && tiffcp -c zip:p12:s1 OUT.in OUT", TIFF, "tiff:"},
    {"TiffColorMappedZip", PALETTE, "convert IN -type Palette -compress Zip TIFF:OUT", TIFF, ""},
    {"TiffSampleFormat", TRUE_COLOR, "convert IN -define quantum:format=unsigned -compress LZW TIFF:OUT", TIFF, ""},
    {"TiffFillOrder2None", TRUE_COLOR, FILL_ORDER_2("none"), TIFF, "tiff:"},
    {"TiffFillOrder2Lzw", TRUE_COLOR, FILL_ORDER_2("lzw"), TIFF, "tiff:"},
    {"TiffFillOrder2LzwPredictor", TRUE_COLOR, FILL_ORDER_2("lzw:2"), TIFF, "tiff:"},
    {"TiffFillOrder2Zip", TRUE_COLOR, FILL_ORDER_2("zip"), TIFF, "tiff:"},
    {"TiffFillOrder2PackBits", TRUE_COLOR, FILL_ORDER_2("packbits"), TIFF, "tiff:"},
};

void PrintTo(const OracleCase& c, std::ostream* os)
{
    *os << c.name;
}

struct Size {
    int width;
    int height;
};

// Odd sizes, so that every kind of row padding is met, and one of aligned rows.
const Size SIZES[] = {{37, 23}, {64, 5}, {3, 1}};

uint32_t Hash(uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7feb352d;
    v ^= v >> 15;
    v *= 0x846ca68b;
    v ^= v >> 16;
    return v;
}

// The source picture as a binary PPM (a PAM with alpha for ALPHA): noise with smooth parts,
// so that both literal and run packets occur.
std::string SourceFile(Source source, Size size)
{
    std::string size_ = std::to_string(size.width) + " " + std::to_string(size.height);
    std::string file = source == ALPHA ? "P7\nWIDTH " + std::to_string(size.width) + "\nHEIGHT " +
                                             std::to_string(size.height) + "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                                       : "P6\n" + size_ + "\n255\n";
    for (int y = 0; y < size.height; y++) {
        for (int x = 0; x < size.width; x++) {
            uint32_t h = (x / 4 + y) % 3 == 0 ? Hash(static_cast<uint32_t>(y) + 77)
                                                : Hash(static_cast<uint32_t>(y * 1000 + x) + 77);
            if (source == PALETTE) {
                h = Hash(h % 200);
            } else if (source == FEW_COLORS) {
                h = Hash(h % 20 + 7);
            } else if (source == SIXTEEN) {
                h = Hash(h % 16 + 3);
            } else if (source == GREY) {
                h = (h & 0xff) * 0x010101u;
            } else if (source == TWO) {
                h = h & 0x80 ? 0xffffff : 0;
            }
            // Some samples of 1, which TIFF's transfer step turns into 0, where there are
            // colours to spare.
            h = x == y && source != SIXTEEN && source != TWO ? 0x010101 : h;
            for (int k = 0; k < 3; k++) {
                file.push_back(static_cast<char>(h >> (8 * k)));
            }
            if (source == ALPHA) {
                // Opaque, clear and in between, with runs of each.
                uint32_t a = Hash(static_cast<uint32_t>(x / 3 + y * 7));
                file.push_back(static_cast<char>(a % 3 == 0 ? 255 : a % 3 == 1 ? 0 : (a >> 8) & 0xff));
            }
        }
    }
    return file;
}

std::string Replace(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
    return s;
}

class Oracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(Oracle, DecodesAsImageMagickDoes)
{
    const OracleCase& tc = GetParam();
    std::string writer = tc.writer;
    std::string tool = writer.substr(0, writer.find(' '));
    if (tool == "{") {
        tool = "tail";
    }
    if (!HaveProgram("convert") || !HaveProgram(tool)) {
        GTEST_SKIP() << "needs ImageMagick and " << tool;
    }
    ScratchDir dir;
    for (Size size : SIZES) {
        if ((tc.source == PALETTE || tc.source == FEW_COLORS) && size.width * size.height < 100) {
            continue;  // too few colours: the writers would choose fewer than 8 bits
        }
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        std::string in = dir / (tc.source == ALPHA ? "source.pam" : "source.ppm");
        std::string out = dir / "picture";
        ASSERT_TRUE(WriteFile(in, SourceFile(tc.source, size)));
        std::string command = Replace(Replace(writer, "IN", "'" + in + "'"), "OUT", "'" + out + "'");
        ASSERT_EQ(RunCommand("(" + command + ") 2>/dev/null").status, 0) << command;
        std::string read = "convert '" + std::string(tc.oraclePrefix) + out + "'";
        if (tc.otherOracle) {
            read = "(" + Replace(tc.otherOracle, "OUT", "'" + out + "'") + ") 2>/dev/null | convert ppm:-";
        }
        testing_support::CommandResult oracle =
            RunCommand(read + OracleOptions(tc.decoder) + " -depth 8 rgba:- 2>/dev/null");
        ASSERT_EQ(oracle.status, 0);
        size_t pixels = static_cast<size_t>(size.width) * size.height;
        ASSERT_EQ(oracle.output.size(), pixels * 4);
        Rgb want{size.width, size.height, std::string(pixels * 3, '\0'), std::string(pixels, '\0'), false};
        for (size_t i = 0; i < pixels; i++) {
            for (int k = 0; k < 3; k++) {
                char v = oracle.output[i * 4 + k];
                want.pixels[i * 3 + k] = tc.decoder == TIFF && v == 1 ? 0 : v;  // the transfer step
            }
            want.alpha[i] = oracle.output[i * 4 + 3];
            if (tc.narrowBits == 4) {
                for (int k = 0; k < 3; k++) {
                    want.pixels[i * 3 + k] = Rewiden(want.pixels[i * 3 + k], 4);
                }
            }
            if (tc.narrowBits) {
                want.alpha[i] = Rewiden(want.alpha[i], tc.narrowBits);
            }
        }

        std::string file = ReadFile(out);
        const uint8_t* data = reinterpret_cast<const uint8_t*>(file.data());
        const char* formats[] = {"bmp", "pcx", "tga", "ppm", "sgi", "tiff", "iff"};
        picture::SaveSeed(formats[tc.decoder], data, file.size());
        Rgb got;
        DecodedImage decoded{};
        DibImage* dib = nullptr;
        int ok = 0;
        switch (tc.decoder) {
        case BMP: ok = DecodeBmp(data, file.size(), &ANY_IMAGE_SIZE, &dib); break;
        case IFF: ok = DecodeIff(data, file.size(), &ANY_IMAGE_SIZE, &dib); break;
        case PCX: ok = DecodePcx(data, file.size(), &ANY_IMAGE_SIZE, &decoded); break;
        case TGA: ok = DecodeTga(data, file.size(), &ANY_IMAGE_SIZE, &decoded); break;
        case PPM: ok = DecodePpm(data, file.size(), &ANY_IMAGE_SIZE, &decoded); break;
        case SGI: ok = DecodeSgi(data, file.size(), &ANY_IMAGE_SIZE, &decoded); break;
        case TIFF: ok = DecodeTiff(data, file.size(), &ANY_IMAGE_SIZE, &decoded); break;
        }
        ASSERT_EQ(ok, 1);
        // Straight into surfaces the file gives the same pixels, whole, cut short at many
        // lengths, and with bytes overwritten here and there.
        const RowDecoder rowDecoders[] = {DecodeBmpRows, DecodePcxRows, DecodeTgaRows, DecodePpmRows,
                                          DecodeSgiRows, DecodeTiffRows, DecodeIffRows};
        RowDecoder rows = rowDecoders[tc.decoder];
        bool dibRows = tc.decoder == BMP || tc.decoder == IFF;
        for (size_t k = 0; k <= 16; k++) {
            SCOPED_TRACE("the first " + std::to_string(k) + "/16 of the file");
            picture::ExpectRowsMatchMemory(rows, dibRows, data, file.size() * k / 16);
        }
        for (size_t k = 1; k < 8; k++) {
            std::string damaged = file;
            damaged[damaged.size() * k / 8] ^= 0x5A;
            SCOPED_TRACE("a byte changed at " + std::to_string(k) + "/8 of the file");
            picture::ExpectRowsMatchMemory(rows, dibRows, reinterpret_cast<const uint8_t*>(damaged.data()),
                                           damaged.size());
        }
        got = dib ? picture::FromDib(dib) : picture::FromDecoded(decoded);
        MemFree(dib);
        MemFree(decoded.rgb);
        EXPECT_EQ(got.width, size.width);
        EXPECT_EQ(got.height, size.height);
        if (got.pixels.size() == want.pixels.size()) {
            for (int i = 0; i < size.width * size.height; i++) {
                int x = i % size.width, y = i / size.width;
                if (picture::At(got, x, y) != picture::At(want, x, y) || got.alpha[i] != want.alpha[i]) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") from the top is " << std::hex
                                  << picture::At(got, x, y) << " alpha " << (got.alpha[i] & 0xff)
                                  << ", ImageMagick reads " << picture::At(want, x, y) << " alpha "
                                  << (want.alpha[i] & 0xff);
                    break;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, Oracle, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<OracleCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Files of the kinds no writer at hand makes -----------------------------------------

using files::Bmp;
using files::Tag;
using files::Tga;
using picture::Bytes;

// A BMP with the given header size (40, 108 or 124), compression and masks, rows bottom first
// as given (already padded), and `gap` bytes between the header and the rows.
Bytes BmpWithHeader(uint32_t headerSize, int width, int height, int bits, uint32_t compression,
                    std::vector<uint32_t> masks, const Bytes& rows, uint32_t gap = 0)
{
    Bytes info;
    info.le32(headerSize).le32(static_cast<uint32_t>(width)).le32(static_cast<uint32_t>(height)).le16(1).le16(bits);
    info.le32(compression).le32(static_cast<uint32_t>(rows.size())).le32(0).le32(0).le32(0).le32(0);
    for (uint32_t m : masks) {
        info.le32(m);
    }
    info.zeros(info.size() < headerSize ? headerSize - info.size() : 0);
    Bytes b;
    uint32_t offset = static_cast<uint32_t>(14 + info.size() + gap);
    b.text("BM").le32(static_cast<uint32_t>(offset + rows.size())).le32(0).le32(offset);
    b.b.insert(b.b.end(), info.b.begin(), info.b.end());
    b.zeros(gap);
    b.b.insert(b.b.end(), rows.b.begin(), rows.b.end());
    return b;
}

// 3 x 2 pixels of blue, green, red, alpha (x, y from the bottom).
Bytes Pixels32(uint8_t alphaOf0)
{
    Bytes b;
    for (int i = 0; i < 6; i++) {
        b.u8(40 * i).u8(255 - 30 * i).u8(17 * i).u8(i == 0 ? alphaOf0 : i * 40);
    }
    return b;
}

std::vector<uint32_t> Grey16()
{
    std::vector<uint32_t> table;
    for (uint32_t i = 0; i < 16; i++) {
        table.push_back(0x110000 * i + 0x000F0F * (15 - i));
    }
    return table;
}

struct HandMade {
    const char* name;
    Bytes file;
    Decoder decoder;
    const char* prefix;
    bool colourOnly;  // the reader passes over an alpha channel ImageMagick shows
};

std::vector<HandMade> HandMadeFiles()
{
    // A run of 3 and a literal of 3; the end of the row; a run of 6; the end of the row; a move
    // 2 to the right, a run of 3; the end of the picture.
    Bytes rle4 = Bmp(6, 3, 4, 16, Grey16(), {}, 2);
    rle4.bytes({3, 0x12, 0, 3, 0x34, 0x50, 0, 0, 6, 0xAB, 0, 0, 0, 2, 2, 0, 3, 0x56, 0, 1});
    uint32_t rle4Size = static_cast<uint32_t>(rle4.size());
    for (int i = 0; i < 4; i++) {
        rle4.b[2 + i] = static_cast<uint8_t>(rle4Size >> (8 * i));  // bfSize, which ImageMagick checks
        rle4.b[34 + i] = static_cast<uint8_t>((rle4Size - 54 - 64) >> (8 * i));
    }
    Bytes plain24;
    plain24.bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0});
    // Rows of three 16-bit pixels, padded to 8 bytes.
    Bytes rgb555 = Bytes().le16(0x7FFF).le16(0x0001).le16(0x03E0).le16(0).le16(0x7C00).le16(0x4210).le16(0x1234).le16(0);
    Bytes masked565 = Bytes().le16(0xFFFF).le16(0x0001).le16(0x07E0).le16(0).le16(0xF800).le16(0x8410).le16(0x1234).le16(0);
    Bytes rightToLeft = Tga(0, 2, 3, 2, 24, 0x10).bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    Bytes rightToLeftTop = Tga(0, 10, 3, 2, 24, 0x30).bytes({0x82, 9, 8, 7, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    Bytes tga32 = Tga(0, 2, 3, 2, 32, 0);
    Bytes pixels32 = Pixels32(0x11);
    tga32.b.insert(tga32.b.end(), pixels32.b.begin(), pixels32.b.end());
    std::vector<uint8_t> rgba = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    Bytes sgiGreyAlpha = files::SgiHeader(0, 2, 2, 2).bytes({10, 20, 30, 40, 200, 150, 100, 50});
    return {
        {"BmpRle4", rle4, BMP, "bmp:", false},
        {"BmpGapBeforeThePixels", BmpWithHeader(40, 3, 2, 24, 0, {}, plain24, 10), BMP, "bmp:", false},
        {"Bmp32ShortHeaderAlpha", BmpWithHeader(40, 3, 2, 32, 0, {}, Pixels32(0x11)), BMP, "bmp:", false},
        {"Bmp32ShortHeaderAlphaAllZero", BmpWithHeader(40, 3, 2, 32, 0, {}, [] {
             Bytes b = Pixels32(0);
             for (size_t i = 3; i < b.size(); i += 4) {
                 b.b[i] = 0;
             }
             return b;
         }()), BMP, "bmp:", false},
        {"Bmp32V4WithoutMasks", BmpWithHeader(108, 3, 2, 32, 0, {}, Pixels32(0x11)), BMP, "bmp:", false},
        {"Bmp32V5TopFirst", BmpWithHeader(124, 3, -2, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, Pixels32(0x11)), BMP, "bmp:", false},
        {"Bmp16Plain", BmpWithHeader(40, 3, 2, 16, 0, {}, rgb555), BMP, "bmp:", false},
        {"Bmp16MasksAfterTheHeader", BmpWithHeader(40, 3, 2, 16, 3, {0xF800, 0x07E0, 0x001F}, masked565), BMP, "bmp:", false},
        {"TgaRightToLeft", rightToLeft, TGA, "tga:", false},
        {"TgaRightToLeftTopFirstRle", rightToLeftTop, TGA, "tga:", false},
        {"Tga32NoAttributeBits", tga32, TGA, "tga:", false},
        {"PpmMaxval15CrLf", Bytes().text("P6\r\n# made\r\n2 1\r\n15\r").bytes({15, 0, 7, 1, 14, 8}), PPM, "ppm:", false},
        {"PgmPlainCrLf", Bytes().text("P2\r\n3 1\r\n3\r\n0 1\r\n3\r\n"), PPM, "pgm:", false},
        {"PbmPlainDigitsTogether", Bytes().text("P1\n5 2\n10110\n0 1 0 0 1\n"), PPM, "pbm:", false},
        {"TiffFourSamplesWithoutExtraSamples",
         files::Tiff(false, {{256, 3, {3}}, {257, 3, {1}}, {258, 3, {8, 8, 8, 8}}, {262, 3, {2}}, {277, 3, {4}}}, {rgba}),
         TIFF, "tiff:", false},
        {"TiffWhiteIsZero", files::Tiff(true, {{256, 3, {4}}, {257, 3, {1}}, {258, 3, {8}}, {262, 3, {0}}}, {{0, 2, 200, 255}}),
         TIFF, "tiff:", false},
        {"SgiGreyAndAlpha", sgiGreyAlpha, SGI, "sgi:", true},
    };
}

TEST(HandMade, DecodeAsImageMagickDoes)
{
    if (!HaveProgram("convert")) {
        GTEST_SKIP() << "needs ImageMagick";
    }
    ScratchDir dir;
    for (const HandMade& h : HandMadeFiles()) {
        SCOPED_TRACE(h.name);
        const char* formats[] = {"bmp", "pcx", "tga", "ppm", "sgi", "tiff", "iff"};
        picture::SaveSeed(formats[h.decoder], h.file.data(), h.file.size());
        ASSERT_TRUE(WriteFile(dir / "file", h.file.str()));
        // ImageMagick reads some of these whole and then warns (a run-length BMP that ends
        // without more pictures after it), so its status is not looked at.
        testing_support::CommandResult oracle =
            RunCommand("convert '" + std::string(h.prefix) + (dir / "file") + "'" + OracleOptions(h.decoder) +
                       " -depth 8 rgba:- 2>/dev/null");
        DecodedImage decoded{};
        DibImage* dib = nullptr;
        int ok = h.decoder == BMP ? DecodeBmp(h.file.data(), h.file.size(), &ANY_IMAGE_SIZE, &dib)
               : h.decoder == TGA ? DecodeTga(h.file.data(), h.file.size(), &ANY_IMAGE_SIZE, &decoded)
               : h.decoder == PPM ? DecodePpm(h.file.data(), h.file.size(), &ANY_IMAGE_SIZE, &decoded)
               : h.decoder == SGI ? DecodeSgi(h.file.data(), h.file.size(), &ANY_IMAGE_SIZE, &decoded)
                                  : DecodeTiff(h.file.data(), h.file.size(), &ANY_IMAGE_SIZE, &decoded);
        ASSERT_EQ(ok, 1) << FailureReason();
        Rgb got = dib ? picture::FromDib(dib) : picture::FromDecoded(decoded);
        MemFree(dib);
        MemFree(decoded.rgb);
        size_t pixels = static_cast<size_t>(got.width) * got.height;
        ASSERT_EQ(oracle.output.size(), pixels * 4);
        for (size_t i = 0; i < pixels; i++) {
            std::string want = oracle.output.substr(i * 4, 3);
            if (h.decoder == TIFF) {
                for (char& v : want) {
                    v = v == 1 ? 0 : v;  // the transfer step
                }
            }
            EXPECT_EQ(got.pixels.substr(i * 3, 3), want) << "pixel " << i;
            if (!h.colourOnly) {
                EXPECT_EQ(got.alpha[i], oracle.output[i * 4 + 3]) << "alpha of pixel " << i;
            }
        }
    }
}

} // namespace

namespace {

// Strips far larger than the pictures above: deflate's distances across its whole window and
// LZW tables that fill, from libtiff's own writers.
TEST(LargeStrips, DecodeAsImageMagickDoes)
{
    if (!HaveProgram("convert") || !HaveProgram("tiffcp")) {
        GTEST_SKIP() << "needs ImageMagick and tiffcp";
    }
    ScratchDir dir;
    Size size = {512, 256};
    ASSERT_TRUE(WriteFile(dir / "source.ppm", SourceFile(TRUE_COLOR, size)));
    ASSERT_EQ(RunCommand("convert '" + (dir / "source.ppm") + "' -compress None '" + (dir / "plain.tif") + "'").status, 0);
    std::string oracle = RunCommand("convert '" + (dir / "plain.tif") + "' -depth 8 rgb:-").output;
    ASSERT_EQ(oracle.size(), 512u * 256 * 3);
    for (char& v : oracle) {
        v = v == 1 ? 0 : v;  // the transfer step
    }
    for (const char* compression : {"zip:p9:s0", "zip:p12:s1", "zip:p1:s0", "lzw", "lzw:2"}) {
        SCOPED_TRACE(compression);
        std::string out = dir / "strip.tif";
        ASSERT_EQ(RunCommand(std::string("tiffcp -r 256 -c ") + compression + " '" + (dir / "plain.tif") + "' '" + out + "'").status, 0);
        std::string file = ReadFile(out);
        DecodedImage d{};
        ASSERT_EQ(DecodeTiff(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &ANY_IMAGE_SIZE, &d), 1)
            << FailureReason();
        Rgb got = picture::FromDecoded(d);
        MemFree(d.rgb);
        EXPECT_TRUE(got.pixels == oracle);
    }
}

} // namespace
