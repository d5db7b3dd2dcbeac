// What the low fly-past sees of the ground up close: a skin over the planet's own triangles that
// repeats fine textures every few world units (a sphere's texture spans the planet once, 1.3
// world units a texel), in pieces of a cube's sides so that most of it falls behind the camera.
#include "mkdata.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>

namespace {

constexpr uint32_t SEED_DETAIL = 601;

constexpr double SKIN_LIFT = 0.003; // world units above the planet's triangles
constexpr int PIECES_PER_SIDE = 4;  // of a cube side's width, in each direction
constexpr int DETAIL_SIZE = 256;

// The skin's materials, one for each kind of ground: a texture each, keyed black where the
// planet's own texture shows through, repeated every tile world units.
struct Detail {
    Terrain terrain;
    const char* material; // its first letter ends the names of the skin's pieces
    const char* texture;
    double tile;
};
const Detail DETAILS[] = {
    {Terrain::SEA, "WAVES", "waves.3df", 4.0},     {Terrain::SAND, "SAND", "sand.3df", 3.0},
    {Terrain::GRASS, "GRASS", "grass.3df", 2.0},   {Terrain::FOREST, "FOREST", "forest.3df", 3.0},
    {Terrain::ROCK, "ROCK", "rock.3df", 2.5},      {Terrain::SNOW, "ICE", "ice.3df", 3.0},
    {Terrain::PAVED, "PAVING", "paving.3df", 0.6},
};

int DetailOf(Terrain t)
{
    for (size_t i = 0; i < std::size(DETAILS); ++i) {
        if (DETAILS[i].terrain == t) {
            return int(i);
        }
    }
    return 0;
}

// A speck of the texture: transparent (all zero) or a colour that no 16-bit texture turns black.
Rgb Opaque(Rgb c)
{
    return {std::max<uint8_t>(c.r, 12), std::max<uint8_t>(c.g, 12), std::max<uint8_t>(c.b, 12)};
}

uint32_t Hash(int x, int y, int level)
{
    uint64_t h = (uint64_t(uint32_t(x)) * 0x9E3779B1u) ^ (uint64_t(uint32_t(y)) * 0x85EBCA77u) ^ (uint64_t(level) << 40);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return uint32_t(h);
}

// The mip levels down to one texel. Each texel of a level is opaque where most of the four it
// covers are, with their mean colour, so the specks keep their share of the picture; the last
// levels thin them out, so the skin fades into the planet's own texture with distance.
std::vector<Picture> DetailLevels(const Picture& top)
{
    std::vector<Picture> levels{top};
    for (int level = 1; levels.back().width > 1; ++level) {
        const Picture& above = levels.back();
        Picture p(above.width / 2, above.height / 2);
        const double keep = level <= 4 ? 1.0 : level == 5 ? 0.7 : level == 6 ? 0.35 : 0.0;
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                int r = 0, g = 0, b = 0, n = 0;
                for (int k = 0; k < 4; ++k) {
                    const Rgb& c = above.At(2 * x + k % 2, 2 * y + k / 2);
                    if (!(c == Rgb{0, 0, 0})) {
                        r += c.r, g += c.g, b += c.b, ++n;
                    }
                }
                const uint32_t h = Hash(x, y, level);
                const bool opaque = (n > 2 || (n == 2 && (h & 1))) && (h >> 8) % 1000 < keep * 1000;
                p.At(x, y) = opaque ? Opaque(Rgb{uint8_t(r / n), uint8_t(g / n), uint8_t(b / n)}) : Rgb{0, 0, 0};
            }
        }
        levels.push_back(p);
    }
    return levels;
}

// Tiling noise over the texture: period cells across it.
double TileNoise(int x, int y, double cells, int octaves, uint32_t seed, double stretchY = 1.0)
{
    Vec q{x * cells / DETAIL_SIZE, y * cells * stretchY / DETAIL_SIZE, 0.5};
    return Fractal(q, octaves, 0.5, seed, int(cells));
}

constexpr Rgb CLEAR{0, 0, 0};

// The close-up texture of a kind of ground. Each keeps a third or less of its texels, in colours
// near those of the planet's own texture there, so the planet shows through between them.
Picture MakeDetail(Terrain terrain)
{
    Picture p(DETAIL_SIZE, DETAIL_SIZE);
    const uint32_t seed = SEED_DETAIL + uint32_t(terrain) * 17;
    ParallelRows(DETAIL_SIZE, [&](int y) {
        for (int x = 0; x < DETAIL_SIZE; ++x) {
            const double tone = Clamp01(0.5 + TileNoise(x, y, 8, 2, seed + 9));
            Rgb c = CLEAR;
            switch (terrain) {
            case Terrain::SEA: { // crests drawn out across the water, troughs between them
                const double v = TileNoise(x, y, 8, 3, seed, 5.0);
                if (std::fabs(v - 0.16) < 0.025) {
                    c = MixRgb(Rgb{176, 206, 222}, Rgb{230, 240, 246}, tone);
                } else if (std::fabs(v + 0.12) < 0.03) {
                    c = Rgb{34, 86, 128};
                }
                break;
            }
            case Terrain::SAND: { // ripples: a lit crest and its shadow
                const double v = TileNoise(x, y, 6, 3, seed, 6.0);
                if (std::fabs(v - 0.08) < 0.03) {
                    c = MixRgb(Rgb{226, 198, 146}, Rgb{240, 216, 168}, tone);
                } else if (std::fabs(v - 0.14) < 0.025) {
                    c = Rgb{158, 118, 76};
                }
                break;
            }
            case Terrain::GRASS: { // tufts
                const double v = TileNoise(x, y, 64, 2, seed);
                if (v > 0.28) {
                    c = TileNoise(x, y, 32, 2, seed + 1) > 0.05 ? MixRgb(Rgb{72, 96, 44}, Rgb{92, 112, 52}, tone)
                                                                : MixRgb(Rgb{150, 164, 92}, Rgb{170, 178, 104}, tone);
                }
                break;
            }
            case Terrain::FOREST: { // crowns of trees, lit on the side towards the sun
                const double v = TileNoise(x, y, 24, 2, seed);
                if (v > 0.16) {
                    const bool lit = TileNoise(x + 2, y + 2, 24, 2, seed) < v;
                    c = lit ? MixRgb(Rgb{64, 104, 50}, Rgb{80, 120, 60}, tone) : MixRgb(Rgb{26, 52, 28}, Rgb{36, 64, 34}, tone);
                }
                break;
            }
            case Terrain::ROCK: { // pebbles and cracks
                const double crack = std::fabs(TileNoise(x, y, 12, 3, seed + 2));
                if (crack < 0.018) {
                    c = Rgb{64, 56, 50};
                } else if (TileNoise(x, y, 48, 2, seed) > 0.3) {
                    c = MixRgb(Rgb{112, 100, 90}, Rgb{176, 164, 150}, tone);
                }
                break;
            }
            case Terrain::SNOW: { // wind-carved ridges on the ice
                const double v = TileNoise(x, y, 10, 3, seed, 6.0);
                if (std::fabs(v - 0.1) < 0.03) {
                    c = Rgb{196, 210, 230};
                } else if (std::fabs(v - 0.15) < 0.02) {
                    c = Rgb{250, 252, 255};
                }
                break;
            }
            case Terrain::PAVED: { // the joints of the slabs, stains and tyre marks
                const bool joint = x % 64 == 0 || y % 64 == 0;
                const double stain = TileNoise(x, y, 8, 3, seed);
                if (joint) {
                    c = Rgb{84, 82, 78};
                } else if (stain > 0.24) {
                    c = MixRgb(Rgb{124, 122, 116}, Rgb{104, 102, 98}, Clamp01((stain - 0.24) * 4));
                } else if (std::fabs(TileNoise(x, y, 4, 2, seed + 3, 0.1)) < 0.015) {
                    c = Rgb{96, 94, 90};
                }
                break;
            }
            }
            p.At(x, y) = c == CLEAR ? CLEAR : Opaque(c);
        }
    });
    return p;
}

// Which piece of the skin a direction falls in: the cube side it points through and a square of
// that side.
struct Piece {
    int axis;  // 0, 1, 2: the side's axis
    int sign;  // +1 or -1
    int a, b;  // the square across the side
    bool operator<(const Piece& o) const
    {
        return std::tie(axis, sign, a, b) < std::tie(o.axis, o.sign, o.a, o.b);
    }
};

Piece PieceOf(Vec d)
{
    const double c[3] = {d.x, d.y, d.z};
    int axis = 0;
    for (int k = 1; k < 3; ++k) {
        if (std::fabs(c[k]) > std::fabs(c[axis])) {
            axis = k;
        }
    }
    const double s = c[axis];
    auto square = [&](double v) {
        int q = int(std::floor((std::atan(v / std::fabs(s)) / (PI / 2) + 0.5) * PIECES_PER_SIDE));
        return std::clamp(q, 0, PIECES_PER_SIDE - 1);
    };
    return {axis, s > 0 ? 1 : -1, square(c[(axis + 1) % 3]), square(c[(axis + 2) % 3])};
}

// World positions in a 3DS file: the reader negates z and multiplies by the scale.
Vec ToFileUnits(Vec world)
{
    return Vec{world.x, world.y, -world.z} * (1.0 / SCALE);
}

std::vector<Mesh> MakeSkin()
{
    const PlanetGrid& grid = PlanetSurfaceGrid();
    const int n = grid.segments;
    struct Part {
        Mesh mesh;
        std::map<int, int> vertexOf; // grid index to mesh vertex
        Vec origin;                  // texture coordinates start near 0 in each part
        bool hasOrigin = false;
    };
    std::map<std::pair<Piece, int>, Part> parts;
    auto corner = [&](int i, int j) {
        const Vec& p = grid.At(i, j);
        return p + Normalize(p) * SKIN_LIFT;
    };
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < 2 * n; ++j) {
            const int quad[2][3][2] = {{{i, j}, {i + 1, j}, {i, j + 1}}, {{i + 1, j}, {i + 1, j + 1}, {i, j + 1}}};
            for (const auto& t : quad) {
                Vec p[3];
                for (int k = 0; k < 3; ++k) {
                    p[k] = corner(t[k][0], t[k][1]);
                }
                if (Length(Cross(p[1] - p[0], p[2] - p[0])) < 1e-9) {
                    continue; // the poles' slivers
                }
                const Vec centre = Normalize(p[0] + p[1] + p[2]);
                const int detail = DetailOf(TerrainAt(centre));
                const Piece piece = PieceOf(centre);
                Part& part = parts[{piece, detail}];
                const int u = (piece.axis + 1) % 3, v = (piece.axis + 2) % 3;
                const double tile = DETAILS[detail].tile;
                if (!part.hasOrigin) {
                    const double c[3] = {p[0].x, p[0].y, p[0].z};
                    part.origin = Vec{std::floor(c[u] / tile), std::floor(c[v] / tile), 0};
                    part.hasOrigin = true;
                }
                int index[3];
                for (int k = 0; k < 3; ++k) {
                    const int key = t[k][0] * (2 * n + 1) + t[k][1];
                    auto found = part.vertexOf.find(key);
                    if (found == part.vertexOf.end()) {
                        const double c[3] = {p[k].x, p[k].y, p[k].z};
                        const int at = part.mesh.AddVertex(ToFileUnits(p[k]), c[u] / tile - part.origin.x, c[v] / tile - part.origin.y);
                        found = part.vertexOf.emplace(key, at).first;
                    }
                    index[k] = found->second;
                }
                // Counter-clockwise seen from outside, in the file's right-handed frame.
                const Vec a = part.mesh.vertices[size_t(index[0])].p, b = part.mesh.vertices[size_t(index[1])].p,
                          c = part.mesh.vertices[size_t(index[2])].p;
                if (Dot(Cross(b - a, c - a), a) < 0) {
                    std::swap(index[1], index[2]);
                }
                part.mesh.AddTriangle(index[0], index[1], index[2], detail);
            }
        }
    }
    std::vector<Mesh> meshes;
    for (auto& [key, part] : parts) {
        const Piece& piece = key.first;
        part.mesh.name = std::string("SKIN") + "XYZ"[piece.axis] + (piece.sign > 0 ? "P" : "N") + char('0' + piece.a) +
                         char('0' + piece.b) + DETAILS[key.second].material[0];
        meshes.push_back(std::move(part.mesh));
    }
    return meshes;
}

} // namespace

void WriteGround(DataWriter& out)
{
    Model3ds skin;
    for (const Detail& d : DETAILS) {
        // Lit like the planet, which has no material: white diffuse and ambient colour.
        skin.materials.push_back({d.material, {255, 255, 255}, {255, 255, 255}, {0, 0, 0}, 0, d.texture});
    }
    skin.meshes = MakeSkin();
    out.Write("ground.3ds", Encode3ds(skin));
    for (const Detail& d : DETAILS) {
        out.Write(d.texture, Encode3df(DetailLevels(MakeDetail(d.terrain))));
    }
}
