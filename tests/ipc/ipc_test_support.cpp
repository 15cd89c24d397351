/*
 * Helpers for the pipe tests. Unique pipe and file names combine the process id with one shared
 * counter. Refresh-log reading parses the UTF-16 log and keeps the lines tagged with one process
 * and function. Peer starts pipe_peer.exe and kills it on destruction if it still runs.
 * WindowThread serves a message-only window on its own thread, recording private messages under a
 * mutex and writing query answers through lparam. RawClient uses overlapped I/O so that every wait
 * has a deadline.
 */
#include "ipc_test_support.h"

#include <shlobj.h>
#include <strsafe.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <fstream>

#include "common/log.h"
#include "common/settings.h"
#include "ipc/messages.h"
#include "tests/support/process_start.h"

namespace pl::test {
namespace {

// Shared by UniquePipeName and UniqueTempPath, so two calls with the same tag still give different
// names.
std::atomic<int> g_counter{0};

std::wstring RefreshLogPath() {
    wchar_t path[MAX_PATH] = L"";
    CreateLogFilePath(path, kRefreshLogName);
    return path;
}

std::wstring ExeFolder() {
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    // Drops the file name, e.g. "C:\t\a.exe" gives "C:\t"; with no backslash, find_last_of gives
    // npos and the whole path is kept.
    return folder.substr(0, folder.find_last_of(L'\\'));
}

}  // namespace

std::wstring UniquePipeName(const wchar_t* tag) {
    return L"\\\\.\\pipe\\pellorbatt_test_" + std::wstring(tag) + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(++g_counter);
}

std::wstring UniqueTempPath(const wchar_t* tag) {
    wchar_t folder[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, folder);
    std::wstring path = std::wstring(folder) + L"pipe_test_" + tag + L"_" + std::to_wstring(GetCurrentProcessId()) +
                        L"_" + std::to_wstring(++g_counter) + L".txt";
    // Removes a leftover file, so a test starts with none and ReadRecordLines sees only what this
    // run writes.
    DeleteFileW(path.c_str());
    return path;
}

bool WaitForPipe(const std::wstring& pipeName, DWORD timeoutMs) {
    // Each poll waits at most 50 ms for a free instance; WaitUntil repeats it until timeoutMs.
    return WaitUntil([&] { return WaitNamedPipeW(pipeName.c_str(), 50) != FALSE; }, timeoutMs);
}

size_t ThreadCount(DWORD processId) {
    if (processId == 0) processId = GetCurrentProcessId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    // A failed snapshot reports 0 threads.
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    size_t count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    // The snapshot holds the threads of every process, so each entry is filtered by its owner id.
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == processId) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

void SetRefreshLogSwitch(DWORD value) {
    HKEY key = nullptr;
    // Writing under HKLM needs administrator rights; when the key cannot be opened, the switch is
    // left as it was.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRefreshKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return;
    }
    RegSetValueExW(key, L"Log", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
}

void DeleteRefreshLog() {
    const std::wstring path = RefreshLogPath();
    // DeleteFileW fails on a read-only file, so the attributes are reset first.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
}

std::vector<std::wstring> RefreshLogMessages(const wchar_t* function, DWORD processId) {
    std::vector<std::wstring> messages;
    HANDLE file = CreateFileW(RefreshLogPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return messages;
    std::wstring text;
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    // The log is UTF-16, so the byte size halved is the character count, e.g. 1000 bytes become
    // 500 characters.
    text.resize(static_cast<size_t>(size.QuadPart) / 2);
    DWORD read = 0;
    ReadFile(file, text.data(), static_cast<DWORD>(text.size() * 2), &read, nullptr);
    CloseHandle(file);
    wchar_t pid[16];
    // For process 1234 (0x4D2) and "CPipe::Send", the tag is "[000004D2][CPipe::Send][".
    StringCchPrintfW(pid, 16, L"[%08X]", processId != 0 ? processId : GetCurrentProcessId());
    const std::wstring tag = std::wstring(pid) + L"[" + function + L"][";
    size_t start = 0;
    // Only lines ended by CRLF are scanned; a final line without one is skipped.
    for (size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
        const std::wstring line = text.substr(start, end - start);
        const size_t at = line.find(tag);
        if (at == std::wstring::npos) continue;
        // The message is the text after the first "] " that follows the tag.
        const size_t body = line.find(L"] ", at + tag.size());
        if (body != std::wstring::npos) messages.push_back(line.substr(body + 2));
    }
    return messages;
}

std::vector<std::string> ReadRecordLines(const std::wstring& path) {
    std::vector<std::string> lines;
    FILE* file = _wfopen(path.c_str(), L"r");
    if (!file) return lines;
    char buffer[256];
    // A line longer than 255 characters comes back as more than one entry.
    while (std::fgets(buffer, sizeof(buffer), file)) {
        std::string line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines.push_back(line);
    }
    std::fclose(file);
    return lines;
}

// ---------------------------------------------------------------------------------------------

Peer::Peer(const std::wstring& arguments) {
    // The path is quoted so that a folder with spaces stays one argument; CreateProcess needs a
    // writable command buffer, hence data().
    std::wstring command = L"\"" + ExeFolder() + L"\\pipe_peer.exe\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (pl::test::CreateProcessRetried(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                       &info)) {
        // Only the process handle is kept; started() tests it.
        CloseHandle(info.hThread);
        process_ = info.hProcess;
    }
}

Peer::~Peer() {
    if (!process_) return;
    // A zero wait that times out means the process still runs.
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) Kill();
    CloseHandle(process_);
}

long Peer::WaitExit(DWORD timeoutMs) {
    // -1 both when no process started and when it outlives timeoutMs.
    if (!process_ || WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<long>(code);
}

void Peer::Kill() {
    if (!process_) return;
    // Exit code 99 marks a kill; the wait lets the process end before the handle is closed.
    TerminateProcess(process_, 99);
    WaitForSingleObject(process_, 10000);
}

// ---------------------------------------------------------------------------------------------

WindowThread::WindowThread(int32_t phase, int32_t progress, int32_t sleepFlags)
    : phase_(phase), progress_(progress), sleepFlags_(sleepFlags) {
    // The constructor blocks until Run has created the window, so hwnd() is set when it returns.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, ready] { Run(ready); });
    WaitForSingleObject(ready, 10000);
    CloseHandle(ready);
}

WindowThread::~WindowThread() {
    // WM_CLOSE makes WndProc post a quit, which ends Run's loop so that join returns.
    if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
}

void WindowThread::Run(HANDLE ready) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"IpcTestWindow";
    RegisterClassW(&wc);  // fails harmlessly when registered by an earlier fixture
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    // Lets the static WndProc find this object; messages before this point see a null pointer and
    // go to DefWindowProcW.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetEvent(ready);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
}

LRESULT CALLBACK WindowThread::WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<WindowThread*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_CLOSE) {
        DestroyWindow(hwnd);
        PostQuitMessage(0);
        return 0;
    }
    if (!self || message < WM_USER) return DefWindowProcW(hwnd, message, wparam, lparam);
    // A query with a nonzero lparam gets its answer written to that address and is recorded with
    // lparam 1 instead of the pointer.
    const bool query = lparam != 0 &&
                       (message == WM_USER_REFSTATE || message == WM_USER_REFSLEEP || message == WM_USER_REFPROGRESS);
    if (query) {
        *reinterpret_cast<int32_t*>(lparam) = message == WM_USER_REFSTATE   ? self->phase_
                                              : message == WM_USER_REFSLEEP ? self->sleepFlags_
                                                                            : self->progress_;
    }
    std::function<void(UINT)> hook;
    {
        std::lock_guard<std::mutex> guard(self->mutex_);
        self->messages_.push_back({message, static_cast<uint64_t>(wparam), query ? 1u : static_cast<uint64_t>(lparam)});
        // The hook is copied under the lock and called after it is released, so it may call
        // Messages or SetHook.
        hook = self->hook_;
    }
    if (hook) hook(message);
    return 0;
}

void WindowThread::SetHook(std::function<void(UINT message)> hook) {
    std::lock_guard<std::mutex> guard(mutex_);
    hook_ = std::move(hook);
}

std::vector<WindowThread::Message> WindowThread::Messages() {
    std::lock_guard<std::mutex> guard(mutex_);
    return messages_;
}

bool WindowThread::WaitForCount(size_t count, DWORD timeoutMs) {
    return WaitUntil([&] { return Messages().size() >= count; }, timeoutMs);
}

// ---------------------------------------------------------------------------------------------

RawClient::~RawClient() { Close(); }

bool RawClient::Open(const std::wstring& pipeName, DWORD timeoutMs) {
    // Drops any handle from an earlier Open.
    Close();
    WaitUntil(
        [&] {
            // Retried until a server instance is free; overlapped so that reads can be given a
            // deadline.
            handle_ = CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
            return handle_ != INVALID_HANDLE_VALUE;
        },
        timeoutMs);
    return handle_ != INVALID_HANDLE_VALUE;
}

bool RawClient::Write(const void* data, DWORD length) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD written = 0;
    BOOL ok = WriteFile(handle_, data, length, nullptr, &overlapped);
    // A pending write is waited for; success needs every byte written.
    if (ok || GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(handle_, &overlapped, &written, TRUE);
    CloseHandle(overlapped.hEvent);
    return ok && written == length;
}

int RawClient::ReadWithin(void* buffer, DWORD length, DWORD timeoutMs, DWORD* error) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD read = 0;
    int result = -1;
    BOOL ok = ReadFile(handle_, buffer, length, nullptr, &overlapped);
    DWORD failure = ok ? ERROR_SUCCESS : GetLastError();
    // The read did not finish in time: it is cancelled and its result collected; bytes that came
    // before the cancel count, none give 0 with ERROR_TIMEOUT.
    if (!ok && failure == ERROR_IO_PENDING && WaitForSingleObject(overlapped.hEvent, timeoutMs) == WAIT_TIMEOUT) {
        CancelIo(handle_);
        ok = GetOverlappedResult(handle_, &overlapped, &read, TRUE);
        result = ok ? static_cast<int>(read) : 0;
        failure = ok ? ERROR_SUCCESS : ERROR_TIMEOUT;
    } else if (ok || failure == ERROR_IO_PENDING) {
        ok = GetOverlappedResult(handle_, &overlapped, &read, TRUE);
        failure = ok ? ERROR_SUCCESS : GetLastError();
        result = ok ? static_cast<int>(read) : -1;
    }
    CloseHandle(overlapped.hEvent);
    if (error) *error = failure;
    return result;
}

int RawClient::DrainUntilClosed(DWORD timeoutMs, std::vector<uint8_t>* received) {
    // One deadline for all reads; each read gets only the time left.
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    int total = 0;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= end) return -1;
        uint8_t buffer[1024];
        DWORD error = 0;
        const int n = ReadWithin(buffer, sizeof(buffer), static_cast<DWORD>(end - now), &error);
        // A broken or disconnected pipe means the server closed its end, so the bytes received so
        // far are the result, 0 if none came.
        if (n < 0) return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ? total : -1;
        if (n == 0 && error == ERROR_TIMEOUT) return -1;
        total += n;
        if (received) received->insert(received->end(), buffer, buffer + n);
    }
}

void RawClient::Close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

}  // namespace pl::test
