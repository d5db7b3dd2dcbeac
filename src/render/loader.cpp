// Texture-from-file: the loader table, LoadTextureFile with its name sharing, and the steps that
// turn decoded pictures into texture surfaces (palette expansion, pixel conversion with the key,
// alpha maps). The readers of the table live here too: each reads its file whole, lets its
// decoder make the picture and fills the texture the decoder's accept step created. A picture
// larger than the device's largest texture is box-filtered down to it on the way.
#include "render/render.h"

#include "images/images.h"
#include "platform/ddraw/ddraw.h"

#include <cstring>

int32_t TextureBitDepth = 16;
int32_t DefaultAlphaBits = 1;

// The extensions after "tiff" came later; standing last, they never take a name from a file
// that an older world loaded.
const ImageLoaderRow ImageLoaderTable[] = {
    {"3df", Load3dfTexture}, {"bmp", LoadBmpTexture}, {"iff", LoadIffTexture},
    {"lbm", LoadIffTexture}, {"pcx", LoadPcxTexture}, {"ppm", LoadPpmTexture},
    {"rgb", LoadSgiTexture}, {"tga", LoadTgaTexture}, {"tif", LoadTiffTexture},
    {"tiff", LoadTiffTexture}, {"pgm", LoadPpmTexture}, {"pbm", LoadPpmTexture},
    {"pnm", LoadPpmTexture}, {"sgi", LoadSgiTexture}, {"bw", LoadSgiTexture},
    {"", nullptr},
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

// Writes a picture of 3 or 4 bytes a pixel into level 0 of a slot; 0 when its surface cannot
// be locked.
int FillTextureLevel(int slot, const uint8_t* pixels, int32_t channels, int32_t width, int32_t height,
                     uint32_t colorKey)
{
    DDSURFACEDESC desc;
    IDirectDrawSurface* surface = LockLevel(slot, 0, &desc);
    if (!surface) {
        return 0;
    }
    PixelTarget target = TargetOf(&desc);
    ConvertImageToPixels(pixels, channels, width, height, &target, colorKey);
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
    if (m->slot < 0 || !TextureLevelValid(m->slot, 0) || !GetTextureSurface(m->slot, 0)) {
        SetFailure("the device cannot make a texture of %d x %d at %d bits", width, height, TextureBitDepth);
        return false;
    }
    return true;
}

bool LockLevelForRows(void* context, PixelTarget* target)
{
    LevelMaker* m = static_cast<LevelMaker*>(context);
    DDSURFACEDESC desc;
    m->locked = LockLevel(m->slot, m->level, &desc);
    if (!m->locked) {
        SetFailure("the texture's surface cannot be locked");
        return false;
    }
    *target = TargetOf(&desc);
    return true;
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
    GetMaxTextureSize(&rows.fitWidth, &rows.fitHeight);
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

// The picture of a DibImage: its own rows (24- and 32-bit) or a new expansion of its indices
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
    const uint8_t* pixels = RgbOfDib(dib, &expanded);
    int ok = pixels && FillTextureLevel(slot, pixels, dib->biBitCount == 32 ? 4 : 3, dib->biWidth,
                                        dib->biHeight, colorKey);
    MemFree(expanded);
    return ok;
}

// A reader of one picture: its decoder's rows go into the level its accept step made.
int LoadRowsTexture(const char* path, uint32_t colorKey, RowDecoder decode, int32_t alphaBits)
{
    size_t size;
    const uint8_t* data = MapPictureFile(path, &size);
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
    ClearFailure();
    int slot = CreateTextureLevel(-1, 0, width, height, TextureBitDepth, alphaBits, 0);
    if (slot >= 0 && (!TextureLevelValid(slot, 0) ||
                      !FillTextureLevel(slot, rgb, 3, width, height, colorKey))) {
        ReleaseTexture(slot);
        slot = -1;
    }
    MemFree(rgb);
    return slot;
}

int TextureFromDib(const DibImage* dib, uint32_t colorKey)
{
    ClearFailure();
    int bits = dib->biBitCount * dib->biPlanes;
    if (bits != 8 && bits != 24 && bits != 32) {
        SetFailure("a %d-bit picture cannot be made into a texture", bits);
        return -1;
    }
    if (!ChargePicture(dib->biWidth, dib->biHeight)) {
        return -1;
    }
    // The level first: a picture the device cannot hold is refused before it is expanded.
    int slot = CreateTextureLevel(-1, 0, dib->biWidth, dib->biHeight, TextureBitDepth,
                                  AlphaBitsOf(colorKey, true), 0);
    if (slot < 0) {
        SetFailure("the device cannot make a texture of %d x %d at %d bits", dib->biWidth, dib->biHeight,
                   TextureBitDepth);
        return -1;
    }
    if (!TextureLevelValid(slot, 0) || !FillFromDib(slot, dib, colorKey)) {
        SetFailure("the texture's surface cannot be written");
        ReleaseTexture(slot);
        return -1;
    }
    return slot;
}

int MergeAlphaMap(int slot, int level, const uint8_t* alpha, int32_t width, int32_t height)
{
    ClearFailure();
    IDirectDrawSurface* surface = TextureLevelValid(slot, level) ? GetTextureSurface(slot, level) : nullptr;
    if (!surface) {
        SetFailure("there is no texture for the alpha map");
        return 0;
    }
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    if (FAILED(surface->GetSurfaceDesc(&desc))) {
        SetFailure("the texture's surface cannot be described");
        return 0;
    }
    if (desc.dwWidth != static_cast<DWORD>(width) || desc.dwHeight != static_cast<DWORD>(height)) {
        SetFailure("the alpha map's %d x %d differs from its texture's %u x %u", width, height,
                   static_cast<unsigned>(desc.dwWidth), static_cast<unsigned>(desc.dwHeight));
        return 0;
    }
    if (FAILED(surface->Lock(nullptr, &desc, 0, nullptr))) {
        SetFailure("the texture's surface cannot be locked");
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
    if (dib->biBitCount != 8) {
        SetFailure("an alpha map must be a picture of at most 8 bits with a colour table, not of %d bits",
                   dib->biBitCount);
    } else {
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
    ClearFailure();
    if (!name) {
        SetFailure("no picture name");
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
    constexpr int MAX_EXTENSIONS = 32;
    char files[MAX_EXTENSIONS][NAME_BUFFER + sizeof ImageLoaderTable[0].extension + 1];
    const char* candidates[MAX_EXTENSIONS];
    int count = 0;
    for (const ImageLoaderRow* row = ImageLoaderTable; row->loader && count < MAX_EXTENSIONS; row++) {
        std::strcpy(files[count], base);
        std::strcat(files[count], ".");
        std::strcat(files[count], row->extension);
        candidates[count] = files[count];
        count++;
    }
    int found = DataFileFindFirst(candidates, count);
    if (found >= 0) {
        const char* file = candidates[found];
        int slot = ImageLoaderTable[found].loader(file, colorKey);
        if (slot < 0 || !TextureLevelValid(slot, 0)) {
            SetFailure("%s cannot be read as a texture", file);
            return -1;
        }
        if (shared) {
            CopyString(GetTextureSlot(slot)->name, SLOT_NAME, base);
        }
        return slot;
    }
    SetFailure("no picture of that name with an extension the readers know");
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
    const uint8_t* data = MapPictureFile(path, &size);
    if (!data) {
        return -1;
    }
    // Levels larger than the device's largest texture are passed over: the chain starts at the
    // first level that fits.
    constexpr int MOST_LEVELS = 16;
    Header3df header;
    Level3df levels[MOST_LEVELS];
    int count = 0;
    int first = 0;
    if (Parse3dfHeader(data, size, &ANY_IMAGE_SIZE, &header)) {
        count = Plan3dfLevels(&header, size, Settings.mintexturedim, MOST_LEVELS, levels);
        int32_t maxWidth, maxHeight;
        GetMaxTextureSize(&maxWidth, &maxHeight);
        while (first < count && (levels[first].width > maxWidth || levels[first].height > maxHeight)) {
            first++;
        }
        if (count == 0) {
            SetFailure("3DF: the largest level's texels do not all lie in the file");
        } else if (first == count) {
            SetFailure("3DF: no level of the file fits the device's largest texture of %d x %d", maxWidth,
                       maxHeight);
        }
        count = count - first < MAX_TEXTURE_LEVELS ? count - first : MAX_TEXTURE_LEVELS;
    }
    LevelMaker m = {DefaultAlphaBits, -1, 0, nullptr};
    // Level 0 first, before any texel is converted; then each level of the chain in turn.
    bool ok = count > 0;
    for (int k = 0; ok && k < count; k++) {
        const Level3df& level = levels[first + k];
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
        if (!ok) {
            SetFailure("the device cannot make level %d (%d x %d) of the texture", k, level.width, level.height);
        } else {
            m.level = k;
            PictureRows rows = RowsFor(&m, colorKey);
            ok = Decode3dfLevelRows(data, size, &header, &level, &rows);
            UnlockLevel(&m);
        }
    }
    DataFileUnmap(data, size);
    return ok ? m.slot : Fail(&m);
}
