// kelvo-tool decode: loads one image through the loader table exactly as the engine does, into
// a texture of a render core started on a memory back buffer, and writes what the texture
// holds as binary PPM (and its alpha channel as PGM), top row first.
#include "tool.h"

#include "base/base.h"
#include "platform/d3d/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "render/render.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <immintrin.h>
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
    // Nothing is drawn but the start-up clear of a 64 x 64 buffer: rasterizer threads would
    // only cost their start and their stacks.
    D3DSetThreadCount(1);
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

inline uint32_t PixelAt(const uint8_t* row, int x, size_t bytes)
{
    uint32_t pixel = 0;
    std::memcpy(&pixel, row + x * bytes, bytes);
    return pixel;
}

// Four 32-bit pixels of blue, green, red, alpha a step to twelve bytes of red, green, blue
// (the 16-byte store's last four are written over by the next step). Stops where a step would
// pass either row's end; returns the pixels done.
__attribute__((target("ssse3"))) int BgraToRgbSsse3(const uint8_t* row, int width, char* out)
{
    const __m128i pick = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int x = 0;
    for (; x + 6 <= width; x += 4, row += 16, out += 12) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, pick));
    }
    return x;
}

// The colour samples of one surface row, red, green, blue per pixel.
void RowColours(const uint8_t* row, int width, const DDPIXELFORMAT& f, const ChannelReader* rgb,
                char* out)
{
    size_t bytes = (f.dwRGBBitCount + 7) / 8;
    int x = 0;
    if (bytes == 4 && f.dwRBitMask == 0xFF0000 && f.dwGBitMask == 0xFF00 && f.dwBBitMask == 0xFF) {
        // The usual 32-bit formats: blue, green, red, alpha in memory.
        static const bool shuffles = __builtin_cpu_supports("ssse3");
        x = shuffles ? BgraToRgbSsse3(row, width, out) : 0;
        for (; x < width; x++) {
            out[x * 3] = static_cast<char>(row[x * 4 + 2]);
            out[x * 3 + 1] = static_cast<char>(row[x * 4 + 1]);
            out[x * 3 + 2] = static_cast<char>(row[x * 4]);
        }
        return;
    }
    for (; x < width; x++, out += 3) {
        uint32_t pixel = PixelAt(row, x, bytes);
        out[0] = Channel(rgb[0], pixel);
        out[1] = Channel(rgb[1], pixel);
        out[2] = Channel(rgb[2], pixel);
    }
}

// A file written whole or not at all: into a temporary name, renamed over the target at the
// end. The bytes go out in large blocks, straight to the descriptor.
struct OutputFile {
    std::string path;
    std::string temporary;
    int fd = -1;
    std::vector<char> buffer;
    size_t used = 0;
    int error = 0;  // errno of the first failure
};

constexpr size_t OUTPUT_BLOCK = 256 * 1024;

bool OpenOutput(OutputFile* out, const std::string& path)
{
    out->path = path;
    // Only a regular file (or none yet) is replaced; a device or a pipe such as /dev/null or
    // /dev/stdout is written in place.
    struct stat st;
    bool special = stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    out->temporary = special ? "" : path + ".tmp" + std::to_string(getpid());
    out->fd = open(special ? path.c_str() : out->temporary.c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    out->error = out->fd < 0 ? errno : 0;
    out->buffer.resize(OUTPUT_BLOCK);
    return out->fd >= 0;
}

bool FlushOutput(OutputFile* out)
{
    for (size_t done = 0; done < out->used && !out->error;) {
        ssize_t n = write(out->fd, out->buffer.data() + done, out->used - done);
        if (n < 0 && errno != EINTR) {
            out->error = errno;
        }
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    out->used = 0;
    return !out->error;
}

// Room for n bytes (at most OUTPUT_BLOCK) at the end of the block; null once writing failed.
char* OutputSpace(OutputFile* out, size_t n)
{
    if (out->used + n > out->buffer.size() && !FlushOutput(out)) {
        return nullptr;
    }
    if (out->error) {
        return nullptr;
    }
    char* at = out->buffer.data() + out->used;
    out->used += n;
    return at;
}

bool PutOutput(OutputFile* out, const std::string& text)
{
    char* at = OutputSpace(out, text.size());
    if (at) {
        std::memcpy(at, text.data(), text.size());
    }
    return at != nullptr;
}

// Writes what is left and closes: true when every byte was written.
bool FinishOutput(OutputFile* out, bool ok)
{
    ok = ok && FlushOutput(out);
    if (close(out->fd) != 0 && !out->error) {
        out->error = errno;
    }
    out->fd = -1;
    return ok && !out->error;
}

// Puts a finished file in place of its target, or removes it.
bool CommitOutput(OutputFile* out, bool ok)
{
    if (out->temporary.empty()) {
        return ok;
    }
    if (ok && std::rename(out->temporary.c_str(), out->path.c_str()) != 0) {
        out->error = errno;
        ok = false;
    }
    if (!ok) {
        std::remove(out->temporary.c_str());
    }
    return ok;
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
    ChannelReader rgb[3] = {MakeChannelReader(f.dwRBitMask, 0), MakeChannelReader(f.dwGBitMask, 0),
                            MakeChannelReader(f.dwBBitMask, 0)};
    ChannelReader alpha = MakeChannelReader(f.dwRGBAlphaBitMask, 255);
    OutputFile ppm, pgm;
    bool ok = OpenOutput(&ppm, ppmPath);
    bool alphaOk = !alphaPath || OpenOutput(&pgm, alphaPath);
    if (ok && alphaOk) {
        std::string size = std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        ok = PutOutput(&ppm, "P6\n" + size);
        alphaOk = !alphaPath || PutOutput(&pgm, "P5\n" + size);
        // Surface row 0 holds the picture's bottom row.
        for (int y = height - 1; y >= 0 && ok && alphaOk; y--) {
            const uint8_t* row = static_cast<const uint8_t*>(desc.lpSurface) + static_cast<ptrdiff_t>(y) * desc.lPitch;
            char* colours = OutputSpace(&ppm, static_cast<size_t>(width) * 3);
            ok = colours != nullptr;
            if (ok) {
                RowColours(row, width, f, rgb, colours);
            }
            if (alphaPath) {
                char* alphas = OutputSpace(&pgm, static_cast<size_t>(width));
                alphaOk = alphas != nullptr;
                for (int x = 0; alphaOk && x < width; x++) {
                    alphas[x] = Channel(alpha, PixelAt(row, x, bytes));
                }
            }
        }
    }
    UnlockTextureLevel(slot, level);
    // Neither file replaces its target unless both were written whole.
    bool opened[2] = {ppm.fd >= 0, pgm.fd >= 0};
    bool written = ok && alphaOk;
    written = (!opened[0] || FinishOutput(&ppm, written)) && written;
    written = (!opened[1] || FinishOutput(&pgm, written)) && written;
    if (opened[0]) {
        written = CommitOutput(&ppm, written) && written;
    }
    if (opened[1]) {
        written = CommitOutput(&pgm, written) && written;
    }
    if (!written) {
        bool alphaFailed = !ppm.error && pgm.error;
        int error = alphaFailed ? pgm.error : ppm.error;
        *failed = (alphaFailed ? alphaPath : ppmPath) + std::string(": ") + std::strerror(error ? error : EIO);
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
        bool valued = a == "--depth" || a == "--alpha" || a == "--key" || a == "--alpha-out";
        if (valued && i + 1 >= argc) {
            return ToolBadArgument(USAGE, argv[i], "needs a value");
        }
        long v;
        if (a == "--depth") {
            if (!ParseNumber(argv[i + 1], 16, 32, 10, &v) || (v != 16 && v != 32)) {
                return ToolBadArgument(USAGE, argv[i + 1], "is not a texture depth (16 or 32)");
            }
            depth = v;
            i++;
        } else if (a == "--alpha") {
            if (!ParseNumber(argv[i + 1], 0, 8, 10, &v)) {
                return ToolBadArgument(USAGE, argv[i + 1], "is not a number of alpha bits (0 to 8)");
            }
            alpha = v;
            i++;
        } else if (a == "--key") {
            if (!ParseNumber(argv[i + 1], 0, 0xFFFFFF, 16, &v)) {
                return ToolBadArgument(USAGE, argv[i + 1], "is not a key colour (0xRRGGBB)");
            }
            colorKey = static_cast<uint32_t>(v);
            i++;
        } else if (a == "--alpha-out") {
            alphaOut = argv[++i];
        } else if (a == "--levels") {
            levels = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return ToolBadArgument(USAGE, argv[i], "is not an option of decode");
        } else if (files.size() == 2) {
            return ToolBadArgument(USAGE, argv[i], "is one file too many (decode takes IMAGE and OUT.ppm)");
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 2) {
        return ToolBadArgument(USAGE, files.empty() ? "decode" : files[0],
                               files.empty() ? "needs IMAGE and OUT.ppm" : "needs OUT.ppm after IMAGE");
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
        // The reason belongs to the file the loader chose, which need not have the asked
        // extension: the first of the base name's files in table order.
        std::string reason = FailureReason();
        size_t dot = name.rfind('.');
        std::string base = name.substr(0, dot);
        std::string chosen;
        for (const ImageLoaderRow* row = ImageLoaderTable; row->loader && chosen.empty(); row++) {
            std::string candidate = base + "." + row->extension;
            if (DataFileExists(candidate.c_str())) {
                chosen = candidate;
            }
        }
        if (chosen.empty()) {
            status = Fail(image, "no such picture with a known extension");
        } else {
            std::string shown = slash == std::string::npos ? chosen : folder + chosen;
            // The file as named, when only the case of its extension differs.
            if (shown.size() == image.size() && strcasecmp(shown.c_str(), image.c_str()) == 0) {
                shown = image;
            }
            status = Fail(shown, reason.empty() ? "cannot be read as a texture" : reason.c_str());
        }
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
