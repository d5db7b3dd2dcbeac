// The planet ep1 (texture and matching height map), its two cloud layers, the thin halo of
// its atmosphere and the moon ap1.
#include "mkdata.h"

#include <cmath>

namespace {

constexpr uint32_t SEED_CONTINENTS = 11;
constexpr uint32_t SEED_MOUNTAINS = 23;
constexpr uint32_t SEED_MOISTURE = 37;
constexpr uint32_t SEED_DETAIL = 41;
constexpr uint32_t SEED_ICE = 53;
constexpr uint32_t SEED_CLOUDS = 67;
constexpr uint32_t SEED_CIRRUS = 71;
constexpr uint32_t SEED_MOON = 89;
constexpr uint32_t SEED_FINE = 97;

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

// The landscape at one direction: elevation above the sea (negative: depth), and how much of
// a paved field covers it.
struct Ground {
    double elevation; // about -1 .. 1; 1 is the highest mountain
    double paving;    // 0 .. 1
    double markings;  // 0 .. 1, the painted lines of a field
};

Ground GroundAt(Vec d)
{
    // Continents: a low-frequency fractal, shifted so that about two fifths is land.
    Vec q = d * 1.4 + Vec{3.1, -1.7, 0.6};
    double continent = Fractal(q, 7, 0.52, SEED_CONTINENTS) * 1.6 + 0.04;
    double inland = SmoothStep(0.0, 0.35, continent);
    double elevation = continent;
    if (continent > 0) {
        double ridges = Ridged(d * 3.2 + Vec{-2.0, 0.7, 1.3}, 6, SEED_MOUNTAINS);
        elevation = continent * 0.45 + inland * ridges * 0.7;
    }

    Ground g{elevation, 0, 0};
    for (const SiteShape& shape : SiteShapes()) {
        const Site& site = *shape.site;
        Vec s = shape.direction;
        double c = Dot(d, s);
        if (c < shape.reach) {
            continue;
        }
        double angle = std::acos(std::fmin(1.0, c));
        // Flat ground at the site, blending into the land around it; the land keeps going
        // down to the coast rather than dropping straight into the sea.
        double flat = SmoothStep(site.radius * 2.5, site.radius, angle);
        g.elevation = Mix(g.elevation, SITE_ELEVATION, flat);
        if (site.paved) {
            double pad = SmoothStep(site.radius * 0.75, site.radius * 0.6, angle);
            g.paving = std::fmax(g.paving, pad);
            // Concentric rings and a cross of lines, as on a landing field, some three texels
            // wide, so that they stay lines when the camera flies low over them.
            double ringPhase = std::fmod(angle / site.radius * 2.0, 1.0);
            double ring = SmoothStep(0.36, 0.42, std::fabs(ringPhase - 0.5));
            Vec east = Normalize(Cross(Vec{0, 0, 1}, s));
            Vec north = Cross(s, east);
            double across = std::fmin(std::fabs(Dot(d, east)), std::fabs(Dot(d, north))) / site.radius;
            double cross = SmoothStep(0.1, 0.06, across);
            g.markings = std::fmax(g.markings, pad * std::fmax(ring, cross));
        }
    }
    return g;
}

Rgb PlanetColour(Vec d)
{
    Ground g = GroundAt(d);
    double detail = Fractal(d * 40.0, 2, 0.5, SEED_DETAIL);
    // Grain a few texels across, which is what the low fly-past sees of the ground; from
    // further away the mip levels average it out.
    double fine = Fractal(d * 320.0, 2, 0.5, SEED_FINE);
    double polar = std::fabs(d.z);
    // Sea and land blend across the coast, so the coast stays smooth when the low fly-past
    // sees single texels.
    constexpr double COAST = 0.01;
    Rgb sea, land;
    if (g.elevation < COAST) {
        double depth = SmoothStep(0.0, 0.35, -g.elevation);
        sea = MixRgb(Rgb{46, 118, 150}, Rgb{18, 58, 116}, depth);
        sea = MixRgb(Rgb{70, 150, 160}, sea, SmoothStep(0.0, 0.05, -g.elevation)); // shallows
        sea = ScaleRgb(sea, 1.0 + detail * 0.05 + fine * 0.05);
    }
    if (g.elevation > -COAST) {
        double h = std::fmax(g.elevation, 0.0);
        double moisture = 0.5 + 0.6 * Fractal(d * 2.3 + Vec{5.5, 2.2, -3.3}, 4, 0.5, SEED_MOISTURE);
        // Dry belts in the subtropics, wet near the equator and in the middle latitudes.
        moisture += 0.18 * std::cos(polar * PI * 2.2) - 0.05;
        double warmth = 1.0 - polar * polar * 1.05 - h * 0.45 + detail * 0.08;
        Rgb desert = MixRgb(Rgb{206, 170, 112}, Rgb{178, 124, 78}, Clamp01(0.5 + detail * 2));
        Rgb grass = Rgb{120, 138, 66};
        Rgb forest = MixRgb(Rgb{46, 92, 40}, Rgb{28, 68, 34}, Clamp01(0.5 + detail * 2));
        Rgb tundra = Rgb{118, 112, 92};
        Rgb rock = MixRgb(Rgb{116, 104, 92}, Rgb{84, 78, 74}, Clamp01(0.5 + detail * 2));
        Rgb snow = Rgb{236, 240, 246};
        land = MixRgb(desert, grass, SmoothStep(0.28, 0.42, moisture));
        land = MixRgb(land, forest, SmoothStep(0.45, 0.6, moisture));
        land = MixRgb(land, tundra, SmoothStep(0.42, 0.25, warmth));
        land = MixRgb(land, rock, SmoothStep(0.35, 0.6, h));
        land = MixRgb(land, snow, std::fmax(SmoothStep(0.72, 0.85, h), SmoothStep(0.2, 0.1, warmth)));
        land = MixRgb(Rgb{196, 182, 140}, land, SmoothStep(0.0, 0.02, h)); // beaches
        land = ScaleRgb(land, 1.0 + detail * 0.12 + fine * 0.3);
        Rgb concrete = ScaleRgb(Rgb{142, 140, 134}, 1.0 + detail * 0.1 + fine * 0.08);
        land = MixRgb(land, concrete, g.paving);
        land = MixRgb(land, Rgb{228, 212, 130}, g.markings * 0.85);
    }
    Rgb colour = g.elevation <= -COAST ? sea
                 : g.elevation >= COAST ? land
                                        : MixRgb(sea, land, SmoothStep(-COAST, COAST, g.elevation));
    // Ice caps over land and sea alike, with a ragged edge.
    if (polar < 0.86) {
        return colour;
    }
    double ice = SmoothStep(0.9, 0.94, polar + 0.03 * Fractal(d * 9.0, 3, 0.5, SEED_ICE));
    Rgb iceColour = ScaleRgb(Rgb{222, 234, 246}, 1.0 + detail * 0.04);
    return MixRgb(colour, iceColour, ice);
}

uint8_t HeightByte(Vec d)
{
    double e = GroundAt(d).elevation;
    return ToByte(e > 0 ? e : 0);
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

// Craters: a bowl with a raised rim, at random places on the moon.
struct Crater {
    Vec centre;
    double radius; // radians
    double depth;
    double reach;  // cosine of twice the radius: beyond it the crater changes nothing
};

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

void WritePlanet(DataWriter& out)
{
    // The planet: the texture shows what the height map raises.
    Picture planet(2048, 1024);
    ParallelRows(planet.height, [&](int y) {
        for (int x = 0; x < planet.width; ++x) {
            planet.At(x, y) = PlanetColour(TexelDirection(x, y, planet.width, planet.height));
        }
    });
    out.Write("ep1.tif", EncodeTiff(planet, TiffCompression::LZW, false));

    BytePicture height(1024, 512);
    ParallelRows(height.height, [&](int y) {
        for (int x = 0; x < height.width; ++x) {
            height.At(x, y) = HeightByte(HeightSampleDirection(x, y, height.width, height.height));
        }
    });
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

    // The halo: a pale blue shell seen from inside around the planet's rim.
    Picture halo(64, 32);
    for (int y = 0; y < halo.height; ++y) {
        for (int x = 0; x < halo.width; ++x) {
            double n = Fractal(TexelDirection(x, y, halo.width, halo.height) * 3.0, 3, 0.5, 97);
            halo.At(x, y) = ScaleRgb(Rgb{150, 190, 255}, 0.9 + 0.1 * n);
        }
    }
    out.Write("ep1atm.tga", EncodeTga(halo, false, false));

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
