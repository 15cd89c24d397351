#pragma once
// The engine's watch on HKCU\Control Panel\PowerCfg (legacy path): tells the engine window when
// someone else switches the power scheme during a refresh.
#include <windows.h>

#include <atomic>

#include "base/owners.h"

namespace pl {

// Sent (SendMessageW) by the watch thread to the engine window when the refresh scheme is no
// longer active.
inline constexpr UINT WM_USER_POWERCFGCHANGE = 0x8701;

// Owns the watch thread: Stop (or the destructor) wakes it and joins it.
class PowerSchemeWatch {
public:
    PowerSchemeWatch() = default;
    ~PowerSchemeWatch() {
        if (Running()) Stop();
    }
    PowerSchemeWatch(const PowerSchemeWatch&) = delete;
    PowerSchemeWatch& operator=(const PowerSchemeWatch&) = delete;

    // Starts the watch for `window`. false (entry 124) when the thread cannot be created; the
    // refresh start then closes the window. true when it runs already.
    [[nodiscard]] bool Start(HWND window);
    // Stops the watch and waits for the thread (at most 11 x 500 ms, letting sent messages through).
    // Harmless when not started.
    void Stop();
    [[nodiscard]] bool Running() const noexcept { return thread_.valid(); }

private:
    friend DWORD WINAPI PowerSchemeNotifyThread(LPVOID lpData);

    HWND window_ = nullptr;
    std::atomic<bool> running_{false};
    unique_event stop_;
    unique_thread thread_;
};

// The watch thread; lpData is its PowerSchemeWatch.
DWORD WINAPI PowerSchemeNotifyThread(LPVOID lpData);

// The main window's WM_USER_POWERPLANCHANGED answer on the legacy path: the refresh brightness
// and the refresh scheme again (not gated by Limited). 0, or the activation result (entry 110).
[[nodiscard]] DWORD ReapplyRefreshPowerScheme();

}  // namespace pl
