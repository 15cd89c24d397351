// Where a naive design would fail the user: the abort waits for the engine, but not for ever, and
// the progress window in the tray survives a restart of the shell.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "common/settings.h"
#include "tests/support/program.h"
#include "tests/support/sim_machine.h"
#include "tests/support/ui_driver.h"

namespace pl::test {
namespace {

namespace ui = pl::test::ui;

constexpr wchar_t kMain[] = L"plMain > #32770,has=1004";
constexpr wchar_t kStart[] = L"#32770,has=1021";
constexpr wchar_t kProgress[] = L"RefreshWnd > #32770";
// Top level: the progress dialog with the same control lives inside its window.
constexpr wchar_t kAbortQuestion[] = L"#32770,has=1012";
constexpr wchar_t kResult[] = L"CompleteWnd > #32770";
constexpr wchar_t kAbortedReason[] = L"・中止ボタンによってリフレッシュが中止されました。";

// The engine's window thread, frozen: its pipe threads still take the abort request, but the
// engine never handles it and never ends. Thawed and ended however the test ends.
class FrozenEngine {
public:
    explicit FrozenEngine(HWND window) {
        const DWORD threadId = ::GetWindowThreadProcessId(window, &pid_);
        thread_ = ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, threadId);
        if (thread_ != nullptr) ::SuspendThread(thread_);
    }
    ~FrozenEngine() {
        if (thread_ != nullptr) {
            ::ResumeThread(thread_);
            ::CloseHandle(thread_);
        }
        HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid_);
        if (process == nullptr) return;
        if (::WaitForSingleObject(process, 10000) != WAIT_OBJECT_0) ::TerminateProcess(process, 1);
        ::CloseHandle(process);
    }
    FrozenEngine(const FrozenEngine&) = delete;
    FrozenEngine& operator=(const FrozenEngine&) = delete;
    [[nodiscard]] bool Frozen() const { return thread_ != nullptr; }

private:
    DWORD pid_ = 0;
    HANDLE thread_ = nullptr;
};

bool TrayIconWithin(HWND owner, DWORD timeoutMs) {
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    while (!ui::HasTrayIcon(owner)) {
        if (::GetTickCount64() > end) return false;
        ::Sleep(100);
    }
    return true;
}

class MainFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(machine.Running());
        ASSERT_EQ(S_OK, SetRegReadMeCheck(1));
        (void)DelRegLastRefreshStatus();
    }
    SimMachine machine{L"set percent=60 rate=0.5"};
};

// The engine takes the request but never ends: the wait for it is bounded.
TEST_F(MainFaultsTest, HungEngineAfterAbortStillLeadsToTheResultAndTheWindowAnswers) {
    Program main(L"plMain.exe", L"");
    ASSERT_TRUE(main.Started());
    HWND dialog = ui::WaitFor(kMain);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ui::Click(dialog, 1004));
    HWND start = ui::WaitFor(kStart);
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(ui::Click(start, IDOK));
    HWND progress = ui::WaitFor(kProgress);
    ASSERT_NE(progress, nullptr);
    HWND engine = ui::WaitFor(L"PLREFRESH", 20000);
    ASSERT_NE(engine, nullptr);
    FrozenEngine frozen(engine);
    ASSERT_TRUE(frozen.Frozen());
    ASSERT_TRUE(ui::Click(progress, IDCANCEL));
    HWND question = ui::WaitFor(kAbortQuestion);
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(ui::Click(question, IDOK));
    const ULONGLONG confirmed = ::GetTickCount64();
    ASSERT_TRUE(ui::WaitGone(question));

    // While the engine does not end, the progress window keeps handling messages.
    HWND window = ::GetParent(progress);
    EXPECT_TRUE(ui::Send(window, WM_NULL, 0, 0, 2000).has_value());

    HWND result = ui::WaitFor(kResult, 60000);
    ASSERT_NE(result, nullptr) << "the result never replaced the progress window";
    EXPECT_TRUE(ui::WaitText(result, 1057, kAbortedReason));
    std::printf("result %llu ms after the abort was confirmed\n", ::GetTickCount64() - confirmed);
}

// Without its icon, a progress window stored in the tray could never be restored.
TEST_F(MainFaultsTest, TrayIconComesBackAfterTheShellRestarts) {
    Program main(L"plMain.exe", L"");
    ASSERT_TRUE(main.Started());
    HWND dialog = ui::WaitFor(kMain);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ui::Click(dialog, 1004));
    HWND start = ui::WaitFor(kStart);
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(ui::Click(start, IDOK));
    HWND progress = ui::WaitFor(kProgress);
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(ui::Click(progress, 3));  // "通知領域に格納"
    ASSERT_TRUE(ui::WaitGone(L"RefreshWnd,visible"));
    ASSERT_TRUE(TrayIconWithin(progress, 5000));

    // What a restarted shell looks like: no icon, and its broadcast to the top-level windows.
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof(icon);
    icon.hWnd = progress;
    icon.uID = 0;
    ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &icon));
    ASSERT_FALSE(ui::HasTrayIcon(progress));
    ASSERT_TRUE(ui::Post(::GetParent(progress), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0));

    EXPECT_TRUE(TrayIconWithin(progress, 5000)) << "the hidden progress window lost its way back";

    // The refresh is still the user's: abort it so the machine is put back.
    ASSERT_TRUE(ui::PostTrayNotification(progress, 0x402, WM_LBUTTONDBLCLK));
    ASSERT_NE(ui::WaitFor(L"RefreshWnd,visible"), nullptr);
    ASSERT_TRUE(ui::Click(progress, IDCANCEL));
    HWND question = ui::WaitFor(kAbortQuestion);
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(ui::Click(question, IDOK));
    EXPECT_NE(ui::WaitFor(kResult, 30000), nullptr);
}

}  // namespace
}  // namespace pl::test
