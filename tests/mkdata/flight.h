// What the demo flight sees of the default world, worked out from the loaded objects: the
// planet that is drawn (the shell named ep1 that the autopilot flies round is not), and the
// share of a picture whose view rays meet the sea.
#pragma once

#include "game/game.h"
#include "scene/scene.h"

#include <cmath>
#include <cstring>

namespace flight {

// The model named ep1 that is drawn; FindSceneObject finds the shell, made last.
inline const SceneObject* VisiblePlanet()
{
    SceneObject* object = nullptr;
    GetSceneObjects(&object);
    for (; object; object = object->next) {
        if (std::strcmp(object->name, "ep1") == 0 && (object->flags & OBJECT_VISIBLE)) {
            return object;
        }
    }
    return nullptr;
}

// The share of a width x height picture, seen from eye along the camera axes (the projection
// scales x and y by 2 over a clip volume 2 wide), whose view rays meet the sphere.
inline double SphereShare(Vec3 eye, Vec3 right, Vec3 up, Vec3 forward, int width, int height, Vec3 centre, double radius)
{
    const double ox = eye.x - centre.x, oy = eye.y - centre.y, oz = eye.z - centre.z;
    const double c = ox * ox + oy * oy + oz * oz - radius * radius;
    int hits = 0;
    for (int py = 0; py < height; ++py) {
        const double y = (0.5 - (py + 0.5) / height) * height / width;
        for (int px = 0; px < width; ++px) {
            const double x = (px + 0.5) / width - 0.5;
            const double dx = x * right.x + y * up.x + forward.x;
            const double dy = x * right.y + y * up.y + forward.y;
            const double dz = x * right.z + y * up.z + forward.z;
            const double a = dx * dx + dy * dy + dz * dz;
            const double b = ox * dx + oy * dy + oz * dz;
            hits += b < 0 && b * b - a * c > 0;
        }
    }
    return double(hits) / (double(width) * height);
}

// The same from the current camera.
inline double SphereShareFromCamera(int width, int height, Vec3 centre, double radius)
{
    return SphereShare(Vec3Scale(PlayerPos, -1.0f), CameraRight, CameraUp, CameraForward, width, height, centre, radius);
}

} // namespace flight
