// Resident cost of plSched on the simulated notebook, against an empty tray program built the same
// way (bench/empty_tray.cpp):
//   monitor_bench idle SECONDS [TICK_MS]
// starts both, lets them sit for SECONDS (plSched with a reminder icon up and its routine-check
// timer at TICK_MS, default 20000), samples each one's CPU time once a second and prints, per
// program, its private memory at the end, its CPU time over the window and the number of one-second
// samples in which it used any CPU. bench/monitor.sh runs it several times.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/settings.h"
#include "tests/monitor/monitor_harness.h"
#include "tests/refresh/engine_harness.h"
#include "tests/support/sim_machine.h"

namespace {

using namespace pl;
using namespace pl::test;

double CpuMs(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return -1;
    auto ms = [](const FILETIME& t) {
        return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000.0;
    };
    return ms(kernel) + ms(user);
}

double PrivateKb(HANDLE process) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    if (!::GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters))) {
        return -1;
    }
    // Wine leaves PrivateUsage of another process at 0; its commit charge is PagefileUsage.
    const SIZE_T bytes = counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
    return static_cast<double>(bytes) / 1024.0;
}

DWORD ThreadCount(DWORD processId) {
    unique_hfile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    DWORD count = 0;
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID == processId) ++count;
    }
    return count;
}

struct Sample {
    double cpuMs = 0;
    int busySeconds = 0;
};

int Idle(int seconds, DWORD tickMs) {
    ClearSettings();
    DeleteLogs();
    SetMachineDword(kRefreshKey, L"Log", 0);
    SetUserDword(L"SOFTWARE\\Pellor\\PellorBatt", L"RoutineCheckInterval", tickMs);
    SetUserDword(L"SOFTWARE\\Pellor\\PellorBatt", L"RoutineCheckIntervalDays", 0);
    SimMachine machine(L"set rate=0");
    MonitorInstall install;
    MonitorProcess monitor(install);
    if (!monitor.WaitReady()) {
        std::printf("error: the monitor did not start\n");
        return 1;
    }
    const std::wstring trayExe = SimMachine::BinDir() + L"\\empty_tray.exe";
    std::wstring commandLine = L"\"" + trayExe + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(trayExe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info)) {
        std::printf("error: empty_tray.exe did not start\n");
        return 1;
    }
    unique_handle tray(info.hProcess);
    unique_handle trayThread(info.hThread);
    ::WaitForInputIdle(tray.get(), 10000);
    HANDLE monitorProcess = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, monitor.ProcessId());
    unique_handle monitorHandle(monitorProcess);
    ::Sleep(2000);  // both settle after their start

    HANDLE programs[] = {monitorHandle.get(), tray.get()};
    Sample samples[2];
    double last[2] = {CpuMs(programs[0]), CpuMs(programs[1])};
    for (int second = 0; second < seconds; ++second) {
        ::Sleep(1000);
        for (int i = 0; i < 2; ++i) {
            const double now = CpuMs(programs[i]);
            if (now > last[i]) ++samples[i].busySeconds;
            samples[i].cpuMs += now - last[i];
            last[i] = now;
        }
    }
    const char* names[] = {"plSched", "empty_tray"};
    for (int i = 0; i < 2; ++i) {
        std::printf("%s private_kb %.0f cpu_ms %.1f busy_seconds %d\n", names[i], PrivateKb(programs[i]),
                    samples[i].cpuMs, samples[i].busySeconds);
    }
    std::printf("threads plSched %lu empty_tray %lu\n", ThreadCount(monitor.ProcessId()),
                ThreadCount(info.dwProcessId));
    std::printf("ticks %d\n", static_cast<int>(static_cast<DWORD>(seconds) * 1000 / tickMs));
    ::PostMessageW(::FindWindowW(L"emptyTray", nullptr), WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(tray.get(), 5000) != WAIT_OBJECT_0) ::TerminateProcess(tray.get(), 1);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 3 && std::wstring(argv[1]) == L"idle") {
        const DWORD tick = argc >= 4 ? static_cast<DWORD>(_wtoi(argv[3])) : 20000;
        return Idle(_wtoi(argv[2]), tick == 0 ? 20000 : tick);
    }
    std::printf("usage: monitor_bench idle SECONDS [TICK_MS]\n");
    return 2;
}
