// The scene the model-reader tests load into: a scratch data directory, a headless device (for
// the material table, textures and light states) and a fresh object pool.
#pragma once

#include "base/base.h"
#include "images/images.h"
#include "models/models.h"
#include "render/render.h"
#include "scene/scene.h"
#include "scene_device.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fixtures {

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        SetDataDirectory((dir_.path() + "/").c_str());
        ASSERT_TRUE(device_.Start()) << "headless device";
        ASSERT_EQ(CreateObjectPool(), 1);
    }
    void TearDown() override
    {
        FreeObjectPool();
        device_.Stop();
        SetDataDirectory(nullptr);
    }

    void Write(const std::string& name, const std::string& bytes)
    {
        ASSERT_TRUE(testing_support::WriteFile(dir_ / name, bytes));
        KeepSeed(name, bytes);
    }

    // With KELVO_FUZZ_SEEDS set, every model file a test reads (up to 16 KiB) is kept as a seed
    // of the fuzz target of its format, in KELVO_FUZZ_SEEDS/model_<extension>/.
    static void KeepSeed(const std::string& name, const std::string& bytes)
    {
        const char* seeds = std::getenv("KELVO_FUZZ_SEEDS");
        size_t dot = name.rfind('.');
        // Big files make slow seeds; the small ones reach the same code.
        if (!seeds || !*seeds || dot == std::string::npos || bytes.size() > 16384) {
            return;
        }
        std::string ext = name.substr(dot + 1);
        if (ext != "3ds" && ext != "flt" && ext != "obj" && ext != "mtl") {
            return;
        }
        static int counter = 0;
        std::string folder = std::string(seeds) + "/model_" + ext;
        testing_support::MakeDir(seeds);
        testing_support::MakeDir(folder);
        testing_support::WriteFile(folder + "/" + std::to_string(getpid()) + "-" + std::to_string(counter++), bytes);
    }

    // Model heads in scene order (newest first).
    static std::vector<SceneObject*> Models()
    {
        std::vector<SceneObject*> out;
        SceneObject* first = nullptr;
        GetSceneObjects(&first);
        for (SceneObject* p = first; p; p = p->next) {
            if (!(p->flags & OBJECT_ATTACHED)) {
                out.push_back(p);
            }
        }
        return out;
    }
    static std::vector<SceneObject*> Parts(SceneObject* head)
    {
        std::vector<SceneObject*> out;
        for (SceneObject* p = head; p; p = p->nextPart) {
            out.push_back(p);
        }
        return out;
    }
    static int LiveObjects()
    {
        SceneObject* first = nullptr;
        return GetSceneObjects(&first);
    }
    // The registered materials in table order.
    static std::vector<Material*> Materials()
    {
        std::vector<Material*> out;
        Material* table = nullptr;
        int size = GetMaterials(&table);
        for (int i = 0; i < size; i++) {
            if (MaterialValid(i)) {
                out.push_back(&table[i]);
            }
        }
        return out;
    }
    static std::vector<LightRecord> Lights()
    {
        LightRecord* base = nullptr;
        int count = GetStaticLights(&base);
        return std::vector<LightRecord>(base, base + count);
    }

    testing_support::ScratchDir dir_;
    SceneDevice device_;
};

// A BMP of w x h pixels of one colour, for textures: 24-bit, or with bits 8 a grey 8-bit picture
// of level (rgb & 0xFF), for alpha maps.
inline std::string SolidBmp(int w, int h, uint32_t rgb, int bits = 24)
{
    int bytes = bits / 8;
    int row = (w * bytes + 3) & ~3;
    int table = bits == 8 ? 256 * 4 : 0;
    std::string b;
    auto u16 = [&b](uint32_t v) {
        b.push_back(char(v));
        b.push_back(char(v >> 8));
    };
    auto u32 = [&u16](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    b += "BM";
    u32(uint32_t(54 + table + row * h));
    u32(0);
    u32(uint32_t(54 + table));
    u32(40);
    u32(uint32_t(w));
    u32(uint32_t(h));
    u16(1);
    u16(uint32_t(bits));
    u32(0);
    u32(uint32_t(row * h));
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    for (int i = 0; i < table / 4; i++) {
        u32(uint32_t(i) * 0x010101u);
    }
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            for (int k = 0; k < bytes; k++) {
                b.push_back(char(rgb >> (8 * k)));
            }
        }
        b.append(size_t(row - w * bytes), '\0');
    }
    return b;
}

} // namespace fixtures
