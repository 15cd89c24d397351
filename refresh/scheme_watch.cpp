/*
 * Runs a thread that watches the current user's power-configuration registry key. It sends
 * WM_USER_POWERCFGCHANGE to the engine window whenever a change leaves the refresh scheme
 * inactive. Start creates a manual-reset stop event and the thread. Stop clears running_, signals
 * the event and waits for the thread while letting sent messages through. The thread reads stop_,
 * window_ and running_ from its PowerSchemeWatch, so that object must outlive it.
 */
#include "refresh/scheme_watch.h"

#include "common/log.h"
#include "power/legacy_scheme.h"
#include "refresh/brightness.h"
#include "refresh/engine_texts.h"

namespace pl {

namespace {

// Together they give Stop a 5500 ms bound (11 x 500 ms), checked in slices of at most 500 ms.
constexpr DWORD kEndWaitStepMs = 500;
constexpr int kEndWaitSteps = 11;

}  // namespace

bool PowerSchemeWatch::Start(HWND window) {
    PL_LOG(L"StartPowerSchemeNotifyThread", L"電源設定監視を開始します\n");
    if (thread_) return true;
    // The event is created once and reused. After a Stop that timed out it was released, so a new
    // one is made here.
    if (!stop_) stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_) {
        WriteEngineError(IDS_ERR_WATCH_THREAD_CREATE, GetLastError());
        return false;
    }
    // Clears the signal left by the previous Stop; otherwise the new thread would end at its first
    // wait.
    ResetEvent(stop_.get());
    window_ = window;
    // Set before the thread starts so that its loop condition is already true.
    running_ = true;
    thread_.reset(CreateThread(nullptr, 0, &PowerSchemeNotifyThread, this, 0, nullptr));
    if (!thread_) {
        const DWORD error = GetLastError();
        running_ = false;
        WriteEngineError(IDS_ERR_WATCH_THREAD_CREATE, error);
        return false;
    }
    return true;
}

void PowerSchemeWatch::Stop() {
    PL_LOG(L"EndPowerSchemeNotifyThread", L"電源設定監視を終了します\n");
    if (!thread_) return;
    running_ = false;
    if (stop_) SetEvent(stop_.get());
    // The thread may be inside SendMessageW to this (window) thread: let sent messages through
    // while waiting, or both would wait for the whole bound.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(kEndWaitStepMs) * kEndWaitSteps;
    bool ended = false;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        // Waits for the rest of the bound or 500 ms, whichever is shorter: with 300 ms left, the
        // slice is 300.
        const DWORD slice = static_cast<DWORD>(deadline - now < kEndWaitStepMs ? deadline - now : kEndWaitStepMs);
        HANDLE thread = thread_.get();
        const DWORD wait = MsgWaitForMultipleObjects(1, &thread, FALSE, slice, QS_SENDMESSAGE);
        if (wait == WAIT_OBJECT_0) {
            ended = true;
            break;
        }
        if (wait == WAIT_OBJECT_0 + 1) {
            MSG msg;
            // Peeking with PM_QS_SENDMESSAGE delivers pending sent messages, which unblocks a
            // SendMessageW made by the watch thread.
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        } else if (wait == WAIT_FAILED) {
            break;
        }
    }
    if (!ended) {
        // Still inside a call: it keeps the stop event, which must outlive it.
        PL_LOG(L"EndPowerSchemeNotifyThread", L"The watch thread did not end in time.\n");
        (void)stop_.release();
    }
    thread_.reset();
}

DWORD WINAPI PowerSchemeNotifyThread(LPVOID lpData) {
    constexpr wchar_t kFn[] = L"PowerSchemeNotifyThread";
    if (!lpData) {
        PL_LOG_NULL(kFn, L"lpData");
        return ERROR_INVALID_PARAMETER;
    }
    PowerSchemeWatch& watch = *static_cast<PowerSchemeWatch*>(lpData);
    unique_hkey key;
    const LONG opened = RegCreateKeyExW(HKEY_CURRENT_USER, kPowerCfgKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    if (opened != ERROR_SUCCESS) {
        WriteEngineError(IDS_ERR_WATCH_KEY_OPEN, static_cast<DWORD>(opened));
        return 0;
    }
    unique_event changed(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!changed) {
        WriteEngineError(IDS_ERR_WATCH_EVENT_CREATE, GetLastError());
        return 0;
    }
    const HANDLE stop = watch.stop_.get();
    const HWND window = watch.window_;
    while (watch.running_) {
        // Re-armed on every pass because each registration signals only once. Asynchronous mode
        // makes it set `changed` instead of blocking.
        const LONG armed = RegNotifyChangeKeyValue(key.get(), TRUE, REG_NOTIFY_CHANGE_LAST_SET, changed.get(), TRUE);
        if (armed != ERROR_SUCCESS) {
            WriteEngineError(IDS_ERR_WATCH_KEY_NOTIFY, static_cast<DWORD>(armed));
            break;
        }
        const HANDLE waits[2] = {changed.get(), stop};
        const DWORD wait = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (wait == WAIT_FAILED) {
            WriteEngineError(IDS_ERR_WATCH_EVENT_WAIT, GetLastError());
            break;
        }
        // Ends on the stop event (index 1), or when Stop cleared running_ while a change woke the
        // thread.
        if (!watch.running_ || wait != WAIT_OBJECT_0) break;
        // SendMessageW blocks until the window has handled the message, which is why Stop pumps
        // sent messages while it waits.
        if (!IsRefreshPowerSchemeActive()) SendMessageW(window, WM_USER_POWERCFGCHANGE, 0, 0);
    }
    return 0;
}

DWORD ReapplyRefreshPowerScheme() {
    // A failed brightness change is only logged; the result is that of the scheme activation.
    PL_LOG(L"ReapplyRefreshPowerScheme", L"リフレッシュ時の輝度に設定します。\n");
    if (!ReapplyRefreshBrightness()) PL_LOG(L"ReapplyRefreshPowerScheme", L"Fail to set the refresh brightness.\n");
    return ActivateRefreshPowerScheme(kEnginePowerTexts);
}

}  // namespace pl
