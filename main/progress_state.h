#pragma once
// The progress window's and dialog's state, reached from both windows.
#include <windows.h>

#include "base/owners.h"
#include "ipc/endpoints.h"
#include "main/tray_icon.h"
#include "resources/main/resource.h"

namespace pl {

struct MainApp;

// The shell timing out on the tray icon is retried once a second, at most this often.
inline constexpr int kTrayAddRetryLimit = 30;
// The abort request: one attempt per 200 ms tick, this many.
inline constexpr int kAbortConnectAttempts = 100;
// How long an aborted engine is waited for before the result is shown anyway.
inline constexpr DWORD kAbortWaitLimitMs = 15000;

struct ProgressState {
    MainApp* app = nullptr;
    HWND window = nullptr;  // "RefreshWnd"
    HWND dialog = nullptr;  // dialog 131

    LONG phase = 0;
    LONG percent = 0;
    bool balloonAllowed = true;
    DWORD lastBalloonClick = 0;  // ms (tick count) of the previous balloon click
    unique_handle engine;        // the launched plRefresh
    HWND abortDlg = nullptr;     // while the abort confirmation is open
    int lastStep = -1;
    int frameIndex = 0;

    CPipeClient pipe1;  // pushes from the engine
    CTrayIcon tray;
    CTrayAddRetry trayRetry{kTrayAddRetryLimit};
    UINT taskbarCreated = 0;  // the shell's broadcast after it (re)started
    bool aborting = false;    // WM_CLOSE sent: the engine's last pushes no longer count
    int abortAttempts = 0;
    DWORD abortStart = 0;
    bool finished = false;

    HBITMAP images[IDB_RECHARGE_3 - IDB_RECHARGE_IDLE + 1] = {};  // step bitmaps 170..181, loaded once

    ProgressState() = default;
    ~ProgressState();
    ProgressState(const ProgressState&) = delete;
    ProgressState& operator=(const ProgressState&) = delete;
};

}  // namespace pl
