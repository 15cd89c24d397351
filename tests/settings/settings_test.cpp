// The settings store against the real registry of the test prefix.
#define SECURITY_WIN32
#include <gtest/gtest.h>
#include <windows.h>
#include <security.h>

#include <string>

#include "common/settings.h"
#include "registry_raw.h"

using namespace pl;
using rawreg::kProduct;
using rawreg::kRefresh;

namespace {

// Exercises the settings readers and writers against the real registry, with the rawreg helpers
// planting and inspecting raw values beside them so that each test sees exactly what was stored.
// The fixture empties the product keys before every test, and the looping tests clear them again
// between cases. Each table row ties a registry root, key and value name to plain function
// pointers. One loop can then check defaults, stored values, round trips and deletion for a whole
// family of settings. Values of the wrong type, size or text form are expected to read as if
// absent.
const HKEY HKLM = HKEY_LOCAL_MACHINE;
const HKEY HKCU = HKEY_CURRENT_USER;
// All bits set, which is what several readers are expected to return for a value that is missing
// or out of range. Examples are UserPowerSetting, RefreshPowerSetting, ChargeTime and
// DischargeTime.
constexpr DWORD kNone = static_cast<DWORD>(-1);

class SettingsTest : public ::testing::Test {
protected:
    // Without this, a value left by an earlier test would break every "missing" and "default"
    // expectation.
    void SetUp() override { rawreg::ClearProduct(); }
};

// Every field not passed in stays zero, including seconds, milliseconds and day of week. The
// memcmp checks depend on that.
SYSTEMTIME MakeTime(WORD year, WORD month, WORD day, WORD hour, WORD minute) {
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    return t;
}

// ---- Plain numbers: root, key, name and default of each -------------------------------------------

struct DwordCase {
    HKEY root;
    const wchar_t* key;
    const wchar_t* name;
    DWORD defaultValue;
    // Readers that need an argument are captureless lambdas. The unary plus turns each one into a
    // plain function pointer so that it fits this field.
    DWORD (*read)();
};

// RefreshInterval appears twice because the table expects kinds 0 and 7 both to read it. Kinds 2
// and 3 have their own value names.
const DwordCase kDwordCases[] = {
    {HKLM, kProduct, L"Limited", 0, GetRegLimited},
    {HKLM, kProduct, L"BatteryLifeRate", 90, GetRegBatteryLifeRate},
    {HKLM, kProduct, L"QuickAnalyze", 0, GetRegQuickAnalyze},
    {HKLM, kRefresh, L"RefreshInterval", 3, +[] { return GetRegRefreshInterval(0); }},
    {HKLM, kRefresh, L"RefreshInterval", 3, +[] { return GetRegRefreshInterval(7); }},
    {HKLM, kRefresh, L"RefreshIntervalFirst", 12, +[] { return GetRegRefreshInterval(2); }},
    {HKLM, kRefresh, L"RefreshIntervalSecond", 6, +[] { return GetRegRefreshInterval(3); }},
    {HKLM, kRefresh, L"Log", 0, GetRegLogSwitch},
    {HKLM, kRefresh, L"RefreshCoolDownTime", 30, GetRegRefreshCoolDownTime},
    {HKLM, kRefresh, L"RefreshCoolDownLimit", 60, GetRegRefreshCoolDownLimit},
    {HKLM, kRefresh, L"RefreshCoolDownTemp", 3131, GetRegRefreshCoolDownTemp},
    {HKLM, kRefresh, L"BatteryChargeComplete", 99, GetRegBatteryChargeComplete},
    {HKLM, kRefresh, L"BatteryChargeCompleteMax", 100, GetRegBatteryChargeCompleteMax},
    {HKLM, kRefresh, L"RefreshLimit", 101, GetRegRefreshLimit},
    {HKLM, kRefresh, L"SleepDelay", 3, GetRegSleepDelay},
    {HKLM, kRefresh, L"PCSleep", 30, GetRegPCSleep},
    {HKLM, kRefresh, L"ADCHDelay", 100, GetRegADCHDelay},
    {HKLM, kRefresh, L"StateCheckInterval", 1000, GetRegStateCheckInterval},
    {HKLM, kRefresh, L"StateCheckRetry", 10, GetRegStateCheckRetry},
    {HKLM, kRefresh, L"ChargeACMonitor", 1200, GetRegChargeACMonitor},
    {HKLM, kRefresh, L"ChargeDcMonitor", 300, GetRegChargeDcMonitor},
    {HKLM, kRefresh, L"ChargeAcSuspend", 0, GetRegChargeAcSuspend},
    {HKLM, kRefresh, L"ChargeDcSuspend", 0, GetRegChargeDcSuspend},
    {HKLM, kRefresh, L"ChargeAcHddspin", 1200, GetRegChargeAcHddspin},
    {HKLM, kRefresh, L"ChargeDcHdddspin", 600, GetRegChargeDcHdddspin},
    {HKLM, kRefresh, L"ChargeAcHibernate", 0, GetRegChargeAcHibernate},
    {HKLM, kRefresh, L"ChargeDcHiberanate", 0, GetRegChargeDcHiberanate},
    {HKCU, kRefresh, L"WaitWatchBatteryStatusTime", 60000, GetRegWaitWatchBatteryStatusTime},
    {HKCU, kRefresh, L"WaitPowerSchemeTime", 100, GetRegWaitPowerSchemeTime},
    {HKCU, kRefresh, L"PowerSchemeTryCount", 10, GetRegPowerSchemeTryCount},
    {HKCU, kProduct, L"RoutineCheckInterval", 60000, GetRegRoutineCheckInterval},
    {HKCU, kProduct, L"HideWarningDeterioration", 0,
     +[] {
         // Starting at 77 proves that the reader overwrote the output with the default 0 when the
         // value was missing.
         DWORD v = 77;
         EXPECT_EQ(S_OK, GetRegHideWarningDialog(2, &v));
         return v;
     }},
    {HKCU, kProduct, L"HideWarningCaution", 0,
     +[] {
         DWORD v = 77;
         EXPECT_EQ(S_OK, GetRegHideWarningDialog(3, &v));
         return v;
     }},
};

TEST_F(SettingsTest, NumbersReadTheirDefaultUntilStoredThenTheStoredValue) {
    for (const DwordCase& c : kDwordCases) {
        SCOPED_TRACE(testing::Message() << (c.root == HKLM ? "HKLM " : "HKCU ") << c.name);
        // The fixture has just cleared the keys, so this read must give the default.
        EXPECT_EQ(c.defaultValue, c.read());
        // 4321 differs from every default in the table, so a reader that ignored the stored value
        // would fail here.
        rawreg::PutDword(c.root, c.key, c.name, 4321);
        EXPECT_EQ(4321u, c.read());
        // Needed between rows because two rows share RefreshInterval. Without it, the second row
        // would see 4321 instead of its default.
        rawreg::ClearProduct();
    }
}

TEST_F(SettingsTest, ReadsNeverCreateKeys) {
    // Runs every plain reader on an empty registry only for its side effects. The KeyExists checks
    // below then show that nothing was created.
    for (const DwordCase& c : kDwordCases) c.read();
    SYSTEMTIME t{};
    EXPECT_EQ(E_FAIL, GetRegBalloon(&t));
    DWORD days = 0;
    EXPECT_EQ(E_FAIL, GetRegRoutineCheckIntervalDays(&days));
    // Even on E_FAIL the day count comes back as 1, matching the whenMissing of its optional case.
    EXPECT_EQ(1u, days);
    EXPECT_FALSE(rawreg::KeyExists(HKCU, kProduct));
    EXPECT_FALSE(rawreg::KeyExists(HKLM, kProduct));
}

TEST_F(SettingsTest, NumbersOfTheWrongSizeReadAsDefault) {
    const WORD shortValue = 5;
    // A 2-byte binary value yields the default 3, as does the 8-byte QWORD below, so a value of
    // the wrong size is ignored rather than partly read.
    rawreg::Put(HKLM, kRefresh, L"SleepDelay", REG_BINARY, &shortValue, sizeof(shortValue));
    EXPECT_EQ(3u, GetRegSleepDelay());
    const ULONGLONG longValue = 5;
    rawreg::Put(HKLM, kRefresh, L"SleepDelay", REG_QWORD, &longValue, sizeof(longValue));
    EXPECT_EQ(3u, GetRegSleepDelay());
}

// Switches that count only as exactly 1.
TEST_F(SettingsTest, OnlyOneCountsForCommercialAndReadMeCheck) {
    struct Case {
        HKEY root;
        const wchar_t* name;
        DWORD (*read)();
    } cases[] = {{HKLM, L"Commercial", GetRegCommercial}, {HKCU, L"ReadMeCheck", GetRegReadMeCheck}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name);
        EXPECT_EQ(0u, c.read());
        // 0, 2 and the all-ones value all read as 0. Only a stored 1 switches these on.
        for (DWORD stored : {0u, 1u, 2u, 0xFFFFFFFFu}) {
            rawreg::PutDword(c.root, kProduct, c.name, stored);
            EXPECT_EQ(stored == 1 ? 1u : 0u, c.read()) << stored;
        }
    }
    rawreg::ClearProduct();
    // The keys were cleared just above, so this also shows the setter creating the key it writes
    // into.
    ASSERT_EQ(S_OK, SetRegReadMeCheck(1));
    EXPECT_EQ(1u, rawreg::Get(HKCU, kProduct, L"ReadMeCheck").dword());
}

// ---- Values that may be absent -------------------------------------------------------------------

struct OptionalCase {
    HKEY root;
    const wchar_t* key;
    const wchar_t* name;
    // The value the reader must leave in its output when the setting is missing.
    DWORD whenMissing;
    HRESULT (*read)(DWORD*);
    // Null where the setting has no setter; the loop then plants the value with rawreg instead.
    HRESULT (*write)(DWORD);
    // Null where the setting has no deleter; the deletion step is then skipped.
    HRESULT (*remove)();
};

const OptionalCase kOptionalCases[] = {
    {HKCU, kProduct, L"LastRefreshStatus", 0, GetRegLastRefreshStatus, SetRegLastRefreshStatus,
     DelRegLastRefreshStatus},
    {HKCU, kProduct, L"RoutineCheckIntervalDays", 1, GetRegRoutineCheckIntervalDays, nullptr, nullptr},
    {HKCU, kRefresh, L"UserPowerSetting", kNone, GetRegUserPowerSetting, SetRegUserPowerSetting,
     DelRegUserPowerSetting},
    {HKCU, kRefresh, L"RefreshPowerSetting", kNone, GetRegRefreshPowerSetting, SetRegRefreshPowerSetting, nullptr},
    {HKCU, kRefresh, L"StoredBrightnessAC", 0, GetRegStoredBrightnessAC, SetRegStoredBrightnessAC, nullptr},
    {HKCU, kRefresh, L"StoredBrightnessDC", 0, GetRegStoredBrightnessDC, SetRegStoredBrightnessDC, nullptr},
};

TEST_F(SettingsTest, OptionalNumbersReportMissingAndRoundTrip) {
    for (const OptionalCase& c : kOptionalCases) {
        SCOPED_TRACE(testing::Message() << c.name);
        rawreg::ClearProduct();
        // 12345 matches no whenMissing, so the next check proves the reader wrote the fallback
        // even while failing.
        DWORD v = 12345;
        EXPECT_EQ(E_FAIL, c.read(&v));
        EXPECT_EQ(c.whenMissing, v);
        if (c.write != nullptr) {
            ASSERT_EQ(S_OK, c.write(6));
            const rawreg::Value raw = rawreg::Get(c.root, c.key, c.name);
            // The setters must store a REG_DWORD, not merely some value that reads back as 6.
            EXPECT_EQ(static_cast<DWORD>(REG_DWORD), raw.type);
            EXPECT_EQ(6u, raw.dword());
        } else {
            rawreg::PutDword(c.root, c.key, c.name, 6);
        }
        EXPECT_EQ(S_OK, c.read(&v));
        EXPECT_EQ(6u, v);
        if (c.remove != nullptr) {
            EXPECT_EQ(S_OK, c.remove());
            // After deletion the value counts as missing again.
            EXPECT_EQ(E_FAIL, c.read(&v));
        }
    }
}

TEST_F(SettingsTest, StoredBrightnessIsDeletedAsAPair) {
    ASSERT_EQ(S_OK, SetRegStoredBrightnessAC(70));
    ASSERT_EQ(S_OK, SetRegStoredBrightnessDC(40));
    // A single call removes both the AC and DC values.
    EXPECT_EQ(S_OK, DelRegStoredBrightness());
    DWORD v = 0;
    EXPECT_EQ(E_FAIL, GetRegStoredBrightnessAC(&v));
    EXPECT_EQ(E_FAIL, GetRegStoredBrightnessDC(&v));
    // E_FAIL once neither value exists.
    EXPECT_EQ(E_FAIL, DelRegStoredBrightness());  // nothing left to delete
}

TEST_F(SettingsTest, HideFlagsExistOnlyForKindsTwoAndThree) {
    ASSERT_EQ(S_OK, SetRegHideWarningDialog(2, 1));
    // Storing 0 still creates the value, as the present check below shows.
    ASSERT_EQ(S_OK, SetRegHideWarningDialog(3, 0));
    EXPECT_EQ(1u, rawreg::Get(HKCU, kProduct, L"HideWarningDeterioration").dword());
    EXPECT_TRUE(rawreg::Get(HKCU, kProduct, L"HideWarningCaution").present);
    // Planting 1 under HideWarningCaution means the kind-4 read cannot be quietly served from it,
    // since the expected output there is 0.
    rawreg::PutDword(HKCU, kProduct, L"HideWarningCaution", 1);
    DWORD hide = 9;
    EXPECT_EQ(E_FAIL, GetRegHideWarningDialog(4, &hide));
    // An unknown kind both fails and zeroes the output.
    EXPECT_EQ(0u, hide);
    EXPECT_EQ(E_FAIL, SetRegHideWarningDialog(1, 1));
}

// ---- Date-time values ----------------------------------------------------------------------------

struct DateTimeCase {
    HKEY root;
    const wchar_t* key;
    const wchar_t* name;
    // Reader paired with its setter; SetRegLastBatteryStatusCheckTime is the setter for
    // LastBatteryStatusCheck.
    HRESULT (*read)(SYSTEMTIME*);
    HRESULT (*write)(const SYSTEMTIME*);
};

const DateTimeCase kDateTimeCases[] = {
    {HKCU, kProduct, L"Balloon", GetRegBalloon, SetRegBalloon},
    {HKCU, kProduct, L"ChargeModeRefBalloon", GetRegChargeModeRefBalloon, SetRegChargeModeRefBalloon},
    {HKCU, kProduct, L"LastBatteryStatusCheck", GetRegLastBatteryStatusCheck, SetRegLastBatteryStatusCheckTime},
    {HKLM, kRefresh, L"RefreshResevation", GetRegRefreshResevation, SetRegRefreshResevation},
};

TEST_F(SettingsTest, DateTimesAreWrittenZeroPaddedAndReadBack) {
    for (const DateTimeCase& c : kDateTimeCases) {
        SCOPED_TRACE(testing::Message() << c.name);
        rawreg::ClearProduct();
        SYSTEMTIME read{};
        // The fixture cleared the keys, so every date-time starts absent.
        EXPECT_EQ(E_FAIL, c.read(&read));
        SYSTEMTIME written = MakeTime(2024, 3, 5, 7, 9);
        written.wSecond = 41;
        written.wMilliseconds = 500;
        // Seconds, milliseconds and day of week are set so that the later comparison shows they
        // are dropped: the text keeps only year through minute.
        written.wDayOfWeek = 2;
        ASSERT_EQ(S_OK, c.write(&written));  // creates the key on a fresh profile
        const rawreg::Value raw = rawreg::Get(c.root, c.key, c.name);
        EXPECT_EQ(static_cast<DWORD>(REG_SZ), raw.type);
        // Month, day, hour and minute are each padded to two digits: 3, 5, 7 and 9 become 03, 05,
        // 07 and 09.
        EXPECT_EQ(L"2024/03/05 07:09", raw.text());
        // A stray 99 in the output proves that the reader clears fields the text does not carry.
        read.wSecond = 99;
        ASSERT_EQ(S_OK, c.read(&read));
        const SYSTEMTIME expected = MakeTime(2024, 3, 5, 7, 9);
        EXPECT_EQ(0, memcmp(&expected, &read, sizeof(SYSTEMTIME)));
    }
    // Only the reservation has a deleter. A second deletion finds nothing and fails.
    EXPECT_EQ(S_OK, DelRegRefreshResevation());
    EXPECT_EQ(E_FAIL, DelRegRefreshResevation());
}

struct TextCase {
    const char* what;
    DWORD type;
    std::wstring text;
    // Whether the reader is expected to accept this stored value; if not, the result is E_FAIL.
    bool parses;
};

TEST_F(SettingsTest, MalformedDateTimesCountAsAbsent) {
    const TextCase cases[] = {
        {"hand-entered, no leading zeros", REG_SZ, L"2024/3/5 7:9", true},
        {"stored with its terminator", REG_SZ, std::wstring(L"2024/03/05 07:09") + L'\0', true},
        {"date only", REG_SZ, L"2024/03/05", false},
        {"seconds too", REG_SZ, L"2024/03/05 07:09:30", false},
        {"trailing text", REG_SZ, L"2024/03/05 07:09x", false},
        {"leading blank", REG_SZ, L" 2024/03/05 07:09", false},
        {"five-digit year", REG_SZ, L"20245/03/05 07:09", false},
        {"month 13", REG_SZ, L"2024/13/05 07:09", false},
        {"30 February", REG_SZ, L"2024/02/30 07:09", false},
        {"hour 24", REG_SZ, L"2024/03/05 24:00", false},
        {"empty", REG_SZ, L"", false},
        {"wrong type", REG_EXPAND_SZ, L"2024/03/05 07:09", false},
        {"longer than the buffer", REG_SZ, L"2024/03/05 07:09" + std::wstring(200, L' '), false},
        {"fills the buffer, no terminator", REG_SZ, L"2024/03/05 07:09" + std::wstring(112, L'0'), false},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same Balloon value, so no clearing is needed between cases.
        rawreg::PutText(HKCU, kProduct, L"Balloon", c.text, c.type);
        SYSTEMTIME t{};
        const HRESULT hr = GetRegBalloon(&t);
        EXPECT_EQ(c.parses ? S_OK : E_FAIL, hr);
        if (c.parses) {
            // Accepted texts must yield their actual fields. Unpadded "3/5 7:9" still reads as day
            // 5 and minute 9.
            EXPECT_EQ(5, t.wDay);
            EXPECT_EQ(9, t.wMinute);
        }
    }
    // The last day of each month, leap years by the four-, hundred- and four-hundred-year rules.
    const TextCase days[] = {
        {"29 February, leap year", REG_SZ, L"2024/02/29 07:09", true},
        {"29 February, no leap year", REG_SZ, L"2023/02/29 07:09", false},
        {"29 February, century", REG_SZ, L"2100/02/29 07:09", false},
        {"29 February, fourth century", REG_SZ, L"2000/02/29 07:09", true},
        {"30 April", REG_SZ, L"2024/04/30 07:09", true},
        {"31 April", REG_SZ, L"2024/04/31 07:09", false},
        {"31 December", REG_SZ, L"2024/12/31 07:09", true},
        {"day 0", REG_SZ, L"2024/12/00 07:09", false},
    };
    // The same checks for day ranges. 2100 fails because it is a century year not divisible by
    // 400, while 2000 is.
    for (const TextCase& c : days) {
        SCOPED_TRACE(c.what);
        rawreg::PutText(HKCU, kProduct, L"Balloon", c.text, c.type);
        SYSTEMTIME t{};
        EXPECT_EQ(c.parses ? S_OK : E_FAIL, GetRegBalloon(&t));
    }
    const DWORD number = 5;
    // A REG_DWORD under the date-time name is rejected even though the value exists.
    rawreg::Put(HKCU, kProduct, L"Balloon", REG_DWORD, &number, sizeof(number));
    SYSTEMTIME t{};
    EXPECT_EQ(E_FAIL, GetRegBalloon(&t));
    // Three bytes are not a whole number of wide characters; the test expects such text to be
    // rejected.
    const BYTE odd[] = {'2', 0, '0'};
    rawreg::Put(HKCU, kProduct, L"Balloon", REG_SZ, odd, sizeof(odd));
    EXPECT_EQ(E_FAIL, GetRegBalloon(&t));
}

// A buffer of 8 bytes holds three characters and the terminator.
TEST_F(SettingsTest, StringsMustLeaveRoomForTheTerminator) {
    const TextCase cases[] = {
        {"shorter", REG_SZ, L"abc", true},
        {"with terminator, fills the buffer", REG_SZ, std::wstring(L"abc") + L'\0', true},
        {"fills the buffer, no terminator", REG_SZ, L"abcd", false},
        {"longer", REG_SZ, L"abcde", false},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        rawreg::PutText(HKCU, kProduct, L"Text", c.text, c.type);
        // Prefilled with x so that the empty-string check below proves the reader writes a
        // terminator at the start when it fails.
        wchar_t buffer[4] = {L'x', L'x', L'x', L'x'};
        // The size is in bytes: 4 wide characters give 8.
        EXPECT_EQ(c.parses ? S_OK : E_FAIL, ReadRegString(HKCU, kProduct, L"Text", buffer, sizeof(buffer)));
        EXPECT_STREQ(c.parses ? L"abc" : L"", buffer);
    }
}

// ---- Per-battery dates ---------------------------------------------------------------------------

constexpr wchar_t kIdentity[] = L"ABCD-20230115-1a2b";
// Per-battery dates live in HKLM under the product key, in BatteryInfo and then the battery
// identity.
const std::wstring kBatteryKey = std::wstring(kProduct) + L"\\BatteryInfo\\" + kIdentity;

TEST_F(SettingsTest, RefreshDaysByKind) {
    int y = 0, m = 0, d = 0;
    // Nothing is stored yet for this battery.
    EXPECT_EQ(E_FAIL, GetRegRefreshDay(kIdentity, &y, &m, &d, kRefreshDayLast));
    ASSERT_EQ(S_OK, SetRegLastRefreshDay(kIdentity, 2024, 3, 5));
    ASSERT_EQ(S_OK, SetRegRefreshDay(kIdentity, 2025, 1, 31));
    // SetRegLastRefreshDay writes LastRefreshDate. SetRegRefreshDay writes
    // FirstCheckPointRefreshDate, and both store dates as zero-padded year/month/day text.
    EXPECT_EQ(L"2024/03/05", rawreg::Get(HKLM, kBatteryKey, L"LastRefreshDate").text());
    EXPECT_EQ(L"2025/01/31", rawreg::Get(HKLM, kBatteryKey, L"FirstCheckPointRefreshDate").text());

    // Kind 4 reads LastRefreshDate, as 2024/03/05 comes back.
    ASSERT_EQ(S_OK, GetRegRefreshDay(kIdentity, &y, &m, &d, 4));
    EXPECT_EQ(2024, y);
    EXPECT_EQ(3, m);
    EXPECT_EQ(5, d);
    // Kind 2 reads the first check point.
    ASSERT_EQ(S_OK, GetRegRefreshDay(kIdentity, &y, &m, &d, 2));
    EXPECT_EQ(2025, y);
    EXPECT_EQ(31, d);
    // Kind 3 names no stored date and is rejected as an argument, not as a missing value.
    EXPECT_EQ(E_INVALIDARG, GetRegRefreshDay(kIdentity, &y, &m, &d, 3));
    EXPECT_EQ(E_POINTER, GetRegRefreshDay(nullptr, &y, &m, &d, 4));
    EXPECT_EQ(E_POINTER, SetRegLastRefreshDay(nullptr, 2024, 1, 1));

    // Deleting touches the first check point only, and a second deletion finds nothing.
    EXPECT_EQ(S_OK, DelRegRefreshDay(kIdentity));
    // FirstCheckPointRefreshDate is gone.
    EXPECT_EQ(E_FAIL, GetRegRefreshDay(kIdentity, &y, &m, &d, 2));
    // LastRefreshDate survived the deletion.
    EXPECT_EQ(S_OK, GetRegRefreshDay(kIdentity, &y, &m, &d, 4));
    EXPECT_EQ(E_FAIL, DelRegRefreshDay(kIdentity));
    // An identity with no key behind it also fails.
    EXPECT_EQ(E_FAIL, DelRegRefreshDay(L"no such battery"));
}

TEST_F(SettingsTest, MalformedDatesCountAsAbsent) {
    // Dates must have exactly three slash-separated fields with a valid day. A time part, extra
    // fields, another value type or over-long text all fail.
    const TextCase cases[] = {
        {"hand-entered, no leading zeros", REG_SZ, L"2024/3/5", true},
        {"four fields", REG_SZ, L"2024/03/05/07", false},
        {"two fields", REG_SZ, L"2024/03", false},
        {"with a time", REG_SZ, L"2024/03/05 07:09", false},
        {"day 0", REG_SZ, L"2024/03/00", false},
        {"wrong type", REG_MULTI_SZ, std::wstring(L"2024/03/05") + L'\0' + L'\0', false},
        {"longer than the buffer", REG_SZ, L"2024/03/05" + std::wstring(130, L' '), false},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        rawreg::PutText(HKLM, kBatteryKey, L"LastRefreshDate", c.text, c.type);
        int y = 0, m = 0, d = 0;
        EXPECT_EQ(c.parses ? S_OK : E_FAIL, GetRegRefreshDay(kIdentity, &y, &m, &d, kRefreshDayLast));
        if (c.parses) {
            EXPECT_EQ(5, d);
        }
    }
}

// ---- Per-model time estimates ---------------------------------------------------------------------

TEST_F(SettingsTest, RefreshMaxTimeValuesTreatNegativeAsDefault) {
    // Time estimates are kept per model, under RefreshMaxTime and then the model name.
    const std::wstring key = std::wstring(kProduct) + L"\\RefreshMaxTime\\ABCD";
    struct Case {
        const wchar_t* name;
        DWORD (*read)(const wchar_t*);
        DWORD defaultValue;
    } cases[] = {
        {L"time", GetRegRefreshMaxTime, 4},
        {L"ChargeTime", GetRegRefreshChargeTime, kNone},
        {L"DischargeTime", GetRegRefreshDischargeTime, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name);
        rawreg::ClearProduct();
        EXPECT_EQ(c.defaultValue, c.read(L"ABCD"));
        // As a DWORD, -5 is 0xFFFFFFFB. The reader treats it as a negative number and falls back
        // to the default.
        rawreg::PutDword(HKLM, key, c.name, static_cast<DWORD>(-5));
        EXPECT_EQ(c.defaultValue, c.read(L"ABCD"));
        // The largest positive 32-bit signed value passes through unchanged.
        rawreg::PutDword(HKLM, key, c.name, 0x7FFFFFFF);
        EXPECT_EQ(0x7FFFFFFFu, c.read(L"ABCD"));
        // A model with no key of its own gets the default.
        EXPECT_EQ(c.defaultValue, c.read(L"EFGH"));
        // A null model yields 87 from all three readers, unlike their defaults.
        EXPECT_EQ(87u, c.read(nullptr));
    }
}

// ---- Saved power plan ----------------------------------------------------------------------------

TEST_F(SettingsTest, UserPowerPlanIsSixteenBytesExactly) {
    const GUID plan = {0x381b4222, 0xf694, 0x41f0, {0x96, 0x85, 0xff, 0x5b, 0xb2, 0x60, 0xdf, 0x2e}};
    GUID read{};
    EXPECT_EQ(E_FAIL, GetRegUserPowerPlan(&read));
    ASSERT_EQ(S_OK, SetRegUserPowerPlan(&plan));
    const rawreg::Value raw = rawreg::Get(HKLM, kRefresh, L"UserPowerPlan");
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), raw.type);
    // Exactly sizeof(GUID), stored as raw bytes in memory order, as the memcmp checks.
    ASSERT_EQ(16u, raw.data.size());
    EXPECT_EQ(0, memcmp(raw.data.data(), &plan, 16));
    ASSERT_EQ(S_OK, GetRegUserPowerPlan(&read));
    EXPECT_TRUE(IsEqualGUID(plan, read));
    EXPECT_EQ(E_POINTER, SetRegUserPowerPlan(nullptr));

    // Sizes of 15 and 17 bytes are both rejected, so only exactly 16 counts.
    for (DWORD size : {15u, 17u}) {
        BYTE bytes[17] = {};
        rawreg::Put(HKLM, kRefresh, L"UserPowerPlan", REG_BINARY, bytes, size);
        EXPECT_EQ(E_FAIL, GetRegUserPowerPlan(&read)) << size;
        // A failed read leaves the malformed value in place instead of removing it.
        EXPECT_TRUE(rawreg::Get(HKLM, kRefresh, L"UserPowerPlan").present);  // left in place
    }
    EXPECT_EQ(S_OK, DelRegUserPowerPlan());
    EXPECT_EQ(E_FAIL, DelRegUserPowerPlan());
}

// ---- Crash record of a running refresh -------------------------------------------------------------

TEST_F(SettingsTest, RefreshRecordRoundTripsAndIsDeletedAsAPair) {
    // The buffer is sized from kRefreshBatteryBytes. It starts as x followed by zeros.
    wchar_t id[kRefreshBatteryBytes / sizeof(wchar_t)] = {L'x'};
    DWORD mode = 7;
    EXPECT_EQ(E_FAIL, GetRegRefreshBattery(id, sizeof(id)));
    EXPECT_EQ(E_FAIL, GetRegRefreshChargeMode(&mode));
    // A failed read leaves the mode untouched.
    EXPECT_EQ(7u, mode);
    // Unlike the other deleters, deleting an absent record succeeds.
    EXPECT_EQ(S_OK, DelRegRefreshRecord()) << "nothing there is nothing left";

    ASSERT_EQ(S_OK, SetRegRefreshBattery(L"ABCD-20230115-1a2b"));
    // The mode is stored as given, and 0x85 reads back unchanged.
    ASSERT_EQ(S_OK, SetRegRefreshChargeMode(0x85));
    const rawreg::Value battery = rawreg::Get(HKLM, kRefresh, L"RefreshBattery");
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), battery.type);
    EXPECT_EQ(L"ABCD-20230115-1a2b", battery.text());
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), rawreg::Get(HKLM, kRefresh, L"RefreshChargeMode").type);
    ASSERT_EQ(S_OK, GetRegRefreshBattery(id, sizeof(id)));
    EXPECT_STREQ(L"ABCD-20230115-1a2b", id);
    ASSERT_EQ(S_OK, GetRegRefreshChargeMode(&mode));
    EXPECT_EQ(0x85u, mode);

    EXPECT_EQ(E_POINTER, SetRegRefreshBattery(nullptr));
    // An empty identity is an argument error, distinct from a null one.
    EXPECT_EQ(E_INVALIDARG, SetRegRefreshBattery(L""));
    // A single call removes both values of the record.
    EXPECT_EQ(S_OK, DelRegRefreshRecord());
    EXPECT_FALSE(rawreg::Get(HKLM, kRefresh, L"RefreshBattery").present);
    EXPECT_FALSE(rawreg::Get(HKLM, kRefresh, L"RefreshChargeMode").present);
}

// A record written by hand or half-written must never send a wrong word to the firmware.
TEST_F(SettingsTest, MalformedRefreshRecordCountsAsMissing) {
    const DWORD eighty = 80;
    // Three bytes tagged REG_DWORD: the type alone is not enough, the size must be exactly 4.
    const BYTE three[3] = {80, 0, 0};
    const unsigned long long wide = 80;
    rawreg::PutText(HKLM, kRefresh, L"RefreshChargeMode", L"80");
    DWORD mode = 7;
    EXPECT_EQ(E_FAIL, GetRegRefreshChargeMode(&mode)) << "text";
    rawreg::Put(HKLM, kRefresh, L"RefreshChargeMode", REG_BINARY, &eighty, sizeof(eighty));
    EXPECT_EQ(E_FAIL, GetRegRefreshChargeMode(&mode)) << "binary of four bytes";
    rawreg::Put(HKLM, kRefresh, L"RefreshChargeMode", REG_DWORD, three, sizeof(three));
    EXPECT_EQ(E_FAIL, GetRegRefreshChargeMode(&mode)) << "three bytes";
    rawreg::Put(HKLM, kRefresh, L"RefreshChargeMode", REG_QWORD, &wide, sizeof(wide));
    EXPECT_EQ(E_FAIL, GetRegRefreshChargeMode(&mode)) << "eight bytes";
    // After four failed reads the output still holds 7. No fallback is written.
    EXPECT_EQ(7u, mode);
    EXPECT_EQ(E_POINTER, GetRegRefreshChargeMode(nullptr));

    wchar_t id[kRefreshBatteryBytes / sizeof(wchar_t)] = {};
    const struct {
        const char* what;
        DWORD type;
        std::wstring text;
    } ids[] = {
        {"empty", REG_SZ, L""},
        {"expandable", REG_EXPAND_SZ, L"ABCD-20230115-1a2b"},
        {"longer than an identity", REG_SZ, std::wstring(kRefreshBatteryBytes / sizeof(wchar_t), L'A')},
    };
    for (const auto& c : ids) {
        SCOPED_TRACE(c.what);
        rawreg::PutText(HKLM, kRefresh, L"RefreshBattery", c.text, c.type);
        EXPECT_EQ(E_FAIL, GetRegRefreshBattery(id, sizeof(id)));
        // Every failed read empties the caller's buffer.
        EXPECT_STREQ(L"", id);
    }
    // Deletion removes the values whatever type they hold.
    EXPECT_EQ(S_OK, DelRegRefreshRecord()) << "malformed values are deleted too";
    EXPECT_FALSE(rawreg::Get(HKLM, kRefresh, L"RefreshBattery").present);
    EXPECT_FALSE(rawreg::Get(HKLM, kRefresh, L"RefreshChargeMode").present);
}

// ---- Refresh scheme texts ------------------------------------------------------------------------

TEST_F(SettingsTest, RefreshSchemeTextsFallBackToTheirDefaults) {
    wchar_t name[32];
    wchar_t desc[128];
    // S_FALSE signals that the built-in default was returned rather than a stored name.
    EXPECT_EQ(S_FALSE, GetRegRefreshPowerSchemeName(name, ARRAYSIZE(name)));
    EXPECT_STREQ(L"バッテリ・リフレッシュ", name);
    EXPECT_EQ(S_FALSE, GetRegRefreshPowerSchemeDesc(desc, ARRAYSIZE(desc)));
    // The description's default is empty.
    EXPECT_STREQ(L"", desc);

    const std::wstring longest(31, L'n');  // 62 bytes and the terminator: the 64-byte buffer
    rawreg::PutText(HKCU, kRefresh, L"RefreshPowerSchemeName", longest);
    EXPECT_EQ(S_OK, GetRegRefreshPowerSchemeName(name, ARRAYSIZE(name)));
    EXPECT_EQ(longest, name);
    // 32 characters need 66 bytes with the terminator, more than the 64-byte buffer, so the reader
    // falls back to the default.
    rawreg::PutText(HKCU, kRefresh, L"RefreshPowerSchemeName", std::wstring(32, L'n'));
    EXPECT_EQ(S_FALSE, GetRegRefreshPowerSchemeName(name, ARRAYSIZE(name)));
    EXPECT_STREQ(L"バッテリ・リフレッシュ", name);

    rawreg::PutText(HKCU, kRefresh, L"RefreshPowerSchemeDesc", L"説明");
    EXPECT_EQ(S_OK, GetRegRefreshPowerSchemeDesc(desc, ARRAYSIZE(desc)));
    EXPECT_STREQ(L"説明", desc);
    // A capacity of 31, one short of the 32 accepted above, is rejected.
    EXPECT_EQ(E_INVALIDARG, GetRegRefreshPowerSchemeName(desc, 31));
}

// ---- Keys and the last refresh record -----------------------------------------------------------------

TEST_F(SettingsTest, CRegCreateMakesMissingKeys) {
    // Two levels below the product key, none of which exist yet after the fixture cleared them.
    const std::wstring key = std::wstring(kProduct) + L"\\Refresh\\Deeper";
    EXPECT_EQ(E_POINTER, CReg::Create(HKCU, nullptr));
    EXPECT_EQ(S_OK, CReg::Create(HKCU, key.c_str()));
    EXPECT_TRUE(rawreg::KeyExists(HKCU, key));
    // Creating a key that already exists succeeds.
    EXPECT_EQ(S_OK, CReg::Create(HKCU, key.c_str()));
    EXPECT_EQ(S_OK, CReg::Create(HKLM, kSettingsKey));  // the trailing backslash is harmless
    // kSettingsKey resolves to the product key.
    EXPECT_TRUE(rawreg::KeyExists(HKLM, kProduct));
}

TEST_F(SettingsTest, LastRefreshStatusRecordsUserAndStatus) {
    wchar_t user[256];
    ULONG units = ARRAYSIZE(user);
    // NameSamCompatible gives the account in domain-backslash-user form, the form the stored user
    // must match.
    ASSERT_TRUE(GetUserNameExW(NameSamCompatible, user, &units));

    SetLastRefreshStatus(5, 114, 103);  // the engine's ids; only a failed write uses them
    // The status is stored as given.
    EXPECT_EQ(5u, rawreg::Get(HKCU, kProduct, L"LastRefreshStatus").dword());
    const rawreg::Value stored = rawreg::Get(HKCU, kProduct, L"LastRefreshUser");
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), stored.type);
    EXPECT_EQ(std::wstring(user), stored.text());
}

}  // namespace
