// What the files of the render core share among themselves; outside src/render only its tests
// include this.
#pragma once

#include "render/render.h"

constexpr int RENDER_STATE_CACHE_SIZE = 128;
constexpr int LIGHT_STATE_CACHE_SIZE = 32;
constexpr int MAX_TEXTURE_FORMATS = 32;
constexpr int TEXTURE_TABLE_GROWTH = 64;
constexpr int MATERIAL_TABLE_START = 16;  // records at device set-up; the table doubles when full

// The render core between device set-up and teardown. StartDevice (device.cpp) fills the objects,
// limits, formats and tables and SceneEnd clears them; the texture table (textures.cpp) and the
// façade (engine.cpp) change the tables and caches. Everything is valid from a successful
// StartDevice to the next SceneEnd; after a failed start it holds what was made so far.
struct RenderCoreState {
    // The framework's surfaces, as handed to StartDevice; not ours to release.
    IDirectDraw2* directDraw;
    IDirectDrawSurface* primary;
    IDirectDrawSurface* backBuffer;
    IDirectDrawPalette* palette;

    // Made by the set-up, released by the teardown.
    IDirectDrawClipper* clipper;
    IDirect3D2* direct3D;
    IDirectDrawSurface* zBuffer;
    IDirect3DDevice2* device;
    IDirect3DViewport2* viewport;

    // Device limits for the texture table.
    int32_t minTextureWidth, minTextureHeight;
    int32_t maxTextureWidth, maxTextureHeight;
    bool hardware;
    bool mipCapable;
    bool squareTextures;

    DDSURFACEDESC textureFormats[MAX_TEXTURE_FORMATS];
    int textureFormatCount;

    TextureSlot* slots;
    int slotCount;

    int32_t renderStates[RENDER_STATE_CACHE_SIZE];
    int32_t lightStates[LIGHT_STATE_CACHE_SIZE];

    Material* materials;
    int materialCount;  // the table's size in records
    // Records in use form the prefix [0, materialsUsed): nothing frees a single record.
    int materialsUsed;
    // FindMaterial's open-addressed index of names: record index + 1 per entry, 0 for empty,
    // the lowest index of each name kept. It covers the records below materialsIndexed.
    int32_t* materialNames;
    int materialNameCapacity;  // a power of two, at least twice the records indexed
    int materialsIndexed;

    LightRecord staticLights[MAX_STATIC_LIGHTS];
    int staticLightCount;

    Matrix4 world;
    Matrix4 view;
};

extern RenderCoreState RenderCore;

// Whether a fixed-size name field (not always terminated) holds exactly name.
inline bool FixedNameEquals(const char* field, size_t size, const char* name)
{
    size_t n = 0;
    while (n < size && field[n] != '\0') {
        n++;
    }
    for (size_t i = 0; i < n; i++) {
        if (name[i] != field[i]) {
            return false;
        }
    }
    return name[n] == '\0';
}

// The texture table's part of set-up and teardown (textures.cpp).
int AllocateTextureTable();
void FreeTextureTable();
// The material table's (engine.cpp).
int AllocateMaterialTable();
void FreeMaterialTable();
