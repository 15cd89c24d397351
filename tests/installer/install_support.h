#pragma once
// What the installation tests look at from outside: the program folder of this Wine prefix,
// processes run to their end, registry values, the Users entries of a key's access list and the
// Start-menu shortcut.
#include <windows.h>

#include <optional>
#include <string>

namespace pl::test {

inline constexpr wchar_t kSettingsKeyPath[] = L"SOFTWARE\\Pellor\\PellorBatt";
inline constexpr wchar_t kRunKeyPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kMonitorAppPathKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\plSched.exe";
inline constexpr wchar_t kShortcutName[] = L"dude・davizi＆vazov";
inline constexpr wchar_t kShortcutDescription[] = L"バッテリのリフレッシュと診断をおこないます。";
// What the setup package gives the settings key and its Refresh and Judge subkeys before instpl
// runs: administrators and the system everything, the Users group read access, inherited by keys
// created below them.
inline constexpr wchar_t kInstalledKeySecurity[] = L"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)";

// "<Program Files>\PellorBatt" of this prefix, without a trailing backslash.
std::wstring ProgramFolder();
// The folder of the running test program (bin/), with a trailing backslash.
std::wstring BinFolder();
bool CopyInto(const std::wstring& file, const std::wstring& folder);  // file keeps its name
bool FileExists(const std::wstring& path);
// Removes a folder and everything in it; true when it is gone.
bool RemoveTree(const std::wstring& folder);

// Runs a command line and waits for it to end: its exit code, or nothing when it could not start
// or did not end in time (then it is killed).
std::optional<DWORD> RunToEnd(const std::wstring& commandLine, DWORD timeoutMs = 60000);

// Registry, machine root, native view.
std::optional<std::wstring> ReadMachineString(const wchar_t* key, const wchar_t* name, DWORD* type = nullptr);
std::optional<DWORD> ReadMachineDword(const wchar_t* key, const wchar_t* name);
void WriteMachineString(const wchar_t* key, const wchar_t* name, const std::wstring& value);
void DeleteMachineTree(const wchar_t* key);
void DeleteMachineValue(const wchar_t* key, const wchar_t* name);
// Creates the key with the given access list (SDDL); an existing key gets that list.
void CreateMachineKeyWithSecurity(const wchar_t* key, const wchar_t* sddl);
// The union of the masks of the allowed entries for built-in Users that apply to the key itself
// (entries that only pass to subkeys are left out), and separately of those that pass to subkeys.
struct UsersAccess {
    bool found = false;
    ACCESS_MASK onKey = 0;
    ACCESS_MASK inherited = 0;  // what new subkeys receive
};
UsersAccess ReadUsersAccess(const wchar_t* key);

// The link's target, icon and description; nothing when it cannot be loaded.
struct Shortcut {
    std::wstring target;
    std::wstring icon;
    int iconIndex = -1;
    std::wstring description;
};
std::optional<Shortcut> ReadShortcut(const std::wstring& lnkPath);
// "<all-users programs>\<name>" and the link file inside it.
std::wstring ShortcutFolder();
std::wstring ShortcutFile();

// Makes Wine report Windows XP to one program (by file name) only, or undoes it.
void SetWindowsXPFor(const wchar_t* exeName, bool xp);

}  // namespace pl::test
