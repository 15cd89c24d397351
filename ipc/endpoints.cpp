#include "ipc/endpoints.h"

#include <algorithm>
#include <deque>
#include <new>

#include "common/log.h"
#include "common/system.h"
#include "platform/platform.h"

namespace pl {
namespace {

inline constexpr int kResendAttempts = 10;
inline constexpr DWORD kResendRetryMs = 10;
inline constexpr int kClientOpenAttempts = 5;
inline constexpr DWORD kClientOpenRetryMs = 50;

// Reads one whole record. Anything else (short, failed, late) is no request and no push.
bool ReceiveRecord(CPipe& pipe, PipeRecord& record, const wchar_t* functionName, DWORD timeoutMs = INFINITE) {
    PipeRecordBytes bytes{};
    const int received = pipe.ReceiveWithin(bytes.data(), kPipeRecordSize, timeoutMs);
    if (received != static_cast<int>(kPipeRecordSize)) {
        if (received >= 0) PL_LOG(functionName, L"Incomplete record ignored: %d bytes.\n", received);
        return false;
    }
    record = DecodePipeRecord(bytes);
    return true;
}

// Requests that change the refresh are taken only from a client of this process's user or from an
// administrator: any local user may reach the pipe, and must not end another user's refresh. A
// client that cannot be identified is refused.
bool ClientMayChangeTheRefresh(HANDLE pipe, UINT message) {
    BOOL sameUser = FALSE;
    BOOL administrator = FALSE;
    if (!platform::GetPipeClientUser(pipe, &sameUser, &administrator)) {
        PL_LOG(L"CPipeToRef::OnReceive", L"Fail to identify the client. ErrorCode: %08x. message:%08x refused.\n",
               ::GetLastError(), message);
        return false;
    }
    if (sameUser || administrator) return true;
    PL_LOG(L"CPipeToRef::OnReceive", L"Client of another user: message:%08x refused.\n", message);
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CPipeToDlg

// A progress window's connection: one push in flight at most, written without waiting.
class CPipeToDlg::Client : public CPipe {
public:
    Client() {
        // What was pushed stays readable after the close; a flush would only wait for a reader.
        SetWaitLimits(kWriteWaitMs, 0);
    }

    // Starts writing `record`. False when the client cannot take it (error in *error).
    bool StartPush(const PipeRecordBytes& record, DWORD* error) {
        pending_ = false;
        if (!ioEvent_) ioEvent_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!ioEvent_ || !hPipe) {
            *error = ioEvent_ ? ERROR_INVALID_HANDLE : ::GetLastError();
            return false;
        }
        buffer_ = record;
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = ioEvent_.get();
        ::ResetEvent(ioEvent_.get());
        if (::WriteFile(hPipe.get(), buffer_.data(), kPipeRecordSize, nullptr, &overlapped_)) {
            return Complete(false, error);
        }
        *error = ::GetLastError();
        if (*error != ERROR_IO_PENDING) return false;
        pending_ = true;
        return true;
    }

    [[nodiscard]] HANDLE PendingEvent() const { return pending_ ? ioEvent_.get() : nullptr; }

    // Ends a pending push: `late` cancels it (the record counts only if it went through meanwhile).
    bool FinishPush(bool late, DWORD* error) {
        if (!pending_) return true;
        pending_ = false;
        if (late) ::CancelIo(hPipe.get());
        return Complete(late, error);
    }

    // False once the client has closed its end, or has written to this push-only pipe.
    bool StillListening() {
        DWORD waiting = 0;
        if (!::PeekNamedPipe(hPipe.get(), nullptr, 0, nullptr, &waiting, nullptr)) return false;
        return waiting == 0;
    }

private:
    bool Complete(bool late, DWORD* error) {
        DWORD written = 0;
        if (::GetOverlappedResult(hPipe.get(), &overlapped_, &written, TRUE) && written == kPipeRecordSize) {
            return true;
        }
        *error = late ? ERROR_TIMEOUT : ::GetLastError();
        return false;
    }

    PipeRecordBytes buffer_{};
    OVERLAPPED overlapped_{};
    unique_handle ioEvent_;
    bool pending_ = false;
};

CPipeToDlg::CPipeToDlg() { SetPipeName(kPipeToDlgName); }

CPipeToDlg::~CPipeToDlg() { CPipeToDlg::Close(); }

void CPipeToDlg::Close() {
    CPipe::Close();
    std::vector<std::unique_ptr<Client>> closing;
    {
        Lock guard(*this);
        closing.swap(clients);
    }
    for (auto& client : closing) client->Close();
}

void CPipeToDlg::ReapClients() {
    for (auto it = clients.begin(); it != clients.end();) {
        if ((*it)->StillListening()) {
            ++it;
            continue;
        }
        (*it)->Close();
        it = clients.erase(it);
    }
}

void CPipeToDlg::OnAccept() {
    // Clients that come and go between two pushes would otherwise pile up until the next push.
    ReapClients();
    if (clients.size() >= kMaxClients) {
        PL_LOG(L"CPipeToDlg::OnAccept", L"Too many clients (%u): connection refused.\n",
               static_cast<unsigned>(clients.size()));
        CPipe::OnAccept();
        bAccepted = 1;
        return;
    }
    auto client = std::unique_ptr<Client>(new (std::nothrow) Client());
    if (!client) {
        bAccepted = 0;  // the pending instance is closed when the next one takes its place
        return;
    }
    MoveHandleTo(client.get());
    clients.push_back(std::move(client));
    bAccepted = 1;
}

void CPipeToDlg::SendAll(UINT message, uint64_t wparam) {
    PL_LOG(L"CPipeToDlg::SendAll", L"message:%08x, wparam:%08x, lparam:%08x.\n", message, static_cast<UINT>(wparam),
           0u);
    const PipeRecordBytes record = EncodePipeRecord(message, wparam, 0);
    Lock guard(*this);
    std::vector<bool> keep(clients.size(), true);
    std::vector<DWORD> errors(clients.size(), ERROR_SUCCESS);
    for (size_t i = 0; i < clients.size(); ++i) keep[i] = clients[i]->StartPush(record, &errors[i]);
    // One deadline for all: a client that keeps up has taken the record into its pipe at once.
    const ULONGLONG deadline = ::GetTickCount64() + kPushWaitMs;
    for (size_t i = 0; i < clients.size(); ++i) {
        const HANDLE pending = clients[i]->PendingEvent();
        if (pending == nullptr) continue;
        const ULONGLONG now = ::GetTickCount64();
        const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        const bool late = ::WaitForSingleObject(pending, left) != WAIT_OBJECT_0;
        keep[i] = clients[i]->FinishPush(late, &errors[i]);
    }
    size_t at = 0;
    for (size_t i = 0; i < keep.size(); ++i) {
        if (keep[i]) {
            clients[at++] = std::move(clients[i]);
            continue;
        }
        PL_LOG(L"CPipeToDlg::SendAll", L"Client dropped. ErrorCode: %08x.\n", errors[i]);
        clients[i]->Close();
    }
    clients.resize(at);
}

int CPipeToDlg::ResendAll(uint64_t errorCode) {
    for (int attempt = 0; attempt < kResendAttempts; ++attempt) {
        bool hasPipe = false;
        {
            Lock guard(*this);
            hasPipe = HasPipe() || OpenClient(szPipeName[0] != L'\0' ? szPipeName : kPipeToDlgName);
        }
        if (hasPipe) {
            SendAll(WM_USER_REFERROR, errorCode);
            return 1;
        }
        ::Sleep(kResendRetryMs);
        PL_LOG(L"CPipeToDlg::ResendAll", L"Fail to Connect().");
        PL_LOG(L"CPipeToDlg::ResendAll", L"Retry SendAll() [%d].", attempt);
    }
    return 0;
}

int CPipeToDlg::WaitForListen() { return CPipe::WaitForListen(L"CPipeToDlg::WaitForListen"); }

size_t CPipeToDlg::ClientCount() {
    Lock guard(*this);
    return clients.size();
}

// ---------------------------------------------------------------------------------------------
// CPipeToRef

namespace {

// A request on its way to the window, with the client that waits for the answer.
struct WindowRequest {
    std::unique_ptr<CPipe> client;
    PipeRecord record;
};

// A client that has closed its end (its request was all it left) waits for no answer.
bool ClientHasLeft(HANDLE pipe) {
    DWORD waiting = 0;
    return !::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) && ::GetLastError() == ERROR_BROKEN_PIPE;
}

}  // namespace

// The window takes one request at a time whoever sends it; a thread of its own waits for it, so
// that a busy or closing window holds no accept thread, and a request that cannot wait its turn
// is refused.
class CPipeToRef::WindowQueue : public std::enable_shared_from_this<WindowQueue> {
public:
    explicit WindowQueue(HWND window) : window_(window) {}

    // Queues a request (the client moved out of `server`): false when the queue is full or ended.
    // Queries fill only part of it, so that a request that changes the refresh always finds room.
    bool Push(CPipe& server, const PipeRecord& record, size_t* queued) {
        std::lock_guard<std::mutex> guard(mutex_);
        *queued = requests_.size() + (busy_ ? 1 : 0);
        if (IsQuery(record.message)) {
            const auto queries = std::count_if(requests_.begin(), requests_.end(),
                                               [](const WindowRequest& r) { return IsQuery(r.record.message); });
            if (static_cast<size_t>(queries) >= kMaxWindowQueries) return false;
        }
        if (stopping_ || *queued >= kMaxWindowRequests || !StartThread()) return false;
        auto client = std::make_unique<CPipe>();
        // The answer goes into an empty pipe and stays readable after the close: no flush.
        client->SetWaitLimits(kExchangeWriteWaitMs, 0);
        server.MoveHandleTo(client.get());
        requests_.push_back(WindowRequest{std::move(client), record});
        ::SetEvent(wake_.get());
        return true;
    }

    // Drops the queued requests and lets the thread end after the one it is handing over.
    void Stop() {
        std::deque<WindowRequest> dropped;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stopping_ = true;
            dropped.swap(requests_);
            if (wake_) ::SetEvent(wake_.get());
        }
    }

private:
    static bool IsQuery(UINT message) {
        return message == WM_USER_REFSTATE || message == WM_USER_REFSLEEP || message == WM_USER_REFPROGRESS;
    }

    bool StartThread() {
        if (thread_) return true;
        wake_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!wake_) return false;
        // The thread keeps the queue alive: it may outlive the server (see Close).
        auto* self = new (std::nothrow) std::shared_ptr<WindowQueue>(shared_from_this());
        if (!self) return false;
        thread_.reset(::CreateThread(nullptr, 0, &WindowQueue::ThreadProc, self, 0, nullptr));
        if (!thread_) {
            PL_LOG(L"CPipeToRef::OnRequest", L"Fail to CreateThread(). ErrorCode: %08x.\n", ::GetLastError());
            delete self;
            return false;
        }
        return true;
    }

    static DWORD WINAPI ThreadProc(LPVOID parameter) {
        std::unique_ptr<std::shared_ptr<WindowQueue>> self(static_cast<std::shared_ptr<WindowQueue>*>(parameter));
        (*self)->Serve();
        return 0;
    }

    void Serve() {
        for (;;) {
            WindowRequest request;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                busy_ = false;
                if (stopping_) return;
                if (!requests_.empty()) {
                    request = std::move(requests_.front());
                    requests_.pop_front();
                    busy_ = true;
                }
            }
            if (!request.client) {
                ::WaitForSingleObject(wake_.get(), INFINITE);
                continue;
            }
            Dispatch(*request.client, request.record);
        }
    }

    void Dispatch(CPipe& client, PipeRecord& record) {
        const HANDLE pipe = client.PipeHandle();
        switch (record.message) {
        case WM_CLOSE:
        case WM_USER_REFERROR:
        case WM_USER_POWERPLANCHANGED:
            if (!ClientMayChangeTheRefresh(pipe, record.message)) return;
            ::SendMessageW(window_, record.message, static_cast<WPARAM>(record.wparam),
                           static_cast<LPARAM>(record.lparam));
            return;
        case WM_USER_REFSTATE:
            if (ClientHasLeft(pipe)) return;  // it left while the request waited its turn
            record.wparam = 0;
            record.lparam = 0;
            ::SendMessageW(window_, WM_USER_REFSTATE, 0, reinterpret_cast<LPARAM>(&record.wparam));
            ::SendMessageW(window_, WM_USER_REFPROGRESS, 0, reinterpret_cast<LPARAM>(&record.lparam));
            break;
        case WM_USER_REFSLEEP:
        case WM_USER_REFPROGRESS:
            if (ClientHasLeft(pipe)) return;
            record.wparam = 0;
            ::SendMessageW(window_, record.message, 0, reinterpret_cast<LPARAM>(&record.wparam));
            break;
        default: return;
        }
        const PipeRecordBytes answer = EncodePipeRecord(record);
        client.Send(answer.data(), kPipeRecordSize);
    }

    const HWND window_;
    std::mutex mutex_;
    std::deque<WindowRequest> requests_;
    bool busy_ = false;
    bool stopping_ = false;
    unique_handle wake_;    // auto reset: a request was queued, or the queue is stopping
    unique_handle thread_;  // not joined (see Close)
};

CPipeToRef::CPipeToRef() {
    SetPipeName(kPipeToRefName);
    listeningInstances = kListeningInstances;
    acceptThreads = kAcceptThreads;
    requestSize = kPipeRecordSize;
    maxWaitingRequests = kMaxWaitingRequests;
    // Answers are at most 514 bytes into an empty pipe: they stay readable after the close, so no
    // flush waits for a client that never reads them.
    SetWaitLimits(kExchangeWriteWaitMs, 0);
}

CPipeToRef::~CPipeToRef() { CPipeToRef::Close(); }

void CPipeToRef::Close() {
    CPipe::Close();
    if (windowQueue) windowQueue->Stop();
}

void CPipeToRef::OnRequest(const BYTE* request, DWORD length) {
    bAccepted = 1;
    if (length != kPipeRecordSize) {
        if (length != 0) PL_LOG(L"CPipeToRef::OnReceive", L"Incomplete record ignored: %d bytes.\n", length);
        return;
    }
    PipeRecordBytes bytes{};
    std::copy(request, request + kPipeRecordSize, bytes.begin());
    const PipeRecord record = DecodePipeRecord(bytes);
    PL_LOG(L"CPipeToRef::OnReceive", L"message:%08x, wparam:%08x, lparam:%08x", record.message,
           static_cast<UINT>(record.wparam), static_cast<UINT>(record.lparam));
    switch (record.message) {
    case WM_CLOSE:
    case WM_USER_REFERROR:
    case WM_USER_POWERPLANCHANGED: break;
    case WM_USER_REFSTATE:
    case WM_USER_REFSLEEP:
    case WM_USER_REFPROGRESS:
        if (AskerHasLeft(record.message)) return;
        break;
    case WM_USER_GETUSERNAME:
        // Needs no window: answered here, into the empty pipe, without waiting.
        if (!AskerHasLeft(record.message)) AnswerUserName();
        return;
    default: return;  // unknown: no answer, the connection is closed
    }
    if (!windowQueue) windowQueue = std::make_shared<WindowQueue>(hWnd);
    size_t queued = 0;
    if (!windowQueue->Push(*this, record, &queued)) {
        PL_LOG(L"CPipeToRef::OnRequest", L"Too many connections (%u): connection refused.\n",
               static_cast<unsigned>(queued));
    }
}

// A query whose client has closed its end (its record was all it left) has nobody to answer; it
// does not take the window's time. Requests that change the refresh are carried out all the same.
bool CPipeToRef::AskerHasLeft(UINT message) {
    if (!ClientHasLeft(hPipe.get())) return false;
    PL_LOG(L"CPipeToRef::OnReceive", L"Client gone: message:%08x not answered.\n", message);
    return true;
}

void CPipeToRef::AnswerUserName() {
    wchar_t name[kUserNameUnits];
    if (!GetPipeSessionUserName(name)) GetProcessUserName(name, kUserNameUnits);
    const UserNameReplyBytes answer = EncodeUserNameReply(name);
    Send(answer.data(), kUserNameReplySize);
}

int CPipeToRef::WaitForListen() { return CPipe::WaitForListen(L"CPipeToRef::WaitForListen"); }

// ---------------------------------------------------------------------------------------------
// CPipeClient

CPipeClient::~CPipeClient() { CPipeClient::Close(); }

int CPipeClient::OpenClient(HWND window, const wchar_t* pipeName) {
    Close();
    hWnd = window;
    for (int attempt = 0; attempt < kClientOpenAttempts; ++attempt) {
        // Overlapped, unlike the one-shot clients: Close must be able to wake the receive thread.
        if (CPipe::OpenClient(pipeName, FILE_FLAG_OVERLAPPED)) return StartReceive() ? 1 : 0;
        ::Sleep(kClientOpenRetryMs);
    }
    return 0;
}

void CPipeClient::OnReceive() {
    PipeRecord record;
    if (!ReceiveRecord(*this, record, L"CPipeClient::OnReceive")) return;
    PL_LOG(L"CPipeClient::OnReceive", L"message:%08x, wparam:%08x, lparam:%08x", record.message,
           static_cast<UINT>(record.wparam), static_cast<UINT>(record.lparam));
    switch (record.message) {
    case WM_USER_REFSTATE:
    case WM_USER_REFPROGRESS:
    case WM_USER_REFERROR:
    case WM_USER_POWERPLANCHANGED:
        ::PostMessageW(hWnd, record.message, static_cast<WPARAM>(record.wparam), static_cast<LPARAM>(record.lparam));
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// CPipeToSch

CPipeToSch::CPipeToSch() { SetPipeName(kPipeToSchName); }

CPipeToSch::~CPipeToSch() { CPipeToSch::Close(); }

void CPipeToSch::OnAccept() {
    // Bounded: a client that connects and never writes must not hold the only accept thread.
    PipeRecordBytes bytes{};
    const int received = ReceiveWithin(bytes.data(), kPipeRecordSize, kRequestWaitMs);
    if (received == static_cast<int>(kPipeRecordSize)) {
        const PipeRecord record = DecodePipeRecord(bytes);
        PL_LOG(L"CPipeToSch::OnAccept", L"message:%08x, wparam:%08x, lparam:%08x", record.message,
               static_cast<UINT>(record.wparam), static_cast<UINT>(record.lparam));
        if (record.message == WM_USER_GETUSERNAME) {
            wchar_t name[kUserNameUnits];
            GetProcessUserName(name, kUserNameUnits);
            const UserNameReplyBytes answer = EncodeUserNameReply(name);
            Send(answer.data(), kUserNameReplySize);
        } else {
            ::SendMessageW(hWnd, record.message, static_cast<WPARAM>(record.wparam),
                           static_cast<LPARAM>(record.lparam));
        }
    } else if (received >= 0) {
        PL_LOG(L"CPipeToSch::OnAccept", L"Incomplete record ignored: %d bytes.\n", received);
    }
    CPipe::OnAccept();
    bAccepted = 1;
}

int CPipeToSch::WaitForListen() { return CPipe::WaitForListen(L"CPipeToSch::WaitForListen"); }

}  // namespace pl
