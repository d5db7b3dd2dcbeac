// kelvo-tool decode: loads one image through the loader table exactly as the engine does, into
// a texture of a render core started on a memory back buffer, and writes what the texture
// holds as binary PPM (and its alpha channel as PGM), top row first.
#include "tool.h"

#include "images/images.h"
#include "platform/ddraw/ddraw.h"
#include "render/render.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* USAGE = "decode IMAGE OUT.ppm [--depth 16|32] [--alpha N] [--key 0xRRGGBB] [--alpha-out OUT.pgm] [--levels]";

// The DirectDraw objects the render core runs on; released in reverse order.
struct Headless {
    IDirectDraw2* directDraw = nullptr;
    IDirectDrawSurface* primary = nullptr;
    IDirectDrawSurface* backBuffer = nullptr;
    bool started = false;
};

bool StartHeadless(Headless* h, int depth)
{
    IDirectDraw* created = nullptr;
    if (FAILED(DirectDrawCreate(nullptr, &created, nullptr))) {
        return false;
    }
    HRESULT hr = created->QueryInterface(IID_IDirectDraw2, reinterpret_cast<LPVOID*>(&h->directDraw));
    created->Release();
    if (FAILED(hr) || FAILED(h->directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL))) {
        return false;
    }
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (FAILED(h->directDraw->CreateSurface(&desc, &h->primary, nullptr))) {
        return false;
    }
    // A small back buffer of the texture depth, as a display of that depth would have.
    desc = {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.dwWidth = 64;
    desc.dwHeight = 64;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
    desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
    desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
    desc.ddpfPixelFormat.dwRGBBitCount = static_cast<DWORD>(depth);
    desc.ddpfPixelFormat.dwRBitMask = depth == 16 ? 0xF800 : 0xFF0000;
    desc.ddpfPixelFormat.dwGBitMask = depth == 16 ? 0x07E0 : 0xFF00;
    desc.ddpfPixelFormat.dwBBitMask = depth == 16 ? 0x001F : 0xFF;
    if (FAILED(h->directDraw->CreateSurface(&desc, &h->backBuffer, nullptr)) ||
        !EnumDirect3DDevicesOf(nullptr)) {
        return false;
    }
    SetRenderSettingDefaults();
    h->started = StartDevice(h->directDraw, h->primary, h->backBuffer, nullptr, nullptr) == 1;
    if (h->started) {
        SetMinTextureDim();
    }
    return h->started;
}

void StopHeadless(Headless* h)
{
    if (h->started) {
        SceneEnd();
    }
    if (h->backBuffer) {
        h->backBuffer->Release();
    }
    if (h->primary) {
        h->primary->Release();
    }
    if (h->directDraw) {
        h->directDraw->Release();
    }
}

// One channel of a pixel format: where its bits lie, and each of its values widened to 8 bits
// by repeating its bits (`none` throughout for an empty mask).
struct ChannelReader {
    uint32_t mask;
    int shift;
    int drop;  // bits beyond the top 8 of a wide channel
    uint8_t widened[256];
};

ChannelReader MakeChannelReader(uint32_t mask, uint8_t none)
{
    int bits = __builtin_popcount(mask);
    ChannelReader c = {mask, mask ? __builtin_ctz(mask) : 0, bits > 8 ? bits - 8 : 0, {}};
    for (uint32_t v = 0; v < 256; v++) {
        uint32_t out = none;
        if (bits >= 8) {
            out = v;
        } else if (bits > 0) {
            out = 0;
            for (int at = 8 - bits; at > -bits; at -= bits) {
                out |= at >= 0 ? v << at : v >> -at;
            }
        }
        c.widened[v] = static_cast<uint8_t>(out);
    }
    return c;
}

// Channels wider than 8 bits keep their top 8.
inline char Channel(const ChannelReader& c, uint32_t pixel)
{
    return static_cast<char>(c.widened[((pixel & c.mask) >> c.shift) >> c.drop]);
}

uint32_t PixelAt(const uint8_t* row, int x, size_t bytes)
{
    uint32_t pixel = 0;
    std::memcpy(&pixel, row + x * bytes, bytes);
    return pixel;
}

// A file written whole or not at all: into a temporary name, renamed over the target at the end.
struct OutputFile {
    std::string path;
    std::string temporary;
    std::FILE* file;
};

bool OpenOutput(OutputFile* out, const std::string& path)
{
    out->path = path;
    // Only a regular file (or none yet) is replaced; a device or a pipe such as /dev/null or
    // /dev/stdout is written in place.
    struct stat st;
    bool special = stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    out->temporary = special ? "" : path + ".tmp" + std::to_string(getpid());
    out->file = std::fopen(special ? path.c_str() : out->temporary.c_str(), "wb");
    if (out->file) {
        std::setvbuf(out->file, nullptr, _IOFBF, 1 << 20);
    }
    return out->file != nullptr;
}

bool CloseOutput(OutputFile* out, bool ok)
{
    ok = std::fclose(out->file) == 0 && ok;
    if (out->temporary.empty()) {
        return ok;
    }
    if (!ok || std::rename(out->temporary.c_str(), out->path.c_str()) != 0) {
        std::remove(out->temporary.c_str());
        return false;
    }
    return true;
}

// Writes the level's picture (its asked size, not the surface's) as PPM, and with alphaPath
// its alpha channel as PGM. The failing file's name lands in *failed.
bool WriteLevel(int slot, int level, const std::string& ppmPath, const char* alphaPath,
                std::string* failed)
{
    const TextureSlot* t = GetTextureSlot(slot);
    int width = t->width[level];
    int height = t->height[level];
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    if (!LockTextureLevel(slot, level, &desc)) {
        *failed = ppmPath + ": the texture could not be locked";
        return false;
    }
    const DDPIXELFORMAT& f = desc.ddpfPixelFormat;
    size_t bytes = (f.dwRGBBitCount + 7) / 8;
    ChannelReader red = MakeChannelReader(f.dwRBitMask, 0);
    ChannelReader green = MakeChannelReader(f.dwGBitMask, 0);
    ChannelReader blue = MakeChannelReader(f.dwBBitMask, 0);
    ChannelReader alpha = MakeChannelReader(f.dwRGBAlphaBitMask, 255);
    OutputFile ppm{}, pgm{};
    bool ok = OpenOutput(&ppm, ppmPath);
    bool alphaOk = !alphaPath || OpenOutput(&pgm, alphaPath);
    if (ok && alphaOk) {
        std::fprintf(ppm.file, "P6\n%d %d\n255\n", width, height);
        if (alphaPath) {
            std::fprintf(pgm.file, "P5\n%d %d\n255\n", width, height);
        }
        std::vector<char> colours(static_cast<size_t>(width) * 3);
        std::vector<char> alphas(static_cast<size_t>(width));
        // Surface row 0 holds the picture's bottom row.
        for (int y = height - 1; y >= 0 && ok && alphaOk; y--) {
            const uint8_t* row = static_cast<const uint8_t*>(desc.lpSurface) + static_cast<ptrdiff_t>(y) * desc.lPitch;
            for (int x = 0; x < width; x++) {
                uint32_t pixel = bytes == 4   ? reinterpret_cast<const uint32_t*>(row)[x]
                                 : bytes == 2 ? reinterpret_cast<const uint16_t*>(row)[x]
                                              : PixelAt(row, x, bytes);
                colours[x * 3] = Channel(red, pixel);
                colours[x * 3 + 1] = Channel(green, pixel);
                colours[x * 3 + 2] = Channel(blue, pixel);
            }
            ok = std::fwrite(colours.data(), 1, colours.size(), ppm.file) == colours.size();
            if (alphaPath) {
                for (int x = 0; x < width; x++) {
                    alphas[x] = Channel(alpha, PixelAt(row, x, bytes));
                }
                alphaOk = std::fwrite(alphas.data(), 1, alphas.size(), pgm.file) == alphas.size();
            }
        }
    }
    UnlockTextureLevel(slot, level);
    if (ppm.file) {
        ok = CloseOutput(&ppm, ok && alphaOk) && ok;
    }
    if (pgm.file) {
        alphaOk = CloseOutput(&pgm, ok && alphaOk) && alphaOk;
    }
    if (!ok || !alphaOk) {
        *failed = (ok ? alphaPath : ppmPath) + std::string(": ") + std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

bool ParseNumber(const char* text, long low, long high, int base, long* out)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, base);
    if (errno || end == text || *end || v < low || v > high) {
        return false;
    }
    *out = v;
    return true;
}

int Fail(const std::string& file, const char* reason)
{
    std::fprintf(stderr, "kelvo-tool: %s: %s\n", file.c_str(), reason);
    return 1;
}

} // namespace

int DecodeCommand(int argc, char** argv)
{
    std::vector<const char*> files;
    long depth = 32;
    long alpha = 1;
    uint32_t colorKey = 0xFF000000;  // no key colour, the default alpha bits
    const char* alphaOut = nullptr;
    bool levels = false;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        long v;
        if (a == "--depth" && i + 1 < argc && ParseNumber(argv[i + 1], 16, 32, 10, &v) && (v == 16 || v == 32)) {
            depth = v;
            i++;
        } else if (a == "--alpha" && i + 1 < argc && ParseNumber(argv[i + 1], 0, 8, 10, &v)) {
            alpha = v;
            i++;
        } else if (a == "--key" && i + 1 < argc && ParseNumber(argv[i + 1], 0, 0xFFFFFF, 16, &v)) {
            colorKey = static_cast<uint32_t>(v);
            i++;
        } else if (a == "--alpha-out" && i + 1 < argc) {
            alphaOut = argv[++i];
        } else if (a == "--levels") {
            levels = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return ToolUsage(USAGE);
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 2) {
        return ToolUsage(USAGE);
    }
    std::string image = files[0];
    std::string out = files[1];
    size_t slash = image.rfind('/');
    std::string folder = slash == std::string::npos ? "." : image.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? image : image.substr(slash + 1);

    Headless h;
    if (!StartHeadless(&h, static_cast<int>(depth))) {
        StopHeadless(&h);
        return Fail(image, "the render core could not be started");
    }
    TextureBitDepth = static_cast<int32_t>(depth);
    DefaultAlphaBits = static_cast<int32_t>(alpha);
    SetDataDirectory(folder.c_str());
    int slot = LoadTextureFile(name.c_str(), colorKey);
    int status = 0;
    if (slot < 0) {
        // Tell a missing picture from one that could not be read.
        std::string base = name.substr(0, name.rfind('.'));
        bool exists = false;
        for (const ImageLoaderRow* row = ImageLoaderTable; row->loader && !exists; row++) {
            exists = DataFileExists((base + "." + row->extension).c_str());
        }
        status = Fail(image, exists ? "cannot be read as a texture" : "no such picture with a known extension");
    } else {
        int count = levels ? TextureLevelCount(slot) : 1;
        std::string stem = out.size() > 4 && out.compare(out.size() - 4, 4, ".ppm") == 0 ? out.substr(0, out.size() - 4) : out;
        std::string failed;
        bool ok = WriteLevel(slot, 0, out, alphaOut, &failed);
        for (int level = 0; ok && levels && level < count; level++) {
            ok = WriteLevel(slot, level, stem + "-" + std::to_string(level) + ".ppm", nullptr, &failed);
        }
        if (!ok) {
            std::fprintf(stderr, "kelvo-tool: %s\n", failed.c_str());
            status = 1;
        }
        ReleaseTexture(slot);
    }
    SetDataDirectory(nullptr);
    StopHeadless(&h);
    return status;
}
