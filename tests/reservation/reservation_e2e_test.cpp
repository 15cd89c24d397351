// A reservation made in plMain's dialog runs by itself on the simulated notebook: the wake-up task
// wakes the sleeping machine and starts the waiting engine ("/delay"), the main task starts the
// engine ("/sleep /resv"), the resident monitor opens plMain in the notification area ("/icon"),
// the refresh completes and the machine goes to sleep as asked.
#include <gtest/gtest.h>

#include "common/settings.h"
#include "ipc/messages.h"
#include "tests/main/main_session.h"
#include "tests/refresh/engine_harness.h"
#include "tests/reservation/dialog_driver.h"
#include "tests/support/program.h"
#include "tests/support/sim_machine.h"
#include "tests/support/ui_driver.h"

namespace pl::test {
namespace {

namespace ui = pl::test::ui;

constexpr wchar_t kPassword[] = L"s3cret";

std::wstring Boundary(const SYSTEMTIME& t) {
    wchar_t text[32];
    swprintf(text, 32, L"%04d-%02d-%02dT%02d:%02d:00", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    return text;
}

// The end of the refresh log, for a failure report.
std::wstring LogTail() {
    std::wstring tail;
    const std::vector<std::wstring> log = RefreshLog();
    for (size_t i = log.size() > 40 ? log.size() - 40 : 0; i < log.size(); ++i) tail += log[i] + L"\n";
    return tail;
}

TEST(ReservationEndToEnd, AReservedRefreshWakesTheMachineRunsAndSleeps) {
    WaitForNoPlMain();
    ClearSettings();
    DeleteLogs();
    SkipReadMe();
    SetFastTunables();
    SetMachineDword(kRefreshKey, L"SleepDelay", 1);
    SetMachineDword(kRefreshKey, L"PCSleep", 1);  // the sleep countdown after the result
    SimMachine machine(std::wstring(L"password ") + kPassword +
                       L"\nset chargeMode=70 percent=90 rate=20 floor=4.9999\nwake 1");

    // Two minutes ahead, with sleep, by an administrator with the logon password.
    const SYSTEMTIME chosen = MinutesFromNow(2);
    {
        MainProgram main;
        HWND dialog = OpenReservation(main);
        ASSERT_NE(nullptr, dialog);
        ASSERT_TRUE(ui::BmClick(dialog, dlg::kSet));
        ASSERT_TRUE(SetPickers(dialog, chosen));
        ASSERT_TRUE(TypeText(dialog, dlg::kPassword, kPassword));
        ASSERT_TRUE(ui::BmClick(dialog, dlg::kSleep));
        ASSERT_TRUE(ui::Click(dialog, IDOK));
        ASSERT_TRUE(ui::WaitGone(dialog));
        ASSERT_TRUE(main.Exit());
    }
    SYSTEMTIME wake = chosen;  // less SleepDelay, one minute
    {
        FILETIME f;
        SystemTimeToFileTime(&chosen, &f);
        ULARGE_INTEGER u{{f.dwLowDateTime, f.dwHighDateTime}};
        u.QuadPart -= 60ULL * 10000000ULL;
        f = {u.LowPart, u.HighPart};
        FileTimeToSystemTime(&f, &wake);
    }
    EXPECT_EQ(Boundary(chosen), machine.Text(L"tasks.0.start"));
    EXPECT_EQ(L"/sleep /resv", machine.Text(L"tasks.0.args"));
    EXPECT_EQ(Boundary(wake), machine.Text(L"tasks.1.start"));
    EXPECT_EQ(L"/delay", machine.Text(L"tasks.1.args"));

    // Asleep until the wake-up task's start: woken, and kept awake by the waiting engine.
    ASSERT_EQ(0, machine.Run(L"suspend"));
    ASSERT_EQ(0, machine.Run(L"tasks next"));
    ASSERT_TRUE(WaitUntil([&] { return !machine.Flag(L"suspended") && machine.Flag(L"keepAwake"); }, 20000, 100));
    EXPECT_EQ(1, machine.Number(L"tasks.1.runs"));
    EXPECT_EQ(0, machine.Number(L"tasks.0.runs"));

    // The main task's start: the engine asks the monitor for the main window, which watches from
    // the notification area; the reserved refresh runs to its end and sleeps the machine.
    Program monitor(L"plSched.exe", L"");
    ASSERT_TRUE(monitor.Started());
    // Resident long before the reservation comes due: it serves pipe 3.
    HWND monitorWindow = ui::WaitFor(L"class=plSched", 20000);
    ASSERT_NE(nullptr, monitorWindow) << "the monitor did not come up";
    ASSERT_TRUE(WaitUntil([] { return WaitNamedPipeW(kPipeToSchName, 0) != FALSE; }, 20000, 100))
        << "the monitor does not serve pipe 3";
    const double sleeps = machine.Number(L"sleeps");
    ASSERT_EQ(0, machine.Run(L"tasks next"));
    HWND progress = ui::WaitFor(L"class=RefreshWnd > class=#32770,has=1052", 60000);
    ASSERT_NE(nullptr, progress) << "no main window watching the reserved refresh; the refresh log:\n"
                                  << ui::Utf8(LogTail());
    EXPECT_TRUE(WaitUntil([&] { return ui::HasTrayIcon(progress); }, 10000)) << "not in the notification area";
    DWORD mainPid = 0;
    GetWindowThreadProcessId(progress, &mainPid);
    ASSERT_TRUE(WaitUntil([&] { return !MachineValueExists(kRefreshKey, L"RefreshResevation"); }, 120000, 250))
        << "the reserved refresh did not complete";
    ASSERT_TRUE(WaitUntil([&] { return machine.Number(L"sleeps") > sleeps; }, 30000, 250));
    std::wstring date;
    const std::wstring batteryKey = std::wstring(kSettingsKey) + L"BatteryInfo\\" + kDefaultBatteryId;
    EXPECT_TRUE(ReadMachineString(batteryKey.c_str(), L"LastRefreshDate", &date));
    EXPECT_EQ(TodayText(), date);
    EXPECT_EQ(80, machine.Number(L"batteries.0.chargeMode"));

    if (HANDLE main = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, mainPid)) {
        TerminateProcess(main, 0);
        WaitForSingleObject(main, 5000);
        CloseHandle(main);
    }
}

}  // namespace
}  // namespace pl::test
