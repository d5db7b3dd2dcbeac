// Presenting surface pixels in a window: the one conversion pass to 0x00RRGGBB, and the
// generic part of presenting and of going full screen.
#include "platform/win/win_local.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>

namespace {

// One colour channel of a pixel format, worked out from its mask. For 5-6-5 red, mask 0xF800 gives
// shift 11 and max 31.
struct Channel {
    DWORD mask;
    int shift;   // trailing zero bits of the mask
    uint32_t max; // the mask's largest value once shifted down
};

// Shifts the mask down until its lowest bit is set; what remains is the channel's largest value.
Channel ChannelOf(DWORD mask)
{
    Channel c{mask, 0, 0};
    // The loop below ends only when it meets a set bit, so an empty mask must leave first. Its max
    // of 0 makes Expand return 0.
    if (mask == 0) {
        return c;
    }
    while (!(mask & 1u)) {
        mask >>= 1;
        c.shift++;
    }
    c.max = mask;
    return c;
}

// A channel value scaled to 0..255, so that a full channel of any width shows full.
inline uint32_t Expand(uint32_t v, const Channel& c)
{
    // A format without this channel shows it as black, and the division below is avoided.
    if (c.max == 0) {
        return 0;
    }
    uint32_t raw = (v & c.mask) >> c.shift;
    // Adding half of max rounds to nearest instead of down. With max 31, raw 16 gives (4080 + 15)
    // / 31 = 132, and raw 31 gives exactly 255.
    return (raw * 255u + c.max / 2) / c.max;
}

int BytesPerPixel(int bitCount)
{
    return (bitCount + 7) / 8;
}

// The gate before any pixel is read: both converters and PresentToWindow call it first, so the
// code behind it can rely on a positive size and one of the four depths.
bool UsableImage(const PresentImage* image)
{
    if (!image || !image->pixels || image->width <= 0 || image->height <= 0) {
        return false;
    }
    if (image->bitCount != 8 && image->bitCount != 16 && image->bitCount != 24 && image->bitCount != 32) {
        return false;
    }
    // A row must hold at least width pixels, or reading its end would run into the next row or
    // past the buffer.
    return image->pitch >= image->width * BytesPerPixel(image->bitCount);
}

// The source rectangle cut to the image; false when nothing is left.
bool ClipSource(const PresentImage* image, const RECT* source, RECT* out)
{
    // No source rectangle means the whole image.
    RECT r = source ? *source : RECT{0, 0, image->width, image->height};
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > image->width) r.right = image->width;
    if (r.bottom > image->height) r.bottom = image->height;
    *out = r;
    // A rectangle wholly outside ends up inverted, not just empty: 120..150 in an image 100 wide
    // becomes 120..100. The strict comparisons catch both cases.
    return r.left < r.right && r.top < r.bottom;
}

// Builds the value byte by byte, lowest byte first, so p needs no alignment and no byte past the
// pixel is touched. The bytes 0x34 0x12 read as 0x1234.
uint32_t ReadPixel(const uint8_t* p, int bitCount)
{
    switch (bitCount) {
    case 8:
        return p[0];
    case 16:
        return static_cast<uint32_t>(p[0] | (p[1] << 8));
    case 24:
        return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
    default:
        // The top byte is widened to unsigned before its shift, since as an int it could reach the
        // sign bit.
        return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
    }
}

} // namespace

// The plain form of the conversion: every pixel goes through ReadPixel and Expand with its
// channels worked out anew. It follows the same colour rules as ConvertToXrgb, without tables or
// special paths. outPitch counts pixels, not bytes, and an unusable image or empty source leaves
// out untouched.
void ConvertToXrgbReference(const PresentImage* image, const RECT* source, uint32_t* out, int outPitch)
{
    RECT r;
    if (!UsableImage(image) || !out || !ClipSource(image, source, &r)) {
        return;
    }
    int bytes = BytesPerPixel(image->bitCount);
    for (LONG y = r.top; y < r.bottom; y++) {
        for (LONG x = r.left; x < r.right; x++) {
            const uint8_t* p = image->pixels + static_cast<size_t>(y) * image->pitch + static_cast<size_t>(x) * bytes;
            uint32_t v = ReadPixel(p, image->bitCount);
            uint32_t rgb;
            // An 8-bit pixel is an index, so the palette must have 256 entries. Without a palette
            // the picture is black, and the mask drops whatever the entry keeps in its top byte.
            if (image->bitCount == 8) {
                rgb = image->palette ? image->palette[v] & 0xFFFFFFu : 0;
            } else {
                rgb = (Expand(v, ChannelOf(image->redMask)) << 16) | (Expand(v, ChannelOf(image->greenMask)) << 8) |
                      Expand(v, ChannelOf(image->blueMask));
            }
            // The clipped corner lands at out[0], so a source that began outside the image is not
            // shifted by the part cut off.
            out[static_cast<size_t>(y - r.top) * outPitch + (x - r.left)] = rgb;
        }
    }
}

// The conversion used for presenting. It takes the quickest loop the format allows: palette
// lookup, a plain copy for the usual 8-8-8 masks, scale tables for channels of up to 8 bits, and
// Expand per pixel for the rest. Each path must give the same colours as ConvertToXrgbReference.
void ConvertToXrgb(const PresentImage* image, const RECT* source, uint32_t* out, int outPitch)
{
    RECT r;
    if (!UsableImage(image) || !out || !ClipSource(image, source, &r)) {
        return;
    }
    int width = r.right - r.left;
    int bytes = BytesPerPixel(image->bitCount);
    // With these masks the pixel already has the output's layout, so nothing needs scaling.
    bool xrgb = image->redMask == 0xFF0000u && image->greenMask == 0xFF00u && image->blueMask == 0xFFu;
    Channel red = ChannelOf(image->redMask);
    Channel green = ChannelOf(image->greenMask);
    Channel blue = ChannelOf(image->blueMask);
    // Channels of at most 8 bits scale through small tables built once per present.
    bool narrow = red.max <= 255 && green.max <= 255 && blue.max <= 255;
    // Filled only when narrow is set, and read only in the narrow branch.
    uint8_t redScale[256], greenScale[256], blueScale[256];
    if (narrow) {
        for (uint32_t v = 0; v < 256; v++) {
            // The index is shifted up to where the channel sits because Expand masks and shifts
            // down itself. Entries above the channel's max are filled but not read: a 5-bit red
            // uses 0 to 31.
            redScale[v] = static_cast<uint8_t>(Expand(v << red.shift, red));
            greenScale[v] = static_cast<uint8_t>(Expand(v << green.shift, green));
            blueScale[v] = static_cast<uint8_t>(Expand(v << blue.shift, blue));
        }
    }
    for (LONG y = r.top; y < r.bottom; y++) {
        const uint8_t* src = image->pixels + static_cast<size_t>(y) * image->pitch + static_cast<size_t>(r.left) * bytes;
        uint32_t* dst = out + static_cast<size_t>(y - r.top) * outPitch;
        if (image->bitCount == 8) {
            for (int x = 0; x < width; x++) {
                dst[x] = image->palette ? image->palette[src[x]] & 0xFFFFFFu : 0;
            }
        } else if (image->bitCount == 32 && xrgb) {
            // Clears the unused top byte of four pixels at once. The unaligned load and store are
            // needed because the source column and the output row may start at any pixel.
            const __m128i rgb = _mm_set1_epi32(0xFFFFFF);
            int x = 0;
            for (; x + 4 <= width; x += 4) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_and_si128(v, rgb));
            }
            // The one to three pixels left after the groups of four: a width of 10 leaves pixels 8
            // and 9. Going through memcpy avoids an unaligned 32-bit read.
            for (; x < width; x++) {
                uint32_t v;
                std::memcpy(&v, src + x * 4, 4);
                dst[x] = v & 0xFFFFFFu;
            }
        } else if (image->bitCount == 24 && xrgb) {
            // Reads exactly three bytes per pixel; a 4-byte read would pass the end of the buffer
            // on the last pixel.
            for (int x = 0; x < width; x++) {
                const uint8_t* p = src + x * 3;
                dst[x] = static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
            }
        } else if (narrow) {
            // Masking before the shift keeps each index within its channel's max, so it stays
            // inside the 256 entries.
            const uint8_t* p = src;
            for (int x = 0; x < width; x++, p += bytes) {
                uint32_t v = ReadPixel(p, image->bitCount);
                dst[x] = (static_cast<uint32_t>(redScale[(v & red.mask) >> red.shift]) << 16) |
                         (static_cast<uint32_t>(greenScale[(v & green.mask) >> green.shift]) << 8) |
                         blueScale[(v & blue.mask) >> blue.shift];
            }
        } else {
            // A channel wider than 8 bits does not fit the tables. A 10-bit one has max 1023,
            // which Expand scales down to 255.
            const uint8_t* p = src;
            for (int x = 0; x < width; x++, p += bytes) {
                uint32_t v = ReadPixel(p, image->bitCount);
                dst[x] = (Expand(v, red) << 16) | (Expand(v, green) << 8) | Expand(v, blue);
            }
        }
    }
}

// Checks and clips once, so the driver receives a usable image, a non-empty source inside it and a
// destination that is always filled in.
BOOL PresentToWindow(HWND window, const PresentImage* image, const RECT* source, const RECT* dest,
                     BOOL waitVertical)
{
    WindowRecord* w = LiveWindow(window);
    if (!w || w->foreign || !UsableImage(image)) {
        return FALSE;
    }
    RECT src;
    // Nothing to show counts as success; the driver is not called.
    if (!ClipSource(image, source, &src)) {
        return TRUE;
    }
    int width = src.right - src.left;
    int height = src.bottom - src.top;
    // A full-screen window ignores dest and fills its whole client area. Otherwise a missing dest
    // means the client's top left corner at the size of the clipped source, unscaled.
    RECT dst = w->fullScreen || !dest ? RECT{0, 0, w->fullScreen ? w->clientWidth : width,
                                             w->fullScreen ? w->clientHeight : height}
                                      : *dest;
    return WinSystem.driver->present(w, image, &src, &dst, waitVertical != FALSE) ? TRUE : FALSE;
}

// Only top-level windows of our own can go full screen. Asking for the state the window already
// has succeeds without calling the driver.
BOOL SetWindowFullScreen(HWND window, BOOL fullScreen)
{
    WindowRecord* w = LiveWindow(window);
    if (!w || w->foreign || (w->style & WS_CHILD)) {
        return FALSE;
    }
    bool on = fullScreen != FALSE;
    if (w->fullScreen == on) {
        return TRUE;
    }
    if (!WinSystem.driver->setFullScreen(w, on)) {
        return FALSE;
    }
    // Set only after the driver succeeded, so a refused switch leaves the record as it was.
    w->fullScreen = on;
    return TRUE;
}

// ---- OpenGL on our windows -----------------------------------------------------------------

struct WindowGL {
    // Looked up again through LiveWindow at each use, so calls fail once the window is gone.
    HWND window;
    void* context;
};

// Returns null with a reason in why, or an object that the caller must give to DestroyWindowGL.
WindowGL* CreateWindowGL(HWND window, char* why, size_t whySize)
{
    WindowRecord* w = LiveWindow(window);
    const WindowDriver* driver = WinSystem.driver;
    if (!w || w->foreign || !driver || !driver->glCreateContext) {
        std::snprintf(why, whySize, "no window of ours to draw into with OpenGL");
        return nullptr;
    }
    auto* gl = static_cast<WindowGL*>(std::calloc(1, sizeof(WindowGL)));
    if (!gl) {
        std::snprintf(why, whySize, "out of memory");
        return nullptr;
    }
    gl->window = window;
    gl->context = driver->glCreateContext(w, why, whySize);
    // The driver was handed why and whySize, so its own reason is left as it stands.
    if (!gl->context) {
        std::free(gl);
        return nullptr;
    }
    return gl;
}

// Needs only the context and not the window, so it can run after the window has gone. Null is
// accepted.
void DestroyWindowGL(WindowGL* gl)
{
    if (gl) {
        WinSystem.driver->glDeleteContext(gl->context);
        std::free(gl);
    }
}

// A null gl releases the current context instead of binding one.
BOOL MakeWindowGLCurrent(WindowGL* gl)
{
    const WindowDriver* driver = WinSystem.driver;
    if (!driver || !driver->glMakeCurrent) {
        return FALSE;
    }
    if (!gl) {
        return driver->glMakeCurrent(nullptr, nullptr) ? TRUE : FALSE;
    }
    WindowRecord* w = LiveWindow(gl->window);
    return w && driver->glMakeCurrent(w, gl->context) ? TRUE : FALSE;
}

// Computes where the picture goes in framebuffer pixels. The result is flipped to OpenGL's
// bottom-up rows, so out->top is the lower edge. With an 800x600 client, a 1600x1200 framebuffer
// and dest 0,0,320,200, out is 0,800,640,1200. Outside full screen, source must be given when dest
// is null.
BOOL PlaceWindowGLPicture(WindowGL* gl, const RECT* source, const RECT* dest, RECT* out, int* framebufferWidth,
                          int* framebufferHeight)
{
    WindowRecord* w = gl ? LiveWindow(gl->window) : nullptr;
    int fw = 0, fh = 0;
    // The client size is checked here because it is the divisor of the two scales below.
    if (!w || !WinSystem.driver->glDrawableSize(w, &fw, &fh) || w->clientWidth <= 0 || w->clientHeight <= 0) {
        return FALSE;
    }
    // The framebuffer may have more pixels than the client area has points.
    double sx = static_cast<double>(fw) / w->clientWidth, sy = static_cast<double>(fh) / w->clientHeight;
    double left, top, right, bottom;
    if (w->fullScreen) {
        // The client area scaled to the screen with its aspect kept, in the middle.
        double scale = std::min(sx, sy);
        // A 640x480 client on a 1920x1080 screen has scales 3 and 2.25. The smaller one gives
        // 1440x1080, leaving bars 240 pixels wide at the left and right.
        double pw = w->clientWidth * scale, ph = w->clientHeight * scale;
        left = (fw - pw) / 2;
        top = (fh - ph) / 2;
        right = left + pw;
        bottom = top + ph;
    } else {
        RECT at = dest ? *dest : RECT{0, 0, source->right - source->left, source->bottom - source->top};
        left = at.left * sx;
        top = at.top * sy;
        right = at.right * sx;
        bottom = at.bottom * sy;
    }
    auto round = [](double v) { return static_cast<LONG>(v + 0.5); };
    *out = RECT{round(left), fh - round(bottom), round(right), fh - round(top)};
    *framebufferWidth = fw;
    *framebufferHeight = fh;
    return TRUE;
}

// Fails for a null gl or a window that is gone, without reaching the driver.
BOOL SwapWindowGL(WindowGL* gl, BOOL waitVertical)
{
    WindowRecord* w = gl ? LiveWindow(gl->window) : nullptr;
    return w && WinSystem.driver->glSwap(w, gl->context, waitVertical != FALSE) ? TRUE : FALSE;
}

void* WindowGLProcAddress(const char* name)
{
    const WindowDriver* driver = WinSystem.driver;
    return driver && driver->glProcAddress ? driver->glProcAddress(name) : nullptr;
}

// Asks the driver what OpenGL it can offer; needs no window from the caller.
BOOL ProbeWindowGL(char* renderer, size_t size, int* major, int* minor, char* why, size_t whySize)
{
    const WindowDriver* driver = WinSystem.driver;
    if (!driver || !driver->glProbe) {
        std::snprintf(why, whySize, "no display");
        return FALSE;
    }
    return driver->glProbe(renderer, size, major, minor, why, whySize) ? TRUE : FALSE;
}
