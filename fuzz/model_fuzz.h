// What the model fuzz targets share: a render core (material table, texture table, light
// states) over a scratch data directory holding one small texture, made and released for every
// input, and one object pool emptied after every input. So each input frees all it allocated
// and a leak shows at once.
#pragma once

#include "../tests/models/scene_device.h"

#include "base/base.h"
#include "images/images.h"
#include "models/models.h"
#include "scene/scene.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace model_fuzz {

// "t.bmp": a 2 x 2 24-bit picture, so texture names the readers meet can load.
inline void WriteTexture(const std::string& dir)
{
    static const uint8_t bmp[] = {
        'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,
        0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0,
    };
    std::FILE* f = std::fopen((dir + "t.bmp").c_str(), "wb");
    if (f) {
        std::fwrite(bmp, 1, sizeof bmp, f);
        std::fclose(f);
    }
}

// Inputs whose size is a multiple of three find the scene pool all but full, so the paths that
// leave parts out for a full pool run too. With checkSummary, the load's summary must count
// exactly the objects it made.
template <typename Read>
void RunInput(Read read, size_t size, bool checkSummary = true)
{
    static bool ready = false;
    if (!ready) {
        if (!CreateObjectPool()) {
            std::abort();
        }
        char pattern[] = "/tmp/kelvo-fuzz-models-XXXXXX";
        const char* dir = mkdtemp(pattern);
        static std::string path;
        path = std::string(dir ? dir : "/tmp") + "/";
        WriteTexture(path);
        SetDataDirectory(path.c_str());
        std::atexit([] {
            std::remove((path + "t.bmp").c_str());
            rmdir(path.c_str());
        });
        ready = true;
    }
    fixtures::SceneDevice device;
    if (!device.Start(16, 16)) {
        std::abort();
    }
    const int taken = size % 3 == 0 ? SCENE_POOL_SIZE - 2 : 0;
    for (int i = 0; i < taken; i++) {
        // Records the destroying loop below can hand back: a vertex count, no texture.
        SceneObject* filler = NewSceneObject();
        filler->vertexCount = 1;
        filler->texture = filler->texture2 = -1;
    }
    read();
    SceneObject* object = nullptr;
    int live = GetSceneObjects(&object);
    const ModelLoadSummary* summary = GetModelLoadSummary();
    if (checkSummary && (live - taken != summary->partsMade || (summary->partsOverBudget && !HasFailure()))) {
        std::abort();
    }
    while (object) {
        SceneObject* next = object->next;
        DestroySceneObject(object);
        object = next;
    }
    device.Stop();
}

} // namespace model_fuzz
