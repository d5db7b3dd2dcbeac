// The demo autopilot: aim at "ep1", fly towards it through the collision sweep, stop short of
// its surface, turn away, skim past it for two minutes, then start again from the start
// position facing a random way. Random speed changes and barrel rolls on the way.
#include "game/game_local.h"

#include "display/display.h"
#include "render/render.h"
#include "scene/scene.h"

#include <cstring>

namespace {

constexpr float HALF_DEGREE = 0.0087262f;
constexpr float ONE_DEGREE = 0.017452406f;
constexpr float TWO_DEGREES = 0.034906585f;
constexpr float COS_HALF_DEGREE = 0.9999619f;
constexpr float STEER_GAIN = 1.7452407f;
constexpr float STEER_BAND = 0.005f;
constexpr float TURN_AWAY_DOT = 0.1f;
constexpr float TWO_PI = 6.2831853f;
constexpr float CLOSE_BAND = 10000.0f;
constexpr float ARRIVAL_BAND = 250000.0f;
constexpr float NEAR_BAND = 6250000.0f;
constexpr int FLY_PAST_SECONDS = 120;
constexpr int SPEED_CHANGE_SECONDS = 10;
constexpr int ROLL_PAUSE_SECONDS = 10;
// A whole turn of single-precision steps falls short of 2 pi by a few ulps; without the slack
// a 180-step roll would take a 181st step of a millionth of a radian.
constexpr float ROLL_END_SLACK = 1e-5f;

// The autopilot's state and its sweep record. Written by DemoAutopilot on motion frames; kept
// for the whole game (leaving demo mode freezes it).
struct Autopilot {
    AutopilotState s;
    SweepRecord sweep;
};
Autopilot Pilot = {{0, 1.0f, 0, {0, 0, 0}, 0, 0, 0, 0.0f, 0.0f, 0, 0, 0}, {}};

int Seconds()
{
    return static_cast<int>(Clock.seconds);
}

float Clamp(float e)
{
    if (e > STEER_BAND) {
        return HALF_DEGREE;
    }
    if (e < -STEER_BAND) {
        return -HALF_DEGREE;
    }
    return e * STEER_GAIN;
}

// CameraForward . (P - T) normalised.
float FacingTarget(Vec3 target)
{
    return Vec3Dot(CameraForward, Vec3Normalize(Vec3Sub(PlayerPos, target)));
}

float LengthSq(Vec3 v)
{
    return Vec3Dot(v, v);
}

void Roll()
{
    AutopilotState& s = Pilot.s;
    if (s.rollAllowed && !s.rolling) {
        if (Seconds() - s.rollStartTime <= ROLL_PAUSE_SECONDS) {
            return;
        }
        if ((GameRandom() & 0x3F00) == 0x3F00) {
            s.rollStep = s.speed * TWO_DEGREES;
            if (GameRandom() % 2 == 0) {
                s.rollStep = -s.rollStep;
            }
            s.rollAngle = 0.0f;
            s.rolling = 1;
            s.rollStartTime = Seconds();
        }
    }
    if (!s.rolling) {
        return;
    }
    s.rollAngle += s.rollStep;
    if (s.rollAngle >= TWO_PI - ROLL_END_SLACK) {
        PlayerTurn.z = TWO_PI - (s.rollAngle - s.rollStep);
        s.rolling = 0;
        s.rollAngle = 0.0f;
    } else if (s.rollAngle <= -TWO_PI + ROLL_END_SLACK) {
        PlayerTurn.z = -TWO_PI - (s.rollAngle - s.rollStep);
        s.rolling = 0;
        s.rollAngle = 0.0f;
    } else {
        PlayerTurn.z = s.rollStep;
    }
}

void Aim(Vec3 target)
{
    AutopilotState& s = Pilot.s;
    s.rollAllowed = 0;
    const Vec3 u = Vec3Normalize(Vec3Sub(PlayerPos, target));
    if (Vec3Dot(CameraForward, u) > COS_HALF_DEGREE) {
        s.phase = 1;
        s.approachStep = Vec3Scale(CameraForward, 0.5f);
        return;
    }
    PlayerTurn.x = Clamp(u.x - CameraForward.x);
    PlayerTurn.y = Clamp(u.y - CameraForward.y);
}

void Approach(Vec3 target)
{
    AutopilotState& s = Pilot.s;
    const float scale = Settings.scalefactor;
    const Vec3 old = PlayerPos;
    Vec3 trial = Vec3Sub(PlayerPos, Vec3Scale(s.approachStep, s.speed));
    s.rollAllowed = 1;
    DemoSweep(old, &trial);
    PlayerMove = Vec3Sub(trial, old);
    PlayerPos = Vec3Add(PlayerPos, PlayerMove);

    Vec3 stop = target;
    DemoSweep(PlayerPos, &stop);
    // For a sphere-like target about the squared distance to its centre less its squared radius.
    const float d = LengthSq(Vec3Sub(PlayerPos, target)) - LengthSq(Vec3Sub(stop, target));
    if (d <= ARRIVAL_BAND * scale) {
        PlayerPos = Vec3Sub(PlayerPos, PlayerMove);
        PlayerMove = MakeVec3(0, 0, 0);
        s.speed = 1.0f;
        const SceneObject* hit = Pilot.sweep.hitObject;
        if (d > CLOSE_BAND * scale && hit && std::strcmp(hit->name, "ep1") == 0) {
            s.arrivalTime = Seconds();
            s.side = GameRandom() & 1;
            s.phase = 2;
        }
    } else if (d <= NEAR_BAND * scale) {
        // Slow down once on entering the near band; no roll starts on that frame.
        if (s.farFlag) {
            s.farFlag = 0;
            s.rollAllowed = 0;
            s.approachStep = Vec3Scale(s.approachStep, 0.5f);
        }
    } else {
        s.farFlag = 1;
    }
    Roll();
}

void TurnAway(Vec3 target)
{
    AutopilotState& s = Pilot.s;
    s.rollAllowed = 0;
    const float dot = FacingTarget(target);
    const float sense = s.side == 1 ? -1.0f : 1.0f;
    if (dot >= TURN_AWAY_DOT) {
        PlayerTurn.x = sense * ONE_DEGREE;
    } else if (dot >= 0.0f) {
        PlayerTurn.x = sense * HALF_DEGREE;
    } else {
        PlayerTurn.x = -dot;
        s.phase = 3;
    }
}

void FlyPast(Vec3 target)
{
    AutopilotState& s = Pilot.s;
    if (Seconds() - s.arrivalTime > FLY_PAST_SECONDS) {
        s.phase = 0;
        Vec3 angles;
        angles.x = RandomAngle();
        angles.y = RandomAngle();
        angles.z = RandomAngle();
        SetStartAngles(angles);
        ResetPlayer();
        PlayerMove = MakeVec3(0, 0, 0);
        PlayerTurn = MakeVec3(0, 0, 0);
        Roll();
        return;
    }
    s.rollAllowed = 0;
    const Vec3 p = PlayerPos;
    Vec3 trial = Vec3Sub(p, Vec3Scale(CameraForward, s.speed));
    // Lift or drop the step by as much as it moved away from the centre: the flight hugs the
    // surface instead of leaving along the tangent.
    const float h = Vec3Length(Vec3Sub(trial, target)) - Vec3Length(Vec3Sub(p, target));
    trial = s.side == 1 ? Vec3Add(trial, Vec3Scale(CameraUp, h)) : Vec3Sub(trial, Vec3Scale(CameraUp, h));
    PlayerMove = Vec3Sub(trial, p);
    PlayerPos = trial;
    const float dot = Vec3Dot(CameraForward, Vec3Normalize(Vec3Sub(trial, target)));
    PlayerTurn.x = s.side == 1 ? -dot : dot;
}

} // namespace

AutopilotState* GetAutopilotState()
{
    return &Pilot.s;
}

void ResetAutopilot()
{
    Pilot = Autopilot{{0, 1.0f, 0, {0, 0, 0}, 0, 0, 0, 0.0f, 0.0f, 0, 0, 0}, {}};
}

int DemoSweep(Vec3 from, Vec3* to)
{
    Pilot.sweep = SweepRecord{};
    Pilot.sweep.start = Vec3Scale(from, -1.0f);
    Pilot.sweep.end = Vec3Scale(*to, -1.0f);
    const int hit = SweepScene(&Pilot.sweep);
    *to = Vec3Scale(hit ? Pilot.sweep.hitPoint : Pilot.sweep.end, -1.0f);
    return hit;
}

int DemoAutopilot()
{
    AutopilotState& s = Pilot.s;
    if (Seconds() - s.speedChangeTime > SPEED_CHANGE_SECONDS) {
        if (s.speed > 1.0f) {
            if ((GameRandom() & 0x3F00) != 0x3F00) {
                s.speed = 1.0f;
                s.speedChangeTime = Seconds();
            }
        } else if ((GameRandom() & 0x7F00) == 0x7F00) {
            s.speed = 5.0f;
            s.speedChangeTime = Seconds();
        }
    }
    const SceneObject* model = FindSceneObject("ep1");
    if (!model) {
        return 0;
    }
    const Vec3 target = Vec3Scale(model->modelCenter, -1.0f);
    if (s.phase != 1 && s.rolling) {
        Roll();
        return 1;
    }
    switch (s.phase) {
    case 0:
        Aim(target);
        break;
    case 1:
        Approach(target);
        break;
    case 2:
        TurnAway(target);
        break;
    default:
        FlyPast(target);
        break;
    }
    return 1;
}
