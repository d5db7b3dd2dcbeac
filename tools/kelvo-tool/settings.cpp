// kelvo-tool settings [FILE]: every render setting after the defaults and FILE, spelt as the
// settings file spells it; the lines of FILE that could not be used are named on standard error.
#include "tool.h"

#include "base/base.h"
#include "render/render.h"

#include <cstdio>

namespace {

constexpr const char* USAGE = "settings [FILE]";

struct WarningContext {
    const char* file;
    int count;
};

void PrintWarning(void* context, int line, const char* text)
{
    WarningContext* w = static_cast<WarningContext*>(context);
    std::fprintf(stderr, "kelvo-tool: %s:%d: %s\n", w->file, line, text);
    w->count++;
}

} // namespace

int SettingsCommand(int argc, char** argv)
{
    if (argc > 1) {
        return ToolBadArgument(USAGE, argv[1], "one settings file at most");
    }
    if (argc == 1 && argv[0][0] == '-') {
        return ToolBadArgument(USAGE, argv[0], "no such option");
    }
    SetRenderSettingDefaults();
    if (argc == 1) {
        WarningContext context = {argv[0], 0};
        ClearFailure();
        if (!ReadRenderSettingsFile(argv[0], 0, PrintWarning, &context)) {
            std::fprintf(stderr, "kelvo-tool: %s: %s\n", argv[0], FailureReason());
            return 1;
        }
    }
    for (int i = 0; RenderSettingKeys[i].name; i++) {
        char value[64];
        FormatRenderSetting(i, value, sizeof value);
        std::printf("%s %s\n", RenderSettingKeys[i].name, value);
    }
    return 0;
}
