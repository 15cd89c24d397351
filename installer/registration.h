#pragma once
// Where the monitor is and how it is registered: App Paths, the Run value, the registration file
// with the initial machine settings, and the Windows XP "Limited" switch.
#include <windows.h>

#include <string>

namespace pl::installer {

inline constexpr wchar_t kAppPathsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";
inline constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kRunValueName[] = L"PellorBatt";
inline constexpr wchar_t kMonitorName[] = L"plSched";
inline constexpr wchar_t kProgramFolderName[] = L"PellorBatt";
inline constexpr wchar_t kProgramFolderFallback[] = L"C:\\Program Files\\PellorBatt";
inline constexpr wchar_t kMonitorFallbackPath[] = L"C:\\Program Files\\PellorBatt\\plSched.exe";

// The monitor's path from its App Paths entry (REG_SZ default value), or empty.
[[nodiscard]] std::wstring MonitorPathFromAppPaths();
// plSched.exe in the folder of `module` (instpl itself), or empty.
[[nodiscard]] std::wstring MonitorPathBesideModule(HMODULE module);
// Sets the Run value "PellorBatt" to the monitor's path.
[[nodiscard]] LSTATUS WriteRunEntry(const std::wstring& monitorPath);

// "<Program Files>\PellorBatt", or the fixed fallback when the shell cannot say.
[[nodiscard]] std::wstring ProgramFolder();
// True when `file` lies inside the program folder (both as full paths, compared without regard
// to case). A file in a sibling folder whose name only starts like it does not count.
[[nodiscard]] bool IsInProgramFolder(const std::wstring& file);

// The registration file next to the monitor ("<monitor path>.reg"): imported with the registry
// editor when it lies inside the program folder and exists; deleted afterwards when `deleteAfter`
// (also when it did not exist). A file outside the program folder is left alone.
void ImportRegistrationFile(const std::wstring& monitorPath, bool deleteAfter);

// On Windows XP: HKLM ...\PellorBatt\ "Limited" = 1. Elsewhere nothing.
void MarkLimitedOnWindowsXP();

}  // namespace pl::installer
