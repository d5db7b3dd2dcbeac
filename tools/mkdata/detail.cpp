// The skin's close-up textures: what each kind of ground looks like from a few world units away
// (fields and hedges, tree crowns, dune slip faces, strata and boulders, wind-carved snow, wave
// troughs), drawn as shapes over clear texels through which the planet's own colours show. The
// textures take black as their key, so a texel is either clear or opaque, and filtering darkens
// the edge of every shape: the shapes are darker than the ground they lie on, so that the edge
// reads as their shadow and never as an outline. Every mip level is drawn afresh at its own
// size, with each shape's share of a texel worked out and shapes too small for the level left
// out, and only then made opaque or clear, so no level shows the noise of thresholded fine
// detail. The last levels keep only the largest shapes and then nothing: far away the skin
// leaves the planet's texture alone.
#include "mkdata.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t SEED_DETAIL = 601;
constexpr uint32_t SEED_LIGHTS = 705;

uint32_t Hash(int x, int y, uint32_t seed)
{
    uint64_t h = (uint64_t(uint32_t(x)) * 0x9E3779B1u) ^ (uint64_t(uint32_t(y)) * 0x85EBCA77u) ^ (uint64_t(seed) << 40);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return uint32_t(h);
}

double HashUnit(int x, int y, uint32_t seed)
{
    return double(Hash(x, y, seed) & 0xFFFFFF) / double(0x1000000);
}

// What covers one texel: the share of it that shapes cover, and their colour times that share.
struct Cover {
    double a = 0, r = 0, g = 0, b = 0;

    // A shape with the given share of the texel drawn over what is there.
    void Paint(double share, Rgb c)
    {
        share = Clamp01(share);
        a = share + a * (1 - share);
        r = c.r / 255.0 * share + r * (1 - share);
        g = c.g / 255.0 * share + g * (1 - share);
        b = c.b / 255.0 * share + b * (1 - share);
    }
};

// Where a texel of a level lies in the tile (0..1 across) and how large it is there.
struct Texel {
    double u, v;
    double size;

    // The share of this texel inside a shape whose edge lies at signed distance s (in tile
    // units, negative inside), for a shape that is width across: shapes less than a texel or
    // two across are left out, as the levels above them show them no more.
    double Inside(double s, double width) const
    {
        return Clamp01(0.5 - s / size) * SmoothStep(1.0, 2.0, width / size);
    }
    // The share of this texel in a band of a repeating pattern: phase 0..1 across one period
    // of the given length; the band runs from phase p0 to p1.
    double InBand(double phase, double p0, double p1, double period) const
    {
        const double width = (p1 - p0) * period;
        const double centre = (p0 + p1) / 2;
        double d = std::fabs(phase - centre);
        d = std::fmin(d, 1 - d);
        return Inside((d - (p1 - p0) / 2) * period, width);
    }
};

double Fraction(double v)
{
    return v - std::floor(v);
}

// Noise that tiles across the texture: cells across it, octaves each twice as fine.
double TileNoise(double u, double v, int cells, int octaves, uint32_t seed)
{
    return Fractal(Vec{u * cells, v * cells, 0.5}, octaves, 0.5, seed, cells);
}

// The nearest and second-nearest of points scattered one to a cell over a grid of cells
// across the tile, wrapping at its edges: distances in cell widths.
struct CellHit {
    double f1 = 9, f2 = 9;
    int x = 0, y = 0; // the nearest point's cell, wrapped
    double dx = 0, dy = 0; // from that point to the texel, in cell widths
};

CellHit Cells(double u, double v, int cells, uint32_t seed, double jitter = 0.7)
{
    const double x = u * cells, y = v * cells;
    const int ix = int(std::floor(x)), iy = int(std::floor(y));
    CellHit hit;
    for (int oy = -1; oy <= 1; ++oy) {
        for (int ox = -1; ox <= 1; ++ox) {
            const int cx = ix + ox, cy = iy + oy;
            const int wx = ((cx % cells) + cells) % cells, wy = ((cy % cells) + cells) % cells;
            const double px = cx + 0.5 + jitter * (HashUnit(wx, wy, seed) - 0.5);
            const double py = cy + 0.5 + jitter * (HashUnit(wx, wy, seed + 1) - 0.5);
            const double d = std::hypot(x - px, y - py);
            if (d < hit.f1) {
                hit.f2 = hit.f1;
                hit.f1 = d;
                hit.x = wx;
                hit.y = wy;
                hit.dx = x - px;
                hit.dy = y - py;
            } else if (d < hit.f2) {
                hit.f2 = d;
            }
        }
    }
    return hit;
}

// Round shapes (tree crowns, tufts, stones) one to a cell where chance lets them be: radius as
// a share of the cell, lit from one side, a darker rim where they meet the ground.
void PaintBlobs(Cover& out, const Texel& t, int cells, uint32_t seed, double radius, double chance, Rgb dark, Rgb light,
                double density = 1.0)
{
    const CellHit c = Cells(t.u, t.v, cells, seed);
    if (HashUnit(c.x, c.y, seed + 7) >= chance * density) {
        return;
    }
    const double r = radius * (0.75 + 0.5 * HashUnit(c.x, c.y, seed + 9));
    const double share = t.Inside((c.f1 - r) / cells, 2 * r / cells);
    if (share <= 0) {
        return;
    }
    // Light from the upper left of the texture, whichever way it lies on the ground.
    const double lit = Clamp01(0.5 - 0.5 * (c.dx + c.dy) / (r * 1.4));
    out.Paint(share, MixRgb(dark, light, lit * SmoothStep(0.0, 0.6, 1 - c.f1 / r) + 0.15));
}

// Fields and meadows: parcels of crops in rows, of ploughed soil, of tufted grass and of hay,
// some left to the planet's own green, hedges with bushes between them.
Cover Fields(const Texel& t)
{
    Cover out;
    const uint32_t s = SEED_DETAIL;
    const double wu = t.u + 0.025 * TileNoise(t.u, t.v, 3, 2, s + 1), wv = t.v + 0.025 * TileNoise(t.u, t.v, 3, 2, s + 2);
    const int PARCELS = 4;
    const CellHit parcel = Cells(wu, wv, PARCELS, s + 3, 0.8);
    const uint32_t kind = Hash(parcel.x, parcel.y, s + 4) % 6;
    const double angle = HashUnit(parcel.x, parcel.y, s + 5) * PI;
    const double tone = HashUnit(parcel.x, parcel.y, s + 6);
    const double along = t.u * std::cos(angle) + t.v * std::sin(angle);
    if (kind <= 1) {
        // Crops in rows, green or ripening.
        const double period = 1.0 / 48;
        const Rgb crop = MixRgb(Rgb{72, 90, 38}, kind == 0 ? Rgb{88, 98, 42} : Rgb{110, 102, 50}, tone);
        out.Paint(t.InBand(Fraction(along / period), 0.0, 0.36, period), crop);
    } else if (kind == 2) {
        // Ploughed soil.
        const double period = 1.0 / 64;
        out.Paint(t.InBand(Fraction(along / period), 0.0, 0.45, period), MixRgb(Rgb{86, 70, 46}, Rgb{100, 80, 52}, tone));
    } else if (kind == 3) {
        // Tufted meadow.
        const double clumps = TileNoise(t.u, t.v, 12, 2, s + 7);
        PaintBlobs(out, t, 40, s + 8, 0.3, 0.75, Rgb{52, 70, 30}, Rgb{76, 94, 40}, SmoothStep(-0.3, 0.2, clumps));
    } else if (kind == 4) {
        // Hay, mown in swaths.
        out.Paint(t.Inside(-1, 1), MixRgb(Rgb{112, 116, 58}, Rgb{128, 124, 64}, tone));
        const double period = 1.0 / 20;
        out.Paint(t.InBand(Fraction(along / period), 0.0, 0.25, period), Rgb{96, 98, 48});
    }
    // Hedges along the parcels' edges, with gaps, and bushes in them.
    const double hedge = (parcel.f2 - parcel.f1) / PARCELS;
    const double gaps = TileNoise(t.u, t.v, 16, 2, s + 9);
    out.Paint(t.Inside(hedge - 0.004, 0.008) * SmoothStep(-0.35, -0.15, gaps), Rgb{48, 68, 32});
    PaintBlobs(out, t, 64, s + 10, 0.42, 0.5, Rgb{36, 58, 28}, Rgb{64, 86, 40}, SmoothStep(0.03, 0.0, hedge));
    return out;
}

// Forest: crowns of trees, lit from one side, packed close, with glades between.
Cover Forest(const Texel& t)
{
    Cover out;
    const uint32_t s = SEED_DETAIL + 20;
    const double glades = TileNoise(t.u, t.v, 5, 3, s);
    const double density = SmoothStep(-0.35, -0.1, glades);
    // The shade of the undergrowth in the thick of the forest, which the far levels keep.
    out.Paint(t.Inside(-0.1 - glades, 0.2) * SmoothStep(0.0, 0.1, glades), Rgb{26, 48, 26});
    PaintBlobs(out, t, 24, s + 1, 0.46, 0.8, Rgb{22, 44, 22}, Rgb{52, 84, 38}, density);
    PaintBlobs(out, t, 48, s + 2, 0.48, 0.9, Rgb{26, 52, 24}, Rgb{60, 94, 44}, density);
    return out;
}

// Sand: ripples and the long slip faces of dunes in shadow, and a few stones.
Cover Sand(const Texel& t)
{
    Cover out;
    const uint32_t s = SEED_DETAIL + 40;
    const double warp = TileNoise(t.u, t.v, 2, 3, s);
    const double bend = TileNoise(t.u, t.v, 3, 2, s + 4);
    const double dunePeriod = 1.0 / 5;
    const double dune = Fraction((t.v + 0.12 * warp + 0.03 * std::sin((t.u + 0.1 * bend) * 2 * PI * 2)) / dunePeriod);
    const double crests = SmoothStep(-0.45, -0.1, TileNoise(t.u, t.v, 4, 2, s + 5));
    const double gravel = TileNoise(t.u, t.v, 3, 3, s + 6);
    out.Paint(t.Inside((0.25 - gravel) * 0.2, 0.1), Rgb{164, 130, 88});
    out.Paint(t.InBand(dune, 0.0, 0.3, dunePeriod) * crests, Rgb{150, 116, 76});
    const double ripplePeriod = 1.0 / 22;
    const double ripple =
        Fraction((t.v + 0.5 * ripplePeriod * TileNoise(t.u, t.v, 8, 2, s + 1) + 0.1 * warp + 0.02 * bend) / ripplePeriod);
    const double calm = SmoothStep(-0.3, 0.1, TileNoise(t.u, t.v, 6, 2, s + 2));
    out.Paint(t.InBand(ripple, 0.0, 0.2, ripplePeriod) * calm, Rgb{160, 126, 86});
    PaintBlobs(out, t, 64, s + 3, 0.2, 0.1, Rgb{110, 90, 66}, Rgb{136, 112, 82});
    return out;
}

// Rock: bands of strata, cracks, and boulders lit from one side.
Cover Rock(const Texel& t)
{
    Cover out;
    const uint32_t s = SEED_DETAIL + 60;
    const double warp = TileNoise(t.u, t.v, 2, 3, s);
    const double period = 1.0 / 10;
    const double strata = Fraction((t.v + 0.15 * warp + 0.03 * TileNoise(t.u, t.v, 6, 2, s + 5)) / period);
    const double thick = 0.12 + 0.1 * HashUnit((int(std::floor((t.v + 0.15 * warp) / period)) % 10 + 10) % 10, 0, s + 6);
    const double exposed = SmoothStep(-0.35, 0.0, TileNoise(t.u, t.v, 5, 2, s + 7));
    const double scree = TileNoise(t.u, t.v, 3, 3, s + 8);
    out.Paint(t.Inside((0.2 - scree) * 0.2, 0.1), Rgb{96, 90, 80});
    out.Paint(t.InBand(strata, 0.0, thick, period) * exposed, Rgb{88, 80, 70});
        const CellHit crack = Cells(t.u + 0.02 * warp, t.v, 10, s + 1);
    out.Paint(t.Inside((crack.f2 - crack.f1) / 10 - 0.003, 0.006) * SmoothStep(-0.2, 0.1, TileNoise(t.u, t.v, 12, 2, s + 2)),
              Rgb{58, 52, 46});
    PaintBlobs(out, t, 28, s + 3, 0.26, 0.18, Rgb{72, 66, 58}, Rgb{112, 106, 96});
    PaintBlobs(out, t, 72, s + 4, 0.3, 0.25, Rgb{80, 74, 66}, Rgb{108, 102, 92});
    return out;
}

// Snow: the blue shadows of ridges carved by the wind, and rocks breaking through here and there.
Cover Snow(const Texel& t)
{
    Cover out;
    const uint32_t s = SEED_DETAIL + 80;
    const double warp = TileNoise(t.u, t.v, 4, 3, s);
    const double period = 1.0 / 26;
    const double ridge = Fraction((t.v + 0.04 * warp + 0.01 * std::sin(t.u * 2 * PI * 3)) / period);
    const double drifts = SmoothStep(-0.3, 0.1, TileNoise(t.u, t.v, 7, 2, s + 1));
    const double hollows = TileNoise(t.u, t.v, 3, 3, s + 3);
    out.Paint(t.Inside((0.22 - hollows) * 0.2, 0.1), Rgb{192, 206, 230});
    out.Paint(t.InBand(ridge, 0.0, 0.26, period) * drifts, Rgb{176, 192, 220});
        PaintBlobs(out, t, 40, s + 2, 0.3, 0.06, Rgb{70, 72, 80}, Rgb{130, 132, 140});
    return out;
}

// The sea: long swells in darker bands, the troughs of waves drawn out across them, foam.
Cover Waves(const Texel& t)
{
    Cover out;
    const uint32_t s = SEED_DETAIL + 100;
    const double warp = TileNoise(t.u, t.v, 3, 3, s);
    const double swellPeriod = 1.0 / 6;
    const double swell = Fraction((t.v + 0.06 * warp) / swellPeriod);
    out.Paint(t.InBand(swell, 0.0, 0.3, swellPeriod) * SmoothStep(-0.4, 0.0, warp), Rgb{26, 70, 112});
    const double period = 1.0 / 26;
    const double wave = Fraction((t.v + 0.25 * period * TileNoise(t.u, t.v, 10, 2, s + 1) + 0.02 * warp) / period);
    const double broken = SmoothStep(-0.05, 0.25, TileNoise(t.u, t.v, 18, 2, s + 2));
    out.Paint(t.InBand(wave, 0.2, 0.5, period) * SmoothStep(-0.3, 0.1, warp) * broken, Rgb{30, 80, 122});
    PaintBlobs(out, t, 48, s + 3, 0.25, 0.04, Rgb{196, 220, 230}, Rgb{236, 244, 248});
    return out;
}

// A speck of a texture: clear (all zero) or a colour that no 16-bit texture turns black.
Rgb Opaque(Rgb c)
{
    return {std::max<uint8_t>(c.r, 12), std::max<uint8_t>(c.g, 12), std::max<uint8_t>(c.b, 12)};
}

// The colour of a texel that shapes cover more than the threshold of, else clear.
Rgb TexelOf(const Cover& c, double threshold)
{
    return c.a > threshold ? Opaque({ToByte(c.r / c.a), ToByte(c.g / c.a), ToByte(c.b / c.a)}) : Rgb{0, 0, 0};
}

// Every level of a tile, drawn at its own size: opaque where shapes cover more than the level's
// threshold of a texel, with their colour, else clear.
template <class Draw>
std::vector<Picture> DrawLevels(int size, Draw draw, double (*threshold)(int across))
{
    std::vector<Picture> levels;
    for (int level = 0; (size >> level) >= 1; ++level) {
        const int n = size >> level;
        Picture p(n, n);
        const double limit = threshold(n);
        if (limit <= 1) {
            ParallelRows(n, [&](int y) {
                for (int x = 0; x < n; ++x) {
                    p.At(x, y) = TexelOf(draw(Texel{(x + 0.5) / n, (y + 0.5) / n, 1.0 / n}), limit);
                }
            });
        }
        levels.push_back(std::move(p));
    }
    return levels;
}

// Every level of a tile of small bright things, which must not vanish with distance: the first
// drawn, each further one the mean of the four texels of the one above it.
template <class Draw>
std::vector<Picture> AveragedLevels(int size, Draw draw, double (*threshold)(int across))
{
    std::vector<Cover> cover(size_t(size) * size_t(size));
    ParallelRows(size, [&](int y) {
        for (int x = 0; x < size; ++x) {
            cover[size_t(y) * size_t(size) + size_t(x)] = draw(Texel{(x + 0.5) / size, (y + 0.5) / size, 1.0 / size});
        }
    });
    std::vector<Picture> levels;
    for (int n = size; n >= 1; n /= 2) {
        if (n < size) {
            std::vector<Cover> half(size_t(n) * size_t(n));
            for (int y = 0; y < n; ++y) {
                for (int x = 0; x < n; ++x) {
                    Cover& c = half[size_t(y) * size_t(n) + size_t(x)];
                    for (int k = 0; k < 4; ++k) {
                        const Cover& above = cover[size_t(2 * y + k / 2) * size_t(2 * n) + size_t(2 * x + k % 2)];
                        c.a += above.a / 4, c.r += above.r / 4, c.g += above.g / 4, c.b += above.b / 4;
                    }
                }
            }
            cover = std::move(half);
        }
        Picture p(n, n);
        const double limit = threshold(n);
        for (size_t i = 0; i < cover.size() && limit <= 1; ++i) {
            p.pixels[i] = TexelOf(cover[i], limit);
        }
        levels.push_back(std::move(p));
    }
    return levels;
}

// The ground's levels thin out in the last ones before they are left clear; by the texels
// across the level.
double GroundThreshold(int across)
{
    return across >= 32 ? 0.5 : across == 16 ? 0.6 : across == 8 ? 0.75 : 2.0;
}

// Lights stay lit as far as they can be seen at all.
double LightsThreshold(int across)
{
    return across >= 4 ? 0.12 : 2.0;
}

} // namespace

std::vector<Picture> DetailTexture(Terrain terrain)
{
    Cover (*draw)(const Texel&) = nullptr;
    switch (terrain) {
    case Terrain::SEA: draw = Waves; break;
    case Terrain::SAND: draw = Sand; break;
    case Terrain::GRASS: draw = Fields; break;
    case Terrain::FOREST: draw = Forest; break;
    case Terrain::ROCK: draw = Rock; break;
    case Terrain::SNOW: draw = Snow; break;
    case Terrain::PAVED: return {}; // the aprons' concrete covers it
    }
    return DrawLevels(DETAIL_TEXTURE_SIZE, draw, GroundThreshold);
}

// A town at night seen from above on black, which is clear: lamps along streets that wander a
// little, thinning out from the middle to the edge of the picture, bright squares and avenues
// in the middle, lit windows between the streets.
std::vector<Picture> StreetLightsTexture()
{
    auto draw = [](const Texel& t) {
        Cover out;
        const double x = t.u - 0.5, y = t.v - 0.5;
        const double r = std::hypot(x, y) * 2;
        const double density = SmoothStep(1.0, 0.25, r + 0.15 * TileNoise(t.u, t.v, 4, 2, SEED_LIGHTS));
        if (density <= 0) {
            return out;
        }
        const double wu = t.u + 0.012 * TileNoise(t.u, t.v, 2, 2, SEED_LIGHTS + 1);
        const double wv = t.v + 0.012 * TileNoise(t.u, t.v, 2, 2, SEED_LIGHTS + 2);
        const double period = 1.0 / 12;
        const double su = Fraction(wu / period), sv = Fraction(wv / period);
        const double street = std::fmax(t.InBand(su, 0.0, 0.07, period), t.InBand(sv, 0.0, 0.07, period));
        // Lamps along the streets: a string of bright points.
        const CellHit lamp = Cells(t.u, t.v, 96, SEED_LIGHTS + 3, 0.3);
        const double lampShare = t.Inside((lamp.f1 - 0.35) / 96, 0.7 / 96) * street;
        out.Paint(lampShare * SmoothStep(0.1, 0.5, density + 0.3 * HashUnit(lamp.x, lamp.y, SEED_LIGHTS + 4)),
                  HashUnit(lamp.x, lamp.y, SEED_LIGHTS + 5) < 0.2 ? Rgb{255, 248, 226} : Rgb{255, 196, 112});
        // The avenues glow along their length in the middle of town.
        const double avenue = std::fmax(t.InBand(Fraction(wu / 0.25), 0.0, 0.02, 0.25), t.InBand(Fraction(wv / 0.25), 0.0, 0.02, 0.25));
        out.Paint(avenue * SmoothStep(0.4, 0.8, density), Rgb{255, 214, 140});
        // Windows and yards between the streets.
        const CellHit window = Cells(t.u, t.v, 160, SEED_LIGHTS + 6, 0.8);
        if (HashUnit(window.x, window.y, SEED_LIGHTS + 7) < 0.3 * density) {
            out.Paint(t.Inside((window.f1 - 0.3) / 160, 0.6 / 160) * (1 - street), Rgb{236, 168, 88});
        }
        return out;
    };
    return AveragedLevels(DETAIL_TEXTURE_SIZE, draw, LightsThreshold);
}
