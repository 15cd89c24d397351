// plSim's scheduler: a task whose start comes wakes the sleeping machine and starts its program
// with its arguments, in its working directory and on the same simulated machine; "tasks next"
// brings the next start forward; a task that may not wake a sleeping machine, a disabled task and
// a start that had passed at registration do not run.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "tests/reservation/reservation_fixture.h"

namespace pl::test {
namespace {

// A scratch working directory for the probe program, which writes probe.txt there.
class ProbeDir {
public:
    // The process id in the name keeps concurrent test processes apart. A directory left from an
    // earlier run is reused, and an old probe.txt is deleted so Lines starts empty.
    ProbeDir() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + L"pl_probe_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(path_.c_str(), nullptr);
        DeleteFileW(File().c_str());
    }
    ~ProbeDir() {
        // The file goes first because RemoveDirectoryW only removes an empty directory.
        DeleteFileW(File().c_str());
        RemoveDirectoryW(path_.c_str());
    }
    const std::wstring& Path() const { return path_; }
    std::wstring File() const { return path_ + L"\\probe.txt"; }
    // The lines the probe wrote so far.
    std::vector<std::wstring> Lines() const {
        // FILE_SHARE_WRITE lets this read while the probe may still hold the file open for
        // appending. A missing file means nothing has run yet and gives no lines.
        HANDLE f = CreateFileW(File().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr);
        std::vector<std::wstring> lines;
        if (f == INVALID_HANDLE_VALUE) return lines;
        std::wstring text;
        wchar_t chunk[512];
        DWORD got = 0;
        while (ReadFile(f, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got / sizeof(wchar_t));
        CloseHandle(f);
        std::wstringstream in(text);
        // Lines are split on the '\n' the probe appends after each start.
        for (std::wstring line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    std::wstring path_;
};

// The record goes into kFolder, so the tests can look it up under kFolder. wakeToRun is set so a
// suspended machine is woken unless a test clears it.
platform::TaskRecord ProbeTask(const ProbeDir& dir, const wchar_t* name, const SYSTEMTIME& start, const wchar_t* args) {
    platform::TaskRecord t;
    t.folder = kFolder;
    t.name = name;
    t.path = SimMachine::BinDir() + L"task_probe.exe";
    t.arguments = args;
    t.workingDirectory = dir.Path();
    t.start = start;
    t.wakeToRun = true;
    return t;
}

// The shift is done in FILETIME ticks of 100 ns, so month and year rollover are handled. For
// example, 2 seconds adds 20,000,000 ticks. A negative count wraps in the unsigned cast, and the
// modular sum subtracts. Milliseconds are zeroed.
SYSTEMTIME SecondsFromNow(long long seconds) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    FILETIME f;
    SystemTimeToFileTime(&now, &f);
    ULARGE_INTEGER u{{f.dwLowDateTime, f.dwHighDateTime}};
    u.QuadPart += static_cast<ULONGLONG>(seconds * 10000000LL);
    f = {u.LowPart, u.HighPart};
    SYSTEMTIME t;
    FileTimeToSystemTime(&f, &t);
    t.wMilliseconds = 0;
    return t;
}

// The result is empty when the variable is unset, matching what the probe appends in that case.
std::wstring MachineName() {
    wchar_t name[128] = {};
    GetEnvironmentVariableW(L"PELLORBATT_SIM_NAME", name, ARRAYSIZE(name));
    return name;
}

TEST(SimScheduler, ADueTaskWakesTheMachineAndStartsItsProgramOnThisMachine) {
    ReservationMachine m;
    ProbeDir dir;
    // The machine is suspended before registration, so the start must wake it.
    ASSERT_EQ(0, m.machine.Run(L"suspend"));
    ASSERT_EQ(S_OK, platform::RegisterTask(ProbeTask(dir, L"soon", SecondsFromNow(2), L"/delay --x")));
    EXPECT_EQ(0, m.machine.Number(L"tasks.0.runs"));
    ASSERT_TRUE(WaitUntil([&] { return !dir.Lines().empty(); }, 20000));
    EXPECT_FALSE(m.machine.Flag(L"suspended"));
    EXPECT_EQ(1, m.machine.Number(L"tasks.0.runs"));
    // The middle field "simulated" is the probe's PELLORBATT_MACHINE, showing the program ran on
    // the simulated machine.
    EXPECT_EQ(std::vector<std::wstring>{L"/delay --x|simulated|" + MachineName()}, dir.Lines());
}

// "main" is registered first and becomes tasks.0, while "wake" becomes tasks.1. The first "tasks
// next" must run the earlier 9:57 start, tasks.1, and leave tasks.0 unrun.
TEST(SimScheduler, TasksNextStartsTheWaitingTasksOneStartAtATime) {
    ReservationMachine m;
    ProbeDir dir;
    const SYSTEMTIME wake = Day(1, 9, 57), main = Day(1, 10, 0);
    // Registered in the opposite order to their starts.
    ASSERT_EQ(S_OK, platform::RegisterTask(ProbeTask(dir, L"main", main, L"/sleep /resv")));
    ASSERT_EQ(S_OK, platform::RegisterTask(ProbeTask(dir, L"wake", wake, L"/delay")));
    ASSERT_EQ(0, m.machine.Run(L"tasks next"));
    ASSERT_TRUE(WaitUntil([&] { return dir.Lines().size() == 1; }, 10000));
    EXPECT_EQ(0, m.machine.Number(L"tasks.0.runs"));
    EXPECT_EQ(1, m.machine.Number(L"tasks.1.runs"));
    ASSERT_EQ(0, m.machine.Run(L"tasks next"));
    ASSERT_TRUE(WaitUntil([&] { return dir.Lines().size() == 2; }, 10000));
    const std::wstring suffix = L"|simulated|" + MachineName();
    EXPECT_EQ((std::vector<std::wstring>{L"/delay" + suffix, L"/sleep /resv" + suffix}), dir.Lines());
    std::wstring error;
    // After both starts have run, a third "tasks next" finds nothing left and returns 1. The main
    // task's count stays at 1.
    EXPECT_EQ(1, m.machine.Run(L"tasks next", &error));  // each start runs once
    EXPECT_EQ(1, m.machine.Number(L"tasks.0.runs"));
}

TEST(SimScheduler, MissedDisabledAndPassedTasksNeverRun) {
    ReservationMachine m;
    ProbeDir dir;
    platform::TaskRecord noWake = ProbeTask(dir, L"no wake", Day(1, 9, 0), L"/a");
    noWake.wakeToRun = false;
    platform::TaskRecord disabled = ProbeTask(dir, L"disabled", Day(1, 8, 0), L"/b");
    disabled.enabled = false;
    platform::TaskRecord passed = ProbeTask(dir, L"passed", SecondsFromNow(-60), L"/c");
    ASSERT_EQ(S_OK, platform::RegisterTask(noWake));
    ASSERT_EQ(S_OK, platform::RegisterTask(disabled));
    ASSERT_EQ(S_OK, platform::RegisterTask(passed));  // a start already passed is not made up for
    ASSERT_EQ(0, m.machine.Run(L"suspend"));
    // The disabled 8:00 start is skipped. The first step goes to the no-wake task's 9:00 start,
    // which does not run while the machine is suspended.
    ASSERT_EQ(0, m.machine.Run(L"tasks next"));  // to the enabled task's start, not the disabled one's
    // The loop repeats until no start remains. The passed task never gets one, so all three run
    // counts stay zero.
    ASSERT_TRUE(WaitUntil([&] { return m.machine.Run(L"tasks next") == 1; }, 5000));
    EXPECT_TRUE(m.machine.Flag(L"suspended"));
    EXPECT_EQ(0, m.machine.Number(L"tasks.0.runs"));
    EXPECT_EQ(0, m.machine.Number(L"tasks.1.runs"));
    EXPECT_EQ(0, m.machine.Number(L"tasks.2.runs"));
    EXPECT_TRUE(dir.Lines().empty());
}

// The same folder and name replaces the task, while another folder makes a separate one. That
// leaves two tasks, with the kFolder one holding the third registration's arguments and start.
TEST(SimScheduler, RegisteringAgainUpdatesTheTaskByFolderAndName) {
    ReservationMachine m;
    ProbeDir dir;
    ASSERT_EQ(S_OK, platform::RegisterTask(ProbeTask(dir, L"t", Day(1, 9, 0), L"/a")));
    platform::TaskRecord other = ProbeTask(dir, L"t", Day(2, 9, 0), L"/b");
    other.folder = L"elsewhere";
    ASSERT_EQ(S_OK, platform::RegisterTask(other));
    ASSERT_EQ(S_OK, platform::RegisterTask(ProbeTask(dir, L"t", Day(3, 9, 0), L"/c")));
    EXPECT_EQ(2u, m.TaskCount());
    platform::TaskRecord read;
    ASSERT_EQ(S_OK, platform::QueryTask(kFolder, L"t", &read));
    EXPECT_EQ(L"/c", read.arguments);
    EXPECT_EQ(Boundary(Day(3, 9, 0)), Boundary(read.start));
    // An unknown name in the folder is reported as ERROR_FILE_NOT_FOUND wrapped in an HRESULT.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), platform::QueryTask(kFolder, L"u", &read));
}

}  // namespace
}  // namespace pl::test
