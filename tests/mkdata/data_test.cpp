// The default world as kelvo-mkdata writes it: the same bytes every time, files that fit what
// the engine makes of them (sizes, transparent colours, font layout), a height map that
// matches the continents, a backdrop without seams, and a complete settings file.
#include "oracle.h"

#include "render/render.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

using oracle::SamePicture;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::ScratchDir;

namespace {

const std::string BUILD = KELVO_BUILD_DIR;
const std::string DATA = BUILD + "/KelvoData";

std::vector<std::string> ListFiles(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') {
                names.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// What a 16-bit 5-6-5 texture keeps of a colour.
bool QuantisesToBlack(const Rgb& c)
{
    return c.r < 8 && c.g < 4 && c.b < 8;
}

bool QuantisesToWhite(const Rgb& c)
{
    return c.r >= 248 && c.g >= 252 && c.b >= 248;
}

Picture Load(const std::string& name)
{
    std::string path = DATA + "/" + name;
    std::string ext = Lower(name.substr(name.rfind('.') + 1));
    if (ext == "iff" || ext == "lbm") {
        return oracle::Netpbm("ilbmtoppm", path);
    }
    if (ext == "tga") {
        return oracle::Netpbm("tgatoppm", path);
    }
    return oracle::ImageMagick(path);
}

bool HaveImageTools()
{
    return oracle::HaveProgram("convert") && oracle::HaveProgram("tgatoppm") && oracle::HaveProgram("ilbmtoppm");
}

} // namespace

TEST(DefaultWorld, SecondRunWritesTheSameBytes)
{
    // Into a folder that holds what an older world left, which goes.
    ScratchDir dir;
    ASSERT_TRUE(testing_support::MakeDir(dir / "KelvoData"));
    ASSERT_TRUE(testing_support::WriteFile(dir / "KelvoData/ep1atm.tga", std::string("old")));
    testing_support::CommandResult run = RunCommand(oracle::Quote(BUILD + "/kelvo-mkdata") + " " + oracle::Quote(dir.path()));
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> built = ListFiles(DATA), again = ListFiles(dir / "KelvoData");
    ASSERT_EQ(built, again);
    uint64_t total = 0;
    for (const std::string& name : built) {
        std::string a = ReadFile(DATA + "/" + name);
        EXPECT_TRUE(a == ReadFile(dir / "KelvoData" + "/" + name)) << name << " differs between runs";
        total += a.size();
    }
    EXPECT_EQ(ReadFile(BUILD + "/kelvo.cfg"), ReadFile(dir / "kelvo.cfg"));
    EXPECT_LT(total, 60u * 1024 * 1024);
}

TEST(DefaultWorld, RefusesABadCommandLine)
{
    EXPECT_EQ(RunCommand(oracle::Quote(BUILD + "/kelvo-mkdata") + " 2>/dev/null").status, 2);
    EXPECT_EQ(RunCommand(oracle::Quote(BUILD + "/kelvo-mkdata") + " /proc/no/such/place 2>/dev/null").status, 1);
}

TEST(DefaultWorld, SettingsFileSetsEveryKeyToItsDefault)
{
    // Every field starts far from its default, so a key the file fails to set shows.
    std::memset(&Settings, 0x5A, sizeof Settings);
    ReadRenderSettings((BUILD + "/kelvo.cfg").c_str());
    RenderSettings read = Settings;
    SetRenderSettingDefaults();
    for (int k = 0; RenderSettingKeys[k].name; ++k) {
        EXPECT_EQ(std::memcmp(reinterpret_cast<const uint32_t*>(&read) + k, RenderSettingField(k), 4), 0)
            << RenderSettingKeys[k].name;
    }
    // Each key stands on its own line under a comment line.
    std::string text = ReadFile(BUILD + "/kelvo.cfg");
    for (int k = 0; RenderSettingKeys[k].name; ++k) {
        size_t at = text.find(std::string("\n") + RenderSettingKeys[k].name + " ");
        ASSERT_NE(at, std::string::npos) << RenderSettingKeys[k].name;
        size_t previous = text.rfind('\n', at - 1);
        EXPECT_EQ(text.compare(previous + 1, 3, "// "), 0) << RenderSettingKeys[k].name;
    }
}

TEST(DefaultWorld, WorldScriptUsesEveryCommandAndNamesOnlyFilesThatExist)
{
    std::string script = ReadFile(DATA + "/levelone.wor");
    ASSERT_FALSE(script.empty());
    for (const char* command : {"backdrop(", "sphere(", "spherevoxel(", "changeflag(", "changelayer(", "loadmodel(",
                                "offset(", "placeonsphere(", "rotateplayer(", "moveplayer(", "resetplayer(",
                                "staticlights(", "dynamiclights(", "adddynamiclight(", "addlightning(", "reversenormals("}) {
        // A statement starts a line or follows another one after "; ".
        bool used = script.find(std::string("\n") + command) != std::string::npos ||
                    script.find(std::string("; ") + command) != std::string::npos;
        EXPECT_TRUE(used) << command;
    }
    std::set<std::string> files;
    std::map<std::string, int> pictureBases;
    for (const std::string& f : ListFiles(DATA)) {
        files.insert(Lower(f));
        std::string ext = Lower(f.substr(f.rfind('.') + 1));
        for (const char* known : {"3df", "bmp", "iff", "lbm", "pcx", "ppm", "rgb", "tga", "tif", "tiff"}) {
            pictureBases[Lower(f.substr(0, f.rfind('.')))] += ext == known;
        }
    }
    // A texture is asked for by its base name; a second picture of the same base name would
    // win or lose by the loader's order, not by the name the data gives.
    for (const auto& [base, count] : pictureBases) {
        EXPECT_LE(count, 1) << base;
    }
    // A texture is found by its base name with any known extension; a model by its full name.
    auto hasTexture = [&](const std::string& base) {
        for (const char* ext : {"3df", "bmp", "iff", "lbm", "pcx", "ppm", "rgb", "tga", "tif", "tiff"}) {
            if (files.count(Lower(base) + "." + ext)) {
                return true;
            }
        }
        return false;
    };
    auto argument = [&](size_t open, int index) {
        size_t from = open + 1;
        for (int i = 0; i < index; ++i) {
            from = script.find(',', from) + 1;
        }
        size_t to = std::min(script.find(',', from), script.find(')', from));
        std::string a = script.substr(from, to - from);
        a.erase(0, a.find_first_not_of(' '));
        return a;
    };
    size_t spheres = 0, models = 0;
    for (size_t at = script.find("sphere"); at != std::string::npos; at = script.find("sphere", at + 1)) {
        if (at > 0 && std::isalpha(static_cast<unsigned char>(script[at - 1]))) {
            continue; // placeonsphere
        }
        size_t open = script.find('(', at);
        std::string texture = argument(open, 1);
        EXPECT_TRUE(hasTexture(texture)) << texture;
        ++spheres;
    }
    for (size_t at = script.find("loadmodel("); at != std::string::npos; at = script.find("loadmodel(", at + 1)) {
        std::string name = argument(script.find('(', at), 0);
        EXPECT_TRUE(files.count(Lower(name))) << name;
        ++models;
    }
    EXPECT_EQ(spheres, 6u);
    EXPECT_GT(models, 20u);
    for (const char* face : {"s", "e", "n", "w", "u", "d"}) {
        EXPECT_TRUE(hasTexture(std::string("stars") + face)) << face;
    }
    for (const char* map : {"ep1_height.bmp", "ap1_height.bmp", "ep1w1_alpha.bmp", "ep1w2_alpha.bmp"}) {
        EXPECT_TRUE(files.count(map)) << map;
    }
}

TEST(DefaultWorld, NoTextureLosesPixelsToItsTransparentColour)
{
    if (!HaveImageTools()) {
        GTEST_SKIP() << "ImageMagick or netpbm is missing";
    }
    // Loaded with black as the key: model textures, spheres without an alpha map, the
    // background. With white as the key: the buildings' texture.
    for (const char* name : {"rock1.ppm", "rock2.rgb", "rock3.ppm", "panel.tif", "ring.bmp", "BACK.PCX"}) {
        Picture p = Load(name);
        ASSERT_GT(p.width, 0) << name;
        EXPECT_EQ(std::count_if(p.pixels.begin(), p.pixels.end(), QuantisesToBlack), 0) << name;
    }
    Picture structure = Load("struct.rgb");
    ASSERT_GT(structure.width, 0);
    EXPECT_EQ(std::count_if(structure.pixels.begin(), structure.pixels.end(), QuantisesToWhite), 0);
    // The 3DF hull texture is read by Glide in the format tests; here its first level's size.
    std::string hull = ReadFile(DATA + "/hull.3df");
    EXPECT_EQ(hull.compare(0, 4, "3df "), 0);
    EXPECT_NE(hull.find("lod range: 1 256\n"), std::string::npos);
}

TEST(DefaultWorld, TexturesAndTheirMapsHaveMatchingPowerOfTwoSizes)
{
    if (!HaveImageTools()) {
        GTEST_SKIP() << "ImageMagick or netpbm is missing";
    }
    // An alpha map must have its texture's size exactly, and every picture the engine
    // stretches or maps whole is a power of two on each side.
    auto powerOfTwo = [](int v) { return v > 0 && (v & (v - 1)) == 0; };
    std::map<std::string, std::pair<int, int>> sizes;
    for (const std::string& name : ListFiles(DATA)) {
        std::string ext = Lower(name.substr(name.rfind('.') + 1));
        if (ext == "wor" || ext == "obj" || ext == "mtl" || ext == "3ds" || ext == "flt" || ext == "dat" || ext == "3df") {
            continue;
        }
        Picture p = Load(name);
        ASSERT_GT(p.width, 0) << name << " does not decode";
        sizes[name] = {p.width, p.height};
        if (name != "cursor.bmp") {
            EXPECT_TRUE(powerOfTwo(p.width) && powerOfTwo(p.height)) << name << " " << p.width << "x" << p.height;
        }
    }
    EXPECT_EQ(sizes["ep1w1.bmp"], sizes["ep1w1_alpha.bmp"]);
    EXPECT_EQ(sizes["ep1w2.lbm"], sizes["ep1w2_alpha.bmp"]);
    EXPECT_EQ(sizes["ep1atm.bmp"], sizes["ep1atm_alpha.bmp"]);
    EXPECT_EQ(sizes["ep1.tif"], (std::pair<int, int>{2048, 1024}));
    EXPECT_EQ(sizes["cursor.bmp"], (std::pair<int, int>{16, 16}));
    EXPECT_EQ(RunCommand("tiffinfo " + oracle::Quote(DATA + "/ep1.tif") + " | grep -c 'Compression Scheme: LZW'").output, "1\n");
    EXPECT_EQ(RunCommand("tiffinfo " + oracle::Quote(DATA + "/panel.tif") + " | grep -c 'Compression Scheme: PackBits'").output, "1\n");
}

TEST(DefaultWorld, HeightMapLowersOnlyTheLandTheTextureShows)
{
    if (!oracle::HaveProgram("convert")) {
        GTEST_SKIP() << "ImageMagick is not installed";
    }
    Picture texture = oracle::ImageMagick(DATA + "/ep1.tif");
    Picture height = oracle::ImageMagick(DATA + "/ep1_height.bmp");
    ASSERT_GT(texture.width, 0);
    ASSERT_GT(height.width, 0);
    // Both span the sphere the same way round; compare them away from the ice caps, where
    // sea and land alike are white. The sea and the plains lie at one level, the top of the
    // map; valleys, canyons and craters go down into the land only.
    int sea = 0, land = 0, lowered = 0, loweredSea = 0, deepest = 255;
    for (int y = height.height / 5; y < height.height * 4 / 5; y += 3) {
        for (int x = 0; x < height.width; x += 3) {
            const Rgb& t = texture.At(x * (texture.width - 1) / (height.width - 1), y * (texture.height - 1) / (height.height - 1));
            const bool blue = t.b > t.r + 30 && t.b > t.g;
            const int h = height.At(x, y).r;
            sea += blue;
            land += !blue;
            lowered += !blue && h < 255;
            loweredSea += blue && h < 255;
            deepest = std::min(deepest, h);
        }
    }
    EXPECT_GT(land, (sea + land) / 5) << "continents";
    EXPECT_GT(sea, (sea + land) / 3) << "oceans";
    EXPECT_EQ(loweredSea, 0) << "the sea stays level";
    EXPECT_GT(lowered, land / 50) << "valleys, canyons and craters";
    EXPECT_LT(deepest, 16) << "down to the deepest ground";
    // The building sites are level with the sea; the landing field lies at the bottom of its
    // crater.
    auto heightAt = [&](const Site& s) {
        Vec site = SurfaceDirection(s.longitude, s.latitude);
        int best = 0;
        double closest = -2;
        for (int y = 0; y < height.height; ++y) {
            for (int x = 0; x < height.width; ++x) {
                double c = Dot(HeightSampleDirection(x, y, height.width, height.height), site);
                if (c > closest) {
                    closest = c;
                    best = height.At(x, y).r;
                }
            }
        }
        return best;
    };
    EXPECT_EQ(heightAt(BuildingSites()[0]), 0);
    for (size_t i = 1; i < BuildingSites().size(); ++i) {
        EXPECT_EQ(heightAt(BuildingSites()[i]), 255) << "site " << i;
    }
}

TEST(DefaultWorld, BackdropFacesMeetWithoutSeams)
{
    if (!HaveImageTools()) {
        GTEST_SKIP() << "ImageMagick or netpbm is missing";
    }
    // The faces as the backdrop lays them out: corners 0, 1 and 3 carry the texture
    // coordinates (0, 0), (0, 1) and (1, 0), tv = 0 being the picture's bottom row.
    struct Face {
        const char* file;
        double corners[4][3];
    };
    const double b = 1.0; // the faces' overlap of 4 units is too small to matter here
    const Face faces[6] = {
        {"starss.tga", {{-b, 1, b}, {-b, 1, -b}, {b, 1, -b}, {b, 1, b}}},
        {"starse.pcx", {{1, b, b}, {1, b, -b}, {1, -b, -b}, {1, -b, b}}},
        {"starsn.tga", {{b, -1, b}, {b, -1, -b}, {-b, -1, -b}, {-b, -1, b}}},
        {"starsw.pcx", {{-1, -b, b}, {-1, -b, -b}, {-1, b, -b}, {-1, b, b}}},
        {"starsu.tga", {{b, b, -1}, {-b, b, -1}, {-b, -b, -1}, {b, -b, -1}}},
        {"starsd.pcx", {{-b, b, 1}, {b, b, 1}, {b, -b, 1}, {-b, -b, 1}}},
    };
    Picture pictures[6];
    for (int i = 0; i < 6; ++i) {
        pictures[i] = Load(faces[i].file);
        ASSERT_EQ(pictures[i].width, 1024) << faces[i].file;
    }
    auto corner = [&](int f, int i) { return Vec{faces[f].corners[i][0], faces[f].corners[i][1], faces[f].corners[i][2]}; };
    // The texel of a face at a point of its plane.
    auto texel = [&](int f, Vec p) {
        Vec c0 = corner(f, 0), eu = corner(f, 3) - c0, ev = corner(f, 1) - c0;
        double tu = Dot(p - c0, eu) / Dot(eu, eu), tv = Dot(p - c0, ev) / Dot(ev, ev);
        int x = std::clamp(int(tu * 1024), 0, 1023), y = std::clamp(int((1 - tv) * 1024), 0, 1023);
        return pictures[f].At(x, y);
    };
    // The face that lies in the plane where coordinate axis equals sign.
    auto faceAt = [&](int axis, int sign) {
        for (int f = 0; f < 6; ++f) {
            bool fixed = true;
            for (int i = 0; i < 4; ++i) {
                fixed = fixed && faces[f].corners[i][axis] == sign;
            }
            if (fixed) {
                return f;
            }
        }
        return -1;
    };
    auto difference = [](Rgb a, Rgb c) { return std::abs(a.r - c.r) + std::abs(a.g - c.g) + std::abs(a.b - c.b); };
    // Along every cube edge, half a texel into each of the two faces that meet there, the sky
    // must match as closely as it does between neighbouring texels inside one face.
    const double halfTexel = 1.0 / 1024;
    double across = 0, within = 0;
    int samples = 0;
    for (int axis = 0; axis < 3; ++axis) {
        int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
        for (int s1 = -1; s1 <= 1; s1 += 2) {
            for (int s2 = -1; s2 <= 1; s2 += 2) {
                int fa = faceAt(a1, s1), fb = faceAt(a2, s2);
                ASSERT_TRUE(fa >= 0 && fb >= 0);
                for (int k = 0; k < 256; ++k) {
                    Vec p{};
                    (&p.x)[axis] = -0.98 + 1.96 * k / 255;
                    (&p.x)[a1] = s1;
                    (&p.x)[a2] = s2;
                    Vec inA = p, deeper = p, inB = p;
                    (&inA.x)[a2] -= s2 * halfTexel;
                    (&deeper.x)[a2] -= s2 * halfTexel * 3;
                    (&inB.x)[a1] -= s1 * halfTexel;
                    across += difference(texel(fa, inA), texel(fb, inB));
                    within += difference(texel(fa, inA), texel(fa, deeper));
                    ++samples;
                }
            }
        }
    }
    across /= samples;
    within /= samples;
    EXPECT_LT(across, within * 1.5 + 1.0) << "mean difference across edges " << across << ", inside faces " << within;
}

TEST(DefaultWorld, FontsLieInOneCentredRowOfGlyphs)
{
    if (!oracle::HaveProgram("convert")) {
        GTEST_SKIP() << "ImageMagick is not installed";
    }
    int previousHeight = 0;
    for (int font = 0; font < 4; ++font) {
        SCOPED_TRACE("font" + std::to_string(font));
        std::string dat = ReadFile(DATA + "/font" + std::to_string(font) + ".dat");
        ASSERT_EQ(dat.size(), 2696u);
        Picture picture = oracle::ImageMagick(DATA + "/font" + std::to_string(font) + ".pcx");
        ASSERT_GT(picture.width, 0);
        auto i32 = [&](size_t at) {
            int32_t v;
            std::memcpy(&v, dat.data() + at, 4);
            return v;
        };
        auto f32 = [&](size_t at) {
            float v;
            std::memcpy(&v, dat.data() + at, 4);
            return v;
        };
        int height = i32(4);
        EXPECT_GT(height, previousHeight) << "fonts grow from font0 to font3";
        previousHeight = height;
        int nextX = 0;
        for (int code = 32; code < 128; ++code) {
            size_t g = 8 + 28 * size_t(code - 32);
            int x = i32(g), y = i32(g + 4), w = i32(g + 8);
            EXPECT_EQ(x, nextX) << "glyph " << code;
            nextX = x + w;
            ASSERT_TRUE(x >= 0 && w > 0 && x + w <= picture.width) << "glyph " << code;
            // The row counted from the top (height - y) and from the bottom (y - height)
            // is the same one: the text copy into dialogs and the screen quads agree.
            EXPECT_EQ(picture.height - y, y - height) << "glyph " << code;
            EXPECT_FLOAT_EQ(f32(g + 12), float(x) / picture.width);
            EXPECT_FLOAT_EQ(f32(g + 16), float(x + w) / picture.width);
            EXPECT_FLOAT_EQ(f32(g + 20), float(y - height) / picture.height);
            EXPECT_FLOAT_EQ(f32(g + 24), float(y) / picture.height);
            int ink = 0;
            for (int py = picture.height - y; py < picture.height - y + height; ++py) {
                for (int px = x; px < x + w; ++px) {
                    ink += picture.At(px, py).r > 0;
                }
            }
            bool blank = code == ' ' || code == 127;
            EXPECT_EQ(ink > 0, !blank) << "glyph " << code;
        }
        // Outside the row of glyphs the picture is black: transparent.
        int stray = 0;
        for (int py = 0; py < picture.height; ++py) {
            for (int px = 0; px < picture.width; ++px) {
                bool inRow = py >= (picture.height - height) / 2 && py < (picture.height + height) / 2 && px < nextX;
                stray += !inRow && !(picture.At(px, py) == Rgb{0, 0, 0});
            }
        }
        EXPECT_EQ(stray, 0);
        EXPECT_LT(i32(8 + 28 * ('i' - 32) + 8), i32(8 + 28 * ('W' - 32) + 8));
    }
}

TEST(DefaultWorld, CursorIsAnArrowOnMagenta)
{
    if (!oracle::HaveProgram("convert")) {
        GTEST_SKIP() << "ImageMagick is not installed";
    }
    Picture cursor = oracle::ImageMagick(DATA + "/cursor.bmp");
    ASSERT_EQ(cursor.width, 16);
    ASSERT_EQ(cursor.height, 16);
    // The tip at the top left, the outline black, the fill white, the rest the key colour.
    EXPECT_TRUE(cursor.At(0, 0) == (Rgb{0, 0, 0}));
    EXPECT_TRUE(cursor.At(15, 0) == (Rgb{255, 0, 255}));
    EXPECT_TRUE(cursor.At(15, 15) == (Rgb{255, 0, 255}));
    EXPECT_TRUE(cursor.At(1, 5) == (Rgb{255, 255, 255}));
}
