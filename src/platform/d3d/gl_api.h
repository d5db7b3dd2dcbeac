// Inside the Direct3D stand-in: the OpenGL 3.3 core entry points the GPU device calls, loaded at
// run time from whichever loader made its context (SDL for a window, EGL off screen). With the
// system's dispatch library every loader hands out the same entry points, valid for any context.
#pragma once

#include <GL/glcorearb.h>

#include <cstddef>

// Keeps one list of OpenGL entry points, from which the function table the GPU device calls
// through is built. Each entry pairs a pointer type from glcorearb.h with the OpenGL name less its
// "gl" prefix, and X decides what an entry turns into, so whatever expands the list stays in step
// with it. LoadGLApi has to succeed before the first call through gl. To add a function, add one
// entry: every line but the last must end in a backslash, and a // comment inside the list would
// swallow the entries after it, because lines are joined before comments are removed.
#define KELVO_GL_FUNCTIONS(X)                                                                         \
    X(PFNGLGETSTRINGPROC, GetString)                                                                  \
    X(PFNGLGETINTEGERVPROC, GetIntegerv)                                                              \
    X(PFNGLGETERRORPROC, GetError)                                                                    \
    X(PFNGLENABLEPROC, Enable)                                                                        \
    X(PFNGLDISABLEPROC, Disable)                                                                      \
    X(PFNGLVIEWPORTPROC, Viewport)                                                                    \
    X(PFNGLSCISSORPROC, Scissor)                                                                      \
    X(PFNGLCLEARCOLORPROC, ClearColor)                                                                \
    X(PFNGLCLEARDEPTHPROC, ClearDepth)                                                                \
    X(PFNGLCLEARPROC, Clear)                                                                          \
    X(PFNGLCOLORMASKPROC, ColorMask)                                                                  \
    X(PFNGLDEPTHMASKPROC, DepthMask)                                                                  \
    X(PFNGLDEPTHFUNCPROC, DepthFunc)                                                                  \
    X(PFNGLBLENDFUNCPROC, BlendFunc)                                                                  \
    X(PFNGLCULLFACEPROC, CullFace)                                                                    \
    X(PFNGLFRONTFACEPROC, FrontFace)                                                                  \
    X(PFNGLPOLYGONMODEPROC, PolygonMode)                                                              \
    X(PFNGLPROVOKINGVERTEXPROC, ProvokingVertex)                                                      \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                                                              \
    X(PFNGLREADPIXELSPROC, ReadPixels)                                                                \
    X(PFNGLREADBUFFERPROC, ReadBuffer)                                                                \
    X(PFNGLDRAWBUFFERPROC, DrawBuffer)                                                                \
    X(PFNGLFINISHPROC, Finish)                                                                        \
    X(PFNGLFLUSHPROC, Flush)                                                                          \
    X(PFNGLGENTEXTURESPROC, GenTextures)                                                              \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                                                        \
    X(PFNGLBINDTEXTUREPROC, BindTexture)                                                              \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                                          \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                                                \
    X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                                                          \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri)                                                          \
    X(PFNGLGENSAMPLERSPROC, GenSamplers)                                                              \
    X(PFNGLDELETESAMPLERSPROC, DeleteSamplers)                                                        \
    X(PFNGLBINDSAMPLERPROC, BindSampler)                                                              \
    X(PFNGLSAMPLERPARAMETERIPROC, SamplerParameteri)                                                  \
    X(PFNGLSAMPLERPARAMETERFVPROC, SamplerParameterfv)                                                \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                                                      \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                                                \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                                                      \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)                                            \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)                                      \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)                                        \
    X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                                                    \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)                                              \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                                                    \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)                                              \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                                                                \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                                                          \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                                                                \
    X(PFNGLBUFFERDATAPROC, BufferData)                                                                \
    X(PFNGLBUFFERSUBDATAPROC, BufferSubData)                                                          \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                                                      \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                                                \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                                                      \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)                                      \
    X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, DisableVertexAttribArray)                                    \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                                              \
    X(PFNGLVERTEXATTRIB4FPROC, VertexAttrib4f)                                                        \
    X(PFNGLCREATESHADERPROC, CreateShader)                                                            \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                                                            \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                                                          \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                                              \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                                                    \
    X(PFNGLDELETESHADERPROC, DeleteShader)                                                            \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                                          \
    X(PFNGLATTACHSHADERPROC, AttachShader)                                                            \
    X(PFNGLBINDATTRIBLOCATIONPROC, BindAttribLocation)                                                \
    X(PFNGLBINDFRAGDATALOCATIONPROC, BindFragDataLocation)                                            \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                                              \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                                            \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                                                  \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                                                \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                                          \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                                                \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                                                                  \
    X(PFNGLUNIFORM1FPROC, Uniform1f)                                                                  \
    X(PFNGLUNIFORM4FPROC, Uniform4f)                                                                  \
    X(PFNGLUNIFORM4IPROC, Uniform4i)                                                                  \
    X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv)                                                    \
    X(PFNGLDRAWARRAYSPROC, DrawArrays)                                                                \
    X(PFNGLDRAWELEMENTSPROC, DrawElements)

// One function pointer per list entry, so gl.Clear(mask) reads like glClear(mask) but goes through
// an address fetched at run time; even the oldest functions, such as Clear and Enable, then need
// no OpenGL symbol at link time. The members have no initialisers of their own, and calling one
// before it is loaded jumps through a pointer that leads nowhere useful. The table holds addresses
// only, no context: a call acts on whichever context is current on the calling thread, so the
// caller has to make the right one current first. A single table can serve several devices only
// while their contexts share the same entry points.
struct GLApi {
// Turns a list entry into a member declaration: X(PFNGLCLEARPROC, Clear) becomes "PFNGLCLEARPROC
// Clear;". The semicolon belongs here because the list puts no separator between its entries.
// Nothing checks that the type fits the name: an entry pairing Clear with another function's type
// would still declare a member, and calls through it would then pass the wrong arguments, so both
// halves of an entry must name the same function. Macros ignore the braces of the struct, hence
// the #undef right after the use, which keeps this helper from reaching the files that include the
// header.
#define KELVO_GL_MEMBER(type, name) type name;
    // The helper is handed over by name, without parentheses, so it is not expanded here but once
    // for each entry as the list is rescanned. The result starts "PFNGLGETSTRINGPROC GetString;
    // PFNGLGETINTEGERVPROC GetIntegerv;" and ends with DrawElements, which is why no semicolon
    // follows this line. Members lie in list order, so moving an entry changes the struct's layout
    // and everything that includes the header has to be rebuilt together. Listing a function twice
    // declares the same member twice and stops the build, and the compiler reports such mistakes
    // at this line as well as at the entry.
    KELVO_GL_FUNCTIONS(KELVO_GL_MEMBER)
#undef KELVO_GL_MEMBER
};

// The table every GPU device calls through; filled by LoadGLApi.
extern GLApi gl;

// Fills the table through the loader; false, naming the first missing entry point in why, when
// one cannot be had.
bool LoadGLApi(void* (*getProcAddress)(const char* name), char* why, size_t whySize);
