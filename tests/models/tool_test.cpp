// kelvo-tool model: what it prints for a model file, and how it fails.
#include "builders.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_support::BuildPath;
using testing_support::RunCommand;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// Runs the built tool as a child process on small model files written to a scratch folder, and
// compares its output and exit status with literal text. The first tests cover loads that succeed,
// as text and as JSON, including one that had to leave things out; the last covers loads and
// arguments that fail. The arguments go to the shell as they are, so callers put quotes around
// paths and may append options or a redirection.
std::string Tool(const std::string& args)
{
    return "'" + BuildPath("kelvo-tool") + "' model " + args;
}

TEST(ModelTool, PrintsModelsPartsMaterialsAndLights)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir / "shape.mtl", "newmtl red\nKd 1 0 0\n"));
    ASSERT_TRUE(WriteFile(dir / "shape.obj",
                          "mtllib shape.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                          "g wheel\nusemtl red\nf 1 2 3 4\nf 1 2 3\ng axle\nl 1 3\n"));
    auto text = RunCommand(Tool("'" + (dir / "shape.obj") + "' --scale 2"));
    ASSERT_EQ(text.status, 0) << text.output;
    const char* lines[] = {
        "models 2 parts 3 vertices 9 faces 3\n",
        "model \"axle\" parts 1 min (0 0 0) max (2 2 0)\n",
        "model \"wheel\" parts 2 min (0 0 0) max (2 2 0)\n",
        "    part \"wheel\" vertices 4 faces 2 layer 0 flags "
        "OBJECT_VISIBLE|OBJECT_LITE|OBJECT_COLLISION|OBJECT_CLIPPED|OBJECT_INDEXED|OBJECT_TRIANGLELIST material ",
        "    part \"axle\" vertices 2 faces 0 layer 0 flags "
        "OBJECT_VISIBLE|OBJECT_LITE|OBJECT_COLLISION|OBJECT_CLIPPED|OBJECT_INDEXED|OBJECT_LINESTRIP material ",
        "|OBJECT_ATTACHED material ",
        "\"red\" diffuse (1 0 0 1)",
        "\"default\" diffuse (0.5 0.5 0.5 1)",
        "ambient 0x000000\n",
    };
    for (const char* line : lines) {
        EXPECT_NE(text.output.find(line), std::string::npos) << line << "\nin:\n" << text.output;
    }
    EXPECT_LT(text.output.find("model \"axle\""), text.output.find("model \"wheel\"")) << "scene order, newest first";

    // Without --scale the bounds stay as written, so the maximum is 1 here and 2 in the text
    // above.
    auto json = RunCommand(Tool("--json '" + (dir / "shape.obj") + "'"));
    ASSERT_EQ(json.status, 0);
    for (const char* piece : {"\"totals\": {\"models\": 2, \"parts\": 3, \"vertices\": 9, \"faces\": 3}",
                              "{\"name\": \"wheel\", \"min\": [0, 0, 0], \"max\": [1, 1, 0], \"parts\": [",
                              "\"flags\": [\"OBJECT_VISIBLE\", \"OBJECT_LITE\"", "\"materialName\": \"red\"",
                              "\"lights\": []", "\"ambient\": 0}"}) {
        EXPECT_NE(json.output.find(piece), std::string::npos) << piece << "\nin:\n" << json.output;
    }
    // A light check of the JSON's shape: brackets must not close before they open and must balance
    // at the end. Brackets inside strings are counted too, so names used in this test should
    // contain none.
    int depth = 0;
    for (char ch : json.output) {
        depth += ch == '{' || ch == '[' ? 1 : ch == '}' || ch == ']' ? -1 : 0;
        ASSERT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
}

TEST(ModelTool, PrintsTheLightsAndAmbientOfA3dsFile)
{
    ScratchDir dir;
    fixtures::Chunks f;
    f.Begin();
    f.Open(0x2100);
    // The bytes 16, 32 and 48 are 0x10, 0x20 and 0x30, printed as ambient 0x102030.
    f.ColorBytes(16, 32, 48);
    f.Close();
    f.Open(0x4000);
    f.Text("lamp");
    // The light's chunk sits inside the named object's, so it is closed first. No colour is
    // written for it, hence the expected (0 0 0 0), and its z of 3 comes out as -3 because the
    // reader mirrors that axis. A file with a light and no mesh still counts as loaded.
    f.Open(0x4600);
    f.F32LE(1);
    f.F32LE(2);
    f.F32LE(3);
    f.Close();
    f.Close();
    f.End();
    ASSERT_TRUE(WriteFile(dir / "lamp.3ds", f.data));
    auto text = RunCommand(Tool("'" + (dir / "lamp.3ds") + "'"));
    ASSERT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find("models 0 parts 0 vertices 0 faces 0\n"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("light \"LAMP\" LIGHT_POINT on 1 color (0 0 0 0) position (1 2 -3)"), std::string::npos)
        << text.output;
    EXPECT_NE(text.output.find("ambient 0x102030\n"), std::string::npos) << text.output;
}

TEST(ModelTool, ReportsWhatTheLoadLeftOut)
{
    // More faces than the scene pool holds, a line past the limit and a face the reader refuses.
    ScratchDir dir;
    std::string text = "v 0 0 0\nv 1 0 0\nv 1 1 0\n# " + std::string(300, '-') + "\nf 1 2 9\n";
    for (int i = 0; i < 4096 + 10; i++) {
        text += "f 1 2 3\n";
    }
    ASSERT_TRUE(WriteFile(dir / "many.obj", text));
    auto out = RunCommand(Tool("'" + (dir / "many.obj") + "'"));
    ASSERT_EQ(out.status, 0) << out.output;
    for (const char* line : {"models 1 parts 4096 vertices 12288 faces 4096\n",
                             "left out: 10 faces or parts for a full scene pool, 0 beyond the geometry limit\n",
                             "lines cut: 1 longer than 254 characters, the first is line 4 of \"many.obj\"\n",
                             "problem: OBJ: face on line 5 refers to vertex 9 of 3\n"}) {
        EXPECT_NE(out.output.find(line), std::string::npos) << line << "\nin:\n" << out.output.substr(0, 600);
    }
    // The option follows the file here and precedes it in the first test; both orders must work.
    auto json = RunCommand(Tool("'" + (dir / "many.obj") + "' --json"));
    ASSERT_EQ(json.status, 0);
    EXPECT_NE(json.output.find("\"leftOut\": {\"poolFull\": 10, \"geometryLimit\": 0, \"linesCut\": 1, "
                               "\"firstCutLine\": 4, \"firstCutFile\": \"many.obj\"}, "
                               "\"problem\": \"OBJ: face on line 5 refers to vertex 9 of 3\""),
              std::string::npos)
        << json.output.substr(0, 400);
}

TEST(ModelTool, FailuresAndUsage)
{
    ScratchDir dir;
    fixtures::Chunks old;
    old.Begin(2);
    old.End();
    ASSERT_TRUE(WriteFile(dir / "old.3ds", old.data));
    fixtures::Chunks damaged;
    damaged.Begin();
    damaged.End();
    // The main chunk's header takes 6 bytes and the version chunk 10, so the editor chunk starts
    // at offset 16 and its length field, after a 2-byte id, at 18.
    damaged.PatchU32LE(18, 1000);  // the editor chunk, after the version chunk, reaches past the main chunk
    ASSERT_TRUE(WriteFile(dir / "damaged.3ds", damaged.data));
    ASSERT_TRUE(WriteFile(dir / "garbage.3ds", std::string(200, 'x')));
    ASSERT_TRUE(WriteFile(dir / "empty.obj", ""));
    // With one vertex defined, corner 2 is the first that does not exist, so the message names
    // vertex 2 and not 9.
    ASSERT_TRUE(WriteFile(dir / "bad.obj", "v 0 0 0\nf 1 2 9\n"));
    ASSERT_TRUE(WriteFile(dir / "nolib.obj", "mtllib gone.mtl\nv 0 0 0\nf 1 1\n"));
    ASSERT_TRUE(WriteFile(dir / "garbage.flt", std::string(200, 'x')));
    fixtures::Records cut;
    cut.Header(1600);
    // Three bytes short, so the length the header record states runs past the end of the file.
    ASSERT_TRUE(WriteFile(dir / "cut.flt", cut.data.substr(0, cut.data.size() - 3)));
    struct Case {
        std::string args;
        int status;
        const char* message;
    };
    // Status 2 stands for wrong arguments and 1 for a file that could not be loaded. The files
    // a.obj, b.obj and picture.bmp are not created: argument errors must be found before a file is
    // opened, and picture.bmp must be refused for its kind, not for being absent.
    const Case cases[] = {
        {"", 2, "usage: kelvo-tool model FILE"},
        {"a.obj b.obj", 2, "kelvo-tool: b.obj: is a second model file; one is read\nusage:"},
        {"a.obj --scale", 2, "kelvo-tool: --scale: needs a number\nusage:"},
        {"a.obj --scale fast", 2, "kelvo-tool: fast: is not a number for --scale\nusage:"},
        {"a.obj --colour", 2, "kelvo-tool: --colour: is not an option of model\nusage:"},
        {"'" + (dir / "missing.obj") + "'", 1, "missing.obj: cannot be opened"},
        {"'" + (dir / "picture.bmp") + "'", 1, "picture.bmp: not a model file"},
        {"'" + (dir / "old.3ds") + "'", 1, "old.3ds: 3DS: the mesh version (the byte at offset 28) is 2, not 3"},
        {"'" + (dir / "garbage.3ds") + "'", 1, "garbage.3ds: 3DS: the file does not start with a main chunk (0x4D4D)"},
        {"'" + (dir / "damaged.3ds") + "'", 1,
         "damaged.3ds: 3DS: the chunk 0x3D3D at offset 16 claims 1000 bytes, beyond the chunk that holds it"},
        {"'" + (dir / "empty.obj") + "'", 1, "empty.obj: OBJ: no faces or lines were read"},
        {"'" + (dir / "bad.obj") + "'", 1, "bad.obj: OBJ: face on line 2 refers to vertex 2 of 1"},
        {"'" + (dir / "nolib.obj") + "'", 1,
         "nolib.obj: OBJ: the material library \"gone.mtl\" named on line 1 is not in the data directory"},
        {"'" + (dir / "garbage.flt") + "'", 1, "garbage.flt: OpenFlight: the file does not start with a header record"},
        {"'" + (dir / "cut.flt") + "'", 1, "cut.flt: OpenFlight: the record 1 at offset 0 claims"},
    };
    for (const Case& c : cases) {
        // Joins the error stream to the output, so the messages are found whichever stream carries
        // them.
        auto r = RunCommand(Tool(c.args) + " 2>&1");
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << ": " << r.output;
        // The first line break must also be the last character, which holds a failed load to a
        // single line; usage errors may print more.
        if (c.status == 1) {
            EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << "one line: " << r.output;
        }
    }
}

} // namespace
