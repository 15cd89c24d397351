// The legacy power-scheme tests need a system that reports version 5.1. Wine does so for one
// program when AppDefaults\<program>\Version is "winxp", read at process start: so the test
// program sets that for itself and runs again.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/owners.h"
#include "common/system.h"
#include "tests/support/process_start.h"

namespace {

constexpr wchar_t kRelaunchedEnv[] = L"PL_LEGACY_TEST_RELAUNCHED";

std::wstring ModulePath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::wstring AppDefaultsKey() {
    const std::wstring full = ModulePath();
    return L"Software\\Wine\\AppDefaults\\" + full.substr(full.find_last_of(L"\\/") + 1);
}

// This program's command line with its own Windows path in front (CTest may have started it
// by a Unix path, which CreateProcessW does not take).
std::wstring RelaunchCommandLine() {
    const std::wstring line = GetCommandLineW();
    size_t end = 0;
    if (!line.empty() && line[0] == L'"') {
        end = line.find(L'"', 1);
        end = end == std::wstring::npos ? line.size() : end + 1;
    } else {
        end = line.find(L' ');
        if (end == std::wstring::npos) end = line.size();
    }
    return L"\"" + ModulePath() + L"\"" + line.substr(end);
}

int RunAsLegacySystem() {
    if (GetEnvironmentVariableW(kRelaunchedEnv, nullptr, 0) != 0) {
        std::fprintf(stderr, "this system does not report version 5.1 to the test program\n");
        return 1;
    }
    const std::wstring key = AppDefaultsKey();
    const wchar_t version[] = L"winxp";
    if (RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"Version", REG_SZ, version, sizeof(version)) !=
        ERROR_SUCCESS) {
        std::fprintf(stderr, "cannot set the Wine version of the test program\n");
        return 1;
    }
    SetEnvironmentVariableW(kRelaunchedEnv, L"1");
    std::wstring commandLine = RelaunchCommandLine();
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    DWORD exitCode = 1;
    if (pl::test::CreateProcessRetried(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                                       &pi)) {
        pl::unique_handle process(pi.hProcess);
        pl::unique_handle thread(pi.hThread);
        WaitForSingleObject(process.get(), INFINITE);
        GetExitCodeProcess(process.get(), &exitCode);
    } else {
        std::fprintf(stderr, "cannot start the test program again: %lu\n", GetLastError());
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    return static_cast<int>(exitCode);
}

}  // namespace

int main(int argc, char** argv) {
    if (!pl::IsWindowsXP()) return RunAsLegacySystem();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
