// The DirectDraw stand-in: objects, display modes, surfaces, chains, blits, locks and palettes.
#include "platform/ddraw/ddraw.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Calls the DirectDraw interfaces directly and checks result codes, filled-in descriptions,
// reference counts and the bytes of the surfaces. Apart from the creation test, each test starts
// with a holder that owns one IDirectDraw2, describes its surfaces with small helpers and releases
// them before the holder goes. The desktop size, the present hook, the lost mark and the texture
// budget are set through free functions or the environment, not through an object. Tests that
// depend on one of these therefore set it first, and a hook is taken away again right after use.
struct DirectDraw {
    IDirectDraw2* dd = nullptr;
    DirectDraw()
    {
        IDirectDraw* first = nullptr;
        EXPECT_EQ(DirectDrawCreate(nullptr, &first, nullptr), DD_OK);
        EXPECT_EQ(first->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void**>(&dd)), DD_OK);
        first->Release();
    }
    ~DirectDraw() { dd->Release(); }
};

// Width and height count only when flags name them, so a caller that passes sizes also passes
// DDSD_WIDTH and DDSD_HEIGHT. Desc(0, 0) is an empty record with its size set, as the calls that
// fill one in expect.
DDSURFACEDESC Desc(DWORD flags, DWORD caps, DWORD w = 0, DWORD h = 0)
{
    DDSURFACEDESC d = {};
    d.dwSize = sizeof d;
    d.dwFlags = flags;
    d.ddsCaps.dwCaps = caps;
    d.dwWidth = w;
    d.dwHeight = h;
    return d;
}

// Five bits of red, six of green and five of blue. Naming the format keeps a surface at 16 bits
// whatever the display mode is, which Pixel16 relies on.
DDPIXELFORMAT Rgb565()
{
    DDPIXELFORMAT f = {};
    f.dwSize = sizeof f;
    f.dwFlags = DDPF_RGB;
    f.dwRGBBitCount = 16;
    f.dwRBitMask = 0xF800, f.dwGBitMask = 0x07E0, f.dwBBitMask = 0x001F;
    return f;
}

// The caller owns the one reference returned. A failed creation is reported but does not stop the
// test, and null comes back. With the default caps the surface lies in video memory and can be
// lost; DDSCAPS_SYSTEMMEMORY avoids that.
IDirectDrawSurface* Offscreen(IDirectDraw2* dd, DWORD w, DWORD h, DWORD caps = DDSCAPS_OFFSCREENPLAIN)
{
    DDSURFACEDESC d = Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT, caps, w, h);
    d.ddpfPixelFormat = Rgb565();
    IDirectDrawSurface* s = nullptr;
    EXPECT_EQ(dd->CreateSurface(&d, &s, nullptr), DD_OK);
    return s;
}

// For 16-bit surfaces that are not locked at the time, since a second lock is refused. The
// read-only lock leaves the version as it was, so looking at a pixel does not disturb a test that
// compares versions.
uint16_t Pixel16(IDirectDrawSurface* s, int x, int y)
{
    DDSURFACEDESC d = {};
    d.dwSize = sizeof d;
    EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
    uint16_t v;
    std::memcpy(&v, static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch + 2 * x, 2);
    s->Unlock(nullptr);
    return v;
}

TEST(DirectDraw, CreateAcceptsOnlyTheDisplayAndEnumeratesIt)
{
    IDirectDraw* dd = nullptr;
    // Any GUID that names no known device will do here. The refusal must also leave the caller's
    // pointer null.
    GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(DirectDrawCreate(&other, &dd, nullptr), DDERR_INVALIDDIRECTDRAWGUID);
    EXPECT_EQ(dd, nullptr);
    // A GUID of zeros is accepted just as a null pointer is.
    GUID zero = {};
    ASSERT_EQ(DirectDrawCreate(&zero, &dd, nullptr), DD_OK);
    dd->Release();

    struct Seen {
        int count = 0;
        bool nullGuid = false;
        std::string name;
    } seen;
    // The callback is a plain function pointer, so the lambda captures nothing and reaches its
    // results through the context.
    auto callback = [](GUID* guid, char*, char* name, LPVOID context) -> BOOL {
        Seen* s = static_cast<Seen*>(context);
        s->count++;
        s->nullGuid = guid == nullptr;
        s->name = name;
        return DDENUMRET_OK;
    };
    ASSERT_EQ(DirectDrawEnumerateA(callback, &seen), DD_OK);
    EXPECT_EQ(seen.count, 1);
    EXPECT_TRUE(seen.nullGuid);
    EXPECT_EQ(seen.name, "display");
}

TEST(DirectDraw, DisplayModesAreTheListedSizesAndTheDesktopAtFourDepths)
{
    DDSetDesktopSize(1920, 1080, 32);
    DirectDraw d;
    std::vector<std::string> modes;
    auto callback = [](DDSURFACEDESC* m, LPVOID context) -> HRESULT {
        static_cast<std::vector<std::string>*>(context)->push_back(
            std::to_string(m->dwWidth) + "x" + std::to_string(m->dwHeight) + "x" +
            std::to_string(m->ddpfPixelFormat.dwRGBBitCount) + "/" + std::to_string(m->lPitch));
        return DDENUMRET_OK;
    };
    ASSERT_EQ(d.dd->EnumDisplayModes(0, nullptr, &modes, callback), DD_OK);
    // Four listed sizes and the desktop, each at 8, 16, 24 and 32 bits, make 20. The index is size
    // * 4 + depth: 5 is the second size at 16 bits, 14 = 3 * 4 + 2 the fourth at 24 bits, with a
    // pitch of 1280 * 3 = 3840.
    ASSERT_EQ(modes.size(), 20u);
    EXPECT_EQ(modes[0], "640x480x8/640");
    EXPECT_EQ(modes[5], "800x600x16/1600");
    EXPECT_EQ(modes[14], "1280x1024x24/3840");
    EXPECT_EQ(modes[19], "1920x1080x32/7680");

    // A desktop that is one of the listed sizes is not listed twice; a filter narrows the list.
    DDSetDesktopSize(1024, 768, 32);
    // The callback appends, so the list is emptied before each new enumeration.
    modes.clear();
    d.dd->EnumDisplayModes(0, nullptr, &modes, callback);
    EXPECT_EQ(modes.size(), 16u);
    // Only the width is flagged, so the filter matches one size at its four depths.
    DDSURFACEDESC filter = Desc(DDSD_WIDTH, 0, 800);
    modes.clear();
    d.dd->EnumDisplayModes(0, &filter, &modes, callback);
    EXPECT_EQ(modes.size(), 4u);

    EXPECT_EQ(d.dd->SetDisplayMode(800, 600, 16, 0, 0), DD_OK);
    // Neither the odd width nor the depth of 15 is in the list. Both refusals must leave the mode
    // set before them in force, which the 800 and the 565 red mask below confirm.
    EXPECT_EQ(d.dd->SetDisplayMode(801, 600, 16, 0, 0), DDERR_INVALIDMODE);
    EXPECT_EQ(d.dd->SetDisplayMode(800, 600, 15, 0, 0), DDERR_INVALIDMODE);
    DDSURFACEDESC mode = Desc(0, 0);
    ASSERT_EQ(d.dd->GetDisplayMode(&mode), DD_OK);
    EXPECT_EQ(mode.dwWidth, 800u);
    EXPECT_EQ(mode.ddpfPixelFormat.dwRBitMask, 0xF800u);
    d.dd->RestoreDisplayMode();
    d.dd->GetDisplayMode(&mode);
    EXPECT_EQ(mode.dwWidth, 1024u);
}

// A full-screen flip chain: the back buffer is attached, Flip exchanges the two buffers' memory
// and hands the front to the present hook.
TEST(DirectDraw, FlipChainPresentsTheFrontAndSwapsBuffers)
{
    DirectDraw d;
    // No size is given: the primary surface takes that of the display mode, so the mode has to be
    // set before the chain is created.
    DDSURFACEDESC primary = Desc(DDSD_CAPS | DDSD_BACKBUFFERCOUNT,
                                 DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE);
    primary.dwBackBufferCount = 1;
    IDirectDrawSurface* front = nullptr;
    // The same description fails here and succeeds below; what differs is the cooperative level
    // and the mode set in between.
    EXPECT_EQ(d.dd->CreateSurface(&primary, &front, nullptr), DDERR_NOCOOPERATIVELEVELSET);
    ASSERT_EQ(d.dd->SetCooperativeLevel(nullptr, DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT | DDSCL_EXCLUSIVE), DD_OK);
    ASSERT_EQ(d.dd->SetDisplayMode(640, 480, 16, 0, 0), DD_OK);
    ASSERT_EQ(d.dd->CreateSurface(&primary, &front, nullptr), DD_OK);
    IDirectDrawSurface* second = nullptr;
    EXPECT_EQ(d.dd->CreateSurface(&primary, &second, nullptr), DDERR_PRIMARYSURFACEALREADYEXISTS);

    DDSCAPS caps = {DDSCAPS_BACKBUFFER};
    IDirectDrawSurface* back = nullptr;
    ASSERT_EQ(front->GetAttachedSurface(&caps, &back), DD_OK);
    DDSURFACEDESC bd = Desc(0, 0);
    ASSERT_EQ(back->GetSurfaceDesc(&bd), DD_OK);
    EXPECT_EQ(bd.dwWidth, 640u);
    // 640 pixels of 2 bytes. The back buffer also takes over DDSCAPS_3DDEVICE, which was asked for
    // on the primary alone.
    EXPECT_EQ(bd.lPitch, 1280);
    EXPECT_TRUE(bd.ddsCaps.dwCaps & DDSCAPS_3DDEVICE);

    DDBLTFX fx = {};
    fx.dwSize = sizeof fx;
    // The fill colour is a raw pixel in the surface's format, so the same 16 bits can be looked
    // for in memory.
    fx.dwFillColor = 0x1234;
    ASSERT_EQ(back->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);

    // The hook is a plain function as well but has no context, so it leaves its findings in static
    // variables.
    static IDirectDrawSurface* shown;
    static uint16_t shownPixel;
    static bool waited;
    DDSetPresentHook([](IDirectDrawSurface* source, const RECT*, const RECT*, bool wait) {
        shown = source;
        // Read inside the hook, where the front must already own the memory that was filled as the
        // back buffer. The exchange therefore has to come before the hook is called; the surface
        // objects themselves stay the same, only their memory changes places.
        std::memcpy(&shownPixel, source->memory, 2);
        waited = wait;
    });
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    // Removed before the checks, so that no later present writes into these variables.
    DDSetPresentHook(nullptr);
    EXPECT_EQ(shown, front);
    EXPECT_EQ(shownPixel, 0x1234);
    EXPECT_TRUE(waited);
    EXPECT_EQ(Pixel16(back, 5, 5), 0);  // the back buffer now holds the previous front
    // A chain is flipped through its front surface; the back buffer refuses.
    EXPECT_EQ(back->Flip(nullptr, 0), DDERR_NOTFLIPPABLE);

    back->Release();
    front->Release();
}

TEST(DirectDraw, WindowedBackBufferLiesInVideoMemoryAndBltToPrimaryPresents)
{
    DDSetDesktopSize(1024, 768, 32);
    DirectDraw d;
    ASSERT_EQ(d.dd->SetCooperativeLevel(nullptr, DDSCL_ALLOWREBOOT | DDSCL_NORMAL), DD_OK);
    DDSURFACEDESC pd = Desc(DDSD_CAPS, DDSCAPS_PRIMARYSURFACE);
    IDirectDrawSurface* primary = nullptr;
    ASSERT_EQ(d.dd->CreateSurface(&pd, &primary, nullptr), DD_OK);
    // Neither a format nor a memory kind is given. The surface must take the format of the 32-bit
    // desktop set above and go to video memory.
    DDSURFACEDESC bd = Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, 320, 200);
    IDirectDrawSurface* back = nullptr;
    ASSERT_EQ(d.dd->CreateSurface(&bd, &back, nullptr), DD_OK);
    DDSCAPS caps = {};
    back->GetCaps(&caps);
    EXPECT_TRUE(caps.dwCaps & DDSCAPS_VIDEOMEMORY);
    DDPIXELFORMAT f = {};
    back->GetPixelFormat(&f);
    EXPECT_EQ(f.dwRGBBitCount, 32u);  // the desktop's format

    static RECT source, dest;
    static int calls;
    DDSetPresentHook([](IDirectDrawSurface*, const RECT* s, const RECT* d2, bool) {
        source = *s;
        dest = *d2;
        calls++;
    });
    // Both rectangles are 320 x 200, the target moved by 100, 50. The hook has to receive source
    // and target as given, since the primary is what the user sees and the blit is what shows the
    // frame.
    RECT srcRect = {0, 0, 320, 200}, dstRect = {100, 50, 420, 250};
    EXPECT_EQ(primary->Blt(&dstRect, back, &srcRect, DDBLT_WAIT, nullptr), DD_OK);
    DDSetPresentHook(nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(dest.left, 100);
    EXPECT_EQ(source.right, 320);
    back->Release();
    primary->Release();
}

TEST(DirectDraw, BltFillsAndCopiesRectanglesOfOneFormat)
{
    DirectDraw d;
    IDirectDrawSurface* a = Offscreen(d.dd, 8, 8);
    IDirectDrawSurface* b = Offscreen(d.dd, 4, 4);
    DDBLTFX fx = {};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = 0xF800;
    // Right and bottom are outside the rectangle: it covers x 1 and 2 in row 1, so (3, 1) and (1,
    // 2) stay zero.
    RECT r = {1, 1, 3, 2};
    ASSERT_EQ(b->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    EXPECT_EQ(Pixel16(b, 1, 1), 0xF800);
    EXPECT_EQ(Pixel16(b, 2, 1), 0xF800);
    EXPECT_EQ(Pixel16(b, 3, 1), 0);
    EXPECT_EQ(Pixel16(b, 1, 2), 0);

    // A 4 x 4 source stretched onto 8 x 8: each source pixel covers 2 x 2.
    uint32_t before = a->version;
    ASSERT_EQ(a->Blt(nullptr, b, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_GT(a->version, before);
    // Target pixel (x, y) comes from (x / 2, y / 2): (2, 2) reads (1, 1) and (5, 3) reads (2, 1),
    // both filled, while (6, 2) reads (3, 1), which is not.
    EXPECT_EQ(Pixel16(a, 2, 2), 0xF800);
    EXPECT_EQ(Pixel16(a, 5, 3), 0xF800);
    EXPECT_EQ(Pixel16(a, 6, 2), 0);

    // One pixel wider than the surface. Such a rectangle is refused, not cut to fit.
    RECT outside = {0, 0, 9, 1};
    EXPECT_EQ(a->Blt(&outside, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_INVALIDRECT);
    DDSURFACEDESC other = Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT, DDSCAPS_OFFSCREENPLAIN, 4, 4);
    IDirectDrawSurface* c = nullptr;
    ASSERT_EQ(d.dd->CreateSurface(&other, &c, nullptr), DD_OK);  // the display's 32-bit format
    // A blit does not convert between formats, so a 32-bit source cannot go onto a 565 surface.
    EXPECT_EQ(a->Blt(nullptr, c, nullptr, 0, nullptr), DDERR_INVALIDPIXELFORMAT);
    c->Release();
    b->Release();
    a->Release();
}

TEST(DirectDraw, LockHandsOutMemoryOnceAndUnlockRaisesTheVersion)
{
    DirectDraw d;
    IDirectDrawSurface* s = Offscreen(d.dd, 16, 4);
    DDSURFACEDESC l = Desc(0, 0);
    RECT r = {2, 1, 4, 3};
    ASSERT_EQ(s->Lock(&r, &l, DDLOCK_WAIT, nullptr), DD_OK);
    // The pointer is that of the rectangle's corner, not of the surface: row 1 of 16 * 2 = 32
    // bytes plus 2 pixels of 2 bytes, offset 36. The pitch is still that of the whole surface.
    EXPECT_EQ(l.lpSurface, s->memory + 1 * 32 + 2 * 2);
    EXPECT_EQ(l.lPitch, 32);
    DDSURFACEDESC again = Desc(0, 0);
    EXPECT_EQ(s->Lock(nullptr, &again, 0, nullptr), DDERR_SURFACEBUSY);
    // Taken while the surface is locked: it is the unlock after writing that raises the version,
    // and by exactly one.
    uint32_t v = s->version;
    EXPECT_EQ(s->Unlock(nullptr), DD_OK);
    EXPECT_EQ(s->version, v + 1);
    EXPECT_EQ(s->Unlock(nullptr), DDERR_NOTLOCKED);
    ASSERT_EQ(s->Lock(nullptr, &l, DDLOCK_READONLY, nullptr), DD_OK);
    s->Unlock(nullptr);
    EXPECT_EQ(s->version, v + 1);  // reading changes nothing

    // The 32-bit record size is accepted; a wrong size is not.
    DDSURFACEDESC small = Desc(0, 0);
    small.dwSize = DDSURFACEDESC_SIZE32;
    EXPECT_EQ(s->GetSurfaceDesc(&small), DD_OK);
    EXPECT_EQ(small.dwWidth, 16u);
    // A size that is neither of the two accepted ones, so the record must be refused.
    small.dwSize = 100;
    EXPECT_EQ(s->GetSurfaceDesc(&small), DDERR_INVALIDPARAMS);
    s->Release();
}

TEST(DirectDraw, LostVideoSurfacesRefuseAccessUntilRestored)
{
    DirectDraw d;
    IDirectDrawSurface* video = Offscreen(d.dd, 4, 4);
    IDirectDrawSurface* system = Offscreen(d.dd, 4, 4, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY);
    // Applies to the surfaces in video memory. The one in system memory must stay usable, and for
    // the other each access has to fail until Restore.
    DDMarkSurfacesLost();
    EXPECT_EQ(video->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(system->IsLost(), DD_OK);
    DDSURFACEDESC l = Desc(0, 0);
    EXPECT_EQ(video->Lock(nullptr, &l, 0, nullptr), DDERR_SURFACELOST);
    DDBLTFX fx = {};
    fx.dwSize = sizeof fx;
    EXPECT_EQ(video->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_SURFACELOST);
    EXPECT_EQ(video->Restore(), DD_OK);
    EXPECT_EQ(video->IsLost(), DD_OK);
    system->Release();
    video->Release();
}

TEST(DirectDraw, ZBufferAttachesToATargetOfItsSize)
{
    DirectDraw d;
    IDirectDrawSurface* target = Offscreen(d.dd, 8, 8, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE);
    struct Case {
        DWORD bits;
        HRESULT result;
        LONG pitch;
    };
    // With 8 pixels to a row, 16 bits give a pitch of 16 bytes. 24 bits are stored in 4 bytes per
    // pixel, so their pitch is 32 like that of 32 bits, yet the depth reported must still be 24.
    for (Case c : {Case{16, DD_OK, 16}, Case{24, DD_OK, 32}, Case{32, DD_OK, 32}, Case{12, DDERR_INVALIDPIXELFORMAT, 0}}) {
        DDSURFACEDESC zd = Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_ZBUFFERBITDEPTH, DDSCAPS_ZBUFFER, 8, 8);
        zd.dwZBufferBitDepth = c.bits;
        IDirectDrawSurface* z = nullptr;
        ASSERT_EQ(d.dd->CreateSurface(&zd, &z, nullptr), c.result) << c.bits;
        // The 12-bit case is meant to fail and leaves no surface to attach.
        if (!z) {
            continue;
        }
        DDSURFACEDESC got = Desc(0, 0);
        z->GetSurfaceDesc(&got);
        EXPECT_EQ(got.lPitch, c.pitch);
        EXPECT_EQ(got.dwZBufferBitDepth, c.bits);
        ASSERT_EQ(target->AddAttachedSurface(z), DD_OK);
        EXPECT_EQ(target->AddAttachedSurface(z), DDERR_SURFACEALREADYATTACHED);
        z->Release();  // the attachment keeps it
        DDSCAPS caps = {DDSCAPS_ZBUFFER};
        IDirectDrawSurface* found = nullptr;
        ASSERT_EQ(target->GetAttachedSurface(&caps, &found), DD_OK);
        EXPECT_EQ(found, z);
        // GetAttachedSurface hands out a reference of its own, to be released apart from the one
        // the attachment holds.
        found->Release();
        // Detached so that the next depth can be attached. With its other references gone, z must
        // not be used after this.
        ASSERT_EQ(target->DeleteAttachedSurface(0, z), DD_OK);
    }
    // Half as wide as the target, so it can be created but not attached.
    DDSURFACEDESC zd = Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_ZBUFFERBITDEPTH, DDSCAPS_ZBUFFER, 4, 8);
    zd.dwZBufferBitDepth = 16;
    IDirectDrawSurface* small = nullptr;
    ASSERT_EQ(d.dd->CreateSurface(&zd, &small, nullptr), DD_OK);
    EXPECT_EQ(target->AddAttachedSurface(small), DDERR_CANNOTATTACHSURFACE);
    small->Release();
    target->Release();
}

TEST(DirectDraw, MipChainsHaveTheAskedOrTheFullLevelCount)
{
    DirectDraw d;
    struct Case {
        DWORD w, h, count;  // count 0: not given
        int levels;
        DWORD lastW, lastH;
    };
    // A full chain ends when the shorter side reaches 1: 64 x 32 halves five times to 2 x 1, six
    // levels, and 8 x 8 gives four. A given count may stop earlier: three levels from 256 end at
    // 64.
    for (Case c : {Case{64, 32, 6, 6, 2, 1}, Case{64, 32, 0, 6, 2, 1}, Case{256, 256, 3, 3, 64, 64}, Case{8, 8, 0, 4, 1, 1}}) {
        DDSURFACEDESC td = Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | (c.count ? DDSD_MIPMAPCOUNT : 0),
                                DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX | DDSCAPS_SYSTEMMEMORY, c.w, c.h);
        td.dwMipMapCount = c.count;
        td.ddpfPixelFormat = Rgb565();
        IDirectDrawSurface* top = nullptr;
        ASSERT_EQ(d.dd->CreateSurface(&td, &top, nullptr), DD_OK);
        int levels = 1;
        IDirectDrawSurface* level = top;
        // The walk releases each level as it leaves it. This extra reference lets the top be
        // treated like the others while top stays valid for the release at the end.
        level->AddRef();
        for (;;) {
            DDSCAPS caps = {DDSCAPS_TEXTURE | DDSCAPS_MIPMAP};
            IDirectDrawSurface* next = nullptr;
            // Failing to find a further attached level is how the walk knows that it has reached
            // the last one.
            if (level->GetAttachedSurface(&caps, &next) != DD_OK) {
                break;
            }
            level->Release();
            level = next;
            levels++;
        }
        DDSURFACEDESC ld = Desc(0, 0);
        level->GetSurfaceDesc(&ld);
        EXPECT_EQ(levels, c.levels) << c.w << "x" << c.h;
        EXPECT_EQ(ld.dwWidth, c.lastW);
        EXPECT_EQ(ld.dwHeight, c.lastH);
        level->Release();
        top->Release();
    }
}

// A lower mip level that someone still holds outlives the release of its chain.
TEST(DirectDraw, HeldChainMemberOutlivesItsRoot)
{
    DirectDraw d;
    DDSURFACEDESC td = Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT,
                            DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX | DDSCAPS_SYSTEMMEMORY, 16, 16);
    td.ddpfPixelFormat = Rgb565();
    IDirectDrawSurface* top = nullptr;
    ASSERT_EQ(d.dd->CreateSurface(&td, &top, nullptr), DD_OK);
    DDSCAPS caps = {DDSCAPS_MIPMAP};
    IDirectDrawSurface* second = nullptr;
    ASSERT_EQ(top->GetAttachedSurface(&caps, &second), DD_OK);
    // Zero means that the test held the last reference to the top. The second level must live on
    // through the reference got from GetAttachedSurface.
    EXPECT_EQ(top->Release(), 0u);
    DDSURFACEDESC l = Desc(0, 0);
    ASSERT_EQ(second->Lock(nullptr, &l, 0, nullptr), DD_OK);
    // The second level of 16 x 16 is 8 x 8 at 2 bytes a pixel. Writing through all of it shows
    // that its memory was not freed with the top.
    std::memset(l.lpSurface, 0xAB, 8 * 8 * 2);
    second->Unlock(nullptr);
    // Zero again: the chain's own hold on this level went with the top.
    EXPECT_EQ(second->Release(), 0u);
}

TEST(DirectDraw, TexturesInVideoMemoryAreCountedAgainstTheBudget)
{
    // The variable is needed just while the object is constructed. The budget checked after
    // unsetenv is still 100000, so it was read then and kept.
    setenv("KELVO_TEXTURE_MEMORY", "100000", 1);
    DirectDraw d;
    unsetenv("KELVO_TEXTURE_MEMORY");
    EXPECT_EQ(DDTextureMemoryBudget(), 100000u);
    // Usage is compared with this starting value, so the count need not begin at zero.
    uint64_t used = DDTextureMemoryUsed();
    DDSURFACEDESC td = Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT,
                            DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY | DDSCAPS_ALLOCONLOAD, 128, 128);
    td.ddpfPixelFormat = Rgb565();  // 32 768 bytes each
    IDirectDrawSurface* t[4] = {};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(d.dd->CreateSurface(&td, &t[i], nullptr), DD_OK);
    }
    EXPECT_EQ(DDTextureMemoryUsed(), used + 3 * 32768);
    // Three textures take 98 304 of the 100 000 bytes. A fourth would bring them to 131 072, so it
    // must be refused, not put elsewhere.
    EXPECT_EQ(d.dd->CreateSurface(&td, &t[3], nullptr), DDERR_OUTOFVIDEOMEMORY);
    DWORD total = 0, free = 0;
    DDSCAPS caps = {DDSCAPS_TEXTURE};
    d.dd->GetAvailableVidMem(&caps, &total, &free);
    EXPECT_EQ(total, 100000u);
    EXPECT_EQ(free, 100000u - 3 * 32768);
    // System-memory textures are not counted; releasing one makes room.
    td.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    ASSERT_EQ(d.dd->CreateSurface(&td, &t[3], nullptr), DD_OK);
    t[3]->Release();
    // Gives back 32 768 bytes, just what the next video texture needs.
    t[0]->Release();
    td.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY;
    ASSERT_EQ(d.dd->CreateSurface(&td, &t[0], nullptr), DD_OK);
    for (int i = 0; i < 3; i++) {
        t[i]->Release();
    }
    EXPECT_EQ(DDTextureMemoryUsed(), used);
    setenv("KELVO_TEXTURE_MEMORY", "nonsense", 1);
    // A second object reads the variable again while d is still alive. Text that is no number
    // gives the default of 256 MB.
    DirectDraw fallback;
    unsetenv("KELVO_TEXTURE_MEMORY");
    EXPECT_EQ(DDTextureMemoryBudget(), 256u * 1024 * 1024);
}

TEST(DirectDraw, RefusesSurfacesItCannotMake)
{
    DirectDraw d;
    IDirectDrawSurface* s = nullptr;
    // Too large a width has an error code of its own, while the width of 0 below counts as a bad
    // parameter.
    DDSURFACEDESC huge = Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT, DDSCAPS_OFFSCREENPLAIN, 16385, 4);
    EXPECT_EQ(d.dd->CreateSurface(&huge, &s, nullptr), DDERR_TOOBIGSIZE);
    DDSURFACEDESC none = Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT, DDSCAPS_OFFSCREENPLAIN, 0, 4);
    EXPECT_EQ(d.dd->CreateSurface(&none, &s, nullptr), DDERR_INVALIDPARAMS);
    DDSURFACEDESC odd = Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT, DDSCAPS_TEXTURE, 4, 4);
    odd.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    odd.ddpfPixelFormat.dwFlags = DDPF_RGB;
    odd.ddpfPixelFormat.dwRGBBitCount = 12;
    EXPECT_EQ(d.dd->CreateSurface(&odd, &s, nullptr), DDERR_INVALIDPIXELFORMAT);
    DDSURFACEDESC badCount = Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_MIPMAPCOUNT,
                                  DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX, 8, 8);
    // An 8 x 8 texture has four levels at most: 8, 4, 2 and 1. A count beyond that is refused, not
    // shortened.
    badCount.dwMipMapCount = 9;
    EXPECT_EQ(d.dd->CreateSurface(&badCount, &s, nullptr), DDERR_INVALIDPARAMS);
    // None of the four failed calls may have written to the pointer.
    EXPECT_EQ(s, nullptr);
}

TEST(DirectDraw, PalettesAreEightBitAndOnlyForIndexedSurfaces)
{
    DirectDraw d;
    PALETTEENTRY e[256];
    for (int i = 0; i < 256; i++) {
        // Red equals the index and blue runs the other way, so an entry read back shows which one
        // it is.
        e[i] = PALETTEENTRY{static_cast<BYTE>(i), 0, static_cast<BYTE>(255 - i), 0};
    }
    IDirectDrawPalette* p = nullptr;
    EXPECT_EQ(d.dd->CreatePalette(DDPCAPS_4BIT, e, &p, nullptr), DDERR_UNSUPPORTED);
    ASSERT_EQ(d.dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_INITIALIZE | DDPCAPS_ALLOW256, e, &p, nullptr), DD_OK);
    PALETTEENTRY got[2];
    // Entries 254 and 255, so got[1] has red 255. Starting at 255, two entries would run past the
    // end of the 256 and the call is refused as a whole.
    ASSERT_EQ(p->GetEntries(0, 254, 2, got), DD_OK);
    EXPECT_EQ(got[1].peRed, 255);
    EXPECT_EQ(p->GetEntries(0, 255, 2, got), DDERR_INVALIDPARAMS);
    uint32_t v = p->version;
    PALETTEENTRY white = {255, 255, 255, 0};
    ASSERT_EQ(p->SetEntries(0, 7, 1, &white), DD_OK);
    // Each change raises the version by one, as with surfaces, so a user of the palette can notice
    // it.
    EXPECT_EQ(p->version, v + 1);

    IDirectDrawSurface* rgb = Offscreen(d.dd, 4, 4);
    // A 565 surface holds colours, not indices, so it takes no palette.
    EXPECT_EQ(rgb->SetPalette(p), DDERR_NOTPALETTIZED);
    DDSURFACEDESC id = Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT, DDSCAPS_OFFSCREENPLAIN, 4, 4);
    id.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    id.ddpfPixelFormat.dwFlags = DDPF_RGB | DDPF_PALETTEINDEXED8;
    id.ddpfPixelFormat.dwRGBBitCount = 8;
    IDirectDrawSurface* indexed = nullptr;
    ASSERT_EQ(d.dd->CreateSurface(&id, &indexed, nullptr), DD_OK);
    ASSERT_EQ(indexed->SetPalette(p), DD_OK);
    IDirectDrawPalette* attached = nullptr;
    ASSERT_EQ(indexed->GetPalette(&attached), DD_OK);
    EXPECT_EQ(attached, p);
    attached->Release();
    // The count left after the test gives up its reference is the surface's. Releasing the surface
    // next lets the palette go too.
    EXPECT_EQ(p->Release(), 1u);  // the surface holds it
    indexed->Release();
    rgb->Release();
}

}  // namespace
