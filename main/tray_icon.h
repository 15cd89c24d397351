#pragma once
// The progress dialog's notification-area icon: one icon (id 0) with callback message 0x402.
#include <windows.h>
#include <shellapi.h>

namespace pl {

class CTrayIcon {
public:
    enum class AddResult { kAdded, kRetryLater, kFailed };

    CTrayIcon() = default;
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    // Adds the icon, or modifies it when it is already there. When the shell times out and no icon
    // can be modified either, the caller tries again later (kRetryLater).
    AddResult Add(HWND owner, HICON icon);
    // Changes the icon (the phase moved on); adds it when it is not there yet.
    AddResult Update(HWND owner, HICON icon);
    bool ShowBalloon(HWND owner, HICON icon, const wchar_t* title, const wchar_t* text);
    void Delete();
    // The shell restarted and holds no icon any more.
    void Forget() noexcept { added_ = false; }
    [[nodiscard]] bool IsShown() const noexcept { return added_; }

private:
    NOTIFYICONDATAW Record(HWND owner, HICON icon, UINT flags) const;

    HWND owner_ = nullptr;
    bool added_ = false;
};

// The shell timing out on an add is retried a second later, but at most `limit` times in a row:
// the retries must end even when the shell never answers again.
class CTrayAddRetry {
public:
    enum class Next { kDone, kRetry, kReport };

    explicit CTrayAddRetry(int limit) noexcept : limit_(limit) {}
    // What the caller does after an add ended with `result`.
    Next After(CTrayIcon::AddResult result) noexcept;
    [[nodiscard]] int Count() const noexcept { return count_; }

private:
    int limit_;
    int count_ = 0;
};

}  // namespace pl
