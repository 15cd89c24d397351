/*
 * Converts between UTF-16 and UTF-8 for plSim's console. Text goes to standard output or standard
 * error as UTF-8 bytes, and FromUtf8 turns bytes back into wide text.
 */
#include "sim/console.h"

#include <windows.h>

namespace pl::sim {
namespace {

void Write(DWORD which, const std::wstring& text) {
    // A length of 0 makes the conversion call fail, so empty text returns first.
    if (text.empty()) return;
    // The first call, with no buffer, returns the byte count; the second fills a string of that
    // size.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

void PrintOut(const std::wstring& text) { Write(STD_OUTPUT_HANDLE, text); }

void PrintError(const std::wstring& message) { Write(STD_ERROR_HANDLE, L"plSim: " + message + L"\n"); }

std::wstring FromUtf8(const std::string& bytes) {
    if (bytes.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
    return text;
}

}  // namespace pl::sim
