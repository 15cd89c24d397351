#pragma once
// Test scaffolding on the real Wine registry and the real refresh log: clear the settings, set a
// tunable, read back what the code logged.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/settings.h"

namespace pl::test {

inline constexpr wchar_t kSettingsRoot[] = L"SOFTWARE\\Pellor\\PellorBatt";

// Both roots' settings trees gone, as on a fresh machine.
inline void ClearSettings() {
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSettingsRoot);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsRoot);
}

inline bool SetDword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD value) {
    HKEY h = nullptr;
    if (::RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) != ERROR_SUCCESS) return false;
    const LONG rc = ::RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    ::RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

inline bool SetString(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    HKEY h = nullptr;
    if (::RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) != ERROR_SUCCESS) return false;
    const LONG rc = ::RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                     static_cast<DWORD>(value.size() * sizeof(wchar_t)));
    ::RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

// The value as stored, or an empty string when it is missing.
inline std::wstring GetString(HKEY root, const wchar_t* key, const wchar_t* name) {
    wchar_t buffer[260] = {};
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    if (::RegGetValueW(root, key, name, RRF_RT_REG_SZ | RRF_NOEXPAND, nullptr, buffer, &size) != ERROR_SUCCESS) {
        return std::wstring();
    }
    return buffer;
}

inline std::wstring RefreshLogPath() {
    wchar_t path[MAX_PATH] = {};
    CreateLogFilePath(path, kRefreshLogName);
    return path;
}

// Switches the refresh log on and starts it empty.
inline void StartRefreshLog() {
    SetDword(HKEY_LOCAL_MACHINE, kRefreshKey, L"Log", 1);
    ::DeleteFileW(RefreshLogPath().c_str());
}

// The refresh log as text (UTF-16LE with or without its byte-order mark).
inline std::wstring ReadRefreshLog() {
    HANDLE file = ::CreateFileW(RefreshLogPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::wstring();
    std::vector<char> bytes;
    char chunk[4096];
    DWORD got = 0;
    while (::ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    ::CloseHandle(file);
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
    return text;
}

inline bool LogHas(const std::wstring& log, const std::wstring& part) { return log.find(part) != std::wstring::npos; }

}  // namespace pl::test
