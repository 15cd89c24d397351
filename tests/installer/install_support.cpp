/*
 * Gives the installation tests their view from outside: folders of the prefix and the test
 * program, file copy and removal, a child process run under a time limit, values under the machine
 * registry root, the built-in Users entries of a key's access list, a Start-menu shortcut read
 * through the shell's link object, and Wine's per-program Windows version. The helpers that return
 * void check their steps with gtest assertions, so a failed step ends only that helper and marks
 * the running test failed. COM interfaces sit in com_ptr holders so they are released when their
 * scope ends. ReadShortcut starts and ends COM on its own thread, and its holders live in an inner
 * scope so they are released before COM is shut down.
 */
#include "tests/installer/install_support.h"

#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <vector>

#include "base/owners.h"
#include "tests/support/process_start.h"

namespace pl::test {
namespace {

// Turns generic rights in an entry into the registry's own rights, so an entry stored as
// GENERIC_READ comes back as KEY_READ and compares equal to the KEY_* constants however it was
// written.
ACCESS_MASK MapGeneric(ACCESS_MASK mask) {
    GENERIC_MAPPING keys = {KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS};
    MapGenericMask(&mask, &keys);
    return mask;
}

// Traits for unique_resource over a COM interface pointer: only a non-null pointer counts as held,
// and closing it calls Release.
template <typename I>
struct ComTraits {
    static I* empty() noexcept { return nullptr; }
    static bool is_valid(I* p) noexcept { return p != nullptr; }
    static void close(I* p) noexcept { p->Release(); }
};
template <typename I>
using com_ptr = unique_resource<I*, ComTraits<I>>;

}  // namespace

// The result of SHGetSpecialFolderPathW is not checked; when it fails the buffer stays empty and
// the path starts with a bare backslash.
std::wstring ProgramFolder() {
    wchar_t programFiles[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE);
    return std::wstring(programFiles) + L"\\PellorBatt";
}

// A null module handle names the running test executable; everything after the last separator is
// cut, so "C:\bin\tests.exe" gives "C:\bin\", and a path without any separator gives an empty
// string.
std::wstring BinFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

// Creating the folder may fail because it already exists, which is fine; only one level is
// created. FALSE as the last argument to CopyFileW lets the copy replace an existing file of the
// same name.
bool CopyInto(const std::wstring& file, const std::wstring& folder) {
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring name = file.substr(file.find_last_of(L"\\/") + 1);
    return CopyFileW(file.c_str(), (folder + L"\\" + name).c_str(), FALSE) != FALSE;
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Depth-first: subfolders are emptied before their parent is removed, and files are set to normal
// attributes first so read-only ones can be deleted. Single failures are ignored; success is
// judged only by the folder being gone, so a folder that never existed also gives true.
bool RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found = {};
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
    return !FileExists(folder);
}

std::optional<DWORD> RunToEnd(const std::wstring& commandLine, DWORD timeoutMs) {
    // The command line is copied into a writable buffer because the process-creation call takes it
    // as a mutable pointer.
    std::wstring line = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!pl::test::CreateProcessRetried(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                        &info)) {
        return std::nullopt;
    }
    unique_handle process(info.hProcess);
    unique_handle thread(info.hThread);
    // On timeout the process is terminated with exit code 1 without waiting for it to end; both
    // handles are closed by their holders on every path.
    if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 1);
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return code;
}

std::optional<std::wstring> ReadMachineString(const wchar_t* key, const wchar_t* name, DWORD* type) {
    wchar_t buffer[1024] = {};
    // One wide character of the buffer is held back for the terminator. A value longer than 1023
    // characters does not fit, so the call fails and the result is nothing.
    DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
    DWORD kind = REG_NONE;
    // RRF_NOEXPAND hands back a REG_EXPAND_SZ value unexpanded, and the type lets callers tell the
    // two string kinds apart.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &kind, buffer,
                     &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    if (type) *type = kind;
    return std::wstring(buffer);
}

std::optional<DWORD> ReadMachineDword(const wchar_t* key, const wchar_t* name) {
    DWORD value = 0;
    DWORD bytes = sizeof(value);
    // A value of any type other than REG_DWORD fails the type restriction and gives nothing.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD, nullptr, &value, &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

void WriteMachineString(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    // The stored size includes the terminating null character.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_SZ, value.c_str(),
                                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
}

void DeleteMachineTree(const wchar_t* key) {
    const LSTATUS rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, key);
    // A key that is already missing counts as success; the following RegDeleteKeyW's result is not
    // checked.
    ASSERT_TRUE(rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) << rc;
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key);
}

void DeleteMachineValue(const wchar_t* key, const wchar_t* name) { RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key, name); }

// Only the DACL of the parsed descriptor is applied to the key; the owner and the other parts are
// not set. The descriptor is freed by its holder on every return, including a failed assertion.
void CreateMachineKeyWithSecurity(const wchar_t* key, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr));
    unique_hlocal owner(descriptor);
    unique_hkey created;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, created.put(), nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeySecurity(created.get(), DACL_SECURITY_INFORMATION, descriptor));
}

// A missing key, an unreadable descriptor or a key without a DACL all give found false with both
// masks 0. Only allow entries for built-in Users count, and deny entries are skipped. With
// kInstalledKeySecurity, the entry (A;CI;KR;;;BU) gives found true with onKey and inherited both
// KEY_READ; an entry that also carried the inherit-only flag would add only to inherited.
UsersAccess ReadUsersAccess(const wchar_t* key) {
    UsersAccess access;
    unique_hkey opened;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, opened.put()) != ERROR_SUCCESS) return access;
    DWORD bytes = 0;
    // The first call with no buffer only reports the size needed; the vector has at least one byte
    // so data() is never null.
    RegGetKeySecurity(opened.get(), DACL_SECURITY_INFORMATION, nullptr, &bytes);
    std::vector<BYTE> buffer(bytes ? bytes : 1);
    if (RegGetKeySecurity(opened.get(), DACL_SECURITY_INFORMATION, buffer.data(), &bytes) != ERROR_SUCCESS) {
        return access;
    }
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(buffer.data(), &present, &dacl, &defaulted) || !present || !dacl) return access;
    BYTE usersSid[SECURITY_MAX_SID_SIZE];
    DWORD sidBytes = sizeof(usersSid);
    CreateWellKnownSid(WinBuiltinUsersSid, nullptr, usersSid, &sidBytes);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        if (!EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), usersSid)) continue;
        access.found = true;
        const ACCESS_MASK mask = MapGeneric(allowed->Mask);
        if (!(allowed->Header.AceFlags & INHERIT_ONLY_ACE)) access.onKey |= mask;
        if (allowed->Header.AceFlags & CONTAINER_INHERIT_ACE) access.inherited |= mask;
    }
    return access;
}

std::optional<Shortcut> ReadShortcut(const std::wstring& lnkPath) {
    // S_FALSE, when COM is already started in the same mode, also counts as success and is
    // balanced by CoUninitialize; a start in another mode fails and is then left alone.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::optional<Shortcut> result;
    {
        com_ptr<IShellLinkW> link;
        com_ptr<IPersistFile> file;
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                       reinterpret_cast<void**>(link.put()))) &&
            SUCCEEDED(link.get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()))) &&
            SUCCEEDED(file.get()->Load(lnkPath.c_str(), STGM_READ))) {
            Shortcut shortcut;
            wchar_t text[MAX_PATH] = {};
            // SLGP_RAWPATH returns the target with environment variables unexpanded. Each field is
            // filled only when its getter succeeds, and the buffer is cleared between getters so
            // one that succeeds without writing cannot repeat the previous string.
            if (SUCCEEDED(link.get()->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH))) shortcut.target = text;
            text[0] = L'\0';
            if (SUCCEEDED(link.get()->GetIconLocation(text, MAX_PATH, &shortcut.iconIndex))) shortcut.icon = text;
            text[0] = L'\0';
            if (SUCCEEDED(link.get()->GetDescription(text, MAX_PATH))) shortcut.description = text;
            result = shortcut;
        }
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return result;
}

std::wstring ShortcutFolder() {
    wchar_t programs[MAX_PATH] = {};
    // CSIDL_COMMON_PROGRAMS is the all-users programs folder of the Start menu.
    SHGetSpecialFolderPathW(nullptr, programs, CSIDL_COMMON_PROGRAMS, FALSE);
    return std::wstring(programs) + L"\\" + kShortcutName;
}

std::wstring ShortcutFile() { return ShortcutFolder() + L"\\" + kShortcutName + L".lnk"; }

void SetWindowsXPFor(const wchar_t* exeName, bool xp) {
    // Wine reads a per-program Version value from this key under the current user; deleting the
    // key returns the program to the prefix's default version.
    const std::wstring key = std::wstring(L"Software\\Wine\\AppDefaults\\") + exeName;
    if (xp) {
        const wchar_t version[] = L"winxp";
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"Version", REG_SZ, version, sizeof(version)));
    } else {
        RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    }
}

}  // namespace pl::test
