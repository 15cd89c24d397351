#pragma once
// Parsing of command arguments and writing of the status JSON.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pl::sim {

// Decimal or 0x-hexadecimal, the whole text, within 32 bits.
bool ParseUint(const std::wstring& text, uint32_t* value);
bool ParseDouble(const std::wstring& text, double* value);
bool ParseOnOff(const std::wstring& text, bool* value);  // on/off, 1/0, true/false
std::wstring GuidText(const GUID& guid);                 // "{381b4222-…}", lower case
// Splits "KEY=VALUE"; false when there is no '=' or the key is empty.
bool SplitKeyValue(const std::wstring& arg, std::wstring* key, std::wstring* value);
bool Equal(const std::wstring& a, const wchar_t* b);  // case-insensitive
// Splits a line into words; double quotes group words with blanks.
std::vector<std::wstring> SplitWords(const std::wstring& line);

std::wstring JsonString(const std::wstring& text);
std::wstring JsonString(const std::string& text);  // ASCII
std::wstring JsonBool(bool value);

}  // namespace pl::sim
