// The registry file: values read from its text, and writes that change only the lines of the
// value or key they set, so that everything else in the file (comments, other roots and keys,
// values of any length or type) stays as it was. Each write replaces the file atomically.
#include "platform/registry/registry.h"

#include "base/base.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* ROOT_NAME = "HKEY_CURRENT_USER";
constexpr const char* FILE_HEADER = "Windows Registry Editor Version 5.00";
constexpr size_t NAME_CHARS = 256;

} // namespace

// An open key: the path below the root.
struct RegistryKey {
    char path[NAME_CHARS];
};

namespace {

bool IsRoot(HKEY key) { return key == HKEY_CURRENT_USER; }

// Key paths without their outer separators; false when it does not fit.
bool NormalisePath(const char* in, size_t n, char* out, size_t size)
{
    while (n > 0 && *in == '\\') {
        in++;
        n--;
    }
    while (n > 0 && in[n - 1] == '\\') {
        n--;
    }
    if (n >= size) {
        return false;
    }
    std::memcpy(out, in, n);
    out[n] = 0;
    return true;
}

// ---- The file's text ----------------------------------------------------------------------

// The whole file, or none when there is none yet. refused: it is there but cannot be read (not
// a regular file, too large): its values are missing and no write may replace it.
struct FileText {
    char* text;
    size_t size;
    bool refused;
};

FileText ReadRegistryFile()
{
    FileText f = {nullptr, 0, false};
    char path[1024];
    if (!RegistryFilePath(path, sizeof path)) {
        return f;
    }
    struct stat st;
    if (lstat(path, &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        return f;  // none yet: a write makes it (and its folders, or says why it cannot)
    }
    // Its reason, naming the file, is the one a refused write gives.
    const bool reasonBefore = HasFailure();
    f.text = reinterpret_cast<char*>(ReadRegularFile(path, REGISTRY_MAX_FILE, &f.size));
    f.refused = f.text == nullptr;
    if (f.refused && !reasonBefore) {
        char why[256];
        CopyString(why, sizeof why, FailureReason());
        ClearFailure();
        SetFailure("cannot replace %s: %s", path, why);
    }
    return f;
}

// ---- Lines --------------------------------------------------------------------------------

// A cursor over the text of one logical line.
struct LineCursor {
    const char* p;
    const char* end;
};

void SkipBlanks(LineCursor* c)
{
    while (c->p < c->end && (*c->p == ' ' || *c->p == '\t')) {
        c->p++;
    }
}

// One logical line of the file. A value whose physical line ends in a backslash goes on in the
// next one; its text for reading is the pieces joined.
struct FileLine {
    size_t start;  // first byte in the file
    size_t next;   // first byte of the following line
    LineCursor text;
};

// Walks the lines of a file and keeps track of the section they are in.
struct LineWalker {
    const char* file;
    size_t size;
    size_t pos;
    char* joined;       // room for a joined line: the file's size
    bool inKey;         // the lines belong to a section of the user's root
    char key[NAME_CHARS];
};

LineCursor PhysicalLine(const LineWalker* w, size_t at, size_t* next)
{
    const char* start = w->file + at;
    const char* stop = w->file + w->size;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', size_t(stop - start)));
    const char* end = lf ? lf : stop;
    *next = lf ? size_t(lf - w->file) + 1 : w->size;
    if (end > start && end[-1] == '\r') {
        end--;
    }
    LineCursor c = {start, end};
    SkipBlanks(&c);
    return c;
}

bool NextLine(LineWalker* w, FileLine* line)
{
    if (w->pos >= w->size) {
        return false;
    }
    line->start = w->pos;
    LineCursor c = PhysicalLine(w, w->pos, &w->pos);
    const bool value = c.p < c.end && (*c.p == '"' || *c.p == '@');
    if (!value || c.end[-1] != '\\') {
        line->next = w->pos;
        line->text = c;
        return true;
    }
    size_t n = 0;
    for (;;) {
        const bool goesOn = c.p < c.end && c.end[-1] == '\\';
        const size_t part = size_t(c.end - c.p) - (goesOn ? 1 : 0);
        std::memcpy(w->joined + n, c.p, part);
        n += part;
        if (!goesOn || w->pos >= w->size) {
            break;
        }
        c = PhysicalLine(w, w->pos, &w->pos);
    }
    line->next = w->pos;
    line->text = {w->joined, w->joined + n};
    return true;
}

bool Take(LineCursor* c, const char* word)
{
    size_t n = std::strlen(word);
    if (size_t(c->end - c->p) < n || strncasecmp(c->p, word, n) != 0) {
        return false;
    }
    c->p += n;
    return true;
}

// A quoted string with \\ and \" escapes into out; false when it does not end on the line, does
// not fit or holds a NUL byte (no name or text of the file has one).
bool ReadQuoted(LineCursor* c, char* out, size_t size, size_t* length)
{
    if (c->p >= c->end || *c->p != '"') {
        return false;
    }
    c->p++;
    size_t n = 0;
    while (c->p < c->end && *c->p != '"') {
        char ch = *c->p++;
        if (ch == '\\') {
            if (c->p >= c->end) {
                return false;
            }
            ch = *c->p++;
        }
        if (n + 1 >= size || ch == 0) {
            return false;
        }
        out[n++] = ch;
    }
    if (c->p >= c->end) {
        return false;
    }
    c->p++;
    out[n] = 0;
    *length = n;
    return true;
}

// The key of a section line: false for a line that is not one, "" for a root the stand-in does
// not keep, a deletion or a key too long.
bool ReadSectionLine(LineCursor c, char* key, size_t size)
{
    if (c.end - c.p < 2 || *c.p != '[' || c.end[-1] != ']') {
        return false;
    }
    c.p++;
    c.end--;
    key[0] = 0;
    if (c.p < c.end && *c.p == '-') {
        return true;  // a deletion: its values are nobody's
    }
    const size_t rootLength = std::strlen(ROOT_NAME);
    const size_t n = size_t(c.end - c.p);
    if (n < rootLength || strncasecmp(c.p, ROOT_NAME, rootLength) != 0 || (n > rootLength && c.p[rootLength] != '\\')) {
        return true;
    }
    if (!NormalisePath(c.p + rootLength, n - rootLength, key, size)) {
        key[0] = 0;
    }
    return true;
}

// Moves the walker's section on when the line is a section line (a line that looks like one
// but is damaged ends the section, so the values after it are nobody's). True when it was one.
bool FollowSection(LineWalker* w, const FileLine& line)
{
    if (line.text.p >= line.text.end || *line.text.p != '[') {
        return false;
    }
    w->inKey = ReadSectionLine(line.text, w->key, sizeof w->key) && w->key[0];
    return true;
}

// The value name of a value line, or false when the line is not one.
bool ReadValueName(LineCursor* c, char* name, size_t size)
{
    if (Take(c, "@")) {
        name[0] = 0;
    } else {
        size_t length;
        if (!ReadQuoted(c, name, size, &length)) {
            return false;
        }
    }
    SkipBlanks(c);
    return Take(c, "=");
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Comma-separated hex bytes to the end of the line.
bool ReadHexBytes(LineCursor* c, BYTE* out, size_t* size)
{
    size_t n = 0;
    for (;;) {
        SkipBlanks(c);
        if (c->p >= c->end) {
            break;
        }
        if (c->end - c->p < 2) {
            return false;
        }
        int hi = HexDigit(c->p[0]);
        int lo = HexDigit(c->p[1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out[n++] = BYTE(hi * 16 + lo);
        c->p += 2;
        SkipBlanks(c);
        if (c->p < c->end) {
            if (*c->p != ',') {
                return false;
            }
            c->p++;
        }
    }
    *size = n;
    return true;
}

// hex(1) and hex(2) strings of a version 5 file are UTF-16; the stand-in keeps bytes.
size_t NarrowUtf16(BYTE* data, size_t size)
{
    size_t n = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        unsigned unit = data[i] | (data[i + 1] << 8);
        data[n++] = BYTE(unit < 0x100 ? unit : '?');
    }
    return n;
}

// The data of a value line after its "=", into data (room for the line's length plus one).
bool ReadValueData(LineCursor c, DWORD* type, BYTE* data, size_t* size)
{
    SkipBlanks(&c);
    if (c.p < c.end && *c.p == '"') {
        size_t length;
        if (!ReadQuoted(&c, reinterpret_cast<char*>(data), size_t(c.end - c.p) + 1, &length)) {
            return false;
        }
        SkipBlanks(&c);
        *type = REG_SZ;
        *size = length + 1;
        return c.p == c.end;
    }
    if (Take(&c, "dword:")) {
        if (c.end - c.p != 8) {
            return false;
        }
        uint32_t value = 0;
        for (int i = 0; i < 8; i++) {
            int d = HexDigit(c.p[i]);
            if (d < 0) {
                return false;
            }
            value = value * 16 + uint32_t(d);
        }
        std::memcpy(data, &value, 4);
        *type = REG_DWORD;
        *size = 4;
        return true;
    }
    *type = REG_BINARY;
    if (Take(&c, "hex(")) {
        int d = 0;
        DWORD t = 0;
        while (c.p < c.end && (d = HexDigit(*c.p)) >= 0 && t < 0x10000) {
            t = t * 16 + DWORD(d);
            c.p++;
        }
        if (!Take(&c, ")")) {
            return false;
        }
        *type = t;
    }
    if (!Take(&c, "hex:") && !Take(&c, ":")) {
        return false;
    }
    if (!ReadHexBytes(&c, data, size)) {
        return false;
    }
    if (*type == REG_SZ || *type == REG_EXPAND_SZ || *type == REG_MULTI_SZ) {
        *size = NarrowUtf16(data, *size);
    }
    return true;
}

// A walk over the file's lines; false when there is nothing to walk (or no memory for it).
bool StartWalk(const FileText& f, LineWalker* w)
{
    *w = LineWalker{};
    w->file = f.text;
    w->size = f.text ? f.size : 0;
    w->joined = w->size ? static_cast<char*>(MemAlloc(w->size + 1)) : nullptr;
    return w->joined != nullptr;
}

// Whether the file has the key: a section of it, or of a key below it.
bool HasKey(const FileText& f, const char* path)
{
    LineWalker w;
    if (!path[0] || !StartWalk(f, &w)) {
        return !path[0];
    }
    const size_t n = std::strlen(path);
    bool found = false;
    FileLine line;
    while (!found && NextLine(&w, &line)) {
        found = FollowSection(&w, line) && w.inKey && strncasecmp(w.key, path, n) == 0 &&
                (w.key[n] == 0 || w.key[n] == '\\');
    }
    MemFree(w.joined);
    return found;
}

// Where the lines of one value and one key are, for reading and for a write.
struct ValuePlace {
    bool found;          // the value's last line in the key
    size_t start, next;  // that line
    bool keyFound;       // a section of the key itself
    size_t insertAt;     // after the last value line of the key's last section, or its header
    DWORD type;
    size_t size;
    BYTE* data;          // the value read, MemAlloc'd; null when not found or not readable
};

ValuePlace FindValue(const FileText& f, const char* path, const char* name)
{
    ValuePlace place = {};
    LineWalker w;
    if (!StartWalk(f, &w)) {
        return place;
    }
    char valueName[NAME_CHARS];
    FileLine line;
    while (NextLine(&w, &line)) {
        if (FollowSection(&w, line)) {
            if (w.inKey && strcasecmp(w.key, path) == 0) {
                place.keyFound = true;
                place.insertAt = line.next;
            }
            continue;
        }
        if (!w.inKey || strcasecmp(w.key, path) != 0) {
            continue;
        }
        LineCursor c = line.text;
        if (!ReadValueName(&c, valueName, sizeof valueName)) {
            continue;
        }
        place.insertAt = line.next;
        if (strcasecmp(valueName, name) != 0) {
            continue;
        }
        // The last line of a name counts, as it does when regedit imports the file.
        place.found = true;
        place.start = line.start;
        place.next = line.next;
        MemFree(place.data);
        place.data = static_cast<BYTE*>(MemAlloc(size_t(c.end - c.p) + 1));
        if (place.data && !ReadValueData(c, &place.type, place.data, &place.size)) {
            MemFree(place.data);
            place.data = nullptr;
        }
    }
    MemFree(w.joined);
    return place;
}

// ---- Writing ------------------------------------------------------------------------------

struct TextOut {
    char* text;
    size_t size;
    size_t capacity;
    bool failed;
};

void Append(TextOut* o, const char* s, size_t n)
{
    if (o->failed || n == 0) {
        return;
    }
    if (o->size + n > o->capacity) {
        size_t capacity = o->capacity ? o->capacity : 4096;
        while (o->size + n > capacity) {
            capacity *= 2;
        }
        char* grown = static_cast<char*>(MemAlloc(capacity));
        if (!grown) {
            o->failed = true;
            return;
        }
        if (o->size) {
            std::memcpy(grown, o->text, o->size);
        }
        MemFree(o->text);
        o->text = grown;
        o->capacity = capacity;
    }
    std::memcpy(o->text + o->size, s, n);
    o->size += n;
}

void Append(TextOut* o, const char* s) { Append(o, s, std::strlen(s)); }

void AppendQuoted(TextOut* o, const char* s, size_t n)
{
    Append(o, "\"");
    for (size_t i = 0; i < n; i++) {
        if (s[i] == '\\' || s[i] == '"') {
            Append(o, "\\", 1);
        }
        Append(o, s + i, 1);
    }
    Append(o, "\"");
}

// Text that a quoted string can carry: no line breaks or other control characters, which
// would change the lines of the file.
bool Printable(const BYTE* data, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (data[i] < 0x20 || data[i] == 0x7F) {
            return false;
        }
    }
    return true;
}

void AppendHex(TextOut* o, const BYTE* data, size_t n, bool wide)
{
    char byte[4];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(byte, sizeof byte, i ? ",%02x" : "%02x", data[i]);
        Append(o, byte);
        if (wide) {
            Append(o, ",00");
        }
    }
}

void AppendValue(TextOut* o, const char* name, DWORD type, const BYTE* data, size_t size)
{
    if (name[0]) {
        AppendQuoted(o, name, std::strlen(name));
    } else {
        Append(o, "@");
    }
    Append(o, "=");
    char text[32];
    if (type == REG_DWORD && size == 4) {
        uint32_t value;
        std::memcpy(&value, data, 4);
        std::snprintf(text, sizeof text, "dword:%08x", value);
        Append(o, text);
    } else if (type == REG_SZ && size > 0 && data[size - 1] == 0 && Printable(data, size - 1)) {
        AppendQuoted(o, reinterpret_cast<const char*>(data), size - 1);
    } else if (type == REG_BINARY) {
        Append(o, "hex:");
        AppendHex(o, data, size, false);
    } else {
        std::snprintf(text, sizeof text, "hex(%x):", type);
        Append(o, text);
        bool wide = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
        AppendHex(o, data, size, wide);
    }
}

// The line end the file already uses.
const char* LineEndOf(const FileText& f)
{
    const char* lf = f.text ? static_cast<const char*>(std::memchr(f.text, '\n', f.size)) : nullptr;
    return lf && lf > f.text && lf[-1] == '\r' ? "\r\n" : "\n";
}

// The file's text up to `at`, ending in a line end when there is any text. A last line that
// ends in a backslash would take the next line in as its own (a value goes on after one): an
// empty line ends it first.
void AppendUpTo(TextOut* o, const FileText& f, size_t at, const char* eol)
{
    Append(o, f.text, at);
    size_t end = at;
    if (end > 0 && f.text[end - 1] == '\n') {
        end--;
    }
    if (end > 0 && f.text[end - 1] == '\r') {
        end--;
    }
    if (at > 0 && f.text[at - 1] != '\n') {
        Append(o, eol);
    }
    if (end > 0 && f.text[end - 1] == '\\') {
        Append(o, eol);
    }
}

// The file with a new section for the key at its end (and a header first when it is new).
void AppendSection(TextOut* o, const FileText& f, const char* path, const char* eol)
{
    if (f.size == 0) {
        Append(o, FILE_HEADER);
        Append(o, eol);
    } else {
        AppendUpTo(o, f, f.size, eol);
    }
    Append(o, eol);
    Append(o, "[");
    Append(o, ROOT_NAME);
    Append(o, "\\");
    Append(o, path);
    Append(o, "]");
    Append(o, eol);
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool MakeFolders(char* path)
{
    // Every folder on the way to the file, made private to the user where it is new.
    for (char* p = path + 1; *p; p++) {
        if (*p == '/') {
            *p = 0;
            bool ok = mkdir(path, 0700) == 0 || errno == EEXIST;
            if (!ok) {
                SetFailure("cannot make the folder %s: %s", path, std::strerror(errno));
            }
            *p = '/';
            if (!ok) {
                return false;
            }
        }
    }
    return true;
}

// The new text as a file that replaces the old one in one step: written to a temporary file
// beside it, synced, then renamed over it.
bool ReplaceFile(TextOut* o)
{
    char path[1024];
    char temp[1100];
    if (!RegistryFilePath(path, sizeof path)) {
        SetFailure("no folder for the settings: neither XDG_CONFIG_HOME nor HOME names one");
        MemFree(o->text);
        return false;
    }
    if (o->failed) {
        SetFailure("cannot write %s: out of memory", path);
    }
    if (o->failed || !MakeFolders(path)) {
        MemFree(o->text);
        return false;
    }
    std::snprintf(temp, sizeof temp, "%s.XXXXXX", path);
    int fd = mkstemp(temp);
    if (fd < 0) {
        SetFailure("cannot write %s: %s", path, std::strerror(errno));
        MemFree(o->text);
        return false;
    }
    bool ok = WriteAll(fd, o->text, o->size) && fsync(fd) == 0;
    MemFree(o->text);
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp, path) != 0) {
        SetFailure("cannot write %s: %s", path, std::strerror(errno));
        unlink(temp);
        return false;
    }
    // The rename itself reaches the disk with the folder.
    char* slash = std::strrchr(path, '/');
    if (slash) {
        *slash = 0;
        int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
    }
    return true;
}

LONG OpenKey(HKEY root, const char* subKey, bool create, HKEY* result, DWORD* disposition)
{
    if (!result) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    if (!IsRoot(root) && !root) {
        return ERROR_INVALID_HANDLE;
    }
    char path[NAME_CHARS];
    char joined[NAME_CHARS * 2 + 2];
    const char* base = IsRoot(root) ? "" : root->path;
    std::snprintf(joined, sizeof joined, "%s\\%s", base, subKey ? subKey : "");
    if (!NormalisePath(joined, std::strlen(joined), path, sizeof path)) {
        return ERROR_INVALID_PARAMETER;
    }
    FileText f = ReadRegistryFile();
    const bool exists = HasKey(f, path);
    LONG status = ERROR_SUCCESS;
    if (!exists && !create) {
        status = ERROR_FILE_NOT_FOUND;
    } else if (!exists && f.refused) {
        status = ERROR_ACCESS_DENIED;
    } else if (!exists) {
        TextOut o = {};
        AppendSection(&o, f, path, LineEndOf(f));
        if (!ReplaceFile(&o)) {
            status = ERROR_ACCESS_DENIED;
        }
    }
    MemFree(f.text);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    auto* key = static_cast<RegistryKey*>(MemAlloc(sizeof(RegistryKey)));
    if (!key) {
        return ERROR_OUTOFMEMORY;
    }
    CopyString(key->path, sizeof key->path, path);
    *result = key;
    if (disposition) {
        *disposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    }
    return ERROR_SUCCESS;
}

} // namespace

int RegistryFilePath(char* path, size_t size)
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    int n;
    if (config && config[0] == '/') {
        n = std::snprintf(path, size, "%s/kelvo/registry.reg", config);
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            return 0;
        }
        n = std::snprintf(path, size, "%s/.config/kelvo/registry.reg", home);
    }
    return n > 0 && size_t(n) < size ? 1 : 0;
}

LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD, DWORD, HKEY* result)
{
    return OpenKey(root, subKey, false, result, nullptr);
}

LONG RegOpenKeyA(HKEY root, const char* subKey, HKEY* result)
{
    return OpenKey(root, subKey, false, result, nullptr);
}

LONG RegCreateKeyExA(HKEY root, const char* subKey, DWORD, char*, DWORD, DWORD, void*, HKEY* result,
                     DWORD* disposition)
{
    return OpenKey(root, subKey, true, result, disposition);
}

LONG RegCloseKey(HKEY key)
{
    if (!key) {
        return ERROR_INVALID_HANDLE;
    }
    if (!IsRoot(key)) {
        MemFree(key);
    }
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size)
{
    if (!key || IsRoot(key)) {
        return ERROR_INVALID_HANDLE;
    }
    if (data && !size) {
        return ERROR_INVALID_PARAMETER;
    }
    FileText f = ReadRegistryFile();
    ValuePlace v = FindValue(f, key->path, valueName ? valueName : "");
    MemFree(f.text);
    if (!v.data) {
        return v.found ? ERROR_OUTOFMEMORY : ERROR_FILE_NOT_FOUND;
    }
    LONG result = ERROR_SUCCESS;
    if (type) {
        *type = v.type;
    }
    if (data && *size < v.size) {
        result = ERROR_MORE_DATA;
    } else if (data && v.size) {
        std::memcpy(data, v.data, v.size);
    }
    if (size) {
        *size = DWORD(v.size);
    }
    MemFree(v.data);
    return result;
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    if (!key || IsRoot(key)) {
        return ERROR_INVALID_HANDLE;
    }
    if ((size && !data) || (type == REG_DWORD && size != 4) || size > REGISTRY_MAX_DATA) {
        return ERROR_INVALID_PARAMETER;
    }
    const char* name = valueName ? valueName : "";
    FileText f = ReadRegistryFile();
    if (f.refused) {
        return ERROR_ACCESS_DENIED;
    }
    ValuePlace v = FindValue(f, key->path, name);
    MemFree(v.data);
    const char* eol = LineEndOf(f);
    TextOut o = {};
    size_t rest;
    if (v.found) {
        Append(&o, f.text, v.start);
        rest = v.next;
    } else if (v.keyFound) {
        AppendUpTo(&o, f, v.insertAt, eol);
        rest = v.insertAt;
    } else {
        AppendSection(&o, f, key->path, eol);
        rest = f.size;
    }
    AppendValue(&o, name, type, data, size);
    Append(&o, eol);
    Append(&o, f.text + rest, f.size - rest);
    MemFree(f.text);
    return ReplaceFile(&o) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG QueryRegistryNumber(HKEY key, const char* valueName, DWORD* value)
{
    BYTE data[16];
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    LONG r = RegQueryValueExA(key, valueName, nullptr, &type, data, &size);
    if (r != ERROR_SUCCESS) {
        return r;
    }
    if (type == REG_DWORD && size == 4) {
        std::memcpy(value, data, 4);
        return ERROR_SUCCESS;
    }
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && size >= 2 && data[size - 1] == 0) {
        // Decimal digits and nothing else, as Windows keeps "ScreenSaveUsePassword".
        uint64_t n = 0;
        for (DWORD i = 0; i + 1 < size; i++) {
            if (data[i] < '0' || data[i] > '9') {
                return ERROR_INVALID_DATA;
            }
            n = n * 10 + (data[i] - '0');
            if (n > UINT32_MAX) {
                return ERROR_INVALID_DATA;
            }
        }
        *value = DWORD(n);
        return ERROR_SUCCESS;
    }
    return ERROR_INVALID_DATA;
}
