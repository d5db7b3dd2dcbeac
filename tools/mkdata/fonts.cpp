// The four bitmap fonts, rendered from DejaVu Sans with FreeType: font0 (dialog text) to font3
// (titles). Each is a picture of its glyphs, white on black (black is the transparent colour
// the fonts are loaded with), and a metrics file that says where each glyph lies.
#include "mkdata.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>

namespace {

const char* const FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int FIRST_CODE = 32;
constexpr int GLYPH_COUNT = 96; // codes 32 to 127
constexpr int PIXEL_SIZES[4] = {12, 15, 20, 28};
constexpr int MAX_PICTURE_WIDTH = 2048; // the largest texture the devices take
constexpr uint8_t FAINT = 40;           // coverage below this is left transparent

// The metrics file: 8 header bytes and 28 bytes per glyph, little-endian.
constexpr size_t METRICS_SIZE = 2696;
static_assert(8 + 28 * GLYPH_COUNT == METRICS_SIZE, "metrics file layout");

int PowerOfTwoAtLeast(int v)
{
    int p = 1;
    while (p < v) {
        p *= 2;
    }
    return p;
}

struct Glyph {
    int advance = 0;
    int left = 0; // bitmap offset from the pen
    int top = 0;  // bitmap top above the baseline
    BytePicture coverage;
};

bool RenderFont(FT_Face face, int pixels, const std::string& name, DataWriter& out)
{
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels)) != 0) {
        std::fprintf(stderr, "kelvo-mkdata: %s: cannot set %d pixels\n", FONT_FILE, pixels);
        return false;
    }
    int ascent = int(face->size->metrics.ascender >> 6);
    int descent = int(-face->size->metrics.descender >> 6);
    int height = ascent + descent;

    std::vector<Glyph> glyphs(GLYPH_COUNT);
    int total = 0;
    for (int i = 0; i < GLYPH_COUNT; ++i) {
        int code = FIRST_CODE + i;
        // Code 127 has no picture; it gets the space's width.
        if (FT_Load_Char(face, FT_ULong(code == 127 ? ' ' : code), FT_LOAD_RENDER) != 0) {
            std::fprintf(stderr, "kelvo-mkdata: %s: no glyph for code %d\n", FONT_FILE, code);
            return false;
        }
        FT_GlyphSlot slot = face->glyph;
        Glyph& g = glyphs[size_t(i)];
        g.advance = int(slot->advance.x >> 6);
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.coverage = BytePicture(int(slot->bitmap.width), int(slot->bitmap.rows));
        for (int y = 0; y < g.coverage.height; ++y) {
            for (int x = 0; x < g.coverage.width; ++x) {
                g.coverage.At(x, y) = slot->bitmap.buffer[y * slot->bitmap.pitch + x];
            }
        }
        total += g.advance;
    }

    // One row of glyphs, centred in the picture's height. Both readings of a glyph's rows, from
    // the top and from the bottom of the picture, then find the same rows.
    int width = PowerOfTwoAtLeast(total);
    if ((PowerOfTwoAtLeast(height) - height) % 2 != 0) {
        ++height;
    }
    int pictureHeight = PowerOfTwoAtLeast(height);
    if (width > MAX_PICTURE_WIDTH) {
        std::fprintf(stderr, "kelvo-mkdata: %s at %d pixels is too wide for one row\n", FONT_FILE, pixels);
        return false;
    }
    int rowTop = (pictureHeight - height) / 2;
    int baseline = rowTop + ascent;
    Picture picture(width, pictureHeight);
    ByteWriter metrics;
    metrics.U32LE(0);
    metrics.U32LE(uint32_t(height));
    int x = 0;
    for (const Glyph& g : glyphs) {
        for (int gy = 0; gy < g.coverage.height; ++gy) {
            for (int gx = 0; gx < g.coverage.width; ++gx) {
                int px = x + g.left + gx, py = baseline - g.top + gy;
                // Ink outside the glyph's own cell is cut, so neighbours never bleed in.
                if (px < x || px >= x + g.advance || py < rowTop || py >= rowTop + height) {
                    continue;
                }
                uint8_t v = g.coverage.At(gx, gy);
                if (v >= FAINT) {
                    picture.At(px, py) = {v, v, v};
                }
            }
        }
        int y = pictureHeight - rowTop; // the glyph's top row, counted up from the bottom
        metrics.U32LE(uint32_t(x));
        metrics.U32LE(uint32_t(y));
        metrics.U32LE(uint32_t(g.advance));
        metrics.F32LE(float(x) / width);
        metrics.F32LE(float(x + g.advance) / width);
        metrics.F32LE(float(y - height) / pictureHeight);
        metrics.F32LE(float(y) / pictureHeight);
        x += g.advance;
    }
    if (metrics.Size() != METRICS_SIZE) {
        return false;
    }
    out.Write(name + ".pcx", EncodePcx(picture));
    out.Write(name + ".dat", metrics.bytes);
    return true;
}

} // namespace

bool WriteFonts(DataWriter& out)
{
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) {
        std::fprintf(stderr, "kelvo-mkdata: FreeType does not start\n");
        return false;
    }
    FT_Face face;
    bool ok = FT_New_Face(library, FONT_FILE, 0, &face) == 0;
    if (!ok) {
        std::fprintf(stderr, "kelvo-mkdata: %s: cannot read the font (fonts-dejavu-core)\n", FONT_FILE);
    }
    for (int i = 0; ok && i < 4; ++i) {
        ok = RenderFont(face, PIXEL_SIZES[i], "font" + std::to_string(i), out);
    }
    FT_Done_FreeType(library); // frees the face too
    return ok;
}
