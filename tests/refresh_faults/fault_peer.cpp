// The misbehaving peers of the fault tests, as processes of their own, so that the engine meets
// them as it would meet another program. Each signals the named event once it is in place and then
// stays until it is killed:
//   fault_peer silent-monitor EVENT      serves pipe 3, takes every client, never reads nor answers
//   fault_peer stuck-window COUNT EVENT  opens pipe 1 COUNT times (retrying until it is served) and
//                                        never reads
#include <windows.h>

#include <string>
#include <vector>

#include "ipc/messages.h"

namespace {

void Signal(const wchar_t* eventName) {
    HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName);
    if (event == nullptr) return;
    ::SetEvent(event);
    ::CloseHandle(event);
}

int SilentMonitor(const wchar_t* eventName) {
    std::vector<HANDLE> held;  // kept open until the process is killed
    bool signalled = false;
    for (;;) {
        HANDLE instance = ::CreateNamedPipeW(pl::kPipeToSchName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                             PIPE_UNLIMITED_INSTANCES, 1024, 1024, 3000, nullptr);
        if (instance == INVALID_HANDLE_VALUE) return 2;
        if (!signalled) {
            Signal(eventName);
            signalled = true;
        }
        ::ConnectNamedPipe(instance, nullptr);
        held.push_back(instance);
    }
}

int StuckWindow(const wchar_t* eventName, int count) {
    std::vector<HANDLE> held;
    const ULONGLONG start = ::GetTickCount64();
    while (static_cast<int>(held.size()) < count) {
        HANDLE client = ::CreateFileW(pl::kPipeToDlgName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                      nullptr);
        if (client != INVALID_HANDLE_VALUE) {
            held.push_back(client);
            continue;
        }
        if (::GetTickCount64() - start > 60000) return 3;
        ::Sleep(20);  // the engine has not created its next instance yet
    }
    Signal(eventName);
    ::Sleep(INFINITE);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 1;
    const std::wstring mode = argv[1];
    if (mode == L"silent-monitor") return SilentMonitor(argv[2]);
    if (mode == L"stuck-window" && argc >= 4) return StuckWindow(argv[3], _wtoi(argv[2]));
    return 1;
}
