// The render settings reader on arbitrary file contents.
#include "render/render.h"

#include <cstdint>
#include <cstdio>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static char path[64] = "";
    if (!path[0]) {
        std::snprintf(path, sizeof path, "/tmp/kelvo-fuzz-settings-%d.cfg", static_cast<int>(getpid()));
    }
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    SetRenderSettingDefaults();
    ReadRenderSettings(path);
    return 0;
}
