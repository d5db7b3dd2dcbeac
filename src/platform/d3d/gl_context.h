// Inside the Direct3D stand-in: the OpenGL contexts the GPU device draws with, and where the
// device stands in the enumeration.
#pragma once

#include "platform/win/win.h"

#include <cstddef>

struct GLHost;

// A context for a device whose DirectDraw object cooperates with window: on that window where it
// can take one (the device then presents there), else off screen. OpenGL 3.3 core, current on
// the calling thread and its entry points loaded; null with the reason in why otherwise.
GLHost* CreateGLHost(HWND window, char* why, size_t whySize);
void DestroyGLHost(GLHost* host);
// Makes the context current on the calling thread; false when it cannot be had there (it is
// current on another thread).
bool EnterGLHost(GLHost* host);
// Leaves the context current nowhere, so another thread may take it.
void LeaveGLHost(GLHost* host);
// The window's context, or null off screen.
WindowGL* GLHostWindow(const GLHost* host);

// Renderers that draw on the processor (Mesa's llvmpipe, softpipe, swrast).
bool SoftwareRenderer(const char* renderer);

enum GpuListing { GPU_UNLISTED, GPU_FIRST };
// Where EnumDevices lists the GPU device: KELVO_DEVICE (gl: first, software: not at all), else
// the choice set by D3DSetGpuChoice, else, with a display, first when a context can be had there
// and its renderer is a real GPU; not at all on a software renderer or without a display.
GpuListing GpuDeviceListing();
