// Helpers the three model readers share: the load's summary and geometry limit, part arrays,
// handing parts, materials and lights to the scene, colours and names.
#include "models/models_local.h"

#include "base/base.h"
#include "render/render.h"

#include <cstring>

namespace {

// A load may make this much geometry and this much more per byte of its file: far beyond what
// real models need (their arrays come to a few bytes per file byte), and it bounds a hostile
// file whose few bytes name many vertices (shared references, copied vertex lists).
constexpr uint64_t GEOMETRY_BASE = 64ull << 20;
// A file of 1 MiB may make 64 + 8 = 72 MiB of geometry.
constexpr uint64_t GEOMETRY_PER_FILE_BYTE = 8;

// The summary of the load that ended last, for the tools; written by EndModelLoad and by a load
// whose file could not be had.
ModelLoadSummary LastSummary;

// Only things that reached the scene or the tables count here; parts left out and cut lines do
// not.
bool MadeNothing(const ModelLoadSummary& s)
{
    return s.partsMade == 0 && s.materials == 0 && s.lights == 0 && !s.ambientSet;
}

// A lit part of 4 vertices and 1 face counts 16 vertex records, one face and two normals. The
// counts are widened before multiplying, so the products are formed in 64 bits.
uint64_t PartBytes(int vertexCount, int faceCount, bool withLit)
{
    uint64_t vertexArrays = withLit ? 4 : 2;
    return uint64_t(vertexCount) * vertexArrays * sizeof(ObjVertex) +
           uint64_t(faceCount) * (sizeof(ObjFace) + 2 * sizeof(Vec3));
}

// Tells a lit part by its litVertices. A part without vertices has none even when lit, which
// changes nothing, because its vertex term is zero either way.
uint64_t PartBytes(const SceneObject* part)
{
    return PartBytes(part->vertexCount, part->faceCount, part->litVertices != nullptr);
}

} // namespace

void StartModelLoad(ModelLoad* load, const char* format, size_t fileSize)
{
    ClearFailure();
    load->summary = ModelLoadSummary{};
    load->geometryLimit = GEOMETRY_BASE + GEOMETRY_PER_FILE_BYTE * uint64_t(fileSize);
    // Only the pointer is kept, so the string must outlive the load.
    load->format = format;
}

// Until this runs, GetModelLoadSummary still shows the load before.
void EndModelLoad(const ModelLoad* load) { LastSummary = load->summary; }

bool LoadMadeNothing(const ModelLoad* load) { return MadeNothing(load->summary); }

// Points at the one shared summary, which the next load overwrites; copy it to keep it.
const ModelLoadSummary* GetModelLoadSummary() { return &LastSummary; }

bool ModelLoadMadeNothing() { return MadeNothing(LastSummary); }

// The caller owns the returned bytes and releases them with MemFree, as LoadModelFile does.
uint8_t* ReadModelFile(const char* name, size_t* size)
{
    return DataFileReadAll(name, MAX_READER_ALLOCATION, size);
}

const char* ModelFileProblem(const char* name)
{
    static_assert(MAX_READER_ALLOCATION == 256ull << 20, "the words below name the limit");
    // Meant to be asked after a failed read: a file that exists must then have failed on reading
    // or on its size.
    return DataFileExists(name) ? "cannot be read, or is larger than 256 MiB" : "is not in the data directory";
}

int LoadModelFile(const char* name, float scale, ModelReader read)
{
    // Cleared here as well as in StartModelLoad, because a file that cannot be had never gets as
    // far as a reader.
    ClearFailure();
    size_t size = 0;
    uint8_t* data = ReadModelFile(name, &size);
    if (!data) {
        // Without this the tools would see the previous load's counts beside this load's failure.
        LastSummary = ModelLoadSummary{};
        SetFailure("the file %s", ModelFileProblem(name));
        return 0;
    }
    int result = read(data, size, scale, name);
    // The bytes go away as soon as the reader returns, so nothing it builds may point into them.
    MemFree(data);
    return result;
}

bool AllocatePartArrays(ModelLoad* load, SceneObject* part, int vertexCount, int faceCount, bool withLit)
{
    // geometryBytes grows only in CreateModelPart, once the scene has taken a part, so dropped
    // parts use up none of the limit. A part that lands exactly on the limit still passes.
    if (load->summary.geometryBytes + PartBytes(vertexCount, faceCount, withLit) > load->geometryLimit) {
        // The reason is set for the first refusal only; later ones are just counted.
        if (load->summary.partsOverBudget++ == 0) {
            SetFailure("%s: the geometry would pass %llu MiB, the limit for a file of this size; "
                       "parts from there on are left out",
                       load->format, (unsigned long long)(load->geometryLimit >> 20));
        }
        return false;
    }
    // One allocation for the part's arrays: most parts are a face or a few, so the allocator's
    // own work would outweigh the arrays'.
    const size_t vertices = vertexCount > 0 ? size_t(vertexCount) : 0;
    const size_t lit = withLit ? vertices : 0;
    const size_t faces = faceCount > 0 ? size_t(faceCount) : 0;
    // The order here must match the blocks[0] to blocks[6] assignments below.
    const size_t sizes[7] = {vertices * sizeof(ObjVertex), vertices * sizeof(ObjVertex), lit * sizeof(LitVertex),
                             lit * sizeof(LitVertex),       faces * sizeof(ObjFace),      faces * sizeof(Vec3),
                             faces * sizeof(Vec3)};
    void* blocks[7];
    // The template is written only after this succeeds, so a failure leaves its fields as they
    // were.
    if (!MemAllocGroup(sizes, 7, blocks)) {
        SetFailure("%s: out of memory for a part of %d vertices", load->format, vertexCount);
        return false;
    }
    part->vertexCount = uint16_t(vertexCount);
    part->faceCount = faceCount;
    part->baseVertices = static_cast<ObjVertex*>(blocks[0]);
    part->vertices = static_cast<ObjVertex*>(blocks[1]);
    part->litVertices = static_cast<LitVertex*>(blocks[2]);
    part->dynVertices = static_cast<LitVertex*>(blocks[3]);
    part->faces = static_cast<ObjFace*>(blocks[4]);
    part->faceNormals = static_cast<Vec3*>(blocks[5]);
    part->baseFaceNormals = static_cast<Vec3*>(blocks[6]);
    return true;
}

// Each array is released by itself although AllocatePartArrays got them in one group; an array
// added there needs its own free and reset here.
void FreePartArrays(SceneObject* part)
{
    MemFree(part->baseVertices);
    MemFree(part->vertices);
    MemFree(part->litVertices);
    MemFree(part->dynVertices);
    MemFree(part->faces);
    MemFree(part->faceNormals);
    MemFree(part->baseFaceNormals);
    part->baseVertices = nullptr;
    part->vertices = nullptr;
    part->litVertices = nullptr;
    part->dynVertices = nullptr;
    part->faces = nullptr;
    part->faceNormals = nullptr;
    part->baseFaceNormals = nullptr;
    part->vertexCount = 0;
    part->faceCount = 0;
}

// Each call on a full pool counts one more part as left out, so ask once per part.
bool SceneHasRoom(ModelLoad* load)
{
    SceneObject* first = nullptr;
    if (GetSceneObjects(&first) < SCENE_POOL_SIZE) {
        return true;
    }
    load->summary.partsPoolFull++;
    return false;
}

SceneObject* CreateModelPart(ModelLoad* load, SceneObject* model, SceneObject* part)
{
    // Measured before the template is handed over, while its counts and pointers are still the
    // reader's.
    uint64_t bytes = PartBytes(part);
    SceneObject* result = CreateSceneObject(model, part);
    // A part that was made sits directly behind its head and owns the template's arrays.
    bool taken = result && (!model || (model->nextPart && model->nextPart->vertices == part->vertices));
    // A non-null result alone proves nothing when a model was given, since the parent also comes
    // back from a full pool; the vertices pointer decides.
    if (taken) {
        load->summary.partsMade++;
        load->summary.geometryBytes += bytes;
        return result;
    }
    // The cause is worked out afterwards. Index 0 may also be a real first material, so the name
    // is looked up before it is called undefined.
    if (part->materialIndex == 0 && FindMaterial(part->materialName) < 0) {
        SetFailure("%s: part \"%s\" uses the material \"%s\", which is not defined", load->format, part->name,
                   part->materialName);
    } else if (part->vertexCount > MaxVertices()) {
        SetFailure("%s: part \"%s\" has %d vertices, more than %d", load->format, part->name, part->vertexCount,
                   MaxVertices());
    } else {
        load->summary.partsPoolFull++;
    }
    // Leaves the template empty, even when the result returned is the parent.
    FreePartArrays(part);
    return result;
}

bool RegisterModelMaterial(ModelLoad* load, Material* material)
{
    // Preset to an invalid index, so a valid one afterwards shows that the material was entered.
    // The result cannot show this, being false also when only a texture failed.
    material->index = -1;
    int result = RegisterMaterial(material);
    if (!MaterialValid(material->index)) {
        // A valid last slot is taken to mean that the table is full.
        if (MaterialValid(MAX_MATERIALS - 1)) {
            SetFailure("%s: the material table is full (%d materials); \"%s\" and later ones are left out",
                       load->format, MAX_MATERIALS, material->name);
        } else {
            SetFailure("%s: the material \"%s\" cannot be made", load->format, material->name);
        }
        return false;
    }
    load->summary.materials++;
    // The material is in the table by now; a negative textureSlot puts the failure on the texture,
    // otherwise on the alpha map.
    if (!result && material->textureSlot < 0) {
        SetFailure("%s: the texture \"%s\" of the material \"%s\" cannot be loaded", load->format,
                   material->textureName, material->name);
    } else if (!result) {
        SetFailure("%s: the alpha map \"%s\" of the material \"%s\" cannot be applied", load->format,
                   material->alphaName, material->name);
    }
    return true;
}

void AddModelLight(ModelLoad* load, const LightRecord* light)
{
    if (AddStaticLight(light)) {
        load->summary.lights++;
    } else {
        SetFailure("%s: the light table is full (%d lights); the light \"%s\" is left out", load->format,
                   MAX_STATIC_LIGHTS, light->name);
    }
}

void SetModelAmbient(ModelLoad* load, uint32_t color)
{
    SetAmbientLight(color);
    // A flag of its own, so that a file setting only a black ambient still counts as having made
    // something.
    load->summary.ambientSet = true;
}

void NoteLineCut(ModelLoad* load, const char* file, int line)
{
    ModelLoadSummary& s = load->summary;
    if (s.linesCut++ == 0) {
        s.firstCutLine = line;
        // The name is copied because the summary outlives the load.
        CopyString(s.firstCutFile, sizeof s.firstCutFile, file);
    }
}

uint32_t ColorByte(float component)
{
    float v = component * 255.0f;
    // Written as a negation so that NaN ends here too; converting NaN or a negative value below
    // would be undefined.
    if (!(v > 0.0f)) {
        return 0;
    }
    if (v >= 255.0f) {
        return 255;
    }
    // 0.5 gives 127.5 and so 127.
    return uint32_t(v);
}

uint32_t PackColor(float r, float g, float b, float a)
{
    // Alpha takes the top byte: r 1, g 0.5, b 0, a 1 gives 0xFFFF7F00.
    return ColorByte(a) << 24 | ColorByte(r) << 16 | ColorByte(g) << 8 | ColorByte(b);
}

size_t CopyFieldName(char* field, size_t fieldSize, const uint8_t* text, size_t size, bool upper)
{
    size_t n = 0;
    while (n < size && text[n] != 0) {
        n++;
    }
    // fieldSize must be at least 1, or the subtraction wraps. "wheel" in a field of 4 keeps "whe".
    size_t kept = n < fieldSize - 1 ? n : fieldSize - 1;
    for (size_t i = 0; i < kept; i++) {
        uint8_t ch = text[i];
        field[i] = char(upper && ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    }
    field[kept] = 0;
    // Counts the whole name, not the part kept, so a caller can step past it: "wheel" with its
    // terminator returns 6 even when cut.
    return n < size ? n + 1 : size;
}
