#pragma once
// The three diagnostic logs shared by the programs (UTF-16LE text files in the common
// application-data folder). Logging never fails its caller and never shows anything.
#include <windows.h>

namespace pl {

inline constexpr wchar_t kRefreshLogName[] = L"pellorbatt_refresh.log";
inline constexpr wchar_t kErrorLogName[] = L"pellorbatt_error.log";
inline constexpr wchar_t kProgressLogName[] = L"pellorbatt_progress.log";

// "<common app data>\<file>", or ".\<file>" when the folder is unknown; cut to 259 units.
void CreateLogFilePath(wchar_t* lpszPath /*[MAX_PATH]*/, const wchar_t* szFilename);

// Refresh log: "[stamp][pid][function][line] message", only while HKLM ...\Refresh "Log" != 0.
void WriteRefreshLog(const wchar_t* function, int line, const wchar_t* format, ...);
// Error log: "[stamp] <string-table text of `module`> (0x<code>)". Caption and style are kept
// for the callers' sake and change nothing.
void WriteErrorLog(UINT stringId, UINT captionId, UINT style, DWORD code, HINSTANCE module);
// Progress log: "[stamp] message".
void WriteProgressLog(const wchar_t* format, ...);

}  // namespace pl

// Refresh-log line with the call site's own line number.
#define PL_LOG(function, ...) ::pl::WriteRefreshLog(function, __LINE__, __VA_ARGS__)
// The common "%s is NULL.\n" line for a missing pointer argument.
#define PL_LOG_NULL(function, name) ::pl::WriteRefreshLog(function, __LINE__, L"%s is NULL.\n", name)
