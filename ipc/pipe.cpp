#include "ipc/pipe.h"

#include <sddl.h>
#include <strsafe.h>

#include <vector>

#include "common/log.h"

namespace pl {
namespace {

// Keeps the caller's error code across a log call.
class PreserveLastError {
public:
    PreserveLastError() : error_(::GetLastError()) {}
    ~PreserveLastError() { ::SetLastError(error_); }
    PreserveLastError(const PreserveLastError&) = delete;
    PreserveLastError& operator=(const PreserveLastError&) = delete;

private:
    DWORD error_;
};

// One read or write with an event of its own. Server instances are overlapped handles and client
// handles are synchronous; going through an OVERLAPPED serves both and lets a wait on a server
// instance end at a time limit or when `stop` is signalled. The OVERLAPPED is never left behind
// with an operation still pending on it.
BOOL TransferWithin(HANDLE pipe, bool write, void* buffer, DWORD length, DWORD* done, DWORD timeoutMs, HANDLE stop) {
    *done = 0;
    unique_handle ioEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ioEvent) return FALSE;
    OVERLAPPED overlapped{};
    overlapped.hEvent = ioEvent.get();
    const BOOL started = write ? ::WriteFile(pipe, buffer, length, nullptr, &overlapped)
                               : ::ReadFile(pipe, buffer, length, nullptr, &overlapped);
    if (!started && ::GetLastError() != ERROR_IO_PENDING) return FALSE;
    if (!started) {
        const HANDLE waits[2] = {ioEvent.get(), stop};
        const DWORD waited = ::WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, timeoutMs);
        if (waited != WAIT_OBJECT_0) {
            ::CancelIo(pipe);
            // The operation may have completed just before the cancel; then its result counts.
            if (::GetOverlappedResult(pipe, &overlapped, done, TRUE)) return TRUE;
            ::SetLastError(waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : ERROR_OPERATION_ABORTED);
            return FALSE;
        }
    }
    return ::GetOverlappedResult(pipe, &overlapped, done, FALSE);
}

struct FlushJob {
    HANDLE pipe;
    BOOL ok;
    DWORD error;
};

DWORD WINAPI FlushProc(LPVOID parameter) {
    auto* job = static_cast<FlushJob*>(parameter);
    job->ok = ::FlushFileBuffers(job->pipe);
    job->error = job->ok ? ERROR_SUCCESS : ::GetLastError();
    return 0;
}

// FlushFileBuffers waits until the peer has read everything; a peer that is alive but no longer
// reads would block it for good. The flush runs on a helper thread whose synchronous I/O is
// cancelled after `timeoutMs`. CancelSynchronousIo is bound at run time (Windows XP lacks it);
// without it the flush is made directly.
BOOL FlushWithin(HANDLE pipe, DWORD timeoutMs) {
    using CancelSynchronousIoFn = BOOL(WINAPI*)(HANDLE);
    static const auto cancel = reinterpret_cast<CancelSynchronousIoFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "CancelSynchronousIo")));
    if (!cancel) return ::FlushFileBuffers(pipe);
    FlushJob job{pipe, FALSE, ERROR_SUCCESS};
    unique_handle thread(::CreateThread(nullptr, 0, FlushProc, &job, 0, nullptr));
    if (!thread) return ::FlushFileBuffers(pipe);
    if (::WaitForSingleObject(thread.get(), timeoutMs) == WAIT_TIMEOUT) {
        // Repeated: a cancel that comes before the thread has entered the flush finds nothing.
        do {
            cancel(thread.get());
        } while (::WaitForSingleObject(thread.get(), 50) == WAIT_TIMEOUT);
    }
    ::SetLastError(job.error);
    return job.ok;
}

// Waits for a thread to end. Its work may be blocked in SendMessageW to a window of the waiting
// thread, so messages sent to this thread are handled while it waits.
void JoinThread(HANDLE thread) {
    for (;;) {
        const DWORD waited = ::MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE);
        if (waited != WAIT_OBJECT_0 + 1) return;
        MSG msg;
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

// A server instance of `name`. The first one of an endpoint must be the first of the name: a pipe
// name already served by another process is refused (ERROR_ACCESS_DENIED) rather than joined, so
// that no process can put its own instances beside the engine's or take the engine's clients.
HANDLE CreateServerInstance(const wchar_t* name, bool first, SECURITY_ATTRIBUTES* attributes) {
    DWORD openMode = kPipeOpenMode;
    if (first) {
        // Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE; a name with a listening or busy instance is
        // refused here the same way.
        if (::WaitNamedPipeW(name, 1) || ::GetLastError() == ERROR_SEM_TIMEOUT || ::GetLastError() == ERROR_PIPE_BUSY) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    }
    HANDLE instance = ::CreateNamedPipeW(name, openMode, kPipeMode, PIPE_UNLIMITED_INSTANCES, kPipeBufferSize,
                                         kPipeBufferSize, kPipeDefaultTimeout, attributes);
    if (instance == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_INVALID_PARAMETER) {
        // Systems before Vista know no PIPE_REJECT_REMOTE_CLIENTS (nor FILE_FLAG_FIRST_PIPE_INSTANCE
        // before XP SP2).
        instance = ::CreateNamedPipeW(name, kPipeOpenMode, kPipeMode & ~PIPE_REJECT_REMOTE_CLIENTS,
                                      PIPE_UNLIMITED_INSTANCES, kPipeBufferSize, kPipeBufferSize, kPipeDefaultTimeout,
                                      attributes);
    }
    return instance;
}

enum class ConnectStart { kConnected, kPending, kFailed };

// Starts the overlapped connect of a fresh instance; `overlapped` carries the event to signal.
ConnectStart StartConnect(HANDLE instance, OVERLAPPED* overlapped) {
    const HANDLE connectEvent = overlapped->hEvent;
    *overlapped = OVERLAPPED{};
    overlapped->hEvent = connectEvent;
    ::ResetEvent(connectEvent);
    if (::ConnectNamedPipe(instance, overlapped)) return ConnectStart::kConnected;
    const DWORD error = ::GetLastError();
    switch (error) {
    case ERROR_PIPE_CONNECTED: return ConnectStart::kConnected;
    case ERROR_IO_PENDING: return ConnectStart::kPending;
    case ERROR_NO_DATA: {
        // The client came and went before the connect. What it wrote is still in the pipe: a
        // request sent by a client that does not wait for an answer (an abort, a launch) must not
        // be lost because the server was busy with the one before.
        DWORD waiting = 0;
        const bool wroteSomething = ::PeekNamedPipe(instance, nullptr, 0, nullptr, &waiting, nullptr) && waiting != 0;
        return wroteSomething ? ConnectStart::kConnected : ConnectStart::kFailed;
    }
    default:
        PL_LOG(L"CPipe::AcceptThreadProc", L"Fail to ConnectNamedPipe(). ErrorCode: %08x.\n", error);
        ::Sleep(50);  // no busy loop should the failure persist
        return ConnectStart::kFailed;
    }
}

}  // namespace

ConnectResult ConnectPipeInstance(HANDLE instance, HANDLE connectEvent, HANDLE stop) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = connectEvent;
    switch (StartConnect(instance, &overlapped)) {
    case ConnectStart::kConnected: return ConnectResult::kConnected;
    case ConnectStart::kFailed: return ConnectResult::kFailed;
    case ConnectStart::kPending: break;
    }
    const HANDLE waits[2] = {connectEvent, stop};
    const DWORD waited = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    DWORD ignored = 0;
    if (waited != WAIT_OBJECT_0) {
        ::CancelIo(instance);
        ::GetOverlappedResult(instance, &overlapped, &ignored, TRUE);
        return ConnectResult::kStopped;
    }
    return ::GetOverlappedResult(instance, &overlapped, &ignored, FALSE) ? ConnectResult::kConnected
                                                                         : ConnectResult::kFailed;
}

CPipe::CPipe() {
    if (!::InitializeCriticalSectionAndSpinCount(&lock, 4000)) {
        PL_LOG(L"CPipe::Initialize", L"Fail to InitializeCriticalSectionAndSpinCount().");
        ::InitializeCriticalSection(&lock);
    }
}

CPipe::~CPipe() {
    CPipe::Close();
    ::DeleteCriticalSection(&lock);
}

void CPipe::Close() {
    RequestStop();
    const bool ownThread = OnOwnThread();
    // The thread is joined before the pipe is closed: until it ends it may have overlapped I/O
    // pending on the handle. On its own thread the handle is kept, so that a later Close from
    // elsewhere still waits for the thread's last steps.
    if (hThread && !ownThread) {
        JoinThread(hThread.get());
        hThread.reset();
        threadId = 0;
    }
    FlushAndClosePipe();
    hEvent.reset();
}

void CPipe::RequestStop() {
    bRunning = 0;
    if (hEvent) ::SetEvent(hEvent.get());
}

void CPipe::FlushAndClosePipe() {
    Lock guard(*this);
    if (!hPipe) return;
    if (flushWaitMs != 0 && !FlushWithin(hPipe.get(), flushWaitMs)) {
        PL_LOG(L"CPipe::Close", L"Fail to FlushFileBuffers(). ErrorCode: %08x.", ::GetLastError());
    }
    hPipe.reset();
}

int CPipe::Send(const void* lpBuf, DWORD length) {
    if (!lpBuf) {
        PL_LOG_NULL(L"CPipe::Send", L"lpBuf");
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const HANDLE pipe = hPipe.get();
    if (!hPipe) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    DWORD written = 0;
    if (!TransferWithin(pipe, true, const_cast<void*>(lpBuf), length, &written, writeWaitMs, nullptr)) {
        PreserveLastError keep;
        PL_LOG(L"CPipe::Send", L"Fail to WriteFile().");
        return -1;
    }
    return static_cast<int>(written);
}

int CPipe::Receive(void* lpBuf, DWORD length) { return ReceiveWithin(lpBuf, length, INFINITE); }

int CPipe::ReceiveWithin(void* lpBuf, DWORD length, DWORD timeoutMs) {
    if (!lpBuf) {
        PL_LOG_NULL(L"CPipe::Receive", L"lpBuf");
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const HANDLE pipe = hPipe.get();
    if (!hPipe) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    DWORD read = 0;
    if (!TransferWithin(pipe, false, lpBuf, length, &read, timeoutMs, hEvent.get())) {
        PreserveLastError keep;
        PL_LOG(L"CPipe::Receive", L"Fail to ReadFile(). ErrorCode: %08x.\n", ::GetLastError());
        return -1;
    }
    return static_cast<int>(read);
}

int CPipe::MoveHandleTo(CPipe* other) {
    if (!other) {
        PL_LOG_NULL(L"CPipe::MoveHandleTo", L"pPipe");
        return 0;
    }
    Lock guard(*this);
    Lock otherGuard(*other);
    other->hPipe = std::move(hPipe);
    return 1;
}

void CPipe::OnAccept() {
    CPipe dropped;
    MoveHandleTo(&dropped);
    dropped.Close();
}

void CPipe::OnReceive() {}

bool CPipe::OpenClient(const wchar_t* pipeName, DWORD flags) {
    if (!pipeName) {
        PL_LOG_NULL(L"CPipe::OpenClient", L"lpszPipeName");
        return false;
    }
    unique_hfile client(::CreateFileW(pipeName, kPipeClientAccess, 0, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!client) return false;
    Lock guard(*this);
    hPipe = std::move(client);
    return true;
}

bool CPipe::OpenClientWithin(const wchar_t* pipeName, DWORD flags, DWORD busyBudgetMs) {
    const ULONGLONG deadline = ::GetTickCount64() + busyBudgetMs;
    for (;;) {
        if (OpenClient(pipeName, flags)) return true;
        if (!pipeName || ::GetLastError() != ERROR_PIPE_BUSY) return false;
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) return false;
        // A freed instance goes to whoever asks first: a client that pauses between tries (Sleep(1)
        // sleeps 10 ms and more on a busy machine, SwitchToThread lets the flood's threads ahead,
        // and WaitNamedPipeW wakes late under Wine) comes after a flood's clients that never pause.
        // So the tries follow each other without a pause; all instances are busy only during such
        // a flood, and this lasts the budget at most.
    }
}

bool CPipe::HasPipe() {
    Lock guard(*this);
    return hPipe.valid() || bListening;
}

void CPipe::SetPipeName(const wchar_t* pipeName) {
    if (!pipeName) {
        szPipeName[0] = L'\0';
        return;
    }
    StringCchCopyW(szPipeName, MAX_PATH, pipeName);
}

bool CPipe::StartThread(LPTHREAD_START_ROUTINE proc) {
    DWORD id = 0;
    // Suspended until the id is stored: the thread may need it (Close on its own thread) at once.
    unique_handle thread(::CreateThread(nullptr, 0, proc, this, CREATE_SUSPENDED, &id));
    if (!thread) return false;
    threadId = id;
    hThread = std::move(thread);
    ::ResumeThread(hThread.get());
    return true;
}

bool CPipe::StartReceive() {
    bRunning = 1;
    hEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!hEvent) {
        PL_LOG(L"CPipe::StartReceive", L"Fail to CreateEvent(). ErrorCode: %08x.\n", ::GetLastError());
        Close();
        return false;
    }
    if (!StartThread(&CPipe::ReceiveThreadProc)) {
        PL_LOG(L"CPipe::StartReceive", L"Fail to CreateThread(). ErrorCode: %08x.\n", ::GetLastError());
        Close();
        return false;
    }
    return true;
}

int CPipe::WaitForListen() { return WaitForListen(L"CPipe::WaitForListen"); }

int CPipe::WaitForListen(const wchar_t* functionName) {
    if (!hEvent) {
        bRunning = 1;
        bRefused = 0;
        hEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!hEvent) {
            bRunning = 0;
            return 0;
        }
        if (!StartThread(&CPipe::AcceptThreadProc)) {
            bRunning = 0;
            hEvent.reset();
            return 0;
        }
    }
    for (DWORD poll = 0; poll < kListenPolls; ++poll) {
        if (bAccepted) return 1;
        if (bRefused) return 0;
        PL_LOG(functionName, L"Waiting for pipe connection. [%d]", static_cast<int>(poll));
        ::Sleep(kListenPollMs);
    }
    PL_LOG(functionName, L"Pipe connection timeout.");
    return 1;
}

DWORD WINAPI CPipe::AcceptThreadProc(LPVOID lpVoid) {
    if (!lpVoid) {
        PL_LOG_NULL(L"CPipe::AcceptThreadProc", L"lpVoid");
        return static_cast<DWORD>(-1);
    }
    return static_cast<CPipe*>(lpVoid)->AcceptLoop();
}

// One instance of a server waiting for its client, with its connect running.
struct CPipe::ListeningInstance {
    unique_hfile pipe;
    unique_handle connectEvent;
    OVERLAPPED overlapped{};
    bool pending = false;
};

DWORD CPipe::AcceptLoop() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1, &descriptor, nullptr)) {
        PL_LOG(L"CPipe::AcceptThreadProc", L"Fail to ConvertStringSecurityDescriptorToSecurityDescriptor(): %08x.\n",
               ::GetLastError());
        return static_cast<DWORD>(-1);
    }
    unique_hlocal descriptorOwner(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, TRUE};
    std::vector<ListeningInstance> listening(listeningInstances);
    for (ListeningInstance& instance : listening) {
        instance.connectEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!instance.connectEvent) {
            PL_LOG(L"CPipe::AcceptThreadProc", L"Fail to CreateEvent(). ErrorCode: %08x.\n", ::GetLastError());
            return static_cast<DWORD>(-1);
        }
        instance.overlapped.hEvent = instance.connectEvent.get();
    }
    {
        // Under the lock, so that nobody sees the endpoint not listening while its first instance
        // already exists.
        Lock guard(*this);
        listening[0].pipe.reset(CreateServerInstance(szPipeName, true, &attributes));
        bListening = listening[0].pipe ? 1 : 0;
        if (!listening[0].pipe) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_ACCESS_DENIED) {
                bRefused = 1;
                PL_LOG(L"CPipe::AcceptThreadProc", L"Pipe name already in use: %s not served.\n", szPipeName);
            } else {
                PL_LOG(L"CPipe::AcceptThreadProc", L"Fail to CreateNamedPipe(). ErrorCode: %08x.\n", error);
            }
            return static_cast<DWORD>(-1);
        }
    }
    for (size_t i = 1; i < listening.size(); ++i) listening[i].pipe.reset(NewServerInstance(&attributes));

    std::vector<HANDLE> waits;
    std::vector<ListeningInstance*> waiting;
    while (bRunning) {
        // Every instance without a client gets its connect going; one that has a client already
        // (it came before the connect) is served at once.
        for (ListeningInstance& instance : listening) {
            while (bRunning && instance.pipe && !instance.pending) {
                switch (StartConnect(instance.pipe.get(), &instance.overlapped)) {
                case ConnectStart::kPending: instance.pending = true; break;
                case ConnectStart::kConnected: ServeConnected(instance, &attributes); break;
                case ConnectStart::kFailed: ReplaceInstance(instance, &attributes); break;
                }
            }
        }
        // The stop event first, so that a stop wins over clients that come at the same time.
        waits.assign(1, hEvent.get());
        waiting.clear();
        for (ListeningInstance& instance : listening) {
            if (!instance.pending) continue;
            waits.push_back(instance.connectEvent.get());
            waiting.push_back(&instance);
        }
        if (waiting.empty()) break;  // no instance could be made
        const DWORD waited = ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, INFINITE);
        if (waited <= WAIT_OBJECT_0 || waited >= WAIT_OBJECT_0 + waits.size()) break;
        ListeningInstance& connected = *waiting[waited - WAIT_OBJECT_0 - 1];
        connected.pending = false;
        DWORD ignored = 0;
        if (::GetOverlappedResult(connected.pipe.get(), &connected.overlapped, &ignored, FALSE)) {
            ServeConnected(connected, &attributes);
        } else {
            ReplaceInstance(connected, &attributes);
        }
    }
    {
        Lock guard(*this);
        bListening = 0;
    }
    // The connects still running end before their instances close with the vector.
    for (ListeningInstance& instance : listening) {
        if (!instance.pending) continue;
        DWORD ignored = 0;
        ::CancelIo(instance.pipe.get());
        ::GetOverlappedResult(instance.pipe.get(), &instance.overlapped, &ignored, TRUE);
    }
    return 0;
}

HANDLE CPipe::NewServerInstance(SECURITY_ATTRIBUTES* attributes) {
    if (!bRunning) return INVALID_HANDLE_VALUE;
    const HANDLE instance = CreateServerInstance(szPipeName, false, attributes);
    if (instance == INVALID_HANDLE_VALUE) {
        PL_LOG(L"CPipe::AcceptThreadProc", L"Fail to CreateNamedPipe(). ErrorCode: %08x.\n", ::GetLastError());
    }
    return instance;
}

// The next instance exists before the connected one is handed over: the name never lacks an
// instance of this server, which another process could otherwise create as the first.
void CPipe::ServeConnected(ListeningInstance& instance, SECURITY_ATTRIBUTES* attributes) {
    unique_hfile next(NewServerInstance(attributes));
    Lock guard(*this);
    hPipe = std::move(instance.pipe);
    OnAccept();
    FlushAndClosePipe();  // a client refused by OnAccept
    instance.pipe = std::move(next);
}

// An instance whose connect failed (or whose client left without a word) is not used again.
void CPipe::ReplaceInstance(ListeningInstance& instance, SECURITY_ATTRIBUTES* attributes) {
    unique_hfile next(NewServerInstance(attributes));
    instance.pipe = std::move(next);
}

DWORD WINAPI CPipe::ReceiveThreadProc(LPVOID lpVoid) {
    if (!lpVoid) {
        PL_LOG_NULL(L"CPipe::ReceiveThreadProc", L"lpVoid");
        return static_cast<DWORD>(-1);
    }
    return static_cast<CPipe*>(lpVoid)->ReceiveLoop();
}

DWORD CPipe::ReceiveLoop() {
    while (bRunning) {
        // A zero-length read completes when data is waiting, without taking any of it.
        BYTE probe = 0;
        DWORD ignored = 0;
        if (!TransferWithin(hPipe.get(), false, &probe, 0, &ignored, receiveIdleLimit, hEvent.get())) break;
        OnReceive();
    }
    // Nothing of the endpoint is touched after this call: it may have disposed of itself.
    OnReceiveEnd();
    return 0;
}

}  // namespace pl
