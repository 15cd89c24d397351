/*
 * Gives each test its own plSim server. The constructor points this process's environment, which
 * started plSim processes inherit, at a simulated machine with a unique name. It then starts
 * "plSim serve" suspended inside a kill-on-close job and polls "status" until an answer comes. Run
 * sends commands over the wire from this process, while RunProcess starts plSim.exe separately
 * with its output caught in temporary files. Number, Flag and Text parse the status and turn a
 * missing value into a test failure. The destructor stops the server and restores both environment
 * variables.
 */
#include "tests/support/sim_machine.h"

#include "base/owners.h"
#include "platform/sim_wire.h"
#include "sim/text.h"
#include "tests/support/process_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <vector>

namespace pl::test {
namespace {

namespace wire = pl::platform::wire;

constexpr DWORD kStartTimeoutMs = 10000;
constexpr DWORD kStopTimeoutMs = 5000;
constexpr DWORD kProcessTimeoutMs = 30000;

// The first call returns the size including the terminator, the second the length without it, to
// which the string is cut. An unset variable gives nullopt.
std::optional<std::wstring> GetEnv(const wchar_t* name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(name, value.data(), n);
    value.resize(n);
    return value;
}

// Nullopt deletes the variable, as it was unset before.
void RestoreEnv(const wchar_t* name, const std::optional<std::wstring>& value) {
    SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
}

// GetTempFileNameW with 0 creates the file, empty and under a unique name.
std::wstring TempFile(const wchar_t* prefix) {
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, prefix, 0, path);
    return path;
}

// A file handle the child can write to (inheritable).
unique_hfile InheritableFile(const std::wstring& path, DWORD disposition) {
    // Shared read and write so one file can serve as both stdout and stderr and can be read while
    // the child still has it open. CREATE_ALWAYS empties an existing file.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return unique_hfile(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                    disposition, FILE_ATTRIBUTE_TEMPORARY, nullptr));
}

// A missing or empty file gives an empty string.
std::wstring ReadUtf8File(const std::wstring& path) {
    unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    if (!file) return {};
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    if (bytes.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
    return text;
}

// Starts "plSim.exe <args>" with stdout and stderr into the given files; the process handle, and
// the thread handle in *thread when asked for (else it is closed).
HANDLE StartPlSim(const std::wstring& args, HANDLE out, HANDLE err, DWORD flags, HANDLE* thread = nullptr) {
    // Standard input is NUL, so plSim never waits for console input. The NUL handle is closed when
    // this function returns, after the child has its copy.
    std::wstring exe = SimMachine::BinDir() + L"plSim.exe";
    std::wstring commandLine = L"\"" + exe + L"\" " + args;
    unique_hfile nul = InheritableFile(L"NUL", OPEN_EXISTING);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul.get();
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    if (!pl::test::CreateProcessRetried(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        flags | CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return nullptr;
    if (thread != nullptr) *thread = pi.hThread;
    else CloseHandle(pi.hThread);
    return pi.hProcess;
}

}  // namespace

std::wstring SimMachine::BinDir() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

// The environment is changed before anything runs, so the server and every later command use the
// same machine name.
SimMachine::SimMachine(const std::wstring& config) {
    oldMachine_ = GetEnv(wire::kMachineEnv);
    oldName_ = GetEnv(wire::kNameEnv);
    SetEnvironmentVariableW(wire::kMachineEnv, wire::kMachineSimulated);
    // Process ids come back; the time keeps a machine left over by a dead test from answering.
    std::wstring name = std::wstring(wire::kDefaultName) + L"_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                        std::to_wstring(GetTickCount64());
    SetEnvironmentVariableW(wire::kNameEnv, name.c_str());

    std::wstring args = L"serve";
    // A non-empty config is written as UTF-8 to a temporary file passed as --config. With no
    // config, configFile_ stays empty and the destructor deletes nothing.
    if (!config.empty()) {
        configFile_ = TempFile(L"pls");
        unique_hfile file(CreateFileW(configFile_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        int n = WideCharToMultiByte(CP_UTF8, 0, config.c_str(), static_cast<int>(config.size()), nullptr, 0, nullptr,
                                    nullptr);
        std::string bytes(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, config.c_str(), static_cast<int>(config.size()), bytes.data(), n, nullptr,
                            nullptr);
        DWORD written = 0;
        WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        args += L" --config \"" + configFile_ + L"\"";
    }

    // The log gets both stdout and stderr of the server and is read only to explain a failure.
    std::wstring logPath = TempFile(L"pll");
    unique_hfile log = InheritableFile(logPath, CREATE_ALWAYS);
    // A job ends plSim with this process, should the test die before the destructor runs.
    job_ = CreateJobObjectW(nullptr, nullptr);
    if (job_ != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    HANDLE thread = nullptr;
    // The server process is started suspended.
    process_ = StartPlSim(args, log.get(), log.get(), CREATE_SUSPENDED, &thread);
    if (process_ == nullptr) {
        DWORD error = GetLastError();
        std::wstring dir = BinDir();
        ADD_FAILURE() << "cannot start plSim.exe from " << std::string(dir.begin(), dir.end()) << ", error " << error;
        return;
    }
    // Started suspended only to join the job before it runs.
    if (job_ != nullptr) AssignProcessToJobObject(job_, process_);
    ResumeThread(thread);
    CloseHandle(thread);

    std::wstring text;
    ULONGLONG deadline = GetTickCount64() + kStartTimeoutMs;
    // Polls until status answers. Between tries the server gets 20 ms; if it ends or ten seconds
    // pass, the log goes into the failure and the server is ended.
    while (wire::RunCommand({L"status"}, &text) != 0) {
        if (WaitForSingleObject(process_, 20) == WAIT_OBJECT_0 || GetTickCount64() > deadline) {
            std::wstring output = ReadUtf8File(logPath);
            ADD_FAILURE() << "plSim serve did not start: " << std::string(output.begin(), output.end());
            TerminateProcess(process_, 1);
            CloseHandle(process_);
            process_ = nullptr;
            break;
        }
    }
    // Status answered, yet this server has already ended, so the answer came from another machine.
    if (process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
        std::wstring output = ReadUtf8File(logPath);
        ADD_FAILURE() << "another machine answered: " << std::string(output.begin(), output.end());
        CloseHandle(process_);
        process_ = nullptr;
    }
    // Our log handle is closed before the file is deleted.
    log.reset();
    DeleteFileW(logPath.c_str());
}

SimMachine::~SimMachine() {
    Stop();
    if (job_ != nullptr) CloseHandle(job_);
    if (!configFile_.empty()) DeleteFileW(configFile_.c_str());
    RestoreEnv(wire::kMachineEnv, oldMachine_);
    RestoreEnv(wire::kNameEnv, oldName_);
}

// Asks the server to stop and gives it five seconds, then terminates it. Returns whether it ended
// on its own; once stopped, a further call does nothing and returns true.
bool SimMachine::Stop() {
    if (process_ == nullptr) return true;
    std::wstring text;
    wire::RunCommand({L"stop"}, &text);
    bool ended = WaitForSingleObject(process_, kStopTimeoutMs) == WAIT_OBJECT_0;
    if (!ended) {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, kStopTimeoutMs);
    }
    CloseHandle(process_);
    process_ = nullptr;
    return ended;
}

int SimMachine::Run(const std::wstring& command, std::wstring* text) {
    std::wstring ignored;
    // The command is split into words for the wire; without a text pointer the reply is dropped.
    return wire::RunCommand(pl::sim::SplitWords(command), text != nullptr ? text : &ignored);
}

// Runs plSim.exe as a process of its own and reads back what it wrote. The inner block closes both
// files and the process handle before they are read and deleted. It returns 255 when the start
// fails or the process does not end within thirty seconds.
int SimMachine::RunProcess(const std::wstring& command, std::wstring* out, std::wstring* err) {
    std::wstring outPath = TempFile(L"plo"), errPath = TempFile(L"ple");
    DWORD code = 255;
    {
        unique_hfile outFile = InheritableFile(outPath, CREATE_ALWAYS);
        unique_hfile errFile = InheritableFile(errPath, CREATE_ALWAYS);
        unique_handle process(StartPlSim(command, outFile.get(), errFile.get(), 0));
        if (!process) {
            ADD_FAILURE() << "cannot start plSim.exe";
        } else if (WaitForSingleObject(process.get(), kProcessTimeoutMs) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "plSim.exe did not end";
            TerminateProcess(process.get(), 255);
        } else {
            GetExitCodeProcess(process.get(), &code);
        }
    }
    if (out != nullptr) *out = ReadUtf8File(outPath);
    if (err != nullptr) *err = ReadUtf8File(errPath);
    DeleteFileW(outPath.c_str());
    DeleteFileW(errPath.c_str());
    return static_cast<int>(code);
}

std::wstring SimMachine::Status() {
    std::wstring text;
    // A failed status is a test failure, yet the reply is still returned for the caller to show.
    EXPECT_EQ(0, Run(L"status", &text)) << std::string(text.begin(), text.end());
    return text;
}

std::wstring SimMachine::Trace() {
    std::wstring text;
    EXPECT_EQ(0, Run(L"trace", &text)) << std::string(text.begin(), text.end());
    return text;
}

// A missing number is a failure and reads as 0, so the test carries on.
double SimMachine::Number(const std::wstring& path) {
    auto v = JsonNumber(Status(), path);
    if (!v) ADD_FAILURE() << "no number at " << std::string(path.begin(), path.end());
    return v.value_or(0);
}

bool SimMachine::Flag(const std::wstring& path) {
    auto v = JsonBool(Status(), path);
    if (!v) ADD_FAILURE() << "no boolean at " << std::string(path.begin(), path.end());
    return v.value_or(false);
}

std::wstring SimMachine::Text(const std::wstring& path) {
    auto v = JsonText(Status(), path);
    if (!v) ADD_FAILURE() << "no string at " << std::string(path.begin(), path.end());
    return v.value_or(L"");
}

// The condition is checked before each sleep and once more at the deadline, so one that is already
// true returns at once.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs, DWORD intervalMs) {
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition()) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(intervalMs);
    }
}

// Dispatches this thread's window messages between checks, so windows of this thread keep working.
// Each wait lasts at most 20 ms and ends early when input arrives.
bool PumpUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (condition()) return true;
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 20)),
                                  QS_ALLINPUT);
    }
}

std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

// True when any line contains text as a substring.
bool Contains(const std::vector<std::wstring>& lines, const std::wstring& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::wstring& line) { return line.find(text) != std::wstring::npos; });
}

// Each plan's guid is lowercased and compared with guid as given, so guid must be passed in
// lowercase. Every JsonText call parses the status again.
bool HasPlan(SimMachine& machine, const wchar_t* guid) {
    const std::wstring status = machine.Status();
    const size_t count = JsonCount(status, L"plans").value_or(0);
    for (size_t i = 0; i < count; ++i) {
        if (Lower(JsonText(status, L"plans." + std::to_wstring(i) + L".guid").value_or(L"")) == guid) return true;
    }
    return false;
}

}  // namespace pl::test
