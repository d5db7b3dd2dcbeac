// The planet ep1 (texture and matching height map, and its triangles as the engine builds them),
// its two cloud layers, the halo of its air with the sky and the aurora, and the moon ap1.
#include "mkdata.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t SEED_CONTINENTS = 11;
constexpr uint32_t SEED_CANYONS = 23;
constexpr uint32_t SEED_CRATERS = 29;
constexpr uint32_t SEED_MOISTURE = 37;
constexpr uint32_t SEED_DETAIL = 41;
constexpr uint32_t SEED_ICE = 53;
constexpr uint32_t SEED_CLOUDS = 67;
constexpr uint32_t SEED_CIRRUS = 71;
constexpr uint32_t SEED_MOON = 89;
constexpr uint32_t SEED_FINE = 97;
constexpr uint32_t SEED_AURORA = 103;
constexpr uint32_t SEED_FIELDS = 107;
constexpr uint32_t SEED_WOODS = 109;
constexpr uint32_t SEED_HILLS = 113;
constexpr uint32_t SEED_DUNES = 127;

// A building site with what the texels need of it, worked out once.
struct SiteShape {
    const Site* site;
    Vec direction;
    double reach; // cosine of the largest angle at which the site still shapes the ground
};

const std::vector<SiteShape>& SiteShapes()
{
    static const std::vector<SiteShape> shapes = [] {
        std::vector<SiteShape> list;
        for (const Site& site : BuildingSites()) {
            list.push_back({&site, SurfaceDirection(site.longitude, site.latitude), std::cos(site.radius * 2.5)});
        }
        return list;
    }();
    return shapes;
}

// An impact crater: a bowl, on the planet below the plains and on the moon with a raised rim.
struct Crater {
    Vec centre;
    double radius; // radians
    double depth;
    double reach;  // cosine of the angle beyond which the crater changes nothing
};

double ContinentAt(Vec d)
{
    // A low-frequency fractal, shifted so that about two fifths is land, with more of it along
    // the start's meridian (the plane x = 0), which the first fly-past follows.
    const double meridian = std::exp(-(d.x * d.x) / (0.22 * 0.22));
    return Fractal(d * 1.4 + Vec{3.1, -1.7, 0.6}, 7, 0.52, SEED_CONTINENTS) * 1.6 + 0.04 + 0.28 * meridian;
}

const std::vector<Crater>& PlanetCraters()
{
    static const std::vector<Crater> craters = [] {
        Random random(SEED_CRATERS);
        std::vector<Crater> list;
        while (list.size() < 46) {
            double z = random.Range(-0.9, 0.9);
            double a = random.Range(0, 2 * PI);
            double r = std::sqrt(1 - z * z);
            Vec c{r * std::cos(a), r * std::sin(a), z};
            double radius = 0.022 + 0.06 * std::pow(random.Uniform(), 2.0);
            double depth = 0.45 + 0.4 * random.Uniform();
            if (ContinentAt(c) > 0.12) {
                list.push_back({c, radius, depth, std::cos(radius * 2.2)});
            }
        }
        return list;
    }();
    return craters;
}

// The landscape at one direction.
struct Ground {
    double continent; // above 0 land, below sea (its depth in the colour of the water)
    double depth;     // 0 at the sea's level, 1 at CANYON_DEPTH below it
    double canyon;    // 0 .. 1, inside a canyon (walls and floor)
    double crater;    // 0 .. 1, inside a crater's bowl
    double ejecta;    // 0 .. 1, the bright ring of rock round a crater
    double paving;    // 0 .. 1
};

Ground GroundAt(Vec d)
{
    Ground g{ContinentAt(d), 0, 0, 0, 0, 0};
    double inland = SmoothStep(0.04, 0.3, g.continent);
    if (inland > 0) {
        // Canyons wind along the lines where a warped fractal crosses zero, in the regions
        // where a second one is high; their walls are a vertex or two of the planet wide.
        Vec warp{Fractal(d * 3.0 + Vec{2, 9, 4}, 2, 0.5, SEED_CANYONS + 1),
                 Fractal(d * 3.0 + Vec{7, 1, 5}, 2, 0.5, SEED_CANYONS + 2), 0};
        double n = Fractal(d * 2.2 + warp * 0.35, 3, 0.45, SEED_CANYONS);
        double region = SmoothStep(-0.05, 0.2, Fractal(d * 1.6 + Vec{4, 4, 1}, 3, 0.5, SEED_CANYONS + 3));
        g.canyon = SmoothStep(0.07, 0.02, std::fabs(n)) * region * inland;
        g.depth = g.canyon * (0.6 + 0.4 * SmoothStep(0.03, 0.0, std::fabs(n)));
        for (const Crater& c : PlanetCraters()) {
            double cosine = Dot(d, c.centre);
            if (cosine < c.reach) {
                continue;
            }
            double t = std::acos(std::fmin(1.0, cosine)) / c.radius;
            double bowl = t < 1 ? 1 - t * t : 0;
            g.crater = std::fmax(g.crater, SmoothStep(1.0, 0.8, t));
            g.depth = std::fmax(g.depth, bowl * c.depth);
            g.ejecta = std::fmax(g.ejecta, t < 1 ? 0 : std::exp(-(t - 1) * 3.0) * SmoothStep(1.0, 1.15, t));
        }
    }
    for (const SiteShape& shape : SiteShapes()) {
        const Site& site = *shape.site;
        Vec s = shape.direction;
        double c = Dot(d, s);
        if (c < shape.reach) {
            continue;
        }
        double angle = std::acos(std::fmin(1.0, c));
        // Level ground at the site, the landscape's hollows filled in round it.
        double flat = SmoothStep(site.radius * 2.5, site.radius, angle);
        g.continent = std::fmax(g.continent, 0.3 * flat);
        g.depth *= 1 - flat;
        g.canyon *= 1 - flat;
        g.crater *= 1 - flat;
        g.ejecta *= 1 - flat;
        if (site.paved) {
            g.paving = std::fmax(g.paving, SmoothStep(site.radius * 0.75, site.radius * 0.6, angle));
        }
    }
    // The landing field lies at the bottom of a crater, its floor CANYON_DEPTH down: the
    // autopilot looks straight down at it on arrival from a little above the plains, and the
    // floor must lie beyond the near plane. The sites round it level the land up to its rim.
    const Site& field = BuildingSites()[0];
    const double angle = std::acos(std::fmin(1.0, Dot(d, SiteShapes()[0].direction)));
    const double floor = SmoothStep(field.radius, field.radius * 0.72, angle);
    if (floor > 0) {
        g.depth = std::fmax(g.depth, floor);
        g.crater = std::fmax(g.crater, SmoothStep(field.radius * 1.05, field.radius * 0.8, angle) * (1 - floor));
    }
    return g;
}

struct Climate {
    double moisture; // about 0 .. 1
    double warmth;   // 1 at the equator, 0 on the ice
};

Climate ClimateAt(Vec d)
{
    const double polar = std::fabs(d.z);
    double moisture = 0.5 + 0.6 * Fractal(d * 2.3 + Vec{5.5, 2.2, -3.3}, 4, 0.5, SEED_MOISTURE);
    // Dry belts in the subtropics, wet near the equator and in the middle latitudes.
    moisture += 0.18 * std::cos(polar * PI * 2.2) - 0.05;
    return {moisture, 1.0 - polar * polar * 1.05};
}


// The cell of a lattice of jittered points nearest to p: its hash, for a tone per cell.
uint32_t NearestCell(Vec p, uint32_t seed)
{
    const int ix = int(std::floor(p.x)), iy = int(std::floor(p.y)), iz = int(std::floor(p.z));
    double best = 1e9;
    uint32_t id = 0;
    for (int dz = -1; dz <= 1; ++dz) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int cx = ix + dx, cy = iy + dy, cz = iz + dz;
                uint64_t h = uint64_t(uint32_t(cx)) * 0x9E3779B97F4A7C15ull ^ uint64_t(uint32_t(cy)) * 0xC2B2AE3D27D4EB4Full ^
                             uint64_t(uint32_t(cz)) * 0x165667B19E3779F9ull ^ seed;
                h ^= h >> 31;
                h *= 0xBF58476D1CE4E5B9ull;
                h ^= h >> 29;
                const Vec q{cx + 0.15 + 0.7 * double(h & 0xFFFF) / 65536.0, cy + 0.15 + 0.7 * double((h >> 16) & 0xFFFF) / 65536.0,
                            cz + 0.15 + 0.7 * double((h >> 32) & 0xFFFF) / 65536.0};
                const Vec e = p - q;
                const double dist = Dot(e, e);
                if (dist < best) {
                    best = dist;
                    id = uint32_t(h >> 40);
                }
            }
        }
    }
    return id;
}

// How the ground's small hills (a few world units across, too small for the planet's
// triangles) face the light that is up where the texel lies: the sun on the day side, the moon
// on the night side, strongest where either stands low. 1 is level ground.
double HillShade(Vec d)
{
    const Vec light{0, 0, d.z < 0 ? -1.0 : 1.0};
    Vec along = light - d * Dot(d, light);
    const double length = Length(along);
    if (length < 1e-6) {
        return 1.0;
    }
    along = along * (1.0 / length);
    constexpr double STEP = 1.0 / 2000;
    auto height = [](Vec p) { return Fractal(p * 28.0 + Vec{1.7, 4.2, 0.9}, 4, 0.5, SEED_HILLS); };
    const double slope = (height(Normalize(d + along * STEP)) - height(Normalize(d - along * STEP))) / (2 * STEP);
    const double low = SmoothStep(0.0, 0.25, std::fabs(d.z)) * SmoothStep(1.0, 0.6, std::fabs(d.z));
    return 1.0 + std::clamp(slope / 120.0, -1.0, 1.0) * 0.22 * low;
}

Rgb PlanetColour(Vec d)
{
    Ground g = GroundAt(d);
    double detail = Fractal(d * 40.0, 2, 0.5, SEED_DETAIL);
    double fine = Fractal(d * 160.0, 2, 0.5, SEED_FINE);
    double polar = std::fabs(d.z);
    // Sea and land blend across the coast, so the coast stays smooth when the low fly-past
    // sees single texels.
    constexpr double COAST = 0.01;
    Rgb sea, land;
    if (g.continent < COAST) {
        double depth = SmoothStep(0.0, 0.35, -g.continent);
        sea = MixRgb(Rgb{52, 128, 160}, Rgb{26, 72, 132}, depth);
        sea = MixRgb(Rgb{84, 164, 170}, sea, SmoothStep(0.0, 0.05, -g.continent)); // shallows
        sea = ScaleRgb(sea, 1.0 + detail * 0.05 + fine * 0.05);
    }
    if (g.continent > -COAST) {
        const Climate climate = ClimateAt(d);
        const double moisture = climate.moisture, warmth = climate.warmth + detail * 0.08;
        Rgb desert = MixRgb(Rgb{212, 178, 120}, Rgb{186, 132, 84}, Clamp01(0.5 + detail * 2));
        Rgb grass = Rgb{128, 146, 72};
        Rgb forest = MixRgb(Rgb{56, 104, 48}, Rgb{36, 80, 40}, Clamp01(0.5 + detail * 2));
        Rgb tundra = Rgb{128, 122, 100};
        Rgb snow = Rgb{236, 240, 246};
        // Fields a few world units across, each of its own shade; woods among them and
        // glades in the forest; dunes in the desert, bright on their crests.
        const uint32_t field = NearestCell(d * 60.0, SEED_FIELDS);
        const double fieldTone = double(field & 0xFF) / 255.0;
        grass = MixRgb(grass, fieldTone < 0.5 ? Rgb{104, 128, 58} : Rgb{160, 156, 84}, std::fabs(fieldTone - 0.5) * 1.4);
        if ((field >> 8) % 5 == 0) {
            grass = MixRgb(grass, Rgb{134, 112, 74}, 0.55); // ploughed
        }
        const double woods = Fractal(d * 70.0 + Vec{3.3, 1.1, 7.7}, 2, 0.5, SEED_WOODS);
        grass = MixRgb(grass, forest, SmoothStep(0.2, 0.35, woods) * 0.85);
        forest = MixRgb(forest, Rgb{84, 116, 56}, SmoothStep(-0.3, -0.45, woods) * 0.7);
        const Vec duneAxis = Normalize(Vec{0.6, 0.3, 0.74});
        const double duneWarp = Fractal(d * 14.0, 2, 0.5, SEED_DUNES);
        const double dune = std::fmod(std::fabs(Dot(d, duneAxis) * 75.0 + duneWarp * 3.0), 1.0);
        desert = ScaleRgb(desert, 0.92 + 0.14 * SmoothStep(0.0, 0.7, dune) - 0.12 * SmoothStep(0.7, 1.0, dune));
        land = MixRgb(desert, grass, SmoothStep(0.28, 0.42, moisture));
        land = MixRgb(land, forest, SmoothStep(0.45, 0.6, moisture));
        land = MixRgb(land, tundra, SmoothStep(0.42, 0.25, warmth));
        land = MixRgb(land, snow, SmoothStep(0.03, -0.01, warmth));
        land = MixRgb(Rgb{204, 190, 148}, land, SmoothStep(0.0, 0.02, g.continent)); // beaches
        land = ScaleRgb(land, (1.0 + detail * 0.12 + fine * 0.12) * Mix(HillShade(d), 1.0, g.paving));
        // Canyon walls in bands of red and ochre rock, their floors dusty.
        double strata = 0.5 + 0.5 * std::sin(g.depth * 26.0 + detail * 3.0);
        Rgb wall = MixRgb(Rgb{170, 92, 58}, Rgb{206, 150, 96}, strata);
        Rgb floor = MixRgb(Rgb{150, 128, 96}, Rgb{112, 118, 80}, Clamp01(0.5 + detail * 2));
        Rgb canyon = MixRgb(wall, floor, SmoothStep(0.75, 0.95, g.depth));
        land = MixRgb(land, canyon, g.canyon);
        // Craters: grey rubble in the bowl, bright rays of thrown-out rock round them.
        land = MixRgb(land, ScaleRgb(Rgb{150, 142, 130}, 1.0 + detail * 0.3), g.crater * 0.85);
        land = MixRgb(land, Rgb{214, 204, 186}, g.ejecta * 0.6 * Clamp01(0.6 + fine));
        Rgb concrete = ScaleRgb(Rgb{150, 148, 142}, 1.0 + detail * 0.1 + fine * 0.08);
        land = MixRgb(land, concrete, g.paving);
    }
    Rgb colour = g.continent <= -COAST ? sea
                 : g.continent >= COAST ? land
                                        : MixRgb(sea, land, SmoothStep(-COAST, COAST, g.continent));
    // Ice caps over land and sea alike, with a ragged edge.
    if (polar < 0.97) {
        return colour;
    }
    double ice = SmoothStep(0.988, 0.993, polar + 0.004 * Fractal(d * 9.0, 3, 0.5, SEED_ICE));
    Rgb iceColour = ScaleRgb(Rgb{222, 234, 246}, 1.0 + detail * 0.04);
    return MixRgb(colour, iceColour, ice);
}

uint8_t HeightByte(Vec d)
{
    return ToByte(1.0 - GroundAt(d).depth);
}

// Clear skies in the band of latitude of the landing field, 1 at its middle: the clouds turn
// about the z axis, so only a whole band keeps the field and its buildings in sight.
double ClearSky(Vec d)
{
    double field = BuildingSites()[0].latitude;
    return SmoothStep(0.16, 0.06, std::fabs(std::asin(d.z) - field));
}

// Cloud cover of the low layer: bands of weather with a storm on the night side.
double LowCloud(Vec d)
{
    double polar = std::fabs(d.z);
    double bands = 0.12 * std::cos(polar * PI * 3.0) - 0.04;
    // A storm: the noise swirled about a point on the +z hemisphere, the planet's night side,
    // near the line of the first fly-past.
    Vec eye = Normalize(Vec{0.12, 0.5, 0.86});
    double toEye = std::acos(std::fmin(1.0, Dot(d, eye)));
    double swirl = SmoothStep(0.75, 0.0, toEye);
    double turn = swirl * swirl * 5.0;
    Vec axisX = Normalize(Cross(eye, Vec{0, 0, 1}));
    Vec axisY = Cross(eye, axisX);
    double px = Dot(d, axisX), py = Dot(d, axisY);
    Vec swirled = d + axisX * (px * (std::cos(turn) - 1) - py * std::sin(turn)) +
                  axisY * (px * std::sin(turn) + py * (std::cos(turn) - 1));
    Vec warp{Fractal(d * 2.0, 2, 0.5, SEED_CLOUDS + 7), Fractal(d * 2.0 + Vec{9, 1, 4}, 2, 0.5, SEED_CLOUDS + 8), 0};
    double n = Fractal(swirled * 3.0 + warp * 0.8, 7, 0.55, SEED_CLOUDS);
    double cover = n + bands + swirl * 0.3 + 0.06 - ClearSky(d) * 0.35;
    double eyeHole = SmoothStep(0.03, 0.06, toEye);
    return SmoothStep(0.02, 0.32, cover) * eyeHole;
}

// High, thin streaks drawn out along the lines of latitude.
double HighCloud(Vec d)
{
    Vec q{d.x * 2.5, d.y * 2.5, d.z * 14.0};
    double n = Fractal(q + Vec{1.5, 7.2, 0.3}, 6, 0.55, SEED_CIRRUS);
    double patches = SmoothStep(-0.25, 0.2, Fractal(d * 1.8, 3, 0.5, SEED_CIRRUS + 5));
    return SmoothStep(-0.02, 0.3, n) * patches * 0.75 * (1.0 - ClearSky(d) * 0.8);
}

// The sky at a direction from the centre: its colour (0..1) and how much of the stars it hides.
// The sun stands at -z, so its height above the horizon there is asin(-z).
void SkyAt(Vec d, double colour[3], double* alpha)
{
    const double sun = std::asin(std::fmax(-1.0, std::fmin(1.0, -d.z)));
    const double day = SmoothStep(-0.06, 0.3, sun);
    const double dusk = std::exp(-(sun * sun) / (0.1 * 0.1));
    const double high = SmoothStep(0.2, 1.2, sun);
    double c[3] = {0.2, 0.3, 0.5};
    double a = 0.14;
    const double blue[3] = {Mix(0.62, 0.36, high), Mix(0.78, 0.6, high), Mix(0.95, 0.9, high)};
    const double glow[3] = {Mix(0.72, 0.98, SmoothStep(-0.12, 0.08, sun)), Mix(0.34, 0.6, SmoothStep(-0.1, 0.1, sun)), 0.5};
    for (int k = 0; k < 3; ++k) {
        c[k] = Mix(c[k], blue[k], day);
        c[k] = Mix(c[k], glow[k], dusk * 0.8);
    }
    a = Mix(a, 1.0, day);
    a = std::fmax(a, 0.6 * dusk);
    // The aurora: curtains hanging in a ring about the night side's pole.
    const double polar = std::acos(std::fmin(1.0, d.z));
    const double ring = std::exp(-std::pow((polar - 0.7) / 0.1, 2.0));
    if (ring > 0.01) {
        const double azimuth = std::atan2(d.y, d.x);
        Vec around{std::cos(azimuth) * 3.0, std::sin(azimuth) * 3.0, polar * 6.0};
        const double folds = std::fabs(Fractal(around, 4, 0.55, SEED_AURORA));
        const double curtain = SmoothStep(0.28, 0.0, folds) * (0.55 + 0.45 * Fractal(around * 3.0, 2, 0.5, SEED_AURORA + 1));
        const double green = ring * curtain;
        const double fringe = SmoothStep(0.62, 0.55, polar) * green;
        const double aurora[3] = {Mix(0.3, 0.75, fringe), Mix(1.0, 0.35, fringe), Mix(0.55, 0.8, fringe)};
        for (int k = 0; k < 3; ++k) {
            c[k] = Mix(c[k], aurora[k], Clamp01(green * 1.6));
        }
        a = std::fmax(a, 0.8 * green);
    }
    for (int k = 0; k < 3; ++k) {
        colour[k] = c[k];
    }
    *alpha = a;
}

// Craters at random places on the moon.
std::vector<Crater> MoonCraters()
{
    Random random(SEED_MOON);
    std::vector<Crater> craters;
    for (int i = 0; i < 160; ++i) {
        double z = random.Range(-1, 1);
        double a = random.Range(0, 2 * PI);
        double r = std::sqrt(1 - z * z);
        double size = std::pow(random.Uniform(), 2.5);
        double radius = 0.03 + size * 0.32;
        craters.push_back({{r * std::cos(a), r * std::sin(a), z}, radius, 0.4 + random.Uniform() * 0.6, std::cos(radius * 2)});
    }
    return craters;
}

struct MoonSurface {
    double height; // 0 .. 1
    double albedo; // 0 .. 1
};

MoonSurface MoonAt(Vec d, const std::vector<Crater>& craters)
{
    double h = 0.45 + 0.12 * Fractal(d * 3.0, 6, 0.55, SEED_MOON + 1);
    double ejecta = 0;
    double shade = 0;
    for (const Crater& c : craters) {
        double cosine = Dot(d, c.centre);
        if (cosine < c.reach) {
            continue;
        }
        double t = std::acos(std::fmin(1.0, cosine)) / c.radius;
        double bowl = t < 1.0 ? (t * t - 1.0) : 0;
        double rim = std::exp(-(t - 1.0) * (t - 1.0) * 18.0);
        h += c.depth * c.radius * (bowl * 0.9 + rim * 0.45);
        ejecta = std::fmax(ejecta, (1.0 - t / 2.0) * c.depth * (c.radius < 0.08 ? 1.0 : 0.4));
        // Bright rims and shadowed floors keep the craters visible whatever the light.
        shade += c.depth * (rim * 0.1 - (t < 1.0 ? 0.07 * (1.0 - t * t) : 0.0));
    }
    // Dark plains where the large-scale noise is low.
    double maria = SmoothStep(0.05, -0.15, Fractal(d * 1.2 + Vec{4, 4, 4}, 4, 0.5, SEED_MOON + 2));
    double albedo = 0.62 - maria * 0.28 + ejecta * 0.14 + shade + 0.06 * Fractal(d * 25.0, 3, 0.5, SEED_MOON + 3);
    return {Clamp01(h), Clamp01(albedo)};
}

} // namespace

const BytePicture& PlanetHeightMap()
{
    static const BytePicture height = [] {
        BytePicture h(1024, 512);
        ParallelRows(h.height, [&](int y) {
            for (int x = 0; x < h.width; ++x) {
                h.At(x, y) = HeightByte(HeightSampleDirection(x, y, h.width, h.height));
            }
        });
        return h;
    }();
    return height;
}

const PlanetGrid& PlanetSurfaceGrid()
{
    static const PlanetGrid grid = [] {
        // The height map as the engine reads it: rows bottom first, each pole row levelled to
        // its average and both ends of every other row to theirs.
        const BytePicture& map = PlanetHeightMap();
        const int w = map.width, h = map.height;
        std::vector<uint8_t> rows(size_t(w) * size_t(h));
        for (int r = 0; r < h; ++r) {
            for (int x = 0; x < w; ++x) {
                rows[size_t(r) * size_t(w) + size_t(x)] = map.At(x, h - 1 - r);
            }
        }
        for (int r : {0, h - 1}) {
            uint64_t sum = 0;
            for (int x = 0; x < w; ++x) {
                sum += rows[size_t(r) * size_t(w) + size_t(x)];
            }
            std::fill_n(rows.begin() + std::ptrdiff_t(r) * w, w, uint8_t(sum / uint64_t(w)));
        }
        for (int r = 1; r < h; ++r) {
            uint8_t* p = &rows[size_t(r) * size_t(w)];
            p[0] = p[w - 1] = uint8_t((p[0] + p[w - 1]) >> 1);
        }
        PlanetGrid g;
        const int n = PLANET_SEGMENTS, columns = 2 * n + 1;
        g.segments = n;
        g.points.resize(size_t(n + 1) * size_t(columns));
        const double floor = FLOOR_RADIUS * SCALE;
        const double perByte = HEIGHT_SCALE * floor / 255.0;
        for (int i = 0; i <= n; ++i) {
            const int64_t row = int64_t(i) * (h - 1) / n;
            for (int j = 0; j < columns; ++j) {
                const int64_t column = int64_t(j) * (w - 1) / (2 * n);
                const double a = i * PI / n, b = j * PI / n + PI / 2;
                const Vec normal{std::sin(a) * std::cos(b), std::sin(a) * std::sin(b), std::cos(a)};
                g.points[size_t(i) * size_t(columns) + size_t(j)] = normal * (floor + rows[size_t(row * w + column)] * perByte);
            }
        }
        return g;
    }();
    return grid;
}

double PlanetGrid::RadiusAt(Vec direction) const
{
    const Vec d = Normalize(direction);
    const int n = segments;
    const double a = std::acos(std::fmax(-1.0, std::fmin(1.0, d.z)));
    double b = std::atan2(d.y, d.x) - PI / 2;
    b -= 2 * PI * std::floor(b / (2 * PI));
    const int i = std::clamp(int(a * n / PI), 0, n - 1), j = std::clamp(int(b * n / PI), 0, 2 * n - 1);
    // The two triangles of the quad the direction points into: the ray meets the plane of the
    // one it passes through first.
    const Vec u = At(i, j), w = At(i + 1, j), u1 = At(i, j + 1), w1 = At(i + 1, j + 1);
    double best = 0;
    const Vec tris[2][3] = {{u, w, u1}, {w, w1, u1}};
    for (const auto& t : tris) {
        const Vec normal = Cross(t[1] - t[0], t[2] - t[0]);
        const double along = Dot(normal, d);
        if (std::fabs(along) < 1e-12) {
            continue;
        }
        const double r = Dot(normal, t[0]) / along;
        const Vec p = d * r;
        // Inside when p lies on the inner side of all three edges.
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
            inside = inside && Dot(Cross(t[(k + 1) % 3] - t[k], p - t[k]), normal) >= -1e-9;
        }
        if (inside || best == 0) {
            best = r;
        }
        if (inside) {
            break;
        }
    }
    return best;
}

Terrain TerrainAt(Vec d)
{
    // The thresholds are where PlanetColour's blends between the kinds of ground turn over.
    const Ground g = GroundAt(d);
    const Climate c = ClimateAt(d);
    if (std::fabs(d.z) > 0.99) {
        return Terrain::SNOW; // the ice caps
    }
    if (g.paving > 0.5) {
        return Terrain::PAVED;
    }
    if (g.continent < 0) {
        return Terrain::SEA;
    }
    if (g.canyon > 0.4 || g.crater > 0.5) {
        return Terrain::ROCK;
    }
    if (c.warmth < 0.01) {
        return Terrain::SNOW;
    }
    if (c.warmth < 0.33) {
        return Terrain::ROCK;
    }
    return c.moisture > 0.52 ? Terrain::FOREST : c.moisture > 0.35 ? Terrain::GRASS : Terrain::SAND;
}

bool LevelLand(Vec d)
{
    const Ground g = GroundAt(d);
    return g.continent > 0.08 && g.depth == 0 && g.ejecta < 0.2 && std::fabs(d.z) < 0.9;
}

void WritePlanet(DataWriter& out)
{
    // The planet: the texture shows what the height map lowers.
    Picture planet(2048, 1024);
    ParallelRows(planet.height, [&](int y) {
        for (int x = 0; x < planet.width; ++x) {
            planet.At(x, y) = PlanetColour(TexelDirection(x, y, planet.width, planet.height));
        }
    });
    out.Write("ep1.tif", EncodeTiff(planet, TiffCompression::LZW, false));
    const BytePicture& height = PlanetHeightMap();
    out.Write("ep1_height.bmp", EncodeBmp8(height));

    // Two cloud layers: white texture, shape in the alpha map. The texture formats are ones
    // that honour the request for four alpha bits, so the cloud edges stay soft.
    Picture lowColour(1024, 512);
    BytePicture lowAlpha(1024, 512), highColour(1024, 512), highAlpha(1024, 512);
    for (int i = 0; i < 256; ++i) {
        highColour.palette.push_back({uint8_t(180 + i * 75 / 255), uint8_t(186 + i * 69 / 255), uint8_t(200 + i * 55 / 255)});
    }
    ParallelRows(lowColour.height, [&](int y) {
        for (int x = 0; x < lowColour.width; ++x) {
            Vec d = TexelDirection(x, y, lowColour.width, lowColour.height);
            double cover = LowCloud(d);
            // Thick cloud is greyer underneath its bright tops.
            double shade = 1.0 - 0.22 * SmoothStep(0.5, 1.0, cover) + 0.05 * Fractal(d * 30.0, 3, 0.5, SEED_CLOUDS + 3);
            lowColour.At(x, y) = ScaleRgb(Rgb{244, 245, 250}, shade);
            lowAlpha.At(x, y) = ToByte(cover * 0.95);
            double streak = HighCloud(d);
            highAlpha.At(x, y) = ToByte(streak);
            highColour.At(x, y) = ToByte(0.75 + 0.25 * Fractal(d * 20.0, 3, 0.5, SEED_CIRRUS + 9));
        }
    });
    out.Write("ep1w1.bmp", EncodeBmp24(lowColour));
    out.Write("ep1w1_alpha.bmp", EncodeBmp8(lowAlpha));
    out.Write("ep1w2.lbm", EncodeIff(highColour, false, true));
    out.Write("ep1w2_alpha.bmp", EncodeBmp8(highAlpha));

    // The halo of air, seen from inside by the fly-past and as a rim round the planet from
    // afar: blue sky where the sun is up, dusk along the terminator, the faint glow of the
    // night sky and the aurora round the night side's pole; its alpha map lets the stars through.
    Picture halo(1024, 512);
    BytePicture haloAlpha(1024, 512);
    ParallelRows(halo.height, [&](int y) {
        for (int x = 0; x < halo.width; ++x) {
            Vec d = TexelDirection(x, y, halo.width, halo.height);
            double colour[3], alpha;
            SkyAt(d, colour, &alpha);
            halo.At(x, y) = {ToByte(colour[0]), ToByte(colour[1]), ToByte(colour[2])};
            haloAlpha.At(x, y) = ToByte(alpha);
        }
    });
    out.Write("ep1atm.bmp", EncodeBmp24(halo));
    out.Write("ep1atm_alpha.bmp", EncodeBmp8(haloAlpha));

    // The moon: craters in the height map, their bright ejecta and dark plains in the texture.
    std::vector<Crater> craters = MoonCraters();
    BytePicture moon(512, 256), moonHeight(512, 256);
    for (int i = 0; i < 256; ++i) {
        moon.palette.push_back({uint8_t(24 + i * 220 / 255), uint8_t(24 + i * 214 / 255), uint8_t(26 + i * 204 / 255)});
    }
    ParallelRows(moon.height, [&](int y) {
        for (int x = 0; x < moon.width; ++x) {
            moon.At(x, y) = ToByte(MoonAt(TexelDirection(x, y, moon.width, moon.height), craters).albedo);
            moonHeight.At(x, y) = ToByte(MoonAt(HeightSampleDirection(x, y, moon.width, moon.height), craters).height);
        }
    });
    out.Write("ap1.iff", EncodeIff(moon, true, true));
    out.Write("ap1_height.bmp", EncodeBmp8(moonHeight));
}
