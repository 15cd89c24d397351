// A running plSched and a real engine against plSim: an engine killed in each phase is recovered at
// once (the user's plan, the refresh plan gone, the battery out of refresh mode with the user's
// charge mode), while a refresh that ends normally is left to the engine and handed to the main
// window.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>

#include "common/settings.h"
#include "ipc/messages.h"
#include "resources/monitor/resource.h"
#include "tests/monitor/monitor_harness.h"
#include "tests/refresh/engine_harness.h"
#include "tests/support/sim_machine.h"

namespace pl::test {
namespace {

class MonitorWatch : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { ClearSettings(); }
    static void Reset() {
        ClearSettings();
        DeleteLogs();
        SetFastTunables();
        SetBatteryDate(kDefaultBatteryId, L"FirstCheckPointRefreshDate", Now());
    }
};

TEST_F(MonitorWatch, EngineKilledInAnyPhaseIsRecoveredAtOnce) {
    struct Case {
        const wchar_t* name;
        const wchar_t* config;
        LONG coolDownTime;        // minutes, -1: the fast default 0
        LONG coolDownLimit;       // minutes, -1: the fast default 0
        int killPhase;            // kill once this phase is pushed (-1: first progress push)
        const wchar_t* killLine;  // or once this progress-log line is there
        double userMode;          // the charge mode the user had
    };
    const Case cases[] = {
        {L"first charge", L"set percent=90 rate=2 chargeMode=80", -1, -1, -1, nullptr, 80},
        {L"discharge", L"set percent=100 rate=2 chargeMode=80", -1, -1, -1, L"INFORMATION Start refreshing.", 80},
        {L"first cool-down", L"set percent=100 rate=50 floor=4.9999 chargeMode=50", 1, -1, 2, nullptr, 50},
        {L"second cool-down", L"set percent=100 rate=50 floor=4.9999 chargeMode=80", 0, 1, 3, nullptr, 80},
        {L"second charge", L"set percent=100 rate=10 floor=4.9999 chargeMode=80", -1, -1, 4, nullptr, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        Reset();
        SetCaseCoolDowns(c.coolDownTime, c.coolDownLimit);
        SimMachine machine(c.config);
        MonitorInstall install;
        MonitorProcess monitor(install);
        ASSERT_TRUE(monitor.WaitReady());
        {
            MainWindowListener main;
            EngineProcess engine(L"/nomain");
            ASSERT_TRUE(main.Connect());
            if (c.killLine != nullptr) {
                ASSERT_TRUE(WaitUntil([&] { return Contains(ProgressLog(), c.killLine); }, 30000, 50));
            } else if (c.killPhase >= 0) {
                ASSERT_TRUE(main.WaitFor(WM_USER_REFSTATE, c.killPhase, 30000));
            } else {
                ASSERT_TRUE(main.WaitFor(WM_USER_REFPROGRESS, MainWindowListener::kAny, 30000));
            }
            // While the engine lives, the monitor leaves everything to it.
            EXPECT_EQ(kRefreshPlan, Lower(machine.Text(L"activePlan")));
            EXPECT_TRUE(MachineValueExists(kRefreshKey, L"UserPowerPlan"));
            EXPECT_EQ(0u, CountLogLines(L"RecoverNow", L""));
            ASSERT_TRUE(::TerminateProcess(engine.Handle(), 9));
            ASSERT_TRUE(engine.WaitExit(10000));
        }
        EXPECT_TRUE(WaitLogLine(L"RecoverNow", L"", 10000));
        EXPECT_TRUE(WaitUntil([&] { return Lower(machine.Text(L"activePlan")) == kBalancedPlan; }, 10000, 100));
        EXPECT_TRUE(WaitUntil([&] { return !MachineValueExists(kRefreshKey, L"UserPowerPlan"); }, 10000, 100));
        EXPECT_TRUE(WaitUntil([&] { return !MachineValueExists(kRefreshKey, L"RefreshBattery"); }, 10000, 100));
        EXPECT_EQ(3, static_cast<int>(machine.Number(L"batteries.0.psts")) & 3);
        EXPECT_EQ(c.userMode, machine.Number(L"batteries.0.chargeMode"));
        EXPECT_TRUE(ErrorLog().empty());
        EXPECT_TRUE(monitor.Running());
    }
}

// Any visible dialog of the process (the About box has no fixed title to look for).
HWND FindDialogOf(DWORD processId) {
    struct Search {
        DWORD processId;
        HWND found;
    } search{processId, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            wchar_t className[16]{};
            ::GetClassNameW(window, className, 16);
            if (owner != s->processId || std::wstring(className) != L"#32770" || !::IsWindowVisible(window))
                return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The About box runs a modal loop of its own, which never waits on the monitor's key watch: a
// refresh that starts and dies behind it must still be watched and recovered at once, not when the
// user closes the box.
TEST_F(MonitorWatch, EngineKilledBehindTheAboutBoxIsRecoveredAtOnce) {
    SimMachine machine(L"set percent=90 rate=2 chargeMode=80");
    MonitorInstall install;
    MonitorProcess monitor(install);
    ASSERT_TRUE(monitor.WaitReady());
    HWND window = ::FindWindowW(L"plSched", nullptr);
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(::PostMessageW(window, WM_COMMAND, IDM_ABOUT, 0));
    HWND about = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (about = FindDialogOf(monitor.ProcessId())) != nullptr; }, 10000, 50));
    {
        MainWindowListener main;
        EngineProcess engine(L"/nomain");
        ASSERT_TRUE(main.Connect());
        ASSERT_TRUE(main.WaitFor(WM_USER_REFPROGRESS, MainWindowListener::kAny, 30000));
        ASSERT_TRUE(WaitLogLine(L"WatchEngineProcess", L"", 10000)) << "the refresh went unwatched";
        ASSERT_TRUE(::TerminateProcess(engine.Handle(), 9));
        ASSERT_TRUE(engine.WaitExit(10000));
    }
    EXPECT_TRUE(WaitLogLine(L"RecoverNow", L"", 10000));
    EXPECT_TRUE(WaitUntil([&] { return Lower(machine.Text(L"activePlan")) == kBalancedPlan; }, 10000, 100));
    EXPECT_TRUE(WaitUntil([&] { return !MachineValueExists(kRefreshKey, L"RefreshBattery"); }, 10000, 100));
    EXPECT_EQ(80, machine.Number(L"batteries.0.chargeMode"));
    EXPECT_TRUE(::IsWindow(about)) << "the About box closed meanwhile";
    ::PostMessageW(about, WM_COMMAND, IDOK, 0);
}

// A reserved refresh that completes while the monitor of its user runs: the monitor opens the main
// window to follow it, no LastRefreshStatus is left, and nothing is "recovered" after the engine's
// own finishing work.
TEST_F(MonitorWatch, CompletedRefreshIsHandedOverNotRecovered) {
    SetMachineDword(kRefreshKey, L"RefreshCoolDownTime", 0);
    SimMachine machine(L"set percent=100 rate=50 floor=4.9999 chargeMode=80");
    MonitorInstall install;
    MonitorProcess monitor(install);
    ASSERT_TRUE(monitor.WaitReady());

    MainWindowListener main;
    EngineProcess engine(L"/resv");
    ASSERT_TRUE(install.WaitLaunches(1, 15000));
    EXPECT_EQ(L" /icon", install.Launches().front());
    ASSERT_TRUE(main.Connect());
    DWORD code = STILL_ACTIVE;
    ASSERT_TRUE(engine.WaitExit(90000, &code));
    EXPECT_EQ(0u, code);
    EXPECT_EQ(1u, main.Count(WM_USER_REFSTATE, 5));

    DWORD status = 0;
    EXPECT_FALSE(ReadUserDword(L"SOFTWARE\\Pellor\\PellorBatt", L"LastRefreshStatus", &status));
    EXPECT_TRUE(WaitLogLine(L"OnEngineEnded", L"", 10000));
    EXPECT_EQ(0u, CountLogLines(L"RecoverNow", L""));
    EXPECT_EQ(kBalancedPlan, Lower(machine.Text(L"activePlan")));
    EXPECT_EQ(80, machine.Number(L"batteries.0.chargeMode"));
    EXPECT_EQ(1u, install.Launches().size());
}

}  // namespace
}  // namespace pl::test
