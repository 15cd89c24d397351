// The "ヘルプ" buttons of plMain's screens open the help viewer on the help file beside the program;
// a program without the help file beside it shows nothing.
#include <gtest/gtest.h>

#include <string>

#include "common/settings.h"
#include "tests/main/main_session.h"
#include "tests/refresh/engine_harness.h"
#include "tests/reservation/dialog_driver.h"
#include "tests/support/sim_machine.h"
#include "tests/support/ui_driver.h"

namespace pl::test {
namespace {

namespace ui = pl::test::ui;

// The help viewer's frame window, of the given process.
std::wstring ViewerOf(DWORD pid) { return L"class=HH Parent,visible,pid=" + std::to_wstring(pid); }

class HelpButtonsTest : public ::testing::Test {
protected:
    void SetUp() override {
        WaitForNoPlMain();
        ClearSettings();
        SkipReadMe();
        ASSERT_TRUE(machine.Running());
    }
    void TearDown() override { ClearSettings(); }
    SimMachine machine{L"set percent=80 rate=0 chargeMode=80"};
};

HWND MainDialog(MainProgram& main) { return main.Screen(ScreenKind::Main); }

TEST_F(HelpButtonsTest, EachScreensHelpButtonOpensTheViewer) {
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((ProgramDir() + L"PellorBatt.chm").c_str()))
        << "the help file is not built beside the programs";
    struct Case {
        const char* name;
        HWND (*open)(MainProgram&);
    };
    const Case cases[] = {
        {"main dialog", MainDialog},
        {"reservation dialog", OpenReservation},
        {"charge-mode dialog", OpenChargeMode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaitForNoPlMain();
        MainProgram main;
        HWND dialog = c.open(main);
        ASSERT_NE(nullptr, dialog);
        ASSERT_TRUE(ui::BmClick(dialog, id::kHelp));
        HWND viewer = ui::WaitFor(ViewerOf(main.Pid()), 15000);
        ASSERT_NE(nullptr, viewer) << "no help viewer opened";
        EXPECT_TRUE(ui::Post(viewer, WM_CLOSE, 0, 0));
        EXPECT_TRUE(ui::WaitGone(viewer));
        EXPECT_NE(nullptr, ui::Find(L"pid=" + std::to_wstring(main.Pid()) + L" > class=#32770,has=1004"))
            << "closing the help closed the program";
    }
}

// Without the help file the button is pressed in vain: no viewer, no message, the program goes on.
TEST_F(HelpButtonsTest, WithoutTheHelpFileNothingOpens) {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp));
    const std::wstring dir = std::wstring(temp) + L"pellorbatt-nohelp-" + std::to_wstring(GetCurrentProcessId()) +
                             L"\\";
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    for (const wchar_t* file : {L"plMain.exe", L"plMainXP.dll"})
        ASSERT_TRUE(CopyFileW((ProgramDir() + file).c_str(), (dir + file).c_str(), FALSE)) << ui::Utf8(file);
    {
        MainProgram main(L"", dir + L"plMain.exe");
        HWND dialog = main.Screen(ScreenKind::Main);
        ASSERT_NE(nullptr, dialog);
        // The click is handled when BM_CLICK returns: a viewer would exist by now.
        ASSERT_TRUE(ui::BmClick(dialog, id::kHelp));
        EXPECT_EQ(nullptr, ui::Find(ViewerOf(main.Pid())));
        EXPECT_EQ(nullptr, ui::Find(L"pid=" + std::to_wstring(main.Pid()) + L",class=#32770,visible,not=1004"))
            << "a message came instead";
        EXPECT_TRUE(ui::Send(dialog, WM_NULL, 0, 0, 2000).has_value());
    }
    for (const wchar_t* file : {L"plMain.exe", L"plMainXP.dll"}) DeleteFileW((dir + file).c_str());
    RemoveDirectoryW(dir.c_str());
}

}  // namespace
}  // namespace pl::test
