// The models of the world and their textures: the station with its lights, the sun and the
// debris about it (3DS), the twelve asteroids (OBJ with MTL) and the buildings (OpenFlight).
// Models are authored as their formats expect: right-handed, z up, counter-clockwise faces.
#include "mkdata.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr uint32_t SEED_ROCKS = 503;
constexpr uint32_t SEED_HULL = 509;
constexpr uint32_t SEED_STRUCT = 521;

// World positions in a 3DS or OpenFlight file: those readers negate z.
Vec ToFile(Vec world)
{
    return {world.x, world.y, -world.z};
}

// ---- Mesh builders --------------------------------------------------------------------------
// A box from corner lo to corner hi, texture coordinates spanning each side once (scaled).
void AddBox(Mesh& m, Vec lo, Vec hi, int material, double uvScale = 1.0)
{
    const Vec c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                      {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    const int sides[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    for (const auto& s : sides) {
        int a = m.AddVertex(c[s[0]], 0, 0);
        int b = m.AddVertex(c[s[1]], uvScale, 0);
        int d = m.AddVertex(c[s[2]], uvScale, uvScale);
        int e = m.AddVertex(c[s[3]], 0, uvScale);
        m.AddQuad(a, b, d, e, material);
    }
}

// A cylinder (or cone) standing on base along z, radius r0 at the bottom and r1 at the top;
// caps on request, as fans of triangles. u runs around it uRepeat times, v from v0 to v1.
void AddCylinder(Mesh& m, Vec base, double r0, double r1, double height, int segments, int material, bool capBottom,
                 bool capTop, double uRepeat = 1.0, double v0 = 0.0, double v1 = 1.0)
{
    int first = int(m.vertices.size());
    for (int i = 0; i <= segments; ++i) {
        double a = 2 * PI * i / segments;
        double u = uRepeat * i / segments;
        m.AddVertex(base + Vec{r0 * std::cos(a), r0 * std::sin(a), 0}, u, v0);
        m.AddVertex(base + Vec{r1 * std::cos(a), r1 * std::sin(a), height}, u, v1);
    }
    for (int i = 0; i < segments; ++i) {
        int a = first + 2 * i;
        m.AddQuad(a, a + 2, a + 3, a + 1, material);
    }
    for (int cap = 0; cap < 2; ++cap) {
        if ((cap == 0 && !capBottom) || (cap == 1 && !capTop)) {
            continue;
        }
        double r = cap == 0 ? r0 : r1;
        double z = cap == 0 ? 0 : height;
        std::vector<int> ring;
        for (int i = 0; i < segments; ++i) {
            int k = cap == 0 ? segments - i : i; // the bottom faces down
            double a = 2 * PI * k / segments;
            ring.push_back(m.AddVertex(base + Vec{r * std::cos(a), r * std::sin(a), z}, 0.5 + 0.5 * std::cos(a),
                                       0.5 + 0.5 * std::sin(a)));
        }
        for (size_t i = 1; i + 1 < ring.size(); ++i) {
            m.AddTriangle(ring[0], ring[i], ring[i + 1], material);
        }
    }
}

// A torus about the z axis: u along the big circle (uRepeat times), v around the tube.
void AddTorus(Mesh& m, Vec centre, double major, double minor, int around, int tube, int material, double uRepeat)
{
    int first = int(m.vertices.size());
    for (int i = 0; i <= around; ++i) {
        double a = 2 * PI * i / around;
        for (int j = 0; j <= tube; ++j) {
            double b = 2 * PI * j / tube;
            double r = major + minor * std::cos(b);
            m.AddVertex(centre + Vec{r * std::cos(a), r * std::sin(a), minor * std::sin(b)}, uRepeat * i / around,
                        double(j) / tube);
        }
    }
    for (int i = 0; i < around; ++i) {
        for (int j = 0; j < tube; ++j) {
            int a = first + i * (tube + 1) + j;
            int b = a + tube + 1;
            m.AddQuad(a, b, b + 1, a + 1, material);
        }
    }
}

// Splits every polygon into a fan of triangles (3DS holds triangles only).
Mesh Triangulated(const Mesh& m)
{
    Mesh t{m.name, m.vertices, {}};
    for (const Polygon& p : m.polygons) {
        for (size_t i = 1; i + 1 < p.corners.size(); ++i) {
            t.AddTriangle(p.corners[0], p.corners[i], p.corners[i + 1], p.material);
        }
    }
    return t;
}

// A rough rock: an icosahedron, its faces split in four unless asked not to, pushed in and out
// by noise, every face with its own corners and a planar texture projection (the rock texture
// tiles).
Mesh MakeRock(const std::string& name, Vec centre, double radius, Vec stretch, uint32_t seed, int material, bool split = true)
{
    const double t = (1 + std::sqrt(5.0)) / 2;
    std::vector<Vec> points = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                               {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    std::vector<std::array<int, 3>> faces = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11},
                                             {1, 5, 9}, {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                             {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8}, {3, 8, 9},
                                             {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
    for (Vec& p : points) {
        p = Normalize(p);
    }
    // One split, when asked: every triangle into four.
    if (split) {
        std::vector<std::array<int, 3>> quarters;
        std::vector<std::pair<std::pair<int, int>, int>> middles;
        auto middle = [&](int a, int b) {
            std::pair<int, int> key{std::min(a, b), std::max(a, b)};
            for (const auto& m : middles) {
                if (m.first == key) {
                    return m.second;
                }
            }
            points.push_back(Normalize(points[size_t(a)] + points[size_t(b)]));
            middles.push_back({key, int(points.size()) - 1});
            return int(points.size()) - 1;
        };
        for (const auto& f : faces) {
            int ab = middle(f[0], f[1]), bc = middle(f[1], f[2]), ca = middle(f[2], f[0]);
            quarters.push_back({f[0], ab, ca});
            quarters.push_back({f[1], bc, ab});
            quarters.push_back({f[2], ca, bc});
            quarters.push_back({ab, bc, ca});
        }
        faces = quarters;
    }
    std::vector<Vec> surface;
    for (const Vec& p : points) {
        double bump = 1.0 + 0.28 * Fractal(p * 1.3, 3, 0.5, seed) + 0.08 * Noise(p * 4.0, seed + 9);
        surface.push_back(Vec{p.x * stretch.x, p.y * stretch.y, p.z * stretch.z} * (radius * bump));
    }
    Mesh m{name, {}, {}};
    double uvScale = 1.0 / (radius * 1.2);
    for (const auto& f : faces) {
        Vec a = surface[size_t(f[0])], b = surface[size_t(f[1])], c = surface[size_t(f[2])];
        Vec n = Normalize(Cross(b - a, c - a));
        Vec e1 = Normalize(std::fabs(n.z) < 0.9 ? Cross(n, Vec{0, 0, 1}) : Cross(n, Vec{1, 0, 0}));
        Vec e2 = Cross(n, e1);
        int base = int(m.vertices.size());
        for (Vec p : {a, b, c}) {
            m.AddVertex(centre + p, Dot(p, e1) * uvScale, Dot(p, e2) * uvScale);
        }
        m.AddTriangle(base, base + 1, base + 2, material);
    }
    return m;
}

// ---- Textures -------------------------------------------------------------------------------
// Tiling rock: layered noise with cracks and specks. No texel is black, the transparent
// colour of model textures.
Picture MakeRockTexture(int size, Rgb light, Rgb dark, uint32_t seed)
{
    Picture p(size, size);
    const int period = 4;
    ParallelRows(size, [&](int y) {
        for (int x = 0; x < size; ++x) {
            Vec q{double(x) / size * period, double(y) / size * period, 0.5};
            double n = 0.5 + 0.5 * Fractal(q, 5, 0.55, seed, period);
            double crack = std::fabs(Noise(q * 2.0, seed + 3, period * 2));
            double speck = Noise(q * 8.0, seed + 5, period * 8);
            double v = n * (0.75 + 0.25 * SmoothStep(0.0, 0.08, crack)) + 0.12 * SmoothStep(0.55, 0.8, speck);
            p.At(x, y) = MixRgb(dark, light, Clamp01(v));
        }
    });
    return p;
}

// Hull plating: panels of slightly different grey with seams, rivets and a few markings.
Picture MakeHullTexture()
{
    const int size = 256;
    Picture p(size, size);
    Random random(SEED_HULL);
    double tint[8][8];
    for (auto& row : tint) {
        for (double& t : row) {
            t = random.Range(-0.07, 0.07);
        }
    }
    ParallelRows(size, [&](int y) {
        for (int x = 0; x < size; ++x) {
            int px = x % 32, py = y % 32;
            double v = 0.62 + tint[y / 32][x / 32] + 0.04 * Fractal(Vec{x / 32.0, y / 32.0, 0.3}, 3, 0.5, SEED_HULL, 8);
            if (px == 0 || py == 0) {
                v -= 0.22; // seam
            } else if (px == 1 || py == 1) {
                v += 0.06; // lit edge of the seam
            }
            if ((px == 4 || px == 28) && (py == 4 || py == 28)) {
                v += 0.15; // rivet
            }
            Rgb c = ScaleRgb(Rgb{222, 226, 234}, v / 0.8);
            // Orange warning stripes on one row of panels.
            if (y / 32 == 5 && ((x + y) / 8) % 2 == 0) {
                c = MixRgb(c, Rgb{214, 120, 30}, 0.8);
            }
            p.At(x, y) = c;
        }
    });
    return p;
}

// Solar cells: dark blue squares in a bright frame.
Picture MakePanelTexture()
{
    const int size = 256;
    Picture p(size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            int cx = x % 32, cy = y % 32;
            bool frame = cx < 2 || cy < 2;
            bool grid = cx % 8 == 0 || cy % 8 == 0;
            double shimmer = 0.5 + 0.5 * std::sin((x + 2 * y) * 0.05);
            Rgb cell = MixRgb(Rgb{24, 40, 104}, Rgb{40, 70, 150}, shimmer);
            p.At(x, y) = frame ? Rgb{184, 188, 196} : grid ? MixRgb(cell, Rgb{120, 130, 160}, 0.4) : cell;
        }
    }
    return p;
}

// The habitat ring as an 8-bit picture: grey plating with a band of lit windows. Palette
// entries 0 to 191 are greys, 192 to 255 the warm window light.
BytePicture MakeRingTexture()
{
    BytePicture p(256, 64);
    for (int i = 0; i < 256; ++i) {
        if (i < 192) {
            uint8_t g = uint8_t(40 + i * 190 / 191);
            p.palette.push_back({g, g, uint8_t(std::min(255, g + 6))});
        } else {
            double t = (i - 192) / 63.0;
            p.palette.push_back({uint8_t(150 + 100 * t), uint8_t(110 + 110 * t), uint8_t(50 + 80 * t)});
        }
    }
    Random random(SEED_HULL + 1);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            int grey = 120 + int(30 * Fractal(Vec{x / 16.0, y / 16.0, 0.7}, 3, 0.5, SEED_HULL + 2, 16));
            if (x % 16 == 0 || y % 16 == 0) {
                grey -= 40;
            }
            p.At(x, y) = uint8_t(std::clamp(grey, 0, 191));
        }
    }
    // Windows along the outer side of the tube (v about 0, where the texture wraps).
    for (int wx = 2; wx < p.width; wx += 8) {
        bool lit = random.Uniform() < 0.8;
        for (int y = 28; y < 36; ++y) {
            for (int x = wx; x < wx + 4; ++x) {
                p.At(x, y) = uint8_t(lit ? 220 + (y - 28) * 4 : 30);
            }
        }
    }
    return p;
}

// Four tiles for the buildings: wall plating (top left), windows (top right), paving with
// markings (bottom left), corrugated roofing and door stripes (bottom right). No texel is
// pure white, the transparent colour of OpenFlight textures here.
Picture MakeStructureTexture()
{
    const int size = 256, half = 128;
    Picture p(size, size);
    ParallelRows(size, [&](int y) {
        for (int x = 0; x < size; ++x) {
            int tx = x % half, ty = y % half;
            double n = Fractal(Vec{x / 32.0, y / 32.0, 0.2}, 4, 0.5, SEED_STRUCT, 8);
            Rgb c;
            if (y < half && x < half) {
                double v = 0.7 + 0.05 * n - ((ty % 32 == 0) ? 0.2 : 0.0) - ((tx % 64 == 0) ? 0.15 : 0.0);
                c = ScaleRgb(Rgb{206, 204, 196}, v / 0.75);
            } else if (y < half) {
                bool window = tx % 32 >= 6 && tx % 32 < 26 && ty % 32 >= 8 && ty % 32 < 24;
                bool lit = ((tx / 32) * 7 + (ty / 32) * 3) % 5 != 0;
                c = window ? (lit ? MixRgb(Rgb{236, 200, 110}, Rgb{250, 226, 150}, 0.5 + 0.5 * n) : Rgb{40, 52, 70})
                           : ScaleRgb(Rgb{150, 154, 160}, 1.0 + 0.08 * n);
            } else if (x < half) {
                bool line = std::abs(tx - 64) < 3 || std::abs(ty - 64) < 3 || tx < 4 || ty < 4 || tx > 123 || ty > 123;
                c = line ? Rgb{220, 190, 60} : ScaleRgb(Rgb{128, 128, 122}, 1.0 + 0.1 * n);
            } else {
                bool stripe = ty > 96 && ((tx + ty) / 10) % 2 == 0;
                double wave = 0.85 + 0.15 * std::sin(tx * PI / 4);
                c = stripe ? Rgb{210, 160, 40} : ScaleRgb(Rgb{160, 166, 172}, wave + 0.05 * n);
            }
            p.At(x, y) = c;
        }
    });
    return p;
}

// ---- Models ---------------------------------------------------------------------------------
ModelLight PointLight(const char* name, Vec position, std::array<float, 3> colour, double range)
{
    ModelLight light;
    light.name = name;
    light.position = position;
    light.red = colour[0];
    light.green = colour[1];
    light.blue = colour[2];
    light.range = float(range);
    return light;
}

// A warm spot with a 25 degree hot spot inside a 40 degree cone.
ModelLight SpotLight(const char* name, Vec position, Vec target, double range)
{
    ModelLight light = PointLight(name, position, {1.0f, 0.95f, 0.85f}, range);
    light.spot = true;
    light.target = target;
    light.hotspot = 25;
    light.falloff = 40;
    return light;
}

Model3ds MakeStation()
{
    Model3ds model;
    enum { HULL, RING, PANEL, DARK };
    model.materials = {
        {"HULL", {150, 152, 158}, {220, 222, 228}, {90, 90, 90}, 0, "HULL.3DF"},
        {"RING", {140, 140, 140}, {230, 230, 230}, {60, 60, 60}, 0, "RING.BMP"},
        {"PANEL", {120, 120, 140}, {220, 220, 235}, {200, 200, 220}, 0, "PANEL.TIF"},
        {"DARK", {60, 60, 66}, {96, 98, 104}, {30, 30, 30}, 10, ""},
    };
    Vec c = ToFile(STATION_CENTRE);
    Mesh hub{"HUB", {}, {}};
    AddCylinder(hub, c + Vec{0, 0, -250}, 120, 120, 500, 16, HULL, true, true, 4.0, 0.0, 4.0);
    AddCylinder(hub, c + Vec{0, 0, -420}, 70, 110, 170, 12, HULL, true, false, 2.0);   // docking collar
    AddCylinder(hub, c + Vec{0, 0, 250}, 60, 20, 140, 12, DARK, false, true);          // top cone
    AddBox(hub, c + Vec{-8, -8, 390}, c + Vec{8, 8, 700}, DARK);                        // antenna mast
    for (int i = 0; i < 4; ++i) {
        double a = i * PI / 2;
        Vec dir{std::cos(a), std::sin(a), 0};
        Vec side{-dir.y, dir.x, 0};
        Vec lo = c + dir * 115 - side * 22 + Vec{0, 0, -22};
        Vec hi = c + dir * 485 + side * 22 + Vec{0, 0, 22};
        AddBox(hub, Vec{std::min(lo.x, hi.x), std::min(lo.y, hi.y), lo.z}, Vec{std::max(lo.x, hi.x), std::max(lo.y, hi.y), hi.z},
               HULL, 2.0);
    }
    Mesh ring{"RING", {}, {}};
    AddTorus(ring, c, 550, 70, 40, 10, RING, 12.0);
    Mesh panels{"PANELS", {}, {}};
    AddBox(panels, c + Vec{-1300, -10, 160}, c + Vec{1300, 10, 180}, DARK); // the boom
    for (int s = -1; s <= 1; s += 2) {
        for (int k = 0; k < 2; ++k) {
            double x0 = s * (650 + k * 330), x1 = x0 + s * 300;
            AddBox(panels, Vec{c.x + std::min(x0, x1), c.y - 170, c.z + 165}, Vec{c.x + std::max(x0, x1), c.y + 170, c.z + 175},
                   PANEL, 1.0);
        }
    }
    model.meshes = {Triangulated(hub), Triangulated(ring), Triangulated(panels)};

    // Its own lights: warm floods under the hub, a cool one by the ring, spots on the panels.
    model.lights = {
        PointLight("SLAMP1", c + Vec{0, 0, -700}, {1.0f, 0.85f, 0.65f}, 2600),
        PointLight("SLAMP2", c + Vec{900, -500, 0}, {0.55f, 0.65f, 1.0f}, 2200),
        SpotLight("SSPOT1", c + Vec{-300, 0, 900}, c + Vec{-1000, 0, 170}, 3500),
        SpotLight("SSPOT2", c + Vec{300, 0, 900}, c + Vec{1000, 0, 170}, 3500),
    };

    // The sun, far along the world's up, and the faint ambient light of space.
    model.lights.push_back(PointLight("SUN", ToFile(Vec{0, 0, -SUN_DISTANCE}), {1.08f, 1.03f, 0.94f}, SUN_DISTANCE * 3));
    // The moonlight shines from nearer, and reaches no further than the terminator: it lights
    // the night side, strongest where the moon stands high, and never the glow of the towns'
    // streets on the day side, whose turned normals face away from the sun there.
    const double moonRange = std::sqrt(MOON_LIGHT_DISTANCE * MOON_LIGHT_DISTANCE + SEA_RADIUS * SEA_RADIUS);
    model.lights.push_back(PointLight("MOON", ToFile(Vec{0, 0, MOON_LIGHT_DISTANCE}), {3.0f, 3.3f, 4.5f}, moonRange));
    model.hasAmbient = true;
    model.ambient[0] = 0.21f;
    model.ambient[1] = 0.22f;
    model.ambient[2] = 0.3f;
    return model;
}

// Broken rock and a torn hull plate drifting near the station; they stay where they are.
Model3ds MakeDebris()
{
    Model3ds model;
    model.materials = {
        {"ROCK", {110, 104, 98}, {200, 190, 180}, {20, 20, 20}, 0, "ROCK2.RGB"},
        {"HULL", {150, 152, 158}, {220, 222, 228}, {90, 90, 90}, 0, "HULL.3DF"},
    };
    Mesh debris{"DEBRIS", {}, {}};
    Random random(SEED_ROCKS + 77);
    for (int i = 0; i < 6; ++i) {
        Vec at = ToFile(STATION_CENTRE) + Vec{random.Range(-2600, 2600), random.Range(-2600, 2600), random.Range(-900, 900)};
        Mesh rock = MakeRock("r", at, random.Range(40, 110), Vec{1, 0.8, 0.7}, SEED_ROCKS + 100 + uint32_t(i), 0);
        int base = int(debris.vertices.size());
        debris.vertices.insert(debris.vertices.end(), rock.vertices.begin(), rock.vertices.end());
        for (Polygon p : rock.polygons) {
            for (int& k : p.corners) {
                k += base;
            }
            debris.polygons.push_back(p);
        }
    }
    AddBox(debris, ToFile(STATION_CENTRE) + Vec{1700, 900, -300}, ToFile(STATION_CENTRE) + Vec{1900, 1020, -290}, 1);
    model.meshes = {Triangulated(debris)};
    return model;
}

// The asteroids orbit the planet: each stands at its own place about the z axis, which they
// all turn about, each at its own rate. ast1 to ast6 turn at nearly the rates of ast7 to ast12,
// so each of those pairs keeps together while the three groups of pairs drift apart.
std::vector<Mesh> MakeAsteroids()
{
    Random random(SEED_ROCKS);
    std::vector<Mesh> rocks(12);
    const double groups[3] = {0.7, 2.8, 4.9};
    for (int pair = 0; pair < 6; ++pair) {
        double azimuth = groups[pair % 3] + (pair < 3 ? -0.12 : 0.12) + random.Range(-0.04, 0.04);
        // Well above the fly-past round the planet and inside the moon's orbit.
        double distance = random.Range(36000, 45000);
        for (int member = 0; member < 2; ++member) {
            int i = pair + member * 6;
            // The two of a pair some 26 world units apart, so they never touch.
            double a = azimuth + (member ? 0.022 : -0.022);
            double d = distance + (member ? 300 : -300);
            double height = random.Range(-1500, 1500);
            double radius = random.Range(210, 590);
            Vec stretch{random.Range(0.9, 1.25), random.Range(0.7, 0.95), random.Range(0.55, 0.8)};
            Vec at{d * std::cos(a), d * std::sin(a), height};
            // Twenty faces each: every OBJ face is a scene object of its own, and each one is
            // turned again on every tick of the animation.
            rocks[size_t(i)] =
                MakeRock("ast" + std::to_string(i + 1), at, radius, stretch, SEED_ROCKS + uint32_t(i) * 7, i % 3, false);
        }
    }
    return rocks;
}

// ---- Buildings ------------------------------------------------------------------------------
// Texture tiles of the structure picture (u, v from the bottom left).
struct Tile {
    double u0, v0;
};
constexpr Tile WALL{0.0, 0.5};
constexpr Tile WINDOWS{0.5, 0.5};
constexpr Tile PAVING{0.0, 0.0};
constexpr Tile ROOF{0.5, 0.0};

// Colours of the OpenFlight palette the buildings use.
enum { COLOUR_WALL, COLOUR_GLASS, COLOUR_PAD, COLOUR_ROOF, COLOUR_LIGHT };
const std::vector<Rgb> BUILDING_COLOURS = {{200, 200, 196}, {140, 190, 230}, {130, 130, 124}, {170, 172, 176}, {250, 90, 40}};

// A polygon from points, with texture coordinates given in tile units (0..1 within a tile).
void AddPanel(Mesh& m, std::initializer_list<std::pair<Vec, std::pair<double, double>>> corners, Tile tile, int colour,
              bool textured = true, uint16_t transparency = 0)
{
    Polygon p{{}, colour, textured, transparency};
    for (const auto& c : corners) {
        p.corners.push_back(m.AddVertex(c.first, tile.u0 + 0.5 * c.second.first, tile.v0 + 0.5 * c.second.second));
    }
    m.polygons.push_back(p);
}

// A ring of wall panels about the z axis from radius r0 at z0 to r1 at z1.
void AddBand(Mesh& m, int segments, double r0, double z0, double r1, double z1, Tile tile, int colour, bool textured = true,
             uint16_t transparency = 0, double vFrom = 0, double vTo = 1)
{
    for (int i = 0; i < segments; ++i) {
        double a0 = 2 * PI * i / segments, a1 = 2 * PI * (i + 1) / segments;
        Vec p00{r0 * std::cos(a0), r0 * std::sin(a0), z0}, p10{r0 * std::cos(a1), r0 * std::sin(a1), z0};
        Vec p01{r1 * std::cos(a0), r1 * std::sin(a0), z1}, p11{r1 * std::cos(a1), r1 * std::sin(a1), z1};
        if (r1 < 1e-6) {
            AddPanel(m, {{p00, {0, vFrom}}, {p10, {1, vFrom}}, {p01, {0.5, vTo}}}, tile, colour, textured, transparency);
        } else {
            AddPanel(m, {{p00, {0, vFrom}}, {p10, {1, vFrom}}, {p11, {1, vTo}}, {p01, {0, vTo}}}, tile, colour, textured,
                     transparency);
        }
    }
}

// The flat top of a ring at height z, facing up.
void AddDisc(Mesh& m, int segments, double r, double z, Tile tile, int colour)
{
    Polygon p{{}, colour, true, 0};
    for (int i = 0; i < segments; ++i) {
        double a = 2 * PI * i / segments;
        p.corners.push_back(m.AddVertex(Vec{r * std::cos(a), r * std::sin(a), z}, tile.u0 + 0.25 + 0.25 * std::cos(a),
                                        tile.v0 + 0.25 + 0.25 * std::sin(a)));
    }
    m.polygons.push_back(p);
}

// A habitat dome: a plated footing and glass panes above it.
Mesh MakeDome(int segments, int rows)
{
    Mesh m;
    const double radius = 200;
    AddBand(m, segments, radius + 10, 0, radius + 10, 30, WALL, COLOUR_WALL);
    AddDisc(m, segments, radius + 10, 30, PAVING, COLOUR_PAD);
    for (int r = 0; r < rows; ++r) {
        double e0 = PI / 2 * r / rows, e1 = PI / 2 * (r + 1) / rows;
        bool glass = r > 0;
        AddBand(m, segments, radius * std::cos(e0), 30 + radius * std::sin(e0), radius * std::cos(e1), 30 + radius * std::sin(e1),
                glass ? WINDOWS : WALL, glass ? COLOUR_GLASS : COLOUR_WALL, !glass, glass ? 0x7000 : 0);
    }
    return m;
}

// A communications tower: a tapering shaft, a pod near the top, and a needle.
Mesh MakeTower(int segments, bool detailed)
{
    Mesh m;
    AddBand(m, segments, 48, 0, 26, 300, WINDOWS, COLOUR_WALL, true, 0, 0, 3);
    if (detailed) {
        AddBand(m, segments, 26, 300, 60, 315, WALL, COLOUR_WALL);
        AddBand(m, segments, 60, 315, 60, 345, WINDOWS, COLOUR_WALL);
        AddBand(m, segments, 60, 345, 20, 360, ROOF, COLOUR_ROOF);
        AddBand(m, 4, 6, 360, 0.0, 430, WALL, COLOUR_LIGHT);
    } else {
        AddBand(m, segments, 26, 300, 0.0, 380, ROOF, COLOUR_ROOF);
    }
    return m;
}

// A hangar: plated walls and a half-round roof, a striped door at one end.
Mesh MakeHangar(int roofSegments)
{
    Mesh m;
    const double lx = 160, ly = 100, wall = 60;
    // Long walls.
    AddPanel(m, {{{-lx, -ly, 0}, {0, 0}}, {{lx, -ly, 0}, {2, 0}}, {{lx, -ly, wall}, {2, 0.5}}, {{-lx, -ly, wall}, {0, 0.5}}}, WALL, COLOUR_WALL);
    AddPanel(m, {{{lx, ly, 0}, {0, 0}}, {{-lx, ly, 0}, {2, 0}}, {{-lx, ly, wall}, {2, 0.5}}, {{lx, ly, wall}, {0, 0.5}}}, WALL, COLOUR_WALL);
    // Roof and end walls following the arch.
    for (int i = 0; i < roofSegments; ++i) {
        double a0 = PI * i / roofSegments, a1 = PI * (i + 1) / roofSegments;
        double y0 = -ly * std::cos(a0), z0 = wall + ly * std::sin(a0);
        double y1 = -ly * std::cos(a1), z1 = wall + ly * std::sin(a1);
        AddPanel(m, {{{-lx, y0, z0}, {0, 0}}, {{lx, y0, z0}, {1, 0}}, {{lx, y1, z1}, {1, 1}}, {{-lx, y1, z1}, {0, 1}}}, ROOF, COLOUR_ROOF);
        AddPanel(m, {{{lx, y1, z1}, {0, 0}}, {{lx, y0, z0}, {1, 0}}, {{lx, 0, wall}, {0.5, 0.3}}}, WALL, COLOUR_WALL);
        AddPanel(m, {{{-lx, y0, z0}, {0, 0}}, {{-lx, y1, z1}, {1, 0}}, {{-lx, 0, wall}, {0.5, 0.3}}}, WALL, COLOUR_WALL);
    }
    // Gable ends below the arch: a door at +x, plating at -x.
    AddPanel(m, {{{lx, -ly, 0}, {0, 0}}, {{lx, ly, 0}, {1, 0}}, {{lx, ly, wall}, {1, 1}}, {{lx, -ly, wall}, {0, 1}}}, ROOF, COLOUR_ROOF);
    AddPanel(m, {{{-lx, ly, 0}, {0, 0}}, {{-lx, -ly, 0}, {1, 0}}, {{-lx, -ly, wall}, {1, 0.5}}, {{-lx, ly, wall}, {0, 0.5}}}, WALL, COLOUR_WALL);
    return m;
}

// A landing pad with beacon posts at its corners.
Mesh MakePad(int segments, bool posts)
{
    Mesh m;
    const double radius = 180, height = 12;
    AddBand(m, segments, radius, 0, radius, height, WALL, COLOUR_WALL, true, 0, 0, 0.2);
    AddDisc(m, segments, radius, height, PAVING, COLOUR_PAD);
    if (posts) {
        for (int i = 0; i < segments; i += 2) {
            double a = 2 * PI * (i + 0.5) / segments;
            Vec at{radius * 0.9 * std::cos(a), radius * 0.9 * std::sin(a), height};
            AddBox(m, at + Vec{-6, -6, 0}, at + Vec{6, 6, 40}, COLOUR_LIGHT, 0.1);
        }
    }
    return m;
}

void ScaleMesh(Mesh& m, double factor)
{
    for (MeshVertex& v : m.vertices) {
        v.p = v.p * factor;
    }
}

FltModel MakeBuilding(const std::string& prefix, Mesh near, Mesh far, double scale)
{
    near.name = prefix + "hi";
    far.name = prefix + "lo";
    ScaleMesh(near, scale);
    ScaleMesh(far, scale);
    // Switch distances in world units: the detailed model up close, the plain one further.
    return {"struct.rgb", BUILDING_COLOURS, {{6, 0, {{near.name, near}}}, {60, 6, {{far.name, far}}}}};
}

} // namespace

void WriteModels(DataWriter& out)
{
    out.Write("station.3ds", Encode3ds(MakeStation()));
    out.Write("debris.3ds", Encode3ds(MakeDebris()));

    std::vector<ModelMaterial> rockMaterials = {
        {"rock_dust", {150, 140, 128}, {205, 192, 176}, {10, 10, 10}, 0, "rock1.ppm"},
        {"rock_basalt", {110, 110, 112}, {176, 176, 180}, {30, 30, 30}, 0, "rock2.rgb"},
        {"rock_iron", {150, 120, 100}, {210, 170, 140}, {20, 20, 20}, 0, "rock3.ppm"},
    };
    out.Write("asteroids.obj", EncodeObj(MakeAsteroids(), rockMaterials, "asteroids.mtl"));
    out.Write("asteroids.mtl", EncodeMtl(rockMaterials));
    out.Write("rock1.ppm", EncodePpm(MakeRockTexture(256, {196, 182, 160}, {70, 62, 54}, SEED_ROCKS + 1), true));
    out.Write("rock2.rgb", EncodeSgi(MakeRockTexture(256, {150, 150, 156}, {38, 38, 44}, SEED_ROCKS + 2), true));
    out.Write("rock3.ppm", EncodePpm(MakeRockTexture(128, {196, 140, 104}, {72, 44, 32}, SEED_ROCKS + 3), false));

    out.Write("hull.3df", Encode3df(MipChain(MakeHullTexture())));
    out.Write("panel.tif", EncodeTiff(MakePanelTexture(), TiffCompression::PACKBITS, true));
    out.Write("ring.bmp", EncodeBmp8(MakeRingTexture()));
    out.Write("struct.rgb", EncodeSgi(MakeStructureTexture(), false));

    // Small enough for the low fly-past to clear them; the pads are wider than tall.
    out.Write("dome.flt", EncodeFlt(MakeBuilding("dome", MakeDome(12, 4), MakeDome(6, 2), BUILDING_SCALE)));
    out.Write("tower.flt", EncodeFlt(MakeBuilding("tower", MakeTower(8, true), MakeTower(4, false), BUILDING_SCALE)));
    out.Write("hangar.flt", EncodeFlt(MakeBuilding("hangr", MakeHangar(6), MakeHangar(2), BUILDING_SCALE)));
    out.Write("pad.flt", EncodeFlt(MakeBuilding("pad", MakePad(8, true), MakePad(8, false), BUILDING_SCALE * 7)));
}
