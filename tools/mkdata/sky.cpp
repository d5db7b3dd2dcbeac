// The star-field backdrop (six faces), the start-up background BACK.PCX and the dialog cursor.
#include "mkdata.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int FACE_SIZE = 1024;
constexpr int STAR_COUNT = 14000;
constexpr uint32_t SEED_STARS = 401;
constexpr uint32_t SEED_NEBULA = 409;

struct Colour {
    double r = 0, g = 0, b = 0;
};

// The faces in the backdrop's order, each with its corners 0 to 3 in units of the half size
// (b stands for the overlap that hides the seams) and its file format.
struct Face {
    const char* suffix;
    double corners[4][3];
    const char* extension;
};

// Corner coordinates: +-1 on the face's own axis, +-b elsewhere (see the backdrop command).
constexpr double B = (BACKDROP_HALF_SIZE + 4) / BACKDROP_HALF_SIZE;
const Face FACES[6] = {
    {"s", {{-B, 1, B}, {-B, 1, -B}, {B, 1, -B}, {B, 1, B}}, "tga"},
    {"e", {{1, B, B}, {1, B, -B}, {1, -B, -B}, {1, -B, B}}, "pcx"},
    {"n", {{B, -1, B}, {B, -1, -B}, {-B, -1, -B}, {-B, -1, B}}, "tga"},
    {"w", {{-1, -B, B}, {-1, -B, -B}, {-1, B, -B}, {-1, B, B}}, "pcx"},
    {"u", {{B, B, -1}, {-B, B, -1}, {-B, -B, -1}, {B, -B, -1}}, "tga"},
    {"d", {{-B, B, 1}, {B, B, 1}, {B, -B, 1}, {-B, -B, 1}}, "pcx"},
};

Vec Corner(const Face& f, int i)
{
    return {f.corners[i][0], f.corners[i][1], f.corners[i][2]};
}

// The point of a face at texture coordinates (tu, tv): corner 0 is (0, 0), corner 1 (0, 1)
// and corner 3 (1, 0); tv = 0 is the picture's bottom row.
Vec FacePoint(const Face& f, double tu, double tv)
{
    Vec c0 = Corner(f, 0);
    return c0 + (Corner(f, 3) - c0) * tu + (Corner(f, 1) - c0) * tv;
}

// Where a direction meets a face, as picture coordinates; false when it points away.
bool ProjectOntoFace(const Face& f, Vec d, double* px, double* py)
{
    Vec c0 = Corner(f, 0), eu = Corner(f, 3) - c0, ev = Corner(f, 1) - c0;
    Vec normal = Normalize(Cross(eu, ev));
    double plane = Dot(c0, normal);
    double along = Dot(d, normal);
    if (along * plane <= 0) {
        return false;
    }
    Vec p = d * (plane / along) - c0;
    double tu = Dot(p, eu) / Dot(eu, eu);
    double tv = Dot(p, ev) / Dot(ev, ev);
    *px = tu * FACE_SIZE - 0.5;
    *py = (1.0 - tv) * FACE_SIZE - 0.5;
    return true;
}

// The Milky Way: a band about this great circle.
const Vec BAND_NORMAL = Normalize(Vec{0.35, 0.78, 0.52});
const Vec SUN_DIRECTION{0, 0, -1};

double BandWeight(Vec d)
{
    double off = Dot(d, BAND_NORMAL);
    return std::exp(-off * off / 0.018);
}

// Faint glowing gas, a dusty band of unresolved stars, and the sun's glow.
Colour Nebula(Vec d)
{
    Vec warp{Fractal(d * 1.7 + Vec{3, 1, 2}, 3, 0.5, SEED_NEBULA + 1), Fractal(d * 1.7 + Vec{7, 5, 1}, 3, 0.5, SEED_NEBULA + 2),
             Fractal(d * 1.7 + Vec{2, 8, 6}, 3, 0.5, SEED_NEBULA + 3)};
    Vec q = d * 2.2 + warp * 0.9;
    double gas = SmoothStep(0.0, 0.55, Fractal(q, 6, 0.55, SEED_NEBULA));
    double veil = SmoothStep(-0.1, 0.5, Fractal(q * 1.6 + Vec{11, 3, 7}, 4, 0.5, SEED_NEBULA + 4));
    double band = BandWeight(d);
    double dust = SmoothStep(0.05, 0.35, Fractal(d * 7.0, 3, 0.55, SEED_NEBULA + 5));
    double milky = band * (0.55 + 0.45 * Fractal(d * 5.0, 4, 0.5, SEED_NEBULA + 6)) * (1.0 - 0.75 * dust);
    Colour c;
    c.r = 0.014 + gas * gas * 0.18 + veil * veil * 0.02 + milky * 0.12;
    c.g = 0.017 + gas * gas * 0.05 + veil * veil * 0.08 + milky * 0.11;
    c.b = 0.040 + gas * gas * 0.2 + veil * veil * 0.11 + milky * 0.1;
    double toSun = std::acos(std::fmin(1.0, Dot(d, SUN_DIRECTION)));
    double glow = std::exp(-toSun * 9.0) * 0.5 + std::exp(-toSun * 60.0) * 0.9;
    double disc = SmoothStep(0.0105, 0.0085, toSun);
    c.r += glow * 1.0 + disc;
    c.g += glow * 0.93 + disc;
    c.b += glow * 0.78 + disc * 0.95;
    return c;
}

struct Star {
    Vec direction;
    double brightness;
    Colour colour;
};

std::vector<Star> MakeStars()
{
    Random random(SEED_STARS);
    std::vector<Star> stars;
    while (int(stars.size()) < STAR_COUNT) {
        double z = random.Range(-1, 1);
        double a = random.Range(0, 2 * PI);
        double r = std::sqrt(1 - z * z);
        Vec d{r * std::cos(a), r * std::sin(a), z};
        // More stars crowd into the band.
        if (random.Uniform() > 0.35 + 0.65 * BandWeight(d)) {
            continue;
        }
        double brightness = 0.12 + 0.88 * std::pow(random.Uniform(), 7.0);
        // Colour from red dwarfs to blue giants, most of them white.
        double t = random.Uniform();
        Colour c = t < 0.15 ? Colour{1.0, 0.72, 0.52} : t < 0.35 ? Colour{1.0, 0.9, 0.75} : t < 0.85 ? Colour{0.95, 0.97, 1.0} : Colour{0.7, 0.8, 1.0};
        stars.push_back({d, brightness, c});
    }
    return stars;
}

// Adds a round spot of light to a picture held as floats.
void Splat(std::vector<Colour>& light, int size, double px, double py, double sigma, double amount, Colour c)
{
    int reach = int(std::ceil(sigma * 3));
    int x0 = int(std::floor(px)) - reach, y0 = int(std::floor(py)) - reach;
    for (int y = y0; y <= y0 + 2 * reach + 1; ++y) {
        for (int x = x0; x <= x0 + 2 * reach + 1; ++x) {
            if (x < 0 || y < 0 || x >= size || y >= size) {
                continue;
            }
            double dx = x - px, dy = y - py;
            double w = amount * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
            Colour& l = light[size_t(y) * size_t(size) + size_t(x)];
            l.r += w * c.r;
            l.g += w * c.g;
            l.b += w * c.b;
        }
    }
}

// Soft roll-off above 1, so bright stars keep their colour instead of clipping to white.
uint8_t Tone(double v)
{
    return ToByte(v < 0.8 ? v : 0.8 + 0.2 * (1.0 - std::exp(-(v - 0.8) * 5.0)));
}

// A faint field of gas spans only a few levels of a 16-bit texture's five or six bits, which
// would show as contours; a grain of half such a step turns them into noise.
double Grain(size_t index, int channel)
{
    uint64_t h = (uint64_t(index) * 3 + uint64_t(channel)) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return (double(h & 0xFFFF) / 65535.0 - 0.5) * (7.0 / 255.0);
}

Picture ToPicture(const std::vector<Colour>& light, int width, int height, Colour floor)
{
    Picture p(width, height);
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        p.pixels[i] = {Tone(light[i].r + floor.r + Grain(i, 0)), Tone(light[i].g + floor.g + Grain(i, 1)),
                       Tone(light[i].b + floor.b + Grain(i, 2))};
    }
    return p;
}

Picture MakeFace(const Face& face, const std::vector<Star>& stars)
{
    // The gas changes slowly: work it out on a grid of a quarter of the size and interpolate.
    const int grid = FACE_SIZE / 4;
    std::vector<Colour> coarse(size_t(grid + 1) * size_t(grid + 1));
    ParallelRows(grid + 1, [&](int y) {
        for (int x = 0; x <= grid; ++x) {
            double tu = double(x) / grid, tv = 1.0 - double(y) / grid;
            coarse[size_t(y) * size_t(grid + 1) + size_t(x)] = Nebula(Normalize(FacePoint(face, tu, tv)));
        }
    });
    std::vector<Colour> light(size_t(FACE_SIZE) * size_t(FACE_SIZE));
    ParallelRows(FACE_SIZE, [&](int y) {
        double gy = (y + 0.5) / FACE_SIZE * grid;
        int iy = std::min(int(gy), grid - 1);
        double fy = gy - iy;
        for (int x = 0; x < FACE_SIZE; ++x) {
            double gx = (x + 0.5) / FACE_SIZE * grid;
            int ix = std::min(int(gx), grid - 1);
            double fx = gx - ix;
            const Colour& a = coarse[size_t(iy) * size_t(grid + 1) + size_t(ix)];
            const Colour& b = coarse[size_t(iy) * size_t(grid + 1) + size_t(ix + 1)];
            const Colour& c = coarse[size_t(iy + 1) * size_t(grid + 1) + size_t(ix)];
            const Colour& d = coarse[size_t(iy + 1) * size_t(grid + 1) + size_t(ix + 1)];
            Colour& l = light[size_t(y) * size_t(FACE_SIZE) + size_t(x)];
            l.r = Mix(Mix(a.r, b.r, fx), Mix(c.r, d.r, fx), fy);
            l.g = Mix(Mix(a.g, b.g, fx), Mix(c.g, d.g, fx), fy);
            l.b = Mix(Mix(a.b, b.b, fx), Mix(c.b, d.b, fx), fy);
        }
    });
    // A star near an edge lands on both faces where its direction meets each of them.
    for (const Star& star : stars) {
        double px, py;
        if (!ProjectOntoFace(face, star.direction, &px, &py) || px < -8 || py < -8 || px > FACE_SIZE + 8 ||
            py > FACE_SIZE + 8) {
            continue;
        }
        Splat(light, FACE_SIZE, px, py, 0.42 + 0.55 * star.brightness, star.brightness * 1.6, star.colour);
        if (star.brightness > 0.55) {
            Splat(light, FACE_SIZE, px, py, 2.6, star.brightness * 0.05, star.colour);
        }
    }
    return ToPicture(light, FACE_SIZE, FACE_SIZE, Colour{});
}

// The viewport background: a deep blue field with the same gas and stars, never quite black
// (black is the transparent colour of the pictures loaded with key 0).
Picture MakeBackground(const std::vector<Star>& stars)
{
    const int size = 512;
    std::vector<Colour> light(size_t(size) * size_t(size));
    ParallelRows(size, [&](int y) {
        for (int x = 0; x < size; ++x) {
            Vec d = Normalize(Vec{(x + 0.5) / size * 2 - 1, 1.6, 1 - (y + 0.5) / size * 2});
            Colour n = Nebula(Normalize(d + Vec{0.2, 0, 0.4}));
            double fall = double(y) / size;
            Colour& l = light[size_t(y) * size_t(size) + size_t(x)];
            l.r = n.r * 1.6 + 0.02 * fall;
            l.g = n.g * 1.6 + 0.03 * fall;
            l.b = n.b * 1.6 + 0.09 * fall;
        }
    });
    Random random(SEED_STARS + 1);
    for (int i = 0; i < 900; ++i) {
        const Star& s = stars[size_t(random.Next() % stars.size())];
        Splat(light, size, random.Range(0, size), random.Range(0, size), 0.5 + 0.5 * s.brightness, s.brightness * 1.4, s.colour);
    }
    return ToPicture(light, size, size, Colour{0.016, 0.024, 0.064});
}

// The arrow of the dialog cursor: 'X' outline, '.' fill, anything else the transparent magenta.
const char* const CURSOR[16] = {
    "X               ", "XX              ", "X.X             ", "X..X            ",
    "X...X           ", "X....X          ", "X.....X         ", "X......X        ",
    "X.......X       ", "X........X      ", "X.....XXXXX     ", "X..X..X         ",
    "X.X X..X        ", "XX  X..X        ", "X    X..X       ", "     XXX        ",
};

} // namespace

void WriteSky(DataWriter& out)
{
    std::vector<Star> stars = MakeStars();
    for (int i = 0; i < 6; ++i) {
        const Face& face = FACES[i];
        Picture picture = MakeFace(face, stars);
        std::string name = std::string("stars") + face.suffix + "." + face.extension;
        if (face.extension[0] == 'p') {
            out.Write(name, EncodePcx(picture));
        } else {
            // Both row orders and both TGA encodings occur among the faces.
            out.Write(name, EncodeTga(picture, i != 4, i == 0));
        }
    }
    out.Write("BACK.PCX", EncodePcx(MakeBackground(stars)));

    Picture cursor(16, 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            char c = CURSOR[y][x];
            cursor.At(x, y) = c == 'X' ? Rgb{0, 0, 0} : c == '.' ? Rgb{255, 255, 255} : Rgb{255, 0, 255};
        }
    }
    out.Write("cursor.bmp", EncodeBmp24(cursor));
}
