// The charge-mode dialog of the real plMain against plSim, driven from outside: which mode it opens
// with for each stored value (on both sides of every range boundary), what "OK" writes, the
// clickable labels, the refresh-required layout, and the missing-battery and failed-write messages.
#include <gtest/gtest.h>

#include "common/settings.h"
#include "tests/main/main_session.h"
#include "tests/refresh/engine_harness.h"
#include "tests/reservation/dialog_driver.h"
#include "tests/support/sim_machine.h"
#include "tests/support/ui_driver.h"

namespace pl::test {
namespace {

namespace ui = pl::test::ui;

// These must match the message boxes' texts exactly, because MessageBox finds a box by its text.
const std::wstring kNoBattery = L"バッテリが接続されていません。接続を確認してください。";
const std::wstring kWriteFailed = L"充電モードの設定に失敗しました。";
const std::wstring kRefreshRequired = L"リフレッシュが必要です。";

class ChargeModeUiTest : public ::testing::Test {
protected:
    // Each test starts with no plMain left running and with clean settings and logs, before its
    // SimMachine and MainProgram are created.
    void SetUp() override {
        WaitForNoPlMain();
        ClearSettings();
        DeleteLogs();
        SkipReadMe();
        SetMachineDword(kRefreshKey, L"Log", 1);
    }
    void TearDown() override { ClearSettings(); }

    // Tests clear the simulator's trace before the action, so a SETMODE entry here can only come
    // from that action.
    bool SetModeWrites(SimMachine& machine) { return machine.Trace().find(L"SETMODE") != std::wstring::npos; }
};

// Returns the first checked radio button of the three, or 0 when none is checked. A control that
// cannot be found is read as a default-constructed Control.
int CheckedMode(HWND dialog) {
    for (int id : {dlg::kFull, dlg::k80, dlg::k50})
        if (ui::ControlOf(dialog, id).value_or(ui::Control{}).checked == BST_CHECKED) return id;
    return 0;
}

TEST_F(ChargeModeUiTest, OpensByTheStoredValueAndOkWritesItsMode) {
    struct Case {
        DWORD stored;
        int button;            // 0: the refresh-required layout
        DWORD written;         // after "OK" without a change
        const wchar_t* shown;  // the main dialog's charge-mode text afterwards
    };
    // Boundaries: 0 opens full; 50 to 64 open the 5-割 mode and write 50; 65 to 80 open the 8-割
    // mode and write 80. Values 49 and 81 to 100 fall just outside and get the refresh-required
    // layout.
    const Case cases[] = {
        {0, dlg::kFull, 0, L"フル充電モード"},
        {49, 0, 0, nullptr},
        {50, dlg::k50, 50, L"5割充電モード"},
        {64, dlg::k50, 50, L"5割充電モード"},
        {65, dlg::k80, 80, L"8割充電モード"},
        {70, dlg::k80, 80, L"8割充電モード"},
        {80, dlg::k80, 80, L"8割充電モード"},
        {81, 0, 0, nullptr},
        {85, 0, 0, nullptr},
        {100, 0, 0, nullptr},
    };
    SimMachine machine(L"set percent=80 rate=0");
    MainProgram main;
    HWND mainDialog = main.Screen(ScreenKind::Main);
    ASSERT_NE(nullptr, mainDialog);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The trace is cleared after setting the mode, so only the dialog's own writes can show
        // up.
        ASSERT_EQ(0, machine.Run(L"set chargeMode=" + std::to_wstring(c.stored)));
        ASSERT_EQ(0, machine.Run(L"trace clear"));
        HWND dialog = OpenChargeMode(main);
        ASSERT_NE(nullptr, dialog);
        EXPECT_EQ(c.button, CheckedMode(dialog));
        // The refresh-required layout hides every choice, note, OK and Cancel, and shows only its
        // text and button. Closing it writes nothing, so even 100 stays stored.
        if (c.button == 0) {
            for (int id : {dlg::kFull, dlg::k80, dlg::k50, dlg::kFullLabel, dlg::k80Label, dlg::k50Label, dlg::kNote50,
                           dlg::kSelect, IDOK, IDCANCEL})
                EXPECT_FALSE(ui::Visible(dialog, id)) << id;
            EXPECT_FALSE(ui::Enabled(dialog, IDOK));
            EXPECT_TRUE(ui::Visible(dialog, dlg::kRefreshText));
            EXPECT_TRUE(ui::Visible(dialog, dlg::kRefreshOk));
            ASSERT_TRUE(ui::Click(dialog, dlg::kRefreshOk));
            ASSERT_TRUE(ui::WaitGone(dialog));
            EXPECT_FALSE(SetModeWrites(machine));
            EXPECT_EQ(c.stored, machine.Number(L"batteries.0.chargeMode"));
            continue;
        }
        ASSERT_TRUE(ui::Click(dialog, IDOK));
        ASSERT_TRUE(ui::WaitGone(dialog));
        EXPECT_EQ(c.written, machine.Number(L"batteries.0.chargeMode"));
        // The main dialog's text may update after the dialog closes, so it is waited for rather
        // than read at once.
        EXPECT_TRUE(ui::WaitText(mainDialog, id::kChargeModeText, c.shown, 5000));
    }
}

TEST_F(ChargeModeUiTest, LabelsSelectTheirModeAndCancelWritesNothing) {
    SimMachine machine(L"set percent=80 rate=0 chargeMode=0");
    MainProgram main;
    HWND dialog = OpenChargeMode(main);
    ASSERT_NE(nullptr, dialog);
    struct Case {
        int label, button;
    };
    // Each click moves the selection away from a different mode, and the last returns to 5-割.
    // WaitUntil allows for the click being handled after Click returns.
    for (const Case& c : {Case{dlg::k50Label, dlg::k50}, Case{dlg::k80Label, dlg::k80},
                          Case{dlg::kFullLabel, dlg::kFull}, Case{dlg::k50Label, dlg::k50}}) {
        ASSERT_TRUE(ui::Click(dialog, c.label));
        EXPECT_TRUE(WaitUntil([&] { return CheckedMode(dialog) == c.button; }, 5000)) << c.label;
    }
    ASSERT_TRUE(ui::Click(dialog, IDCANCEL));
    ASSERT_TRUE(ui::WaitGone(dialog));
    // Cancel writes nothing, even though the selection was changed.
    EXPECT_FALSE(SetModeWrites(machine));

    dialog = OpenChargeMode(main);
    ASSERT_NE(nullptr, dialog);
    ASSERT_TRUE(ui::Click(dialog, dlg::k80Label));
    ASSERT_TRUE(WaitUntil([&] { return CheckedMode(dialog) == dlg::k80; }, 5000));
    ASSERT_TRUE(ui::Click(dialog, IDOK));
    ASSERT_TRUE(ui::WaitGone(dialog));
    EXPECT_EQ(80, machine.Number(L"batteries.0.chargeMode"));
}

// AC on but the battery gone at "OK": message 199, nothing written, the dialog stays.
TEST_F(ChargeModeUiTest, NoBatteryAtOkShowsItsMessageAndWritesNothing) {
    SimMachine machine(L"set percent=80 rate=0 chargeMode=0");
    MainProgram main;
    HWND dialog = OpenChargeMode(main);
    ASSERT_NE(nullptr, dialog);
    ASSERT_TRUE(ui::Click(dialog, dlg::k50Label));
    // The battery is removed after the choice is made, and the trace is cleared so the check below
    // covers only "OK".
    ASSERT_EQ(0, machine.Run(L"battery remove"));
    ASSERT_EQ(0, machine.Run(L"trace clear"));
    ASSERT_TRUE(ui::Click(dialog, IDOK));
    HWND box = main.MessageBox(kNoBattery);
    ASSERT_NE(nullptr, box);
    ASSERT_TRUE(ui::Click(box, IDOK));
    ASSERT_TRUE(ui::WaitGone(box));
    EXPECT_TRUE(IsWindow(dialog));
    // The dialog stays open and keeps the 5-割 selection for another try.
    EXPECT_EQ(dlg::k50, CheckedMode(dialog));
    EXPECT_FALSE(SetModeWrites(machine));
    ASSERT_EQ(0, machine.Run(L"battery insert"));
    // Once the battery is back, its mode is still the 0 it started with.
    EXPECT_EQ(0, machine.Number(L"batteries.0.chargeMode"));
}

// A write the firmware refuses: message 200, and the dialog closes.
TEST_F(ChargeModeUiTest, AFailedWriteShowsItsMessageAndCloses) {
    SimMachine machine(L"set percent=80 rate=0 chargeMode=0");
    MainProgram main;
    HWND dialog = OpenChargeMode(main);
    ASSERT_NE(nullptr, dialog);
    ASSERT_TRUE(ui::Click(dialog, dlg::k80Label));
    ASSERT_EQ(0, machine.Run(L"fail 0 SETMODE"));
    ASSERT_TRUE(ui::Click(dialog, IDOK));
    HWND box = main.MessageBox(kWriteFailed);
    ASSERT_NE(nullptr, box);
    ASSERT_TRUE(ui::Click(box, IDOK));
    EXPECT_TRUE(ui::WaitGone(dialog));
    // The refused write leaves the stored mode at 0.
    EXPECT_EQ(0, machine.Number(L"batteries.0.chargeMode"));
}

// An unreadable mode opens without a selection; "OK" then writes the last value read in this process.
TEST_F(ChargeModeUiTest, AnUnreadableModeOpensEmptyAndOkWritesTheLastValueRead) {
    SimMachine machine(L"set percent=80 rate=0 chargeMode=70");
    MainProgram main;
    // This first open reads 70, which the process keeps as the last value read.
    HWND dialog = OpenChargeMode(main);
    ASSERT_NE(nullptr, dialog);
    ASSERT_TRUE(ui::Click(dialog, IDCANCEL));
    ASSERT_TRUE(ui::WaitGone(dialog));

    ASSERT_EQ(0, machine.Run(L"set chargeMode=0"));
    ASSERT_EQ(0, machine.Run(L"fail 0 RBCL 2"));  // the main dialog's check and the dialog's own read
    dialog = OpenChargeMode(main);
    ASSERT_NE(nullptr, dialog);
    // No button is checked, but OK stays visible, so this is not the refresh-required layout.
    EXPECT_EQ(0, CheckedMode(dialog));
    EXPECT_TRUE(ui::Visible(dialog, IDOK));
    ASSERT_TRUE(ui::Click(dialog, IDOK));
    ASSERT_TRUE(ui::WaitGone(dialog));
    // 70 is written, the value cached by the first open, not the 0 now stored.
    EXPECT_EQ(70, machine.Number(L"batteries.0.chargeMode"));
    bool logged = false;
    for (const auto& line : RefreshLog())
        logged |= line.find(L"Fail to GetChargeMode(). hr: 80004005.") != std::wstring::npos;
    EXPECT_TRUE(logged);
}

// A battery that reports refresh required (bit 7) never reaches the dialog: message 209 instead.
TEST_F(ChargeModeUiTest, RefreshRequiredBitShowsTheMessageInsteadOfTheDialog) {
    // 0xD0 has bit 7 (0x80) set.
    SimMachine machine(L"set percent=80 rate=0 chargeMode=0xD0");
    MainProgram main;
    ASSERT_TRUE(PressMainButton(main, id::kChargeModeButton));
    HWND box = main.MessageBox(kRefreshRequired);
    ASSERT_NE(nullptr, box);
    // No charge-mode dialog exists while the message is shown.
    EXPECT_EQ(nullptr, ChargeModeNow(main));
    ASSERT_TRUE(ui::Click(box, IDOK));
}

}  // namespace
}  // namespace pl::test
