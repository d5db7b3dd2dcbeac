// kelvo-tool decode, run as a program: the picture it writes against ImageMagick's decoding of
// the same file, its options, and its failures.
#include "picture.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using picture::Bytes;
using testing_support::BuildPath;
using testing_support::CommandResult;
using testing_support::HaveProgram;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

// The tool's error output is joined to its normal output so that the tests can compare messages.
// The arguments go through a shell, so callers put quotes around paths.
CommandResult Decode(const std::string& args)
{
    return RunCommand(BuildPath("kelvo-tool") + " decode " + args + " 2>&1");
}

// The samples of a binary PPM or PGM, after its three header lines.
std::string Samples(const std::string& file)
{
    // Moves past three line ends, as in "P6\n37 23\n255\n", and stops there, so a sample that
    // happens to equal a line feed does no harm. A file with fewer lines gives an empty string.
    size_t at = 0;
    for (int lines = 0; lines < 3 && at != std::string::npos; lines++) {
        at = file.find('\n', at);
        at = at == std::string::npos ? at : at + 1;
    }
    return at == std::string::npos ? "" : file.substr(at);
}

// A 3 x 2 TGA: red, green, blue over black, white, magenta (top row first).
Bytes SmallTga()
{
    Bytes b;
    // Image type 2 is plain true colour and the descriptor 0x20 puts the top row first. The loop
    // below stores each colour as blue, green, red, the order of a TGA pixel.
    b.u8(0).u8(0).u8(2).zeros(5).le16(0).le16(0).le16(3).le16(2).u8(24).u8(0x20);
    for (uint32_t c : {0xFF0000u, 0x00FF00u, 0x0000FFu, 0x000000u, 0xFFFFFFu, 0xFF00FFu}) {
        b.u8(c & 0xff).u8((c >> 8) & 0xff).u8(c >> 16);
    }
    return b;
}

TEST(DecodeTool, BadArgumentsNameThemselves)
{
    struct {
        const char* args;
        const char* words;
    } cases[] = {
        {"", "kelvo-tool: decode: needs IMAGE and OUT.ppm"},
        {"only.tga", "kelvo-tool: only.tga: needs OUT.ppm after IMAGE"},
        {"a.tga b.ppm c.ppm", "kelvo-tool: c.ppm: is one file too many"},
        {"a.tga b.ppm --depth 24", "kelvo-tool: 24: is not a texture depth (16 or 32)"},
        {"a.tga b.ppm --alpha 9", "kelvo-tool: 9: is not a number of alpha bits (0 to 8)"},
        {"a.tga b.ppm --key red", "kelvo-tool: red: is not a key colour (0xRRGGBB)"},
        {"a.tga b.ppm --what", "kelvo-tool: --what: is not an option of decode"},
        {"a.tga b.ppm --alpha-out", "kelvo-tool: --alpha-out: needs a value"},
    };
    // Status 2 stands for bad arguments and comes with the usage text; failures on files end with
    // 1. None of the named pictures exists, so the arguments must be judged before a file is
    // opened.
    for (auto& c : cases) {
        CommandResult r = Decode(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.output.find(c.words), 0u) << c.args << ": " << r.output;
        EXPECT_NE(r.output.find("usage: kelvo-tool decode"), std::string::npos) << c.args;
    }
}

TEST(DecodeTool, FailuresNameTheFileAndTheReason)
{
    ScratchDir dir;
    Bytes wide;
    // The width field holds 0x80000000, which must be reported as 2147483648 and not as a negative
    // number.
    wide.text("BM").le32(0).le32(0).le32(54).le32(40).le32(0x80000000u).le32(1).le16(1).le16(24).zeros(24).bytes({1, 2, 3, 0});
    Bytes tiff;
    // The directory has a single entry, tag 256 for the width, so nothing says how samples become
    // colours.
    tiff.text("II").le16(42).le32(8).le16(1).le16(256).le16(3).le32(1).le32(1).le32(0);
    struct {
        const char* name;
        std::string bytes;
        const char* shown;  // the file the line names
        const char* reason;
    } cases[] = {
        {"missing.tga", "", "missing.tga", "no such picture with a known extension"},
        {"broken.tga", std::string("\x00\x00\x02\x00\x00", 5), "broken.tga", "TGA: the file ends inside the header"},
        {"wide.bmp", wide.str(), "wide.bmp", "BMP: a picture of 2147483648 x 1 is larger than the 16384 x 16384 that is read"},
        {"cmyk.tif", tiff.str(), "cmyk.tif", "TIFF: the file does not say how its samples make colours"},
        {"fake.png", "", "fake.bmp", "BMP: not a BMP file"},  // the loader takes fake.bmp for fake.png
    };
    ASSERT_TRUE(WriteFile(dir / "fake.bmp", "GIF89a"));
    ASSERT_TRUE(WriteFile(dir / "out.ppm", "kept"));
    for (auto& c : cases) {
        // Empty bytes mean that the file is not written, which is how missing.tga and fake.png
        // stay absent.
        if (!c.bytes.empty()) {
            ASSERT_TRUE(WriteFile(dir / c.name, c.bytes));
        }
        CommandResult r = Decode("'" + (dir / c.name) + "' '" + (dir / "out.ppm") + "'");
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.output.find("kelvo-tool: " + (dir / c.shown) + ": " + c.reason), 0u) << r.output;
        // One line and no more: the usage text belongs to bad arguments, not to files that fail.
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
    // Five failed runs were pointed at this file, and its old contents must outlast them.
    EXPECT_EQ(ReadFile(dir / "out.ppm"), "kept");
}

TEST(DecodeTool, WriteFailuresNameTheirFileAndReplaceNothing)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir / "small.tga", SmallTga().str()));
    ASSERT_TRUE(WriteFile(dir / "out.ppm", "kept"));
    struct {
        std::string args;
        std::string named;
    } cases[] = {
        // A device that takes no bytes: the failure shows when the block is written.
        {"/dev/full", "/dev/full: "},
        // An alpha file that cannot be made: the colour file stays as it was.
        {"'" + (dir / "out.ppm") + "' --alpha-out '" + (dir / "no/such/alpha.pgm") + "'",
         dir / "no/such/alpha.pgm: "},
    };
    for (auto& c : cases) {
        CommandResult r = Decode("'" + (dir / "small.tga") + "' " + c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.output.find("kelvo-tool: " + c.named), 0u) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
    EXPECT_EQ(ReadFile(dir / "out.ppm"), "kept");
    // grep -c prints 0 when nothing matches but exits with 1, so the output is compared and not
    // the status.
    EXPECT_EQ(RunCommand("ls '" + dir.path() + "' | grep -c tmp").output, "0\n");
}

TEST(DecodeTool, WritesWhatImageMagickReads)
{
    if (!HaveProgram("convert")) {
        GTEST_SKIP() << "needs ImageMagick";
    }
    ScratchDir dir;
    std::string source = dir / "source.ppm";
    std::string ppm = "P6\n37 23\n255\n";
    // A row is 37 * 3 = 111 bytes, so the i / 111 term shifts each row by one more and
    // neighbouring rows differ.
    for (int i = 0; i < 37 * 23 * 3; i++) {
        ppm.push_back(static_cast<char>((i * 97 + i / 111) & 0xff));
    }
    ASSERT_TRUE(WriteFile(source, ppm));
    ASSERT_EQ(RunCommand("convert '" + source + "' -compress LZW '" + (dir / "pic.tif") + "'").status, 0);
    std::string oracle = RunCommand("convert '" + (dir / "pic.tif") + "' -depth 8 rgb:-").output;
    ASSERT_EQ(oracle.size(), 37u * 23 * 3);
    for (char& v : oracle) {
        // The reader turns the sample 1 into 0 and keeps the other values, so the reference is
        // changed in the same way before comparing.
        v = v == 1 ? 0 : v;  // the transfer step
    }
    CommandResult r = Decode("'" + (dir / "pic.tif") + "' '" + (dir / "out.ppm") + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string out = ReadFile(dir / "out.ppm");
    EXPECT_EQ(out.substr(0, 12), "P6\n37 23\n255");
    EXPECT_TRUE(Samples(out) == oracle);

    // At 16 bits without alpha each channel is the 5-6-5 value widened by repeating its bits.
    r = Decode("'" + (dir / "pic.tif") + "' '" + (dir / "out16.ppm") + "' --depth 16 --alpha 0");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string out16 = Samples(ReadFile(dir / "out16.ppm"));
    ASSERT_EQ(out16.size(), oracle.size());
    for (size_t i = 0; i < oracle.size(); i++) {
        unsigned v = static_cast<uint8_t>(oracle[i]);
        // Every third sample from index 1 is green and keeps 6 bits, the others 5. The value 200
        // becomes 200 | 3 = 203 as green and 200 | 6 = 206 as red or blue.
        unsigned want = i % 3 == 1 ? ((v >> 2) << 2) | (v >> 6) : ((v >> 3) << 3) | (v >> 5);
        ASSERT_EQ(static_cast<uint8_t>(out16[i]), want) << i;
    }
}

TEST(DecodeTool, WritesDevicesInPlace)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir / "small.tga", SmallTga().str()));
    CommandResult r = Decode("'" + (dir / "small.tga") + "' /dev/null");
    EXPECT_EQ(r.status, 0) << r.output;
    // The device must still be a device, not a file renamed over it, and no temporary file may
    // have been left beside it.
    EXPECT_EQ(RunCommand("test -c /dev/null && ! ls /dev/null.tmp* 2>/dev/null").status, 0);
}

TEST(DecodeTool, KeyAndAlpha)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir / "small.tga", SmallTga().str()));
    CommandResult r = Decode("'" + (dir / "small.tga") + "' '" + (dir / "out.ppm") + "' --key 0xFF00FF --alpha-out '" +
                             (dir / "alpha.pgm") + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string colours = Samples(ReadFile(dir / "out.ppm"));
    std::string alpha = Samples(ReadFile(dir / "alpha.pgm"));
    // Magenta, the last pixel, is the key: it turns black and its alpha becomes 0, while the real
    // black pixel keeps alpha 255. The lengths are given because of the zero bytes.
    EXPECT_EQ(colours, std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\x00\x00\x00", 18));
    EXPECT_EQ(alpha, std::string("\xFF\xFF\xFF\xFF\xFF\x00", 6));
}

TEST(DecodeTool, LevelsOfA3dfFile)
{
    ScratchDir dir;
    Bytes file = Bytes().text("3df v1.1\nargb1555\nlod range: 1 8\naspect ratio: 2 1\n");
    // The sizes are 4 x 8, 2 x 4 and 1 x 2; the next halving makes w 0 and ends the loop, so the
    // file holds three levels.
    for (int w = 4, h = 8; w >= 1 && h >= 1; w /= 2, h /= 2) {
        for (int i = 0; i < w * h; i++) {
            // 0x801F is the alpha bit and a full 5-bit blue, which decodes to 31 << 3 = 0xF8.
            file.be16(0x801F);
        }
    }
    ASSERT_TRUE(WriteFile(dir / "tex.3df", file.str()));
    CommandResult r = Decode("'" + (dir / "tex.3df") + "' '" + (dir / "out.ppm") + "' --levels");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFile(dir / "out.ppm").substr(0, 8), "P6\n4 8\n2");
    const char* sizes[] = {"4 8", "2 4", "1 2"};
    for (int level = 0; level < 3; level++) {
        // Besides out.ppm the option writes one numbered file per level, from out-0.ppm for the
        // largest to out-2.ppm.
        std::string level_file = ReadFile(dir / ("out-" + std::to_string(level) + ".ppm"));
        EXPECT_EQ(level_file.substr(3, 3), sizes[level]) << level;
        EXPECT_EQ(static_cast<uint8_t>(Samples(level_file)[2]), 0xF8) << level;
    }
    EXPECT_EQ(ReadFile(dir / "out-3.ppm"), "");
}

} // namespace
