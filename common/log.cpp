#include "common/log.h"

#include <shlobj.h>
#include <strsafe.h>

#include <cstdarg>

#include "common/settings.h"
#include "base/owners.h"

namespace pl {
namespace {

constexpr size_t kMessageUnits = 5120;  // a message holds at most 5119 units
constexpr size_t kLineUnits = 4096;     // a line, its "\r\n" included, at most 4095
constexpr size_t kStampUnits = 64;
constexpr size_t kStringTableUnits = 260;
constexpr wchar_t kLineEnd[] = L"\r\n";
constexpr size_t kLineEndUnits = ARRAYSIZE(kLineEnd) - 1;

constexpr int kOpenAttempts = 10;
constexpr DWORD kOpenRetryDelayMs = 100;
constexpr BYTE kByteOrderMark[] = {0xFF, 0xFE};

constexpr wchar_t kPrintfFailed[] = L"Fail to StringCchPrintf().";
constexpr wchar_t kVPrintfFailed[] = L"Fail to StringCchVPrintf().";

// Set while this thread writes a refresh-log line, so that whatever the writer calls cannot log
// into the line being written. Per thread: only the writing thread can re-enter, and a line from
// another thread is not a re-entry; it waits for the file like a line from another process.
thread_local bool t_writingRefreshLine = false;

class RefreshLineGuard {
public:
    RefreshLineGuard() noexcept : entered_(!t_writingRefreshLine) { t_writingRefreshLine = true; }
    ~RefreshLineGuard() {
        if (entered_) t_writingRefreshLine = false;
    }
    RefreshLineGuard(const RefreshLineGuard&) = delete;
    RefreshLineGuard& operator=(const RefreshLineGuard&) = delete;
    [[nodiscard]] bool entered() const noexcept { return entered_; }

private:
    bool entered_;
};

void FormatStamp(wchar_t (&stamp)[kStampUnits]) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    StringCchPrintfW(stamp, kStampUnits, L"[%d/%02d/%02d %02d:%02d:%02d.%03d]", now.wYear, now.wMonth, now.wDay,
                     now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
}

// Formats the body of a line into `line`, keeping room for the line end, and appends it, so that
// a line cut at the limit still ends where the next one begins.
void FinishLine(wchar_t (&line)[kLineUnits], const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const HRESULT hr = StringCchVPrintfW(line, kLineUnits - kLineEndUnits, format, args);
    va_end(args);
    if (FAILED(hr)) OutputDebugStringW(kPrintfFailed);
    StringCchCatW(line, kLineUnits, kLineEnd);
}

unique_hfile OpenLogFile(const wchar_t* path) {
    for (int attempt = 1;; ++attempt) {
        unique_hfile file(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_FLAG_WRITE_THROUGH | FILE_ATTRIBUTE_HIDDEN, nullptr));
        if (file) return file;
        if (GetLastError() != ERROR_SHARING_VIOLATION || attempt == kOpenAttempts) return {};
        Sleep(kOpenRetryDelayMs);
    }
}

bool WriteAll(HANDLE file, const void* data, DWORD bytes) {
    DWORD written = 0;
    return WriteFile(file, data, bytes, &written, nullptr) && written == bytes;
}

// The file is held exclusively while the line goes in: writers of all three programs, and the
// threads inside them, take turns through the sharing-violation retry.
void AppendLine(const wchar_t* fileName, const wchar_t* line) {
    wchar_t path[MAX_PATH];
    CreateLogFilePath(path, fileName);
    unique_hfile file = OpenLogFile(path);
    if (!file) return;
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(file.get(), LARGE_INTEGER{}, &end, FILE_END)) return;
    if (end.QuadPart == 0 && !WriteAll(file.get(), kByteOrderMark, sizeof(kByteOrderMark))) return;
    size_t units = 0;
    if (FAILED(StringCchLengthW(line, kLineUnits, &units))) return;
    WriteAll(file.get(), line, static_cast<DWORD>(units * sizeof(wchar_t)));
}

// On overflow the cut text is kept and the debugger told.
void FormatMessageText(wchar_t (&message)[kMessageUnits], const wchar_t* failure, const wchar_t* format, va_list args) {
    if (FAILED(StringCchVPrintfW(message, kMessageUnits, format, args))) OutputDebugStringW(failure);
}

}  // namespace

void CreateLogFilePath(wchar_t* lpszPath, const wchar_t* szFilename) {
    if (lpszPath == nullptr) {
        PL_LOG_NULL(L"CreateLogFilePath", L"lpszPath");
        return;
    }
    if (szFilename == nullptr) {
        PL_LOG_NULL(L"CreateLogFilePath", L"szFilename");
        return;
    }
    wchar_t folder[MAX_PATH] = L"";
    if (SHGetSpecialFolderPathW(nullptr, folder, CSIDL_COMMON_APPDATA, FALSE)) {
        StringCchPrintfW(lpszPath, MAX_PATH, L"%s\\%s", folder, szFilename);
    } else {
        StringCchPrintfW(lpszPath, MAX_PATH, L".\\%s", szFilename);
    }
}

void WriteRefreshLog(const wchar_t* function, int line, const wchar_t* format, ...) {
    // Read on every call, so that logging can be switched while the programs run.
    if (GetRegLogSwitch() == 0 || function == nullptr || format == nullptr) return;

    wchar_t message[kMessageUnits];
    va_list args;
    va_start(args, format);
    FormatMessageText(message, kPrintfFailed, format, args);
    va_end(args);

    RefreshLineGuard guard;
    if (!guard.entered()) return;
    wchar_t stamp[kStampUnits];
    FormatStamp(stamp);
    wchar_t text[kLineUnits];
    FinishLine(text, L"%s[%08X][%s][%d] %s", stamp, GetCurrentProcessId(), function, line, message);
    AppendLine(kRefreshLogName, text);
}

void WriteErrorLog(UINT stringId, [[maybe_unused]] UINT captionId, [[maybe_unused]] UINT style, DWORD code,
                   HINSTANCE module) {
    wchar_t entry[kStringTableUnits] = L"";
    if (LoadStringW(module, stringId, entry, kStringTableUnits) <= 0) entry[0] = L'\0';
    wchar_t stamp[kStampUnits];
    FormatStamp(stamp);
    wchar_t text[kLineUnits];
    FinishLine(text, L"%s %s(0x%x)", stamp, entry, code);
    AppendLine(kErrorLogName, text);
}

void WriteProgressLog(const wchar_t* format, ...) {
    if (format == nullptr) return;
    wchar_t message[kMessageUnits];
    va_list args;
    va_start(args, format);
    FormatMessageText(message, kVPrintfFailed, format, args);
    va_end(args);

    wchar_t stamp[kStampUnits];
    FormatStamp(stamp);
    wchar_t text[kLineUnits];
    FinishLine(text, L"%s %s", stamp, message);
    AppendLine(kProgressLogName, text);
}

}  // namespace pl
