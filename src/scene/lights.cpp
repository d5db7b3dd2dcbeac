// The static lights and the ambient colour that model files bring.
#include "scene/scene.h"

#include "render/render.h"

int AddStaticLight(const LightRecord* light)
{
    return AppendStaticLight(light) ? 1 : 0;
}

int SetAmbientLight(uint32_t colour)
{
    SetAmbientState(colour);
    return 1;
}
