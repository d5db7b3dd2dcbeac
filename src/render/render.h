// Render core: the render settings file, the Direct3D device, the texture table, textures made
// from image files and the engine façade through which everything else reaches Direct3D.
#pragma once

#include "math/math3d.h"
#include "images/images.h"
#include "platform/d3d/d3d.h"
#include "platform/ddraw/ddraw.h"

#include <cstddef>
#include <cstdint>

// ---- Render settings ----------------------------------------------------------------------
// One 32-bit field per key of "kelvo.cfg", in key-table order, named as the keys are.
// Written by game start (defaults, then the file, then the derived values); read by everyone.
struct RenderSettings {
    int32_t bzenable;
    int32_t zfunction;
    int32_t btextureperspective;
    int32_t bmipmapenable;
    int32_t bmipmapsoftware;
    float mipmapdistance;
    int32_t srcblend;
    int32_t destblend;
    int32_t bperframebsp;
    uint32_t mintexturedim;
    int32_t shademode;
    int32_t texturemagfilter;
    int32_t textureminfilter;
    int32_t textureblend;
    int32_t fillmode;
    int32_t bdithering;
    int32_t bspecular;
    int32_t antialiasing;
    int32_t bfogenabled;
    int32_t fogmode;
    uint32_t fogcolor;
    float fogstart;
    float fogend;
    float fogdensity;
    int32_t bclearviewport;
    int32_t bclearzbuffer;
    int32_t bshowinfo;
    int32_t bresizingdisabled;
    int32_t btexturesdisabled;
    int32_t bonlysystemmemory;
    int32_t bonlyemulation;
    int32_t bbackdrop;
    int32_t bsoundenable;
    int32_t b3dsoundenable;
    float gammared;
    float gammagreen;
    float gammablue;
    int32_t crosshairs;
    float scalefactor;
    uint32_t worldmemory;  // MiB a world load may take for what it makes; 0: no limit
};
static_assert(sizeof(RenderSettings) == 40 * 4, "one 32-bit field per key");

extern RenderSettings Settings;

// Word kinds of the settings file, after the value kinds 0 to 7 of base.h.
enum SettingWordKind : int {
    KIND_SHADE_WORD = 8,
    KIND_FILTER_WORD = 9,
    KIND_ANTIALIAS_WORD = 10,
    KIND_TEXTUREBLEND_WORD = 11,
    KIND_FILL_WORD = 12,
    KIND_FOG_WORD = 13,
    KIND_CROSSHAIR_WORD = 14,
    KIND_BLEND_WORD = 15,
    KIND_COMPARE_WORD = 16,
};

struct SettingKey {
    const char* name;
    int kind;
};

// The key table, ending with a null name; RenderSettingField(i) is the field of key i.
extern const SettingKey RenderSettingKeys[];
void* RenderSettingField(int index);

void SetRenderSettingDefaults();
// Reads the file into Settings over what is there; a missing file changes nothing. Tries the
// name as given, then "../" followed by it.
void ReadRenderSettings(const char* fileName);

// Told of each line the reader could not use as it stands: a key it does not know, a value that
// does not parse (the setting is then left as it was), a line cut at the line limit.
typedef void (*SettingsWarning)(void* context, int line, const char* text);
// The same reading, with the warnings; tryParent 0 reads the name alone. 1 when a file was
// read, 0 when none could be (the failure reason says why).
int ReadRenderSettingsFile(const char* fileName, int tryParent, SettingsWarning warn, void* context);
// The word of a word kind's value, or "true"/"false" for a flag; null when there is none.
const char* RenderSettingWord(int kind, int32_t value);
// Key i's value as the settings file spells it: words, true or false, numbers that read back
// as the same value.
void FormatRenderSetting(int index, char* out, size_t size);

// ---- Material and light records -----------------------------------------------------------
// A model material. The creator (scene registration) fills everything but materialInterface and
// handle, which the render core owns. The 32-bit build of the record was 648 bytes; the 64-bit
// pointer makes it 656 here, with the same field order.
struct Material {
    char name[32];          // the key of material lookup
    char textureName[260];  // texture file to load; empty for none
    char alphaName[260];    // 8-bit BMP applied as the texture's alpha channel; empty for none
    D3DMATERIAL d3dMaterial;
    IDirect3DMaterial2* materialInterface;  // a table record is in use while it is set
    uint32_t handle;        // material handle, fetched on first selection; 0 until then
    int32_t index;          // the record's own index in the material table
    int32_t textureSlot;    // slot loaded from textureName, or -1
};
static_assert(offsetof(Material, d3dMaterial) == 552, "Material layout");
static_assert(offsetof(Material, materialInterface) == 632, "Material layout");
static_assert(offsetof(Material, handle) == 640, "Material layout");
static_assert(offsetof(Material, textureSlot) == 648, "Material layout");
static_assert(sizeof(Material) == 656, "Material is 648 bytes plus the wider pointer");

// The light types of D3DLIGHT.dltType as the world commands name them.
constexpr uint32_t LIGHT_POINT = 1;
constexpr uint32_t LIGHT_SPOT = 2;
constexpr uint32_t LIGHT_DIRECTIONAL = 3;
constexpr uint32_t LIGHT_PARALLELPOINT = 4;
constexpr uint32_t LIGHT_GLSPOT = 5;

// A light of the static light list and of the dynamic lights.
struct LightRecord {
    char name[32];
    uint32_t lightFlags;    // bit 0: on (static lighting tests bit 0, dynamic lighting any bit)
    D3DLIGHT d3dLight;
    int32_t flashSteps;     // lightning: calls left in the current flash
    float savedRange;       // lightning: the range to restore after a flash
};
static_assert(offsetof(LightRecord, d3dLight) == 36, "LightRecord layout");
static_assert(offsetof(LightRecord, flashSteps) == 112, "LightRecord layout");
static_assert(sizeof(LightRecord) == 120, "LightRecord is 120 bytes");

// ---- Direct3D device set-up and teardown --------------------------------------------------
// One Direct3D device of the DirectDraw device enumerated last, as EnumDevices reported it.
struct Direct3DDeviceInfo {
    GUID guid;
    char description[256];
    char name[256];
    D3DDEVICEDESC hardwareDesc;
    D3DDEVICEDESC softwareDesc;
};
static_assert(sizeof(Direct3DDeviceInfo) == 1032, "device list entries are 1032 bytes");

constexpr int MAX_DIRECT3D_DEVICES = 32;

// Device types tried by the set-up, in this order of preference.
constexpr uint32_t DEVICE_TYPE_HARDWARE = 1;
constexpr uint32_t DEVICE_TYPE_RGB = 2;
constexpr uint32_t DEVICE_TYPE_MMX = 4;
constexpr uint32_t DEVICE_TYPE_RAMP = 8;

// 1 and stores the mask; 0 (the old mask kept) when none of the four device bits is set.
int SetDeviceTypeMask(uint32_t mask);
// The hardware device the set-up tries before the list's other hardware devices (the device
// dialog's choice); null for the list's own order.
void SetPreferredDevice(const GUID* guid);
// Fills the device list from the DirectDraw device the display settings chose; 1 or 0.
int EnumDirect3DDevices();
// The same for a given DirectDraw device (null: the display).
int EnumDirect3DDevicesOf(GUID* directDrawGuid);
int Direct3DDeviceCount();
Direct3DDeviceInfo* Direct3DDevices();
// The entry of the device in use, refreshed from the created device; null before a set-up.
const Direct3DDeviceInfo* ChosenDirect3DDevice();

// The scene-start and scene-end callbacks of the display framework, over its surfaces.
int SceneStart();
void SceneEnd();
// SceneStart on surfaces the caller made: the DirectDraw object, the primary surface (it gets
// the clipper), the back buffer (the render target), the palette for 8-bit textures (may be
// null) and the window the clipper follows.
int StartDevice(IDirectDraw2* directDraw, IDirectDrawSurface* primary, IDirectDrawSurface* backBuffer,
                IDirectDrawPalette* palette, HWND window);
// The game's entry points: start ends the set-up (0 fails it), end begins the teardown. Null
// (the default) counts as success.
void SetGameCallbacks(int (*gameStart)(), int (*gameEnd)());

// ---- Texture table ------------------------------------------------------------------------
constexpr int MAX_TEXTURE_LEVELS = 9;

// CreateTextureLevel flags.
constexpr uint32_t TEXTURE_DEVICE_COPY = 1;  // the video-memory copy, made by residency
constexpr uint32_t TEXTURE_MIP_CHAIN = 2;    // part of a mip chain
constexpr uint32_t TEXTURE_OWN_DC = 4;       // a surface with its own device context

// GetTextureHandle's failure value.
constexpr uint32_t TEXTURE_HANDLE_FAILED = 0xFFFFFFFFu;

// One texture: up to nine levels, each a system-memory source copy and, once drawn, a device
// copy. Written by the texture table; LoadTextureFile sets name and raises useCount.
struct TextureSlot {
    char name[32];            // file base name; empty for unnamed textures
    int32_t levelCount;       // one more than the highest level created; 0 for a free slot
    IDirectDrawSurface* deviceSurface[MAX_TEXTURE_LEVELS];
    IDirectDrawSurface* systemSurface[MAX_TEXTURE_LEVELS];
    IDirect3DTexture2* deviceTexture[MAX_TEXTURE_LEVELS];
    IDirect3DTexture2* systemTexture[MAX_TEXTURE_LEVELS];  // a level exists while it is set
    D3DTEXTUREHANDLE handle[MAX_TEXTURE_LEVELS];           // 0 until first use and after eviction
    int32_t width[MAX_TEXTURE_LEVELS];   // the picture size asked for, not the surface size
    int32_t height[MAX_TEXTURE_LEVELS];
    int32_t byteSize[MAX_TEXTURE_LEVELS];
    float uScale[MAX_TEXTURE_LEVELS];    // picture width / surface width
    float vScale[MAX_TEXTURE_LEVELS];
    uint32_t lastUse[MAX_TEXTURE_LEVELS];  // frame tick time of the last handle request
    int32_t useCount;
};

// slot -1 takes a free slot (level 0); another slot must be valid for level 0. The slot or -1.
int CreateTextureLevel(int slot, int level, int width, int height, int bits, int alphaBits, uint32_t flags);
int TextureLevelValid(int slot, int level);
int FindTexture(const char* name);
TextureSlot* GetTextureSlot(int slot);
int TextureLevelCount(int slot);
// The largest texture the device in use takes; 0 before a device is set up.
void GetMaxTextureSize(int32_t* width, int32_t* height);
IDirectDrawSurface* GetTextureSurface(int slot, int level);
// desc->dwSize is the caller's to set.
int LockTextureLevel(int slot, int level, DDSURFACEDESC* desc);
int UnlockTextureLevel(int slot, int level);
int GetTextureLevelDesc(int slot, int level, DDSURFACEDESC* desc);
// After the source copy changed: brings the device copy up to date.
int UploadTextureLevel(int slot, int level);
// The device handle, made resident first (evicting the least recently used textures when the
// device is full); 0 with textures disabled; TEXTURE_HANDLE_FAILED on failure.
D3DTEXTUREHANDLE GetTextureHandle(int slot, int level);
int SelectTexture(int slot, int level);
int SelectNoTexture();
int GetTextureScale(int slot, int level, float* u, float* v);
void ReleaseTextureLevel(int slot, int level);
// Drops one use; the last releases every level and frees the slot.
void ReleaseTexture(int slot);
// A 0xAARRGGBB colour as a pixel of the description's format.
uint32_t ColorToPixel(const DDSURFACEDESC* desc, uint32_t argb);
int DeviceMipChains();
void SetMinTextureDim();

// ---- Texture-from-file --------------------------------------------------------------------
// The preferred texture depth and the alpha bits textures ask for. Written once at start-up by
// the shell (from the display depth and the "alpha" option) or by a tool before it loads
// anything; read by every reader.
extern int32_t TextureBitDepth;
extern int32_t DefaultAlphaBits;

// A reader of one file format: (file name with extension, colorKey) -> texture slot or -1.
typedef int (*ImageLoader)(const char* path, uint32_t colorKey);

struct ImageLoaderRow {
    char extension[8];
    ImageLoader loader;
};

// The readers by extension, in search order, ending with a row whose loader is null.
extern const ImageLoaderRow ImageLoaderTable[];

// The texture of that name: a slot already loaded under its base name (one more use), else
// the first existing file of the base name with an extension of the table, through its reader.
// -1 when there is no such file or its reader fails.
int LoadTextureFile(const char* name, uint32_t colorKey);

// While a hook is set, every texture level made from a file is offered to it, with its size,
// before its pixels are allocated; false refuses it and the reader fails. The world loader
// counts pictures against its memory budget this way.
typedef bool (*PictureChargeHook)(int32_t width, int32_t height);
void SetPictureChargeHook(PictureChargeHook hook);

// A texture of one level from an 8-, 24- or 32-bit DibImage, which stays the caller's.
int TextureFromDib(const DibImage* dib, uint32_t colorKey);
// A texture of one level from an RgbImage, which is freed on every path.
int UploadRgbImage(uint8_t* rgb, int32_t width, int32_t height, int32_t alphaBits,
                   uint32_t colorKey);
// Writes the image into a locked surface: image row y to surface row y, keyed pixels 0, the
// others fully opaque. Pixels outside the image are left alone. Returns 1.
int ConvertRgbToSurface(const uint8_t* rgb, int32_t width, int32_t height,
                        const DDSURFACEDESC* desc, uint32_t colorKey);
// Replaces the alpha bits of a texture level by an 8-bit map of exactly the surface's size.
// 1, or 0 (texture unchanged) for an invalid level, a size mismatch or a refused lock.
int MergeAlphaMap(int slot, int level, const uint8_t* alpha, int32_t width, int32_t height);
// A BMP of up to 8 bits whose colour table's blue values become the alpha bits of a texture
// level of the same size. 1, or 0 with the texture unchanged (and the reason set).
int LoadAlphaMapFile(const char* name, int slot, int level);

int Load3dfTexture(const char* path, uint32_t colorKey);
int LoadBmpTexture(const char* path, uint32_t colorKey);
int LoadIffTexture(const char* path, uint32_t colorKey);
int LoadPcxTexture(const char* path, uint32_t colorKey);
int LoadPpmTexture(const char* path, uint32_t colorKey);
int LoadSgiTexture(const char* path, uint32_t colorKey);
int LoadTgaTexture(const char* path, uint32_t colorKey);
int LoadTiffTexture(const char* path, uint32_t colorKey);

// ---- Engine façade ------------------------------------------------------------------------
constexpr int MAX_STATIC_LIGHTS = 127;
constexpr int MAX_DRAW_VERTICES = 65535;

// Through the caches: a value already sent is not sent again; a refused one is not remembered.
int SetRenderState(D3DRENDERSTATETYPE state, uint32_t value);
int SetLightState(D3DLIGHTSTATETYPE state, uint32_t value);
uint32_t GetAmbientLight();
void SetAmbientState(uint32_t colour);

// The material table never holds more records than this; past it CreateMaterial gives -1.
constexpr int MAX_MATERIALS = 65536;

// The index of a new material record, or -1.
int CreateMaterial(D3DMATERIAL* d3dMaterial);
int MaterialValid(int index);
int MaterialTextureSlot(int index);
// Copies the record's textureName into text (size bytes, always terminated); 1 or 0.
int MaterialTextureName(int index, char* text, size_t size);
// The first index whose name equals name, or -1. A record's name is expected to be written by
// its creator once, before the next lookup.
int FindMaterial(const char* name);
// Sets *base to the first record and returns the table size; the table moves when it grows.
int GetMaterials(Material** base);
int SelectMaterial(int index);
int SelectNoMaterial();
int SetBackgroundMaterial(int index);

// Copies the record with attenuations 0, 1, 0; 0 when the list is full.
int AppendStaticLight(const LightRecord* record);
int GetStaticLights(LightRecord** base);

const Matrix4* GetWorldMatrix();
int SetWorldMatrix(const Matrix4* m);
const Matrix4* GetViewMatrix();
int SetViewMatrix(const Matrix4* m);

// flags: D3DCLEAR_TARGET and/or D3DCLEAR_ZBUFFER over the whole back buffer.
int ClearViewport(uint32_t flags);
int BeginScene();
int EndScene();
int DrawPrimitive(D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, void* vertices, uint32_t count);
int DrawIndexedPrimitive(D3DPRIMITIVETYPE type, D3DVERTEXTYPE vertexType, void* vertices, uint32_t count,
                         uint16_t* indices, uint32_t indexCount);
int MaxVertices();
// A texture level on screen, in pixels with y down; (x, y) is the lower-left corner.
int DrawScreenQuad(int slot, int level, float x, float y, float z, float width, float height, uint32_t colour);
int DrawScreenRect(float left, float top, float right, float bottom, float z, uint32_t colour);
// Sends the render and light states of Settings; 0 when a state of the first group is refused.
int ApplyRenderSettings();

uint32_t FloatToBits(float value);
float BitsToFloat(uint32_t bits);
