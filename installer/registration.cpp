// App Paths, the Run value, the registration file and the Windows XP switch.
#include "installer/registration.h"

#include <shlobj.h>
#include <strsafe.h>

#include "common/log.h"
#include "common/settings.h"
#include "common/system.h"
#include "base/owners.h"

namespace pl::installer {
namespace {

// Byte size handed to RegGetValueW: 520 bytes are 260 UTF-16 units, and the buffer in
// MonitorPathFromAppPaths has one unit more (261) that the call is never told about.
constexpr DWORD kAppPathBytes = 520;
// The registry editor normally ends within a second; a longer wait only means it hangs.
constexpr DWORD kImportTimeoutMs = 60000;

// Two calls to GetFullPathNameW: the first returns the size needed including the terminator, the
// second the characters written without it. A result of zero or not less than the buffer means
// failure, and the empty result is what callers test for.
std::wstring FullPath(const std::wstring& path) {
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return {};
    std::wstring full(needed, L'\0');
    const DWORD written = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed) return {};
    full.resize(written);
    return full;
}

// A directory that has the file's name counts as missing.
bool FileExists(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Runs the registry editor on the file and waits until it has read it: the file may be deleted
// right afterwards, and a fixed pause could end before the import.
void RunRegistryEditor(const std::wstring& regFile) {
    static constexpr wchar_t fn[] = L"RunRegistryEditor";
    std::wstring commandLine = L"regedit /s \"" + regFile + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION info = {};
    // The application name is null, so regedit is found by the usual search, and the command line
    // must be a writable buffer because CreateProcessW may change it.
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        PL_LOG(fn, L"Fail to start the registry editor. ErrorCode: %08x\n", ::GetLastError());
        return;
    }
    // Both handles are owned here, so they are closed on every path out.
    unique_handle process(info.hProcess);
    unique_handle thread(info.hThread);
    // A timeout or a failed wait is only logged; the caller goes on all the same.
    if (::WaitForSingleObject(process.get(), kImportTimeoutMs) != WAIT_OBJECT_0) {
        PL_LOG(fn, L"The registry editor did not end in time.\n");
    }
}

}  // namespace

std::wstring MonitorPathFromAppPaths() {
    wchar_t key[MAX_PATH] = {};
    // For example "...\App Paths\plSched.exe"; the null value name reads the key's default value.
    if (FAILED(::StringCchPrintfW(key, MAX_PATH, L"%s\\%s.exe", kAppPathsKey, kMonitorName))) return {};
    wchar_t path[kAppPathBytes / sizeof(wchar_t) + 1] = {};
    DWORD bytes = kAppPathBytes;
    // A value longer than the buffer fails the call, and the result is then empty.
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, nullptr, RRF_RT_REG_SZ, nullptr, path, &bytes) != ERROR_SUCCESS) {
        return {};
    }
    return path;
}

std::wstring MonitorPathBesideModule(HMODULE module) {
    wchar_t own[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(module, own, MAX_PATH);
    // A length of MAX_PATH means the path was cut short, so it is rejected.
    if (length == 0 || length >= MAX_PATH) return {};
    std::wstring directory(own, length);
    const size_t slash = directory.rfind(L'\\');
    if (slash == std::wstring::npos) return {};
    // Keeps the last backslash: "C:\X\instpl.exe" becomes "C:\X\" and then "C:\X\plSched.exe".
    directory.resize(slash + 1);
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::StringCchPrintfW(path, MAX_PATH, L"%s%s.exe", directory.c_str(), kMonitorName))) return {};
    return path;
}

LSTATUS WriteRunEntry(const std::wstring& monitorPath) {
    unique_hkey run;
    // The Run key is only opened, never created; if it cannot be opened, that error is returned.
    LSTATUS rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_WRITE, run.put());
    if (rc != ERROR_SUCCESS) return rc;
    // The byte count includes the terminating zero, as REG_SZ expects.
    rc = ::RegSetValueExW(run.get(), kRunValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(monitorPath.c_str()),
                          static_cast<DWORD>((monitorPath.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) PL_LOG(L"WriteRunEntry", L"Fail to RegSetValueEx(). ErrorCode: %08x\n", rc);
    return rc;
}

std::wstring ProgramFolder() {
    wchar_t programFiles[MAX_PATH] = {};
    if (::SHGetSpecialFolderPathW(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE) && programFiles[0] != L'\0') {
        std::wstring folder = programFiles;
        if (folder.back() != L'\\') folder += L'\\';
        return folder + kProgramFolderName;
    }
    return kProgramFolderFallback;
}

bool IsInProgramFolder(const std::wstring& file) {
    std::wstring folder = FullPath(ProgramFolder());
    const std::wstring candidate = FullPath(file);
    if (folder.empty() || candidate.empty()) return false;
    if (folder.back() != L'\\') folder += L'\\';
    // Adding the backslash first keeps "...\PellorBatt2\a.reg" out, since it differs at the
    // backslash; a path no longer than the folder (the folder itself) is refused.
    if (candidate.size() <= folder.size()) return false;
    return ::CompareStringOrdinal(candidate.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                  static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

void ImportRegistrationFile(const std::wstring& monitorPath, bool deleteAfter) {
    // For example "C:\Program Files\PellorBatt\plSched.exe.reg".
    const std::wstring regFile = monitorPath + L".reg";
    if (!IsInProgramFolder(regFile)) {
        PL_LOG(L"ImportRegistrationFile", L"Not in the program folder: %s\n", regFile.c_str());
        return;
    }
    if (FileExists(regFile)) RunRegistryEditor(regFile);
    // Safe to delete here because RunRegistryEditor waited for the import, unless its wait timed
    // out.
    if (deleteAfter) ::DeleteFileW(regFile.c_str());
}

void MarkLimitedOnWindowsXP() {
    if (!IsWindowsXP()) return;
    if (FAILED(SetRegLimited(1))) PL_LOG(L"MarkLimitedOnWindowsXP", L"Fail to SetRegLimited().\n");
}

}  // namespace pl::installer
