// The Task Scheduler 2.0 form against Wine's own scheduler, which connects, has folders and new
// definitions, but lacks the principal's logon type (and time triggers, and counting a folder's
// tasks): the reservation's COM calls run in their order up to the first missing one, and that
// failure is reported and logged, not hidden.
#include <windows.h>

#include <gtest/gtest.h>

#include "main/tasks/task_helper.h"
#include "tests/helpers/scratch.h"

namespace pl::test {
namespace {

TEST(RealScheduler, RegistrationRunsAsFarAsWinesSchedulerGoes) {
    ASSERT_EQ(0u, GetEnvironmentVariableW(L"PELLORBATT_MACHINE", nullptr, 0)) << "needs the real back end";
    StartRefreshLog();
    SYSTEMTIME start{};
    GetLocalTime(&start);
    start.wYear = static_cast<WORD>(start.wYear + 1);
    const HRESULT hr = tasks::TASKHLPER_Add(L"C:\\PellorBatt\\plRefresh.exe", L"Battery Refresh test", L"Pellor\\pellorBatt",
                                            L"author", L"description", &start, L" /resv", L"", L"");
    const std::wstring log = ReadRefreshLog();
    EXPECT_EQ(E_NOTIMPL, hr) << std::hex << hr;
    EXPECT_NE(std::wstring::npos, log.find(L"principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN) failed. hr: 80004001."))
        << testing::PrintToString(log);
    for (const wchar_t* step : {L"Connect(", L"GetFolder(", L"CreateFolder(", L"NewTask(", L"put_Description(", L"put_Author("})
        EXPECT_EQ(std::wstring::npos, log.find(step)) << "failed at " << testing::PrintToString(std::wstring(step));
    EXPECT_NE(std::wstring::npos, log.find(L"Fail to register Battery Refresh test. hr: 80004001."));
    // Nothing is found where nothing was registered.
    SYSTEMTIME read{};
    EXPECT_TRUE(FAILED(tasks::TASKHLPER_GetStartDay(L"Battery Refresh test", L"Pellor\\pellorBatt", &read)));
    EXPECT_TRUE(FAILED(tasks::TASKHLPER_Cancel(L"Battery Refresh test", L"Pellor\\pellorBatt")));
}

}  // namespace
}  // namespace pl::test
