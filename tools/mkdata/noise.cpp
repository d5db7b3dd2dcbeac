// Deterministic numbers, gradient noise and the small colour and threading helpers the
// generators share.
#include "mkdata.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace {


// One shuffled table of 0..255, twice over, as classic gradient noise uses it; a seed moves
// the lattice instead of changing the table.
struct Permutation {
    uint8_t table[512];
    Permutation()
    {
        for (int i = 0; i < 256; ++i) {
            table[i] = uint8_t(i);
        }
        Random random(0x4B454C56); // fixed, so every run has the same table
        for (int i = 255; i > 0; --i) {
            int j = int(random.Next() % uint64_t(i + 1));
            uint8_t t = table[i];
            table[i] = table[j];
            table[j] = t;
        }
        for (int i = 0; i < 256; ++i) {
            table[256 + i] = table[i];
        }
    }
};

const Permutation PERMUTATION;

inline uint32_t HashLattice(int x, int y, int z)
{
    const uint8_t* p = PERMUTATION.table;
    return p[p[p[x & 255] + (y & 255)] + (z & 255)];
}

// The twelve edge directions of a cube, the classic gradient set, four of them twice so
// that a hash's low four bits pick one.
constexpr double GRADIENTS[16][3] = {
    {1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1}, {-1, 0, 1}, {1, 0, -1}, {-1, 0, -1},
    {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}, {1, 1, 0}, {-1, 1, 0}, {0, -1, 1}, {0, -1, -1},
};

inline double Gradient(uint32_t hash, double x, double y, double z)
{
    const double* g = GRADIENTS[hash & 15];
    return g[0] * x + g[1] * y + g[2] * z;
}

inline double Fade(double t)
{
    return t * t * t * (t * (t * 6 - 15) + 10);
}

int Wrap(int v, int period)
{
    if (period <= 0) {
        return v;
    }
    int m = v % period;
    return m < 0 ? m + period : m;
}

} // namespace

uint64_t Random::Next()
{
    // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Random::Uniform()
{
    return double(Next() >> 11) * (1.0 / 9007199254740992.0);
}

double Random::Range(double low, double high)
{
    return low + (high - low) * Uniform();
}

double Noise(Vec p, uint32_t seed, int period)
{
    double fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
    int ix = int(fx), iy = int(fy), iz = int(fz);
    double x = p.x - fx, y = p.y - fy, z = p.z - fz;
    double u = Fade(x), v = Fade(y), w = Fade(z);
    uint32_t h = seed * 0x9E3779B1u;
    int ox = int(h >> 8), oy = int(h >> 16), oz = int(h >> 24) + iz;
    int x0 = Wrap(ix, period) + ox, x1 = Wrap(ix + 1, period) + ox;
    int y0 = Wrap(iy, period) + oy, y1 = Wrap(iy + 1, period) + oy;
    double n000 = Gradient(HashLattice(x0, y0, oz), x, y, z);
    double n100 = Gradient(HashLattice(x1, y0, oz), x - 1, y, z);
    double n010 = Gradient(HashLattice(x0, y1, oz), x, y - 1, z);
    double n110 = Gradient(HashLattice(x1, y1, oz), x - 1, y - 1, z);
    double n001 = Gradient(HashLattice(x0, y0, oz + 1), x, y, z - 1);
    double n101 = Gradient(HashLattice(x1, y0, oz + 1), x - 1, y, z - 1);
    double n011 = Gradient(HashLattice(x0, y1, oz + 1), x, y - 1, z - 1);
    double n111 = Gradient(HashLattice(x1, y1, oz + 1), x - 1, y - 1, z - 1);
    double nx00 = Mix(n000, n100, u), nx10 = Mix(n010, n110, u);
    double nx01 = Mix(n001, n101, u), nx11 = Mix(n011, n111, u);
    return Mix(Mix(nx00, nx10, v), Mix(nx01, nx11, v), w);
}

double Fractal(Vec p, int octaves, double gain, uint32_t seed, int period)
{
    double sum = 0, amplitude = 1, total = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * Noise(p, seed + uint32_t(i) * 101u, period);
        total += amplitude;
        amplitude *= gain;
        p = p * 2.0;
        period *= 2;
    }
    return sum / total;
}

double Ridged(Vec p, int octaves, uint32_t seed)
{
    double sum = 0, amplitude = 1, total = 0, weight = 1;
    for (int i = 0; i < octaves; ++i) {
        double n = 1.0 - std::fabs(Noise(p, seed + uint32_t(i) * 131u));
        n *= n * weight;
        weight = Clamp01(n * 2);
        sum += amplitude * n;
        total += amplitude;
        amplitude *= 0.5;
        p = p * 2.0;
    }
    return sum / total;
}

double Clamp01(double v)
{
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

double SmoothStep(double edge0, double edge1, double v)
{
    double t = Clamp01((v - edge0) / (edge1 - edge0));
    return t * t * (3 - 2 * t);
}

double Mix(double a, double b, double t)
{
    return a + (b - a) * t;
}

Rgb MixRgb(Rgb a, Rgb b, double t)
{
    return {ToByte(Mix(a.r, b.r, t) / 255.0), ToByte(Mix(a.g, b.g, t) / 255.0), ToByte(Mix(a.b, b.b, t) / 255.0)};
}

Rgb ScaleRgb(Rgb c, double s)
{
    return {ToByte(c.r * s / 255.0), ToByte(c.g * s / 255.0), ToByte(c.b * s / 255.0)};
}

uint8_t ToByte(double v)
{
    return uint8_t(std::lround(Clamp01(v) * 255.0));
}

void ParallelFor(int count, void (*body)(int index, void* context), void* context)
{
    int threads = int(std::thread::hardware_concurrency());
    threads = std::clamp(threads, 1, 16);
    if (threads == 1 || count < 2) {
        for (int i = 0; i < count; ++i) {
            body(i, context);
        }
        return;
    }
    // Interleaved rows keep the threads evenly loaded; each row is written by one thread only,
    // so the result does not depend on the thread count.
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([=]() {
            for (int i = t; i < count; i += threads) {
                body(i, context);
            }
        });
    }
    for (std::thread& th : pool) {
        th.join();
    }
}

Vec TexelDirection(int x, int y, int width, int height)
{
    double tu = (x + 0.5) / width;
    double tv = 1.0 - (y + 0.5) / height; // tv = 0 at the picture's bottom row
    double a = tv * PI;
    double b = tu * 2 * PI + PI / 2;
    return {std::sin(a) * std::cos(b), std::sin(a) * std::sin(b), std::cos(a)};
}

Vec HeightSampleDirection(int x, int y, int width, int height)
{
    // Vertex rows read stored rows (bottom first) at i (h - 1) / n and columns at j (w - 1) / 2n.
    double a = double(height - 1 - y) / (height - 1) * PI;
    double b = double(x) / (width - 1) * 2 * PI + PI / 2;
    return {std::sin(a) * std::cos(b), std::sin(a) * std::sin(b), std::cos(a)};
}

Vec SurfaceDirection(double longitude, double latitude)
{
    double lon = longitude + 3 * PI / 2;
    return {std::cos(latitude) * std::cos(lon), std::cos(latitude) * std::sin(lon), std::sin(latitude)};
}
