// Text: the four bitmap fonts and the screen text and texture text drawn with them.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Bitmap fonts and text ----------------------------------------------------------------
constexpr int FONT_COUNT = 4;
constexpr int FONT_FIRST_CODE = 32;
constexpr int FONT_GLYPH_COUNT = 96;  // codes 32 to 127
constexpr int MAX_TEXT_LENGTH = 256;  // longer texts are cut by both drawing operations

// One glyph of a ".dat" metrics file.
struct GlyphMetrics {
    int32_t x;       // left edge in the font picture
    int32_t y;       // top row, counted upwards from the picture's bottom
    int32_t width;   // also the advance
    float uLeft, uRight;
    float vBottom, vTop;
};
static_assert(sizeof(GlyphMetrics) == 28, "GlyphMetrics is 28 bytes");

// The whole ".dat" file.
struct FontMetrics {
    int32_t unused;
    int32_t height;  // every glyph's height
    GlyphMetrics glyphs[FONT_GLYPH_COUNT];
};
static_assert(offsetof(FontMetrics, glyphs) == 8, "FontMetrics layout");
static_assert(sizeof(FontMetrics) == 2696, "a metrics file is 2696 bytes");

// Reads a metrics file's bytes over *metrics: a short file leaves the rest as it was. Returns
// the bytes taken.
size_t ReadFontMetrics(const uint8_t* data, size_t size, FontMetrics* metrics);

// 1 when all four fonts are loaded (or already were).
int LoadFonts();
void FreeFonts();
int FontsLoaded();
const FontMetrics* GetFontMetrics(int font);
int FontHeight(int font);
// The sum of the character widths of the whole text.
int TextWidth(const char* text, int font);
// Screen-space quads between the begin and end of the scene: x is the left edge of the first
// glyph, y the bottom of the line; colour 0xRRGGBB, drawn opaque. Characters drawn.
int DrawTextQuads(const char* text, int x, int y, float depth, int limit, uint32_t colour, int font);
// Copies the glyphs into the pixels of a texture level: y counts up from the texture's bottom
// to the text's top row; pixels of the key colour are not copied. Characters copied.
int DrawTextToTexture(int slot, int level, const char* text, int x, int y, int limit, uint32_t key, int font);
