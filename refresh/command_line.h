#pragma once
// The engine's command line as an ordered map of option -> value. Rebuilt from the process
// command line wherever an option is consulted, so no copy of it is kept.
#include <map>
#include <string>

namespace pl {

using CommandLineMap = std::map<std::wstring, std::wstring>;

// Options of plRefresh.
inline constexpr wchar_t kOptionEnd[] = L"/end";
inline constexpr wchar_t kOptionDelay[] = L"/delay";
inline constexpr wchar_t kOptionDev[] = L"/dev";
inline constexpr wchar_t kOptionNoMain[] = L"/nomain";
inline constexpr wchar_t kOptionSleep[] = L"/sleep";
inline constexpr wchar_t kOptionResv[] = L"/resv";

// Every argument (the program path too) is a key; an argument starting with '/' takes the next
// argument as its value unless that one starts with '/' as well. Keys compare case-sensitively.
[[nodiscard]] CommandLineMap BuildCommandLineMap(const wchar_t* commandLine);
// The map of GetCommandLineW.
[[nodiscard]] CommandLineMap ProcessCommandLineMap();

[[nodiscard]] inline bool HasOption(const CommandLineMap& map, const wchar_t* option) {
    return map.find(option) != map.end();
}

}  // namespace pl
