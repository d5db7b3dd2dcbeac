// The frame recorder: a recorded scene holds its target, states, textures, clears and draws as
// they were; a recording is whole or absent.
#include "platform/d3d/record.h"
#include "scene.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <vector>

using namespace scene;

namespace {

// Two tests arm the frame recorder, drive a small Direct3D scene and judge the file it leaves. The
// first issues a clear, a plain draw and a textured indexed draw, then parses the file into Record
// values and compares their payload bytes with the data it passed in. The second ends a scene by
// freeing the device and then aims a recording at a missing folder, checking what is left on disk.
// ReadRecords reports a broken file as an empty list, so both tests need only check for emptiness
// before trusting the contents.
struct Record {
    uint32_t kind;
    std::vector<uint8_t> payload;
};

// The records of a file, or nothing when it is not a whole recording.
std::vector<Record> ReadRecords(const std::string& path)
{
    std::string bytes = testing_support::ReadFile(path);
    if (bytes.size() < 8 || std::memcmp(bytes.data(), RECORD_MAGIC, 8) != 0) {
        return {};
    }
    std::vector<Record> out;
    for (size_t at = 8; at + 8 <= bytes.size();) {
        // Each record starts with two 32-bit words, its kind and the byte length of its payload.
        uint32_t head[2];
        std::memcpy(head, bytes.data() + at, 8);
        at += 8;
        // The loop condition keeps at + 8 within the file, so this subtraction cannot wrap,
        // whereas adding a corrupt length to at might. A payload cut short voids the whole file.
        if (head[1] > bytes.size() - at) {
            return {};
        }
        out.push_back(Record{head[0], std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(at + head[1]))});
        at += head[1];
    }
    // A file that holds just the magic gives an empty list, and so does one whose last record is
    // not REC_END.
    return out.empty() || out.back().kind != REC_END ? std::vector<Record>{} : out;
}

// Reads the i-th 32-bit word of a payload by copying, since the bytes need not be aligned. The
// payload must hold at least 4 * (i + 1) bytes; nothing here checks it.
uint32_t Word(const Record& r, size_t i)
{
    uint32_t v = 0;
    std::memcpy(&v, r.payload.data() + 4 * i, 4);
    return v;
}

TEST(Recorder, ASceneIsWrittenAsItsStatesTexturesClearsAndDraws)
{
    testing_support::ScratchDir dir;
    const std::string path = dir / "frame.rec";
    Scene s;
    ASSERT_TRUE(MakeScene(s, 40, 30, 32, 32));
    // A 4 x 2 texture of known texels.
    DDSURFACEDESC d = {};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = 4, d.dwHeight = 2;
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    d.ddpfPixelFormat = TargetFormat(32, true);
    IDirectDrawSurface* t = nullptr;
    ASSERT_EQ(s.dd->CreateSurface(&d, &t, nullptr), DD_OK);
    DDSURFACEDESC l = {};
    l.dwSize = sizeof l;
    t->Lock(nullptr, &l, 0, nullptr);
    const uint32_t texels[8] = {0x80112233u, 0xFF445566u, 0x10778899u, 0xFFAABBCCu, 1, 2, 3, 4};
    for (int y = 0; y < 2; y++) {
        // Rows go in one at a time because the surface's pitch may exceed the 16 bytes that four
        // texels take.
        std::memcpy(static_cast<uint8_t*>(l.lpSurface) + y * l.lPitch, texels + 4 * y, 16);
    }
    t->Unlock(nullptr);
    IDirect3DTexture2* tex = nullptr;
    t->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&tex));
    D3DTEXTUREHANDLE h = 0;
    tex->GetHandle(s.device, &h);

    ASSERT_TRUE(D3DRecordNextFrame(path.c_str()));
    EXPECT_FALSE(D3DRecordNextFrame(path.c_str()));  // one at a time
    s.device->BeginScene();
    D3DRECT all = {0, 0, 39, 29};
    s.viewport->Clear(1, &all, D3DCLEAR_ZBUFFER);
    std::vector<D3DTLVERTEX> tri = {TL(1, 1, 0.5f, 0xFFFF0000u), TL(30, 2, 0.5f, 0xFF00FF00u), TL(5, 25, 0.5f, 0xFF0000FFu)};
    DrawTL(s, D3DPT_TRIANGLELIST, tri);
    // The handle is set between the two draws, so the first one runs untextured.
    s.device->SetRenderState(D3DRENDERSTATE_TEXTUREHANDLE, h);
    s.device->SetRenderState(D3DRENDERSTATE_FOGCOLOR, 0x123456);
    // The reversed order makes the indices differ from the plain vertex order.
    WORD indices[3] = {2, 1, 0};
    s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DVT_TLVERTEX, tri.data(), 3, indices, 3, 0);
    s.device->EndScene();
    // access returns 0 for a file that exists, so a nonzero result means the temporary file is
    // gone once EndScene returns.
    EXPECT_NE(access((path + ".part").c_str(), F_OK), 0);

    std::vector<Record> records = ReadRecords(path);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].kind, uint32_t(REC_TARGET));
    EXPECT_EQ(Word(records[0], 0), 40u);
    EXPECT_EQ(Word(records[0], 1), 30u);
    int draws = 0, clears = 0, textures = 0, fogColour = 0;
    for (const Record& r : records) {
        if (r.kind == REC_DRAW) {
            // A draw has 16 bytes ahead of its three 32-byte vertices: 112 bytes for the first,
            // and 118 for the second with its three 2-byte indices.
            ASSERT_EQ(r.payload.size(), 16 + 32 * 3 + (draws ? 6u : 0u));
            EXPECT_EQ(Word(r, 0), uint32_t(D3DPT_TRIANGLELIST));
            EXPECT_EQ(std::memcmp(r.payload.data() + 16, tri.data(), 96), 0);
            if (draws) {
                EXPECT_EQ(std::memcmp(r.payload.data() + 16 + 96, indices, 6), 0);
            }
            draws++;
        } else if (r.kind == REC_CLEAR) {
            EXPECT_EQ(Word(r, 0), uint32_t(D3DCLEAR_ZBUFFER));
            clears++;
        } else if (r.kind == REC_TEXTURE) {
            // Handle, one level, alpha; the level's side and its texels as the device converted them.
            ASSERT_EQ(r.payload.size(), 12 + 8 + 32u);
            EXPECT_EQ(Word(r, 0), h);
            EXPECT_EQ(Word(r, 1), 1u);
            EXPECT_EQ(Word(r, 3), 4u);
            EXPECT_EQ(Word(r, 4), 2u);
            EXPECT_EQ(std::memcmp(r.payload.data() + 20, texels, 32), 0);
            textures++;
        } else if (r.kind == REC_RENDERSTATE && Word(r, 0) == D3DRENDERSTATE_FOGCOLOR) {
            fogColour = int(Word(r, 1));
        }
    }
    // The totals are checked after the loop, as a file without such records would pass every check
    // inside it.
    EXPECT_EQ(draws, 2);
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(textures, 1);  // read by the second draw only, written once
    EXPECT_EQ(fogColour, 0x123456);
    tex->Release();
    t->Release();
    FreeScene(s);
}

TEST(Recorder, ADeviceGoneMidSceneOrAnUnwritableFileLeavesNoFile)
{
    testing_support::ScratchDir dir;
    const std::string path = dir / "frame.rec";
    Scene s;
    ASSERT_TRUE(MakeScene(s, 16, 16, 32, 0));
    ASSERT_TRUE(D3DRecordNextFrame(path.c_str()));
    s.device->BeginScene();
    DrawTL(s, D3DPT_TRIANGLELIST, {TL(1, 1, 0.5f, ~0u), TL(12, 2, 0.5f, ~0u), TL(3, 12, 0.5f, ~0u)});
    FreeScene(s);  // the device goes without EndScene
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_NE(access((path + ".part").c_str(), F_OK), 0);

    // A folder that does not exist: nothing is written, and the next scene records as asked.
    ASSERT_TRUE(MakeScene(s, 16, 16, 32, 0));
    // Arming succeeds even though the path cannot be opened.
    ASSERT_TRUE(D3DRecordNextFrame((dir / "missing/frame.rec").c_str()));
    s.device->BeginScene();
    s.device->EndScene();
    // A true result shows that the failed recording is no longer pending, since a second request
    // is refused while one is.
    ASSERT_TRUE(D3DRecordNextFrame(path.c_str()));
    s.device->BeginScene();
    s.device->EndScene();
    FreeScene(s);
    EXPECT_FALSE(ReadRecords(path).empty());
}

}  // namespace
