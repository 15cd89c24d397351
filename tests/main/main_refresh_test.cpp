// plMain end to end: the real plMain starts the real engine on plSim and the user follows the
// refresh in the window and from the tray to its result, or aborts it, or loses it to the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>

#include "common/settings.h"
#include "tests/main/main_session.h"
#include "tests/refresh/engine_harness.h"
#include "tests/support/sim_machine.h"
#include "tests/support/ui_driver.h"

namespace pl::test {
namespace {

namespace ui = pl::test::ui;

constexpr DWORD kNone = static_cast<DWORD>(-1);
constexpr DWORD kRefreshTimeoutMs = 120000;
const std::wstring kCompleted = L"バッテリのリフレッシュ＆診断が完了しました。診断結果は以下のとおりです。";
const std::wstring kAborted = L"・中止ボタンによってリフレッシュが中止されました。";
const std::wstring kBatteryRemoved = L"・実行中にバッテリが外されました。";
const std::wstring kAcRemoved = L"・実行中にACアダプタが外されました。";
const std::wstring kSlept = L"・ユーザー操作等により、スリープ、休止状態となったためリフレッシュが中止されました。";
const std::wstring kDeviceFault = L"・バッテリデバイスが正常に動作していません。";
const std::wstring kRegularAdvice = L"定期的なバッテリのリフレッシュ＆診断の実施をおすすめします。";
const std::wstring kPlanQuestion = L"電源プランが変更されました。";

DWORD StoredStatus() {
    DWORD status = kNone;
    return ReadUserDword(kSettingsKey, L"LastRefreshStatus", &status) ? status : kNone;
}

bool HasLine(const std::wstring& text) {
    auto lines = ProgressLog();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::wstring& l) { return l.find(text) != std::wstring::npos; });
}

class MainRefreshTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { ClearSettings(); }
    static void Reset() {
        ClearSettings();
        DeleteLogs();
        SetFastTunables();
        SkipReadMe();
    }

    // "開始" and "はい": the progress dialog, once it shows.
    static HWND StartRefresh(MainProgram& main, bool sleepAfter = false) {
        HWND dialog = main.Screen(ScreenKind::Main);
        EXPECT_NE(nullptr, dialog);
        if (dialog == nullptr) return nullptr;
        EXPECT_TRUE(ui::Click(dialog, id::kStart));
        HWND start = main.Screen(ScreenKind::Start);
        EXPECT_NE(nullptr, start);
        if (start == nullptr) return nullptr;
        if (sleepAfter) {
            EXPECT_TRUE(ui::BmClick(start, id::kSleepCheck));
        }
        EXPECT_TRUE(ui::Click(start, IDOK));
        HWND progress = main.Screen(ScreenKind::Progress);
        EXPECT_NE(nullptr, progress);
        return progress;
    }

    // The refresh under way (past the engine's start-up checks) and its first phase shown: only
    // "1. 充電中" lit.
    static bool WaitFirstPhase(SimMachine& machine, HWND progress) {
        return WaitUntil([&] { return Lower(machine.Text(L"activePlan")) == kRefreshPlan; }, 30000, 50) &&
               WaitUntil([&] { return ui::Enabled(progress, id::kStep1) && !ui::Enabled(progress, id::kStep2); }, 30000,
                         50);
    }

    static bool EngineRunning() { return FindWindowW(L"PLREFRESH", nullptr) != nullptr; }

    // What every way out leaves: no engine, the user's plan, no keep-awake request.
    static void ExpectMachineBack(SimMachine& machine) {
        EXPECT_TRUE(WaitUntil([] { return !EngineRunning(); }, 20000, 50)) << "the engine still runs";
        EXPECT_TRUE(WaitUntil([&] { return Lower(machine.Text(L"activePlan")) == kBalancedPlan; }, 10000, 50));
        EXPECT_FALSE(machine.Flag(L"keepAwake"));
    }
};

// The whole road: start, progress in the window, into the tray and back by menu, double click and
// balloon clicks, completion from the tray, the complete dialog with the new diagnosis, main again.
TEST_F(MainRefreshTest, WholeRoadOfOneRefresh) {
    SimMachine machine(L"set percent=90 rate=0 floor=4.9999 chargeMode=80");
    MainProgram main;
    HWND dialog = main.Screen(ScreenKind::Main);
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ(L"未実施", ui::Text(dialog, id::kLastDate));
    EXPECT_EQ(L"普通", ui::Text(dialog, id::kStateWord));
    HWND frame = main.Frame();

    HWND progress = StartRefresh(main);
    ASSERT_NE(nullptr, progress);
    ASSERT_TRUE(WaitFirstPhase(machine, progress)) << "no first phase from the engine";
    HWND window = main.ProgressWindow();
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(kTitle, ui::TextOf(window));
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_FALSE(IsWindowVisible(frame)) << "the frame hides while the refresh runs";
    EXPECT_FALSE(ui::Enabled(progress, id::kStep3));
    const std::wstring percent = ui::Text(progress, id::kPercent);
    EXPECT_EQ(L"％完了", percent.substr(percent.size() < 3 ? 0 : percent.size() - 3)) << ui::Utf8(percent);
    EXPECT_EQ(kRefreshPlan, Lower(machine.Text(L"activePlan")));
    EXPECT_EQ(0, machine.Number(L"batteries.0.chargeMode")) << "the engine released the charge mode";
    // The session may not end while the refresh is watched (frame and progress window refuse).
    EXPECT_EQ(0, ui::Send(frame, WM_QUERYENDSESSION, 0, 0).value_or(-1));
    EXPECT_EQ(0, ui::Send(window, WM_QUERYENDSESSION, 0, 0).value_or(-1));

    // Into the tray and back, three ways.
    struct Back {
        const char* how;
        std::function<void()> play;
    };
    const Back ways[] = {
        {"tray menu",
         [&] {
             ui::PostTrayNotification(progress, kTrayCallback, WM_RBUTTONUP);
             EXPECT_TRUE(ui::PickPopupItem(1));
         }},
        {"double click", [&] { ui::PostTrayNotification(progress, kTrayCallback, WM_LBUTTONDBLCLK); }},
        {"two balloon clicks",
         [&] {
             ui::PostTrayNotification(progress, kTrayCallback, WM_MOUSEMOVE);  // the balloon
             ui::PostTrayNotification(progress, kTrayCallback, NIN_BALLOONUSERCLICK);
             ui::PostTrayNotification(progress, kTrayCallback, NIN_BALLOONUSERCLICK);
         }},
    };
    for (const Back& way : ways) {
        SCOPED_TRACE(way.how);
        ASSERT_TRUE(ui::Click(progress, id::kStore));
        EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(window); }));
        EXPECT_TRUE(WaitUntil([&] { return ui::HasTrayIcon(progress); })) << "no tray icon";
        way.play();
        EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(window) != FALSE; })) << "not restored";
        EXPECT_TRUE(WaitUntil([&] { return !ui::HasTrayIcon(progress); })) << "the tray icon stays";
    }
    // One balloon click alone does not restore (the last one lies beyond the double-click time).
    ASSERT_TRUE(ui::Click(progress, id::kStore));
    EXPECT_TRUE(WaitUntil([&] { return ui::HasTrayIcon(progress); }));
    Sleep(GetDoubleClickTime() + 200);
    ui::PostTrayNotification(progress, kTrayCallback, NIN_BALLOONUSERCLICK);
    Sleep(1000);
    ui::PostTrayNotification(progress, kTrayCallback, NIN_BALLOONTIMEOUT);
    EXPECT_FALSE(IsWindowVisible(window));

    // Let it run, from the tray, to the end; the battery has worn meanwhile (life 2000/4500 = 44).
    ASSERT_EQ(0, machine.Run(L"set rate=50 fcc=2000"));
    HWND complete = main.Screen(ScreenKind::Complete, kRefreshTimeoutMs);
    ASSERT_NE(nullptr, complete) << "no complete dialog";
    EXPECT_TRUE(WaitUntil([&] { return main.Shown(ScreenKind::Complete); }));
    EXPECT_TRUE(WaitUntil([&] { return main.ProgressWindow() == nullptr; })) << "the progress window stays";
    EXPECT_FALSE(IsWindowVisible(frame));
    EXPECT_EQ(kCompleted, ui::Text(complete, id::kHeading));
    EXPECT_EQ(L"劣化", ui::Text(complete, id::kStateWord)) << "the diagnosis read after the refresh";
    EXPECT_EQ(L"2012/03/15", ui::Text(complete, id::kStartDate));
    EXPECT_TRUE(WaitUntil([] { return StoredStatus() == kNone; })) << "the engine's record is consumed";
    ExpectMachineBack(machine);
    EXPECT_EQ(80, machine.Number(L"batteries.0.chargeMode"));
    EXPECT_TRUE(HasLine(L"COMPLETED!"));

    EXPECT_NE(0, ui::Send(frame, WM_QUERYENDSESSION, 0, 0).value_or(0)) << "no progress window: the session may end";

    ASSERT_TRUE(ui::Click(complete, IDOK));
    EXPECT_TRUE(WaitUntil([&] { return main.Shown(ScreenKind::Main); }));
    EXPECT_EQ(TodayText(), ui::Text(dialog, id::kLastDate));
    EXPECT_EQ(L"劣化", ui::Text(dialog, id::kStateWord));
    EXPECT_EQ(L"8割充電モード", ui::Text(dialog, id::kChargeModeText));
    EXPECT_TRUE(main.Exit());
}

// The abort: "いいえ" leaves the refresh running; from the tray menu and "はい" it ends, over pipe 2,
// with reason 2 and the machine put back.
TEST_F(MainRefreshTest, Abort) {
    SimMachine machine(L"set percent=50 rate=0");
    MainProgram main;
    HWND progress = StartRefresh(main);
    ASSERT_NE(nullptr, progress);
    ASSERT_TRUE(WaitFirstPhase(machine, progress));

    ASSERT_TRUE(ui::Click(progress, IDCANCEL));
    HWND confirm = main.Screen(ScreenKind::AbortConfirm);
    ASSERT_NE(nullptr, confirm);
    EXPECT_EQ(kTitle, ui::TextOf(confirm));
    ASSERT_TRUE(ui::Click(confirm, IDCANCEL));  // "いいえ"
    EXPECT_TRUE(ui::WaitGone(confirm));
    Sleep(500);
    EXPECT_TRUE(EngineRunning());
    EXPECT_EQ(progress, main.ScreenNow(ScreenKind::Progress));
    EXPECT_EQ(kRefreshPlan, Lower(machine.Text(L"activePlan")));

    ASSERT_TRUE(ui::Click(progress, id::kStore));
    EXPECT_TRUE(WaitUntil([&] { return ui::HasTrayIcon(progress); }));
    ui::PostTrayNotification(progress, kTrayCallback, WM_RBUTTONUP);
    ASSERT_TRUE(ui::PickPopupItem(0));  // "バッテリ・リフレッシュ＆診断の中止"
    confirm = main.Screen(ScreenKind::AbortConfirm);
    ASSERT_NE(nullptr, confirm);
    // With the confirmation open the tray menu does not come.
    ui::PostTrayNotification(progress, kTrayCallback, WM_RBUTTONUP);
    EXPECT_EQ(nullptr, ui::WaitFor(L"class=#32768,visible", 1000));
    ASSERT_TRUE(ui::Click(confirm, IDOK));  // "はい"

    HWND result = main.Screen(ScreenKind::Uncomplete, 30000);
    ASSERT_NE(nullptr, result);
    EXPECT_TRUE(WaitUntil([&] { return main.Shown(ScreenKind::Uncomplete); }));
    EXPECT_EQ(kAborted, ui::Text(result, id::kReason));
    EXPECT_EQ(kRegularAdvice, ui::Text(result, id::kAdvice));
    EXPECT_TRUE(HasLine(L"ABORTED!    Canceled."));
    ExpectMachineBack(machine);
    ASSERT_TRUE(ui::Click(result, IDOK));
    EXPECT_TRUE(WaitUntil([&] { return main.Shown(ScreenKind::Main); }));
    EXPECT_TRUE(main.Exit());
}

// Every way the engine ends a refresh on its own shows its reason.
TEST_F(MainRefreshTest, EngineReasons) {
    struct Case {
        const char* name;
        const wchar_t* config;
        DWORD coolDown;           // RefreshCoolDownTime minutes (fast tunables: 0)
        const wchar_t* waitLine;  // trigger once this progress-log line is there, else at phase 0
        const wchar_t* trigger;   // plSim command, or nullptr
        const wchar_t* undo;      // plSim command that gives the machine back
        const std::wstring* reason;
    };
    const Case cases[] = {
        {"AC adapter pulled", L"set percent=50 rate=0", 0, nullptr, L"ac off", L"ac on", &kAcRemoved},
        {"battery removed", L"set percent=50 rate=0", 0, nullptr, L"battery remove", L"battery insert",
         &kBatteryRemoved},
        {"battery removed, charge mode released", L"set percent=50 rate=0 chargeMode=80", 0, nullptr, L"battery remove",
         L"battery insert", &kBatteryRemoved},
        {"sleep in the cool-down", L"set percent=100 rate=50 floor=4.9999", 1, L"COOLDOWN1", L"suspend 1", nullptr,
         &kSlept},
        {"discharge cannot start", L"set percent=100 rate=1\nfail ADPC 1", 0, nullptr, nullptr, nullptr, &kDeviceFault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        SetMachineDword(kRefreshKey, L"RefreshCoolDownTime", c.coolDown);
        SimMachine machine(c.config);
        MainProgram main;
        HWND progress = StartRefresh(main);
        ASSERT_NE(nullptr, progress);
        if (c.waitLine != nullptr) {
            EXPECT_TRUE(WaitUntil([&] { return HasLine(c.waitLine); }, 60000, 100));
        } else if (c.trigger != nullptr) {
            EXPECT_TRUE(WaitFirstPhase(machine, progress));
        }
        if (c.trigger != nullptr) {
            EXPECT_EQ(0, machine.Run(c.trigger));
        }
        HWND result = main.Screen(ScreenKind::Uncomplete, 60000);
        ASSERT_NE(nullptr, result) << "no uncomplete dialog";
        EXPECT_EQ(*c.reason, ui::Text(result, id::kReason)) << testing::PrintToString(ProgressLog());
        EXPECT_TRUE(WaitUntil([] { return StoredStatus() == kNone; })) << "the record is consumed";
        if (c.undo != nullptr) machine.Run(c.undo);
        ExpectMachineBack(machine);
        ASSERT_TRUE(ui::Click(result, IDOK));
        EXPECT_TRUE(WaitUntil([&] { return main.Shown(ScreenKind::Main); }));
        EXPECT_TRUE(main.Exit());
    }
}

// Another plan during the refresh: "はい" brings the refresh plan back, "いいえ" leaves the user's.
TEST_F(MainRefreshTest, PowerPlanQuestion) {
    SimMachine machine(L"set percent=50 rate=0");
    MainProgram main;
    HWND progress = StartRefresh(main);
    ASSERT_NE(nullptr, progress);
    ASSERT_TRUE(WaitFirstPhase(machine, progress));
    ASSERT_TRUE(WaitUntil([&] { return Lower(machine.Text(L"activePlan")) == kRefreshPlan; }, 10000, 50));

    ASSERT_EQ(0, machine.Run(std::wstring(L"plan activate ") + kBalancedPlan));
    HWND question = main.MessageBox(kPlanQuestion);
    ASSERT_NE(nullptr, question);
    ASSERT_TRUE(ui::Click(question, IDYES));
    EXPECT_TRUE(ui::WaitGone(question));
    EXPECT_TRUE(WaitUntil([&] { return Lower(machine.Text(L"activePlan")) == kRefreshPlan; }, 10000, 50));

    ASSERT_EQ(0, machine.Run(std::wstring(L"plan activate ") + kBalancedPlan));
    question = main.MessageBox(kPlanQuestion);
    ASSERT_NE(nullptr, question);
    ASSERT_TRUE(ui::Click(question, IDNO));
    EXPECT_TRUE(ui::WaitGone(question));
    Sleep(1000);
    EXPECT_EQ(kBalancedPlan, Lower(machine.Text(L"activePlan")));
    EXPECT_TRUE(EngineRunning());

    ASSERT_TRUE(ui::Command(progress, kIdmAbort));
    HWND confirm = main.Screen(ScreenKind::AbortConfirm);
    ASSERT_NE(nullptr, confirm);
    ASSERT_TRUE(ui::Click(confirm, IDOK));
    ASSERT_NE(nullptr, main.Screen(ScreenKind::Uncomplete, 30000));
    ExpectMachineBack(machine);
}

// A refresh asked to end in sleep: the check box of the start confirmation, the countdown after
// the complete dialog, and plSim asleep.
TEST_F(MainRefreshTest, SleepAfterTheRefresh) {
    SetMachineDword(kRefreshKey, L"PCSleep", 1);
    SimMachine machine(L"set percent=99 rate=0 floor=4.9999\nwake 0");
    MainProgram main;
    HWND progress = StartRefresh(main, true);
    ASSERT_NE(nullptr, progress);
    EXPECT_EQ(BST_CHECKED, ui::ControlOf(progress, id::kSleepCheck).value_or(ui::Control{}).checked);
    ASSERT_EQ(0, machine.Run(L"set rate=50"));
    ASSERT_NE(nullptr, main.Screen(ScreenKind::Complete, kRefreshTimeoutMs));
    EXPECT_TRUE(WaitUntil([&] { return machine.Flag(L"suspended"); }, 20000, 100)) << "plMain did not sleep";
    machine.Run(L"resume");
    EXPECT_TRUE(main.Exit());
}

// Started for a refresh that runs already ("/icon", as a reservation does): straight into the tray,
// a second "/icon /sleep" changes nothing, and the abort reaches the running engine. Then a second
// "/icon" shows the progress of a new refresh in the first instance.
TEST_F(MainRefreshTest, IconStartAndHandOver) {
    SimMachine machine(L"set percent=50 rate=0");
    EngineProcess engine(L"/nomain");
    ASSERT_TRUE(WaitUntil([&] { return Lower(machine.Text(L"activePlan")) == kRefreshPlan; }, 20000, 50));

    MainProgram main(L"/icon");
    HWND progress = main.Screen(ScreenKind::Progress);
    ASSERT_NE(nullptr, progress);
    EXPECT_TRUE(WaitUntil([&] { return ui::HasTrayIcon(progress); })) << "not in the tray";
    EXPECT_FALSE(IsWindowVisible(main.ProgressWindow()));
    EXPECT_FALSE(IsWindowVisible(main.Frame()));

    {
        MainProgram again(L"/icon /sleep");
        EXPECT_TRUE(again.Process().WaitExit(20000));
    }
    Sleep(300);
    EXPECT_EQ(progress, main.ScreenNow(ScreenKind::Progress));
    EXPECT_EQ(BST_UNCHECKED, ui::ControlOf(progress, id::kSleepCheck).value_or(ui::Control{}).checked)
        << "not even the sleep flag";

    ui::PostTrayNotification(progress, kTrayCallback, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(main.ProgressWindow()) != FALSE; }));
    ASSERT_TRUE(ui::Click(progress, IDCANCEL));
    HWND confirm = main.Screen(ScreenKind::AbortConfirm);
    ASSERT_NE(nullptr, confirm);
    ASSERT_TRUE(ui::Click(confirm, IDOK));
    HWND result = main.Screen(ScreenKind::Uncomplete, 30000);
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(kAborted, ui::Text(result, id::kReason));
    EXPECT_TRUE(engine.WaitExit(20000)) << "the reserved engine got the abort";
    ExpectMachineBack(machine);
    ASSERT_TRUE(ui::Click(result, IDOK));
    EXPECT_TRUE(WaitUntil([&] { return main.Shown(ScreenKind::Main); }));

    {
        MainProgram again(L"/icon");
        EXPECT_TRUE(again.Process().WaitExit(20000));
    }
    progress = main.Screen(ScreenKind::Progress);
    ASSERT_NE(nullptr, progress);
    EXPECT_TRUE(WaitUntil([&] { return main.Shown(ScreenKind::Progress); }));
    EXPECT_TRUE(WaitUntil([&] { return Lower(machine.Text(L"activePlan")) == kRefreshPlan; }, 20000, 50))
        << "the progress window launched the engine";
    ASSERT_TRUE(ui::Command(progress, kIdmAbort));
    confirm = main.Screen(ScreenKind::AbortConfirm);
    ASSERT_NE(nullptr, confirm);
    ASSERT_TRUE(ui::Click(confirm, IDOK));
    ASSERT_NE(nullptr, main.Screen(ScreenKind::Uncomplete, 30000));
    ExpectMachineBack(machine);
}

}  // namespace
}  // namespace pl::test
