// kelvo-tool settings [FILE]: every render setting after the defaults and FILE.
#include "tool.h"

#include "base/base.h"
#include "render/render.h"

#include <charconv>
#include <cstdio>

int SettingsCommand(int argc, char** argv)
{
    if (argc > 1) {
        return ToolUsage("settings [FILE]");
    }
    SetRenderSettingDefaults();
    if (argc == 1) {
        ReadRenderSettings(argv[0]);
    }
    for (int i = 0; RenderSettingKeys[i].name; i++) {
        const void* field = RenderSettingField(i);
        switch (RenderSettingKeys[i].kind) {
        case KIND_FLOAT: {
            // The shortest decimal that reads back as the same float.
            char text[64];
            auto r = std::to_chars(text, text + sizeof text - 1, *static_cast<const float*>(field));
            *r.ptr = 0;
            std::printf("%s %s\n", RenderSettingKeys[i].name, text);
            break;
        }
        case KIND_UNSIGNED:
            std::printf("%s %u\n", RenderSettingKeys[i].name, *static_cast<const uint32_t*>(field));
            break;
        default:
            std::printf("%s %d\n", RenderSettingKeys[i].name, *static_cast<const int32_t*>(field));
            break;
        }
    }
    return 0;
}
