// The render settings reader on arbitrary file contents, with its warnings, and every setting
// written back as the file spells it.
#include "render/render.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

void CheckWarning(void* context, int line, const char* text)
{
    int* lines = static_cast<int*>(context);
    if (line < 1 || line > *lines || std::strlen(text) == 0) {
        std::fprintf(stderr, "settings fuzz: warning for line %d of %d: %s\n", line, *lines, text);
        std::abort();
    }
}

} // namespace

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
    // Warnings can only name lines the file has.
    int lines = 1;
    for (size_t i = 0; i < size; i++) {
        lines += data[i] == '\n';
    }
    SetRenderSettingDefaults();
    ReadRenderSettingsFile(path, 0, CheckWarning, &lines);
    for (int i = 0; RenderSettingKeys[i].name; i++) {
        char text[64];
        FormatRenderSetting(i, text, sizeof text);
    }
    return 0;
}
