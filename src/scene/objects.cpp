// Scene objects: the fixed pool, the scene list, creation from templates, part chains, lookup
// and destruction.
#include "scene/scene.h"

#include "base/base.h"
#include "render/render.h"

#include <cstring>

namespace {

// The object pool and the scene list. Written by CreateObjectPool and FreeObjectPool (world
// load and free) and by NewSceneObject and DestroySceneObject; valid while block is set.
struct ObjectState {
    void* block;           // the one allocation all records come from
    ListNode freePool;
    ListNode sceneList;    // newest first
    int32_t liveCount;
    uint32_t destroyed;    // records given back, in every pool so far: never goes back
};

ObjectState Objects;

void FreeObjectArrays(SceneObject* object)
{
    MemFree(object->baseVertices);
    MemFree(object->vertices);
    MemFree(object->litVertices);
    MemFree(object->dynVertices);
    MemFree(object->faces);
    MemFree(object->baseFaceNormals);
    MemFree(object->faceNormals);
    object->baseVertices = nullptr;
    object->vertices = nullptr;
    object->litVertices = nullptr;
    object->dynVertices = nullptr;
    object->faces = nullptr;
    object->baseFaceNormals = nullptr;
    object->faceNormals = nullptr;
}

} // namespace

const FlagName SceneFlagNames[] = {
    {"OBJECT_VISIBLE", OBJECT_VISIBLE},
    {"OBJECT_LITE", OBJECT_LITE},
    {"OBJECT_DYNALITE", OBJECT_DYNALITE},
    {"OBJECT_COLLISION", OBJECT_COLLISION},
    {"OBJECT_CLIPPED", OBJECT_CLIPPED},
    {"OBJECT_INDEXED", OBJECT_INDEXED},
    {"OBJECT_LINESTRIP", OBJECT_LINESTRIP},
    {"OBJECT_LINECLOSED", OBJECT_LINECLOSED},
    {"OBJECT_TRIANGLEFAN", OBJECT_TRIANGLEFAN},
    {"OBJECT_TRIANGLELIST", OBJECT_TRIANGLELIST},
    {"OBJECT_NOBACKFACE", OBJECT_NOBACKFACE},
    {"OBJECT_USESLOD", OBJECT_USESLOD},
    {"OBJECT_ATTACHED", OBJECT_ATTACHED},
    {"OBJECT_SKIPDRAWING", OBJECT_SKIPDRAWING},
    {"OBJECT_BSPROOT", OBJECT_BSPROOT},
    {"OBJECT_RADIUSCOLLISION", OBJECT_RADIUSCOLLISION},
    {"OBJECT_USEMATRIX", OBJECT_USEMATRIX},
    {"OBJECT_REFLECTIVE", OBJECT_REFLECTIVE},
    {"OBJECT_NOFILTER", OBJECT_NOFILTER},
    {"OBJECT_REVERSENORMALS", OBJECT_REVERSENORMALS},
    {"OBJECT_NOTESSELATION", OBJECT_NOTESSELATION},
    {"LIGHT_POINT", LIGHT_POINT},
    {"LIGHT_SPOT", LIGHT_SPOT},
    {"LIGHT_DIRECTIONAL", LIGHT_DIRECTIONAL},
    {"LIGHT_PARALLELPOINT", LIGHT_PARALLELPOINT},
    {"LIGHT_GLSPOT", LIGHT_GLSPOT},
    {nullptr, 0},
};
static_assert(sizeof(SceneFlagNames) / sizeof(SceneFlagNames[0]) == OBJECT_FLAG_NAME_COUNT + 5 + 1,
              "object flags, five light types and the end mark");

int CreateObjectPool()
{
    if (Objects.block) {
        return 0;
    }
    Objects.block = MemAlloc(size_t(SCENE_POOL_SIZE) * sizeof(SceneObject));
    if (!Objects.block) {
        return 0;
    }
    Objects.freePool.next = static_cast<ListNode*>(Objects.block);
    ListCarvePool(&Objects.freePool, SCENE_POOL_SIZE, int(sizeof(SceneObject)));
    Objects.sceneList.prev = nullptr;
    Objects.sceneList.next = nullptr;
    Objects.liveCount = 0;
    return 1;
}

void FreeObjectPool()
{
    if (!Objects.block) {
        return;
    }
    SceneObject* object = reinterpret_cast<SceneObject*>(Objects.sceneList.next);
    while (object) {
        SceneObject* next = object->next;
        if (!DestroySceneObject(object)) {
            // Records without vertices are refused by DestroySceneObject; whatever arrays they
            // hold still go with the pool. Their texture fields were never filled, so no slot
            // is released for them.
            FreeObjectArrays(object);
        }
        object = next;
    }
    MemFree(Objects.block);
    const uint32_t destroyed = Objects.destroyed + 1;  // the whole pool goes
    Objects = ObjectState{};
    Objects.destroyed = destroyed;
}

namespace {

// A record from the pool, a copy of the template or (without one) zeroed, at the front of the
// scene list; null when the pool is empty.
SceneObject* TakeRecord(const SceneObject* from)
{
    SceneObject* object = static_cast<SceneObject*>(ListPopFront(&Objects.freePool));
    if (!object) {
        return nullptr;
    }
    if (from) {
        CopyObjectRecord(object, from);
    } else {
        // Zeroed, but for the texture slots: slot 0 is a texture, which destroying the record
        // would release.
        std::memset(static_cast<void*>(object), 0, sizeof *object);
        object->texture = -1;
        object->texture2 = -1;
    }
    ListPushFront(&Objects.sceneList, object);
    Objects.liveCount++;
    return object;
}

} // namespace

SceneObject* NewSceneObject() { return TakeRecord(nullptr); }

int CopySceneObject(SceneObject* dst, const SceneObject* src)
{
    if (!dst || !src) {
        return 0;
    }
    SceneObject* prev = dst->prev;
    SceneObject* next = dst->next;
    std::memcpy(static_cast<void*>(dst), src, sizeof *dst);
    dst->prev = prev;
    dst->next = next;
    return 1;
}

int AttachPart(SceneObject* head, SceneObject* part)
{
    if (!head || !part) {
        return 0;
    }
    part->flags |= OBJECT_ATTACHED;
    part->nextPart = head->nextPart;
    head->nextPart = part;
    return GrowModelBounds(head, part);
}

SceneObject* CreateSceneObject(SceneObject* parent, SceneObject* object)
{
    if (object->materialIndex == 0) {
        int index = FindMaterial(object->materialName);
        if (index < 0) {
            return nullptr;
        }
        object->materialIndex = index;
    }
    if (object->texture == -1) {
        object->texture = MaterialTextureSlot(object->materialIndex);
        MaterialTextureName(object->materialIndex, object->textureName, sizeof object->textureName);
    }
    if (object->vertexCount > MaxVertices()) {
        return nullptr;
    }
    ApplyTextureScale(object);
    SceneObject* made = TakeRecord(object);
    if (!made) {
        return parent;
    }
    // Nothing gives an object a second texture; a template's zero there is no slot it holds.
    made->texture2 = -1;
    if (parent) {
        AttachPart(parent, made);
        return parent;
    }
    return made;
}

int DestroySceneObject(SceneObject* object)
{
    if (!object || object->vertexCount == 0) {
        return 0;
    }
    ListUnlink(object);
    FreeObjectArrays(object);
    ReleaseTexture(object->texture);
    ReleaseTexture(object->texture2);
    std::memset(static_cast<void*>(object), 0, sizeof *object);
    ListPushFront(&Objects.freePool, object);
    Objects.liveCount--;
    Objects.destroyed++;
    return 1;
}

uint32_t SceneObjectDestroyCount()
{
    return Objects.destroyed;
}

SceneObject* FindSceneObject(const char* name)
{
    for (SceneObject* p = reinterpret_cast<SceneObject*>(Objects.sceneList.next); p; p = p->next) {
        if (!(p->flags & OBJECT_ATTACHED) && std::strcmp(p->name, name) == 0) {
            return p;
        }
    }
    return nullptr;
}

int GetSceneObjects(SceneObject** first)
{
    if (!first) {
        return -1;
    }
    *first = reinterpret_cast<SceneObject*>(Objects.sceneList.next);
    return Objects.liveCount;
}

int ApplyTextureScale(SceneObject* object)
{
    float uScale, vScale;
    if (!GetTextureScale(object->texture, 0, &uScale, &vScale)) {
        return 0;
    }
    for (int i = 0; i < object->vertexCount; i++) {
        ObjVertex& v = object->vertices[i];
        v.tu *= uScale;
        v.tv *= vScale;
        if (object->litVertices) {
            object->litVertices[i].tu = v.tu;
            object->litVertices[i].tv = v.tv;
        }
        if (object->dynVertices) {
            object->dynVertices[i].tu = v.tu;
            object->dynVertices[i].tv = v.tv;
        }
    }
    return 1;
}
