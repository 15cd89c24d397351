// plRefresh during a refresh against peers that misbehave, each a process of its own: a monitor
// that holds pipe 3 and never answers, progress windows that hold pipe 1 and never read. The
// refresh must end on time, however it ends, and put the machine back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "common/settings.h"
#include "base/owners.h"
#include "ipc/client_exchanges.h"
#include "ipc/messages.h"
#include "ipc/pipe.h"
#include "refresh/engine.h"
#include "tests/refresh/engine_harness.h"
#include "tests/support/program.h"
#include "tests/support/sim_machine.h"

namespace pl::test {
namespace {

// One fault_peer process, in place once it has signalled its event; killed with the test.
class FaultPeer {
public:
    explicit FaultPeer(const std::wstring& arguments)
        : name_(L"Local\\pellorbatt_fault_peer_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                std::to_wstring(++serial_)),
          event_(::CreateEventW(nullptr, TRUE, FALSE, name_.c_str())),
          program_(L"fault_peer.exe", arguments + L" " + name_) {}

    // True once the peer is in place (its pipe served, or its clients connected).
    bool WaitReady(DWORD timeoutMs) {
        if (!event_ || !program_.Started()) return false;
        const HANDLE waits[2] = {event_.get(), program_.Handle()};
        return ::WaitForMultipleObjects(2, waits, FALSE, timeoutMs) == WAIT_OBJECT_0;
    }
    [[nodiscard]] bool Running() const { return program_.Running(); }

private:
    static inline int serial_ = 0;
    std::wstring name_;
    unique_handle event_;
    Program program_;
};

class RefreshFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearSettings();
        DeleteLogs();
        SetFastTunables();
    }
    void TearDown() override { ClearSettings(); }
};

// A silent monitor and progress windows that never read, through a whole refresh and through an
// abort: every question to the monitor gives up after about a second and counts as no monitor, so
// the finishing work (or the abort's error push) follows at once, where it used to wait for the
// monitor's answer for good; and the machine is put back.
TEST_F(RefreshFaultsTest, SilentMonitorAndStuckWindowsDoNotHoldTheEnd) {
    struct Case {
        const char* name;
        const wchar_t* arguments;  // of plRefresh
        LONG coolDownTime;         // minutes, -1: the fast default 0
        const wchar_t* trigger;    // plSim command once the first cool-down is pushed, or nullptr
    };
    const Case cases[] = {
        {"completed refresh", L"/nomain", -1, nullptr},
        {"adapter removed in the first cool-down", L"/nomain", 600, L"ac off"},
    };
    // A question to the monitor costs a second at most; the rest of the finishing is quick.
    constexpr ULONGLONG kEndLimitMs = 6000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearSettings();
        DeleteLogs();
        SetFastTunables();
        if (c.coolDownTime >= 0) SetMachineDword(kRefreshKey, L"RefreshCoolDownTime", c.coolDownTime);
        SimMachine machine(L"set chargeMode=80 percent=90 rate=20 floor=4.9999");
        FaultPeer monitor(L"silent-monitor");
        ASSERT_TRUE(monitor.WaitReady(10000)) << "the silent monitor serves pipe 3";
        const ULONGLONG start = ::GetTickCount64();
        EngineProcess engine(c.arguments);
        MainWindowListener main;
        ASSERT_TRUE(main.Connect());
        FaultPeer stuck(L"stuck-window 4");
        ASSERT_TRUE(stuck.WaitReady(30000)) << "the stuck windows are connected to pipe 1";

        ULONGLONG endStart = 0;
        if (c.trigger != nullptr) {
            ASSERT_TRUE(main.WaitFor(WM_USER_REFSTATE, kModeCoolDown1, 60000));
            endStart = ::GetTickCount64();
            ASSERT_EQ(0, machine.Run(c.trigger));
            ASSERT_TRUE(main.WaitFor(WM_USER_REFERROR, 5, kEndLimitMs)) << "the abort waits for the monitor";
            EXPECT_LT(::GetTickCount64() - endStart, kEndLimitMs);
            EXPECT_TRUE(SendErrorAcknowledgement(5));
        } else {
            ASSERT_TRUE(WaitUntil([] { return Contains(ProgressLog(), L"Start finalizing."); }, 90000, 50));
            endStart = ::GetTickCount64();
        }
        DWORD code = STILL_ACTIVE;
        ASSERT_TRUE(engine.WaitExit(c.trigger != nullptr ? 20000 : kEndLimitMs * 3, &code)) << "the engine hangs";
        const ULONGLONG ended = ::GetTickCount64() - endStart;
        EXPECT_EQ(0u, code);
        if (c.trigger == nullptr) {
            EXPECT_LT(ended, kEndLimitMs) << "the finishing waited for the monitor";
            EXPECT_EQ((std::vector<uint64_t>{kModeRefreshing, kModeCoolDown1, kModeCoolDown2, kModeCharging2,
                                             kModeCompleted}),
                      main.States());
            EXPECT_TRUE(Contains(ProgressLog(), L"COMPLETED!"));
            DWORD last = 99;
            EXPECT_TRUE(ReadUserDword(L"SOFTWARE\\Pellor\\PellorBatt\\", L"LastRefreshStatus", &last));
            EXPECT_EQ(0u, last) << "a monitor that does not answer counts as none: the engine records the result";
            RecordProperty("finishing_ms", static_cast<int>(ended));
        }
        // So many pushes that the stuck windows' pipes were full: they did stand in the way.
        const size_t pushes = main.Count(WM_USER_REFSTATE) + main.Count(WM_USER_REFPROGRESS);
        EXPECT_GT(pushes * kPipeRecordSize, kPipeBufferSize);
        RecordProperty(std::string(c.name) + " pushes", static_cast<int>(pushes));
        RecordProperty(std::string(c.name) + " total_ms", static_cast<int>(::GetTickCount64() - start));
        EXPECT_TRUE(monitor.Running()) << "the monitor stayed silent to the end";
        ExpectMachineBack(machine, 80);
    }
}

}  // namespace
}  // namespace pl::test
