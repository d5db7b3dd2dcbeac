// Direct3D Immediate Mode stand-in: the DirectX 5 device interfaces over our own rasterizer.
// Numbers (render states, enumerations, capability bits, return codes, GUIDs) are the
// documented DirectX 5 ones, so tables indexed by them (the render core's 128-entry state
// cache) line up. Interfaces are plain structs with non-virtual methods, reference counted.
//
// Two devices are offered: IID_IDirect3DHALDevice ("Kelvo Hardware Rasterizer", textures in
// video memory counted against DirectDraw's texture budget, mip-mapping) and
// IID_IDirect3DRGBDevice ("Kelvo Software Rasterizer", no mip-mapping). Both draw alike. A third,
// IID_IDirect3DKelvoGLDevice ("Kelvo OpenGL Rasterizer"), reports what the first does and draws
// the same states through OpenGL 3.3 core: on the window's own framebuffer where the DirectDraw
// object cooperates with one of our windows, else off screen; its target's and z-buffer's
// newest pixels stay on the GPU and come to memory when something reads or changes them there.
// Where it stands in EnumDevices: D3DSetGpuChoice.
//
// Draw calls are transformed, clipped and set up on the calling thread and rasterized later by
// worker threads (KELVO_THREADS overrides their number); everything that reads or changes what
// pending draws use (locking, blitting or flipping the target, locking or loading a texture,
// EndScene) finishes them first, so the deferral is never visible. Output is identical for
// every thread count.
#pragma once

#include "math/math3d.h"
#include "platform/ddraw/ddraw.h"

#include <cstdint>

typedef float D3DVALUE;
typedef DWORD D3DCOLOR;  // 0xAARRGGBB
typedef DWORD D3DTEXTUREHANDLE;
typedef DWORD D3DMATERIALHANDLE;
typedef Matrix4 D3DMATRIX;
typedef Vec3 D3DVECTOR;

// ---- Return codes --------------------------------------------------------------------------
constexpr HRESULT D3D_OK = DD_OK;
constexpr HRESULT D3DERR_BADMAJORVERSION = MakeDDHResult(700);
constexpr HRESULT D3DERR_BADMINORVERSION = MakeDDHResult(701);
constexpr HRESULT D3DERR_INVALID_DEVICE = MakeDDHResult(705);
constexpr HRESULT D3DERR_INITFAILED = MakeDDHResult(706);
constexpr HRESULT D3DERR_TEXTURE_NO_SUPPORT = MakeDDHResult(720);
constexpr HRESULT D3DERR_TEXTURE_CREATE_FAILED = MakeDDHResult(721);
constexpr HRESULT D3DERR_TEXTURE_LOAD_FAILED = MakeDDHResult(725);
constexpr HRESULT D3DERR_TEXTURE_GETSURF_FAILED = MakeDDHResult(729);
constexpr HRESULT D3DERR_SETVIEWPORTDATA_FAILED = MakeDDHResult(734);
constexpr HRESULT D3DERR_INVALIDCURRENTVIEWPORT = MakeDDHResult(735);
constexpr HRESULT D3DERR_INVALIDPRIMITIVETYPE = MakeDDHResult(736);
constexpr HRESULT D3DERR_INVALIDVERTEXTYPE = MakeDDHResult(737);
constexpr HRESULT D3DERR_TEXTURE_BADSIZE = MakeDDHResult(738);
constexpr HRESULT D3DERR_MATERIAL_CREATE_FAILED = MakeDDHResult(740);
constexpr HRESULT D3DERR_MATERIAL_SETDATA_FAILED = MakeDDHResult(742);
constexpr HRESULT D3DERR_MATERIAL_GETDATA_FAILED = MakeDDHResult(743);
constexpr HRESULT D3DERR_INVALIDPALETTE = MakeDDHResult(744);
constexpr HRESULT D3DERR_ZBUFF_NEEDS_SYSTEMMEMORY = MakeDDHResult(745);
constexpr HRESULT D3DERR_ZBUFF_NEEDS_VIDEOMEMORY = MakeDDHResult(746);
constexpr HRESULT D3DERR_SURFACENOTINVIDMEM = MakeDDHResult(747);
constexpr HRESULT D3DERR_SCENE_IN_SCENE = MakeDDHResult(760);
constexpr HRESULT D3DERR_SCENE_NOT_IN_SCENE = MakeDDHResult(761);
constexpr HRESULT D3DERR_SCENE_BEGIN_FAILED = MakeDDHResult(762);
constexpr HRESULT D3DERR_SCENE_END_FAILED = MakeDDHResult(763);
constexpr HRESULT D3DERR_INBEGIN = MakeDDHResult(770);
constexpr HRESULT D3DERR_NOTINBEGIN = MakeDDHResult(771);
constexpr HRESULT D3DERR_NOVIEWPORTS = MakeDDHResult(772);
constexpr HRESULT D3DERR_VIEWPORTDATANOTSET = MakeDDHResult(773);
constexpr HRESULT D3DERR_VIEWPORTHASNODEVICE = MakeDDHResult(774);
constexpr HRESULT D3DERR_NOCURRENTVIEWPORT = MakeDDHResult(775);

// ---- GUIDs ---------------------------------------------------------------------------------
inline constexpr GUID IID_IDirect3D = {0x3BBA0080, 0x2421, 0x11CF, {0xA3, 0x1A, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56}};
inline constexpr GUID IID_IDirect3D2 = {0x6AAE1EC1, 0x662A, 0x11D0, {0x88, 0x9D, 0x00, 0xAA, 0x00, 0xBB, 0xB7, 0x6A}};
inline constexpr GUID IID_IDirect3DDevice2 = {0x93281501, 0x8CF8, 0x11D0, {0x89, 0xAB, 0x00, 0xA0, 0xC9, 0x05, 0x41, 0x29}};
inline constexpr GUID IID_IDirect3DViewport2 = {0x93281500, 0x8CF8, 0x11D0, {0x89, 0xAB, 0x00, 0xA0, 0xC9, 0x05, 0x41, 0x29}};
inline constexpr GUID IID_IDirect3DTexture2 = {0x93281502, 0x8CF8, 0x11D0, {0x89, 0xAB, 0x00, 0xA0, 0xC9, 0x05, 0x41, 0x29}};
inline constexpr GUID IID_IDirect3DMaterial2 = {0x93281503, 0x8CF8, 0x11D0, {0x89, 0xAB, 0x00, 0xA0, 0xC9, 0x05, 0x41, 0x29}};
inline constexpr GUID IID_IDirect3DHALDevice = {0x84E63DE0, 0x46AA, 0x11CF, {0x81, 0x6F, 0x00, 0x00, 0xC0, 0x20, 0x15, 0x6E}};
inline constexpr GUID IID_IDirect3DRGBDevice = {0xA4665C60, 0x2673, 0x11CF, {0xA3, 0x1A, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56}};
inline constexpr GUID IID_IDirect3DMMXDevice = {0x881949A1, 0xD6F3, 0x11D0, {0x89, 0xAB, 0x00, 0xA0, 0xC9, 0x05, 0x41, 0x29}};
inline constexpr GUID IID_IDirect3DRampDevice = {0xF2086B20, 0x259F, 0x11CF, {0xA3, 0x1A, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56}};
// Our own: the GPU device over OpenGL.
inline constexpr GUID IID_IDirect3DKelvoGLDevice = {0x6B656C76, 0x6F67, 0x4C33, {0x83, 0x3C, 0x4F, 0x70, 0x65, 0x6E, 0x47, 0x4C}};

// ---- Enumerations --------------------------------------------------------------------------
enum D3DRENDERSTATETYPE : DWORD {
    D3DRENDERSTATE_TEXTUREHANDLE = 1,
    D3DRENDERSTATE_ANTIALIAS = 2,
    D3DRENDERSTATE_TEXTUREADDRESS = 3,
    D3DRENDERSTATE_TEXTUREPERSPECTIVE = 4,
    D3DRENDERSTATE_WRAPU = 5,
    D3DRENDERSTATE_WRAPV = 6,
    D3DRENDERSTATE_ZENABLE = 7,
    D3DRENDERSTATE_FILLMODE = 8,
    D3DRENDERSTATE_SHADEMODE = 9,
    D3DRENDERSTATE_LINEPATTERN = 10,
    D3DRENDERSTATE_MONOENABLE = 11,
    D3DRENDERSTATE_ROP2 = 12,
    D3DRENDERSTATE_PLANEMASK = 13,
    D3DRENDERSTATE_ZWRITEENABLE = 14,
    D3DRENDERSTATE_ALPHATESTENABLE = 15,
    D3DRENDERSTATE_LASTPIXEL = 16,
    D3DRENDERSTATE_TEXTUREMAG = 17,
    D3DRENDERSTATE_TEXTUREMIN = 18,
    D3DRENDERSTATE_SRCBLEND = 19,
    D3DRENDERSTATE_DESTBLEND = 20,
    D3DRENDERSTATE_TEXTUREMAPBLEND = 21,
    D3DRENDERSTATE_CULLMODE = 22,
    D3DRENDERSTATE_ZFUNC = 23,
    D3DRENDERSTATE_ALPHAREF = 24,
    D3DRENDERSTATE_ALPHAFUNC = 25,
    D3DRENDERSTATE_DITHERENABLE = 26,
    D3DRENDERSTATE_BLENDENABLE = 27,  // the older name of alpha-blend enable; both switch it
    D3DRENDERSTATE_FOGENABLE = 28,
    D3DRENDERSTATE_SPECULARENABLE = 29,
    D3DRENDERSTATE_ZVISIBLE = 30,
    D3DRENDERSTATE_SUBPIXEL = 31,
    D3DRENDERSTATE_SUBPIXELX = 32,
    D3DRENDERSTATE_STIPPLEDALPHA = 33,
    D3DRENDERSTATE_FOGCOLOR = 34,
    D3DRENDERSTATE_FOGTABLEMODE = 35,
    D3DRENDERSTATE_FOGTABLESTART = 36,
    D3DRENDERSTATE_FOGTABLEEND = 37,
    D3DRENDERSTATE_FOGTABLEDENSITY = 38,
    D3DRENDERSTATE_STIPPLEENABLE = 39,
    D3DRENDERSTATE_EDGEANTIALIAS = 40,
    D3DRENDERSTATE_COLORKEYENABLE = 41,
    D3DRENDERSTATE_ALPHABLENDENABLE = 42,
    D3DRENDERSTATE_BORDERCOLOR = 43,
    D3DRENDERSTATE_TEXTUREADDRESSU = 44,
    D3DRENDERSTATE_TEXTUREADDRESSV = 45,
    D3DRENDERSTATE_MIPMAPLODBIAS = 46,
    D3DRENDERSTATE_ZBIAS = 47,
    D3DRENDERSTATE_RANGEFOGENABLE = 48,
    D3DRENDERSTATE_ANISOTROPY = 49,
    D3DRENDERSTATE_FLUSHBATCH = 50,
    D3DRENDERSTATE_STIPPLEPATTERN00 = 64,  // ... 95: stored, not drawn
};
// States 1 to 127 are stored and read back; the device keeps this many.
constexpr DWORD D3D_RENDERSTATE_COUNT = 128;

enum D3DLIGHTSTATETYPE : DWORD {
    D3DLIGHTSTATE_MATERIAL = 1,
    D3DLIGHTSTATE_AMBIENT = 2,
    D3DLIGHTSTATE_COLORMODEL = 3,
    D3DLIGHTSTATE_FOGMODE = 4,
    D3DLIGHTSTATE_FOGSTART = 5,
    D3DLIGHTSTATE_FOGEND = 6,
    D3DLIGHTSTATE_FOGDENSITY = 7,
};
constexpr DWORD D3D_LIGHTSTATE_COUNT = 32;

enum D3DTRANSFORMSTATETYPE : DWORD {
    D3DTRANSFORMSTATE_WORLD = 1,
    D3DTRANSFORMSTATE_VIEW = 2,
    D3DTRANSFORMSTATE_PROJECTION = 3,
};

enum D3DPRIMITIVETYPE : DWORD {
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};

enum D3DVERTEXTYPE : DWORD {
    D3DVT_VERTEX = 1,
    D3DVT_LVERTEX = 2,
    D3DVT_TLVERTEX = 3,
};

enum D3DFILLMODE : DWORD { D3DFILL_POINT = 1, D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3 };
enum D3DSHADEMODE : DWORD { D3DSHADE_FLAT = 1, D3DSHADE_GOURAUD = 2, D3DSHADE_PHONG = 3 };
enum D3DCULL : DWORD { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
enum D3DCMPFUNC : DWORD {
    D3DCMP_NEVER = 1,
    D3DCMP_LESS = 2,
    D3DCMP_EQUAL = 3,
    D3DCMP_LESSEQUAL = 4,
    D3DCMP_GREATER = 5,
    D3DCMP_NOTEQUAL = 6,
    D3DCMP_GREATEREQUAL = 7,
    D3DCMP_ALWAYS = 8,
};
enum D3DBLEND : DWORD {
    D3DBLEND_ZERO = 1,
    D3DBLEND_ONE = 2,
    D3DBLEND_SRCCOLOR = 3,
    D3DBLEND_INVSRCCOLOR = 4,
    D3DBLEND_SRCALPHA = 5,
    D3DBLEND_INVSRCALPHA = 6,
    D3DBLEND_DESTALPHA = 7,
    D3DBLEND_INVDESTALPHA = 8,
    D3DBLEND_DESTCOLOR = 9,
    D3DBLEND_INVDESTCOLOR = 10,
    D3DBLEND_SRCALPHASAT = 11,
    D3DBLEND_BOTHSRCALPHA = 12,     // source factor As, destination factor 1 - As
    D3DBLEND_BOTHINVSRCALPHA = 13,  // source factor 1 - As, destination factor As
};
enum D3DTEXTUREBLEND : DWORD {
    D3DTBLEND_DECAL = 1,
    D3DTBLEND_MODULATE = 2,
    D3DTBLEND_DECALALPHA = 3,
    D3DTBLEND_MODULATEALPHA = 4,
    D3DTBLEND_DECALMASK = 5,
    D3DTBLEND_MODULATEMASK = 6,
    D3DTBLEND_COPY = 7,
};
enum D3DTEXTUREFILTER : DWORD {
    D3DFILTER_NEAREST = 1,
    D3DFILTER_LINEAR = 2,
    D3DFILTER_MIPNEAREST = 3,
    D3DFILTER_MIPLINEAR = 4,
    D3DFILTER_LINEARMIPNEAREST = 5,
    D3DFILTER_LINEARMIPLINEAR = 6,
};
enum D3DTEXTUREADDRESS : DWORD {
    D3DTADDRESS_WRAP = 1,
    D3DTADDRESS_MIRROR = 2,
    D3DTADDRESS_CLAMP = 3,
    D3DTADDRESS_BORDER = 4,
};
enum D3DANTIALIASMODE : DWORD {
    D3DANTIALIAS_NONE = 0,
    D3DANTIALIAS_SORTDEPENDENT = 1,
    D3DANTIALIAS_SORTINDEPENDENT = 2,
};
enum D3DFOGMODE : DWORD { D3DFOG_NONE = 0, D3DFOG_EXP = 1, D3DFOG_EXP2 = 2, D3DFOG_LINEAR = 3 };
enum D3DCOLORMODEL : DWORD { D3DCOLOR_MONO = 1, D3DCOLOR_RGB = 2 };
enum D3DLIGHTTYPE : DWORD {
    D3DLIGHT_POINT = 1,
    D3DLIGHT_SPOT = 2,
    D3DLIGHT_DIRECTIONAL = 3,
    D3DLIGHT_PARALLELPOINT = 4,
};

// Viewport Clear flags.
constexpr DWORD D3DCLEAR_TARGET = 0x00000001;
constexpr DWORD D3DCLEAR_ZBUFFER = 0x00000002;

// DrawPrimitive flags.
constexpr DWORD D3DDP_WAIT = 0x00000001;
constexpr DWORD D3DDP_OUTOFORDER = 0x00000002;
constexpr DWORD D3DDP_DONOTCLIP = 0x00000004;
constexpr DWORD D3DDP_DONOTUPDATEEXTENTS = 0x00000008;
constexpr DWORD D3DDP_DONOTLIGHT = 0x00000010;

// Enumeration callbacks answer these.
constexpr HRESULT D3DENUMRET_CANCEL = 0;
constexpr HRESULT D3DENUMRET_OK = 1;

// ---- Capability bits -----------------------------------------------------------------------
constexpr DWORD D3DDD_COLORMODEL = 0x00000001;
constexpr DWORD D3DDD_DEVCAPS = 0x00000002;
constexpr DWORD D3DDD_TRANSFORMCAPS = 0x00000004;
constexpr DWORD D3DDD_LIGHTINGCAPS = 0x00000008;
constexpr DWORD D3DDD_BCLIPPING = 0x00000010;
constexpr DWORD D3DDD_LINECAPS = 0x00000020;
constexpr DWORD D3DDD_TRICAPS = 0x00000040;
constexpr DWORD D3DDD_DEVICERENDERBITDEPTH = 0x00000080;
constexpr DWORD D3DDD_DEVICEZBUFFERBITDEPTH = 0x00000100;
constexpr DWORD D3DDD_MAXBUFFERSIZE = 0x00000200;
constexpr DWORD D3DDD_MAXVERTEXCOUNT = 0x00000400;

constexpr DWORD D3DDEVCAPS_FLOATTLVERTEX = 0x00000001;
constexpr DWORD D3DDEVCAPS_EXECUTESYSTEMMEMORY = 0x00000010;
constexpr DWORD D3DDEVCAPS_TLVERTEXSYSTEMMEMORY = 0x00000040;
constexpr DWORD D3DDEVCAPS_TEXTURESYSTEMMEMORY = 0x00000100;
constexpr DWORD D3DDEVCAPS_TEXTUREVIDEOMEMORY = 0x00000200;
constexpr DWORD D3DDEVCAPS_DRAWPRIMTLVERTEX = 0x00000400;
constexpr DWORD D3DDEVCAPS_CANRENDERAFTERFLIP = 0x00000800;

constexpr DWORD D3DTRANSFORMCAPS_CLIP = 0x00000001;
constexpr DWORD D3DLIGHTINGMODEL_RGB = 0x00000001;
constexpr DWORD D3DLIGHTINGMODEL_MONO = 0x00000002;
constexpr DWORD D3DLIGHTCAPS_POINT = 0x00000001;
constexpr DWORD D3DLIGHTCAPS_SPOT = 0x00000002;
constexpr DWORD D3DLIGHTCAPS_DIRECTIONAL = 0x00000004;
constexpr DWORD D3DLIGHTCAPS_PARALLELPOINT = 0x00000008;

constexpr DWORD D3DPMISCCAPS_MASKZ = 0x00000002;
constexpr DWORD D3DPMISCCAPS_CULLNONE = 0x00000010;
constexpr DWORD D3DPMISCCAPS_CULLCW = 0x00000020;
constexpr DWORD D3DPMISCCAPS_CULLCCW = 0x00000040;

constexpr DWORD D3DPRASTERCAPS_DITHER = 0x00000001;
constexpr DWORD D3DPRASTERCAPS_ZTEST = 0x00000010;
constexpr DWORD D3DPRASTERCAPS_SUBPIXEL = 0x00000020;
constexpr DWORD D3DPRASTERCAPS_FOGVERTEX = 0x00000080;
constexpr DWORD D3DPRASTERCAPS_FOGTABLE = 0x00000100;
constexpr DWORD D3DPRASTERCAPS_MIPMAPLODBIAS = 0x00002000;
constexpr DWORD D3DPRASTERCAPS_ZBIAS = 0x00004000;

constexpr DWORD D3DPCMPCAPS_NEVER = 0x00000001;
constexpr DWORD D3DPCMPCAPS_LESS = 0x00000002;
constexpr DWORD D3DPCMPCAPS_EQUAL = 0x00000004;
constexpr DWORD D3DPCMPCAPS_LESSEQUAL = 0x00000008;
constexpr DWORD D3DPCMPCAPS_GREATER = 0x00000010;
constexpr DWORD D3DPCMPCAPS_NOTEQUAL = 0x00000020;
constexpr DWORD D3DPCMPCAPS_GREATEREQUAL = 0x00000040;
constexpr DWORD D3DPCMPCAPS_ALWAYS = 0x00000080;

constexpr DWORD D3DPBLENDCAPS_ZERO = 0x00000001;
constexpr DWORD D3DPBLENDCAPS_ONE = 0x00000002;
constexpr DWORD D3DPBLENDCAPS_SRCCOLOR = 0x00000004;
constexpr DWORD D3DPBLENDCAPS_INVSRCCOLOR = 0x00000008;
constexpr DWORD D3DPBLENDCAPS_SRCALPHA = 0x00000010;
constexpr DWORD D3DPBLENDCAPS_INVSRCALPHA = 0x00000020;
constexpr DWORD D3DPBLENDCAPS_DESTALPHA = 0x00000040;
constexpr DWORD D3DPBLENDCAPS_INVDESTALPHA = 0x00000080;
constexpr DWORD D3DPBLENDCAPS_DESTCOLOR = 0x00000100;
constexpr DWORD D3DPBLENDCAPS_INVDESTCOLOR = 0x00000200;
constexpr DWORD D3DPBLENDCAPS_SRCALPHASAT = 0x00000400;
constexpr DWORD D3DPBLENDCAPS_BOTHSRCALPHA = 0x00000800;
constexpr DWORD D3DPBLENDCAPS_BOTHINVSRCALPHA = 0x00001000;

constexpr DWORD D3DPSHADECAPS_COLORFLATRGB = 0x00000002;
constexpr DWORD D3DPSHADECAPS_COLORGOURAUDRGB = 0x00000008;
constexpr DWORD D3DPSHADECAPS_SPECULARFLATRGB = 0x00000080;
constexpr DWORD D3DPSHADECAPS_SPECULARGOURAUDRGB = 0x00000200;
constexpr DWORD D3DPSHADECAPS_ALPHAFLATBLEND = 0x00001000;
constexpr DWORD D3DPSHADECAPS_ALPHAGOURAUDBLEND = 0x00004000;
constexpr DWORD D3DPSHADECAPS_FOGFLAT = 0x00040000;
constexpr DWORD D3DPSHADECAPS_FOGGOURAUD = 0x00080000;

constexpr DWORD D3DPTEXTURECAPS_PERSPECTIVE = 0x00000001;
constexpr DWORD D3DPTEXTURECAPS_POW2 = 0x00000002;
constexpr DWORD D3DPTEXTURECAPS_ALPHA = 0x00000004;
constexpr DWORD D3DPTEXTURECAPS_TRANSPARENCY = 0x00000008;
constexpr DWORD D3DPTEXTURECAPS_BORDER = 0x00000010;
constexpr DWORD D3DPTEXTURECAPS_SQUAREONLY = 0x00000020;

constexpr DWORD D3DPTFILTERCAPS_NEAREST = 0x00000001;
constexpr DWORD D3DPTFILTERCAPS_LINEAR = 0x00000002;
constexpr DWORD D3DPTFILTERCAPS_MIPNEAREST = 0x00000004;
constexpr DWORD D3DPTFILTERCAPS_MIPLINEAR = 0x00000008;
constexpr DWORD D3DPTFILTERCAPS_LINEARMIPNEAREST = 0x00000010;
constexpr DWORD D3DPTFILTERCAPS_LINEARMIPLINEAR = 0x00000020;

constexpr DWORD D3DPTBLENDCAPS_DECAL = 0x00000001;
constexpr DWORD D3DPTBLENDCAPS_MODULATE = 0x00000002;
constexpr DWORD D3DPTBLENDCAPS_DECALALPHA = 0x00000004;
constexpr DWORD D3DPTBLENDCAPS_MODULATEALPHA = 0x00000008;
constexpr DWORD D3DPTBLENDCAPS_DECALMASK = 0x00000010;
constexpr DWORD D3DPTBLENDCAPS_MODULATEMASK = 0x00000020;
constexpr DWORD D3DPTBLENDCAPS_COPY = 0x00000040;

constexpr DWORD D3DPTADDRESSCAPS_WRAP = 0x00000001;
constexpr DWORD D3DPTADDRESSCAPS_MIRROR = 0x00000002;
constexpr DWORD D3DPTADDRESSCAPS_CLAMP = 0x00000004;
constexpr DWORD D3DPTADDRESSCAPS_BORDER = 0x00000008;
constexpr DWORD D3DPTADDRESSCAPS_INDEPENDENTUV = 0x00000010;

// ---- Records -------------------------------------------------------------------------------
struct D3DCOLORVALUE {
    float r, g, b, a;
};

struct D3DVERTEX {
    D3DVALUE x, y, z;
    D3DVALUE nx, ny, nz;
    D3DVALUE tu, tv;
};
struct D3DLVERTEX {
    D3DVALUE x, y, z;
    DWORD dwReserved;
    D3DCOLOR color;
    D3DCOLOR specular;  // its alpha is not used (fog is computed)
    D3DVALUE tu, tv;
};
// Screen space: sx, sy in pixels (y down), sz in 0..1, rhw = 1 / w; the alpha of specular
// carries the fog factor (255 = no fog).
struct D3DTLVERTEX {
    D3DVALUE sx, sy, sz, rhw;
    D3DCOLOR color;
    D3DCOLOR specular;
    D3DVALUE tu, tv;
};
static_assert(sizeof(D3DVERTEX) == 32 && sizeof(D3DLVERTEX) == 32 && sizeof(D3DTLVERTEX) == 32,
              "vertices are 32 bytes");

struct D3DMATERIAL {
    DWORD dwSize;
    D3DCOLORVALUE diffuse;
    D3DCOLORVALUE ambient;
    D3DCOLORVALUE specular;
    D3DCOLORVALUE emissive;
    D3DVALUE power;
    D3DTEXTUREHANDLE hTexture;
    DWORD dwRampSize;
};
static_assert(sizeof(D3DMATERIAL) == 80, "D3DMATERIAL is 80 bytes");

struct D3DLIGHT {
    DWORD dwSize;
    D3DLIGHTTYPE dltType;
    D3DCOLORVALUE dcvColor;
    D3DVECTOR dvPosition;
    D3DVECTOR dvDirection;
    D3DVALUE dvRange;
    D3DVALUE dvFalloff;
    D3DVALUE dvAttenuation0;
    D3DVALUE dvAttenuation1;
    D3DVALUE dvAttenuation2;
    D3DVALUE dvTheta;
    D3DVALUE dvPhi;
};
static_assert(sizeof(D3DLIGHT) == 76, "D3DLIGHT is 76 bytes");

struct D3DRECT {
    LONG x1, y1, x2, y2;
};

struct D3DVIEWPORT2 {
    DWORD dwSize;
    DWORD dwX;
    DWORD dwY;
    DWORD dwWidth;
    DWORD dwHeight;
    D3DVALUE dvClipX;       // left edge of the clip volume
    D3DVALUE dvClipY;       // top edge
    D3DVALUE dvClipWidth;
    D3DVALUE dvClipHeight;
    D3DVALUE dvMinZ;
    D3DVALUE dvMaxZ;
};
static_assert(sizeof(D3DVIEWPORT2) == 44, "D3DVIEWPORT2 is 44 bytes");

struct D3DTRANSFORMCAPS {
    DWORD dwSize;
    DWORD dwCaps;
};
struct D3DLIGHTINGCAPS {
    DWORD dwSize;
    DWORD dwCaps;
    DWORD dwLightingModel;
    DWORD dwNumLights;
};
struct D3DPRIMCAPS {
    DWORD dwSize;
    DWORD dwMiscCaps;
    DWORD dwRasterCaps;
    DWORD dwZCmpCaps;
    DWORD dwSrcBlendCaps;
    DWORD dwDestBlendCaps;
    DWORD dwAlphaCmpCaps;
    DWORD dwShadeCaps;
    DWORD dwTextureCaps;
    DWORD dwTextureFilterCaps;
    DWORD dwTextureBlendCaps;
    DWORD dwTextureAddressCaps;
    DWORD dwStippleWidth;
    DWORD dwStippleHeight;
};
static_assert(sizeof(D3DPRIMCAPS) == 56, "D3DPRIMCAPS is 56 bytes");

// The full record with the later fields (252 bytes), so device lists keep their 1032-byte
// entries; GetCaps and EnumDevices fill at most dwSize bytes of it.
struct D3DDEVICEDESC {
    DWORD dwSize;
    DWORD dwFlags;
    D3DCOLORMODEL dcmColorModel;  // 0 in the description of what a device does not have
    DWORD dwDevCaps;
    D3DTRANSFORMCAPS dtcTransformCaps;
    BOOL bClipping;
    D3DLIGHTINGCAPS dlcLightingCaps;
    D3DPRIMCAPS dpcLineCaps;
    D3DPRIMCAPS dpcTriCaps;
    DWORD dwDeviceRenderBitDepth;
    DWORD dwDeviceZBufferBitDepth;
    DWORD dwMaxBufferSize;
    DWORD dwMaxVertexCount;
    DWORD dwMinTextureWidth, dwMinTextureHeight;
    DWORD dwMaxTextureWidth, dwMaxTextureHeight;
    DWORD dwMinStippleWidth, dwMaxStippleWidth;
    DWORD dwMinStippleHeight, dwMaxStippleHeight;
    DWORD dwMaxTextureRepeat;
    DWORD dwMaxTextureAspectRatio;
    DWORD dwMaxAnisotropy;
    D3DVALUE dvGuardBandLeft, dvGuardBandTop, dvGuardBandRight, dvGuardBandBottom;
    D3DVALUE dvExtentsAdjust;
    DWORD dwStencilCaps;
    DWORD dwFVFCaps;
    DWORD dwTextureOpCaps;
    WORD wMaxTextureBlendStages;
    WORD wMaxSimultaneousTextures;
};
static_assert(sizeof(D3DDEVICEDESC) == 252, "D3DDEVICEDESC is 252 bytes");
static_assert(offsetof(D3DDEVICEDESC, dpcTriCaps) == 100, "D3DDEVICEDESC layout");
static_assert(offsetof(D3DDEVICEDESC, dwMinTextureWidth) == 172, "D3DDEVICEDESC layout");
// The size of the record without the fields after the stipple sizes.
constexpr DWORD D3DDEVICEDESC_SIZE5 = 204;

// ---- Callbacks -----------------------------------------------------------------------------
typedef HRESULT (*LPD3DENUMDEVICESCALLBACK)(GUID* guid, char* description, char* name,
                                           D3DDEVICEDESC* hardware, D3DDEVICEDESC* software,
                                           LPVOID context);
typedef HRESULT (*LPD3DENUMTEXTUREFORMATSCALLBACK)(DDSURFACEDESC* format, LPVOID context);

// ---- Interfaces ----------------------------------------------------------------------------
struct IDirect3DDevice2;
struct IDirect3DViewport2;
struct IDirect3DMaterial2;
struct IDirect3DTexture2;
struct D3DObjectState;
struct D3DDeviceState;

// Reached through IDirectDraw2::QueryInterface (IID_IDirect3D2).
struct IDirect3D2 {
    HRESULT QueryInterface(REFIID iid, LPVOID* out);
    ULONG AddRef();
    ULONG Release();
    // The hardware device first, then the software one.
    HRESULT EnumDevices(LPD3DENUMDEVICESCALLBACK callback, LPVOID context);
    HRESULT CreateMaterial(IDirect3DMaterial2** out, IUnknown* outer);
    HRESULT CreateViewport(IDirect3DViewport2** out, IUnknown* outer);
    // target must be a DDSCAPS_3DDEVICE surface of 8, 16, 24 or 32 bits; its z-buffer is the
    // surface attached to it at the time of each draw (none: no depth test).
    HRESULT CreateDevice(REFCLSID deviceGuid, IDirectDrawSurface* target, IDirect3DDevice2** out);

    ULONG refCount;
    IDirectDraw2* directDraw;
};

struct IDirect3DDevice2 {
    HRESULT QueryInterface(REFIID iid, LPVOID* out);
    ULONG AddRef();
    ULONG Release();
    HRESULT GetCaps(D3DDEVICEDESC* hardware, D3DDEVICEDESC* software);
    // 16-bit 5-6-5, 1-5-5-5, 4-4-4-4; 32-bit 8-8-8-8, x-8-8-8; 8-bit 3-3-2, in this order.
    HRESULT EnumTextureFormats(LPD3DENUMTEXTUREFORMATSCALLBACK callback, LPVOID context);
    HRESULT AddViewport(IDirect3DViewport2* viewport);
    HRESULT DeleteViewport(IDirect3DViewport2* viewport);
    HRESULT SetCurrentViewport(IDirect3DViewport2* viewport);
    // AddRef'd; D3DERR_NOCURRENTVIEWPORT when none is set.
    HRESULT GetCurrentViewport(IDirect3DViewport2** out);
    HRESULT GetDirect3D(IDirect3D2** out);
    HRESULT GetRenderTarget(IDirectDrawSurface** out);
    HRESULT BeginScene();
    HRESULT EndScene();
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value);
    HRESULT SetLightState(D3DLIGHTSTATETYPE state, DWORD value);
    HRESULT GetLightState(D3DLIGHTSTATETYPE state, DWORD* value);
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix);
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix);
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix);
    // Up to 65535 vertices per call; outside BeginScene/EndScene D3DERR_SCENE_NOT_IN_SCENE.
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, LPVOID vertices, DWORD count,
                          DWORD flags);
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, LPVOID vertices,
                                 DWORD vertexCount, WORD* indices, DWORD indexCount, DWORD flags);

    D3DDeviceState* state;
};

struct IDirect3DViewport2 {
    HRESULT QueryInterface(REFIID iid, LPVOID* out);
    ULONG AddRef();
    ULONG Release();
    HRESULT SetViewport2(D3DVIEWPORT2* data);
    HRESULT GetViewport2(D3DVIEWPORT2* data);
    // The background material: its diffuse colour, or its texture stretched over the viewport.
    HRESULT SetBackground(D3DMATERIALHANDLE material);
    HRESULT GetBackground(D3DMATERIALHANDLE* material, BOOL* valid);
    // Rectangles in pixels with both corners inside (x1, y1) .. (x2, y2), cut to the viewport.
    HRESULT Clear(DWORD count, D3DRECT* rects, DWORD flags);

    D3DObjectState* state;
};

struct IDirect3DMaterial2 {
    HRESULT QueryInterface(REFIID iid, LPVOID* out);
    ULONG AddRef();
    ULONG Release();
    HRESULT SetMaterial(D3DMATERIAL* material);
    HRESULT GetMaterial(D3DMATERIAL* material);
    HRESULT GetHandle(IDirect3DDevice2* device, D3DMATERIALHANDLE* handle);

    D3DObjectState* state;
};

// Reached through IDirectDrawSurface::QueryInterface of a texture surface; it shares the
// surface's reference count.
struct IDirect3DTexture2 {
    HRESULT QueryInterface(REFIID iid, LPVOID* out);
    ULONG AddRef();
    ULONG Release();
    HRESULT GetHandle(IDirect3DDevice2* device, D3DTEXTUREHANDLE* handle);
    // Copies source's pixels (and its mip levels, level for level) into this texture; formats and
    // sizes must match.
    HRESULT Load(IDirect3DTexture2* source);
    HRESULT PaletteChanged(DWORD start, DWORD count);

    IDirectDrawSurface* surface;
};

// For DirectDraw's QueryInterface: the Direct3D object of a DirectDraw object and the texture
// interface of a texture surface. E_NOINTERFACE when they cannot be had.
HRESULT D3DCreateForDirectDraw(IDirectDraw2* directDraw, LPVOID* out);
HRESULT D3DTextureForSurface(IDirectDrawSurface* surface, LPVOID* out);

// The number of rasterizer threads: KELVO_THREADS when set (1 to 64), else one per core.
// D3DSetThreadCount changes it for devices made afterwards (0 restores the default).
int D3DThreadCount();
void D3DSetThreadCount(int threads);
// Gives every existing device this many rasterizer threads (0: the default), for the benchmarks.
void D3DSetDeviceThreads(int threads);

// Records the next scene (BeginScene to EndScene) of the device that begins one as a file of its
// draw calls, states, textures and materials at path, for bench_replay; false when a recording is
// already pending or under way. The file appears whole at the end of the scene, or not at all.
bool D3DRecordNextFrame(const char* path);

// What the devices did since the last read, for the benchmarks: triangles the draw calls asked
// for, those culled (back faces, outside the clip volume, covering no pixel centre) and those
// drawn; wall time in the geometry stage and in the rasterizer, on the thread that draws (the
// workers' share of the rasterizer's time is inside its wall time). With D3DCountFragments(true)
// every flush is drawn by the plain reference walk on the calling thread, which also counts the
// fragments shaded (reaching the pixel stage) and written (passing the depth and alpha tests);
// the pictures are the same either way. D3DReadStatistics zeroes what it read.
struct D3DStatistics {
    uint64_t trianglesSubmitted, trianglesCulled, trianglesDrawn;
    uint64_t fragmentsShaded, fragmentsWritten;
    double geometryMs, rasterMs;
};
void D3DReadStatistics(D3DStatistics* out);
void D3DCountFragments(bool on);

// Whether EnumDevices lists the GPU device: D3D_GPU_AUTO lists it first where a display gives an
// OpenGL 3.3 core context on a real GPU, and not at all where its renderer draws on the processor
// or there is no display or context; D3D_GPU_OFF never; D3D_GPU_FIRST always, first.
// KELVO_DEVICE=gl (first) or software (never) overrides the choice.
enum D3DGpuChoice { D3D_GPU_AUTO, D3D_GPU_OFF, D3D_GPU_FIRST };
void D3DSetGpuChoice(D3DGpuChoice choice);
// Whether an off-screen context for the GPU device can be had here, and its renderer's name
// (with its version); false with the reason otherwise.
bool D3DProbeGpuOffscreen(char* renderer, size_t size, char* why, size_t whySize);

// For the callers' tests: the devices refuse what a driver may refuse. CreateDevice of the device
// type refusedDevice fails (null: none), and SetRenderState of refusedState fails on every device
// (0: none). Both hold until set again.
void D3DSetRefusals(const GUID* refusedDevice, D3DRENDERSTATETYPE refusedState);
