// The reservation against plSim's scheduler: what the two tasks and RefreshResevation hold after
// setting, re-setting and cancelling, the logon type by user and password, the password check, and
// the scheduler operations' argument checks.
#include <windows.h>

#include <gtest/gtest.h>
#include <lmcons.h>

#include "main/tasks/reservation.h"
#include "main/tasks/task_helper.h"
#include "tests/reservation/reservation_fixture.h"

namespace pl::test {
namespace {

using tasks::CancelReservation;
using tasks::QueryReservation;
using tasks::SetReservation;

// An empty result is how these tests see a deleted value.
std::wstring Reserved() { return GetString(HKEY_LOCAL_MACHINE, kRefreshKey, L"RefreshResevation"); }

TEST(Reservation, SetRegistersBothTasksWithEveryPropertyAndThenTheValue) {
    ReservationMachine m;
    // A chosen second of 45 shows that the task starts drop seconds.
    const SYSTEMTIME chosen = Day(1, 10, 30, 45);
    ASSERT_EQ(S_OK, SetReservation(Texts(), chosen, true, kUserPassword));

    wchar_t user[UNLEN + 1];
    DWORD units = ARRAYSIZE(user);
    ASSERT_TRUE(GetUserNameW(user, &units));
    std::wstring bin = SimMachine::BinDir();
    // Stripping a trailing backslash leaves exactly one separator in the expected path and none at
    // the end of workDir.
    if (!bin.empty() && bin.back() == L'\\') bin.pop_back();
    const std::wstring main = m.Task(L"Battery Refresh"), wake = m.Task(L"Battery Refresh Wake-up");
    ASSERT_FALSE(main.empty());
    ASSERT_FALSE(wake.empty());
    EXPECT_EQ(2u, m.TaskCount());
    // rfind at position 0 is a prefix test: the name must begin with "Battery Refresh <user> ".
    EXPECT_EQ(0u, m.machine.Text(main + L".name").rfind(std::wstring(L"Battery Refresh ") + user + L" ", 0));

    SYSTEMTIME mainStart = chosen, wakeStart = chosen;
    mainStart.wSecond = wakeStart.wSecond = 0;
    // 10:30 less 3 minutes gives 10:27.
    wakeStart.wMinute = 27;  // SleepDelay's default, 3 minutes
    struct Expect {
        std::wstring task, start, args;
    };
    for (const Expect& e :
         {Expect{main, Boundary(mainStart), L"/sleep /resv"}, Expect{wake, Boundary(wakeStart), L"/delay"}}) {
        SCOPED_TRACE(Narrow(e.task));
        EXPECT_EQ(kFolder, m.machine.Text(e.task + L".folder"));
        EXPECT_EQ(e.start, m.machine.Text(e.task + L".start"));
        EXPECT_EQ(e.args, m.machine.Text(e.task + L".args"));
        EXPECT_EQ(bin + L"\\plRefresh.exe", m.machine.Text(e.task + L".path"));
        EXPECT_EQ(bin, m.machine.Text(e.task + L".workDir"));
        EXPECT_TRUE(m.machine.Flag(e.task + L".enabled"));
        EXPECT_TRUE(m.machine.Flag(e.task + L".wake"));
        EXPECT_EQ(1, m.machine.Number(e.task + L".logonType"));  // an administrator with the password
        EXPECT_EQ(tasks::AccountUser(), m.machine.Text(e.task + L".user"));
        EXPECT_EQ(L"PellorBatt", m.machine.Text(e.task + L".author"));
        EXPECT_EQ(L"バッテリリフレッシュを指定時間に実行します", m.machine.Text(e.task + L".description"));
    }
    wchar_t value[32];
    // The registry value keeps minutes but no seconds: chosen 10:30:45 is stored as "YYYY/MM/DD
    // 10:30".
    swprintf(value, 32, L"%04d/%02d/%02d 10:30", chosen.wYear, chosen.wMonth, chosen.wDay);
    EXPECT_EQ(value, Reserved());
}

TEST(Reservation, WakeUpStartsSleepDelayMinutesEarlierAcrossMidnightAndYears) {
    struct Case {
        DWORD sleepDelay;
        SYSTEMTIME chosen, wake;
    };
    // For example, tomorrow 00:01 less 3 minutes is today at 23:58.
    SYSTEMTIME tomorrow = Day(1, 0, 1), today = Day(0, 23, 58);
    SYSTEMTIME newYear{}, newYearsEve{};
    // A zero-initialized newYear is 1 January at 00:00 of the year after tomorrow's, and 3 minutes
    // earlier is 31 December 23:57 of tomorrow's year.
    newYear.wYear = static_cast<WORD>(tomorrow.wYear + 1);
    newYear.wMonth = newYear.wDay = 1;
    newYearsEve.wYear = tomorrow.wYear;
    newYearsEve.wMonth = 12;
    newYearsEve.wDay = 31;
    newYearsEve.wHour = 23;
    newYearsEve.wMinute = 57;
    SYSTEMTIME later = Day(2, 10, 30);
    const Case cases[] = {
        {0, later, later},          // both tasks at the same time
        {3, tomorrow, today},       // 00:01 less 3 minutes is the day before
        {3, newYear, newYearsEve},  // and the year before
        {90, Day(2, 1, 0), Day(1, 23, 30)},
    };
    // One machine serves every case, so each SetReservation re-sets the same pair of tasks.
    ReservationMachine m;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sleepDelay);
        // SleepDelay is written before each SetReservation, since the wake-up start is derived
        // from it when reserving.
        ASSERT_TRUE(SetDword(HKEY_LOCAL_MACHINE, kRefreshKey, L"SleepDelay", c.sleepDelay));
        ASSERT_EQ(S_OK, SetReservation(Texts(), c.chosen, false, kUserPassword));
        EXPECT_EQ(Boundary(c.chosen), m.machine.Text(m.Task(L"Battery Refresh") + L".start"));
        EXPECT_EQ(Boundary(c.wake), m.machine.Text(m.Task(L"Battery Refresh Wake-up") + L".start"));
    }
}

TEST(Reservation, ReservingAgainUpdatesTheSameTasksAndDropsSleep) {
    ReservationMachine m;
    ASSERT_EQ(S_OK, SetReservation(Texts(), Day(1, 10, 30), true, kUserPassword));
    const SYSTEMTIME again = Day(2, 8, 15);
    // The count stays 2, so the tasks are updated, not added, and the args become " /resv" with a
    // leading space.
    ASSERT_EQ(S_OK, SetReservation(Texts(), again, false, kUserPassword));
    EXPECT_EQ(2u, m.TaskCount());
    EXPECT_EQ(L" /resv", m.machine.Text(m.Task(L"Battery Refresh") + L".args"));
    EXPECT_EQ(Boundary(again), m.machine.Text(m.Task(L"Battery Refresh") + L".start"));

    SYSTEMTIME start{};
    // sleep starts true, so reading false proves QueryReservation wrote it.
    bool sleep = true;
    ASSERT_TRUE(QueryReservation(Texts(), &start, &sleep));
    EXPECT_EQ(Boundary(again), Boundary(start));
    EXPECT_FALSE(sleep);
    ASSERT_EQ(S_OK, SetReservation(Texts(), again, true, kUserPassword));
    ASSERT_TRUE(QueryReservation(Texts(), &start, &sleep));
    EXPECT_TRUE(sleep);
}

TEST(Reservation, CancelDisablesBothTasksKeepsThemAndDeletesTheValue) {
    ReservationMachine m;
    ASSERT_EQ(S_OK, SetReservation(Texts(), Day(1, 10, 30), true, kUserPassword));
    ASSERT_FALSE(Reserved().empty());
    // Cancel keeps both tasks but disables them, and the registry value goes.
    EXPECT_EQ(S_OK, CancelReservation(Texts()));
    EXPECT_EQ(2u, m.TaskCount());
    for (const wchar_t* label : {L"Battery Refresh", L"Battery Refresh Wake-up"}) {
        SCOPED_TRACE(Narrow(label));
        const std::wstring task = m.Task(label);
        EXPECT_FALSE(m.machine.Flag(task + L".enabled"));
        EXPECT_EQ(3, m.machine.Number(task + L".logonType"));  // registered again without an account
        EXPECT_EQ(L"", m.machine.Text(task + L".user"));
    }
    EXPECT_TRUE(Reserved().empty());
    SYSTEMTIME start{};
    bool sleep = false;
    EXPECT_FALSE(QueryReservation(Texts(), &start, &sleep));

    // A reservation made again enables the same tasks.
    ASSERT_EQ(S_OK, SetReservation(Texts(), Day(1, 11, 0), false, kUserPassword));
    EXPECT_EQ(2u, m.TaskCount());
    EXPECT_TRUE(m.machine.Flag(m.Task(L"Battery Refresh Wake-up") + L".enabled"));
}

TEST(Reservation, CancelWithoutTasksFailsButStillDeletesTheValue) {
    ReservationMachine m;
    // The value is written directly, with no tasks behind it, so Cancel has nothing to disable.
    ASSERT_TRUE(SetString(HKEY_LOCAL_MACHINE, kRefreshKey, L"RefreshResevation", L"2030/01/02 03:04"));
    EXPECT_TRUE(FAILED(CancelReservation(Texts())));
    EXPECT_TRUE(Reserved().empty());
}

TEST(Reservation, OnlyAFutureEnabledMainTaskIsAReservation) {
    ReservationMachine m;
    SYSTEMTIME start{};
    bool sleep = false;
    EXPECT_FALSE(QueryReservation(Texts(), &start, &sleep));  // no task at all
    // A past time is still registered successfully, but Query does not count it as a reservation.
    ASSERT_EQ(S_OK, SetReservation(Texts(), Day(-1, 10, 30), true, kUserPassword));
    EXPECT_FALSE(QueryReservation(Texts(), &start, &sleep));  // in the past
    const SYSTEMTIME future = Day(1, 10, 30);
    ASSERT_EQ(S_OK, SetReservation(Texts(), future, true, kUserPassword));
    ASSERT_TRUE(QueryReservation(Texts(), &start, &sleep));
    EXPECT_EQ(Boundary(future), Boundary(start));
    EXPECT_TRUE(sleep);
}

TEST(Reservation, LogonTypeFollowsGroupAndPassword) {
    struct Case {
        const wchar_t* groups;
        const wchar_t* password;
        HRESULT result;
        int logonType;  // 0: nothing registered
    };
    // An administrator with the right password gets type 1, and an empty password or a
    // non-administrator gets 3. A wrong password fails with ERROR_LOGON_FAILURE and leaves nothing
    // behind.
    const Case cases[] = {
        {L"Users Administrators", kUserPassword, S_OK, 1},
        {L"Users Administrators", L"", S_OK, 3},  // runs only while the user is logged on
        {L"Users", L"anything", S_OK, 3},
        {L"Users Administrators", L"wrong", HRESULT_FROM_WIN32(ERROR_LOGON_FAILURE), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.groups) + " / " + Narrow(c.password));
        ReservationMachine m;
        // Sets the simulated user's groups before reserving, on a fresh machine each case.
        ASSERT_EQ(0, m.machine.Run(std::wstring(L"groups set ") + c.groups));
        EXPECT_EQ(c.result, SetReservation(Texts(), Day(1, 10, 30), false, c.password));
        if (c.logonType == 0) {
            EXPECT_EQ(0u, m.TaskCount());
            EXPECT_TRUE(Reserved().empty());  // written only after both tasks
        } else {
            EXPECT_EQ(c.logonType, m.machine.Number(m.Task(L"Battery Refresh") + L".logonType"));
            EXPECT_EQ(c.logonType, m.machine.Number(m.Task(L"Battery Refresh Wake-up") + L".logonType"));
        }
    }
}

TEST(Reservation, PasswordCheckAcceptsExactlyTheUsersPassword) {
    ReservationMachine m;
    struct Case {
        const wchar_t* typed;
        bool correct;
    };
    // The check is case-sensitive and does not trim: "S3cret" and a trailing space are both
    // refused.
    const Case cases[] = {{kUserPassword, true}, {L"S3cret", false}, {L"s3cret ", false}, {L"", false}};
    for (const Case& c : cases) EXPECT_EQ(c.correct, tasks::CheckLogonPassword(c.typed)) << Narrow(c.typed);
    ASSERT_EQ(0, m.machine.Run(L"password"));  // a user without a password
    // Once the password is removed, the former password no longer matches either.
    EXPECT_FALSE(tasks::CheckLogonPassword(kUserPassword));
    EXPECT_FALSE(tasks::CheckLogonPassword(L""));
}

TEST(Reservation, TypedPasswordNeverReachesTheLog) {
    ReservationMachine m;
    StartRefreshLog();
    ASSERT_EQ(0, m.machine.Run(L"groups set Users Administrators"));
    // A wrong password must fail, so the log holds a failed registration in which the typed text
    // could leak.
    EXPECT_FALSE(SUCCEEDED(SetReservation(Texts(), Day(1, 10, 30), true, L"Wr0ngSecretWord")));
    EXPECT_EQ(S_OK, SetReservation(Texts(), Day(1, 10, 30), true, kUserPassword));
    EXPECT_FALSE(tasks::CheckLogonPassword(L"Wr0ngSecretWord"));
    const std::wstring log = ReadRefreshLog();
    EXPECT_NE(std::wstring::npos, log.find(L"TASKHLPER_Add"));  // the failed registration is logged
    EXPECT_EQ(std::wstring::npos, log.find(L"Wr0ngSecretWord"));
    EXPECT_EQ(std::wstring::npos, log.find(kUserPassword));
    // The simulator's status is checked as well, not just the log.
    EXPECT_EQ(std::wstring::npos, m.machine.Status().find(kUserPassword));
}

TEST(TaskHelper, AddRefusesEachMissingArgumentWithItsName) {
    ReservationMachine m;
    StartRefreshLog();
    const SYSTEMTIME start = Day(1, 10, 30);
    const wchar_t* text = L"x";
    const wchar_t* names[] = {L"lpstrTaskName",  L"lpstrTaskFolder", L"lpstrAuthor", L"lpstrDescription",
                              L"lpSysTimeStart", L"lpstrArgument",   L"lpstrUserid", L"lpstrPasswd"};
    // Each pass nulls exactly one of the eight arguments named in names; index 4 is the SYSTEMTIME
    // pointer, so it is passed separately.
    for (int missing = 0; missing < 8; ++missing) {
        auto arg = [&](int i) { return i == missing ? nullptr : text; };
        HRESULT hr = tasks::TASKHLPER_Add(L"C:\\p\\plRefresh.exe", arg(0), arg(1), arg(2), arg(3),
                                          missing == 4 ? nullptr : &start, arg(5), arg(6), arg(7));
        EXPECT_EQ(E_POINTER, hr) << Narrow(names[missing]);
        EXPECT_NE(std::wstring::npos, ReadRefreshLog().find(std::wstring(names[missing]) + L" is NULL."))
            << Narrow(names[missing]);
    }
    // No pass registered anything.
    EXPECT_EQ(0u, m.TaskCount());
}

TEST(TaskHelper, StartBoundaryIsLocalTimeWithoutZoneAndParsesBack) {
    SYSTEMTIME t{};
    t.wYear = 2027;
    t.wMonth = 1;
    t.wDay = 2;
    t.wHour = 3;
    t.wMinute = 4;
    t.wSecond = 5;
    EXPECT_EQ(L"2027-01-02T03:04:05", tasks::FormatStartBoundary(t));
    struct Case {
        const wchar_t* text;
        bool ok;
        WORD year, month, day, hour, minute, second;
    };
    // 2028 is a leap year but 2027 is not, so only the first 29 February parses. A missing "T" and
    // an empty string are refused.
    const Case cases[] = {
        {L"2027-01-02T03:04:05", true, 2027, 1, 2, 3, 4, 5},
        {L"2028-02-29T23:59:00+09:00", true, 2028, 2, 29, 23, 59, 0},  // a zone written by others is ignored
        {L"2027-02-29T10:00:00", false, 0, 0, 0, 0, 0, 0},             // no such day
        {L"2027-01-02 03:04:05", false, 0, 0, 0, 0, 0, 0},
        {L"", false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SYSTEMTIME parsed{};
        ASSERT_EQ(c.ok, tasks::ParseStartBoundary(c.text, &parsed)) << Narrow(c.text);
        // A refused text leaves nothing to compare.
        if (!c.ok) continue;
        EXPECT_EQ(c.year, parsed.wYear);
        EXPECT_EQ(c.month, parsed.wMonth);
        EXPECT_EQ(c.day, parsed.wDay);
        EXPECT_EQ(c.hour, parsed.wHour);
        EXPECT_EQ(c.minute, parsed.wMinute);
        EXPECT_EQ(c.second, parsed.wSecond);
    }
}

}  // namespace
}  // namespace pl::test
