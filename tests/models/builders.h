// Small writers for model-file fixtures built in code: 3DS chunks (little-endian, lengths
// patched when a chunk closes) and OpenFlight records (big-endian).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fixtures {

// Builds model files in memory by appending to one string, data, in either byte order. Lengths are
// known only once a body is written, so a placeholder goes in first and is overwritten in place on
// closing. Chunks keeps a stack of open starts, because its chunks contain one another: Begin
// leaves two open for materials and meshes, and End closes what remains. Records remembers a
// single start, because its records lie one after another and Push and Pop mark the nesting.
// VertexPalette has to run before VertexList, which takes the offsets it returns.
class Bytes {
public:
    std::string data;

    void U8(uint8_t v) { data.push_back(char(v)); }
    void U16LE(uint16_t v)
    {
        U8(uint8_t(v));
        U8(uint8_t(v >> 8));
    }
    void U32LE(uint32_t v)
    {
        U16LE(uint16_t(v));
        U16LE(uint16_t(v >> 16));
    }
    void F32LE(float f)
    {
        uint32_t v;
        // Copies the bit pattern, not the value; the shifts in U32LE then fix the byte order
        // whatever the host's own is.
        std::memcpy(&v, &f, 4);
        U32LE(v);
    }
    void U16BE(uint16_t v)
    {
        U8(uint8_t(v >> 8));
        U8(uint8_t(v));
    }
    void U32BE(uint32_t v)
    {
        U16BE(uint16_t(v >> 16));
        U16BE(uint16_t(v));
    }
    void F32BE(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32BE(v);
    }
    void F64BE(double d)
    {
        uint64_t v;
        std::memcpy(&v, &d, 8);
        U32BE(uint32_t(v >> 32));
        U32BE(uint32_t(v));
    }
    void Text(const std::string& s, bool terminate = true)
    {
        data += s;
        if (terminate) {
            U8(0);
        }
    }
    // Fixed-size text field, zero-padded.
    void Field(const std::string& s, size_t size)
    {
        // Text that fills the field is cut and has no ending zero: "abcdefghij" in a field of 8
        // becomes "abcdefgh".
        std::string f = s.substr(0, size);
        f.resize(size, '\0');
        data += f;
    }
    void Zeros(size_t n) { data.append(n, '\0'); }
    size_t Size() const { return data.size(); }
    // Overwrites bytes already written and adds none, so at + 3 must lie inside data.
    void PatchU32LE(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; i++) {
            data[at + i] = char(v >> (8 * i));
        }
    }
    void PatchU16BE(size_t at, uint16_t v)
    {
        data[at] = char(v >> 8);
        data[at + 1] = char(v);
    }
    void PatchU32BE(size_t at, uint32_t v)
    {
        PatchU16BE(at, uint16_t(v >> 16));
        PatchU16BE(at + 2, uint16_t(v));
    }
};

// 3DS: Open(id) ... Close() nests; Close patches the length to cover the header and the body.
class Chunks : public Bytes {
public:
    void Open(uint16_t id)
    {
        // The header is 6 bytes: the id, then a 32-bit length that stays 0 until Close.
        starts_.push_back(Size());
        U16LE(id);
        U32LE(0);
    }
    void Close()
    {
        // Closes the innermost open chunk, so one must be open. The length counts its own header:
        // three colour bytes make a chunk of 9.
        size_t start = starts_.back();
        starts_.pop_back();
        PatchU32LE(start + 2, uint32_t(Size() - start));
    }
    // The usual opening: main chunk, version chunk, editor chunk, mesh version 3 (so the byte
    // at offset 28 is the mesh version).
    void Begin(uint32_t meshVersion = 3)
    {
        // This chunk and 0x3D3D stay open, so that what follows nests in them. Offset 28 comes
        // from a 6-byte header, a 10-byte version chunk and two more 6-byte headers.
        Open(0x4D4D);
        Open(0x0002);
        U32LE(3);
        Close();
        Open(0x3D3D);
        Open(0x3D3E);
        U32LE(meshVersion);
        Close();
    }
    void End()
    {
        // Innermost first, so each outer length also covers the chunks inside it.
        while (!starts_.empty()) {
            Close();
        }
    }
    void ColorBytes(uint8_t r, uint8_t g, uint8_t b)
    {
        Open(0x0011);
        U8(r);
        U8(g);
        U8(b);
        Close();
    }
    void ColorFloats(float r, float g, float b)
    {
        Open(0x0010);
        F32LE(r);
        F32LE(g);
        F32LE(b);
        Close();
    }
    // A material with a name, an optional diffuse byte colour and an optional texture.
    void Material(const std::string& name, const std::string& texture = "")
    {
        Open(0xAFFF);
        Open(0xA000);
        Text(name);
        Close();
        if (!texture.empty()) {
            Open(0xA200);
            Open(0xA300);
            Text(texture);
            Close();
            Close();
        }
        Close();
    }
    struct Point {
        float x, y, z;
    };
    struct Face {
        uint16_t a, b, c;
    };
    struct Group {
        std::string material;
        std::vector<uint16_t> faces;
    };
    // One named object with one mesh: points, optional visibility byte, faces and groups.
    void Mesh(const std::string& name, const std::vector<Point>& points, const std::vector<Face>& faces,
              const std::vector<Group>& groups, int visible = -1)
    {
        Open(0x4000);
        Text(name);
        Open(0x4100);
        Open(0x4110);
        // Counts are 16 bits wide, so a mesh can have at most 65535 points and as many faces.
        U16LE(uint16_t(points.size()));
        for (const Point& p : points) {
            F32LE(p.x);
            F32LE(p.y);
            F32LE(p.z);
        }
        Close();
        if (visible >= 0) {
            Open(0x4165);
            U8(uint8_t(visible));
            Close();
        }
        Open(0x4120);
        U16LE(uint16_t(faces.size()));
        for (const Face& f : faces) {
            U16LE(f.a);
            U16LE(f.b);
            U16LE(f.c);
            // A fourth word follows the three corners, making 8 bytes per face.
            U16LE(7);
        }
        // Groups are written before the face chunk closes, so they become its children and count
        // in its length.
        for (const Group& g : groups) {
            Open(0x4130);
            Text(g.material);
            U16LE(uint16_t(g.faces.size()));
            for (uint16_t n : g.faces) {
                U16LE(n);
            }
            Close();
        }
        Close();
        Close();
        Close();
    }

private:
    // Offsets of the open chunks, innermost last. They stay valid when data grows and moves, as
    // pointers would not.
    std::vector<size_t> starts_;
};

// OpenFlight: Record(opcode) ... Close() patches the 16-bit length.
class Records : public Bytes {
public:
    // Close the previous record first: a second Open replaces the only remembered start.
    void Open(uint16_t opcode)
    {
        start_ = Size();
        U16BE(opcode);
        U16BE(0);
    }
    // The length includes the 4-byte header, so an empty record has length 4. It is 16 bits wide,
    // which limits a record to 65535 bytes.
    void Close() { PatchU16BE(start_ + 2, uint16_t(Size() - start_)); }
    void Simple(uint16_t opcode)
    {
        Open(opcode);
        Close();
    }
    void Header(int32_t revision)
    {
        Open(1);
        Field("db", 8);
        U32BE(uint32_t(revision));  // at 12
        Zeros(60);
        Close();
    }
    void Object(const std::string& id, uint32_t flags = 0, int16_t priority = 0, uint16_t transparency = 0)
    {
        Open(4);
        Field(id, 8);
        U32BE(flags);                // at 12
        U16BE(uint16_t(priority));   // at 16
        U16BE(transparency);         // at 18
        Zeros(8);
        Close();
    }
    struct FaceFields {
        int8_t drawType = 0;
        uint16_t colorNameIndex = 0;
        // Written as 0xFFFF, which in OpenFlight means no texture; materialIndex works the same
        // way.
        int16_t texturePattern = -1;
        int16_t materialIndex = -1;
        int16_t featureId = 0;
        uint16_t transparency = 0;
        uint32_t primaryColor = 0;
    };
    void Face(const FaceFields& f)
    {
        // The offsets beside the fields count from the record's start, header included, and the
        // padding keeps them there. The whole record is 80 bytes.
        Open(5);
        Field("f", 8);     // 4..11
        Zeros(6);          // 12..17
        U8(uint8_t(f.drawType));        // 18
        U8(0);                          // 19
        U16BE(f.colorNameIndex);        // 20
        Zeros(6);                       // 22..27
        U16BE(uint16_t(f.texturePattern));  // 28
        U16BE(uint16_t(f.materialIndex));   // 30
        U16BE(0);                           // 32
        U16BE(uint16_t(f.featureId));       // 34
        Zeros(4);                           // 36..39
        U16BE(f.transparency);              // 40
        Zeros(26);                          // 42..67
        U32BE(f.primaryColor);              // 68
        Zeros(8);                           // 72..79
        Close();
    }
    // A colour palette of the given (red, green, blue) colours.
    void ColorPalette(const std::vector<uint32_t>& rgb)
    {
        Open(32);
        Zeros(128);
        // Each colour is 0xRRGGBB and is stored in reverse after the alpha: 0x112233 becomes FF 33
        // 22 11.
        for (uint32_t c : rgb) {
            U8(0xFF);           // alpha
            U8(uint8_t(c));     // blue
            U8(uint8_t(c >> 8));
            U8(uint8_t(c >> 16));
        }
        Close();
    }
    void TexturePalette(const std::string& name, int32_t pattern)
    {
        Open(64);
        Field(name, 200);
        U32BE(uint32_t(pattern));
        Zeros(8);
        Close();
    }
    struct Vertex {
        double x, y, z;
        float u = 0, v = 0;
        bool textured = false;
    };
    // The vertex palette; returns the offsets of the vertex records from the palette's start.
    std::vector<uint32_t> VertexPalette(const std::vector<Vertex>& vertices)
    {
        // Kept in a local because each vertex record's Open overwrites start_. The palette header
        // is written by hand: its 16-bit length covers only its own 8 bytes, and the 32-bit total
        // after it is patched at the end.
        size_t start = Size();
        U16BE(67);
        U16BE(8);
        U32BE(0);
        std::vector<uint32_t> offsets;
        for (const Vertex& v : vertices) {
            // The first offset is 8, just past the header. A plain vertex record takes 36 bytes
            // and a textured one 44, so the second offset is 44 or 52.
            offsets.push_back(uint32_t(Size() - start));
            Open(v.textured ? 71 : 68);
            U16BE(0);
            U16BE(0);
            F64BE(v.x);
            F64BE(v.y);
            F64BE(v.z);
            if (v.textured) {
                F32BE(v.u);
                F32BE(v.v);
            }
            U32BE(0);
            Close();
        }
        PatchU32BE(start + 4, uint32_t(Size() - start));
        return offsets;
    }
    // Takes offsets from VertexPalette, not vertex numbers. At 4 bytes each, 16382 fit the 16-bit
    // record length.
    void VertexList(const std::vector<uint32_t>& offsets)
    {
        Open(72);
        for (uint32_t o : offsets) {
            U32BE(o);
        }
        Close();
    }
    void Lod(double switchIn, double switchOut)
    {
        Open(73);
        Field("lod", 8);
        U32BE(0);
        F64BE(switchIn);   // 16
        F64BE(switchOut);  // 24
        Zeros(40);
        Close();
    }
    // Bare 4-byte records: those between a Push and its Pop are children of the record before the
    // Push. Pairing them is up to the caller.
    void Push() { Simple(10); }
    void Pop() { Simple(11); }

private:
    size_t start_ = 0;
};

} // namespace fixtures
