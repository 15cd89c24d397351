// Stands in for a scheduled program: appends one line to "probe.txt" in its working directory,
// "<arguments>|<PELLORBATT_MACHINE>|<PELLORBATT_SIM_NAME>", so a test sees what was started, how,
// and on which machine.
#include <windows.h>

#include <string>

int wmain() {
    std::wstring line = GetCommandLineW();
    // Only what follows the program's own (quoted) path.
    size_t start = line[0] == L'"' ? line.find(L'"', 1) + 1 : line.find(L' ');
    line = start == std::wstring::npos || start > line.size() ? L"" : line.substr(start);
    if (!line.empty() && line[0] == L' ') line.erase(0, 1);
    for (const wchar_t* name : {L"PELLORBATT_MACHINE", L"PELLORBATT_SIM_NAME"}) {
        wchar_t value[128] = {};
        GetEnvironmentVariableW(name, value, ARRAYSIZE(value));
        line += L"|";
        line += value;
    }
    line += L"\n";
    HANDLE file = CreateFileW(L"probe.txt", FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(file, line.c_str(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
    return 0;
}
