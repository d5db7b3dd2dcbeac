// Screenshots: a worker thread copies the back buffer under the frame lock, converts it to
// 24-bit colour at lowered priority and writes it as the first free "SShot%d.bmp" of the
// screenshot folder.
#include "display/display_local.h"

#include "base/base.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int MAX_SCREENSHOT_WORKERS = 16;
constexpr uint32_t BMP_FILE_HEADER_SIZE = 14;
constexpr uint32_t BMP_INFO_HEADER_SIZE = 40;
constexpr uint32_t BMP_HEADERS_SIZE = BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;

// The running workers. Touched by the main thread only (StartScreenshot, WaitForScreenshots);
// a slot is free again once its thread has ended.
struct ScreenshotWorkers {
    HANDLE threads[MAX_SCREENSHOT_WORKERS];
};
ScreenshotWorkers Workers;

void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// Writes the bytes to a file that did not exist before; a file that cannot be written whole is
// removed again. Sets *exists when the name was taken already.
bool WriteNewFile(const char* name, const uint8_t* bytes, uint64_t size, bool* exists)
{
    *exists = false;
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *exists = errno == EEXIST;
        return false;
    }
    uint64_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<uint64_t>(n);
    }
    bool ok = close(fd) == 0 && done == size;
    if (!ok) {
        unlink(name);
    }
    return ok;
}

bool WritableFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(path.c_str(), W_OK | X_OK) == 0;
}

// The folder and every one on the way to it, made where missing; whether it can be written.
bool MakeWritableFolder(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
    mkdir(path.c_str(), 0755);
    return WritableFolder(path);
}

std::string Absolute(const char* path)
{
    return path && path[0] == '/' ? path : "";
}

// The BMP file in memory: headers and bottom-up rows padded to four bytes. Null when the size
// does not fit a BMP or memory runs out.
uint8_t* BuildBmp24(const uint8_t* pixels, int width, int height, uint64_t* fileSize)
{
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    uint64_t rowSize = (static_cast<uint64_t>(width) * 3 + 3) & ~3ull;
    uint64_t imageSize;
    if (!CheckedProduct(rowSize, static_cast<uint64_t>(height), &imageSize) || imageSize > UINT32_MAX - BMP_HEADERS_SIZE) {
        return nullptr;
    }
    uint8_t* file = static_cast<uint8_t*>(MemAlloc(BMP_HEADERS_SIZE + imageSize));
    if (!file) {
        return nullptr;
    }
    uint8_t* h = file;
    Put16(h + 0, 0x4D42); // "BM"
    Put32(h + 2, static_cast<uint32_t>(BMP_HEADERS_SIZE + imageSize));
    Put32(h + 10, BMP_HEADERS_SIZE);
    uint8_t* info = file + BMP_FILE_HEADER_SIZE;
    Put32(info + 0, BMP_INFO_HEADER_SIZE);
    Put32(info + 4, static_cast<uint32_t>(width));
    Put32(info + 8, static_cast<uint32_t>(height));
    Put16(info + 12, 1);
    Put16(info + 14, 24);
    Put32(info + 20, static_cast<uint32_t>(imageSize));
    // The first source row is the picture's top, the last row of the file. Padding stays zero.
    size_t sourceRow = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height; y++) {
        uint8_t* row = file + BMP_HEADERS_SIZE + static_cast<size_t>(height - 1 - y) * rowSize;
        std::memcpy(row, pixels + static_cast<size_t>(y) * sourceRow, sourceRow);
    }
    *fileSize = BMP_HEADERS_SIZE + imageSize;
    return file;
}

struct MaskShift {
    DWORD mask;
    int shift; // trailing zero bits
    int bits;  // set bits
};

MaskShift MaskShiftOf(DWORD mask)
{
    MaskShift m{mask, 0, 0};
    for (DWORD v = mask; v && !(v & 1u); v >>= 1) {
        m.shift++;
    }
    for (DWORD v = mask >> m.shift; v; v >>= 1) {
        m.bits += static_cast<int>(v & 1u);
    }
    return m;
}

// The channel's top 8 bits in the byte's top, as ((v & m) >> s) << (8 - n).
uint8_t ChannelByte(uint32_t v, const MaskShift& m)
{
    if (m.bits == 0) {
        return 0;
    }
    uint32_t c = (v & m.mask) >> m.shift;
    return static_cast<uint8_t>(m.bits <= 8 ? c << (8 - m.bits) : c >> (m.bits - 8));
}

// Converts the copied surface to packed top-down blue-green-red rows.
void ConvertToBgr(const uint8_t* copy, const DDSURFACEDESC& desc, uint8_t* out)
{
    const DDPIXELFORMAT& f = desc.ddpfPixelFormat;
    DWORD bits = f.dwRGBBitCount;
    MaskShift red = MaskShiftOf(f.dwRBitMask), green = MaskShiftOf(f.dwGBitMask), blue = MaskShiftOf(f.dwBBitMask);
    int bytes = bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 24 ? 3 : 4;
    for (DWORD y = 0; y < desc.dwHeight; y++) {
        const uint8_t* p = copy + static_cast<size_t>(y) * static_cast<size_t>(desc.lPitch);
        for (DWORD x = 0; x < desc.dwWidth; x++, p += bytes, out += 3) {
            uint32_t v = p[0];
            if (bytes >= 2) v |= static_cast<uint32_t>(p[1]) << 8;
            if (bytes >= 3) v |= static_cast<uint32_t>(p[2]) << 16;
            if (bytes == 4) v |= static_cast<uint32_t>(p[3]) << 24;
            out[0] = ChannelByte(v, blue);
            out[1] = ChannelByte(v, green);
            out[2] = ChannelByte(v, red);
        }
    }
}

// Copies the back buffer under the frame lock; null when the description, the memory or the
// lock failed.
uint8_t* CopyBackBuffer(DDSURFACEDESC* desc)
{
    Display.copiesWaiting++;
    while (!AcquireFrameLock()) {
        if (Display.closing) {
            Display.copiesWaiting--;
            return nullptr; // the window is gone for good: nothing will be shown again
        }
        Sleep(10);
    }
    Display.copiesWaiting--;
    uint8_t* copy = nullptr;
    DDSURFACEDESC* current = GetBackBufferDesc();
    if (current) {
        *desc = *current;
        DWORD bits = desc->ddpfPixelFormat.dwRGBBitCount;
        uint64_t rowBytes = (static_cast<uint64_t>(desc->dwWidth) * bits + 7) / 8;
        uint64_t size = 0;
        bool sane = bits >= 1 && bits <= 32 && desc->dwWidth > 0 && desc->dwHeight > 0 && desc->lPitch > 0 &&
                    static_cast<uint64_t>(desc->lPitch) >= rowBytes &&
                    CheckedProduct(static_cast<uint64_t>(desc->lPitch), desc->dwHeight, &size);
        copy = sane ? static_cast<uint8_t*>(MemAlloc(size)) : nullptr;
        void* surface = nullptr;
        if (copy && LockBackBuffer(&surface) && surface) {
            std::memcpy(copy, surface, size);
            UnlockBackBuffer();
        } else {
            UnlockBackBuffer();
            MemFree(copy);
            copy = nullptr;
        }
    }
    ReleaseFrameLock();
    return copy;
}

DWORD ScreenshotWorker(LPVOID)
{
    DDSURFACEDESC desc;
    uint8_t* copy = CopyBackBuffer(&desc);
    if (!copy) {
        return 0;
    }
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    uint64_t size = 0;
    uint8_t* bgr = CheckedProduct3(desc.dwWidth, desc.dwHeight, 3, &size) ? static_cast<uint8_t*>(MemAlloc(size)) : nullptr;
    if (!bgr) {
        MemFree(copy);
        return 0;
    }
    ConvertToBgr(copy, desc, bgr);
    MemFree(copy);
    uint64_t fileSize = 0;
    uint8_t* file = BuildBmp24(bgr, static_cast<int>(desc.dwWidth), static_cast<int>(desc.dwHeight), &fileSize);
    MemFree(bgr);
    if (!file) {
        return 0;
    }
    // The first free number. Workers race for names; exclusive creation settles who gets one.
    DWORD written = 0;
    char folder[4096];
    char name[4200];
    if (ScreenshotFolder(folder, sizeof folder)) {
        for (int n = 1; n < INT_MAX && !written; n++) {
            std::snprintf(name, sizeof name, "%s/SShot%d.bmp", folder, n);
            if (access(name, F_OK) == 0) {
                continue;
            }
            bool exists = false;
            if (WriteNewFile(name, file, fileSize, &exists)) {
                written = static_cast<DWORD>(n);
            } else if (!exists) {
                SetFailure("cannot write %s: %s", name, std::strerror(errno));
                break;
            }
        }
    }
    MemFree(file);
    if (!written) {
        std::fprintf(stderr, "kelvo: the screenshot is not saved: %s\n", FailureReason());
    }
    return written;
}

} // namespace

int WriteBmp24(const uint8_t* pixels, int width, int height, const char* fileName)
{
    if (!pixels) {
        return 0;
    }
    uint64_t size = 0;
    uint8_t* file = BuildBmp24(pixels, width, height, &size);
    if (!file) {
        return 0;
    }
    bool exists = false;
    bool ok = !fileName || WriteNewFile(fileName, file, size, &exists);
    MemFree(file);
    return ok ? 1 : 0;
}

int ScreenshotFolder(char* path, size_t size)
{
    ClearFailure();
    std::string home = Absolute(std::getenv("HOME"));
    std::string data = Absolute(std::getenv("XDG_DATA_HOME"));
    if (data.empty() && !home.empty()) {
        data = std::string(home).append("/.local/share");
    }
    struct Candidate {
        std::string folder;
        bool make; // made when missing
    };
    const Candidate candidates[] = {
        {".", false},
        {Absolute(std::getenv("XDG_PICTURES_DIR")), true},
        {home.empty() ? "" : std::string(home).append("/Pictures"), false},
        {data.empty() ? "" : data.append("/kelvo"), true},
    };
    for (const Candidate& c : candidates) {
        if (c.folder.empty() || !(c.make ? MakeWritableFolder(c.folder) : WritableFolder(c.folder))) {
            continue;
        }
        if (c.folder.size() >= size) {
            SetFailure("the folder %s is too long a name", c.folder.c_str());
            return 0;
        }
        CopyString(path, size, c.folder.c_str());
        return 1;
    }
    SetFailure("neither the program's folder nor a pictures or data folder of the user can be written");
    return 0;
}

int StartScreenshot()
{
    int free = -1;
    for (int i = 0; i < MAX_SCREENSHOT_WORKERS; i++) {
        if (Workers.threads[i] && WaitForSingleObject(Workers.threads[i], 0) == WAIT_OBJECT_0) {
            CloseHandle(Workers.threads[i]);
            Workers.threads[i] = nullptr;
        }
        if (!Workers.threads[i] && free < 0) {
            free = i;
        }
    }
    if (free < 0) {
        return 0;
    }
    DWORD id;
    Workers.threads[free] = CreateThread(nullptr, 0, ScreenshotWorker, nullptr, 0, &id);
    return Workers.threads[free] ? 1 : 0;
}

void WaitForScreenshots()
{
    for (HANDLE& thread : Workers.threads) {
        if (thread) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
            thread = nullptr;
        }
    }
}
