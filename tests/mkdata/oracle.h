// Decoding through other programs (ImageMagick, netpbm, assimp, OpenSceneGraph), so the files
// kelvo-mkdata writes are checked by readers that are not ours.
#pragma once

#include "mkdata.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace oracle {

using testing_support::HaveProgram;
using testing_support::RunCommand;

inline std::string Quote(const std::string& path)
{
    return "'" + path + "'";
}

// A binary PPM (P6, maxval 255) as netpbm and ImageMagick write it; width 0 when it is not one.
inline Picture ParsePpm(const std::string& bytes)
{
    Picture p;
    size_t pos = 0;
    auto token = [&]() {
        while (pos < bytes.size()) {
            if (std::isspace(static_cast<unsigned char>(bytes[pos]))) {
                ++pos;
            } else if (bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') {
                    ++pos;
                }
            } else {
                break;
            }
        }
        size_t start = pos;
        while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) {
            ++pos;
        }
        return bytes.substr(start, pos - start);
    };
    if (token() != "P6") {
        return p;
    }
    int w = std::atoi(token().c_str());
    int h = std::atoi(token().c_str());
    int maxval = std::atoi(token().c_str());
    ++pos; // the single white-space byte before the samples
    if (w <= 0 || h <= 0 || maxval != 255 || bytes.size() - pos < size_t(w) * size_t(h) * 3) {
        return p;
    }
    p = Picture(w, h);
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        p.pixels[i] = {uint8_t(bytes[pos + 3 * i]), uint8_t(bytes[pos + 3 * i + 1]), uint8_t(bytes[pos + 3 * i + 2])};
    }
    return p;
}

// ImageMagick's reading of any picture, top row first.
inline Picture ImageMagick(const std::string& path)
{
    return ParsePpm(RunCommand("convert " + Quote(path) + " -auto-orient -depth 8 ppm:- 2>/dev/null").output);
}

// A netpbm converter's reading (tgatoppm, ilbmtoppm, sgitopnm, ...).
inline Picture Netpbm(const std::string& program, const std::string& path)
{
    return ParsePpm(RunCommand(program + " " + Quote(path) + " 2>/dev/null").output);
}

inline Picture FromBytePicture(const BytePicture& b)
{
    Picture p(b.width, b.height);
    for (size_t i = 0; i < b.values.size(); ++i) {
        uint8_t v = b.values[i];
        p.pixels[i] = b.palette.empty() ? Rgb{v, v, v} : b.palette[v];
    }
    return p;
}

// Counts of pixels that differ; the pictures must have the same size to compare at all.
inline ::testing::AssertionResult SamePicture(const Picture& expected, const Picture& actual)
{
    if (expected.width != actual.width || expected.height != actual.height) {
        return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << ", expected "
                                             << expected.width << "x" << expected.height;
    }
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < expected.pixels.size(); ++i) {
        if (!(expected.pixels[i] == actual.pixels[i]) && differ++ == 0) {
            first = i;
        }
    }
    if (differ == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << differ << " pixels differ, the first at (" << first % size_t(expected.width)
                                         << ", " << first / size_t(expected.width) << ")";
}

// How often a piece of text occurs.
inline size_t Count(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

// Just enough JSON for assimp's scene dumps: objects, arrays, strings, numbers, literals.
struct Json {
    enum Kind { NONE, NUMBER, TEXT, ARRAY, OBJECT } kind = NONE;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    const Json& operator[](const std::string& key) const
    {
        static const Json none;
        auto it = fields.find(key);
        return it == fields.end() ? none : it->second;
    }
    const Json& operator[](size_t i) const
    {
        static const Json none;
        return i < items.size() ? items[i] : none;
    }
    size_t size() const { return items.size(); }
};

inline void SkipSpace(const std::string& s, size_t& pos)
{
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) {
        ++pos;
    }
}

inline Json ParseJsonValue(const std::string& s, size_t& pos, int depth = 0)
{
    Json v;
    SkipSpace(s, pos);
    if (pos >= s.size() || depth > 64) {
        return v;
    }
    char c = s[pos];
    if (c == '{' || c == '[') {
        bool object = c == '{';
        v.kind = object ? Json::OBJECT : Json::ARRAY;
        ++pos;
        for (;;) {
            SkipSpace(s, pos);
            if (pos >= s.size()) {
                return v;
            }
            if (s[pos] == (object ? '}' : ']')) {
                ++pos;
                return v;
            }
            if (s[pos] == ',') {
                ++pos;
                continue;
            }
            if (object) {
                Json key = ParseJsonValue(s, pos, depth + 1);
                SkipSpace(s, pos);
                if (pos < s.size() && s[pos] == ':') {
                    ++pos;
                }
                v.fields[key.text] = ParseJsonValue(s, pos, depth + 1);
            } else {
                v.items.push_back(ParseJsonValue(s, pos, depth + 1));
            }
        }
    }
    if (c == '"') {
        v.kind = Json::TEXT;
        for (++pos; pos < s.size() && s[pos] != '"'; ++pos) {
            if (s[pos] == '\\' && pos + 1 < s.size()) {
                ++pos;
            }
            v.text += s[pos];
        }
        ++pos;
        return v;
    }
    size_t start = pos;
    while (pos < s.size() && !std::isspace(static_cast<unsigned char>(s[pos])) && s[pos] != ',' && s[pos] != ']' &&
           s[pos] != '}') {
        ++pos;
    }
    v.kind = Json::NUMBER;
    v.number = std::strtod(s.substr(start, pos - start).c_str(), nullptr);
    return v;
}

// assimp's reading of a model file as its JSON scene dump; NONE when assimp fails.
inline Json Assimp(const std::string& path, const std::string& scratch)
{
    std::string out = scratch + "/scene.json";
    if (RunCommand("assimp export " + Quote(path) + " " + Quote(out) + " -fassjson >/dev/null 2>&1").status != 0) {
        return Json();
    }
    std::string text = testing_support::ReadFile(out);
    size_t pos = 0;
    return ParseJsonValue(text, pos);
}

// The value of a material property ("?mat.name", "$tex.file", ...), or none.
inline const Json& MaterialProperty(const Json& material, const std::string& key)
{
    static const Json none;
    const Json& properties = material["properties"];
    for (size_t i = 0; i < properties.size(); ++i) {
        if (properties[i]["key"].text == key) {
            return properties[i]["value"];
        }
    }
    return none;
}

// OpenSceneGraph's reading of a model file in its text form; empty when osgconv fails.
inline std::string OpenSceneGraph(const std::string& path, const std::string& scratch)
{
    std::string out = scratch + "/scene.osgt";
    if (RunCommand("osgconv " + Quote(path) + " " + Quote(out) + " >/dev/null 2>&1").status != 0) {
        return "";
    }
    return testing_support::ReadFile(out);
}

// The vertex counts of every vertex array in an .osgt file.
inline std::vector<int> OsgVertexCounts(const std::string& osgt)
{
    std::vector<int> counts;
    for (size_t at = osgt.find("VertexArray TRUE"); at != std::string::npos; at = osgt.find("VertexArray TRUE", at + 1)) {
        size_t vec = osgt.find("vector ", at);
        if (vec != std::string::npos) {
            counts.push_back(std::atoi(osgt.c_str() + vec + 7));
        }
    }
    return counts;
}

} // namespace oracle
