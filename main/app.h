#pragma once
// plMain: the process-wide state every screen reaches, the frame's private messages and the
// entry points of each screen. One MainApp lives for the whole process on the UI thread; every
// window keeps a pointer to it (GWLP_USERDATA or its own state struct).
#include <windows.h>

#include <memory>

#include "battery/battery.h"

namespace pl {

struct ProgressState;

// Messages the frame receives (other programs send the first and the fourth).
inline constexpr UINT WM_USER_SHOWREFRESH = 0x8402;  // wparam bit 0: sleep after completion
inline constexpr UINT WM_USER_UPDATEINFO = 0x8403;
inline constexpr UINT WM_USER_UPDATERESERVE = 0x8404;
inline constexpr UINT WM_USER_SHOWRESULT = 0x8405;
inline constexpr UINT WM_USER_UPDATECHARGEMODE = 0x8407;
// Posted to a result dialog: run the sleep countdown over it.
inline constexpr UINT WM_USER_STARTSLEEPCOUNTDOWN = 0x8601;
// The progress dialog's tray callback.
inline constexpr UINT WM_USER_TRAYNOTIFY = 0x402;

inline constexpr wchar_t kMainMutexName[] = L"pellorbattMUTEX2";
inline constexpr wchar_t kRefreshWndClass[] = L"RefreshWnd";
inline constexpr wchar_t kCompleteWndClass[] = L"CompleteWnd";
inline constexpr wchar_t kEngineFileName[] = L"plRefresh.exe";
inline constexpr wchar_t kXPResourceModule[] = L"plMainXP.dll";
inline constexpr wchar_t kFallbackProgramDir[] = L"C:\\Program Files\\PellorBatt";

// refreshStatus as plMain sees it; 3..9 are the engine's error codes.
inline constexpr LONG kRefreshCompleted = 0;
inline constexpr LONG kRefreshRunning = 1;
inline constexpr LONG kRefreshAborted = 2;

inline constexpr int kTitleUnits = 101;  // title and class name: at most 100 characters

struct MainApp {
    HINSTANCE instance = nullptr;   // this executable
    HINSTANCE resources = nullptr;  // this executable, or plMainXP.dll on Windows XP
    wchar_t title[kTitleUnits] = {};
    wchar_t className[kTitleUnits] = {};

    bool iconStart = false;  // "/icon": watch a running refresh from the tray
    bool sleepAfterRefresh = false;
    bool frameShown = false;
    HBRUSH whiteBrush = nullptr;  // background of the message texts 1012
    CBattery battery;             // the selected battery; empty when none has a design capacity

    // The frame and the modeless screens (null while closed), in message-loop order.
    HWND frame = nullptr;
    HWND mainDlg = nullptr;
    HWND readmeDlg = nullptr;
    HWND progressDlg = nullptr;
    HWND resultDlg = nullptr;
    HWND startDlg = nullptr;
    HWND unusedDlg = nullptr;  // a screen slot no screen fills
    HWND reserveDlg = nullptr;
    HWND chargeModeDlg = nullptr;

    HWND progressWnd = nullptr;  // "RefreshWnd", parent of progressDlg
    HWND resultWnd = nullptr;    // "CompleteWnd", parent of resultDlg

    // The progress dialog's state: one set per process, replaced by the next progress window.
    std::shared_ptr<ProgressState> progress;
};

// --- Start-up and frame (startup.cpp, frame_window.cpp) -------------------------------------------
int RunMainProgram(HINSTANCE instance);
ATOM RegisterFrameStyleClass(const MainApp& app, const wchar_t* className, WNDPROC procedure);
LRESULT CALLBACK FrameWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The program directory with a trailing separator (the fixed install folder when unknown).
void GetProgramDirectory(wchar_t (&directory)[MAX_PATH]);
// Other-user check against the engine: true when another user's refresh is running.
[[nodiscard]] bool IsOtherUsersRefreshRunning();

// --- Window fitting (layout.cpp) -----------------------------------------------------------------
// Sizes `window` so that its client area is exactly `dialog`'s window, keeping its position.
void FitWindowToDialog(HWND window, HWND dialog, const wchar_t* function);
// Centres `dialog` over its owner's window rectangle, never at negative coordinates.
void CenterOverParent(HWND dialog);
// Bitmap `id` of the resource module with its background in the system's face colour.
HBITMAP LoadFaceBitmap(const MainApp& app, UINT id);
// Loads string `id` of the resource module into `buffer`.
const wchar_t* LoadText(const MainApp& app, UINT id, wchar_t* buffer, int units);

// --- Screens -------------------------------------------------------------------------------------
HWND CreateMainDialog(MainApp& app);
HWND CreateReadMeDialog(MainApp& app);
HWND CreateStartDialog(MainApp& app);
HWND CreateProgressWindow(MainApp& app);
HWND CreateCompleteWnd(MainApp& app);
void ShowAboutBox(MainApp& app);
// Reservation (132) and charge-mode (209) dialogs: modeless, owned by the frame; each re-enables
// the frame and clears its handle in `app` when it closes. Null when the dialog cannot be made.
HWND CreateReservationDialog(MainApp& app);
HWND CreateChargeModeDialog(MainApp& app);

// Fills the diagnosis block of the main or complete dialog from `battery` (null: logged, nothing).
void SetDlgInfo(HWND dialog, MainApp& app, CBattery* battery);

}  // namespace pl
