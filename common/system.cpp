/*
 * Answers questions about the running system and the calendar: exact OS versions, the process and
 * session user names, local Administrators membership, month arithmetic on SYSTEMTIME, and whether
 * a base date plus an offset has passed. IsPassedDate builds on AddMonths, which builds on
 * DaysInMonth and IsLeapYear. IsAdministratorsMember gets the user name through GetProcessUserName
 * before it queries the groups through the platform layer. The name lookups return each failed
 * attempt and its error in a record instead of logging them.
 */
#include "common/system.h"

#include <lm.h>
#define SECURITY_WIN32
#include <security.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <strsafe.h>
#include <wtsapi32.h>

#include "base/owners.h"
#include "common/log.h"
#include "platform/platform.h"

namespace pl {

namespace {

// Compares only major and minor for equality, so (6,1) matches Windows 6.1 but not 6.0 or 6.2; the
// build and service pack are not compared.
bool IsVersionExactly(DWORD major, DWORD minor) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    ULONGLONG mask = ::VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL);
    mask = ::VerSetConditionMask(mask, VER_MINORVERSION, VER_EQUAL);
    return ::VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION, mask) != FALSE;
}

constexpr wchar_t kGroupUsers[] = L"Users";
constexpr wchar_t kGroupAdministrators[] = L"Administrators";
// The group query has no resume handle: a server that keeps answering ERROR_MORE_DATA would
// hand out the same first part again and again.
constexpr int kMaxGroupQueries = 8;

constexpr wchar_t kFallbackSystemDir[] = L"C:\\WINDOWS\\system32\\";

}  // namespace

bool IsWindowsXP() { return IsVersionExactly(5, 1); }
bool IsWindows7() { return IsVersionExactly(6, 1); }

// Tries the SAM-compatible form first and falls back to the plain name. Each call gets its own
// copy of `units` because a failed call can write the size it needed into its counter.
UserNameLookup GetProcessUserName(wchar_t* name, DWORD units) {
    UserNameLookup lookup;
    ULONG samUnits = units;
    if (::GetUserNameExW(NameSamCompatible, name, &samUnits)) return lookup;
    lookup.samCompatibleFailed = true;
    lookup.samCompatibleError = ::GetLastError();
    DWORD plainUnits = units;
    if (::GetUserNameW(name, &plainUnits)) return lookup;
    lookup.plainFailed = true;
    lookup.plainError = ::GetLastError();
    if (units > 0) name[0] = L'\0';
    return lookup;
}

namespace {

// One terminal-services text of the current session, cut to 255 units; false when the query failed.
bool QuerySessionText(WTS_INFO_CLASS what, wchar_t (&text)[256], DWORD* error) {
    // Cleared first so that a failed query leaves an empty string, which GetSessionUserName treats
    // as a missing part.
    text[0] = L'\0';
    unique_wts_text buffer;
    DWORD bytes = 0;
    if (!::WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, what, buffer.put(), &bytes)) {
        *error = ::GetLastError();
        return false;
    }
    // StringCchCopyW cuts the text to 255 units plus the terminator; a null buffer after a
    // successful query leaves the text empty.
    if (buffer) ::StringCchCopyW(text, ARRAYSIZE(text), buffer.get());
    return true;
}

}  // namespace

bool GetSessionUserName(wchar_t* name, DWORD units, SessionNameLookup* lookup) {
    SessionNameLookup local;
    // Writes into a local record when the caller passes no lookup, so the failure fields can
    // always be set.
    SessionNameLookup& result = lookup != nullptr ? *lookup : local;
    wchar_t user[256];
    wchar_t domain[256];
    result.userFailed = !QuerySessionText(WTSUserName, user, &result.userError);
    result.domainFailed = !QuerySessionText(WTSDomainName, domain, &result.domainError);
    if (units > 0) name[0] = L'\0';
    // A failed query has left its part empty, so this one test covers both a failure and an empty
    // answer.
    if (user[0] == L'\0' || domain[0] == L'\0') return false;
    if (FAILED(::StringCchPrintfW(name, units, L"%s\\%s", domain, user))) {
        if (units > 0) name[0] = L'\0';
        return false;
    }
    return true;
}

bool IsAdministratorsMember() {
    wchar_t user[UNLEN + 1] = {};
    if (GetProcessUserName(user, ARRAYSIZE(user)).plainFailed) return false;
    // Each group counts once however often it is reported, so a repeated "Users" can never add
    // up to what only "Administrators" should give.
    bool inUsers = false;
    bool inAdministrators = false;
    for (int query = 0; query < kMaxGroupQueries; ++query) {
        LPBYTE received = nullptr;
        DWORD read = 0;
        DWORD total = 0;
        // Each pass asks for all groups, direct and indirect. On ERROR_MORE_DATA the entries
        // received are still scanned before the next pass.
        const NET_API_STATUS status = platform::NetUserGetLocalGroups(nullptr, user, 0, LG_INCLUDE_INDIRECT, &received,
                                                                      MAX_PREFERRED_LENGTH, &read, &total);
        const unique_netapi_buffer buffer(received);
        if (status == NERR_Success || status == ERROR_MORE_DATA) {
            const auto* groups = static_cast<const LOCALGROUP_USERS_INFO_0*>(buffer.get());
            for (DWORD i = 0; groups != nullptr && i < read; ++i) {
                if (groups[i].lgrui0_name == nullptr) continue;
                if (::lstrcmpW(groups[i].lgrui0_name, kGroupUsers) == 0) inUsers = true;
                if (::lstrcmpW(groups[i].lgrui0_name, kGroupAdministrators) == 0) inAdministrators = true;
            }
        }
        if (status != ERROR_MORE_DATA) break;
    }
    // Users weighs 1 and Administrators 2, so the sum exceeds 1 only when Administrators was seen:
    // Users alone gives 1, and Administrators gives 2 or 3.
    const int sum = (inUsers ? 1 : 0) + (inAdministrators ? 2 : 0);
    return sum > 1;
}

bool IsLeapYear(int year) noexcept { return (year % 400 == 0) || (year % 4 == 0 && year % 100 != 0); }

int DaysInMonth(int year, int month) noexcept {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 28;
    if (month == 2 && IsLeapYear(year)) return 29;
    return kDays[month - 1];
}

SYSTEMTIME AddMonths(const SYSTEMTIME& date, int months) noexcept {
    // Count in months since year 0 so that every sum, including multiples of 12 and negative
    // ones, lands on a month 1..12.
    const long long total = static_cast<long long>(date.wYear) * 12 + (static_cast<long long>(date.wMonth) - 1) +
                            months;
    // Example: 2024-01-31 plus 1 month gives total 24289, year 2024 and month0 1 (February), and
    // the day is then cut to 29.
    long long year = total / 12;
    long long month0 = total % 12;
    // Division truncates toward zero, so a negative total leaves a negative remainder. For total
    // -1, year 0 and month0 -1 become year -1 and month0 11 (December).
    if (month0 < 0) {
        month0 += 12;
        year -= 1;
    }
    SYSTEMTIME result = date;
    result.wYear = static_cast<WORD>(year);
    result.wMonth = static_cast<WORD>(month0 + 1);
    const int days = DaysInMonth(result.wYear, result.wMonth);
    if (result.wDay > days) result.wDay = static_cast<WORD>(days);
    return result;
}

bool IsPassedDate(int months, int days, const SYSTEMTIME* pBaseTime, const SYSTEMTIME* pCompareTime) {
    static constexpr wchar_t kFn[] = L"IsPassedDate";
    if (pBaseTime == nullptr) {
        PL_LOG_NULL(kFn, L"pBaseTime");
        return false;
    }
    SYSTEMTIME compare{};
    if (pCompareTime != nullptr) {
        compare = *pCompareTime;
    } else {
        ::GetLocalTime(&compare);
    }

    SYSTEMTIME target = *pBaseTime;
    // `months` only counts when `days` is zero, because the days branch rebuilds target from
    // pBaseTime.
    if (months != 0) target = AddMonths(*pBaseTime, months);
    if (days != 0) {
        // Whole days on UTC, so a daylight-saving change in between does not shift the hour.
        SYSTEMTIME utc{};
        FILETIME ft{};
        if (!::TzSpecificLocalTimeToSystemTime(nullptr, pBaseTime, &utc) || !::SystemTimeToFileTime(&utc, &ft)) {
            PL_LOG(kFn, L"Fail to convert the base date. dwErr: %08x.\n", ::GetLastError());
            return false;
        }
        ULARGE_INTEGER value{};
        value.LowPart = ft.dwLowDateTime;
        value.HighPart = ft.dwHighDateTime;
        // One day is 86400 seconds of 10,000,000 ticks of 100 ns, so `days` 2 adds
        // 1,728,000,000,000. A negative count wraps when converted to unsigned, and the addition
        // then moves the time back.
        value.QuadPart += static_cast<ULONGLONG>(static_cast<LONGLONG>(days) * 86400LL * 10000000LL);
        ft.dwLowDateTime = value.LowPart;
        ft.dwHighDateTime = value.HighPart;
        if (!::FileTimeToSystemTime(&ft, &utc) || !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &target)) {
            PL_LOG(kFn, L"Fail to convert the target date. dwErr: %08x.\n", ::GetLastError());
            return false;
        }
    }

    FILETIME targetTime{};
    FILETIME compareTime{};
    if (!::SystemTimeToFileTime(&target, &targetTime) || !::SystemTimeToFileTime(&compare, &compareTime)) {
        // An impossible date cannot be compared; it does not count as passed.
        PL_LOG(kFn, L"Fail to SystemTimeToFileTime(). dwErr: %08x.\n", ::GetLastError());
        return false;
    }
    return ::CompareFileTime(&targetTime, &compareTime) < 0;
}

DWORD CombineSystemPath(const wchar_t* lpszFileName, wchar_t* lpszOutputPath) {
    static constexpr wchar_t kFn[] = L"CombineSystemPath";
    if (lpszOutputPath == nullptr) {
        PL_LOG_NULL(kFn, L"lpszOutputPath");
        return ERROR_INVALID_PARAMETER;
    }
    wchar_t systemDir[MAX_PATH] = {};
    wchar_t combined[MAX_PATH] = {};
    const bool ok = ::SHGetSpecialFolderPathW(nullptr, systemDir, CSIDL_SYSTEM, FALSE) &&
                    ::PathCombineW(combined, systemDir, lpszFileName) != nullptr;
    // The fixed directory is tried when either the folder lookup or the first join failed.
    if (!ok && ::PathCombineW(combined, kFallbackSystemDir, lpszFileName) == nullptr) {
        return ERROR_PATH_NOT_FOUND;
    }
    if (FAILED(::StringCchCopyW(lpszOutputPath, MAX_PATH, combined))) return ERROR_PATH_NOT_FOUND;
    return ERROR_SUCCESS;
}

}  // namespace pl
