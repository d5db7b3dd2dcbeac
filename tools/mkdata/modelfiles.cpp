// Writers of the model formats the engine reads: 3DS, Wavefront OBJ with MTL, OpenFlight.
#include "mkdata.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <initializer_list>

namespace {

// ---- 3DS: little-endian chunks, each length counting its own six-byte header ----------------
struct Chunks {
    // Everything is appended here from the file's first byte. Begin hands out offsets into it, not
    // pointers, so they stay good when the buffer grows and moves.
    ByteWriter w;

    // Writes the id and a zero length, and returns where the chunk starts. The length is unknown
    // until the contents are written, so each Begin needs a matching End with the returned offset;
    // chunks written in between become its children.
    size_t Begin(uint32_t id)
    {
        size_t at = w.Size();
        w.U16LE(id);
        w.U32LE(0);
        return at;
    }
    // The length field follows the two-byte id, hence at + 2. Everything appended since Begin is
    // counted, so inner chunks must be ended before outer ones and nothing belonging to the chunk
    // may be written after this.
    void End(size_t at) { w.PatchU32LE(at + 2, uint32_t(w.Size() - at)); }
    void Name(const std::string& text)
    {
        w.Text(text);
        w.U8(0);
    }
    // A colour chunk nested in a holder whose id says which colour it is. The inner chunk takes 6
    // + 3 = 9 bytes, the holder 6 + 9 = 15.
    void ColourBytes(uint32_t id, Rgb c)
    {
        size_t holder = Begin(id);
        size_t colour = Begin(0x0011);
        w.U8(c.r);
        w.U8(c.g);
        w.U8(c.b);
        End(colour);
        End(holder);
    }
    // Unlike ColourBytes this writes no holder: the caller opens the enclosing chunk, or places
    // the colour directly inside a light. Floats can also carry values above 1.
    void ColourFloats(float r, float g, float b)
    {
        size_t colour = Begin(0x0010);
        w.F32LE(r);
        w.F32LE(g);
        w.F32LE(b);
        End(colour);
    }
    void Percentage(uint32_t id, int percent)
    {
        size_t holder = Begin(id);
        size_t value = Begin(0x0030);
        w.U16LE(uint32_t(percent));
        End(value);
        End(holder);
    }
    void Point(Vec p)
    {
        w.F32LE(float(p.x));
        w.F32LE(float(p.y));
        w.F32LE(float(p.z));
    }
};

// Writes one material entry. Meshes refer to a material by its name, so the name written here has
// to be the same string that Write3dsMesh puts in its face groups, and distinct for each material.
void Write3dsMaterial(Chunks& c, const ModelMaterial& m)
{
    size_t entry = c.Begin(0xAFFF);
    size_t name = c.Begin(0xA000);
    c.Name(m.name);
    c.End(name);
    c.ColourBytes(0xA010, m.ambient);
    // A byte cannot express a colour above full intensity, so a changed brightness switches to
    // floats: 200 at brightness 1.5 becomes 200 / 255 * 1.5 = 1.18. At exactly 1 the plain byte
    // form is enough.
    if (m.brightness != 1) {
        size_t holder = c.Begin(0xA020);
        c.ColourFloats(m.diffuse.r / 255.0f * m.brightness, m.diffuse.g / 255.0f * m.brightness,
                       m.diffuse.b / 255.0f * m.brightness);
        c.End(holder);
    } else {
        c.ColourBytes(0xA020, m.diffuse);
    }
    c.ColourBytes(0xA030, m.specular);
    c.Percentage(0xA040, 30); // shininess
    c.Percentage(0xA084, m.selfIllumination);
    // Without a texture the whole map chunk is left out, instead of being written with an empty
    // file name.
    if (!m.texture.empty()) {
        size_t map = c.Begin(0xA200);
        size_t strength = c.Begin(0x0030);
        c.w.U16LE(100);
        c.End(strength);
        size_t file = c.Begin(0xA300);
        c.Name(m.texture);
        c.End(file);
        c.End(map);
    }
    c.End(entry);
}

// Writes one named object holding a triangle mesh. Positions and texture coordinates are separate
// lists in the same order, and a face's corner index selects from both, so a vertex needing two
// different coordinates has to be in the mesh twice.
void Write3dsMesh(Chunks& c, const Mesh& mesh, const std::vector<ModelMaterial>& materials)
{
    // Vertex and face counts, corner indices and the face numbers in the material groups are all
    // 16-bit fields; a larger mesh would have its numbers cut and must be split beforehand.
    assert(mesh.vertices.size() <= 65535 && mesh.polygons.size() <= 65535);
    size_t object = c.Begin(0x4000);
    c.Name(mesh.name);
    size_t trimesh = c.Begin(0x4100);
    size_t points = c.Begin(0x4110);
    c.w.U16LE(uint32_t(mesh.vertices.size()));
    for (const MeshVertex& v : mesh.vertices) {
        c.Point(v.p);
    }
    c.End(points);
    size_t uvs = c.Begin(0x4140);
    c.w.U16LE(uint32_t(mesh.vertices.size()));
    for (const MeshVertex& v : mesh.vertices) {
        c.w.F32LE(float(v.u));
        c.w.F32LE(float(v.v));
    }
    c.End(uvs);
    size_t faces = c.Begin(0x4120);
    c.w.U16LE(uint32_t(mesh.polygons.size()));
    for (const Polygon& p : mesh.polygons) {
        assert(p.corners.size() == 3 && "3DS meshes hold triangles");
        for (int i : p.corners) {
            c.w.U16LE(uint32_t(i));
        }
        c.w.U16LE(7); // all three edges visible
    }
    // Material groups are children of the face chunk, which is why that chunk is still open. Each
    // lists the numbers of the faces using one material: with materials 0, 1, 0 on three faces,
    // the first group holds 0 and 2, the second 1. A face whose index matches no material ends up
    // in no group.
    for (size_t m = 0; m < materials.size(); ++m) {
        std::vector<uint32_t> group;
        for (size_t f = 0; f < mesh.polygons.size(); ++f) {
            if (mesh.polygons[f].material == int(m)) {
                group.push_back(uint32_t(f));
            }
        }
        if (group.empty()) {
            continue;
        }
        size_t chunk = c.Begin(0x4130);
        c.Name(materials[m].name);
        c.w.U16LE(uint32_t(group.size()));
        for (uint32_t f : group) {
            c.w.U16LE(f);
        }
        c.End(chunk);
    }
    c.End(faces);
    c.End(trimesh);
    c.End(object);
}

// A light is an object like a mesh, with a light chunk in place of the triangle mesh. Target and
// cone angles are written just for a spot, and a range of 0 leaves the range chunk out.
void Write3dsLight(Chunks& c, const ModelLight& light)
{
    size_t object = c.Begin(0x4000);
    c.Name(light.name);
    size_t chunk = c.Begin(0x4600);
    c.Point(light.position);
    c.ColourFloats(light.red, light.green, light.blue);
    if (light.spot) {
        size_t spot = c.Begin(0x4610);
        c.Point(light.target);
        c.w.F32LE(light.hotspot);
        c.w.F32LE(light.falloff);
        c.End(spot);
    }
    if (light.range > 0) {
        size_t range = c.Begin(0x465A);
        c.w.F32LE(light.range);
        c.End(range);
    }
    c.End(chunk);
    c.End(object);
}

// ---- OBJ and MTL ----------------------------------------------------------------------------
void Numbers(std::string& out, const char* key, std::initializer_list<double> values, int decimals)
{
    char text[48];
    out += key;
    for (double v : values) {
        std::snprintf(text, sizeof text, " %.*f", decimals, v);
        out += text;
    }
    out += "\n";
}

// MTL colours run from 0 to 1, so a byte of 51 is written as 0.2000.
std::string ColourLine(const char* key, Rgb c)
{
    std::string out;
    Numbers(out, key, {c.r / 255.0, c.g / 255.0, c.b / 255.0}, 4);
    return out;
}

// ---- OpenFlight: big-endian records, each length counting its four-byte header --------------
constexpr uint32_t FLT_HEADER = 1;
constexpr uint32_t FLT_GROUP = 2;
constexpr uint32_t FLT_OBJECT = 4;
constexpr uint32_t FLT_FACE = 5;
// Push and pop bracket the children of the record just before them. The hierarchy exists only
// through this nesting, so each push needs its pop.
constexpr uint32_t FLT_PUSH = 10;
constexpr uint32_t FLT_POP = 11;
constexpr uint32_t FLT_COLOUR_PALETTE = 32;
constexpr uint32_t FLT_TEXTURE_PALETTE = 64;
constexpr uint32_t FLT_VERTEX_PALETTE = 67;
constexpr uint32_t FLT_VERTEX_NORMAL = 69;
constexpr uint32_t FLT_VERTEX_NORMAL_UV = 70;
constexpr uint32_t FLT_VERTEX_LIST = 72;
constexpr uint32_t FLT_LOD = 73;
constexpr int32_t FLT_REVISION = 1570; // 15.7: colour indices in the face record's long field

struct Records {
    ByteWriter w;

    // Writes the opcode and a zero length and returns the record's start for End. Records do not
    // nest by length as 3DS chunks do: each is ended before its children are written.
    size_t Begin(uint32_t opcode)
    {
        size_t at = w.Size();
        w.U16BE(opcode);
        w.U16BE(0);
        return at;
    }
    // The caller states the length the format prescribes, and the assert compares it with what was
    // written, so a field added, dropped or of the wrong width shows up at once. The stated length
    // is what goes into the file.
    void End(size_t at, size_t length)
    {
        assert(w.Size() - at == length && "record laid out with the wrong length");
        w.PatchU16BE(at + 2, uint32_t(length));
    }
    // A record without a body: its length of 4 is just the header, so there is nothing to patch.
    void Control(uint32_t opcode)
    {
        w.U16BE(opcode);
        w.U16BE(4);
    }
};

// Sums the cross products of successive corner positions, closing the loop with the modulo. The
// sum is twice the polygon's area along its normal wherever the origin lies, so it also suits
// polygons with more than three corners. Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1):
// counter-clockwise order points the normal at the viewer.
Vec PolygonNormal(const Mesh& mesh, const Polygon& p)
{
    Vec n{};
    for (size_t i = 0; i < p.corners.size(); ++i) {
        Vec a = mesh.vertices[size_t(p.corners[i])].p;
        Vec b = mesh.vertices[size_t(p.corners[(i + 1) % p.corners.size()])].p;
        n = n + Cross(a, b);
    }
    return Normalize(n);
}

// Writes an object, then its faces as children, each with a vertex list as its own child. The
// offsets are indexed by polygon and then corner, and come from the palette EncodeFlt has already
// written, so both must go through the polygons in the same order.
void WriteFltObject(Records& r, const FltObject& object, const std::vector<std::vector<uint32_t>>& offsets)
{
    size_t at = r.Begin(FLT_OBJECT);
    r.w.FixedText(object.name, 8);
    r.w.U32BE(0); // flags: drawn, colliding
    r.w.U16BE(0); // relative priority
    r.w.U16BE(0); // transparency
    r.w.Zeros(8);
    r.End(at, 28);
    r.Control(FLT_PUSH);
    for (size_t f = 0; f < object.mesh.polygons.size(); ++f) {
        const Polygon& p = object.mesh.polygons[f];
        size_t face = r.Begin(FLT_FACE);
        r.w.FixedText("f" + std::to_string(f), 8);
        r.w.U32BE(0);                    // infrared colour
        r.w.U16BE(0);                    // relative priority
        r.w.U8(0);                       // solid, back faces culled
        r.w.U8(0);                       // no textured white
        r.w.U16BE(0xFFFF);               // colour name index, unused at this revision
        r.w.U16BE(0xFFFF);               // alternate colour name index
        r.w.U8(0);
        r.w.U8(0);                       // no billboard
        r.w.U16BE(0xFFFF);               // no detail texture
        // Pattern 0 is the single entry of the texture palette. The choice must agree with the
        // vertex records, which carry texture coordinates under the same flag.
        r.w.U16BE(p.textured ? 0 : 0xFFFF); // texture pattern
        r.w.U16BE(0xFFFF);               // no material
        r.w.U16BE(0);                    // surface material code
        r.w.U16BE(uint32_t(f + 1));      // feature ID
        r.w.U32BE(0xFFFFFFFF);           // infrared material
        r.w.U16BE(p.transparency);
        r.w.U8(0);                       // level-of-detail generation control
        r.w.U8(0);                       // line style
        r.w.U32BE(0);                    // flags
        r.w.U8(2);                       // face colour, lit
        r.w.Zeros(7);
        r.w.U32BE(0);                    // packed primary colour (not used: indexed colour)
        r.w.U32BE(0);
        r.w.U16BE(0xFFFF);               // no texture mapping
        r.w.U16BE(0);
        // The palette index sits above seven bits of intensity: material 3 becomes 3 * 128 + 127 =
        // 511. The last index, 1023, gives 131071, which needs more than 16 bits.
        r.w.U32BE(uint32_t(p.material) * 128 + 127); // primary colour: full intensity
        r.w.U32BE(0xFFFFFFFF);           // no alternate colour
        r.w.U16BE(0);
        r.w.U16BE(0xFFFF);               // no shader
        r.End(face, 80);
        r.Control(FLT_PUSH);
        size_t list = r.Begin(FLT_VERTEX_LIST);
        for (uint32_t offset : offsets[f]) {
            r.w.U32BE(offset);
        }
        r.End(list, 4 + 4 * offsets[f].size());
        r.Control(FLT_POP);
    }
    r.Control(FLT_POP);
}

} // namespace

// Nests everything in one main chunk: version, then the editor chunk with materials, meshes and
// lights. Meshes must hold triangles only, and their material indices refer to the model's list.
Bytes Encode3ds(const Model3ds& model)
{
    Chunks c;
    size_t main = c.Begin(0x4D4D);
    size_t version = c.Begin(0x0002);
    c.w.U32LE(3);
    c.End(version);
    size_t editor = c.Begin(0x3D3D);
    size_t meshVersion = c.Begin(0x3D3E);
    c.w.U32LE(3);
    c.End(meshVersion);
    // Main header 6, version chunk 6 + 4, editor header 6 and mesh version header 6 add up to 28.
    // Inserting anything ahead of this point shifts the value.
    assert(c.w.bytes[28] == 3 && "the mesh version sits where readers look for it");
    for (const ModelMaterial& m : model.materials) {
        Write3dsMaterial(c, m);
    }
    size_t scale = c.Begin(0x0100);
    c.w.F32LE(1.0f);
    c.End(scale);
    if (model.hasAmbient) {
        size_t ambient = c.Begin(0x2100);
        c.ColourFloats(model.ambient[0], model.ambient[1], model.ambient[2]);
        c.End(ambient);
    }
    for (const Mesh& mesh : model.meshes) {
        Write3dsMesh(c, mesh, model.materials);
    }
    for (const ModelLight& light : model.lights) {
        Write3dsLight(c, light);
    }
    c.End(editor);
    c.End(main);
    return c.w.bytes;
}

// Material indices must be valid for the list, as they are used unchecked to look up the name.
std::string EncodeObj(const std::vector<Mesh>& meshes, const std::vector<ModelMaterial>& materials,
                      const std::string& mtlName)
{
    std::string out = "# kelvo-mkdata\nmtllib " + mtlName + "\n";
    // OBJ counts vertices from 1 and through the whole file, not per group. After a first mesh of
    // 4 vertices base is 5, so corner 0 of the second is written "5/5". One number serves both
    // lists because each vertex writes one v and one vt.
    int base = 1;
    for (const Mesh& mesh : meshes) {
        out += "g " + mesh.name + "\n";
        for (const MeshVertex& v : mesh.vertices) {
            Numbers(out, "v", {v.p.x, v.p.y, v.p.z}, 3);
        }
        for (const MeshVertex& v : mesh.vertices) {
            Numbers(out, "vt", {v.u, v.v}, 5);
        }
        // Starting at -1 makes the first polygon of each mesh name its material; after that a
        // usemtl line appears only when the material changes.
        int current = -1;
        for (const Polygon& p : mesh.polygons) {
            if (p.material != current) {
                current = p.material;
                out += "usemtl " + materials[size_t(current)].name + "\n";
            }
            out += "f";
            for (int i : p.corners) {
                out += " " + std::to_string(base + i) + "/" + std::to_string(base + i);
            }
            out += "\n";
        }
        base += int(mesh.vertices.size());
    }
    return out;
}

// Only colours and texture are taken from the material; brightness and selfIllumination have no
// line here.
std::string EncodeMtl(const std::vector<ModelMaterial>& materials)
{
    std::string out = "# kelvo-mkdata\n";
    for (const ModelMaterial& m : materials) {
        out += "newmtl " + m.name + "\n";
        out += ColourLine("Ka", m.ambient);
        out += ColourLine("Kd", m.diffuse);
        out += ColourLine("Ks", m.specular);
        out += "Ns 20\nillum 2\n";
        if (!m.texture.empty()) {
            out += "map_Kd " + m.texture + "\n";
        }
    }
    return out;
}

// Writes the header and palettes, then the tree of group, levels of detail, objects and faces. The
// vertex palette has to come before the tree, because faces refer to vertices by byte offset and
// these are known only once the vertices are written.
Bytes EncodeFlt(const FltModel& model)
{
    Records r;
    size_t header = r.Begin(FLT_HEADER);
    r.w.FixedText("db", 8);
    r.w.U32BE(uint32_t(FLT_REVISION));
    r.w.U32BE(1);    // edit revision
    r.w.Zeros(32);   // date and time
    r.w.Zeros(8);    // next group, LOD, object and face IDs
    r.w.U16BE(1);    // unit multiplier
    r.w.U8(0);       // metres
    r.w.U8(0);
    r.w.U32BE(0);    // flags
    r.w.Zeros(24);
    r.w.U32BE(0);    // flat earth projection
    r.w.Zeros(28);
    r.w.U16BE(0);    // next DOF ID
    r.w.U16BE(1);    // vertices stored as doubles
    r.w.U32BE(100);  // OpenFlight database
    // The header is the first record, so the buffer's size equals the record's size so far: 132
    // bytes are written here and 192 zeros complete the 324.
    r.w.Zeros(324 - r.w.Size());
    r.End(header, 324);

    size_t colours = r.Begin(FLT_COLOUR_PALETTE);
    r.w.Zeros(128);
    for (int i = 0; i < 1024; ++i) {
        // The record has a fixed size of 1024 entries, so unused ones are filled with white;
        // colours past that count are not written.
        Rgb c = i < int(model.colours.size()) ? model.colours[size_t(i)] : Rgb{255, 255, 255};
        r.w.U8(255); // alpha, blue, green, red
        r.w.U8(c.b);
        r.w.U8(c.g);
        r.w.U8(c.r);
    }
    r.End(colours, 4228);

    size_t texture = r.Begin(FLT_TEXTURE_PALETTE);
    r.w.FixedText(model.texture, 200);
    r.w.U32BE(0); // pattern index
    r.w.U32BE(0);
    r.w.U32BE(0);
    r.End(texture, 216);

    // Every polygon corner gets its own vertex record: corners of neighbouring polygons
    // differ in normal and often in texture coordinates.
    size_t palette = r.Begin(FLT_VERTEX_PALETTE);
    r.w.U32BE(0); // the palette's whole length, vertex records included: patched below
    // The record's own length covers only its 8 bytes. The vertices follow as records of their
    // own, and the second length field is what spans them all.
    r.End(palette, 8);
    std::vector<std::vector<std::vector<std::vector<uint32_t>>>> offsets; // lod, object, face, corner
    for (const FltLod& lod : model.lods) {
        offsets.emplace_back();
        for (const FltObject& object : lod.objects) {
            offsets.back().emplace_back();
            for (const Polygon& p : object.mesh.polygons) {
                offsets.back().back().emplace_back();
                // One normal for all corners gives the polygon flat shading.
                Vec n = PolygonNormal(object.mesh, p);
                for (int i : p.corners) {
                    const MeshVertex& v = object.mesh.vertices[size_t(i)];
                    // Offsets count from the start of the palette record, so the first vertex is
                    // at 8. A textured triangle there has its corners at 8, 72 and 136, and the
                    // next polygon starts at 200.
                    offsets.back().back().back().push_back(uint32_t(r.w.Size() - palette));
                    size_t vertex = r.Begin(p.textured ? FLT_VERTEX_NORMAL_UV : FLT_VERTEX_NORMAL);
                    r.w.U16BE(0);      // colour name index
                    r.w.U16BE(0x2000); // no vertex colour: the face colour applies
                    r.w.F64BE(v.p.x);
                    r.w.F64BE(v.p.y);
                    r.w.F64BE(v.p.z);
                    r.w.F32BE(float(n.x));
                    r.w.F32BE(float(n.y));
                    r.w.F32BE(float(n.z));
                    if (p.textured) {
                        r.w.F32BE(float(v.u));
                        r.w.F32BE(float(v.v));
                    }
                    r.w.U32BE(0); // packed colour
                    r.w.U32BE(0); // vertex colour index
                    r.w.U32BE(0);
                    r.End(vertex, p.textured ? 64 : 56);
                }
            }
        }
    }
    // Has to run after the last vertex and before the tree begins, as it counts everything up to
    // the buffer's end.
    r.w.PatchU32BE(palette + 4, uint32_t(r.w.Size() - palette));

    r.Control(FLT_PUSH);
    size_t group = r.Begin(FLT_GROUP);
    r.w.FixedText("g1", 8);
    r.w.Zeros(32);
    r.End(group, 44);
    r.Control(FLT_PUSH);
    for (size_t l = 0; l < model.lods.size(); ++l) {
        const FltLod& lod = model.lods[l];
        Vec centre{};
        size_t count = 0;
        for (const FltObject& o : lod.objects) {
            for (const MeshVertex& v : o.mesh.vertices) {
                centre = centre + v.p;
                ++count;
            }
        }
        // The level's centre is the mean of its vertices over all objects. A level without
        // vertices keeps the origin instead of dividing by zero.
        centre = count ? centre * (1.0 / double(count)) : centre;
        size_t at = r.Begin(FLT_LOD);
        r.w.FixedText("lod" + std::to_string(l), 8);
        r.w.U32BE(0);
        r.w.F64BE(lod.switchIn);
        r.w.F64BE(lod.switchOut);
        r.w.U16BE(0);  // special effect
        r.w.U16BE(0);
        r.w.U32BE(0);  // flags
        r.w.F64BE(centre.x);
        r.w.F64BE(centre.y);
        r.w.F64BE(centre.z);
        r.w.F64BE(0);  // transition range
        r.w.F64BE(0);  // significant size
        r.End(at, 80);
        r.Control(FLT_PUSH);
        for (size_t o = 0; o < lod.objects.size(); ++o) {
            WriteFltObject(r, lod.objects[o], offsets[l][o]);
        }
        r.Control(FLT_POP);
    }
    // These two pops close the children of the group and of the header.
    r.Control(FLT_POP);
    r.Control(FLT_POP);
    return r.w.bytes;
}
