// A world test: a scratch data directory, the render core on a memory back buffer when a test
// asks for one, and builders of small scene objects made in code.
#pragma once

#include "render/render_fixture.h"
#include "testing.h"

#include "display/display.h"
#include "game/game.h"
#include "images/images.h"
#include "models/models.h"
#include "render/render.h"
#include "scene/scene.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace world_testing {

class WorldTest : public render_testing::RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        SetDataDirectory(data_.path().c_str());
        Clock = FrameClock{};
        PlayerPos = MakeVec3(0, 0, 0);
        CameraForward = MakeVec3(0, 0, 1);
    }

    void TearDown() override
    {
        FreeWorld();
        RenderTest::TearDown();
        SetDataDirectory(nullptr);
    }

    // The render core with its render states sent, as game start leaves it before the world.
    bool StartRender(int width = 32, int height = 32, uint32_t mask = render_testing::BOTH_DEVICES)
    {
        return Start(width, height, mask) && ApplyRenderSettings() == 1;
    }

    void WriteData(const std::string& name, const std::string& bytes)
    {
        ASSERT_TRUE(testing_support::WriteFile(data_ / name, bytes)) << name;
    }

    // Loads a world whose script is the given text.
    bool LoadScript(const std::string& script)
    {
        WriteData("levelone.wor", script);
        return LoadWorld() == 1;
    }

    // A world of no objects: the pools, the draw list and the light table ready. (A script
    // without a statement is not a world.)
    bool LoadNothing() { return LoadScript("staticlights(1)\n"); }

    // Runs a script over the world loaded so far.
    int Run(const std::string& script)
    {
        WriteData("more.wor", script);
        return RunWorldScript("more.wor");
    }

    testing_support::ScratchDir data_;
};

// A part built in code: positions (with one normal for all) and triangles, lit arrays made
// from the colour when it is given. Bounds and face normals are computed as creators do.
struct PartShape {
    std::vector<Vec3> positions;
    std::vector<ObjFace> faces;
    Vec3 normal = {0, 0, -1};
    uint32_t flags = OBJECT_VISIBLE | OBJECT_INDEXED | OBJECT_TRIANGLELIST;
    bool lit = true;
    uint32_t colour = 0xFF000000u;
    const char* name = "part";
};

inline SceneObject* MakePart(const PartShape& shape)
{
    SceneObject* o = NewSceneObject();
    if (!o) {
        return nullptr;
    }
    const size_t n = shape.positions.size();
    o->vertexCount = uint16_t(n);
    o->faceCount = uint16_t(shape.faces.size());
    o->baseVertices = static_cast<ObjVertex*>(MemAlloc(n * sizeof(ObjVertex)));
    o->vertices = static_cast<ObjVertex*>(MemAlloc(n * sizeof(ObjVertex)));
    o->dynVertices = static_cast<LitVertex*>(MemAlloc(n * sizeof(LitVertex)));
    if (shape.lit) {
        o->litVertices = static_cast<LitVertex*>(MemAlloc(n * sizeof(LitVertex)));
    }
    for (size_t i = 0; i < n; i++) {
        const Vec3 p = shape.positions[i];
        o->vertices[i] = ObjVertex{p.x, p.y, p.z, shape.normal.x, shape.normal.y, shape.normal.z, 0, 0};
        o->baseVertices[i] = o->vertices[i];
        o->dynVertices[i] = LitVertex{p.x, p.y, p.z, 0, shape.colour, 0xFF000000u, 0, 0};
        if (o->litVertices) {
            o->litVertices[i] = o->dynVertices[i];
        }
    }
    o->faces = static_cast<ObjFace*>(MemAlloc(shape.faces.size() * sizeof(ObjFace) + 16));
    o->faceNormals = static_cast<Vec3*>(MemAlloc(shape.faces.size() * sizeof(Vec3) + 16));
    o->baseFaceNormals = static_cast<Vec3*>(MemAlloc(shape.faces.size() * sizeof(Vec3) + 16));
    for (size_t f = 0; f < shape.faces.size(); f++) {
        o->faces[f] = shape.faces[f];
    }
    o->flags = shape.flags;
    o->materialIndex = -1;
    o->texture = -1;
    o->texture2 = -1;
    o->matrix = IdentityMatrix;
    CopyString(o->name, sizeof o->name, shape.name);
    ComputeFaceNormals(o);
    ComputeObjectBounds(o);
    ComputeModelBounds(o, &o->modelCenter, o->modelBox, nullptr, nullptr);
    return o;
}

// A square of side 2 h in the plane z = z0 around (cx, cy), facing -z (towards a camera at
// the origin looking along +z), as two triangles.
inline PartShape Square(float cx, float cy, float z0, float h, uint32_t colour = 0xFFFFFFFFu)
{
    PartShape s;
    s.positions = {{cx - h, cy + h, z0}, {cx + h, cy + h, z0}, {cx + h, cy - h, z0}, {cx - h, cy - h, z0}};
    s.faces = {{0, 1, 2}, {0, 2, 3}};
    s.colour = colour;
    return s;
}

// Packs a little-endian value into a byte string.
inline void PutLE(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; i++) {
        out += char((value >> (8 * i)) & 0xFF);
    }
}

// An uncompressed BMP of 8 bits (grey table, index = grey) or 24 bits; pixel(x, y) gives the
// grey value or 0xRRGGBB with y counted from the top row.
template <typename PixelAt>
std::string MakeBmp(int width, int height, int bits, PixelAt pixelAt)
{
    const int rowBytes = ((width * bits / 8) + 3) & ~3;
    const int tableBytes = bits == 8 ? 1024 : 0;
    const int offset = 14 + 40 + tableBytes;
    std::string b = "BM";
    PutLE(b, uint32_t(offset + rowBytes * height), 4);
    PutLE(b, 0, 4);
    PutLE(b, uint32_t(offset), 4);
    PutLE(b, 40, 4);
    PutLE(b, uint32_t(width), 4);
    PutLE(b, uint32_t(height), 4);
    PutLE(b, 1, 2);
    PutLE(b, uint32_t(bits), 2);
    PutLE(b, 0, 4);
    PutLE(b, uint32_t(rowBytes * height), 4);
    PutLE(b, 2835, 4);
    PutLE(b, 2835, 4);
    PutLE(b, bits == 8 ? 256 : 0, 4);
    PutLE(b, 0, 4);
    if (bits == 8) {
        for (int i = 0; i < 256; i++) {
            PutLE(b, uint32_t(i) * 0x010101u, 4);
        }
    }
    for (int y = height - 1; y >= 0; y--) {
        std::string row;
        for (int x = 0; x < width; x++) {
            const uint32_t v = uint32_t(pixelAt(x, y));
            if (bits == 8) {
                row += char(v & 0xFF);
            } else {
                PutLE(row, v & 0xFFFFFF, 3);  // blue, green, red
            }
        }
        row.resize(size_t(rowBytes), '\0');
        b += row;
    }
    return b;
}

} // namespace world_testing
