// How the default world's pictures look where the fly-past meets them: the skin's close-up
// textures are shapes, not the noise of single texels, at every level the flight sees, and
// clear at the last ones; the day sky hides the stars.
#include "mkdata.h"

#include "base/base.h"
#include "images/images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

const std::string BUILD = KELVO_BUILD_DIR;
const std::string DATA = BUILD + "/KelvoData";

bool Clear(const Picture& p, int x, int y)
{
    return p.At((x + p.width) % p.width, (y + p.height) % p.height) == Rgb{0, 0, 0};
}

struct Coverage {
    double opaque = 0;   // share of the texels that are opaque
    double isolated = 0; // share of the opaque texels with no opaque neighbour on any side
};

Coverage Measure(const Picture& p)
{
    int opaque = 0, isolated = 0;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            if (Clear(p, x, y)) {
                continue;
            }
            ++opaque;
            isolated += Clear(p, x - 1, y) && Clear(p, x + 1, y) && Clear(p, x, y - 1) && Clear(p, x, y + 1);
        }
    }
    return {double(opaque) / (double(p.width) * p.height), opaque ? double(isolated) / opaque : 0};
}

TEST(DetailTextures, AreShapesAtEveryLevelTheFlightSeesAndClearAtTheLast)
{
    for (Terrain terrain : {Terrain::SEA, Terrain::SAND, Terrain::GRASS, Terrain::FOREST, Terrain::ROCK, Terrain::SNOW}) {
        const std::vector<Picture> levels = DetailTexture(terrain);
        ASSERT_EQ(levels.size(), size_t(std::log2(DETAIL_TEXTURE_SIZE)) + 1);
        for (size_t k = 0; k < levels.size(); ++k) {
            const Picture& p = levels[k];
            ASSERT_EQ(p.width, DETAIL_TEXTURE_SIZE >> k);
            const Coverage c = Measure(p);
            if (p.width >= 32) {
                // Some ground shows through and something lies on it; what does is in shapes.
                EXPECT_GT(c.opaque, 0.05) << int(terrain) << " level " << k;
                EXPECT_LT(c.opaque, 0.9) << int(terrain) << " level " << k;
                EXPECT_LT(c.isolated, 0.05) << int(terrain) << " level " << k;
            }
            if (p.width <= 4) {
                EXPECT_EQ(c.opaque, 0) << int(terrain) << " level " << k << ": far away the planet shows alone";
            }
        }
        // No level gains ground on the one above it: the shapes thin out with distance.
        for (size_t k = 1; k < levels.size(); ++k) {
            EXPECT_LE(Measure(levels[k]).opaque, Measure(levels[k - 1]).opaque + 0.05) << int(terrain) << " level " << k;
        }
    }
}

TEST(DetailTextures, StreetLightsStayLitFarAway)
{
    const std::vector<Picture> levels = StreetLightsTexture();
    for (const Picture& p : levels) {
        if (p.width >= 8) {
            EXPECT_GT(Measure(p).opaque, 0.02) << p.width;
        }
        for (const Rgb& c : p.pixels) {
            if (!(c == Rgb{0, 0, 0})) {
                EXPECT_GT(int(c.r) + c.g + c.b, 400) << "a dim light at " << p.width;
                break;
            }
        }
    }
}

TEST(DefaultWorldSky, HidesTheStarsWhereTheSunIsUp)
{
    SetDataDirectory(DATA.c_str());
    DibImage* dib = nullptr;
    ASSERT_TRUE(ReadBmpFile("ep1atm_alpha.bmp", &dib));
    ASSERT_EQ(dib->biBitCount, 8);
    const int w = dib->biWidth, h = dib->biHeight;
    const uint8_t* table = DibColorTable(dib);
    const uint8_t* rows = DibPixels(dib);
    int day = 0, night = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Rows are stored bottom first; the mkdata picture's rows top first.
            const uint8_t alpha = table[4 * rows[size_t(h - 1 - y) * size_t(w) + size_t(x)]];
            const Vec d = TexelDirection(x, y, w, h);
            const double sun = std::asin(-d.z);
            if (sun > 0.35) {
                EXPECT_GE(alpha, 240) << "stars through the day sky at " << x << "," << y;
                ++day;
            } else if (sun < -0.5 && d.z < 0.6) {
                // The night sky lets them through, away from the aurora.
                night += alpha < 80;
            }
        }
    }
    MemFree(dib);
    SetDataDirectory(nullptr);
    EXPECT_GT(day, w * h / 5);
    EXPECT_GT(night, w * h / 40);
}

} // namespace
