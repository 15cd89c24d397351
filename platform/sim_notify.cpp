// Simulated power notifications. Two threads per process: one keeps a subscription to the machine
// and queues its events, the other delivers them with SendMessageW, so every POWERBROADCAST_SETTING
// lives in this process while the window reads it. Registrations get the current value the same
// way, after the registering call has returned, as Windows does.
#include "platform/backends.h"

#include <wtsapi32.h>
#include "base/owners.h"
#include "platform/sim_client.h"
#include "platform/sim_wire.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

namespace pl::platform::sim {
namespace {

// Pause between failed connect or subscribe attempts, so an absent machine is retried about ten
// times a second instead of in a busy loop.
constexpr DWORD kReconnectMs = 100;
// Longest time EnsureEvents blocks waiting for the subscription; after it the caller goes on
// unsubscribed.
constexpr DWORD kSubscribeWaitMs = 2000;

// Allocated on the heap; its address is the HPOWERNOTIFY handed back to the caller. Ids come from
// nextId, which starts at 1, so 0 is never an id and can mean "everyone" in Delivery::only.
struct Registration {
    HWND window;
    GUID setting;
    uint64_t id;
};

struct Delivery {
    wire::EventKind kind;
    GUID setting;
    std::vector<BYTE> data;
    uint64_t only;  // id of the registration that asked for its first value, or 0 for everyone
};

// lock guards queue, registrations, sessionWindows and nextId. subscribed is a manual-reset event,
// so it stays signalled for every waiter until the subscription thread resets it.
struct Notifier {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Delivery> queue;
    std::set<Registration*> registrations;
    std::set<HWND> sessionWindows;  // WTSRegisterSessionNotification
    uint64_t nextId = 1;
    HANDLE subscribed = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // set while the subscription stands
};

Notifier& State() {
    static Notifier* state = new Notifier;  // never destroyed: its threads run until the process ends
    return *state;
}

// notify_one is enough because DeliveryThread is the only waiter on ready.
void Enqueue(Delivery delivery) {
    Notifier& n = State();
    std::lock_guard<std::mutex> guard(n.lock);
    n.queue.push_back(std::move(delivery));
    n.ready.notify_one();
}

// Connects, sends Subscribe, then reads pushed messages until the pipe fails. Each message is a
// uint32 kind, a GUID and the remaining bytes as data.
DWORD WINAPI SubscriptionThread(void*) {
    Notifier& n = State();
    for (;;) {
        DWORD error = ERROR_SUCCESS;
        pl::unique_hfile pipe(wire::Connect(&error));
        wire::ReplyHeader reply{};
        wire::RequestHeader request{static_cast<uint32_t>(wire::Op::Subscribe), 0, 0, 0};
        if (!pipe || wire::Transact(pipe.get(), request, nullptr, 0, &reply, nullptr) != ERROR_SUCCESS) {
            Sleep(kReconnectMs);
            continue;
        }
        // Set only after the Subscribe reply has come back, so a wait in EnsureEvents ends only
        // once events can actually arrive.
        SetEvent(n.subscribed);
        std::vector<BYTE> message;
        while (wire::ReadMessage(pipe.get(), &message) == ERROR_SUCCESS) {
            wire::Reader in(message);
            auto kind = static_cast<wire::EventKind>(in.Take<uint32_t>());
            Delivery d{kind, in.Take<GUID>(), {}, 0};
            d.data = in.Rest();
            // Messages too short for the kind and GUID clear the reader's ok flag and are skipped.
            if (in.ok) Enqueue(std::move(d));
        }
        // The machine went away (stopped, or restarted under the same name): subscribe again.
        ResetEvent(n.subscribed);
    }
}

// Builds a POWERBROADCAST_SETTING: the GUID, then the DWORD length, then the data. A 4-byte value
// lands at offset 20 (16 + 4). The buffer may be local because SendMessageW returns only after the
// window has handled it.
void SendSetting(HWND window, const GUID& setting, const std::vector<BYTE>& data) {
    constexpr size_t kHeader = offsetof(POWERBROADCAST_SETTING, Data);
    // Guarantees that the length written right after the GUID matches where the struct keeps
    // DataLength.
    static_assert(kHeader == sizeof(GUID) + sizeof(DWORD));
    const DWORD length = static_cast<DWORD>(data.size());
    std::vector<BYTE> buffer(sizeof(POWERBROADCAST_SETTING) + length);
    memcpy(buffer.data(), &setting, sizeof setting);
    memcpy(buffer.data() + sizeof setting, &length, sizeof length);
    std::copy(data.begin(), data.end(), buffer.begin() + kHeader);
    // The window may have been destroyed between the target snapshot and this send.
    if (IsWindow(window))
        SendMessageW(window, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(buffer.data()));
}

// EnumWindows callback that keeps top-level windows of this process only; returning TRUE continues
// the enumeration.
BOOL CALLBACK CollectOwnWindow(HWND window, LPARAM context) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == GetCurrentProcessId()) reinterpret_cast<std::vector<HWND>*>(context)->push_back(window);
    return TRUE;
}

// Status, suspend and resume events need no registration: every top-level window of the process
// gets them, with lParam 0.
void Broadcast(WPARAM event) {
    std::vector<HWND> windows;
    EnumWindows(CollectOwnWindow, reinterpret_cast<LPARAM>(&windows));
    for (HWND window : windows)
        if (IsWindow(window)) SendMessageW(window, WM_POWERBROADCAST, event, 0);
}

// The first four bytes of the payload are the session-change code, and a shorter payload is
// ignored. lParam is this process's own session id, left at 0 if the lookup fails.
void SendSessionChange(const std::vector<HWND>& windows, const std::vector<BYTE>& data) {
    DWORD code = 0;
    if (data.size() < sizeof code) return;
    memcpy(&code, data.data(), sizeof code);
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    for (HWND window : windows)
        if (IsWindow(window)) SendMessageW(window, WM_WTSSESSION_CHANGE, code, static_cast<LPARAM>(session));
}

// Takes one delivery and snapshots its target windows under the lock, then sends them with the
// lock released.
DWORD WINAPI DeliveryThread(void*) {
    Notifier& n = State();
    for (;;) {
        Delivery d;
        std::vector<HWND> targets;
        {
            std::unique_lock<std::mutex> guard(n.lock);
            // The predicate also covers spurious wakeups.
            n.ready.wait(guard, [&] { return !n.queue.empty(); });
            d = std::move(n.queue.front());
            n.queue.pop_front();
            if (d.kind == wire::EventKind::SessionChange)
                targets.assign(n.sessionWindows.begin(), n.sessionWindows.end());
            if (d.kind == wire::EventKind::SettingChange) {
                for (Registration* r : n.registrations) {
                    // A first value (only != 0) goes only to the registration with that id,
                    // whatever its GUID. For example, with windows A (id 2) and B (id 3) on the
                    // same GUID, B's first value reaches B alone. Otherwise every registration for
                    // the GUID gets it.
                    if (d.only != 0 ? r->id == d.only : IsEqualGUID(r->setting, d.setting))
                        targets.push_back(r->window);
                }
            }
        }
        // No lock is held while a window handles a message: it may register or unregister.
        switch (d.kind) {
        case wire::EventKind::SettingChange:
            for (HWND window : targets) SendSetting(window, d.setting, d.data);
            break;
        // These three ignore the event's data.
        case wire::EventKind::PowerStatusChange: Broadcast(PBT_APMPOWERSTATUSCHANGE); break;
        case wire::EventKind::Suspend: Broadcast(PBT_APMSUSPEND); break;
        case wire::EventKind::Resume: Broadcast(PBT_APMRESUMESUSPEND); break;
        case wire::EventKind::SessionChange: SendSessionChange(targets, d.data); break;
        }
    }
}

// Builds the Notifier before either thread uses it. The unique_thread handles close at scope end,
// which does not stop the threads.
void StartThreads() {
    State();
    // Both run for the life of the process; their handles are not needed.
    const unique_thread subscription(CreateThread(nullptr, 0, SubscriptionThread, nullptr, 0, nullptr));
    const unique_thread delivery(CreateThread(nullptr, 0, DeliveryThread, nullptr, 0, nullptr));
}

}  // namespace

// call_once starts the threads once per process. The wait happens only while unsubscribed and only
// if the machine runs, so with no machine this returns at once.
void EnsureEvents() {
    static std::once_flag once;
    std::call_once(once, StartThreads);
    // Events of a machine that has just started must not be lost: wait until this process listens.
    if (WaitForSingleObject(State().subscribed, 0) != WAIT_OBJECT_0 && wire::MachineRuns())
        WaitForSingleObject(State().subscribed, kSubscribeWaitMs);
}

// Only DEVICE_NOTIFY_WINDOW_HANDLE with a non-null setting is accepted.
HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, LPCGUID setting, DWORD flags) {
    EnsureEvents();
    HWND window = static_cast<HWND>(recipient);
    if (setting == nullptr || flags != DEVICE_NOTIFY_WINDOW_HANDLE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Listed before the current value is asked for, so a change the machine reports in between
    // also reaches this window.
    auto* r = new Registration{window, *setting, 0};
    uint64_t id;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        id = r->id = State().nextId++;
        State().registrations.insert(r);
    }
    wire::ReplyHeader reply{};
    std::vector<BYTE> value;
    // The first value is tagged with the registration's id and queued, so the delivery thread
    // sends it after this call returns. If the ask fails, the registration still stands without
    // one.
    if (Ask(wire::Op::SettingValue, 0, 0, setting, sizeof *setting, &reply, &value) == ERROR_SUCCESS &&
        reply.error == ERROR_SUCCESS)
        Enqueue({wire::EventKind::SettingChange, *setting, std::move(value), id});
    return r;
}

// The handle is looked up in the set before use, so an unknown or already unregistered handle
// fails with ERROR_INVALID_HANDLE instead of being deleted again.
BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle) {
    Notifier& n = State();
    std::lock_guard<std::mutex> guard(n.lock);
    auto it = n.registrations.find(static_cast<Registration*>(handle));
    if (it == n.registrations.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A first value still queued for it now finds no registration and is dropped.
    delete *it;
    n.registrations.erase(it);
    return TRUE;
}

// Flags and window are checked before any threads start. The set keeps one entry for a window
// registered twice, so one unregister removes it.
BOOL WTSRegisterSessionNotification(HWND window, DWORD flags) {
    if (flags != NOTIFY_FOR_THIS_SESSION && flags != NOTIFY_FOR_ALL_SESSIONS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    EnsureEvents();
    std::lock_guard<std::mutex> guard(State().lock);
    State().sessionWindows.insert(window);
    return TRUE;
}

BOOL WTSUnRegisterSessionNotification(HWND window) {
    std::lock_guard<std::mutex> guard(State().lock);
    if (State().sessionWindows.erase(window) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// A reply value of 0 means no console session, giving 0xFFFFFFFF. Otherwise the answer is this
// process's own session id.
DWORD WTSGetActiveConsoleSessionId() {
    wire::ReplyHeader reply{};
    if (Ask(wire::Op::Console, 0, 0, nullptr, 0, &reply, nullptr) != ERROR_SUCCESS || reply.value == 0)
        return 0xFFFFFFFF;
    DWORD session = 0;
    return ProcessIdToSessionId(GetCurrentProcessId(), &session) ? session : 0xFFFFFFFF;
}

}  // namespace pl::platform::sim
