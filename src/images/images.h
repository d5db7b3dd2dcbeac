// Image loading: data-directory file access, the loader table and the image readers.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Data file access ---------------------------------------------------------------------
// Every run-time file is reached by a bare name inside the data directory, "./KelvoData/".
// Names resolve as on the original platform: case-insensitively, with '\' and '/' both
// separators. A name with a ".." component resolves to nothing, so no data file can reach
// outside the data directory.

// The data directory ends in a separator. Tools and tests may point it elsewhere; null or ""
// restores the default.
void SetDataDirectory(const char* path);
const char* GetDataDirectory();

// Resolves name to a host path inside the data directory; false when there is no such file.
bool ResolveDataFileName(const char* name, char* path, size_t size);

int DataFileExists(const char* name);
int DataFileOpen(const char* name);                    // handle or -1
int DataFileRead(int handle, void* buffer, int count); // bytes read, 0 at the end, -1 on error
// One text line without its line end; returns its length, or size when the buffer filled first.
int DataFileReadLine(int handle, char* buffer, int size);
int DataFileReadByte(int handle);     // 0..255; 0 at the end
float DataFileReadFloat(int handle);  // little-endian IEEE single; 0 when fewer than 4 bytes remain
int64_t DataFileSeek(int handle, int32_t offset, int origin); // new position or -1
int DataFileAtEnd(int handle);        // 1 at the end, 0 not, -1 not open
int DataFileClose(int handle);        // 0, or -1 not open

// The whole-file pattern of the image readers: the file's bytes in one MemAlloc block, or null
// when the file is missing, unreadable or larger than maxSize. *size receives the byte count.
uint8_t* DataFileReadAll(const char* name, size_t maxSize, size_t* size);
