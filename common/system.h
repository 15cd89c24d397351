#pragma once
// Operating-system, user and calendar helpers shared by the programs.
#include <windows.h>

namespace pl {

// Exactly 5.1 / exactly 6.1 (5.2 counts as neither).
[[nodiscard]] bool IsWindowsXP();
[[nodiscard]] bool IsWindows7();

// True when the current user belongs to the local group "Administrators" (exact spelling).
[[nodiscard]] bool IsAdministratorsMember();

// The process's user: GetUserNameExW (NameSamCompatible, "domain\user"), else GetUserNameW, else
// empty. Which attempts failed, and why, is left to the caller's own log lines.
struct UserNameLookup {
    bool samCompatibleFailed = false;
    DWORD samCompatibleError = 0;
    bool plainFailed = false;  // both failed: the name is empty
    DWORD plainError = 0;
};
UserNameLookup GetProcessUserName(wchar_t* name, DWORD units);

// The current terminal-services session's user as "domain\user" (each part cut to 255 units).
// False, with an empty name, unless both queries worked and both parts are non-empty; both
// queries are always made, and the error of a failed one is left for the caller's log.
struct SessionNameLookup {
    bool userFailed = false;
    DWORD userError = 0;
    bool domainFailed = false;
    DWORD domainError = 0;
};
[[nodiscard]] bool GetSessionUserName(wchar_t* name, DWORD units, SessionNameLookup* lookup = nullptr);

// Gregorian calendar.
[[nodiscard]] bool IsLeapYear(int year) noexcept;
// Days of `month` in `year`; a month outside 1..12 yields 28.
[[nodiscard]] int DaysInMonth(int year, int month) noexcept;

// `date` moved by `months` calendar months (negative moves back); the day is limited to the
// length of the resulting month, every other field is copied.
[[nodiscard]] SYSTEMTIME AddMonths(const SYSTEMTIME& date, int months) noexcept;

// True when base + offset lies strictly before `pCompareTime` (the current local time when
// null). A non-zero `days` offsets by whole days and then `months` is not applied.
[[nodiscard]] bool IsPassedDate(int months, int days, const SYSTEMTIME* pBaseTime,
                                const SYSTEMTIME* pCompareTime = nullptr);

// "<system directory>\<file>" into lpszOutputPath (MAX_PATH units): 0, 87 for a null output,
// 3 when no path can be formed.
[[nodiscard]] DWORD CombineSystemPath(const wchar_t* lpszFileName, wchar_t* lpszOutputPath);

}  // namespace pl
