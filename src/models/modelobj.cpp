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

constexpr int LINE_BUFFER = MODEL_LINE_LIMIT + 1;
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

// Parse state of one OBJ load (or of one material library read on its own), on the stack of
// its reader and handed to every step. The material list is that of the last material library
// read, as indices into the material table (the table's records are the registered copies);
// current is a position in it, or -1 for the default material.
struct ReaderObj {
    ModelLoad load;
    Growable positions;   // Vec3, already scaled
    Growable textures;    // TexturePair
    Growable normals;     // Vec3
    Growable references;  // Reference, of the element being read
    Growable materials;   // int32_t table index
    // usemtl's index of the list's names: list position + 1 per entry, 0 for empty, the first
    // material of each name kept; a power of two at least twice the list.
    int32_t* names;
    uint32_t nameCapacity;
    char group[SCENE_NAME_SIZE];
    SceneObject* model;
    Material defaultMaterial;
    int current;
};

struct LineSource {
    ByteCursor cursor;
    ModelLoad* load;   // counts the cut lines
    const char* file;  // named in the summary of cut lines
    int line;          // 1-based number of the line last read
};

// The next line into buffer; false at the end. A line cut at the limit keeps the tokens that fit
// whole, so a number or reference is never read cut short.
bool NextLine(LineSource* s, char* buffer)
{
    size_t start = s->cursor.pos;
    bool cut = false;
    if (!CursorReadLine(&s->cursor, buffer, LINE_BUFFER, &cut)) {
        return false;
    }
    s->line++;
    if (cut) {
        NoteLineCut(s->load, s->file, s->line);
        if (!IsSpaceChar(s->cursor.data[start + LINE_BUFFER - 1])) {
            char* end = buffer + LINE_BUFFER - 1;
            while (end > buffer && !IsSpaceChar(end[-1])) {
                end--;
            }
            *end = 0;
        }
    }
    return true;
}

char* SkipSpace(char* p)
{
    while (*p && IsSpaceChar(*p)) {
        p++;
    }
    return p;
}

char* SkipToken(char* p)
{
    while (*p && !IsSpaceChar(*p)) {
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

// Why a reference token was refused; the reason names the list and the index asked for.
struct ReferenceFault {
    const char* list;  // "vertex", "texture vertex", "normal"; null for a token that is no reference
    int64_t index;
    size_t count;
};

// A 1-based reference, or a relative one (-1 is the last read so far), against a list.
bool ResolveIndex(int64_t given, size_t listCount, uint32_t* out)
{
    if (given > 0 && uint64_t(given) <= listCount) {
        *out = uint32_t(given - 1);
        return true;
    }
    if (given < 0 && uint64_t(-given) <= listCount) {
        *out = uint32_t(int64_t(listCount) + given);
        return true;
    }
    return false;
}

bool ResolveField(const char** p, const char* list, size_t count, uint32_t* out, ReferenceFault* fault)
{
    int64_t v = 0;
    if (!ReadIndexField(p, &v)) {
        *fault = ReferenceFault{nullptr, 0, 0};
        return false;
    }
    if (!ResolveIndex(v, count, out)) {
        *fault = ReferenceFault{list, v, count};
        return false;
    }
    return true;
}

// One reference token: v, v/vt, v//vn or v/vt/vn. An empty field means none, except for v.
bool ReadReference(const ReaderObj* o, const char* token, bool withNormal, Reference* ref, ReferenceFault* fault)
{
    ref->position = ref->texture = ref->normal = NO_INDEX;
    const char* p = token;
    if (!ResolveField(&p, "vertex", o->positions.count, &ref->position, fault)) {
        return false;
    }
    if (*p != '/') {
        return true;
    }
    p++;
    if (*p && *p != '/' && !ResolveField(&p, "texture vertex", o->textures.count, &ref->texture, fault)) {
        return false;
    }
    if (*p != '/') {
        return true;
    }
    p++;
    if (withNormal && *p && !ResolveField(&p, "normal", o->normals.count, &ref->normal, fault)) {
        return false;
    }
    return true;
}

const Material* CurrentMaterial(const ReaderObj* o)
{
    if (o->current < 0) {
        return &o->defaultMaterial;
    }
    Material* table = nullptr;
    GetMaterials(&table);
    return &table[*At<int32_t>(&o->materials, size_t(o->current))];
}

void BuildElement(ReaderObj* o, bool face)
{
    int n = int(o->references.count);
    SceneObject part = {};
    if (!SceneHasRoom(&o->load) || !AllocatePartArrays(&o->load, &part, n, face ? n - 2 : 0, true)) {
        return;
    }
    const Material* m = CurrentMaterial(o);
    const D3DCOLORVALUE& kd = m->d3dMaterial.diffuse;
    uint32_t color = PackColor(kd.r, kd.g, kd.b, kd.a);
    for (int k = 0; k < n; k++) {
        const Reference* ref = At<Reference>(&o->references, size_t(k));
        ObjVertex v = {};
        const Vec3* p = At<Vec3>(&o->positions, ref->position);
        v.x = p->x;
        v.y = p->y;
        v.z = p->z;
        if (ref->normal != NO_INDEX) {
            const Vec3* nv = At<Vec3>(&o->normals, ref->normal);
            v.nx = nv->x;
            v.ny = nv->y;
            v.nz = nv->z;
        }
        if (ref->texture != NO_INDEX) {
            const TexturePair* t = At<TexturePair>(&o->textures, ref->texture);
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
    CopyString(part.name, sizeof part.name, o->group);
    o->model = CreateModelPart(&o->load, o->model, &part);
}

// Reads the references of a face or line element, following "\" onto later lines. The element
// is dropped, with a reason, when a reference cannot be resolved, when there are more than one
// object can hold, or when the file ends while a continuation line is sought.
void ReadElement(ReaderObj* o, char* operands, LineSource* source, char* line, bool face)
{
    const char* what = face ? "face" : "line element";
    const int first = source->line;
    o->references.count = 0;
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
            while (NextLine(source, line)) {
                char* start = SkipSpace(line);
                if (*start && *start != '#') {
                    p = start;
                    break;
                }
            }
            if (!p) {
                SetFailure("OBJ: %s on line %d is continued past the end of the file", what, first);
                return;
            }
            continue;
        }
        Reference ref;
        ReferenceFault fault;
        if (!valid) {
            // The element is dropped already; its other tokens are passed over.
        } else if (!ReadReference(o, p, face, &ref, &fault)) {
            valid = false;
            if (!fault.list) {
                SetFailure("OBJ: %s on line %d has \"%.40s\", which is not a reference", what, source->line, p);
            } else {
                SetFailure("OBJ: %s on line %d refers to %s %lld of %zu", what, source->line, fault.list,
                           (long long)fault.index, fault.count);
            }
        } else if (o->references.count >= size_t(MAX_REFERENCES)) {
            valid = false;
            SetFailure("OBJ: %s on line %d has more than %d corners", what, first, MAX_REFERENCES);
        } else if (Reference* slot = static_cast<Reference*>(GrowSlot(&o->references, sizeof(Reference)))) {
            *slot = ref;
        } else {
            valid = false;
            SetFailure("OBJ: out of memory for the %s on line %d", what, first);
        }
        *end = saved;
        p = end;
    }
    if (!valid) {
        return;
    }
    if (o->references.count < size_t(face ? 3 : 1)) {
        SetFailure(face ? "OBJ: face on line %d has fewer than three corners" : "OBJ: line element on line %d is empty",
                   first);
        return;
    }
    BuildElement(o, face);
}

void AppendVec3(Growable* list, const float* v)
{
    Vec3* slot = static_cast<Vec3*>(GrowSlot(list, sizeof(Vec3)));
    if (slot) {
        *slot = MakeVec3(v[0], v[1], v[2]);
    }
}

uint32_t NameHash(const char* name)
{
    uint32_t h = 2166136261u;
    for (; *name; name++) {
        h = (h ^ uint8_t(*name)) * 16777619u;
    }
    return h;
}

const char* ListedName(const ReaderObj* o, uint32_t position)
{
    Material* table = nullptr;
    GetMaterials(&table);
    return table[*At<int32_t>(&o->materials, position)].name;
}

// The slot of the name index where name is, or the empty slot where it would go.
uint32_t FindNameSlot(const ReaderObj* o, const char* name)
{
    uint32_t mask = o->nameCapacity - 1;
    uint32_t at = NameHash(name) & mask;
    while (o->names[at] != 0 && std::strcmp(ListedName(o, uint32_t(o->names[at] - 1)), name) != 0) {
        at = (at + 1) & mask;
    }
    return at;
}

// Appends a registered material to the list; an earlier one of the same name stays the one
// usemtl finds.
void ListMaterial(ReaderObj* o, int32_t tableIndex)
{
    int32_t* slot = static_cast<int32_t*>(GrowSlot(&o->materials, sizeof(int32_t)));
    if (!slot) {
        return;
    }
    *slot = tableIndex;
    if (2 * o->materials.count > o->nameCapacity) {
        uint32_t capacity = o->nameCapacity ? 2 * o->nameCapacity : 64;
        int32_t* names = static_cast<int32_t*>(MemAlloc(sizeof(int32_t) * capacity));
        if (!names) {
            o->materials.count--;
            return;
        }
        MemFree(o->names);
        o->names = names;
        o->nameCapacity = capacity;
        for (uint32_t i = 0; i + 1 < o->materials.count; i++) {
            uint32_t at = FindNameSlot(o, ListedName(o, i));
            if (o->names[at] == 0) {
                o->names[at] = int32_t(i + 1);
            }
        }
    }
    uint32_t position = uint32_t(o->materials.count - 1);
    uint32_t at = FindNameSlot(o, ListedName(o, position));
    if (o->names[at] == 0) {
        o->names[at] = int32_t(position + 1);
    }
}

void UseMaterial(ReaderObj* o, const char* operand)
{
    char name[SCENE_NAME_SIZE];
    CopyString(name, sizeof name, operand);
    o->current = -1;
    if (o->materials.count > 0) {
        int32_t entry = o->names[FindNameSlot(o, name)];
        o->current = entry - 1;
    }
}

void ResetMaterials(ReaderObj* o)
{
    o->materials.count = 0;
    if (o->names) {
        std::memset(o->names, 0, sizeof(int32_t) * o->nameCapacity);
    }
    o->current = -1;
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

namespace {

void RegisterListed(ReaderObj* o, Material* m)
{
    if (RegisterModelMaterial(&o->load, m)) {
        ListMaterial(o, m->index);
    }
}

void ReadLibrary(ReaderObj* o, const uint8_t* data, size_t size, const char* file)
{
    ResetMaterials(o);
    const char* format = o->load.format;
    o->load.format = "MTL";
    LineSource source = {MakeCursor(data, size), &o->load, file, 0};
    char line[LINE_BUFFER];
    Material pending;
    bool isPending = false;
    while (NextLine(&source, line)) {
        char *keyword, *operands;
        if (!SplitLine(line, &keyword, &operands)) {
            continue;
        }
        if (std::strcmp(keyword, "newmtl") == 0) {
            if (isPending) {
                RegisterListed(o, &pending);
            }
            StartMaterial(&pending, operands);
            isPending = true;
        } else if (!isPending) {
            continue;
        } else if (std::strcmp(keyword, "Kd") == 0) {
            ReadColor(operands, &pending.d3dMaterial.diffuse);
        } else if (std::strcmp(keyword, "Ka") == 0) {
            ReadColor(operands, &pending.d3dMaterial.ambient);
        } else if (std::strcmp(keyword, "Ks") == 0) {
            ReadColor(operands, &pending.d3dMaterial.specular);
        } else if (std::strcmp(keyword, "map_Kd") == 0) {
            CopyString(pending.textureName, sizeof pending.textureName, operands);
        } else if (std::strcmp(keyword, "map_d") == 0) {
            CopyString(pending.alphaName, sizeof pending.alphaName, operands);
        }
    }
    if (isPending) {
        RegisterListed(o, &pending);
    }
    o->load.format = format;
}

bool LoadLibrary(ReaderObj* o, const char* name)
{
    size_t size = 0;
    uint8_t* data = ReadModelFile(name, &size);
    if (!data) {
        ResetMaterials(o);
        return false;
    }
    ReadLibrary(o, data, size, name);
    MemFree(data);
    return true;
}

void FreeReader(ReaderObj* o)
{
    FreeGrowable(&o->positions);
    FreeGrowable(&o->textures);
    FreeGrowable(&o->normals);
    FreeGrowable(&o->references);
    FreeGrowable(&o->materials);
    MemFree(o->names);
}

int ReadObj(const uint8_t* data, size_t size, float scale, const char* file)
{
    ReaderObj reader = {};
    ReaderObj* o = &reader;
    StartModelLoad(&o->load, "OBJ", size);
    o->current = -1;
    CopyString(o->group, sizeof o->group, "default");
    StartMaterial(&o->defaultMaterial, "default");
    D3DMATERIAL& d = o->defaultMaterial.d3dMaterial;
    d.diffuse = D3DCOLORVALUE{0.5f, 0.5f, 0.5f, 1.0f};
    d.ambient = D3DCOLORVALUE{0.5f, 0.5f, 0.5f, 1.0f};
    d.specular = D3DCOLORVALUE{0.0f, 0.0f, 0.0f, 1.0f};
    // Every OBJ file's own material, not one the file brought: registered without a count.
    o->defaultMaterial.index = -1;
    RegisterMaterial(&o->defaultMaterial);

    LineSource source = {MakeCursor(data, size), &o->load, file, 0};
    char line[LINE_BUFFER];
    while (NextLine(&source, line)) {
        char *keyword, *operands;
        if (!SplitLine(line, &keyword, &operands)) {
            continue;
        }
        float v[3];
        if (std::strcmp(keyword, "v") == 0) {
            if (ReadNumbers(operands, v, 3) == 3) {
                const float p[3] = {v[0] * scale, v[1] * scale, v[2] * scale};
                AppendVec3(&o->positions, p);
            }
        } else if (std::strcmp(keyword, "vt") == 0) {
            v[1] = 0.0f;
            if (ReadNumbers(operands, v, 2) >= 1) {
                TexturePair* t = static_cast<TexturePair*>(GrowSlot(&o->textures, sizeof(TexturePair)));
                if (t) {
                    *t = TexturePair{v[0], v[1]};
                }
            }
        } else if (std::strcmp(keyword, "vn") == 0) {
            if (ReadNumbers(operands, v, 3) == 3) {
                AppendVec3(&o->normals, v);
            }
        } else if (std::strcmp(keyword, "f") == 0 || std::strcmp(keyword, "fo") == 0) {
            ReadElement(o, operands, &source, line, true);
        } else if (std::strcmp(keyword, "l") == 0) {
            ReadElement(o, operands, &source, line, false);
        } else if (std::strcmp(keyword, "g") == 0) {
            CopyString(o->group, sizeof o->group, operands);
            o->model = nullptr;
        } else if (std::strcmp(keyword, "usemtl") == 0) {
            UseMaterial(o, operands);
        } else if (std::strcmp(keyword, "mtllib") == 0) {
            // The new library replaces the material list, so the default is current again.
            if (!LoadLibrary(o, operands)) {
                SetFailure("OBJ: the material library \"%s\" named on line %d %s", operands, source.line,
                           ModelFileProblem(operands));
            }
        }
    }
    FreeReader(o);
    if (LoadMadeNothing(&o->load)) {
        SetFailure("OBJ: no faces or lines were read");
    }
    EndModelLoad(&o->load);
    return 1;
}

// A material library on its own: its materials are registered, and the list goes with the call.
int ReadMtl(const uint8_t* data, size_t size, float, const char* file)
{
    ReaderObj reader = {};
    ReaderObj* o = &reader;
    StartModelLoad(&o->load, "MTL", size);
    ReadLibrary(o, data, size, file);
    FreeReader(o);
    EndModelLoad(&o->load);
    return 1;
}

} // namespace

void ReadMtlLibrary(const uint8_t* data, size_t size)
{
    ReadMtl(data, size, 1.0f, "");
}

void LoadMtlLibrary(const char* name)
{
    LoadModelFile(name, 1.0f, ReadMtl);
}

int ReadObjModel(const uint8_t* data, size_t size, float scale)
{
    return ReadObj(data, size, scale, "");
}

int LoadObjModel(const char* name, float scale)
{
    return LoadModelFile(name, scale, ReadObj);
}
