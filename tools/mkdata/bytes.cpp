// Byte writer, small vector helpers, meshes and the file output of kelvo-mkdata.
#include "mkdata.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

// Numbers go into a growing byte buffer lowest or highest byte first, the wider writers splitting
// a value and passing the halves to narrower ones, and floats travelling as their bit patterns.
// The patch methods overwrite bytes already there instead of appending. DataWriter sends finished
// buffers and texts to disk through WriteOutputFile and notes each name, so RemoveOthers must come
// after the last Write, or it deletes older files still due to be replaced.
void ByteWriter::U16LE(uint32_t v)
{
    U8(v & 0xFF);
    U8((v >> 8) & 0xFF);
}

void ByteWriter::U16BE(uint32_t v)
{
    U8((v >> 8) & 0xFF);
    U8(v & 0xFF);
}

void ByteWriter::U32LE(uint32_t v)
{
    U16LE(v & 0xFFFF);
    U16LE(v >> 16);
}

void ByteWriter::U32BE(uint32_t v)
{
    U16BE(v >> 16);
    U16BE(v & 0xFFFF);
}

void ByteWriter::F32LE(float v)
{
    // Copying the bits avoids the undefined behaviour of reading a float through an integer
    // pointer; 1.0f is 0x3F800000 and goes out as 00 00 80 3F.
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    U32LE(bits);
}

void ByteWriter::F32BE(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    U32BE(bits);
}

void ByteWriter::F64BE(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    U32BE(static_cast<uint32_t>(bits >> 32));
    U32BE(static_cast<uint32_t>(bits));
}

void ByteWriter::Append(const void* data, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
}

void ByteWriter::FixedText(const std::string& text, size_t size)
{
    // One byte is held back for a closing zero, so size must be at least 1: with size 4, abc fits
    // whole and abcd is cut to abc.
    size_t n = text.size() < size ? text.size() : size - 1;
    Append(text.data(), n);
    Zeros(size - n);
}

// Both bytes must exist already, since nothing grows here; bits of v above the low 16 are dropped.
void ByteWriter::PatchU16BE(size_t at, uint32_t v)
{
    bytes[at] = static_cast<uint8_t>(v >> 8);
    bytes[at + 1] = static_cast<uint8_t>(v);
}

void ByteWriter::PatchU32LE(size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void ByteWriter::PatchU32BE(size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
}

Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Length(Vec a) { return std::sqrt(Dot(a, a)); }

Vec Normalize(Vec a)
{
    double l = Length(a);
    // A zero vector comes back unchanged, which avoids a division by zero.
    return l > 0 ? a * (1.0 / l) : a;
}

int Mesh::AddVertex(Vec p, double u, double v)
{
    vertices.push_back({p, u, v});
    return static_cast<int>(vertices.size()) - 1;
}

void Mesh::AddTriangle(int a, int b, int c, int material)
{
    polygons.push_back({{a, b, c}, material});
}

void Mesh::AddQuad(int a, int b, int c, int d, int material)
{
    polygons.push_back({{a, b, c, d}, material});
}

bool WriteOutputFile(const std::string& path, const void* data, size_t size)
{
    // The data goes to a side file that is renamed over the target only when complete, so a failed
    // write leaves an earlier file intact.
    std::string temporary = path + ".part";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "kelvo-mkdata: %s: %s\n", temporary.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(data, 1, size, f) == size;
    ok = std::fflush(f) == 0 && ok;
    // The call stands before ok so that the file is closed even after a failed write.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "kelvo-mkdata: %s: %s\n", path.c_str(), std::strerror(errno));
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

void DataWriter::Write(const std::string& name, const Bytes& bytes)
{
    ok = WriteOutputFile(directory + "/" + name, bytes) && ok;
    totalBytes += bytes.size();
    // The name is noted even when the write failed, so RemoveOthers spares an older file of that
    // name.
    written.insert(name);
}

void DataWriter::Write(const std::string& name, const std::string& text)
{
    ok = WriteOutputFile(directory + "/" + name, text) && ok;
    totalBytes += text.size();
    written.insert(name);
}

void DataWriter::RemoveOthers()
{
    DIR* folder = opendir(directory.c_str());
    if (!folder) {
        return;
    }
    std::vector<std::string> stale;
    while (dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        struct stat st;
        if (!written.count(name) && stat((directory + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            // Names are gathered first, so that no entry is removed while readdir is still walking
            // the folder.
            stale.push_back(name);
        }
    }
    closedir(folder);
    for (const std::string& name : stale) {
        if (std::remove((directory + "/" + name).c_str()) != 0) {
            std::fprintf(stderr, "kelvo-mkdata: %s/%s: %s\n", directory.c_str(), name.c_str(), std::strerror(errno));
            ok = false;
        }
    }
}
