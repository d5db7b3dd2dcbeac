// Files written by ImageMagick, netpbm and libtiff, decoded by our readers and compared pixel
// for pixel with ImageMagick's own decoding of the same file.
#include "images/images_local.h"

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
};

struct OracleCase {
    const char* name;
    Source source;
    // Shell command writing OUT from IN (a binary PPM).
    const char* writer;
    Decoder decoder;
    // How ImageMagick is told the format where the file name does not say it.
    const char* oraclePrefix;
};

// ImageMagick reads a TGA's rows in stored order and keeps the origin as an orientation, so
// the picture the file describes is what -auto-orient gives (netpbm's tgatoppm agrees). Its own
// writer stores top-first rows under a bottom-left origin, so those pictures come out flipped
// against the source, in both decodings alike.
const char* OracleOptions(Decoder d)
{
    return d == TGA ? " -auto-orient" : "";
}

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

// A binary PPM of the source picture: noise with smooth parts, so that both literal and run
// packets occur.
std::string SourcePpm(Source source, Size size)
{
    std::string ppm = "P6\n" + std::to_string(size.width) + " " + std::to_string(size.height) + "\n255\n";
    for (int y = 0; y < size.height; y++) {
        for (int x = 0; x < size.width; x++) {
            uint32_t h = (x / 4 + y) % 3 == 0 ? Hash(static_cast<uint32_t>(y) + 77)
                                                : Hash(static_cast<uint32_t>(y * 1000 + x) + 77);
            if (source == PALETTE) {
                h = Hash(h % 200);
            } else if (source == FEW_COLORS) {
                h = Hash(h % 20 + 7);
            }
            // Some samples of 1, which TIFF's transfer step turns into 0.
            h = x == y ? 0x010101 : h;
            for (int k = 0; k < 3; k++) {
                ppm.push_back(static_cast<char>(h >> (8 * k)));
            }
        }
    }
    return ppm;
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
        if (tc.source != TRUE_COLOR && size.width * size.height < 100) {
            continue;  // too few colours: the writers would choose fewer than 8 bits
        }
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        std::string in = dir / "source.ppm";
        std::string out = dir / "picture";
        ASSERT_TRUE(WriteFile(in, SourcePpm(tc.source, size)));
        std::string command = Replace(Replace(writer, "IN", "'" + in + "'"), "OUT", "'" + out + "'");
        ASSERT_EQ(RunCommand("(" + command + ") 2>/dev/null").status, 0) << command;
        testing_support::CommandResult oracle =
            RunCommand("convert '" + std::string(tc.oraclePrefix) + out + "'" +
                       OracleOptions(tc.decoder) + " -depth 8 rgb:- 2>/dev/null");
        ASSERT_EQ(oracle.status, 0);
        ASSERT_EQ(oracle.output.size(), static_cast<size_t>(size.width) * size.height * 3);
        if (tc.decoder == TIFF) {
            for (char& v : oracle.output) {
                v = v == 1 ? 0 : v;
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
        if (got.pixels.size() == oracle.output.size()) {
            Rgb want{size.width, size.height, oracle.output};
            for (int i = 0; i < size.width * size.height; i++) {
                int x = i % size.width, y = i / size.width;
                if (picture::At(got, x, y) != picture::At(want, x, y)) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") from the top is " << std::hex
                                  << picture::At(got, x, y) << ", ImageMagick reads "
                                  << picture::At(want, x, y);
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

} // namespace
