// The registry file reader on arbitrary file contents: every read stays inside its buffers and
// never changes the file.
#include "platform/registry/registry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
    std::string back;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        back.append(chunk, n);
    }
    std::fclose(f);
    if (back.size() != size || (size && std::memcmp(back.data(), data, size) != 0)) {
        Fail("a read changed the file");
    }
    return 0;
}
