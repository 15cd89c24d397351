// plRefresh against broken peers and hostile settings: a monitor that never answers, progress
// windows that never read, and tunables that would keep a phase waiting for good.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <memory>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "base/owners.h"
#include "ipc/messages.h"
#include "tests/refresh/engine_harness.h"
#include "tests/support/sim_machine.h"

namespace pl::test {
namespace {

// A monitor that takes every connection on pipe 3 and then neither reads nor answers.
class HungMonitor {
public:
    HungMonitor() : thread_([this] { Run(); }) {}
    ~HungMonitor() {
        stop_ = true;
        HANDLE poke = ::CreateFileW(kPipeToSchName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
        if (poke != INVALID_HANDLE_VALUE) ::CloseHandle(poke);
        thread_.join();
    }
    HungMonitor(const HungMonitor&) = delete;
    HungMonitor& operator=(const HungMonitor&) = delete;
    [[nodiscard]] size_t Connections() const { return connections_.load(); }

private:
    void Run() {
        while (!stop_) {
            HANDLE instance = ::CreateNamedPipeW(kPipeToSchName, PIPE_ACCESS_DUPLEX, 0, PIPE_UNLIMITED_INSTANCES, 1024,
                                                 1024, 3000, nullptr);
            if (instance == INVALID_HANDLE_VALUE) return;
            ::ConnectNamedPipe(instance, nullptr);
            held_.emplace_back(instance);
            ++connections_;
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<size_t> connections_{0};
    std::vector<unique_hfile> held_;
    std::thread thread_;
};

class HardeningTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearSettings();
        DeleteLogs();
        SetFastTunables();
    }
    void TearDown() override { ClearSettings(); }

    static void ExpectMachineBack(SimMachine& machine, double chargeMode) {
        EXPECT_EQ(kBalancedPlan, Lower(machine.Text(L"activePlan")));
        EXPECT_FALSE(MachineValueExists(kRefreshKey, L"UserPowerPlan"));
        EXPECT_FALSE(machine.Flag(L"keepAwake"));
        EXPECT_EQ(chargeMode, machine.Number(L"batteries.0.chargeMode"));
        EXPECT_EQ(3, static_cast<int>(machine.Number(L"batteries.0.psts")) & 3);
    }
};

// A hung monitor on pipe 3 and progress windows that never read pipe 1, during a whole refresh:
// the engine asks the monitor at start and at completion and pushes every step, yet completes
// in about the time of a refresh without them, and puts the machine back.
TEST_F(HardeningTest, HungMonitorAndStuckWindowsDoNotHoldTheRefresh) {
    HungMonitor monitor;
    // A short discharge (every percent the battery moves is an event and a push), and a second
    // charge long enough for the engine to see it.
    SimMachine machine(L"set chargeMode=80 percent=96 rate=20 floor=60");
    MainWindowListener main;
    const ULONGLONG start = ::GetTickCount64();
    EngineProcess engine(L"");  // asks the monitor for the main window at start
    ASSERT_TRUE(main.Connect());
    std::vector<std::unique_ptr<CPipe>> stuck(10);
    for (auto& client : stuck) {
        client = std::make_unique<CPipe>();
        ASSERT_TRUE(WaitUntil([&] { return client->OpenClient(kPipeToDlgName, FILE_FLAG_OVERLAPPED); }, 5000, 50));
    }

    DWORD code = STILL_ACTIVE;
    // Unbounded, the first question to the monitor alone would never return; each stuck window
    // used to cost 3 s of the window thread.
    ASSERT_TRUE(engine.WaitExit(90000, &code)) << "the engine hangs";
    EXPECT_EQ(0u, code);
    const ULONGLONG took = ::GetTickCount64() - start;
    EXPECT_GE(monitor.Connections(), 2u) << "the monitor was asked at start and at completion";
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3, 4, 5}), main.States());
    EXPECT_TRUE(Contains(ProgressLog(), L"COMPLETED!"));
    DWORD last = 99;
    EXPECT_TRUE(ReadUserDword(L"SOFTWARE\\Pellor\\PellorBatt\\", L"LastRefreshStatus", &last));
    EXPECT_EQ(0u, last) << "a monitor that does not answer counts as none: the engine records the result";
    ExpectMachineBack(machine, 80);
    RecordProperty("refresh_ms", static_cast<int>(took));
    for (auto& client : stuck) client->Close();
}

// Settings that would keep a phase waiting for ever are bounded, and the bound is logged; a
// StateCheckRetry of 0 still samples the charging flag once, so the first charge ends.
TEST_F(HardeningTest, HostileTunablesAreBoundedAndLogged) {
    struct Case {
        const char* name;
        std::vector<std::pair<const wchar_t*, DWORD>> tunables;
        int phase;                             // reached despite them
        std::vector<std::wstring> refreshLog;  // lines that show the bound
        bool bounded;                          // some value was bounded
    };
    const Case cases[] = {
        {"first charge and cool-down time",
         {{L"StateCheckRetry", 0},
          {L"BatteryChargeComplete", 0xFFFFFFFF},
          {L"BatteryChargeCompleteMax", 0xFFFFFFFF},
          {L"RefreshCoolDownTime", 0xFFFFFFFF}},
         2,
         {L"BatteryChargeCompleteMax=4294967295 bounded to 100", L"RefreshCoolDownTime=4294967295 bounded to 1440",
          L"経過時間=0 / １次冷却時間=1440"},
         true},
        {"cool-down limit",
         {{L"RefreshCoolDownLimit", 0xFFFFFFFF}, {L"RefreshCoolDownTemp", 0}},
         3,
         {L"RefreshCoolDownLimit=4294967295 bounded to 1440", L"/ 経過時間=0 / 最大時間=1440"},
         true},
        {"largest meaningful values pass unchanged",
         {{L"BatteryChargeComplete", 100}, {L"BatteryChargeCompleteMax", 100}, {L"RefreshCoolDownTime", 1440}},
         2,
         {L"経過時間=0 / １次冷却時間=1440"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearSettings();
        DeleteLogs();
        SetFastTunables();
        for (const auto& [name, value] : c.tunables) SetMachineDword(kRefreshKey, name, value);
        SimMachine machine(L"set percent=100 rate=100 floor=90");
        MainWindowListener main;
        EngineProcess engine(L"/nomain");
        ASSERT_TRUE(main.Connect());
        EXPECT_TRUE(main.WaitFor(WM_USER_REFSTATE, c.phase, 30000));
        // The phase is pushed before its handler runs and logs.
        for (const std::wstring& line : c.refreshLog) {
            EXPECT_TRUE(WaitRefreshLogLines({line})) << testing::PrintToString(line);
        }
        EXPECT_EQ(c.bounded, Contains(RefreshLog(), L"bounded to"));

        EXPECT_EQ(0u, RunEngine(L"/end"));
        EXPECT_TRUE(engine.WaitExit(20000));
        ExpectMachineBack(machine, 0);
    }
}

}  // namespace
}  // namespace pl::test
