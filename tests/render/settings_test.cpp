#include "render/render.h"

#include "testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

// Reads text as a settings file from a scratch folder, over the defaults.
RenderSettings ReadSettingsText(const std::string& text)
{
    ScratchDir dir;
    WriteFile(dir / "kelvo.cfg", text);
    SetRenderSettingDefaults();
    ReadRenderSettings((dir / "kelvo.cfg").c_str());
    return Settings;
}

int KeyIndex(const char* name)
{
    for (int i = 0; RenderSettingKeys[i].name; i++) {
        if (std::string(RenderSettingKeys[i].name) == name) {
            return i;
        }
    }
    return -1;
}

} // namespace

TEST(RenderSettings, KeyTableOrderAndDefaults)
{
    const char* order[] = {"bzenable", "zfunction", "btextureperspective", "bmipmapenable",
                           "bmipmapsoftware", "mipmapdistance", "srcblend", "destblend",
                           "bperframebsp", "mintexturedim", "shademode", "texturemagfilter",
                           "textureminfilter", "textureblend", "fillmode", "bdithering",
                           "bspecular", "antialiasing", "bfogenabled", "fogmode", "fogcolor",
                           "fogstart", "fogend", "fogdensity", "bclearviewport", "bclearzbuffer",
                           "bshowinfo", "bresizingdisabled", "btexturesdisabled",
                           "bonlysystemmemory", "bonlyemulation", "bbackdrop", "bsoundenable",
                           "b3dsoundenable", "gammared", "gammagreen", "gammablue", "crosshairs",
                           "scalefactor"};
    int n = 0;
    while (RenderSettingKeys[n].name) {
        ASSERT_LT(n, 39);
        EXPECT_STREQ(RenderSettingKeys[n].name, order[n]);
        n++;
    }
    EXPECT_EQ(n, 39);
    EXPECT_EQ(RenderSettingField(KeyIndex("scalefactor")), &Settings.scalefactor);
    EXPECT_EQ(RenderSettingField(KeyIndex("fogcolor")), &Settings.fogcolor);

    SetRenderSettingDefaults();
    EXPECT_EQ(Settings.zfunction, 4);
    EXPECT_EQ(Settings.srcblend, 5);
    EXPECT_EQ(Settings.destblend, 6);
    EXPECT_EQ(Settings.texturemagfilter, 4);
    EXPECT_EQ(Settings.textureblend, 4);
    EXPECT_EQ(Settings.fillmode, 3);
    EXPECT_EQ(Settings.fogmode, 3);
    EXPECT_EQ(Settings.fogcolor, 0x202020u);
    EXPECT_EQ(Settings.fogstart, 800.0f);
    EXPECT_EQ(Settings.mipmapdistance, 500.0f);
    EXPECT_EQ(Settings.bbackdrop, 1);
    EXPECT_EQ(Settings.bsoundenable, 0);
    EXPECT_EQ(Settings.b3dsoundenable, 1);
    EXPECT_EQ(Settings.scalefactor, 0.015f);
}

TEST(RenderSettings, Lines)
{
    struct Case {
        const char* text;
        const char* key;
        uint32_t bits; // the field's 32 bits after reading
    };
    auto f = [](float v) {
        uint32_t b;
        std::memcpy(&b, &v, 4);
        return b;
    };
    const Case cases[] = {
        {"fogcolor 0x336699", "fogcolor", 0x336699},
        {"fogcolor 3368601", "fogcolor", 0x336699},
        {"fogcolor 0100", "fogcolor", 64},
        {"fillmode wireframe", "fillmode", 2},
        {"fillmode wire", "fillmode", 3},
        {"bzenable yes", "bzenable", 1},
        {"bzenable 0", "bzenable", 0},
        {"bzenable 0\nbzenable 1", "bzenable", 1},
        {"BZENABLE FALSE", "bzenable", 0},
        {"scalefactor 0.03 // double", "scalefactor", f(0.03f)},
        {"// scalefactor 0.03", "scalefactor", f(0.015f)},
        {"//scalefactor 0.03", "scalefactor", f(0.015f)},
        {"shademode gouraud", "shademode", 2},
        {"shademode flat", "shademode", 1},
        {"scalefactor", "scalefactor", f(0.015f)},
        {"   \t scalefactor\t\t0.5\r\n", "scalefactor", f(0.5f)},
        {"\v\fsrcblend ONE", "srcblend", 2},
        {"destblend bothinvsrcalpha", "destblend", 13},
        {"zfunction always", "zfunction", 8},
        {"texturemagfilter linearmiplinear", "texturemagfilter", 6},
        {"antialiasing sortindependent", "antialiasing", 2},
        {"textureblend copy", "textureblend", 7},
        {"fogmode exp2", "fogmode", 2},
        {"crosshairs cross", "crosshairs", 2},
        {"mintexturedim 0x10", "mintexturedim", 16},
        {"nosuchkey 5\nfogdensity 0.25", "fogdensity", f(0.25f)},
    };
    for (const Case& c : cases) {
        ReadSettingsText(c.text);
        uint32_t got;
        std::memcpy(&got, RenderSettingField(KeyIndex(c.key)), 4);
        EXPECT_EQ(got, c.bits) << c.text;
    }
}

TEST(RenderSettings, LongLinesAreReadAsSeveralLines)
{
    // The first read takes 255 characters: 245 blanks and "fogend 5  ". What follows on the
    // same line is read as a line of its own, so its key counts although it follows a value.
    std::string line = std::string(245, ' ') + "fogend 5   fogstart 7\n";
    RenderSettings s = ReadSettingsText(line);
    EXPECT_EQ(s.fogend, 5.0f);
    EXPECT_EQ(s.fogstart, 7.0f);
    // A short line keeps text after the value out.
    s = ReadSettingsText("fogend 5   fogstart 7\n");
    EXPECT_EQ(s.fogend, 5.0f);
    EXPECT_EQ(s.fogstart, 800.0f);
}

TEST(RenderSettings, MissingFileAndParentFolder)
{
    ScratchDir dir;
    testing_support::MakeDir(dir / "bin");
    WriteFile(dir / "kelvo.cfg", "fogcolor 7\n");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir((dir / "bin").c_str()), 0);
    SetRenderSettingDefaults();
    ReadRenderSettings("kelvo.cfg"); // found only through "../"
    EXPECT_EQ(Settings.fogcolor, 7u);
    SetRenderSettingDefaults();
    ReadRenderSettings("nosuch.cfg");
    EXPECT_EQ(Settings.fogcolor, 0x202020u);
    ASSERT_EQ(chdir(old), 0);
}
