// Inside the Direct3D stand-in: the GPU device behind a device record, for the interface objects
// (objects.cpp). It keeps the newest pixels of its target and z-buffer on the GPU and brings them
// to memory before anything outside reads or changes them there; memory that changed (a writing
// Unlock, a copy) goes up again before the device next draws.
#pragma once

#include "platform/d3d/device.h"

#include <cstddef>

// The device's OpenGL side for d (its target, states and viewports are d's); null, with the
// reason in why, when no context or no framebuffer can be had or the target is palette-indexed.
GLDevice* CreateGLDevice(D3DDeviceState* d, char* why, size_t whySize);
void DestroyGLDevice(GLDevice* g);

// The largest texture side the context takes.
int GLMaxTextureSide(const GLDevice* g);

// A draw call, checked as DrawPrimitives checks it.
HRESULT GLDrawPrimitives(D3DDeviceState* d, D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, const void* vertices,
                         DWORD vertexCount, const WORD* indices, DWORD indexCount);
// The viewport's Clear (already checked) of the rectangles, each cut to the viewport and target.
HRESULT GLClearViewport(D3DDeviceState* d, const IDirect3DViewport2* viewport, DWORD count, const D3DRECT* rects,
                        DWORD flags);
// The end of a scene: the target's version moves on as ours does, the GPU keeping the pixels.
void GLEndScene(D3DDeviceState* d);

// DirectDraw's hooks for every GPU device: before s is read or changed in memory (its pixels
// brought down), before s is freed (its textures dropped), a fill of s done on the GPU and a
// present of s through the window's framebuffer. Each fill or present answers whether a GPU
// device took it.
void GLBeforeSurfaceAccess(D3DDeviceState* d, IDirectDrawSurface* s);
void GLBeforeSurfaceRelease(D3DDeviceState* d, IDirectDrawSurface* s);
bool GLFill(D3DDeviceState* d, IDirectDrawSurface* s, const RECT* rect, DWORD value);
bool GLPresent(D3DDeviceState* d, IDirectDrawSurface* source, const RECT* sourceRect, const RECT* destRect,
               bool wait);
