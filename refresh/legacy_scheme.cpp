/*
 * Runs the legacy power-scheme path. ApplyRefreshPowerScheme writes a refresh scheme from the
 * current policy with the Charge* timeouts, activates it, and parks the previously active index in
 * the registry. RestoreUserPowerScheme later reactivates the parked index and then deletes the
 * refresh scheme. Every entry point takes its own CPowerSchemeArrayXP snapshot (index and name of
 * up to 64 schemes) before looking anything up. The refresh scheme counts as active only when both
 * the stored index and the stored name match the active scheme. A watch thread, sharing the
 * running flag and stop event in g_watch with its start and end calls, sends
 * WM_USER_POWERCFGCHANGE whenever that check fails after a PowerCfg registry change.
 */
#include "refresh/legacy_scheme.h"

#include <strsafe.h>

#include <atomic>
#include <cwchar>

#include "common/log.h"
#include "common/settings.h"
#include "common/unique_handle.h"
#include "platform/platform.h"
#include "refresh/brightness.h"
#include "refresh/power_plan_internal.h"

namespace pl {

using power_detail::WriteError;

namespace {

constexpr size_t kNameChars = 256;
constexpr DWORD kEndWaitStepMs = 500;
// 11 steps of 500 ms bound EndPowerSchemeNotifyThread's wait at 5500 ms in total.
constexpr int kEndWaitSteps = 11;

struct SchemeNames {
    wchar_t name[kNameChars] = {};
    wchar_t description[kNameChars] = {};
};

// Both buffers start zeroed, and neither read's result is checked, so callers compare whatever the
// buffers hold afterwards.
SchemeNames ReadRefreshSchemeNames() {
    SchemeNames names;
    GetRegRefreshPowerSchemeName(names.name, kNameChars);
    GetRegRefreshPowerSchemeDesc(names.description, kNameChars);
    return names;
}

DWORD ReadRefreshSchemeIndex() {
    DWORD index = kNoScheme;
    // Any failure is mapped back to kNoScheme, even one that wrote to index, so callers only ever
    // test one sentinel.
    if (FAILED(GetRegRefreshPowerSetting(&index))) index = kNoScheme;
    return index;
}

// Activates a listed scheme: 0, 13 when the index is not listed, or the Windows error.
DWORD ActivateScheme(const CPowerSchemeArrayXP& schemes, DWORD index) {
    // kNoScheme and any index absent from the snapshot are refused before a system call, so this
    // depends on a snapshot taken after the last scheme change.
    if (index == kNoScheme || !schemes.FindByIndex(index)) return ERROR_INVALID_DATA;
    if (!platform::SetActivePwrScheme(index, nullptr, nullptr)) {
        const DWORD error = GetLastError();
        // A zero last error becomes E_FAIL, so a failed activation can never return 0, which
        // callers read as success.
        return error != 0 ? error : static_cast<DWORD>(E_FAIL);
    }
    return 0;
}

// Used after failed platform calls so the code handed back is never 0.
DWORD LastErrorOrFail() {
    const DWORD error = GetLastError();
    return error != 0 ? error : static_cast<DWORD>(E_FAIL);
}

// Writes a new refresh scheme from the current policy with the Charge* timeouts. The stored
// index is reused only while no other scheme holds it: WritePwrScheme overwrites whatever
// scheme has that index, and that may by now be one of the user's.
DWORD CreateRefreshScheme(const CPowerSchemeArrayXP& schemes, const SchemeNames& names, UINT* created) {
    GLOBAL_POWER_POLICY global{};
    POWER_POLICY policy{};
    // The refresh policy starts as a copy of the current one; only the timeouts below are
    // replaced, and every other setting follows the active scheme.
    if (!platform::GetCurrentPowerPolicies(&global, &policy)) return LastErrorOrFail();
    policy.user.VideoTimeoutAc = GetRegChargeACMonitor();
    policy.user.VideoTimeoutDc = GetRegChargeDcMonitor();
    policy.user.IdleTimeoutAc = GetRegChargeAcSuspend();
    policy.user.IdleTimeoutDc = GetRegChargeDcSuspend();
    policy.user.SpindownTimeoutAc = GetRegChargeAcHddspin();
    policy.user.SpindownTimeoutDc = GetRegChargeDcHdddspin();
    policy.mach.DozeS4TimeoutAc = GetRegChargeAcHibernate();
    policy.mach.DozeS4TimeoutDc = GetRegChargeDcHiberanate();

    UINT index = ReadRefreshSchemeIndex();
    // E.g. stored index 5 while the snapshot lists a scheme 5: index becomes kNoScheme, and
    // WritePwrScheme then creates a new scheme and reports its index back through index.
    if (index != kNoScheme && schemes.FindByIndex(index)) index = kNoScheme;
    if (!platform::WritePwrScheme(&index, names.name, names.description, &policy)) return LastErrorOrFail();
    *created = index;
    return 0;
}

// The watch thread's shared state. The stop event lives as long as the process, so a thread
// that outlived EndPowerSchemeNotifyThread's wait never waits on a closed handle.
struct WatchState {
    // Set by StartPowerSchemeNotifyThread and cleared by EndPowerSchemeNotifyThread; the watch
    // loop checks it before and after every wait.
    std::atomic<bool> running{false};
    // Manual-reset event, reset on every start, so a set left by an earlier stop does not end the
    // next thread at once.
    unique_handle stop;
    unique_handle thread;
};
WatchState g_watch;

}  // namespace

BOOLEAN CALLBACK CPowerSchemeArrayXP::Collect(UINT index, DWORD nameSize, LPWSTR name, DWORD, LPWSTR,
                                              PPOWER_POLICY, LPARAM context) {
    auto* self = reinterpret_cast<CPowerSchemeArrayXP*>(context);
    // Returning FALSE ends the enumeration, so schemes past kMaxSchemes are never listed and
    // cannot be found by index or name.
    if (self->count_ == kMaxSchemes) return FALSE;
    CPowerSchemeXP& scheme = self->schemes_[self->count_++];
    // Slots are reused across refills, so each one is reset before filling; description always
    // stays empty.
    scheme = CPowerSchemeXP{};
    scheme.index = index;
    if (name) {
        // nameSize is in bytes. Copying at most kNameChars - 1 characters leaves room for the
        // terminator: e.g. 600 bytes is 300 characters, cut to 255.
        const size_t chars = nameSize / sizeof(wchar_t);
        StringCchCopyNW(scheme.name, kNameChars, name, chars < kNameChars ? chars : kNameChars - 1);
    }
    return TRUE;
}

BOOL CPowerSchemeArrayXP::Refill() {
    // Resetting count_ first makes a refill replace the list instead of appending to it; on
    // failure the list holds only what the callback collected.
    count_ = 0;
    return platform::EnumPwrSchemes(&CPowerSchemeArrayXP::Collect, reinterpret_cast<LPARAM>(this)) ? TRUE : FALSE;
}

const CPowerSchemeXP* CPowerSchemeArrayXP::FindByIndex(UINT index) const {
    for (size_t i = 0; i < count_; ++i) {
        if (schemes_[i].index == index) return &schemes_[i];
    }
    return nullptr;
}

const CPowerSchemeXP* CPowerSchemeArrayXP::FindByName(const wchar_t* name) const {
    if (!name) return nullptr;
    for (size_t i = 0; i < count_; ++i) {
        // Exact, case-sensitive match over at most the buffer size; the first match in enumeration
        // order wins.
        if (wcsncmp(schemes_[i].name, name, kNameChars) == 0) return &schemes_[i];
    }
    return nullptr;
}

DWORD ApplyRefreshPowerScheme() {
    constexpr wchar_t kFn[] = L"ApplyRefreshPowerScheme";
    CPowerSchemeArrayXP schemes;
    // The same snapshot validates the active index, finds the refresh scheme by name, and gates
    // activation.
    if (!schemes.Refill()) {
        const DWORD error = LastErrorOrFail();
        WriteError(IDS_ERR_REFRESH, error);
        return error;
    }
    UINT active = 0;
    if (!platform::GetActivePwrScheme(&active)) {
        const DWORD error = LastErrorOrFail();
        WriteError(IDS_ERR_REFRESH, error);
        return error;
    }
    // An active index missing from the snapshot, for example past the 64-entry limit, is reported
    // as ERROR_INVALID_DATA.
    const CPowerSchemeXP* activeScheme = schemes.FindByIndex(active);
    if (!activeScheme) {
        WriteError(IDS_ERR_REFRESH, ERROR_INVALID_DATA);
        return ERROR_INVALID_DATA;
    }
    DWORD refreshIndex = ReadRefreshSchemeIndex();
    const SchemeNames names = ReadRefreshSchemeNames();
    // Left active by an interrupted refresh: UserPowerSetting still names the user's scheme.
    if (active == refreshIndex && wcsncmp(activeScheme->name, names.name, kNameChars) == 0) {
        PL_LOG(kFn, L"Refresh scheme %u is already active.\n", active);
        // Parking active here would overwrite the parked user index with the refresh scheme's own.
        return 0;
    }

    // A name lookup finds the refresh scheme even when the stored index no longer points to it.
    const CPowerSchemeXP* refreshScheme = schemes.FindByName(names.name);
    if (refreshScheme) {
        // Found by name: make the stored index follow it, or the end of the refresh would not
        // find it and the watch would take it for someone else's scheme.
        if (refreshScheme->index != refreshIndex) {
            refreshIndex = refreshScheme->index;
            if (FAILED(SetRegRefreshPowerSetting(refreshIndex))) {
                WriteError(IDS_ERR_REFRESH_STATUS, 0);
                return static_cast<DWORD>(E_FAIL);
            }
        }
    } else {
        UINT created = 0;
        const DWORD rc = CreateRefreshScheme(schemes, names, &created);
        if (rc != 0) {
            WriteError(IDS_ERR_REFRESH, rc);
            return rc;
        }
        PL_LOG(kFn, L"Refresh scheme created: %u.\n", created);
        refreshIndex = created;
        // Stored before activation so IsRefreshPowerSchemeActive and the watch recognise the new
        // scheme by index.
        if (FAILED(SetRegRefreshPowerSetting(refreshIndex))) {
            WriteError(IDS_ERR_REFRESH_STATUS, 0);
            return static_cast<DWORD>(E_FAIL);
        }
        // Refill so the new index is listed; otherwise ActivateScheme would refuse it as unlisted.
        if (!schemes.Refill()) {
            const DWORD error = LastErrorOrFail();
            WriteError(IDS_ERR_REFRESH, error);
            return error;
        }
    }

    const DWORD rc = ActivateScheme(schemes, refreshIndex);
    if (rc != 0) {
        WriteError(IDS_ERR_REFRESH, rc);
        return rc;
    }
    // The user's index is parked only after activation succeeds, so a failed apply leaves nothing
    // for RestoreUserPowerScheme to act on.
    if (FAILED(SetRegUserPowerSetting(active))) {
        WriteError(IDS_ERR_REFRESH_STATUS, 0);
        return static_cast<DWORD>(E_FAIL);
    }
    return 0;
}

DWORD RestoreUserPowerScheme() {
    constexpr wchar_t kFn[] = L"RestoreUserPowerScheme";
    DWORD userIndex = kNoScheme;
    // With nothing parked, returns 0 without enumerating, activating or deleting anything.
    if (FAILED(GetRegUserPowerSetting(&userIndex)) || userIndex == kNoScheme) return 0;
    CPowerSchemeArrayXP schemes;
    // A failed refill is only logged; ActivateScheme and the delete check then work from whatever
    // was collected, and may refuse.
    if (!schemes.Refill()) PL_LOG(kFn, L"Fail to EnumPwrSchemes(): %08x.\n", GetLastError());

    DWORD result = ActivateScheme(schemes, userIndex);
    PL_LOG(kFn, L"SetActivePwrScheme(%u)=%x\n", userIndex, result);
    if (result != 0) WriteError(IDS_ERR_REFRESH, result);
    // UserPowerSetting is deleted even when activation failed, so a later restore does not retry
    // it.
    if (FAILED(DelRegUserPowerSetting())) {
        WriteError(IDS_ERR_REFRESH_STATUS, 0);
        return static_cast<DWORD>(E_FAIL);
    }
    const DWORD refreshIndex = ReadRefreshSchemeIndex();
    // The refresh scheme is deleted only when it is listed; a missing one is not an error.
    if (refreshIndex == kNoScheme || !schemes.FindByIndex(refreshIndex)) return result;
    if (!platform::DeletePwrScheme(refreshIndex)) {
        const DWORD error = GetLastError();
        WriteError(IDS_ERR_REFRESH, error);
        // An activation error takes precedence; the delete error is returned only when activation
        // succeeded.
        if (result == 0) result = LastErrorOrFail();
    }
    return result;
}

DWORD ReapplyRefreshPowerScheme() {
    constexpr wchar_t kFn[] = L"ReapplyRefreshPowerScheme";
    PL_LOG(kFn, L"リフレッシュ時の輝度に設定します。\n");
    ReapplyRefreshBrightness();
    CPowerSchemeArrayXP schemes;
    if (!schemes.Refill()) PL_LOG(kFn, L"Fail to EnumPwrSchemes(): %08x.\n", GetLastError());
    // Uses the stored refresh index as it is; a missing or unlisted index returns
    // ERROR_INVALID_DATA.
    const DWORD rc = ActivateScheme(schemes, ReadRefreshSchemeIndex());
    if (rc != 0) WriteError(IDS_ERR_POWER_PLAN, rc);
    return rc;
}

bool IsRefreshPowerSchemeActive() {
    CPowerSchemeArrayXP schemes;
    if (!schemes.Refill()) return false;
    UINT active = 0;
    if (!platform::GetActivePwrScheme(&active)) return false;
    const CPowerSchemeXP* activeScheme = schemes.FindByIndex(active);
    // Any enumeration or query failure counts as not active, which makes the watch thread notify
    // the window.
    if (!activeScheme || active != ReadRefreshSchemeIndex()) return false;
    const SchemeNames names = ReadRefreshSchemeNames();
    return wcsncmp(activeScheme->name, names.name, kNameChars) == 0;
}

bool StartPowerSchemeNotifyThread(HWND window) {
    constexpr wchar_t kFn[] = L"StartPowerSchemeNotifyThread";
    PL_LOG(kFn, L"電源設定監視を開始します\n");
    // A call made while a thread handle is held is a no-op that returns true; only
    // EndPowerSchemeNotifyThread releases that handle.
    if (g_watch.thread) return true;
    if (!g_watch.stop) g_watch.stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!g_watch.stop) {
        WriteError(IDS_ERR_WATCH_THREAD_CREATE, GetLastError());
        return false;
    }
    ResetEvent(g_watch.stop.get());
    // Set before the thread starts so its loop does not exit on its first check.
    g_watch.running = true;
    g_watch.thread.reset(CreateThread(nullptr, 0, &PowerSchemeNotifyThread, window, 0, nullptr));
    if (!g_watch.thread) {
        const DWORD error = GetLastError();
        g_watch.running = false;
        WriteError(IDS_ERR_WATCH_THREAD_CREATE, error);
        return false;
    }
    return true;
}

void EndPowerSchemeNotifyThread() {
    PL_LOG(L"EndPowerSchemeNotifyThread", L"電源設定監視を終了します\n");
    // Clearing running before setting stop ends the thread whether it is between waits or inside
    // one.
    g_watch.running = false;
    if (g_watch.stop) SetEvent(g_watch.stop.get());
    if (!g_watch.thread) return;
    // The thread may be inside SendMessageW to this (window) thread: let sent messages through
    // while waiting, or both would wait for the whole bound.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(kEndWaitStepMs) * kEndWaitSteps;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        // Each slice is at most 500 ms and shrinks to the time left, e.g. 120 ms when the deadline
        // is 120 ms away.
        const DWORD slice = static_cast<DWORD>(deadline - now < kEndWaitStepMs ? deadline - now : kEndWaitStepMs);
        HANDLE thread = g_watch.thread.get();
        const DWORD wait = MsgWaitForMultipleObjects(1, &thread, FALSE, slice, QS_SENDMESSAGE);
        if (wait == WAIT_OBJECT_0) break;
        if (wait == WAIT_OBJECT_0 + 1) {
            MSG msg;
            // With PM_QS_SENDMESSAGE, the peek delivers pending sent messages, which releases a
            // SendMessageW from the watch thread; posted messages stay queued.
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        } else if (wait == WAIT_FAILED) {
            break;
        }
    }
    // Released after the wait whether or not the thread ended, so a later
    // StartPowerSchemeNotifyThread creates a new thread.
    g_watch.thread.reset();
}

DWORD WINAPI PowerSchemeNotifyThread(LPVOID lpData) {
    constexpr wchar_t kFn[] = L"PowerSchemeNotifyThread";
    if (!lpData) {
        PL_LOG_NULL(kFn, L"lpData");
        return ERROR_INVALID_PARAMETER;
    }
    const HWND window = static_cast<HWND>(lpData);
    unique_hkey key;
    // RegCreateKeyExW opens the key, or creates it when it does not exist.
    const LONG opened = RegCreateKeyExW(HKEY_CURRENT_USER, kPowerCfgKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    if (opened != ERROR_SUCCESS) {
        WriteError(IDS_ERR_WATCH_KEY_OPEN, static_cast<DWORD>(opened));
        return 0;
    }
    // Auto-reset, so each registry notification wakes the loop once.
    unique_handle changed(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!changed) {
        WriteError(IDS_ERR_WATCH_EVENT_CREATE, GetLastError());
        return 0;
    }
    const HANDLE stop = g_watch.stop.get();
    while (g_watch.running) {
        // The notification is one-shot and asynchronous, so it is rearmed on every pass; watching
        // the subtree also covers changes under subkeys.
        const LONG armed = RegNotifyChangeKeyValue(key.get(), TRUE, REG_NOTIFY_CHANGE_LAST_SET, changed.get(), TRUE);
        if (armed != ERROR_SUCCESS) {
            WriteError(IDS_ERR_WATCH_KEY_NOTIFY, static_cast<DWORD>(armed));
            break;
        }
        const HANDLE waits[2] = {changed.get(), stop};
        // When no stop event exists, only the change event is waited on.
        const DWORD wait = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, INFINITE);
        if (wait == WAIT_FAILED) {
            WriteError(IDS_ERR_WATCH_EVENT_WAIT, GetLastError());
            break;
        }
        // Any wake other than the change event, including stop, ends the loop.
        if (!g_watch.running || wait != WAIT_OBJECT_0) break;
        // SendMessageW blocks until the window thread handles the message, which is why
        // EndPowerSchemeNotifyThread lets sent messages through while it waits.
        if (!IsRefreshPowerSchemeActive()) SendMessageW(window, WM_USER_POWERCFGCHANGE, 0, 0);
    }
    return 0;
}

}  // namespace pl
