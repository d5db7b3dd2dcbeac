// Geometry made by code: textured spheres, spheres displaced by a height map, and the six-sided
// backdrop around the origin.
#include "scene/scene.h"

#include "base/base.h"
#include "images/images.h"
#include "render/render.h"
#include "scene/scene_local.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr double PI = 3.14159265358979323846;
// DrawPart reads OBJECT_INDEXED together with OBJECT_TRIANGLELIST to send a sphere through its
// face list, three indices per face. Without OBJECT_INDEXED the vertex grid itself would be drawn
// as loose triangles.
constexpr uint32_t SPHERE_FLAGS = OBJECT_VISIBLE | OBJECT_LITE | OBJECT_COLLISION | OBJECT_CLIPPED |
                                  OBJECT_INDEXED | OBJECT_TRIANGLELIST;
// OBJECT_INDEXED is absent, so DrawPart sends the four vertices straight as a fan, and their order
// alone shapes the face. OBJECT_NOFILTER makes it draw the texture with nearest sampling.
constexpr uint32_t BACKDROP_FLAGS = OBJECT_VISIBLE | OBJECT_CLIPPED | OBJECT_TRIANGLEFAN | OBJECT_NOFILTER |
                                    OBJECT_NOTESSELATION;
constexpr uint32_t ALPHA_MAP_KEY = 0x4000000;  // no key colour, four alpha bits
constexpr uint32_t NO_KEY = 0xFF000000u;
constexpr uint32_t BACKDROP_KEY = 0xFFFFFFFFu;
constexpr float BYTE_TO_UNIT = std::bit_cast<float>(0x3B808081u);  // 1 / 255
constexpr uint32_t LIT_SPECULAR = 0xFF000000u;

// Clearing the pointers after the frees keeps a record that outlives a failed build from pointing
// at released memory. The vertex and face counts are not touched.
void FreeGeneratedArrays(SceneObject* o)
{
    MemFree(o->baseVertices);
    MemFree(o->vertices);
    MemFree(o->litVertices);
    MemFree(o->dynVertices);
    MemFree(o->faces);
    MemFree(o->baseFaceNormals);
    MemFree(o->faceNormals);
    o->baseVertices = o->vertices = nullptr;
    o->litVertices = o->dynVertices = nullptr;
    o->faces = nullptr;
    o->baseFaceNormals = o->faceNormals = nullptr;
}

// The last texture name found to have no picture in this load: a flood of spheres without
// pictures looks for them once. Cleared by every load.
char lastMissingPicture[SCENE_NAME_SIZE];

// The picture file a texture name stands for, as the loader finds it: the first extension of
// its table whose file exists. False when there is none.
bool FindPictureFile(const char* textureName, char* file, size_t size)
{
    // The name is compared exactly as given, before any lowering or cutting. Only one name is
    // remembered, so two missing names used in turn are each looked up again. On this path file is
    // left unwritten.
    if (std::strcmp(lastMissingPicture, textureName) == 0) {
        return false;
    }
    char base[SCENE_NAME_SIZE];
    CopyString(base, sizeof base, textureName);
    LowerString(base);
    // Only the last extension is cut, so "rock.v2.bmp" becomes "rock.v2". Every extension of the
    // table is then tried, and a name given with one extension can be met by a file with another.
    if (char* dot = std::strrchr(base, '.')) {
        *dot = 0;
    }
    for (const ImageLoaderRow* row = ImageLoaderTable; row->loader; row++) {
        std::snprintf(file, size, "%s.%s", base, row->extension);
        if (DataFileExists(file)) {
            return true;
        }
    }
    CopyString(lastMissingPicture, sizeof lastMissingPicture, textureName);
    return false;
}

// A texture for a generated object, and its alpha map when one lies beside it. A picture that
// is there but cannot be read is told to the report; without one the sphere is drawn untextured.
int LoadSphereTexture(const char* textureName, bool* failed)
{
    char alphaName[SCENE_NAME_SIZE + 16];
    std::snprintf(alphaName, sizeof alphaName, "%s_alpha.bmp", textureName);
    *failed = false;
    // The alpha map is looked for before the texture is loaded, because the key passed to the load
    // has to ask for alpha bits that LoadAlphaMapFile can fill afterwards.
    const bool alpha = DataFileExists(alphaName);
    bool missing = false;
    int slot = LoadWorldTexture(textureName, alpha ? ALPHA_MAP_KEY : 0, &missing);
    if (!TextureLevelValid(slot, 0)) {
        // A picture that simply does not exist passes without a warning. The warning quotes
        // FailureReason, so it must be written before ClearFailure below, which is called because
        // an untextured sphere still counts as a success.
        if (!missing) {
            char warning[400];
            std::snprintf(warning, sizeof warning, "drawn without its texture: %s", FailureReason());
            NoteStatementWarning(warning);
        }
        ClearFailure();
        return slot;
    }
    // The slot is returned even when this fails. The caller learns of the failure through the flag
    // and has to release the texture itself.
    if (alpha && !LoadAlphaMapFile(alphaName, slot, 0)) {
        NameFailureFile(alphaName, "cannot be read as an alpha map (an 8-bit BMP of the texture's size)");
        *failed = true;
    }
    return slot;
}

// A generator that found the scene full.
void FailSceneFull()
{
    SetFailure("the scene is full: a world has at most %d objects", SCENE_POOL_SIZE);
}

// Call this before the mesh is built: if the build fails, DropTexture releases whatever slot the
// record holds, so the slot must already be stored there.
void StartGeneratedObject(SceneObject* object, const char* textureName, int slot)
{
    object->materialIndex = -1;
    CopyString(object->textureName, sizeof object->textureName, textureName);
    object->texture = slot;
    object->texture2 = -1;
}

// An empty record left by a failed generator is never destroyed one by one, so it gives its
// texture back at once.
void DropTexture(SceneObject* object)
{
    ReleaseTexture(object->texture);
    object->texture = -1;
}

// A backdrop face in script units: its texture suffix, inward normal and corners.
struct BackdropFace {
    const char* suffix;
    float normal[3];
    // Each coordinate is a sign times A (the half size) or B (A plus the overlap): +-1 for A,
    // +-2 for B.
    int8_t corners[4][3];
};

// In each row the coordinate along the normal is +-1 and the other two are +-2, so a face lies at
// the half size and reaches past its neighbours' planes on all four sides. The corners follow the
// order of the UV table in BuildBackdropFace.
const BackdropFace BACKDROP_FACES[6] = {
    {"s", {0, -1, 0}, {{-2, 1, 2}, {-2, 1, -2}, {2, 1, -2}, {2, 1, 2}}},
    {"e", {-1, 0, 0}, {{1, 2, 2}, {1, 2, -2}, {1, -2, -2}, {1, -2, 2}}},
    {"n", {0, 1, 0}, {{2, -1, 2}, {2, -1, -2}, {-2, -1, -2}, {-2, -1, 2}}},
    {"w", {1, 0, 0}, {{-1, -2, 2}, {-1, -2, -2}, {-1, 2, -2}, {-1, 2, 2}}},
    {"u", {0, 0, 1}, {{2, 2, -1}, {-2, 2, -1}, {-2, -2, -1}, {2, -2, -1}}},
    {"d", {0, 0, -1}, {{-2, 2, 1}, {2, 2, 1}, {2, -2, 1}, {-2, -2, 1}}},
};

// Faces overlap their neighbours by this many script units to hide the seams.
constexpr float BACKDROP_OVERLAP = 4.0f;

// Turns a corner code into script units. With a = 100, code 1 gives 100, -1 gives -100, 2 gives
// 104, and -2, which falls to the default, gives -104.
float BackdropCoordinate(int8_t code, float a)
{
    const float b = a + BACKDROP_OVERLAP;
    switch (code) {
    case 1: return a;
    case -1: return -a;
    case 2: return b;
    default: return -b;
    }
}

// Fills one record with a single quad. It assigns the flags outright, so a flag such as
// OBJECT_ATTACHED has to be added after this call. On failure the arrays are freed, but the
// texture stays with the caller.
bool BuildBackdropFace(SceneObject* o, const BackdropFace& face, float halfSize)
{
    const float s = Settings.scalefactor;
    o->vertices = static_cast<ObjVertex*>(MemAlloc(4 * sizeof(ObjVertex)));
    o->litVertices = static_cast<LitVertex*>(MemAlloc(4 * sizeof(LitVertex)));
    o->dynVertices = static_cast<LitVertex*>(MemAlloc(4 * sizeof(LitVertex)));
    o->faces = static_cast<ObjFace*>(MemAlloc(2 * sizeof(ObjFace)));
    o->faceNormals = static_cast<Vec3*>(MemAlloc(2 * sizeof(Vec3)));
    if (!o->vertices || !o->litVertices || !o->dynVertices || !o->faces || !o->faceNormals) {
        FreeGeneratedArrays(o);
        return false;
    }
    static const float UV[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    const Vec3 n = MakeVec3(face.normal[0], face.normal[1], face.normal[2]);
    // Scaling comes after the overlap is added, so the overlap grows with the scale factor too.
    // The lit and unlit copies need the same positions, since DrawPart draws the lit ones whenever
    // they exist.
    for (int c = 0; c < 4; c++) {
        const float x = s * BackdropCoordinate(face.corners[c][0], halfSize);
        const float y = s * BackdropCoordinate(face.corners[c][1], halfSize);
        const float z = s * BackdropCoordinate(face.corners[c][2], halfSize);
        o->vertices[c] = ObjVertex{x, y, z, n.x, n.y, n.z, UV[c][0], UV[c][1]};
        o->litVertices[c] = LitVertex{x, y, z, 0, 0xFFFFFFFFu, LIT_SPECULAR, UV[c][0], UV[c][1]};
    }
    // The two triangles split the quad along corners 1 and 3, whereas the fan that DrawPart draws
    // splits it along 0 and 2. The quad is flat, so both cover the same area.
    o->faces[0] = ObjFace{0, 1, 3};
    o->faces[1] = ObjFace{1, 2, 3};
    o->faceNormals[0] = n;
    o->faceNormals[1] = n;
    o->vertexCount = 4;
    o->faceCount = 2;
    o->flags = BACKDROP_FLAGS;
    return true;
}

} // namespace

// Must match the arrays BuildSphereMesh allocates: two of ObjVertex, two of LitVertex, one of
// faces and two of face normals. For 2 segments that is 3 * 5 = 15 vertices and 16 faces. The sums
// are 64-bit so that a large count does not overflow.
uint64_t SphereMeshBytes(int segments)
{
    const uint64_t n = uint64_t(segments);
    const uint64_t vertices = (n + 1) * (2 * n + 1);
    const uint64_t faces = 4 * n * n;
    return vertices * (2 * sizeof(ObjVertex) + 2 * sizeof(LitVertex)) + faces * (sizeof(ObjFace) + 2 * sizeof(Vec3));
}

// Loads a texture and, when that fails, replaces the loader's failure with one that tells an
// unreadable picture from an absent one. missing is optional and is written only on failure, so
// the caller must set it beforehand.
int LoadWorldTexture(const char* name, uint32_t colorKey, bool* missing)
{
    auto start = std::chrono::steady_clock::now();
    // A name already found without a picture in this load (a flood of untextured spheres) is
    // not looked for again: the loader would find nothing either.
    const bool known = std::strcmp(lastMissingPicture, name) == 0;
    int slot = known ? -1 : LoadTextureFile(name, colorKey);
    AddTextureLoadTime(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!TextureLevelValid(slot, 0)) {
        char file[SCENE_NAME_SIZE + 8];
        // This lookup also records an absent name in lastMissingPicture, which is what lets the
        // next call with the same name skip the load.
        const bool there = FindPictureFile(name, file, sizeof file);
        if (there) {
            NameFailureFile(file, "cannot be read as a texture");
        } else {
            char extensions[96] = "";
            for (const ImageLoaderRow* row = ImageLoaderTable; row->loader; row++) {
                // Appends at the current end, with a space before all but the first entry.
                // snprintf always ends the text within the buffer, so n stays below its size and a
                // long list is cut short.
                const size_t n = std::strlen(extensions);
                std::snprintf(extensions + n, sizeof extensions - n, "%s.%s", n ? " " : "", row->extension);
            }
            ClearFailure();
            SetFailure("no picture named %s (with one of %s)", name, extensions);
        }
        if (missing) {
            *missing = !there;
        }
    }
    return slot;
}

// Without this call at the start of a load, a picture added since the last one would still be
// taken as absent if its name was the one remembered.
void ForgetMissingPictures()
{
    lastMissingPicture[0] = 0;
}

// Builds a grid of n + 1 rows from pole to pole by 2n + 1 columns around, in world units. The
// object must already be a fresh record with its texture set. On failure no arrays stay attached,
// and the caller drops the texture.
int BuildSphereMesh(const char* name, int segments, Vec3 center, float radius, uint32_t colour, SceneObject* object)
{
    const int n = segments;
    // At 180 segments there are 181 * 361 = 65341 vertices, which still fit the 16-bit indices and
    // vertexCount. At 181 there would be 182 * 363 = 66066.
    if (n <= 1 || n > 180) {
        // Above 180 the vertex count passes 65535.
        SetFailure("a sphere has 2 to 180 segments, not %d", n);
        return 0;
    }
    const int columns = 2 * n + 1;
    const int vertexCount = (n + 1) * columns;
    const int faceCount = 4 * n * n;
    char what[48];
    std::snprintf(what, sizeof what, "a sphere of %d segments", n);
    // The charge comes before the first allocation, so a sphere over the limit is refused without
    // taking memory.
    if (!ChargeWorldMemory(SphereMeshBytes(n), what)) {
        return 0;
    }
    SceneObject* o = object;
    o->baseVertices = static_cast<ObjVertex*>(MemAlloc(size_t(vertexCount) * sizeof(ObjVertex)));
    o->vertices = static_cast<ObjVertex*>(MemAlloc(size_t(vertexCount) * sizeof(ObjVertex)));
    o->litVertices = static_cast<LitVertex*>(MemAlloc(size_t(vertexCount) * sizeof(LitVertex)));
    o->dynVertices = static_cast<LitVertex*>(MemAlloc(size_t(vertexCount) * sizeof(LitVertex)));
    o->faces = static_cast<ObjFace*>(MemAlloc(size_t(faceCount) * sizeof(ObjFace)));
    o->baseFaceNormals = static_cast<Vec3*>(MemAlloc(size_t(faceCount) * sizeof(Vec3)));
    o->faceNormals = static_cast<Vec3*>(MemAlloc(size_t(faceCount) * sizeof(Vec3)));
    if (!o->baseVertices || !o->vertices || !o->litVertices || !o->dynVertices || !o->faces ||
        !o->baseFaceNormals || !o->faceNormals) {
        FreeGeneratedArrays(o);
        SetFailure("no memory for %s", what);
        return 0;
    }

    const float s = Settings.scalefactor;
    const double step = PI / n;
    for (int i = 0; i <= n; i++) {
        const double a = i * step;
        for (int j = 0; j < columns; j++) {
            // Column 0 points along +y and row 0 is the +z pole. For n = 2, row 1, column 0 has
            // the normal (0, 1, 0) and column 1 has (-1, 0, 0).
            const double b = j * step + PI / 2;
            const Vec3 normal = MakeVec3(float(std::sin(a) * std::cos(b)), float(std::sin(a) * std::sin(b)),
                                         float(std::cos(a)));
            const float x = s * radius * normal.x + s * center.x;
            const float y = s * radius * normal.y + s * center.y;
            const float z = s * radius * normal.z + s * center.z;
            // The last column repeats the positions of the first but has tu = 1 instead of 0.
            // Sharing one column would squeeze the whole texture backwards into the last strip.
            const float tu = float(j) / float(2 * n);
            const float tv = float(i) / float(n);
            const int k = i * columns + j;
            // All four arrays start from the same positions. Code that moves a vertex later has to
            // move it in each of them, as ApplyHeightMap does.
            o->vertices[k] = ObjVertex{x, y, z, normal.x, normal.y, normal.z, tu, tv};
            o->baseVertices[k] = o->vertices[k];
            o->litVertices[k] = LitVertex{x, y, z, 0, colour, LIT_SPECULAR, tu, tv};
            o->dynVertices[k] = o->litVertices[k];
        }
    }
    ObjFace* f = o->faces;
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < 2 * n; j++) {
            // Each grid cell gives two triangles. For n = 2 a row has 5 columns, so the first cell
            // gives (0, 5, 1) and (5, 6, 1). In the pole rows one triangle of each pair collapses
            // to practically no area, but it is still counted in faceCount.
            const uint16_t u = uint16_t(i * columns + j);
            const uint16_t w = uint16_t(columns);
            *f++ = ObjFace{u, uint16_t(u + w), uint16_t(u + 1)};
            *f++ = ObjFace{uint16_t(u + w), uint16_t(u + w + 1), uint16_t(u + 1)};
        }
    }

    o->flags = SPHERE_FLAGS;
    if (name) {
        CopyString(o->name, sizeof o->name, name);
    }
    o->vertexCount = uint16_t(vertexCount);
    o->faceCount = faceCount;
    o->matrix = IdentityMatrix;
    // The normals and bounds are computed from the finished arrays and counts, so they come last.
    // ApplyHeightMap relies on the modelBox filled here.
    ComputeFaceNormals(o);
    ComputeObjectBounds(o);
    o->modelCenter = Vec3Scale(center, s);
    ComputeModelBounds(o, nullptr, o->modelBox, &o->minRadiusSq, &o->radiusSq);
    return 1;
}

// Pushes each vertex outwards along its normal by the height under it. The object must come from
// BuildSphereMesh with the same segments, because vertices are addressed by that grid's layout.
int ApplyHeightMap(SceneObject* object, const char* textureName, int segments, float radius, float heightScale)
{
    (void)radius;  // the displacement follows the built sphere's box
    char mapName[SCENE_NAME_SIZE + 16];
    std::snprintf(mapName, sizeof mapName, "%s_height.bmp", textureName);
    DibImage* dib = nullptr;
    if (!ReadBmpFile(mapName, &dib)) {
        NameFailureFile(mapName, "cannot be read as a height map");
        return 0;
    }
    const int w = dib->biWidth;
    const int h = dib->biHeight;
    if (dib->biBitCount != 8 || w < 1 || h < 1) {
        SetFailure("%s: a height map is an 8-bit BMP, not one of %d bits", mapName, dib->biBitCount);
        MemFree(dib);
        return 0;
    }
    uint8_t* pixels = DibPixels(dib);

    // The poles are single points: give each pole row its average.
    for (int row : {0, h - 1}) {
        uint8_t* p = pixels + size_t(row) * size_t(w);
        uint64_t sum = 0;
        for (int x = 0; x < w; x++) {
            sum += p[x];
        }
        std::memset(p, int(sum / uint64_t(w)), size_t(w));
    }
    // The seam columns meet: make both ends of each row alike.
    for (int row = 1; row < h; row++) {
        uint8_t* p = pixels + size_t(row) * size_t(w);
        // Columns 0 and 2n of the mesh sample the first and last pixel of a row. Different values
        // there would tear the sphere open along the seam. Row 0 is already uniform, so the loop
        // starts at 1.
        const uint8_t average = uint8_t((p[0] + p[w - 1]) >> 1);
        p[0] = average;
        p[w - 1] = average;
    }

    const int n = segments;
    const int columns = 2 * n + 1;
    // A mesh whose count does not fit the grid is left undisplaced, and this counts as success.
    // The check also keeps the index below within the arrays and n from being zero in the
    // divisions.
    if (n < 1 || object->vertexCount != (n + 1) * columns) {
        MemFree(dib);
        return 1;
    }
    // A pixel of 255 moves a vertex by heightScale * modelBox[3]. With 0.1 and 50 that is 5 units,
    // and a pixel of 51 moves it by 1.
    const float k = heightScale * object->modelBox[3] * BYTE_TO_UNIT;
    for (int i = 0; i <= n; i++) {
        // Maps both ends exactly: i = 0 reads row 0 and i = n reads row h - 1, the two averaged
        // pole rows. With n = 4 and h = 9, i = 2 reads row 4. Columns work the same way.
        const int64_t row = int64_t(i) * (h - 1) / n;
        for (int j = 0; j < columns; j++) {
            const int64_t column = int64_t(j) * (w - 1) / (2 * n);
            const float d = float(pixels[row * w + column]) * k;
            const int index = i * columns + j;
            const ObjVertex& base = object->baseVertices[index];
            // The move is worked out once, before any array changes, and then added to all four
            // copies so that they stay equal.
            const Vec3 move = MakeVec3(base.nx * d, base.ny * d, base.nz * d);
            for (ObjVertex* v : {&object->baseVertices[index], &object->vertices[index]}) {
                v->x += move.x, v->y += move.y, v->z += move.z;
            }
            for (LitVertex* v : {&object->litVertices[index], &object->dynVertices[index]}) {
                v->x += move.x, v->y += move.y, v->z += move.z;
            }
        }
    }
    MemFree(dib);
    // The bounds and normals from the build describe the smooth sphere, so they are computed again
    // from the moved vertices. The result of ComputeNormals becomes the result of this function.
    ComputeObjectBounds(object);
    ComputeModelBounds(object, nullptr, object->modelBox, nullptr, nullptr);
    int normals = ComputeNormals(object);
    ComputeFaceNormals(object);
    return normals;
}

// A missing or unreadable texture still gives a sphere, but a bad alpha map gives none. The
// texture is loaded before a record is taken, so a bad alpha map uses up no place in the scene.
SceneObject* CreateSphere(const char* name, const char* textureName, int segments, Vec3 center, float radius,
                          uint32_t colour)
{
    bool alphaFailed = false;
    int slot = LoadSphereTexture(textureName, &alphaFailed);
    if (alphaFailed) {
        ReleaseTexture(slot);
        return nullptr;
    }
    SceneObject* object = NewSceneObject();
    if (!object) {
        ReleaseTexture(slot);
        FailSceneFull();
        return nullptr;
    }
    StartGeneratedObject(object, textureName, slot);
    if (!BuildSphereMesh(name, segments, center, radius, colour, object)) {
        DropTexture(object);
        return nullptr;
    }
    ApplyTextureScale(object);
    return object;
}

// Unlike CreateSphere, this needs a valid texture and returns null without one, leaving the reason
// LoadWorldTexture set. The height map is applied after the build because it displaces the
// finished mesh.
SceneObject* CreateHeightSphere(const char* name, const char* textureName, int segments, Vec3 center,
                                float radius, float heightScale, uint32_t colour)
{
    int slot = LoadWorldTexture(textureName, NO_KEY);
    if (!TextureLevelValid(slot, 0)) {
        ReleaseTexture(slot);
        return nullptr;
    }
    SceneObject* object = NewSceneObject();
    if (!object) {
        ReleaseTexture(slot);
        FailSceneFull();
        return nullptr;
    }
    StartGeneratedObject(object, textureName, slot);
    if (!BuildSphereMesh(name, segments, center, radius, colour, object)) {
        DropTexture(object);
        return nullptr;
    }
    if (!ApplyHeightMap(object, textureName, segments, radius, heightScale)) {
        return nullptr;  // the plain sphere stays, with its texture
    }
    ApplyTextureScale(object);
    return object;
}

// Makes six objects that share one name and form a single chain through nextPart, headed by the
// "s" face. The textures are the base name plus a suffix: "sky" needs "skys", "skye", "skyn",
// "skyw", "skyu" and "skyd".
int CreateBackdrop(const char* baseName, float halfSize)
{
    SceneObject* previous = nullptr;
    for (const BackdropFace& face : BACKDROP_FACES) {
        char textureName[SCENE_NAME_SIZE + 2];
        std::snprintf(textureName, sizeof textureName, "%s%s", baseName, face.suffix);
        SceneObject* o = NewSceneObject();
        if (!o) {
            FailSceneFull();
            return 0;
        }
        int slot = LoadWorldTexture(textureName, BACKDROP_KEY);
        if (!TextureLevelValid(slot, 0)) {
            ReleaseTexture(slot);
            return 0;
        }
        o->materialIndex = -1;
        o->texture = slot;
        o->texture2 = -1;
        CopyString(o->name, sizeof o->name, baseName);
        CopyString(o->textureName, sizeof o->textureName, textureName);
        if (!BuildBackdropFace(o, face, halfSize)) {
            DropTexture(o);
            SetFailure("no memory for the backdrop face %s", textureName);
            return 0;
        }
        ComputeObjectBounds(o);
        if (previous) {
            // DrawSceneFrom skips attached objects in its outer loop and reaches them through
            // nextPart. Without the flag, each face after the first would be collected more than
            // once.
            previous->nextPart = o;
            o->flags |= OBJECT_ATTACHED;
        }
        previous = o;
    }
    return 1;
}
