#pragma once
// Scaffolding of the power tests: a clean settings tree, the error log's entries, the refresh
// plan file next to the test program.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "base/owners.h"
#include "tests/helpers/scratch.h"

namespace pl::test {

inline std::wstring ErrorLogPath() {
    wchar_t path[MAX_PATH] = {};
    CreateLogFilePath(path, kErrorLogName);
    return path;
}

inline std::wstring ReadTextFile(const std::wstring& path) {
    unique_hfile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    if (!file) return {};
    std::vector<char> bytes;
    char chunk[4096];
    DWORD got = 0;
    while (::ReadFile(file.get(), chunk, sizeof(chunk), &got, nullptr) && got > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
    return text;
}

// Error-log entries written so far whose text is `entry` (the string-table text of its id).
inline int ErrorCount(const std::wstring& entry) {
    const std::wstring log = ReadTextFile(ErrorLogPath());
    const std::wstring needle = entry + L"(0x";
    int count = 0;
    for (size_t at = log.find(needle); at != std::wstring::npos; at = log.find(needle, at + 1)) ++count;
    return count;
}

inline constexpr wchar_t kPowerPlanFailed[] = L"電源プランの設定に失敗しました。";                               // 110
inline constexpr wchar_t kUserPlanReadFailed[] = L"レジストリからのユーザー電源プラン読み込みに失敗しました。";  // 118
inline constexpr wchar_t kUserPlanDeleteFailed[] = L"レジストリからのユーザー電源プラン削除に失敗しました。";    // 119
inline constexpr wchar_t kBrightnessSaveFailed[] = L"リフレッシュ時の輝度の設定に失敗しました。";                // 132
inline constexpr wchar_t kBrightnessLevelFailed[] = L"リフレッシュ時の輝度の取得に失敗しました。";               // 133

// Settings and error log as on a fresh machine.
inline void FreshMachineState() {
    ClearSettings();
    ::DeleteFileW(ErrorLogPath().c_str());
}

inline bool HasValue(HKEY root, const wchar_t* key, const wchar_t* name) {
    return ::RegGetValueW(root, key, name, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

inline DWORD GetDword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD missing = 0xDEADBEEF) {
    DWORD value = 0, size = sizeof(value);
    if (::RegGetValueW(root, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) return missing;
    return value;
}

}  // namespace pl::test
