// The UI driver against a small dialog program of its own: finding, reading, pressing, menus, tray
// callbacks, modal boxes; in-process and through plUi.exe as the scripts use it.
#include "tests/support/program.h"
#include "tests/support/ui_driver.h"
#include "tests/uidriver/sample_dialog.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>

namespace pl::test {
namespace {

namespace ui = pl::test::ui;

// caption= in a selector must match this whole text exactly.
const std::wstring kCaption = L"uiSample ウィンドウ";

class UiDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts its own copy of uiSample.exe.
        ASSERT_TRUE(sample_.Started());
        dialog_ = ui::WaitFor(Self());
        ASSERT_NE(nullptr, dialog_) << "the sample dialog did not appear";
    }
    // The pid restricts the selector to the instance this test started, so another copy left
    // running does not match.
    std::wstring Self() const {
        return L"class=#32770,caption=" + kCaption + L",pid=" + std::to_wstring(sample_.Pid());
    }

    Program sample_{L"uiSample.exe", L""};
    HWND dialog_ = nullptr;
};

TEST(UiSelectorTest, ParsesStepsAndConditions) {
    // Steps are split at '>'. A bare word in a step is read as the class, and has= collects ids
    // into a list.
    auto s = ui::Selector::Parse(L"plMain > #32770,has=1004,visible > class=Button,id=2");
    ASSERT_TRUE(s);
    ASSERT_EQ(3u, s->steps.size());
    EXPECT_EQ(L"plMain", s->steps[0].cls);
    EXPECT_EQ(L"#32770", s->steps[1].cls);
    EXPECT_EQ(std::vector<int>{1004}, s->steps[1].hasChild);
    EXPECT_TRUE(s->steps[1].visible.value_or(false));
    EXPECT_EQ(2, s->steps[2].id.value_or(-1));

    // A backslash escapes ',' and '>' inside a value. pid accepts a base prefix, so 0x10 is 16.
    auto escaped = ui::Selector::Parse(L"caption=a\\,b\\>c,pid=0x10,hidden");
    ASSERT_TRUE(escaped);
    ASSERT_EQ(1u, escaped->steps.size());
    EXPECT_EQ(L"a,b>c", escaped->steps[0].caption.value_or(L""));
    EXPECT_EQ(16u, escaped->steps[0].pid);
    EXPECT_FALSE(escaped->steps[0].visible.value_or(true));

    std::wstring error;
    // The error text names the condition that could not be read.
    EXPECT_FALSE(ui::Selector::Parse(L"colour=red", &error));
    EXPECT_NE(std::wstring::npos, error.find(L"colour=red"));
    EXPECT_FALSE(ui::Selector::Parse(L"id=x"));
}

TEST_F(UiDriverTest, FindsByClassCaptionPidChildAndHandle) {
    EXPECT_EQ(dialog_, ui::Find(L"caption~=uiSample,has=" + std::to_wstring(IDC_SAMPLE_TRAY)));
    EXPECT_EQ(dialog_, ui::Find(ui::HandleText(dialog_)));
    // No control in the sample has the id 4242, so has=4242 fails and not=4242 passes.
    EXPECT_EQ(nullptr, ui::Find(Self() + L",has=4242"));
    EXPECT_EQ(dialog_, ui::Find(Self() + L",has=1001,has=1002,not=4242"));
    EXPECT_EQ(nullptr, ui::Find(Self() + L",has=1001,not=1002"));
    EXPECT_EQ(nullptr, ui::Find(L"class=#32770,caption=uiSample"));  // caption= is exact
    HWND button = ui::Find(Self() + L" > Button,id=" + std::to_wstring(IDC_SAMPLE_PRESS));
    EXPECT_EQ(GetDlgItem(dialog_, IDC_SAMPLE_PRESS), button);
    // Waits only 100 ms, so a missing window fails fast.
    EXPECT_EQ(nullptr, ui::WaitFor(L"class=NoSuchClass", 100));
}

TEST_F(UiDriverTest, ListsControlsWithTextVisibilityEnablingAndCheck) {
    struct Expected {
        int id;
        const wchar_t* cls;
        const wchar_t* text;
        bool visible, enabled;
        int checked;
    };
    // -1 marks a control with no check state. The hidden static is still expected in the list.
    const Expected cases[] = {
        {IDC_SAMPLE_TEXT, L"Static", L"こんにちは", true, true, -1},
        {IDC_SAMPLE_PRESS, L"Button", L"押す", true, true, -1},
        {IDC_SAMPLE_CHECK, L"Button", L"確認", true, true, BST_UNCHECKED},
        {IDC_SAMPLE_HIDDEN, L"Static", L"隠れた文", false, true, -1},
        {IDC_SAMPLE_DISABLED, L"Button", L"無効", true, false, -1},
    };
    // Taken once and searched for each case, so the listing and ControlOf must agree on id and
    // text.
    auto controls = ui::Controls(dialog_);
    for (const auto& e : cases) {
        SCOPED_TRACE(e.id);
        auto c = ui::ControlOf(dialog_, e.id);
        ASSERT_TRUE(c);
        EXPECT_EQ(e.cls, c->cls);
        EXPECT_EQ(e.text, c->text);
        EXPECT_EQ(e.visible, c->visible);
        EXPECT_EQ(e.enabled, c->enabled);
        EXPECT_EQ(e.checked, c->checked);
        bool listed = false;
        for (const auto& l : controls) listed |= l.id == e.id && l.text == e.text;
        EXPECT_TRUE(listed);
    }
    EXPECT_FALSE(ui::ControlOf(dialog_, 4242));
    EXPECT_EQ(L"", ui::Text(dialog_, 4242));
}

TEST_F(UiDriverTest, PressesButtonsAndCheckBoxes) {
    // Click posts, so the result is awaited with WaitText.
    ASSERT_TRUE(ui::Click(dialog_, IDC_SAMPLE_PRESS));
    EXPECT_TRUE(ui::WaitText(dialog_, IDC_SAMPLE_TEXT, L"押された"));
    // BmClick returns after the button has handled the click, so the check state can be read at
    // once.
    ASSERT_TRUE(ui::BmClick(dialog_, IDC_SAMPLE_CHECK));
    EXPECT_EQ(BST_CHECKED, ui::ControlOf(dialog_, IDC_SAMPLE_CHECK)->checked);
    EXPECT_FALSE(ui::Click(dialog_, 4242));
}

TEST_F(UiDriverTest, AnswersAModalBox) {
    for (int answer : {IDNO, IDYES}) {
        // Click posts, so it returns while the message box is open. The usage text says bmclick is
        // not for buttons that start a modal loop.
        ASSERT_TRUE(ui::Click(dialog_, IDC_SAMPLE_ASK));
        // The message box is itself a #32770 window, with the caption given to MessageBoxW.
        HWND box = ui::WaitFor(L"class=#32770,caption=uiSample 質問,pid=" + std::to_wstring(sample_.Pid()));
        ASSERT_NE(nullptr, box);
        ASSERT_TRUE(ui::Click(box, answer));
        // The box closes after the answer, and the dialog then reports that answer.
        EXPECT_TRUE(ui::WaitGone(box));
        EXPECT_TRUE(ui::WaitText(dialog_, IDC_SAMPLE_TEXT, answer == IDYES ? L"はい" : L"いいえ"));
    }
}

TEST_F(UiDriverTest, PlaysTrayCallbacksAndPicksPopupItems) {
    // There is no icon until the tray button is pressed.
    EXPECT_FALSE(ui::HasTrayIcon(dialog_));
    ASSERT_TRUE(ui::Click(dialog_, IDC_SAMPLE_TRAY));
    ASSERT_TRUE(ui::WaitText(dialog_, IDC_SAMPLE_TEXT, L"tray added"));
    EXPECT_TRUE(ui::HasTrayIcon(dialog_));
    // Only icon id 0 was added, so 7 is not found.
    EXPECT_FALSE(ui::HasTrayIcon(dialog_, 7));

    ASSERT_TRUE(ui::PostTrayNotification(dialog_, WM_SAMPLE_TRAY, NIN_BALLOONTIMEOUT));
    EXPECT_TRUE(ui::WaitText(dialog_, IDC_SAMPLE_TEXT, L"balloon timeout"));

    // Item 1 skips the separator: the second command.
    for (auto [index, report] : {std::pair{1, L"menu 2"}, std::pair{0, L"menu 1"}}) {
        // Each pick closes the menu, so each round opens it again with a right-button-up callback.
        ASSERT_TRUE(ui::PostTrayNotification(dialog_, WM_SAMPLE_TRAY, WM_RBUTTONUP));
        ASSERT_TRUE(ui::PickPopupItem(index));
        EXPECT_TRUE(ui::WaitText(dialog_, IDC_SAMPLE_TEXT, report));
    }
    ASSERT_TRUE(ui::PostTrayNotification(dialog_, WM_SAMPLE_TRAY, WM_RBUTTONUP));
    // #32768 is the class of popup menu windows. Waiting for it makes sure the menu is open before
    // it is closed.
    ASSERT_NE(nullptr, ui::WaitFor(L"class=#32768,visible"));
    EXPECT_TRUE(ui::ClosePopupMenu());
    // Closing picks nothing, so the text still shows the last pick.
    EXPECT_EQ(L"menu 1", ui::Text(dialog_, IDC_SAMPLE_TEXT));

    // IDCANCEL destroys the dialog, and its WM_DESTROY quits the message loop, so the process
    // exits.
    ASSERT_TRUE(ui::Click(dialog_, IDCANCEL));
    EXPECT_TRUE(ui::WaitGone(dialog_));
    EXPECT_TRUE(sample_.WaitExit(10000));
}

// The command line the scripts use: output lines and exit codes.
TEST_F(UiDriverTest, CommandLineToolDrivesTheSameWindows) {
    // Quoted because the caption holds a space.
    const std::wstring self = L"\"" + Self() + L"\"";
    std::wstring out;
    ASSERT_EQ(0u, RunProgram(L"plUi.exe", L"wait " + self, &out));
    EXPECT_EQ(ui::HandleText(dialog_) + L"\n", out);

    ASSERT_EQ(0u, RunProgram(L"plUi.exe", L"controls " + self, &out));
    // Fields are tab-separated, and the hidden static shows "-" for its check state.
    EXPECT_NE(std::wstring::npos, out.find(L"\t1004\tStatic\thidden\tenabled\t-\t隠れた文\n")) << ui::Utf8(out);
    EXPECT_NE(std::wstring::npos, out.find(L"\t1005\tButton\tvisible\tdisabled\t-\t無効\n"));
    EXPECT_NE(std::wstring::npos, out.find(L"\t1003\tButton\tvisible\tenabled\tunchecked\t確認\n"));

    ASSERT_EQ(0u, RunProgram(L"plUi.exe", L"click " + self + L" 1002"));
    // click posts, so the text is awaited through wait-text.
    EXPECT_EQ(0u, RunProgram(L"plUi.exe", L"wait-text " + self + L" 1001 押された"));
    ASSERT_EQ(0u, RunProgram(L"plUi.exe", L"text " + self + L" 1001", &out));
    EXPECT_EQ(L"押された\n", out);

    RECT r{};
    GetWindowRect(dialog_, &r);
    ASSERT_EQ(0u, RunProgram(L"plUi.exe", L"rect " + self, &out));
    // Expects "+" before both offsets, which holds while the dialog sits at non-negative screen
    // coordinates.
    EXPECT_EQ(std::to_wstring(r.right - r.left) + L"x" + std::to_wstring(r.bottom - r.top) + L"+" +
                  std::to_wstring(r.left) + L"+" + std::to_wstring(r.top) + L"\n",
              out);

    // 0x402 is WM_SAMPLE_TRAY from sample_dialog.h, given as a number the way a script would write
    // it.
    ASSERT_EQ(0u, RunProgram(L"plUi.exe", L"tray " + self + L" 0x402 NIN_BALLOONUSERCLICK"));
    EXPECT_TRUE(ui::WaitText(dialog_, IDC_SAMPLE_TEXT, L"balloon click"));
    // 2001 is IDM_SAMPLE_FIRST. send waits until the dialog has handled it, so the text can be
    // checked with no wait.
    ASSERT_EQ(0u, RunProgram(L"plUi.exe", L"send " + self + L" WM_COMMAND 2001", &out));
    EXPECT_EQ(L"menu 1", ui::Text(dialog_, IDC_SAMPLE_TEXT));

    struct Case {
        const wchar_t* args;
        DWORD code;
    };
    // gone exits 0 at once for a window that never existed. The bad selector and the unknown
    // command exit 2.
    const Case failures[] = {
        {L"--timeout 100 wait class=NoSuchClass", 1},
        {L"find class=NoSuchClass", 1},
        {L"wait colour=red", 2},
        {L"frobnicate", 2},
        {L"--timeout 100 gone class=NoSuchClass", 0},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(ui::Utf8(c.args));
        EXPECT_EQ(c.code, RunProgram(L"plUi.exe", c.args));
    }
    // The dialog is still open, so gone runs out its 100 ms and exits 1.
    EXPECT_EQ(1u, RunProgram(L"plUi.exe", L"--timeout 100 gone " + self));

    // The dialog's default handling turns WM_CLOSE into IDCANCEL, which destroys the dialog, so
    // gone with the default time-out then exits 0.
    ASSERT_EQ(0u, RunProgram(L"plUi.exe", L"post " + self + L" WM_CLOSE"));
    EXPECT_EQ(0u, RunProgram(L"plUi.exe", L"gone " + self));
}

}  // namespace
}  // namespace pl::test
