// Process entry of plRefresh, from the permission gate to the message loop and back.
#include "refresh/startup.h"

#include <windows.h>
#include <shlobj.h>

#include <strsafe.h>

#include <clocale>
#include <memory>
#include <vector>

#include "battery/battery.h"
#include "common/log.h"
#include "common/power_status.h"
#include "common/settings.h"
#include "common/system.h"
#include "base/owners.h"
#include "ipc/client_exchanges.h"
#include "ipc/endpoints.h"
#include "ipc/messages.h"
#include "refresh/command_line.h"
#include "refresh/engine.h"
#include "resources/refresh/resource.h"

namespace pl {
namespace {

// Capacity in wchar_t units. The zero fill leaves an empty string when LoadStringW fails, and
// longer strings are cut to 99 characters.
constexpr size_t kTitleUnits = 100;

// On the legacy system only administrators, or everybody when the installer allowed it.
[[nodiscard]] bool PassesPermissionGate() {
    // Any system other than XP passes at once. On XP a non-administrator passes only when the
    // Limited value can be read and is nonzero, so an absent value or a failed read refuses the
    // start.
    if (!IsWindowsXP() || IsAdministratorsMember()) return true;
    DWORD limited = 0;
    return SUCCEEDED(ReadRegDwordValue(HKEY_LOCAL_MACHINE, kSettingsKey, L"Limited", &limited)) && limited != 0;
}

// Fails the start with status S: recorded for the main window, which the monitor shows with /comp.
[[nodiscard]] bool FailStart(DWORD status) {
    // Always returns false, so GetRefBattery can end with return FailStart(...) and its caller
    // sees a plain refusal.
    SetLastRefreshStatus(status, IDS_ERR_LAST_STATUS, IDS_APP_TITLE);
    RunMainDlg(kLaunchComp);
    return false;
}

// Fills the shared EngineState in order: the instance first, then the battery choice through
// state->pBattery, and only then the window, which gets state as its creation parameter. A refused
// battery therefore returns before any window exists.
[[nodiscard]] bool InitInstance(HINSTANCE instance, EngineState* state, const wchar_t* className,
                                const wchar_t* title) {
    static constexpr wchar_t fn[] = L"InitInstance";
    state->instance = instance;
    if (!GetRefBattery(state->pBattery)) {
        PL_LOG(fn, L"GetRefBattery error\n");
        return false;
    }
    HWND window = ::CreateWindowExW(0, className, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0,
                                    nullptr, nullptr, instance, state);
    if (window == nullptr) {
        PL_LOG(fn, L"Fail to CreateWindow(). ErrorCode: %08x\n", ::GetLastError());
        return false;
    }
    SetDetailedStatusLog(GetRegLogSwitch());
    ::ShowWindow(window, SW_HIDE);
    ::UpdateWindow(window);
    return true;
}

// Tells a main window that may already listen on pipe 1 that the engine could not start.
void ReportStartFailure() {
    CPipeToDlg pipe;
    pipe.WaitForListen();
    pipe.ResendAll(kStatusCouldNotStart);
    pipe.Close();
}

[[nodiscard]] int RunMessageLoop(HINSTANCE instance) {
    HACCEL accelerators = ::LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDM_PLREFRESH));
    MSG msg{};
    // GetMessageW returns 0 for WM_QUIT and -1 on error, and the > 0 test ends the loop in both
    // cases.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!::TranslateAcceleratorW(msg.hwnd, accelerators, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    // After WM_QUIT, wParam holds the code given to PostQuitMessage, which becomes the exit code.
    return static_cast<int>(msg.wParam);
}

}  // namespace

// Without the dev option the first enumerated battery is taken, and an empty list returns false
// without recording any status. Every later refusal goes through FailStart.
bool GetRefBattery(CBattery* selected) {
    static constexpr wchar_t fn[] = L"GetRefBattery";
    std::vector<CBattery> batteries;
    const HRESULT hr = CBattery::EnumBattery(batteries);
    if (FAILED(hr)) {
        PL_LOG(fn, L"EnumBattery Error 0x%x\n", static_cast<DWORD>(hr));
        return false;
    }
    const CommandLineMap options = ProcessCommandLineMap();
    const auto dev = options.find(kOptionDev);
    if (dev == options.end()) {
        if (batteries.empty()) return false;
        *selected = batteries.front();
    } else {
        PL_LOG(fn, L"pCommandLine=%s\n", dev->second.c_str());
        // No match leaves an empty record, which the capacity check below refuses.
        *selected = CBattery::FindBattery(batteries, dev->second.c_str());
    }

    SYSTEM_POWER_STATUS status{};
    if (!GetPowerStatusDoubleCheck(&status) || status.BatteryFlag == kBatteryFlagUnknown ||
        selected->BBIF.dwDCAP == 0 || (status.BatteryFlag & kBatteryFlagNoSystemBattery) != 0) {
        return FailStart(kStatusBatteryInvalid);
    }
    // ACLineStatus is 1 only on AC, so 0 (offline) and 255 (unknown) both refuse with
    // kStatusNotOnAC.
    if (status.ACLineStatus != 1) return FailStart(kStatusNotOnAC);

    if (!HasOption(options, kOptionNoMain)) {
        RunMainDlg(HasOption(options, kOptionSleep) ? (kLaunchIcon | kLaunchSleep) : kLaunchIcon);
    }
    return true;
}

void SetSessionUserName() {
    static constexpr wchar_t fn[] = L"SetSessionUserName";
    SessionNameLookup session;
    wchar_t name[256]{};
    // Both look-ups report into session, so their failures are logged even when found is true.
    const bool found = GetSessionUserName(name, ARRAYSIZE(name), &session);
    if (session.userFailed) {
        PL_LOG(fn, L"Fail to WTSQuerySessionInformation(.., WTSUserName, ..). dwRet: %08x.\n", session.userError);
    }
    if (session.domainFailed) {
        PL_LOG(fn, L"Fail to WTSQuerySessionInformation(.., WTSDomainName, ..). dwRet: %08x.\n", session.domainError);
    }
    if (found) {
        SetPipeSessionUserName(name);
        return;
    }
    // Without a session name pipe 2 answers with the process user itself; the look-up here only
    // leaves its failures in the log.
    const UserNameLookup process = GetProcessUserName(name, ARRAYSIZE(name));
    if (process.samCompatibleFailed) PL_LOG(fn, L"Fail to GetUserNameEx(). dwRet: %08x.\n", process.samCompatibleError);
    if (process.plainFailed) PL_LOG(fn, L"Fail to GetUserNameEx(). dwRet: %08x.\n", process.plainError);
}

// The order is fixed: permission gate, then /end (which needs no mutex), then the mutex, the
// session name, the window and the loop. Every early exit returns 0.
int RunRefreshProgram(HINSTANCE instance) {
    static constexpr wchar_t fn[] = L"wWinMain";
    if (!PassesPermissionGate()) return 0;

    const CommandLineMap options = ProcessCommandLineMap();
    if (HasOption(options, kOptionEnd)) {
        SendEndRequest();
        return 0;
    }

    const bool delay = HasOption(options, kOptionDelay);
    // The delay and engine modes use different names, so neither blocks the other.
    unique_handle mutex(::CreateMutexW(nullptr, FALSE, delay ? kDelayMutexName : kRefreshMutexName));
    const DWORD mutexError = ::GetLastError();
    // The last error is read straight after CreateMutexW. ERROR_ALREADY_EXISTS means another
    // instance owns the name, and its returned handle is closed by unique_handle on return.
    // ERROR_ACCESS_DENIED means the existing mutex can't be opened from here.
    if (mutexError == ERROR_ALREADY_EXISTS || mutexError == ERROR_ACCESS_DENIED) return 0;

    if (!delay) {
        if (::IsUserAnAdmin()) {
            SetSessionUserName();
        } else {
            PL_LOG(L"SetSessionUserNameForAdmin",
                   L"Fail to IsUserAnAdmin(). An user does not have administrator permission.");
        }
    }

    PL_LOG(fn, L"plRefresh Strat\n");
    _wsetlocale(LC_ALL, L"");
    wchar_t title[kTitleUnits]{};
    wchar_t className[kTitleUnits]{};
    ::LoadStringW(instance, IDS_APP_TITLE, title, kTitleUnits);
    ::LoadStringW(instance, IDS_WINDOW_CLASS, className, kTitleUnits);

    // Both live until the process ends: a handler that closes the window still returns through them.
    CBattery battery;
    // pBattery points at the local battery, so GetRefBattery, called from InitInstance, writes its
    // selection there.
    EngineState state;
    state.pBattery = &battery;
    if (delay) {
        if (!CreateRefreshDelayWnd(instance, title)) return 0;
    } else {
        RegisterEngineClass(instance, className);
        if (!InitInstance(instance, &state, className, title)) {
            PL_LOG(fn, L"InitInstance error\n");
            ReportStartFailure();
            return 0;
        }
    }

    const int exitCode = RunMessageLoop(instance);
    mutex.reset();
    PL_LOG(fn, L"plRefresh End\n");
    return exitCode;
}

}  // namespace pl
