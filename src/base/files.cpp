/*
 * Opens files for reading and loads them whole, refusing anything but regular files.
 * ReadRegularFile goes through OpenRegularFile, which hands over an open descriptor and the
 * length, and closes that descriptor on every path. Failures set a reason and return -1 or null.
 */
#include "base/base.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* KindOfFile(mode_t mode)
{
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a device";
}

} // namespace

int OpenRegularFile(const char* path, int64_t* size)
{
    // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            SetFailure("no such file");
        } else {
            SetFailure("cannot be opened: %s", std::strerror(errno));
        }
        return -1;
    }
    struct stat st;
    // Asking the open descriptor rather than the path means the file checked is the file read.
    if (fstat(fd, &st) != 0) {
        SetFailure("cannot be read: %s", std::strerror(errno));
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        SetFailure("not a regular file (%s)", KindOfFile(st.st_mode));
        close(fd);
        return -1;
    }
    // Only the open needed O_NONBLOCK; the caller gets a blocking descriptor, which it must close.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    if (size) {
        *size = st.st_size;
    }
    return fd;
}

uint8_t* ReadRegularFile(const char* path, size_t maxSize, size_t* size)
{
    *size = 0;
    int64_t length = 0;
    int fd = OpenRegularFile(path, &length);
    if (fd < 0) {
        return nullptr;
    }
    if (length < 0 || static_cast<uint64_t>(length) > maxSize) {
        SetFailure("larger than %zu bytes", maxSize);
        close(fd);
        return nullptr;
    }
    // MemAlloc hands out zeroed memory and the loop never fills the extra byte, so the data ends
    // in a zero: a 5-byte file takes 6 bytes, with data[5] == 0.
    uint8_t* data = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(length) + 1));
    if (!data) {
        SetFailure("out of memory for %lld bytes", static_cast<long long>(length));
        close(fd);
        return nullptr;
    }
    size_t got = 0;
    while (got < static_cast<size_t>(length)) {
        ssize_t n = read(fd, data + got, static_cast<size_t>(length) - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 means the file ended early, say because it shrank after its length was
        // taken; the check after the loop makes that a failure.
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != static_cast<size_t>(length)) {
        SetFailure("cannot be read whole");
        MemFree(data);
        return nullptr;
    }
    *size = got;
    return data;
}
