// The image writers of kelvo-mkdata, checked against readers that are not ours: every file is
// decoded by ImageMagick, netpbm, libtiff or Glide and must give back the picture exactly.
#include "oracle.h"

#ifdef KELVO_HAVE_GLIDE3
#include <glide.h>
#include <glideutl.h>
#endif

#include <algorithm>
#include <cstring>
#include <functional>

using oracle::SamePicture;
using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

// Gradients, hard edges, flat runs of every length and bytes at and above 0xC0 (which PCX must
// escape) in one small picture.
Picture Fixture(int width, int height)
{
    Picture p(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Rgb c{uint8_t(x * 255 / (width - 1)), uint8_t(y * 255 / (height - 1)), uint8_t((x * 7 + y * 13) & 0xFF)};
            if (y % 5 == 0) {
                c = {0xC3, 0xC0, 0xFF}; // a flat row of escaped values
            } else if (x < y % 9) {
                c = {10, 20, 30}; // runs of varying length at the start of rows
            }
            p.At(x, y) = c;
        }
    }
    return p;
}

BytePicture ByteFixture(int width, int height, bool palette)
{
    BytePicture p(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            p.At(x, y) = uint8_t(y % 4 == 0 ? 200 : (x * 5 + y * 3) & 0xFF);
        }
    }
    if (palette) {
        for (int i = 0; i < 256; ++i) {
            p.palette.push_back({uint8_t(i), uint8_t(255 - i), uint8_t((i * 37) & 0xFF)});
        }
    }
    return p;
}

struct Case {
    const char* name;
    const char* file;
    std::function<Bytes(const Picture&)> encode;
    std::function<Picture(const std::string&)> decode;
};

Picture Magick(const std::string& path)
{
    return oracle::ImageMagick(path);
}

} // namespace

TEST(ImageWriters, EveryTrueColourFormatDecodesToThePicture)
{
    for (const char* tool : {"convert", "tgatoppm"}) {
        if (!oracle::HaveProgram(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    // ImageMagick ignores the row order of uncompressed TGA files; netpbm reads both.
    auto tga = [](const std::string& path) { return oracle::Netpbm("tgatoppm", path); };
    const Case cases[] = {
        {"BMP 24-bit", "a.bmp", EncodeBmp24, Magick},
        {"PCX", "a.pcx", EncodePcx, Magick},
        {"TGA run-length, top row first", "a.tga", [](const Picture& p) { return EncodeTga(p, true, true); }, tga},
        {"TGA run-length, bottom row first", "a.tga", [](const Picture& p) { return EncodeTga(p, true, false); }, tga},
        {"TGA raw, bottom row first", "a.tga", [](const Picture& p) { return EncodeTga(p, false, false); }, tga},
        {"PPM binary", "a.ppm", [](const Picture& p) { return EncodePpm(p, true); }, Magick},
        {"PPM text", "a.ppm", [](const Picture& p) { return EncodePpm(p, false); }, Magick},
        {"SGI run-length", "a.rgb", [](const Picture& p) { return EncodeSgi(p, true); }, Magick},
        {"SGI verbatim", "a.rgb", [](const Picture& p) { return EncodeSgi(p, false); }, Magick},
        {"TIFF LZW, little-endian", "a.tif", [](const Picture& p) { return EncodeTiff(p, TiffCompression::LZW, false); }, Magick},
        {"TIFF PackBits, big-endian", "a.tif", [](const Picture& p) { return EncodeTiff(p, TiffCompression::PACKBITS, true); }, Magick},
        {"TIFF uncompressed, big-endian", "a.tif", [](const Picture& p) { return EncodeTiff(p, TiffCompression::NONE, true); }, Magick},
    };
    ScratchDir dir;
    // 300 pixels make rows longer than one run packet of every format; 4 x 3 makes one strip.
    for (const Picture& picture : {Fixture(300, 41), Fixture(4, 3)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(picture.width) + "x" + std::to_string(picture.height));
            std::string path = dir / c.file;
            ASSERT_TRUE(WriteFile(path, c.encode(picture)));
            EXPECT_TRUE(SamePicture(picture, c.decode(path)));
        }
    }
}

TEST(ImageWriters, EightBitBmpAndIffDecodeToTheirPaletteColours)
{
    for (const char* tool : {"convert", "ilbmtoppm"}) {
        if (!oracle::HaveProgram(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    ScratchDir dir;
    for (bool palette : {false, true}) {
        BytePicture picture = ByteFixture(48, 21, palette);
        Picture expected = oracle::FromBytePicture(picture);
        ASSERT_TRUE(WriteFile(dir / "a.bmp", EncodeBmp8(picture)));
        EXPECT_TRUE(SamePicture(expected, oracle::ImageMagick(dir / "a.bmp"))) << "palette " << palette;
        for (bool planar : {true, false}) {
            for (bool compressed : {true, false}) {
                ASSERT_TRUE(WriteFile(dir / "a.iff", EncodeIff(picture, planar, compressed)));
                EXPECT_TRUE(SamePicture(expected, oracle::Netpbm("ilbmtoppm", dir / "a.iff")))
                    << "planar " << planar << " compressed " << compressed << " palette " << palette;
            }
        }
    }
}

namespace {

// A one-row grey TIFF around an LZW strip, built here so that libtiff (through ImageMagick)
// decodes the strip exactly as the encoder produced it.
Bytes GreyTiff(const Bytes& strip, uint32_t width)
{
    ByteWriter w;
    w.Text("II");
    w.U16LE(42);
    w.U32LE(8);
    const uint32_t entries[][3] = {{256, 4, width}, {257, 4, 1},  {258, 3, 8},  {259, 3, 5},
                                   {262, 3, 1},     {273, 4, 0},  {277, 3, 1},  {278, 4, 1},
                                   {279, 4, uint32_t(strip.size())}};
    const uint32_t count = sizeof entries / sizeof entries[0];
    const uint32_t dataAt = 8 + 2 + count * 12 + 4;
    w.U16LE(count);
    for (const auto& e : entries) {
        w.U16LE(e[0]);
        w.U16LE(e[1]);
        w.U32LE(1);
        w.U32LE(e[0] == 273 ? dataAt : e[2]);
    }
    w.U32LE(0);
    w.Append(strip);
    return w.bytes;
}

// The order-2 de Bruijn sequence over bytes: no pair of neighbours occurs twice, so the
// encoder emits exactly one code per byte and a length picks the code count.
std::vector<uint8_t> DeBruijnBytes()
{
    std::vector<uint8_t> sequence;
    std::vector<int> a(3 * 256, 0);
    std::function<void(int, int)> build = [&](int t, int p) {
        if (t > 2) {
            if (2 % p == 0) {
                for (int i = 1; i <= p; ++i) {
                    sequence.push_back(uint8_t(a[size_t(i)]));
                }
            }
            return;
        }
        a[size_t(t)] = a[size_t(t - p)];
        build(t + 1, p);
        for (int j = a[size_t(t - p)] + 1; j < 256; ++j) {
            a[size_t(t)] = j;
            build(t + 1, t);
        }
    };
    build(1, 1);
    return sequence;
}

// libtiff's decoding of a strip: tiffcp writes it out uncompressed, which ImageMagick then
// reads (ImageMagick alone refuses strips that shrank too well, such as long runs).
std::vector<uint8_t> LibtiffDecode(const ScratchDir& dir, const Bytes& strip, size_t length)
{
    std::vector<uint8_t> out;
    if (!WriteFile(dir / "lzw.tif", GreyTiff(strip, uint32_t(length))) ||
        oracle::RunCommand("tiffcp -c none " + oracle::Quote(dir / "lzw.tif") + " " + oracle::Quote(dir / "raw.tif") +
                           " 2>&1").status != 0) {
        return out;
    }
    for (const Rgb& c : oracle::ImageMagick(dir / "raw.tif").pixels) {
        out.push_back(c.r);
    }
    return out;
}

// libtiff stops once it has all of a strip's bytes, so it never looks at the end code. This
// decoder follows the TIFF 6.0 rules to the end and says whether the end code came, in its
// proper width, as the last code of the strip.
struct StrictLzw {
    std::vector<uint8_t> data;
    bool ended = false;
};

StrictLzw DecodeLzwStrictly(const Bytes& strip)
{
    StrictLzw out;
    std::vector<std::vector<uint8_t>> table;
    auto reset = [&]() {
        table.assign(258, {});
        for (int i = 0; i < 256; ++i) {
            table[size_t(i)] = {uint8_t(i)};
        }
    };
    reset();
    size_t bit = 0;
    int width = 9, previous = -1;
    while (bit + size_t(width) <= strip.size() * 8) {
        int code = 0;
        for (int i = 0; i < width; ++i, ++bit) {
            code = (code << 1) | ((strip[bit / 8] >> (7 - bit % 8)) & 1);
        }
        if (code == 256) {
            reset();
            width = 9;
            previous = -1;
            continue;
        }
        if (code == 257) {
            // Only the padding of the last byte may follow.
            out.ended = (strip.size() * 8 - bit) < 8;
            return out;
        }
        std::vector<uint8_t> entry;
        if (code < int(table.size()) && !(code >= 256 && code < 258)) {
            entry = table[size_t(code)];
        } else if (code == int(table.size()) && previous >= 0) {
            entry = table[size_t(previous)];
            entry.push_back(entry[0]);
        } else {
            return out;
        }
        if (previous >= 0) {
            std::vector<uint8_t> added = table[size_t(previous)];
            added.push_back(entry[0]);
            table.push_back(added);
        }
        out.data.insert(out.data.end(), entry.begin(), entry.end());
        previous = code;
        if (table.size() + 1 >= (size_t(1) << width) && width < 12) {
            ++width;
        }
    }
    return out;
}

} // namespace

TEST(ImageWriters, LzwStripsEndWithTheEndCodeInItsWidth)
{
    std::vector<uint8_t> unique = DeBruijnBytes();
    for (size_t length : {size_t(1), size_t(253), size_t(254), size_t(255), size_t(765), size_t(766), size_t(1789),
                          size_t(1790), size_t(3835), size_t(3836), size_t(3837), size_t(9000)}) {
        std::vector<uint8_t> data(unique.begin(), unique.begin() + std::ptrdiff_t(length));
        StrictLzw decoded = DecodeLzwStrictly(LzwEncode(data.data(), data.size()));
        EXPECT_TRUE(decoded.ended) << "length " << length;
        EXPECT_EQ(decoded.data, data) << "length " << length;
    }
}

TEST(ImageWriters, LzwAgreesWithLibtiffAtEveryCodeWidthChange)
{
    if (!oracle::HaveProgram("convert") || !oracle::HaveProgram("tiffcp")) {
        GTEST_SKIP() << "ImageMagick or libtiff's tools are not installed";
    }
    std::vector<uint8_t> unique = DeBruijnBytes();
    ASSERT_EQ(unique.size(), 65536u);
    ScratchDir dir;
    // Code counts on both sides of the widths 10, 11 and 12 and of the full table, for the last
    // data code and for the end code after it.
    for (size_t length : {size_t(1), size_t(2), size_t(253), size_t(254), size_t(255), size_t(765), size_t(766),
                          size_t(1789), size_t(1790), size_t(3835), size_t(3836), size_t(3837), size_t(9000)}) {
        std::vector<uint8_t> data(unique.begin(), unique.begin() + std::ptrdiff_t(length));
        EXPECT_EQ(LibtiffDecode(dir, LzwEncode(data.data(), data.size()), length), data) << "length " << length;
    }
    // Long runs build long strings, each a code that the decoder meets before it is complete.
    std::vector<uint8_t> runs(12000, 0);
    for (size_t i = 6000; i < runs.size(); ++i) {
        runs[i] = uint8_t(i / 1500);
    }
    EXPECT_EQ(LibtiffDecode(dir, LzwEncode(runs.data(), runs.size()), runs.size()), runs);
}

TEST(ImageWriters, PackBitsNeverUsesTheNoOperationByte)
{
    // -128 means "skip" to TIFF readers but "repeat 129 times" to IFF readers: it must never
    // appear as a control byte, whatever the run lengths.
    for (size_t run : {size_t(1), size_t(2), size_t(127), size_t(128), size_t(129), size_t(300)}) {
        Bytes data(run, 0x55);
        data.push_back(1);
        data.push_back(2);
        Bytes packed = PackBitsEncode(data.data(), data.size());
        size_t decoded = 0;
        for (size_t i = 0; i < packed.size();) {
            int8_t control = int8_t(packed[i]);
            ASSERT_NE(control, -128) << "run " << run;
            if (control >= 0) {
                decoded += size_t(control) + 1;
                i += size_t(control) + 2;
            } else {
                decoded += size_t(1 - control);
                i += 2;
            }
        }
        EXPECT_EQ(decoded, data.size()) << "run " << run;
    }
}

TEST(ImageWriters, ThreeDfLevelsReadBackThroughGlide)
{
#ifndef KELVO_HAVE_GLIDE3
    GTEST_SKIP() << "libglide3 is not installed";
#else
    std::vector<Picture> levels{Fixture(64, 64)};
    while (levels.back().width > 1) {
        levels.push_back(HalvePicture(levels.back()));
    }
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir / "a.3df", Encode3df(levels)));
    Gu3dfInfo info;
    std::memset(&info, 0, sizeof info);
    ASSERT_TRUE(gu3dfGetInfo((dir / "a.3df").c_str(), &info));
    EXPECT_EQ(info.header.width, 64u);
    EXPECT_EQ(info.header.height, 64u);
    EXPECT_EQ(info.header.format, GR_TEXFMT_RGB_565);
    std::vector<uint16_t> texels(info.mem_required / 2);
    info.data = texels.data();
    ASSERT_TRUE(gu3dfLoad((dir / "a.3df").c_str(), &info));
    ASSERT_EQ(texels.size(), size_t(64 * 64 + 32 * 32 + 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2 + 1));
    size_t at = 0;
    for (const Picture& level : levels) {
        for (int y = 0; y < level.height; ++y) {
            for (int x = 0; x < level.width; ++x, ++at) {
                const Rgb& c = level.At(x, y);
                uint16_t expected = uint16_t(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
                ASSERT_EQ(texels[at], expected) << "level " << level.width << " at " << x << "," << y;
            }
        }
    }
#endif
}
