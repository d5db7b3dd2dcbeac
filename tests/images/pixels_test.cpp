// The steps between a decoded picture and a texture surface: pixel conversion with the key,
// alpha maps, row flipping and palette expansion.
#include "images/images_local.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct Format {
    const char* name;
    uint32_t bits, r, g, b, a;
};

const Format RGB565 = {"5-6-5", 16, 0xF800, 0x07E0, 0x001F, 0};
const Format ARGB1555 = {"1-5-5-5", 16, 0x7C00, 0x03E0, 0x001F, 0x8000};
const Format ARGB4444 = {"4-4-4-4", 16, 0x0F00, 0x00F0, 0x000F, 0xF000};
const Format ARGB8888 = {"8-8-8-8", 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
const Format RGB332 = {"3-3-2", 8, 0xE0, 0x1C, 0x03, 0};
const Format RGB888 = {"8-8-8 in three bytes", 24, 0xFF0000, 0xFF00, 0xFF, 0};

// A surface of w x h pixels, pre-filled with 0xAB so that unwritten pixels show.
struct Surface {
    std::vector<uint8_t> bytes;
    PixelTarget target;
    Surface(const Format& f, uint32_t w, uint32_t h)
    {
        int32_t pitch = static_cast<int32_t>(w * ((f.bits + 7) / 8) + 3);  // a pitch wider than the row
        bytes.assign(static_cast<size_t>(pitch) * h, 0xAB);
        target = PixelTarget{bytes.data(), pitch, w, h, f.bits, f.r, f.g, f.b, f.a};
    }
    uint32_t At(uint32_t x, uint32_t y) const
    {
        uint32_t v = 0;
        size_t n = (target.bitCount + 7) / 8;
        std::memcpy(&v, bytes.data() + static_cast<size_t>(y) * target.pitch + x * n, n);
        return v;
    }
};

// A one-row RgbImage of the given 0xRRGGBB colours.
std::vector<uint8_t> Row(const std::vector<uint32_t>& colours)
{
    std::vector<uint8_t> rgb;
    for (uint32_t c : colours) {
        rgb.push_back(static_cast<uint8_t>(c));
        rgb.push_back(static_cast<uint8_t>(c >> 8));
        rgb.push_back(static_cast<uint8_t>(c >> 16));
    }
    return rgb;
}

TEST(ConvertRgbToPixels, QuantisesThenKeys)
{
    struct {
        const Format* format;
        uint32_t colour;
        uint32_t key;
        uint32_t want;
    } cases[] = {
        {&RGB565, 0xFF00FF, 0xFF00FF, 0},           // the key itself
        {&RGB565, 0xF800F8, 0xFF00FF, 0},           // a colour that quantises onto the key
        {&RGB565, 0xF000F8, 0xFF00FF, 0xF01F},      // one that does not
        {&RGB565, 0x070307, 0x000000, 0},           // red, blue below 8 and green below 4 with key 0
        {&RGB565, 0x070407, 0x000000, 0x0020},
        {&RGB565, 0x123456, COLOR_KEY_NONE, 0x11AA},  // no key: every pixel kept
        {&ARGB1555, 0xFFFFFF, COLOR_KEY_NONE, 0xFFFF}, // opaque: the whole alpha mask
        {&ARGB1555, 0x000000, 0x000000, 0},
        {&ARGB1555, 0x080000, 0x000000, 0x8400},
        {&ARGB4444, 0x102030, 0xFFFFFF, 0xF123},
        {&ARGB8888, 0x102030, 0xFF000000, 0xFF102030},
        {&ARGB8888, 0x102030, 0x102030, 0},
        {&RGB332, 0xFFFFFF, 0x4000000, 0xFF},
        {&RGB332, 0x204080, COLOR_KEY_NONE, 0x2A},
        {&RGB888, 0x102030, COLOR_KEY_NONE, 0x102030},
    };
    for (auto& c : cases) {
        Surface s(*c.format, 1, 1);
        std::vector<uint8_t> rgb = Row({c.colour});
        ConvertRgbToPixels(rgb.data(), 1, 1, &s.target, c.key);
        EXPECT_EQ(s.At(0, 0), c.want) << c.format->name << " colour " << std::hex << c.colour << " key " << c.key;
    }
}

TEST(ConvertRgbToPixels, RowsLandInOrderAndTheRestIsLeft)
{
    // A 2 x 2 picture in a 4 x 3 surface: image row y goes to surface row y.
    Surface s(ARGB8888, 4, 3);
    std::vector<uint8_t> rgb = Row({0x010203, 0x040506, 0x070809, 0x0A0B0C});
    ConvertRgbToPixels(rgb.data(), 2, 2, &s.target, COLOR_KEY_NONE);
    EXPECT_EQ(s.At(0, 0), 0xFF010203u);
    EXPECT_EQ(s.At(1, 0), 0xFF040506u);
    EXPECT_EQ(s.At(0, 1), 0xFF070809u);
    EXPECT_EQ(s.At(1, 1), 0xFF0A0B0Cu);
    for (uint32_t y = 0; y < 3; y++) {
        for (uint32_t x = 0; x < 4; x++) {
            if (x >= 2 || y >= 2) {
                EXPECT_EQ(s.At(x, y), 0xABABABABu) << x << "," << y;
            }
        }
    }
    // A picture larger than the surface is cut to it.
    Surface small(RGB565, 1, 1);
    ConvertRgbToPixels(rgb.data(), 2, 2, &small.target, COLOR_KEY_NONE);
    EXPECT_EQ(small.At(0, 0), 0x0000u | (0x01 >> 3) << 11 | (0x02 >> 2) << 5 | (0x03 >> 3));
    EXPECT_EQ(small.bytes[2], 0xAB);
}

TEST(ConvertRowToPixels, MatchesItsReferenceInEveryFormat)
{
    // Rows of every width up to 40 (so that each pixel is once the last, and steps of several
    // pixels meet every remainder), of random colours, the key among them, into a buffer with a
    // guard after the row.
    std::vector<uint8_t> row;
    uint32_t seed = 12345;
    for (int i = 0; i < 40 * 4; i++) {
        seed = seed * 1103515245 + 12345;
        row.push_back(static_cast<uint8_t>(seed >> 16));
    }
    for (int k : {2, 9, 30}) {  // these pixels are 0x102030
        row[k * 3] = 0x30, row[k * 3 + 1] = 0x20, row[k * 3 + 2] = 0x10;
    }
    for (const Format* f : {&RGB565, &ARGB1555, &ARGB4444, &ARGB8888, &RGB332, &RGB888}) {
        for (uint32_t alpha : {0u, f->a}) {
            PixelTarget t = {nullptr, 0, 40, 1, f->bits, f->r, f->g, f->b, alpha};
            for (uint32_t key : {COLOR_KEY_NONE, 0x102030u}) {
                PixelConversion c;
                MakePixelConversion(&t, key, row.data(), static_cast<uint32_t>(row.size() / 4), &c);
                for (int32_t channels : {3, 1, 4}) {
                    for (uint32_t width = 1; width <= 40; width++) {
                        std::vector<uint8_t> fast(40 * 4 + 4, 0xAB), plain(40 * 4 + 4, 0xAB);
                        ConvertRowToPixels(&c, row.data(), channels, width, fast.data());
                        ConvertRowToPixelsReference(&c, row.data(), channels, width, plain.data());
                        EXPECT_EQ(fast, plain) << f->name << " alpha " << alpha << " key " << key
                                               << " channels " << channels << " width " << width;
                    }
                }
            }
        }
    }
    // The 32-bit path keys and keeps alpha as the tables do.
    PixelTarget t = {nullptr, 0, 3, 1, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    PixelConversion c;
    MakePixelConversion(&t, 0x102030, nullptr, 0, &c);
    uint32_t out[3];
    ConvertRowToPixels(&c, row.data() + 3, 3, 3, reinterpret_cast<uint8_t*>(out));
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(out[2], 0xFF000000u | (row[11] << 16) | (row[10] << 8) | row[9]);
}

TEST(ConvertImageToPixels, AlphaOfThePictureWhereTheFormatHasAlphaBits)
{
    // Blue, green, red, alpha: a half-transparent red, an opaque key colour, a clear white.
    std::vector<uint8_t> picture = {0, 0, 255, 0x80, 0x30, 0x20, 0x10, 0xFF, 255, 255, 255, 0};
    struct {
        const Format* format;
        uint32_t want[3];
    } cases[] = {
        {&ARGB4444, {0x8F00, 0, 0x0FFF}},
        {&ARGB1555, {0xFC00, 0, 0x7FFF}},
        {&ARGB8888, {0x80FF0000, 0, 0x00FFFFFF}},
        {&RGB565, {0xF800, 0, 0xFFFF}},  // no alpha bits: the colours alone
    };
    for (auto& tc : cases) {
        Surface s(*tc.format, 3, 1);
        ConvertImageToPixels(picture.data(), 4, 3, 1, &s.target, 0x102030);
        for (uint32_t x = 0; x < 3; x++) {
            EXPECT_EQ(s.At(x, 0), tc.want[x]) << tc.format->name << " pixel " << x;
        }
    }
}

TEST(RowSteps, MatchTheirByteLoops)
{
    // Every byte value at every position of the 8-byte steps, in rows of every length up to
    // 40 bytes; the byte after each row must stay as it was.
    std::vector<uint8_t> source;
    for (int i = 0; i < 256 + 40; i++) {
        source.push_back(static_cast<uint8_t>(i % 7 == 0 ? 1 : (i * 37) & 0xff));
    }
    for (size_t start = 0; start < 256; start++) {
        for (size_t count : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{23}, size_t{40}}) {
            std::vector<uint8_t> cleared(source.begin() + start, source.begin() + start + count);
            cleared.push_back(1);
            std::vector<uint8_t> plain = cleared;
            ClearOnes(cleared.data(), count);
            for (size_t i = 0; i < count; i++) {
                plain[i] = plain[i] == 1 ? 0 : plain[i];
            }
            ASSERT_EQ(cleared, plain) << start << " " << count;
        }
    }
    for (uint32_t samples : {1u, 3u}) {
        for (size_t pixels = 1; pixels <= 40; pixels++) {
            std::vector<uint8_t> undone(source.begin(), source.begin() + static_cast<long>(pixels * samples));
            undone.push_back(0xAB);
            std::vector<uint8_t> plain = undone;
            UndoDifferencing(undone.data(), pixels, samples);
            for (size_t i = samples; i < pixels * samples; i++) {
                plain[i] = static_cast<uint8_t>(plain[i] + plain[i - samples]);
            }
            ASSERT_EQ(undone, plain) << samples << " " << pixels;
        }
    }
    for (size_t pixels = 1; pixels <= 40; pixels++) {
        std::vector<uint8_t> swapped(pixels * 3 + 1, 0xAB);
        RgbToBgr(source.data(), pixels, swapped.data());
        for (size_t x = 0; x < pixels; x++) {
            EXPECT_EQ(swapped[x * 3], source[x * 3 + 2]);
            EXPECT_EQ(swapped[x * 3 + 1], source[x * 3 + 1]);
            EXPECT_EQ(swapped[x * 3 + 2], source[x * 3]);
        }
        EXPECT_EQ(swapped[pixels * 3], 0xAB) << pixels;
    }
}

TEST(MergeAlphaPixels, ReplacesOnlyTheAlphaBits)
{
    Surface s(ARGB4444, 3, 1);
    std::vector<uint8_t> rgb = Row({0x000000, 0xFFFFFF, 0x808080});
    ConvertRgbToPixels(rgb.data(), 3, 1, &s.target, 0x000000);  // the first pixel keyed
    uint8_t alpha[3] = {0xFF, 0x80, 0x0F};
    MergeAlphaPixels(alpha, 3, 1, &s.target);
    EXPECT_EQ(s.At(0, 0), 0xF000u);  // a keyed pixel keeps its zero colour
    EXPECT_EQ(s.At(1, 0), 0x8FFFu);
    EXPECT_EQ(s.At(2, 0), 0x0888u);
    // Without an alpha mask nothing changes.
    Surface opaque(RGB565, 1, 1);
    ConvertRgbToPixels(rgb.data() + 3, 1, 1, &opaque.target, COLOR_KEY_NONE);
    MergeAlphaPixels(alpha, 1, 1, &opaque.target);
    EXPECT_EQ(opaque.At(0, 0), 0xFFFFu);
}

TEST(FlipRows, ReversesRowOrder)
{
    struct {
        int bits, width, height;
    } cases[] = {{24, 3, 5}, {8, 7, 4}, {24, 600, 3}, {8, 2, 1}};
    for (auto& c : cases) {
        size_t row = static_cast<size_t>(c.width) * (c.bits / 8);
        std::vector<uint8_t> buffer(row * c.height);
        for (size_t i = 0; i < buffer.size(); i++) {
            buffer[i] = static_cast<uint8_t>(i * 7 + i / row);
        }
        std::vector<uint8_t> flipped = buffer;
        FlipRows(c.bits, c.width, c.height, flipped.data());
        for (int y = 0; y < c.height; y++) {
            EXPECT_EQ(0, std::memcmp(flipped.data() + y * row, buffer.data() + (c.height - 1 - y) * row, row))
                << c.bits << " " << c.width << "x" << c.height << " row " << y;
        }
    }
}

TEST(ExpandPalettedToRgb, TakesBlueGreenRedOfEachEntry)
{
    std::vector<uint8_t> table(256 * 4, 0);
    for (int i = 0; i < 256; i++) {
        table[i * 4] = static_cast<uint8_t>(i);
        table[i * 4 + 1] = static_cast<uint8_t>(255 - i);
        table[i * 4 + 2] = static_cast<uint8_t>(i / 2);
        table[i * 4 + 3] = 0x99;
    }
    uint8_t indices[4] = {0, 1, 200, 255};
    uint8_t* rgb = ExpandPalettedToRgb(2, 2, table.data(), indices);
    ASSERT_NE(rgb, nullptr);
    std::vector<uint8_t> got(rgb, rgb + 12);
    EXPECT_EQ(got, (std::vector<uint8_t>{0, 255, 0, 1, 254, 0, 200, 55, 100, 255, 0, 127}));
    MemFree(rgb);
}

} // namespace
