// The registry file on arbitrary file contents: every read stays inside its buffers and never
// changes the file; a write of Kelvo's own value reads back and keeps every other line.
#include "platform/registry/registry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string folder;

void Fail(const char* what)
{
    std::fprintf(stderr, "registry fuzz: %s\n", what);
    std::abort();
}

void RemoveFolder()
{
    std::string file = folder + "/kelvo/registry.reg";
    unlink(file.c_str());
    rmdir((folder + "/kelvo").c_str());
    rmdir(folder.c_str());
}

std::string ReadBack(const std::string& file)
{
    std::string back;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) {
        Fail("the file went away");
    }
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        back.append(chunk, n);
    }
    std::fclose(f);
    return back;
}

// Whether a line is a value named "Resolution" as the file spells names: quoted, a backslash
// taking the character after it as it is, any case.
bool NamesResolution(const std::string& line)
{
    if (line.empty() || line[0] != '"') {
        return false;
    }
    std::string name;
    for (size_t i = 1; i < line.size() && line[i] != '"'; i++) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            i++;
        }
        name += line[i];
    }
    return strcasecmp(name.c_str(), "Resolution") == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (folder.empty()) {
        char pattern[] = "/tmp/kelvo-fuzz-registry-XXXXXX";
        if (!mkdtemp(pattern)) {
            return 0;
        }
        folder = pattern;
        mkdir((folder + "/kelvo").c_str(), 0700);
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        std::atexit(RemoveFolder);
    }
    std::string file = folder + "/kelvo/registry.reg";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    for (const char* path : {"Software\\Vostrel\\Config", "Control Panel\\Desktop", ""}) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            continue;
        }
        for (const char* name : {"Resolution", "Video", "ScreenSaveUsePassword", ""}) {
            BYTE buffer[16];
            DWORD got = sizeof buffer;
            DWORD type = 0;
            LONG r = RegQueryValueExA(key, name, nullptr, &type, buffer, &got);
            if (r == ERROR_SUCCESS && got > sizeof buffer) {
                Fail("a value larger than the buffer was copied");
            }
        }
        RegCloseKey(key);
    }
    // The reads left the file as it was.
    f = std::fopen(file.c_str(), "rb");
    if (!f) {
        Fail("the file went away");
    }
    std::fclose(f);
    std::string back = ReadBack(file);
    if (back.size() != size || (size && std::memcmp(back.data(), data, size) != 0)) {
        Fail("a read changed the file");
    }
    if (size > REGISTRY_MAX_FILE) {
        return 0;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vostrel\\Config", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return 0;
    }
    const uint32_t written = 0x12345678;
    if (RegSetValueExA(key, "Resolution", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&written), 4) != ERROR_SUCCESS) {
        Fail("a write to a regular file failed");
    }
    DWORD value = 0;
    if (QueryRegistryNumber(key, "Resolution", &value) != ERROR_SUCCESS || value != written) {
        Fail("the value written does not read back");
    }
    RegCloseKey(key);
    // Every line of the old file that is not a Resolution value is still there, in order.
    const std::string after = ReadBack(file);
    std::string old(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    bool previousContinues = false;  // the line before goes on in the next one, after a backslash
    for (size_t start = 0; start < old.size();) {
        size_t end = old.find('\n', start);
        end = end == std::string::npos ? old.size() : end;
        std::string line = old.substr(start, end - start);
        start = end + 1;
        size_t first = line.find_first_not_of(" \t");
        bool continued = previousContinues;
        previousContinues = !line.empty() && (line.back() == '\\' || (line.size() > 1 && line.back() == '\r' &&
                                                                          line[line.size() - 2] == '\\'));
        if (continued || (first != std::string::npos && NamesResolution(line.substr(first)))) {
            continue;
        }
        size_t found = after.find(line, at);
        if (found == std::string::npos) {
            Fail("a write lost a line it does not own");
        }
        at = found + line.size();
    }
    return 0;
}
