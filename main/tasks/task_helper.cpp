// Picks the form of each task operation and checks its arguments once for all forms.
#include "main/tasks/task_helper.h"

#include "common/log.h"
#include "common/system.h"
#include "main/tasks/task_backends.h"
#include "main/tasks/task_scheduler_xp.h"
#include "platform/platform.h"

#include <cwchar>
#include <strsafe.h>

namespace pl::tasks {

// Builds the start-boundary text that Task Scheduler 2.0 triggers take. A month of 4 and a minute
// of 5 print as 04 and 05; milliseconds and the day of the week are dropped.
std::wstring FormatStartBoundary(const SYSTEMTIME& t) {
    wchar_t text[32];
    StringCchPrintfW(text, ARRAYSIZE(text), L"%04d-%02d-%02dT%02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                     t.wMinute, t.wSecond);
    return text;
}

// Accepts only text whose six fields all parse, then checks them against the calendar. A day of 31
// in a 30-day month or an hour of 24 gives false, and *start is left untouched on every false
// return.
bool ParseStartBoundary(const wchar_t* text, SYSTEMTIME* start) {
    int year, month, day, hour, minute, second;
    if (text == nullptr ||
        swscanf(text, L"%04d-%02d-%02dT%02d:%02d:%02d", &year, &month, &day, &hour, &minute, &second) != 6)
        return false;
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return false;  // a date the calendar does not have is no start
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(minute);
    t.wSecond = static_cast<WORD>(second);
    // Converting through FILETIME rejects whatever SystemTimeToFileTime refuses. It also yields a
    // SYSTEMTIME with wDayOfWeek set, which the copied fields above leave at zero.
    FILETIME check;
    if (!SystemTimeToFileTime(&t, &check)) return false;
    FileTimeToSystemTime(&check, &t);  // fills in the day of the week
    *start = t;
    return true;
}

// For example, an administrator with a user but an empty password gets 3, and so does a
// non-administrator who gave both.
LONG RegistrationLogonType(bool administrator, const wchar_t* user, const wchar_t* password) {
    bool both = user != nullptr && *user != L'\0' && password != nullptr && *password != L'\0';
    return administrator && both ? 1 : 3;
}

// Splits at the later of the last backslash or forward slash, so "a\b/c.exe" gives "a\b". A bare
// file name or a null program gives an empty string, and no trailing separator is kept.
std::wstring ProgramDirectory(const wchar_t* program) {
    std::wstring path = program != nullptr ? program : L"";
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

HRESULT TASKHLPER_Add(const wchar_t* lpstrProgram, const wchar_t* lpstrTaskName, const wchar_t* lpstrTaskFolder,
                      const wchar_t* lpstrAuthor, const wchar_t* lpstrDescription, const SYSTEMTIME* lpSysTimeStart,
                      const wchar_t* lpstrArgument, const wchar_t* lpstrUserid, const wchar_t* lpstrPasswd) {
    const bool xp = IsWindowsXP();
    // The table is scanned in order, so only the first null argument is logged and reported.
    const struct {
        const void* value;
        const wchar_t* name;
    } required[] = {
        {lpstrProgram, L"lpstrProgram"},
        {lpstrTaskName, L"lpstrTaskName"},
        {xp ? L"" : lpstrTaskFolder, L"lpstrTaskFolder"},  // the XP scheduler has no folders
        {lpstrAuthor, L"lpstrAuthor"},
        {lpstrDescription, L"lpstrDescription"},
        {lpSysTimeStart, L"lpSysTimeStart"},
        {lpstrArgument, L"lpstrArgument"},
        {lpstrUserid, L"lpstrUserid"},
        {lpstrPasswd, L"lpstrPasswd"},
    };
    for (const auto& r : required) {
        if (r.value == nullptr) {
            PL_LOG_NULL(L"TASKHLPER_Add", r.name);
            return E_POINTER;
        }
    }
    HRESULT hr;
    // The simulated form is chosen before the XP test and is given xp itself, so it serves both
    // Windows versions.
    if (platform::IsSimulated())
        hr = simulated::Add(xp, lpstrProgram, lpstrTaskName, lpstrTaskFolder, lpstrAuthor, lpstrDescription,
                            *lpSysTimeStart, lpstrArgument, lpstrUserid, lpstrPasswd);
    else if (xp)
        hr = CTaskSchedulerXP().TASKHLPER_Add(lpstrProgram, lpstrTaskName, lpstrAuthor, lpstrDescription,
                                              lpSysTimeStart, lpstrArgument, lpstrUserid, lpstrPasswd);
    else
        hr = ts2::Add(lpstrProgram, lpstrTaskName, lpstrTaskFolder, lpstrAuthor, lpstrDescription, *lpSysTimeStart,
                      lpstrArgument, lpstrUserid, lpstrPasswd);
    // Only failures of the chosen form reach this log; E_POINTER from the checks above has already
    // returned.
    if (FAILED(hr)) PL_LOG(L"TASKHLPER_Add", L"Fail to register %s. hr: %08x.\n", lpstrTaskName, hr);
    return hr;
}

HRESULT TASKHLPER_GetStartDay(const wchar_t* lpstrTaskName, const wchar_t* lpstrTaskFolder, SYSTEMTIME* start) {
    const bool xp = IsWindowsXP();
    // The folder is required only off XP, since the XP form never receives it.
    if (lpstrTaskName == nullptr || start == nullptr || (!xp && lpstrTaskFolder == nullptr)) return E_POINTER;
    if (platform::IsSimulated()) return simulated::GetStartDay(xp, lpstrTaskName, lpstrTaskFolder, start);
    if (xp) return CTaskSchedulerXP().TASKHLPER_GetStartDay(lpstrTaskName, start);
    return ts2::GetStartDay(lpstrTaskName, lpstrTaskFolder, start);
}

HRESULT TASKHLPER_GetActionArg(const wchar_t* lpstrTaskName, const wchar_t* lpstrTaskFolder,
                               const wchar_t* lpstrProgram, std::wstring* arguments) {
    const bool xp = IsWindowsXP();
    if (lpstrTaskName == nullptr || lpstrProgram == nullptr || arguments == nullptr ||
        (!xp && lpstrTaskFolder == nullptr))
        return E_POINTER;
    // Cleared first so that callers see an empty string unless the chosen form writes one.
    arguments->clear();
    HRESULT hr;
    if (platform::IsSimulated())
        hr = simulated::GetActionArg(xp, lpstrTaskName, lpstrTaskFolder, lpstrProgram, arguments);
    else if (xp) hr = CTaskSchedulerXP().TASKHLPER_GetActionArg(lpstrTaskName, arguments);
    else hr = ts2::GetActionArg(lpstrTaskName, lpstrTaskFolder, lpstrProgram, arguments);
    // Runs whatever hr is. A 300-character argument comes back as its first 256 characters along
    // with the form's own result.
    if (arguments->size() > kMaxArgument) arguments->resize(kMaxArgument);
    return hr;
}

HRESULT TASKHLPER_Cancel(const wchar_t* lpstrTaskName, const wchar_t* lpstrTaskFolder) {
    const bool xp = IsWindowsXP();
    // As in the other operations, a null folder is accepted on XP because CTaskSchedulerXP takes
    // only the name.
    if (lpstrTaskName == nullptr || (!xp && lpstrTaskFolder == nullptr)) return E_POINTER;
    HRESULT hr;
    if (platform::IsSimulated()) hr = simulated::Cancel(xp, lpstrTaskName, lpstrTaskFolder);
    else if (xp) hr = CTaskSchedulerXP().TASKHLPER_Cancel(lpstrTaskName);
    else hr = ts2::Cancel(lpstrTaskName, lpstrTaskFolder);
    if (FAILED(hr)) PL_LOG(L"TASKHLPER_Cancel", L"Fail to cancel %s. hr: %08x.\n", lpstrTaskName, hr);
    return hr;
}

}  // namespace pl::tasks
