// Texture-from-file: the loader table, LoadTextureFile with its name sharing, and the steps that
// turn decoded pictures into texture surfaces (palette expansion, pixel conversion with the key,
// alpha maps). The readers of the table live here too: each reads its file whole, lets its
// decoder make the picture and fills the texture the decoder's accept step created.
#include "render/render.h"

#include "images/images_local.h"
#include "platform/ddraw/ddraw.h"

#include <cstring>

int32_t TextureBitDepth = 16;
int32_t DefaultAlphaBits = 1;

const ImageLoaderRow ImageLoaderTable[] = {
    {"3df", Load3dfTexture}, {"bmp", LoadBmpTexture}, {"iff", LoadIffTexture},
    {"lbm", LoadIffTexture}, {"pcx", LoadPcxTexture}, {"ppm", LoadPpmTexture},
    {"rgb", LoadSgiTexture}, {"tga", LoadTgaTexture}, {"tif", LoadTiffTexture},
    {"tiff", LoadTiffTexture}, {"", nullptr},
};

namespace {

// Set by the world loader while a world loads; read by every level made from a file.
PictureChargeHook pictureCharge = nullptr;

bool ChargePicture(int32_t width, int32_t height)
{
    return !pictureCharge || pictureCharge(width, height);
}

constexpr size_t NAME_BUFFER = 256;
constexpr size_t SLOT_NAME = sizeof(TextureSlot::name);

PixelTarget TargetOf(const DDSURFACEDESC* desc)
{
    const DDPIXELFORMAT& f = desc->ddpfPixelFormat;
    return PixelTarget{static_cast<uint8_t*>(desc->lpSurface), desc->lPitch, desc->dwWidth,
                       desc->dwHeight, f.dwRGBBitCount, f.dwRBitMask, f.dwGBitMask, f.dwBBitMask,
                       f.dwRGBAlphaBitMask};
}

// The level's surface, described and locked; null when any step fails.
IDirectDrawSurface* LockLevel(int slot, int level, DDSURFACEDESC* desc)
{
    IDirectDrawSurface* surface = GetTextureSurface(slot, level);
    if (!surface) {
        return nullptr;
    }
    *desc = DDSURFACEDESC{};
    desc->dwSize = sizeof *desc;
    if (FAILED(surface->GetSurfaceDesc(desc)) || FAILED(surface->Lock(nullptr, desc, 0, nullptr))) {
        return nullptr;
    }
    return surface;
}

// Writes an RgbImage into a level of a slot; 0 when its surface cannot be locked.
int FillTextureLevel(int slot, int level, const uint8_t* rgb, int32_t width, int32_t height,
                     uint32_t colorKey)
{
    DDSURFACEDESC desc;
    IDirectDrawSurface* surface = LockLevel(slot, level, &desc);
    if (!surface) {
        return 0;
    }
    ConvertRgbToSurface(rgb, width, height, &desc, colorKey);
    surface->Unlock(nullptr);
    return 1;
}

// Alpha bits a texture asks for: the request in colorKey's top byte where the reader honours
// it, else the default.
int32_t AlphaBitsOf(uint32_t colorKey, bool honourRequest)
{
    uint32_t request = colorKey >> 24;
    return honourRequest && request >= 1 && request <= 8 ? static_cast<int32_t>(request)
                                                         : DefaultAlphaBits;
}

// A reader's texture: created by the decoder's accept step, once the picture's size is known
// and before its pixels are allocated, so that a picture the device cannot hold is refused
// there. slot stays -1 until then. The decoder's rows then go straight into the level, which
// stays locked while they are written.
struct LevelMaker {
    int32_t alphaBits;
    int slot;
    int level;
    IDirectDrawSurface* locked;
};

bool CreateLevelForPicture(void* context, int32_t width, int32_t height)
{
    LevelMaker* m = static_cast<LevelMaker*>(context);
    if (!ChargePicture(width, height)) {
        return false;
    }
    m->slot = CreateTextureLevel(-1, 0, width, height, TextureBitDepth, m->alphaBits, 0);
    return m->slot >= 0 && TextureLevelValid(m->slot, 0) && GetTextureSurface(m->slot, 0);
}

bool LockLevelForRows(void* context, PixelTarget* target)
{
    LevelMaker* m = static_cast<LevelMaker*>(context);
    DDSURFACEDESC desc;
    m->locked = LockLevel(m->slot, m->level, &desc);
    if (m->locked) {
        *target = TargetOf(&desc);
    }
    return m->locked != nullptr;
}

void UnlockLevel(LevelMaker* m)
{
    if (m->locked) {
        m->locked->Unlock(nullptr);
        m->locked = nullptr;
    }
}

ImageLimits LimitsFor(LevelMaker* m)
{
    return ImageLimits{MAX_IMAGE_SIDE, MAX_IMAGE_SIDE, CreateLevelForPicture, m};
}

PictureRows RowsFor(LevelMaker* m, uint32_t colorKey)
{
    PictureRows rows = MEMORY_ROWS;
    rows.lockSurface = LockLevelForRows;
    rows.context = m;
    rows.colorKey = colorKey;
    return rows;
}

// A failed reader leaves nothing in the table.
int Fail(LevelMaker* m)
{
    if (m->slot >= 0) {
        ReleaseTexture(m->slot);
    }
    return -1;
}

// The RgbImage of a DibImage: its own rows (24-bit) or a new expansion of its indices
// (8-bit, stored in *expanded for the caller to free). Null when memory runs out.
const uint8_t* RgbOfDib(const DibImage* dib, uint8_t** expanded)
{
    *expanded = nullptr;
    if (dib->biBitCount != 8) {
        return DibPixels(dib);
    }
    // Indices beyond the file's table find black entries here rather than bytes that follow.
    uint8_t table[256 * 4] = {};
    uint32_t count = DibColorCount(dib) < 256 ? DibColorCount(dib) : 256;
    std::memcpy(table, DibColorTable(dib), count * 4);
    *expanded = ExpandPalettedToRgb(dib->biWidth, dib->biHeight, table, DibPixels(dib));
    return *expanded;
}

int FillFromDib(int slot, const DibImage* dib, uint32_t colorKey)
{
    uint8_t* expanded;
    const uint8_t* rgb = RgbOfDib(dib, &expanded);
    int ok = rgb && FillTextureLevel(slot, 0, rgb, dib->biWidth, dib->biHeight, colorKey);
    MemFree(expanded);
    return ok;
}

// A reader of one picture: its decoder's rows go into the level its accept step made.
int LoadRowsTexture(const char* path, uint32_t colorKey, RowDecoder decode, int32_t alphaBits)
{
    size_t size;
    const uint8_t* data = DataFileMap(path, MAX_READER_ALLOCATION, &size);
    if (!data) {
        return -1;
    }
    LevelMaker m = {alphaBits, -1, 0, nullptr};
    ImageLimits limits = LimitsFor(&m);
    PictureRows rows = RowsFor(&m, colorKey);
    int ok = decode(data, size, &limits, &rows);
    UnlockLevel(&m);
    DataFileUnmap(data, size);
    return ok ? m.slot : Fail(&m);
}

} // namespace

// ---- The shared steps ----------------------------------------------------------------------

int ConvertRgbToSurface(const uint8_t* rgb, int32_t width, int32_t height,
                        const DDSURFACEDESC* desc, uint32_t colorKey)
{
    PixelTarget target = TargetOf(desc);
    ConvertRgbToPixels(rgb, width, height, &target, colorKey);
    return 1;
}

int UploadRgbImage(uint8_t* rgb, int32_t width, int32_t height, int32_t alphaBits,
                   uint32_t colorKey)
{
    int slot = CreateTextureLevel(-1, 0, width, height, TextureBitDepth, alphaBits, 0);
    if (slot >= 0 && (!TextureLevelValid(slot, 0) ||
                      !FillTextureLevel(slot, 0, rgb, width, height, colorKey))) {
        ReleaseTexture(slot);
        slot = -1;
    }
    MemFree(rgb);
    return slot;
}

int TextureFromDib(const DibImage* dib, uint32_t colorKey)
{
    if (dib->biBitCount * dib->biPlanes != 8 && dib->biBitCount * dib->biPlanes != 24) {
        return -1;
    }
    if (!ChargePicture(dib->biWidth, dib->biHeight)) {
        return -1;
    }
    // The level first: a picture the device cannot hold is refused before it is expanded.
    int slot = CreateTextureLevel(-1, 0, dib->biWidth, dib->biHeight, TextureBitDepth,
                                  AlphaBitsOf(colorKey, true), 0);
    if (slot < 0) {
        return -1;
    }
    if (!TextureLevelValid(slot, 0) || !FillFromDib(slot, dib, colorKey)) {
        ReleaseTexture(slot);
        return -1;
    }
    return slot;
}

int MergeAlphaMap(int slot, int level, const uint8_t* alpha, int32_t width, int32_t height)
{
    if (!TextureLevelValid(slot, level)) {
        return 0;
    }
    IDirectDrawSurface* surface = GetTextureSurface(slot, level);
    if (!surface) {
        return 0;
    }
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    if (FAILED(surface->GetSurfaceDesc(&desc)) || desc.dwWidth != static_cast<DWORD>(width) ||
        desc.dwHeight != static_cast<DWORD>(height) ||
        FAILED(surface->Lock(nullptr, &desc, 0, nullptr))) {
        return 0;
    }
    PixelTarget target = TargetOf(&desc);
    MergeAlphaPixels(alpha, width, height, &target);
    surface->Unlock(nullptr);
    return 1;
}

int LoadAlphaMapFile(const char* name, int slot, int level)
{
    DibImage* dib;
    if (!ReadBmpFile(name, &dib)) {
        return 0;
    }
    int ok = 0;
    if (dib->biBitCount == 8) {
        // Each index becomes the blue value of its entry: the grey level of a grey table.
        uint8_t blue[256] = {};
        uint32_t count = DibColorCount(dib) < 256 ? DibColorCount(dib) : 256;
        const uint8_t* table = DibColorTable(dib);
        for (uint32_t i = 0; i < count; i++) {
            blue[i] = table[i * 4];
        }
        uint8_t* pixels = DibPixels(dib);
        size_t n = static_cast<size_t>(dib->biWidth) * static_cast<size_t>(dib->biHeight);
        for (size_t i = 0; i < n; i++) {
            pixels[i] = blue[pixels[i]];
        }
        ok = MergeAlphaMap(slot, level, pixels, dib->biWidth, dib->biHeight);
    }
    MemFree(dib);
    return ok;
}

// ---- The loader table ----------------------------------------------------------------------

void SetPictureChargeHook(PictureChargeHook hook)
{
    pictureCharge = hook;
}

int LoadTextureFile(const char* name, uint32_t colorKey)
{
    if (!name) {
        return -1;
    }
    char base[NAME_BUFFER];
    CopyString(base, sizeof base, name);
    LowerString(base);
    if (char* dot = std::strrchr(base, '.')) {
        *dot = 0;
    }
    // A base name too long for the slot's name field is loaded without being shared, so two
    // long names that begin alike never share a texture.
    bool shared = base[0] != 0 && std::strlen(base) < SLOT_NAME;
    if (shared) {
        int slot = FindTexture(base);
        if (slot >= 0 && TextureLevelValid(slot, 0)) {
            GetTextureSlot(slot)->useCount++;
            return slot;
        }
    }
    // The first extension whose file exists decides; a reader that fails lets no later one try.
    for (const ImageLoaderRow* row = ImageLoaderTable; row->loader; row++) {
        char file[NAME_BUFFER + sizeof row->extension + 1];
        std::strcpy(file, base);
        std::strcat(file, ".");
        std::strcat(file, row->extension);
        if (!DataFileExists(file)) {
            continue;
        }
        int slot = row->loader(file, colorKey);
        if (slot < 0 || !TextureLevelValid(slot, 0)) {
            return -1;
        }
        if (shared) {
            CopyString(GetTextureSlot(slot)->name, SLOT_NAME, base);
        }
        return slot;
    }
    return -1;
}

// ---- The readers ---------------------------------------------------------------------------

// BMP and IFF pictures honour an alpha request in the key's top byte.
int LoadBmpTexture(const char* path, uint32_t colorKey)
{
    return LoadRowsTexture(path, colorKey, DecodeBmpRows, AlphaBitsOf(colorKey, true));
}

int LoadIffTexture(const char* path, uint32_t colorKey)
{
    return LoadRowsTexture(path, colorKey, DecodeIffRows, AlphaBitsOf(colorKey, true));
}

int LoadPcxTexture(const char* path, uint32_t colorKey)
{
    return LoadRowsTexture(path, colorKey, DecodePcxRows, DefaultAlphaBits);
}

int LoadTgaTexture(const char* path, uint32_t colorKey)
{
    return LoadRowsTexture(path, colorKey, DecodeTgaRows, DefaultAlphaBits);
}

int LoadPpmTexture(const char* path, uint32_t colorKey)
{
    return LoadRowsTexture(path, colorKey, DecodePpmRows, DefaultAlphaBits);
}

int LoadSgiTexture(const char* path, uint32_t colorKey)
{
    return LoadRowsTexture(path, colorKey, DecodeSgiRows, DefaultAlphaBits);
}

int LoadTiffTexture(const char* path, uint32_t colorKey)
{
    return LoadRowsTexture(path, colorKey, DecodeTiffRows, DefaultAlphaBits);
}

int Load3dfTexture(const char* path, uint32_t colorKey)
{
    size_t size;
    const uint8_t* data = DataFileMap(path, MAX_READER_ALLOCATION, &size);
    if (!data) {
        return -1;
    }
    Header3df header;
    Level3df levels[MAX_TEXTURE_LEVELS];
    int count = 0;
    if (Parse3dfHeader(data, size, &ANY_IMAGE_SIZE, &header)) {
        count = Plan3dfLevels(&header, size, Settings.mintexturedim, MAX_TEXTURE_LEVELS, levels);
    }
    LevelMaker m = {DefaultAlphaBits, -1, 0, nullptr};
    // Level 0 first, before any texel is converted; then each level of the chain in turn.
    bool ok = count > 0;
    for (int k = 0; ok && k < count; k++) {
        const Level3df& level = levels[k];
        if (!ChargePicture(level.width, level.height)) {
            ok = false;
            break;
        }
        int slot = CreateTextureLevel(m.slot, k, level.width, level.height, TextureBitDepth,
                                      m.alphaBits, TEXTURE_MIP_CHAIN);
        if (k == 0) {
            m.slot = slot;
        }
        ok = slot >= 0 && slot == m.slot && TextureLevelValid(m.slot, k);
        if (ok) {
            m.level = k;
            PictureRows rows = RowsFor(&m, colorKey);
            ok = Decode3dfLevelRows(data, size, &header, &level, &rows);
            UnlockLevel(&m);
        }
    }
    DataFileUnmap(data, size);
    return ok ? m.slot : Fail(&m);
}
