/*
 * Starts programs that sit next to the test binary. Program owns the handle of a process left
 * running and kills it when the Program ends. RunProgram runs a program to its end, collecting its
 * standard output through an anonymous pipe and returning its exit code. Both go through Start,
 * which quotes the path and uses the retried process start.
 */
#include "tests/support/program.h"

#include <string>
#include <vector>

#include "tests/support/process_start.h"

namespace pl::test {
namespace {

// Two passes: the first call measures the wide length, the second fills a string of that size.
std::wstring FromUtf8(const std::string& bytes) {
    if (bytes.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
    return text;
}

// With out null the child gets no handles passed and is left to its defaults; otherwise standard
// output goes to out, input and error are this process's own, and handles are inherited. Null when
// the start fails; the caller owns the returned process handle.
HANDLE Start(const std::wstring& exe, const std::wstring& arguments, HANDLE out, DWORD* pid) {
    // A bare name is a program of this folder; a path is taken as it stands.
    bool isPath = exe.find_first_of(L"\\/:") != std::wstring::npos;
    std::wstring path = isPath ? exe : ProgramDir() + exe;
    // The path is quoted so folders with spaces work; the arguments are appended as given.
    std::wstring commandLine = L"\"" + path + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (out != nullptr) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = out;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION pi{};
    if (!pl::test::CreateProcessRetried(path.c_str(), commandLine.data(), nullptr, nullptr, out != nullptr, 0, nullptr,
                                        nullptr, &si, &pi))
        return nullptr;
    CloseHandle(pi.hThread);
    if (pid != nullptr) *pid = pi.dwProcessId;
    return pi.hProcess;
}

}  // namespace

// Keeps everything up to and including the last separator: "C:\b\t.exe" gives "C:\b\". A name
// without any separator gives an empty string.
std::wstring ProgramDir() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

Program::Program(const std::wstring& exe, const std::wstring& arguments)
    : process_(Start(exe, arguments, nullptr, &pid_)) {}

Program::~Program() { Kill(); }

// A zero wait tells a live process from an ended one without blocking.
bool Program::Running() const { return process_.valid() && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

// False both when the program was never started and when it is still running at the time-out.
bool Program::WaitExit(DWORD timeoutMs, DWORD* code) {
    if (!process_.valid()) return false;
    if (WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0) return false;
    if (code != nullptr) GetExitCodeProcess(process_.get(), code);
    return true;
}

// Ends the program with exit code 255 and waits up to five seconds for it to be gone.
void Program::Kill() {
    if (Running()) {
        TerminateProcess(process_.get(), 255);
        WaitForSingleObject(process_.get(), 5000);
    }
}

// Returns (DWORD)-1 when the pipe cannot be made or the program cannot be started.
DWORD RunProgram(const std::wstring& exe, const std::wstring& arguments, std::wstring* out, DWORD timeoutMs) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return static_cast<DWORD>(-1);
    unique_handle reader(readEnd), writer(writeEnd);
    // Only the write end is handed to the child.
    SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
    unique_handle process(Start(exe, arguments, writer.get(), nullptr));
    writer.reset();  // the child holds the only write end now: its exit ends the reads
    if (!process) return static_cast<DWORD>(-1);
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        DWORD available = 0;
        // Peeking first keeps ReadFile from blocking past the deadline; a failed peek means every
        // write end is closed.
        if (!PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr)) break;  // child ended
        if (available > 0) {
            if (!ReadFile(reader.get(), chunk, sizeof chunk, &got, nullptr) || got == 0) break;
            bytes.append(chunk, got);
            continue;
        }
        // Once the child has ended, whatever it left in the pipe is drained before stopping.
        if (WaitForSingleObject(process.get(), 10) == WAIT_OBJECT_0) {
            while (PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
                   ReadFile(reader.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
                bytes.append(chunk, got);
            break;
        }
        if (GetTickCount64() >= deadline) {
            // The exit code STILL_ACTIVE marks the time-out for the caller.
            TerminateProcess(process.get(), STILL_ACTIVE);
            break;
        }
    }
    // Waits so the exit code read next is the final one.
    WaitForSingleObject(process.get(), 5000);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.get(), &code);
    if (out != nullptr) {
        *out = FromUtf8(bytes);
        // Carriage returns are dropped, so "a\r\nb" becomes "a\nb".
        std::wstring clean;
        for (wchar_t ch : *out)
            if (ch != L'\r') clean += ch;
        *out = clean;
    }
    return code;
}

}  // namespace pl::test
