// Registration of the materials that model files define.
#include "scene/scene.h"

#include "base/base.h"
#include "render/render.h"

#include <cstring>

namespace {

constexpr uint32_t ALPHA_MAP_KEY = 0x4000000;  // no key colour, four alpha bits

} // namespace

// The render core assigns the index first; the texture work then happens on the table's own
// record.
int RegisterMaterial(Material* material)
{
    int index = CreateMaterial(&material->d3dMaterial);
    if (!MaterialValid(index)) {
        return 0;
    }
    Material* table = nullptr;
    GetMaterials(&table);
    Material* record = &table[index];
    record->index = index;
    record->d3dMaterial = material->d3dMaterial;
    CopyString(record->name, sizeof record->name, material->name);
    CopyString(record->textureName, sizeof record->textureName, material->textureName);
    CopyString(record->alphaName, sizeof record->alphaName, material->alphaName);
    int result = 1;
    // Stays -1 when the material names no texture or its file fails to load.
    record->textureSlot = -1;
    if (record->textureName[0]) {
        bool alpha = record->alphaName[0] != 0;
        // The key is chosen before loading because the alpha map is loaded into this same texture
        // afterwards.
        int slot = LoadTextureFile(record->textureName, alpha ? ALPHA_MAP_KEY : 0);
        if (!TextureLevelValid(slot, 0)) {
            result = 0;
        } else {
            record->textureSlot = slot;
            if (alpha && !LoadAlphaMapFile(record->alphaName, slot, 0)) {
                result = 0;
            }
        }
    }
    // Runs after a texture failure too, so the caller still learns the index of the registered
    // material.
    std::memcpy(material, record, sizeof *material);
    return result;
}
