// plMain against the smallest dialog program built the same way:
//   main_bench COUNT    COUNT starts of each: the time from CreateProcess until the window shows
//                       what it is for (plMain: the main dialog with the battery's state class;
//                       the empty program: its dialog), and the private memory of the running
//                       program once it has settled (under Wine: the anonymous resident memory
//                       of its host process). Prints one line per run and the medians
//                       with their ratios. bench/main.sh runs it.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/settings.h"
#include "tests/main/main_session.h"
#include "tests/refresh/engine_harness.h"
#include "tests/support/program.h"
#include "tests/support/sim_machine.h"
#include "tests/support/ui_driver.h"

namespace {

using namespace pl::test;
namespace ui = pl::test::ui;

constexpr DWORD kSettleMs = 1000;

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double NowMs() {
    LARGE_INTEGER frequency{}, counter{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

std::string ReadAll(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

// Under Wine the system's private-bytes counter of another process reads 0, so the anonymous
// resident memory of its host process (RssAnon of /proc/PID/status, seen through drive Z:) stands in.
// The process is found by the Unix path of its program in its command line.
double WineRssAnonKb(const std::wstring& exe) {
    std::wstring dir = ProgramDir();
    if (dir.size() < 2 || (dir[0] != L'Z' && dir[0] != L'z') || dir[1] != L':') return -1;
    std::wstring unixPath = dir.substr(2) + exe;
    for (auto& ch : unixPath)
        if (ch == L'\\') ch = L'/';
    // Started by a Windows program the command line holds the Windows path ("Z:\\...\\plMain.exe"),
    // from a shell the Unix one: both are compared in the Unix form, ignoring case.
    auto unixForm = [](std::string path) {
        for (auto& ch : path) ch = ch == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (path.size() >= 2 && path[0] == 'z' && path[1] == ':') path.erase(0, 2);
        return path;
    };
    const std::string wanted = unixForm(ui::Utf8(unixPath));
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) return -1;
    double kb = -1;
    do {
        const std::wstring name = found.cFileName;
        if (name.empty() || name.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
        const std::string commandLine = unixForm(ReadAll(L"Z:\\proc\\" + name + L"\\cmdline"));
        if (commandLine.compare(0, wanted.size(), wanted) != 0) continue;
        const std::string status = ReadAll(L"Z:\\proc\\" + name + L"\\status");
        const size_t at = status.find("RssAnon:");
        if (at != std::string::npos) kb = std::atof(status.c_str() + at + 8);
        break;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return kb;
}

double PrivateKb(HANDLE process, const wchar_t* exe) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters) &&
        counters.PrivateUsage > 0)
        return static_cast<double>(counters.PrivateUsage) / 1024.0;
    return WineRssAnonKb(exe);
}

struct Run {
    double startMs = -1;
    double privateKb = -1;
};

// Starts the program and polls (without sleeping long) until `ready` holds.
template <typename Ready>
Run Measure(const wchar_t* exe, Ready ready) {
    Run run;
    const double t0 = NowMs();
    Program program(exe, L"");
    if (!program.Started()) return run;
    while (!ready(program.Pid())) {
        if (!program.Running() || NowMs() - t0 > 60000) return run;
        Sleep(1);
    }
    run.startMs = NowMs() - t0;
    Sleep(kSettleMs);
    run.privateKb = PrivateKb(program.Handle(), exe);
    return run;
}

bool MainReady(DWORD pid) {
    HWND dialog = ui::Find(L"pid=" + std::to_wstring(pid) + L" > class=#32770,visible,has=1004");
    if (dialog == nullptr || !IsWindowVisible(dialog)) return false;
    const std::wstring word = ui::Text(dialog, id::kStateWord);
    return !word.empty() && word != L"不明";
}

bool EmptyReady(DWORD pid) {
    HWND dialog = ui::Find(L"class=#32770,visible,has=1000,pid=" + std::to_wstring(pid));
    return dialog != nullptr && IsWindowVisible(dialog);
}

void Close(const wchar_t* selector) {
    if (HWND w = ui::Find(selector)) ui::Post(w, WM_CLOSE, 0, 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int count = argc > 1 ? _wtoi(argv[1]) : 5;
    if (argc > 2) {  // probe: where the memory figures come from
        std::printf("dir %s, self %.0f KB\n", ui::Utf8(ProgramDir()).c_str(), WineRssAnonKb(L"main_bench.exe"));
        return 0;
    }
    ClearSettings();
    SkipReadMe();
    SimMachine machine(L"set rate=0 percent=80");
    std::vector<double> mainStart, mainMemory, emptyStart, emptyMemory;
    // One unmeasured start of each warms Wine's caches, as a user's second start would be.
    for (int i = -1; i < count; ++i) {
        Run m = Measure(L"plMain.exe", MainReady);
        Close(L"class=plMain");
        WaitUntil([] { return FindWindowW(L"plMain", nullptr) == nullptr; }, 10000, 10);
        Run e = Measure(L"empty_dialog.exe", EmptyReady);
        Close(L"class=#32770,caption=empty dialog");
        WaitUntil([] { return ui::Find(L"class=#32770,caption=empty dialog") == nullptr; }, 10000, 10);
        if (i < 0) continue;
        std::printf("run %d: plMain %.1f ms %.0f KB, empty dialog %.1f ms %.0f KB\n", i + 1, m.startMs, m.privateKb,
                    e.startMs, e.privateKb);
        if (m.startMs >= 0) mainStart.push_back(m.startMs);
        if (m.privateKb >= 0) mainMemory.push_back(m.privateKb);
        if (e.startMs >= 0) emptyStart.push_back(e.startMs);
        if (e.privateKb >= 0) emptyMemory.push_back(e.privateKb);
    }
    const double ms = Median(mainStart), es = Median(emptyStart), mm = Median(mainMemory), em = Median(emptyMemory);
    std::printf("start to diagnosis: plMain median %.1f ms, empty dialog median %.1f ms, ratio %.2f\n", ms, es,
                es > 0 ? ms / es : 0);
    std::printf("private memory: plMain median %.0f KB, empty dialog median %.0f KB, ratio %.2f\n", mm, em,
                em > 0 ? mm / em : 0);
    ClearSettings();
    return 0;
}
