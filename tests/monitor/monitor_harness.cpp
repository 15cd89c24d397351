/*
 * Gives the monitor tests what they drive plSched with. MonitorInstall copies plSched.exe and a
 * plMain program into a fresh folder under the temp path and empties it again on destruction.
 * MonitorProcess starts plSched there, and only WaitReady sets window_, so Send, Close and
 * IconShown reach the monitor's window only after it has succeeded. The free functions look for
 * what a user would see, count refresh-log lines, shift local times through FILETIME arithmetic
 * and read or write registry values. Waits poll through WaitUntil at fixed intervals.
 */
#include "tests/monitor/monitor_harness.h"

#include <shellapi.h>
#include <strsafe.h>

#include <atomic>
#include <sstream>

#include "common/log.h"
#include "common/settings.h"
#include "ipc/client_exchanges.h"
#include "ipc/messages.h"
#include "tests/support/process_start.h"
#include "tests/support/sim_machine.h"

namespace pl::test {
namespace {

// The first call, with no buffer, returns the UTF-16 length, and the second fills a string of
// exactly that size. Empty input returns early, because a zero length makes the call fail.
std::wstring Utf8ToWide(const std::string& text) {
    if (text.empty()) return {};
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
    return wide;
}

// Reads raw UTF-16 with read, write and delete sharing, so a log still open for writing can be
// read. A missing file gives an empty string.
std::wstring ReadUtf16File(const std::wstring& path) {
    unique_hfile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return {};
    std::wstring text;
    wchar_t buffer[4096];
    DWORD read = 0;
    // sizeof(buffer) is 8192 bytes, so each read takes up to 4096 characters. The loop ends on
    // failure or on a zero-byte read at end of file.
    while (::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        text.append(buffer, read / sizeof(wchar_t));
    }
    return text;
}

// Deletes only the files directly inside dir. A subfolder makes RemoveDirectoryW fail and the
// folder stays.
void DeleteFolder(const std::wstring& dir) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") ::DeleteFileW((dir + L"\\" + name).c_str());
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(dir.c_str());
}

struct BalloonSearch {
    const std::wstring* text;
    bool found;
};

// Skips every window except visible tooltips. It compares each tooltip's whole text with the
// wanted one and returns FALSE on a match, which stops EnumWindows.
BOOL CALLBACK FindBalloon(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<BalloonSearch*>(context);
    wchar_t className[64]{};
    ::GetClassNameW(window, className, 64);
    if (wcscmp(className, L"tooltips_class32") != 0 || !::IsWindowVisible(window)) return TRUE;
    wchar_t text[512]{};
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 1000, &result);
    if (*search->text == text) {
        search->found = true;
        return FALSE;
    }
    return TRUE;
}

struct DialogSearch {
    DWORD processId;
    HWND found;
};

// The process check comes first, so windows of other programs are rejected before any class or
// title is read. #32770 is the standard dialog class.
BOOL CALLBACK FindDialog(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<DialogSearch*>(context);
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    if (processId != search->processId) return TRUE;
    wchar_t className[64]{};
    ::GetClassNameW(window, className, 64);
    wchar_t title[128]{};
    ::GetWindowTextW(window, title, 128);
    if (wcscmp(className, L"#32770") == 0 && kToolTitle == std::wstring(title) && ::IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// FILETIME holds the same 100-nanosecond count split into low and high 32-bit halves. These two
// helpers convert it to and from SYSTEMTIME without any time-zone shift.
SYSTEMTIME FromFileTime(ULONGLONG value) {
    FILETIME ft{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
    SYSTEMTIME time{};
    ::FileTimeToSystemTime(&ft, &time);
    return time;
}

ULONGLONG ToFileTime(const SYSTEMTIME& time) {
    FILETIME ft{};
    ::SystemTimeToFileTime(&time, &ft);
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

// --- MonitorInstall -----------------------------------------------------------------------------------

MonitorInstall::MonitorInstall(bool withMain) {
    // The process id keeps names distinct between test processes. This counter keeps them distinct
    // between installs within one process.
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH]{};
    ::GetTempPathW(MAX_PATH, temp);
    dir_ = std::wstring(temp) + L"plmon-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter++);
    DeleteFolder(dir_);
    ::CreateDirectoryW(dir_.c_str(), nullptr);
    const std::wstring bin = SimMachine::BinDir();
    ::CopyFileW((bin + L"\\plSched.exe").c_str(), (dir_ + L"\\plSched.exe").c_str(), FALSE);
    if (withMain) ::CopyFileW((bin + L"\\plmain_standin.exe").c_str(), (dir_ + L"\\plMain.exe").c_str(), FALSE);
}

MonitorInstall::MonitorInstall(RealMain) : MonitorInstall(false) {
    const std::wstring bin = SimMachine::BinDir();
    for (const wchar_t* file : {L"plMain.exe", L"plMainXP.dll"}) {
        ::CopyFileW((bin + L"\\" + file).c_str(), (dir_ + L"\\" + file).c_str(), FALSE);
    }
}

// Up to 50 tries 100 ms apart, about five seconds in all, stopping once the folder is gone.
MonitorInstall::~MonitorInstall() {
    // A program started from the folder may still be ending.
    for (int attempt = 0; attempt < 50 && ::GetFileAttributesW(dir_.c_str()) != INVALID_FILE_ATTRIBUTES; ++attempt) {
        DeleteFolder(dir_);
        if (::GetFileAttributesW(dir_.c_str()) != INVALID_FILE_ATTRIBUTES) ::Sleep(100);
    }
}

// Decodes launches.txt as UTF-8, one entry per newline-terminated line. Text after the last
// newline is left out, so a line still being written is not counted early.
std::vector<std::wstring> MonitorInstall::Launches() const {
    std::vector<std::wstring> lines;
    unique_hfile file(::CreateFileW((dir_ + L"\\launches.txt").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
    if (!file) return lines;
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read);
    size_t start = 0;
    size_t end = 0;
    while ((end = text.find('\n', start)) != std::string::npos) {
        lines.push_back(Utf8ToWide(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

bool MonitorInstall::WaitLaunches(size_t count, DWORD timeoutMs) const {
    return WaitUntil([&] { return Launches().size() >= count; }, timeoutMs, 50);
}

// --- MonitorProcess -------------------------------------------------------------------------------------

MonitorProcess::MonitorProcess(const MonitorInstall& install, const std::wstring& arguments) {
    // Quoting keeps a path with spaces as one argument. commandLine.data() is the writable buffer
    // CreateProcessW needs, and the install folder becomes the working directory.
    const std::wstring exe = install.Dir() + L"\\plSched.exe";
    std::wstring commandLine = L"\"" + exe + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // On failure process_ stays empty and processId_ stays 0, so Running and WaitReady return
    // false and the destructor does nothing.
    if (pl::test::CreateProcessRetried(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                       install.Dir().c_str(), &startup, &info)) {
        ::CloseHandle(info.hThread);
        process_.reset(info.hProcess);
        processId_ = info.dwProcessId;
    }
}

MonitorProcess::~MonitorProcess() {
    // A normal close gets 10 seconds first. Only after that is the process terminated with code
    // 255 and waited for up to 5 more seconds.
    if (Running() && !Close(10000)) {
        ::TerminateProcess(process_.get(), 255);
        ::WaitForSingleObject(process_.get(), 5000);
    }
}

bool MonitorProcess::WaitReady(DWORD timeoutMs) {
    if (!process_) return false;
    // Three stages run in order, each with the full timeout: window, then pipe, then input idle.
    // The whole call can therefore take up to three times timeoutMs.
    const bool found = WaitUntil(
        [&] {
            HWND window = nullptr;
            // Walks the top-level windows of the monitor class and keeps the one owned by this
            // process, so other plSched instances are ignored.
            while ((window = ::FindWindowExW(nullptr, window, kMonitorClass, nullptr)) != nullptr) {
                DWORD owner = 0;
                ::GetWindowThreadProcessId(window, &owner);
                if (owner == processId_) {
                    window_ = window;
                    return true;
                }
            }
            return false;
        },
        timeoutMs, 20);
    if (!found) return false;
    // A first client ends the pipe server's wait for one.
    if (!WaitUntil([] { return QueryPipeUser(kPipeToSchName) == kPipeUserSame; }, timeoutMs, 20)) return false;
    return ::WaitForInputIdle(process_.get(), timeoutMs) == 0;
}

// A zero-timeout wait returns WAIT_TIMEOUT only while the process is alive.
bool MonitorProcess::Running() const { return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

bool MonitorProcess::WaitExit(DWORD timeoutMs, DWORD* code) {
    if (!process_ || ::WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0) return false;
    if (code != nullptr) ::GetExitCodeProcess(process_.get(), code);
    return true;
}

bool MonitorProcess::Close(DWORD timeoutMs) {
    // Without a window from WaitReady nothing is posted and the call only waits.
    if (window_ != nullptr) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    return WaitExit(timeoutMs);
}

// Blocks up to 30 seconds. On a timeout or failure, result stays 0, the same as a handler that
// returned 0.
LRESULT MonitorProcess::Send(UINT message, WPARAM wParam, LPARAM lParam) const {
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(window_, message, wParam, lParam, SMTO_NORMAL, 30000, &result);
    return static_cast<LRESULT>(result);
}

// The shell finds an icon by window and id, here id 0.
bool MonitorProcess::IconShown() const {
    NOTIFYICONDATAW probe{};
    probe.cbSize = sizeof(probe);
    probe.hWnd = window_;
    probe.uID = 0;
    probe.uFlags = 0;  // changes nothing; fails when the shell has no such icon
    return ::Shell_NotifyIconW(NIM_MODIFY, &probe) != FALSE;
}

// --- The user's view -----------------------------------------------------------------------------------

bool WaitBalloonShown(const std::wstring& text, DWORD timeoutMs) {
    return WaitUntil(
        [&] {
            BalloonSearch search{&text, false};
            ::EnumWindows(FindBalloon, reinterpret_cast<LPARAM>(&search));
            return search.found;
        },
        timeoutMs, 100);
}

HWND FindWarningDialog(DWORD processId) {
    DialogSearch search{processId, nullptr};
    ::EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitWarningDialog(DWORD processId, DWORD timeoutMs) {
    HWND dialog = nullptr;
    WaitUntil([&] { return (dialog = FindWarningDialog(processId)) != nullptr; }, timeoutMs, 50);
    return dialog;
}

std::wstring ControlText(HWND dialog, int id) {
    HWND control = ::GetDlgItem(dialog, id);
    if (control == nullptr) return L"<no control>";
    wchar_t text[512]{};
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &result);
    return text;
}

std::wstring MonitorString(UINT id) {
    // Loads the build's plSched.exe as a data file, which maps its resources without running it. A
    // missing module or string gives an empty text.
    const std::wstring exe = SimMachine::BinDir() + L"\\plSched.exe";
    unique_hmodule module(
        ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    wchar_t text[512]{};
    if (module) ::LoadStringW(module.get(), id, text, 512);
    return text;
}

// --- Refresh log ----------------------------------------------------------------------------------------

size_t CountLogLines(const std::wstring& function, const std::wstring& text) {
    wchar_t path[MAX_PATH]{};
    CreateLogFilePath(path, kRefreshLogName);
    std::wistringstream lines(ReadUtf16File(path));
    const std::wstring tag = L"[" + function + L"]";
    size_t count = 0;
    std::wstring line;
    while (std::getline(lines, line)) {
        // The bracketed tag and the text must occur in the same line. An empty text matches every
        // tagged line, and a missing log counts 0.
        if (line.find(tag) != std::wstring::npos && line.find(text) != std::wstring::npos) ++count;
    }
    return count;
}

bool WaitLogLine(const std::wstring& function, const std::wstring& text, DWORD timeoutMs) {
    return WaitUntil([&] { return CountLogLines(function, text) > 0; }, timeoutMs, 50);
}

// --- Dates ------------------------------------------------------------------------------------------------

SYSTEMTIME Now() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return now;
}

// Days become minutes, so 3 days are 4320 minutes.
SYSTEMTIME AddDays(const SYSTEMTIME& time, int days) { return AddMinutes(time, days * 24 * 60); }

SYSTEMTIME AddMinutes(const SYSTEMTIME& time, int minutes) {
    // One minute is 60 seconds of 10,000,000 units each, so 1440 minutes (one day) are
    // 864,000,000,000 units. Signed addition lets negative minutes go back in time.
    const LONGLONG delta = static_cast<LONGLONG>(minutes) * 60LL * 10000000LL;
    return FromFileTime(static_cast<ULONGLONG>(static_cast<LONGLONG>(ToFileTime(time)) + delta));
}

std::wstring DateText(const SYSTEMTIME& time) {
    wchar_t text[16]{};
    ::StringCchPrintfW(text, 16, L"%04d/%02d/%02d", time.wYear, time.wMonth, time.wDay);
    return text;
}

std::wstring DateTimeText(const SYSTEMTIME& time) {
    wchar_t text[32]{};
    ::StringCchPrintfW(text, 32, L"%04d/%02d/%02d %02d:%02d", time.wYear, time.wMonth, time.wDay, time.wHour,
                       time.wMinute);
    return text;
}

// --- Registry -----------------------------------------------------------------------------------------------

void SetUserString(const wchar_t* key, const wchar_t* name, const wchar_t* value) {
    ::RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, value, static_cast<DWORD>(wcslen(value) * sizeof(wchar_t)));
}

bool ReadUserString(const wchar_t* key, const wchar_t* name, std::wstring* value) {
    wchar_t buffer[260]{};
    // The size given leaves out the last character, so buffer stays terminated. A value that does
    // not fit returns false and leaves value unchanged.
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ | RRF_NOEXPAND, nullptr, buffer, &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    *value = buffer;
    return true;
}

bool UserValueExists(const wchar_t* key, const wchar_t* name) {
    // RRF_RT_ANY with no buffer only checks that a value of any type exists.
    return ::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

void SetMachineBinary(const wchar_t* key, const wchar_t* name, const void* data, DWORD size) {
    ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_BINARY, data, size);
}

void SetBatteryDate(const std::wstring& identity, const wchar_t* name, const SYSTEMTIME& date) {
    // kSettingsKey is joined straight to BatteryInfo with no separator added, and the date is
    // stored as yyyy/mm/dd text.
    const std::wstring key = std::wstring(kSettingsKey) + L"BatteryInfo\\" + identity;
    const std::wstring text = DateText(date);
    ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_SZ, text.c_str(),
                      static_cast<DWORD>(text.size() * sizeof(wchar_t)));
}

}  // namespace pl::test
