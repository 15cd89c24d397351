// plSched after an interrupted refresh, with the real engine against plSim: the start-up recovery
// of the user's power plan (and legacy scheme) and of the battery, nothing restored while an engine
// runs, and the hand-off of a running or finished refresh to the main window.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "common/settings.h"
#include "ipc/client_exchanges.h"
#include "ipc/messages.h"
#include "tests/monitor/monitor_harness.h"
#include "tests/refresh/engine_harness.h"
#include "tests/support/process_start.h"
#include "tests/support/sim_machine.h"

namespace pl::test {
namespace {

constexpr wchar_t kHighPerformance[] = L"{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}";
// {8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C}
constexpr GUID kHighPerformanceGuid = {0x8C5E7FDA, 0xE8BF, 0x4A96, {0x9A, 0x85, 0xA6, 0xE2, 0x3A, 0x8C, 0x63, 0x5C}};
constexpr wchar_t kUserKey[] = L"SOFTWARE\\Pellor\\PellorBatt";

// A peer on pipe 2 that answers like an engine of another user (pipe_peer from the pipe tests).
class OtherUsersEngine {
public:
    explicit OtherUsersEngine(const std::wstring& recordFile) {
        const std::wstring peer = SimMachine::BinDir() + L"\\pipe_peer.exe";
        std::wstring commandLine = L"\"" + peer + L"\" serve-ref " + kPipeToRefName + L" \"" + recordFile +
                                   L"\" 1 10 0 OTHERPC\\someone";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (pl::test::CreateProcessRetried(peer.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                           nullptr, &startup, &info)) {
            ::CloseHandle(info.hThread);
            process_.reset(info.hProcess);
        }
    }
    ~OtherUsersEngine() {
        SendEndRequest(kPipeToRefName);
        if (process_ && ::WaitForSingleObject(process_.get(), 5000) != WAIT_OBJECT_0)
            ::TerminateProcess(process_.get(), 1);
    }
    bool WaitServing() {
        return WaitUntil([] { return QueryPipeUser(kPipeToRefName) == kPipeUserOther; }, 10000, 50);
    }

private:
    unique_handle process_;
};

class MonitorRecovery : public ::testing::Test {
protected:
    void SetUp() override {
        ClearSettings();
        DeleteLogs();
        SetFastTunables();
        // No reminder is due.
        SetBatteryDate(kDefaultBatteryId, L"FirstCheckPointRefreshDate", Now());
    }
    void TearDown() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\plSched.exe");
        ClearSettings();
    }

    // Starts a refresh and kills the engine during its first charge, as a crash would.
    static void KillEngineInTheFirstCharge() {
        MainWindowListener main;
        EngineProcess engine(L"/nomain");
        ASSERT_TRUE(main.Connect());
        ASSERT_TRUE(main.WaitFor(WM_USER_REFPROGRESS, MainWindowListener::kAny, 30000));
        ASSERT_TRUE(::TerminateProcess(engine.Handle(), 9));
        ASSERT_TRUE(engine.WaitExit(10000));
    }
};

// After a crash the next monitor start puts the user's plan back, deletes UserPowerPlan and the
// refresh plan, and puts the battery back (refresh bits, the user's 80 %), whether the engine died
// charging or discharging (a discharge left running would drain the battery on AC).
TEST_F(MonitorRecovery, StartAfterAKilledEngineRestoresPlanAndBattery) {
    struct Case {
        const wchar_t* name;
        const wchar_t* config;
        const wchar_t* killLine;  // kill once this progress-log line is there; nullptr: first progress push
    };
    const Case cases[] = {
        {L"first charge", L"set percent=90 rate=2 chargeMode=80", nullptr},
        {L"discharge", L"set percent=100 rate=2 chargeMode=80", L"INFORMATION Start refreshing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        SetUp();
        SimMachine machine(c.config);
        if (c.killLine == nullptr) {
            KillEngineInTheFirstCharge();
        } else {
            MainWindowListener main;
            EngineProcess engine(L"/nomain");
            ASSERT_TRUE(main.Connect());
            ASSERT_TRUE(WaitUntil(
                [&] {
                    const std::vector<std::wstring> log = ProgressLog();
                    return std::any_of(log.begin(), log.end(), [&](const std::wstring& line) {
                        return line.find(c.killLine) != std::wstring::npos;
                    });
                },
                30000, 50));
            ASSERT_TRUE(::TerminateProcess(engine.Handle(), 9));
            ASSERT_TRUE(engine.WaitExit(10000));
        }
        ASSERT_TRUE(MachineValueExists(kRefreshKey, L"UserPowerPlan"));
        ASSERT_EQ(kRefreshPlan, Lower(machine.Text(L"activePlan")));
        ASSERT_EQ(0, machine.Number(L"batteries.0.chargeMode"));

        MonitorInstall install;
        MonitorProcess monitor(install);
        ASSERT_TRUE(monitor.WaitReady());
        EXPECT_EQ(kBalancedPlan, Lower(machine.Text(L"activePlan")));
        EXPECT_FALSE(MachineValueExists(kRefreshKey, L"UserPowerPlan"));
        EXPECT_FALSE(HasPlan(machine, kRefreshPlan));
        EXPECT_EQ(80, machine.Number(L"batteries.0.chargeMode"));
        EXPECT_EQ(3, static_cast<int>(machine.Number(L"batteries.0.psts")) & 3);
        EXPECT_FALSE(MachineValueExists(kRefreshKey, L"RefreshBattery"));
        EXPECT_TRUE(ErrorLog().empty());
        EXPECT_TRUE(install.Launches().empty()) << "no result to show";
    }
}

// A UserPowerPlan that is not exactly 16 bytes is no plan: ignored and left in place.
TEST_F(MonitorRecovery, ShortUserPowerPlanIsLeftAlone) {
    SimMachine machine;
    BYTE fifteen[15] = {0xDA, 0x7F, 0x5E, 0x8C};
    SetMachineBinary(kRefreshKey, L"UserPowerPlan", fifteen, sizeof(fifteen));
    MonitorInstall install;
    MonitorProcess monitor(install);
    ASSERT_TRUE(monitor.WaitReady());
    EXPECT_TRUE(MachineValueExists(kRefreshKey, L"UserPowerPlan"));
    EXPECT_EQ(kBalancedPlan, Lower(machine.Text(L"activePlan")));
    EXPECT_TRUE(ErrorLog().empty());
}

// The same spoilt value while a killed engine left the refresh plan active: the user's plan cannot
// come back, so the balanced plan takes the refresh plan's place and the refresh plan goes.
TEST_F(MonitorRecovery, SpoiltUserPowerPlanOnTheRefreshPlanFallsBackToBalanced) {
    SimMachine machine(L"set percent=90 rate=2 chargeMode=80");
    ASSERT_EQ(0, machine.Run(std::wstring(L"plan activate ") + kHighPerformance));
    KillEngineInTheFirstCharge();
    ASSERT_EQ(kRefreshPlan, Lower(machine.Text(L"activePlan")));
    BYTE fifteen[15] = {0xDA, 0x7F, 0x5E, 0x8C};
    SetMachineBinary(kRefreshKey, L"UserPowerPlan", fifteen, sizeof(fifteen));

    MonitorInstall install;
    MonitorProcess monitor(install);
    ASSERT_TRUE(monitor.WaitReady());
    EXPECT_EQ(kBalancedPlan, Lower(machine.Text(L"activePlan")));
    EXPECT_FALSE(HasPlan(machine, kRefreshPlan));
    EXPECT_FALSE(MachineValueExists(kRefreshKey, L"UserPowerPlan"));
    EXPECT_EQ(80, machine.Number(L"batteries.0.chargeMode"));
}

// An engine of this user still runs: nothing is restored, and the main window is opened to follow
// it ("/icon", with "/sleep" when the engine was started with it).
TEST_F(MonitorRecovery, RunningEngineIsFollowedNotRestored) {
    struct Case {
        const wchar_t* engineArguments;
        const wchar_t* mainArguments;
    };
    for (const Case& c : {Case{L"/nomain", L" /icon"}, Case{L"/nomain /sleep", L"/sleep /icon"}}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.engineArguments)));
        ClearSettings();
        SetFastTunables();
        SimMachine machine(L"set percent=50 rate=0.2 chargeMode=80");
        MainWindowListener main;
        EngineProcess engine(c.engineArguments);
        ASSERT_TRUE(main.Connect());
        ASSERT_TRUE(main.WaitFor(WM_USER_REFPROGRESS, MainWindowListener::kAny, 30000));

        MonitorInstall install;
        MonitorProcess monitor(install);
        ASSERT_TRUE(monitor.WaitReady());
        ASSERT_TRUE(install.WaitLaunches(1));
        EXPECT_EQ(c.mainArguments, install.Launches().front());
        EXPECT_EQ(kRefreshPlan, Lower(machine.Text(L"activePlan")));
        EXPECT_TRUE(MachineValueExists(kRefreshKey, L"UserPowerPlan"));
        EXPECT_EQ(0, machine.Number(L"batteries.0.chargeMode")) << "the engine's released mode stays";
        EXPECT_TRUE(engine.Running());

        // The user's cancel from the main window: the engine's own finishing work puts all back.
        EXPECT_TRUE(SendAbortRequest());
        EXPECT_TRUE(engine.WaitExit(20000));
        EXPECT_TRUE(WaitUntil([&] { return Lower(machine.Text(L"activePlan")) == kBalancedPlan; }));
        EXPECT_EQ(0u, CountLogLines(L"RecoverNow", L""));
    }
}

// An engine of another user: nothing of the machine is restored, and this user's own finished
// refresh is still shown with "/comp".
TEST_F(MonitorRecovery, AnotherUsersEngineBlocksRecoveryButNotTheResult) {
    SimMachine machine;
    SetMachineBinary(kRefreshKey, L"UserPowerPlan", &kHighPerformanceGuid, sizeof(kHighPerformanceGuid));
    SetUserDword(kUserKey, L"LastRefreshStatus", 0);
    MonitorInstall install;
    OtherUsersEngine other(install.Dir() + L"\\peer.txt");
    ASSERT_TRUE(other.WaitServing());

    MonitorProcess monitor(install);
    ASSERT_TRUE(monitor.WaitReady());
    EXPECT_TRUE(MachineValueExists(kRefreshKey, L"UserPowerPlan"));
    EXPECT_NE(kHighPerformance, Lower(machine.Text(L"activePlan")));
    ASSERT_TRUE(install.WaitLaunches(1));
    EXPECT_EQ(L" /comp", install.Launches().front());
}

// With no engine, the parked plan is what comes back (not whatever is the default).
TEST_F(MonitorRecovery, ParkedPlanIsTheOneRestored) {
    SimMachine machine;
    SetMachineBinary(kRefreshKey, L"UserPowerPlan", &kHighPerformanceGuid, sizeof(kHighPerformanceGuid));
    MonitorInstall install;
    MonitorProcess monitor(install);
    ASSERT_TRUE(monitor.WaitReady());
    EXPECT_EQ(kHighPerformance, Lower(machine.Text(L"activePlan")));
    EXPECT_FALSE(MachineValueExists(kRefreshKey, L"UserPowerPlan"));
}

// The legacy path (the system reports version 5.1): the user's scheme comes back and the refresh
// scheme goes, unless the installation is limited.
TEST_F(MonitorRecovery, LegacySchemeIsRestoredUnlessLimited) {
    struct Case {
        DWORD limited;
        bool restores;
    };
    for (const Case& c : {Case{0, true}, Case{1, false}}) {
        SCOPED_TRACE(c.limited);
        ClearSettings();
        SetBatteryDate(kDefaultBatteryId, L"FirstCheckPointRefreshDate", Now());
        SimMachine machine;
        SetUserString(L"Software\\Wine\\AppDefaults\\plSched.exe", L"Version", L"winxp");
        SetMachineDword(L"SOFTWARE\\Pellor\\PellorBatt", L"Limited", c.limited);
        ASSERT_EQ(0, machine.Run(L"scheme activate 5"));
        SetUserDword(kRefreshKey, L"UserPowerSetting", 1);
        SetUserDword(kRefreshKey, L"RefreshPowerSetting", 5);

        MonitorInstall install;
        MonitorProcess monitor(install);
        ASSERT_TRUE(monitor.WaitReady());
        EXPECT_EQ(c.restores ? 1 : 5, machine.Number(L"activeScheme"));
        EXPECT_EQ(!c.restores, UserValueExists(kRefreshKey, L"UserPowerSetting"));
        EXPECT_TRUE(UserValueExists(kRefreshKey, L"RefreshPowerSetting"));
        const std::wstring status = machine.Status();
        bool schemeFive = false;
        for (size_t i = 0; i < JsonCount(status, L"schemes").value_or(0); ++i) {
            schemeFive |= JsonNumber(status, L"schemes." + std::to_wstring(i) + L".index").value_or(-1) == 5;
        }
        EXPECT_EQ(!c.restores, schemeFive);
        EXPECT_TRUE(ErrorLog().empty());
        // Not the power-plan path: UserPowerPlan is no business of the legacy monitor.
        EXPECT_EQ(kBalancedPlan, Lower(machine.Text(L"activePlan")));
    }
}

}  // namespace
}  // namespace pl::test
