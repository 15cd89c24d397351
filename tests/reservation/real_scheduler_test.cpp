// Both real scheduler forms against Wine's own schedulers, which lack part of what a reservation
// needs: the COM calls run in their order up to the first one Wine does not have, and that failure
// is reported and logged, not hidden (nor the password).
#include <windows.h>

#include <gtest/gtest.h>

#include "main/tasks/task_helper.h"
#include "main/tasks/task_scheduler_xp.h"
#include "tests/helpers/scratch.h"

namespace pl::test {
namespace {

TEST(RealScheduler, RegistrationRunsAsFarAsWinesSchedulerGoes) {
    ASSERT_EQ(0u, GetEnvironmentVariableW(L"PELLORBATT_MACHINE", nullptr, 0)) << "needs the real back end";
    StartRefreshLog();
    SYSTEMTIME start{};
    GetLocalTime(&start);
    start.wYear = static_cast<WORD>(start.wYear + 1);
    const HRESULT hr = tasks::TASKHLPER_Add(L"C:\\PellorBatt\\plRefresh.exe", L"Battery Refresh test",
                                            L"Pellor\\pellorBatt", L"author", L"description", &start, L" /resv", L"",
                                            L"");
    const std::wstring log = ReadRefreshLog();
    EXPECT_EQ(E_NOTIMPL, hr) << std::hex << hr;
    EXPECT_NE(std::wstring::npos,
              log.find(L"principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN) failed. hr: 80004001."))
        << testing::PrintToString(log);
    for (const wchar_t* step :
         {L"Connect(", L"GetFolder(", L"CreateFolder(", L"NewTask(", L"put_Description(", L"put_Author("})
        EXPECT_EQ(std::wstring::npos, log.find(step)) << "failed at " << testing::PrintToString(std::wstring(step));
    EXPECT_NE(std::wstring::npos, log.find(L"Fail to register Battery Refresh test. hr: 80004001."));
    // Nothing is found where nothing was registered.
    SYSTEMTIME read{};
    EXPECT_TRUE(FAILED(tasks::TASKHLPER_GetStartDay(L"Battery Refresh test", L"Pellor\\pellorBatt", &read)));
    EXPECT_TRUE(FAILED(tasks::TASKHLPER_Cancel(L"Battery Refresh test", L"Pellor\\pellorBatt")));
}

// The Windows XP form against Wine's Task Scheduler 1.0, which has the service, work items and
// triggers but no idle settings: every call before the idle deadline works, that one is reported.
TEST(RealScheduler, XpWorkItemIsMadeAsFarAsWinesSchedulerGoes) {
    ASSERT_EQ(0u, GetEnvironmentVariableW(L"PELLORBATT_MACHINE", nullptr, 0)) << "needs the real back end";
    StartRefreshLog();
    constexpr wchar_t kName[] = L"Battery Refresh xp-test";
    SYSTEMTIME start{};
    GetLocalTime(&start);
    start.wYear = static_cast<WORD>(start.wYear + 1);
    tasks::CTaskSchedulerXP xp;
    EXPECT_EQ(E_NOTIMPL, xp.TASKHLPER_Add(L"C:\\PellorBatt\\plRefresh.exe", kName, L"author", L"description", &start,
                                          L"/sleep /resv", L"user", L"secret"));
    const std::wstring log = ReadRefreshLog();
    EXPECT_NE(std::wstring::npos, log.find(L"task->SetIdleWait(idle, kIdleDeadlineMinutes) failed. hr: 80004001."))
        << testing::PrintToString(log);
    for (const wchar_t* step :
         {L"CheckService", L"Scheduler()", L"SetNewTask", L"SetComment", L"SetCreator", L"SetApplicationName",
          L"SetWorkingDirectory", L"SetParameters", L"Trriger", L"SetTrigger", L"GetIdleWait"})
        EXPECT_EQ(std::wstring::npos, log.find(step)) << "failed at " << testing::PrintToString(std::wstring(step));
    // Nothing was saved, so there is nothing to read or cancel.
    SYSTEMTIME read{};
    EXPECT_TRUE(FAILED(xp.TASKHLPER_GetStartDay(kName, &read)));
    EXPECT_TRUE(FAILED(xp.TASKHLPER_Cancel(kName)));
    EXPECT_EQ(std::wstring::npos, ReadRefreshLog().find(L"secret"));
}

}  // namespace
}  // namespace pl::test
