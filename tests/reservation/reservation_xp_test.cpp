// The reservation on a system that reports version 5.1: the Windows XP scheduler's rules on
// plSim (no folder, minutes only, an account required, cancel by the disabled flag).
#include <windows.h>

#include <gtest/gtest.h>

#include "common/system.h"
#include "main/tasks/reservation.h"
#include "main/tasks/task_helper.h"
#include "tests/reservation/reservation_fixture.h"

namespace pl::test {
namespace {

// An empty password is refused before anything is written. The right one registers a task with no
// folder and the logged-on account. Cancelling only clears its enabled flag, so the same work item
// still exists but no reservation is reported.
TEST(ReservationXP, TasksNeedAnAccountHaveNoFolderAndCancelByTheDisabledFlag) {
    ASSERT_TRUE(IsWindowsXP());
    ReservationMachine m;
    // With an empty password the call fails with E_FAIL and leaves no task and no
    // RefreshResevation value behind.
    EXPECT_EQ(E_FAIL, tasks::SetReservation(Texts(), Day(1, 10, 30), true, L""));
    EXPECT_EQ(0u, m.TaskCount());
    EXPECT_TRUE(GetString(HKEY_LOCAL_MACHINE, kRefreshKey, L"RefreshResevation").empty());

    const SYSTEMTIME chosen = Day(1, 10, 30, 40);
    ASSERT_EQ(S_OK, tasks::SetReservation(Texts(), chosen, true, kUserPassword));
    const std::wstring main = m.Task(L"Battery Refresh");
    ASSERT_FALSE(main.empty());
    EXPECT_EQ(L"", m.machine.Text(main + L".folder"));
    // The scheduler keeps minutes only, so the 40 seconds of the chosen time are dropped. For
    // example, 10:30:40 is stored as 10:30:00.
    SYSTEMTIME minute = chosen;
    minute.wSecond = 0;
    EXPECT_EQ(Boundary(minute), m.machine.Text(main + L".start"));
    EXPECT_TRUE(m.machine.Flag(main + L".wake"));
    EXPECT_EQ(tasks::AccountUser(), m.machine.Text(main + L".user"));
    SYSTEMTIME start{};
    bool sleep = false;
    ASSERT_TRUE(tasks::QueryReservation(Texts(), &start, &sleep));
    EXPECT_TRUE(sleep);

    ASSERT_EQ(S_OK, tasks::CancelReservation(Texts()));
    EXPECT_FALSE(m.machine.Flag(main + L".enabled"));
    EXPECT_EQ(tasks::AccountUser(), m.machine.Text(main + L".user"));  // the work item keeps its account
    // With the work item disabled, the query finds no reservation even though the account is still
    // there.
    EXPECT_FALSE(tasks::QueryReservation(Texts(), &start, &sleep));
}

TEST(ReservationXP, APassedOneTimeTriggerHasNoNextRun) {
    ReservationMachine m;
    // A start one day in the past still registers with S_OK, but the trigger is already spent, so
    // asking for its start day fails with E_FAIL.
    ASSERT_EQ(S_OK, tasks::SetReservation(Texts(), Day(-1, 10, 30), false, kUserPassword));
    SYSTEMTIME start{};
    EXPECT_EQ(E_FAIL, tasks::TASKHLPER_GetStartDay(tasks::TaskName(L"Battery Refresh").c_str(), nullptr, &start));
}

}  // namespace
}  // namespace pl::test
