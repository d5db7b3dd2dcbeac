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
    // What every element made from here on shares: the group's name, the current material's
    // fields and its diffuse colour. Made again at the first element after either changes.
    SceneObject prototype;
    uint32_t prototypeColor;
    bool prototypeStale;
};

struct LineSource {
    ByteCursor cursor;
    ModelLoad* load;     // counts the cut lines
    const char* file;    // named in the summary of cut lines
    int line;            // 1-based number of the line last read
    bool elementsWhole;  // face and line elements are read whole (OBJ files)
    char* whole;         // the last such line that passed the buffer; grows, freed with the source
    size_t wholeSize;
};

bool IsElementLine(const char* text)
{
    while (IsSpaceChar(*text)) {
        text++;
    }
    size_t n = 0;
    while (text[n] && !IsSpaceChar(text[n])) {
        n++;
    }
    return (n == 1 && (text[0] == 'f' || text[0] == 'l')) || (n == 2 && text[0] == 'f' && text[1] == 'o');
}

// The line that began at start, whole, into s->whole (the cursor has passed it); false when there
// is no memory for it.
bool KeepWholeLine(LineSource* s, size_t start)
{
    const uint8_t* data = s->cursor.data;
    size_t end = s->cursor.pos;
    if (end > start && data[end - 1] == '\n') {
        end--;
        if (end > start && data[end - 1] == '\r') {
            end--;
        }
    }
    const size_t length = end - start;
    if (length + 1 > s->wholeSize) {
        char* grown = static_cast<char*>(MemAlloc(length + 1));
        if (!grown) {
            return false;
        }
        MemFree(s->whole);
        s->whole = grown;
        s->wholeSize = length + 1;
    }
    std::memcpy(s->whole, data + start, length);
    s->whole[length] = 0;
    return true;
}

// The next line, at *text; false at the end. A face or line element (and, when continued, a line
// that continues one) longer than the buffer is read whole into s->whole: cut, it would be another
// polygon. Any other line is read into buffer, and when cut at the limit keeps the tokens that fit
// whole, so a number or name is never read cut short.
bool NextLine(LineSource* s, char* buffer, bool continued, char** text)
{
    size_t start = s->cursor.pos;
    bool cut = false;
    if (!CursorReadLine(&s->cursor, buffer, LINE_BUFFER, &cut)) {
        return false;
    }
    s->line++;
    *text = buffer;
    if (!cut) {
        return true;
    }
    if (s->elementsWhole && (continued || IsElementLine(buffer)) && KeepWholeLine(s, start)) {
        *text = s->whole;
        return true;
    }
    NoteLineCut(s->load, s->file, s->line);
    if (!IsSpaceChar(s->cursor.data[start + LINE_BUFFER - 1])) {
        char* end = buffer + LINE_BUFFER - 1;
        while (end > buffer && !IsSpaceChar(end[-1])) {
            end--;
        }
        *end = 0;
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

// GrowSlot's common case, where the array has room, without a call.
template <typename T>
T* AppendSlot(Growable* g)
{
    if (g->count < g->capacity) {
        return reinterpret_cast<T*>(g->data) + g->count++;
    }
    return static_cast<T*>(GrowSlot(g, sizeof(T)));
}

// The place after the last record, with room made for it; null when the array cannot grow.
template <typename T>
T* ReserveSlot(Growable* g)
{
    if (g->count == g->capacity) {
        if (!GrowSlot(g, sizeof(T))) {
            return nullptr;
        }
        g->count--;
    }
    return reinterpret_cast<T*>(g->data) + g->count;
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

// Powers of ten a float holds exactly.
constexpr float EXACT_POWERS_OF_TEN[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr uint32_t EXACT_MANTISSA = 1u << 24;

// The plain decimals most files hold: digits with an optional fraction, no exponent, at most 2^24
// as digits and at most ten of them after the point. Both the digits and the power of ten are
// exact floats then, so one division gives the correctly rounded value, as from_chars does. The
// end of the number, or null for anything else.
const char* ReadPlainDecimal(const char* p, float* out)
{
    const bool negative = *p == '-';
    const char* s = negative ? p + 1 : p;
    uint32_t digits = 0;
    int count = 0, fraction = 0;
    for (; *s >= '0' && *s <= '9'; s++, count++) {
        digits = digits * 10 + uint32_t(*s - '0');
        if (digits > EXACT_MANTISSA) {
            return nullptr;
        }
    }
    if (*s == '.') {
        for (s++; *s >= '0' && *s <= '9'; s++, count++) {
            digits = digits * 10 + uint32_t(*s - '0');
            if (digits > EXACT_MANTISSA || ++fraction > 10) {
                return nullptr;
            }
        }
    }
    if (count == 0 || *s == 'e' || *s == 'E') {
        return nullptr;
    }
    const float v = float(digits) / EXACT_POWERS_OF_TEN[fraction];
    *out = negative ? -v : v;
    return s;
}

// Reads up to max decimal numbers as a formatted scan would: each one starts after white space
// and the scan stops at the first text that is not a number.
int ReadNumbers(const char* text, float* out, int max)
{
    int count = 0;
    const char* p = text;
    while (count < max) {
        while (*p && IsSpaceChar(*p)) {
            p++;
        }
        const char* start = *p == '+' ? p + 1 : p;
        const char* end = ReadPlainDecimal(start, &out[count]);
        if (!end) {
            std::from_chars_result r = std::from_chars(start, start + std::strlen(start), out[count]);
            if (r.ec == std::errc::result_out_of_range) {
                // Too large or too small for a float: the value a formatted scan gives (infinity
                // or the nearest tiny value) still counts as a number.
                out[count] = std::strtof(start, nullptr);
            } else if (r.ec != std::errc() || r.ptr == start) {
                break;
            }
            end = r.ptr;
        }
        count++;
        p = end;
    }
    return count;
}

// Why a reference token was refused; the reason names the list and the index asked for.
struct ReferenceFault {
    const char* list;  // "vertex", "texture vertex", "normal"; null for a token that is no reference
    int64_t index;
    size_t count;
};

// A field of decimal digits (after an optional sign) that ends at '/' or the token's end: a
// 1-based index, or a relative one (-1 is the last read so far), into a list of count entries.
// False, with the fault, when the field has no digits, does not fit, or names no entry.
bool ResolveField(const char** p, const char* list, size_t count, uint32_t* out, ReferenceFault* fault)
{
    const char* s = *p;
    const bool negative = *s == '-';
    if (negative || *s == '+') {
        s++;
    }
    const char* digits = s;
    uint64_t v = 0;
    for (; uint8_t(*s - '0') < 10; s++) {
        if (v > (uint64_t(1) << 40)) {
            *fault = ReferenceFault{nullptr, 0, 0};
            return false;
        }
        v = v * 10 + uint8_t(*s - '0');
    }
    if (s == digits) {
        *fault = ReferenceFault{nullptr, 0, 0};
        return false;
    }
    while (*s && *s != '/') {
        s++;
    }
    *p = s;
    // v - 1 wraps round for 0, so 0 names no entry either way.
    if (v - 1 < count) {
        *out = uint32_t(negative ? count - v : v - 1);
        return true;
    }
    *fault = ReferenceFault{list, negative ? -int64_t(v) : int64_t(v), count};
    return false;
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

void RefreshPrototype(ReaderObj* o)
{
    const Material* m = CurrentMaterial(o);
    SceneObject& p = o->prototype;
    p = SceneObject{};
    p.materialIndex = m->index;
    CopyString(p.materialName, sizeof p.materialName, m->name);
    p.texture = m->textureSlot;
    CopyString(p.textureName, sizeof p.textureName, m->textureName);
    p.texture2 = -1;
    p.flags = ELEMENT_FLAGS;
    CopyString(p.name, sizeof p.name, o->group);
    const D3DCOLORVALUE& kd = m->d3dMaterial.diffuse;
    o->prototypeColor = PackColor(kd.r, kd.g, kd.b, kd.a);
    o->prototypeStale = false;
}

void BuildElement(ReaderObj* o, bool face)
{
    if (o->prototypeStale) {
        RefreshPrototype(o);
    }
    int n = int(o->references.count);
    SceneObject part;
    CopyObjectRecord(&part, &o->prototype);
    if (!SceneHasRoom(&o->load) || !AllocatePartArrays(&o->load, &part, n, face ? n - 2 : 0, true)) {
        return;
    }
    const uint32_t color = o->prototypeColor;
    const Reference* refs = At<Reference>(&o->references, 0);
    const Vec3* positions = At<Vec3>(&o->positions, 0);
    for (int k = 0; k < n; k++) {
        const Reference& ref = refs[k];
        ObjVertex v = {};
        const Vec3& p = positions[ref.position];
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
        if (ref.normal != NO_INDEX) {
            const Vec3* nv = At<Vec3>(&o->normals, ref.normal);
            v.nx = nv->x;
            v.ny = nv->y;
            v.nz = nv->z;
        }
        if (ref.texture != NO_INDEX) {
            const TexturePair* t = At<TexturePair>(&o->textures, ref.texture);
            v.tu = t->u;
            v.tv = t->v;
        }
        const LitVertex lit = {v.x, v.y, v.z, 0, color, 0xFF000000u, v.tu, v.tv};
        part.baseVertices[k] = v;
        part.vertices[k] = v;
        part.litVertices[k] = lit;
        part.dynVertices[k] = lit;
    }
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
        while (IsSpaceChar(*p)) {
            p++;
        }
        if (!*p) {
            break;
        }
        char* end = p + 1;
        while (*end && !IsSpaceChar(*end)) {
            end++;
        }
        if (*p == '\\' && end == p + 1) {
            p = nullptr;
            char* next = nullptr;
            while (NextLine(source, line, true, &next)) {
                char* start = SkipSpace(next);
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
        const char saved = *end;
        *end = 0;
        // Read straight into the list's next place: a copy just after the field-by-field writes
        // would wait for them.
        Reference* slot = valid ? ReserveSlot<Reference>(&o->references) : nullptr;
        Reference scratch;
        ReferenceFault fault;
        if (!valid) {
            // The element is dropped already; its other tokens are passed over.
        } else if (!ReadReference(o, p, face, slot ? slot : &scratch, &fault)) {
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
        } else if (slot) {
            o->references.count++;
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
    Vec3* slot = AppendSlot<Vec3>(list);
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
    o->prototypeStale = true;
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
    o->prototypeStale = true;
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
    LineSource source = {MakeCursor(data, size), &o->load, file, 0, false, nullptr, 0};
    char line[LINE_BUFFER];
    Material pending;
    bool isPending = false;
    char* text = nullptr;
    while (NextLine(&source, line, false, &text)) {
        char *keyword, *operands;
        if (!SplitLine(text, &keyword, &operands)) {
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
    o->prototypeStale = true;
    CopyString(o->group, sizeof o->group, "default");
    StartMaterial(&o->defaultMaterial, "default");
    D3DMATERIAL& d = o->defaultMaterial.d3dMaterial;
    d.diffuse = D3DCOLORVALUE{0.5f, 0.5f, 0.5f, 1.0f};
    d.ambient = D3DCOLORVALUE{0.5f, 0.5f, 0.5f, 1.0f};
    d.specular = D3DCOLORVALUE{0.0f, 0.0f, 0.0f, 1.0f};
    // Every OBJ file's own material, not one the file brought: registered without a count.
    o->defaultMaterial.index = -1;
    RegisterMaterial(&o->defaultMaterial);

    // Every ASCII character of UTF-16 text holds a zero byte, so nothing of it would read.
    if (size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) {
        SetFailure("OBJ: the file is UTF-16 text; the reader takes ASCII or UTF-8");
    }
    LineSource source = {MakeCursor(data, size), &o->load, file, 0, true, nullptr, 0};
    char line[LINE_BUFFER];
    char* text = nullptr;
    while (NextLine(&source, line, false, &text)) {
        char *keyword, *operands;
        if (!SplitLine(text, &keyword, &operands)) {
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
                TexturePair* t = AppendSlot<TexturePair>(&o->textures);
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
            o->prototypeStale = true;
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
    MemFree(source.whole);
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
