// Game tests: the world fixture (render core on a memory back buffer, scratch data folder) with
// small fonts made in code.
#pragma once

#include "world/world_fixture.h"

#include "game/game.h"

#include <cstring>
#include <string>

namespace game_testing {

// A font whose glyph cells lie side by side in one row of a 512 x 16 picture: rows 4 to 11
// from the top (height 8), the top row of every cell red, the others white, all else black.
// Glyph c is 2 + c % 3 pixels wide.
constexpr int PICTURE_WIDTH = 512;
constexpr int PICTURE_HEIGHT = 16;
constexpr int GLYPH_HEIGHT = 8;
constexpr int ROW_TOP = 4;
constexpr uint32_t TOP_COLOUR = 0xFF0000;
constexpr uint32_t BODY_COLOUR = 0xFFFFFF;

inline int TestGlyphWidth(int code) { return 2 + code % 3; }

inline FontMetrics TestMetrics()
{
    FontMetrics m = {};
    m.height = GLYPH_HEIGHT;
    int x = 0;
    for (int i = 0; i < FONT_GLYPH_COUNT; i++) {
        GlyphMetrics& g = m.glyphs[i];
        int w = TestGlyphWidth(FONT_FIRST_CODE + i);
        if (x + w > PICTURE_WIDTH) {
            w = 0;
        }
        g.x = x;
        g.y = PICTURE_HEIGHT - ROW_TOP;
        g.width = w;
        g.uLeft = float(x) / PICTURE_WIDTH;
        g.uRight = float(x + w) / PICTURE_WIDTH;
        g.vBottom = float(g.y - GLYPH_HEIGHT) / PICTURE_HEIGHT;
        g.vTop = float(g.y) / PICTURE_HEIGHT;
        x += w;
    }
    return m;
}

inline std::string MetricsBytes(const FontMetrics& m)
{
    std::string bytes(sizeof m, '\0');
    std::memcpy(bytes.data(), &m, sizeof m);  // the build is little-endian like the files
    return bytes;
}

// Which glyph cell a picture column belongs to; -1 past the last cell.
inline int CellAt(int x)
{
    FontMetrics m = TestMetrics();
    for (int i = 0; i < FONT_GLYPH_COUNT; i++) {
        if (x >= m.glyphs[i].x && x < m.glyphs[i].x + m.glyphs[i].width) {
            return i;
        }
    }
    return -1;
}

inline std::string TestFontPicture()
{
    return world_testing::MakeBmp(PICTURE_WIDTH, PICTURE_HEIGHT, 24, [](int x, int y) -> uint32_t {
        if (y < ROW_TOP || y >= ROW_TOP + GLYPH_HEIGHT || CellAt(x) < 0) {
            return 0;
        }
        return y == ROW_TOP ? TOP_COLOUR : BODY_COLOUR;
    });
}

class GameTest : public world_testing::WorldTest {
protected:
    void TearDown() override
    {
        FreeFonts();
        world_testing::WorldTest::TearDown();
    }

    // Writes the four test fonts (all alike) into the data folder.
    void WriteFonts()
    {
        for (int i = 0; i < FONT_COUNT; i++) {
            WriteData("font" + std::to_string(i) + ".dat", MetricsBytes(TestMetrics()));
            WriteData("font" + std::to_string(i) + ".bmp", TestFontPicture());
        }
    }
};

} // namespace game_testing
