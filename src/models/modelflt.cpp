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

// Parse state of one ReadFltModel call, written only by the reader.
struct ReaderFlt {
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

ReaderFlt F;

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
void ReadObject(const ByteCursor* r)
{
    const uint8_t* id = r->size > 4 ? r->data + 4 : nullptr;
    size_t idSize = r->size > 4 ? r->size - 4 : 0;
    CopyFieldName(F.objectName, sizeof F.objectName, id, idSize < 8 ? idSize : 8, false);
    if (std::strcmp(F.textureName, "water2.bmp") == 0 && std::strcmp(F.objectName, "GRND3D") == 0) {
        CopyString(F.objectName, sizeof F.objectName, "GRND3D~");
    }
    F.objectFlags = U32At(r, 12);
    F.objectPriority = int16_t(U16At(r, 16));
    F.objectTransparency = U16At(r, 18);
    F.model = nullptr;
    F.objectLevel = F.level;
}

// The red, green and blue of colour palette entry index (below colorCount * SHADES).
uint32_t Shade(uint32_t index)
{
    const uint8_t* p = F.colors + 4 * (index / SHADES);
    uint32_t k = index % SHADES, blue = p[1], green = p[2], red = p[3];
    return (k * red / 127) << 16 | (k * green / 127) << 8 | (k * blue / 127);
}

uint32_t MaterialAlpha(int index, bool* found)
{
    float alpha = 0.0f;
    *found = false;
    if (F.revision >= NEW_COLOR_REVISION) {
        if (F.newPresent && index < NEW_MATERIAL_COUNT) {
            alpha = F.newAlpha[index];
            *found = true;
        }
    } else if (index < F.oldCount) {
        alpha = F.oldAlpha[index];
        *found = true;
    }
    return ColorByte(alpha);
}

// Without a usable material entry the face's transparency decides the alpha.
uint32_t FaceColor()
{
    if (!F.colors) {
        return 0xFFFFFFFFu;
    }
    uint32_t index = F.revision >= NEW_COLOR_REVISION ? F.face.primaryColor : F.face.colorNameIndex;
    uint32_t rgb = index / SHADES < F.colorCount ? Shade(index) : 0xFFFFFFu;
    uint32_t alpha = 0;
    bool found = false;
    if (F.face.materialIndex >= 0) {
        alpha = MaterialAlpha(F.face.materialIndex, &found);
    }
    if (!found) {
        const float factor = 255.0f / 65535.0f;  // 0x3B7F00FF: an opaque face comes out at 255
        alpha = uint32_t(float(65535 - F.face.transparency) * factor);
    }
    return alpha << 24 | rgb;
}

void ReadFace(const ByteCursor* r)
{
    F.face.drawType = int8_t(U8At(r, 18));
    F.face.colorNameIndex = U16At(r, 20);
    F.face.texturePattern = int16_t(U16At(r, 28));
    F.face.materialIndex = int16_t(U16At(r, 30));
    F.face.featureId = int16_t(U16At(r, 34));
    F.face.transparency = U16At(r, 40);
    F.face.primaryColor = U32At(r, 68);
    F.face.color = FaceColor();
}

void FreeColorPalette()
{
    F.colors = nullptr;
    F.colorCount = 0;
    F.colorLevel = NO_LEVEL;
}

// Every colour c stands for SHADES shades k = 0..127, entry c * 128 + k: each of red, green and
// blue is k times the component / 127. Shades are worked out when a face asks for one.
void ReadColorPalette(const ByteCursor* r)
{
    bool any = r->size > COLOR_TABLE_OFFSET;
    F.colorCount = any ? uint32_t((r->size - COLOR_TABLE_OFFSET) / 4) : 0;
    F.colors = r->data + (any ? COLOR_TABLE_OFFSET : r->size);
    F.colorLevel = F.level;
}

// Only the file part is kept of a path, and its extension becomes ".bmp".
void ReadTexturePalette(const ByteCursor* r)
{
    char name[TEXTURE_NAME_SIZE + 1];
    size_t size = r->size > 4 ? r->size - 4 : 0;
    CopyFieldName(name, sizeof name, r->size > 4 ? r->data + 4 : nullptr,
                  size < TEXTURE_NAME_SIZE ? size : TEXTURE_NAME_SIZE, false);
    const char* slash = std::strrchr(name, '/');
    if (slash) {
        CopyString(F.textureName, sizeof F.textureName, slash + 1);
        char* dot = std::strrchr(F.textureName, '.');
        if (dot) {
            CopyString(dot, sizeof F.textureName - size_t(dot - F.textureName), ".bmp");
        }
    } else {
        CopyString(F.textureName, sizeof F.textureName, name);
    }
    F.texture = LoadTextureFile(F.textureName, 0xFFFFFF);
}

void ReadOldMaterials(const ByteCursor* r)
{
    F.oldCount = 0;
    for (size_t at = 4; at + OLD_MATERIAL_SIZE <= r->size; at += OLD_MATERIAL_SIZE) {
        F.oldAlpha[F.oldCount++] = F32At(r, at + OLD_MATERIAL_ALPHA);
    }
    F.oldLevel = F.level;
}

// Entries with an index outside the table are not kept.
void ReadNewMaterial(const ByteCursor* r)
{
    if (!F.newPresent) {
        std::memset(F.newAlpha, 0, sizeof F.newAlpha);
        F.newPresent = true;
        F.newLevel = F.level;
    }
    int32_t index = int32_t(U32At(r, 4));
    if (index >= 0 && index < NEW_MATERIAL_COUNT) {
        F.newAlpha[index] = F32At(r, NEW_MATERIAL_ALPHA);
    }
}

void ReadLod(const ByteCursor* r)
{
    F.lodFar = float(F64At(r, 16));
    F.lodNear = float(F64At(r, 24));
    F.lodActive = true;
    F.lodLevel = F.level;
}

void Pop()
{
    int before = F.level;
    if (before == F.lodLevel) {
        F.lodActive = false;
        F.lodLevel = NO_LEVEL;
    }
    F.level = before - 1;
    if (F.level == F.oldLevel) {
        F.oldCount = -1;
        F.oldLevel = NO_LEVEL;
    }
    if (F.level == F.newLevel) {
        F.newPresent = false;
        F.newLevel = NO_LEVEL;
    }
    if (F.level == F.colorLevel) {
        FreeColorPalette();
    }
    if (F.level == F.objectLevel) {
        ShareModelCenter(F.model);
        F.objectLevel = NO_LEVEL;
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

VertexLookup LookupVertex(uint32_t offset, PaletteVertex* out)
{
    uint32_t at = offset - uint32_t(PALETTE_HEADER);
    if (offset < PALETTE_HEADER || at >= F.vertexSize) {
        return VERTEX_END;
    }
    ByteCursor rec = MakeCursor(F.vertexData + at, F.vertexSize - at);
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
    double s = F.scale;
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

uint32_t PartFlags()
{
    uint32_t flags = OBJECT_CLIPPED;
    if (F.face.texturePattern >= 0 || F.face.materialIndex >= 0 || F.face.transparency != 0 ||
        F.objectTransparency != 0 || !(F.objectFlags & 0x80000000u)) {
        flags |= OBJECT_VISIBLE;
    }
    if (!(F.objectFlags & 0x40000000u)) {
        flags |= OBJECT_COLLISION;
    }
    if (F.objectFlags & 0x20000000u) {
        flags |= OBJECT_BSPROOT;
    }
    if (F.objectFlags & 0x10000000u) {
        flags |= OBJECT_RADIUSCOLLISION;
    }
    if (F.lodActive) {
        flags |= OBJECT_USESLOD;
    }
    switch (F.face.drawType) {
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
void ReadVertexList(const ByteCursor* r, size_t pos)
{
    // Such objects are never made, so their lists are not even read.
    if (F.objectName[0] == '+' || F.objectName[0] == '!') {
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
        VertexLookup found = LookupVertex(offset, &read[w]);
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
    int type = F.face.drawType;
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
    if (n == 0 || !SceneHasRoom() || !AllocatePartArrays(&part, n, n - 2, true)) {
        MemFree(read);
        return;
    }
    part.flags = PartFlags();
    if (F.lodActive) {
        part.lodNearSq = F.lodNear * F.lodNear;
        part.lodFarSq = F.lodFar * F.lodFar;
    }
    int layer = F.subfaceLevel + F.objectPriority + ((F.face.color >> 24) < 255 ? 1 : 0);
    part.layer = int16_t(layer > MAX_LAYER ? MAX_LAYER : layer < -32768 ? -32768 : layer);
    part.sourceTag = uint16_t(F.face.featureId);
    part.materialIndex = -1;
    part.texture = -1;
    part.texture2 = -1;
    part.matrix = IdentityMatrix;
    CopyString(part.name, sizeof part.name, F.objectName);
    if (textured) {
        CopyString(part.textureName, sizeof part.textureName, F.textureName);
        part.texture = F.texture;
    }
    // Stored in reverse order: negating z turned the winding round.
    for (int k = 0; k < w; k++) {
        const ObjVertex& v = read[w - 1 - k].v;
        part.vertices[k] = v;
        part.baseVertices[k] = v;
        part.litVertices[k] = LitCopy(v, F.face.color);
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
    F.model = CreateModelPart(F.model, &part);
}

// The palette's total length covers its header and every vertex record behind it; the walk
// goes on after all of them. false when the palette does not fit the file.
bool ReadVertexPalette(const ByteCursor* r, size_t pos, size_t* next)
{
    uint32_t total = U32At(r, 4);
    if (total < PALETTE_HEADER || total > F.size - pos) {
        SetFailure("OpenFlight: the vertex palette at offset %zu claims %u bytes, %s", pos, total,
                   total < PALETTE_HEADER ? "fewer than its header" : "beyond the end of the file");
        return false;
    }
    F.vertexData = F.data + pos + PALETTE_HEADER;
    F.vertexSize = total - PALETTE_HEADER;
    *next = pos + total;
    return true;
}

void StartReader(const uint8_t* data, size_t size, float scale)
{
    std::memset(static_cast<void*>(&F), 0, sizeof F);
    F.data = data;
    F.size = size;
    F.scale = scale;
    F.texture = -1;
    F.objectLevel = F.colorLevel = F.oldLevel = F.newLevel = F.lodLevel = NO_LEVEL;
    F.oldCount = -1;
}

} // namespace

int ReadFltModel(const uint8_t* data, size_t size, float scale)
{
    StartModelLoad("OpenFlight", size);
    StartReader(data, size, scale);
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
            F.revision = int32_t(U32At(&r, 12));
            break;
        case OP_OBJECT:
            ReadObject(&r);
            break;
        case OP_FACE:
            ReadFace(&r);
            break;
        case OP_PUSH:
            F.level++;
            break;
        case OP_POP:
            Pop();
            break;
        case OP_PUSH_SUBFACE:
            F.subfaceLevel++;
            break;
        case OP_POP_SUBFACE:
            F.subfaceLevel--;
            break;
        case OP_COLOR_PALETTE:
            ReadColorPalette(&r);
            break;
        case OP_TEXTURE_PALETTE:
            ReadTexturePalette(&r);
            break;
        case OP_MATERIAL_OLD:
            ReadOldMaterials(&r);
            break;
        case OP_MATERIAL:
            ReadNewMaterial(&r);
            break;
        case OP_VERTEX_PALETTE:
            if (!ReadVertexPalette(&r, pos, &next)) {
                next = size;
            }
            break;
        case OP_VERTEX_LIST:
            ReadVertexList(&r, pos);
            break;
        case OP_LOD:
            ReadLod(&r);
            break;
        default:
            break;
        }
        pos = next;
    }
    if (pos < size && size - pos < RECORD_HEADER) {
        SetFailure("OpenFlight: the file ends %zu bytes into a record header", size - pos);
    }
    if (ModelLoadMadeNothing()) {
        SetFailure("OpenFlight: no faces were read");
    }
    std::memset(static_cast<void*>(&F), 0, sizeof F);
    return 1;
}

int LoadFltModel(const char* name, float scale)
{
    StartModelLoad("OpenFlight", 0);
    size_t size = 0;
    uint8_t* data = ReadModelFile(name, &size);
    if (!data) {
        SetFailure("the file %s", ModelFileProblem(name));
        return 0;
    }
    int result = ReadFltModel(data, size, scale);
    MemFree(data);
    return result;
}
