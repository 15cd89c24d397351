// The reservation dialog of the real plMain against plSim, driven from outside: its layout by
// system and user, the refused past time and wrong password, set / query / re-set / cancel with
// what the scheduler and the main dialog show afterwards, and the question before unsaved changes
// are dropped.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include "common/settings.h"
#include "common/system.h"
#include "tests/main/main_session.h"
#include "tests/refresh/engine_harness.h"
#include "tests/reservation/dialog_driver.h"
#include "tests/support/sim_machine.h"
#include "tests/support/ui_driver.h"

namespace pl::test {
namespace {

namespace ui = pl::test::ui;

constexpr wchar_t kPassword[] = L"s3cret";
const std::wstring kPastTime = L"指定された実行日時は既に過去の日時となっています。";
const std::wstring kWrongPassword = L"入力されたWindowsログオンパスワードが正しくありません。";
const std::wstring kNoPassword = L"Windowsログオンパスワードを作成していない場合";
const std::wstring kChanged = L"設定が変更されています。";
const std::wstring kNote190 = L"・Windowsログオンパスワードには必ず現在の正しい\r　パスワードを入力してください。";
const std::wstring kNote191 =
    L"・スリープや休止状態から自動的に復帰してバッテリ・\r　リフレッシュ＆診断をおこなうためには、電源プランの\r　 "
    L"[スリープ解除タイマー] を許可に設定しておく必要が\r　あります。 (詳しくはヘルプをご覧ください)";

class ReservationUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        WaitForNoPlMain();
        ClearSettings();
        DeleteLogs();
        SkipReadMe();
        SetMachineDword(kRefreshKey, L"Log", 1);
    }
    void TearDown() override {
        ClearSettings();
        ReportXpToPlMain(false);
    }

    // Answers the message box of this plMain that shows `text` with `button`.
    static bool Answer(MainProgram& main, const std::wstring& text, int button) {
        HWND box = main.MessageBox(text);
        return box != nullptr && ui::Click(box, button) && ui::WaitGone(box);
    }
    static std::wstring MainTask(SimMachine& machine) {
        std::wstring status = machine.Status();
        for (size_t i = 0; i < JsonCount(status, L"tasks").value_or(0); ++i)
            if (JsonText(status, L"tasks." + std::to_wstring(i) + L".name")
                        .value_or(L"")
                        .rfind(L"Battery Refresh ", 0) == 0 &&
                JsonText(status, L"tasks." + std::to_wstring(i) + L".args").value_or(L"") != L"/delay")
                return L"tasks." + std::to_wstring(i);
        return L"";
    }
};

TEST_F(ReservationUiTest, LayoutFollowsSystemAndUser) {
    struct Case {
        const wchar_t* name;
        bool xp;
        const wchar_t* groups;
        DWORD limited;
        bool password, power, passwordNote, caution, sameUser, enabled;
        std::wstring note;  // text of 1099 when shown
    };
    const Case cases[] = {
        {L"Windows 7 administrator", false, L"Users Administrators", 0, true, true, false, true, false, true,
         kNote190 + L"\r" + kNote191},
        {L"Windows 7 user", false, L"Users", 0, false, false, false, true, true, true, kNote191},
        {L"XP administrator", true, L"Users Administrators", 0, true, true, true, true, false, true, L""},
        {L"XP user", true, L"Users", 0, false, false, false, false, true, false, L""},
        {L"XP limited user", true, L"Users", 1, true, true, true, true, false, true, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ui::Utf8(c.name));
        ReportXpToPlMain(c.xp);
        SetMachineDword(kSettingsKey, L"Limited", c.limited);
        WaitForNoPlMain();
        SimMachine machine(std::wstring(L"set percent=80 rate=0\ngroups set ") + c.groups);
        MainProgram main;
        HWND dialog = OpenReservation(main);
        ASSERT_NE(nullptr, dialog);
        EXPECT_EQ(c.password, ui::Visible(dialog, dlg::kPassword));
        EXPECT_EQ(c.password, ui::Visible(dialog, dlg::kPasswordLabel));
        EXPECT_EQ(c.power, ui::Visible(dialog, dlg::kPower));
        EXPECT_EQ(c.passwordNote, ui::Visible(dialog, dlg::kPasswordNote));
        EXPECT_EQ(c.passwordNote, ui::Visible(dialog, dlg::kXpNote));  // only the XP module has it
        EXPECT_EQ(c.caution, ui::Visible(dialog, dlg::kCaution));
        EXPECT_EQ(c.sameUser, ui::Visible(dialog, dlg::kSameUser));
        EXPECT_EQ(!c.note.empty(), ui::Visible(dialog, dlg::kNote));
        if (!c.note.empty()) {
            EXPECT_EQ(c.note, ui::Text(dialog, dlg::kNote));
        }
        for (int id : {dlg::kFrame, dlg::kSet, dlg::kNotSet, dlg::kSleep})
            EXPECT_EQ(c.enabled, ui::Enabled(dialog, id)) << id;
        // Nothing reserved: "no next date", pickers and password disabled.
        EXPECT_EQ(BST_CHECKED, ui::ControlOf(dialog, dlg::kNotSet)->checked);
        EXPECT_FALSE(ui::Enabled(dialog, dlg::kDate));
        EXPECT_FALSE(ui::Enabled(dialog, dlg::kTime));
        EXPECT_FALSE(ui::Enabled(dialog, dlg::kPassword));
    }
}

// An administrator: the three-month date range; a past time and a wrong password keep the dialog open; the right password
// reserves with sleep; the dialog shows the reservation again; re-setting without sleep and without
// a password updates the same tasks; "no next date" cancels.
TEST_F(ReservationUiTest, SetReopenUpdateAndCancel) {
    SimMachine machine(std::wstring(L"set percent=80 rate=0\npassword ") + kPassword);
    MainProgram main;
    HWND mainDialog = main.Screen(ScreenKind::Main);
    ASSERT_NE(nullptr, mainDialog);
    EXPECT_EQ(L"未設定", ui::Text(mainDialog, id::kReserved));

    HWND dialog = OpenReservation(main);
    ASSERT_NE(nullptr, dialog);
    // Dates from today to the same day three months on (the day clamped to that month).
    SYSTEMTIME range[2]{}, today{};
    GetLocalTime(&today);
    EXPECT_EQ(static_cast<DWORD>(GDTR_MIN | GDTR_MAX), PickerRange(dialog, range));
    const SYSTEMTIME last = AddMonths(today, 3);
    EXPECT_EQ(DateTimeText(today).substr(0, 10), DateTimeText(range[0]).substr(0, 10));
    EXPECT_EQ(DateTimeText(last).substr(0, 10), DateTimeText(range[1]).substr(0, 10));
    ASSERT_TRUE(ui::BmClick(dialog, dlg::kSet));
    EXPECT_TRUE(ui::Enabled(dialog, dlg::kDate));
    EXPECT_TRUE(ui::Enabled(dialog, dlg::kPassword));

    ASSERT_TRUE(SetPickers(dialog, MinutesFromNow(-2)));
    ASSERT_TRUE(ui::Click(dialog, IDOK));
    ASSERT_TRUE(Answer(main, kPastTime, IDOK));

    const SYSTEMTIME chosen = MinutesFromNow(2 * 24 * 60 + 7);
    ASSERT_TRUE(SetPickers(dialog, chosen));
    ASSERT_TRUE(TypeText(dialog, dlg::kPassword, L"wrong"));
    ASSERT_TRUE(ui::Click(dialog, IDOK));
    ASSERT_TRUE(Answer(main, kWrongPassword, IDOK));
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_EQ(0u, JsonCount(machine.Status(), L"tasks").value_or(99));

    ASSERT_TRUE(TypeText(dialog, dlg::kPassword, kPassword));
    ASSERT_TRUE(ui::BmClick(dialog, dlg::kSleep));
    ASSERT_TRUE(ui::Click(dialog, IDOK));
    ASSERT_TRUE(ui::WaitGone(dialog));
    EXPECT_EQ(2u, JsonCount(machine.Status(), L"tasks").value_or(0));
    std::wstring task = MainTask(machine);
    ASSERT_FALSE(task.empty());
    EXPECT_EQ(L"/sleep /resv", machine.Text(task + L".args"));
    EXPECT_EQ(1, machine.Number(task + L".logonType"));
    EXPECT_TRUE(ui::WaitText(mainDialog, id::kReserved, DateTimeText(chosen), 5000));
    std::wstring value;
    EXPECT_TRUE(ReadMachineString(kRefreshKey, L"RefreshResevation", &value));
    EXPECT_EQ(DateTimeText(chosen), value);

    dialog = OpenReservation(main);
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ(BST_CHECKED, ui::ControlOf(dialog, dlg::kSet)->checked);
    EXPECT_EQ(BST_CHECKED, ui::ControlOf(dialog, dlg::kSleep)->checked);
    EXPECT_EQ(DateTimeText(chosen).substr(11), ui::Text(dialog, dlg::kTime));
    // The date as the main dialog shows it, whatever the system's short date format.
    EXPECT_EQ(DateTimeText(chosen).substr(0, 10), ui::Text(dialog, dlg::kDate));
    ASSERT_TRUE(ui::BmClick(dialog, dlg::kSleep));
    ASSERT_TRUE(ui::Click(dialog, IDOK));  // no password: accepted, registered for the logged-on user
    ASSERT_TRUE(ui::WaitGone(dialog));
    EXPECT_EQ(2u, JsonCount(machine.Status(), L"tasks").value_or(0));
    task = MainTask(machine);
    EXPECT_EQ(L" /resv", machine.Text(task + L".args"));
    EXPECT_EQ(3, machine.Number(task + L".logonType"));

    dialog = OpenReservation(main);
    ASSERT_NE(nullptr, dialog);
    ASSERT_TRUE(ui::BmClick(dialog, dlg::kNotSet));
    EXPECT_FALSE(ui::Enabled(dialog, dlg::kDate));
    ASSERT_TRUE(ui::Click(dialog, IDOK));
    ASSERT_TRUE(ui::WaitGone(dialog));
    EXPECT_FALSE(machine.Flag(L"tasks.0.enabled"));
    EXPECT_FALSE(machine.Flag(L"tasks.1.enabled"));
    EXPECT_FALSE(MachineValueExists(kRefreshKey, L"RefreshResevation"));
    EXPECT_TRUE(ui::WaitText(mainDialog, id::kReserved, L"未設定", 5000));
}

// The current minute itself may be chosen; only a later current time is refused.
TEST_F(ReservationUiTest, TheCurrentMinuteIsAccepted) {
    SimMachine machine(L"set percent=80 rate=0\ngroups set Users");
    MainProgram main;
    HWND dialog = OpenReservation(main);
    ASSERT_NE(nullptr, dialog);
    ASSERT_TRUE(ui::BmClick(dialog, dlg::kSet));
    // Far enough from the next minute that it does not turn while the dialog checks.
    SYSTEMTIME now;
    ASSERT_TRUE(WaitUntil(
        [&] {
            GetLocalTime(&now);
            return now.wSecond < 45;
        },
        20000, 200));
    ASSERT_TRUE(SetPickers(dialog, MinutesFromNow(0)));
    ASSERT_TRUE(ui::Click(dialog, IDOK));
    EXPECT_TRUE(ui::WaitGone(dialog, 10000)) << "the current minute was refused";
    EXPECT_EQ(2u, JsonCount(machine.Status(), L"tasks").value_or(0));
}

// Closing asks first when something was changed; "いいえ" keeps the dialog.
TEST_F(ReservationUiTest, ClosingAfterAChangeAsksFirst) {
    SimMachine machine(L"set percent=80 rate=0");
    MainProgram main;
    HWND dialog = OpenReservation(main);
    ASSERT_NE(nullptr, dialog);
    ASSERT_TRUE(ui::Post(dialog, WM_CLOSE, 0, 0));  // nothing changed: closes at once
    ASSERT_TRUE(ui::WaitGone(dialog));

    dialog = OpenReservation(main);
    ASSERT_NE(nullptr, dialog);
    ASSERT_TRUE(ui::BmClick(dialog, dlg::kSleep));
    ASSERT_TRUE(ui::Post(dialog, WM_CLOSE, 0, 0));
    ASSERT_TRUE(Answer(main, kChanged, IDNO));
    EXPECT_TRUE(IsWindow(dialog));
    ASSERT_TRUE(ui::Post(dialog, WM_CLOSE, 0, 0));
    ASSERT_TRUE(Answer(main, kChanged, IDYES));
    EXPECT_TRUE(ui::WaitGone(dialog));
    EXPECT_EQ(0u, JsonCount(machine.Status(), L"tasks").value_or(99));
    EXPECT_TRUE(IsWindowEnabled(main.Frame()));
}

// Windows XP: an empty password cannot reserve (message 207).
TEST_F(ReservationUiTest, OnXpAnEmptyPasswordIsRefused) {
    ReportXpToPlMain(true);
    SimMachine machine(std::wstring(L"set percent=80 rate=0\npassword ") + kPassword);
    MainProgram main;
    HWND dialog = OpenReservation(main);
    ASSERT_NE(nullptr, dialog);
    ASSERT_TRUE(ui::BmClick(dialog, dlg::kSet));
    ASSERT_TRUE(SetPickers(dialog, MinutesFromNow(24 * 60)));
    ASSERT_TRUE(ui::Click(dialog, IDOK));
    ASSERT_TRUE(Answer(main, kNoPassword, IDOK));
    ASSERT_TRUE(TypeText(dialog, dlg::kPassword, kPassword));
    ASSERT_TRUE(ui::Click(dialog, IDOK));
    ASSERT_TRUE(ui::WaitGone(dialog));
    EXPECT_EQ(L"", machine.Text(L"tasks.0.folder"));
    EXPECT_TRUE(machine.Flag(L"tasks.1.enabled"));
}

}  // namespace
}  // namespace pl::test
