// Texture-from-file on a render core started on a memory back buffer: the loader table's name
// rules, the readers' textures (format, alpha bits, key, placement), alpha maps, mip levels of
// 3DF files, and that a failing reader leaves nothing in the table.
#include "images/images.h"

#include "images/picture.h"
#include "testing.h"

#include "platform/ddraw/ddraw.h"
#include "render/render.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using picture::Bytes;
using testing_support::MakeDir;
using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

class Textures : public ::testing::Test {
protected:
    void SetUp() override
    {
        data_ = dir_ / "KelvoData";
        MakeDir(data_);
        SetDataDirectory(data_.c_str());
        SetRenderSettingDefaults();
        SetGameCallbacks(nullptr, nullptr);
        TextureBitDepth = 32;
        DefaultAlphaBits = 1;
        ASSERT_TRUE(Start());
    }

    void TearDown() override
    {
        SceneEnd();
        for (IDirectDrawSurface* s : {backBuffer_, primary_}) {
            if (s) {
                s->Release();
            }
        }
        if (directDraw_) {
            directDraw_->Release();
        }
        SetDataDirectory(nullptr);
        TextureBitDepth = 16;
    }

    bool Start()
    {
        IDirectDraw* created = nullptr;
        if (FAILED(DirectDrawCreate(nullptr, &created, nullptr))) {
            return false;
        }
        HRESULT hr = created->QueryInterface(IID_IDirectDraw2, reinterpret_cast<LPVOID*>(&directDraw_));
        created->Release();
        if (FAILED(hr) || FAILED(directDraw_->SetCooperativeLevel(nullptr, DDSCL_NORMAL))) {
            return false;
        }
        DDSURFACEDESC desc = {};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS;
        desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        if (FAILED(directDraw_->CreateSurface(&desc, &primary_, nullptr))) {
            return false;
        }
        desc = {};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        desc.dwWidth = 32;
        desc.dwHeight = 32;
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
        desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
        desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
        desc.ddpfPixelFormat.dwRGBBitCount = 32;
        desc.ddpfPixelFormat.dwRBitMask = 0xFF0000;
        desc.ddpfPixelFormat.dwGBitMask = 0xFF00;
        desc.ddpfPixelFormat.dwBBitMask = 0xFF;
        if (FAILED(directDraw_->CreateSurface(&desc, &backBuffer_, nullptr)) || !EnumDirect3DDevicesOf(nullptr)) {
            return false;
        }
        SetDeviceTypeMask(DEVICE_TYPE_HARDWARE | DEVICE_TYPE_RGB);
        if (StartDevice(directDraw_, primary_, backBuffer_, nullptr, nullptr) != 1) {
            return false;
        }
        SetMinTextureDim();
        return true;
    }

    void Put(const std::string& name, const Bytes& bytes) { ASSERT_TRUE(WriteFile(data_ + "/" + name, bytes.str())); }

    // Slots in use, to show that a failed load leaves none behind.
    static int UsedSlots()
    {
        int n = 0;
        for (int slot = 0; slot < 4096; slot++) {
            n += TextureLevelValid(slot, 0);
        }
        return n;
    }

    static DDSURFACEDESC Desc(int slot, int level = 0)
    {
        DDSURFACEDESC desc = {};
        EXPECT_EQ(GetTextureLevelDesc(slot, level, &desc), 1);
        return desc;
    }

    // Surface pixel (x, y), y counted in surface rows (row 0 holds the picture's bottom row).
    static uint32_t Pixel(int slot, int level, int x, int y)
    {
        DDSURFACEDESC desc = {};
        desc.dwSize = sizeof desc;
        if (!LockTextureLevel(slot, level, &desc)) {
            ADD_FAILURE() << "lock refused";
            return 0xDEADBEEF;
        }
        uint32_t v = 0;
        size_t bytes = desc.ddpfPixelFormat.dwRGBBitCount / 8;
        std::memcpy(&v, static_cast<uint8_t*>(desc.lpSurface) + y * desc.lPitch + x * bytes, bytes);
        UnlockTextureLevel(slot, level);
        return v;
    }

    ScratchDir dir_;
    std::string data_;
    IDirectDraw2* directDraw_ = nullptr;
    IDirectDrawSurface* primary_ = nullptr;
    IDirectDrawSurface* backBuffer_ = nullptr;
};

// A TGA of w x h pixels of one colour, bottom row first, with the top row's first pixel marked.
Bytes Tga(int w, int h, uint32_t rgb, uint32_t mark = 0x123456)
{
    Bytes b;
    b.u8(0).u8(0).u8(2).zeros(5).le16(0).le16(0).le16(w).le16(h).u8(24).u8(0);
    for (int i = 0; i < w * h; i++) {
        uint32_t c = i == (h - 1) * w ? mark : rgb;
        b.u8(c & 0xff).u8((c >> 8) & 0xff).u8((c >> 16) & 0xff);
    }
    return b;
}

// An 8-bit BMP, every pixel index `index`, with a grey table (entry i = i, i, i) except entry 5,
// which is blue 0x80 only.
Bytes Bmp8(int w, int h, uint8_t index)
{
    Bytes b;
    int rowBytes = (w + 3) & ~3;
    b.text("BM").le32(0).le32(0).le32(0);
    b.le32(40).le32(w).le32(h).le16(1).le16(8).le32(0).le32(0).le32(0).le32(0).le32(0).le32(0);
    for (int i = 0; i < 256; i++) {
        if (i == 5) {
            b.u8(0x80).u8(0).u8(0).u8(0);
        } else {
            b.u8(i).u8(i).u8(i).u8(0);
        }
    }
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < rowBytes; x++) {
            b.u8(x < w ? index : 0);
        }
    }
    return b;
}

Bytes Bmp24(int w, int h, uint32_t rgb)
{
    Bytes b;
    int rowBytes = (w * 3 + 3) & ~3;
    b.text("BM").le32(0).le32(0).le32(0);
    b.le32(40).le32(w).le32(h).le16(1).le16(24).le32(0).le32(0).le32(0).le32(0).le32(0).le32(0);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < rowBytes; x++) {
            int k = x % 3;
            b.u8(x < w * 3 ? (rgb >> (8 * k)) & 0xff : 0);
        }
    }
    return b;
}

TEST_F(Textures, NamesShareOneSlotAndCountUses)
{
    Put("BACK.PCX", [] {
        Bytes b;
        b.u8(10).u8(5).u8(1).u8(8).le16(0).le16(0).le16(1).le16(0).zeros(53).u8(3).le16(2).zeros(60);
        return b.bytes({0xC6, 0x40});
    }());
    int slot = LoadTextureFile("BACK.PCX", 0);
    ASSERT_GE(slot, 0);
    EXPECT_STREQ(GetTextureSlot(slot)->name, "back");
    // The file is gone: the later requests find the name and do not read it.
    ASSERT_EQ(std::remove((data_ + "/BACK.PCX").c_str()), 0);
    EXPECT_EQ(LoadTextureFile("back.pcx", 0xffffff), slot);
    EXPECT_EQ(LoadTextureFile("back", 0), slot);
    EXPECT_EQ(GetTextureSlot(slot)->useCount, 3);
    ReleaseTexture(slot);
    ReleaseTexture(slot);
    EXPECT_TRUE(TextureLevelValid(slot, 0));
    ReleaseTexture(slot);
    EXPECT_FALSE(TextureLevelValid(slot, 0));
}

TEST_F(Textures, FirstExistingExtensionDecides)
{
    Put("brick.bmp", Bmp24(2, 2, 0x00FF00));
    Put("brick.3df", Bytes().text("3df v1.1\nrgb565\nlod range: 2 2\naspect ratio: 1 1\n").bytes({0xF8, 0, 0xF8, 0, 0xF8, 0, 0xF8, 0}));
    int slot = LoadTextureFile("brick.bmp", COLOR_KEY_NONE);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(Pixel(slot, 0, 0, 0) & 0xFFFFFF, 0xF80000u);  // the 3DF's red, not the BMP's green
    ReleaseTexture(slot);

    // A file that exists but cannot be read ends the search: the TGA is not tried.
    Put("wall.bmp", Bytes().text("BA not a bitmap"));
    Put("wall.tga", Tga(2, 2, 0xFFFFFF));
    int before = UsedSlots();
    EXPECT_EQ(LoadTextureFile("wall", 0), -1);
    EXPECT_EQ(UsedSlots(), before);
    EXPECT_EQ(FindTexture("wall"), -1);

    EXPECT_EQ(LoadTextureFile("nothing.tga", 0), -1);
    // Names resolve inside subfolders and case-insensitively.
    MakeDir(data_ + "/Sub");
    Put("Sub/Stone.TGA", Tga(1, 1, 0x010203));
    int stone = LoadTextureFile("sub\\stone.bmp", COLOR_KEY_NONE);
    ASSERT_GE(stone, 0);
    EXPECT_EQ(Pixel(stone, 0, 0, 0), 0xFF123456u);
    ReleaseTexture(stone);
}

TEST_F(Textures, LongNamesLoadWithoutSharing)
{
    std::string longName = std::string(40, 'x');
    Put(longName + ".tga", Tga(1, 1, 0x808080));
    int a = LoadTextureFile((longName + ".tga").c_str(), 0);
    int b = LoadTextureFile(longName.c_str(), 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_STREQ(GetTextureSlot(a)->name, "");
    ReleaseTexture(a);
    ReleaseTexture(b);
}

TEST_F(Textures, AlphaBitsAskedByTheKey)
{
    TextureBitDepth = 16;
    Put("a.bmp", Bmp8(2, 2, 7));
    Put("b.tga", Tga(2, 2, 0x707070));
    Put("c.bmp", Bmp8(2, 2, 0));
    struct {
        const char* name;
        uint32_t key;
        uint32_t alphaMask;
    } cases[] = {
        {"a.bmp", 0x4000000, 0xF000},      // BMP honours the request: 4-4-4-4
        {"b.tga", 0x4000000, 0x8000},      // TGA asks for the default, 1 bit: 1-5-5-5
        {"c.bmp", 0xFF000000, 0x8000},
    };
    for (auto& c : cases) {
        int slot = LoadTextureFile(c.name, c.key);
        ASSERT_GE(slot, 0) << c.name;
        EXPECT_EQ(Desc(slot).ddpfPixelFormat.dwRGBAlphaBitMask, c.alphaMask) << c.name;
        ReleaseTexture(slot);
    }
    // With one alpha bit, the key colour's pixels are 0 and the others carry alpha 1.
    Put("d.tga", Tga(2, 1, 0x000000, 0x0000FF));
    int slot = LoadTextureFile("d", 0x000000);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(Pixel(slot, 0, 0, 0), 0x801Fu);
    EXPECT_EQ(Pixel(slot, 0, 1, 0), 0u);
    ReleaseTexture(slot);
}

TEST_F(Textures, PictureLandsAtTheTopLeftOfARoundedSurface)
{
    Put("wide.tga", Tga(100, 60, 0x204060));
    int slot = LoadTextureFile("wide", COLOR_KEY_NONE);
    ASSERT_GE(slot, 0);
    DDSURFACEDESC desc = Desc(slot);
    EXPECT_EQ(desc.dwWidth, 128u);
    EXPECT_EQ(desc.dwHeight, 64u);
    EXPECT_EQ(Pixel(slot, 0, 0, 59), 0xFF123456u);  // the top row's first pixel, in row 59
    EXPECT_EQ(Pixel(slot, 0, 99, 0), 0xFF204060u);
    EXPECT_EQ(Pixel(slot, 0, 100, 0), 0u);          // outside the picture: as created
    EXPECT_EQ(Pixel(slot, 0, 0, 60), 0u);
    ReleaseTexture(slot);
}

TEST_F(Textures, PicturesLargerThanTheDeviceTakesAreBoxFilteredDown)
{
    // 4100 x 2: columns of 0x000000 and 0xFEFEFE in turn, the top row 0x0000FE throughout. Two
    // or three columns fall into each of the 2048 a row keeps (4100 / 2048 is not whole), and
    // the two rows stay two.
    Bytes tga;
    tga.u8(0).u8(0).u8(2).zeros(5).le16(0).le16(0).le16(4100).le16(2).u8(24).u8(0);
    for (int y = 0; y < 2; y++) {
        for (int x = 0; x < 4100; x++) {
            uint32_t c = y == 1 ? 0x0000FE : x % 2 ? 0xFEFEFE : 0;
            tga.u8(c & 0xff).u8((c >> 8) & 0xff).u8(c >> 16);
        }
    }
    Put("huge.tga", tga);
    int slot = LoadTextureFile("huge", COLOR_KEY_NONE);
    ASSERT_GE(slot, 0) << FailureReason();
    EXPECT_EQ(GetTextureSlot(slot)->width[0], 2048);
    EXPECT_EQ(GetTextureSlot(slot)->height[0], 2);
    for (int x : {0, 1, 1000, 2047}) {
        // Output column X averages input columns x with x * 2048 / 4100 == X.
        int first = (x * 4100 + 2047) / 2048, end = ((x + 1) * 4100 + 2047) / 2048;
        int lit = 0;
        for (int i = first; i < end; i++) {
            lit += i % 2;
        }
        uint32_t v = static_cast<uint32_t>((lit * 0xFE + (end - first) / 2) / (end - first));
        EXPECT_EQ(Pixel(slot, 0, x, 0), 0xFF000000u | v * 0x010101u) << x;
        EXPECT_EQ(Pixel(slot, 0, x, 1), 0xFF0000FEu) << x;
    }
    ReleaseTexture(slot);
    // 1 x 4096 rows of 8-bit indices halve to 1 x 2048, through the colour table.
    Put("tall.bmp", Bmp8(1, 4096, 5));
    slot = LoadTextureFile("tall", COLOR_KEY_NONE);
    ASSERT_GE(slot, 0) << FailureReason();
    EXPECT_EQ(GetTextureSlot(slot)->height[0], 2048);
    EXPECT_EQ(Pixel(slot, 0, 0, 2047), 0xFF000080u);
    ReleaseTexture(slot);
    // A 3DF's levels larger than the device takes are passed over: level 0 of 512 x 4096 goes,
    // the chain starts at 256 x 2048.
    Bytes tdf = Bytes().text("3df v1.1\nrgb332\nlod range: 1024 4096\naspect ratio: 8 1\n");
    for (int w = 512, h = 4096, k = 0; h >= 1024; w /= 2, h /= 2, k++) {
        tdf.b.insert(tdf.b.end(), static_cast<size_t>(w) * h, static_cast<uint8_t>(k == 1 ? 0xE0 : 0x03));
    }
    Put("mips.3df", tdf);
    Settings.mintexturedim = 1;
    SetMinTextureDim();
    slot = LoadTextureFile("mips", COLOR_KEY_NONE);
    ASSERT_GE(slot, 0) << FailureReason();
    EXPECT_EQ(TextureLevelCount(slot), 2);
    EXPECT_EQ(GetTextureSlot(slot)->width[0], 256);
    EXPECT_EQ(GetTextureSlot(slot)->height[0], 2048);
    EXPECT_EQ(Pixel(slot, 0, 0, 0), 0xFFE00000u);  // the file's second level, red
    ReleaseTexture(slot);
}

TEST_F(Textures, ExtensionsAddedLaterComeLast)
{
    // A world that found rock.ppm finds it still, though rock.pgm now has a reader too.
    Put("rock.ppm", Bytes().text("P6 1 1 255\n").bytes({0x10, 0x20, 0x30}));
    Put("rock.pgm", Bytes().text("P5 1 1 255\n").bytes({0x99}));
    int slot = LoadTextureFile("rock.pgm", COLOR_KEY_NONE);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(Pixel(slot, 0, 0, 0), 0xFF102030u);
    ReleaseTexture(slot);
    struct {
        const char* name;
        Bytes file;
        uint32_t pixel;
    } cases[] = {
        {"grey.pgm", Bytes().text("P2 1 1 15\n15\n"), 0xFFFFFFFF},
        {"bits.pbm", Bytes().text("P4 1 1\n").bytes({0x80}), 0xFF000000},
        {"any.pnm", Bytes().text("P3 1 1 1\n1 0 1\n"), 0xFFFF00FF},
        {"pic.sgi", Bytes().be16(474).u8(0).u8(1).be16(2).be16(1).be16(1).be16(1).zeros(500).bytes({0x42}), 0xFF424242},
        {"pic2.bw", Bytes().be16(474).u8(0).u8(1).be16(2).be16(1).be16(1).be16(1).zeros(500).bytes({0x24}), 0xFF242424},
    };
    for (auto& c : cases) {
        Put(c.name, c.file);
        int s = LoadTextureFile(c.name, COLOR_KEY_NONE);
        ASSERT_GE(s, 0) << c.name << ": " << FailureReason();
        EXPECT_EQ(Pixel(s, 0, 0, 0), c.pixel) << c.name;
        ReleaseTexture(s);
    }
}

TEST_F(Textures, PictureAlphaWhereTheTextureHasAlphaBits)
{
    // A 32-bit TGA of two pixels: red at alpha 0x40, the key colour (blue) opaque.
    Bytes tga;
    tga.u8(0).u8(0).u8(2).zeros(5).le16(0).le16(0).le16(2).le16(1).u8(32).u8(8);
    tga.bytes({0, 0, 255, 0x40, 255, 0, 0, 0xFF});
    Put("glass.tga", tga);
    int slot = LoadTextureFile("glass", 0x0000FF);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(Pixel(slot, 0, 0, 0), 0x40FF0000u);
    EXPECT_EQ(Pixel(slot, 0, 1, 0), 0u);
    ReleaseTexture(slot);
    // At 16 bits with one alpha bit, 0x40 is transparent.
    TextureBitDepth = 16;
    Put("glass16.tga", tga);
    slot = LoadTextureFile("glass16", COLOR_KEY_NONE);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(Desc(slot).ddpfPixelFormat.dwRGBAlphaBitMask, 0x8000u);
    EXPECT_EQ(Pixel(slot, 0, 0, 0), 0x7C00u);
    EXPECT_EQ(Pixel(slot, 0, 1, 0), 0x801Fu);
    ReleaseTexture(slot);
}

TEST_F(Textures, FailedReadersLeaveNoSlot)
{
    // A colour-mapped TIFF without its colour map.
    Bytes tiff;
    tiff.text("II").le16(42).le32(8).le16(5);
    auto entry = [&](unsigned tag, unsigned type, uint32_t count, uint32_t value) { tiff.le16(tag).le16(type).le32(count).le32(value); };
    entry(256, 3, 1, 2);
    entry(257, 3, 1, 2);
    entry(258, 3, 1, 8);
    entry(262, 3, 1, 3);  // colour-mapped
    entry(273, 4, 1, 200);
    tiff.le32(0).zeros(200);
    Put("bad.tif", tiff);
    int before = UsedSlots();
    EXPECT_EQ(LoadTextureFile("bad", 0), -1);
    EXPECT_STREQ(FailureReason(), "TIFF: a colour-mapped picture without its colour map");
    EXPECT_EQ(UsedSlots(), before);
    // A 2-bit BMP is refused by the reader; nothing stays either.
    Bytes b2 = Bmp8(2, 1, 0);
    b2.b[28] = 2;
    Put("two.bmp", b2);
    EXPECT_EQ(LoadTextureFile("two", 0), -1);
    EXPECT_STREQ(FailureReason(), "BMP: 2-bit pictures are not read");
    // A 3DF whose first level is not all in the file.
    Put("short.3df", Bytes().text("3df v1.1\nrgb565\nlod range: 1 4\naspect ratio: 1 1\n").zeros(31));
    EXPECT_EQ(LoadTextureFile("short", 0), -1);
    EXPECT_STREQ(FailureReason(), "3DF: the largest level's texels do not all lie in the file");
    EXPECT_EQ(UsedSlots(), before);
    // No file at all; a reason from an earlier load is not left standing.
    EXPECT_EQ(LoadTextureFile("nowhere", 0), -1);
    EXPECT_STREQ(FailureReason(), "no picture of that name with an extension the readers know");
}

TEST_F(Textures, AlphaMapsOfTheSurfaceSize)
{
    TextureBitDepth = 32;
    Put("leaf.tga", Tga(4, 4, 0xFFFFFF));
    int slot = LoadTextureFile("leaf", 0x000000);
    ASSERT_GE(slot, 0);
    Put("right.bmp", Bmp8(4, 4, 5));
    Put("narrow.bmp", Bmp8(3, 4, 9));
    Put("deep.bmp", Bmp24(4, 4, 0x808080));
    Put("vast.bmp", Bmp8(MAX_MAP_SIDE + 1, 1, 0));
    struct {
        const char* name;
        const char* reason;
    } refused[] = {
        {"narrow.bmp", "the alpha map's 3 x 4 differs from its texture's 4 x 4"},
        {"deep.bmp", "an alpha map must be a picture of at most 8 bits with a colour table, not of 24 bits"},
        {"missing.bmp", "no such file"},
        {"vast.bmp", "BMP: a picture of 8193 x 1 is larger than the 8192 x 8192 that is read"},
    };
    for (auto& r : refused) {
        EXPECT_EQ(LoadAlphaMapFile(r.name, slot, 0), 0) << r.name;
        EXPECT_STREQ(FailureReason(), r.reason) << r.name;
    }
    EXPECT_EQ(Pixel(slot, 0, 1, 1), 0xFFFFFFFFu);  // still fully opaque
    // Index 5's entry is blue 0x80: its pixels get alpha 0x80.
    EXPECT_EQ(LoadAlphaMapFile("right.bmp", slot, 0), 1);
    EXPECT_EQ(Pixel(slot, 0, 1, 1), 0x80FFFFFFu);
    EXPECT_EQ(MergeAlphaMap(slot, 3, nullptr, 4, 4), 0);
    ReleaseTexture(slot);

    // A 100 x 60 texture has a 128 x 64 surface: a map of the picture's size does not fit.
    Put("big.tga", Tga(100, 60, 0x102030));
    int big = LoadTextureFile("big", 0x4000000);
    ASSERT_GE(big, 0);
    Put("map100.bmp", Bmp8(100, 60, 5));
    Put("map128.bmp", Bmp8(128, 64, 200));
    EXPECT_EQ(LoadAlphaMapFile("map100.bmp", big, 0), 0);
    EXPECT_EQ(LoadAlphaMapFile("map128.bmp", big, 0), 1);
    EXPECT_EQ(Pixel(big, 0, 0, 0) >> 24, 200u);
    ReleaseTexture(big);
}

TEST_F(Textures, ThreeDfLevelsDownToTheMinimumSide)
{
    // rgb565, 1 to 32: levels of 32, 16, 8, 4, 2, 1 texels, each of its own colour.
    Bytes file = Bytes().text("3df v1.1\nrgb565\nlod range: 1 32\naspect ratio: 1 1\n");
    for (int side = 32, k = 0; side >= 1; side /= 2, k++) {
        for (int i = 0; i < side * side; i++) {
            file.be16(static_cast<unsigned>(k) << 11);
        }
    }
    Put("mips.3df", file);
    struct {
        uint32_t minDim;
        int levels;
    } cases[] = {{1, 6}, {8, 3}, {32, 1}};
    for (auto& c : cases) {
        Settings.mintexturedim = c.minDim;
        SetMinTextureDim();
        int slot = LoadTextureFile("mips", COLOR_KEY_NONE);
        ASSERT_GE(slot, 0) << c.minDim;
        EXPECT_EQ(TextureLevelCount(slot), c.levels) << c.minDim;
        for (int k = 0; k < c.levels; k++) {
            EXPECT_EQ(GetTextureSlot(slot)->width[k], 32 >> k);
            EXPECT_EQ((Pixel(slot, k, 0, 0) >> 16) & 0xFF, static_cast<uint32_t>(k << 3)) << k;
        }
        ReleaseTexture(slot);
    }
}

TEST_F(Textures, DibAndRgbUploads)
{
    Bytes file = Bmp8(3, 2, 5);
    DibImage* dib = nullptr;
    ASSERT_EQ(DecodeBmp(file.data(), file.size(), &ANY_IMAGE_SIZE, &dib), 1);
    int slot = TextureFromDib(dib, COLOR_KEY_NONE);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(Pixel(slot, 0, 2, 1), 0xFF000080u);
    ReleaseTexture(slot);
    dib->biBitCount = 4;
    EXPECT_EQ(TextureFromDib(dib, 0), -1);
    EXPECT_STREQ(FailureReason(), "a 4-bit picture cannot be made into a texture");
    MemFree(dib);

    uint8_t* rgb = static_cast<uint8_t*>(MemAlloc(3));
    rgb[2] = 0xAA;
    slot = UploadRgbImage(rgb, 1, 1, 0, 0xFF000000);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(Pixel(slot, 0, 0, 0), 0xFFAA0000u);
    ReleaseTexture(slot);
    EXPECT_EQ(UploadRgbImage(static_cast<uint8_t*>(MemAlloc(3)), 4096, 1, 0, 0), -1);
}

} // namespace
