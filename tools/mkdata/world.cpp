// The world's layout and its script, levelone.wor, and the render settings file kelvo.cfg.
#include "mkdata.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

// The autopilot comes down on the planet along the line from the start position to the
// planet's centre; the start stands at this longitude and latitude.
constexpr double START_LONGITUDE = 0.0;
constexpr double START_LATITUDE = -PI / 4;

// The place at an angular distance and bearing from a surface direction.
Site SiteNear(Vec from, double distance, double bearing, double radius, bool paved)
{
    Vec east = Normalize(Cross(Vec{0, 0, 1}, from));
    Vec north = Cross(from, east);
    Vec d = from * std::cos(distance) + (east * std::cos(bearing) + north * std::sin(bearing)) * std::sin(distance);
    double latitude = std::asin(d.z);
    double longitude = std::atan2(d.y, d.x) - 3 * PI / 2;
    if (longitude < 0) {
        longitude += 2 * PI;
    }
    return {longitude, latitude, radius, paved};
}

} // namespace

const std::vector<Site>& BuildingSites()
{
    static const std::vector<Site> sites = [] {
        std::vector<Site> list;
        Vec arrival = SurfaceDirection(START_LONGITUDE, START_LATITUDE);
        // The landing field right below the start, in its crater, where the autopilot arrives.
        list.push_back({START_LONGITUDE, START_LATITUDE, 0.078, true});
        // A ring of building sites around it, one in every direction the fly-past may take.
        for (int i = 0; i < 6; ++i) {
            list.push_back(SiteNear(arrival, 0.1, i * PI / 3 + 0.3, 0.035, i % 2 == 0));
        }
        // Outposts and towns further away, where placeonsphere stands a model upright: on the
        // start's meridian, which the first fly-past follows over the night side, and on the
        // equator, where day turns to night.
        list.push_back({0.0, 0.05, 0.04, true});
        list.push_back({2.2, 0.0, 0.04, false});
        list.push_back({0.0, 0.5, 0.05, false});
        list.push_back({0.0, 0.95, 0.05, true});
        list.push_back({4.2, 0.0, 0.05, false});
        return list;
    }();
    return sites;
}

namespace {

// ---- levelone.wor -----------------------------------------------------------------------------
// The start: far out above the day side, looking down at the planet's centre, which fills
// two thirds of the picture's height.
constexpr double START_DISTANCE = 120000; // 1800 world units

// The moon orbits in the planet's equator, seen up and to the right of the planet at the start.
constexpr double MOON_DISTANCE = 57000;
constexpr double MOON_AZIMUTH = 0.8;
constexpr double MOON_RADIUS = 6000;

// The engine keeps 16 dynamic lights: seven lamps and the rest lightning.
constexpr int LIGHTNING_LIGHTS = 9;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A place near a site: an angular distance and a bearing from its centre.
Site Near(const Site& site, double distance, double bearing)
{
    return SiteNear(SurfaceDirection(site.longitude, site.latitude), distance, bearing, 0, false);
}

// A point above a site, in script units.
Vec Above(const Site& site, double height)
{
    return SurfaceDirection(site.longitude, site.latitude) * (SEA_RADIUS + height);
}

struct Building {
    const char* file;
    const char* prefix; // its two models are prefix + "hi" and prefix + "lo"
};
const Building DOME{"dome.flt", "dome"};
const Building TOWER{"tower.flt", "tower"};
const Building HANGAR{"hangar.flt", "hangr"};
const Building PAD{"pad.flt", "pad"};

// Loads a building and stands both its levels of detail at one place on the planet.
std::string PlaceBuilding(const Building& b, const Site& at)
{
    std::string s = Format("loadmodel(%s)\n", b.file);
    for (const char* level : {"hi", "lo"}) {
        s += Format("offset(%s%s, 0, 0, 0)\n", b.prefix, level);
        s += Format("placeonsphere(%s%s, ep1, %.5f, %.5f)\n", b.prefix, level, at.longitude, at.latitude);
    }
    return s;
}

std::string Light(const char* command, const char* name, const char* type, const double colour[3], Vec at, double range)
{
    return Format("%s(%s, %s, %.2f, %.2f, %.2f, %.0f, %.0f, %.0f, %.0f)\n", command, name, type, colour[0], colour[1],
                  colour[2], at.x, at.y, at.z, range);
}

std::string WorldScript()
{
    const std::vector<Site>& sites = BuildingSites();
    std::string s;
    s += "// levelone.wor: the default world of Kelvo, written by kelvo-mkdata.\n"
         "// Script units; the render setting scalefactor (0.015) turns them into world units.\n"
         "// The planet ep1 stands at the origin; -z is up, where the sun shines from.\n\n";
    s += "staticlights(1)\ndynamiclights(1)\n\n";

    s += "// Stars all round, far beyond the start and the moon's orbit.\n";
    s += Format("backdrop(stars, %.0f)\n\n", BACKDROP_HALF_SIZE);

    s += Format("/*\n   The planet: %d segments, its height map lowering valleys, canyons and craters\n"
                "   up to %.0f units below the plains and the sea. The autopilot flies past low over it,\n"
                "   under the clouds, the aurora and the halo of air, which it sees from inside.\n*/\n",
                PLANET_SEGMENTS, CANYON_DEPTH);
    s += Format("spherevoxel(ep1, ep1, %d, 0, 0, 0, %.0f, %.6f, -1)\n", PLANET_SEGMENTS, FLOOR_RADIUS, HEIGHT_SCALE);
    s += "changeflag(ep1, OBJECT_COLLISION, 0)\n";
    s += "loadmodel(ground.3ds)\n";
    s += "// The skin is drawn after the sky, which its clear texels let show at the horizon.\n";
    {
        std::string line;
        for (const std::string& name : SkinModelNames()) {
            std::string statement = Format("changelayer(%s, 1)", name.c_str());
            if (!line.empty() && line.size() + statement.size() + 2 > 200) {
                s += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : "; ") + statement;
        }
        s += line + "\n";
    }
    s += "// The station with its lamps, the sun, the moonlight and the light of space; debris.\n";
    s += "loadmodel(station.3ds)\nloadmodel(debris.3ds)\n\n";

    s += "// The spaceport on the floor of the landing field's crater, below the start, and the\n"
         "// towns; the glow of their streets has its normals turned inward, so the sun lights it\n"
         "// only on the night side, and is drawn after the ground it lets show through. Buildings\n"
         "// round the field.\n";
    s += "loadmodel(spaceport.3ds)\nloadmodel(towns.3ds)\n";
    s += "// Mesas, buttes, outcrops and ridges of ice beside the route and across the land.\nloadmodel(relief.3ds)\n";
    for (const std::string& glow : GlowModelNames()) {
        s += Format("reversenormals(%s); changeflag(%s, OBJECT_NOBACKFACE, 1); changelayer(%s, 2)\n", glow.c_str(),
                    glow.c_str(), glow.c_str());
    }
    const Building* ring[6][2] = {{&DOME, &TOWER}, {&HANGAR, &PAD}, {&TOWER, &DOME}, {&PAD, &HANGAR}, {&DOME, &HANGAR}, {&TOWER, &PAD}};
    for (int i = 0; i < 6; ++i) {
        const Site& site = sites[size_t(1 + i)];
        s += PlaceBuilding(*ring[i][0], Near(site, 0.012, 0.5));
        s += PlaceBuilding(*ring[i][1], Near(site, 0.022, 3.6));
    }
    s += "\n// Outposts and towns on the start's meridian and on the equator.\n";
    s += PlaceBuilding(DOME, Near(sites[7], 0.01, 1.0));
    s += PlaceBuilding(PAD, Near(sites[7], 0.02, 4.0));
    s += PlaceBuilding(HANGAR, Near(sites[8], 0.01, 2.0));
    s += PlaceBuilding(TOWER, Near(sites[8], 0.02, 5.0));
    for (int t = 9; t < 12; ++t) {
        s += PlaceBuilding(DOME, Near(sites[size_t(t)], 0.012, 0.3));
        s += PlaceBuilding(HANGAR, Near(sites[size_t(t)], 0.02, 2.4));
        s += PlaceBuilding(TOWER, Near(sites[size_t(t)], 0.02, 4.5));
    }

    s += "\n// Lights that move with the day: the towns' glow, the base's floodlights and the\n"
         "// station's navigation lights; and a storm's lightning.\n";
    const double amber[3] = {1.0, 0.55, 0.22}, warm[3] = {1.0, 0.85, 0.6}, red[3] = {1.0, 0.1, 0.05},
                 green[3] = {0.1, 1.0, 0.2}, flash[3] = {1.0, 1.0, 1.0};
    for (int t = 9; t < 12; ++t) {
        s += Light("adddynamiclight", Format("town%d", t - 8).c_str(), "LIGHT_POINT", amber, Above(sites[size_t(t)], 30), 900);
    }
    s += Light("adddynamiclight", "flood1", "LIGHT_POINT", warm, Above(sites[1], 25), 600);
    s += Light("adddynamiclight", "flood2", "LIGHT_POINT", warm, Above(sites[4], 25), 600);
    // At the tips of the station's solar panels.
    s += Light("adddynamiclight", "navred", "LIGHT_POINT", red, STATION_CENTRE + Vec{-1300, 0, -170}, 900);
    s += Light("adddynamiclight", "navgreen", "LIGHT_POINT", green, STATION_CENTRE + Vec{1300, 0, -170}, 900);
    // The flashes strike anywhere 30000 units from the centre, 10.5 world units above the sea,
    // and light the ground for tens of world units round; the lightning takes every light left.
    for (int i = 1; i <= LIGHTNING_LIGHTS; ++i) {
        s += Light("addlightning", Format("storm%d", i).c_str(), "LIGHT_POINT", flash, Vec{0, 0, 0}, 40000);
    }

    s += "\n// The clouds and the halo of air about the planet, the moon and the asteroids: what\n"
         "// turns is made last, so the animation finds it first in the scene.\n";
    for (const char* layer : {"ep1w1", "ep1w2"}) {
        const bool low = layer[4] == '1';
        s += Format("sphere(%s, %s, 48, 0, 0, 0, %.0f, -1); changelayer(%s, %d)\n", layer, layer,
                    SEA_RADIUS + (low ? LOW_CLOUD_HEIGHT : HIGH_CLOUD_HEIGHT), layer, low ? 3 : 4);
        s += Format("changeflag(%s, OBJECT_COLLISION, 0); changeflag(%s, OBJECT_NOBACKFACE, 1)\n", layer, layer);
    }
    s += Format("sphere(ep1atm, ep1atm, 60, 0, 0, 0, %.0f, -1)\n", SEA_RADIUS + HALO_HEIGHT);
    s += "reversenormals(ep1atm); changelayer(ep1atm, 1)\n";
    s += "changeflag(ep1atm, OBJECT_LITE, 0); changeflag(ep1atm, OBJECT_COLLISION, 0)\n\n";

    s += "// The moon, cratered by its own height map.\n";
    s += Format("spherevoxel(ap1, ap1, 48, %.0f, %.0f, 0, %.0f, 0.060, -1)\n\n", MOON_DISTANCE * std::cos(MOON_AZIMUTH),
                MOON_DISTANCE * std::sin(MOON_AZIMUTH), MOON_RADIUS);

    s += "// The asteroids.\nloadmodel(asteroids.obj)\n";
    s += "\n// The shell the autopilot comes down on: named after the planet, never drawn or lit,\n"
         "// its radius the one from which the arrival ends the stated height above the sea.\n";
    s += Format("sphere(ep1, ep1, %d, 0, 0, 0, %.3f, -1)\n", SHELL_SEGMENTS, FlightShellRadius());
    s += "changeflag(ep1, OBJECT_VISIBLE, 0); changeflag(ep1, OBJECT_LITE, 0)\n";

    // moveplayer takes the negated camera position.
    Vec camera = SurfaceDirection(START_LONGITUDE, START_LATITUDE) * START_DISTANCE;
    s += "\n// The start: far above the day side, turned down towards the planet.\n";
    s += Format("moveplayer(%.0f, %.0f, %.0f)\n", -camera.x, -camera.y, -camera.z);
    s += Format("rotateplayer(%.6f, 0, 0)\n", START_LATITUDE);
    s += "resetplayer()\n";
    return s;
}

} // namespace

double FlightShellRadius()
{
    // The sweep towards the centre stops 1 % short of the shell: D = d^2 - (0.99 r + 0.01 d)^2.
    const double d = (SEA_RADIUS + FLIGHT_CLEARANCE) * SCALE;
    return (std::sqrt(d * d - 250000 * SCALE) - 0.01 * d) / 0.99 / SCALE;
}

void WriteWorldScript(DataWriter& out)
{
    out.Write("levelone.wor", WorldScript());
}
