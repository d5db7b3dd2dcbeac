// kelvo-mkdata: builds the default world (KelvoData and kelvo.cfg) from code. The format
// writers, the generated pictures and models and the world script all live here; nothing of it
// is part of the engine.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// ---- Bytes --------------------------------------------------------------------------------
// Appends numbers in either byte order; Patch* rewrite a number written earlier (chunk sizes).
struct ByteWriter {
    Bytes bytes;

    size_t Size() const { return bytes.size(); }
    void U8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
    void U16LE(uint32_t v);
    void U16BE(uint32_t v);
    void U32LE(uint32_t v);
    void U32BE(uint32_t v);
    void F32LE(float v);
    void F32BE(float v);
    void F64BE(double v);
    void Append(const void* data, size_t size);
    void Append(const Bytes& more) { Append(more.data(), more.size()); }
    void Text(const std::string& text) { Append(text.data(), text.size()); }
    // The text, a terminating zero, and zeros up to size bytes in all (cut to size - 1).
    void FixedText(const std::string& text, size_t size);
    void Zeros(size_t count) { bytes.insert(bytes.end(), count, 0); }
    void PatchU16BE(size_t at, uint32_t v);
    void PatchU32LE(size_t at, uint32_t v);
    void PatchU32BE(size_t at, uint32_t v);
};

// ---- Pictures -----------------------------------------------------------------------------
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Pixels row by row, top row first, as a person looks at the picture; every writer turns this
// into its format's own row order.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;

    Picture() = default;
    Picture(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h), Rgb{0, 0, 0}) {}
    Rgb& At(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    const Rgb& At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// One byte per pixel, top row first: grey levels, or indices into a palette.
struct BytePicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> values;
    std::vector<Rgb> palette; // empty for grey levels

    BytePicture() = default;
    BytePicture(int w, int h) : width(w), height(h), values(size_t(w) * size_t(h), 0) {}
    uint8_t& At(int x, int y) { return values[size_t(y) * size_t(width) + size_t(x)]; }
    uint8_t At(int x, int y) const { return values[size_t(y) * size_t(width) + size_t(x)]; }
};

// ---- Image formats (images.cpp) -------------------------------------------------------------
// Widths must keep rows a multiple of 4 bytes (BMP), even (PCX, IFF "PBM ") or a multiple of 16
// (IFF "ILBM"); the writers refuse other sizes so no reader ever meets padding.
enum class TiffCompression { NONE, LZW, PACKBITS };

Bytes EncodeBmp24(const Picture& picture);
Bytes EncodeBmp8(const BytePicture& picture); // grey ramp unless the picture has a palette
Bytes EncodePcx(const Picture& picture);
Bytes EncodeTga(const Picture& picture, bool runLength, bool topRowFirst);
Bytes EncodePpm(const Picture& picture, bool binary);
Bytes EncodeSgi(const Picture& picture, bool runLength);
Bytes EncodeTiff(const Picture& picture, TiffCompression compression, bool bigEndian);
Bytes EncodeIff(const BytePicture& picture, bool planar, bool compressed);
// levels[0] is the largest; each level is half the one before, all square powers of two.
Bytes Encode3df(const std::vector<Picture>& levels);

// Encoders shared with the tests.
Bytes LzwEncode(const uint8_t* data, size_t size);
// PackBits, which IFF calls ByteRun1; never emits the control byte -128.
Bytes PackBitsEncode(const uint8_t* data, size_t size);

// Halves a picture by averaging 2 x 2 blocks (mip levels).
Picture HalvePicture(const Picture& picture);
// The picture and its halvings down to one pixel across.
std::vector<Picture> MipChain(const Picture& top);

// ---- Models -------------------------------------------------------------------------------
struct Vec {
    double x = 0, y = 0, z = 0;
};
Vec operator+(Vec a, Vec b);
Vec operator-(Vec a, Vec b);
Vec operator*(Vec a, double s);
double Dot(Vec a, Vec b);
Vec Cross(Vec a, Vec b);
double Length(Vec a);
Vec Normalize(Vec a);

struct MeshVertex {
    Vec p;
    double u = 0, v = 0; // v = 0 at the picture's bottom row, as the model formats store it
};

// A polygon, counter-clockwise seen from its front in a right-handed frame (the modelling
// convention of all three model formats), with the index of its material.
struct Polygon {
    std::vector<int> corners;
    int material = 0;
    // OpenFlight only: untextured polygons are written without texture coordinates, and a
    // transparency above 0 makes the face translucent (65535 is invisible).
    bool textured = true;
    uint16_t transparency = 0;
};

struct Mesh {
    std::string name;
    std::vector<MeshVertex> vertices;
    std::vector<Polygon> polygons;

    int AddVertex(Vec p, double u, double v);
    void AddTriangle(int a, int b, int c, int material);
    void AddQuad(int a, int b, int c, int d, int material);
};

struct ModelMaterial {
    std::string name;
    Rgb ambient{0, 0, 0};
    Rgb diffuse{200, 200, 200};
    Rgb specular{0, 0, 0};
    int selfIllumination = 0; // percent
    std::string texture;      // file name, empty for none
    float brightness = 1;     // a diffuse colour above 1 (written as floats) saturates early
};

struct ModelLight {
    std::string name;
    Vec position;
    float red = 1, green = 1, blue = 1;
    float range = 0;   // 0: none written
    bool spot = false;
    Vec target;
    float hotspot = 0; // degrees
    float falloff = 0;
};

struct Model3ds {
    std::vector<ModelMaterial> materials;
    std::vector<Mesh> meshes; // polygons must be triangles
    std::vector<ModelLight> lights;
    bool hasAmbient = false;
    float ambient[3] = {0, 0, 0};
};

Bytes Encode3ds(const Model3ds& model);
// One group per mesh, named after it; materials from the library named mtlName.
std::string EncodeObj(const std::vector<Mesh>& meshes, const std::vector<ModelMaterial>& materials,
                      const std::string& mtlName);
std::string EncodeMtl(const std::vector<ModelMaterial>& materials);

// OpenFlight: objects under level-of-detail records, one texture for the whole file; each
// polygon's material is its colour, an index into the palette's colours.
struct FltObject {
    std::string name; // at most 7 characters
    Mesh mesh;
};
struct FltLod {
    double switchIn = 0;  // the far distance
    double switchOut = 0; // the near distance
    std::vector<FltObject> objects;
};
struct FltModel {
    std::string texture;
    std::vector<Rgb> colours; // palette entries, at most 1024
    std::vector<FltLod> lods;
};
Bytes EncodeFlt(const FltModel& model);

// ---- Output -------------------------------------------------------------------------------
// Files go to a temporary name first and are renamed into place, so an interrupted run never
// leaves a half-written file under a real name. False (with a message) on failure.
bool WriteOutputFile(const std::string& path, const void* data, size_t size);
inline bool WriteOutputFile(const std::string& path, const Bytes& bytes)
{
    return WriteOutputFile(path, bytes.data(), bytes.size());
}
inline bool WriteOutputFile(const std::string& path, const std::string& text)
{
    return WriteOutputFile(path, text.data(), text.size());
}

// ---- Procedural helpers (noise.cpp) ---------------------------------------------------------
// A small deterministic generator: the same seed gives the same numbers on every run.
struct Random {
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed) {}
    uint64_t Next();
    double Uniform();                   // [0, 1)
    double Range(double low, double high);
};

// Gradient noise in about [-1, 1]; with period > 0 the lattice wraps in x and y every period
// units, so pictures made from it tile.
double Noise(Vec p, uint32_t seed, int period = 0);
// Fractal sum of octaves, each at twice the frequency and gain times the amplitude; the sum
// is divided by the total amplitude, so it stays in about [-1, 1].
double Fractal(Vec p, int octaves, double gain, uint32_t seed, int period = 0);
// Ridged fractal in [0, 1]: sharp crests where the noise crosses zero.
double Ridged(Vec p, int octaves, uint32_t seed);

double Clamp01(double v);
double SmoothStep(double edge0, double edge1, double v);
double Mix(double a, double b, double t);
Rgb MixRgb(Rgb a, Rgb b, double t);
Rgb ScaleRgb(Rgb c, double s);
uint8_t ToByte(double v); // 0..1 -> 0..255, clamped and rounded

// Runs body(i) for i in [0, count) on all processors; each i must write only its own output.
void ParallelFor(int count, void (*body)(int index, void* context), void* context);
template <class F>
void ParallelRows(int count, F body)
{
    ParallelFor(count, [](int i, void* c) { (*static_cast<F*>(c))(i); }, &body);
}

// Sphere directions as the engine maps pictures onto its spheres: the picture's top row lies
// at the -z pole, its bottom row at the +z pole, and its left edge at the azimuth pi/2.
Vec TexelDirection(int x, int y, int width, int height);      // texture pixel centres
Vec HeightSampleDirection(int x, int y, int width, int height); // height map samples
// The outward direction at which placeonsphere stands a model (angles in radians).
Vec SurfaceDirection(double longitude, double latitude);

// ---- The world's layout (world.cpp) ---------------------------------------------------------
// Script units throughout; the engine multiplies them by SCALE into world units.
constexpr double PI = 3.14159265358979323846;
constexpr double SCALE = 0.015;
// The fly-past keeps the distance from the planet's centre at which the autopilot arrived and
// looks along the horizontal, so the share of the picture below the horizon depends only on the
// height above the sea: from 0.38 to 0.63 world units up (the arrival stops within one quarter
// unit step of its mark), the sea fills 40 to 42 % of a 16:9 picture and 43 to 44 % of a 4:3
// one. The planet is as large as the lightning allows: the flashes strike 30000 units from the
// centre, and the sea lies 700 below that. Nothing stands above the sea where a fly-past could
// pass, so the land is level with it and the relief goes down: valleys, canyons and craters.
constexpr double LIGHTNING_DISTANCE = 30000; // from the centre, where the engine puts the flashes
constexpr double SEA_RADIUS = LIGHTNING_DISTANCE - 700; // 439.5 world units
constexpr double CANYON_DEPTH = 100;        // the deepest ground, 1.5 world units below the sea
constexpr double FLOOR_RADIUS = SEA_RADIUS - CANYON_DEPTH;
constexpr double HEIGHT_SCALE = CANYON_DEPTH / FLOOR_RADIUS; // height map 255 is the sea
// The planet and its detail skin share their triangles; the shell the autopilot comes down on is
// finer, so that its faces stray less than 0.02 world units from the sphere wherever it arrives.
constexpr int PLANET_SEGMENTS = 120;
constexpr int SHELL_SEGMENTS = 180;
// The lowest fly-past above the sea, 0.38 world units: level ground meets a 4:3 picture's lower
// edge beyond the near plane, a world unit in front of the camera.
constexpr double FLIGHT_CLEARANCE = 25.5;
// Above the sea, the clouds and the halo of air with the sky and the aurora stay more than that
// above the highest fly-past, 1.63 world units up after an arrival at five times the speed.
constexpr double LOW_CLOUD_HEIGHT = 150;
constexpr double HIGH_CLOUD_HEIGHT = 215;
constexpr double HALO_HEIGHT = 290;
// Buildings stand below the lowest fly-past; the tallest, the tower, reaches 0.3 world units.
constexpr double BUILDING_SCALE = 20.0 / 430.0;
constexpr double BACKDROP_HALF_SIZE = 400000; // 6000 world units, far beyond the start and the moon
// The sun shines from far along -z, the world's up: a direction the clouds, the moon and the
// asteroids keep facing as they turn about the z axis, so their static light stays right. The
// night side, +z, has a full moon's light from the opposite side.
constexpr double SUN_DISTANCE = 1333333;
constexpr double MOON_LIGHT_DISTANCE = 200000;
// The station floats above the day side, off the line along which the autopilot comes down
// (in the world's frame: -z is up).
constexpr Vec STATION_CENTRE{16000, -38000, -38000};

// The radius of the invisible shell named ep1 that the autopilot comes down on: it arrives where
// its squared distance to the centre exceeds the squared distance of the shell's surface below
// by 250000 SCALE, and that is FLIGHT_CLEARANCE above the sea.
double FlightShellRadius();

// A place on the planet's surface where the landscape is flat for buildings.
struct Site {
    double longitude, latitude; // radians, as placeonsphere takes them
    double radius;              // angular radius of the flat ground
    bool paved;                 // paved ground
};
const std::vector<Site>& BuildingSites();

// ---- The planet's surface (planet.cpp) -------------------------------------------------------
const BytePicture& PlanetHeightMap();
// The planet's vertices as the engine builds them from the height map, in world units: rows 0
// (the +z pole) to n of 2n + 1 columns, the triangles (u, u + 2n + 1, u + 1) and
// (u + 2n + 1, u + 2n + 2, u + 1) for u = i (2n + 1) + j.
struct PlanetGrid {
    int segments = 0;
    std::vector<Vec> points;
    const Vec& At(int i, int j) const { return points[size_t(i) * size_t(2 * segments + 1) + size_t(j)]; }
    // How far from the centre the planet's triangles lie in a direction.
    double RadiusAt(Vec direction) const;
};
const PlanetGrid& PlanetSurfaceGrid();
// What covers the ground, for the skin's close-up textures.
enum class Terrain { SEA, SAND, GRASS, FOREST, ROCK, SNOW, PAVED };
Terrain TerrainAt(Vec d);
// Whether the ground at a direction is land at the sea's level, away from the coast.
bool LevelLand(Vec d);

// ---- The skin's close-up textures (detail.cpp) -------------------------------------------------
// Square, DETAIL_TEXTURE_SIZE texels across, every mip level down to one texel; black is clear.
// None for paved ground, which the aprons cover.
constexpr int DETAIL_TEXTURE_SIZE = 512;
std::vector<Picture> DetailTexture(Terrain terrain);
// A town's lights at night over one disc, to lay on the ground where it is dark.
std::vector<Picture> StreetLightsTexture();

// ---- Writing the data directory --------------------------------------------------------------
struct DataWriter {
    std::string directory;
    bool ok = true;
    size_t totalBytes = 0;
    std::set<std::string> written;

    void Write(const std::string& name, const Bytes& bytes);
    void Write(const std::string& name, const std::string& text);
    // Removes the files of the directory that this run did not write: what an older world left.
    void RemoveOthers();
};

// Each writes its files into the data directory.
void WritePlanet(DataWriter& out);   // ep1 with height map, clouds, halo, the moon
void WriteSky(DataWriter& out);      // backdrop faces, BACK.PCX, cursor.bmp
void WriteModels(DataWriter& out);   // station, sun, debris, asteroids, buildings
void WriteGround(DataWriter& out);   // the detail skin over the planet
// The skin's models, each a piece of one kind of ground, which the world script draws after
// the planet they lie on.
std::vector<std::string> SkinModelNames();
// The pieces of the towns' glow at night.
std::vector<std::string> GlowModelNames();
bool WriteFonts(DataWriter& out);    // font0 to font3; false when FreeType fails
void WriteWorldScript(DataWriter& out);
std::string RenderSettingsText();    // kelvo.cfg
