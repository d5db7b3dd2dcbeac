// The world command that loads a model file through the reader of its extension.
#include "models/models.h"

#include "base/base.h"
#include "render/render.h"
#include "scene/scene.h"

#include <chrono>
#include <cstring>

namespace {

int LoadModelCommand(int, WorldArg* args)
{
    char name[SCENE_NAME_SIZE];
    CopyString(name, sizeof name, args[0].text);
    // The search takes the first dot, so "a.b.obj" gives the extension "b.obj" and is refused.
    const char* dot = std::strchr(name, '.');
    if (!dot) {
        SetFailure("\"%s\" has no extension: models are read from .3ds, .flt and .obj files", name);
        return 0;
    }
    char extension[SCENE_NAME_SIZE];
    CopyString(extension, sizeof extension, dot + 1);
    // Lowering the separate copy makes "3DS" match "3ds" while name keeps the case it was typed in
    // for the reader.
    LowerString(extension);
    int (*reader)(const char*, float) = nullptr;
    if (std::strcmp(extension, "3ds") == 0) {
        reader = Load3dsModel;
    } else if (std::strcmp(extension, "flt") == 0) {
        reader = LoadFltModel;
    } else if (std::strcmp(extension, "obj") == 0) {
        reader = LoadObjModel;
    } else {
        SetFailure("\"%s\": models are read from .3ds, .flt and .obj files (the first \".\" starts the extension)",
                   name);
        return 0;
    }
    // A steady clock cannot jump when the system time is set. The time is added before the result
    // is tested, so failed loads count too.
    auto start = std::chrono::steady_clock::now();
    int result = reader(name, Settings.scalefactor);
    AddModelLoadTime(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!result) {
        NameFailureFile(name, "cannot be read as a model");
    }
    // Zero for a missing or unknown extension, otherwise whatever the reader returned.
    return result;
}

} // namespace

const WorldCommand ModelCommands[] = {
    {"loadmodel", LoadModelCommand},
    {"", nullptr},
};
