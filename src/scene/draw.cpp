// Scene drawing: each frame the visible parts are collected into a draw list sorted by layer
// and distance, relit a few times a second, and sent to the device.
#include "scene/scene.h"

#include "base/base.h"
#include "display/display.h"
#include "render/render.h"

#include <cstring>

namespace {

// A point counts as in front of the camera from this far beyond the camera plane.
constexpr float FRONT_DISTANCE = 0.5f;

// The draw list. InitDrawList carves the pool at world load and FreeDrawList frees it at the
// end; DrawScene recycles and refills the list every frame. tail and cursor are valid while the
// list is not empty.
struct DrawListState {
    void* block;
    ListNode freePool;
    ListNode list;
    DrawNode* tail;
    DrawNode* cursor;  // the node inserted last, where the next sorted insertion starts
};

DrawListState Draw;

DrawNode* FirstNode() { return reinterpret_cast<DrawNode*>(Draw.list.next); }

bool IsNode(const DrawNode* node) { return node && node != reinterpret_cast<const DrawNode*>(&Draw.list); }

void RecycleDrawList()
{
    DrawNode* first = FirstNode();
    if (first) {
        ListNode* poolFirst = Draw.freePool.next;
        Draw.tail->next = reinterpret_cast<DrawNode*>(poolFirst);
        if (poolFirst) {
            poolFirst->prev = reinterpret_cast<ListNode*>(Draw.tail);
        }
        Draw.freePool.next = reinterpret_cast<ListNode*>(first);
        first->prev = reinterpret_cast<DrawNode*>(&Draw.freePool);
    }
    Draw.list.next = nullptr;
    Draw.tail = nullptr;
    Draw.cursor = nullptr;
}

bool PointInFront(const SceneCamera* camera, float x, float y, float z)
{
    const Vec3 q = Vec3Add(MakeVec3(x, y, z), camera->offset);
    return Vec3Dot(q, camera->forward) >= FRONT_DISTANCE;
}

// Whether any corner of the part's box (or, for small parts, any vertex) lies in front.
bool PartInFront(const SceneCamera* camera, const SceneObject* part)
{
    if (part->vertexCount > 8) {
        const Vec3 c = part->center;
        for (int corner = 0; corner < 8; corner++) {
            const float x = c.x + part->box[(corner & 1) ? 3 : 0];
            const float y = c.y + part->box[(corner & 2) ? 4 : 1];
            const float z = c.z + part->box[(corner & 4) ? 5 : 2];
            if (PointInFront(camera, x, y, z)) {
                return true;
            }
        }
        return false;
    }
    for (int i = 0; i < part->vertexCount; i++) {
        if (part->litVertices
                ? PointInFront(camera, part->litVertices[i].x, part->litVertices[i].y, part->litVertices[i].z)
                : (part->vertices &&
                   PointInFront(camera, part->vertices[i].x, part->vertices[i].y, part->vertices[i].z))) {
            return true;
        }
    }
    return false;
}

// The view volume in view space, from the projection the render core fixes (x and y scaled by 2
// over w = z, the near plane at view distance 1) and the viewport's aspect: a point is inside when
// 2|x| <= z, 2|y| <= (height / width) z and z >= 1.
struct ViewVolume {
    Matrix4 view;
    float aspect;
};

// Whether every corner of the part's box lies beyond one plane of the view volume, so the device
// would cut away each of its triangles. Only parts whose box bounds the vertices drawn, in the
// world the identity world matrix leaves them in, are tested; a margin keeps corners that
// rounding may have moved.
bool PartOutsideView(const SceneObject* part, const ViewVolume& v)
{
    if (!part->vertices || part->vertexCount == 0 || (part->flags & OBJECT_USEMATRIX)) {
        return false;
    }
    unsigned outside = 0x1F;
    for (int corner = 0; corner < 8 && outside; corner++) {
        const float x = part->center.x + part->box[(corner & 1) ? 3 : 0];
        const float y = part->center.y + part->box[(corner & 2) ? 4 : 1];
        const float z = part->center.z + part->box[(corner & 4) ? 5 : 2];
        const Matrix4& m = v.view;
        const float vx = x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0];
        const float vy = x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1];
        const float vz = x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2] + m.m[3][2];
        const float margin = 1e-3f * (1.0f + (vz < 0 ? -vz : vz) + (vx < 0 ? -vx : vx) + (vy < 0 ? -vy : vy));
        unsigned beyond = (vz + 2.0f * vx < -margin ? 1u : 0u) | (vz - 2.0f * vx < -margin ? 2u : 0u) |
                          (v.aspect * vz + 2.0f * vy < -margin ? 4u : 0u) | (v.aspect * vz - 2.0f * vy < -margin ? 8u : 0u) |
                          (vz - 1.0f < -margin ? 16u : 0u);
        outside &= beyond;
    }
    return outside != 0;
}

void CollectPart(const SceneCamera* camera, SceneObject* part)
{
    if (!(part->flags & OBJECT_VISIBLE)) {
        return;
    }
    if (Settings.bperframebsp && !PartInFront(camera, part)) {
        return;
    }
    const Vec3 d = Vec3Add(part->center, camera->offset);
    part->distanceSq = Vec3Dot(d, d);
    DrawNode* node = static_cast<DrawNode*>(ListPopFront(&Draw.freePool));
    if (!node) {
        return;  // more visible parts than nodes: the rest wait for a later frame
    }
    node->object = part;
    node->distanceSq = part->distanceSq;
    node->layer = part->layer;
    InsertDrawNode(node);
}

void SelectPartTexture(const SceneObject* part)
{
    const int slot = part->texture;
    if (!TextureLevelValid(slot, 0)) {
        SelectNoTexture();
        return;
    }
    if (!Settings.bmipmapenable) {
        SelectTexture(slot, 0);
        return;
    }
    const int levels = TextureLevelCount(slot);
    if (levels == 1 || DeviceMipChains()) {
        SelectTexture(slot, 0);
        return;
    }
    if (levels <= 0) {
        SelectNoTexture();
        return;
    }
    // Software mip levels by distance; anything out of range (or a zero divisor) takes the
    // smallest level.
    const float q = part->distanceSq / Settings.mipmapdistance;
    const int level = (q >= 0.0f && q < float(levels)) ? int(q) : levels - 1;
    SelectTexture(slot, level);
}

// Draws one part; false when the draw call failed. view is null when the world matrix is not the
// identity, and then no part is tested against the view.
bool DrawPart(SceneObject* part, const ViewVolume* view)
{
    const uint32_t flags = part->flags;
    if ((flags & OBJECT_SKIPDRAWING) || !(flags & OBJECT_VISIBLE)) {
        return true;
    }
    if (view && PartOutsideView(part, *view)) {
        return true;
    }
    if ((flags & OBJECT_USESLOD) && !(part->lodNearSq <= part->distanceSq && part->distanceSq <= part->lodFarSq)) {
        return true;
    }
    D3DPRIMITIVETYPE type;
    if (flags & (OBJECT_LINESTRIP | OBJECT_LINECLOSED)) {
        type = D3DPT_LINESTRIP;
    } else if (flags & OBJECT_TRIANGLEFAN) {
        type = D3DPT_TRIANGLEFAN;
    } else if (flags & OBJECT_TRIANGLELIST) {
        type = D3DPT_TRIANGLELIST;
    } else {
        return true;
    }
    void* vertices;
    D3DVERTEXTYPE vertexType;
    if (part->litVertices) {
        vertices = ((flags & OBJECT_DYNALITE) && part->dynVertices) ? part->dynVertices : part->litVertices;
        vertexType = D3DVT_LVERTEX;
    } else {
        vertices = part->vertices;
        vertexType = D3DVT_VERTEX;
    }
    const bool indexed = (flags & OBJECT_INDEXED) != 0;
    if (!vertices || part->vertexCount == 0 || (indexed && (!part->faces || part->faceCount == 0))) {
        return true;  // nothing to draw
    }

    SetRenderState(D3DRENDERSTATE_CULLMODE, (flags & OBJECT_NOBACKFACE) ? D3DCULL_NONE : D3DCULL_CCW);
    SelectPartTexture(part);
    if (!SelectMaterial(part->materialIndex)) {
        SelectNoMaterial();
    }
    SetRenderState(D3DRENDERSTATE_ZBIAS, uint32_t(int32_t(part->layer)));
    if (flags & OBJECT_NOFILTER) {
        SetRenderState(D3DRENDERSTATE_TEXTUREMAG, D3DFILTER_NEAREST);
        SetRenderState(D3DRENDERSTATE_TEXTUREMIN, D3DFILTER_NEAREST);
    }
    Matrix4 savedWorld;
    if (flags & OBJECT_USEMATRIX) {
        savedWorld = *GetWorldMatrix();
        SetWorldMatrix(&part->matrix);
    }

    int drawn;
    if (indexed) {
        drawn = DrawIndexedPrimitive(type, vertexType, vertices, part->vertexCount,
                                     reinterpret_cast<uint16_t*>(part->faces), uint32_t(part->faceCount) * 3);
    } else {
        drawn = DrawPrimitive(type, vertexType, vertices, part->vertexCount);
    }

    if (flags & OBJECT_USEMATRIX) {
        SetWorldMatrix(&savedWorld);
    }
    if (flags & OBJECT_NOFILTER) {
        SetRenderState(D3DRENDERSTATE_TEXTUREMAG, uint32_t(Settings.texturemagfilter));
        SetRenderState(D3DRENDERSTATE_TEXTUREMIN, uint32_t(Settings.textureminfilter));
    }
    return drawn != 0;
}

} // namespace

int InitDrawList()
{
    FreeDrawList();
    Draw.block = MemAlloc(size_t(DRAW_POOL_SIZE) * sizeof(DrawNode));
    if (!Draw.block) {
        return 0;
    }
    Draw.freePool.next = static_cast<ListNode*>(Draw.block);
    ListCarvePool(&Draw.freePool, DRAW_POOL_SIZE, int(sizeof(DrawNode)));
    return 1;
}

void FreeDrawList()
{
    MemFree(Draw.block);
    Draw = DrawListState{};
}

const ListNode* GetDrawList() { return &Draw.list; }

void InsertDrawNode(DrawNode* node)
{
    DrawNode* c = Draw.cursor;
    if (!FirstNode() || !c) {
        node->prev = reinterpret_cast<DrawNode*>(&Draw.list);
        node->next = nullptr;
        Draw.list.next = reinterpret_cast<ListNode*>(node);
        Draw.tail = node;
        Draw.cursor = node;
        return;
    }
    if (!Settings.bperframebsp) {
        ListPushFront(&Draw.list, node);
        Draw.cursor = node;
        return;
    }
    // Layers ascending; within a layer the farthest first.
    const int16_t layer = node->layer;
    const float distance = node->distanceSq;
    if (layer > c->layer || (layer == c->layer && distance < c->distanceSq)) {
        DrawNode* at = c;
        while (at->next && (at->next->layer < layer || (at->next->layer == layer && at->next->distanceSq >= distance))) {
            at = at->next;
        }
        ListInsertAfter(at, node);
        if (at == Draw.tail) {
            Draw.tail = node;
        }
    } else {
        DrawNode* at = c;
        while (IsNode(at->prev) &&
               (at->prev->layer > layer || (at->prev->layer == layer && at->prev->distanceSq <= distance))) {
            at = at->prev;
        }
        ListInsertBefore(at, node);
    }
    Draw.cursor = node;
}

int DrawSceneFrom(const SceneCamera* camera)
{
    RecycleDrawList();
    SceneObject* object = nullptr;
    GetSceneObjects(&object);
    for (; object; object = object->next) {
        if (object->flags & OBJECT_ATTACHED) {
            continue;
        }
        for (SceneObject* part = object; part; part = part->nextPart) {
            CollectPart(camera, part);
        }
    }

    if (DynamicLightingEnabled() && (Clock.delta3Hz > 0 || Clock.frameCount == 1)) {
        if (!RunLightCallbacks() || !DynamicLighting(&Draw.list)) {
            return 0;
        }
    }

    // Parts outside the view are not sent at all: their vertices would be transformed only to be
    // cut away.
    ViewVolume volume = {*GetViewMatrix(), RenderWidth() > 0 ? float(RenderHeight()) / float(RenderWidth()) : 1.0f};
    const bool identityWorld = std::memcmp(GetWorldMatrix(), &IdentityMatrix, sizeof(Matrix4)) == 0;
    for (DrawNode* node = FirstNode(); node; node = node->next) {
        if (!DrawPart(node->object, identityWorld ? &volume : nullptr)) {
            return 0;
        }
    }
    return 1;
}
