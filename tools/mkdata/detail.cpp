// The skin's close-up textures: what each kind of ground looks like from a few world units away.
// The textures take black as their key, so a texel is either clear, showing the planet's own
// colours, or opaque, and the flight meets them at a grazing angle, where the device picks
// coarse levels. So no level holds shapes with edges of their own: every level is a grain of
// small clumps, two or three of its own texels across, drawn afresh at its size, in colours that
// vary a little in brightness and hue about the planet's colour for that ground; on the bright
// kinds, sand and snow, a little darker, so that the dark edge the key leaves reads as shade
// and not as an outline. What the ground shows (meadow tufts, tree crowns, dunes, cracks,
// drifts, swells) is only where that grain lies thick or thin and which colours it takes, fields
// that change smoothly, so that every feature fades out at its edge at whatever level it is
// seen. Far away the grain thins out and the last levels leave the planet's texture alone.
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

// What a kind of ground is like at a point of the tile: how thickly its grain lies there (0 to
// 1) and the grain's colour.
struct Grain {
    double density;
    Rgb colour;
};

// Soft round features, one to a cell where chance lets them be: how far into one a point lies
// (1 at its middle, falling smoothly to 0 at its rim) and how much light from the upper left of
// the texture falls on it there.
struct Spot {
    double inside = 0;
    double lit = 0.5;
};

Spot Spots(double u, double v, int cells, uint32_t seed, double radius, double chance)
{
    const CellHit c = Cells(u, v, cells, seed);
    Spot spot;
    if (HashUnit(c.x, c.y, seed + 7) >= chance) {
        return spot;
    }
    const double r = radius * (0.75 + 0.5 * HashUnit(c.x, c.y, seed + 9));
    spot.inside = SmoothStep(1.0, 0.3, c.f1 / r);
    spot.lit = Clamp01(0.5 - 0.5 * (c.dx + c.dy) / r);
    return spot;
}

// Meadow: lusher and drier patches, tufts, and a few dark bushes.
Grain Meadow(double u, double v)
{
    const uint32_t s = SEED_DETAIL;
    const double patch = TileNoise(u, v, 4, 3, s);
    const double tuft = TileNoise(u, v, 16, 2, s + 1);
    const Spot bush = Spots(u, v, 20, s + 2, 0.35, 0.25);
    Rgb c = MixRgb(Rgb{132, 146, 78}, Rgb{188, 174, 110}, Clamp01(0.5 + 1.2 * patch));
    c = ScaleRgb(c, 1 + 0.18 * tuft);
    c = MixRgb(c, MixRgb(Rgb{52, 78, 36}, Rgb{86, 112, 50}, bush.lit), bush.inside);
    return {Clamp01(0.7 + 0.25 * tuft + 0.1 * patch + 0.3 * bush.inside), c};
}

// Forest: crowns of two sizes lit from one side, the shade of the undergrowth between them,
// thinner in the glades.
Grain Forest(double u, double v)
{
    const uint32_t s = SEED_DETAIL + 20;
    const double thick = SmoothStep(-0.3, 0.0, TileNoise(u, v, 5, 3, s));
    const Spot big = Spots(u, v, 16, s + 1, 0.55, 0.85);
    const Spot small = Spots(u, v, 32, s + 2, 0.55, 0.9);
    const Spot& crown = big.inside >= small.inside ? big : small;
    const double inside = crown.inside * thick;
    const Rgb c = MixRgb(Rgb{30, 54, 30}, MixRgb(Rgb{44, 80, 38}, Rgb{86, 124, 58}, crown.lit), inside);
    return {Clamp01(0.55 + 0.4 * inside), c};
}

// Sand: low dunes whose crests wander, the grain lighter and thinner on them, and grit.
Grain Sand(double u, double v)
{
    const uint32_t s = SEED_DETAIL + 40;
    const double warp = TileNoise(u, v, 2, 2, s);
    const double dune = std::sin((v + 0.15 * warp) * 2 * PI * 4 + 2.0 * TileNoise(u, v, 3, 2, s + 1));
    const double grit = TileNoise(u, v, 24, 2, s + 2);
    const Rgb c = MixRgb(Rgb{172, 132, 88}, Rgb{226, 196, 140}, Clamp01(0.5 + 0.3 * dune + 0.8 * grit));
    return {Clamp01(0.36 - 0.15 * dune + 0.2 * grit), c};
}

// Rock: weathered tones from grey to rust, cracks between slabs, scattered stones.
Grain Rock(double u, double v)
{
    const uint32_t s = SEED_DETAIL + 60;
    const double tone = TileNoise(u, v, 3, 3, s);
    const double grit = TileNoise(u, v, 20, 2, s + 1);
    const CellHit slab = Cells(u + 0.03 * TileNoise(u, v, 4, 2, s + 2), v, 8, s + 3);
    const double crack = SmoothStep(0.08, 0.0, slab.f2 - slab.f1) * SmoothStep(-0.2, 0.2, TileNoise(u, v, 10, 2, s + 4));
    const Spot stone = Spots(u, v, 24, s + 5, 0.3, 0.2);
    Rgb c = MixRgb(Rgb{154, 134, 108}, Rgb{188, 152, 114}, Clamp01(0.5 + 1.2 * tone));
    c = ScaleRgb(c, 1 + 0.2 * grit + 0.25 * (stone.lit - 0.5) * stone.inside);
    c = MixRgb(c, Rgb{72, 60, 50}, 0.7 * crack);
    return {Clamp01(0.62 + 0.25 * grit + 0.35 * crack + 0.3 * stone.inside), c};
}

// Snow: drifts, the grain thick and blue in their shadows and thin on their crests, where the
// planet's white shows; a crust, and here and there a rock breaking through.
Grain Snow(double u, double v)
{
    const uint32_t s = SEED_DETAIL + 80;
    const double drift = TileNoise(u, v, 4, 3, s);
    const double crust = TileNoise(u, v, 24, 2, s + 1);
    const Spot rock = Spots(u, v, 12, s + 2, 0.25, 0.08);
    Rgb c = MixRgb(Rgb{164, 180, 212}, Rgb{206, 216, 236}, Clamp01(0.5 + 1.2 * drift + 0.5 * crust));
    c = MixRgb(c, MixRgb(Rgb{70, 72, 80}, Rgb{120, 122, 130}, rock.lit), SmoothStep(0.2, 0.6, rock.inside));
    return {Clamp01(0.32 + 0.2 * crust - 0.25 * drift + 0.6 * rock.inside), c};
}

// The sea: swells darker and lighter, the chop of small waves, flecks of foam on their crests.
Grain Sea(double u, double v)
{
    const uint32_t s = SEED_DETAIL + 100;
    const double swell = TileNoise(u, v, 3, 3, s);
    const double chop = TileNoise(u, v, 20, 2, s + 1);
    const double foam = SmoothStep(0.45, 0.6, chop + 0.2 * swell);
    Rgb c = MixRgb(Rgb{28, 74, 120}, Rgb{52, 112, 150}, Clamp01(0.5 + 0.6 * swell + 0.8 * chop));
    c = MixRgb(c, Rgb{170, 200, 216}, foam);
    return {Clamp01(0.6 + 0.25 * chop + 0.15 * swell + foam), c};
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

// How much of the grain a level keeps, by the texels across it: the far levels thin out, and
// the last leave the planet alone.
double GrainKept(int across)
{
    return across >= 64 ? 1.0 : across == 32 ? 0.8 : across == 16 ? 0.3 : 0.0;
}

// Every level of a tile of ground, each with a grain of its own size: clumps about two texels
// of that level across, opaque where the ground's grain lies thicker than the clump's noise.
std::vector<Picture> GrainLevels(Grain (*ground)(double u, double v), uint32_t seed)
{
    std::vector<Picture> levels;
    for (int n = DETAIL_TEXTURE_SIZE, level = 0; n >= 1; n /= 2, ++level) {
        Picture p(n, n);
        const double kept = GrainKept(n);
        const int cells = std::clamp(n / 4, 2, 128);
        const uint32_t levelSeed = seed + 2 * uint32_t(level);
        if (kept > 0) {
            ParallelRows(n, [&](int y) {
                for (int x = 0; x < n; ++x) {
                    const double u = (x + 0.5) / n, v = (y + 0.5) / n;
                    const Grain g = ground(u, v);
                    const double clump = Clamp01(0.5 + 1.8 * TileNoise(u, v, cells, 2, levelSeed));
                    if (clump < g.density * kept) {
                        p.At(x, y) = Opaque(ScaleRgb(g.colour, 1 + 0.12 * TileNoise(u, v, cells, 1, levelSeed + 1)));
                    }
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

// Lights stay lit as far as they can be seen at all.
double LightsThreshold(int across)
{
    return across >= 4 ? 0.12 : 2.0;
}

} // namespace

std::vector<Picture> DetailTexture(Terrain terrain)
{
    Grain (*ground)(double u, double v) = nullptr;
    switch (terrain) {
    case Terrain::SEA: ground = Sea; break;
    case Terrain::SAND: ground = Sand; break;
    case Terrain::GRASS: ground = Meadow; break;
    case Terrain::FOREST: ground = Forest; break;
    case Terrain::ROCK: ground = Rock; break;
    case Terrain::SNOW: ground = Snow; break;
    case Terrain::PAVED: return {}; // the aprons' concrete covers it
    }
    return GrainLevels(ground, SEED_DETAIL + 300 + 40 * uint32_t(terrain));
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
