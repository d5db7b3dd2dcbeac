// What the files of the game subsystem share among themselves.
#pragma once

#include "game/game.h"

// The hooks SetGameHooks stored (each may be null).
const GameHooks& CurrentGameHooks();

// The runtime's random numbers in the range the game's probabilities and angles are made for,
// 0 to 32767 (glibc's rand reaches 2^31 - 1).
int GameRandom();
// A random angle from 0 to 2 pi.
float RandomAngle();

// Game start puts the frame-rate toggle back to off, so that the settings file's bshowinfo and
// the first Num Lock press after a start always meet the same way.
void ResetFrameRateToggle();
