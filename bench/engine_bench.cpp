// Engine benchmarks on the simulated notebook:
//   engine_bench idle SECONDS    CPU time of plRefresh while it waits in the first cool-down,
//                                over SECONDS of wall time, scaled to one hour
//   engine_bench latency COUNT   time from a battery-level change (plSim set percent) to the
//                                progress push reaching a pipe-1 client
// Each prints one line per measurement and a final "median" line. bench/run.sh runs them.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/settings.h"
#include "ipc/messages.h"
#include "tests/refresh/engine_harness.h"
#include "tests/support/sim_machine.h"

namespace {

using namespace pl;
using namespace pl::test;

constexpr double kCpuClockStepMs = 10.0;

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double NowMs() {
    LARGE_INTEGER frequency{}, counter{};
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// CPU time (user + kernel) of a process in milliseconds.
double CpuMs(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return -1;
    auto ms = [](const FILETIME& t) {
        return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000.0;
    };
    return ms(kernel) + ms(user);
}

void Prepare() {
    ClearSettings();
    DeleteLogs();
    SetFastTunables();
    SetMachineDword(kRefreshKey, L"Log", 0);  // measure the engine, not its trace
}

int Idle(int seconds) {
    Prepare();
    SetMachineDword(kRefreshKey, L"RefreshCoolDownTime", 600);  // stays in the first cool-down
    SimMachine machine(L"set percent=100 rate=25 floor=4.9999");
    MainWindowListener main;
    EngineProcess engine(L"/nomain");
    if (!main.Connect() || !main.WaitFor(WM_USER_REFSTATE, 2, 60000)) {
        std::printf("engine did not reach the first cool-down\n");
        return 1;
    }
    ::Sleep(2000);  // let the cool-down's first run settle
    HANDLE process = engine.Handle();
    const double cpu0 = CpuMs(process);
    const double wall0 = NowMs();
    ::Sleep(static_cast<DWORD>(seconds) * 1000);
    const double cpu1 = CpuMs(process);
    const double wall1 = NowMs();
    const double perHour = (cpu1 - cpu0) * 3600000.0 / (wall1 - wall0);
    // The process times move in clock steps: one more step is what the window could have hidden.
    const double boundPerHour = (cpu1 - cpu0 + kCpuClockStepMs) * 3600000.0 / (wall1 - wall0);
    std::printf("idle: %.1f ms CPU over %.1f s wall -> %.1f ms CPU per hour, at most %.1f (engine total %.1f ms)\n",
                cpu1 - cpu0, (wall1 - wall0) / 1000, perHour, boundPerHour, cpu1);
    std::printf("bound %.1f\n", boundPerHour);
    std::printf("median %.1f\n", perHour);
    RunEngine(L"/end");
    engine.WaitExit(20000);
    return 0;
}

int Latency(int count) {
    Prepare();
    SetMachineDword(kRefreshKey, L"BatteryChargeComplete", 100);  // never leaves the first charge
    SimMachine machine(L"set percent=40 rate=0");
    MainWindowListener main;
    EngineProcess engine(L"/nomain");
    if (!main.Connect() || !main.WaitFor(WM_USER_REFPROGRESS, MainWindowListener::kAny, 30000)) {
        std::printf("engine did not start\n");
        return 1;
    }
    ::Sleep(500);
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        const size_t before = main.Count(WM_USER_REFPROGRESS);
        const int percent = 41 + (i % 40);
        const double start = NowMs();
        machine.Run(L"set percent=" + std::to_wstring(percent));
        if (!WaitUntil([&] { return main.Count(WM_USER_REFPROGRESS) > before; }, 10000, 1)) {
            std::printf("run %d: no push\n", i);
            continue;
        }
        samples.push_back(NowMs() - start);
        std::printf("run %d: %.1f ms\n", i, samples.back());
    }
    std::printf("median %.1f\n", Median(samples));
    RunEngine(L"/end");
    engine.WaitExit(20000);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    const int amount = argc > 2 ? _wtoi(argv[2]) : 0;
    if (mode == L"idle") return Idle(amount > 0 ? amount : 20);
    if (mode == L"latency") return Latency(amount > 0 ? amount : 20);
    std::printf("usage: engine_bench idle SECONDS | latency COUNT\n");
    return 2;
}
