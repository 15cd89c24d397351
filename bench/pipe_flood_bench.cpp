// Floods of misbehaving local clients against a running refresh, one kind per run:
//   pipe_flood_bench garbage SECONDS  64 threads connect to pipe 2 as fast as they can and send
//                                     nothing, part of a record, a record of no known code, or a
//                                     query whose answer they never read
//   pipe_flood_bench stuck SECONDS    30 progress windows connect to pipe 1 and never read, while
//                                     the battery level moves (one push per step)
//   pipe_flood_bench churn SECONDS    16 threads connect to pipe 1 and leave at once
// During the flood a well-behaved state poll on pipe 2 is timed every 250 ms (open to answer), and
// a level step is timed to its push at a reading progress window. The engine's threads are sampled
// every 25 ms (bench/flood.sh samples its memory and descriptors from outside: Wine answers
// GetProcessHandleCount and GetProcessMemoryInfo only for the calling process). The last lines
// ("delay", "worst", "push", "threads") are for bench/flood.sh.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "ipc/messages.h"
#include "ipc/pipe.h"
#include "tests/refresh/engine_harness.h"
#include "tests/support/sim_machine.h"

namespace {

using namespace pl;
using namespace pl::test;

double NowMs() {
    LARGE_INTEGER frequency{}, counter{};
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

size_t Threads(HANDLE process) {
    size_t threads = 0;
    const DWORD pid = ::GetProcessId(process);
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == pid) ++threads;
    }
    ::CloseHandle(snapshot);
    return threads;
}

HANDLE OpenRaw(const wchar_t* pipe) {
    return ::CreateFileW(pipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

void WriteRaw(HANDLE pipe, const void* data, DWORD length) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD written = 0;
    if (::WriteFile(pipe, data, length, nullptr, &overlapped) || ::GetLastError() == ERROR_IO_PENDING) {
        if (::WaitForSingleObject(overlapped.hEvent, 1000) != WAIT_OBJECT_0) ::CancelIo(pipe);
        ::GetOverlappedResult(pipe, &overlapped, &written, TRUE);
    }
    ::CloseHandle(overlapped.hEvent);
}

// One state poll as a main window makes it, retried until it is answered: ms, or -1 after 10 s.
std::atomic<size_t> g_openFailures{0};
std::atomic<size_t> g_exchangeFailures{0};

// The part of each poll spent getting an instance, and the part from the open to the answer.
std::vector<double> g_openMs;
std::vector<double> g_answerMs;

double TimedStatePoll() {
    const double start = NowMs();
    while (NowMs() - start < 10000) {
        CPipe pipe;
        if (!pipe.OpenClientWithin(kPipeToRefName, FILE_FLAG_OVERLAPPED, kExchangeOpenBusyMs)) {
            ++g_openFailures;
            ::Sleep(10);
            continue;
        }
        const double opened = NowMs();
        const PipeRecordBytes request = EncodePipeRecord(WM_USER_REFSTATE, 0, 0);
        PipeRecordBytes answer{};
        const int sent = pipe.Send(request.data(), kPipeRecordSize);
        const DWORD sendError = ::GetLastError();
        const int received = sent == static_cast<int>(kPipeRecordSize)
                                 ? pipe.ReceiveWithin(answer.data(), kPipeRecordSize, 5000)
                                 : -2;
        if (received != static_cast<int>(kPipeRecordSize)) {
            std::fprintf(stderr, "exchange: sent %d (error %lu), received %d (error %lu) after %.0f ms\n", sent,
                         sent < 0 ? sendError : 0ul, received, received < 0 ? ::GetLastError() : 0ul,
                         NowMs() - opened);
        }
        if (received == static_cast<int>(kPipeRecordSize)) {
            const double answered = NowMs();
            g_openMs.push_back(opened - start);
            g_answerMs.push_back(answered - opened);
            return answered - start;
        }
        ++g_exchangeFailures;
    }
    return -1;
}

// The flood of one kind, on `threads` threads, until `stop`.
void Flood(const std::wstring& kind, std::atomic<bool>& stop, std::atomic<size_t>& connections,
           std::vector<std::thread>& threads, std::vector<HANDLE>& held) {
    if (kind == L"stuck") {
        for (int i = 0; i < 30; ++i) {
            HANDLE client = INVALID_HANDLE_VALUE;
            for (int attempt = 0; attempt < 100 && client == INVALID_HANDLE_VALUE; ++attempt) {
                client = OpenRaw(kPipeToDlgName);
                if (client == INVALID_HANDLE_VALUE) ::Sleep(10);
            }
            if (client != INVALID_HANDLE_VALUE) {
                held.push_back(client);
                ++connections;
            }
        }
        return;
    }
    const bool garbage = kind == L"garbage";
    const int count = garbage ? 64 : 16;
    for (int t = 0; t < count; ++t) {
        threads.emplace_back([&, t, garbage] {
            const PipeRecordBytes unknown = EncodePipeRecord(0xDEAD0000u + t, ~0ull, ~0ull);
            const PipeRecordBytes query = EncodePipeRecord(WM_USER_REFSTATE, 0, 0);
            while (!stop) {
                HANDLE client = OpenRaw(garbage ? kPipeToRefName : kPipeToDlgName);
                if (client == INVALID_HANDLE_VALUE) continue;
                ++connections;
                if (garbage && t % 4 == 1) WriteRaw(client, unknown.data(), 10);
                if (garbage && t % 4 == 2) WriteRaw(client, unknown.data(), kPipeRecordSize);
                if (garbage && t % 4 == 3) WriteRaw(client, query.data(), kPipeRecordSize);
                ::CloseHandle(client);
            }
        });
    }
}

int Run(const std::wstring& kind, int seconds) {
    ClearSettings();
    DeleteLogs();
    SetFastTunables();
    SetMachineDword(kRefreshKey, L"Log", 0);
    SetMachineDword(kRefreshKey, L"BatteryChargeComplete", 100);  // stays in the first charge
    SimMachine machine(L"set percent=40 rate=0");
    MainWindowListener main;
    EngineProcess engine(L"/nomain");
    if (!main.Connect() || !main.WaitFor(WM_USER_REFPROGRESS, MainWindowListener::kAny, 30000)) {
        std::printf("engine did not start\n");
        return 1;
    }
    ::Sleep(500);
    const size_t before = Threads(engine.Handle());

    std::atomic<bool> stop{false};
    std::atomic<size_t> connections{0};
    std::vector<std::thread> threads;
    std::vector<HANDLE> held;
    size_t peak = before;
    std::thread sampler([&] {
        while (!stop) {
            peak = std::max(peak, Threads(engine.Handle()));
            ::Sleep(25);
        }
    });
    Flood(kind, stop, connections, threads, held);

    std::vector<double> polls;
    std::vector<double> pushes;
    int percent = 41;
    const double end = NowMs() + seconds * 1000.0;
    while (NowMs() < end) {
        polls.push_back(TimedStatePoll());
        const size_t pushed = main.Count(WM_USER_REFPROGRESS);
        const double start = NowMs();
        machine.Run(L"set percent=" + std::to_wstring(percent));
        percent = percent >= 90 ? 41 : percent + 1;
        pushes.push_back(WaitUntil([&] { return main.Count(WM_USER_REFPROGRESS) > pushed; }, 10000, 1) ? NowMs() - start
                                                                                                       : -1);
        ::Sleep(250);
    }
    stop = true;
    for (auto& t : threads) t.join();
    sampler.join();
    for (HANDLE h : held) ::CloseHandle(h);
    const size_t after = Threads(engine.Handle());

    const auto unanswered = std::count(polls.begin(), polls.end(), -1.0);
    std::printf("%ls: %zu flood connections in %d s; %zu state polls (%lld unanswered), max %.1f ms\n", kind.c_str(),
                connections.load(), seconds, polls.size(), static_cast<long long>(unanswered),
                *std::max_element(polls.begin(), polls.end()));
    std::printf("well-behaved poll: %zu failed opens, %zu exchanges without answer\n", g_openFailures.load(),
                g_exchangeFailures.load());
    std::printf("well-behaved poll: median %.1f ms to get an instance, %.1f ms from there to the answer\n",
                Median(g_openMs), Median(g_answerMs));
    std::printf("engine's threads: %zu before, %zu at the peak, %zu after\n", before, peak, after);
    std::printf("delay %.1f\n", Median(polls));
    std::printf("worst %.1f\n", *std::max_element(polls.begin(), polls.end()));
    std::printf("push %.1f\n", Median(pushes));
    std::printf("threads %zu\n", peak);
    RunEngine(L"/end");
    engine.WaitExit(20000);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring kind = argc > 1 ? argv[1] : L"";
    const int seconds = argc > 2 ? _wtoi(argv[2]) : 10;
    if (kind == L"garbage" || kind == L"stuck" || kind == L"churn") return Run(kind, seconds > 0 ? seconds : 10);
    std::printf("usage: pipe_flood_bench garbage|stuck|churn SECONDS\n");
    return 2;
}
