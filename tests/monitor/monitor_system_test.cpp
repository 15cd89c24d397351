// plSched's window as the installer, the session manager and its own timer reach it: the
// charge-mode reset, console switches (played by plSim), shutdown blocking and the routine check.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <wtsapi32.h>

#include <string>

#include "common/settings.h"
#include "ipc/client_exchanges.h"
#include "ipc/messages.h"
#include "platform/platform.h"
#include "resources/monitor/resource.h"
#include "tests/monitor/monitor_harness.h"
#include "tests/refresh/engine_harness.h"
#include "tests/support/process_start.h"
#include "tests/support/sim_machine.h"
#include "tests/support/ui_driver.h"

namespace pl::test {
namespace {

class MonitorSystem : public ::testing::Test {
protected:
    void SetUp() override {
        ClearSettings();
        DeleteLogs();
        SetMachineDword(kRefreshKey, L"Log", 1);
        ASSERT_TRUE(machine_.Running());
        ASSERT_EQ(0, machine_.Run(L"set rate=0"));
        Quiet();
    }

    // No reminder is due: the battery's first check point is today.
    static void Quiet() { SetBatteryDate(kDefaultBatteryId, L"FirstCheckPointRefreshDate", Now()); }

    // The long-time reminder is due: no first check point recorded.
    static void Overdue() {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kSettingsKey) + L"BatteryInfo").c_str());
    }

    SimMachine machine_;
    MonitorInstall install_;
};

// The installer's message: every battery that has charge modes goes back to full charge.
TEST_F(MonitorSystem, ResetChargeModeResetsEveryBattery) {
    ASSERT_EQ(0, machine_.Run(L"battery insert 1"));
    ASSERT_EQ(0, machine_.Run(L"set 0 chargeMode=80"));
    ASSERT_EQ(0, machine_.Run(L"set 1 chargeMode=50"));
    MonitorProcess monitor(install_);
    ASSERT_TRUE(monitor.WaitReady());
    monitor.Send(kResetChargeMode);
    EXPECT_EQ(0, machine_.Number(L"batteries.0.chargeMode"));
    EXPECT_EQ(0, machine_.Number(L"batteries.1.chargeMode"));
    EXPECT_TRUE(ErrorLog().empty());
}

TEST_F(MonitorSystem, ResetChargeModeFailureIsLogged) {
    ASSERT_EQ(0, machine_.Run(L"set chargeMode=80"));
    MonitorProcess monitor(install_);
    ASSERT_TRUE(monitor.WaitReady());
    ASSERT_EQ(0, machine_.Run(L"fail SETMODE"));
    monitor.Send(kResetChargeMode);
    EXPECT_EQ(80, machine_.Number(L"batteries.0.chargeMode"));
    const std::vector<std::wstring> errors = ErrorLog();
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::wstring::npos, errors[0].find(L"使用開始日の初期化に失敗しました。(0x80004005)"));
}

// A console switch played by plSim: the pipe-3 server closes on disconnect, and a reconnect opens
// it again and hands a finished refresh to the main window.
TEST_F(MonitorSystem, ConsoleDisconnectClosesPipeThreeAndReconnectHandsOff) {
    MonitorProcess monitor(install_);
    ASSERT_TRUE(monitor.WaitReady());
    ASSERT_EQ(0, machine_.Run(L"session disconnect"));
    EXPECT_EQ(L"disconnected", machine_.Text(L"session"));
    EXPECT_TRUE(WaitUntil([] { return QueryPipeUser(kPipeToSchName) == kPipeUserUnreachable; }));

    SetUserDword(L"SOFTWARE\\Pellor\\PellorBatt", L"LastRefreshStatus", 5);
    ASSERT_EQ(0, machine_.Run(L"session connect"));
    EXPECT_EQ(L"connected", machine_.Text(L"session"));
    EXPECT_TRUE(WaitUntil([] { return QueryPipeUser(kPipeToSchName) == kPipeUserSame; }));
    ASSERT_TRUE(install_.WaitLaunches(1));
    EXPECT_EQ(L" /comp", install_.Launches().front());
    // The main window removes the status once shown; the monitor only reads it.
    DWORD status = 0;
    EXPECT_TRUE(ReadUserDword(L"SOFTWARE\\Pellor\\PellorBatt", L"LastRefreshStatus", &status));
}

// The active console session comes through the seam too: this process's session while attached.
TEST_F(MonitorSystem, ActiveConsoleSessionFollowsTheSwitch) {
    DWORD own = 0;
    ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &own));
    EXPECT_EQ(own, platform::WTSGetActiveConsoleSessionId());
    ASSERT_EQ(0, machine_.Run(L"session disconnect"));
    EXPECT_EQ(0xFFFFFFFFu, platform::WTSGetActiveConsoleSessionId());
    ASSERT_EQ(0, machine_.Run(L"session disconnect"));  // no change, no event
    ASSERT_EQ(0, machine_.Run(L"session connect"));
    EXPECT_EQ(own, platform::WTSGetActiveConsoleSessionId());
}

// Shutdown is held up only while an engine refreshes for another user (played by a pipe-2 peer
// that answers with another user's name).
TEST_F(MonitorSystem, ShutdownIsBlockedOnlyForAnotherUsersRefresh) {
    MonitorProcess monitor(install_);
    ASSERT_TRUE(monitor.WaitReady());
    EXPECT_EQ(TRUE, monitor.Send(WM_QUERYENDSESSION, 0, 0)) << "no engine";

    const std::wstring peer = SimMachine::BinDir() + L"\\pipe_peer.exe";
    const std::wstring record = install_.Dir() + L"\\peer.txt";
    std::wstring commandLine = L"\"" + peer + L"\" serve-ref " + kPipeToRefName + L" \"" + record +
                               L"\" 1 10 0 OTHERPC\\someone";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(pl::test::CreateProcessRetried(peer.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                               nullptr, &startup, &info));
    unique_handle process(info.hProcess);
    unique_handle thread(info.hThread);
    ASSERT_TRUE(WaitUntil([] { return QueryPipeUser(kPipeToRefName) == kPipeUserOther; }, 10000, 50));

    EXPECT_EQ(FALSE, monitor.Send(WM_QUERYENDSESSION, 0, 0)) << "shutdown";
    EXPECT_EQ(TRUE, monitor.Send(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF)) << "logoff";

    SendEndRequest(kPipeToRefName);
    if (::WaitForSingleObject(process.get(), 5000) != WAIT_OBJECT_0) ::TerminateProcess(process.get(), 1);
}

// Timer 1 runs the check once RoutineCheckIntervalDays have passed since LastBatteryStatusCheck.
// A main window is open, so the check itself leaves LastBatteryStatusCheck alone and only the
// timer stamps it.
TEST_F(MonitorSystem, RoutineCheckRunsWhenItsDaysHavePassed) {
    struct Case {
        int days;             // RoutineCheckIntervalDays, -1: not set
        int hoursSinceCheck;  // LastBatteryStatusCheck, -1: not set
        bool runs;
    };
    const Case cases[] = {
        {0, 1, true},   {1, 23, false}, {1, 25, true}, {-1, 23, false},
        {-1, 25, true}, {3, 71, false}, {3, 73, true}, {1, -1, true},
    };
    WNDCLASSW mainClass{};
    mainClass.lpfnWndProc = ::DefWindowProcW;
    mainClass.lpszClassName = L"plMain";
    ::RegisterClassW(&mainClass);
    HWND mainWindow = ::CreateWindowExW(0, L"plMain", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, mainWindow);
    SetUserDword(L"SOFTWARE\\Pellor\\PellorBatt", L"RoutineCheckInterval", 100);

    for (const Case& c : cases) {
        SCOPED_TRACE("days " + std::to_string(c.days) + ", hours " + std::to_string(c.hoursSinceCheck));
        DeleteLogs();
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kSettingsKey, L"RoutineCheckIntervalDays");
        if (c.days >= 0) SetUserDword(L"SOFTWARE\\Pellor\\PellorBatt", L"RoutineCheckIntervalDays", c.days);
        const SYSTEMTIME last = AddMinutes(Now(), -60 * c.hoursSinceCheck);
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kSettingsKey, L"LastBatteryStatusCheck");
        if (c.hoursSinceCheck >= 0) {
            ASSERT_TRUE(SUCCEEDED(SetRegLastBatteryStatusCheckTime(&last)));
        }

        MonitorInstall install;
        MonitorProcess monitor(install);
        ASSERT_TRUE(monitor.WaitReady());
        ASSERT_TRUE(WaitLogLine(L"WndProc", L"Routine check", 10000));
        SYSTEMTIME stored{};
        if (c.runs) {
            EXPECT_TRUE(WaitLogLine(L"WndProc", L"Routine check: run"));
            EXPECT_TRUE(WaitUntil([&] {
                return SUCCEEDED(GetRegLastBatteryStatusCheck(&stored)) && DateTimeText(stored) == DateTimeText(Now());
            }));
        } else {
            EXPECT_EQ(0u, CountLogLines(L"WndProc", L"Routine check: run"));
            ASSERT_TRUE(SUCCEEDED(GetRegLastBatteryStatusCheck(&stored)));
            EXPECT_EQ(DateTimeText(last), DateTimeText(stored));
        }
    }
    ::DestroyWindow(mainWindow);
}

}  // namespace
}  // namespace pl::test
