// Every picture of the default world, decoded by the engine's own readers, is what ImageMagick,
// netpbm and Glide see in it: the data is read exactly as it was meant.
#include "oracle.h"

#include "images/images_local.h"

#ifdef KELVO_HAVE_GLIDE3
#include <glide.h>
#include <glideutl.h>
#endif

#include <algorithm>
#include <cstring>
#include <dirent.h>

namespace {

const std::string DATA = std::string(KELVO_BUILD_DIR) + "/KelvoData";

// The lower-casing lets BACK.PCX and a .pcx name take the same decoder. For a name without a dot,
// rfind gives npos, which plus 1 wraps to 0, so the whole name comes back and matches no known
// extension.
std::string Extension(const std::string& name)
{
    std::string e = name.substr(name.rfind('.') + 1);
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e;
}

// An RgbImage (blue, green, red, bottom row first) as a picture, top row first.
Picture FromRgbImage(const uint8_t* rgb, int width, int height)
{
    Picture p(width, height);
    for (int y = 0; y < height; ++y) {
        // Rows are packed with no padding. With height 4, picture row 0 is read from stored row 3,
        // which starts at byte 9 * width.
        const uint8_t* row = rgb + size_t(height - 1 - y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            p.At(x, y) = {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]};
        }
    }
    return p;
}

// Handles 8-bit images through their colour table and treats any other depth as 24-bit blue,
// green, red. The rows lie bottom first and without padding, as in an RgbImage, and biHeight must
// be positive because it becomes the picture's height.
Picture FromDibImage(const DibImage* dib)
{
    Picture p(dib->biWidth, dib->biHeight);
    const uint8_t* pixels = DibPixels(dib);
    const uint8_t* table = DibColorTable(dib);
    int bytes = dib->biBitCount / 8;
    for (int y = 0; y < p.height; ++y) {
        const uint8_t* row = pixels + size_t(p.height - 1 - y) * size_t(p.width) * size_t(bytes);
        for (int x = 0; x < p.width; ++x) {
            // A table entry takes 4 bytes, so pixel value 5 has its blue at byte 20, its green at
            // 21 and its red at 22.
            const uint8_t* bgr = bytes == 1 ? table + row[x] * 4 : row + x * 3;
            p.At(x, y) = {bgr[2], bgr[1], bgr[0]};
        }
    }
    return p;
}

// The engine's decoding of one file; width 0 when its reader refuses it.
Picture EngineDecode(const std::string& name, const std::string& bytes)
{
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    std::string ext = Extension(name);
    Picture result;
    if (ext == "bmp" || ext == "iff" || ext == "lbm") {
        DibImage* dib = nullptr;
        int ok = ext == "bmp" ? DecodeBmp(data, bytes.size(), &ANY_IMAGE_SIZE, &dib)
                              : DecodeIff(data, bytes.size(), &ANY_IMAGE_SIZE, &dib);
        if (ok) {
            result = FromDibImage(dib);
        }
        // FromDibImage has already copied the colours into result, so the decoder's buffer can go
        // here on success and failure alike.
        MemFree(dib);
        return result;
    }
    // These readers share one signature, so a single pointer serves them all. It stays null for an
    // unlisted extension, and the empty result is then returned.
    int (*decode)(const uint8_t*, size_t, const ImageLimits*, DecodedImage*) = nullptr;
    if (ext == "pcx") {
        decode = DecodePcx;
    } else if (ext == "tga") {
        decode = DecodeTga;
    } else if (ext == "ppm") {
        decode = DecodePpm;
    } else if (ext == "rgb") {
        decode = DecodeSgi;
    } else if (ext == "tif") {
        decode = DecodeTiff;
    }
    // Zeroed so that rgb has a defined value for MemFree even when no decoder ran.
    DecodedImage image{};
    if (decode && decode(data, bytes.size(), &ANY_IMAGE_SIZE, &image)) {
        result = FromRgbImage(image.rgb, image.width, image.height);
    }
    MemFree(image.rgb);
    return result;
}

} // namespace

TEST(DefaultWorldInTheEngine, EveryPictureDecodesAsOtherProgramsSeeIt)
{
    for (const char* tool : {"convert", "tgatoppm", "ilbmtoppm"}) {
        if (!oracle::HaveProgram(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    int checked = 0;
    DIR* d = opendir(DATA.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    // The names are collected and the directory closed first, because a failing ASSERT inside the
    // loop below leaves the test at once.
    while (dirent* e = readdir(d)) {
        names.push_back(e->d_name);
    }
    closedir(d);
    for (const std::string& name : names) {
        std::string ext = Extension(name);
        // Each extension let through here needs a branch in EngineDecode; without one the picture
        // comes back with width 0 and the test stops at the ASSERT.
        if (name[0] == '.' || !(ext == "bmp" || ext == "iff" || ext == "lbm" || ext == "pcx" || ext == "tga" ||
                                ext == "ppm" || ext == "rgb" || ext == "tif")) {
            continue;
        }
        SCOPED_TRACE(name);
        std::string path = DATA + "/" + name;
        Picture engine = EngineDecode(name, testing_support::ReadFile(path));
        ASSERT_GT(engine.width, 0) << "the engine refuses it";
        Picture expected = ext == "tga" ? oracle::Netpbm("tgatoppm", path)
                         : ext == "iff" || ext == "lbm" ? oracle::Netpbm("ilbmtoppm", path)
                                                        : oracle::ImageMagick(path);
        if (ext == "tif") {
            // The engine's TIFF reader passes samples through the default transfer curve,
            // which takes 1 to 0 and keeps every other value.
            for (Rgb& c : expected.pixels) {
                // The expected picture is adjusted, not the engine's: a pixel of (1, 128, 1)
                // becomes (0, 128, 0) before the comparison.
                c = {uint8_t(c.r == 1 ? 0 : c.r), uint8_t(c.g == 1 ? 0 : c.g), uint8_t(c.b == 1 ? 0 : c.b)};
            }
        }
        EXPECT_TRUE(oracle::SamePicture(expected, engine));
        ++checked;
    }
    // Keeps the test from passing on an empty or mostly missing data folder.
    EXPECT_GE(checked, 20) << "pictures found";
}

TEST(DefaultWorldInTheEngine, HullTextureKeepsEveryMipLevel)
{
#ifndef KELVO_HAVE_GLIDE3
    GTEST_SKIP() << "libglide3 is not installed";
#else
    std::string path = DATA + "/hull.3df";
    std::string bytes = testing_support::ReadFile(path);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    Header3df header;
    ASSERT_TRUE(Parse3dfHeader(data, bytes.size(), &ANY_IMAGE_SIZE, &header));
    Level3df levels[16];
    int count = Plan3dfLevels(&header, bytes.size(), 1, 16, levels);
    ASSERT_EQ(count, 9); // 256 down to 1

    Gu3dfInfo info;
    std::memset(&info, 0, sizeof info);
    ASSERT_TRUE(gu3dfGetInfo(path.c_str(), &info));
    // mem_required counts bytes and a texel takes two. The buffer has to exist before gu3dfLoad,
    // which writes the texels through info.data.
    std::vector<uint16_t> texels(info.mem_required / 2);
    info.data = texels.data();
    ASSERT_TRUE(gu3dfLoad(path.c_str(), &info));
    // Runs on through all levels without a reset, since Glide's buffer holds them one after
    // another, largest first.
    size_t at = 0;
    for (int k = 0; k < count; ++k) {
        std::vector<uint8_t> rgb(size_t(levels[k].width) * size_t(levels[k].height) * 3);
        Decode3dfLevel(data, bytes.size(), &header, &levels[k], rgb.data());
        // FromRgbImage turns the engine's rows round while Glide's texels are taken in memory
        // order, so the comparison checks the row order too.
        Picture engine = FromRgbImage(rgb.data(), levels[k].width, levels[k].height);
        Picture glide(levels[k].width, levels[k].height);
        for (Rgb& c : glide.pixels) {
            uint16_t t = texels[at++];
            // Widens 5-6-5 by shifting alone, leaving the low bits zero: full red 31 becomes 248
            // and full green 63 becomes 252, not 255.
            c = {uint8_t((t >> 11) << 3), uint8_t(((t >> 5) & 63) << 2), uint8_t((t & 31) << 3)};
        }
        EXPECT_TRUE(oracle::SamePicture(glide, engine)) << "level " << k;
    }
#endif
}
