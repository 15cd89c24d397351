// Calendar, OS-version, path and text helpers.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "common/power_status.h"
#include "common/str_conversion.h"
#include "common/system.h"
#include "tests/support/process_start.h"

namespace {

// Builds a date with the given time of day. Seconds, milliseconds and weekday stay zero.
SYSTEMTIME Date(int y, int m, int d, int hh = 0, int mm = 0) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(y);
    t.wMonth = static_cast<WORD>(m);
    t.wDay = static_cast<WORD>(d);
    t.wHour = static_cast<WORD>(hh);
    t.wMinute = static_cast<WORD>(mm);
    return t;
}

// --- AddMonths -------------------------------------------------------------------------------

struct AddMonthsCase {
    SYSTEMTIME from;
    int months;
    SYSTEMTIME expected;
};

class AddMonthsTest : public ::testing::TestWithParam<AddMonthsCase> {};

// The time of day must pass through unchanged, as the first case's 10:30 checks.
TEST_P(AddMonthsTest, LandsOnTheCalendarMonth) {
    const AddMonthsCase& c = GetParam();
    const SYSTEMTIME r = pl::AddMonths(c.from, c.months);
    EXPECT_EQ(c.expected.wYear, r.wYear);
    EXPECT_EQ(c.expected.wMonth, r.wMonth);
    EXPECT_EQ(c.expected.wDay, r.wDay);
    EXPECT_EQ(c.from.wHour, r.wHour);
    EXPECT_EQ(c.from.wMinute, r.wMinute);
}

// When the target month is shorter, the day is cut to its last day: 31 January plus one month is
// 28 February in 2023 and 2100 but 29 February in 2024 and 2000. Negative counts cross years
// backwards, so March 2024 less 15 months is December 2022. Zero months returns the date as given.
INSTANTIATE_TEST_SUITE_P(Calendar, AddMonthsTest,
                         ::testing::Values(AddMonthsCase{Date(2023, 1, 31, 10, 30), 1,
                                                         Date(2023, 2, 28)},  // day cut to February
                                           AddMonthsCase{Date(2024, 1, 31), 1, Date(2024, 2, 29)},  // leap year
                                           AddMonthsCase{Date(2100, 1, 31), 1, Date(2100, 2, 28)},  // century, not leap
                                           AddMonthsCase{Date(2000, 1, 31), 1, Date(2000, 2, 29)},  // 400-year leap
                                           AddMonthsCase{Date(2024, 3, 15), -3, Date(2023, 12, 15)},
                                           AddMonthsCase{Date(2024, 3, 15), -15, Date(2022, 12, 15)},
                                           AddMonthsCase{Date(2024, 1, 15), -12, Date(2023, 1, 15)},
                                           // Month sums that are multiples of 12 above 12 stay in December.
                                           AddMonthsCase{Date(2023, 12, 10), 12, Date(2024, 12, 10)},
                                           AddMonthsCase{Date(2023, 12, 10), 24, Date(2025, 12, 10)},
                                           AddMonthsCase{Date(2024, 6, 15), 18, Date(2025, 12, 15)},
                                           AddMonthsCase{Date(2012, 3, 15), 36, Date(2015, 3, 15)},
                                           AddMonthsCase{Date(2024, 5, 31), 0, Date(2024, 5, 31)}));

// --- IsPassedDate ----------------------------------------------------------------------------

struct PassedCase {
    const char* name;
    int months;
    int days;
    SYSTEMTIME base;
    SYSTEMTIME compare;
    bool passed;
};

class IsPassedDateTest : public ::testing::TestWithParam<PassedCase> {};

TEST_P(IsPassedDateTest, ComparesTheOffsetDate) {
    const PassedCase& c = GetParam();
    EXPECT_EQ(c.passed, pl::IsPassedDate(c.months, c.days, &c.base, &c.compare)) << c.name;
}

// A date has passed only when compare is strictly later than base plus the offset. 31 January 2024
// plus a month is 29 February, so that day has not passed and 1 March has. A nonzero day count
// replaces the months entirely: 12 months and 1 day from 1 January give 2 January, so 3 January
// has passed. With days the comparison goes down to the minute.
INSTANTIATE_TEST_SUITE_P(
    Calendar, IsPassedDateTest,
    ::testing::Values(PassedCase{"base itself, same day", 0, 0, Date(2024, 3, 15), Date(2024, 3, 15), false},
                      PassedCase{"base itself, next day", 0, 0, Date(2024, 3, 15), Date(2024, 3, 16), true},
                      PassedCase{"month end cut", 1, 0, Date(2024, 1, 31), Date(2024, 2, 29), false},
                      PassedCase{"month end cut, day after", 1, 0, Date(2024, 1, 31), Date(2024, 3, 1), true},
                      PassedCase{"December plus a year", 12, 0, Date(2023, 12, 10), Date(2024, 12, 9), false},
                      PassedCase{"December plus a year, after", 12, 0, Date(2023, 12, 10), Date(2024, 12, 11), true},
                      PassedCase{"days, same minute", 0, 10, Date(2024, 3, 1, 10, 0), Date(2024, 3, 11, 10, 0), false},
                      PassedCase{"days, a minute later", 0, 10, Date(2024, 3, 1, 10, 0), Date(2024, 3, 11, 10, 1),
                                 true},
                      PassedCase{"days replace months", 12, 1, Date(2024, 1, 1), Date(2024, 1, 3), true}));

// Without a compare date the current time is used. A null base always gives false.
TEST(IsPassedDate, DefaultsToNowAndRefusesNoBase) {
    const SYSTEMTIME past = Date(2000, 1, 1);
    const SYSTEMTIME future = Date(2999, 1, 1);
    EXPECT_TRUE(pl::IsPassedDate(0, 0, &past));
    EXPECT_FALSE(pl::IsPassedDate(0, 0, &future));
    EXPECT_FALSE(pl::IsPassedDate(1, 0, nullptr));
}

// --- Charging flag ---------------------------------------------------------------------------

TEST(ChargingFlag, ClassifiesInOrderUnknownNoBatteryCharging) {
    struct Case {
        bool readOk;
        BYTE batteryFlag;
        int expected;
    };
    // Flag values follow SYSTEM_POWER_STATUS: 0xFF is unknown, 0x80 no system battery, 0x08
    // charging and 0x01 high. A failed read outranks every flag, 0x80 outranks the charging bit in
    // 0x88, and charging outranks high in 0x09. Anything else, 0 included, is discharging.
    const Case cases[] = {
        {false, 0x08, pl::kChargingFlagUnknown},    {true, 0xFF, pl::kChargingFlagUnknown},
        {true, 0x80, pl::kChargingFlagNoBattery},   {true, 0x88, pl::kChargingFlagNoBattery},
        {true, 0x08, pl::kChargingFlagCharging},    {true, 0x09, pl::kChargingFlagCharging},
        {true, 0x01, pl::kChargingFlagDischarging}, {true, 0x00, pl::kChargingFlagDischarging},
    };
    for (const Case& c : cases) {
        SYSTEM_POWER_STATUS s{};
        s.BatteryFlag = c.batteryFlag;
        EXPECT_EQ(c.expected, pl::ClassifyChargingFlag(c.readOk, s)) << std::hex << int(c.batteryFlag);
    }
}

// --- Text conversion -------------------------------------------------------------------------

TEST(CStrConversion, ConvertsAnsiTextAndRefusesNull) {
    // The caller owns the converted string and frees it with delete[], as the array unique_ptr
    // does.
    wchar_t* wide = nullptr;
    ASSERT_EQ(S_OK, pl::CStrConversion::SjisToUnicode("LION", &wide));
    std::unique_ptr<wchar_t[]> owner(wide);
    EXPECT_STREQ(L"LION", wide);

    wchar_t* untouched = reinterpret_cast<wchar_t*>(1);
    // A null source or a null output pointer gives E_POINTER.
    EXPECT_EQ(E_POINTER, pl::CStrConversion::SjisToUnicode(nullptr, &untouched));
    EXPECT_EQ(E_POINTER, pl::CStrConversion::SjisToUnicode("x", nullptr));

    EXPECT_STREQ(L"abc", pl::CStrConversion(L"abc").GetString());
    // A null wide string converts to an empty one.
    EXPECT_STREQ(L"", pl::CStrConversion(nullptr).GetString());
}

// --- System path -----------------------------------------------------------------------------

TEST(CombineSystemPath, JoinsTheSystemDirectory) {
    wchar_t path[MAX_PATH] = {};
    // The return is 0 on success and an error code otherwise. 13 is the length of the separator
    // plus kernel32.dll, so the path must end with exactly the joined name.
    ASSERT_EQ(0u, pl::CombineSystemPath(L"kernel32.dll", path));
    const std::wstring p = path;
    EXPECT_EQ(L"\\kernel32.dll", p.substr(p.size() - 13));
    // The file must exist, which shows the prefix is a real directory that holds it.
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(path)) << p;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), pl::CombineSystemPath(L"kernel32.dll", nullptr));
}

// --- OS version ------------------------------------------------------------------------------
// Wine reports the version configured for an executable when that process starts, so each case
// starts this test program again under its own setting and reads the answer from its exit code.

constexpr wchar_t kProbeEnv[] = L"PELLORBATT_OS_PROBE";
// Exit codes the child reports. None is 0 or 1, so neither a child that never ran nor one whose
// test failed can pass for an answer.
constexpr DWORD kProbeXP = 11;
constexpr DWORD kProbe7 = 12;
constexpr DWORD kProbeOther = 13;

TEST(OsVersionProbe, Report) {
    // Without the variable this is the parent run, and the probe skips.
    if (::GetEnvironmentVariableW(kProbeEnv, nullptr, 0) == 0) GTEST_SKIP() << "runs only as a child";
    // XP or 7 is reported only when exactly one of the two holds. Both or neither reports other.
    const bool xp = pl::IsWindowsXP();
    const bool seven = pl::IsWindows7();
    ::ExitProcess(xp && !seven ? kProbeXP : seven && !xp ? kProbe7 : kProbeOther);
}

// Sets the Wine version for this executable's name under HKCU, starts a copy of itself that runs
// only the probe test, and returns its exit code. It returns 0 if the key or the child cannot be
// created. The key and the marker variable are removed afterwards, so later cases start from the
// default.
DWORD RunProbe(const wchar_t* wineVersion) {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring exe = self;
    // Wine looks up application defaults by the executable's file name without its folder.
    const std::wstring exeName = exe.substr(exe.find_last_of(L'\\') + 1);
    const std::wstring key = L"Software\\Wine\\AppDefaults\\" + exeName;
    HKEY h = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) != 0)
        return 0;
    ::RegSetValueExW(h, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(wineVersion),
                     static_cast<DWORD>((wcslen(wineVersion) + 1) * sizeof(wchar_t)));
    ::RegCloseKey(h);

    std::wstring cmd = L"\"" + exe + L"\" --gtest_filter=OsVersionProbe.Report";
    ::SetEnvironmentVariableW(kProbeEnv, L"1");
    // The child's own test report would only clutter this one.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    // The NUL handle is inheritable and takes the child's own test report.
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = nul;
    si.hStdError = nul;
    PROCESS_INFORMATION pi{};
    DWORD code = 0;
    // With a null environment block the child inherits this process's variables, the marker
    // included.
    if (pl::test::CreateProcessRetried(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        ::WaitForSingleObject(pi.hProcess, 60000);
        ::GetExitCodeProcess(pi.hProcess, &code);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
    // A failed CreateFileW returns INVALID_HANDLE_VALUE, not null, so that is the value checked.
    if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
    ::SetEnvironmentVariableW(kProbeEnv, nullptr);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    return code;
}

// Only winxp (5.1) counts as XP and only win7 (6.1) as 7. 5.2 and 10.0 must both report other.
TEST(OsVersion, ExactlyXPOrExactly7) {
    struct Case {
        const char* label;
        const wchar_t* wine;
        DWORD expected;
    };
    const Case cases[] = {{"5.1", L"winxp", kProbeXP},
                          {"5.2", L"win2003", kProbeOther},
                          {"6.1", L"win7", kProbe7},
                          {"10.0", L"win10", kProbeOther}};
    for (const Case& c : cases) EXPECT_EQ(c.expected, RunProbe(c.wine)) << c.label;
}

}  // namespace
