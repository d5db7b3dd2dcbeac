// The Wavefront OBJ and MTL reader: vertices, texture vertices, normals, faces (fans), lines,
// groups as models, and materials from material libraries. Every face and every line element
// becomes its own scene object; the elements of one group are chained into one model.
#include "models/models.h"

#include "base/base.h"
#include "models/models_local.h"
#include "render/render.h"
#include "scene/scene.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int LINE_BUFFER = 255;   // a line holds at most 254 characters; the rest comes next
constexpr uint32_t NO_INDEX = 0xFFFFFFFFu;
constexpr int MAX_REFERENCES = 65535;  // the vertex limit of one object
constexpr uint32_t ELEMENT_FLAGS = OBJECT_VISIBLE | OBJECT_LITE | OBJECT_COLLISION | OBJECT_CLIPPED |
                                   OBJECT_INDEXED;

// A growable array of fixed-size records, bounded by the reader allocation limit.
struct Growable {
    uint8_t* data;
    size_t count;
    size_t capacity;
};

// Zero-based indices into the lists read so far; NO_INDEX for none. (Wider than the files' own
// 16-bit habit, so models with more than 65535 vertices still resolve every reference.)
struct Reference {
    uint32_t position;
    uint32_t texture;
    uint32_t normal;
};

struct TexturePair {
    float u, v;
};

// Parse state of one ReadObjModel call, written only by the reader. The material list is that of
// the last material library read; current is an index in it, or -1 for the default material.
struct ReaderObj {
    Growable positions;   // Vec3, already scaled
    Growable textures;    // TexturePair
    Growable normals;     // Vec3
    Growable references;  // Reference, of the element being read
    Growable materials;   // Material
    char group[SCENE_NAME_SIZE];
    SceneObject* model;
    Material defaultMaterial;
    int current;
};

ReaderObj O;

// Lines split exactly as the data-file line reader splits them.
struct LineSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

bool AtEnd(const LineSource* s)
{
    return s->pos >= s->size;
}

int NextLine(LineSource* s, char* buffer)
{
    for (int i = 0; i < LINE_BUFFER - 1; i++) {
        if (s->pos >= s->size) {
            buffer[i] = 0;
            return i;
        }
        char ch = char(s->data[s->pos++]);
        if (ch == '\n') {
            if (i > 0 && buffer[i - 1] == '\r') {
                i--;
            }
            buffer[i] = 0;
            return i;
        }
        buffer[i] = ch;
    }
    buffer[LINE_BUFFER - 1] = 0;
    return LINE_BUFFER;
}

bool IsSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f' || ch == '\n';
}

char* SkipSpace(char* p)
{
    while (*p && IsSpace(*p)) {
        p++;
    }
    return p;
}

char* SkipToken(char* p)
{
    while (*p && !IsSpace(*p)) {
        p++;
    }
    return p;
}

void* GrowSlot(Growable* g, size_t recordSize)
{
    if (g->count == g->capacity) {
        size_t capacity = g->capacity ? g->capacity * 2 : 64;
        if (capacity * recordSize > MAX_READER_ALLOCATION) {
            capacity = MAX_READER_ALLOCATION / recordSize;
            if (capacity <= g->count) {
                return nullptr;
            }
        }
        uint8_t* data = static_cast<uint8_t*>(MemAlloc(capacity * recordSize));
        if (!data) {
            return nullptr;
        }
        if (g->count) {
            std::memcpy(data, g->data, g->count * recordSize);
        }
        MemFree(g->data);
        g->data = data;
        g->capacity = capacity;
    }
    return g->data + recordSize * g->count++;
}

void FreeGrowable(Growable* g)
{
    MemFree(g->data);
    *g = Growable{};
}

template <typename T>
T* At(const Growable* g, size_t index)
{
    return reinterpret_cast<T*>(g->data) + index;
}

// Reads up to max decimal numbers as a formatted scan would: each one starts after white space
// and the scan stops at the first text that is not a number.
int ReadNumbers(char* text, float* out, int max)
{
    int count = 0;
    char* p = text;
    while (count < max) {
        p = SkipSpace(p);
        char* start = *p == '+' ? p + 1 : p;
        char* end = start + std::strlen(start);
        std::from_chars_result r = std::from_chars(start, end, out[count]);
        if (r.ec == std::errc::result_out_of_range) {
            // Too large or too small for a float: the value a formatted scan gives (infinity or
            // the nearest tiny value) still counts as a number.
            out[count] = std::strtof(start, nullptr);
        } else if (r.ec != std::errc() || r.ptr == start) {
            break;
        }
        count++;
        p = const_cast<char*>(r.ptr);
    }
    return count;
}

// A decimal integer field that ends at '/' or the token's end; false when it has no digits or
// does not fit.
bool ReadIndexField(const char** p, int64_t* value)
{
    const char* s = *p;
    bool negative = false;
    if (*s == '-' || *s == '+') {
        negative = *s == '-';
        s++;
    }
    int64_t v = 0;
    const char* digits = s;
    while (*s >= '0' && *s <= '9') {
        if (v > (int64_t(1) << 40)) {
            return false;
        }
        v = v * 10 + (*s - '0');
        s++;
    }
    if (s == digits) {
        return false;
    }
    while (*s && *s != '/') {
        s++;
    }
    *p = s;
    *value = negative ? -v : v;
    return true;
}

// A 1-based reference resolved against a list; negative (relative) references and references
// beyond what was read so far are not supported and give false.
bool ResolveIndex(int64_t oneBased, size_t listCount, uint32_t* out)
{
    if (oneBased < 1 || uint64_t(oneBased) > listCount) {
        return false;
    }
    *out = uint32_t(oneBased - 1);
    return true;
}

// One reference token: v, v/vt, v//vn or v/vt/vn. An empty field means none, except for v.
bool ReadReference(const char* token, bool withNormal, Reference* ref)
{
    ref->position = ref->texture = ref->normal = NO_INDEX;
    const char* p = token;
    int64_t v;
    if (!ReadIndexField(&p, &v) || !ResolveIndex(v, O.positions.count, &ref->position)) {
        return false;
    }
    if (*p != '/') {
        return true;
    }
    p++;
    if (*p && *p != '/') {
        if (!ReadIndexField(&p, &v) || !ResolveIndex(v, O.textures.count, &ref->texture)) {
            return false;
        }
    }
    if (*p != '/') {
        return true;
    }
    p++;
    if (withNormal && *p) {
        if (!ReadIndexField(&p, &v) || !ResolveIndex(v, O.normals.count, &ref->normal)) {
            return false;
        }
    }
    return true;
}

const Material* CurrentMaterial()
{
    return O.current >= 0 ? At<Material>(&O.materials, size_t(O.current)) : &O.defaultMaterial;
}

void BuildElement(bool face)
{
    int n = int(O.references.count);
    SceneObject part = {};
    if (ScenePoolFull() || !AllocatePartArrays(&part, n, face ? n - 2 : 0, true)) {
        return;
    }
    const Material* m = CurrentMaterial();
    const D3DCOLORVALUE& kd = m->d3dMaterial.diffuse;
    uint32_t color = PackColor(kd.r, kd.g, kd.b, kd.a);
    for (int k = 0; k < n; k++) {
        const Reference* ref = At<Reference>(&O.references, size_t(k));
        ObjVertex v = {};
        const Vec3* p = At<Vec3>(&O.positions, ref->position);
        v.x = p->x;
        v.y = p->y;
        v.z = p->z;
        if (ref->normal != NO_INDEX) {
            const Vec3* nv = At<Vec3>(&O.normals, ref->normal);
            v.nx = nv->x;
            v.ny = nv->y;
            v.nz = nv->z;
        }
        if (ref->texture != NO_INDEX) {
            const TexturePair* t = At<TexturePair>(&O.textures, ref->texture);
            v.tu = t->u;
            v.tv = t->v;
        }
        part.baseVertices[k] = v;
        part.vertices[k] = v;
        part.litVertices[k] = LitVertex{v.x, v.y, v.z, 0, color, 0xFF000000u, v.tu, v.tv};
        part.dynVertices[k] = part.litVertices[k];
    }
    part.materialIndex = m->index;
    CopyString(part.materialName, sizeof part.materialName, m->name);
    part.texture = m->textureSlot;
    CopyString(part.textureName, sizeof part.textureName, m->textureName);
    part.texture2 = -1;
    part.flags = ELEMENT_FLAGS;
    if (face) {
        part.flags |= OBJECT_TRIANGLELIST;
        for (int j = 0; j < n - 2; j++) {
            part.faces[j] = ObjFace{0, uint16_t(j + 1), uint16_t(j + 2)};
        }
        ComputeNormals(&part);
    } else {
        part.flags |= OBJECT_LINESTRIP;
    }
    ComputeObjectBounds(&part);
    CopyString(part.name, sizeof part.name, O.group);
    O.model = CreateModelPart(O.model, &part);
}

// Reads the references of a face or line element, following "\" onto later lines. The element
// is dropped when a reference cannot be resolved, when there are more than one object can hold,
// or when the file ends while a continuation line is sought.
void ReadElement(char* operands, LineSource* source, char* line, bool face)
{
    O.references.count = 0;
    bool valid = true;
    char* p = operands;
    for (;;) {
        p = SkipSpace(p);
        if (!*p) {
            break;
        }
        char* end = SkipToken(p);
        char saved = *end;
        *end = 0;
        if (std::strcmp(p, "\\") == 0) {
            *end = saved;
            p = nullptr;
            while (!AtEnd(source)) {
                NextLine(source, line);
                char* first = SkipSpace(line);
                if (*first && *first != '#') {
                    p = first;
                    break;
                }
            }
            if (!p) {
                return;
            }
            continue;
        }
        Reference ref;
        if (valid && ReadReference(p, face, &ref)) {
            if (O.references.count >= size_t(MAX_REFERENCES)) {
                valid = false;
            } else {
                Reference* slot = static_cast<Reference*>(GrowSlot(&O.references, sizeof(Reference)));
                if (slot) {
                    *slot = ref;
                } else {
                    valid = false;
                }
            }
        } else {
            valid = false;
        }
        *end = saved;
        p = end;
    }
    if (valid && O.references.count >= size_t(face ? 3 : 1)) {
        BuildElement(face);
    }
}

void AppendVec3(Growable* list, const float* v)
{
    Vec3* slot = static_cast<Vec3*>(GrowSlot(list, sizeof(Vec3)));
    if (slot) {
        *slot = MakeVec3(v[0], v[1], v[2]);
    }
}

void UseMaterial(const char* operand)
{
    char name[SCENE_NAME_SIZE];
    CopyString(name, sizeof name, operand);
    O.current = -1;
    for (size_t i = 0; i < O.materials.count; i++) {
        if (std::strcmp(At<Material>(&O.materials, i)->name, name) == 0) {
            O.current = int(i);
            return;
        }
    }
}

void ResetMaterials()
{
    O.materials.count = 0;
    O.current = -1;
}

void StartMaterial(Material* m, const char* name)
{
    std::memset(m, 0, sizeof *m);
    CopyString(m->name, sizeof m->name, name);
    m->d3dMaterial.dwSize = sizeof(D3DMATERIAL);
    m->d3dMaterial.power = 1.0f;
    m->d3dMaterial.dwRampSize = 1;
    m->textureSlot = -1;
}

// The colour keywords: r g b [a]; the fourth defaults to 1.0, and with fewer than three numbers
// only those present are stored.
void ReadColor(char* operands, D3DCOLORVALUE* color)
{
    float v[4];
    int n = ReadNumbers(operands, v, 4);
    float* fields[4] = {&color->r, &color->g, &color->b, &color->a};
    for (int i = 0; i < n && i < 3; i++) {
        *fields[i] = v[i];
    }
    if (n >= 3) {
        color->a = n >= 4 ? v[3] : 1.0f;
    }
}

// Splits a line into its keyword and operand text; false for an empty line.
bool SplitLine(char* line, char** keyword, char** operands)
{
    char* p = SkipSpace(line);
    if (!*p) {
        return false;
    }
    char* end = SkipToken(p);
    char* rest = end;
    if (*end) {
        *end = 0;
        rest = end + 1;
    }
    *keyword = p;
    *operands = SkipSpace(rest);
    return true;
}

} // namespace

void ReadMtlLibrary(const uint8_t* data, size_t size)
{
    ResetMaterials();
    LineSource source = {data, size, 0};
    char line[LINE_BUFFER];
    Material* pending = nullptr;
    while (!AtEnd(&source)) {
        NextLine(&source, line);
        char *keyword, *operands;
        if (!SplitLine(line, &keyword, &operands)) {
            continue;
        }
        if (std::strcmp(keyword, "newmtl") == 0) {
            if (pending) {
                RegisterMaterial(pending);
            }
            pending = static_cast<Material*>(GrowSlot(&O.materials, sizeof(Material)));
            if (pending) {
                StartMaterial(pending, operands);
            }
        } else if (!pending) {
            continue;
        } else if (std::strcmp(keyword, "Kd") == 0) {
            ReadColor(operands, &pending->d3dMaterial.diffuse);
        } else if (std::strcmp(keyword, "Ka") == 0) {
            ReadColor(operands, &pending->d3dMaterial.ambient);
        } else if (std::strcmp(keyword, "Ks") == 0) {
            ReadColor(operands, &pending->d3dMaterial.specular);
        } else if (std::strcmp(keyword, "map_Kd") == 0) {
            CopyString(pending->textureName, sizeof pending->textureName, operands);
        } else if (std::strcmp(keyword, "map_d") == 0) {
            CopyString(pending->alphaName, sizeof pending->alphaName, operands);
        }
    }
    if (pending) {
        RegisterMaterial(pending);
    }
}

void LoadMtlLibrary(const char* name)
{
    size_t size = 0;
    uint8_t* data = ReadModelFile(name, &size);
    if (!data) {
        ResetMaterials();
        return;
    }
    ReadMtlLibrary(data, size);
    MemFree(data);
}

int ReadObjModel(const uint8_t* data, size_t size, float scale)
{
    O.positions.count = O.textures.count = O.normals.count = O.references.count = 0;
    ResetMaterials();
    CopyString(O.group, sizeof O.group, "default");
    O.model = nullptr;
    StartMaterial(&O.defaultMaterial, "default");
    D3DMATERIAL& d = O.defaultMaterial.d3dMaterial;
    d.diffuse = D3DCOLORVALUE{0.5f, 0.5f, 0.5f, 1.0f};
    d.ambient = D3DCOLORVALUE{0.5f, 0.5f, 0.5f, 1.0f};
    d.specular = D3DCOLORVALUE{0.0f, 0.0f, 0.0f, 1.0f};
    RegisterMaterial(&O.defaultMaterial);

    LineSource source = {data, size, 0};
    char line[LINE_BUFFER];
    while (!AtEnd(&source)) {
        NextLine(&source, line);
        char *keyword, *operands;
        if (!SplitLine(line, &keyword, &operands)) {
            continue;
        }
        float v[3];
        if (std::strcmp(keyword, "v") == 0) {
            if (ReadNumbers(operands, v, 3) == 3) {
                const float p[3] = {v[0] * scale, v[1] * scale, v[2] * scale};
                AppendVec3(&O.positions, p);
            }
        } else if (std::strcmp(keyword, "vt") == 0) {
            v[1] = 0.0f;
            if (ReadNumbers(operands, v, 2) >= 1) {
                TexturePair* t = static_cast<TexturePair*>(GrowSlot(&O.textures, sizeof(TexturePair)));
                if (t) {
                    *t = TexturePair{v[0], v[1]};
                }
            }
        } else if (std::strcmp(keyword, "vn") == 0) {
            if (ReadNumbers(operands, v, 3) == 3) {
                AppendVec3(&O.normals, v);
            }
        } else if (std::strcmp(keyword, "f") == 0 || std::strcmp(keyword, "fo") == 0) {
            ReadElement(operands, &source, line, true);
        } else if (std::strcmp(keyword, "l") == 0) {
            ReadElement(operands, &source, line, false);
        } else if (std::strcmp(keyword, "g") == 0) {
            CopyString(O.group, sizeof O.group, operands);
            O.model = nullptr;
        } else if (std::strcmp(keyword, "usemtl") == 0) {
            UseMaterial(operands);
        } else if (std::strcmp(keyword, "mtllib") == 0) {
            // The new library replaces the material list, so the default is current again.
            LoadMtlLibrary(operands);
        }
    }
    FreeGrowable(&O.positions);
    FreeGrowable(&O.textures);
    FreeGrowable(&O.normals);
    FreeGrowable(&O.references);
    FreeGrowable(&O.materials);
    O.current = -1;
    O.model = nullptr;
    return 1;
}

int LoadObjModel(const char* name, float scale)
{
    size_t size = 0;
    uint8_t* data = ReadModelFile(name, &size);
    if (!data) {
        return 0;
    }
    int result = ReadObjModel(data, size, scale);
    MemFree(data);
    return result;
}
