// Base services every subsystem uses: the one allocate/free pair, the value readers shared by
// the command line and the render settings file, the bounds-checked cursor through which every
// reader of outside data walks its bytes, and the data directory those bytes come from.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Memory -------------------------------------------------------------------------------
// Sizes are rounded up to a multiple of 16 bytes; the block is zero-filled. Null on failure.
void* MemAlloc(size_t size);
// Freeing null does nothing.
void MemFree(void* block);
// count zero-filled blocks of the given sizes (as MemAlloc rounds them; a size of 0 gives null)
// from one allocation where they fit: each block is freed by MemFree on its own, and the
// allocation goes when the last of them does. False, with every block null, on failure.
bool MemAllocGroup(const size_t* sizes, int count, void** blocks);

// Readers never ask for more than this in one block, whatever a file claims.
constexpr uint64_t MAX_READER_ALLOCATION = 256ull * 1024 * 1024;
// No picture side beyond this is ever accepted, before any device limit is looked at.
constexpr int32_t MAX_IMAGE_SIDE = 16384;

// a * b * c as a 64-bit product; false when it overflows 64 bits.
bool CheckedProduct(uint64_t a, uint64_t b, uint64_t* out);
bool CheckedProduct3(uint64_t a, uint64_t b, uint64_t c, uint64_t* out);

// ---- Option values ------------------------------------------------------------------------
// Value kinds shared by the command-line table and the render settings key table.
enum ValueKind : int {
    KIND_FLAG = 0,      // 1 whenever present
    KIND_BOOLEAN = 1,   // "false"/"0" -> 0, "true"/"1" -> 1, anything else leaves the field
    KIND_INTEGER = 2,   // 2, 3 and 4 all read a signed 32-bit integer literal
    KIND_INTEGER3 = 3,
    KIND_INTEGER4 = 4,
    KIND_UNSIGNED = 5,
    KIND_FLOAT = 6,
    KIND_DOUBLE = 7,
    // 8 to 16 are the word kinds of the render settings file.
};

// Integer literal whose base follows its prefix: "0x" hexadecimal, leading 0 octal, else
// decimal; an optional sign; reading stops at the first character that does not fit; no
// digits give 0. A value that fits in 32 unsigned bits is taken as those bits (0xFFFFFFFF is
// -1); values beyond saturate.
int32_t ParseIntegerLiteral(const char* text);
uint32_t ParseUnsignedLiteral(const char* text);
// Decimal floating-point reading; no number gives 0.
float ParseFloatValue(const char* text);
double ParseDoubleValue(const char* text);
// 1 and stores into *field for the words "true"/"1"/"false"/"0"; 0 and leaves it otherwise.
int ParseBooleanWord(const char* text, int32_t* field);

// Stores value into field by one of the kinds 0 to 7. Returns 0 for a kind it does not know.
int StoreValueByKind(int kind, void* field, const char* value);

// What the command line asked for, kept here because layers below the shell read it (the game
// asks whether this is a screen-saver run). Defaults come from the shell's
// SetCommandOptionDefaults; `hdw` and `window` are parsed and then replaced by the run mode.
struct CommandOptions {
    int32_t help;
    int32_t width;
    int32_t height;
    int32_t bpp;
    int32_t alpha;
    int32_t hdw;
    int32_t window;
    int32_t a; // screen-saver switch: change the password
    int32_t c; // screen-saver switch: configure (also set when no switch is given)
    int32_t p; // screen-saver switch: preview inside the window whose id follows
    int32_t s; // screen-saver switch: run full screen
    // The switches of the Linux screen-saver hosts, each a word of its own (X toolkit style).
    int32_t root;      // -root: the root window, or the window XSCREENSAVER_WINDOW names
    uint32_t windowId; // -window-id ID, or XSCREENSAVER_WINDOW when no run switch is given
    int32_t fps;       // -fps: show the frame rate
};

// Written by the shell's ProgramMain and ParseCommandLine at start-up; read-only afterwards.
extern CommandOptions Options;

// ---- Reading outside data -----------------------------------------------------------------
// A cursor over a byte buffer that can never step outside it. A read past the end returns 0
// and marks the cursor failed; every later read fails too, so a parser may check once.
struct ByteCursor {
    const uint8_t* data;
    size_t size;
    size_t pos;
    bool failed;
};

ByteCursor MakeCursor(const void* data, size_t size);
size_t CursorRemaining(const ByteCursor* c);
bool CursorSeek(ByteCursor* c, size_t pos);          // false (and failed) beyond the end
bool CursorSkip(ByteCursor* c, size_t count);
const uint8_t* CursorTake(ByteCursor* c, size_t count); // null (and failed) if short
bool CursorCopy(ByteCursor* c, void* out, size_t count);
uint8_t CursorU8(ByteCursor* c);
uint16_t CursorU16LE(ByteCursor* c);
uint16_t CursorU16BE(ByteCursor* c);
uint32_t CursorU32LE(ByteCursor* c);
uint32_t CursorU32BE(ByteCursor* c);
float CursorF32LE(ByteCursor* c);
float CursorF32BE(ByteCursor* c);
double CursorF64BE(ByteCursor* c);

// ---- Small string helpers -----------------------------------------------------------------
// Copies at most size - 1 characters and always terminates (when size > 0).
void CopyString(char* out, size_t size, const char* text);
void LowerString(char* text);

// ---- Failure reasons ----------------------------------------------------------------------
// Readers and loaders keep the failure values their callers expect (0, null, -1) and leave a
// reason beside them, in words a user understands ("TIFF: LZW code 4093 beyond the table in
// strip 3"). There is one reason per thread. The first reason set since the last clear is kept,
// so the innermost cause, found first, is what the caller reports; an entry point clears it
// before it starts, and a caller that reports a failure adds its own context (the file name).
void SetFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The pending reason, or "" when none was set since the last clear.
const char* FailureReason();
bool HasFailure();
void ClearFailure();
// The pending reason told as one about the file, "file: reason" (with otherwise as the reason
// when none is pending); a reason that names the file already stays as it is.
void NameFailureFile(const char* file, const char* otherwise);

// ---- Text ---------------------------------------------------------------------------------
// The six white-space characters of every text format read here: space, tab, line feed,
// vertical tab, form feed and carriage return.
inline bool IsSpaceChar(int ch)
{
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

// Reads the next text line from the cursor into buffer: at most size - 1 characters, always
// terminated. The line feed that ends it, and a carriage return before that, are not stored.
// A line longer than the buffer is cut there and the rest of it up to its line feed is skipped,
// never read as a further line; *cut (when given) tells. Returns false, with an empty buffer,
// when no bytes are left.
bool CursorReadLine(ByteCursor* c, char* buffer, size_t size, bool* cut);

// ---- Opening outside files ----------------------------------------------------------------
// Opens a file read-only without ever blocking: a named pipe, a device or a folder in the
// file's place is refused (and never waited on). Returns the descriptor and its size, or -1
// with a reason set ("no such file", "not a regular file (a named pipe)").
int OpenRegularFile(const char* path, int64_t* size);
// The whole of such a file in one block of MemAlloc (one byte more, zero, so that text may be
// read as a string); null with a reason when it cannot be opened, is larger than maxSize or
// cannot be read whole.
uint8_t* ReadRegularFile(const char* path, size_t maxSize, size_t* size);

// ---- Data file access ---------------------------------------------------------------------
// Every run-time file is reached by a bare name inside the data directory, "./KelvoData/".
// Names resolve as on the original platform: case-insensitively, with '\' and '/' both
// separators. A name with a ".." component resolves to nothing, so no data file can reach
// outside the data directory.

// The data directory ends in a separator. Tools and tests may point it elsewhere; null or ""
// restores the default.
void SetDataDirectory(const char* path);
const char* GetDataDirectory();
// A name in the data directory as a path the user can find (absolute, "./" left out), for
// messages; 0 when it does not fit.
int DataFileDisplayPath(const char* name, char* out, size_t size);

// Resolves name to a host path inside the data directory; false when there is no such file.
bool ResolveDataFileName(const char* name, char* path, size_t size);

int DataFileExists(const char* name);
// The index of the first of names that exists, or -1: DataFileExists over a list of candidates
// (one name with each extension the readers know) that checks each folder once.
int DataFileFindFirst(const char* const* names, int count);
int DataFileOpen(const char* name);                    // handle or -1
int DataFileRead(int handle, void* buffer, int count); // bytes read, 0 at the end, -1 on error
// One text line without its line end; returns its length, or size when the line did not fit:
// then the buffer holds its first size - 1 characters and the rest of it is skipped.
int DataFileReadLine(int handle, char* buffer, int size);
int DataFileReadByte(int handle);     // 0..255; 0 at the end
float DataFileReadFloat(int handle);  // little-endian IEEE single; 0 when fewer than 4 bytes remain
int64_t DataFileSeek(int handle, int32_t offset, int origin); // new position or -1
int DataFileAtEnd(int handle);        // 1 at the end, 0 not, -1 not open
int DataFileClose(int handle);        // 0, or -1 not open

// The whole-file pattern of the image readers: the file's bytes in one MemAlloc block, or null
// when the file is missing, unreadable or larger than maxSize. *size receives the byte count.
uint8_t* DataFileReadAll(const char* name, size_t maxSize, size_t* size);
// The same bytes mapped read-only from the page cache, without a copy: null in the same
// cases; DataFileUnmap releases them. The file must not shrink while it is mapped.
const uint8_t* DataFileMap(const char* name, size_t maxSize, size_t* size);
void DataFileUnmap(const uint8_t* data, size_t size);
