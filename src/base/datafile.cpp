#include "base/base.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t PATH_BUFFER = 260;  // the data directory and the name together
constexpr const char* DEFAULT_DATA_DIRECTORY = "./KelvoData/";

// Set by tools and tests before loading; read by every open.
struct DataFileState {
    char directory[1024] = "./KelvoData/";
} DataFiles;

// The entries of the directory listed last, sorted by name ignoring case and then byte by byte,
// so the case-insensitive namesakes of a name sit together, the first in byte order first. A
// world that names many missing files (every extension of the loader table is tried for each
// name) then costs one stat of the folder a name instead of a failed lookup and a listing an
// extension. The listing is trusted while the directory is the same one with the same change
// time, and only once that time lies a little in the past: the file system stamps changes with a
// coarse clock, so a directory changed within the last tick might change again under the same
// stamp. Within one DataFileFindFirst the folder is checked once. Guarded by lock; `batch` marks
// the thread that holds it for a whole DataFileFindFirst.
struct DirectoryListing {
    std::mutex lock;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec changed {};
    bool checkedInBatch = false;
    std::vector<std::string> names;
} Listing;

thread_local bool listingBatch = false;

constexpr int64_t LISTING_SETTLE_NS = 100'000'000;

bool NameBefore(const std::string& a, const std::string& b)
{
    int folded = strcasecmp(a.c_str(), b.c_str());
    return folded != 0 ? folded < 0 : a < b;
}

bool SameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Settled(const struct timespec& changed)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t age = (int64_t(now.tv_sec) - changed.tv_sec) * 1'000'000'000 + (now.tv_nsec - changed.tv_nsec);
    return age > LISTING_SETTLE_NS;
}

// True when Listing holds dir as it is now.
bool ListingCurrent(const char* dir)
{
    if (Listing.path != dir) {
        return false;
    }
    if (listingBatch && Listing.checkedInBatch) {
        return true;
    }
    struct stat st;
    bool current = stat(dir, &st) == 0 && Listing.device == st.st_dev && Listing.inode == st.st_ino &&
                   SameTime(Listing.changed, st.st_ctim) && Settled(st.st_ctim);
    Listing.checkedInBatch = current && listingBatch;
    return current;
}

// Lists dir into Listing; false when it cannot be read.
bool ListDirectory(const char* dir)
{
    struct stat st;
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    DIR* d = opendir(dir);
    if (!d) {
        return false;
    }
    Listing.names.clear();
    while (struct dirent* e = readdir(d)) {
        Listing.names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(Listing.names.begin(), Listing.names.end(), NameBefore);
    Listing.path = dir;
    Listing.device = st.st_dev;
    Listing.inode = st.st_ino;
    Listing.changed = st.st_ctim;
    Listing.checkedInBatch = false;
    return true;
}

// The exact name among the listing's namesakes of component, else the first of them.
bool SearchListing(const char* component, char* out, size_t size)
{
    auto first = std::lower_bound(Listing.names.begin(), Listing.names.end(), component,
                                  [](const std::string& entry, const char* name) {
                                      return strcasecmp(entry.c_str(), name) < 0;
                                  });
    const std::string* chosen = nullptr;
    for (auto e = first; e != Listing.names.end() && strcasecmp(e->c_str(), component) == 0; ++e) {
        if (!chosen || *e == component) {
            chosen = &*e;
        }
    }
    if (!chosen) {
        return false;
    }
    CopyString(out, size, chosen->c_str());
    return true;
}

// Finds the entry of dir whose name equals component ignoring case: the exact name when it
// exists, else the first case-insensitive match in byte order, so the choice is stable.
bool FindEntry(const char* directory, const char* component, char* out, size_t size)
{
    const char* dir = directory[0] ? directory : ".";
    std::unique_lock<std::mutex> hold(Listing.lock, std::defer_lock);
    if (!listingBatch) {
        hold.lock();
    }
    if (ListingCurrent(dir)) {
        return SearchListing(component, out, size);
    }
    char probe[4096];
    struct stat st;
    size_t dirLength = std::strlen(dir);
    if (dirLength + std::strlen(component) + 2 >= sizeof probe) {
        return false;
    }
    std::strcpy(probe, dir);
    if (dir[dirLength - 1] != '/') {
        std::strcat(probe, "/");
    }
    std::strcat(probe, component);
    if (lstat(probe, &st) == 0) {
        CopyString(out, size, component);
        return true;
    }
    return ListDirectory(dir) && SearchListing(component, out, size);
}

} // namespace

void SetDataDirectory(const char* path)
{
    if (!path || !*path) {
        CopyString(DataFiles.directory, sizeof DataFiles.directory, DEFAULT_DATA_DIRECTORY);
        return;
    }
    size_t n = std::strlen(path);
    if (n + 2 > sizeof DataFiles.directory) {
        return;
    }
    std::strcpy(DataFiles.directory, path);
    if (path[n - 1] != '/') {
        std::strcat(DataFiles.directory, "/");
    }
}

const char* GetDataDirectory()
{
    return DataFiles.directory;
}

int DataFileDisplayPath(const char* name, char* out, size_t size)
{
    const char* dir = DataFiles.directory;
    char cwd[1024] = "";
    if (dir[0] != '/' && !getcwd(cwd, sizeof cwd)) {
        cwd[0] = 0;
    }
    while (dir[0] == '.' && dir[1] == '/') {
        dir += 2;
    }
    int n = std::snprintf(out, size, "%s%s%s%s", cwd, cwd[0] && dir[0] ? "/" : "", dir, name);
    return n > 0 && size_t(n) < size;
}

bool ResolveDataFileName(const char* name, char* path, size_t size)
{
    // The name has room for 247 characters after the 12 of ".\KelvoData\" in 260 bytes.
    if (!name || std::strlen(name) > PATH_BUFFER - 1 - std::strlen(DEFAULT_DATA_DIRECTORY)) {
        return false;
    }
    char resolved[4096];
    CopyString(resolved, sizeof resolved, DataFiles.directory);
    const char* p = name;
    bool any = false;
    while (*p) {
        const char* end = p;
        while (*end && *end != '/' && *end != '\\') {
            end++;
        }
        size_t len = static_cast<size_t>(end - p);
        if (len == 2 && p[0] == '.' && p[1] == '.') {
            return false;
        }
        if (len > 0 && !(len == 1 && p[0] == '.')) {
            char component[256];
            char entry[256];
            if (len >= sizeof component) {
                return false;
            }
            std::memcpy(component, p, len);
            component[len] = 0;
            if (!FindEntry(resolved, component, entry, sizeof entry)) {
                return false;
            }
            if (std::strlen(resolved) + std::strlen(entry) + 2 >= sizeof resolved) {
                return false;
            }
            if (any) {
                std::strcat(resolved, "/");
            }
            std::strcat(resolved, entry);
            any = true;
        }
        p = *end ? end + 1 : end;
    }
    if (!any || std::strlen(resolved) + 1 > size) {
        return false;
    }
    std::strcpy(path, resolved);
    return true;
}

int DataFileExists(const char* name)
{
    char path[4096];
    return ResolveDataFileName(name, path, sizeof path) ? 1 : 0;
}

int DataFileFindFirst(const char* const* names, int count)
{
    std::lock_guard<std::mutex> hold(Listing.lock);
    listingBatch = true;
    Listing.checkedInBatch = false;
    int found = -1;
    for (int i = 0; i < count && found < 0; i++) {
        if (DataFileExists(names[i])) {
            found = i;
        }
    }
    listingBatch = false;
    Listing.checkedInBatch = false;
    return found;
}

// Handles are indices into a small table of open files. Each keeps a read-ahead buffer, so
// the line and byte readers of the streaming parsers cost no system call per byte.
namespace {

constexpr int MAX_OPEN_FILES = 64;
constexpr size_t READ_AHEAD = 64 * 1024;

struct OpenFile {
    bool open;
    int fd;
    int64_t size;       // the file's length when it was opened
    int64_t bufferPos;  // file position of buffer[0]
    size_t filled;      // bytes valid in buffer
    size_t next;        // next byte to hand out
    uint8_t* buffer;
};

// Written by DataFileOpen and DataFileClose under the mutex; each open file belongs to the
// one thread that reads it.
struct OpenFileTable {
    std::mutex lock;
    OpenFile files[MAX_OPEN_FILES];
} OpenFiles;

OpenFile* FileOf(int handle)
{
    if (handle < 0 || handle >= MAX_OPEN_FILES || !OpenFiles.files[handle].open) {
        return nullptr;
    }
    return &OpenFiles.files[handle];
}

int64_t FilePosition(const OpenFile* f)
{
    return f->bufferPos + static_cast<int64_t>(f->next);
}

bool Refill(OpenFile* f)
{
    f->bufferPos += static_cast<int64_t>(f->filled);
    f->filled = 0;
    f->next = 0;
    for (;;) {
        ssize_t n = read(f->fd, f->buffer, READ_AHEAD);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        f->filled = static_cast<size_t>(n);
        return true;
    }
}

} // namespace

int DataFileOpen(const char* name)
{
    char path[4096];
    if (!ResolveDataFileName(name, path, sizeof path)) {
        return -1;
    }
    int64_t size = 0;
    int fd = OpenRegularFile(path, &size);
    if (fd < 0) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(OpenFiles.lock);
    for (int h = 0; h < MAX_OPEN_FILES; h++) {
        OpenFile& f = OpenFiles.files[h];
        if (!f.open) {
            if (!f.buffer) {
                f.buffer = static_cast<uint8_t*>(MemAlloc(READ_AHEAD));
                if (!f.buffer) {
                    break;
                }
            }
            f.open = true;
            f.fd = fd;
            f.size = size;
            f.bufferPos = 0;
            f.filled = 0;
            f.next = 0;
            return h;
        }
    }
    close(fd);
    return -1;
}

int DataFileRead(int handle, void* buffer, int count)
{
    OpenFile* f = FileOf(handle);
    if (!f || count < 0) {
        return -1;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t want = static_cast<size_t>(count);
    size_t total = 0;
    while (total < want) {
        if (f->next == f->filled) {
            if (want - total >= READ_AHEAD) {
                // Large reads go straight to the caller's buffer.
                f->bufferPos += static_cast<int64_t>(f->filled);
                f->filled = f->next = 0;
                ssize_t n = read(f->fd, out + total, want - total);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0) {
                    return total ? static_cast<int>(total) : -1;
                }
                if (n == 0) {
                    break;
                }
                f->bufferPos += n;
                total += static_cast<size_t>(n);
                continue;
            }
            if (!Refill(f)) {
                break;
            }
        }
        size_t n = f->filled - f->next;
        if (n > want - total) {
            n = want - total;
        }
        std::memcpy(out + total, f->buffer + f->next, n);
        f->next += n;
        total += n;
    }
    return static_cast<int>(total);
}

namespace {

// The next byte of an open file, or -1 at its end (or when the handle is not open).
int NextByte(int handle)
{
    OpenFile* f = FileOf(handle);
    if (f && f->next < f->filled) {
        return f->buffer[f->next++];
    }
    unsigned char ch;
    return DataFileRead(handle, &ch, 1) == 1 ? ch : -1;
}

} // namespace

int DataFileReadLine(int handle, char* buffer, int size)
{
    if (size <= 0) {
        return 0;
    }
    int i = 0;
    for (;;) {
        int ch = NextByte(handle);
        if (ch < 0) {
            break;
        }
        if (ch == '\n') {
            if (i > 0 && buffer[i - 1] == '\r') {
                i--;
            }
            break;
        }
        if (i == size - 1) {
            // A full buffer whose line ends in "\r\n" holds the whole line.
            if (ch == '\r' && (ch = NextByte(handle)) == '\n') {
                break;
            }
            // A line longer than the buffer ends here: the rest of it up to its line feed is
            // passed over, never read as a line of its own.
            while (ch >= 0 && ch != '\n') {
                ch = NextByte(handle);
            }
            buffer[size - 1] = 0;
            return size;
        }
        buffer[i++] = char(ch);
    }
    buffer[i] = 0;
    return i;
}

int DataFileReadByte(int handle)
{
    int ch = NextByte(handle);
    return ch < 0 ? 0 : ch;
}

float DataFileReadFloat(int handle)
{
    unsigned char b[4];
    if (DataFileRead(handle, b, 4) != 4) {
        return 0.0f;
    }
    uint32_t bits = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

int64_t DataFileSeek(int handle, int32_t offset, int origin)
{
    OpenFile* f = FileOf(handle);
    if (!f || origin < 0 || origin > 2) {
        return -1;
    }
    int64_t base = origin == 0 ? 0 : origin == 1 ? FilePosition(f) : f->size;
    int64_t target = base + offset;
    if (target < 0) {
        return -1;
    }
    if (target >= f->bufferPos && target <= f->bufferPos + static_cast<int64_t>(f->filled)) {
        f->next = static_cast<size_t>(target - f->bufferPos);
        return target;
    }
    if (lseek(f->fd, target, SEEK_SET) < 0) {
        return -1;
    }
    f->bufferPos = target;
    f->filled = f->next = 0;
    return target;
}

int DataFileAtEnd(int handle)
{
    OpenFile* f = FileOf(handle);
    if (!f) {
        return -1;
    }
    return FilePosition(f) >= f->size ? 1 : 0;
}

int DataFileClose(int handle)
{
    OpenFile* f = FileOf(handle);
    if (!f) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(OpenFiles.lock);
    close(f->fd);
    f->open = false;
    return 0;
}

uint8_t* DataFileReadAll(const char* name, size_t maxSize, size_t* size)
{
    *size = 0;
    int h = DataFileOpen(name);
    if (h < 0) {
        return nullptr;
    }
    int64_t length = DataFileSeek(h, 0, 2);
    if (length < 0 || static_cast<uint64_t>(length) > maxSize || length > INT32_MAX ||
        DataFileSeek(h, 0, 0) != 0) {
        DataFileClose(h);
        return nullptr;
    }
    uint8_t* data = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(length)));
    if (!data || DataFileRead(h, data, static_cast<int>(length)) != length) {
        MemFree(data);
        DataFileClose(h);
        return nullptr;
    }
    DataFileClose(h);
    *size = static_cast<size_t>(length);
    return data;
}

const uint8_t* DataFileMap(const char* name, size_t maxSize, size_t* size)
{
    *size = 0;
    char path[4096];
    if (!ResolveDataFileName(name, path, sizeof path)) {
        return nullptr;
    }
    int64_t length = 0;
    int fd = OpenRegularFile(path, &length);
    if (fd < 0) {
        return nullptr;
    }
    void* data = MAP_FAILED;
    if (length >= 0 && static_cast<uint64_t>(length) <= maxSize) {
        // An empty file maps to nothing but is still a file of no bytes.
        static const uint8_t EMPTY = 0;
        data = length == 0 ? const_cast<uint8_t*>(&EMPTY)
                           : mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    } else {
        SetFailure("larger than %zu bytes", maxSize);
    }
    close(fd);
    if (data == MAP_FAILED) {
        return nullptr;
    }
    *size = static_cast<size_t>(length);
    return static_cast<const uint8_t*>(data);
}

void DataFileUnmap(const uint8_t* data, size_t size)
{
    if (data && size > 0) {
        munmap(const_cast<uint8_t*>(data), size);
    }
}
