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

constexpr size_t HEADER_SIZE = 6;
constexpr size_t VERSION_OFFSET = 28;
constexpr uint8_t MESH_VERSION = 3;
constexpr uint32_t PART_FLAGS = OBJECT_LITE | OBJECT_COLLISION | OBJECT_CLIPPED | OBJECT_INDEXED |
                                OBJECT_TRIANGLELIST;

struct Chunk {
    uint16_t id;
    size_t start;
    size_t end;  // start + length, inside the file and the parent
};

// Parse state of one Read3dsModel call. Written only by the reader; the mesh template, material
// and light records are cleared at the start of their chunks.
struct Reader3ds {
    const uint8_t* data;
    size_t size;
    float scale;
    char objectName[SCENE_NAME_SIZE];
    SceneObject mesh;         // point list, face list and visibility of the current mesh
    bool meshHasFaces;
    // Per point of the mesh, made with its first material group: the group that last used the
    // point, and the point's index in that group's part.
    uint32_t* pointGroup;
    uint16_t* pointIndex;
    uint32_t groups;
    Material material;
    LightRecord light;
    bool lightDropped;
    bool mainFound;
};

Reader3ds R;

// A cursor over the bytes of [from, chunk end).
ByteCursor CursorIn(const Chunk& chunk, size_t from)
{
    if (from > chunk.end) {
        from = chunk.end;
    }
    return MakeCursor(R.data + from, chunk.end - from);
}

// Visits the sub-chunks in [from, end) in order.
template <typename Handler>
void WalkChunks(size_t from, size_t end, Handler handle)
{
    size_t pos = from;
    while (pos < end && end - pos >= HEADER_SIZE) {
        ByteCursor c = MakeCursor(R.data + pos, HEADER_SIZE);
        uint16_t id = CursorU16LE(&c);
        uint32_t length = CursorU32LE(&c);
        if (length < HEADER_SIZE || length > end - pos) {
            SetFailure("3DS: the chunk 0x%04X at offset %zu claims %u bytes, %s", id, pos, length,
                       length < HEADER_SIZE ? "fewer than its own header" : "beyond the chunk that holds it");
            return;
        }
        handle(Chunk{id, pos, pos + length});
        pos += length;
    }
}

Vec3 ConvertPoint(float x, float y, float z)
{
    return MakeVec3(R.scale * x, R.scale * y, -R.scale * z);
}

Vec3 ReadPoint(ByteCursor* c)
{
    float x = CursorF32LE(c);
    float y = CursorF32LE(c);
    float z = CursorF32LE(c);
    return ConvertPoint(x, y, z);
}

// One 0x0010 or 0x0011 chunk; bytes come back as 0..255 values.
bool ColorFromChunk(const Chunk& chunk, float rgb[3], bool* bytes)
{
    ByteCursor c = CursorIn(chunk, chunk.start + HEADER_SIZE);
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
bool ReadColor(const Chunk& holder, float rgb[3], bool* bytes)
{
    bool found = false;
    WalkChunks(holder.start + HEADER_SIZE, holder.end, [&](const Chunk& sub) {
        found = ColorFromChunk(sub, rgb, bytes) || found;
    });
    return found;
}

void StoreUnitColor(const float rgb[3], bool bytes, D3DCOLORVALUE* out)
{
    const float k = bytes ? 1.0f / 255.0f : 1.0f;
    out->r = rgb[0] * k;
    out->g = rgb[1] * k;
    out->b = rgb[2] * k;
    out->a = 1.0f;
}

// Colour of a material: floats as they are, bytes scaled to 0..1.
void ReadUnitColor(const Chunk& holder, D3DCOLORVALUE* out)
{
    float rgb[3];
    bool bytes = false;
    if (ReadColor(holder, rgb, &bytes)) {
        StoreUnitColor(rgb, bytes, out);
    }
}

void ReadAmbient(const Chunk& chunk)
{
    float rgb[3] = {0, 0, 0};
    bool bytes = false;
    ReadColor(chunk, rgb, &bytes);
    uint32_t v[3];
    for (int i = 0; i < 3; i++) {
        // Float colours outside 0..1 are clamped, so they cannot spill into the next channel.
        v[i] = bytes ? uint32_t(rgb[i]) : ColorByte(rgb[i]);
    }
    SetModelAmbient(v[0] << 16 | v[1] << 8 | v[2]);
}

void ReadMaterial(const Chunk& chunk)
{
    std::memset(&R.material, 0, sizeof R.material);
    D3DMATERIAL& m = R.material.d3dMaterial;
    m.dwSize = sizeof(D3DMATERIAL);
    m.power = 20.0f;
    m.dwRampSize = 1;
    R.material.textureSlot = -1;
    WalkChunks(chunk.start + HEADER_SIZE, chunk.end, [](const Chunk& sub) {
        size_t data = sub.start + HEADER_SIZE;
        D3DMATERIAL& d = R.material.d3dMaterial;
        switch (sub.id) {
        case CHUNK_MAT_NAME:
            CopyFieldName(R.material.name, sizeof R.material.name, R.data + data, sub.end - data, true);
            break;
        case CHUNK_MAT_AMBIENT:
            ReadUnitColor(sub, &d.ambient);
            break;
        case CHUNK_MAT_DIFFUSE:
            ReadUnitColor(sub, &d.diffuse);
            break;
        case CHUNK_MAT_SPECULAR:
            ReadUnitColor(sub, &d.specular);
            break;
        case CHUNK_MAT_SELFILLUM:
            WalkChunks(data, sub.end, [](const Chunk& pct) {
                ByteCursor c = CursorIn(pct, pct.start + HEADER_SIZE);
                if (pct.id == CHUNK_PERCENT && CursorRemaining(&c) >= 2) {
                    float v = float(CursorU16LE(&c)) * (1.0f / 256.0f);
                    R.material.d3dMaterial.emissive = D3DCOLORVALUE{v, v, v, 1.0f};
                }
            });
            break;
        case CHUNK_MAT_TEXTURE:
            WalkChunks(data, sub.end, [](const Chunk& map) {
                if (map.id == CHUNK_MAP_NAME) {
                    size_t at = map.start + HEADER_SIZE;
                    CopyFieldName(R.material.textureName, sizeof R.material.textureName,
                                  R.data + at, map.end - at, true);
                }
            });
            break;
        default:
            break;
        }
    });
    RegisterModelMaterial(&R.material);
}

// Point and texture-coordinate lists share the arrays: the first list of a mesh sizes them,
// and a later list larger than that is not read.
bool PrepareMeshVertices(uint16_t count)
{
    if (R.mesh.vertices) {
        if (count > R.mesh.vertexCount) {
            SetFailure("3DS: mesh \"%s\" has a list of %u points or coordinates after one of %u", R.objectName,
                       count, R.mesh.vertexCount);
            return false;
        }
        return true;
    }
    if (count == 0) {
        return true;
    }
    R.mesh.vertices = static_cast<ObjVertex*>(MemAlloc(size_t(count) * sizeof(ObjVertex)));
    R.mesh.baseVertices = static_cast<ObjVertex*>(MemAlloc(size_t(count) * sizeof(ObjVertex)));
    if (!R.mesh.vertices || !R.mesh.baseVertices) {
        SetFailure("3DS: out of memory for the %u points of mesh \"%s\"", count, R.objectName);
        MemFree(R.mesh.vertices);
        MemFree(R.mesh.baseVertices);
        R.mesh.vertices = R.mesh.baseVertices = nullptr;
        return false;
    }
    R.mesh.vertexCount = count;
    return true;
}

// A list whose count claims more entries than its chunk holds is not read.
bool ListFits(const Chunk& chunk, const ByteCursor& c, uint16_t count, size_t entrySize, const char* what)
{
    if (c.failed) {
        SetFailure("3DS: the %s of mesh \"%s\" at offset %zu ends before its count", what, R.objectName, chunk.start);
        return false;
    }
    if (CursorRemaining(&c) / entrySize < count) {
        SetFailure("3DS: the %s of mesh \"%s\" at offset %zu claims %u entries but its chunk holds %zu", what,
                   R.objectName, chunk.start, count, CursorRemaining(&c) / entrySize);
        return false;
    }
    return true;
}

void ReadPoints(const Chunk& chunk)
{
    ByteCursor c = CursorIn(chunk, chunk.start + HEADER_SIZE);
    uint16_t count = CursorU16LE(&c);
    if (!ListFits(chunk, c, count, 12, "point list") || !PrepareMeshVertices(count)) {
        return;
    }
    for (int i = 0; i < count; i++) {
        ObjVertex& v = R.mesh.vertices[i];
        Vec3 p = ReadPoint(&c);
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
        v.nx = v.ny = v.nz = 0.0f;
        R.mesh.baseVertices[i] = v;
    }
}

void ReadTextureCoordinates(const Chunk& chunk)
{
    ByteCursor c = CursorIn(chunk, chunk.start + HEADER_SIZE);
    uint16_t count = CursorU16LE(&c);
    if (!ListFits(chunk, c, count, 8, "texture coordinate list") || !PrepareMeshVertices(count)) {
        return;
    }
    for (int i = 0; i < count; i++) {
        ObjVertex& v = R.mesh.vertices[i];
        v.tu = CursorF32LE(&c);
        v.tv = CursorF32LE(&c);
        R.mesh.baseVertices[i].tu = v.tu;
        R.mesh.baseVertices[i].tv = v.tv;
    }
}

// Face numbers of a group that lie outside the face list, or faces whose indices lie outside the
// point list, are left out with a reason.
bool GroupFaceUsable(const SceneObject& part, uint16_t number)
{
    const int vertexCount = R.mesh.vertexCount;
    if (number >= R.mesh.faceCount) {
        SetFailure("3DS: the material group \"%s\" of mesh \"%s\" refers to face %u of %d", part.materialName,
                   R.objectName, number, R.mesh.faceCount);
        return false;
    }
    const ObjFace& f = R.mesh.faces[number];
    if (f.a >= vertexCount || f.b >= vertexCount || f.c >= vertexCount) {
        SetFailure("3DS: face %u of mesh \"%s\" refers to point %u of %d", number, R.objectName,
                   std::max(f.a, std::max(f.b, f.c)), vertexCount);
        return false;
    }
    return true;
}

// One part from a material group: the group's faces over their own copies of the points they
// use, in point-list order. The work is in proportion to the group's faces, never to the whole
// point list, so a flood of small or empty groups over a large mesh stays cheap.
void ReadMaterialGroup(const Chunk& chunk)
{
    SceneObject part = {};
    size_t at = chunk.start + HEADER_SIZE;
    at += CopyFieldName(part.materialName, sizeof part.materialName, R.data + at, chunk.end - at, true);
    ByteCursor c = CursorIn(chunk, at);
    uint16_t count = CursorU16LE(&c);
    if (!ListFits(chunk, c, count, 2, "material group") || count == 0 || R.mesh.vertexCount == 0) {
        return;
    }
    const int vertexCount = R.mesh.vertexCount;
    if (!R.pointGroup) {
        R.pointGroup = static_cast<uint32_t*>(MemAlloc(size_t(vertexCount) * sizeof(uint32_t)));
        R.pointIndex = static_cast<uint16_t*>(MemAlloc(size_t(vertexCount) * sizeof(uint16_t)));
        R.groups = 0;
    }
    uint16_t* faceNumbers = static_cast<uint16_t*>(MemAlloc(size_t(count) * sizeof(uint16_t)));
    uint16_t* used = static_cast<uint16_t*>(MemAlloc(size_t(count) * 3 * sizeof(uint16_t)));
    if (!R.pointGroup || !R.pointIndex || !faceNumbers || !used) {
        SetFailure("3DS: out of memory for a material group of mesh \"%s\"", R.objectName);
        MemFree(faceNumbers);
        MemFree(used);
        return;
    }
    const uint32_t group = ++R.groups;
    int faceCount = 0, usedCount = 0;
    for (int k = 0; k < count; k++) {
        uint16_t number = CursorU16LE(&c);
        if (!GroupFaceUsable(part, number)) {
            continue;
        }
        faceNumbers[faceCount++] = number;
        const ObjFace& f = R.mesh.faces[number];
        for (uint16_t v : {f.a, f.b, f.c}) {
            if (R.pointGroup[v] != group) {
                R.pointGroup[v] = group;
                used[usedCount++] = v;
            }
        }
    }
    std::sort(used, used + usedCount);
    for (int i = 0; i < usedCount; i++) {
        R.pointIndex[used[i]] = uint16_t(i);
    }
    if (faceCount > 0 && SceneHasRoom() && AllocatePartArrays(&part, usedCount, faceCount, true)) {
        CopyString(part.name, sizeof part.name, R.objectName);
        part.materialIndex = 0;
        part.texture = -1;
        part.texture2 = -1;
        part.flags = R.mesh.flags;
        for (int i = 0; i < usedCount; i++) {
            const ObjVertex& v = R.mesh.vertices[used[i]];
            part.vertices[i] = v;
            part.baseVertices[i] = v;
            part.litVertices[i] = LitVertex{v.x, v.y, v.z, 0, 0xFFFFFFFFu, 0xFF000000u, v.tu, v.tv};
            part.dynVertices[i] = part.litVertices[i];
        }
        ComputeObjectBounds(&part);
        part.modelCenter = part.center;
        for (int k = 0; k < faceCount; k++) {
            const ObjFace& f = R.mesh.faces[faceNumbers[k]];
            // Second and third swap places: the mirrored z turned the winding round.
            part.faces[k] = ObjFace{R.pointIndex[f.a], R.pointIndex[f.c], R.pointIndex[f.b]};
        }
        ComputeNormals(&part);
        part.flags |= PART_FLAGS;
        CreateModelPart(nullptr, &part);
    }
    MemFree(faceNumbers);
    MemFree(used);
}

void ReadFaces(const Chunk& chunk)
{
    if (R.meshHasFaces) {
        return;
    }
    ByteCursor c = CursorIn(chunk, chunk.start + HEADER_SIZE);
    uint16_t count = CursorU16LE(&c);
    if (!ListFits(chunk, c, count, 8, "face list")) {
        return;
    }
    if (count) {
        R.mesh.faces = static_cast<ObjFace*>(MemAlloc(size_t(count) * sizeof(ObjFace)));
        if (!R.mesh.faces) {
            SetFailure("3DS: out of memory for the %u faces of mesh \"%s\"", count, R.objectName);
            return;
        }
    }
    R.mesh.faceCount = count;
    R.meshHasFaces = true;
    for (int i = 0; i < count; i++) {
        ObjFace& f = R.mesh.faces[i];
        f.a = CursorU16LE(&c);
        f.b = CursorU16LE(&c);
        f.c = CursorU16LE(&c);
        CursorU16LE(&c);  // edge flags, not used
    }
    WalkChunks(chunk.start + HEADER_SIZE + 2 + size_t(count) * 8, chunk.end, [](const Chunk& sub) {
        if (sub.id == CHUNK_FACE_MATERIAL) {
            ReadMaterialGroup(sub);
        }
    });
}

void ReadMesh(const Chunk& chunk)
{
    std::memset(static_cast<void*>(&R.mesh), 0, sizeof R.mesh);
    R.mesh.flags = OBJECT_VISIBLE;
    R.meshHasFaces = false;
    R.pointGroup = nullptr;
    R.pointIndex = nullptr;
    WalkChunks(chunk.start + HEADER_SIZE, chunk.end, [](const Chunk& sub) {
        switch (sub.id) {
        case CHUNK_POINTS:
            ReadPoints(sub);
            break;
        case CHUNK_UVS:
            ReadTextureCoordinates(sub);
            break;
        case CHUNK_VISIBLE: {
            ByteCursor c = CursorIn(sub, sub.start + HEADER_SIZE);
            uint8_t visible = CursorU8(&c);
            if (!c.failed) {
                R.mesh.flags = visible ? R.mesh.flags | OBJECT_VISIBLE : R.mesh.flags & ~OBJECT_VISIBLE;
            }
            break;
        }
        case CHUNK_FACES:
            ReadFaces(sub);
            break;
        default:
            break;
        }
    });
    FreePartArrays(&R.mesh);
    MemFree(R.pointGroup);
    MemFree(R.pointIndex);
    R.pointGroup = nullptr;
    R.pointIndex = nullptr;
}

// A spotlight whose hotspot or falloff is not in [0, 180) degrees drops its light.
void ReadSpotlight(const Chunk& chunk)
{
    ByteCursor c = CursorIn(chunk, chunk.start + HEADER_SIZE);
    Vec3 target = ReadPoint(&c);
    float hotspot = CursorF32LE(&c);
    float falloff = CursorF32LE(&c);
    if (c.failed || !(hotspot >= 0.0f && hotspot < 180.0f) || !(falloff >= 0.0f && falloff < 180.0f)) {
        SetFailure(c.failed ? "3DS: the spotlight \"%s\" is cut short; it is left out"
                            : "3DS: the spotlight \"%s\" has a hotspot or falloff outside 0 to 180 degrees; "
                              "it is left out",
                   R.light.name);
        R.lightDropped = true;
        return;
    }
    D3DLIGHT& l = R.light.d3dLight;
    const float degrees = 0.017453292f;
    l.dvTheta = hotspot * degrees * 0.5f;
    l.dvPhi = falloff * degrees * 0.5f;
    l.dvFalloff = 1.0f;
    l.dltType = D3DLIGHT_SPOT;
    Vec3 d = Vec3Sub(MakeVec3(l.dvPosition.x, l.dvPosition.y, l.dvPosition.z), target);
    double lengthSq = double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z;
    if (lengthSq != 0.0) {
        double length = std::sqrt(lengthSq);
        d = MakeVec3(float(d.x / length), float(d.y / length), float(d.z / length));
    }
    l.dvDirection = D3DVECTOR{d.x, d.y, d.z};
}

void ReadLight(const Chunk& chunk)
{
    std::memset(&R.light, 0, sizeof R.light);
    CopyString(R.light.name, sizeof R.light.name, R.objectName);
    R.light.lightFlags = 1;
    D3DLIGHT& l = R.light.d3dLight;
    l.dwSize = sizeof(D3DLIGHT);
    l.dltType = D3DLIGHT_POINT;
    ByteCursor c = CursorIn(chunk, chunk.start + HEADER_SIZE);
    Vec3 p = ReadPoint(&c);
    if (c.failed) {
        return;
    }
    l.dvPosition = D3DVECTOR{p.x, p.y, p.z};
    l.dvRange = 100.0f * R.scale;
    R.lightDropped = false;
    WalkChunks(chunk.start + HEADER_SIZE + 12, chunk.end, [](const Chunk& sub) {
        if (R.lightDropped) {
            return;
        }
        float rgb[3];
        bool bytes = false;
        if (ColorFromChunk(sub, rgb, &bytes)) {
            StoreUnitColor(rgb, bytes, &R.light.d3dLight.dcvColor);
        } else if (sub.id == CHUNK_SPOTLIGHT) {
            ReadSpotlight(sub);
        } else if (sub.id == CHUNK_LIGHT_RANGE) {
            ByteCursor r = CursorIn(sub, sub.start + HEADER_SIZE);
            float range = CursorF32LE(&r);
            if (!r.failed) {
                R.light.d3dLight.dvRange = range * R.scale;
            }
        }
    });
    if (!R.lightDropped) {
        AddModelLight(&R.light);
    }
}

void ReadNamedObject(const Chunk& chunk)
{
    size_t at = chunk.start + HEADER_SIZE;
    at += CopyFieldName(R.objectName, sizeof R.objectName, R.data + at, chunk.end - at, true);
    WalkChunks(at, chunk.end, [](const Chunk& sub) {
        if (sub.id == CHUNK_MESH) {
            ReadMesh(sub);
        } else if (sub.id == CHUNK_LIGHT) {
            ReadLight(sub);
        }
    });
}

void ReadEditor(const Chunk& chunk)
{
    WalkChunks(chunk.start + HEADER_SIZE, chunk.end, [](const Chunk& sub) {
        if (sub.id == CHUNK_AMBIENT) {
            ReadAmbient(sub);
        } else if (sub.id == CHUNK_MATERIAL) {
            ReadMaterial(sub);
        } else if (sub.id == CHUNK_OBJECT) {
            ReadNamedObject(sub);
        }
    });
}

} // namespace

int Read3dsModel(const uint8_t* data, size_t size, float scale)
{
    StartModelLoad("3DS", size);
    std::memset(static_cast<void*>(&R), 0, sizeof R);
    R.data = data;
    R.size = size;
    R.scale = scale;
    if (size < HEADER_SIZE || data[0] != (CHUNK_MAIN & 0xFF) || data[1] != CHUNK_MAIN >> 8) {
        SetFailure("3DS: the file does not start with a main chunk (0x4D4D)");
    }
    bool versionFailed = false;
    // The keyframer section (0xB000) changes nothing in the scene, so it is passed over with
    // everything else but the editor data.
    WalkChunks(0, size, [&versionFailed](const Chunk& chunk) {
        if (versionFailed || chunk.id != CHUNK_MAIN) {
            return;
        }
        R.mainFound = true;
        // In the usual layout this byte is the mesh version inside the editor data.
        if (R.size <= VERSION_OFFSET || R.data[VERSION_OFFSET] != MESH_VERSION) {
            if (R.size <= VERSION_OFFSET) {
                SetFailure("3DS: the file is too short to hold a mesh version");
            } else {
                SetFailure("3DS: the mesh version (the byte at offset 28) is %u, not 3", R.data[VERSION_OFFSET]);
            }
            versionFailed = true;
            return;
        }
        WalkChunks(chunk.start + HEADER_SIZE, chunk.end, [](const Chunk& sub) {
            if (sub.id == CHUNK_EDITOR) {
                ReadEditor(sub);
            }
        });
    });
    if (!R.mainFound) {
        SetFailure("3DS: no main chunk (0x4D4D)");
    } else if (ModelLoadMadeNothing()) {
        SetFailure("3DS: no meshes, materials or lights were read");
    }
    std::memset(static_cast<void*>(&R), 0, sizeof R);
    return versionFailed ? 0 : 1;
}

int Load3dsModel(const char* name, float scale)
{
    StartModelLoad("3DS", 0);
    size_t size = 0;
    uint8_t* data = ReadModelFile(name, &size);
    if (!data) {
        SetFailure("the file %s", ModelFileProblem(name));
        return 0;
    }
    int result = Read3dsModel(data, size, scale);
    MemFree(data);
    return result;
}
