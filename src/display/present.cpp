// The present hook: DirectDraw hands over the surface whose pixels must reach the screen
// (the back buffer after a flip, or the source of a copy into the primary surface).
#include "display/display_local.h"

void PresentSurface(IDirectDrawSurface* source, const RECT* sourceRect, const RECT* destRect, bool wait)
{
    if (!source || !IsWindow(MainWindow)) {
        return;
    }
    const DDSURFACEDESC& d = source->desc;
    const DDPIXELFORMAT& format = d.ddpfPixelFormat;
    uint32_t colours[256];
    const IDirectDrawPalette* palette = source->palette ? source->palette : Display.palette;
    if (format.dwRGBBitCount == 8) {
        for (int i = 0; i < 256; i++) {
            const PALETTEENTRY& e = palette ? palette->entries[i] : Display.paletteEntries[i];
            colours[i] = (static_cast<uint32_t>(e.peRed) << 16) | (static_cast<uint32_t>(e.peGreen) << 8) | e.peBlue;
        }
    }
    PresentImage image{source->memory,
                       static_cast<int>(d.dwWidth),
                       static_cast<int>(d.dwHeight),
                       static_cast<int>(d.lPitch),
                       static_cast<int>(format.dwRGBBitCount),
                       format.dwRBitMask,
                       format.dwGBitMask,
                       format.dwBBitMask,
                       colours};
    // A windowed copy names its destination on the screen; the window wants it in its client
    // area.
    RECT dest;
    if (destRect) {
        POINT origin{0, 0};
        ClientToScreen(MainWindow, &origin);
        dest = {destRect->left - origin.x, destRect->top - origin.y, destRect->right - origin.x,
                destRect->bottom - origin.y};
    }
    PresentToWindow(MainWindow, &image, sourceRect, destRect ? &dest : nullptr, wait ? TRUE : FALSE);
}
