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
constexpr uint32_t SEED_RELIEF = 801;

constexpr double SKIN_LIFT = 0.003; // world units above the planet's triangles
constexpr int PIECES_PER_SIDE = 4;  // of a cube side's width, in each direction
constexpr int DETAIL_SIZE = 256;

// The skin's materials, one for each kind of ground but paved, which the aprons cover: a
// texture each, keyed black where the planet's own texture shows through, repeated every tile
// world units.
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
};

// The skin's material for a kind of ground; -1 for paved ground, which it leaves bare.
int DetailOf(Terrain t)
{
    for (size_t i = 0; i < std::size(DETAILS); ++i) {
        if (DETAILS[i].terrain == t) {
            return int(i);
        }
    }
    return -1;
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
// The skin leaves out what the paved sites' aprons cover, whose round edges it would overlap
// in steps, drawn over them: along an edge it splits its triangles as where the ground changes
// and leaves out those that reach under the apron, so that a band of the planet's own texture,
// no wider than 3 world units, lies between them.

// The angle from a paved site's middle that its apron covers: a little more than the paved
// ground.
double ApronAngle(const Site& site)
{
    return 0.72 * site.radius;
}

bool UnderApron(Vec d)
{
    for (const Site& site : BuildingSites()) {
        if (site.paved && Dot(SurfaceDirection(site.longitude, site.latitude), d) > std::cos(ApronAngle(site))) {
            return true;
        }
    }
    return false;
}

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
    // A triangle of the skin, split where its corners and its middle lie on different ground
    // or where an apron's edge crosses it.
    auto lay = [&](auto& self, const Vec p[3], const Piece& piece, int depth) -> void {
        const Vec m01 = (p[0] + p[1]) * 0.5, m12 = (p[1] + p[2]) * 0.5, m20 = (p[2] + p[0]) * 0.5;
        const Vec centre = (p[0] + p[1] + p[2]) * (1.0 / 3);
        int under = 0;
        for (const Vec& q : {p[0], p[1], p[2], m01, m12, m20, centre}) {
            under += UnderApron(Normalize(q));
        }
        if (under == 7) {
            return;
        }
        const int middle = DetailOf(TerrainAt(Normalize(centre)));
        bool same = true;
        for (int k = 0; k < 3; ++k) {
            same = same && DetailOf(TerrainAt(Normalize(p[k]))) == middle;
        }
        const bool split = (under > 0 || !same) && depth < SKIN_SPLITS;
        if (!split) {
            if (under == 0 && middle >= 0) {
                add(p, piece, middle);
            }
            return;
        }
        const Vec quarters[4][3] = {{p[0], m01, m20}, {m01, p[1], m12}, {m20, m12, p[2]}, {m01, m12, m20}};
        for (const auto& q : quarters) {
            self(self, q, piece, depth + 1);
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
                lay(lay, p, PieceOf(Normalize(p[0] + p[1] + p[2])), 0);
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

// The paved sites' aprons: concrete discs with a clean round edge, a little wider than the
// paved ground.
constexpr double APRON_LIFT = 0.08;
constexpr double APRON_TILE = 2.4;  // world units of the concrete picture, two slabs across
constexpr double APRON_STEP = 3.0;  // world units between the rings, and at most along them

double ApronRadius(const Site& site)
{
    return ApronAngle(site) * SEA_RADIUS * SCALE;
}

// An apron about the frame's origin: rings no wider than a step, so that it follows the
// planet's triangles, whose corners along a ring double where the ring has grown twice as
// long, each edge of the ring inside meeting two of the one outside, so that no crack opens
// between them.
void AddApron(Mesh& m, const SurfaceFrame& f, double radius, int material)
{
    const int rings = std::max(1, int(std::ceil(radius / APRON_STEP)));
    auto at = [&](double r, int i, int of) {
        const double a = 2 * PI * i / of, x = r * std::cos(a), y = r * std::sin(a);
        return Corner{f.At(x, y, APRON_LIFT), x / APRON_TILE, y / APRON_TILE};
    };
    int inside = 8;
    for (int k = 0; k < rings; ++k) {
        const double ri = radius * k / rings, ro = radius * (k + 1) / rings;
        // The rim in steps of at most one, where the eye sees its outline.
        const double longest = k + 1 == rings ? APRON_STEP : 2 * APRON_STEP;
        const int outside = 2 * PI * ro / inside > longest ? 2 * inside : inside;
        for (int i = 0; i < inside; ++i) {
            const Corner a0 = at(ri, i, inside), a1 = at(ri, i + 1, inside);
            if (k == 0) {
                AddFacing(m, {a0, at(ro, i, inside), at(ro, i + 1, inside)}, f.up, material);
            } else if (outside == inside) {
                AddFacing(m, {a0, at(ro, i, inside), at(ro, i + 1, inside), a1}, f.up, material);
            } else {
                const Corner b0 = at(ro, 2 * i, outside), bm = at(ro, 2 * i + 1, outside), b1 = at(ro, 2 * i + 2, outside);
                AddFacing(m, {a0, b0, bm}, f.up, material);
                AddFacing(m, {a0, bm, a1}, f.up, material);
                AddFacing(m, {a1, bm, b1}, f.up, material);
            }
        }
        inside = outside;
    }
}

// The spaceport on the floor of the landing field's crater: seven pads with their markings and
// lamps, painted rings and taxi lines, and tall hangars and a control tower towards the crater's
// wall, whose floor the fly-past clears by 1.9 world units.
// Everything that the arrival looks down at is geometry or a fine tiling texture.
Model3ds MakeSpaceport()
{
    enum { CONCRETE, YELLOW, WHITE, LAMP, WALLS, APRON };
    Model3ds model;
    model.materials = {
        {"PADCONCRETE", {255, 255, 255}, {255, 255, 255}, {0, 0, 0}, 0, "concrete.3df"},
        {"PAINTYELLOW", {236, 190, 48}, {236, 190, 48}, {0, 0, 0}, 0, ""},
        {"PAINTWHITE", {236, 236, 230}, {236, 236, 230}, {0, 0, 0}, 0, ""},
        {"PADLAMP", {255, 90, 60}, {255, 90, 60}, {0, 0, 0}, 0, ""},
        {"PORTWALLS", {255, 255, 255}, {255, 255, 255}, {0, 0, 0}, 0, "struct.rgb"},
        {"APRON", {255, 255, 255}, {255, 255, 255}, {0, 0, 0}, 0, "apron.3df"},
    };
    const Site& field = BuildingSites()[0];
    const SurfaceFrame f = FrameAt(SurfaceDirection(field.longitude, field.latitude));
    std::vector<Mesh> meshes(model.materials.size());
    const char* names[] = {"PORTPADS", "PORTPAINT", "PORTMARKS", "PORTLAMPS", "PORTHALLS", "PORTAPRON"};
    for (size_t i = 0; i < meshes.size(); ++i) {
        meshes[i].name = names[i];
    }
    AddApron(meshes[APRON], f, ApronRadius(field), APRON);
    // The other paved sites' aprons, each a model of its own so that it is drawn only in view.
    for (size_t i = 1; i < BuildingSites().size(); ++i) {
        const Site& site = BuildingSites()[i];
        if (site.paved) {
            Mesh apron{"APRON" + std::to_string(i), {}, {}};
            AddApron(apron, FrameAt(SurfaceDirection(site.longitude, site.latitude)), ApronRadius(site), APRON);
            meshes.push_back(std::move(apron));
        }
    }
    // The floor's paint, clear of the apron.
    constexpr double FLOOR_PAINT = APRON_LIFT + 0.008;
    AddRing(meshes[YELLOW], f, 0, 0, 4.8, 5.0, FLOOR_PAINT, 96, YELLOW);
    AddRing(meshes[WHITE], f, 0, 0, 11.2, 11.5, FLOOR_PAINT, 128, WHITE);
    for (int k = 0; k < 6; ++k) {
        const double a = k * PI / 3 + PI / 6;
        const double c = std::cos(a), s = std::sin(a);
        // Taxi lines from the middle pad out to the others, as dashes.
        for (double r = 1.6; r < 7.2; r += 0.8) {
            AddFacing(meshes[YELLOW],
                      {{f.At(c * r - s * 0.05, s * r + c * 0.05, FLOOR_PAINT), 0, 0},
                       {f.At(c * (r + 0.5) - s * 0.05, s * (r + 0.5) + c * 0.05, FLOOR_PAINT), 1, 0},
                       {f.At(c * (r + 0.5) + s * 0.05, s * (r + 0.5) - c * 0.05, FLOOR_PAINT), 1, 1},
                       {f.At(c * r + s * 0.05, s * r - c * 0.05, FLOOR_PAINT), 0, 1}},
                      f.up, YELLOW);
        }
    }
    // The pads: a concrete disc, its edge, a ring, an H and lamps round it.
    for (int k = 0; k < 7; ++k) {
        const double a = k * PI / 3 + PI / 6, r = k == 6 ? 0.0 : 8.5;
        const double e = r * std::cos(a), n = r * std::sin(a);
        constexpr double RADIUS = 1.1, TOP = APRON_LIFT + 0.02;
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

// What stands on the planet away from the landing field: towns, villages between them, and
// outposts where there is no room for either, so that the first fly-past, which follows the
// start's meridian round both poles, passes something every few seconds over land, sea and
// ice alike.
enum class Settlement { TOWN, VILLAGE, OUTPOST };
struct Place {
    Vec direction;
    Settlement kind;
};

// The meridian's two halves, at longitudes 0 and pi, in steps of latitude: what the first
// fly-past passes over, from a little off its line to either side.
Vec BesideRoute(double latitude, bool farSide, double offset)
{
    return SurfaceDirection(farSide ? PI - offset : offset, latitude);
}

const std::vector<Place>& Places()
{
    static const std::vector<Place> places = [] {
        std::vector<Place> list;
        auto clear = [&](Vec d, double apart) {
            for (const Place& p : list) {
                if (Dot(p.direction, d) > std::cos(apart)) {
                    return false;
                }
            }
            for (const Site& s : BuildingSites()) {
                if (Dot(SurfaceDirection(s.longitude, s.latitude), d) > std::cos(s.radius * 2.5)) {
                    return false;
                }
            }
            return true;
        };
        // Towns on the meridian first, then villages between them, then outposts in the gaps.
        for (double latitude = -1.4; latitude < 1.4; latitude += 0.05) {
            for (double longitude : {0.012, -0.028, PI + 0.02, PI - 0.012}) {
                const Vec d = SurfaceDirection(longitude, latitude);
                if (LevelLand(d) && clear(d, 0.03)) {
                    list.push_back({d, Settlement::TOWN});
                }
            }
        }
        Random random(SEED_TOWNS + 2);
        for (bool farSide : {false, true}) {
            for (double latitude = -1.45; latitude < 1.45; latitude += 0.034) {
                const double side = random.Uniform() < 0.5 ? -1 : 1;
                const Vec d = BesideRoute(latitude, farSide, side * random.Range(0.004, 0.02));
                if (LevelLand(d) && clear(d, 0.012)) {
                    list.push_back({d, Settlement::VILLAGE});
                }
            }
        }
        for (bool farSide : {false, true}) {
            for (double latitude = -1.5; latitude < 1.5; latitude += 0.08) {
                const double side = random.Uniform() < 0.5 ? -1 : 1;
                const Vec d = BesideRoute(latitude, farSide, side * random.Range(0.005, 0.012));
                if (clear(d, 0.04)) {
                    list.push_back({d, Settlement::OUTPOST});
                }
            }
        }
        // Towns across the rest of the land, for the fly-pasts after the first.
        Random scatter(SEED_TOWNS);
        int towns = 0;
        for (const Place& p : list) {
            towns += p.kind == Settlement::TOWN;
        }
        for (int tries = 0; tries < 4000 && towns < 110; ++tries) {
            const double z = scatter.Range(-0.9, 0.9), a = scatter.Range(0, 2 * PI), r = std::sqrt(1 - z * z);
            const Vec d{r * std::cos(a), r * std::sin(a), z};
            if (LevelLand(d) && clear(d, 0.03)) {
                list.push_back({d, Settlement::TOWN});
                ++towns;
            }
        }
        return list;
    }();
    return places;
}

// The town-at-night picture once over a disc of the given radius, turned by an angle.
void AddGlow(Mesh& m, const SurfaceFrame& f, double radius, double turn)
{
    const int rings = radius > 2 ? 2 : 1, segments = radius > 2 ? 10 : 6;
    for (int ring = 0; ring < rings; ++ring) {
        for (int i = 0; i < segments; ++i) {
            const double radii[2] = {radius * ring / rings, radius * (ring + 1) / rings};
            auto at = [&](double r, int step) {
                const double a = 2 * PI * (i + step) / segments;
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

// A dome on the ground about (e, n), its walls' picture round it.
void AddDome(Mesh& m, const SurfaceFrame& f, double e, double n, double radius, double height, int material)
{
    constexpr int AROUND = 6, UP = 2;
    const Vec centre = f.At(e, n, 0);
    for (int k = 0; k < UP; ++k) {
        const double a0 = PI / 2 * k / UP, a1 = PI / 2 * (k + 1) / UP;
        for (int i = 0; i < AROUND; ++i) {
            const double b0 = 2 * PI * i / AROUND, b1 = 2 * PI * (i + 1) / AROUND;
            auto at = [&](double a, double b) {
                return Corner{f.At(e + radius * std::cos(a) * std::cos(b), n + radius * std::cos(a) * std::sin(b),
                                   height * std::sin(a) - 0.02 * std::cos(a)),
                              STRUCT_WALL.u0 + 0.5 * i / AROUND, STRUCT_WALL.v0 + 0.5 * a / (PI / 2)};
            };
            const Corner c0 = at(a0, b0), c1 = at(a0, b1), c2 = at(a1, b1), c3 = at(a1, b0);
            const Vec outward = (c0.p + c1.p + c2.p + c3.p) * 0.25 - centre;
            if (k + 1 == UP) {
                AddFacing(m, {c0, c1, c2}, outward, material);
            } else {
                AddFacing(m, {c0, c1, c2, c3}, outward, material);
            }
        }
    }
}

// An outpost: domes and a mast on land and ice, a platform on legs at sea.
void AddOutpost(Mesh& m, const SurfaceFrame& f, Terrain ground, Random& random)
{
    const double turn = random.Range(0, 2 * PI);
    auto local = [&](double x, double y, double* e, double* n) {
        *e = x * std::cos(turn) - y * std::sin(turn);
        *n = x * std::sin(turn) + y * std::cos(turn);
    };
    double e, n;
    if (ground == Terrain::SEA) {
        // The deck, its legs and a derrick.
        AddBlock(m, f, -0.36, -0.24, 0.36, 0.24, 0.16, STRUCT_WALL, 0.4, 0);
        for (int k = 0; k < 4; ++k) {
            const double x = k % 2 ? 0.3 : -0.3, y = k / 2 ? 0.18 : -0.18;
            AddBlock(m, f, x - 0.03, y - 0.03, x + 0.03, y + 0.03, 0.13, STRUCT_WALL, 0.4, 0);
        }
        AddBlock(m, f, -0.08, -0.08, 0.08, 0.08, 0.3, STRUCT_WINDOWS, 0.2, 0);
        return;
    }
    const int domes = 2 + int(random.Uniform() * 2);
    for (int k = 0; k < domes; ++k) {
        local(random.Range(-0.6, 0.6), random.Range(-0.4, 0.4), &e, &n);
        const double r = random.Range(0.1, 0.22);
        AddDome(m, f, e, n, r, r * random.Range(0.8, 1.1), 0);
    }
    local(0.75, 0, &e, &n);
    AddBlock(m, f, e - 0.02, n - 0.02, e + 0.02, n + 0.02, 0.3, STRUCT_WALL, 0.3, 0);
    local(-0.7, 0.3, &e, &n);
    AddBlock(m, f, e - 0.15, n - 0.1, e + 0.15, n + 0.1, 0.09, STRUCT_WINDOWS, 0.25, 0);
}

// The towns, villages and outposts: blocks of houses and a few towers, domes and masts, in
// pieces like the skin's so that only those in front of the camera are lit and drawn; and the
// glow of the towns' and villages' streets at night in pieces of their own, whose normals the
// world script turns round so that they are lit where the sun is not.
Model3ds MakeTowns()
{
    Model3ds model;
    model.materials = {
        {"TOWNWALLS", {255, 255, 255}, {255, 255, 255}, {0, 0, 0}, 0, "struct.rgb"},
        {"STREETLIGHTS", {110, 100, 80}, {255, 220, 150}, {0, 0, 0}, 0, "lights.3df", 3.0f},
    };
    std::map<Piece, Mesh> houses, glows;
    Random random(SEED_TOWNS + 1);
    for (const Place& place : Places()) {
        const SurfaceFrame f = FrameAt(place.direction);
        const Piece piece = PieceOf(place.direction);
        Mesh& town = houses[piece];
        town.name = PieceName("TOWN", piece);
        if (place.kind == Settlement::OUTPOST) {
            AddOutpost(town, f, TerrainAt(place.direction), random);
            continue;
        }
        const bool village = place.kind == Settlement::VILLAGE;
        const double size = village ? random.Range(0.25, 0.45) : random.Range(0.9, 1.8);
        Mesh& glow = glows[piece];
        glow.name = PieceName("GLOW", piece);
        AddGlow(glow, f, size * (village ? 3.0 : 2.4), random.Range(0, 2 * PI));
        const int blocks = village ? 3 + int(random.Uniform() * 3) : 8 + int(random.Uniform() * 9);
        for (int b = 0; b < blocks; ++b) {
            const double r = size * std::sqrt(random.Uniform()), a = random.Range(0, 2 * PI);
            const double e = r * std::cos(a), n = r * std::sin(a);
            const double w = random.Range(0.06, 0.16), d = random.Range(0.06, 0.16);
            const bool tower = !village && random.Uniform() < 0.12;
            const double h = tower ? random.Range(0.2, 0.28) : random.Range(0.03, 0.12);
            AddBlock(town, f, e - w, n - d, e + w, n + d, h, STRUCT_WINDOWS, 0.25, 0);
        }
    }
    for (auto& [piece, town] : houses) {
        model.meshes.push_back(std::move(town));
    }
    for (auto& [piece, glow] : glows) {
        model.meshes.push_back(std::move(glow));
    }
    return model;
}

// The towns are made once: the world script names the pieces of their glow.
const Model3ds& Towns()
{
    static const Model3ds towns = MakeTowns();
    return towns;
}

// ---- Relief -------------------------------------------------------------------------------------
// Mesas, buttes and outcrops of layered rock, and pressure ridges of ice, beside the first
// fly-past's line and across the land: the planet's triangles are far too large to carry them, and below the flight they
// break the horizon and pass by with parallax. Their walls stand on the ground; their tops
// stay below the flight, and in a canyon they rise from its floor to about the plains.
constexpr double CLIFF_TILE = 0.6; // world units of the cliff picture's strata
constexpr double RELIEF_TOP = 0.28; // the highest above the sea
enum { RELIEF_ROCK, RELIEF_ICE };    // the relief's materials

// Points at a height above the sea rather than above the ground.
Vec AtHeight(const SurfaceFrame& f, double e, double n, double aboveSea)
{
    const Vec d = Normalize(f.up * (SEA_RADIUS * SCALE) + f.east * e + f.north * n);
    return d * (SEA_RADIUS * SCALE + aboveSea);
}

// An outline radius radius about the frame's origin, stretched along one direction, its walls
// up to a flat top `top` above the sea that shrinks by `taper`; the picture's upper half is the
// walls' strata, its lower half the rough tops.
void AddMesa(Mesh& m, const SurfaceFrame& f, double radius, double stretch, double turn, double top, double taper,
             Random& random, int material)
{
    constexpr int SIDES = 7;
    double e[SIDES], n[SIDES], lift[SIDES];
    double jag[SIDES];
    for (int k = 0; k < SIDES; ++k) {
        jag[k] = random.Range(0.75, 1.2);
    }
    for (int k = 0; k < SIDES; ++k) {
        const double a = 2 * PI * k / SIDES;
        const double r = radius * (jag[k] + jag[(k + 1) % SIDES] + jag[(k + SIDES - 1) % SIDES]) / 3;
        const double x = r * std::cos(a) * stretch, y = r * std::sin(a);
        e[k] = x * std::cos(turn) - y * std::sin(turn);
        n[k] = x * std::sin(turn) + y * std::cos(turn);
        lift[k] = random.Range(-0.02, 0.0);
    }
    const Vec middle = f.At(0, 0, 0);
    Corner tops[SIDES];
    double around = 0;
    for (int k = 0; k < SIDES; ++k) {
        const int j = (k + 1) % SIDES;
        const double length = std::hypot(e[j] - e[k], n[j] - n[k]);
        const double u0 = around / CLIFF_TILE, u1 = (around + length) / CLIFF_TILE;
        around += length;
        const Vec g0 = f.At(e[k], n[k], -0.04), g1 = f.At(e[j], n[j], -0.04);
        const Vec t0 = AtHeight(f, e[k] * taper, n[k] * taper, top + lift[k]);
        const Vec t1 = AtHeight(f, e[j] * taper, n[j] * taper, top + lift[j]);
        const double v0 = 0.5, v1 = 0.5 + 0.5 * std::fmin(1.0, (Length(t0 - g0)) / CLIFF_TILE);
        AddFacing(m, {{g0, u0, v0}, {g1, u1, v0}, {t1, u1, v1}, {t0, u0, v1}}, (g0 + g1) * 0.5 - middle, material);
        tops[k] = {t0, 0.25 + 0.2 * e[k] / (radius * stretch * 1.3), 0.25 + 0.2 * n[k] / (radius * stretch * 1.3)};
    }
    for (int k = 1; k + 1 < SIDES; ++k) {
        AddFacing(m, {tops[0], tops[k], tops[k + 1]}, f.up, material);
    }
}

std::vector<Mesh> MakeRelief()
{
    std::map<Piece, Mesh> pieces;
    Random random(SEED_RELIEF);
    const double sea = SEA_RADIUS * SCALE;
    auto place = [&](Vec d, double size) {
        const Terrain ground = TerrainAt(d);
        if (ground == Terrain::SEA || ground == Terrain::PAVED) {
            return;
        }
        for (const Place& p : Places()) {
            if (Dot(p.direction, d) > std::cos(0.012)) {
                return;
            }
        }
        for (const Site& s : BuildingSites()) {
            if (Dot(SurfaceDirection(s.longitude, s.latitude), d) > std::cos(s.radius * 2.5)) {
                return;
            }
        }
        const SurfaceFrame f = FrameAt(d);
        const double floor = PlanetSurfaceGrid().RadiusAt(d) - sea; // below 0 in the hollows
        const bool dry = ground == Terrain::SAND || ground == Terrain::ROCK;
        const Piece piece = PieceOf(d);
        Mesh& mesh = pieces[piece];
        mesh.name = PieceName("CRAG", piece);
        if (ground == Terrain::SNOW) {
            // A pressure ridge of the ice, long and low.
            AddMesa(mesh, f, size * 0.5, random.Range(2.0, 4.0), random.Range(0, PI), random.Range(0.06, 0.2), 0.5, random,
                    RELIEF_ICE);
        } else if (dry && floor < -0.3) {
            // A butte in a canyon or a crater, up to about the plains.
            AddMesa(mesh, f, size * random.Range(0.6, 1.0), random.Range(1.0, 1.8), random.Range(0, PI),
                    random.Range(-0.1, 0.15), 0.9, random, RELIEF_ROCK);
        } else if (dry) {
            // A mesa or a long ridge on the plains.
            AddMesa(mesh, f, size, random.Range(1.0, 3.0), random.Range(0, PI), random.Range(0.12, RELIEF_TOP), 0.8, random,
                    RELIEF_ROCK);
        } else {
            // Rocks breaking through the grass and the forest.
            AddMesa(mesh, f, size * 0.3, random.Range(1.0, 1.6), random.Range(0, PI), random.Range(0.06, 0.16), 0.6, random,
                    RELIEF_ROCK);
        }
    };
    // Beside the first fly-past's line, never on it.
    for (bool farSide : {false, true}) {
        for (double latitude = -1.5; latitude < 1.5; latitude += random.Range(0.012, 0.03)) {
            const double side = random.Uniform() < 0.5 ? -1 : 1;
            place(BesideRoute(latitude, farSide, side * random.Range(0.004, 0.02)), random.Range(0.5, 2.0));
        }
    }
    // And scattered over the rest of the land.
    for (int k = 0; k < 50; ++k) {
        const double z = random.Range(-0.95, 0.95), a = random.Range(0, 2 * PI), r = std::sqrt(1 - z * z);
        place(Vec{r * std::cos(a), r * std::sin(a), z}, random.Range(0.5, 2.5));
    }
    std::vector<Mesh> meshes;
    for (auto& [piece, mesh] : pieces) {
        meshes.push_back(std::move(mesh));
    }
    return meshes;
}

// The relief's picture: layered bands in the upper half, for the walls, between the first two
// colours; a rough surface in the lower half, for the tops, between the last two. Opaque.
Picture MakeCliff(const Rgb (&colours)[4])
{
    Picture p(DETAIL_SIZE, DETAIL_SIZE);
    ParallelRows(DETAIL_SIZE, [&](int y) {
        for (int x = 0; x < DETAIL_SIZE; ++x) {
            const double grain = TileNoise(x, y, 32, 2, SEED_RELIEF + 1);
            Rgb c;
            if (y < DETAIL_SIZE / 2) {
                const double band = double(y) / (DETAIL_SIZE / 2) * 9 + 0.3 * TileNoise(x, y, 4, 2, SEED_RELIEF + 2);
                const double layer = std::sin(band * 2 * PI) * 0.5 + 0.5 * std::sin(band * 5.3 + 1.0);
                c = MixRgb(colours[0], colours[1], Clamp01(0.5 + 0.6 * layer));
                c = ScaleRgb(c, 0.9 + 0.1 * grain - 0.15 * SmoothStep(0.6, 0.9, std::fabs(TileNoise(x, y, 8, 2, SEED_RELIEF + 3))));
            } else {
                c = ScaleRgb(MixRgb(colours[2], colours[3], Clamp01(0.5 + grain)), 0.9 + 0.15 * grain);
            }
            p.At(x, y) = Rgb{std::max<uint8_t>(c.r, 12), std::max<uint8_t>(c.g, 12), std::max<uint8_t>(c.b, 12)};
        }
    });
    return p;
}

// The aprons' concrete: two slabs by two, each poured a little lighter or darker than the
// next, with fine grain, a few oil spots and dark joints between them; opaque.
Picture MakeApronConcrete()
{
    constexpr int SLAB = DETAIL_SIZE / 2;
    Random random(SEED_DETAIL + 210);
    double tone[2][2];
    for (auto& row : tone) {
        for (double& t : row) {
            t = random.Range(0.92, 1.06);
        }
    }
    struct Spot {
        double x, y, r;
    };
    std::vector<Spot> spots;
    for (int k = 0; k < 5; ++k) {
        spots.push_back({random.Range(0, DETAIL_SIZE), random.Range(0, DETAIL_SIZE), random.Range(4, 12)});
    }
    Picture p(DETAIL_SIZE, DETAIL_SIZE);
    ParallelRows(DETAIL_SIZE, [&](int y) {
        for (int x = 0; x < DETAIL_SIZE; ++x) {
            const double grain = TileNoise(x, y, 64, 2, SEED_DETAIL + 211);
            const double wear = TileNoise(x, y, 8, 2, SEED_DETAIL + 212);
            double v = tone[y / SLAB][x / SLAB] * (1.0 + 0.035 * grain + 0.03 * wear);
            for (const Spot& s : spots) {
                // Nearest copy across the picture's wrap, so that the spots tile too.
                const double dx = std::remainder(x - s.x, DETAIL_SIZE), dy = std::remainder(y - s.y, DETAIL_SIZE);
                v *= 1.0 - 0.12 * SmoothStep(s.r, s.r * 0.4, std::hypot(dx, dy * 1.4));
            }
            const int jx = x % SLAB, jy = y % SLAB;
            if (jx < 2 || jy < 2) {
                v *= 0.72;
            }
            p.At(x, y) = ScaleRgb(Rgb{172, 170, 164}, v);
        }
    });
    return p;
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

std::vector<std::string> GlowModelNames()
{
    std::vector<std::string> names;
    for (const Mesh& m : Towns().meshes) {
        if (m.name.compare(0, 4, "GLOW") == 0) {
            names.push_back(m.name);
        }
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
    out.Write("towns.3ds", Encode3ds(Towns()));
    Model3ds relief;
    relief.materials = {{"CLIFF", {255, 255, 255}, {255, 255, 255}, {0, 0, 0}, 0, "cliff.3df"},
                        {"ICECLIFF", {255, 255, 255}, {255, 255, 255}, {0, 0, 0}, 0, "icecliff.3df"}};
    relief.meshes = MakeRelief();
    out.Write("relief.3ds", Encode3ds(relief));
    // Sandstone and shale; blue ice under wind-packed snow.
    out.Write("cliff.3df", Encode3df(MipChain(MakeCliff({{150, 104, 72}, {200, 164, 120}, {150, 124, 96}, {176, 150, 116}}))));
    out.Write("icecliff.3df", Encode3df(MipChain(MakeCliff({{120, 156, 196}, {200, 220, 240}, {214, 224, 240}, {242, 246, 252}}))));
    out.Write("lights.3df", Encode3df(StreetLightsTexture()));
    out.Write("concrete.3df", Encode3df(MipChain(MakeConcrete())));
    out.Write("apron.3df", Encode3df(MipChain(MakeApronConcrete())));
}
