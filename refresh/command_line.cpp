/*
 * Splits a command line into argument keys and optional values with CommandLineToArgvW, and the
 * argv block is released by unique_hlocal on every return after that call succeeds.
 */
#include "refresh/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include "base/owners.h"

namespace pl {

CommandLineMap BuildCommandLineMap(const wchar_t* commandLine) {
    CommandLineMap map;
    if (commandLine == nullptr) return map;
    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW(commandLine, &count);
    if (argv == nullptr) return map;
    unique_hlocal owner(reinterpret_cast<HLOCAL>(argv));
    for (int i = 0; i < count; ++i) {
        std::wstring key = argv[i];
        std::wstring value;
        // For example, `exe /sleep 5 /dev` gives {exe:"", /sleep:"5", /dev:""}. A repeated key
        // keeps its last value.
        if (key.starts_with(L'/') && i + 1 < count && argv[i + 1][0] != L'/') {
            value = argv[++i];
        }
        map.insert_or_assign(std::move(key), std::move(value));
    }
    return map;
}

CommandLineMap ProcessCommandLineMap() { return BuildCommandLineMap(::GetCommandLineW()); }

}  // namespace pl
