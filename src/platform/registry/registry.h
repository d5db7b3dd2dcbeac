// The registry stand-in: the current user's keys and values kept in a text file in .reg
// export syntax at $XDG_CONFIG_HOME/kelvo/registry.reg (else ~/.config/kelvo/registry.reg).
// Every read parses the file afresh and never changes it; a line that cannot be read is
// skipped, so its value reads as missing. A write changes only the lines of what it sets and
// keeps every other line of the file as it was; it replaces the file atomically, and refuses
// a file that is there but cannot be read (not a regular file, too large) rather than lose it.
#pragma once

#include "platform/platform.h"

#include <cstddef>

struct RegistryKey;
typedef RegistryKey* HKEY;

// The one root the stand-in keeps.
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_DATA = 13;
constexpr LONG ERROR_OUTOFMEMORY = 14;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD KEY_WRITE = 0x20006;
constexpr DWORD KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// A write of a longer value is refused (values of any length in the file are read).
constexpr size_t REGISTRY_MAX_DATA = 1024;
// A larger file is not read (its values are missing), and no write replaces it.
constexpr size_t REGISTRY_MAX_FILE = 1u << 20;

LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, DWORD access, HKEY* result);
LONG RegOpenKeyA(HKEY root, const char* subKey, HKEY* result);
LONG RegCreateKeyExA(HKEY root, const char* subKey, DWORD reserved, char* className, DWORD options, DWORD access,
                     void* security, HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);
// With null data only the size is reported; a buffer too small gives ERROR_MORE_DATA and the
// size needed.
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);

// A number with its value's type honoured: a REG_DWORD, or a REG_SZ of decimal digits (how
// Windows keeps "ScreenSaveUsePassword"). Any other type or text is refused with
// ERROR_INVALID_DATA, never read as the bytes of a number.
LONG QueryRegistryNumber(HKEY key, const char* valueName, DWORD* value);

// Where the file is: 0 when neither XDG_CONFIG_HOME (absolute) nor HOME gives a place.
int RegistryFilePath(char* path, size_t size);
