// plSched's window as the engine, the installer, the shell and the session manager reach it: one
// monitor per session, the hand-off of WM_USER_RUNMAINDLG, the tray callbacks (the shell's part
// played by the test, since Wine never sends them), the charge-mode reset, console switches,
// shutdown blocking and the routine-check timer.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <wtsapi32.h>

#include <string>

#include "common/settings.h"
#include "ipc/client_exchanges.h"
#include "ipc/messages.h"
#include "resources/monitor/resource.h"
#include "tests/monitor/monitor_harness.h"
#include "tests/refresh/engine_harness.h"
#include "tests/support/sim_machine.h"

namespace pl::test {
namespace {

class MonitorWindow : public ::testing::Test {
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

TEST_F(MonitorWindow, OneMonitorPerSessionAndEndClosesTheRunningOne) {
    MonitorProcess first(install_);
    ASSERT_TRUE(first.WaitReady());

    MonitorProcess second(install_);
    DWORD code = 1;
    ASSERT_TRUE(second.WaitExit(10000, &code));
    EXPECT_EQ(0u, code);
    EXPECT_TRUE(first.Running());

    MonitorProcess ender(install_, L"/end");
    ASSERT_TRUE(ender.WaitExit(10000, &code));
    EXPECT_EQ(0u, code);
    EXPECT_TRUE(first.WaitExit(10000, &code));
    EXPECT_EQ(0u, code);
}

TEST_F(MonitorWindow, EndWithoutARunningMonitorStartsOne) {
    // "/end" only means something to a running monitor; alone it is an ordinary start.
    MonitorProcess monitor(install_, L"/end");
    ASSERT_TRUE(monitor.WaitReady());
    EXPECT_TRUE(monitor.Running());
}

// WM_USER_RUNMAINDLG over pipe 3, as the engine sends it: plMain with exactly these arguments.
TEST_F(MonitorWindow, RunMainDialogStartsMainWithTheLaunchFlags) {
    struct Case {
        DWORD flags;
        const wchar_t* arguments;
    };
    const Case cases[] = {
        {0, L""},           {1, L"/sleep"},       {2, L" /icon"},
        {3, L"/sleep /icon"}, {4, L" /comp"},     {7, L"/sleep /icon /comp"},
    };
    MonitorProcess monitor(install_);
    ASSERT_TRUE(monitor.WaitReady());
    size_t count = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(SendRunMainDlg(c.flags)) << c.flags;
        ASSERT_TRUE(install_.WaitLaunches(++count)) << c.flags;
        EXPECT_EQ(c.arguments, install_.Launches().back()) << "flags " << c.flags;
    }
}

TEST_F(MonitorWindow, RunMainDialogTakesTheTrayIconAway) {
    Overdue();
    MonitorProcess monitor(install_);
    ASSERT_TRUE(monitor.WaitReady());
    ASSERT_TRUE(monitor.IconShown());
    ASSERT_TRUE(SendRunMainDlg(kLaunchIcon));
    ASSERT_TRUE(install_.WaitLaunches(1));
    EXPECT_TRUE(WaitUntil([&] { return !monitor.IconShown(); }));
}

TEST_F(MonitorWindow, MainProgramMissingIsAnErrorLogEntry) {
    MonitorInstall bare(false);
    MonitorProcess monitor(bare);
    ASSERT_TRUE(monitor.WaitReady());
    ASSERT_TRUE(SendRunMainDlg(kLaunchComp));
    EXPECT_TRUE(WaitUntil([] {
        for (const std::wstring& line : ErrorLog()) {
            if (line.find(L"リフレッシュツールの起動に失敗しました。") != std::wstring::npos) return true;
        }
        return false;
    }));
    EXPECT_TRUE(monitor.Running());
}

// The shell's callbacks of the reminder icon and of the warning icon.
TEST_F(MonitorWindow, TrayCallbacksRecordTheBalloonAndOpenTheMainWindow) {
    struct Case {
        UINT message;
        UINT event;
        bool stampsBalloon;
        bool opensMain;
    };
    const Case cases[] = {
        {kTrayIcon, NIN_BALLOONTIMEOUT, true, false},     {kTrayIcon, NIN_BALLOONUSERCLICK, true, true},
        {kTrayIcon, WM_LBUTTONDBLCLK, false, true},       {kTrayIcon, WM_MOUSEMOVE, false, false},
        {kTrayCaution, NIN_BALLOONUSERCLICK, false, true}, {kTrayCaution, WM_LBUTTONDBLCLK, false, true},
        {kTrayCaution, NIN_BALLOONTIMEOUT, false, false},
    };
    Overdue();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.message) + " / " + std::to_string(c.event));
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kSettingsKey, L"Balloon");
        MonitorInstall install;
        MonitorProcess monitor(install);
        ASSERT_TRUE(monitor.WaitReady());
        ASSERT_TRUE(monitor.IconShown());
        const SYSTEMTIME before = Now();
        monitor.Send(c.message, 0, c.event);

        SYSTEMTIME stamp{};
        const bool stamped = SUCCEEDED(GetRegBalloon(&stamp));
        EXPECT_EQ(c.stampsBalloon, stamped);
        if (stamped) {
            EXPECT_EQ(DateTimeText(before), DateTimeText(stamp));
        }
        if (c.opensMain) {
            ASSERT_TRUE(install.WaitLaunches(1));
            EXPECT_EQ(L"", install.Launches().front());
            EXPECT_FALSE(monitor.IconShown());
        } else {
            EXPECT_TRUE(install.Launches().empty());
            EXPECT_TRUE(monitor.IconShown());
        }
    }
}

TEST_F(MonitorWindow, TrayMenuOpensAtTheIconAndItsItemsAct) {
    Overdue();
    MonitorProcess monitor(install_);
    ASSERT_TRUE(monitor.WaitReady());
    ASSERT_TRUE(monitor.IconShown());

    // A right click shows the popup menu; Esc closes it again.
    ::PostMessageW(monitor.Window(), kTrayIcon, 0, WM_RBUTTONUP);
    HWND menu = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (menu = ::FindWindowW(L"#32768", nullptr)) != nullptr && ::IsWindowVisible(menu); }));
    ::PostMessageW(monitor.Window(), WM_CANCELMODE, 0, 0);
    ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(menu) || !::IsWindow(menu); }));

    // "Exit" (105) only hides the icon: the monitor keeps serving pipe 3.
    monitor.Send(WM_COMMAND, IDM_EXIT, 0);
    EXPECT_FALSE(monitor.IconShown());
    EXPECT_TRUE(monitor.Running());
    EXPECT_EQ(kPipeUserSame, QueryPipeUser(kPipeToSchName));

    // "Open" (117) starts plMain without arguments.
    monitor.Send(WM_COMMAND, IDM_OPEN_MAIN, 0);
    ASSERT_TRUE(install_.WaitLaunches(1));
    EXPECT_EQ(L"", install_.Launches().front());

    // "Help" (118) without a help file does nothing, and harms nothing.
    monitor.Send(WM_COMMAND, IDM_HELP, 0);
    EXPECT_TRUE(monitor.Running());
}

TEST_F(MonitorWindow, TaskbarCreatedReraisesTheDueIcon) {
    Overdue();
    MonitorProcess monitor(install_);
    ASSERT_TRUE(monitor.WaitReady());
    monitor.Send(WM_COMMAND, IDM_EXIT, 0);
    ASSERT_FALSE(monitor.IconShown());
    monitor.Send(::RegisterWindowMessageW(L"TaskbarCreated"));
    EXPECT_TRUE(monitor.IconShown());
}

TEST_F(MonitorWindow, ResumeRunsTheCheckAgain) {
    Overdue();
    MonitorProcess monitor(install_);
    ASSERT_TRUE(monitor.WaitReady());
    monitor.Send(WM_COMMAND, IDM_EXIT, 0);
    ASSERT_FALSE(monitor.IconShown());
    ASSERT_EQ(0, machine_.Run(L"suspend"));
    ASSERT_EQ(0, machine_.Run(L"resume"));
    EXPECT_TRUE(WaitUntil([&] { return monitor.IconShown(); }, 10000));
}

// The installer's message: every battery that has charge modes goes back to full charge.
TEST_F(MonitorWindow, ResetChargeModeResetsEveryBattery) {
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

TEST_F(MonitorWindow, ResetChargeModeFailureIsLogged) {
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
TEST_F(MonitorWindow, ConsoleDisconnectClosesPipeThreeAndReconnectHandsOff) {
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

// Shutdown is held up only while an engine refreshes for another user (played by a pipe-2 peer
// that answers with another user's name).
TEST_F(MonitorWindow, ShutdownIsBlockedOnlyForAnotherUsersRefresh) {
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
    ASSERT_TRUE(::CreateProcessW(peer.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &info));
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
TEST_F(MonitorWindow, RoutineCheckRunsWhenItsDaysHavePassed) {
    struct Case {
        int days;              // RoutineCheckIntervalDays, -1: not set
        int hoursSinceCheck;   // LastBatteryStatusCheck, -1: not set
        bool runs;
    };
    const Case cases[] = {
        {0, 1, true}, {1, 23, false}, {1, 25, true}, {-1, 23, false}, {-1, 25, true}, {3, 71, false}, {3, 73, true},
        {1, -1, true},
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
