/*
 * Keeps the simulated scheduler's task list, checks logon passwords and decides which tasks start.
 * Tasks are stored as entries in registration order. Each entry holds its record, a done flag and
 * a run count, matched by folder and name without regard to case. Call serves the wire requests
 * (Logon, Register, Query), and the Cmd methods serve the text commands. The physics side calls
 * TakeDue on each tick and passes what it returns to Start. Every start time is compared against
 * Now: local time in 100 ns ticks plus the offset that "tasks next" adds, which only ever grows.
 */
#include "sim/tasks.h"

#include "base/owners.h"
#include "sim/text.h"

#include <algorithm>
#include <strsafe.h>

namespace pl::sim {
namespace {

// Returns FILETIME ticks (100 ns units since 1601) for the given local time, or -1 when
// SystemTimeToFileTime rejects it, for example month 13. Register relies on that -1 to refuse such
// a start.
long long Ticks(const SYSTEMTIME& time) {
    FILETIME file{};
    if (!SystemTimeToFileTime(&time, &file)) return -1;
    return static_cast<long long>((static_cast<unsigned long long>(file.dwHighDateTime) << 32) | file.dwLowDateTime);
}

// Formats as "YYYY-MM-DDTHH:MM:SS" with no zone or milliseconds; the 19 characters fit the 32-wide
// buffer.
std::wstring StartText(const SYSTEMTIME& t) {
    wchar_t buffer[32];
    StringCchPrintfW(buffer, ARRAYSIZE(buffer), L"%04u-%02u-%02uT%02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                     t.wMinute, t.wSecond);
    return buffer;
}

// "DOMAIN\user" or "user": the part after the last backslash.
std::wstring PlainUser(const std::wstring& user) {
    size_t slash = user.find_last_of(L'\\');
    return slash == std::wstring::npos ? user : user.substr(slash + 1);
}

// Zeroes the characters in place. The length stays the same, so the string afterwards holds NUL
// characters rather than being empty.
void Wipe(std::wstring* text) {
    if (!text->empty()) SecureZeroMemory(text->data(), text->size() * sizeof(wchar_t));
}

}  // namespace

// Adding ahead_ lets "tasks next" jump the clock forward without touching the system clock. Every
// comparison against a start time goes through here.
long long Tasks::Now() const {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return Ticks(now) + ahead_;
}

// Linear search that ignores case on both keys. Because Register updates the match in place, at
// most one entry exists for each folder and name.
Tasks::Entry* Tasks::Find(const std::wstring& folder, const std::wstring& name) {
    for (auto& e : tasks_)
        if (_wcsicmp(e.task.folder.c_str(), folder.c_str()) == 0 && _wcsicmp(e.task.name.c_str(), name.c_str()) == 0)
            return &e;
    return nullptr;
}

// Only the user who runs the machine has a password, and only once one is configured.
bool Tasks::PasswordMatches(const std::wstring& user, const std::wstring& password) const {
    // 257 characters leaves room for the longest user name plus its terminator. If GetUserNameW
    // fails, for example because the buffer is too small, the password is refused.
    wchar_t me[257];
    DWORD size = ARRAYSIZE(me);
    if (!password_ || !GetUserNameW(me, &size)) return false;
    // The user is compared without its domain and ignoring case. The password must match exactly,
    // including case.
    return _wcsicmp(PlainUser(user).c_str(), me) == 0 && password == *password_;
}

DWORD Tasks::Call(wire::TaskCall call, wire::Reader& in, wire::Writer* out) {
    switch (call) {
    case wire::TaskCall::Logon: {
        // All three strings are read before in.ok is checked, so a short message fails once here.
        // The domain must be present but is never compared.
        std::wstring user = in.String(), domain = in.String(), password = in.String();
        bool ok = in.ok && !user.empty() && !domain.empty() && PasswordMatches(user, password);
        // The password copy is cleared whether or not the logon succeeded.
        Wipe(&password);
        return ok ? ERROR_SUCCESS : ERROR_LOGON_FAILURE;
    }
    case wire::TaskCall::Register: {
        platform::TaskRecord task;
        if (!wire::TakeTask(in, &task) || task.name.empty() || Ticks(task.start) < 0)
            return static_cast<DWORD>(E_INVALIDARG);
        Entry* e = Find(task.folder, task.name);
        // A new entry starts with done false and runs 0. An existing one keeps its run count
        // across re-registration.
        if (e == nullptr) e = &tasks_.emplace_back();
        e->task = std::move(task);
        // A start that has already passed is not made up for.
        e->done = Ticks(e->task.start) <= Now();
        return S_OK;
    }
    case wire::TaskCall::Query: {
        std::wstring folder = in.String(), name = in.String();
        if (!in.ok) return static_cast<DWORD>(E_INVALIDARG);
        Entry* e = Find(folder, name);
        // The Win32 "not found" code is wrapped as an HRESULT, matching the HRESULT replies of
        // Register and Query.
        if (e == nullptr) return static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        wire::PutTask(*out, e->task);
        return S_OK;
    }
    }
    // Reached for any TaskCall value the switch does not handle.
    return static_cast<DWORD>(E_INVALIDARG);
}

std::vector<platform::TaskRecord> Tasks::TakeDue(bool suspended) {
    std::vector<Entry*> due;
    long long now = Now();
    // Disabled tasks are skipped but stay not done, so they are neither started nor marked missed
    // here.
    for (auto& e : tasks_)
        if (!e.done && e.task.enabled && Ticks(e.task.start) <= now) due.push_back(&e);
    // Tasks that come due together start in the order of their start times (the wake-up first).
    std::stable_sort(due.begin(), due.end(),
                     [](const Entry* a, const Entry* b) { return Ticks(a->task.start) < Ticks(b->task.start); });
    std::vector<platform::TaskRecord> start;
    for (Entry* e : due) {
        // A missed task is marked done too, so it is not started later when the machine wakes.
        e->done = true;
        // For example, while suspended, A at 08:00 without wake and B at 08:01 with wake fall due
        // together. A is missed, B runs. Once B has run, any later due task runs as well.
        if (suspended && !e->task.wakeToRun) continue;  // missed, as a sleeping machine misses it
        ++e->runs;
        start.push_back(e->task);
        suspended = false;  // the first task that runs has woken the machine
    }
    return start;
}

void Tasks::Start(const platform::TaskRecord& task) {
    // This changes the server's own environment, so it persists in the server process. Each child
    // inherits it because lpEnvironment is null.
    SetEnvironmentVariableW(wire::kMachineEnv, wire::kMachineSimulated);  // children stay on this machine
    // The program path is quoted so a path with blanks stays one word. The arguments are appended
    // as they are, unquoted.
    std::wstring commandLine = L"\"" + task.path + L"\"";
    if (!task.arguments.empty()) commandLine += L" " + task.arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // commandLine.data() gives the writable buffer CreateProcessW needs. An empty working
    // directory passes null, so the child runs in the server's current directory.
    if (CreateProcessW(task.path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       task.workingDirectory.empty() ? nullptr : task.workingDirectory.c_str(), &startup, &process)) {
        // The task's program runs on its own; its handles are not needed.
        const pl::unique_thread thread(process.hThread);
        // Both owners close their handles at the end of this scope. The program keeps running.
        const pl::unique_process program(process.hProcess);
    }
}

int Tasks::CmdTasks(const std::vector<std::wstring>& args, std::wstring* text) {
    if (args.size() != 2 || !Equal(args[1], L"next")) {
        *text = L"usage: tasks next";
        return 1;
    }
    long long next = -1;
    // Finds the earliest start among enabled tasks still waiting; done and disabled tasks are
    // ignored.
    for (const auto& e : tasks_)
        if (!e.done && e.task.enabled && (next < 0 || Ticks(e.task.start) < next)) next = Ticks(e.task.start);
    if (next < 0) {
        *text = L"no task is waiting to start";
        return 1;
    }
    // Moves the clock so that task is due now. For example, Now 09:30 and next 10:00 adds 30 min =
    // 18,000,000,000 ticks. A start already passed adds nothing. The task itself is started by the
    // next TakeDue, not here.
    ahead_ += std::max(0LL, next - Now());
    return 0;
}

int Tasks::CmdPassword(const std::vector<std::wstring>& args, std::wstring* text) {
    if (args.size() > 2) {
        *text = L"usage: password [TEXT]";
        return 1;
    }
    // The old password is cleared before it is replaced or dropped. "password" with no TEXT leaves
    // no password, so every logon fails.
    if (password_) Wipe(&*password_);
    if (args.size() == 2) password_ = args[1];
    else password_.reset();
    return 0;
}

// Starts with ", " so the caller must have already opened an object with at least one member. The
// password is reported only as present or absent.
void Tasks::AppendJson(std::wstring* json) const {
    *json += L", \"tasks\": [";
    for (size_t i = 0; i < tasks_.size(); ++i) {
        const auto& t = tasks_[i].task;
        *json += (i ? L", " : L"");
        *json += L"{\"folder\": " + JsonString(t.folder) + L", \"name\": " + JsonString(t.name) + L", \"start\": " +
                 JsonString(StartText(t.start)) + L", \"args\": " + JsonString(t.arguments) + L", \"enabled\": " +
                 JsonBool(t.enabled) + L", \"path\": " + JsonString(t.path) + L", \"workDir\": " +
                 JsonString(t.workingDirectory) + L", \"wake\": " + JsonBool(t.wakeToRun) + L", \"logonType\": " +
                 std::to_wstring(t.logonType) + L", \"user\": " + JsonString(t.user) + L", \"author\": " +
                 JsonString(t.author) + L", \"description\": " + JsonString(t.description) + L", \"runs\": " +
                 std::to_wstring(tasks_[i].runs) + L"}";
    }
    *json += L"], \"password\": " + JsonBool(password_.has_value());
}

}  // namespace pl::sim
