// Helpers the three model readers share: part arrays, handing parts to the scene, colours and
// names.
#include "models/models_local.h"

#include "base/base.h"

namespace {

void* AllocateArray(int count, size_t size, bool* ok)
{
    if (count <= 0) {
        return nullptr;
    }
    void* p = MemAlloc(size_t(count) * size);
    if (!p) {
        *ok = false;
    }
    return p;
}

} // namespace

bool AllocatePartArrays(SceneObject* part, int vertexCount, int faceCount, bool withLit)
{
    bool ok = true;
    part->vertexCount = uint16_t(vertexCount);
    part->faceCount = faceCount;
    part->baseVertices = static_cast<ObjVertex*>(AllocateArray(vertexCount, sizeof(ObjVertex), &ok));
    part->vertices = static_cast<ObjVertex*>(AllocateArray(vertexCount, sizeof(ObjVertex), &ok));
    if (withLit) {
        part->litVertices = static_cast<LitVertex*>(AllocateArray(vertexCount, sizeof(LitVertex), &ok));
        part->dynVertices = static_cast<LitVertex*>(AllocateArray(vertexCount, sizeof(LitVertex), &ok));
    }
    part->faces = static_cast<ObjFace*>(AllocateArray(faceCount, sizeof(ObjFace), &ok));
    part->faceNormals = static_cast<Vec3*>(AllocateArray(faceCount, sizeof(Vec3), &ok));
    part->baseFaceNormals = static_cast<Vec3*>(AllocateArray(faceCount, sizeof(Vec3), &ok));
    if (!ok) {
        FreePartArrays(part);
    }
    return ok;
}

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

SceneObject* CreateModelPart(SceneObject* model, SceneObject* part)
{
    SceneObject* result = CreateSceneObject(model, part);
    // A part that was made sits directly behind its head and owns the template's arrays.
    bool taken = result && (!model || (model->nextPart && model->nextPart->vertices == part->vertices));
    if (!taken) {
        FreePartArrays(part);
    }
    return result;
}

bool ScenePoolFull()
{
    SceneObject* first = nullptr;
    return GetSceneObjects(&first) >= SCENE_POOL_SIZE;
}

uint32_t ColorByte(float component)
{
    float v = component * 255.0f;
    if (!(v > 0.0f)) {
        return 0;
    }
    if (v >= 255.0f) {
        return 255;
    }
    return uint32_t(v);
}

uint32_t PackColor(float r, float g, float b, float a)
{
    return ColorByte(a) << 24 | ColorByte(r) << 16 | ColorByte(g) << 8 | ColorByte(b);
}

size_t CopyFieldName(char* field, size_t fieldSize, const uint8_t* text, size_t size, bool upper)
{
    size_t n = 0;
    while (n < size && text[n] != 0) {
        n++;
    }
    size_t kept = n < fieldSize - 1 ? n : fieldSize - 1;
    for (size_t i = 0; i < kept; i++) {
        uint8_t ch = text[i];
        field[i] = char(upper && ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    }
    field[kept] = 0;
    return n < size ? n + 1 : size;
}

uint8_t* ReadModelFile(const char* name, size_t* size)
{
    return DataFileReadAll(name, MAX_READER_ALLOCATION, size);
}
