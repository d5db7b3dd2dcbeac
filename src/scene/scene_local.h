// What the world files of the scene folder (script, commands, generators) share among
// themselves; nothing outside src/scene includes this.
#pragma once

#include <cstdint>

// Load figures of the running load (world.cpp).
void AddTextureLoadTime(double ms);

// LoadTextureFile, timed into the texture figure of the load (geometry.cpp).
int LoadWorldTexture(const char* name, uint32_t colorKey);
