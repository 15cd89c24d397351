// The tray icon, its balloons and its menu. Every operation goes through the one NOTIFYICONDATAW
// record of the monitor, so a balloon keeps the tip and icon that an earlier call set.
#include <windows.h>
#include <shellapi.h>
#include <strsafe.h>

#include <memory>
#include <type_traits>

#include "common/log.h"
#include "monitor/monitor.h"
#include "resources/monitor/resource.h"

namespace pl {
namespace {

// Callers clear the last error before each shell call, so ERROR_SUCCESS here means the failing
// call set no code; the fallback then stands in, and a failure is never returned as success.
[[nodiscard]] DWORD LastErrorOr(DWORD fallback) {
    const DWORD error = ::GetLastError();
    return error != ERROR_SUCCESS ? error : fallback;
}

// The small-icon size comes from the system metrics, and LR_SHARED leaves the icon owned by the
// system, so it is not destroyed here even though each Prepare loads it again.
HICON TrayIcon(HINSTANCE instance, UINT id) {
    return static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                           ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR | LR_SHARED));
}

// Only identity, flags, callback and icon are reset. szTip, szInfo and the rest keep what an
// earlier call wrote, and uFlags decides which of them the shell reads this time.
void Prepare(MonitorState& state, UINT flags, UINT callback, UINT iconId) {
    NOTIFYICONDATAW& nid = state.nid;
    nid.cbSize = sizeof(NOTIFYICONDATAW);
    nid.hWnd = state.window;
    // The icon is known to the shell by hWnd plus uID, so every call, RemoveNotifyIcon included,
    // must send this same pair.
    nid.uID = 0;
    nid.uFlags = flags;
    nid.uCallbackMessage = callback;
    nid.hIcon = TrayIcon(state.instance, iconId);
}

// Add, or update an icon that is already there. While the shell is busy (ERROR_TIMEOUT) both are
// tried again a second later, for kTrayTimeoutRounds rounds.
[[nodiscard]] DWORD AddOrModify(MonitorState& state) {
    // Each round tries an add, then a modify. Only a timed-out add leads to another round; if
    // kTrayTimeoutRounds were 3, rounds 0 to 2 would run with two one-second sleeps, then
    // ERROR_TIMEOUT.
    for (int round = 0;; ++round) {
        ::SetLastError(ERROR_SUCCESS);
        if (::Shell_NotifyIconW(NIM_ADD, &state.nid)) return ERROR_SUCCESS;
        const DWORD addError = ::GetLastError();
        ::SetLastError(ERROR_SUCCESS);
        if (::Shell_NotifyIconW(NIM_MODIFY, &state.nid)) return ERROR_SUCCESS;
        const DWORD modifyError = LastErrorOr(ERROR_GEN_FAILURE);
        // For any add error other than a timeout, the answer is the error of the modify that just
        // failed.
        if (addError != ERROR_TIMEOUT) return modifyError;
        if (round + 1 >= kTrayTimeoutRounds) {
            PL_LOG(L"AddNotifyIcon", L"The shell did not answer in %d rounds.", kTrayTimeoutRounds);
            return ERROR_TIMEOUT;
        }
        ::Sleep(1000);
    }
}

// Lets ShowTrayMenu destroy its popup menu on leaving the function.
struct MenuDeleter {
    void operator()(HMENU menu) const noexcept { ::DestroyMenu(menu); }
};
using unique_hmenu = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDeleter>;

}  // namespace

// A null tip becomes an empty tip. The icon is added, or updated if it is already there.
DWORD AddNotifyIcon(MonitorState& state, const wchar_t* tip) {
    Prepare(state, NIF_MESSAGE | NIF_ICON | NIF_TIP, WM_USER_TRAYICON, IDI_SMALL);
    ::StringCchCopyW(state.nid.szTip, ARRAYSIZE(state.nid.szTip), tip != nullptr ? tip : L"");
    return AddOrModify(state);
}

// The balloon is sent with NIM_MODIFY only, so the icon must already be there. NIF_TIP is not set,
// so the tip stays as an earlier call left it.
DWORD OpenBalloonEx(MonitorState& state, const wchar_t* lpstrTitle, const wchar_t* lpstrMsg, DWORD infoFlags) {
    static constexpr wchar_t fn[] = L"OpenBalloonEx";
    if (lpstrTitle == nullptr) {
        PL_LOG_NULL(fn, L"lpstrTitle");
        return ERROR_INVALID_PARAMETER;
    }
    if (lpstrMsg == nullptr) {
        PL_LOG_NULL(fn, L"lpstrMsg");
        return ERROR_INVALID_PARAMETER;
    }
    Prepare(state, NIF_MESSAGE | NIF_ICON | NIF_INFO, WM_USER_TRAYICON, IDI_SMALL);
    ::StringCchCopyW(state.nid.szInfo, ARRAYSIZE(state.nid.szInfo), lpstrMsg);
    ::StringCchCopyW(state.nid.szInfoTitle, ARRAYSIZE(state.nid.szInfoTitle), lpstrTitle);
    state.nid.uTimeout = kBalloonTimeoutMs;
    state.nid.dwInfoFlags = infoFlags;
    PL_LOG(fn, L"%s", lpstrMsg);
    ::SetLastError(ERROR_SUCCESS);
    if (::Shell_NotifyIconW(NIM_MODIFY, &state.nid)) return ERROR_SUCCESS;
    return LastErrorOr(ERROR_GEN_FAILURE);
}

// Unlike OpenBalloonEx, this may add the icon. Clicks come back as WM_USER_TRAYCAUTION, the icon
// is the caller's, and the balloon is always a warning.
DWORD OpenBalloonCaution(MonitorState& state, const wchar_t* lpstrTitle, const wchar_t* lpstrMsg,
                         const wchar_t* lpstrTip, UINT iconId) {
    static constexpr wchar_t fn[] = L"OpenBalloonCaution";
    if (lpstrMsg == nullptr) {
        PL_LOG_NULL(fn, L"lpstrMsg");
        return ERROR_INVALID_PARAMETER;
    }
    Prepare(state, NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO, WM_USER_TRAYCAUTION, iconId);
    // With a null tip, szTip keeps its earlier text, and because NIF_TIP is set that text is sent
    // again.
    if (lpstrTip != nullptr) ::StringCchCopyW(state.nid.szTip, ARRAYSIZE(state.nid.szTip), lpstrTip);
    ::StringCchCopyW(state.nid.szInfo, ARRAYSIZE(state.nid.szInfo), lpstrMsg);
    ::StringCchCopyW(state.nid.szInfoTitle, ARRAYSIZE(state.nid.szInfoTitle), lpstrTitle != nullptr ? lpstrTitle : L"");
    state.nid.uTimeout = kBalloonTimeoutMs;
    state.nid.dwInfoFlags = NIIF_WARNING;
    PL_LOG(fn, L"%s", lpstrMsg);
    return AddOrModify(state);
}

// NIM_DELETE needs only the identity fields, and its result is not checked.
void RemoveNotifyIcon(MonitorState& state) {
    NOTIFYICONDATAW& nid = state.nid;
    nid.cbSize = sizeof(NOTIFYICONDATAW);
    nid.hWnd = state.window;
    nid.uID = 0;
    ::Shell_NotifyIconW(NIM_DELETE, &nid);
}

void ShowTrayMenu(MonitorState& state) {
    unique_hmenu menu(::CreatePopupMenu());
    if (!menu) return;
    // The order of this table is the order of the menu.
    const struct {
        UINT command;
        UINT text;
    } items[] = {{IDM_OPEN_MAIN, IDS_MENU_OPEN}, {IDM_HELP, IDS_MENU_HELP}, {IDM_EXIT, IDS_MENU_EXIT}};
    for (const auto& item : items) {
        wchar_t text[128]{};
        ::LoadStringW(state.instance, item.text, text, ARRAYSIZE(text));
        ::AppendMenuW(menu.get(), MF_STRING, item.command, text);
    }
    POINT cursor{};
    ::GetCursorPos(&cursor);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    ::SetForegroundWindow(state.window);
    {
        // TrackPopupMenu runs its own modal loop, so RunMessageLoop does not wait on the key event
        // meanwhile. This scope's timer polls the event until the menu closes and the destructor
        // kills the timer.
        ModalLoopKeyWatch keyWatch(state);
        ::TrackPopupMenu(menu.get(), TPM_RIGHTALIGN, cursor.x, cursor.y, 0, state.window, nullptr);
    }
    ::PostMessageW(state.window, WM_NULL, 0, 0);
}

}  // namespace pl
