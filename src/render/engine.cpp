// The engine façade: cached render and light states, the material table, the static light list,
// the world and view matrices, the scene bracket, the draw calls and the screen-space quads.
#include "render/render_local.h"

#include "base/base.h"

#include <cstdint>
#include <cstring>

namespace {

// Fetches the material's handle on first use; 0 (and another try next time) when refused.
D3DMATERIALHANDLE MaterialHandle(Material* m)
{
    // The handle belongs to RenderCore.device, and the interface must not be null; SelectMaterial
    // and SetBackgroundMaterial check MaterialValid before coming here.
    if (!m->handle) {
        D3DMATERIALHANDLE handle = 0;
        if (FAILED(m->materialInterface->GetHandle(RenderCore.device, &handle))) {
            handle = 0;
        }
        m->handle = handle;
    }
    return m->handle;
}

// Builds a vertex already in screen space, which Direct3D neither transforms nor lights. The
// reciprocal w of 1 gives plain, non-perspective texturing. The specular word 0xFF000000 adds no
// highlight, and its alpha, which Direct3D reads as the fog factor, is at full so the vertex is
// not fogged.
D3DTLVERTEX ScreenVertex(float x, float y, float z, uint32_t colour, float tu, float tv)
{
    return D3DTLVERTEX{x, y, z, 1.0f, colour, 0xFF000000u, tu, tv};
}

// One row of the render state tables that ApplyRenderSettings sends in order.
struct StateValue {
    D3DRENDERSTATETYPE state;
    uint32_t value;
};

struct LightStateValue {
    D3DLIGHTSTATETYPE state;
    uint32_t value;
};

} // namespace

// ---- State caches ---------------------------------------------------------------------------

int SetRenderState(D3DRENDERSTATETYPE state, uint32_t value)
{
    // Skips the device call when the cache shows the value already set. StartDevice fills the
    // cache with -1, so a first request for 0 differs from the stored 0xFFFFFFFF and does reach
    // the device. A state changed directly on the device would leave the cache stale, so changes
    // have to come through here.
    RenderCoreState& rc = RenderCore;
    if (!rc.device) {
        return 0;
    }
    // States beyond the cache are sent every time rather than remembered out of bounds.
    bool cached = state < RENDER_STATE_CACHE_SIZE;
    if (cached && static_cast<uint32_t>(rc.renderStates[state]) == value) {
        return 1;
    }
    if (FAILED(rc.device->SetRenderState(state, value))) {
        return 0;
    }
    // Remembered after the device accepts it, so a refused value is tried again on the next call.
    if (cached) {
        rc.renderStates[state] = static_cast<int32_t>(value);
    }
    return 1;
}

// Works like SetRenderState, with its own cache. The selected material is a light state too, so
// selecting the current material again costs no device call.
int SetLightState(D3DLIGHTSTATETYPE state, uint32_t value)
{
    RenderCoreState& rc = RenderCore;
    if (!rc.device) {
        return 0;
    }
    bool cached = state < LIGHT_STATE_CACHE_SIZE;
    if (cached && static_cast<uint32_t>(rc.lightStates[state]) == value) {
        return 1;
    }
    if (FAILED(rc.device->SetLightState(state, value))) {
        return 0;
    }
    if (cached) {
        rc.lightStates[state] = static_cast<int32_t>(value);
    }
    return 1;
}

// Answers from the cache without asking the device. Between StartDevice and the first accepted
// ambient value it therefore reads 0xFFFFFFFF.
uint32_t GetAmbientLight() { return static_cast<uint32_t>(RenderCore.lightStates[D3DLIGHTSTATE_AMBIENT]); }

void SetAmbientState(uint32_t colour) { SetLightState(D3DLIGHTSTATE_AMBIENT, colour); }

// ---- Materials ------------------------------------------------------------------------------

namespace {

// 32-bit FNV-1a over the bytes up to the terminator or size, whichever comes first. A name that
// fills its fixed field without a terminator thus hashes the same as the terminated string
// FindMaterial passes. The cast to uint8_t keeps characters above 127 from being sign-extended
// into the upper bits.
uint32_t NameHash(const char* name, size_t size)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size && name[i] != '\0'; i++) {
        h = (h ^ uint8_t(name[i])) * 16777619u;
    }
    return h;
}

// Adds a record to the name index unless a lower record already has its name.
void IndexMaterialName(int index)
{
    // Open addressing with linear probing. An entry holds the record index plus 1, so 0 can mean
    // empty: record 0 is stored as 1. The mask needs a power-of-two capacity, and the loop needs
    // an empty entry to stop at; UpdateMaterialNames provides both by keeping at least two entries
    // per record.
    RenderCoreState& rc = RenderCore;
    const Material& m = rc.materials[index];
    uint32_t mask = uint32_t(rc.materialNameCapacity - 1);
    for (uint32_t at = NameHash(m.name, sizeof m.name) & mask;; at = (at + 1) & mask) {
        int32_t entry = rc.materialNames[at];
        if (entry == 0) {
            rc.materialNames[at] = index + 1;
            return;
        }
        const Material& other = rc.materials[entry - 1];
        // Records are indexed in ascending order, so the entry already there is the lower one.
        // Keeping it makes the index agree with the first match of the linear scan in
        // FindMaterial.
        if (std::strncmp(other.name, m.name, sizeof m.name) == 0) {
            return;
        }
    }
}

// Brings the name index up to every record in use; false when it cannot grow.
bool UpdateMaterialNames()
{
    // Runs lazily from FindMaterial, because CreateMaterial does not set the name. The caller has
    // to fill in the name before the next lookup: a record once indexed is not hashed again until
    // the index is rebuilt.
    RenderCoreState& rc = RenderCore;
    if (rc.materialsIndexed == rc.materialsUsed) {
        return true;
    }
    // Keeps the index at most half full. Up to 32 records fit the starting 64 entries; the 33rd
    // makes 66 > 64 and doubles the capacity to 128.
    if (2 * rc.materialsUsed > rc.materialNameCapacity) {
        int capacity = 64;
        while (capacity < 2 * rc.materialsUsed) {
            capacity *= 2;
        }
        // The entries are probed without being cleared first, so this relies on MemAlloc returning
        // zeroed memory.
        int32_t* names = static_cast<int32_t*>(MemAlloc(sizeof(int32_t) * size_t(capacity)));
        if (!names) {
            // The old index and its counters are still intact here, so the next lookup simply
            // tries to grow again.
            return false;
        }
        MemFree(rc.materialNames);
        rc.materialNames = names;
        rc.materialNameCapacity = capacity;
        // An entry's place depends on the mask, so a new capacity means every record is placed
        // afresh from 0.
        rc.materialsIndexed = 0;
    }
    for (; rc.materialsIndexed < rc.materialsUsed; rc.materialsIndexed++) {
        IndexMaterialName(rc.materialsIndexed);
    }
    return true;
}

// Resets the counters along with the memory, so a new material table does not start with records
// counted as indexed from the previous one.
void ForgetMaterialNames()
{
    RenderCoreState& rc = RenderCore;
    MemFree(rc.materialNames);
    rc.materialNames = nullptr;
    rc.materialNameCapacity = 0;
    rc.materialsIndexed = 0;
}

} // namespace

// Expects no table to be held, since the pointer is overwritten; SceneEnd frees the previous one.
// On failure materialCount is 0, which makes MaterialValid refuse every index.
int AllocateMaterialTable()
{
    RenderCoreState& rc = RenderCore;
    rc.materials = static_cast<Material*>(MemAlloc(sizeof(Material) * MATERIAL_TABLE_START));
    rc.materialCount = rc.materials ? MATERIAL_TABLE_START : 0;
    rc.materialsUsed = 0;
    ForgetMaterialNames();
    return rc.materials != nullptr;
}

void FreeMaterialTable()
{
    RenderCoreState& rc = RenderCore;
    // Walks the whole capacity, not just the records in use, and tells them apart by the interface
    // pointer. Unused records must therefore hold null there.
    for (int i = 0; i < rc.materialCount; i++) {
        if (rc.materials[i].materialInterface) {
            rc.materials[i].materialInterface->Release();
            rc.materials[i].materialInterface = nullptr;
        }
        rc.materials[i].handle = 0;
    }
    rc.materialCount = 0;
    rc.materialsUsed = 0;
    MemFree(rc.materials);
    rc.materials = nullptr;
    ForgetMaterialNames();
}

// Returns the new record's index, or -1. The record's name, texture name and texture slot are left
// for the caller to fill in.
int CreateMaterial(D3DMATERIAL* d3dMaterial)
{
    RenderCoreState& rc = RenderCore;
    if (!rc.direct3D || !rc.materials || !d3dMaterial || rc.materialsUsed >= MAX_MATERIALS) {
        return -1;
    }
    // The first free record is the one after the prefix in use.
    int index = rc.materialsUsed;
    // Growing moves the table, so a pointer obtained earlier from GetMaterials is stale
    // afterwards, while indices stay good. A table of 64 records becomes 128, or MAX_MATERIALS if
    // that is smaller.
    if (index == rc.materialCount) {
        // Doubling keeps the copies linear in the records made.
        int grown = rc.materialCount * 2 < MAX_MATERIALS ? rc.materialCount * 2 : MAX_MATERIALS;
        Material* table = static_cast<Material*>(MemAlloc(sizeof(Material) * size_t(grown)));
        if (!table) {
            return -1;
        }
        // The interface pointers move with the bytes. Ownership passes to the new table, so the
        // old one is freed without releasing them.
        std::memcpy(table, rc.materials, sizeof(Material) * size_t(rc.materialCount));
        MemFree(rc.materials);
        rc.materials = table;
        rc.materialCount = grown;
    }
    IDirect3DMaterial2* material = nullptr;
    if (FAILED(rc.direct3D->CreateMaterial(&material, nullptr))) {
        return -1;
    }
    if (FAILED(material->SetMaterial(d3dMaterial))) {
        material->Release();
        return -1;
    }
    rc.materials[index].materialInterface = material;
    rc.materials[index].handle = 0;
    // Counted last, so a failure above leaves the record free for the next call; a table that has
    // already grown stays grown.
    rc.materialsUsed++;
    return index;
}

int MaterialValid(int index)
{
    const RenderCoreState& rc = RenderCore;
    // The bound is the capacity, so a record past the prefix in use passes it and is turned away
    // by its null interface.
    return index >= 0 && index < rc.materialCount && rc.materials[index].materialInterface != nullptr;
}

int MaterialTextureSlot(int index)
{
    return MaterialValid(index) ? RenderCore.materials[index].textureSlot : -1;
}

int MaterialTextureName(int index, char* text, size_t size)
{
    if (!MaterialValid(index) || !text || size == 0) {
        return 0;
    }
    // Stops at the terminator, the end of the field or one character short of size, leaving room
    // for the final zero. With size 4, "brick" becomes "bri" and the result is still 1.
    const Material* m = &RenderCore.materials[index];
    size_t n = 0;
    while (n < sizeof m->textureName && m->textureName[n] != '\0' && n + 1 < size) {
        text[n] = m->textureName[n];
        n++;
    }
    text[n] = '\0';
    return 1;
}

int FindMaterial(const char* name)
{
    const RenderCoreState& rc = RenderCore;
    if (!name || rc.materialsUsed == 0) {
        return -1;
    }
    // Without memory for the index the lookup still works by scanning the records, slower but with
    // the same first match.
    if (!UpdateMaterialNames()) {
        for (int i = 0; i < rc.materialsUsed; i++) {
            if (FixedNameEquals(rc.materials[i].name, sizeof rc.materials[i].name, name)) {
                return i;
            }
        }
        return -1;
    }
    // Read after UpdateMaterialNames, which may have changed the capacity. Probing follows the
    // same path as IndexMaterialName, so reaching an empty entry proves the name is absent.
    uint32_t mask = uint32_t(rc.materialNameCapacity - 1);
    for (uint32_t at = NameHash(name, SIZE_MAX) & mask;; at = (at + 1) & mask) {
        int32_t entry = rc.materialNames[at];
        if (entry == 0) {
            return -1;
        }
        const Material& m = rc.materials[entry - 1];
        if (FixedNameEquals(m.name, sizeof m.name, name)) {
            return entry - 1;
        }
    }
}

// The returned count is the table's capacity, including records without a material, so check each
// with MaterialValid. The pointer holds until CreateMaterial grows the table or FreeMaterialTable
// runs.
int GetMaterials(Material** base)
{
    *base = RenderCore.materials;
    return RenderCore.materialCount;
}

int SelectMaterial(int index)
{
    if (!MaterialValid(index)) {
        return 0;
    }
    // A refused handle goes through as 0, the same value SelectNoMaterial sends.
    return SetLightState(D3DLIGHTSTATE_MATERIAL, MaterialHandle(&RenderCore.materials[index]));
}

int SelectNoMaterial() { return SetLightState(D3DLIGHTSTATE_MATERIAL, 0); }

int SetBackgroundMaterial(int index)
{
    if (!MaterialValid(index) || !RenderCore.viewport) {
        return 0;
    }
    // The background belongs to the viewport and not to the light states, so it bypasses the cache
    // and is sent on each call.
    return SUCCEEDED(RenderCore.viewport->SetBackground(MaterialHandle(&RenderCore.materials[index])));
}

// ---- Static lights --------------------------------------------------------------------------

int AppendStaticLight(const LightRecord* record)
{
    RenderCoreState& rc = RenderCore;
    if (rc.staticLightCount >= MAX_STATIC_LIGHTS) {
        return 0;
    }
    // The record is copied, so the caller keeps its own and its attenuation values are untouched.
    // StartDevice and SceneEnd empty the list by resetting the count.
    LightRecord* copy = &rc.staticLights[rc.staticLightCount++];
    *copy = *record;
    // Static lights fall off linearly with distance, whatever their file asked.
    copy->d3dLight.dvAttenuation0 = 0.0f;
    copy->d3dLight.dvAttenuation1 = 1.0f;
    copy->d3dLight.dvAttenuation2 = 0.0f;
    return 1;
}

int GetStaticLights(LightRecord** base)
{
    *base = RenderCore.staticLights;
    // Unlike GetMaterials, this is the number in use, not the capacity.
    return RenderCore.staticLightCount;
}

// ---- Transforms -----------------------------------------------------------------------------

const Matrix4* GetWorldMatrix() { return &RenderCore.world; }

int SetWorldMatrix(const Matrix4* m)
{
    // Stored before the device is asked, so GetWorldMatrix returns the new matrix even when the
    // result is 0. StartDevice resets it to identity, so a matrix set before then does not carry
    // over.
    RenderCore.world = *m;
    return RenderCore.device && SUCCEEDED(RenderCore.device->SetTransform(D3DTRANSFORMSTATE_WORLD, &RenderCore.world));
}

const Matrix4* GetViewMatrix() { return &RenderCore.view; }

int SetViewMatrix(const Matrix4* m)
{
    // Follows the same rule as SetWorldMatrix: the stored view changes whether or not the device
    // takes it.
    RenderCore.view = *m;
    return RenderCore.device && SUCCEEDED(RenderCore.device->SetTransform(D3DTRANSFORMSTATE_VIEW, &RenderCore.view));
}

// ---- Scene and drawing ----------------------------------------------------------------------

int ClearViewport(uint32_t flags)
{
    RenderCoreState& rc = RenderCore;
    if (!rc.viewport || !rc.backBuffer) {
        return 0;
    }
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    if (FAILED(rc.backBuffer->GetSurfaceDesc(&desc))) {
        return 0;
    }
    // Covers the whole back buffer, with the size asked anew on each call; 640 x 480 gives the
    // corners 0, 0 and 639, 479.
    D3DRECT rect = {0, 0, static_cast<LONG>(desc.dwWidth) - 1, static_cast<LONG>(desc.dwHeight) - 1};
    return SUCCEEDED(rc.viewport->Clear(1, &rect, flags));
}

int BeginScene()
{
    // On 0 no scene has been opened, so the caller should leave out its drawing for this frame.
    RenderCoreState& rc = RenderCore;
    if (!rc.device) {
        return 0;
    }
    // A lost z-buffer is restored now and this frame skipped.
    if (rc.zBuffer && rc.zBuffer->IsLost() == DDERR_SURFACELOST) {
        rc.zBuffer->Restore();
        return 0;
    }
    return SUCCEEDED(rc.device->BeginScene());
}

int EndScene() { return RenderCore.device && SUCCEEDED(RenderCore.device->EndScene()); }

// The count is of vertices, not primitives: two separate triangles need 6. The flag spares the
// device from tracking the screen area drawn, so its clip status extents do not reflect these
// calls.
int DrawPrimitive(D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, void* vertices, uint32_t count)
{
    return RenderCore.device &&
           SUCCEEDED(RenderCore.device->DrawPrimitive(type, vertexType, vertices, count, D3DDP_DONOTUPDATEEXTENTS));
}

int DrawIndexedPrimitive(D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, void* vertices, uint32_t count,
                         uint16_t* indices, uint32_t indexCount)
{
    return RenderCore.device && SUCCEEDED(RenderCore.device->DrawIndexedPrimitive(
                                    type, vertexType, vertices, count, indices, indexCount, D3DDP_DONOTUPDATEEXTENTS));
}

// A fixed limit for callers to split their batches by; the draw calls above do not check it.
int MaxVertices() { return MAX_DRAW_VERTICES; }

int DrawScreenQuad(int slot, int level, float x, float y, float z, float width, float height, uint32_t colour)
{
    float u = 0.0f;
    float v = 0.0f;
    if (!GetTextureScale(slot, level, &u, &v)) {
        return 0;
    }
    // The picture's rows sit at the end of the surface, its last row at the top of the quad.
    D3DTLVERTEX quad[6] = {
        ScreenVertex(x, y, z, colour, 0.0f, 1.0f - v),
        ScreenVertex(x, y - height, z, colour, 0.0f, 1.0f),
        ScreenVertex(x + width, y - height, z, colour, u, 1.0f),
        ScreenVertex(x + width, y - height, z, colour, u, 1.0f),
        ScreenVertex(x + width, y, z, colour, u, 1.0f - v),
        ScreenVertex(x, y, z, colour, 0.0f, 1.0f - v),
    };
    // Nearest filtering keeps texels from blending with their neighbours, including those outside
    // the part of the surface the picture fills.
    SetRenderState(D3DRENDERSTATE_TEXTUREMIN, D3DFILTER_NEAREST);
    SetRenderState(D3DRENDERSTATE_TEXTUREMAG, D3DFILTER_NEAREST);
    SelectNoMaterial();
    SelectTexture(slot, level);
    DrawPrimitive(D3DPT_TRIANGLELIST, D3DVT_TLVERTEX, quad, 6);
    // The filters go back to the values in Settings, not to whatever was set before the call. The
    // texture and the absence of a material stay selected.
    SetRenderState(D3DRENDERSTATE_TEXTUREMIN, static_cast<uint32_t>(Settings.textureminfilter));
    SetRenderState(D3DRENDERSTATE_TEXTUREMAG, static_cast<uint32_t>(Settings.texturemagfilter));
    return 1;
}

int DrawScreenRect(float left, float top, float right, float bottom, float z, uint32_t colour)
{
    // The four corners run clockwise on screen when left < right and top < bottom, so they survive
    // the counterclockwise culling. The fan makes two triangles that share the left top corner.
    D3DTLVERTEX rect[4] = {
        ScreenVertex(left, top, z, colour, 0.0f, 0.0f),
        ScreenVertex(right, top, z, colour, 1.0f, 0.0f),
        ScreenVertex(right, bottom, z, colour, 1.0f, 1.0f),
        ScreenVertex(left, bottom, z, colour, 0.0f, 1.0f),
    };
    SelectNoTexture();
    SelectNoMaterial();
    return DrawPrimitive(D3DPT_TRIANGLEFAN, D3DVT_TLVERTEX, rect, 4);
}

// ---- Render settings ------------------------------------------------------------------------

int ApplyRenderSettings()
{
    // May be called again whenever Settings change: the caches in SetRenderState and SetLightState
    // pass on just the values that differ.
    const RenderSettings& s = Settings;
    auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    const StateValue first[] = {
        {D3DRENDERSTATE_TEXTUREHANDLE, 0},
        {D3DRENDERSTATE_ANTIALIAS, u(s.antialiasing)},
        {D3DRENDERSTATE_TEXTUREADDRESS, D3DTADDRESS_WRAP},
        {D3DRENDERSTATE_TEXTUREPERSPECTIVE, u(s.btextureperspective)},
        {D3DRENDERSTATE_WRAPU, 0},
        {D3DRENDERSTATE_WRAPV, 0},
        {D3DRENDERSTATE_ZENABLE, u(s.bzenable)},
        {D3DRENDERSTATE_FILLMODE, u(s.fillmode)},
        {D3DRENDERSTATE_SHADEMODE, u(s.shademode)},
        {D3DRENDERSTATE_LINEPATTERN, 0},
        {D3DRENDERSTATE_MONOENABLE, 0},
        {D3DRENDERSTATE_ROP2, 13},  // R2_COPYPEN
        {D3DRENDERSTATE_PLANEMASK, 0xFFFFFFFFu},
        {D3DRENDERSTATE_ZWRITEENABLE, 1},
        {D3DRENDERSTATE_ALPHATESTENABLE, 0},
        {D3DRENDERSTATE_LASTPIXEL, 0},
        {D3DRENDERSTATE_TEXTUREMAG, u(s.texturemagfilter)},
        {D3DRENDERSTATE_TEXTUREMIN, u(s.textureminfilter)},
        {D3DRENDERSTATE_SRCBLEND, u(s.srcblend)},
        {D3DRENDERSTATE_DESTBLEND, u(s.destblend)},
        {D3DRENDERSTATE_TEXTUREMAPBLEND, u(s.textureblend)},
        {D3DRENDERSTATE_CULLMODE, D3DCULL_CCW},
        {D3DRENDERSTATE_ZFUNC, u(s.zfunction)},
        {D3DRENDERSTATE_ALPHAREF, 0},
        {D3DRENDERSTATE_ALPHAFUNC, D3DCMP_ALWAYS},
        {D3DRENDERSTATE_DITHERENABLE, u(s.bdithering)},
        {D3DRENDERSTATE_FOGENABLE, u(s.bfogenabled)},
        {D3DRENDERSTATE_SPECULARENABLE, u(s.bspecular)},
        {D3DRENDERSTATE_ZVISIBLE, 0},
        {D3DRENDERSTATE_SUBPIXEL, 0},
        {D3DRENDERSTATE_SUBPIXELX, 0},
        {D3DRENDERSTATE_STIPPLEDALPHA, 1},
    };
    // The float states travel as raw bit patterns, because the interface takes a 32-bit integer.
    // Converting 0.3f by a cast would send 0 instead.
    const StateValue second[] = {
        {D3DRENDERSTATE_FOGCOLOR, s.fogcolor},
        {D3DRENDERSTATE_FOGTABLEMODE, D3DFOG_NONE},
        {D3DRENDERSTATE_FOGTABLESTART, FloatToBits(0.3f)},
        {D3DRENDERSTATE_FOGTABLEEND, FloatToBits(0.7f)},
        {D3DRENDERSTATE_FOGTABLEDENSITY, FloatToBits(0.01f)},
        {D3DRENDERSTATE_STIPPLEENABLE, 0},
        {D3DRENDERSTATE_EDGEANTIALIAS, 0},
        {D3DRENDERSTATE_COLORKEYENABLE, 0},
        {D3DRENDERSTATE_ALPHABLENDENABLE, 1},
        {D3DRENDERSTATE_BORDERCOLOR, 0},
        {D3DRENDERSTATE_TEXTUREADDRESSU, D3DTADDRESS_WRAP},
        {D3DRENDERSTATE_TEXTUREADDRESSV, D3DTADDRESS_WRAP},
        {D3DRENDERSTATE_MIPMAPLODBIAS, FloatToBits(0.0f)},
        {D3DRENDERSTATE_ZBIAS, 0},
        {D3DRENDERSTATE_RANGEFOGENABLE, 0},
        {D3DRENDERSTATE_ANISOTROPY, 0},
    };
    // The material is reset to 0 here, so a material has to be selected again after the settings
    // are applied. The ambient 0x202020 is a dark grey, 32 of 255 in each channel.
    const LightStateValue lights[] = {
        {D3DLIGHTSTATE_MATERIAL, 0},
        {D3DLIGHTSTATE_AMBIENT, 0x202020},
        {D3DLIGHTSTATE_COLORMODEL, D3DCOLOR_RGB},
        {D3DLIGHTSTATE_FOGMODE, u(s.fogmode)},
        {D3DLIGHTSTATE_FOGSTART, FloatToBits(s.fogstart)},
        {D3DLIGHTSTATE_FOGEND, FloatToBits(s.fogend)},
        {D3DLIGHTSTATE_FOGDENSITY, FloatToBits(s.fogdensity)},
    };

    BeginScene();
    int result = 1;
    // The first refusal ends this table and makes the result 0, but the second table is still
    // tried.
    for (const StateValue& sv : first) {
        if (!SetRenderState(sv.state, sv.value)) {
            result = 0;
            break;
        }
    }
    bool sent = true;
    for (const StateValue& sv : second) {
        if (!SetRenderState(sv.state, sv.value)) {
            sent = false;
            break;
        }
    }
    // The lights go out if the whole second table was accepted. A refusal there or among the
    // lights leaves the result as the first table set it.
    if (sent) {
        for (const LightStateValue& lv : lights) {
            if (!SetLightState(lv.state, lv.value)) {
                break;
            }
        }
    }
    EndScene();
    return result;
}

// Copies the bytes rather than casting pointers, which would break the aliasing rules. 1.0f gives
// 0x3F800000.
uint32_t FloatToBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The inverse of FloatToBits, for reading a float back out of an integer state value.
float BitsToFloat(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
