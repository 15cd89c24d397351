// Process entry of plSched: the session mutex, "/end", the window class, the owner of COM and help,
// the first battery check and the message loop (which also waits on the engine watch's key).
#include <windows.h>
#include <shellapi.h>

#include <clocale>
#include <cwchar>

#include "common/log.h"
#include "common/settings.h"
#include "base/owners.h"
#include "monitor/monitor.h"
#include "resources/monitor/resource.h"

namespace pl {
namespace {

constexpr size_t kTitleUnits = 100;

[[nodiscard]] bool HasEndOption() {
    int count = 0;
    unique_hlocal owner;
    LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    owner.reset(args);
    for (int i = 1; args != nullptr && i < count; ++i) {
        if (_wcsicmp(args[i], L"/end") == 0) return true;
    }
    return false;
}

// Another monitor runs in this session: forward "/end" to it as WM_CLOSE.
void ForwardEnd(const wchar_t* className) {
    HWND other = ::FindWindowW(className, nullptr);
    if (other != nullptr && ::IsWindow(other)) ::SendMessageW(other, WM_CLOSE, 0, 0);
}

[[nodiscard]] bool InitInstance(MonitorState& state, const wchar_t* className, const wchar_t* title) {
    static constexpr wchar_t fn[] = L"InitInstance";
    HWND window = ::CreateWindowExW(0, className, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0,
                                    nullptr, nullptr, state.instance, &state);
    if (window == nullptr) {
        PL_LOG(fn, L"Fail to CreateWindow(). ErrorCode: %08x\n", ::GetLastError());
        return false;
    }
    (void)GetRegCommercial();
    ::ShowWindow(window, SW_HIDE);
    ::UpdateWindow(window);
    if (!SetRoutineCheckTimer(window)) PL_LOG(fn, L"Fail to SetRoutineCheckTimer.");
    return true;
}

void DispatchOne(MonitorState& state, HACCEL accelerators, MSG& msg) {
    // The warning dialog is modeless: its keyboard (Enter, Space, Tab) goes through here.
    if (state.warningDialog != nullptr && ::IsDialogMessageW(state.warningDialog, &msg)) return;
    if (!::TranslateAcceleratorW(msg.hwnd, accelerators, &msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// Messages, and the engine watch's key notification while it is armed.
[[nodiscard]] int RunMessageLoop(MonitorState& state) {
    HACCEL accelerators = ::LoadAcceleratorsW(state.instance, MAKEINTRESOURCEW(IDM_PLSCHED));
    for (;;) {
        HANDLE changed = state.engine.changed.get();
        const DWORD count = changed != nullptr ? 1 : 0;
        const DWORD woke = ::MsgWaitForMultipleObjectsEx(count, &changed, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (count == 1 && woke == WAIT_OBJECT_0) {
            OnRefreshKeyEvent(state);
        } else if (woke == WAIT_FAILED) {
            PL_LOG(L"RunMessageLoop", L"Fail to MsgWaitForMultipleObjectsEx(). dwErr: %08x.", ::GetLastError());
            if (count == 0) return 0;
            state.engine.key.reset();  // the watch ends; the messages go on
            state.engine.changed.reset();
        }
        MSG msg{};
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) return static_cast<int>(msg.wParam);
            DispatchOne(state, accelerators, msg);
        }
    }
}

}  // namespace

int RunMonitorProgram(HINSTANCE instance) {
    static constexpr wchar_t fn[] = L"wWinMain";
    wchar_t title[kTitleUnits]{};
    wchar_t className[kTitleUnits]{};
    ::LoadStringW(instance, IDS_APP_TITLE, title, kTitleUnits);
    ::LoadStringW(instance, IDS_WINDOW_CLASS, className, kTitleUnits);

    unique_handle mutex(::CreateMutexW(nullptr, FALSE, kMonitorMutexName));
    const DWORD mutexError = ::GetLastError();
    if (mutexError == ERROR_ALREADY_EXISTS || mutexError == ERROR_ACCESS_DENIED) {
        if (HasEndOption()) ForwardEnd(className);
        return 0;
    }

    PL_LOG(fn, L"plSched Start\n");
    RegisterMonitorClass(instance, className);
    _wsetlocale(LC_ALL, L"");
    ComAndHelpScope comAndHelp;

    // Lives until the process ends: handlers that close the window still return through it.
    MonitorState state;
    state.instance = instance;
    if (!InitInstance(state, className, title)) return 0;

    const HRESULT hr = StartDaySetting(state);
    if (FAILED(hr)) PL_LOG(fn, L"Fail to StartDaySetting(). hr: %08x.", static_cast<DWORD>(hr));

    const int exitCode = RunMessageLoop(state);
    PL_LOG(fn, L"plSched End\n");
    return exitCode;
}

}  // namespace pl
