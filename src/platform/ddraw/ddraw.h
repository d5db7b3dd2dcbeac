// DirectDraw stand-in: surfaces in memory with a pixel format, flip chains, attached surfaces
// (back buffer, z-buffer, mip levels), palettes, clippers and the lost-surface state. Numbers
// are the documented DirectX 5 ones; the records keep the documented field order. Where a
// pointer makes a record larger on 64-bit (DDSURFACEDESC is 108 bytes on 32-bit, 120 here),
// dwSize must be sizeof the record; the 32-bit size of DDSURFACEDESC is accepted as well.
//
// Interfaces are plain structs with non-virtual methods, reference counted with AddRef and
// Release, made by DirectDrawCreate and the Create... methods. Everything runs on the calling
// thread; a surface may be locked from another thread while its owner holds the frame lock.
//
// Presenting: Flip of a primary flip chain and Blt into a primary surface do not draw anything
// themselves; they call the present hook (DDSetPresentHook) with the surface whose pixels must
// reach the screen. Without a hook both succeed and show nothing (headless use).
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

typedef uint32_t ULONG;
typedef void* HANDLE;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;
struct IUnknown;

// ---- Return codes --------------------------------------------------------------------------
constexpr HRESULT MakeDDHResult(uint32_t code) { return static_cast<HRESULT>(0x88760000u | code); }

constexpr HRESULT DD_OK = 0;
constexpr HRESULT DDERR_GENERIC = E_FAIL;
constexpr HRESULT DDERR_INVALIDPARAMS = E_INVALIDARG;
constexpr HRESULT DDERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DDERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001u);  // E_NOTIMPL
constexpr HRESULT DDERR_ALREADYINITIALIZED = MakeDDHResult(5);
constexpr HRESULT DDERR_CANNOTATTACHSURFACE = MakeDDHResult(10);
constexpr HRESULT DDERR_CANNOTDETACHSURFACE = MakeDDHResult(20);
constexpr HRESULT DDERR_CURRENTLYNOTAVAIL = MakeDDHResult(40);
constexpr HRESULT DDERR_INCOMPATIBLEPRIMARY = MakeDDHResult(95);
constexpr HRESULT DDERR_INVALIDCAPS = MakeDDHResult(100);
constexpr HRESULT DDERR_INVALIDMODE = MakeDDHResult(120);
constexpr HRESULT DDERR_INVALIDOBJECT = MakeDDHResult(130);
constexpr HRESULT DDERR_INVALIDPIXELFORMAT = MakeDDHResult(145);
constexpr HRESULT DDERR_INVALIDRECT = MakeDDHResult(150);
constexpr HRESULT DDERR_LOCKEDSURFACES = MakeDDHResult(160);
constexpr HRESULT DDERR_NOCOOPERATIVELEVELSET = MakeDDHResult(212);
constexpr HRESULT DDERR_NOCOLORKEY = MakeDDHResult(215);
constexpr HRESULT DDERR_NOEXCLUSIVEMODE = MakeDDHResult(225);
constexpr HRESULT DDERR_NOTFOUND = MakeDDHResult(255);
constexpr HRESULT DDERR_NOZBUFFERHW = MakeDDHResult(340);
constexpr HRESULT DDERR_OUTOFCAPS = MakeDDHResult(360);
constexpr HRESULT DDERR_OUTOFVIDEOMEMORY = MakeDDHResult(380);
constexpr HRESULT DDERR_SURFACEALREADYATTACHED = MakeDDHResult(410);
constexpr HRESULT DDERR_SURFACEBUSY = MakeDDHResult(430);
constexpr HRESULT DDERR_CANTLOCKSURFACE = MakeDDHResult(435);
constexpr HRESULT DDERR_SURFACELOST = MakeDDHResult(450);
constexpr HRESULT DDERR_SURFACENOTATTACHED = MakeDDHResult(460);
constexpr HRESULT DDERR_TOOBIGHEIGHT = MakeDDHResult(470);
constexpr HRESULT DDERR_TOOBIGSIZE = MakeDDHResult(480);
constexpr HRESULT DDERR_TOOBIGWIDTH = MakeDDHResult(490);
constexpr HRESULT DDERR_UNSUPPORTEDFORMAT = MakeDDHResult(510);
constexpr HRESULT DDERR_WASSTILLDRAWING = MakeDDHResult(540);
constexpr HRESULT DDERR_INVALIDDIRECTDRAWGUID = MakeDDHResult(561);
constexpr HRESULT DDERR_PRIMARYSURFACEALREADYEXISTS = MakeDDHResult(564);
constexpr HRESULT DDERR_NOPALETTEATTACHED = MakeDDHResult(572);
constexpr HRESULT DDERR_NOTFLIPPABLE = MakeDDHResult(582);
constexpr HRESULT DDERR_NOTLOCKED = MakeDDHResult(584);
constexpr HRESULT DDERR_NOTPALETTIZED = MakeDDHResult(589);
constexpr HRESULT DDERR_UNSUPPORTEDMODE = MakeDDHResult(590);
constexpr HRESULT DDERR_INVALIDSURFACETYPE = MakeDDHResult(592);

// ---- Interface and driver GUIDs ------------------------------------------------------------
inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IDirectDraw = {0x6C14DB80, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr GUID IID_IDirectDraw2 = {0xB3A6F3E0, 0x2B43, 0x11CF, {0xA2, 0xDE, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56}};
inline constexpr GUID IID_IDirectDrawSurface = {0x6C14DB81, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr GUID IID_IDirectDrawSurface2 = {0x57805885, 0x6EEC, 0x11CF, {0x94, 0x41, 0xA8, 0x23, 0x03, 0xC1, 0x0E, 0x27}};
inline constexpr GUID IID_IDirectDrawSurface3 = {0xDA044E00, 0x69B2, 0x11D0, {0xA1, 0xD5, 0x00, 0xAA, 0x00, 0xB8, 0xDF, 0xBB}};
inline constexpr GUID IID_IDirectDrawPalette = {0x6C14DB84, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr GUID IID_IDirectDrawClipper = {0x6C14DB85, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};

// ---- Flags ---------------------------------------------------------------------------------
// Surface description fields present (DDSURFACEDESC.dwFlags).
constexpr DWORD DDSD_CAPS = 0x00000001;
constexpr DWORD DDSD_HEIGHT = 0x00000002;
constexpr DWORD DDSD_WIDTH = 0x00000004;
constexpr DWORD DDSD_PITCH = 0x00000008;
constexpr DWORD DDSD_BACKBUFFERCOUNT = 0x00000020;
constexpr DWORD DDSD_ZBUFFERBITDEPTH = 0x00000040;
constexpr DWORD DDSD_ALPHABITDEPTH = 0x00000080;
constexpr DWORD DDSD_LPSURFACE = 0x00000800;
constexpr DWORD DDSD_PIXELFORMAT = 0x00001000;
constexpr DWORD DDSD_CKDESTOVERLAY = 0x00002000;
constexpr DWORD DDSD_CKDESTBLT = 0x00004000;
constexpr DWORD DDSD_CKSRCOVERLAY = 0x00008000;
constexpr DWORD DDSD_CKSRCBLT = 0x00010000;
constexpr DWORD DDSD_MIPMAPCOUNT = 0x00020000;
constexpr DWORD DDSD_REFRESHRATE = 0x00040000;
constexpr DWORD DDSD_LINEARSIZE = 0x00080000;
constexpr DWORD DDSD_ALL = 0x000FF9EE;

// Surface capabilities (DDSCAPS.dwCaps).
constexpr DWORD DDSCAPS_ALPHA = 0x00000002;
constexpr DWORD DDSCAPS_BACKBUFFER = 0x00000004;
constexpr DWORD DDSCAPS_COMPLEX = 0x00000008;
constexpr DWORD DDSCAPS_FLIP = 0x00000010;
constexpr DWORD DDSCAPS_FRONTBUFFER = 0x00000020;
constexpr DWORD DDSCAPS_OFFSCREENPLAIN = 0x00000040;
constexpr DWORD DDSCAPS_OVERLAY = 0x00000080;
constexpr DWORD DDSCAPS_PALETTE = 0x00000100;
constexpr DWORD DDSCAPS_PRIMARYSURFACE = 0x00000200;
constexpr DWORD DDSCAPS_SYSTEMMEMORY = 0x00000800;
constexpr DWORD DDSCAPS_TEXTURE = 0x00001000;
constexpr DWORD DDSCAPS_3DDEVICE = 0x00002000;
constexpr DWORD DDSCAPS_VIDEOMEMORY = 0x00004000;
constexpr DWORD DDSCAPS_VISIBLE = 0x00008000;
constexpr DWORD DDSCAPS_WRITEONLY = 0x00010000;
constexpr DWORD DDSCAPS_ZBUFFER = 0x00020000;
constexpr DWORD DDSCAPS_OWNDC = 0x00040000;
constexpr DWORD DDSCAPS_MODEX = 0x00200000;
constexpr DWORD DDSCAPS_MIPMAP = 0x00400000;
constexpr DWORD DDSCAPS_ALLOCONLOAD = 0x04000000;
constexpr DWORD DDSCAPS_LOCALVIDMEM = 0x10000000;
constexpr DWORD DDSCAPS_NONLOCALVIDMEM = 0x20000000;

// Pixel format flags (DDPIXELFORMAT.dwFlags).
constexpr DWORD DDPF_ALPHAPIXELS = 0x00000001;
constexpr DWORD DDPF_ALPHA = 0x00000002;
constexpr DWORD DDPF_FOURCC = 0x00000004;
constexpr DWORD DDPF_PALETTEINDEXED4 = 0x00000008;
constexpr DWORD DDPF_PALETTEINDEXEDTO8 = 0x00000010;
constexpr DWORD DDPF_PALETTEINDEXED8 = 0x00000020;
constexpr DWORD DDPF_RGB = 0x00000040;
constexpr DWORD DDPF_ZBUFFER = 0x00000400;
constexpr DWORD DDPF_PALETTEINDEXED1 = 0x00000800;
constexpr DWORD DDPF_PALETTEINDEXED2 = 0x00001000;

// Lock flags.
constexpr DWORD DDLOCK_SURFACEMEMORYPTR = 0x00000000;
constexpr DWORD DDLOCK_WAIT = 0x00000001;
constexpr DWORD DDLOCK_EVENT = 0x00000002;
constexpr DWORD DDLOCK_READONLY = 0x00000010;
constexpr DWORD DDLOCK_WRITEONLY = 0x00000020;
constexpr DWORD DDLOCK_NOSYSLOCK = 0x00000800;

// Blt flags.
constexpr DWORD DDBLT_ASYNC = 0x00000200;
constexpr DWORD DDBLT_COLORFILL = 0x00000400;
constexpr DWORD DDBLT_DDFX = 0x00000800;
constexpr DWORD DDBLT_KEYDEST = 0x00002000;
constexpr DWORD DDBLT_KEYSRC = 0x00008000;
constexpr DWORD DDBLT_ROP = 0x00020000;
constexpr DWORD DDBLT_WAIT = 0x01000000;
constexpr DWORD DDBLT_DEPTHFILL = 0x02000000;

// Flip flags.
constexpr DWORD DDFLIP_WAIT = 0x00000001;
constexpr DWORD DDFLIP_EVEN = 0x00000002;
constexpr DWORD DDFLIP_ODD = 0x00000004;

// Cooperative levels.
constexpr DWORD DDSCL_FULLSCREEN = 0x00000001;
constexpr DWORD DDSCL_ALLOWREBOOT = 0x00000002;
constexpr DWORD DDSCL_NOWINDOWCHANGES = 0x00000004;
constexpr DWORD DDSCL_NORMAL = 0x00000008;
constexpr DWORD DDSCL_EXCLUSIVE = 0x00000010;
constexpr DWORD DDSCL_ALLOWMODEX = 0x00000040;

// Palette capabilities.
constexpr DWORD DDPCAPS_4BIT = 0x00000001;
constexpr DWORD DDPCAPS_8BITENTRIES = 0x00000002;
constexpr DWORD DDPCAPS_8BIT = 0x00000004;
constexpr DWORD DDPCAPS_INITIALIZE = 0x00000008;
constexpr DWORD DDPCAPS_PRIMARYSURFACE = 0x00000010;
constexpr DWORD DDPCAPS_ALLOW256 = 0x00000040;
constexpr DWORD DDPCAPS_VSYNC = 0x00000080;
constexpr DWORD DDPCAPS_1BIT = 0x00000100;
constexpr DWORD DDPCAPS_2BIT = 0x00000200;

// Bit depths, as in D3DDEVICEDESC.dwDeviceZBufferBitDepth and DDCAPS.dwZBufferBitDepths.
constexpr DWORD DDBD_1 = 0x00004000;
constexpr DWORD DDBD_2 = 0x00002000;
constexpr DWORD DDBD_4 = 0x00001000;
constexpr DWORD DDBD_8 = 0x00000800;
constexpr DWORD DDBD_16 = 0x00000400;
constexpr DWORD DDBD_24 = 0x00000200;
constexpr DWORD DDBD_32 = 0x00000100;

// Driver capabilities (DDCAPS.dwCaps).
constexpr DWORD DDCAPS_3D = 0x00000001;
constexpr DWORD DDCAPS_BLT = 0x00000040;
constexpr DWORD DDCAPS_BLTSTRETCH = 0x00000200;
constexpr DWORD DDCAPS_PALETTE = 0x00008000;
constexpr DWORD DDCAPS_ZBLTS = 0x00100000;
constexpr DWORD DDCAPS_BLTCOLORFILL = 0x04000000;
constexpr DWORD DDCAPS_BLTDEPTHFILL = 0x10000000;

// Colour key kinds (SetColorKey, GetColorKey).
constexpr DWORD DDCKEY_COLORSPACE = 0x00000001;
constexpr DWORD DDCKEY_DESTBLT = 0x00000002;
constexpr DWORD DDCKEY_DESTOVERLAY = 0x00000004;
constexpr DWORD DDCKEY_SRCBLT = 0x00000008;
constexpr DWORD DDCKEY_SRCOVERLAY = 0x00000010;

// Enumeration callbacks answer these.
constexpr BOOL DDENUMRET_CANCEL = 0;
constexpr BOOL DDENUMRET_OK = 1;

// ---- Records -------------------------------------------------------------------------------
struct DDCOLORKEY {
    DWORD dwColorSpaceLowValue;
    DWORD dwColorSpaceHighValue;
};
static_assert(sizeof(DDCOLORKEY) == 8, "DDCOLORKEY is 8 bytes");

struct DDSCAPS {
    DWORD dwCaps;
};
static_assert(sizeof(DDSCAPS) == 4, "DDSCAPS is 4 bytes");

struct DDPIXELFORMAT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFourCC;
    union {
        DWORD dwRGBBitCount;
        DWORD dwZBufferBitDepth;
        DWORD dwAlphaBitDepth;
    };
    DWORD dwRBitMask;
    DWORD dwGBitMask;
    DWORD dwBBitMask;
    union {
        DWORD dwRGBAlphaBitMask;
        DWORD dwRGBZBitMask;
    };
};
static_assert(sizeof(DDPIXELFORMAT) == 32, "DDPIXELFORMAT is 32 bytes");
static_assert(offsetof(DDPIXELFORMAT, dwRGBAlphaBitMask) == 28, "DDPIXELFORMAT layout");

struct DDSURFACEDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    LONG lPitch;
    DWORD dwBackBufferCount;
    union {
        DWORD dwMipMapCount;
        DWORD dwZBufferBitDepth;
        DWORD dwRefreshRate;
    };
    DWORD dwAlphaBitDepth;
    DWORD dwReserved;
    LPVOID lpSurface;
    DDCOLORKEY ddckCKDestOverlay;
    DDCOLORKEY ddckCKDestBlt;
    DDCOLORKEY ddckCKSrcOverlay;
    DDCOLORKEY ddckCKSrcBlt;
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS ddsCaps;
};
// The 32-bit record is 108 bytes; the 64-bit pointer moves lpSurface to offset 40 and the
// record grows to 120. Both sizes are accepted in dwSize.
constexpr DWORD DDSURFACEDESC_SIZE32 = 108;
static_assert(offsetof(DDSURFACEDESC, lpSurface) == 40, "DDSURFACEDESC layout");
static_assert(offsetof(DDSURFACEDESC, ddpfPixelFormat) == 80, "DDSURFACEDESC layout");
static_assert(offsetof(DDSURFACEDESC, ddsCaps) == 112, "DDSURFACEDESC layout");
static_assert(sizeof(DDSURFACEDESC) == 120, "DDSURFACEDESC is 120 bytes on 64-bit");

struct IDirectDrawSurface;

struct DDBLTFX {
    DWORD dwSize;
    DWORD dwDDFX;
    DWORD dwROP;
    DWORD dwDDROP;
    DWORD dwRotationAngle;
    DWORD dwZBufferOpCode;
    DWORD dwZBufferLow;
    DWORD dwZBufferHigh;
    DWORD dwZBufferBaseDest;
    DWORD dwZDestConstBitDepth;
    union {
        DWORD dwZDestConst;
        IDirectDrawSurface* lpDDSZBufferDest;
    };
    DWORD dwZSrcConstBitDepth;
    union {
        DWORD dwZSrcConst;
        IDirectDrawSurface* lpDDSZBufferSrc;
    };
    DWORD dwAlphaEdgeBlendBitDepth;
    DWORD dwAlphaEdgeBlend;
    DWORD dwReserved;
    DWORD dwAlphaDestConstBitDepth;
    union {
        DWORD dwAlphaDestConst;
        IDirectDrawSurface* lpDDSAlphaDest;
    };
    DWORD dwAlphaSrcConstBitDepth;
    union {
        DWORD dwAlphaSrcConst;
        IDirectDrawSurface* lpDDSAlphaSrc;
    };
    union {
        DWORD dwFillColor;
        DWORD dwFillDepth;
        DWORD dwFillPixel;
        IDirectDrawSurface* lpDDSPattern;
    };
    DDCOLORKEY ddckDestColorkey;
    DDCOLORKEY ddckSrcColorkey;
};
// 100 bytes on 32-bit; the surface pointers in the unions make it larger here.
constexpr DWORD DDBLTFX_SIZE32 = 100;

struct DDCAPS {
    DWORD dwSize;
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCKeyCaps;
    DWORD dwFXCaps;
    DWORD dwFXAlphaCaps;
    DWORD dwPalCaps;
    DWORD dwSVCaps;
    DWORD dwAlphaBltConstBitDepths;
    DWORD dwAlphaBltPixelBitDepths;
    DWORD dwAlphaBltSurfaceBitDepths;
    DWORD dwAlphaOverlayConstBitDepths;
    DWORD dwAlphaOverlayPixelBitDepths;
    DWORD dwAlphaOverlaySurfaceBitDepths;
    DWORD dwZBufferBitDepths;
    DWORD dwVidMemTotal;
    DWORD dwVidMemFree;
    DWORD dwMaxVisibleOverlays;
    DWORD dwCurrVisibleOverlays;
    DWORD dwNumFourCCCodes;
    DWORD dwAlignBoundarySrc;
    DWORD dwAlignSizeSrc;
    DWORD dwAlignBoundaryDest;
    DWORD dwAlignSizeDest;
    DWORD dwAlignStrideAlign;
    DWORD dwRops[8];
    DDSCAPS ddsCaps;
    DWORD dwMinOverlayStretch;
    DWORD dwMaxOverlayStretch;
    DWORD dwMinLiveVideoStretch;
    DWORD dwMaxLiveVideoStretch;
    DWORD dwMinHwCodecStretch;
    DWORD dwMaxHwCodecStretch;
    DWORD dwReserved1;
    DWORD dwReserved2;
    DWORD dwReserved3;
    DWORD dwSVBCaps;
    DWORD dwSVBCKeyCaps;
    DWORD dwSVBFXCaps;
    DWORD dwSVBRops[8];
    DWORD dwVSBCaps;
    DWORD dwVSBCKeyCaps;
    DWORD dwVSBFXCaps;
    DWORD dwVSBRops[8];
    DWORD dwSSBCaps;
    DWORD dwSSBCKeyCaps;
    DWORD dwSSBFXCaps;
    DWORD dwSSBRops[8];
    DWORD dwMaxVideoPorts;
    DWORD dwCurrVideoPorts;
    DWORD dwSVBCaps2;
    DWORD dwNLVBCaps;
    DWORD dwNLVBCaps2;
    DWORD dwNLVBCKeyCaps;
    DWORD dwNLVBFXCaps;
    DWORD dwNLVBRops[8];
};
static_assert(sizeof(DDCAPS) == 364, "DDCAPS is the 364-byte DirectX 5 record");

// ---- Callbacks -----------------------------------------------------------------------------
// The one device has a null GUID, the description "Primary Display Driver" and the driver
// name "display".
typedef BOOL (*LPDDENUMCALLBACKA)(GUID* guid, char* description, char* driverName, LPVOID context);
// Returns DDENUMRET_OK to go on, DDENUMRET_CANCEL to stop.
typedef HRESULT (*LPDDENUMMODESCALLBACK)(DDSURFACEDESC* mode, LPVOID context);

struct IDirectDraw2;
struct IDirect3DTexture2;
struct IDirectDrawPalette;
struct IDirectDrawClipper;
typedef IDirectDraw2 IDirectDraw;

// ---- Entry points --------------------------------------------------------------------------
// guid null (or the all-zero GUID) is the display; anything else is DDERR_INVALIDDIRECTDRAWGUID.
// The object answers QueryInterface for IID_IDirectDraw, IID_IDirectDraw2 and IID_IDirect3D2.
HRESULT DirectDrawCreate(GUID* guid, IDirectDraw** out, IUnknown* outer);
HRESULT DirectDrawEnumerateA(LPDDENUMCALLBACKA callback, LPVOID context);

// ---- The display layer's side --------------------------------------------------------------
// sourceRect: the part of source to show (null: all of it); destRect: where, in screen
// coordinates for a windowed Blt, null for a full-screen Flip. waitForVerticalBlank is set by
// DDFLIP_WAIT. The hook reads the source's pixels through its fields below (or Lock); it runs on
// the thread that called Flip or Blt.
typedef void (*DDPresentHook)(IDirectDrawSurface* source, const RECT* sourceRect, const RECT* destRect,
                              bool waitForVerticalBlank);
void DDSetPresentHook(DDPresentHook hook);
// The desktop's size and depth: the windowed primary surface and one of the display modes.
// Default 1024 x 768 x 32.
void DDSetDesktopSize(int width, int height, int bitsPerPixel);
// Every video-memory surface reports DDERR_SURFACELOST until it is restored (the window lost its
// full-screen state or the display mode changed).
void DDMarkSurfacesLost();
// Bytes of video memory for textures: KELVO_TEXTURE_MEMORY when set, else 256 MiB, read when a
// DirectDraw object is created. DDTextureMemoryUsed is what texture surfaces in video memory
// hold now.
uint64_t DDTextureMemoryBudget();
uint64_t DDTextureMemoryUsed();

// ---- The Direct3D layer's side -------------------------------------------------------------
// Two interfaces that QueryInterface hands out are made by the Direct3D layer: the Direct3D
// object of a DirectDraw object and the texture interface of a surface. That layer registers its
// factories before the program's main runs; without them both queries answer E_NOINTERFACE.
struct DDInterfaceFactories {
    GUID direct3DIid;
    HRESULT (*direct3D)(IDirectDraw2* directDraw, LPVOID* out);
    GUID textureIid;
    HRESULT (*texture)(IDirectDrawSurface* surface, LPVOID* out);
};
void DDSetInterfaceFactories(const DDInterfaceFactories* factories);

// ---- Interfaces ----------------------------------------------------------------------------
struct DDSurfaceAttachment;
struct DDDirectDrawState;

struct IDirectDraw2 {
    HRESULT QueryInterface(REFIID iid, LPVOID* out);
    ULONG AddRef();
    ULONG Release();
    HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** out, IUnknown* outer);
    // flags must hold DDPCAPS_8BIT; entries (256 of them) are copied with DDPCAPS_INITIALIZE or
    // when given.
    HRESULT CreatePalette(DWORD flags, PALETTEENTRY* entries, IDirectDrawPalette** out, IUnknown* outer);
    HRESULT CreateSurface(DDSURFACEDESC* desc, IDirectDrawSurface** out, IUnknown* outer);
    // Modes: 640x480, 800x600, 1024x768, 1280x1024 and the desktop size, each at 8, 16, 24 and
    // 32 bits. A filter with DDSD_WIDTH, DDSD_HEIGHT or DDSD_PIXELFORMAT (bit count) narrows them.
    HRESULT EnumDisplayModes(DWORD flags, DDSURFACEDESC* filter, LPVOID context, LPDDENUMMODESCALLBACK callback);
    HRESULT GetCaps(DDCAPS* driverCaps, DDCAPS* emulationCaps);
    HRESULT GetDisplayMode(DDSURFACEDESC* desc);
    HRESULT GetAvailableVidMem(DDSCAPS* caps, DWORD* total, DWORD* free);
    HRESULT SetCooperativeLevel(HWND window, DWORD flags);
    HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD refreshRate, DWORD flags);
    HRESULT RestoreDisplayMode();
    HRESULT WaitForVerticalBlank(DWORD flags, HANDLE event);

    DDDirectDrawState* state;
};

struct IDirectDrawPalette {
    ULONG AddRef();
    ULONG Release();
    HRESULT GetCaps(DWORD* caps);
    HRESULT GetEntries(DWORD flags, DWORD base, DWORD count, PALETTEENTRY* out);
    HRESULT SetEntries(DWORD flags, DWORD base, DWORD count, const PALETTEENTRY* entries);

    // The stand-in's record (the Direct3D stand-in reads it; others use the methods).
    ULONG refCount;
    DWORD caps;
    uint32_t version;  // raised by every SetEntries
    PALETTEENTRY entries[256];
};

struct IDirectDrawClipper {
    ULONG AddRef();
    ULONG Release();
    HRESULT SetHWnd(DWORD flags, HWND window);
    HRESULT GetHWnd(HWND* window);

    ULONG refCount;
    HWND window;
};

// The pixel memory of a surface stays where it is from creation to release, except that Flip
// exchanges the memory of the two buffers of a flip chain. Pitch is width x bytes per pixel.
struct IDirectDrawSurface {
    HRESULT QueryInterface(REFIID iid, LPVOID* out);  // also IID_IDirect3DTexture2 of a texture
    ULONG AddRef();
    ULONG Release();
    // Attaches a z-buffer to a 3D target (the attachment holds a reference).
    HRESULT AddAttachedSurface(IDirectDrawSurface* surface);
    HRESULT DeleteAttachedSurface(DWORD flags, IDirectDrawSurface* surface);
    // Colour fill (DDBLT_COLORFILL, dwFillColor as a pixel value), depth fill (DDBLT_DEPTHFILL)
    // or a copy from source, stretched by nearest pixel when the rectangles differ; source and
    // destination must share one pixel format. Rectangles are clipped to their surfaces.
    HRESULT Blt(RECT* destRect, IDirectDrawSurface* source, RECT* sourceRect, DWORD flags, DDBLTFX* fx);
    HRESULT Flip(IDirectDrawSurface* target, DWORD flags);
    // The first attached surface whose capabilities include all of caps; AddRef'd.
    HRESULT GetAttachedSurface(DDSCAPS* caps, IDirectDrawSurface** out);
    HRESULT GetCaps(DDSCAPS* caps);
    HRESULT GetColorKey(DWORD flags, DDCOLORKEY* key);
    HRESULT GetPalette(IDirectDrawPalette** out);
    HRESULT GetPixelFormat(DDPIXELFORMAT* format);
    HRESULT GetSurfaceDesc(DDSURFACEDESC* desc);
    HRESULT IsLost();
    // The whole surface or a rectangle of it; the description's lpSurface points at its first
    // pixel. A surface is locked once at a time (DDERR_SURFACEBUSY otherwise).
    HRESULT Lock(RECT* rect, DDSURFACEDESC* desc, DWORD flags, HANDLE event);
    HRESULT Restore();
    HRESULT SetClipper(IDirectDrawClipper* clipper);
    HRESULT SetColorKey(DWORD flags, DDCOLORKEY* key);
    HRESULT SetPalette(IDirectDrawPalette* palette);
    // Raises version unless the lock was read-only.
    HRESULT Unlock(LPVOID rect);

    // ---- The stand-in's record: DirectDraw writes it; the Direct3D stand-in and a present hook
    // read it (under the frame lock or while it is theirs). Others use the methods.
    ULONG refCount;
    DDSURFACEDESC desc;         // dwFlags, size, pitch, lpSurface, caps and format always valid
    uint8_t* memory;            // width x height x bytes per pixel
    uint32_t version;           // raised by every writing Unlock, Blt into it, Flip and Load
    bool lost;
    bool locked;
    bool lockReadOnly;
    bool implicit;              // made with its chain's root; released with it
    IDirectDrawSurface* root;   // the root of its chain while it is implicit, else null
    IDirectDrawSurface* backBuffer;   // flip chain: front -> back
    IDirectDrawSurface* mipNext;      // mip chain: level -> next smaller level
    IDirectDrawSurface* zBuffer;      // attached with AddAttachedSurface
    IDirectDrawSurface* zHost;        // the surface this z-buffer is attached to
    IDirectDrawPalette* palette;
    IDirectDrawClipper* clipper;
    IDirectDraw2* owner;
    IDirectDrawSurface* liveNext;     // every surface not yet freed, for DDMarkSurfacesLost
    IDirectDrawSurface* livePrev;
    uint64_t videoBytes;        // counted against the texture memory budget
    // Owned by the Direct3D stand-in: the texture interface of this surface and its converted
    // copy of the pixels (both freed through the release hook of DDSetSurfaceHooks).
    IDirect3DTexture2* texture;
    void* deviceData;
};

// For the Direct3D stand-in: called before anything reads or changes a surface's pixels outside
// the device (Lock, Blt, Flip, SetPalette, a palette's SetEntries with a null surface, Load) and
// when a surface is freed, so pending draws are finished first and device copies are dropped.
// GetSurfaceDesc also hands out the pixel pointer, but the pixels are current only under Lock.
typedef void (*DDSurfaceHook)(IDirectDrawSurface* surface);
void DDSetSurfaceHooks(DDSurfaceHook beforeAccess, DDSurfaceHook beforeRelease);

// For a device that keeps the newest pixels of a surface itself (the GPU device): a colour or
// depth fill of such a surface, and the present of a flip chain's back buffer or of a copy into
// the primary surface (the present hook's arguments), carried out by the device. Each answers
// false to leave the work to DirectDraw; a fill or present the device took changes neither the
// surface's memory nor its version.
typedef bool (*DDDeviceFillHook)(IDirectDrawSurface* surface, const RECT* rect, DWORD value);
typedef bool (*DDDevicePresentHook)(IDirectDrawSurface* source, const RECT* sourceRect, const RECT* destRect,
                                    bool waitForVerticalBlank);
void DDSetDeviceHooks(DDDeviceFillHook fill, DDDevicePresentHook present);
// The window the object's SetCooperativeLevel named; null before it was called.
HWND DDCooperativeWindow(IDirectDraw2* directDraw);

// Bytes per pixel of a surface's format (1, 2, 3 or 4; z-buffers of 24 bits use 4).
int DDBytesPerPixel(const DDPIXELFORMAT* format);
