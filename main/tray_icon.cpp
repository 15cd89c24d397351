/*
 * Keeps one notification-area icon (id 0) for an owner window, with its clicks posted as
 * WM_USER_TRAYNOTIFY. CTrayIcon records in added_ whether the shell holds the icon, and Update
 * falls back to Add when a modify fails. CTrayAddRetry turns each Add result into retry, done or
 * report.
 */
#include "main/tray_icon.h"

#include "main/app.h"

namespace pl {

NOTIFYICONDATAW CTrayIcon::Record(HWND owner, HICON icon, UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = owner;
    data.uID = 0;
    data.uFlags = flags;
    data.uCallbackMessage = WM_USER_TRAYNOTIFY;
    data.hIcon = icon;
    return data;
}

CTrayIcon::AddResult CTrayIcon::Add(HWND owner, HICON icon) {
    owner_ = owner;
    NOTIFYICONDATAW data = Record(owner, icon, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    if (::Shell_NotifyIconW(NIM_ADD, &data)) {
        added_ = true;
        return AddResult::kAdded;
    }
    // Read before the second call, which can overwrite the last error.
    const DWORD error = ::GetLastError();
    // The shell may have added the icon although it did not answer in time.
    if (::Shell_NotifyIconW(NIM_MODIFY, &data)) {
        added_ = true;
        return AddResult::kAdded;
    }
    // Only a timeout is worth trying again later.
    return error == ERROR_TIMEOUT ? AddResult::kRetryLater : AddResult::kFailed;
}

CTrayIcon::AddResult CTrayIcon::Update(HWND owner, HICON icon) {
    if (!added_) return Add(owner, icon);
    NOTIFYICONDATAW data = Record(owner, icon, NIF_MESSAGE | NIF_ICON);
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) ? AddResult::kAdded : Add(owner, icon);
}

bool CTrayIcon::ShowBalloon(HWND owner, HICON icon, const wchar_t* title, const wchar_t* text) {
    NOTIFYICONDATAW data = Record(owner, icon, NIF_MESSAGE | NIF_ICON | NIF_INFO);
    ::lstrcpynW(data.szInfoTitle, title, ARRAYSIZE(data.szInfoTitle));
    ::lstrcpynW(data.szInfo, text, ARRAYSIZE(data.szInfo));
    data.dwInfoFlags = NIIF_INFO;
    // Thirty seconds in milliseconds.
    data.uTimeout = 30000;
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

void CTrayIcon::Delete() {
    if (owner_ == nullptr) return;
    NOTIFYICONDATAW data = Record(owner_, nullptr, 0);
    ::Shell_NotifyIconW(NIM_DELETE, &data);
    added_ = false;
}

CTrayAddRetry::Next CTrayAddRetry::After(CTrayIcon::AddResult result) noexcept {
    if (result == CTrayIcon::AddResult::kRetryLater && count_ < limit_) {
        ++count_;
        return Next::kRetry;
    }
    // Reset on done or report, so the next sequence gets the full limit. With limit_ 3, three
    // timeouts retry and a fourth reports.
    count_ = 0;
    return result == CTrayIcon::AddResult::kAdded ? Next::kDone : Next::kReport;
}

}  // namespace pl
