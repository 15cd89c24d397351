#include "ipc/pipe.h"

#include <sddl.h>
#include <strsafe.h>

#include <algorithm>
#include <memory>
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

// One read or write signalling `ioEvent` (which the read or write resets as it starts). Server
// instances are overlapped handles and client handles are synchronous; going through an OVERLAPPED
// serves both and lets a wait on a server instance end at a time limit or when `stop` is
// signalled. The OVERLAPPED is never left behind with an operation still pending on it.
BOOL TransferWithin(HANDLE pipe, HANDLE ioEvent, bool write, void* buffer, DWORD length, DWORD* done,
                    DWORD timeoutMs, HANDLE stop) {
    *done = 0;
    if (!ioEvent) return FALSE;
    OVERLAPPED overlapped{};
    overlapped.hEvent = ioEvent;
    const BOOL started = write ? ::WriteFile(pipe, buffer, length, nullptr, &overlapped)
                               : ::ReadFile(pipe, buffer, length, nullptr, &overlapped);
    if (!started && ::GetLastError() != ERROR_IO_PENDING) return FALSE;
    if (!started) {
        const HANDLE waits[2] = {ioEvent, stop};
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

}  // namespace

ConnectStart StartConnect(HANDLE instance, OVERLAPPED* overlapped) {
    const HANDLE connectEvent = overlapped->hEvent;
    *overlapped = OVERLAPPED{};
    overlapped->hEvent = connectEvent;  // reset by the connect as it starts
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
    bRunning = 0;
    if (hEvent) ::SetEvent(hEvent.get());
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
    if (!TransferWithin(pipe, TransferEvent(), true, const_cast<void*>(lpBuf), length, &written, writeWaitMs, nullptr)) {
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
    if (!TransferWithin(pipe, TransferEvent(), false, lpBuf, length, &read, timeoutMs, hEvent.get())) {
        PreserveLastError keep;
        PL_LOG(L"CPipe::Receive", L"Fail to ReadFile(). ErrorCode: %08x.\n", ::GetLastError());
        return -1;
    }
    return static_cast<int>(read);
}

HANDLE CPipe::TransferEvent() {
    if (!transferEvent) transferEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return transferEvent.get();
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

void CPipe::OnRequest(const BYTE*, DWORD) {}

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

// A server instance: waiting for its client (connect running), or connected and waiting for the
// client's request (read running, until `deadline`).
struct CPipe::ServerInstance {
    unique_hfile pipe;
    unique_handle event;
    OVERLAPPED overlapped{};
    bool pending = false;
    ULONGLONG connectedAt = 0;
    ULONGLONG deadline = 0;
    DWORD received = 0;
    BYTE request[kMaxRequestSize] = {};
};

// The accept thread's instances: a fixed number waiting for clients, and the connected clients whose
// request is still coming (oldest first), with the events of finished ones kept for the next.
struct CPipe::AcceptState {
    SECURITY_ATTRIBUTES* attributes = nullptr;
    std::vector<std::unique_ptr<ServerInstance>> listening;
    std::vector<std::unique_ptr<ServerInstance>> reading;
    std::vector<unique_handle> spareEvents;
};

// What a further accept thread is given by the first: the descriptor's attributes (valid until the
// first has joined it) and its number of instances.
struct CPipe::AcceptHelper {
    CPipe* pipe;
    SECURITY_ATTRIBUTES* attributes;
    size_t instances;
};

namespace {

unique_handle NewManualResetEvent() {
    unique_handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) PL_LOG(L"CPipe::AcceptThreadProc", L"Fail to CreateEvent(). ErrorCode: %08x.\n", ::GetLastError());
    return event;
}

// Ends an instance's connect or read before its OVERLAPPED goes; what a read took meanwhile counts.
DWORD CancelPending(HANDLE pipe, OVERLAPPED* overlapped) {
    DWORD done = 0;
    ::CancelIo(pipe);
    if (!::GetOverlappedResult(pipe, overlapped, &done, TRUE)) done = 0;
    return done;
}

}  // namespace

bool CPipe::PrepareAcceptState(AcceptState& state, size_t instances) {
    for (size_t i = 0; i < instances; ++i) {
        auto instance = std::make_unique<ServerInstance>();
        instance->event = NewManualResetEvent();
        if (!instance->event) return false;
        instance->overlapped.hEvent = instance->event.get();
        state.listening.push_back(std::move(instance));
    }
    return true;
}

DWORD CPipe::AcceptLoop() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1, &descriptor, nullptr)) {
        PL_LOG(L"CPipe::AcceptThreadProc", L"Fail to ConvertStringSecurityDescriptorToSecurityDescriptor(): %08x.\n",
               ::GetLastError());
        return static_cast<DWORD>(-1);
    }
    unique_hlocal descriptorOwner(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, TRUE};
    const size_t threads = std::clamp<size_t>(acceptThreads, 1, std::max<size_t>(listeningInstances, 1));
    const size_t helperInstances = listeningInstances / threads;
    AcceptState state;
    state.attributes = &attributes;
    if (!PrepareAcceptState(state, std::max<size_t>(listeningInstances - (threads - 1) * helperInstances, 1))) {
        return static_cast<DWORD>(-1);
    }
    {
        // Under the lock, so that nobody sees the endpoint not listening while its first instance
        // already exists.
        Lock guard(*this);
        ServerInstance& first = *state.listening[0];
        first.pipe.reset(CreateServerInstance(szPipeName, true, &attributes));
        bListening = first.pipe ? 1 : 0;
        if (!first.pipe) {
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
    for (size_t i = 1; i < state.listening.size(); ++i) state.listening[i]->pipe.reset(NewServerInstance(&attributes));

    // Further accept threads once the name is this server's: each keeps instances and clients of
    // its own, and hands them over under the lock like this one.
    AcceptHelper helper{this, &attributes, helperInstances};
    std::vector<unique_handle> helpers;
    for (size_t i = 1; i < threads; ++i) {
        unique_handle thread(::CreateThread(nullptr, 0, &CPipe::AcceptHelperProc, &helper, 0, nullptr));
        if (!thread) {
            PL_LOG(L"CPipe::AcceptThreadProc", L"Fail to CreateThread(). ErrorCode: %08x.\n", ::GetLastError());
            break;
        }
        helpers.push_back(std::move(thread));
    }
    ServeInstances(state);
    for (const unique_handle& thread : helpers) ::WaitForSingleObject(thread.get(), INFINITE);
    {
        Lock guard(*this);
        bListening = 0;
    }
    return 0;
}

DWORD WINAPI CPipe::AcceptHelperProc(LPVOID lpVoid) {
    const auto& helper = *static_cast<AcceptHelper*>(lpVoid);
    CPipe& pipe = *helper.pipe;
    AcceptState state;
    state.attributes = helper.attributes;
    if (!pipe.PrepareAcceptState(state, helper.instances)) return static_cast<DWORD>(-1);
    for (auto& instance : state.listening) instance->pipe.reset(pipe.NewServerInstance(helper.attributes));
    pipe.ServeInstances(state);
    return 0;
}

void CPipe::ServeInstances(AcceptState& state) {
    std::vector<HANDLE> waits;
    std::vector<ServerInstance*> waiting;
    while (bRunning) {
        // Every instance without a client gets its connect going; one that has a client already
        // (it came before the connect) is served at once. During a flood a fresh instance has its
        // client before its connect every time: at most two such clients per instance and round,
        // so that the requests already coming are read between them.
        bool connectsLeft = false;
        bool anyInstance = false;
        for (auto& instance : state.listening) {
            for (int tries = 0; bRunning && instance->pipe && !instance->pending; ++tries) {
                if (tries == 2) {
                    connectsLeft = true;
                    break;
                }
                switch (StartConnect(instance->pipe.get(), &instance->overlapped)) {
                case ConnectStart::kPending: instance->pending = true; break;
                case ConnectStart::kConnected: ServeConnected(state, *instance); break;
                case ConnectStart::kFailed: ReplaceInstance(*instance, state.attributes); break;
                }
            }
            anyInstance = anyInstance || instance->pipe;
        }
        if (!anyInstance) break;  // no instance could be made
        state.reading.erase(std::remove_if(state.reading.begin(), state.reading.end(),
                                           [](const auto& instance) { return !instance->pipe; }),
                            state.reading.end());
        // The stop event first, so that a stop wins over clients that come at the same time.
        waits.assign(1, hEvent.get());
        waiting.clear();
        for (auto& instance : state.listening) {
            if (!instance->pending) continue;
            waits.push_back(instance->event.get());
            waiting.push_back(instance.get());
        }
        const size_t listeningWaits = waiting.size();
        ULONGLONG nextDeadline = ~0ull;
        for (auto& instance : state.reading) {
            waits.push_back(instance->event.get());
            waiting.push_back(instance.get());
            nextDeadline = std::min(nextDeadline, instance->deadline);
        }
        const ULONGLONG now = ::GetTickCount64();
        const DWORD timeout = connectsLeft            ? 0
                              : state.reading.empty() ? INFINITE
                              : nextDeadline <= now ? 0
                                                    : static_cast<DWORD>(nextDeadline - now);
        const DWORD waited =
            ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, timeout);
        // Checked after every wait: a flood leaves the wait no time to time out.
        if (::GetTickCount64() >= nextDeadline) EndLateRequests(state);
        if (waited == WAIT_TIMEOUT) continue;
        if (waited <= WAIT_OBJECT_0 || waited >= WAIT_OBJECT_0 + waits.size()) break;
        // Everything that has completed is taken in one round, requests first: each wait is a call
        // into the system, and a flood keeps a connect completed at all times.
        for (size_t i = listeningWaits; i < waiting.size(); ++i) {
            ServerInstance& client = *waiting[i];
            if (client.pending && HasOverlappedIoCompleted(&client.overlapped)) ContinueRequest(state, client);
        }
        for (size_t i = 0; i < listeningWaits && bRunning; ++i) {
            ServerInstance& instance = *waiting[i];
            if (!instance.pending || !HasOverlappedIoCompleted(&instance.overlapped)) continue;
            instance.pending = false;
            DWORD ignored = 0;
            if (::GetOverlappedResult(instance.pipe.get(), &instance.overlapped, &ignored, FALSE)) {
                ServeConnected(state, instance);
            } else {
                ReplaceInstance(instance, state.attributes);
            }
        }
    }
    // The connects and reads still running end before their instances close.
    for (auto* list : {&state.listening, &state.reading}) {
        for (auto& instance : *list) {
            if (instance->pending) CancelPending(instance->pipe.get(), &instance->overlapped);
        }
    }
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
// instance of this server, which another process could otherwise create as the first. A server
// that reads requests itself keeps the client until its request has come.
void CPipe::ServeConnected(AcceptState& state, ServerInstance& instance) {
    unique_hfile next(NewServerInstance(state.attributes));
    if (requestSize == 0) {
        Lock guard(*this);
        hPipe = std::move(instance.pipe);
        OnAccept();
        FlushAndClosePipe();  // a client refused by OnAccept
        instance.pipe = std::move(next);
        return;
    }
    unique_handle nextEvent;
    if (!state.spareEvents.empty()) {
        nextEvent = std::move(state.spareEvents.back());
        state.spareEvents.pop_back();
    } else {
        nextEvent = NewManualResetEvent();
    }
    if (!nextEvent) {
        instance.pipe = std::move(next);  // the client is dropped; the slot keeps its event
        return;
    }
    auto client = std::make_unique<ServerInstance>();
    client->pipe = std::move(instance.pipe);
    client->event = std::move(instance.event);
    client->overlapped.hEvent = client->event.get();
    client->connectedAt = ::GetTickCount64();
    client->deadline = client->connectedAt + requestWaitMs;
    instance.event = std::move(nextEvent);
    instance.overlapped.hEvent = instance.event.get();
    instance.pipe = std::move(next);
    size_t waitingRequests = 0;
    for (const auto& other : state.reading) waitingRequests += other->pipe ? 1 : 0;
    if (waitingRequests >= maxWaitingRequests && !MakeRoomForRequest(state)) {
        state.spareEvents.push_back(std::move(client->event));
        return;  // the client is closed with `client`
    }
    state.reading.push_back(std::move(client));
    ReadRequest(state, *state.reading.back());
}

// A read of the request has completed.
void CPipe::ContinueRequest(AcceptState& state, ServerInstance& client) {
    client.pending = false;
    DWORD done = 0;
    if (::GetOverlappedResult(client.pipe.get(), &client.overlapped, &done, FALSE) && done != 0) {
        client.received += done;
        ReadRequest(state, client);
    } else {
        HandOverRequest(state, client);  // the client left: what came is all
    }
}

// Reads on until the whole request has come, the client has left, or a read has to wait.
void CPipe::ReadRequest(AcceptState& state, ServerInstance& client) {
    while (client.received < requestSize) {
        client.overlapped = OVERLAPPED{};
        client.overlapped.hEvent = client.event.get();
        DWORD done = 0;
        if (::ReadFile(client.pipe.get(), client.request + client.received, requestSize - client.received, nullptr,
                       &client.overlapped)) {
            if (!::GetOverlappedResult(client.pipe.get(), &client.overlapped, &done, FALSE) || done == 0) break;
            client.received += done;
            continue;
        }
        if (::GetLastError() == ERROR_IO_PENDING) {
            client.pending = true;
            return;
        }
        break;
    }
    HandOverRequest(state, client);
}

// A flood of clients that connect and never send their request must not keep a proper one out: at
// the limit the one that has waited longest makes room, unless it came only just now (a proper
// client needs a moment to write when the machine is busy); then the new client is turned away.
// One whose read has just completed is never ended.
bool CPipe::MakeRoomForRequest(AcceptState& state) {
    const ULONGLONG now = ::GetTickCount64();
    for (auto& client : state.reading) {
        if (!client->pipe || !client->pending || HasOverlappedIoCompleted(&client->overlapped)) continue;
        if (now - client->connectedAt < requestGraceMs) return false;
        CancelPending(client->pipe.get(), &client->overlapped);
        client->pending = false;
        state.spareEvents.push_back(std::move(client->event));
        client->pipe.reset();
        return true;
    }
    return false;
}

void CPipe::EndLateRequests(AcceptState& state) {
    const ULONGLONG now = ::GetTickCount64();
    for (auto& client : state.reading) {
        if (!client->pipe || client->deadline > now) continue;
        if (client->pending) {
            client->received += CancelPending(client->pipe.get(), &client->overlapped);
            client->pending = false;
        }
        HandOverRequest(state, *client);
    }
}

void CPipe::HandOverRequest(AcceptState& state, ServerInstance& client) {
    state.spareEvents.push_back(std::move(client.event));
    Lock guard(*this);
    hPipe = std::move(client.pipe);
    OnRequest(client.request, client.received);
    FlushAndClosePipe();  // unless OnRequest took the client
}

// An instance whose connect failed (or whose client left without a word) is not used again.
void CPipe::ReplaceInstance(ServerInstance& instance, SECURITY_ATTRIBUTES* attributes) {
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
        if (!TransferWithin(hPipe.get(), TransferEvent(), false, &probe, 0, &ignored, INFINITE, hEvent.get())) break;
        OnReceive();
    }
    return 0;
}

}  // namespace pl
