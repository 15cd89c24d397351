/*
 * Drives plRefresh.exe for the engine tests through the registry, its log files, its process and
 * pipe 1. Registry helpers write or read DWORD and string values under HKLM or HKCU. Log helpers
 * read a UTF-16 log file whole, split it on CRLF and poll it at a slow pace. EngineProcess owns
 * the child's process handle and terminates a child still running on destruction.
 * MainWindowListener must be connected before its queries: a reader thread decodes fixed-size pipe
 * records into a vector under a mutex and notifies a condition variable, which WaitFor and
 * WaitClosed sleep on.
 */
#include "tests/refresh/engine_harness.h"

#include <gtest/gtest.h>

#include <strsafe.h>

#include <chrono>
#include <fstream>

#include "common/log.h"
#include "common/settings.h"
#include "ipc/client_exchanges.h"
#include "tests/support/process_start.h"
#include "tests/support/sim_machine.h"

namespace pl::test {
namespace {

// Relative to both HKLM and HKCU; ClearSettings deletes the whole tree under each root.
constexpr wchar_t kProductKey[] = L"SOFTWARE\\Pellor\\PellorBatt";

// RegCreateKeyExW opens the key or creates it with any missing parents; if that fails the value is
// silently not written.
void SetDword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD value) {
    HKEY handle = nullptr;
    if (::RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) != ERROR_SUCCESS) return;
    unique_hkey owner(handle);
    ::RegSetValueExW(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// Returns an empty string when the file cannot be opened. The share flags let the file be opened
// while another process still has it open for writing or deletion.
std::wstring ReadUtf16File(const wchar_t* path) {
    unique_hfile file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    if (!file) return {};
    std::wstring text;
    wchar_t buffer[4096];
    DWORD read = 0;
    // ReadFile counts bytes, so 8192 bytes fill the 4096-character buffer; an odd trailing byte
    // would be dropped by the division.
    while (::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        text.append(buffer, read / sizeof(wchar_t));
    }
    // A leading byte-order mark is removed so the first line compares like the others.
    if (!text.empty() && text.front() == 0xFEFF) text.erase(0, 1);
    return text;
}

// Splits only on CRLF, keeping empty lines in the middle; a final CRLF adds no empty line.
// "a\r\nb\r\n" gives "a" (start 3 next) and "b" (start 6, the size), then stops.
std::vector<std::wstring> Lines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::wstring LogPath(const wchar_t* name) {
    wchar_t path[MAX_PATH]{};
    CreateLogFilePath(path, name);
    return path;
}

}  // namespace

void ClearSettings() {
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProductKey);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kProductKey);
}

// These values stand unless a case overrides them, as SetCaseCoolDowns does.
void SetFastTunables() {
    SetMachineDword(kRefreshKey, L"Log", 1);
    SetMachineDword(kRefreshKey, L"RefreshCoolDownTime", 0);
    SetMachineDword(kRefreshKey, L"RefreshCoolDownLimit", 0);
    SetMachineDword(kRefreshKey, L"StateCheckInterval", 50);
    SetMachineDword(kRefreshKey, L"StateCheckRetry", 3);
    SetMachineDword(kRefreshKey, L"ADCHDelay", 0);
    SetUserDword(kRefreshKey, L"WaitPowerSchemeTime", 20);
    SetUserDword(kRefreshKey, L"PowerSchemeTryCount", 2);
    SetUserDword(kRefreshKey, L"WaitWatchBatteryStatusTime", 200);
}

void SetMachineDword(const wchar_t* key, const wchar_t* name, DWORD value) {
    SetDword(HKEY_LOCAL_MACHINE, key, name, value);
}

void SetUserDword(const wchar_t* key, const wchar_t* name, DWORD value) {
    SetDword(HKEY_CURRENT_USER, key, name, value);
}

void SetMachineString(const wchar_t* key, const wchar_t* name, const wchar_t* value) {
    ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_SZ, value,
                      static_cast<DWORD>(wcslen(value) * sizeof(wchar_t)));
}

bool ReadUserDword(const wchar_t* key, const wchar_t* name, DWORD* value) {
    DWORD size = sizeof(*value);
    return ::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, value, &size) == ERROR_SUCCESS;
}

bool ReadMachineString(const wchar_t* key, const wchar_t* name, std::wstring* value) {
    wchar_t buffer[260]{};
    // One character fewer than the buffer is offered, so the last wchar_t stays zero and the copy
    // below always ends.
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ | RRF_NOEXPAND, nullptr, buffer, &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    *value = buffer;
    return true;
}

bool MachineValueExists(const wchar_t* key, const wchar_t* name) {
    // With no data pointer RegGetValueW only tells whether a value of any type exists.
    return ::RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::wstring TodayText() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    // Ten characters plus the terminator fit easily in 16.
    wchar_t text[16]{};
    ::StringCchPrintfW(text, 16, L"%04d/%02d/%02d", now.wYear, now.wMonth, now.wDay);
    return text;
}

void DeleteLogs() {
    for (const wchar_t* name : {kRefreshLogName, kErrorLogName, kProgressLogName}) {
        ::DeleteFileW(LogPath(name).c_str());
    }
}

std::vector<std::wstring> ProgressLog() {
    std::vector<std::wstring> messages;
    for (const std::wstring& line : Lines(ReadUtf16File(LogPath(kProgressLogName).c_str()))) {
        // Everything up to and including the first "] " is cut; a line without it is kept whole.
        const size_t stamp = line.find(L"] ");
        messages.push_back(stamp == std::wstring::npos ? line : line.substr(stamp + 2));
    }
    return messages;
}

std::vector<std::wstring> ErrorLog() { return Lines(ReadUtf16File(LogPath(kErrorLogName).c_str())); }

std::vector<std::wstring> RefreshLog() { return Lines(ReadUtf16File(LogPath(kRefreshLogName).c_str())); }

namespace {
// Slow on purpose: the engine waits while the file is open, so frequent reads would slow it down.
constexpr DWORD kLogPollMs = 200;

bool HasLineWith(const std::vector<std::wstring>& lines, const std::wstring& text) {
    for (const std::wstring& line : lines) {
        if (line.find(text) != std::wstring::npos) return true;
    }
    return false;
}
}  // namespace

bool WaitProgressLine(const std::wstring& text, DWORD timeoutMs) {
    return WaitUntil([&] { return HasLineWith(ProgressLog(), text); }, timeoutMs, kLogPollMs);
}

// Each poll rereads the whole log. The texts must appear in order and each line matches at most
// one: texts {A, B} over lines [x, A, y, B] from 0 advance next at A and again at B, giving true;
// with B before A it stays at 1.
bool WaitRefreshLogLines(const std::vector<std::wstring>& texts, size_t from, DWORD timeoutMs) {
    return WaitUntil(
        [&] {
            const std::vector<std::wstring> lines = RefreshLog();
            size_t next = 0;
            for (size_t i = from; i < lines.size() && next < texts.size(); ++i) {
                if (lines[i].find(texts[next]) != std::wstring::npos) ++next;
            }
            return next == texts.size();
        },
        timeoutMs, kLogPollMs);
}

// --- EngineProcess ----------------------------------------------------------------------------------

EngineProcess::EngineProcess(const std::wstring& arguments) {
    // The path is quoted so a folder with blanks still names one argument.
    const std::wstring exe = SimMachine::BinDir() + L"\\plRefresh.exe";
    std::wstring commandLine = L"\"" + exe + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, hence the writable data(). On failure
    // process_ stays empty and Started() is false.
    if (pl::test::CreateProcessRetried(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                       &startup, &info)) {
        ::CloseHandle(info.hThread);
        process_.reset(info.hProcess);
    }
}

// Exit code 255 marks a forced end; the wait gives the process up to 5 s to go away before the
// handle closes.
EngineProcess::~EngineProcess() {
    if (Running()) {
        ::TerminateProcess(process_.get(), 255);
        ::WaitForSingleObject(process_.get(), 5000);
    }
}

bool EngineProcess::WaitExit(DWORD timeoutMs, DWORD* code) {
    if (!process_) return false;
    // On a time-out *code is left alone, so a caller's preset (RunEngine's STILL_ACTIVE) survives.
    if (::WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0) return false;
    if (code != nullptr) ::GetExitCodeProcess(process_.get(), code);
    return true;
}

bool EngineProcess::Running() { return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

// The local engine is destroyed on return, so one still running after the time-out is terminated.
DWORD RunEngine(const std::wstring& arguments, DWORD timeoutMs) {
    EngineProcess engine(arguments);
    DWORD code = STILL_ACTIVE;
    engine.WaitExit(timeoutMs, &code);
    return code;
}

bool SyncWithEngineWindow() {
    uint64_t flags = 0;
    // Only whether the request was answered matters; the flags are dropped.
    return QuerySleepFlags(&flags);
}

HWND FindEngineWindow(DWORD timeoutMs) {
    HWND window = nullptr;
    // Polls every 50 ms for a window of class PLREFRESH; nullptr after the time-out.
    WaitUntil([&] { return (window = ::FindWindowW(L"PLREFRESH", nullptr)) != nullptr; }, timeoutMs, 50);
    return window;
}

// --- MainWindowListener -------------------------------------------------------------------------------

MainWindowListener::~MainWindowListener() {
    // The reader thread uses pipe_ and this object, so it must be cancelled out of its blocking
    // read and waited for before the pipe closes.
    if (reader_) {
        // The engine normally closed the pipe already; otherwise break the pending read.
        if (!WaitClosed(2000)) ::CancelSynchronousIo(reader_.get());
        ::WaitForSingleObject(reader_.get(), 5000);
    }
    pipe_.Close();
}

bool MainWindowListener::Connect(DWORD timeoutMs, bool poke) {
    if (!WaitUntil([&] { return pipe_.OpenClient(kPipeToDlgName); }, timeoutMs, 50)) return false;
    // Started only after the pipe is open, so its first Receive has a connected pipe.
    reader_.reset(::CreateThread(nullptr, 0, ReadThread, this, 0, nullptr));
    if (!poke) return true;
    // The engine waits for a first request on pipe 2 before it runs; give it one at once.
    uint64_t flags = 0;
    // The poke's outcome is ignored: Connect reports only the pipe-1 connection.
    WaitUntil([&] { return QuerySleepFlags(&flags); }, 5000, 50);
    return true;
}

DWORD WINAPI MainWindowListener::ReadThread(LPVOID self) {
    static_cast<MainWindowListener*>(self)->ReadLoop();
    return 0;
}

void MainWindowListener::ReadLoop() {
    for (;;) {
        PipeRecordBytes bytes{};
        const int read = pipe_.Receive(bytes.data(), kPipeRecordSize);
        // A short read or a failure ends collection; a record is used only when all
        // kPipeRecordSize bytes arrived.
        if (read != static_cast<int>(kPipeRecordSize)) break;
        std::lock_guard lock(mutex_);
        records_.push_back(DecodePipeRecord(bytes));
        changed_.notify_all();
    }
    // Set under the lock so that WaitClosed cannot miss the wake-up.
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

size_t MainWindowListener::Count(UINT message, uint64_t wparam) {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    for (const PipeRecord& record : records_) {
        // kAny is all bits set, so a record whose wparam really is ~0 cannot be told apart from
        // the wildcard.
        if (record.message == message && (wparam == kAny || record.wparam == wparam)) ++count;
    }
    return count;
}

bool MainWindowListener::WaitFor(UINT message, uint64_t wparam, DWORD timeoutMs) {
    std::unique_lock lock(mutex_);
    // The predicate scans every record, so a push that arrived before this call counts at once.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const PipeRecord& record : records_) {
            if (record.message == message && (wparam == kAny || record.wparam == wparam)) return true;
        }
        return false;
    });
}

std::vector<uint64_t> MainWindowListener::States() {
    std::lock_guard lock(mutex_);
    std::vector<uint64_t> states;
    for (const PipeRecord& record : records_) {
        if (record.message == WM_USER_REFSTATE) states.push_back(record.wparam);
    }
    return states;
}

bool MainWindowListener::WaitClosed(DWORD timeoutMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return closed_; });
}

void SetCaseCoolDowns(int coolDownTime, int coolDownLimit) {
    SetFastTunables();
    // A negative argument keeps the fast tunable's 0; a limit also writes RefreshCoolDownTemp 0.
    if (coolDownTime >= 0) SetMachineDword(kRefreshKey, L"RefreshCoolDownTime", coolDownTime);
    if (coolDownLimit >= 0) {
        SetMachineDword(kRefreshKey, L"RefreshCoolDownLimit", coolDownLimit);
        SetMachineDword(kRefreshKey, L"RefreshCoolDownTemp", 0);
    }
}

void ExpectMachineBack(SimMachine& machine, double chargeMode) {
    EXPECT_EQ(kBalancedPlan, Lower(machine.Text(L"activePlan")));
    EXPECT_FALSE(HasPlan(machine, kRefreshPlan));
    EXPECT_FALSE(MachineValueExists(kRefreshKey, L"UserPowerPlan"));
    EXPECT_FALSE(machine.Flag(L"keepAwake"));
    // A negative mode skips the battery checks, for cases that removed the battery.
    if (chargeMode < 0) return;
    EXPECT_EQ(chargeMode, machine.Number(L"batteries.0.chargeMode"));
    EXPECT_EQ(3, machine.Number(L"batteries.0.psts")) << "the firmware is still in refresh mode";
}

bool WaitForRefreshPoint(MainWindowListener& main, const wchar_t* progressLine, int phase) {
    // The progress line wins over the phase; with neither, any progress push ends the wait.
    if (progressLine != nullptr) return WaitProgressLine(progressLine);
    if (phase >= 0) return main.WaitFor(WM_USER_REFSTATE, phase, 30000);
    return main.WaitFor(WM_USER_REFPROGRESS, MainWindowListener::kAny, 30000);
}

}  // namespace pl::test
