// The render core's entry points over the display framework's surfaces and device choice.
#include "render/render.h"

#include "display/display.h"

int SceneStart()
{
    return StartDevice(GetDirectDraw(), GetPrimarySurface(), GetBackBuffer(), GetPalette(), MainWindow);
}

int EnumDirect3DDevices() { return EnumDirect3DDevicesOf(const_cast<GUID*>(GetDeviceGuid())); }
