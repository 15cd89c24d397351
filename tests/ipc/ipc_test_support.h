#pragma once
// Fixtures of the pipe tests: unique pipe names, the refresh log, the peer process, a message-only
// window on a thread of its own, and a raw overlapped client for clients that misbehave.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sim_machine.h"  // WaitUntil, and SimMachine for the tests that need users

namespace pl::test {

std::wstring UniquePipeName(const wchar_t* tag);
std::wstring UniqueTempPath(const wchar_t* tag);
// True once a client could connect to `pipeName` (an instance is listening).
bool WaitForPipe(const std::wstring& pipeName, DWORD timeoutMs);
// Threads of this process (or of process `processId`).
size_t ThreadCount(DWORD processId = 0);

// HKLM ...\Refresh "Log", read by every refresh-log call.
void SetRefreshLogSwitch(DWORD value);
void DeleteRefreshLog();
// Messages of the refresh-log lines that this process (or process `processId`) wrote under
// `function`, in order.
std::vector<std::wstring> RefreshLogMessages(const wchar_t* function, DWORD processId = 0);

// Lines of a pipe_peer record file ("8304 7 0"); empty when there is no file.
std::vector<std::string> ReadRecordLines(const std::wstring& path);

// One pipe_peer.exe process, from the folder of this test program.
class Peer {
public:
    explicit Peer(const std::wstring& arguments);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    [[nodiscard]] bool started() const { return process_ != nullptr; }
    [[nodiscard]] DWORD id() const { return process_ ? GetProcessId(process_) : 0; }
    // The exit code, or -1 when the process has not ended within `timeoutMs`.
    long WaitExit(DWORD timeoutMs);
    void Kill();

private:
    HANDLE process_ = nullptr;
};

// A message-only window on a thread of its own, so that SendMessageW from pipe threads is served
// while the test thread blocks in a client exchange. It records every private message it gets and
// answers the three pipe-2 queries with the values given.
class WindowThread {
public:
    struct Message {
        UINT message;
        uint64_t wparam;
        uint64_t lparam;  // 1 for a query (an address came)
    };
    WindowThread(int32_t phase = 0, int32_t progress = 0, int32_t sleepFlags = 0);
    ~WindowThread();
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;

    [[nodiscard]] HWND hwnd() const { return hwnd_; }
    // Called on the window thread for every private message, after it has been recorded.
    void SetHook(std::function<void(UINT message)> hook);
    std::vector<Message> Messages();
    bool WaitForCount(size_t count, DWORD timeoutMs);

private:
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void Run(HANDLE ready);

    int32_t phase_, progress_, sleepFlags_;
    std::mutex mutex_;
    std::vector<Message> messages_;
    std::function<void(UINT)> hook_;
    HWND hwnd_ = nullptr;
    std::thread thread_;
};

// Runs WaitForListen of a server on a thread of its own and joins it when it goes out of scope
// (declare it after the server).
// Milliseconds since `start` (a GetTickCount64 value).
inline ULONGLONG Since(ULONGLONG start) { return GetTickCount64() - start; }

class Listening {
public:
    template <typename Server>
    Listening(Server& server, const std::wstring& pipeName) : thread_([&server] { server.WaitForListen(); }) {
        ready_ = WaitForPipe(pipeName, 5000);
    }
    ~Listening() { thread_.join(); }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;
    [[nodiscard]] bool ready() const { return ready_; }

private:
    std::thread thread_;
    bool ready_ = false;
};

// A client handle opened for overlapped I/O, so that every read of the test is bounded.
class RawClient {
public:
    RawClient() = default;
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Open(const std::wstring& pipeName, DWORD timeoutMs = 5000);
    bool Write(const void* data, DWORD length);
    // Bytes read, 0 on timeout, -1 on failure (error in *error).
    int ReadWithin(void* buffer, DWORD length, DWORD timeoutMs, DWORD* error = nullptr);
    // Reads until the server closes its end: the bytes that came before, or -1 if it did not close.
    int DrainUntilClosed(DWORD timeoutMs, std::vector<uint8_t>* received = nullptr);
    void Close();
    [[nodiscard]] HANDLE handle() const { return handle_; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace pl::test
