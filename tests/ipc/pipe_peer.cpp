// pipe_peer: the other process of the pipe tests. It serves or connects one pipe with the real
// endpoints and a message-only window, and appends every message its window gets to a record file,
// one line each: "<message hex> <wparam hex> <lparam hex>".
//
//   pipe_peer client1 PIPE OUT             CPipeClient; ends after a WM_USER_REFSTATE with phase 5
//   pipe_peer serve1 PIPE                  CPipeToDlg; pushes WM_USER_REFPROGRESS every 100 ms
//   pipe_peer serve-ref PIPE OUT PHASE PROGRESS SLEEP [SESSIONUSER]
//                                          CPipeToRef; answers the queries; ends on WM_CLOSE
//   pipe_peer serve-sch PIPE OUT           CPipeToSch; ends after WM_USER_RUNMAINDLG with wparam 0
//   pipe_peer query-user PIPE              exit code = QueryPipeUser(PIPE)
#include <windows.h>
#include <shellapi.h>
#include <cstdio>
#include <cwchar>
#include <string>

#include "ipc/client_exchanges.h"
#include "ipc/endpoints.h"

namespace {

struct PeerState {
    std::wstring recordPath;
    int32_t phase = 0;
    int32_t progress = 0;
    int32_t sleepFlags = 0;
    bool answersQueries = false;  // serve-ref: lparam of a query is an address, recorded as 1
    pl::CPipeToDlg* pusher = nullptr;
    uint64_t pushed = 0;
};
PeerState g_peer;

constexpr UINT_PTR kPushTimer = 1;

void Record(UINT message, WPARAM wparam, LPARAM lparam) {
    FILE* file = _wfopen(g_peer.recordPath.c_str(), L"a");
    if (!file) return;
    std::fprintf(file, "%x %llx %llx\n", message, static_cast<unsigned long long>(wparam),
                 static_cast<unsigned long long>(lparam));
    std::fclose(file);
}

// The window side of a pipe-2 query: write the 32-bit answer where lparam points.
void OnQuery(UINT message, LPARAM lparam) {
    Record(message, 0, lparam != 0);
    if (lparam == 0) return;
    int32_t value = message == pl::WM_USER_REFSTATE   ? g_peer.phase
                    : message == pl::WM_USER_REFSLEEP ? g_peer.sleepFlags
                                                      : g_peer.progress;
    *reinterpret_cast<int32_t*>(lparam) = value;
}

void OnPushTimer() {
    if (g_peer.pusher) g_peer.pusher->SendAll(pl::WM_USER_REFPROGRESS, ++g_peer.pushed);
}

LRESULT CALLBACK PeerWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case pl::WM_USER_REFSTATE:
    case pl::WM_USER_REFSLEEP:
    case pl::WM_USER_REFPROGRESS:
        if (g_peer.answersQueries) {
            OnQuery(message, lparam);
            return 0;
        }
        Record(message, wparam, lparam);
        if (message == pl::WM_USER_REFSTATE && wparam == 5) PostQuitMessage(0);
        return 0;
    case pl::WM_USER_REFERROR:
    case pl::WM_USER_POWERPLANCHANGED: Record(message, wparam, lparam); return 0;
    case pl::WM_USER_RUNMAINDLG:
        Record(message, wparam, lparam);
        if (wparam == 0) PostQuitMessage(0);
        return 0;
    case WM_CLOSE:
        Record(message, wparam, lparam);
        PostQuitMessage(0);
        return 0;
    case WM_TIMER:
        if (wparam == kPushTimer) OnPushTimer();
        return 0;
    default: return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

HWND CreatePeerWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = PeerWndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"PipePeerWindow";
    RegisterClassW(&wc);
    return CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

int RunLoop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

int Usage() {
    std::fprintf(stderr, "usage: pipe_peer client1|serve1|serve-ref|serve-sch|query-user PIPE ...\n");
    return 100;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return Usage();
    const std::wstring mode = argv[1];
    const wchar_t* pipe = argv[2];
    if (mode == L"query-user") return pl::QueryPipeUser(pipe);

    HWND window = CreatePeerWindow();
    if (!window) return 101;
    if (mode == L"client1" && argc >= 4) {
        g_peer.recordPath = argv[3];
        pl::CPipeClient client;
        if (!client.OpenClient(window, pipe)) return 102;
        return RunLoop();
    }
    if (mode == L"serve1") {
        pl::CPipeToDlg server;
        server.SetPipeName(pipe);
        g_peer.pusher = &server;
        SetTimer(window, kPushTimer, 100, nullptr);
        server.WaitForListen();
        return RunLoop();
    }
    if (mode == L"serve-ref" && argc >= 7) {
        g_peer.recordPath = argv[3];
        g_peer.phase = _wtoi(argv[4]);
        g_peer.progress = _wtoi(argv[5]);
        g_peer.sleepFlags = _wtoi(argv[6]);
        g_peer.answersQueries = true;
        if (argc >= 8) pl::SetPipeSessionUserName(argv[7]);
        pl::CPipeToRef server;
        server.SetPipeName(pipe);
        server.SetWindow(window);
        server.WaitForListen();
        const int code = RunLoop();
        server.Close();
        return code;
    }
    if (mode == L"serve-sch" && argc >= 4) {
        g_peer.recordPath = argv[3];
        pl::CPipeToSch server;
        server.SetPipeName(pipe);
        server.SetWindow(window);
        server.WaitForListen();
        return RunLoop();
    }
    return Usage();
}
