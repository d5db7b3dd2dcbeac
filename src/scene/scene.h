// Scene and world: scene objects, the shared intrusive lists, material registration and the
// static light operations the model readers call.
#pragma once

#include "math/math3d.h"
#include "render/render.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

struct Material;
struct LightRecord;

// ---- Intrusive lists ----------------------------------------------------------------------
// A node is any record whose first two fields are the pointers prev and next. A list header is
// a record of just those two: its prev is always null and its next is the first node, whose prev
// points back at the header, so unlinking never needs a special case.
struct ListNode {
    ListNode* prev;
    ListNode* next;
};

// On entry header->next holds one raw block of count * size bytes. The block is cut into count
// zeroed nodes, each pushed at the front, so the node at the block's start ends up last.
int ListCarvePool(ListNode* header, int count, int size);
void* ListPopFront(ListNode* header);            // null when empty
void ListPushFront(ListNode* header, void* node);
void ListInsertAfter(void* at, void* node);
void ListInsertBefore(void* at, void* node);
// Joins the node's neighbours; the node's own links are left as they were.
void ListUnlink(void* node);

// ---- Meshes -------------------------------------------------------------------------------
// The D3DVERTEX layout.
struct ObjVertex {
    float x, y, z;
    float nx, ny, nz;
    float tu, tv;
};
static_assert(sizeof(ObjVertex) == 32, "ObjVertex has the D3DVERTEX layout");

// The D3DLVERTEX layout; color is packed A8R8G8B8.
struct LitVertex {
    float x, y, z;
    uint32_t reserved;
    uint32_t color;
    uint32_t specular;
    float tu, tv;
};
static_assert(sizeof(LitVertex) == 32, "LitVertex has the D3DLVERTEX layout");
static_assert(__builtin_offsetof(LitVertex, color) == 16, "LitVertex colour at 16");

// Consecutive faces are also the index list of a triangle list.
struct ObjFace {
    uint16_t a, b, c;
};
static_assert(sizeof(ObjFace) == 6, "ObjFace is three packed indices");

constexpr int SCENE_NAME_SIZE = 32;

// One mesh. The head of a chain (linked through nextPart) is the model; the other parts carry
// OBJECT_ATTACHED. Every array has exactly vertexCount (or faceCount) elements and belongs to the
// object; face indices are below vertexCount.
struct SceneObject {
    SceneObject* prev;
    SceneObject* next;
    SceneObject* nextPart;
    char name[SCENE_NAME_SIZE];
    uint32_t flags;
    uint16_t sourceTag;        // OpenFlight feature ID; nothing reads it
    int16_t layer;             // draw order key and z bias
    Vec3 modelCenter;          // centre of the whole chain's box
    Vec3 center;               // centre of this part's box
    Matrix4 matrix;
    uint16_t vertexCount;
    ObjVertex* baseVertices;   // untransformed copy
    ObjVertex* vertices;       // working copy
    LitVertex* litVertices;    // statically lit, or null
    LitVertex* dynVertices;    // dynamically lit
    int32_t faceCount;         // wider than vertexCount: a 180-segment sphere has 129,600
    ObjFace* faces;
    Vec3* baseFaceNormals;
    Vec3* faceNormals;
    char materialName[SCENE_NAME_SIZE];
    int32_t materialIndex;     // -1 none; 0 in a template: look materialName up
    char textureName[SCENE_NAME_SIZE];
    int32_t texture;           // texture slot, -1 none
    int32_t texture2;
    float minRadiusSq;
    float radiusSq;
    float lodNearSq;
    float lodFarSq;
    float modelBox[6];         // min x, y, z, max x, y, z relative to modelCenter
    float box[6];              // the same relative to center
    float distanceSq;          // from the camera, refreshed by the drawer
};

// Object flags. The world commands accept these names; the same name table goes on with the
// light types.
constexpr uint32_t OBJECT_VISIBLE = 0x1;
constexpr uint32_t OBJECT_LITE = 0x2;
constexpr uint32_t OBJECT_DYNALITE = 0x4;
constexpr uint32_t OBJECT_COLLISION = 0x8;
constexpr uint32_t OBJECT_CLIPPED = 0x10;
constexpr uint32_t OBJECT_INDEXED = 0x20;
constexpr uint32_t OBJECT_LINESTRIP = 0x40;
constexpr uint32_t OBJECT_LINECLOSED = 0x80;
constexpr uint32_t OBJECT_TRIANGLEFAN = 0x100;
constexpr uint32_t OBJECT_TRIANGLELIST = 0x200;
constexpr uint32_t OBJECT_NOBACKFACE = 0x400;
constexpr uint32_t OBJECT_USESLOD = 0x800;
constexpr uint32_t OBJECT_ATTACHED = 0x1000;
constexpr uint32_t OBJECT_SKIPDRAWING = 0x2000;
constexpr uint32_t OBJECT_BSPROOT = 0x4000;
constexpr uint32_t OBJECT_RADIUSCOLLISION = 0x8000;
constexpr uint32_t OBJECT_USEMATRIX = 0x10000;
constexpr uint32_t OBJECT_REFLECTIVE = 0x20000;
constexpr uint32_t OBJECT_NOFILTER = 0x40000;
constexpr uint32_t OBJECT_REVERSENORMALS = 0x80000;
constexpr uint32_t OBJECT_NOTESSELATION = 0x100000;

struct FlagName {
    const char* name;
    uint32_t value;
};
// The object flags in bit order, then the light types (LIGHT_POINT and its siblings, whose
// values the render core's light records define); ends with a null name.
extern const FlagName SceneFlagNames[];
// The entries of SceneFlagNames that are object flags.
constexpr int OBJECT_FLAG_NAME_COUNT = 21;

// ---- Mesh utilities -----------------------------------------------------------------------
// All bounds come from the working vertices; sums and products are formed in double precision.

// center, box, minRadiusSq and radiusSq of one part. 1.
int ComputeObjectBounds(SceneObject* object);
// The same over every vertex of every part of the chain; only the out pointers given (any may
// be null) are written. 0 for a null head.
int ComputeModelBounds(const SceneObject* head, Vec3* center, float* box, float* minRadiusSq,
                       float* radiusSq);
// Grows the head's modelCenter and modelBox by a part just linked directly behind the head:
// the same result as ComputeModelBounds over the chain, but when the part before it was attached
// the same way, only the new part's vertices are visited. 0 when either is null.
int GrowModelBounds(SceneObject* head, const SceneObject* part);
// Copies the head's modelCenter into every part. 0 for a null head.
int ShareModelCenter(SceneObject* head);
// Unit face normals into faceNormals and baseFaceNormals (degenerate faces get zero). 1.
int ComputeFaceNormals(SceneObject* object);
// Face normals, then every vertex normal as the normalised average over the faces that use the
// vertex; the working vertices are copied to baseVertices. 1 (0 when memory runs out).
int ComputeNormals(SceneObject* object);
// Negates every normal, swaps the second and third index of every face, toggles
// OBJECT_REVERSENORMALS. Twice restores the object exactly. 0 for null.
int ReverseObjectNormals(SceneObject* object);
int ReverseModelNormals(SceneObject* head);

// ---- Object transforms --------------------------------------------------------------------
// Rotates every part of the model by angles after the rotations its matrix holds (about the
// world origin), moves its modelCenter by offset and rebuilds the working vertices and face
// normals from the untransformed copy. 0 for a null object.
int SpinObject(SceneObject* object, Vec3 offset, Vec3 angles);
// The same, but writes the result into the untransformed vertices and face normals themselves;
// the position comes from modelCenter. Used by placeonsphere.
int PlaceObject(SceneObject* object, Vec3 offset, Vec3 angles);

// ---- Scene objects ------------------------------------------------------------------------
constexpr int SCENE_POOL_SIZE = 4096;

// The world loader carves the pool once per world and frees it at the end. FreeObjectPool
// destroys every object still in the scene list first. CreateObjectPool returns 0 when the
// block cannot be had (or a pool exists already).
int CreateObjectPool();
void FreeObjectPool();

// Adds a mesh from a filled template, the one road for loaders and generators. Returns the model
// the object now belongs to (the parent when given, else the new object) or null. On success the
// template's arrays belong to the object; on null they stay with the caller. With a parent and an
// empty pool the parent comes back and nothing was made.
SceneObject* CreateSceneObject(SceneObject* parent, SceneObject* object);
SceneObject* NewSceneObject();
int CopySceneObject(SceneObject* dst, const SceneObject* src);
// *to = *from, in 16-byte moves: the compiler makes a copy this long a string instruction, whose
// start-up outweighs the copy where a load makes thousands of records. Unrolled whole, since it
// would turn the loop back into that instruction.
inline void CopyObjectRecord(SceneObject* to, const SceneObject* from)
{
    char* out = reinterpret_cast<char*>(to);
    const char* in = reinterpret_cast<const char*>(from);
    constexpr size_t WHOLE = sizeof(SceneObject) / 16 * 16;
#pragma GCC unroll 64
    for (size_t i = 0; i < WHOLE; i += 16) {
        std::memcpy(out + i, in + i, 16);
    }
    std::memcpy(out + WHOLE, in + WHOLE, sizeof(SceneObject) - WHOLE);
}
int AttachPart(SceneObject* head, SceneObject* part);
int DestroySceneObject(SceneObject* object);
// How many records have gone back to the pool (pools freed included): a record still in use
// is the object it was while this stays the same.
uint32_t SceneObjectDestroyCount();
// First model in scene order (newest first) with that name; attached parts are never found.
SceneObject* FindSceneObject(const char* name);
// Stores the first object of the scene list and returns the live count; -1 for a null pointer.
int GetSceneObjects(SceneObject** first);
int ApplyTextureScale(SceneObject* object);

// ---- Materials and static lights ----------------------------------------------------------
// Registers a filled material with the render core and loads its texture (and alpha map); the
// table record is written back, so the caller learns index and textureSlot. 0 when the material
// could not be made or its texture or alpha map failed (it stays registered then).
int RegisterMaterial(Material* material);

// 0 when the static light list is full.
int AddStaticLight(const LightRecord* light);
// colour is 0x00RRGGBB.
int SetAmbientLight(uint32_t colour);

// ---- World script -------------------------------------------------------------------------
// One argument of a script statement: its trimmed text (for a quoted one the text inside the
// quotes) and its integer and floating-point readings (0 for quoted text and words).
struct WorldArg {
    char text[SCENE_NAME_SIZE];
    int32_t intValue;
    float floatValue;
};

constexpr int MAX_WORLD_ARGS = 10;

// A handler gets the number of arguments written and an array of MAX_WORLD_ARGS records, those
// not written cleared; the script runner ignores its result.
typedef int (*WorldCommandHandler)(int count, WorldArg* args);

struct WorldCommand {
    char name[SCENE_NAME_SIZE];
    WorldCommandHandler handler;
};

// The commands of the scene itself, ending with a row whose handler is null. The layers above
// add theirs: the game's WorldCommands holds these, the model readers' and the player's.
// (Spelt "struct WorldCommand" below: kelvo-tool has a function of that name.)
extern const struct WorldCommand SceneCommands[];

// Builds the scene from "levelone.wor" with the commands of the table: object, draw node and
// dynamic light pools, the script, then static lighting. 1, or 0 with nothing left loaded.
int LoadWorldWith(const struct WorldCommand* table);
// Releases everything a load made; harmless when nothing is loaded.
void FreeWorld();
// Runs one script file of the data directory with the commands of the table: 0 when it cannot
// be opened, else 1.
int RunWorldScriptWith(const char* fileName, const struct WorldCommand* table);
// Removes white space from both ends in place; returns the length left.
int TrimSpaces(char* text);

// The switches of the commands staticlights and dynamiclights; both on when a load starts.
int StaticLightingEnabled();
int DynamicLightingEnabled();
void SetStaticLightingEnabled(int on);
void SetDynamicLightingEnabled(int on);

// Milliseconds spent by the last LoadWorld: the whole script, the model files it loaded (with
// their textures), the textures of generated geometry, and static lighting.
struct WorldLoadTimes {
    double scriptMs;
    double modelMs;
    double textureMs;
    double staticLightingMs;
};
const WorldLoadTimes* GetWorldLoadTimes();
// Adds the time a model file took to the running load's figures.
void AddModelLoadTime(double ms);

// What in the script of the last LoadWorld went wrong, for the world's author: each problem
// with its line, the statement and the reason, in script order. Statements that failed only
// because an earlier one did not make the model they name are counted with that one.
constexpr int WORLD_FAILURES_KEPT = 32;
struct WorldFailure {
    int line;
    int dependents;      // later statements that failed for want of what this one should have made
    char statement[96];  // as written, cut to fit
    char reason[256];
};
struct WorldFailures {
    int statements;      // statements that named a command
    int count;           // every problem: the three kinds below
    int failed;          // statements whose command failed (dependents among them)
    int dependent;
    int unused;          // text that was not run: no statement, no such command, a line's cut rest
    int warnings;        // statements that succeeded without all they should have made
    int kept;            // entries in failure
    WorldFailure failure[WORLD_FAILURES_KEPT];
    // Why the load as a whole failed ("" when it did not), and the line when it has one.
    char loadFailure[320];
    int loadFailureLine;
};
const WorldFailures* GetWorldFailures();
// The report as lines "PREFIXPATH:LINE: statement: reason", PATH being the world script's path.
void PrintWorldFailures(std::FILE* out, const char* prefix);
// Why the last LoadWorld failed as one line "PATH[:LINE]: reason"; 0 when it did not fail.
int FormatWorldLoadFailure(char* out, size_t size);

// The value of a name of SceneFlagNames (object flag or light type); 0 when it is not there.
uint32_t FindFlagName(const char* name);

// ---- Lights and lightning -----------------------------------------------------------------
struct DynamicLight;
typedef int (*LightCallback)(DynamicLight* light);

// A light of the dynamic table: the light record and what runs before each dynamic pass.
struct DynamicLight {
    LightRecord record;
    LightCallback callback;
};
constexpr int MAX_DYNAMIC_LIGHTS = 16;

int InitLightTable();
void FreeLightTable();
// Appends a copy; 0 when MAX_DYNAMIC_LIGHTS exist (or there is no table).
int AddDynamicLight(const LightRecord* light, LightCallback callback);
// The first light of that name (case-sensitive) gets the callback; 0 when there is none.
int SetLightCallback(const char* name, LightCallback callback);
// Calls every light's callback in table order; 1.
int RunLightCallbacks();
// Stores the table's first light and returns the count.
int GetDynamicLights(DynamicLight** first);
// Flashes the light at random places in the sky, one step per dynamic pass; 1.
int LightningCallback(DynamicLight* light);

// Lights the parts of every OBJECT_LITE model of the scene list (walked by next from first)
// into litVertices with the given lights (those with bit 0 of lightFlags) and the ambient
// colour 0xAARRGGBB. 1.
int StaticLighting(SceneObject* first, int lightCount, const LightRecord* lights, uint32_t ambient);
// Lights the OBJECT_LITE parts of a draw list into dynVertices, starting from their static
// colours, and sets OBJECT_DYNALITE on those a light reached. 1.
int DynamicLighting(const ListNode* drawList);

// ---- Generated geometry -------------------------------------------------------------------
// Centres, radii and sizes are in script units (scaled by scalefactor inside). Each returns the
// object (or 1) on success and null (or 0) on failure; records taken before a failure stay in
// the scene as far as they were filled.
SceneObject* CreateSphere(const char* name, const char* textureName, int segments, Vec3 center,
                          float radius, uint32_t colour);
SceneObject* CreateHeightSphere(const char* name, const char* textureName, int segments, Vec3 center,
                                float radius, float heightScale, uint32_t colour);
// Fills an empty object with a sphere of segments rows (2 to 180) and twice as many columns.
int BuildSphereMesh(const char* name, int segments, Vec3 center, float radius, uint32_t colour,
                    SceneObject* object);
// Displaces a sphere just built by the 8-bit map "<textureName>_height.bmp".
int ApplyHeightMap(SceneObject* object, const char* textureName, int segments, float radius,
                   float heightScale);
// Six inward faces "<baseName>s", "e", "n", "w", "u", "d" of a cube of half size halfSize, one
// model named baseName.
int CreateBackdrop(const char* baseName, float halfSize);

// ---- Collision sweep ----------------------------------------------------------------------
// Filled by the caller up to end; the rest is written on a hit.
struct SweepRecord {
    SceneObject* ignore;   // skipped by SweepScene, or null
    Vec3 start;
    Vec3 end;
    SceneObject* hitObject;
    int32_t hitFace;
    Vec3 hitPoint;         // just in front of the surface
    Vec3 hitNormal;
    float facing;          // face normal . unit direction (negative)
};

// Whether the segment passes from the front to the back of a face of the object (the first
// such face in index order wins). 1 and the hit fields, or 0.
int SweepObject(SceneObject* object, SweepRecord* record);
// The same over every OBJECT_COLLISION object of the scene list; the first object hit wins.
int SweepScene(SweepRecord* record);
// Positions in the negated form of PlayerPos. On a hit, 1 and *newPos is the stopping point.
int SweepCamera(Vec3 oldPos, Vec3* newPos);

// ---- Scene drawing ------------------------------------------------------------------------
struct DrawNode {
    DrawNode* prev;
    DrawNode* next;
    SceneObject* object;
    float distanceSq;
    int16_t layer;
};
constexpr int DRAW_POOL_SIZE = 4096;

// Where a frame is drawn from: the view matrix's translation and its viewing direction.
struct SceneCamera {
    Vec3 offset;   // minus the eye's position: a world point p lies at p + offset from the eye
    Vec3 forward;  // the view matrix's third column
};

int InitDrawList();
void FreeDrawList();
// Collects, sorts, lights and draws the scene as the camera sees it; 1, or 0 when lighting or a
// draw call failed.
int DrawSceneFrom(const SceneCamera* camera);
// Puts a filled node into the frame's draw list, sorted when bperframebsp is on.
void InsertDrawNode(DrawNode* node);
// The frame's draw list: its header (whose next is the first node).
const ListNode* GetDrawList();
