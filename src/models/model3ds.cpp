// The 3DS reader: materials, meshes split into one part per material group, omni and spot
// lights, and the ambient colour. Chunk lengths count their 6-byte header; a chunk that cannot
// advance the walk or reaches past its parent or the file ends that walk.
#include "models/models.h"

#include "base/base.h"
#include "models/models_local.h"
#include "render/render.h"
#include "scene/scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Compared with the 16-bit id of a chunk header. An id that no handler tests for is passed over by
// its length, so unknown chunks do no harm to the walk.
enum : uint16_t {
    CHUNK_MAIN = 0x4D4D,
    CHUNK_EDITOR = 0x3D3D,
    CHUNK_AMBIENT = 0x2100,
    CHUNK_MATERIAL = 0xAFFF,
    CHUNK_OBJECT = 0x4000,
    CHUNK_MAT_NAME = 0xA000,
    CHUNK_MAT_AMBIENT = 0xA010,
    CHUNK_MAT_DIFFUSE = 0xA020,
    CHUNK_MAT_SPECULAR = 0xA030,
    CHUNK_MAT_SELFILLUM = 0xA084,
    CHUNK_MAT_TEXTURE = 0xA200,
    CHUNK_MAP_NAME = 0xA300,
    CHUNK_COLOR_FLOAT = 0x0010,
    CHUNK_COLOR_BYTE = 0x0011,
    CHUNK_PERCENT = 0x0030,
    CHUNK_MESH = 0x4100,
    CHUNK_POINTS = 0x4110,
    CHUNK_FACES = 0x4120,
    CHUNK_FACE_MATERIAL = 0x4130,
    CHUNK_UVS = 0x4140,
    CHUNK_VISIBLE = 0x4165,
    CHUNK_LIGHT = 0x4600,
    CHUNK_SPOTLIGHT = 0x4610,
    CHUNK_LIGHT_RANGE = 0x465A,
};

// Two bytes of id and four of length, both little-endian; the payload of a chunk starts this far
// after its start.
constexpr size_t HEADER_SIZE = 6;
// Counted from the start of the file, not from the start of a chunk.
constexpr size_t VERSION_OFFSET = 28;
constexpr uint8_t MESH_VERSION = 3;
// Added to the flags taken from the mesh, so a hidden mesh still gets these while its visibility
// stays as read.
constexpr uint32_t PART_FLAGS = OBJECT_LITE | OBJECT_COLLISION | OBJECT_CLIPPED | OBJECT_INDEXED |
                                OBJECT_TRIANGLELIST;

// Both offsets count from the start of the file data, so nested chunks need no conversion between
// levels.
struct Chunk {
    uint16_t id;
    size_t start;
    size_t end;  // start + length, inside the file and the parent
};

// Parse state of one 3DS load, on the stack of Read3ds and handed to every step. The mesh
// template, material and light records are cleared at the start of their chunks.
struct Reader3ds {
    ModelLoad load;
    const uint8_t* data;
    size_t size;
    float scale;
    // Set by ReadNamedObject before its sub-chunks are walked; meshes and lights take their names
    // from it, and messages quote it.
    char objectName[SCENE_NAME_SIZE];
    SceneObject mesh;         // point list, face list and visibility of the current mesh
    // Also set by a face list of zero entries, so that a later list in the same mesh is ignored.
    bool meshHasFaces;
    // Per point of the mesh, made with its first material group: the group that last used the
    // point, and the point's index in that group's part.
    uint32_t* pointGroup;
    // Holds a current value just for points whose pointGroup equals the running group; other
    // entries are left from earlier groups.
    uint16_t* pointIndex;
    // Number of the latest group in the mesh, counted from 1. Raising it makes all earlier stamps
    // in pointGroup out of date at once, with no clearing pass over the points.
    uint32_t groups;
    // Null outside ReadFaces, and also inside it when the list is empty or the allocation failed,
    // so it is tested before use.
    uint8_t* faceGrouped;     // per face of the mesh: whether a material group took it
    Material material;
    LightRecord light;
    // Set by ReadSpotlight to tell ReadLight that the light must not be added.
    bool lightDropped;
    bool mainFound;
};

// A cursor over the bytes of [from, chunk end).
ByteCursor CursorIn(const Reader3ds* r, const Chunk& chunk, size_t from)
{
    // Without this clamp the unsigned subtraction below would wrap to a huge size; a start past
    // the end now gives an empty cursor.
    if (from > chunk.end) {
        from = chunk.end;
    }
    return MakeCursor(r->data + from, chunk.end - from);
}

// Visits the sub-chunks in [from, end) in order.
template <typename Handler>
void WalkChunks(const Reader3ds* r, size_t from, size_t end, Handler handle)
{
    size_t pos = from;
    // Testing pos < end first keeps end - pos from wrapping. One to five bytes left at the end
    // cannot hold a header and are passed over without a message.
    while (pos < end && end - pos >= HEADER_SIZE) {
        ByteCursor c = MakeCursor(r->data + pos, HEADER_SIZE);
        uint16_t id = CursorU16LE(&c);
        uint32_t length = CursorU32LE(&c);
        // Comparing with the space left avoids a sum that could overflow. With pos 100 and end
        // 150, a length of 60 exceeds 50 and stops the walk; chunks already handled keep their
        // effect.
        if (length < HEADER_SIZE || length > end - pos) {
            SetFailure("3DS: the chunk 0x%04X at offset %zu claims %u bytes, %s", id, pos, length,
                       length < HEADER_SIZE ? "fewer than its own header" : "beyond the chunk that holds it");
            return;
        }
        handle(Chunk{id, pos, pos + length});
        // The step depends on the stored length alone, so a handler that reads little or nothing
        // of its chunk cannot put the walk out of step.
        pos += length;
    }
}

// With scale 0.1 the file point (10, 20, 30) becomes (1, 2, -3). Negating one axis switches
// handedness, which is why the faces need their order changed later.
Vec3 ConvertPoint(const Reader3ds* r, float x, float y, float z)
{
    return MakeVec3(r->scale * x, r->scale * y, -r->scale * z);
}

Vec3 ReadPoint(const Reader3ds* r, ByteCursor* c)
{
    // Three statements fix the order of the reads; calls placed directly in an argument list could
    // run in another order. A short cursor is left for the caller to detect, before or after the
    // call.
    float x = CursorF32LE(c);
    float y = CursorF32LE(c);
    float z = CursorF32LE(c);
    return ConvertPoint(r, x, y, z);
}

// One 0x0010 or 0x0011 chunk; bytes come back as 0..255 values.
bool ColorFromChunk(const Reader3ds* r, const Chunk& chunk, float rgb[3], bool* bytes)
{
    ByteCursor c = CursorIn(r, chunk, chunk.start + HEADER_SIZE);
    // A float colour needs 12 payload bytes. A shorter chunk falls through to false and leaves rgb
    // and bytes untouched, so an earlier colour survives it.
    if (chunk.id == CHUNK_COLOR_FLOAT && CursorRemaining(&c) >= 12) {
        for (int i = 0; i < 3; i++) {
            rgb[i] = CursorF32LE(&c);
        }
        *bytes = false;
        return true;
    }
    if (chunk.id == CHUNK_COLOR_BYTE && CursorRemaining(&c) >= 3) {
        for (int i = 0; i < 3; i++) {
            rgb[i] = float(CursorU8(&c));
        }
        *bytes = true;
        return true;
    }
    return false;
}

// The last colour chunk inside a colour holder.
bool ReadColor(const Reader3ds* r, const Chunk& holder, float rgb[3], bool* bytes)
{
    bool found = false;
    WalkChunks(r, holder.start + HEADER_SIZE, holder.end, [&](const Chunk& sub) {
        // ColorFromChunk stands before || so that it runs for every sub-chunk; with the operands
        // swapped, the first colour found would stop later ones from being read.
        found = ColorFromChunk(r, sub, rgb, bytes) || found;
    });
    return found;
}

void StoreUnitColor(const float rgb[3], bool bytes, D3DCOLORVALUE* out)
{
    // Byte 255 becomes 1.0 and byte 51 becomes 0.2; float colours pass through without a clamp.
    const float k = bytes ? 1.0f / 255.0f : 1.0f;
    out->r = rgb[0] * k;
    out->g = rgb[1] * k;
    out->b = rgb[2] * k;
    out->a = 1.0f;
}

// Colour of a material: floats as they are, bytes scaled to 0..1.
void ReadUnitColor(const Reader3ds* r, const Chunk& holder, D3DCOLORVALUE* out)
{
    float rgb[3];
    bool bytes = false;
    // When no colour is found the output keeps its old value, which for a material is the zero set
    // at the start of ReadMaterial.
    if (ReadColor(r, holder, rgb, &bytes)) {
        StoreUnitColor(rgb, bytes, out);
    }
}

void ReadAmbient(Reader3ds* r, const Chunk& chunk)
{
    // The result of ReadColor is not tested, so an ambient chunk without a readable colour sets
    // black.
    float rgb[3] = {0, 0, 0};
    bool bytes = false;
    ReadColor(r, chunk, rgb, &bytes);
    uint32_t v[3];
    for (int i = 0; i < 3; i++) {
        // Float colours outside 0..1 are clamped, so they cannot spill into the next channel.
        v[i] = bytes ? uint32_t(rgb[i]) : ColorByte(rgb[i]);
    }
    // Red goes in the highest of the three bytes: 255, 128, 0 packs to 0xFF8000.
    SetModelAmbient(&r->load, v[0] << 16 | v[1] << 8 | v[2]);
}

void ReadMaterial(Reader3ds* r, const Chunk& chunk)
{
    // The record is reused for each material, so without clearing, a colour or texture name absent
    // from this chunk would carry over from the one before.
    std::memset(&r->material, 0, sizeof r->material);
    D3DMATERIAL& m = r->material.d3dMaterial;
    m.dwSize = sizeof(D3DMATERIAL);
    m.power = 20.0f;
    m.dwRampSize = 1;
    r->material.textureSlot = -1;
    WalkChunks(r, chunk.start + HEADER_SIZE, chunk.end, [r](const Chunk& sub) {
        size_t data = sub.start + HEADER_SIZE;
        D3DMATERIAL& d = r->material.d3dMaterial;
        switch (sub.id) {
        case CHUNK_MAT_NAME:
            CopyFieldName(r->material.name, sizeof r->material.name, r->data + data, sub.end - data, true);
            break;
        case CHUNK_MAT_AMBIENT:
            ReadUnitColor(r, sub, &d.ambient);
            break;
        case CHUNK_MAT_DIFFUSE:
            ReadUnitColor(r, sub, &d.diffuse);
            break;
        case CHUNK_MAT_SPECULAR:
            ReadUnitColor(r, sub, &d.specular);
            break;
        case CHUNK_MAT_SELFILLUM:
            WalkChunks(r, data, sub.end, [r](const Chunk& pct) {
                ByteCursor c = CursorIn(r, pct, pct.start + HEADER_SIZE);
                if (pct.id == CHUNK_PERCENT && CursorRemaining(&c) >= 2) {
                    // The stored number is divided by 256, so 64 gives an emissive grey of 0.25.
                    // If several percent chunks are present, the last readable one stays.
                    float v = float(CursorU16LE(&c)) * (1.0f / 256.0f);
                    r->material.d3dMaterial.emissive = D3DCOLORVALUE{v, v, v, 1.0f};
                }
            });
            break;
        case CHUNK_MAT_TEXTURE:
            WalkChunks(r, data, sub.end, [r](const Chunk& map) {
                if (map.id == CHUNK_MAP_NAME) {
                    size_t at = map.start + HEADER_SIZE;
                    CopyFieldName(r->material.textureName, sizeof r->material.textureName,
                                  r->data + at, map.end - at, true);
                }
            });
            break;
        default:
            break;
        }
    });
    // Registered after the walk has ended, so name, colours and texture may come in any order
    // inside the chunk.
    RegisterModelMaterial(&r->load, &r->material);
}

// Point and texture-coordinate lists share the arrays: the first list of a mesh sizes them,
// and a later list larger than that is not read.
bool PrepareMeshVertices(Reader3ds* r, uint16_t count)
{
    if (r->mesh.vertices) {
        // After a list of 100, one of 120 is refused, while one of 80 fills the first 80 entries
        // and leaves vertexCount at 100.
        if (count > r->mesh.vertexCount) {
            SetFailure("3DS: mesh \"%s\" has a list of %u points or coordinates after one of %u", r->objectName,
                       count, r->mesh.vertexCount);
            return false;
        }
        return true;
    }
    // An empty list allocates nothing and leaves vertices null, so a later list can still set the
    // size.
    if (count == 0) {
        return true;
    }
    r->mesh.vertices = static_cast<ObjVertex*>(MemAlloc(size_t(count) * sizeof(ObjVertex)));
    r->mesh.baseVertices = static_cast<ObjVertex*>(MemAlloc(size_t(count) * sizeof(ObjVertex)));
    // The two arrays exist together or not at all. Later code tests vertices alone and then writes
    // to both.
    if (!r->mesh.vertices || !r->mesh.baseVertices) {
        SetFailure("3DS: out of memory for the %u points of mesh \"%s\"", count, r->objectName);
        MemFree(r->mesh.vertices);
        MemFree(r->mesh.baseVertices);
        r->mesh.vertices = r->mesh.baseVertices = nullptr;
        return false;
    }
    // Set after both allocations succeed, so a non-zero count means that the arrays are there.
    r->mesh.vertexCount = count;
    return true;
}

// A list whose count claims more entries than its chunk holds is not read.
bool ListFits(const Reader3ds* r, const Chunk& chunk, const ByteCursor& c, uint16_t count, size_t entrySize,
              const char* what)
{
    // Tested first because a count read past the end of the chunk has no meaning.
    if (c.failed) {
        SetFailure("3DS: the %s of mesh \"%s\" at offset %zu ends before its count", what, r->objectName, chunk.start);
        return false;
    }
    // Whole entries are counted: 50 bytes left with 12-byte points hold 4, so a count of 5 is
    // refused. Bytes beyond the list are allowed, since a face list is followed by its sub-chunks.
    if (CursorRemaining(&c) / entrySize < count) {
        SetFailure("3DS: the %s of mesh \"%s\" at offset %zu claims %u entries but its chunk holds %zu", what,
                   r->objectName, chunk.start, count, CursorRemaining(&c) / entrySize);
        return false;
    }
    return true;
}

void ReadPoints(Reader3ds* r, const Chunk& chunk)
{
    ByteCursor c = CursorIn(r, chunk, chunk.start + HEADER_SIZE);
    uint16_t count = CursorU16LE(&c);
    // ListFits runs first so that a false count never sizes the shared arrays.
    if (!ListFits(r, chunk, c, count, 12, "point list") || !PrepareMeshVertices(r, count)) {
        return;
    }
    for (int i = 0; i < count; i++) {
        ObjVertex& v = r->mesh.vertices[i];
        Vec3 p = ReadPoint(r, &c);
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
        v.nx = v.ny = v.nz = 0.0f;
        // v refers to the stored vertex, so texture coordinates read before the points are kept
        // and copied along with the position.
        r->mesh.baseVertices[i] = v;
    }
}

void ReadTextureCoordinates(Reader3ds* r, const Chunk& chunk)
{
    ByteCursor c = CursorIn(r, chunk, chunk.start + HEADER_SIZE);
    uint16_t count = CursorU16LE(&c);
    if (!ListFits(r, chunk, c, count, 8, "texture coordinate list") || !PrepareMeshVertices(r, count)) {
        return;
    }
    for (int i = 0; i < count; i++) {
        ObjVertex& v = r->mesh.vertices[i];
        v.tu = CursorF32LE(&c);
        v.tv = CursorF32LE(&c);
        // Just the two coordinates are written, which leaves positions intact when the point list
        // came first.
        r->mesh.baseVertices[i].tu = v.tu;
        r->mesh.baseVertices[i].tv = v.tv;
    }
}

// Face numbers of a group that lie outside the face list, or faces whose indices lie outside the
// point list, are left out with a reason.
bool GroupFaceUsable(const Reader3ds* r, const SceneObject& part, uint16_t number)
{
    const int vertexCount = r->mesh.vertexCount;
    // This test must come before the face is fetched. With an empty face list faceCount is 0, so
    // every number is refused and the null array is never indexed.
    if (number >= r->mesh.faceCount) {
        SetFailure("3DS: the material group \"%s\" of mesh \"%s\" refers to face %u of %d", part.materialName,
                   r->objectName, number, r->mesh.faceCount);
        return false;
    }
    const ObjFace& f = r->mesh.faces[number];
    if (f.a >= vertexCount || f.b >= vertexCount || f.c >= vertexCount) {
        SetFailure("3DS: face %u of mesh \"%s\" refers to point %u of %d", number, r->objectName,
                   std::max(f.a, std::max(f.b, f.c)), vertexCount);
        return false;
    }
    return true;
}

// One part from a material group: the group's faces over their own copies of the points they
// use, in point-list order. The work is in proportion to the group's faces, never to the whole
// point list, so a flood of small or empty groups over a large mesh stays cheap.
void ReadMaterialGroup(Reader3ds* r, const Chunk& chunk)
{
    SceneObject part = {};
    size_t at = chunk.start + HEADER_SIZE;
    // The count follows straight after the name, so at moves on by the number of bytes that
    // CopyFieldName reports.
    at += CopyFieldName(part.materialName, sizeof part.materialName, r->data + at, chunk.end - at, true);
    ByteCursor c = CursorIn(r, chunk, at);
    uint16_t count = CursorU16LE(&c);
    // A group read before its mesh has any points ends here and makes no part.
    if (!ListFits(r, chunk, c, count, 2, "material group") || count == 0 || r->mesh.vertexCount == 0) {
        return;
    }
    const int vertexCount = r->mesh.vertexCount;
    // The arrays last for the rest of the mesh. Their size stays right because vertexCount does
    // not change once it is above zero.
    if (!r->pointGroup) {
        r->pointGroup = static_cast<uint32_t*>(MemAlloc(size_t(vertexCount) * sizeof(uint32_t)));
        r->pointIndex = static_cast<uint16_t*>(MemAlloc(size_t(vertexCount) * sizeof(uint16_t)));
        r->groups = 0;
    }
    uint16_t* faceNumbers = static_cast<uint16_t*>(MemAlloc(size_t(count) * sizeof(uint16_t)));
    // A face adds at most three points, so three entries per face are enough even when no point is
    // shared.
    uint16_t* used = static_cast<uint16_t*>(MemAlloc(size_t(count) * 3 * sizeof(uint16_t)));
    // The two local arrays are freed here; the per-point arrays belong to the reader and are
    // released at the end of ReadMesh.
    if (!r->pointGroup || !r->pointIndex || !faceNumbers || !used) {
        SetFailure("3DS: out of memory for a material group of mesh \"%s\"", r->objectName);
        MemFree(faceNumbers);
        MemFree(used);
        return;
    }
    const uint32_t group = ++r->groups;
    int faceCount = 0, usedCount = 0;
    for (int k = 0; k < count; k++) {
        uint16_t number = CursorU16LE(&c);
        if (!GroupFaceUsable(r, part, number)) {
            // A bad face costs just itself. The cursor has already moved past its number, and
            // faceCount may end below count.
            continue;
        }
        faceNumbers[faceCount++] = number;
        if (r->faceGrouped) {
            r->faceGrouped[number] = 1;
        }
        const ObjFace& f = r->mesh.faces[number];
        for (uint16_t v : {f.a, f.b, f.c}) {
            // The stamp lets a point enter the used list once per group, however many of its faces
            // share it.
            if (r->pointGroup[v] != group) {
                r->pointGroup[v] = group;
                used[usedCount++] = v;
            }
        }
    }
    // Faces (5, 2, 9) and (2, 9, 7) collect 5, 2, 9, 7, sorted to 2, 5, 7, 9. Those points get the
    // part indices 0 to 3, and with the swap below the faces become (1, 3, 0) and (0, 2, 3).
    std::sort(used, used + usedCount);
    for (int i = 0; i < usedCount; i++) {
        // The cast loses nothing: used holds distinct point numbers, and a mesh has at most 65535
        // points.
        r->pointIndex[used[i]] = uint16_t(i);
    }
    // The tests run from left to right, so no part arrays are requested for a group without usable
    // faces or when the scene has no room.
    if (faceCount > 0 && SceneHasRoom(&r->load) && AllocatePartArrays(&r->load, &part, usedCount, faceCount, true)) {
        CopyString(part.name, sizeof part.name, r->objectName);
        part.materialIndex = 0;
        part.texture = -1;
        part.texture2 = -1;
        // Takes the visibility as it stands now; a visibility chunk read later does not reach this
        // part.
        part.flags = r->mesh.flags;
        for (int i = 0; i < usedCount; i++) {
            const ObjVertex& v = r->mesh.vertices[used[i]];
            part.vertices[i] = v;
            part.baseVertices[i] = v;
            part.litVertices[i] = LitVertex{v.x, v.y, v.z, 0, 0xFFFFFFFFu, 0xFF000000u, v.tu, v.tv};
            part.dynVertices[i] = part.litVertices[i];
        }
        ComputeObjectBounds(&part);
        // Taken after ComputeObjectBounds because part starts zeroed and no line here sets center.
        part.modelCenter = part.center;
        for (int k = 0; k < faceCount; k++) {
            const ObjFace& f = r->mesh.faces[faceNumbers[k]];
            // Second and third swap places: the mirrored z turned the winding round.
            part.faces[k] = ObjFace{r->pointIndex[f.a], r->pointIndex[f.c], r->pointIndex[f.b]};
        }
        // Placed after the face loop, since the copied vertices still have zero normals and the
        // faces have their final winding just now.
        ComputeNormals(&part);
        part.flags |= PART_FLAGS;
        CreateModelPart(&r->load, nullptr, &part);
    }
    MemFree(faceNumbers);
    MemFree(used);
}

void ReadFaces(Reader3ds* r, const Chunk& chunk)
{
    // The first list that is read wins. A repeat is skipped together with its material groups.
    if (r->meshHasFaces) {
        return;
    }
    ByteCursor c = CursorIn(r, chunk, chunk.start + HEADER_SIZE);
    uint16_t count = CursorU16LE(&c);
    if (!ListFits(r, chunk, c, count, 8, "face list")) {
        return;
    }
    if (count) {
        r->mesh.faces = static_cast<ObjFace*>(MemAlloc(size_t(count) * sizeof(ObjFace)));
        if (!r->mesh.faces) {
            SetFailure("3DS: out of memory for the %u faces of mesh \"%s\"", count, r->objectName);
            return;
        }
    }
    // Set after the allocation, so faceCount never promises more faces than the array holds.
    r->mesh.faceCount = count;
    r->meshHasFaces = true;
    for (int i = 0; i < count; i++) {
        ObjFace& f = r->mesh.faces[i];
        f.a = CursorU16LE(&c);
        f.b = CursorU16LE(&c);
        f.c = CursorU16LE(&c);
        // Each entry is four 16-bit values; without this read the next face would start two bytes
        // early.
        CursorU16LE(&c);  // edge flags, not used
    }
    // If this allocation fails the parts are still made, and just the count of ungrouped faces is
    // skipped.
    r->faceGrouped = count ? static_cast<uint8_t*>(MemAlloc(count)) : nullptr;
    // Sub-chunks start after the header, the count and 8 bytes per face: for 12 faces that is 6 +
    // 2 + 96 = 104 bytes from the chunk start. ListFits has already shown that this lies within
    // the chunk.
    WalkChunks(r, chunk.start + HEADER_SIZE + 2 + size_t(count) * 8, chunk.end, [r](const Chunk& sub) {
        if (sub.id == CHUNK_FACE_MATERIAL) {
            ReadMaterialGroup(r, sub);
        }
    });
    // Parts are made from material groups only, so a face in none is not drawn.
    if (r->faceGrouped) {
        int left = 0;
        for (int i = 0; i < count; i++) {
            left += r->faceGrouped[i] ? 0 : 1;
        }
        if (left) {
            SetFailure("3DS: %d of the %u faces of mesh \"%s\" are in no material group; they are left out", left,
                       count, r->objectName);
        }
        MemFree(r->faceGrouped);
        r->faceGrouped = nullptr;
    }
}

void ReadMesh(Reader3ds* r, const Chunk& chunk)
{
    // Null arrays and zero counts tell PrepareMeshVertices that this mesh has no list yet.
    std::memset(static_cast<void*>(&r->mesh), 0, sizeof r->mesh);
    r->mesh.flags = OBJECT_VISIBLE;
    r->meshHasFaces = false;
    r->pointGroup = nullptr;
    r->pointIndex = nullptr;
    // Sub-chunks take effect in file order, and parts are built while the face list is read.
    // Points, coordinates or visibility that come after the faces change the template but not the
    // parts already made.
    WalkChunks(r, chunk.start + HEADER_SIZE, chunk.end, [r](const Chunk& sub) {
        switch (sub.id) {
        case CHUNK_POINTS:
            ReadPoints(r, sub);
            break;
        case CHUNK_UVS:
            ReadTextureCoordinates(r, sub);
            break;
        case CHUNK_VISIBLE: {
            ByteCursor c = CursorIn(r, sub, sub.start + HEADER_SIZE);
            uint8_t visible = CursorU8(&c);
            // An empty visibility chunk leaves the mesh visible, the state set above.
            if (!c.failed) {
                r->mesh.flags = visible ? r->mesh.flags | OBJECT_VISIBLE : r->mesh.flags & ~OBJECT_VISIBLE;
            }
            break;
        }
        case CHUNK_FACES:
            ReadFaces(r, sub);
            break;
        default:
            break;
        }
    });
    // The template is never a scene part itself; parts hold their own copies, so its arrays can
    // go.
    FreePartArrays(&r->mesh);
    // The next mesh may have another number of points, so these arrays cannot be carried over.
    MemFree(r->pointGroup);
    MemFree(r->pointIndex);
    r->pointGroup = nullptr;
    r->pointIndex = nullptr;
}

// A spotlight whose hotspot or falloff is not in [0, 180) degrees drops its light.
void ReadSpotlight(Reader3ds* r, const Chunk& chunk)
{
    ByteCursor c = CursorIn(r, chunk, chunk.start + HEADER_SIZE);
    Vec3 target = ReadPoint(r, &c);
    float hotspot = CursorF32LE(&c);
    float falloff = CursorF32LE(&c);
    // Writing the ranges as negated tests also rejects NaN, for which both comparisons are false.
    if (c.failed || !(hotspot >= 0.0f && hotspot < 180.0f) || !(falloff >= 0.0f && falloff < 180.0f)) {
        SetFailure(c.failed ? "3DS: the spotlight \"%s\" is cut short; it is left out"
                            : "3DS: the spotlight \"%s\" has a hotspot or falloff outside 0 to 180 degrees; "
                              "it is left out",
                   r->light.name);
        r->lightDropped = true;
        return;
    }
    D3DLIGHT& l = r->light.d3dLight;
    const float degrees = 0.017453292f;
    l.dvTheta = hotspot * degrees * 0.5f;
    l.dvPhi = falloff * degrees * 0.5f;
    l.dvFalloff = 1.0f;
    l.dltType = D3DLIGHT_SPOT;
    Vec3 d = Vec3Sub(MakeVec3(l.dvPosition.x, l.dvPosition.y, l.dvPosition.z), target);
    double lengthSq = double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z;
    // A target equal to the position would divide by zero, so the direction then stays the zero
    // vector. The squares are summed in double because large coordinates could overflow a float.
    if (lengthSq != 0.0) {
        double length = std::sqrt(lengthSq);
        d = MakeVec3(float(d.x / length), float(d.y / length), float(d.z / length));
    }
    l.dvDirection = D3DVECTOR{d.x, d.y, d.z};
}

void ReadLight(Reader3ds* r, const Chunk& chunk)
{
    std::memset(&r->light, 0, sizeof r->light);
    CopyString(r->light.name, sizeof r->light.name, r->objectName);
    r->light.lightFlags = 1;
    D3DLIGHT& l = r->light.d3dLight;
    l.dwSize = sizeof(D3DLIGHT);
    // A light is a point light unless a spotlight sub-chunk changes the type.
    l.dltType = D3DLIGHT_POINT;
    ByteCursor c = CursorIn(r, chunk, chunk.start + HEADER_SIZE);
    Vec3 p = ReadPoint(r, &c);
    // A chunk too short for the 12-byte position adds no light.
    if (c.failed) {
        return;
    }
    l.dvPosition = D3DVECTOR{p.x, p.y, p.z};
    // Default when no range chunk follows: 100 file units, so scale 0.1 gives 10.
    l.dvRange = 100.0f * r->scale;
    // Cleared for each light; otherwise one dropped spotlight would suppress the lights after it.
    r->lightDropped = false;
    WalkChunks(r, chunk.start + HEADER_SIZE + 12, chunk.end, [r](const Chunk& sub) {
        // WalkChunks has no way to stop early, so the remaining sub-chunks of a dropped light are
        // skipped one by one.
        if (r->lightDropped) {
            return;
        }
        float rgb[3];
        bool bytes = false;
        if (ColorFromChunk(r, sub, rgb, &bytes)) {
            StoreUnitColor(rgb, bytes, &r->light.d3dLight.dcvColor);
        } else if (sub.id == CHUNK_SPOTLIGHT) {
            // ReadSpotlight works out the direction from dvPosition, which is why the position is
            // stored before this walk.
            ReadSpotlight(r, sub);
        } else if (sub.id == CHUNK_LIGHT_RANGE) {
            ByteCursor c = CursorIn(r, sub, sub.start + HEADER_SIZE);
            float range = CursorF32LE(&c);
            if (!c.failed) {
                r->light.d3dLight.dvRange = range * r->scale;
            }
        }
    });
    if (!r->lightDropped) {
        AddModelLight(&r->load, &r->light);
    }
}

void ReadNamedObject(Reader3ds* r, const Chunk& chunk)
{
    size_t at = chunk.start + HEADER_SIZE;
    // Sub-chunks begin right after the name, so the walk must start from the advanced offset.
    // Several meshes in one object share its name.
    at += CopyFieldName(r->objectName, sizeof r->objectName, r->data + at, chunk.end - at, true);
    WalkChunks(r, at, chunk.end, [r](const Chunk& sub) {
        if (sub.id == CHUNK_MESH) {
            ReadMesh(r, sub);
        } else if (sub.id == CHUNK_LIGHT) {
            ReadLight(r, sub);
        }
    });
}

void ReadEditor(Reader3ds* r, const Chunk& chunk)
{
    WalkChunks(r, chunk.start + HEADER_SIZE, chunk.end, [r](const Chunk& sub) {
        if (sub.id == CHUNK_AMBIENT) {
            ReadAmbient(r, sub);
        } else if (sub.id == CHUNK_MATERIAL) {
            ReadMaterial(r, sub);
        } else if (sub.id == CHUNK_OBJECT) {
            ReadNamedObject(r, sub);
        }
    });
}

int Read3ds(const uint8_t* data, size_t size, float scale, const char*)
{
    Reader3ds reader = {};
    Reader3ds* r = &reader;
    StartModelLoad(&r->load, "3DS", size);
    r->data = data;
    r->size = size;
    r->scale = scale;
    // The size test comes first so that a shorter file is not indexed. A wrong start sets a
    // message but does not end the load: the walk below may still meet a main chunk further on.
    if (size < HEADER_SIZE || data[0] != (CHUNK_MAIN & 0xFF) || data[1] != CHUNK_MAIN >> 8) {
        SetFailure("3DS: the file does not start with a main chunk (0x4D4D)");
    }
    bool versionFailed = false;
    // The keyframer section (0xB000) changes nothing in the scene, so it is passed over with
    // everything else but the editor data.
    WalkChunks(r, 0, size, [r, &versionFailed](const Chunk& chunk) {
        if (versionFailed || chunk.id != CHUNK_MAIN) {
            return;
        }
        r->mainFound = true;
        // In the usual layout this byte is the mesh version inside the editor data.
        if (r->size <= VERSION_OFFSET || r->data[VERSION_OFFSET] != MESH_VERSION) {
            // Offset 28 needs at least 29 bytes, and the size decides which message applies before
            // the byte is read.
            if (r->size <= VERSION_OFFSET) {
                SetFailure("3DS: the file is too short to hold a mesh version");
            } else {
                SetFailure("3DS: the mesh version (the byte at offset 28) is %u, not 3", r->data[VERSION_OFFSET]);
            }
            // Later main chunks are then ignored by the test above, and the load returns 0.
            versionFailed = true;
            return;
        }
        WalkChunks(r, chunk.start + HEADER_SIZE, chunk.end, [r](const Chunk& sub) {
            if (sub.id == CHUNK_EDITOR) {
                ReadEditor(r, sub);
            }
        });
    });
    if (!r->mainFound) {
        // Without a main chunk nothing can have been made, so this more exact message replaces the
        // general one below.
        SetFailure("3DS: no main chunk (0x4D4D)");
    } else if (LoadMadeNothing(&r->load)) {
        SetFailure("3DS: no meshes, materials or lights were read");
    }
    // No return lies between StartModelLoad and this call, so every load that is started is also
    // ended, even after a version failure.
    EndModelLoad(&r->load);
    // Zero stands for a wrong or missing mesh version alone. A file without a main chunk, or one
    // that made nothing, sets a message and still returns 1.
    return versionFailed ? 0 : 1;
}

} // namespace

int Read3dsModel(const uint8_t* data, size_t size, float scale)
{
    // Read3ds ignores its fourth argument, so data already in memory needs no file name.
    return Read3ds(data, size, scale, "");
}

int Load3dsModel(const char* name, float scale)
{
    // Read3ds is passed as the parser, so a named file and a memory block go through the same
    // steps.
    return LoadModelFile(name, scale, Read3ds);
}
