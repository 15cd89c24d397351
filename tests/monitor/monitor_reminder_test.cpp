// plSched's refresh reminders against plSim, with every date written relative to now: the
// reservation, the standard and charge-mode rules at their edges, the once-per-period and 7-day
// balloon spacing, the start-of-use date, and the cases where nothing may be reported. The month
// arithmetic at month ends is checked on the rule functions with fixed dates.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "common/settings.h"
#include "common/system.h"
#include "monitor/monitor.h"
#include "resources/monitor/resource.h"
#include "tests/monitor/monitor_harness.h"
#include "tests/refresh/engine_harness.h"
#include "tests/support/sim_machine.h"

namespace pl::test {
namespace {

constexpr wchar_t kUserKey[] = L"SOFTWARE\\Pellor\\PellorBatt";

SYSTEMTIME Date(int year, int month, int day, int hour = 0) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    t.wHour = static_cast<WORD>(hour);
    return t;
}

DWORD DateWord(const SYSTEMTIME& t) { return ((t.wYear - 1980u) << 9) | (t.wMonth << 5) | t.wDay; }

class MonitorReminder : public ::testing::Test {
protected:
    void SetUp() override {
        ClearSettings();
        DeleteLogs();
        SetMachineDword(kRefreshKey, L"Log", 1);
        ASSERT_TRUE(machine_.Running());
        ASSERT_EQ(0, machine_.Run(L"set rate=0"));
    }

    // Both check points long passed (first 2014/01/01, second six months later), so only the
    // rule decides; the reference date is `lastRefresh`.
    static void CheckPointsPassed(const SYSTEMTIME& lastRefresh) {
        SetBatteryDate(kDefaultBatteryId, L"FirstCheckPointRefreshDate", Date(2014, 1, 1));
        SetBatteryDate(kDefaultBatteryId, L"LastRefreshDate", lastRefresh);
    }

    // Starts a monitor in a fresh program directory and reports what it raised.
    struct Outcome {
        bool icon;
        size_t balloons;     // OpenBalloonEx lines with `text`
        size_t anyBalloons;  // OpenBalloonEx lines of any text
    };
    Outcome Check(UINT text = IDS_LONG_TIME) {
        DeleteLogs();
        MonitorInstall install;
        MonitorProcess monitor(install);
        EXPECT_TRUE(monitor.WaitReady());
        return {monitor.IconShown(), CountLogLines(L"OpenBalloonEx", MonitorString(text)),
                CountLogLines(L"OpenBalloonEx", L"")};
    }

    SimMachine machine_;
};

// A refresh reserved for later suppresses every reminder; one whose time has passed does not.
TEST_F(MonitorReminder, ReservationAMinuteAheadSuppressesReminders) {
    for (int minutes : {+1, -1}) {
        SCOPED_TRACE(minutes);
        const SYSTEMTIME reserved = AddMinutes(Now(), minutes);
        ASSERT_TRUE(SUCCEEDED(SetRegRefreshResevation(&reserved)));
        const Outcome outcome = Check();  // no first check point: the long-time reminder is due
        EXPECT_EQ(minutes < 0, outcome.icon);
        EXPECT_EQ(minutes < 0 ? 1u : 0u, outcome.balloons);
    }
}

// Standard rule (charge mode full), RefreshInterval 3: the long-time reminder from exactly three
// months after the last refresh on, nothing the day before.
TEST_F(MonitorReminder, StandardRuleAtThreeMonths) {
    struct Case {
        int extraDays;  // added to now minus 3 months
        bool reminds;
    };
    for (const Case& c : {Case{1, false}, Case{0, true}, Case{-1, true}}) {
        SCOPED_TRACE(c.extraDays);
        CheckPointsPassed(AddDays(AddMonths(Now(), -3), c.extraDays));
        const Outcome outcome = Check();
        EXPECT_EQ(c.reminds, outcome.icon);
        EXPECT_EQ(c.reminds ? 1u : 0u, outcome.balloons);
    }
}

// Charge-mode rule (charge mode about 80 %): nothing in the first month after the refresh, the
// one-month balloon once in the second, the two-month balloon once in the third, then the
// long-time reminder.
TEST_F(MonitorReminder, ChargeModeRuleBalloonsOncePerPeriod) {
    ASSERT_EQ(0, machine_.Run(L"set chargeMode=80"));
    struct Case {
        int daysAgo;
        UINT text;  // 0: nothing
    };
    for (const Case& c : {Case{20, 0}, Case{40, IDS_ONE_MONTH}, Case{70, IDS_TWO_MONTHS}}) {
        SCOPED_TRACE(c.daysAgo);
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kUserKey, L"ChargeModeRefBalloon");
        CheckPointsPassed(AddDays(Now(), -c.daysAgo));
        const SYSTEMTIME before = Now();
        Outcome first = Check(c.text != 0 ? c.text : IDS_ONE_MONTH);
        EXPECT_EQ(c.text != 0, first.icon);
        EXPECT_EQ(c.text != 0 ? 1u : 0u, first.anyBalloons);
        EXPECT_EQ(c.text != 0 ? 1u : 0u, first.balloons);
        SYSTEMTIME stamp{};
        EXPECT_EQ(c.text != 0, SUCCEEDED(GetRegChargeModeRefBalloon(&stamp)));
        const SYSTEMTIME after = Now();
        if (c.text != 0) {
            // Stamped with the time of the check (minutes: the check may cross a minute's end).
            EXPECT_LE(DateTimeText(before), DateTimeText(stamp));
            EXPECT_GE(DateTimeText(after), DateTimeText(stamp));
            // Within the same period the balloon does not come back.
            const Outcome again = Check(c.text);
            EXPECT_FALSE(again.icon);
            EXPECT_EQ(0u, again.anyBalloons);
        }
    }
    // Three months on: the long-time reminder, which does not depend on the charge-mode stamp.
    CheckPointsPassed(AddMonths(Now(), -3));
    const Outcome late = Check(IDS_LONG_TIME);
    EXPECT_TRUE(late.icon);
    EXPECT_EQ(1u, late.balloons);
}

// The long-time balloon comes back at most every 7 days after it timed out or was clicked; the
// icon is raised at every due check.
TEST_F(MonitorReminder, LongTimeBalloonAtMostEverySevenDays) {
    struct Case {
        int minutesSinceBalloon;
        bool balloon;
    };
    const int week = 7 * 24 * 60;
    for (const Case& c : {Case{week - 2, false}, Case{week + 2, true}}) {
        SCOPED_TRACE(c.minutesSinceBalloon);
        const SYSTEMTIME stamp = AddMinutes(Now(), -c.minutesSinceBalloon);
        ASSERT_TRUE(SUCCEEDED(SetRegBalloon(&stamp)));
        const Outcome outcome = Check();
        EXPECT_TRUE(outcome.icon);
        EXPECT_EQ(c.balloon ? 1u : 0u, outcome.balloons);
    }
}

// The shell's part: the balloon is seen on screen, times out (Wine never says so, so the test
// does), and the next check raises the icon without it.
TEST_F(MonitorReminder, TimedOutBalloonWaitsAWeek) {
    {
        MonitorInstall install;
        MonitorProcess monitor(install);
        ASSERT_TRUE(monitor.WaitReady());
        ASSERT_TRUE(monitor.IconShown());
        EXPECT_TRUE(WaitBalloonShown(MonitorString(IDS_LONG_TIME)));
        monitor.Send(kTrayIcon, 0, NIN_BALLOONTIMEOUT);
    }
    const Outcome next = Check();
    EXPECT_TRUE(next.icon);
    EXPECT_EQ(0u, next.anyBalloons);
}

// Nothing is reported while the main window is open or when there is no main program to open; the
// open main window also leaves LastBatteryStatusCheck alone.
TEST_F(MonitorReminder, NothingWhileTheMainWindowIsOpenOrMissing) {
    SetMachineDword(L"SOFTWARE\\Pellor\\PellorBatt", L"BatteryLifeRate", 100);
    ASSERT_EQ(0, machine_.Run(L"set dcap=4096 fcc=1229"));  // life rate 30: the severest warning
    const SYSTEMTIME lastCheck = Date(2020, 1, 1, 9);
    ASSERT_TRUE(SUCCEEDED(SetRegLastBatteryStatusCheckTime(&lastCheck)));

    WNDCLASSW mainClass{};
    mainClass.lpfnWndProc = ::DefWindowProcW;
    mainClass.lpszClassName = L"plMain";
    ::RegisterClassW(&mainClass);
    HWND mainWindow = ::CreateWindowExW(0, L"plMain", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, mainWindow);
    {
        MonitorInstall install;
        MonitorProcess monitor(install);
        ASSERT_TRUE(monitor.WaitReady());
        EXPECT_FALSE(monitor.IconShown());
        EXPECT_EQ(nullptr, FindWarningDialog(monitor.ProcessId()));
        EXPECT_EQ(0u, CountLogLines(L"OpenBalloonCaution", L""));
        SYSTEMTIME stored{};
        ASSERT_TRUE(SUCCEEDED(GetRegLastBatteryStatusCheck(&stored)));
        EXPECT_EQ(DateTimeText(lastCheck), DateTimeText(stored));
    }
    ::DestroyWindow(mainWindow);
    {
        MonitorInstall bare(false);
        MonitorProcess monitor(bare);
        ASSERT_TRUE(monitor.WaitReady());
        EXPECT_FALSE(monitor.IconShown());
        EXPECT_EQ(nullptr, FindWarningDialog(monitor.ProcessId()));
    }
    // With the main program there and no window open, the check runs and is stamped.
    MonitorInstall install;
    MonitorProcess monitor(install);
    ASSERT_TRUE(monitor.WaitReady());
    EXPECT_NE(nullptr, WaitWarningDialog(monitor.ProcessId()));
    SYSTEMTIME stored{};
    ASSERT_TRUE(SUCCEEDED(GetRegLastBatteryStatusCheck(&stored)));
    EXPECT_EQ(DateText(Now()), DateText(stored));
}

// Every battery gets a start-of-use date: an invalid word becomes today (charging allowed), an
// unset one (1980) becomes today keeping its disable-charge flag, a set one stays.
TEST_F(MonitorReminder, StartOfUseDateIsWrittenWhenMissing) {
    const DWORD today = DateWord(Now());
    struct Case {
        DWORD before;
        DWORD after;
    };
    const Case cases[] = {
        {0x0000, today},           // month 0: not a date
        {0x0021, today},           // 1980-01-01: not set
        {0x8021, today | 0x8000},  // not set, charging disabled
        {0x406F, 0x406F},          // 2012-03-15
        {0x0C3D, 0x0C3D},          // 1986-01-29
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        ASSERT_EQ(0, machine_.Run(L"set startDate=" + std::to_wstring(c.before)));
        Check();
        EXPECT_EQ(c.after, static_cast<DWORD>(machine_.Number(L"batteries.0.startDate")));
    }
}

// The check points gate the rules: nothing before the first (start date plus RefreshIntervalFirst
// months; a stored first check point is then dropped), the long-time reminder once it passed with
// none stored, nothing before the second (first check point plus RefreshIntervalSecond months).
// Dates are days, so a check point of today has passed and one of tomorrow has not.
TEST_F(MonitorReminder, CheckPointsGateTheRules) {
    const SYSTEMTIME longAgo = Date(2012, 3, 15);  // the default battery's start date
    constexpr int kNone = -1;
    struct Case {
        const wchar_t* name;
        int startMonthsAgo;       // 0: the default start date
        int startDaysLater;       // added to the start date
        int firstCheckMonthsAgo;  // kNone: none stored
        int firstCheckDaysLater;  // added to the first check point
        int intervalFirst;        // RefreshIntervalFirst, kNone: the default (12)
        int intervalSecond;       // RefreshIntervalSecond, kNone: the default (6)
        bool reminds;
        bool firstCheckKept;
    };
    const Case cases[] = {
        {L"first check point not reached", 6, 0, 1, 0, kNone, kNone, false, false},
        {L"first check point tomorrow", 12, 1, kNone, 0, kNone, kNone, false, false},
        {L"first check point today, none stored", 12, 0, kNone, 0, kNone, kNone, true, false},
        {L"first passed, none stored", 0, 0, kNone, 0, kNone, kNone, true, false},
        {L"RefreshIntervalFirst 0: passed on the start day", 0, 0, kNone, 0, 0, kNone, true, false},
        {L"second not reached", 0, 0, 5, 0, kNone, kNone, false, true},
        {L"second check point tomorrow", 0, 0, 6, 1, kNone, kNone, false, true},
        {L"second check point today", 0, 0, 6, 0, kNone, kNone, true, true},
        {L"second passed", 0, 0, 7, 0, kNone, kNone, true, true},
        {L"RefreshIntervalSecond 0: passed on the first check point", 0, 0, 0, 0, kNone, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        ClearSettings();
        SetMachineDword(kRefreshKey, L"Log", 1);
        if (c.intervalFirst != kNone) SetMachineDword(kRefreshKey, L"RefreshIntervalFirst", c.intervalFirst);
        if (c.intervalSecond != kNone) SetMachineDword(kRefreshKey, L"RefreshIntervalSecond", c.intervalSecond);
        SYSTEMTIME start = c.startMonthsAgo == 0 && c.intervalFirst != 0 ? longAgo
                                                                         : AddMonths(Now(), -c.startMonthsAgo);
        start = AddDays(start, c.startDaysLater);
        ASSERT_EQ(0, machine_.Run(L"set startDate=" + std::to_wstring(DateWord(start))));
        wchar_t identity[32]{};
        swprintf(identity, 32, L"ABCD-%04d%02d%02d-1a2b", start.wYear, start.wMonth, start.wDay);
        SetBatteryDate(identity, L"LastRefreshDate", Date(2014, 1, 1));
        if (c.firstCheckMonthsAgo != kNone) {
            SetBatteryDate(identity, L"FirstCheckPointRefreshDate",
                           AddDays(AddMonths(Now(), -c.firstCheckMonthsAgo), c.firstCheckDaysLater));
        }
        const Outcome outcome = Check();
        EXPECT_EQ(c.reminds, outcome.icon);
        EXPECT_EQ(c.reminds ? 1u : 0u, outcome.balloons);
        const std::wstring key = std::wstring(kSettingsKey) + L"BatteryInfo\\" + identity;
        EXPECT_EQ(c.firstCheckKept, MachineValueExists(key.c_str(), L"FirstCheckPointRefreshDate"));
    }
}

// --- The rules at month ends, on fixed dates -------------------------------------------------------------

struct RuleCase {
    SYSTEMTIME now;
    SYSTEMTIME reference;
    Reminder chargeMode;
    Reminder standard;
};

class ReminderRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ReminderRules, MonthArithmeticClampsTheDay) {
    const RuleCase& c = GetParam();
    EXPECT_EQ(c.chargeMode, ChargeModeReminder(c.now, c.reference, 3));
    EXPECT_EQ(c.standard, StandardReminder(c.now, c.reference, 3));
}

INSTANTIATE_TEST_SUITE_P(MonthEnds, ReminderRules,
                         ::testing::Values(
                             // March 31 minus one month is February 28, in a leap year February 29.
                             RuleCase{Date(2023, 3, 31, 12), Date(2023, 2, 28), Reminder::OneMonth, Reminder::None},
                             RuleCase{Date(2023, 3, 31, 12), Date(2023, 3, 1), Reminder::None, Reminder::None},
                             RuleCase{Date(2024, 3, 31, 12), Date(2024, 2, 29), Reminder::OneMonth, Reminder::None},
                             RuleCase{Date(2024, 3, 31, 12), Date(2024, 3, 1), Reminder::None, Reminder::None},
                             // January 15 minus two months is November 15 of the year before.
                             RuleCase{Date(2024, 1, 15, 12), Date(2023, 11, 15), Reminder::TwoMonths, Reminder::None},
                             RuleCase{Date(2024, 1, 15, 12), Date(2023, 11, 16), Reminder::OneMonth, Reminder::None},
                             // May 31 minus three months is February 29 (leap year): the standard rule's edge.
                             RuleCase{Date(2024, 5, 31, 12), Date(2024, 2, 29), Reminder::LongTime, Reminder::LongTime},
                             RuleCase{Date(2024, 5, 31, 12), Date(2024, 3, 1), Reminder::TwoMonths, Reminder::None}));

TEST(ChargeModeBalloon, OncePerPeriodAfterTheReferencePlusMonths) {
    const SYSTEMTIME reference = Date(2024, 1, 31);
    EXPECT_TRUE(ChargeModeBalloonDue(reference, 1, nullptr));
    // Reference plus one month is February 29.
    const SYSTEMTIME sameDay = Date(2024, 2, 29);
    const SYSTEMTIME dayAfter = Date(2024, 3, 1);
    const SYSTEMTIME dayBefore = Date(2024, 2, 28, 23);
    EXPECT_TRUE(ChargeModeBalloonDue(reference, 1, &sameDay));
    EXPECT_TRUE(ChargeModeBalloonDue(reference, 1, &dayBefore));
    EXPECT_FALSE(ChargeModeBalloonDue(reference, 1, &dayAfter));
    EXPECT_TRUE(ChargeModeBalloonDue(reference, 2, &dayAfter));
}

}  // namespace
}  // namespace pl::test
