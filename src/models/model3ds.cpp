// The 3DS reader: materials, meshes split into one part per material group, omni and spot
// lights, and the ambient colour. Chunk lengths count their 6-byte header; a chunk that cannot
// advance the walk or reaches past its parent or the file ends that walk.
#include "models/models.h"

#include "base/base.h"
#include "models/models_local.h"
#include "render/render.h"
#include "scene/scene.h"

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
    Material material;
    LightRecord light;
    bool lightDropped;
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
    SetAmbientLight(v[0] << 16 | v[1] << 8 | v[2]);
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
    RegisterMaterial(&R.material);
}

// Point and texture-coordinate lists share the arrays: the first list of a mesh sizes them,
// and a later list larger than that is not read.
bool PrepareMeshVertices(uint16_t count)
{
    if (R.mesh.vertices) {
        return count <= R.mesh.vertexCount;
    }
    if (count == 0) {
        return true;
    }
    R.mesh.vertices = static_cast<ObjVertex*>(MemAlloc(size_t(count) * sizeof(ObjVertex)));
    R.mesh.baseVertices = static_cast<ObjVertex*>(MemAlloc(size_t(count) * sizeof(ObjVertex)));
    if (!R.mesh.vertices || !R.mesh.baseVertices) {
        MemFree(R.mesh.vertices);
        MemFree(R.mesh.baseVertices);
        R.mesh.vertices = R.mesh.baseVertices = nullptr;
        return false;
    }
    R.mesh.vertexCount = count;
    return true;
}

void ReadPoints(const Chunk& chunk)
{
    ByteCursor c = CursorIn(chunk, chunk.start + HEADER_SIZE);
    uint16_t count = CursorU16LE(&c);
    if (c.failed || CursorRemaining(&c) / 12 < count || !PrepareMeshVertices(count)) {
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
    if (c.failed || CursorRemaining(&c) / 8 < count || !PrepareMeshVertices(count)) {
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

// One part from a material group: the group's faces over their own copies of the vertices they
// use, in point-list order. Faces whose number or indices lie outside the lists are left out.
void ReadMaterialGroup(const Chunk& chunk)
{
    SceneObject part = {};
    size_t at = chunk.start + HEADER_SIZE;
    at += CopyFieldName(part.materialName, sizeof part.materialName, R.data + at, chunk.end - at, true);
    ByteCursor c = CursorIn(chunk, at);
    uint16_t count = CursorU16LE(&c);
    if (c.failed || CursorRemaining(&c) / 2 < count || R.mesh.vertexCount == 0) {
        return;
    }
    const int vertexCount = R.mesh.vertexCount;
    uint16_t* faceNumbers = static_cast<uint16_t*>(MemAlloc(size_t(count) * sizeof(uint16_t)));
    int32_t* newIndex = static_cast<int32_t*>(MemAlloc(size_t(vertexCount) * sizeof(int32_t)));
    if ((count && !faceNumbers) || !newIndex) {
        MemFree(faceNumbers);
        MemFree(newIndex);
        return;
    }
    int faceCount = 0;
    for (int k = 0; k < count; k++) {
        uint16_t number = CursorU16LE(&c);
        if (number >= R.mesh.faceCount) {
            continue;
        }
        const ObjFace& f = R.mesh.faces[number];
        if (f.a >= vertexCount || f.b >= vertexCount || f.c >= vertexCount) {
            continue;
        }
        faceNumbers[faceCount++] = number;
        newIndex[f.a] = newIndex[f.b] = newIndex[f.c] = 1;
    }
    int used = 0;
    for (int i = 0; i < vertexCount; i++) {
        newIndex[i] = newIndex[i] ? used++ : -1;
    }
    if (faceCount > 0 && AllocatePartArrays(&part, used, faceCount, true)) {
        CopyString(part.name, sizeof part.name, R.objectName);
        part.materialIndex = 0;
        part.texture = -1;
        part.texture2 = -1;
        part.flags = R.mesh.flags;
        for (int i = 0; i < vertexCount; i++) {
            if (newIndex[i] < 0) {
                continue;
            }
            const ObjVertex& v = R.mesh.vertices[i];
            part.vertices[newIndex[i]] = v;
            part.baseVertices[newIndex[i]] = v;
            part.litVertices[newIndex[i]] = LitVertex{v.x, v.y, v.z, 0, 0xFFFFFFFFu, 0xFF000000u, v.tu, v.tv};
            part.dynVertices[newIndex[i]] = part.litVertices[newIndex[i]];
        }
        ComputeObjectBounds(&part);
        part.modelCenter = part.center;
        for (int k = 0; k < faceCount; k++) {
            const ObjFace& f = R.mesh.faces[faceNumbers[k]];
            // Second and third swap places: the mirrored z turned the winding round.
            part.faces[k] = ObjFace{uint16_t(newIndex[f.a]), uint16_t(newIndex[f.c]), uint16_t(newIndex[f.b])};
        }
        ComputeNormals(&part);
        part.flags |= PART_FLAGS;
        CreateModelPart(nullptr, &part);
    }
    MemFree(faceNumbers);
    MemFree(newIndex);
}

void ReadFaces(const Chunk& chunk)
{
    if (R.meshHasFaces) {
        return;
    }
    ByteCursor c = CursorIn(chunk, chunk.start + HEADER_SIZE);
    uint16_t count = CursorU16LE(&c);
    if (c.failed || CursorRemaining(&c) / 8 < count) {
        return;
    }
    if (count) {
        R.mesh.faces = static_cast<ObjFace*>(MemAlloc(size_t(count) * sizeof(ObjFace)));
        if (!R.mesh.faces) {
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
}

// A spotlight whose hotspot or falloff is not in [0, 180) degrees drops its light.
void ReadSpotlight(const Chunk& chunk)
{
    ByteCursor c = CursorIn(chunk, chunk.start + HEADER_SIZE);
    Vec3 target = ReadPoint(&c);
    float hotspot = CursorF32LE(&c);
    float falloff = CursorF32LE(&c);
    if (c.failed || !(hotspot >= 0.0f && hotspot < 180.0f) || !(falloff >= 0.0f && falloff < 180.0f)) {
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
        AddStaticLight(&R.light);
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
    std::memset(static_cast<void*>(&R), 0, sizeof R);
    R.data = data;
    R.size = size;
    R.scale = scale;
    bool versionFailed = false;
    // The keyframer section (0xB000) changes nothing in the scene, so it is passed over with
    // everything else but the editor data.
    WalkChunks(0, size, [&versionFailed](const Chunk& chunk) {
        if (versionFailed || chunk.id != CHUNK_MAIN) {
            return;
        }
        // In the usual layout this byte is the mesh version inside the editor data.
        if (R.size <= VERSION_OFFSET || R.data[VERSION_OFFSET] != MESH_VERSION) {
            versionFailed = true;
            return;
        }
        WalkChunks(chunk.start + HEADER_SIZE, chunk.end, [](const Chunk& sub) {
            if (sub.id == CHUNK_EDITOR) {
                ReadEditor(sub);
            }
        });
    });
    std::memset(static_cast<void*>(&R), 0, sizeof R);
    return versionFailed ? 0 : 1;
}

int Load3dsModel(const char* name, float scale)
{
    size_t size = 0;
    uint8_t* data = ReadModelFile(name, &size);
    if (!data) {
        return 0;
    }
    int result = Read3dsModel(data, size, scale);
    MemFree(data);
    return result;
}
