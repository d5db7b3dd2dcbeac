// The whole world script language: the scene's commands with those of the layers above it, the
// model readers' and the player's start pose.
#include "game/game.h"

#include "models/models.h"
#include "scene/scene.h"

#include <initializer_list>

namespace {

Vec3 ArgVec3(const WorldArg* args)
{
    return MakeVec3(args[0].floatValue, args[1].floatValue, args[2].floatValue);
}

int RotatePlayerCommand(int, WorldArg* args)
{
    SetStartAngles(ArgVec3(args));
    return 1;
}

int MovePlayerCommand(int, WorldArg* args)
{
    SetStartPos(ArgVec3(args));
    return 1;
}

int ResetPlayerCommand(int, WorldArg*)
{
    ResetPlayer();
    return 1;
}

const WorldCommand PlayerCommands[] = {
    {"rotateplayer", RotatePlayerCommand},
    {"moveplayer", MovePlayerCommand},
    {"resetplayer", ResetPlayerCommand},
    {"", nullptr},
};

// Room for every command and the closing row.
constexpr int MAX_WORLD_COMMANDS = 32;

struct CommandTable {
    WorldCommand rows[MAX_WORLD_COMMANDS];
};

CommandTable JoinCommandTables()
{
    CommandTable joined = {};
    int count = 0;
    for (const WorldCommand* table : {SceneCommands, ModelCommands, PlayerCommands}) {
        for (const WorldCommand* row = table; row->handler && count < MAX_WORLD_COMMANDS - 1; row++) {
            joined.rows[count++] = *row;
        }
    }
    return joined;
}

} // namespace

const WorldCommand* WorldCommands()
{
    static const CommandTable table = JoinCommandTables();
    return table.rows;
}

int LoadWorld() { return LoadWorldWith(WorldCommands()); }

int RunWorldScript(const char* fileName) { return RunWorldScriptWith(fileName, WorldCommands()); }
