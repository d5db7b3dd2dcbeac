// Inside the Direct3D stand-in: the frame recorder, and the layout of the file it writes, which
// bench_replay reads. A recording holds one scene (BeginScene to EndScene) of one device as the
// calls that draw: every state the draws read as it was when they ran, the textures as the device
// converted them, the materials, the viewport, the clears and the draw calls with their vertices
// and indices.
//
// File: the 8-byte magic, then records of a kind (u32), a payload size in bytes (u32) and the
// payload, all little-endian; the last record is REC_END.
#pragma once

#include "platform/d3d/device.h"

#include <cstdint>

constexpr char RECORD_MAGIC[8] = {'K', 'V', 'R', 'E', 'C', '0', '0', '1'};

enum RecordKind : uint32_t {
    REC_TARGET = 1,       // u32 width, height: the target's size
    REC_RENDERSTATE = 2,  // u32 state, value
    REC_LIGHTSTATE = 3,   // u32 state, value
    REC_TRANSFORM = 4,    // u32 state, 16 floats
    REC_VIEWPORT = 5,     // D3DVIEWPORT2
    REC_TEXTURE = 6,      // u32 handle, levels, has alpha; per level u32 width, height, then its A8R8G8B8 texels
    REC_MATERIAL = 7,     // u32 handle, D3DMATERIAL
    REC_CLEAR = 8,        // u32 flags, colour (A8R8G8B8), background texture handle (0: none), count; D3DRECTs
    REC_DRAW = 9,         // u32 primitive, vertex type, vertex count, index count; vertices; u16 indices
    REC_BLEND = 10,       // u32 alpha blending on (the last of either enable)
    REC_END = 11,
};

// Set while a scene of that device is being recorded.
extern const D3DDeviceState* RecordingDevice;

// The recorder's hooks, each doing nothing unless d is being recorded.
void RecordSceneBegin(D3DDeviceState* d);
void RecordSceneEnd(D3DDeviceState* d);
void RecordDraw(D3DDeviceState* d, D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, const void* vertices,
                DWORD vertexCount, const WORD* indices, DWORD indexCount);
void RecordClear(D3DDeviceState* d, const D3DVIEWPORT2& viewport, D3DMATERIALHANDLE background, DWORD count,
                 const D3DRECT* rects, DWORD flags);
// A device released in the middle of its recorded scene leaves no file.
void RecordDeviceGone(const D3DDeviceState* d);
