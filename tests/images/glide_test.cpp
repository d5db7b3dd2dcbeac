// 3DF files written by the Glide texture library (libglide3's txWrite, which needs no 3Dfx
// hardware), read by our 3DF decoder: the level sizes it plans and the texels of every level.
#include "images/images.h"

#include "picture.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

// The library's texture record, laid out as its documented header lays it out.
struct GlideTextureInfo {
    // The library reads and writes this record through a pointer, so the order and size of the
    // fields must not change.
    uint32_t width, height;
    int32_t smallLod, largeLod;
    int32_t aspect;
    uint32_t format;
    uint8_t table[1024];
    void* data;
    uint32_t memRequired;
};

// The functions are reached through dlsym, so the compiler cannot check these signatures against
// the library.
typedef size_t (*InitInfoFunction)(GlideTextureInfo*, uint32_t, int*, int*, int, uint32_t);
typedef int (*ConvertFunction)(GlideTextureInfo*, uint32_t, int, int, const void*, uint32_t, const void*);
typedef int (*WriteFunction)(GlideTextureInfo*, std::FILE*, uint32_t);

constexpr uint32_t FORMAT_ARGB_8888 = 0x12;
constexpr uint32_t WRITE_3DF = 0;

// A pointer stays null when the library or that symbol is not found, and the test checks the three
// functions before calling them.
struct Glide {
    void* library = nullptr;
    InitInfoFunction init = nullptr;
    ConvertFunction convert = nullptr;
    WriteFunction write = nullptr;
};

Glide OpenGlide()
{
    Glide g;
    for (const char* name : {"libglide3.so.3", "/usr/lib/libglide3.so.3"}) {
        // The bare name goes through the loader's search path, the second is a fixed place.
        // RTLD_NOW makes unresolved symbols fail here and not in the middle of a test.
        if ((g.library = dlopen(name, RTLD_NOW | RTLD_LOCAL))) {
            break;
        }
    }
    if (g.library) {
        g.init = reinterpret_cast<InitInfoFunction>(dlsym(g.library, "txInit3dfInfo"));
        g.convert = reinterpret_cast<ConvertFunction>(dlsym(g.library, "txConvert"));
        g.write = reinterpret_cast<WriteFunction>(dlsym(g.library, "txWrite"));
    }
    return g;
}

struct GlideFormat {
    const char* name;
    uint32_t format;
    // Bits kept per colour channel, used for the exact values of level 0 and the tolerance of
    // level 1.
    int r, g, b;
};

const GlideFormat FORMATS[] = {
    {"rgb565", 0xa, 5, 6, 5},
    {"argb1555", 0xb, 5, 5, 5},
    {"argb4444", 0xc, 4, 4, 4},
    {"rgb332", 0x0, 3, 3, 2},
};

// Opaque, with a different mix of x and y in each channel, so that swapped channels or axes show
// up. At (1, 2) red is 43, green 59 and blue 33, giving 0xff2b3b21.
uint32_t SourceColor(int x, int y)
{
    return 0xff000000u | (static_cast<uint32_t>(x * 37 + y * 3) & 0xff) << 16 |
           (static_cast<uint32_t>(y * 29 + x) & 0xff) << 8 | (static_cast<uint32_t>((x ^ y) * 11) & 0xff);
}

uint32_t Quantise(uint32_t c, const GlideFormat& f)
{
    // Clears the low bits and does not round or repeat the high ones: at 5 bits 43 becomes 40, at
    // 6 bits 59 becomes 56. Alpha is dropped from the result.
    auto q = [](uint32_t v, int bits) { return (v >> (8 - bits)) << (8 - bits); };
    return q((c >> 16) & 0xff, f.r) << 16 | q((c >> 8) & 0xff, f.g) << 8 | q(c & 0xff, f.b);
}

// Returns the bytes of the finished file, or an empty string when the conversion, the opening or
// the writing fails.
std::string Write3df(const Glide& glide, const GlideFormat& f, int width, int height)
{
    std::vector<uint32_t> source(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            source[static_cast<size_t>(y) * width + x] = SourceColor(x, y);
        }
    }
    GlideTextureInfo info{};
    // Copies, because init takes pointers it could write through, while convert below needs the
    // size of the source.
    int w = width, h = height;
    size_t bytes = glide.init(&info, f.format, &w, &h, -1, 0);
    std::vector<uint8_t> texels(bytes);
    // The buffer can only be attached after init has returned the byte count, and has to be in
    // place before convert runs.
    info.data = texels.data();
    if (!glide.convert(&info, FORMAT_ARGB_8888, width, height, source.data(), 0, nullptr)) {
        return "";
    }
    testing_support::ScratchDir dir;
    std::string path = dir / "texture.3df";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    // The write is skipped when the file did not open, which leaves ok at zero.
    int ok = out && glide.write(&info, out, WRITE_3DF);
    if (out) {
        // Closing flushes the buffered bytes, so it has to come before the file is read back by
        // its path.
        std::fclose(out);
    }
    return ok ? testing_support::ReadFile(path) : "";
}

TEST(GlideFiles, LevelsAndTexels)
{
    Glide glide = OpenGlide();
    if (!glide.init || !glide.convert || !glide.write) {
        // The library is optional on a test machine, so its absence skips the test and does not
        // fail it.
        GTEST_SKIP() << "libglide3 with its texture writer is not installed";
    }
    struct {
        int width, height;
        // Each level halves both sides, and the chain ends as soon as one side reaches 1: 64 x 32
        // stops at 2 x 1 and 8 x 64 at 1 x 8.
        std::vector<std::pair<int, int>> levels;
    } sizes[] = {
        {16, 16, {{16, 16}, {8, 8}, {4, 4}, {2, 2}, {1, 1}}},
        {64, 32, {{64, 32}, {32, 16}, {16, 8}, {8, 4}, {4, 2}, {2, 1}}},
        {8, 64, {{8, 64}, {4, 32}, {2, 16}, {1, 8}}},
    };
    for (const GlideFormat& f : FORMATS) {
        for (auto& size : sizes) {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
            std::string file = Write3df(glide, f, size.width, size.height);
            ASSERT_FALSE(file.empty());
            const uint8_t* data = reinterpret_cast<const uint8_t*>(file.data());
            // Comes before the parse, so the file is handed over even if a later check fails.
            picture::SaveSeed("3df", data, file.size());
            Header3df header;
            ASSERT_EQ(Parse3dfHeader(data, file.size(), &ANY_IMAGE_SIZE, &header), 1);
            Level3df levels[9];
            int count = Plan3dfLevels(&header, file.size(), 1, 9, levels);
            std::vector<std::pair<int, int>> got;
            for (int i = 0; i < count; i++) {
                got.emplace_back(levels[i].width, levels[i].height);
            }
            EXPECT_EQ(got, size.levels);
            // The comparison above lets the test go on after a mismatch, so this stops it before
            // levels[0] and levels[1] are read unfilled.
            ASSERT_GE(count, 2);

            // Level 0 is the source in the file's channel widths; level 1 its 2 x 2 averages,
            // within one step of the narrowest channel.
            std::vector<uint8_t> rgb(static_cast<size_t>(size.width) * size.height * 3);
            // The buffer is sized for level 0 and used again for the smaller level 1, so level 0
            // must be fully compared before the second decode overwrites it.
            ASSERT_EQ(Decode3dfLevel(data, file.size(), &header, &levels[0], rgb.data()), 1);
            DecodedImage d0{rgb.data(), size.width, size.height, false};
            picture::Rgb level0 = picture::FromDecoded(d0);
            for (int y = 0; y < size.height; y++) {
                for (int x = 0; x < size.width; x++) {
                    ASSERT_EQ(picture::At(level0, x, y), Quantise(SourceColor(x, y), f)) << x << "," << y;
                }
            }
            ASSERT_EQ(Decode3dfLevel(data, file.size(), &header, &levels[1], rgb.data()), 1);
            DecodedImage d1{rgb.data(), levels[1].width, levels[1].height, false};
            picture::Rgb level1 = picture::FromDecoded(d1);
            // One step of the channel with the fewest bits, applied to all three: 8 for rgb565, 16
            // for argb4444 and 64 for rgb332, whose blue has two bits.
            int step = 256 >> std::min(f.r, std::min(f.g, f.b));
            for (int y = 0; y < levels[1].height; y++) {
                for (int x = 0; x < levels[1].width; x++) {
                    uint32_t got1 = picture::At(level1, x, y);
                    for (int shift : {16, 8, 0}) {
                        int sum = 0;
                        for (int k = 0; k < 4; k++) {
                            // k runs over the block as (0,0), (1,0), (0,1), (1,1). For red at
                            // level 1 pixel (0, 0) the sources are 0, 37, 3 and 40, averaging 20,
                            // so rgb565 accepts 12 to 28.
                            sum += (SourceColor(2 * x + k % 2, 2 * y + k / 2) >> shift) & 0xff;
                        }
                        EXPECT_NEAR(static_cast<int>((got1 >> shift) & 0xff), sum / 4, step) << x << "," << y;
                    }
                }
            }
        }
    }
}

} // namespace
