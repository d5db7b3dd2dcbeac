// What the files of the game subsystem share among themselves.
#pragma once

#include "game/game.h"

// The hooks SetGameHooks stored (each may be null).
const GameHooks& CurrentGameHooks();
