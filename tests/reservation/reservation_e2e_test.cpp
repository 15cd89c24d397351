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

SYSTEMTIME MinutesBefore(const SYSTEMTIME& t, int minutes) {
    FILETIME f;
    SystemTimeToFileTime(&t, &f);
    ULARGE_INTEGER u{{f.dwLowDateTime, f.dwHighDateTime}};
    u.QuadPart -= static_cast<ULONGLONG>(minutes) * 60ULL * 10000000ULL;
    f = {u.LowPart, u.HighPart};
    SYSTEMTIME out{};
    FileTimeToSystemTime(&f, &out);
    return out;
}

void EndProcess(DWORD pid) {
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
        TerminateProcess(process, 0);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
}

// Reserved in the dialog by an administrator with the logon password, two minutes ahead; the machine
// sleeps until the scheduler wakes it.
//  - SleepDelay 1 and "sleep afterwards": the wake-up task starts one minute before the main task,
//    the waiting engine ("/delay") keeps the woken machine awake, the main task's engine
//    ("/sleep /resv") runs the refresh and the machine sleeps at the end.
//  - SleepDelay 0 without sleep: both tasks start together, the waiting engine beside the refreshing
//    one, and the machine stays awake after the refresh.
TEST(ReservationEndToEnd, AReservedRefreshWakesTheMachineAndRunsByItself) {
    struct Case {
        const char* name;
        DWORD sleepDelay;
        bool sleepAfterwards;
        const wchar_t* mainArgs;
    };
    const Case cases[] = {
        {"SleepDelay 1, sleep afterwards", 1, true, L"/sleep /resv"},
        {"SleepDelay 0, stay awake", 0, false, L" /resv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaitForNoPlMain();
        ClearSettings();
        DeleteLogs();
        SkipReadMe();
        SetFastTunables();
        SetMachineDword(kRefreshKey, L"SleepDelay", c.sleepDelay);
        SetMachineDword(kRefreshKey, L"PCSleep", 1);  // the sleep countdown after the result
        SimMachine machine(std::wstring(L"password ") + kPassword +
                           L"\nset chargeMode=70 percent=90 rate=20 floor=4.9999\nwake 1");

        const SYSTEMTIME chosen = MinutesFromNow(2);
        {
            MainProgram main;
            HWND dialog = OpenReservation(main);
            ASSERT_NE(nullptr, dialog);
            ASSERT_TRUE(ui::BmClick(dialog, dlg::kSet));
            ASSERT_TRUE(SetPickers(dialog, chosen));
            ASSERT_TRUE(TypeText(dialog, dlg::kPassword, kPassword));
            if (c.sleepAfterwards) {
                ASSERT_TRUE(ui::BmClick(dialog, dlg::kSleep));
            }
            ASSERT_TRUE(ui::Click(dialog, IDOK));
            ASSERT_TRUE(ui::WaitGone(dialog));
            ASSERT_TRUE(main.Exit());
        }
        EXPECT_EQ(Boundary(chosen), machine.Text(L"tasks.0.start"));
        EXPECT_EQ(c.mainArgs, machine.Text(L"tasks.0.args"));
        EXPECT_EQ(Boundary(MinutesBefore(chosen, static_cast<int>(c.sleepDelay))), machine.Text(L"tasks.1.start"));
        EXPECT_EQ(L"/delay", machine.Text(L"tasks.1.args"));

        ASSERT_EQ(0, machine.Run(L"suspend"));
        if (c.sleepDelay > 0) {
            // Asleep until the wake-up task's start: woken, and kept awake by the waiting engine.
            ASSERT_EQ(0, machine.Run(L"tasks next"));
            ASSERT_TRUE(
                WaitUntil([&] { return !machine.Flag(L"suspended") && machine.Flag(L"keepAwake"); }, 20000, 100));
            EXPECT_EQ(1, machine.Number(L"tasks.1.runs"));
            EXPECT_EQ(0, machine.Number(L"tasks.0.runs"));
        }

        // The engine asks the resident monitor for the main window, which watches from the
        // notification area; the reserved refresh runs to its end.
        Program monitor(L"plSched.exe", L"");
        ASSERT_TRUE(monitor.Started());
        HWND monitorWindow = ui::WaitFor(L"class=plSched", 20000);
        ASSERT_NE(nullptr, monitorWindow) << "the monitor did not come up";
        ASSERT_TRUE(WaitUntil([] { return WaitNamedPipeW(kPipeToSchName, 0) != FALSE; }, 20000, 100))
            << "the monitor does not serve pipe 3";
        const double sleeps = machine.Number(L"sleeps");
        ASSERT_EQ(0, machine.Run(L"tasks next"));
        if (c.sleepDelay == 0) {
            // One start for both: the sleeping machine is woken for them.
            ASSERT_TRUE(WaitUntil([&] { return !machine.Flag(L"suspended"); }, 20000, 100));
            EXPECT_EQ(1, machine.Number(L"tasks.1.runs"));
        }
        EXPECT_EQ(1, machine.Number(L"tasks.0.runs"));
        HWND progress = ui::WaitFor(L"class=RefreshWnd > class=#32770,has=1052", 60000);
        ASSERT_NE(nullptr, progress) << "no main window watching the reserved refresh; the refresh log:\n"
                                     << ui::Utf8(LogTail());
        EXPECT_TRUE(WaitUntil([&] { return ui::HasTrayIcon(progress); }, 10000)) << "not in the notification area";
        DWORD mainPid = 0;
        GetWindowThreadProcessId(progress, &mainPid);
        ASSERT_TRUE(WaitUntil([&] { return !MachineValueExists(kRefreshKey, L"RefreshResevation"); }, 120000, 250))
            << "the reserved refresh did not complete";
        if (c.sleepAfterwards) {
            EXPECT_TRUE(WaitUntil([&] { return machine.Number(L"sleeps") > sleeps; }, 30000, 250));
        } else {
            // The result is shown and no countdown comes: the machine stays awake.
            HWND result = ui::WaitFor(L"class=CompleteWnd > class=#32770", 60000);
            EXPECT_NE(nullptr, result) << "no result after the reserved refresh";
            EXPECT_EQ(sleeps, machine.Number(L"sleeps"));
            EXPECT_FALSE(machine.Flag(L"suspended"));
        }
        std::wstring date;
        const std::wstring batteryKey = std::wstring(kSettingsKey) + L"BatteryInfo\\" + kDefaultBatteryId;
        EXPECT_TRUE(ReadMachineString(batteryKey.c_str(), L"LastRefreshDate", &date));
        EXPECT_EQ(TodayText(), date);
        EXPECT_EQ(80, machine.Number(L"batteries.0.chargeMode"));
        EndProcess(mainPid);
    }
}

}  // namespace
}  // namespace pl::test
