/*
 * Holds the small text helpers for the simulator's commands and status output. The Parse functions
 * accept only the whole argument: a leading blank or sign, trailing text, or an out-of-range value
 * gives false and leaves the output untouched. SplitWords and SplitKeyValue break a command line
 * into words and KEY=VALUE pairs. The JSON helpers return quoted or literal fragments that the
 * status writers concatenate.
 */
#include "sim/text.h"

#include <cerrno>
#include <cmath>
#include <cwchar>
#include <cwctype>
#include <strsafe.h>

namespace pl::sim {

bool ParseUint(const std::wstring& text, uint32_t* value) {
    // wcstoull would itself skip leading blanks and accept a sign, negating "-1" into a huge
    // value. These are refused before parsing.
    if (text.empty() || text[0] == L'-' || text[0] == L'+' || iswspace(text[0])) return false;
    wchar_t* end = nullptr;
    errno = 0;
    // "0x" needs at least one character after it. A bare "0x" is parsed as decimal, stops at 'x'
    // and is then refused by the *end check.
    bool hex = text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
    unsigned long long v = wcstoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    // Refuses "0x" followed by a non-digit such as "0x-5" or "0x 5", which wcstoull would
    // otherwise accept or read as 0.
    if (hex && !iswxdigit(text[2])) return false;
    // errno is set on 64-bit overflow. The bound keeps values above 0xFFFFFFFF, such as
    // 4294967296, out of the 32-bit result.
    if (errno != 0 || *end != L'\0' || v > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

bool ParseDouble(const std::wstring& text, double* value) {
    // Signs are allowed here, unlike ParseUint. Leading blanks are refused because wcstod would
    // skip them.
    if (text.empty() || iswspace(text[0])) return false;
    wchar_t* end = nullptr;
    double v = wcstod(text.c_str(), &end);
    // Refuses trailing text and values that are not finite, such as "inf", "nan", or "1e999",
    // which overflows to infinity.
    if (*end != L'\0' || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool ParseOnOff(const std::wstring& text, bool* value) {
    if (Equal(text, L"on") || Equal(text, L"1") || Equal(text, L"true")) {
        *value = true;
        return true;
    }
    if (Equal(text, L"off") || Equal(text, L"0") || Equal(text, L"false")) {
        *value = false;
        return true;
    }
    return false;
}

std::wstring GuidText(const GUID& g) {
    wchar_t buffer[40];
    // Lower-case hex with braces is 38 characters, which fits the 40-character buffer with its
    // terminator.
    StringCchPrintfW(buffer, ARRAYSIZE(buffer), L"{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1,
                     g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                     g.Data4[6], g.Data4[7]);
    return buffer;
}

bool SplitKeyValue(const std::wstring& arg, std::wstring* key, std::wstring* value) {
    // Splits at the first '='. "a=b=c" gives key "a" and value "b=c", and "a=" gives an empty
    // value.
    size_t eq = arg.find(L'=');
    if (eq == std::wstring::npos || eq == 0) return false;
    *key = arg.substr(0, eq);
    *value = arg.substr(eq + 1);
    return true;
}

bool Equal(const std::wstring& a, const wchar_t* b) { return _wcsicmp(a.c_str(), b) == 0; }

std::vector<std::wstring> SplitWords(const std::wstring& line) {
    std::vector<std::wstring> words;
    std::wstring current;
    bool inWord = false, quoted = false;
    for (wchar_t c : line) {
        // Quotes are dropped but mark a word. A lone "" yields one empty word, and ab"c d"e yields
        // the single word "abc de". An unclosed quote runs to the end of the line.
        if (c == L'"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && iswspace(c)) {
            if (inWord) words.push_back(current);
            current.clear();
            inWord = false;
        } else {
            current.push_back(c);
            inWord = true;
        }
    }
    if (inWord) words.push_back(current);
    return words;
}

std::wstring JsonString(const std::wstring& text) {
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') {
            out.push_back(L'\\');
            out.push_back(c);
        } else if (c < 0x20) {
            wchar_t buffer[8];
            StringCchPrintfW(buffer, ARRAYSIZE(buffer), L"\\u%04x", static_cast<unsigned>(c));
            out += buffer;
        } else {
            out.push_back(c);
        }
    }
    out.push_back(L'"');
    return out;
}

// Widens byte by byte, which is correct only for ASCII text.
std::wstring JsonString(const std::string& text) { return JsonString(std::wstring(text.begin(), text.end())); }

std::wstring JsonBool(bool value) { return value ? L"true" : L"false"; }

}  // namespace pl::sim
