// plSched's window as the engine and the shell reach it: one monitor per session, the hand-off of
// WM_USER_RUNMAINDLG, the tray callbacks and menu (the shell's part played by the test, since Wine
// never sends its callbacks), "TaskbarCreated" and resume.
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
#include "tests/support/ui_driver.h"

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
        {0, L""}, {1, L"/sleep"}, {2, L" /icon"}, {3, L"/sleep /icon"}, {4, L" /comp"}, {7, L"/sleep /icon /comp"},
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

// The same request with the real main program: its window opens, started by the monitor.
TEST_F(MonitorWindow, RunMainDialogOpensTheRealMainWindow) {
    MonitorInstall install{MonitorInstall::RealMain{}};
    MonitorProcess monitor(install);
    ASSERT_TRUE(monitor.WaitReady());
    ASSERT_TRUE(SendRunMainDlg(0));
    HWND main = ui::WaitFor(L"plMain", 20000);
    ASSERT_NE(nullptr, main);
    DWORD mainProcess = 0;
    ::GetWindowThreadProcessId(main, &mainProcess);
    EXPECT_NE(monitor.ProcessId(), mainProcess);
    ::PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(ui::WaitGone(L"plMain", 20000));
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
        {kTrayIcon, NIN_BALLOONTIMEOUT, true, false},      {kTrayIcon, NIN_BALLOONUSERCLICK, true, true},
        {kTrayIcon, WM_LBUTTONDBLCLK, false, true},        {kTrayIcon, WM_MOUSEMOVE, false, false},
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
    ASSERT_TRUE(
        WaitUntil([&] { return (menu = ::FindWindowW(L"#32768", nullptr)) != nullptr && ::IsWindowVisible(menu); }));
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

// The window has no menu, but its about box is there for command 104.
TEST_F(MonitorWindow, AboutBoxOpensAndCloses) {
    MonitorProcess monitor(install_);
    ASSERT_TRUE(monitor.WaitReady());
    ::PostMessageW(monitor.Window(), WM_COMMAND, IDM_ABOUT, 0);
    HWND about = ui::WaitFor(L"#32770,caption=バージョン情報,pid=" + std::to_wstring(monitor.ProcessId()), 10000);
    ASSERT_NE(nullptr, about);
    bool version = false;
    for (const ui::Control& control : ui::Controls(about)) version |= control.text == L"plSched Version 1.0";
    EXPECT_TRUE(version);
    ASSERT_TRUE(ui::Click(about, IDOK));
    EXPECT_TRUE(ui::WaitGone(about, 5000));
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

}  // namespace
}  // namespace pl::test
