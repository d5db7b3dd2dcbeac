// The material table as the model readers fill it: growth, lookup by name, and its limit.
#include "model_tests.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using fixtures::ModelTest;

// Fills the material table by hand and through an OBJ load, then checks its growth, its lookup by
// name and its cut at MAX_MATERIALS. Create adds a zeroed record and writes the name straight into
// the table, where FindMaterial must then see it. The index checks count on a table that starts
// empty.
class MaterialTable : public ModelTest {};

int Create(const char* name)
{
    D3DMATERIAL d3d = {};
    d3d.dwSize = sizeof d3d;
    int index = CreateMaterial(&d3d);
    if (index >= 0) {
        // The base pointer is fetched after the creation, so a table that moves when it grows does
        // no harm here.
        Material* base = nullptr;
        GetMaterials(&base);
        CopyString(base[index].name, sizeof base[index].name, name);
    }
    return index;
}

TEST_F(MaterialTable, DoublesAndFindsTheFirstRecordOfEachName)
{
    char name[16];
    for (int i = 0; i < 100; i++) {
        std::snprintf(name, sizeof name, "m%d", i);
        ASSERT_EQ(Create(name), i);
    }
    Material* base = nullptr;
    // The return value is the table's size, not the number of records made: 100 records need 128
    // slots.
    EXPECT_EQ(GetMaterials(&base), 128) << "16, 32, 64, 128";
    ASSERT_EQ(Create("m5"), 100);
    EXPECT_EQ(FindMaterial("m5"), 5) << "the first index of a name";
    EXPECT_EQ(FindMaterial("m99"), 99);
    EXPECT_EQ(FindMaterial("m100"), -1);
    EXPECT_EQ(FindMaterial(""), -1);
    // Records made after a lookup are found too.
    ASSERT_EQ(Create("late"), 101);
    EXPECT_EQ(FindMaterial("late"), 101);
    // A 32-character name fills its field without a terminator and is still found whole.
    const std::string full(32, 'q');
    D3DMATERIAL d3d = {};
    d3d.dwSize = sizeof d3d;
    int index = CreateMaterial(&d3d);
    ASSERT_EQ(index, 102);
    GetMaterials(&base);
    std::memcpy(base[index].name, full.data(), 32);
    EXPECT_EQ(FindMaterial(full.c_str()), 102);
    // The stored bytes are a prefix of this 33-character name, and the 31-character name below is
    // a prefix of them; neither may match.
    EXPECT_EQ(FindMaterial((full + "q").c_str()), -1);
    EXPECT_EQ(FindMaterial(full.substr(0, 31).c_str()), -1);
}

TEST_F(MaterialTable, ALibraryBeyondTheTableIsCutWithAReason)
{
    std::string mtl;
    mtl.reserve(size_t(MAX_MATERIALS) * 16);
    char line[32];
    // The default material holds record 0, so n7 gets index 8 and n65534 the last one, 65535. The
    // names n65535 to n65540 find no room.
    for (int i = 0; i < MAX_MATERIALS + 5; i++) {
        std::snprintf(line, sizeof line, "newmtl n%d\n", i);
        mtl += line;
    }
    mtl += "Kd 1 0 0\n";
    Write("big.mtl", mtl);
    Write("big.obj", "mtllib big.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                     "usemtl n7\nf 1 2 3\nusemtl n65540\nf 1 2 3\n");
    ASSERT_EQ(LoadObjModel("big.obj", 1.0f), 1);
    Material* base = nullptr;
    EXPECT_EQ(GetMaterials(&base), MAX_MATERIALS);
    EXPECT_EQ(MaterialValid(MAX_MATERIALS - 1), 1);
    EXPECT_EQ(GetModelLoadSummary()->materials, MAX_MATERIALS - 1) << "the default material took the first record";
    EXPECT_STREQ(FailureReason(), "MTL: the material table is full (65536 materials); \"n65535\" and later ones are "
                                  "left out");
    auto parts = Parts(Models().at(0));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_STREQ(parts[0]->materialName, "n7");
    EXPECT_EQ(parts[0]->materialIndex, 8);
    EXPECT_STREQ(parts[1]->materialName, "default") << "a material left out falls back to the default";
}

} // namespace
