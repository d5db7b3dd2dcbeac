// The registry file: reading it into a table of values, and writing the table back atomically.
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

struct RegValue {
    char key[NAME_CHARS];  // the key path below the root, as first written
    char name[NAME_CHARS]; // "" for the key's default value
    DWORD type;
    DWORD size;
    BYTE data[REGISTRY_MAX_DATA];
};

// The whole file as read: the keys (so that a key without values exists) and the values.
struct RegTable {
    int keyCount;
    int valueCount;
    char keys[REGISTRY_MAX_KEYS][NAME_CHARS];
    RegValue values[REGISTRY_MAX_VALUES];
};

} // namespace

// An open key: the path below the root.
struct RegistryKey {
    char path[NAME_CHARS];
};

namespace {

bool IsRoot(HKEY key) { return key == HKEY_CURRENT_USER; }

// Key paths without their outer separators; false when it does not fit.
bool NormalisePath(const char* in, char* out, size_t size)
{
    while (*in == '\\') {
        in++;
    }
    size_t n = std::strlen(in);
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

int FindKey(const RegTable* t, const char* path)
{
    for (int i = 0; i < t->keyCount; i++) {
        if (strcasecmp(t->keys[i], path) == 0) {
            return i;
        }
    }
    return -1;
}

void AddKey(RegTable* t, const char* path)
{
    if (FindKey(t, path) < 0 && t->keyCount < REGISTRY_MAX_KEYS) {
        CopyString(t->keys[t->keyCount++], NAME_CHARS, path);
    }
}

RegValue* FindValue(RegTable* t, const char* key, const char* name)
{
    for (int i = 0; i < t->valueCount; i++) {
        if (strcasecmp(t->values[i].key, key) == 0 && strcasecmp(t->values[i].name, name) == 0) {
            return &t->values[i];
        }
    }
    return nullptr;
}

// Stores a value; false when the table is full or the data too long.
bool PutValue(RegTable* t, const char* key, const char* name, DWORD type, const BYTE* data, size_t size)
{
    if (size > REGISTRY_MAX_DATA) {
        return false;
    }
    RegValue* v = FindValue(t, key, name);
    if (!v) {
        if (t->valueCount == REGISTRY_MAX_VALUES) {
            return false;
        }
        v = &t->values[t->valueCount++];
        CopyString(v->key, NAME_CHARS, key);
        CopyString(v->name, NAME_CHARS, name);
    }
    v->type = type;
    v->size = static_cast<DWORD>(size);
    if (size) {
        std::memcpy(v->data, data, size);
    }
    AddKey(t, key);
    return true;
}

// ---- Reading ------------------------------------------------------------------------------

// A cursor over one logical line.
struct LineCursor {
    const char* p;
    const char* end;
};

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

bool Take(LineCursor* c, const char* word)
{
    size_t n = std::strlen(word);
    if (static_cast<size_t>(c->end - c->p) < n || strncasecmp(c->p, word, n) != 0) {
        return false;
    }
    c->p += n;
    return true;
}

void SkipBlanks(LineCursor* c)
{
    while (c->p < c->end && (*c->p == ' ' || *c->p == '\t')) {
        c->p++;
    }
}

// A quoted string with \\ and \" escapes; false when it does not end on the line or does not fit.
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
        if (n + 1 >= size) {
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
        if (hi < 0 || lo < 0 || n == REGISTRY_MAX_DATA) {
            return false;
        }
        out[n++] = static_cast<BYTE>(hi * 16 + lo);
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
        data[n++] = static_cast<BYTE>(unit < 0x100 ? unit : '?');
    }
    return n;
}

void ReadValueLine(RegTable* t, const char* key, LineCursor c)
{
    char name[NAME_CHARS];
    size_t length = 0;
    if (Take(&c, "@")) {
        name[0] = 0;
    } else if (!ReadQuoted(&c, name, sizeof name, &length)) {
        return;
    }
    SkipBlanks(&c);
    if (!Take(&c, "=")) {
        return;
    }
    SkipBlanks(&c);
    BYTE data[REGISTRY_MAX_DATA];
    size_t size = 0;
    if (c.p < c.end && *c.p == '"') {
        char text[REGISTRY_MAX_DATA];
        if (!ReadQuoted(&c, text, sizeof text, &length)) {
            return;
        }
        SkipBlanks(&c);
        if (c.p != c.end) {
            return;
        }
        PutValue(t, key, name, REG_SZ, reinterpret_cast<const BYTE*>(text), length + 1);
        return;
    }
    if (Take(&c, "dword:")) {
        if (c.end - c.p != 8) {
            return;
        }
        uint32_t value = 0;
        for (int i = 0; i < 8; i++) {
            int d = HexDigit(c.p[i]);
            if (d < 0) {
                return;
            }
            value = value * 16 + static_cast<uint32_t>(d);
        }
        std::memcpy(data, &value, 4);
        PutValue(t, key, name, REG_DWORD, data, 4);
        return;
    }
    DWORD type = REG_BINARY;
    if (Take(&c, "hex(")) {
        int d = 0;
        type = 0;
        while (c.p < c.end && (d = HexDigit(*c.p)) >= 0 && type < 0x10000) {
            type = type * 16 + static_cast<DWORD>(d);
            c.p++;
        }
        if (!Take(&c, ")")) {
            return;
        }
    }
    if (!Take(&c, "hex:") && !Take(&c, ":")) {
        return;
    }
    if (!ReadHexBytes(&c, data, &size)) {
        return;
    }
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        size = NarrowUtf16(data, size);
    }
    PutValue(t, key, name, type, data, size);
}

// The key of a section line, or "" for a root the stand-in does not keep.
bool ReadSectionLine(LineCursor c, char* key, size_t size)
{
    if (c.end - c.p < 2 || c.end[-1] != ']') {
        return false;
    }
    c.p++;
    c.end--;
    key[0] = 0;
    if (c.p < c.end && *c.p == '-') {
        return true; // a deletion: its values are nobody's
    }
    size_t rootLength = std::strlen(ROOT_NAME);
    if (static_cast<size_t>(c.end - c.p) < rootLength || strncasecmp(c.p, ROOT_NAME, rootLength) != 0 ||
        (c.end - c.p > static_cast<ptrdiff_t>(rootLength) && c.p[rootLength] != '\\')) {
        return true;
    }
    c.p += rootLength;
    char path[NAME_CHARS];
    size_t n = static_cast<size_t>(c.end - c.p);
    if (n >= sizeof path) {
        return true;
    }
    std::memcpy(path, c.p, n);
    path[n] = 0;
    return NormalisePath(path, key, size);
}

void ParseTable(const char* text, size_t size, RegTable* t)
{
    const char* p = text;
    const char* end = text + size;
    char key[NAME_CHARS];
    bool inKey = false;
    // Long hex values continue on the next line after a backslash.
    char joined[REGISTRY_MAX_DATA * 4 + 64];
    while (p < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!lineEnd) {
            lineEnd = end;
        }
        LineCursor line = {p, lineEnd};
        p = lineEnd < end ? lineEnd + 1 : end;
        if (line.end > line.p && line.end[-1] == '\r') {
            line.end--;
        }
        SkipBlanks(&line);
        if (line.p < line.end && line.end[-1] == '\\' && *line.p == '"') {
            size_t n = 0;
            bool fits = true;
            for (;;) {
                size_t part = static_cast<size_t>(line.end - line.p) - 1;
                if (n + part >= sizeof joined) {
                    fits = false;
                }
                if (fits) {
                    std::memcpy(joined + n, line.p, part);
                    n += part;
                }
                if (p >= end) {
                    break;
                }
                const char* nextEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
                if (!nextEnd) {
                    nextEnd = end;
                }
                line = {p, nextEnd};
                p = nextEnd < end ? nextEnd + 1 : end;
                if (line.end > line.p && line.end[-1] == '\r') {
                    line.end--;
                }
                SkipBlanks(&line);
                if (line.p == line.end || line.end[-1] != '\\') {
                    size_t rest = static_cast<size_t>(line.end - line.p);
                    if (fits && n + rest < sizeof joined) {
                        std::memcpy(joined + n, line.p, rest);
                        n += rest;
                    } else {
                        fits = false;
                    }
                    break;
                }
            }
            if (!fits || !inKey) {
                continue;
            }
            line = {joined, joined + n};
        }
        if (line.p == line.end || *line.p == ';') {
            continue;
        }
        if (*line.p == '[') {
            inKey = ReadSectionLine(line, key, sizeof key) && key[0];
            if (inKey) {
                AddKey(t, key);
            }
            continue;
        }
        if (inKey) {
            ReadValueLine(t, key, line);
        }
    }
}

bool ReadTable(RegTable* t)
{
    std::memset(t, 0, sizeof *t);
    char path[1024];
    if (!RegistryFilePath(path, sizeof path)) {
        return false;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > REGISTRY_MAX_FILE) {
        close(fd);
        return false;
    }
    size_t size = static_cast<size_t>(st.st_size);
    char* text = static_cast<char*>(MemAlloc(size + 1));
    if (!text) {
        close(fd);
        return false;
    }
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, text + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    ParseTable(text, got, t);
    MemFree(text);
    return true;
}

RegTable* NewTable()
{
    return static_cast<RegTable*>(MemAlloc(sizeof(RegTable)));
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
    if (o->failed) {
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

void AppendValue(TextOut* o, const RegValue* v)
{
    if (v->name[0]) {
        AppendQuoted(o, v->name, std::strlen(v->name));
    } else {
        Append(o, "@");
    }
    Append(o, "=");
    char text[32];
    if (v->type == REG_DWORD && v->size == 4) {
        uint32_t value;
        std::memcpy(&value, v->data, 4);
        std::snprintf(text, sizeof text, "dword:%08x", value);
        Append(o, text);
    } else if (v->type == REG_SZ && v->size > 0 && v->data[v->size - 1] == 0 && Printable(v->data, v->size - 1)) {
        AppendQuoted(o, reinterpret_cast<const char*>(v->data), v->size - 1);
    } else if (v->type == REG_BINARY) {
        Append(o, "hex:");
        AppendHex(o, v->data, v->size, false);
    } else {
        std::snprintf(text, sizeof text, "hex(%x):", v->type);
        Append(o, text);
        bool wide = v->type == REG_SZ || v->type == REG_EXPAND_SZ || v->type == REG_MULTI_SZ;
        AppendHex(o, v->data, v->size, wide);
    }
    Append(o, "\n");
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
        size -= static_cast<size_t>(n);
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

// The table as a new file that replaces the old one in one step: written to a temporary file
// beside it, synced, then renamed over it.
bool WriteTable(const RegTable* t)
{
    char path[1024];
    char temp[1100];
    if (!RegistryFilePath(path, sizeof path)) {
        SetFailure("no folder for the settings: neither XDG_CONFIG_HOME nor HOME names one");
        return false;
    }
    if (!MakeFolders(path)) {
        return false;
    }
    TextOut o = {nullptr, 0, 0, false};
    Append(&o, FILE_HEADER);
    Append(&o, "\n");
    for (int k = 0; k < t->keyCount; k++) {
        Append(&o, "\n[");
        Append(&o, ROOT_NAME);
        Append(&o, "\\");
        Append(&o, t->keys[k]);
        Append(&o, "]\n");
        for (int i = 0; i < t->valueCount; i++) {
            if (strcasecmp(t->values[i].key, t->keys[k]) == 0) {
                AppendValue(&o, &t->values[i]);
            }
        }
    }
    bool ok = !o.failed;
    std::snprintf(temp, sizeof temp, "%s.XXXXXX", path);
    int fd = ok ? mkstemp(temp) : -1;
    if (fd < 0) {
        SetFailure("cannot write %s: %s", path, ok ? std::strerror(errno) : "out of memory");
        MemFree(o.text);
        return false;
    }
    ok = WriteAll(fd, o.text, o.size) && fsync(fd) == 0;
    MemFree(o.text);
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
    if (!NormalisePath(joined, path, sizeof path)) {
        return ERROR_INVALID_PARAMETER;
    }
    RegTable* t = NewTable();
    if (!t) {
        return ERROR_OUTOFMEMORY;
    }
    ReadTable(t);
    bool exists = path[0] == 0 || FindKey(t, path) >= 0;
    if (!exists && create) {
        AddKey(t, path);
        if (t->keyCount == 0 || FindKey(t, path) < 0 || !WriteTable(t)) {
            MemFree(t);
            return ERROR_ACCESS_DENIED;
        }
    }
    MemFree(t);
    if (!exists && !create) {
        return ERROR_FILE_NOT_FOUND;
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
    return n > 0 && static_cast<size_t>(n) < size ? 1 : 0;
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
    RegTable* t = NewTable();
    if (!t) {
        return ERROR_OUTOFMEMORY;
    }
    ReadTable(t);
    const RegValue* v = FindValue(t, key->path, valueName ? valueName : "");
    LONG result = ERROR_FILE_NOT_FOUND;
    if (v) {
        result = ERROR_SUCCESS;
        if (type) {
            *type = v->type;
        }
        if (data && *size < v->size) {
            result = ERROR_MORE_DATA;
        } else if (data && v->size) {
            std::memcpy(data, v->data, v->size);
        }
        if (size) {
            *size = v->size;
        }
    }
    MemFree(t);
    return result;
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    if (!key || IsRoot(key)) {
        return ERROR_INVALID_HANDLE;
    }
    if ((size && !data) || (type == REG_DWORD && size != 4)) {
        return ERROR_INVALID_PARAMETER;
    }
    RegTable* t = NewTable();
    if (!t) {
        return ERROR_OUTOFMEMORY;
    }
    ReadTable(t);
    LONG result = ERROR_SUCCESS;
    if (!PutValue(t, key->path, valueName ? valueName : "", type, data, size)) {
        result = ERROR_OUTOFMEMORY;
    } else if (!WriteTable(t)) {
        result = ERROR_ACCESS_DENIED;
    }
    MemFree(t);
    return result;
}
