/*
 * Manages a reserved refresh as two scheduled tasks per user, a main task and a wake-up task, plus
 * a registry value, all through the TASKHLPER_ helpers. SetReservation registers the main task,
 * then the wake-up task timed from the main start, then writes the registry value, and stops at
 * the first failure. CancelReservation tries all three parts. QueryReservation reads back the main
 * task's start and its sleep argument. Times are compared and shifted as 64-bit FILETIME counts of
 * 100 ns.
 */
#include "main/tasks/reservation.h"

#include "common/log.h"
#include "common/settings.h"
#include "base/owners.h"
#include "common/system.h"
#include "main/tasks/task_helper.h"
#include "platform/platform.h"

#include <lmcons.h>
#include <shlwapi.h>

namespace pl::tasks {
namespace {

long long Ticks(const FILETIME& f) {
    return static_cast<long long>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
}
FILETIME FileTime(long long ticks) {
    FILETIME f;
    f.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    f.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32);
    return f;
}
// The conversion does no time-zone shift; if it fails, f stays zero and the result is 0.
long long LocalTicks(const SYSTEMTIME& t) {
    FILETIME f{};
    SystemTimeToFileTime(&t, &f);
    return Ticks(f);
}

}  // namespace

std::wstring TaskName(const wchar_t* label) {
    wchar_t user[UNLEN + 1] = {};
    DWORD units = ARRAYSIZE(user);
    if (!GetUserNameW(user, &units)) user[0] = L'\0';
    wchar_t qualified[MAX_PATH] = {};
    std::wstring domain;
    if (!GetProcessUserName(qualified, ARRAYSIZE(qualified)).samCompatibleFailed) {
        const wchar_t* slash = wcschr(qualified, L'\\');
        if (slash != nullptr) domain.assign(qualified, static_cast<size_t>(slash - qualified));
    }
    return std::wstring(label) + L" " + user + L" " + domain;
}

std::wstring AccountUser() {
    wchar_t name[MAX_PATH] = {};
    // The buffer starts zeroed, so the result is empty when nothing was written.
    GetProcessUserName(name, ARRAYSIZE(name));
    return name;
}

std::wstring RefreshProgramPath() {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, ARRAYSIZE(path));
    // An n of at least the buffer size means the name was truncated; PathRemoveFileSpecW strips
    // the executable's name.
    if (n == 0 || n >= ARRAYSIZE(path) || !PathRemoveFileSpecW(path)) return {};
    return std::wstring(path) + L"\\" + kRefreshProgram;
}

SYSTEMTIME WakeUpStart(const SYSTEMTIME& chosen, DWORD minutes) {
    SYSTEMTIME universal{}, local = chosen;
    // Subtracting in universal time keeps daylight-saving changes right; any failed conversion
    // returns the chosen time unchanged. For 10 minutes, 6,000,000,000 ticks are subtracted.
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &chosen, &universal)) return chosen;
    FILETIME earlier = FileTime(LocalTicks(universal) - static_cast<long long>(minutes) * 60 * 10000000LL);
    SYSTEMTIME earlierUniversal{};
    if (!FileTimeToSystemTime(&earlier, &earlierUniversal) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &earlierUniversal, &local))
        return chosen;
    return local;
}

HRESULT SetReservation(const ReservationTexts& texts, const SYSTEMTIME& chosen, bool sleep, const wchar_t* password) {
    const std::wstring user = AccountUser();
    const std::wstring mainName = TaskName(texts.mainLabel), wakeName = TaskName(texts.wakeLabel);
    const std::wstring program = RefreshProgramPath();
    if (program.empty()) WriteErrorLog(texts.exePathFailedId, 0, MB_ICONWARNING, GetLastError(), texts.strings);
    SYSTEMTIME start = chosen;
    // Seconds and milliseconds are zeroed so that both triggers, including the wake-up time
    // derived from start, fall on whole minutes.
    start.wSecond = start.wMilliseconds = 0;

    HRESULT hr = TASKHLPER_Add(program.c_str(), mainName.c_str(), texts.folder, texts.author, texts.description, &start,
                               sleep ? kArgumentsSleep : kArgumentsNoSleep, user.c_str(), password);
    // If the wake-up task then fails, the main task stays registered.
    if (FAILED(hr)) return hr;
    const SYSTEMTIME wake = WakeUpStart(start, GetRegSleepDelay());
    hr = TASKHLPER_Add(program.c_str(), wakeName.c_str(), texts.folder, texts.author, texts.description, &wake,
                       kArgumentsWakeUp, user.c_str(), password);
    if (FAILED(hr)) return hr;
    hr = SetRegRefreshResevation(&start);
    if (FAILED(hr)) WriteErrorLog(texts.reservationFailedId, 0, MB_ICONWARNING, static_cast<DWORD>(hr), texts.strings);
    return hr;
}

HRESULT CancelReservation(const ReservationTexts& texts) {
    // All three removals run regardless of failures; the main task's error is reported first, then
    // the wake-up task's, then the registry's.
    HRESULT main = TASKHLPER_Cancel(TaskName(texts.mainLabel).c_str(), texts.folder);
    HRESULT wake = TASKHLPER_Cancel(TaskName(texts.wakeLabel).c_str(), texts.folder);
    HRESULT value = DelRegRefreshResevation();
    if (FAILED(main)) return main;
    if (FAILED(wake)) return wake;
    return value;
}

bool QueryReservation(const ReservationTexts& texts, SYSTEMTIME* start, bool* sleep) {
    const std::wstring name = TaskName(texts.mainLabel);
    SYSTEMTIME reserved{}, now{};
    if (FAILED(TASKHLPER_GetStartDay(name.c_str(), texts.folder, &reserved))) return false;
    GetLocalTime(&now);
    // A start that is not strictly after now counts as no reservation; the outputs are written
    // only when true is returned.
    if (LocalTicks(reserved) <= LocalTicks(now)) return false;
    std::wstring arguments;
    *start = reserved;
    *sleep = SUCCEEDED(TASKHLPER_GetActionArg(name.c_str(), texts.folder, RefreshProgramPath().c_str(), &arguments)) &&
             arguments.find(L"/sleep") != std::wstring::npos;
    return true;
}

bool CheckLogonPassword(const wchar_t* password) {
    // Room for a 256-unit domain, the backslash, a 256-unit user and the terminator.
    wchar_t qualified[2 * 256 + 2] = {};
    if (password == nullptr || !GetSessionUserName(qualified, ARRAYSIZE(qualified))) return false;
    wchar_t* slash = wcschr(qualified, L'\\');
    if (slash == nullptr) return false;
    *slash = L'\0';
    unique_handle token;
    return platform::LogonUserW(slash + 1, qualified, password, LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT,
                                token.put()) != FALSE;
}

}  // namespace pl::tasks
