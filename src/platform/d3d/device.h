// Inside the Direct3D stand-in: the device record, shared by the interface objects (objects.cpp)
// and the geometry stage that draws for them (state.cpp, transform.cpp, clip.cpp, primitives.cpp).
// Neither side sees how the rasterizer behind the queue divides its work.
#pragma once

#include "platform/d3d/d3d_local.h"

#include <cstring>

struct RasterQueue;
struct ClipVertex;
struct GLDevice;

constexpr DWORD MAX_VERTICES = 65535;

// Written by the device's methods on the thread that draws; read by the geometry stage inside the
// draw calls.
struct D3DDeviceState {
    ULONG refCount;
    bool hal;
    IDirect3D2* d3d;
    IDirectDrawSurface* target;
    IDirect3DViewport2* viewports[32];
    int viewportCount;
    IDirect3DViewport2* current;
    bool inScene;
    DWORD renderState[D3D_RENDERSTATE_COUNT];
    DWORD lightState[D3D_LIGHTSTATE_COUNT];
    bool blendEnabled;  // the last value given to either alpha-blend enable
    Matrix4 world, view, projection;
    RasterQueue* queue;  // null on the GPU device
    GLDevice* gpu;       // the GPU device's own record; null on ours
    PaletteCube* cube;
    // Scratch arrays of the geometry stage, grown to the largest call seen.
    ClipVertex* clipVertices;
    size_t clipCapacity;
    uint8_t* triangleScratch;
    size_t triangleCapacity;
};

inline float StateFloat(DWORD bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The kind of target a pixel format is; false for formats the device cannot draw to.
bool TargetKindFor(const DDPIXELFORMAT& f, TargetKind* kind);

// Finishes what every device has recorded that reads or writes s (every device's work when s is
// null), before s is read or changed.
void BeforeSurfaceAccess(IDirectDrawSurface* s);

// What a draw's vertices hold that the pixel stage may leave out.
struct VertexColours {
    int alpha;      // the alpha every vertex has, 0..255; -1 when they differ
    bool specular;  // some vertex has a specular colour
};
constexpr VertexColours ANY_COLOURS = {-1, true};

// The snapshot of the device state for one draw (state.cpp); null when the device cannot draw
// (no viewport data, a lost target), with the reason in *error.
const DrawState* SnapshotState(D3DDeviceState* d, const VertexColours& colours, HRESULT* error);

// One draw call through the geometry stage (primitives.cpp): checked, transformed, clipped,
// assembled and queued. indices is null for a non-indexed call.
HRESULT DrawPrimitives(D3DDeviceState* d, D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, const void* vertices,
                       DWORD vertexCount, const WORD* indices, DWORD indexCount);
