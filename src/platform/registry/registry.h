// The registry stand-in: the current user's keys and values kept in a text file in .reg
// export syntax at $XDG_CONFIG_HOME/kelvo/registry.reg (else ~/.config/kelvo/registry.reg).
// Every read parses the file afresh and never changes it; a line that cannot be read is
// skipped, so its value reads as missing. Every write replaces the file atomically.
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

// Values longer than this, and values past the count, are not kept.
constexpr size_t REGISTRY_MAX_DATA = 1024;
constexpr int REGISTRY_MAX_VALUES = 256;
constexpr int REGISTRY_MAX_KEYS = 64;
// A larger file is not read (its values are missing) and is replaced by the next write.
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

// Where the file is: 0 when neither XDG_CONFIG_HOME (absolute) nor HOME gives a place.
int RegistryFilePath(char* path, size_t size);
