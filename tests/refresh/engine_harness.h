#pragma once
// What the engine tests drive plRefresh with: its process, a main window's two pipes, the
// registry it reads and writes, and its progress log.
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/owners.h"
#include "ipc/messages.h"
#include "ipc/pipe.h"

namespace pl::test {

inline constexpr wchar_t kBalancedPlan[] = L"{381b4222-f694-41f0-9685-ff5bb260df2e}";
inline constexpr wchar_t kRefreshPlan[] = L"{c112aae6-9692-45a9-9130-0abf580f06a5}";
inline constexpr wchar_t kDefaultBatteryId[] = L"ABCD-20120315-1a2b";

// --- Registry -------------------------------------------------------------------------------------
// Deletes SOFTWARE\Pellor\PellorBatt under both roots.
void ClearSettings();
// HKLM ...\Refresh tunables that keep a refresh short: no cool-down, short charging-state polls,
// no ADCH pause, short power-status retries; the refresh log switched on.
void SetFastTunables();
void SetMachineDword(const wchar_t* key, const wchar_t* name, DWORD value);
// The fast tunables with a case's cool-down time and limit in minutes (negative: the default); a
// limit also lets any temperature count as cool, so the limit alone ends the cool-down.
void SetCaseCoolDowns(int coolDownTime, int coolDownLimit);
void SetUserDword(const wchar_t* key, const wchar_t* name, DWORD value);
void SetMachineString(const wchar_t* key, const wchar_t* name, const wchar_t* value);
bool ReadUserDword(const wchar_t* key, const wchar_t* name, DWORD* value);
bool ReadMachineString(const wchar_t* key, const wchar_t* name, std::wstring* value);
bool MachineValueExists(const wchar_t* key, const wchar_t* name);
// "yyyy/mm/dd" of today, as the engine records a refresh date.
std::wstring TodayText();

// --- Logs -----------------------------------------------------------------------------------------
void DeleteLogs();
// Messages of the progress log, time stamps cut off.
std::vector<std::wstring> ProgressLog();
// Whole lines of the error log and of the refresh log.
std::vector<std::wstring> ErrorLog();
std::vector<std::wstring> RefreshLog();
// Waits until a line of the progress log contains `text`. The engine holds a log file exclusively
// while it writes a line and waits when it finds the file open, so the log is read seldom.
bool WaitProgressLine(const std::wstring& text, DWORD timeoutMs = 30000);
// Waits until the refresh log, from line `from` on, has lines containing each of `texts` in this
// order (other lines between): the engine got that far in its handling.
bool WaitRefreshLogLines(const std::vector<std::wstring>& texts, size_t from = 0, DWORD timeoutMs = 10000);

// --- The engine process ---------------------------------------------------------------------------
class EngineProcess {
public:
    // Starts plRefresh.exe from the test's bin folder with `arguments`.
    explicit EngineProcess(const std::wstring& arguments);
    ~EngineProcess();  // kills an engine the test left running
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    [[nodiscard]] bool Started() const { return process_.valid(); }
    // True when the process ended within `timeoutMs`; its exit code in *code.
    bool WaitExit(DWORD timeoutMs, DWORD* code = nullptr);
    [[nodiscard]] bool Running();
    [[nodiscard]] HANDLE Handle() const { return process_.get(); }

private:
    unique_handle process_;
};

// A request on pipe 2, which the engine's window answers itself: once it is answered, the window has
// finished the message it was handling when the request came (and sent what that message pushes).
bool SyncWithEngineWindow();

// Starts plRefresh and waits for it to end: its exit code, or STILL_ACTIVE after the time-out.
DWORD RunEngine(const std::wstring& arguments, DWORD timeoutMs = 15000);

// The engine's hidden window, once it exists.
HWND FindEngineWindow(DWORD timeoutMs = 5000);

// --- A main window's view of the engine ------------------------------------------------------------
// A client of pipe 1 that collects every push, like plMain's progress window.
class MainWindowListener {
public:
    MainWindowListener() = default;
    ~MainWindowListener();
    MainWindowListener(const MainWindowListener&) = delete;
    MainWindowListener& operator=(const MainWindowListener&) = delete;

    // Connects to pipe 1 (retrying until the engine serves it), then, with `poke`, makes a first
    // request on pipe 2 so that the engine need not wait for one.
    bool Connect(DWORD timeoutMs = 30000, bool poke = true);
    // Waits for a push of `message` (with `wparam`, unless kAny).
    static constexpr uint64_t kAny = ~0ull;
    bool WaitFor(UINT message, uint64_t wparam = kAny, DWORD timeoutMs = 30000);
    // How many pushes of `message` (with `wparam`, unless kAny) arrived so far.
    size_t Count(UINT message, uint64_t wparam = kAny);
    // The phases pushed, in order.
    std::vector<uint64_t> States();
    // True once the engine closed the pipe.
    bool WaitClosed(DWORD timeoutMs);

private:
    void ReadLoop();
    static DWORD WINAPI ReadThread(LPVOID self);

    CPipe pipe_;
    unique_handle reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PipeRecord> records_;
    bool closed_ = false;
};

// Waits for a case's point of a running refresh: the progress-log line when given, else the push
// of the phase when given (>= 0), else the first progress push.
bool WaitForRefreshPoint(MainWindowListener& main, const wchar_t* progressLine, int phase);

class SimMachine;
// After every way out of a refresh: the user's plan active and ours gone, nothing parked, no
// keep-awake request, the firmware out of refresh mode and the battery's charge mode as given
// (negative: not checked, the battery was taken away meanwhile).
void ExpectMachineBack(SimMachine& machine, double chargeMode);

}  // namespace pl::test
