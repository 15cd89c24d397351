#pragma once
// The install, commit and uninstall actions of instpl. An option selects a set of action bits;
// the actions run in one fixed order, each ignoring how the ones before it went.
#include <windows.h>

namespace pl::installer {

// Action bits. The options also set bits 0x0001, 0x0008, 0x0010, 0x0040, 0x0200 and 0x0800,
// which select nothing.
inline constexpr DWORD kActImportRegFile = 0x0002;
inline constexpr DWORD kActRunEntry = 0x0004;  // App Paths -> Run; the imported file is deleted
inline constexpr DWORD kActKeySecurity = 0x0020;
inline constexpr DWORD kActCreateShortcut = 0x0080;
inline constexpr DWORD kActRemoveShortcut = 0x0100;
inline constexpr DWORD kActOwnDirectory = 0x0400;  // the monitor lies beside instpl
inline constexpr DWORD kActResetChargeMode = 0x1000;
inline constexpr DWORD kActLimited = 0x2000;

inline constexpr DWORD kCommitActions = 0x20FF;
inline constexpr DWORD kUninstallActions = 0x1141;
inline constexpr DWORD kStandAloneActions = 0x0E3B;

// The first of "/Commit", "/Uninstall", "/StandAlone" found anywhere in the command line
// (case-sensitive, in that order) selects its bits; none of them selects nothing.
[[nodiscard]] DWORD ParseInstallOption(const wchar_t* commandLine);

// Runs the selected actions in their fixed order.
void RunInstallActions(HINSTANCE instance, DWORD actions);

}  // namespace pl::installer
