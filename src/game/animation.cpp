// Object animation: the named models that turn with the clock.
#include "game/game.h"

#include "display/display.h"
#include "scene/scene.h"

namespace {

// The models that turn about the world's z axis, in radians per 50 ms tick.
struct SpinningModel {
    const char* name;
    float rate;
};
constexpr SpinningModel SPINNING_MODELS[] = {
    {"ep1w1", 0.001f},  {"ep1w2", 0.001f},   {"ap1", 0.00025f},  {"ast1", 0.003f},   {"ast2", 0.0025f},
    {"ast3", 0.002f},   {"ast4", 0.0015f},   {"ast5", 0.001f},   {"ast6", 0.0005f},  {"ast7", 0.0031f},
    {"ast8", 0.00251f}, {"ast9", 0.0021f},   {"ast10", 0.00151f}, {"ast11", 0.0011f}, {"ast12", 0.00051f},
};

} // namespace

int AnimateObjects()
{
    const uint32_t ticks = Clock.delta20Hz;
    if (ticks == 0) {
        return 1;
    }
    for (const SpinningModel& m : SPINNING_MODELS) {
        SceneObject* model = FindSceneObject(m.name);
        for (uint32_t i = 0; model && i < ticks; i++) {
            SpinObject(model, MakeVec3(0, 0, 0), MakeVec3(0, 0, m.rate));
        }
    }
    return 1;
}
