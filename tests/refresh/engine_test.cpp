// plRefresh under Wine against plSim: whole refreshes, every way out, and what must be back
// afterwards (the user's plan, no refresh plan, no parked plan, the charge mode, no keep-awake).
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <mutex>

#include "common/settings.h"
#include "ipc/client_exchanges.h"
#include "ipc/endpoints.h"
#include "ipc/messages.h"
#include "resources/refresh/resource.h"
#include "tests/refresh/engine_harness.h"
#include "tests/support/sim_machine.h"

namespace pl::test {
namespace {

constexpr DWORD kNoCheck = static_cast<DWORD>(-1);
// The refresh-log lines of an engine that has handled the battery becoming full on the adapter:
// the power-status change (100 % is 0x64) and the phase runs of it and of the new percentage.
const std::vector<std::wstring> kFullBatteryHandled = {L"BatteryLifePercent = 64", L"PBT_APMPOWERSTATUSCHANGE",
                                                       L"WM_USER_REFPROC", L"WM_USER_REFPROC"};
constexpr wchar_t kUserKey[] = L"SOFTWARE\\Pellor\\PellorBatt\\";

// The index of the legacy scheme with this name, or -1.
double SchemeIndex(SimMachine& machine, const std::wstring& name) {
    const std::wstring status = machine.Status();
    const size_t count = JsonCount(status, L"schemes").value_or(0);
    for (size_t i = 0; i < count; ++i) {
        const std::wstring at = L"schemes." + std::to_wstring(i);
        if (JsonText(status, at + L".name").value_or(L"") == name)
            return JsonNumber(status, at + L".index").value_or(-1);
    }
    return -1;
}

// One way out of a refresh: what sets it off and when, and what it leaves.
struct AbortCase {
    const wchar_t* name;
    const wchar_t* config;    // plSim commands before the start
    LONG coolDownTime;        // minutes, -1: the fast default 0
    LONG coolDownLimit;       // minutes, -1: the fast default 0
    int waitPhase;            // trigger once this phase is pushed (-1: first progress push)
    const wchar_t* waitLine;  // or once this progress-log line is there
    const wchar_t* trigger;   // plSim command, or nullptr
    DWORD status;
    double chargeModeAfter;              // -1: not checked (the battery is gone)
    const wchar_t* aborted;              // progress-log ABORTED text, or nullptr
    const wchar_t* errorEntry;           // error-log text, or nullptr
    const wchar_t* logged = nullptr;     // an engine-log text that must be there
    const wchar_t* notLogged = nullptr;  // and one that must not
};

// Every percent the battery moves is an event the engine handles, so the discharges are short.
// Straight through a steep one to the cool-downs, where only the phase matters; a slower one
// where a fault is set once the discharge has started, and a slow second charge where the
// adapter goes during it.
constexpr wchar_t kToCoolDown[] = L"set percent=100 rate=100 floor=90";
constexpr wchar_t kSlowDischarge[] = L"set percent=100 rate=10 floor=80";

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearSettings();
        DeleteLogs();
        SetFastTunables();
    }
    void TearDown() override { ClearSettings(); }

    static DWORD LastRefreshStatus() {
        DWORD status = kNoCheck;
        ReadUserDword(kUserKey, L"LastRefreshStatus", &status);
        return status;
    }

    static void ExpectAbortPutsEverythingBack(const AbortCase& c);
};

// A reserved run with /sleep and no monitor: completed, recorded, reservation gone, the machine
// put to sleep by the engine (which is no abort), everything back.
TEST_F(EngineTest, CompletesAndPutsEverythingBack) {
    SetMachineString(kRefreshKey, L"RefreshResevation", L"2026/01/02 10:00");
    // Every percent the battery moves is an event the engine handles, so the discharge is short;
    // the second charge lasts a second, so that the engine sees the battery charge.
    SimMachine machine(L"set chargeMode=70 percent=99 rate=20 floor=60\nwake 1");
    MainWindowListener main;
    EngineProcess engine(L"/nomain /resv /sleep");
    ASSERT_TRUE(main.Connect());

    ASSERT_TRUE(main.WaitFor(WM_USER_REFSTATE, 1, 30000));
    // While it runs: our plan, the user's parked, the machine kept awake, the charge mode released.
    EXPECT_EQ(kRefreshPlan, Lower(machine.Text(L"activePlan")));
    EXPECT_TRUE(MachineValueExists(kRefreshKey, L"UserPowerPlan"));
    EXPECT_TRUE(machine.Flag(L"keepAwake"));
    EXPECT_EQ(0, machine.Number(L"batteries.0.chargeMode"));

    DWORD code = STILL_ACTIVE;
    ASSERT_TRUE(engine.WaitExit(120000, &code));
    EXPECT_EQ(0u, code);
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3, 4, 5}), main.States());
    EXPECT_EQ(0u, main.Count(WM_USER_REFERROR));

    const std::vector<std::wstring> progress = ProgressLog();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(L"START!", progress.front());
    EXPECT_EQ(L"COMPLETED!", progress.back());
    // The phases in their order, each at least once.
    size_t at = 0;
    for (const wchar_t* phase : {L"CHARGING1  (", L"REFRESHING (", L"COOLDOWN1  (", L"COOLDOWN2  (", L"CHARGING2  ("}) {
        while (at < progress.size() && progress[at].rfind(phase, 0) != 0) ++at;
        EXPECT_LT(at, progress.size()) << "no progress line " << testing::PrintToString(std::wstring(phase));
    }
    // 70 is an 80 % mode: written back as 80.
    EXPECT_TRUE(Contains(progress, L"INFORMATION Changed charge mode. (0050)"));
    EXPECT_TRUE(Contains(RefreshLog(), L"充電モード= 70"));
    EXPECT_TRUE(Contains(RefreshLog(), L"充電モード = 80"));
    EXPECT_FALSE(Contains(RefreshLog(), L"充電モード = 70"));

    const std::wstring batteryKey = std::wstring(kSettingsKey) + L"BatteryInfo\\" + kDefaultBatteryId;
    std::wstring date;
    EXPECT_TRUE(ReadMachineString(batteryKey.c_str(), L"LastRefreshDate", &date));
    EXPECT_EQ(TodayText(), date);
    // Started in 2012: the first check point is long due, and this refresh becomes it.
    EXPECT_TRUE(ReadMachineString(batteryKey.c_str(), L"FirstCheckPointRefreshDate", &date));
    EXPECT_EQ(TodayText(), date);
    EXPECT_FALSE(MachineValueExists(kRefreshKey, L"RefreshResevation"));
    EXPECT_TRUE(Contains(RefreshLog(), L"休止に移行します"));
    EXPECT_FALSE(machine.Flag(L"suspended"));
    EXPECT_EQ(0u, LastRefreshStatus()) << "no monitor runs, so the engine records the result";
    ExpectMachineBack(machine, 80);
}

// Every abort: the error is pushed, recorded (no monitor runs), acknowledged by the main window,
// and the machine is put back.
void EngineTest::ExpectAbortPutsEverythingBack(const AbortCase& c) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
    ClearSettings();
    DeleteLogs();
    SetCaseCoolDowns(c.coolDownTime, c.coolDownLimit);
    SimMachine machine(c.config);
    MainWindowListener main;
    EngineProcess engine(L"/nomain");
    ASSERT_TRUE(main.Connect());

    EXPECT_TRUE(WaitForRefreshPoint(main, c.waitLine, c.waitPhase));
    if (c.trigger != nullptr) {
        EXPECT_EQ(0, machine.Run(c.trigger));
    }

    ASSERT_TRUE(main.WaitFor(WM_USER_REFERROR, c.status, 60000));
    if (c.waitLine != nullptr && std::wstring(c.waitLine).starts_with(L"CHARGING2")) {
        // The adapter comes back while the error waits for its acknowledgement and the battery
        // charges to full: the aborted refresh must not turn into a completed one.
        const size_t logged = RefreshLog().size();
        EXPECT_EQ(0, machine.Run(L"ac on"));
        EXPECT_EQ(0, machine.Run(L"set rate=100"));
        EXPECT_TRUE(WaitUntil([&] { return machine.Number(L"batteries.0.percent") >= 100; }, 10000, 100));
        EXPECT_TRUE(WaitRefreshLogLines(kFullBatteryHandled, logged));
        EXPECT_EQ(0u, main.Count(WM_USER_REFSTATE, 5));
        EXPECT_FALSE(MachineValueExists((std::wstring(kSettingsKey) + L"BatteryInfo\\" + kDefaultBatteryId).c_str(),
                                        L"LastRefreshDate"));
    }
    EXPECT_EQ(c.status, LastRefreshStatus());
    EXPECT_TRUE(engine.Running()) << "the engine waits for the main window's acknowledgement";
    EXPECT_TRUE(SendErrorAcknowledgement(c.status));
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(engine.WaitExit(20000, &code));
    EXPECT_EQ(0u, code);

    if (c.aborted != nullptr) {

        EXPECT_TRUE(Contains(ProgressLog(), std::wstring(L"ABORTED!    ") + c.aborted));
    }
    if (c.errorEntry != nullptr) {
        EXPECT_TRUE(Contains(ErrorLog(), c.errorEntry));
    }
    if (c.logged != nullptr) {
        EXPECT_TRUE(Contains(RefreshLog(), c.logged)) << testing::PrintToString(std::wstring(c.logged));
    }
    if (c.notLogged != nullptr) {
        EXPECT_FALSE(Contains(RefreshLog(), c.notLogged)) << testing::PrintToString(std::wstring(c.notLogged));
    }
    machine.Run(L"fail clear");
    machine.Run(L"powerstatus normal");
    machine.Run(L"ac on");
    machine.Run(L"battery insert");
    ExpectMachineBack(machine, c.chargeModeAfter);
}

// The adapter, the battery and sleep.
TEST_F(EngineTest, AbortsOnMachineEventsAndPutsEverythingBack) {
    const AbortCase cases[] = {
        {L"AC off while charging", L"set percent=50 rate=1", -1, -1, -1, nullptr, L"ac off", 5, 0,
         L"Unplugged the AC adapter.", nullptr},
        {L"AC off while discharging", L"set percent=100 rate=1", -1, -1, 1, nullptr, L"ac off", 5, 0,
         L"Unplugged the AC adapter.", nullptr},
        {L"AC off in the first cool-down", kToCoolDown, 1, -1, 2, nullptr, L"ac off", 5, 0,
         L"Unplugged the AC adapter.", nullptr},
        {L"AC off in the second cool-down", kToCoolDown, 0, 1, 3, nullptr, L"ac off", 5, 0,
         L"Unplugged the AC adapter.", nullptr},
        {L"AC off in the second charge", L"set percent=100 rate=5 floor=88", -1, -1, -1,
         L"CHARGING2  (Progress:97 %, Capacity:89 %)", L"ac off", 5, 0, L"Unplugged the AC adapter.", nullptr},
        {L"battery removed after the charge mode was released", L"set percent=50 rate=1 chargeMode=80", -1, -1, -1,
         nullptr, L"battery remove", 4, -1, L"Unplugged the battery.", nullptr},
        {L"battery removed, charge mode untouched", L"set percent=50 rate=1", -1, -1, -1, nullptr, L"battery remove", 3,
         -1, L"Unplugged the battery.", nullptr},
        {L"sleep in the first cool-down", kToCoolDown, 1, -1, 2, nullptr, L"suspend 1", 6, 0, L"Resumed.", nullptr},
        {L"refresh-required mode kept, then normalised", L"set percent=100 rate=5 floor=94 chargeMode=133", -1, -1, -1,
         L"INFORMATION Changed charge mode. (0000)", L"ac off", 5, 0, L"Unplugged the AC adapter.", nullptr,
         L"充電モード = 0"},
        {L"charge mode unreadable, left alone", L"set percent=50 rate=1\nfail RBCL 1000", -1, -1, -1, nullptr,
         L"ac off", 5, 0, L"Unplugged the AC adapter.", nullptr, L"Does not support ChargeMode.", L"充電モード="},
    };
    for (const AbortCase& c : cases) ExpectAbortPutsEverythingBack(c);
}

// Power status and firmware failures.
TEST_F(EngineTest, AbortsOnFailuresAndPutsEverythingBack) {
    const AbortCase cases[] = {
        {L"battery status unknown", L"set percent=50 rate=1", -1, -1, -1, nullptr, L"powerstatus unknown", 7, 0,
         L"Invalid Battery Status.", nullptr},
        {L"refresh status unreadable", L"set percent=100 rate=1\nfail PSTS 1000", -1, -1, -1, nullptr, nullptr, 7, 0,
         L"An error occured.", L"リフレッシュステータスの取得に失敗しました。(0x80004005)"},
        {L"discharge cannot start", L"set percent=100 rate=1\nfail ADPC 1", -1, -1, -1, nullptr, nullptr, 7, 0,
         L"An error occured.", L"リフレッシュに失敗しました。(0x80004005)"},
        {L"refresh mode cannot end", kSlowDischarge, -1, -1, -1, L"INFORMATION Start refreshing.", L"fail CHGC 1", 7, 0,
         L"An error occured.", L"リフレッシュ解除に失敗しました。(0x1)"},
        {L"charge mode cannot be restored", L"set percent=100 rate=10 floor=80 chargeMode=80", -1, -1, -1,
         L"INFORMATION Start refreshing.", L"fail SETMODE 1", 7, 80, L"An error occured.",
         L"充電モードの正常値の再設定に失敗しました。"},
    };
    for (const AbortCase& c : cases) ExpectAbortPutsEverythingBack(c);
}

// A refresh that cannot start records why (status 3 or 5; nothing without a battery), tells a
// main window already listening with error 1, and touches nothing.
TEST_F(EngineTest, RefusesToStartAndTouchesNothing) {
    struct Case {
        const wchar_t* name;
        const wchar_t* config;
        const wchar_t* arguments;
        DWORD status;  // kNoCheck: none recorded
        const wchar_t* errorEntry;
    };
    const Case cases[] = {
        {L"on battery power", L"ac off", L"/nomain", 5, nullptr},
        {L"/dev naming no battery", L"", L"/nomain /dev \\\\?\\nothing", 3, nullptr},
        {L"no battery", L"battery remove", L"/nomain", kNoCheck, nullptr},
        {L"charge mode cannot be released", L"set chargeMode=80\nfail SETMODE 1", L"/nomain", kNoCheck,
         L"充電モードの設定に失敗しました。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        ClearSettings();
        DeleteLogs();
        SetFastTunables();
        SimMachine machine(c.config);
        MainWindowListener main;
        EngineProcess engine(c.arguments);
        ASSERT_TRUE(main.Connect(10000, false));
        EXPECT_TRUE(main.WaitFor(WM_USER_REFERROR, 1, 10000));
        DWORD code = STILL_ACTIVE;
        EXPECT_TRUE(engine.WaitExit(10000, &code));
        EXPECT_EQ(0u, code);
        EXPECT_EQ(c.status, LastRefreshStatus());
        EXPECT_EQ(0u, main.Count(WM_USER_REFSTATE));
        if (c.errorEntry != nullptr) {
            EXPECT_TRUE(Contains(ErrorLog(), c.errorEntry));
        }
        EXPECT_FALSE(Contains(ProgressLog(), L"START!"));
        machine.Run(L"fail clear");
        machine.Run(L"ac on");
        machine.Run(L"battery insert");
        ExpectMachineBack(machine, std::wstring(c.config).find(L"chargeMode=80") != std::wstring::npos ? 80 : 0);
    }
}

// Sleeping while the battery charges is harmless; /sleep is reported on pipe 2; /end stops the
// engine, which puts everything back.
TEST_F(EngineTest, SleepWhileChargingThenEnd) {
    SimMachine machine(L"set percent=50 rate=1 chargeMode=50");
    MainWindowListener main;
    EngineProcess engine(L"/nomain /sleep");
    ASSERT_TRUE(main.Connect());
    ASSERT_TRUE(main.WaitFor(WM_USER_REFPROGRESS, MainWindowListener::kAny, 20000));

    uint64_t flags = 0;
    EXPECT_TRUE(QuerySleepFlags(&flags));
    EXPECT_EQ(kSleepAfterCompletion, flags);

    const size_t logged = RefreshLog().size();
    EXPECT_EQ(0, machine.Run(L"suspend 1"));
    EXPECT_TRUE(WaitUntil([&] { return !machine.Flag(L"suspended"); }, 10000, 100));
    // The resume handled, and the next battery event after it.
    EXPECT_TRUE(WaitRefreshLogLines({L"S3/S4から復帰しました。", L"WM_POWERBROADCAST"}, logged));
    EXPECT_TRUE(SyncWithEngineWindow());
    EXPECT_EQ(0u, main.Count(WM_USER_REFERROR));
    EXPECT_TRUE(engine.Running());

    EXPECT_EQ(0u, RunEngine(L"/end"));
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(engine.WaitExit(20000, &code));
    EXPECT_EQ(0u, code);
    EXPECT_EQ(kNoCheck, LastRefreshStatus()) << "a cancelled refresh records nothing";
    ExpectMachineBack(machine, 50);
}

// One engine per machine; a delay instance may run beside it.
TEST_F(EngineTest, OneEngineAtATime) {
    SetMachineDword(kRefreshKey, L"SleepDelay", 1);
    SimMachine machine(L"set percent=50 rate=0.5");
    MainWindowListener main;
    EngineProcess engine(L"/nomain");
    ASSERT_TRUE(main.Connect());
    ASSERT_TRUE(main.WaitFor(WM_USER_REFPROGRESS, MainWindowListener::kAny, 20000));

    EXPECT_EQ(0u, RunEngine(L"/nomain", 5000)) << "a second engine leaves at once";
    EXPECT_TRUE(engine.Running());
    EngineProcess delay(L"/delay");
    HWND delayWindow = nullptr;
    EXPECT_TRUE(
        WaitUntil([&] { return (delayWindow = ::FindWindowW(L"RefreshDelayWnd", nullptr)) != nullptr; }, 10000, 50));
    ::PostMessageW(delayWindow, WM_CLOSE, 0, 0);
    EXPECT_TRUE(delay.WaitExit(10000));

    // "/end" is looked for before "/delay".
    EXPECT_EQ(0u, RunEngine(L"/delay /end"));
    EXPECT_TRUE(engine.WaitExit(20000));
    EXPECT_EQ(nullptr, ::FindWindowW(L"RefreshDelayWnd", nullptr));
    ExpectMachineBack(machine, 0);
}

// The delay instance keeps the machine awake until SleepDelay has passed, once per machine.
TEST_F(EngineTest, DelayKeepsTheMachineAwake) {
    SimMachine machine;
    SetMachineDword(kRefreshKey, L"SleepDelay", 1);
    EngineProcess delay(L"/delay");
    EXPECT_TRUE(WaitUntil([&] { return machine.Flag(L"keepAwake"); }, 10000, 50));
    EXPECT_EQ(0u, RunEngine(L"/delay", 5000)) << "a second delay instance leaves at once";
    EXPECT_TRUE(delay.Running());
    HWND window = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return (window = ::FindWindowW(L"RefreshDelayWnd", nullptr)) != nullptr; }, 10000, 50));
    ASSERT_NE(nullptr, window);
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(delay.WaitExit(10000));
    EXPECT_TRUE(WaitUntil([&] { return !machine.Flag(L"keepAwake"); }, 5000, 50))
        << "the request ends with the process";

    // With no delay at all the timer ends it by itself.
    SetMachineDword(kRefreshKey, L"SleepDelay", 0);
    DWORD code = STILL_ACTIVE;
    EngineProcess immediate(L"/delay");
    EXPECT_TRUE(immediate.WaitExit(10000, &code));
    EXPECT_EQ(0u, code);
    EXPECT_TRUE(WaitUntil([&] { return !machine.Flag(L"keepAwake"); }, 5000, 50));
}

// Without the main window's acknowledgement the error timer closes the engine.
TEST_F(EngineTest, UnacknowledgedErrorClosesOnItsTimer) {
    SimMachine machine(L"set percent=50 rate=1");
    MainWindowListener main;
    EngineProcess engine(L"/nomain");
    ASSERT_TRUE(main.Connect());
    ASSERT_TRUE(main.WaitFor(WM_USER_REFPROGRESS, MainWindowListener::kAny, 20000));
    EXPECT_EQ(0, machine.Run(L"ac off"));
    ASSERT_TRUE(main.WaitFor(WM_USER_REFERROR, 5, 20000));
    // The battery runs down on: the engine goes on handling its events and waits for the answer.
    const size_t logged = RefreshLog().size();
    EXPECT_TRUE(WaitRefreshLogLines({L"WM_POWERBROADCAST", L"WM_POWERBROADCAST"}, logged));
    EXPECT_TRUE(engine.Running());

    // The timer's 180 s are not waited for: its expiry is delivered now.
    HWND window = FindEngineWindow();
    ASSERT_NE(nullptr, window);
    ::PostMessageW(window, WM_TIMER, 3, 0);
    EXPECT_TRUE(engine.WaitExit(20000));
    EXPECT_EQ(5u, LastRefreshStatus());
    machine.Run(L"ac on");
    ExpectMachineBack(machine, 0);
}

// Another plan activated during a refresh is reported once, until the main window confirms.
TEST_F(EngineTest, PlanChangeIsReportedOnceUntilConfirmed) {
    // The battery stands still: the plan changes are the engine's only events.
    SimMachine machine(L"set percent=50 rate=0");
    MainWindowListener main;
    EngineProcess engine(L"/nomain");
    ASSERT_TRUE(main.Connect());
    ASSERT_TRUE(main.WaitFor(WM_USER_REFPROGRESS, MainWindowListener::kAny, 20000));
    ASSERT_EQ(kRefreshPlan, Lower(machine.Text(L"activePlan")));

    EXPECT_EQ(0, machine.Run(std::wstring(L"plan activate ") + kBalancedPlan));
    EXPECT_TRUE(main.WaitFor(WM_USER_POWERPLANCHANGED, 0, 10000));
    const size_t logged = RefreshLog().size();
    EXPECT_EQ(0, machine.Run(L"plan activate {a1841308-3541-4fab-bc81-f71556f20b4a}"));
    EXPECT_TRUE(WaitRefreshLogLines({L"WM_POWERBROADCAST wParam=8013"}, logged));
    EXPECT_TRUE(SyncWithEngineWindow());
    EXPECT_EQ(1u, main.Count(WM_USER_POWERPLANCHANGED));

    EXPECT_TRUE(SendPowerPlanConfirmation());
    EXPECT_TRUE(WaitUntil([&] { return Lower(machine.Text(L"activePlan")) == kRefreshPlan; }, 10000, 50));
    EXPECT_EQ(0, machine.Run(std::wstring(L"plan activate ") + kBalancedPlan));
    EXPECT_TRUE(WaitUntil([&] { return main.Count(WM_USER_POWERPLANCHANGED) == 2; }, 10000, 50));

    // The window's own "exit" command ends the refresh like any close; the plan stored at the
    // start (the user's) comes back.
    HWND window = FindEngineWindow();
    ASSERT_NE(nullptr, window);
    ::PostMessageW(window, WM_COMMAND, IDM_EXIT, 0);
    EXPECT_TRUE(engine.WaitExit(20000));
    ExpectMachineBack(machine, 0);
}

// Logoff is refused on the power-plan path; when the session ends anyway everything is put back
// at once, and no phase runs afterwards.
TEST_F(EngineTest, SessionEndPutsEverythingBack) {
    // The first charge waits on a battery that stands still until the session has ended.
    SimMachine machine(L"set percent=97 rate=0");
    MainWindowListener main;
    EngineProcess engine(L"/nomain");
    ASSERT_TRUE(main.Connect());
    ASSERT_TRUE(main.WaitFor(WM_USER_REFPROGRESS, MainWindowListener::kAny, 20000));
    HWND window = FindEngineWindow();
    ASSERT_NE(nullptr, window);

    DWORD_PTR answer = TRUE;
    EXPECT_NE(0, ::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_BLOCK, 10000, &answer));
    EXPECT_EQ(FALSE, static_cast<BOOL>(answer));
    EXPECT_NE(0, ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_BLOCK, 10000, &answer));
    ExpectMachineBack(machine, 0);
    // The battery reaches full meanwhile: the refresh must not start on its own again. The
    // finished engine hears only the power-status change of the full battery.
    const size_t logged = RefreshLog().size();
    EXPECT_EQ(0, machine.Run(L"set rate=20"));
    EXPECT_TRUE(WaitUntil([&] { return machine.Number(L"batteries.0.percent") >= 100; }, 10000, 50));
    EXPECT_TRUE(WaitRefreshLogLines({L"WM_POWERBROADCAST wParam=a"}, logged));
    EXPECT_TRUE(SyncWithEngineWindow());
    EXPECT_EQ(0u, main.Count(WM_USER_REFSTATE));
    ExpectMachineBack(machine, 0);

    EXPECT_EQ(0u, RunEngine(L"/end"));
    EXPECT_TRUE(engine.WaitExit(20000));
}

// A resident monitor of the same user on pipe 3: it is asked for the main window (2, 3 with
// /sleep, 4 when the refresh cannot start) and, since its main window shows results, an abort is
// not recorded by the engine.
class FakeMonitor {
public:
    FakeMonitor() {
        ready_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        thread_.reset(::CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr));
        ::WaitForSingleObject(ready_.get(), 5000);
        server_.SetWindow(window_);
        server_.WaitForListen();
    }
    ~FakeMonitor() {
        server_.Close();
        ::PostMessageW(window_, WM_CLOSE, 0, 0);
        ::WaitForSingleObject(thread_.get(), 5000);
    }
    std::vector<uint64_t> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    static DWORD WINAPI ThreadProc(LPVOID self) {
        auto* monitor = static_cast<FakeMonitor*>(self);
        WNDCLASSW wc{};
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"FakeMonitorWindow";
        ::RegisterClassW(&wc);
        monitor->window_ = ::CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                                           nullptr);
        ::SetWindowLongPtrW(monitor->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(monitor));
        ::SetEvent(monitor->ready_.get());
        MSG msg{};
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
        return 0;
    }
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* monitor = reinterpret_cast<FakeMonitor*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_USER_RUNMAINDLG && monitor != nullptr) {
            std::lock_guard lock(monitor->mutex_);
            monitor->requests_.push_back(wParam);
            return 0;
        }
        if (message == WM_CLOSE) {
            ::DestroyWindow(window);
            return 0;
        }
        if (message == WM_DESTROY) {
            ::PostQuitMessage(0);
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    unique_handle ready_;
    unique_handle thread_;
    HWND window_ = nullptr;
    CPipeToSch server_;
    std::mutex mutex_;
    std::vector<uint64_t> requests_;
};

TEST_F(EngineTest, SameUserMonitorShowsTheMainWindowAndTheResult) {
    FakeMonitor monitor;
    {
        SimMachine machine(L"set percent=50 rate=1");
        MainWindowListener main;
        EngineProcess engine(L"/sleep");
        ASSERT_TRUE(main.Connect());
        ASSERT_TRUE(main.WaitFor(WM_USER_REFPROGRESS, MainWindowListener::kAny, 20000));
        EXPECT_EQ((std::vector<uint64_t>{kLaunchIcon | kLaunchSleep}), monitor.Requests());

        EXPECT_EQ(0, machine.Run(L"ac off"));
        ASSERT_TRUE(main.WaitFor(WM_USER_REFERROR, 5, 20000));
        EXPECT_TRUE(SendErrorAcknowledgement(5));
        EXPECT_TRUE(engine.WaitExit(20000));
        EXPECT_EQ(kNoCheck, LastRefreshStatus()) << "the monitor's main window shows this result";
        machine.Run(L"ac on");
        ExpectMachineBack(machine, 0);
    }
    {
        SimMachine machine(L"ac off");
        EXPECT_EQ(0u, RunEngine(L""));
        EXPECT_EQ(5u, LastRefreshStatus());
        const std::vector<uint64_t> requests = monitor.Requests();
        ASSERT_EQ(2u, requests.size());
        EXPECT_EQ(kLaunchComp, requests[1]);
    }
}

// plRefresh started meanwhile reports version 5.1, the legacy system; undone on destruction.
class LegacySystem {
public:
    LegacySystem() { ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"Version", REG_SZ, L"winxp", sizeof(L"winxp")); }
    ~LegacySystem() { ::RegDeleteTreeW(HKEY_CURRENT_USER, kKey); }
    LegacySystem(const LegacySystem&) = delete;
    LegacySystem& operator=(const LegacySystem&) = delete;

private:
    static constexpr wchar_t kKey[] = L"Software\\Wine\\AppDefaults\\plRefresh.exe";
};

// The legacy system: the refresh scheme and a lower brightness while the refresh runs, both
// back afterwards; the adapter's removal seen through the power-status change; only
// administrators unless the installer allowed everybody.
TEST_F(EngineTest, LegacySystemSchemeAndBrightness) {
    LegacySystem legacy;
    SetMachineDword(kRefreshKey, L"RefreshCoolDownTime", 1);  // holds the refresh for a look
    {
        SimMachine machine(L"set percent=100 rate=100 floor=90");
        const double userScheme = machine.Number(L"activeScheme");
        MainWindowListener main;
        EngineProcess engine(L"/nomain");
        ASSERT_TRUE(main.Connect());
        ASSERT_TRUE(main.WaitFor(WM_USER_REFSTATE, 2, 60000));
        EXPECT_EQ(50, machine.Number(L"brightness.ac"));
        EXPECT_EQ(50, machine.Number(L"brightness.dc"));
        const double refreshScheme = SchemeIndex(machine, L"バッテリ・リフレッシュ");
        EXPECT_GE(refreshScheme, 0) << "the refresh scheme was created";
        EXPECT_EQ(refreshScheme, machine.Number(L"activeScheme"));
        EXPECT_TRUE(machine.Flag(L"keepAwake"));

        EXPECT_EQ(0, machine.Run(L"ac off"));
        ASSERT_TRUE(main.WaitFor(WM_USER_REFERROR, 5, 20000));
        EXPECT_TRUE(SendErrorAcknowledgement(5));
        EXPECT_TRUE(engine.WaitExit(20000));
        EXPECT_TRUE(Contains(ProgressLog(), L"ABORTED!    The AC adapter has been unpluged."));
        EXPECT_EQ(70, machine.Number(L"brightness.ac"));
        EXPECT_EQ(50, machine.Number(L"brightness.dc"));
        EXPECT_EQ(userScheme, machine.Number(L"activeScheme"));
        EXPECT_EQ(-1, SchemeIndex(machine, L"バッテリ・リフレッシュ")) << "the refresh scheme was deleted";
        DWORD value = 0;
        EXPECT_FALSE(ReadUserDword(kRefreshKey, L"UserPowerSetting", &value));
        EXPECT_FALSE(ReadUserDword(kRefreshKey, L"StoredBrightnessAC", &value));
        EXPECT_TRUE(WaitUntil([&] { return !machine.Flag(L"keepAwake"); }, 5000, 50));
        EXPECT_EQ(3, machine.Number(L"batteries.0.psts"));
    }
    {
        // A user who is no administrator may not refresh unless Limited allows it.
        DeleteLogs();
        SimMachine machine(L"groups set Users\nset percent=50 rate=0.5");
        EXPECT_EQ(0u, RunEngine(L"/nomain", 10000));
        EXPECT_FALSE(Contains(ProgressLog(), L"START!"));
        SetMachineDword(kSettingsKey, L"Limited", 1);
        MainWindowListener main;
        EngineProcess engine(L"/nomain");
        ASSERT_TRUE(main.Connect());
        EXPECT_TRUE(main.WaitFor(WM_USER_REFPROGRESS, MainWindowListener::kAny, 20000));
        EXPECT_EQ(70, machine.Number(L"brightness.ac")) << "Limited leaves the brightness alone";
        EXPECT_EQ(0u, RunEngine(L"/end"));
        EXPECT_TRUE(engine.WaitExit(20000));
    }
}

}  // namespace
}  // namespace pl::test
