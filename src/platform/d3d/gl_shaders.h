// Inside the Direct3D stand-in: the GPU device's shaders. The scene program implements the
// device's fixed-function states: transform (model vertices to the viewport's clip volume, or
// screen vertices as they are), fog from the view depth, the seven texture blends, specular, fog
// colour and the alpha test. The resolve program copies the scene's picture to a framebuffer,
// quantized to 5-6-5 with the ordered dither where the target is 16-bit. The background program
// stretches a texture over the viewport, one texel per pixel centre.
#pragma once

// The vertex inputs the device binds.
constexpr unsigned ATTRIBUTE_POSITION = 0, ATTRIBUTE_COLOUR = 1, ATTRIBUTE_SPECULAR = 2, ATTRIBUTE_UV = 3;

// The scene program's interpolation: perspective-correct or affine, colours flat or Gouraud; the
// sources are built with these defined first.
constexpr const char* SCENE_VARIANTS[4] = {
    "#define SMOOTH smooth\n#define COLOUR smooth\n",
    "#define SMOOTH smooth\n#define COLOUR flat\n",
    "#define SMOOTH noperspective\n#define COLOUR noperspective\n",
    "#define SMOOTH noperspective\n#define COLOUR flat\n",
};

constexpr const char* SCENE_VERTEX = R"(
layout(location = 0) in vec4 aPosition;
layout(location = 1) in vec4 aColour;
layout(location = 2) in vec4 aSpecular;
layout(location = 3) in vec2 aUv;

uniform int uScreen;          // 1: screen vertices (x, y in pixels, z, 1 / w)
uniform mat4 uTransform;      // model to clip space, row vectors as the device multiplies them
uniform vec4 uViewDepth;      // the view depth of a model point: dot((p, 1), uViewDepth)
uniform vec4 uClipScale;      // the viewport's clip volume to OpenGL's: scale x, y, z, and w's share
uniform vec4 uClipOffset;
uniform vec4 uScreenMap;      // screen pixels to the viewport's -1..1: (x - z) * 2 / x' ...
uniform vec4 uFog;            // mode (0 none, 1 exp, 2 exp2, 3 linear), start, end, density
uniform float uZBias;         // taken off the depth, 0..1

COLOUR out vec4 vColour;
COLOUR out vec3 vSpecular;
SMOOTH out float vFog;
SMOOTH out vec2 vUv;

float FogFactor(float depth)
{
    float f = 1.0;
    if (uFog.x == 3.0) {
        f = uFog.z != uFog.y ? (uFog.z - depth) / (uFog.z - uFog.y) : (depth < uFog.z ? 1.0 : 0.0);
    } else if (uFog.x == 1.0) {
        f = exp(-uFog.w * depth);
    } else if (uFog.x == 2.0) {
        float x = uFog.w * depth;
        f = exp(-x * x);
    }
    return f >= 0.0 ? min(f, 1.0) : 0.0;
}

void main()
{
    if (uScreen == 1) {
        float rhw = aPosition.w;
        float w = rhw > 0.0 && !isinf(rhw) ? 1.0 / rhw : 1.0;
        vec2 ndc = (aPosition.xy - uScreenMap.xy) * uScreenMap.zw - 1.0;
        gl_Position = vec4(ndc * w, ((aPosition.z - uZBias) * 2.0 - 1.0) * w, w);
        vFog = aSpecular.a;
    } else {
        vec4 p = vec4(aPosition.xyz, 1.0);
        vec4 c = uTransform * p;
        vec3 gl = c.xyz * uClipScale.xyz + c.w * uClipOffset.xyz;
        gl_Position = vec4(gl.xy, gl.z - 2.0 * uZBias * c.w, c.w);
        vFog = FogFactor(dot(p, uViewDepth));
    }
    vColour = aColour;
    vSpecular = aSpecular.rgb;
    vUv = aUv;
}
)";

constexpr const char* SCENE_FRAGMENT = R"(
COLOUR in vec4 vColour;
COLOUR in vec3 vSpecular;
SMOOTH in float vFog;
SMOOTH in vec2 vUv;

uniform sampler2D uTexture;
uniform ivec4 uShade;   // texture blend (0: no texture), the texture has alpha, specular on, fog on
uniform ivec4 uAlpha;   // alpha test function (0: off), reference 0..255
uniform vec4 uFogColour;
uniform float uLodBias;

out vec4 fragColour;

bool Passes(int func, int a, int b)
{
    switch (func) {
    case 1: return false;
    case 2: return a < b;
    case 3: return a == b;
    case 4: return a <= b;
    case 5: return a > b;
    case 6: return a != b;
    case 7: return a >= b;
    }
    return true;
}

void main()
{
    vec4 c = clamp(vColour, 0.0, 1.0);
    if (uShade.x != 0) {
        vec4 t = texture(uTexture, vUv, uLodBias);
        bool mask = t.a * 255.0 >= 127.5;
        switch (uShade.x) {
        case 1:
        case 7:
            c = t;
            break;
        case 2:
            c = vec4(t.rgb * c.rgb, uShade.y != 0 ? t.a : c.a);
            break;
        case 3:
            c.rgb = mix(c.rgb, t.rgb, t.a);
            break;
        case 4:
            c *= t;
            break;
        case 5:
            c.rgb = mask ? t.rgb : c.rgb;
            break;
        case 6:
            c.rgb = mask ? t.rgb * c.rgb : c.rgb;
            break;
        }
    }
    if (uShade.z != 0) {
        c.rgb = min(c.rgb + clamp(vSpecular, 0.0, 1.0), 1.0);
    }
    if (uShade.w != 0) {
        c.rgb = mix(uFogColour.rgb, c.rgb, clamp(vFog, 0.0, 1.0));
    }
    if (uAlpha.x != 0 && !Passes(uAlpha.x, int(round(c.a * 255.0)), uAlpha.y)) {
        discard;
    }
    fragColour = c;
}
)";

// A rectangle drawn as two triangles from the vertex number alone.
constexpr const char* RECTANGLE_VERTEX = R"(
const vec2 CORNERS[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(0, 1));

void main()
{
    gl_Position = vec4(CORNERS[gl_VertexID] * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Fragments of the output rectangle (uOutput: x, y, width, height in framebuffer pixels) take the
// texel of the source rectangle (uSource, in texels, rows from the picture's top) under them;
// uFlip 1 when the framebuffer's rows run from the bottom. uQuantize: 0 copies; 1 quantizes to
// 5-6-5 (uDither: with the ordered 4 x 4 dither) and shows the quantized colour widened again;
// 2 writes the quantized values themselves, for a 5-6-5 framebuffer.
constexpr const char* RESOLVE_FRAGMENT = R"(
uniform sampler2D uPicture;
uniform ivec4 uSource;
uniform ivec4 uOutput;
uniform ivec4 uMode;   // quantize, dither, flip

out vec4 fragColour;

const int BAYER[16] = int[16](0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5);

int Quantize(int c, int top, int d)
{
    return d < 0 ? (c * top + 127) / 255 : (c * top * 32 + (2 * d + 1) * 255) / (255 * 32);
}

void main()
{
    ivec2 at = ivec2(gl_FragCoord.xy) - uOutput.xy;
    if (uMode.z != 0) {
        at.y = uOutput.w - 1 - at.y;
    }
    ivec2 texel = uSource.xy + at * uSource.zw / uOutput.zw;
    vec4 c = texelFetch(uPicture, texel, 0);
    if (uMode.x == 0) {
        fragColour = vec4(c.rgb, c.a);
        return;
    }
    ivec3 v = ivec3(round(clamp(c.rgb, 0.0, 1.0) * 255.0));
    int d = uMode.y != 0 ? BAYER[(texel.y & 3) * 4 + (texel.x & 3)] : -1;
    ivec3 q = ivec3(Quantize(v.r, 31, d), Quantize(v.g, 63, d), Quantize(v.b, 31, d));
    if (uMode.x == 2) {
        fragColour = vec4(vec3(q) / vec3(31.0, 63.0, 31.0), 1.0);
        return;
    }
    ivec3 wide = ivec3((q.r << 3) | (q.r >> 2), (q.g << 2) | (q.g >> 4), (q.b << 3) | (q.b >> 2));
    fragColour = vec4(vec3(wide) / 255.0, 1.0);
}
)";

// The background picture: pixel (x, y) of the viewport (uView: x, y, width, height) shows texel
// ((x - vx) * 2 + 1) * width / (2 * vw), likewise for y, of level 0.
constexpr const char* BACKGROUND_FRAGMENT = R"(
uniform sampler2D uPicture;
uniform ivec4 uView;

out vec4 fragColour;

void main()
{
    ivec2 size = textureSize(uPicture, 0);
    ivec2 at = ivec2(gl_FragCoord.xy) - uView.xy;
    ivec2 texel = clamp((at * 2 + 1) * size / (2 * uView.zw), ivec2(0), size - 1);
    fragColour = texelFetch(uPicture, texel, 0);
}
)";
