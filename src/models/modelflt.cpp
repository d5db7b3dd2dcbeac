// The OpenFlight reader: one model per Object record, one fan part per Vertex List record, with
// colours from the colour palette and the material palettes, the last texture palette's texture
// and level-of-detail windows. Records are big-endian; their length counts the 4-byte header.
#include "models/models.h"

#include "base/base.h"
#include "models/models_local.h"
#include "scene/scene.h"

#include <cstring>

namespace {

enum : uint16_t {
    OP_HEADER = 1,
    OP_OBJECT = 4,
    OP_FACE = 5,
    OP_PUSH = 10,
    OP_POP = 11,
    OP_PUSH_SUBFACE = 19,
    OP_POP_SUBFACE = 20,
    OP_COLOR_PALETTE = 32,
    OP_TEXTURE_PALETTE = 64,
    OP_MATERIAL_OLD = 66,
    OP_VERTEX_PALETTE = 67,
    OP_VERTEX_COLOR = 68,
    OP_VERTEX_NORMAL = 69,
    OP_VERTEX_NORMAL_UV = 70,
    OP_VERTEX_UV = 71,
    OP_VERTEX_LIST = 72,
    OP_LOD = 73,
    OP_MESH = 84,
    OP_MATERIAL = 113,
};

constexpr size_t RECORD_HEADER = 4;
constexpr size_t PALETTE_HEADER = 8;
constexpr int32_t NEW_COLOR_REVISION = 1510;
constexpr int SHADES = 128;
constexpr size_t COLOR_TABLE_OFFSET = 132;
constexpr size_t OLD_MATERIAL_SIZE = 184;
constexpr size_t OLD_MATERIAL_ALPHA = 52;
constexpr int NEW_MATERIAL_COUNT = 64;
constexpr size_t NEW_MATERIAL_ALPHA = 76;
constexpr size_t TEXTURE_NAME_SIZE = 200;
constexpr int MAX_LAYER = 16;
constexpr int NO_LEVEL = -0x7fffffff;  // a palette or window that was never read

enum DrawType : int8_t {
    DRAW_SOLID = 0,
    DRAW_TWO_SIDED = 1,
    DRAW_LINES = 2,
    DRAW_CLOSED_LINES = 3,
};

struct FaceState {
    int8_t drawType;
    uint16_t colorNameIndex;
    int16_t texturePattern;
    int16_t materialIndex;
    int16_t featureId;
    uint16_t transparency;
    uint32_t primaryColor;
    uint32_t color;   // A8R8G8B8
};

// Parse state of one OpenFlight load, on the stack of ReadFlt and handed to every step.
struct ReaderFlt {
    ModelLoad load;
    const uint8_t* data;
    size_t size;
    float scale;
    int32_t revision;
    int level;
    int subfaceLevel;
    SceneObject* model;          // head of the current object's parts, or null
    char objectName[SCENE_NAME_SIZE];
    uint32_t objectFlags;
    int16_t objectPriority;
    uint16_t objectTransparency;
    int objectLevel;
    FaceState face;
    int32_t texture;
    char textureName[TEXTURE_NAME_SIZE + 8];
    const uint8_t* colors;       // the colour palette's entries in the file (alpha, blue, green, red)
    uint32_t colorCount;         // null and 0 when no palette is open
    int colorLevel;
    float oldAlpha[65536 / OLD_MATERIAL_SIZE + 1];
    int oldCount;                // entries of the older material palette, -1 when none
    int oldLevel;
    float newAlpha[NEW_MATERIAL_COUNT];
    bool newPresent;
    int newLevel;
    const uint8_t* vertexData;   // the vertex palette after its 8-byte header
    size_t vertexSize;
    bool lodActive;
    int lodLevel;
    float lodNear, lodFar;
};

uint8_t U8At(const ByteCursor* record, size_t offset)
{
    ByteCursor c = *record;
    return CursorSeek(&c, offset) ? CursorU8(&c) : 0;
}

uint16_t U16At(const ByteCursor* record, size_t offset)
{
    ByteCursor c = *record;
    return CursorSeek(&c, offset) ? CursorU16BE(&c) : 0;
}

uint32_t U32At(const ByteCursor* record, size_t offset)
{
    ByteCursor c = *record;
    return CursorSeek(&c, offset) ? CursorU32BE(&c) : 0;
}

float F32At(const ByteCursor* record, size_t offset)
{
    ByteCursor c = *record;
    return CursorSeek(&c, offset) ? CursorF32BE(&c) : 0.0f;
}

double F64At(const ByteCursor* record, size_t offset)
{
    ByteCursor c = *record;
    return CursorSeek(&c, offset) ? CursorF64BE(&c) : 0.0;
}

// Fields beyond a record's end read as 0.
void ReadObject(ReaderFlt* f, const ByteCursor* r)
{
    const uint8_t* id = r->size > 4 ? r->data + 4 : nullptr;
    size_t idSize = r->size > 4 ? r->size - 4 : 0;
    CopyFieldName(f->objectName, sizeof f->objectName, id, idSize < 8 ? idSize : 8, false);
    if (std::strcmp(f->textureName, "water2.bmp") == 0 && std::strcmp(f->objectName, "GRND3D") == 0) {
        CopyString(f->objectName, sizeof f->objectName, "GRND3D~");
    }
    f->objectFlags = U32At(r, 12);
    f->objectPriority = int16_t(U16At(r, 16));
    f->objectTransparency = U16At(r, 18);
    f->model = nullptr;
    f->objectLevel = f->level;
}

// The red, green and blue of colour palette entry index (below colorCount * SHADES).
uint32_t Shade(const ReaderFlt* f, uint32_t index)
{
    const uint8_t* p = f->colors + 4 * (index / SHADES);
    uint32_t k = index % SHADES, blue = p[1], green = p[2], red = p[3];
    return (k * red / 127) << 16 | (k * green / 127) << 8 | (k * blue / 127);
}

uint32_t MaterialAlpha(const ReaderFlt* f, int index, bool* found)
{
    float alpha = 0.0f;
    *found = false;
    if (f->revision >= NEW_COLOR_REVISION) {
        if (f->newPresent && index < NEW_MATERIAL_COUNT) {
            alpha = f->newAlpha[index];
            *found = true;
        }
    } else if (index < f->oldCount) {
        alpha = f->oldAlpha[index];
        *found = true;
    }
    return ColorByte(alpha);
}

// Without a usable material entry the face's transparency decides the alpha.
uint32_t FaceColor(const ReaderFlt* f)
{
    if (!f->colors) {
        return 0xFFFFFFFFu;
    }
    uint32_t index = f->revision >= NEW_COLOR_REVISION ? f->face.primaryColor : f->face.colorNameIndex;
    uint32_t rgb = index / SHADES < f->colorCount ? Shade(f, index) : 0xFFFFFFu;
    uint32_t alpha = 0;
    bool found = false;
    if (f->face.materialIndex >= 0) {
        alpha = MaterialAlpha(f, f->face.materialIndex, &found);
    }
    if (!found) {
        const float factor = 255.0f / 65535.0f;  // 0x3B7F00FF: an opaque face comes out at 255
        alpha = uint32_t(float(65535 - f->face.transparency) * factor);
    }
    return alpha << 24 | rgb;
}

void ReadFace(ReaderFlt* f, const ByteCursor* r)
{
    f->face.drawType = int8_t(U8At(r, 18));
    f->face.colorNameIndex = U16At(r, 20);
    f->face.texturePattern = int16_t(U16At(r, 28));
    f->face.materialIndex = int16_t(U16At(r, 30));
    f->face.featureId = int16_t(U16At(r, 34));
    f->face.transparency = U16At(r, 40);
    f->face.primaryColor = U32At(r, 68);
    f->face.color = FaceColor(f);
}

void FreeColorPalette(ReaderFlt* f)
{
    f->colors = nullptr;
    f->colorCount = 0;
    f->colorLevel = NO_LEVEL;
}

// Every colour c stands for SHADES shades k = 0..127, entry c * 128 + k: each of red, green and
// blue is k times the component / 127. Shades are worked out when a face asks for one.
void ReadColorPalette(ReaderFlt* f, const ByteCursor* r)
{
    bool any = r->size > COLOR_TABLE_OFFSET;
    f->colorCount = any ? uint32_t((r->size - COLOR_TABLE_OFFSET) / 4) : 0;
    f->colors = r->data + (any ? COLOR_TABLE_OFFSET : r->size);
    f->colorLevel = f->level;
}

// Only the file part is kept of a path, and its extension becomes ".bmp".
void ReadTexturePalette(ReaderFlt* f, const ByteCursor* r)
{
    char name[TEXTURE_NAME_SIZE + 1];
    size_t size = r->size > 4 ? r->size - 4 : 0;
    CopyFieldName(name, sizeof name, r->size > 4 ? r->data + 4 : nullptr,
                  size < TEXTURE_NAME_SIZE ? size : TEXTURE_NAME_SIZE, false);
    const char* slash = std::strrchr(name, '/');
    if (slash) {
        CopyString(f->textureName, sizeof f->textureName, slash + 1);
        char* dot = std::strrchr(f->textureName, '.');
        if (dot) {
            CopyString(dot, sizeof f->textureName - size_t(dot - f->textureName), ".bmp");
        }
    } else {
        CopyString(f->textureName, sizeof f->textureName, name);
    }
    f->texture = LoadTextureFile(f->textureName, 0xFFFFFF);
}

void ReadOldMaterials(ReaderFlt* f, const ByteCursor* r)
{
    f->oldCount = 0;
    for (size_t at = 4; at + OLD_MATERIAL_SIZE <= r->size; at += OLD_MATERIAL_SIZE) {
        f->oldAlpha[f->oldCount++] = F32At(r, at + OLD_MATERIAL_ALPHA);
    }
    f->oldLevel = f->level;
}

// Entries with an index outside the table are not kept.
void ReadNewMaterial(ReaderFlt* f, const ByteCursor* r)
{
    if (!f->newPresent) {
        std::memset(f->newAlpha, 0, sizeof f->newAlpha);
        f->newPresent = true;
        f->newLevel = f->level;
    }
    int32_t index = int32_t(U32At(r, 4));
    if (index >= 0 && index < NEW_MATERIAL_COUNT) {
        f->newAlpha[index] = F32At(r, NEW_MATERIAL_ALPHA);
    }
}

void ReadLod(ReaderFlt* f, const ByteCursor* r)
{
    f->lodFar = float(F64At(r, 16));
    f->lodNear = float(F64At(r, 24));
    f->lodActive = true;
    f->lodLevel = f->level;
}

void Pop(ReaderFlt* f)
{
    int before = f->level;
    if (before == f->lodLevel) {
        f->lodActive = false;
        f->lodLevel = NO_LEVEL;
    }
    f->level = before - 1;
    if (f->level == f->oldLevel) {
        f->oldCount = -1;
        f->oldLevel = NO_LEVEL;
    }
    if (f->level == f->newLevel) {
        f->newPresent = false;
        f->newLevel = NO_LEVEL;
    }
    if (f->level == f->colorLevel) {
        FreeColorPalette(f);
    }
    if (f->level == f->objectLevel) {
        ShareModelCenter(f->model);
        f->objectLevel = NO_LEVEL;
    }
}

// One vertex record of the palette, converted.
struct PaletteVertex {
    ObjVertex v;
    bool textured;
};

// An offset names a vertex record (OK), a record of another opcode (SKIP), or lies outside the
// palette or names a record the palette cuts short (END: the list ends there).
enum VertexLookup { VERTEX_OK, VERTEX_SKIP, VERTEX_END };

VertexLookup LookupVertex(const ReaderFlt* f, uint32_t offset, PaletteVertex* out)
{
    uint32_t at = offset - uint32_t(PALETTE_HEADER);
    if (offset < PALETTE_HEADER || at >= f->vertexSize) {
        return VERTEX_END;
    }
    ByteCursor rec = MakeCursor(f->vertexData + at, f->vertexSize - at);
    uint16_t opcode = U16At(&rec, 0);
    size_t need;
    switch (opcode) {
    case OP_VERTEX_COLOR:
    case OP_VERTEX_NORMAL:
        need = 32;
        break;
    case OP_VERTEX_NORMAL_UV:
        need = 52;
        break;
    case OP_VERTEX_UV:
        need = 40;
        break;
    default:
        return VERTEX_SKIP;
    }
    if (rec.size < need) {
        return VERTEX_END;
    }
    double s = f->scale;
    out->v = ObjVertex{};
    out->v.x = float(F64At(&rec, 8) * s);
    out->v.y = float(F64At(&rec, 16) * s);
    out->v.z = float(F64At(&rec, 24) * -s);
    out->textured = opcode == OP_VERTEX_NORMAL_UV || opcode == OP_VERTEX_UV;
    if (out->textured) {
        size_t uv = opcode == OP_VERTEX_NORMAL_UV ? 44 : 32;
        out->v.tu = F32At(&rec, uv);
        out->v.tv = F32At(&rec, uv + 4);
    }
    return VERTEX_OK;
}

LitVertex LitCopy(const ObjVertex& v, uint32_t color)
{
    return LitVertex{v.x, v.y, v.z, 0, color, 0xFF000000u, v.tu, v.tv};
}

uint32_t PartFlags(const ReaderFlt* f)
{
    uint32_t flags = OBJECT_CLIPPED;
    if (f->face.texturePattern >= 0 || f->face.materialIndex >= 0 || f->face.transparency != 0 ||
        f->objectTransparency != 0 || !(f->objectFlags & 0x80000000u)) {
        flags |= OBJECT_VISIBLE;
    }
    if (!(f->objectFlags & 0x40000000u)) {
        flags |= OBJECT_COLLISION;
    }
    if (f->objectFlags & 0x20000000u) {
        flags |= OBJECT_BSPROOT;
    }
    if (f->objectFlags & 0x10000000u) {
        flags |= OBJECT_RADIUSCOLLISION;
    }
    if (f->lodActive) {
        flags |= OBJECT_USESLOD;
    }
    switch (f->face.drawType) {
    case DRAW_LINES:
        flags |= OBJECT_LINESTRIP;
        break;
    case DRAW_CLOSED_LINES:
        flags |= OBJECT_LINECLOSED;
        break;
    case DRAW_TWO_SIDED:
        flags |= OBJECT_TRIANGLEFAN | OBJECT_LITE | OBJECT_NOBACKFACE;
        break;
    default:
        flags |= OBJECT_TRIANGLEFAN | OBJECT_LITE;
        break;
    }
    return flags;
}

// One fan part from a vertex list. The list is cut at the first offset outside the palette, and
// the vertex count follows from the vertices actually read: lines need two, solid faces three.
void ReadVertexList(ReaderFlt* f, const ByteCursor* r, size_t pos)
{
    // Such objects are never made, so their lists are not even read.
    if (f->objectName[0] == '+' || f->objectName[0] == '!') {
        return;
    }
    size_t offsets = (r->size - RECORD_HEADER) / 4;
    PaletteVertex* read = static_cast<PaletteVertex*>(MemAlloc((offsets ? offsets : 1) * sizeof(PaletteVertex)));
    if (!read) {
        SetFailure("OpenFlight: out of memory for the vertex list at offset %zu", pos);
        return;
    }
    int w = 0;
    bool textured = false;
    for (size_t k = 0; k < offsets; k++) {
        uint32_t offset = U32At(r, RECORD_HEADER + 4 * k);
        VertexLookup found = LookupVertex(f, offset, &read[w]);
        if (found == VERTEX_END) {
            SetFailure("OpenFlight: the vertex list at offset %zu names offset %u, outside the vertex palette", pos,
                       offset);
            break;
        }
        if (found == VERTEX_OK) {
            textured = textured || read[w].textured;
            w++;
        } else {
            SetFailure("OpenFlight: the vertex list at offset %zu names offset %u, which holds no vertex record",
                       pos, offset);
        }
    }
    int n;
    int type = f->face.drawType;
    if (type == DRAW_LINES) {
        n = w >= 2 ? w : 0;
    } else if (type == DRAW_CLOSED_LINES) {
        n = w >= 2 ? w + 1 : 0;
    } else {
        n = w >= 3 ? (type == DRAW_TWO_SIDED ? 2 * w : w) : 0;
    }
    if (n == 0) {
        SetFailure("OpenFlight: the vertex list at offset %zu has %d vertices, too few for its face", pos, w);
    }
    SceneObject part = {};
    if (n == 0 || !SceneHasRoom(&f->load) || !AllocatePartArrays(&f->load, &part, n, n - 2, true)) {
        MemFree(read);
        return;
    }
    part.flags = PartFlags(f);
    if (f->lodActive) {
        part.lodNearSq = f->lodNear * f->lodNear;
        part.lodFarSq = f->lodFar * f->lodFar;
    }
    int layer = f->subfaceLevel + f->objectPriority + ((f->face.color >> 24) < 255 ? 1 : 0);
    part.layer = int16_t(layer > MAX_LAYER ? MAX_LAYER : layer < -32768 ? -32768 : layer);
    part.sourceTag = uint16_t(f->face.featureId);
    part.materialIndex = -1;
    part.texture = -1;
    part.texture2 = -1;
    part.matrix = IdentityMatrix;
    CopyString(part.name, sizeof part.name, f->objectName);
    if (textured) {
        CopyString(part.textureName, sizeof part.textureName, f->textureName);
        part.texture = f->texture;
    }
    // Stored in reverse order: negating z turned the winding round.
    for (int k = 0; k < w; k++) {
        const ObjVertex& v = read[w - 1 - k].v;
        part.vertices[k] = v;
        part.baseVertices[k] = v;
        part.litVertices[k] = LitCopy(v, f->face.color);
        part.dynVertices[k] = part.litVertices[k];
    }
    MemFree(read);
    if (type == DRAW_CLOSED_LINES) {
        part.vertices[w] = part.vertices[0];
        part.baseVertices[w] = part.baseVertices[0];
        part.litVertices[w] = part.litVertices[0];
        part.dynVertices[w] = part.dynVertices[0];
    } else if (type == DRAW_TWO_SIDED) {
        for (int k = 0; k < w; k++) {
            int back = 2 * w - 1 - k;
            ObjVertex v = part.vertices[k];
            v.nx = -v.nx;
            v.ny = -v.ny;
            v.nz = -v.nz;
            part.vertices[back] = v;
            part.baseVertices[back] = v;
            part.litVertices[back] = part.litVertices[k];
            part.dynVertices[back] = part.dynVertices[k];
        }
    }
    for (int k = 0; k < n - 2; k++) {
        part.faces[k] = ObjFace{0, uint16_t(k + 1), uint16_t(k + 2)};
    }
    ComputeNormals(&part);
    ComputeObjectBounds(&part);
    f->model = CreateModelPart(&f->load, f->model, &part);
}

// The palette's total length covers its header and every vertex record behind it; the walk
// goes on after all of them. false when the palette does not fit the file.
bool ReadVertexPalette(ReaderFlt* f, const ByteCursor* r, size_t pos, size_t* next)
{
    uint32_t total = U32At(r, 4);
    if (total < PALETTE_HEADER || total > f->size - pos) {
        SetFailure("OpenFlight: the vertex palette at offset %zu claims %u bytes, %s", pos, total,
                   total < PALETTE_HEADER ? "fewer than its header" : "beyond the end of the file");
        return false;
    }
    f->vertexData = f->data + pos + PALETTE_HEADER;
    f->vertexSize = total - PALETTE_HEADER;
    *next = pos + total;
    return true;
}

void StartReader(ReaderFlt* f, const uint8_t* data, size_t size, float scale)
{
    StartModelLoad(&f->load, "OpenFlight", size);
    f->data = data;
    f->size = size;
    f->scale = scale;
    f->texture = -1;
    f->objectLevel = f->colorLevel = f->oldLevel = f->newLevel = f->lodLevel = NO_LEVEL;
    f->oldCount = -1;
}

int ReadFlt(const uint8_t* data, size_t size, float scale, const char*)
{
    ReaderFlt reader = {};
    ReaderFlt* f = &reader;
    StartReader(f, data, size, scale);
    if (size < RECORD_HEADER || data[0] != 0 || data[1] != OP_HEADER) {
        SetFailure("OpenFlight: the file does not start with a header record");
    }
    size_t pos = 0;
    while (size - pos >= RECORD_HEADER) {
        const uint8_t* h = data + pos;
        uint16_t opcode, length;
        // Some writers put the Pop record little-endian.
        if (h[0] == 0x0B && h[1] == 0x00) {
            opcode = OP_POP;
            length = uint16_t(h[2] | h[3] << 8);
        } else {
            opcode = uint16_t(h[0] << 8 | h[1]);
            length = uint16_t(h[2] << 8 | h[3]);
        }
        if (length < RECORD_HEADER || length > size - pos) {
            SetFailure("OpenFlight: the record %u at offset %zu claims %u bytes, %s", opcode, pos, length,
                       length < RECORD_HEADER ? "fewer than its header" : "beyond the end of the file");
            break;
        }
        ByteCursor r = MakeCursor(h, length);
        size_t next = pos + length;
        switch (opcode) {
        case OP_HEADER:
            f->revision = int32_t(U32At(&r, 12));
            break;
        case OP_OBJECT:
            ReadObject(f, &r);
            break;
        case OP_FACE:
            ReadFace(f, &r);
            break;
        case OP_PUSH:
            f->level++;
            break;
        case OP_POP:
            Pop(f);
            break;
        case OP_PUSH_SUBFACE:
            f->subfaceLevel++;
            break;
        case OP_POP_SUBFACE:
            f->subfaceLevel--;
            break;
        case OP_COLOR_PALETTE:
            ReadColorPalette(f, &r);
            break;
        case OP_TEXTURE_PALETTE:
            ReadTexturePalette(f, &r);
            break;
        case OP_MATERIAL_OLD:
            ReadOldMaterials(f, &r);
            break;
        case OP_MATERIAL:
            ReadNewMaterial(f, &r);
            break;
        case OP_VERTEX_PALETTE:
            if (!ReadVertexPalette(f, &r, pos, &next)) {
                next = size;
            }
            break;
        case OP_VERTEX_LIST:
            ReadVertexList(f, &r, pos);
            break;
        case OP_LOD:
            ReadLod(f, &r);
            break;
        case OP_MESH:
            // Newer writers (OpenSceneGraph among them) keep some polygons in meshes over local
            // vertex pools, which this reader does not take.
            SetFailure("OpenFlight: the mesh record at offset %zu is not read; its polygons are left out", pos);
            break;
        default:
            break;
        }
        pos = next;
    }
    if (pos < size && size - pos < RECORD_HEADER) {
        SetFailure("OpenFlight: the file ends %zu bytes into a record header", size - pos);
    }
    if (LoadMadeNothing(&f->load)) {
        SetFailure("OpenFlight: no faces were read");
    }
    EndModelLoad(&f->load);
    return 1;
}

} // namespace

int ReadFltModel(const uint8_t* data, size_t size, float scale)
{
    return ReadFlt(data, size, scale, "");
}

int LoadFltModel(const char* name, float scale)
{
    return LoadModelFile(name, scale, ReadFlt);
}
