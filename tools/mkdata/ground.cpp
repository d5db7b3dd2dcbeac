// What the low fly-past sees of the ground up close: a skin over the planet's own triangles that
// repeats fine textures every few world units (a sphere's texture spans the planet once, 1.3
// world units a texel), in pieces of a cube's sides so that most of it falls behind the camera;
// the spaceport on the landing field; the towns and the glow of their streets at night.
#include "mkdata.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>

namespace {

constexpr uint32_t SEED_DETAIL = 601;
constexpr uint32_t SEED_TOWNS = 701;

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
    {Terrain::SEA, "WAVES", "waves.3df", 8.0},     {Terrain::SAND, "SAND", "sand.3df", 6.0},
    {Terrain::GRASS, "GRASS", "grass.3df", 6.0},   {Terrain::FOREST, "FOREST", "forest.3df", 4.0},
    {Terrain::ROCK, "ROCK", "rock.3df", 5.0},      {Terrain::SNOW, "ICE", "ice.3df", 6.0},
    {Terrain::PAVED, "PAVING", "paving.3df", 1.2},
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

// Tiling noise over a texture of DETAIL_SIZE texels: period cells across it.
double TileNoise(int x, int y, double cells, int octaves, uint32_t seed)
{
    Vec q{x * cells / DETAIL_SIZE, y * cells / DETAIL_SIZE, 0.5};
    return Fractal(q, octaves, 0.5, seed, int(cells));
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

// A name for a piece: the prefix, the side's axis and sign, the square.
std::string PieceName(const char* prefix, const Piece& piece)
{
    return std::string(prefix) + "XYZ"[piece.axis] + (piece.sign > 0 ? "P" : "N") + char('0' + piece.a) + char('0' + piece.b);
}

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

// Where the kind of ground changes inside one of the planet's triangles, the skin splits it in
// four, twice over, so that its textures change along the planet's own blend of colours and
// not along the triangles' long straight edges.
constexpr int SKIN_SPLITS = 2;

std::vector<Mesh> MakeSkin()
{
    const PlanetGrid& grid = PlanetSurfaceGrid();
    const int n = grid.segments;
    struct Part {
        Mesh mesh;
        std::map<std::tuple<long, long, long>, int> vertexOf; // position to mesh vertex
        double u0 = 0, v0 = 0;                                // texture coordinates start near 0 in each part
        bool started = false;
    };
    std::map<std::pair<Piece, int>, Part> parts;
    auto corner = [&](int i, int j) {
        const Vec& p = grid.At(i, j);
        return p + Normalize(p) * SKIN_LIFT;
    };
    auto add = [&](const Vec p[3], const Piece& piece, int detail) {
        Part& part = parts[{piece, detail}];
        const int u = (piece.axis + 1) % 3, v = (piece.axis + 2) % 3;
        const double tile = DETAILS[detail].tile;
        if (!part.started) {
            const double c[3] = {p[0].x, p[0].y, p[0].z};
            part.u0 = std::floor(c[u] / tile);
            part.v0 = std::floor(c[v] / tile);
            part.started = true;
        }
        int index[3];
        for (int k = 0; k < 3; ++k) {
            const auto key = std::make_tuple(std::lround(p[k].x * 1e5), std::lround(p[k].y * 1e5), std::lround(p[k].z * 1e5));
            auto found = part.vertexOf.find(key);
            if (found == part.vertexOf.end()) {
                const double c[3] = {p[k].x, p[k].y, p[k].z};
                const int at = part.mesh.AddVertex(ToFileUnits(p[k]), c[u] / tile - part.u0, c[v] / tile - part.v0);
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
    };
    // A triangle of the skin, split where its corners and its middle lie on different ground.
    auto lay = [&](auto& self, const Vec p[3], const Piece& piece, int splits) -> void {
        const int middle = DetailOf(TerrainAt(Normalize(p[0] + p[1] + p[2])));
        bool same = true;
        for (int k = 0; k < 3 && splits > 0; ++k) {
            same = same && DetailOf(TerrainAt(Normalize(p[k]))) == middle;
        }
        if (same || splits == 0) {
            add(p, piece, middle);
            return;
        }
        const Vec m01 = (p[0] + p[1]) * 0.5, m12 = (p[1] + p[2]) * 0.5, m20 = (p[2] + p[0]) * 0.5;
        const Vec quarters[4][3] = {{p[0], m01, m20}, {m01, p[1], m12}, {m20, m12, p[2]}, {m01, m12, m20}};
        for (const auto& q : quarters) {
            self(self, q, piece, splits - 1);
        }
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
                lay(lay, p, PieceOf(Normalize(p[0] + p[1] + p[2])), SKIN_SPLITS);
            }
        }
    }
    std::vector<Mesh> meshes;
    for (auto& [key, part] : parts) {
        part.mesh.name = PieceName("SKIN", key.first) + DETAILS[key.second].material[0];
        meshes.push_back(std::move(part.mesh));
    }
    return meshes;
}

// The skin is made once: the world script names its pieces.
const std::vector<Mesh>& Skin()
{
    static const std::vector<Mesh> skin = MakeSkin();
    return skin;
}

// ---- Models laid on the planet ------------------------------------------------------------------
// A frame on the planet's surface: east and north along it, up away from the centre. Points
// stand on the planet's own triangles, which lie a little inside the sphere between their
// corners.
struct SurfaceFrame {
    Vec up, east, north;

    // The point e east and n north along the surface, h above the ground there.
    Vec At(double e, double n, double h) const
    {
        const Vec d = Normalize(up * (SEA_RADIUS * SCALE) + east * e + north * n);
        return d * (PlanetSurfaceGrid().RadiusAt(d) + h);
    }
};

SurfaceFrame FrameAt(Vec direction)
{
    Vec east = Normalize(Cross(Vec{0, 0, 1}, direction));
    return {direction, east, Cross(direction, east)};
}

// A convex polygon of world points, turned to face along outward, with texture coordinates:
// its corners shared by the triangles of a fan.
struct Corner {
    Vec p;
    double u, v;
};
void AddFacing(Mesh& m, std::initializer_list<Corner> corners, Vec outward, int material)
{
    std::vector<int> index;
    for (const Corner& c : corners) {
        index.push_back(m.AddVertex(ToFileUnits(c.p), c.u, c.v));
    }
    const Vec a = m.vertices[size_t(index[0])].p, b = m.vertices[size_t(index[1])].p, c = m.vertices[size_t(index[2])].p;
    if (Dot(Cross(b - a, c - a), ToFileUnits(outward)) < 0) {
        std::reverse(index.begin() + 1, index.end());
    }
    for (size_t k = 1; k + 1 < index.size(); ++k) {
        m.AddTriangle(index[0], index[k], index[k + 1], material);
    }
}

// A flat piece of the surface h up: the quad (e0, n0) .. (e1, n1) of the frame, in steps of at
// most a world unit so that it follows the planet; texture coordinates a world unit apart.
void AddPatch(Mesh& m, const SurfaceFrame& f, double e0, double n0, double e1, double n1, double h, int material)
{
    const int se = std::max(1, int(std::ceil(std::fabs(e1 - e0)))), sn = std::max(1, int(std::ceil(std::fabs(n1 - n0))));
    for (int i = 0; i < se; ++i) {
        for (int j = 0; j < sn; ++j) {
            const double ea = e0 + (e1 - e0) * i / se, eb = e0 + (e1 - e0) * (i + 1) / se;
            const double na = n0 + (n1 - n0) * j / sn, nb = n0 + (n1 - n0) * (j + 1) / sn;
            AddFacing(m, {{f.At(ea, na, h), ea, na}, {f.At(eb, na, h), eb, na}, {f.At(eb, nb, h), eb, nb}, {f.At(ea, nb, h), ea, nb}},
                      f.up, material);
        }
    }
}

// A ring (or a disc, inner 0) about (e, n), h up, in segments, its texture tiling.
void AddRing(Mesh& m, const SurfaceFrame& f, double e, double n, double inner, double outer, double h, int segments,
             int material, double tile = 1.0)
{
    for (int i = 0; i < segments; ++i) {
        const double a0 = 2 * PI * i / segments, a1 = 2 * PI * (i + 1) / segments;
        auto at = [&](double r, double a) {
            const double x = e + r * std::cos(a), y = n + r * std::sin(a);
            return Corner{f.At(x, y, h), x / tile, y / tile};
        };
        if (inner > 0) {
            AddFacing(m, {at(inner, a0), at(outer, a0), at(outer, a1), at(inner, a1)}, f.up, material);
        } else {
            AddFacing(m, {at(0, a0), at(outer, a0), at(outer, a1)}, f.up, material);
        }
    }
}

// A texture tile of struct.rgb, the buildings' picture: u and v from its lower left, half wide.
struct StructTile {
    double u0, v0;
};
constexpr StructTile STRUCT_WALL{0.0, 0.5};
constexpr StructTile STRUCT_WINDOWS{0.5, 0.5};
constexpr StructTile STRUCT_ROOF{0.5, 0.0};

// A block standing on the frame: footprint (e0, n0) .. (e1, n1), walls up to h with the tile's
// picture once per repeat world units, and a roof.
void AddBlock(Mesh& m, const SurfaceFrame& f, double e0, double n0, double e1, double n1, double h, StructTile walls,
              double repeat, int material)
{
    const Vec centre = f.At((e0 + e1) / 2, (n0 + n1) / 2, h / 2);
    const double corners[4][2] = {{e0, n0}, {e1, n0}, {e1, n1}, {e0, n1}};
    for (int k = 0; k < 4; ++k) {
        const double* a = corners[k];
        const double* b = corners[(k + 1) % 4];
        const double length = std::hypot(b[0] - a[0], b[1] - a[1]);
        const double u1 = walls.u0 + 0.5 * std::fmin(1.0, length / repeat), v1 = walls.v0 + 0.5 * std::fmin(1.0, h / repeat);
        const Vec foot = f.At(a[0], a[1], 0);
        AddFacing(m,
                  {{foot, walls.u0, walls.v0}, {f.At(b[0], b[1], 0), u1, walls.v0}, {f.At(b[0], b[1], h), u1, v1},
                   {f.At(a[0], a[1], h), walls.u0, v1}},
                  (foot + f.At(b[0], b[1], 0)) * 0.5 - centre, material);
    }
    const double ru = STRUCT_ROOF.u0, rv = STRUCT_ROOF.v0;
    AddFacing(m,
              {{f.At(e0, n0, h), ru, rv}, {f.At(e1, n0, h), ru + 0.5, rv}, {f.At(e1, n1, h), ru + 0.5, rv + 0.5},
               {f.At(e0, n1, h), ru, rv + 0.5}},
              f.up, material);
}

// The spaceport on the floor of the landing field's crater: seven pads with their markings and
// lamps, painted rings and taxi lines, and tall hangars and a control tower towards the crater's
// wall, whose floor the fly-past clears by 1.9 world units.
// Everything that the arrival looks down at is geometry or a fine tiling texture.
Model3ds MakeSpaceport()
{
    enum { CONCRETE, YELLOW, WHITE, LAMP, WALLS };
    Model3ds model;
    model.materials = {
        {"PADCONCRETE", {255, 255, 255}, {255, 255, 255}, {0, 0, 0}, 0, "concrete.3df"},
        {"PAINTYELLOW", {236, 190, 48}, {236, 190, 48}, {0, 0, 0}, 0, ""},
        {"PAINTWHITE", {236, 236, 230}, {236, 236, 230}, {0, 0, 0}, 0, ""},
        {"PADLAMP", {255, 90, 60}, {255, 90, 60}, {0, 0, 0}, 0, ""},
        {"PORTWALLS", {255, 255, 255}, {255, 255, 255}, {0, 0, 0}, 0, "struct.rgb"},
    };
    const Site& field = BuildingSites()[0];
    const SurfaceFrame f = FrameAt(SurfaceDirection(field.longitude, field.latitude));
    std::vector<Mesh> meshes(model.materials.size());
    const char* names[] = {"PORTPADS", "PORTPAINT", "PORTMARKS", "PORTLAMPS", "PORTHALLS"};
    for (size_t i = 0; i < meshes.size(); ++i) {
        meshes[i].name = names[i];
    }
    // The floor's paint, a little above the planet's triangles.
    AddRing(meshes[YELLOW], f, 0, 0, 4.8, 5.0, 0.01, 96, YELLOW);
    AddRing(meshes[WHITE], f, 0, 0, 11.2, 11.5, 0.01, 128, WHITE);
    for (int k = 0; k < 6; ++k) {
        const double a = k * PI / 3 + PI / 6;
        const double c = std::cos(a), s = std::sin(a);
        // Taxi lines from the middle pad out to the others, as dashes.
        for (double r = 1.6; r < 7.2; r += 0.8) {
            AddFacing(meshes[YELLOW],
                      {{f.At(c * r - s * 0.05, s * r + c * 0.05, 0.01), 0, 0},
                       {f.At(c * (r + 0.5) - s * 0.05, s * (r + 0.5) + c * 0.05, 0.01), 1, 0},
                       {f.At(c * (r + 0.5) + s * 0.05, s * (r + 0.5) - c * 0.05, 0.01), 1, 1},
                       {f.At(c * r + s * 0.05, s * r - c * 0.05, 0.01), 0, 1}},
                      f.up, YELLOW);
        }
    }
    // The pads: a concrete disc, its edge, a ring, an H and lamps round it.
    for (int k = 0; k < 7; ++k) {
        const double a = k * PI / 3 + PI / 6, r = k == 6 ? 0.0 : 8.5;
        const double e = r * std::cos(a), n = r * std::sin(a);
        constexpr double RADIUS = 1.1, TOP = 0.03;
        AddRing(meshes[CONCRETE], f, e, n, 0, RADIUS, TOP, 32, CONCRETE, 0.5);
        for (int i = 0; i < 32; ++i) {
            const double a0 = 2 * PI * i / 32, a1 = 2 * PI * (i + 1) / 32;
            const double x0 = e + RADIUS * std::cos(a0), y0 = n + RADIUS * std::sin(a0);
            const double x1 = e + RADIUS * std::cos(a1), y1 = n + RADIUS * std::sin(a1);
            AddFacing(meshes[CONCRETE],
                      {{f.At(x0, y0, 0), 0, 0}, {f.At(x1, y1, 0), 0.1, 0}, {f.At(x1, y1, TOP), 0.1, 0.06}, {f.At(x0, y0, TOP), 0, 0.06}},
                      (f.At(x0, y0, 0) + f.At(x1, y1, 0)) * 0.5 - f.At(e, n, 0), CONCRETE);
        }
        // The paint stands clear of the disc, whose triangles from its middle to its edge cut
        // across the planet's.
        constexpr double PAINT = TOP + 0.012;
        AddRing(meshes[YELLOW], f, e, n, 0.86, 0.94, PAINT, 48, YELLOW);
        AddPatch(meshes[WHITE], f, e - 0.34, n - 0.45, e - 0.22, n + 0.45, PAINT, WHITE);
        AddPatch(meshes[WHITE], f, e + 0.22, n - 0.45, e + 0.34, n + 0.45, PAINT, WHITE);
        AddPatch(meshes[WHITE], f, e - 0.22, n - 0.06, e + 0.22, n + 0.06, PAINT, WHITE);
        for (int i = 0; i < 8; ++i) {
            const double b = 2 * PI * (i + 0.5) / 8;
            const double le = e + 1.0 * std::cos(b), ln = n + 1.0 * std::sin(b);
            AddBlock(meshes[LAMP], f, le - 0.025, ln - 0.025, le + 0.025, ln + 0.025, TOP + 0.04, STRUCT_WALL, 1.0, LAMP);
        }
    }
    // Towards the wall: two hangars, a control tower with its cab, and low sheds.
    AddBlock(meshes[WALLS], f, -15.0, -3.0, -12.6, 3.0, 0.9, STRUCT_WALL, 0.6, WALLS);
    AddBlock(meshes[WALLS], f, 12.6, -2.5, 15.0, 2.5, 0.9, STRUCT_WALL, 0.6, WALLS);
    AddBlock(meshes[WALLS], f, -0.35, 13.4, 0.35, 14.1, 1.25, STRUCT_WINDOWS, 0.4, WALLS);
    AddBlock(meshes[WALLS], f, -0.6, 13.15, 0.6, 14.35, 1.6, STRUCT_WINDOWS, 0.3, WALLS);
    for (int i = 0; i < 5; ++i) {
        AddBlock(meshes[WALLS], f, -4.0 + 1.7 * i, -14.6, -2.8 + 1.7 * i, -13.4, 0.35, STRUCT_WINDOWS, 0.35, WALLS);
    }
    model.meshes = std::move(meshes);
    return model;
}

// Where the towns stand: on level land, apart from one another and from the building sites,
// some on the meridian that the first fly-past follows.
std::vector<Vec> TownPlaces()
{
    std::vector<Vec> towns;
    auto clear = [&](Vec d) {
        for (const Vec& t : towns) {
            if (Dot(t, d) > std::cos(0.03)) {
                return false;
            }
        }
        for (const Site& s : BuildingSites()) {
            if (Dot(SurfaceDirection(s.longitude, s.latitude), d) > std::cos(s.radius * 2.5)) {
                return false;
            }
        }
        return LevelLand(d);
    };
    // The first fly-past always follows the start's meridian, round both poles.
    for (double latitude = -1.4; latitude < 1.4; latitude += 0.05) {
        for (double longitude : {0.012, -0.028, PI + 0.02, PI - 0.012}) {
            const Vec d = SurfaceDirection(longitude, latitude);
            if (clear(d)) {
                towns.push_back(d);
            }
        }
    }
    Random random(SEED_TOWNS);
    for (int tries = 0; tries < 4000 && towns.size() < 110; ++tries) {
        const double z = random.Range(-0.9, 0.9), a = random.Range(0, 2 * PI), r = std::sqrt(1 - z * z);
        const Vec d{r * std::cos(a), r * std::sin(a), z};
        if (clear(d)) {
            towns.push_back(d);
        }
    }
    return towns;
}

// The town-at-night picture once over a disc of the given radius, turned by an angle.
void AddGlow(Mesh& m, const SurfaceFrame& f, double radius, double turn)
{
    constexpr int SEGMENTS = 20, RINGS = 3;
    for (int ring = 0; ring < RINGS; ++ring) {
        for (int i = 0; i < SEGMENTS; ++i) {
            const double radii[2] = {radius * ring / RINGS, radius * (ring + 1) / RINGS};
            auto at = [&](double r, int step) {
                const double a = 2 * PI * (i + step) / SEGMENTS;
                return Corner{f.At(r * std::cos(a), r * std::sin(a), 0.006), 0.5 + 0.5 * r / radius * std::cos(a + turn),
                              0.5 + 0.5 * r / radius * std::sin(a + turn)};
            };
            if (ring > 0) {
                AddFacing(m, {at(radii[0], 0), at(radii[1], 0), at(radii[1], 1), at(radii[0], 1)}, f.up, 1);
            } else {
                AddFacing(m, {at(0, 0), at(radii[1], 0), at(radii[1], 1)}, f.up, 1);
            }
        }
    }
}

// The towns: blocks of houses and a few towers, in pieces like the skin's so that only those in
// front of the camera are lit and drawn; and the glow of their streets at night in one mesh,
// whose normals a single statement of the world script turns round so that it is lit where the
// sun is not.
Model3ds MakeTowns()
{
    Model3ds model;
    model.materials = {
        {"TOWNWALLS", {255, 255, 255}, {255, 255, 255}, {0, 0, 0}, 0, "struct.rgb"},
        {"STREETLIGHTS", {110, 100, 80}, {255, 220, 150}, {0, 0, 0}, 0, "lights.3df", 3.0f},
    };
    std::map<Piece, Mesh> houses;
    Mesh glow{"CITYGLOW", {}, {}};
    Random random(SEED_TOWNS + 1);
    for (const Vec& place : TownPlaces()) {
        const SurfaceFrame f = FrameAt(place);
        const Piece piece = PieceOf(place);
        Mesh& town = houses[piece];
        town.name = PieceName("TOWN", piece);
        const double size = random.Range(0.9, 1.8);
        AddGlow(glow, f, size * 1.6, random.Range(0, 2 * PI));
        const int blocks = 10 + int(random.Uniform() * 14);
        for (int b = 0; b < blocks; ++b) {
            const double r = size * std::sqrt(random.Uniform()), a = random.Range(0, 2 * PI);
            const double e = r * std::cos(a), n = r * std::sin(a);
            const double w = random.Range(0.06, 0.16), d = random.Range(0.06, 0.16);
            const bool tower = random.Uniform() < 0.12;
            const double h = tower ? random.Range(0.2, 0.28) : random.Range(0.03, 0.12);
            AddBlock(town, f, e - w, n - d, e + w, n + d, h, STRUCT_WINDOWS, 0.25, 0);
        }
    }
    for (auto& [piece, town] : houses) {
        model.meshes.push_back(std::move(town));
    }
    model.meshes.push_back(std::move(glow));
    return model;
}

// Poured concrete: fine grain, the joints between slabs, faint stains; opaque.
Picture MakeConcrete()
{
    Picture p(DETAIL_SIZE, DETAIL_SIZE);
    ParallelRows(DETAIL_SIZE, [&](int y) {
        for (int x = 0; x < DETAIL_SIZE; ++x) {
            const double grain = TileNoise(x, y, 64, 2, SEED_DETAIL + 200);
            const double stain = TileNoise(x, y, 4, 3, SEED_DETAIL + 201);
            double v = 0.62 + 0.06 * grain - 0.05 * SmoothStep(0.1, 0.4, stain);
            if (x % 128 == 0 || y % 128 == 0) {
                v -= 0.22;
            }
            p.At(x, y) = ScaleRgb(Rgb{238, 236, 228}, v / 0.62 * 0.68);
        }
    });
    return p;
}

} // namespace

std::vector<std::string> SkinModelNames()
{
    std::vector<std::string> names;
    for (const Mesh& m : Skin()) {
        names.push_back(m.name);
    }
    return names;
}

void WriteGround(DataWriter& out)
{
    Model3ds skin;
    for (const Detail& d : DETAILS) {
        // Lit like the planet, which has no material: white diffuse and ambient colour.
        skin.materials.push_back({d.material, {255, 255, 255}, {255, 255, 255}, {0, 0, 0}, 0, d.texture});
    }
    skin.meshes = Skin();
    out.Write("ground.3ds", Encode3ds(skin));
    for (const Detail& d : DETAILS) {
        out.Write(d.texture, Encode3df(DetailTexture(d.terrain)));
    }
    out.Write("spaceport.3ds", Encode3ds(MakeSpaceport()));
    out.Write("towns.3ds", Encode3ds(MakeTowns()));
    out.Write("lights.3df", Encode3df(StreetLightsTexture()));
    out.Write("concrete.3df", Encode3df(MipChain(MakeConcrete())));
}
