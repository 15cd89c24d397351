#pragma once
// What the monitor tests drive plSched with: a program directory of its own (plSched.exe with a
// stand-in plMain.exe that records how it was started), the monitor process and its window, the
// shell's side of the tray, the warning dialog, and dates written relative to now.
#include <windows.h>

#include <string>
#include <vector>

#include "base/owners.h"

namespace pl::test {

inline constexpr wchar_t kMonitorClass[] = L"plSched";
inline constexpr wchar_t kToolTitle[] = L"dude・davizi＆vazov";
inline constexpr UINT kTrayIcon = WM_USER + 2;
inline constexpr UINT kTrayCaution = WM_USER + 3;
inline constexpr UINT kResetChargeMode = 0x8603;

// A program directory in %TEMP% with plSched.exe and, unless `withMain` is false, the plMain
// stand-in as plMain.exe. Removed again by the destructor.
class MonitorInstall {
public:
    explicit MonitorInstall(bool withMain = true);
    // With the real plMain.exe (and its XP module) of the build instead of the stand-in.
    struct RealMain {};
    explicit MonitorInstall(RealMain);
    ~MonitorInstall();
    MonitorInstall(const MonitorInstall&) = delete;
    MonitorInstall& operator=(const MonitorInstall&) = delete;

    [[nodiscard]] const std::wstring& Dir() const { return dir_; }
    // The argument strings plMain was started with, one per start, in order.
    [[nodiscard]] std::vector<std::wstring> Launches() const;
    // Waits until plMain has been started `count` times in all.
    bool WaitLaunches(size_t count, DWORD timeoutMs = 10000) const;

private:
    std::wstring dir_;
};

class MonitorProcess {
public:
    // Starts <install>\plSched.exe with `arguments`.
    explicit MonitorProcess(const MonitorInstall& install, const std::wstring& arguments = L"");
    // Closes the monitor (WM_CLOSE) and kills it if it does not end.
    ~MonitorProcess();
    MonitorProcess(const MonitorProcess&) = delete;
    MonitorProcess& operator=(const MonitorProcess&) = delete;

    // The window exists, pipe 3 answers and the first battery check is over (the main thread
    // waits for input).
    bool WaitReady(DWORD timeoutMs = 20000);
    [[nodiscard]] HWND Window() const { return window_; }
    [[nodiscard]] DWORD ProcessId() const { return processId_; }
    [[nodiscard]] bool Running() const;
    bool WaitExit(DWORD timeoutMs, DWORD* code = nullptr);
    // WM_CLOSE, then waits for the process: true when it ended.
    bool Close(DWORD timeoutMs = 10000);

    // The shell's part and the installer's: a message handled before the call returns.
    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    // Whether the shell holds the monitor's tray icon now.
    [[nodiscard]] bool IconShown() const;

private:
    unique_handle process_;
    DWORD processId_ = 0;
    HWND window_ = nullptr;
};

// --- The user's view ---------------------------------------------------------------------------------
// A balloon with exactly this text is on the screen.
bool WaitBalloonShown(const std::wstring& text, DWORD timeoutMs = 8000);
// A top-level dialog of `processId` titled kToolTitle, if one appears in time.
HWND WaitWarningDialog(DWORD processId, DWORD timeoutMs = 5000);
// Whether such a dialog exists now.
[[nodiscard]] HWND FindWarningDialog(DWORD processId);
[[nodiscard]] std::wstring ControlText(HWND dialog, int id);

// --- Texts of the monitor's string table ---------------------------------------------------------------
[[nodiscard]] std::wstring MonitorString(UINT id);

// --- The refresh log -----------------------------------------------------------------------------------
// Lines of the refresh log written under `function` whose message contains `text`.
[[nodiscard]] size_t CountLogLines(const std::wstring& function, const std::wstring& text);
bool WaitLogLine(const std::wstring& function, const std::wstring& text, DWORD timeoutMs = 10000);

// --- Dates relative to now -----------------------------------------------------------------------------
[[nodiscard]] SYSTEMTIME Now();
[[nodiscard]] SYSTEMTIME AddDays(const SYSTEMTIME& time, int days);
[[nodiscard]] SYSTEMTIME AddMinutes(const SYSTEMTIME& time, int minutes);
[[nodiscard]] std::wstring DateText(const SYSTEMTIME& time);      // "yyyy/mm/dd"
[[nodiscard]] std::wstring DateTimeText(const SYSTEMTIME& time);  // "yyyy/mm/dd hh:mm"

// --- Registry --------------------------------------------------------------------------------------------
void SetUserString(const wchar_t* key, const wchar_t* name, const wchar_t* value);
bool ReadUserString(const wchar_t* key, const wchar_t* name, std::wstring* value);
bool UserValueExists(const wchar_t* key, const wchar_t* name);
void SetMachineBinary(const wchar_t* key, const wchar_t* name, const void* data, DWORD size);
// HKLM BatteryInfo\<identity> value.
void SetBatteryDate(const std::wstring& identity, const wchar_t* name, const SYSTEMTIME& date);

}  // namespace pl::test
