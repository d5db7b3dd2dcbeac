// Bitmap fonts: the metrics reader, loading, screen quads and the glyph copy into textures.
#include "game/game_fixture.h"

#include <cmath>
#include <filesystem>

using game_testing::GameTest;
using game_testing::GLYPH_HEIGHT;
using game_testing::TestGlyphWidth;

namespace {

TEST(FontMetricsReader, ReadsFieldsLittleEndianAndLeavesWhatAShortFileLacks)
{
    FontMetrics source = game_testing::TestMetrics();
    source.glyphs[95].vTop = 0.75f;
    const std::string bytes = game_testing::MetricsBytes(source);
    struct Case {
        size_t size;
        int32_t height;         // expected
        int32_t glyph0Width;    // expected
        float lastVTop;         // expected
    };
    // A metrics record pre-filled with marks shows which fields a short file left alone.
    const Case cases[] = {
        {0, -7, -7, -7.0f},
        {6, -7, -7, -7.0f},            // inside the height field: it keeps its mark
        {8, GLYPH_HEIGHT, -7, -7.0f},
        {8 + 12, GLYPH_HEIGHT, TestGlyphWidth(32), -7.0f},
        {2695, GLYPH_HEIGHT, TestGlyphWidth(32), -7.0f},
        {2696, GLYPH_HEIGHT, TestGlyphWidth(32), 0.75f},
        {5000, GLYPH_HEIGHT, TestGlyphWidth(32), 0.75f},
    };
    std::string padded = bytes + std::string(5000 - bytes.size(), '\x55');
    for (const Case& c : cases) {
        FontMetrics m;
        m.height = -7;
        for (GlyphMetrics& g : m.glyphs) {
            g = GlyphMetrics{-7, -7, -7, -7.0f, -7.0f, -7.0f, -7.0f};
        }
        size_t taken = ReadFontMetrics(reinterpret_cast<const uint8_t*>(padded.data()), c.size, &m);
        EXPECT_EQ(taken, c.size < 2696 ? c.size : 2696) << c.size;
        EXPECT_EQ(m.height, c.height) << c.size;
        EXPECT_EQ(m.glyphs[0].width, c.glyph0Width) << c.size;
        EXPECT_EQ(m.glyphs[95].vTop, c.lastVTop) << c.size;
    }
}

TEST_F(GameTest, LoadFontsNeedsEveryMetricsFileAndPicture)
{
    ASSERT_TRUE(StartRender(64, 32));
    WriteFonts();
    for (const char* missing : {"font0.dat", "font2.bmp", "font3.dat"}) {
        std::string path = data_ / missing;
        std::string keep = testing_support::ReadFile(path);
        std::filesystem::remove(path);
        EXPECT_EQ(LoadFonts(), 0) << missing;
        EXPECT_EQ(FontsLoaded(), 0) << missing;
        FreeFonts();
        WriteData(missing, keep);
    }
    ASSERT_EQ(LoadFonts(), 1);
    EXPECT_EQ(LoadFonts(), 1);  // already loaded
    EXPECT_EQ(FontHeight(2), GLYPH_HEIGHT);
    EXPECT_EQ(TextWidth("AB", 1), TestGlyphWidth('A') + TestGlyphWidth('B'));
    // Codes without a glyph take no room.
    EXPECT_EQ(TextWidth("A\x01\xC8" "B", 1), TestGlyphWidth('A') + TestGlyphWidth('B'));
    FreeFonts();
    EXPECT_EQ(FontsLoaded(), 0);
}

// Draws text with DrawTextQuads inside a scene on a black back buffer.
class TextQuadsTest : public GameTest {
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        ASSERT_TRUE(StartRender(160, 32));
        WriteFonts();
        ASSERT_EQ(LoadFonts(), 1);
        FillBackBuffer(0);
    }

    int Draw(const char* text, int x, int y, int limit)
    {
        EXPECT_EQ(BeginScene(), 1);
        int drawn = DrawTextQuads(text, x, y, 0.001f, limit, 0xFFFFFF, 1);
        EXPECT_EQ(EndScene(), 1);
        return drawn;
    }

    // The glyph columns lit in one screen row from x on.
    int LitColumns(int row)
    {
        int lit = 0;
        std::vector<uint32_t> pixels = ReadBackBuffer();
        for (int x = 0; x < 160; x++) {
            lit += pixels[size_t(row) * 160 + size_t(x)] != 0;
        }
        return lit;
    }
};

TEST_F(TextQuadsTest, GlyphsStandUprightAboveTheLineAndAdvanceByTheirWidths)
{
    EXPECT_EQ(Draw("AB", 10, 20, 1000), 2);
    const int wa = TestGlyphWidth('A'), wb = TestGlyphWidth('B');
    // Rows 12 to 19: the glyph's top row (red) at y - height, the body down to the line.
    EXPECT_EQ(Pixel(10, 12), game_testing::TOP_COLOUR);
    EXPECT_EQ(Pixel(10, 19), game_testing::BODY_COLOUR);
    EXPECT_EQ(Pixel(10 + wa + wb - 1, 15), game_testing::BODY_COLOUR);
    EXPECT_EQ(Pixel(10 + wa + wb, 15), 0u);
    EXPECT_EQ(Pixel(9, 15), 0u);
    EXPECT_EQ(Pixel(10, 11), 0u);
    EXPECT_EQ(Pixel(10, 20), 0u);
}

TEST_F(TextQuadsTest, WidthLimitStopsBeforeTheFirstCharacterThatDoesNotFit)
{
    const char* text = "Demo";
    const int full = TextWidth(text, 1);
    struct Case {
        int limit;
        int drawn;
    };
    const Case cases[] = {{full, 4}, {full - 1, 3}, {TestGlyphWidth('D'), 1}, {TestGlyphWidth('D') - 1, 0}, {0, 0}};
    for (const Case& c : cases) {
        FillBackBuffer(0);
        EXPECT_EQ(Draw(text, 0, 20, c.limit), c.drawn) << c.limit;
        int width = 0;
        for (int i = 0; i < c.drawn; i++) {
            width += TestGlyphWidth(text[i]);
        }
        EXPECT_EQ(LitColumns(16), width) << c.limit;
    }
}

TEST_F(TextQuadsTest, LongTextsAreDrawnInBatchesAndCutAt256Characters)
{
    // 25 characters cross two batch boundaries; every glyph must show.
    std::string text = "abcdefghijklmnopqrstuvwxy";
    ASSERT_EQ(Draw(text.c_str(), 0, 20, 1000), 25);
    EXPECT_EQ(LitColumns(16), TextWidth(text.c_str(), 1));
    // 300 spaces' worth of glyphs: only 256 are drawn (the width limit never bites).
    std::string longText(300, '!');
    EXPECT_EQ(Draw(longText.c_str(), -10000, 20, 1 << 30), 256);
    EXPECT_EQ(Draw("", 0, 20, 1000), 0);
}

TEST_F(TextQuadsTest, FiltersReturnToTheSettingsEvenWhenNothingFits)
{
    Settings.texturemagfilter = D3DFILTER_LINEAR;
    Settings.textureminfilter = D3DFILTER_LINEAR;
    ASSERT_EQ(SetRenderState(D3DRENDERSTATE_TEXTUREMAG, D3DFILTER_LINEAR), 1);
    ASSERT_EQ(SetRenderState(D3DRENDERSTATE_TEXTUREMIN, D3DFILTER_LINEAR), 1);
    for (int limit : {0, 1000}) {
        Draw("AB", 0, 20, limit);
        EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_TEXTUREMAG), uint32_t(D3DFILTER_LINEAR)) << limit;
        EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_TEXTUREMIN), uint32_t(D3DFILTER_LINEAR)) << limit;
    }
}

// DrawTextToTexture into a 32-bit texture painted blue.
class TextToTextureTest : public GameTest {
protected:
    static constexpr int W = 32, H = 32;
    static constexpr uint32_t BLUE = 0xFF0000FF;

    void SetUp() override
    {
        GameTest::SetUp();
        ASSERT_TRUE(StartRender(32, 32));
        WriteFonts();
        ASSERT_EQ(LoadFonts(), 1);
        slot = SolidTexture(W, H, BLUE & 0xFFFFFF);
        ASSERT_GE(slot, 0);
    }

    // The texel at column x of surface row r as 0xAARRGGBB.
    uint32_t Texel(int x, int r)
    {
        DDSURFACEDESC desc = {};
        desc.dwSize = sizeof desc;
        EXPECT_EQ(LockTextureLevel(slot, 0, &desc), 1);
        uint32_t v = 0;
        if (x >= 0 && x < int(desc.dwWidth) && r >= 0 && r < int(desc.dwHeight)) {
            std::memcpy(&v, static_cast<uint8_t*>(desc.lpSurface) + size_t(r) * size_t(desc.lPitch) + size_t(x) * 4, 4);
        }
        UnlockTextureLevel(slot, 0);
        return v;
    }

    int CountTexels(uint32_t value)
    {
        int n = 0;
        for (int r = 0; r < H; r++) {
            for (int x = 0; x < W; x++) {
                n += Texel(x, r) == value;
            }
        }
        return n;
    }

    int slot = -1;
};

TEST_F(TextToTextureTest, GlyphRowsLandFromRowHeightMinusYAndKeyedPixelsStay)
{
    const int wa = TestGlyphWidth('A');
    ASSERT_EQ(DrawTextToTexture(slot, 0, "A", 3, 20, 100, 0, 0), 1);
    // The copy starts at surface row H - y with the glyph row the picture holds there and
    // runs up the surface rows, so the cell fills rows 12 to 19 of columns 3 .. 3 + wa - 1.
    const int first = H - 20;
    EXPECT_EQ(Texel(3, first) & 0xFFFFFF, game_testing::BODY_COLOUR);
    EXPECT_EQ(Texel(3, first + GLYPH_HEIGHT - 1) & 0xFFFFFF, game_testing::TOP_COLOUR);
    EXPECT_EQ(Texel(3, first) >> 24, 0xFFu);  // copied pixels are opaque
    EXPECT_EQ(Texel(3 + wa - 1, first + 3) & 0xFFFFFF, game_testing::BODY_COLOUR);
    EXPECT_EQ(Texel(3 + wa, first + 3), BLUE);
    EXPECT_EQ(Texel(2, first + 3), BLUE);
    EXPECT_EQ(Texel(3, first - 1), BLUE);
    EXPECT_EQ(Texel(3, first + GLYPH_HEIGHT), BLUE);
    EXPECT_EQ(CountTexels(BLUE), W * H - wa * GLYPH_HEIGHT);
}

TEST_F(TextToTextureTest, TextAndGlyphRectanglesOutsideTheirSurfacesAreCut)
{
    // Text running off the right edge, above the top and below the bottom: exactly the part
    // inside the texture changes; nothing wraps into the next row or leaves the pixels.
    struct Case {
        int x, y;
        int changed;
    };
    const int columns = 10 * TestGlyphWidth('M');
    ASSERT_GT(columns, W);
    const Case cases[] = {
        {W - 3, 20, 3 * GLYPH_HEIGHT},
        {-2, 20, W * GLYPH_HEIGHT},
        {3, 4, (W - 3) * 4},      // rows 28 to 35: four remain
        {3, H + 3, (W - 3) * 5},  // rows -3 to 4: five remain
        {3, 1000, 0},
        {-100000, -100000, 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(PaintLevel(slot, 0, [](int, int) { return BLUE; }));
        DrawTextToTexture(slot, 0, "MMMMMMMMMM", c.x, c.y, 10000, 0, 0);
        EXPECT_EQ(W * H - CountTexels(BLUE), c.changed) << c.x << "," << c.y;
    }
    // A glyph whose rectangle lies partly or wholly outside the font picture.
    FontMetrics broken = game_testing::TestMetrics();
    broken.glyphs['A' - 32] = GlyphMetrics{500, 12, 40, 0, 1, 0, 1};     // past the right edge
    broken.glyphs['B' - 32] = GlyphMetrics{0, 400, 4, 0, 1, 0, 1};       // rows above the picture
    broken.glyphs['C' - 32] = GlyphMetrics{-50, -3, INT32_MAX - 10, 0, 1, 0, 1};
    broken.height = 3000;
    FreeFonts();
    for (int i = 0; i < FONT_COUNT; i++) {
        WriteData("font" + std::to_string(i) + ".dat", game_testing::MetricsBytes(broken));
    }
    ASSERT_EQ(LoadFonts(), 1);
    EXPECT_EQ(DrawTextToTexture(slot, 0, "A", 0, 20, 100, 0, 0), 1);
    EXPECT_EQ(DrawTextToTexture(slot, 0, "B", 0, 20, 100, 0, 0), 1);
    EXPECT_EQ(DrawTextToTexture(slot, 0, "CA", 0, 20, INT32_MAX, 0, 0), 1);
}

TEST_F(GameTest, DefaultWorldFontsLoadAndTheirGlyphsLieInsideThePictures)
{
    const std::string data = std::string(KELVO_BUILD_DIR) + "/KelvoData";
    if (!std::filesystem::exists(data + "/font0.dat")) {
        GTEST_SKIP() << "no default data folder at " << data;
    }
    SetDataDirectory(data.c_str());
    ASSERT_TRUE(StartRender(160, 40));
    ASSERT_EQ(LoadFonts(), 1);
    int previous = 0;
    for (int f = 0; f < FONT_COUNT; f++) {
        const FontMetrics* m = GetFontMetrics(f);
        EXPECT_GT(m->height, previous) << f;  // font0 (dialogs) to font3 (titles) grow
        previous = m->height;
        EXPECT_GT(TextWidth("Demo Mode", f), 0);
        for (const GlyphMetrics& g : m->glyphs) {
            EXPECT_GE(g.x, 0);
            EXPECT_GE(g.width, 0);
            EXPECT_LE(g.vBottom, g.vTop);
        }
    }
    // The label lights pixels only inside its box: x .. x + width, y - height .. y.
    FillBackBuffer(0);
    const int width = TextWidth("Demo Mode", 1), height = FontHeight(1);
    ASSERT_EQ(BeginScene(), 1);
    EXPECT_EQ(DrawTextQuads("Demo Mode", 5, 35, 0.001f, width, 0xFFFF, 1), 9);
    ASSERT_EQ(EndScene(), 1);
    std::vector<uint32_t> pixels = ReadBackBuffer();
    int inside = 0, outside = 0;
    for (int y = 0; y < 40; y++) {
        for (int x = 0; x < 160; x++) {
            const bool lit = pixels[size_t(y) * 160 + size_t(x)] != 0;
            const bool inBox = x >= 5 && x < 5 + width && y >= 35 - height && y < 35;
            (inBox ? inside : outside) += lit;
        }
    }
    EXPECT_GT(inside, width * height / 10);
    EXPECT_EQ(outside, 0);
    SetDataDirectory(data_.path().c_str());
}

} // namespace
