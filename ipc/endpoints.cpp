#include "ipc/endpoints.h"

#include <algorithm>
#include <new>

#include "common/log.h"
#include "common/system.h"

namespace pl {
namespace {

inline constexpr int kSendAttempts = 10;
inline constexpr DWORD kSendRetryMs = 100;
inline constexpr int kResendAttempts = 10;
inline constexpr DWORD kResendRetryMs = 10;
inline constexpr int kClientOpenAttempts = 5;
inline constexpr DWORD kClientOpenRetryMs = 50;

// Errors after which a write to that client can never succeed again.
bool IsClientGone(DWORD error) {
    switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_INVALID_HANDLE:
    case ERROR_TIMEOUT:  // the client has stopped reading and its pipe is full
        return true;
    default:
        return false;
    }
}

// Reads one whole record. Anything else (short, failed) is no request and no push.
bool ReceiveRecord(CPipe& pipe, PipeRecord& record, const wchar_t* functionName) {
    PipeRecordBytes bytes{};
    const int received = pipe.Receive(bytes.data(), kPipeRecordSize);
    if (received != static_cast<int>(kPipeRecordSize)) {
        if (received >= 0) PL_LOG(functionName, L"Incomplete record ignored: %d bytes.\n", received);
        return false;
    }
    record = DecodePipeRecord(bytes);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CPipeToDlg

CPipeToDlg::CPipeToDlg() {
    SetPipeName(kPipeToDlgName);
}

CPipeToDlg::~CPipeToDlg() {
    CPipeToDlg::Close();
}

void CPipeToDlg::Close() {
    CPipe::Close();
    std::vector<std::unique_ptr<CPipe>> closing;
    {
        Lock guard(*this);
        closing.swap(clients);
    }
    for (auto& client : closing) client->Close();
}

void CPipeToDlg::OnAccept() {
    auto client = std::unique_ptr<CPipe>(new (std::nothrow) CPipe());
    if (!client) {
        bAccepted = 0;  // the pending instance is closed when the next one takes its place
        return;
    }
    MoveHandleTo(client.get());
    clients.push_back(std::move(client));
    bAccepted = 1;
}

void CPipeToDlg::SendAll(UINT message, uint64_t wparam) {
    PL_LOG(L"CPipeToDlg::SendAll", L"message:%08x, wparam:%08x, lparam:%08x.\n", message,
           static_cast<UINT>(wparam), 0u);
    const PipeRecordBytes record = EncodePipeRecord(message, wparam, 0);
    Lock guard(*this);
    for (auto it = clients.begin(); it != clients.end();) {
        if (Push(**it, record)) {
            ++it;
            continue;
        }
        (*it)->Close();
        it = clients.erase(it);
    }
}

bool CPipeToDlg::Push(CPipe& client, const PipeRecordBytes& record) {
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        if (client.Send(record.data(), kPipeRecordSize) == static_cast<int>(kPipeRecordSize)) return true;
        const DWORD error = ::GetLastError();
        if (IsClientGone(error)) {
            PL_LOG(L"CPipeToDlg::SendAll", L"Client dropped. ErrorCode: %08x.\n", error);
            return false;
        }
        PL_LOG(L"CPipeToDlg::SendAll", L"Retry pPipe->Send() [%d].", attempt);
        ::Sleep(kSendRetryMs);
    }
    PL_LOG(L"CPipeToDlg::SendAll", L"Client dropped after %d attempts.\n", kSendAttempts);
    return false;
}

int CPipeToDlg::ResendAll(uint64_t errorCode) {
    for (int attempt = 0; attempt < kResendAttempts; ++attempt) {
        bool hasPipe = false;
        {
            Lock guard(*this);
            hasPipe = hPipe.valid() || OpenClient(szPipeName[0] != L'\0' ? szPipeName : kPipeToDlgName);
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

int CPipeToDlg::WaitForListen() {
    return CPipe::WaitForListen(L"CPipeToDlg::WaitForListen");
}

size_t CPipeToDlg::ClientCount() {
    Lock guard(*this);
    return clients.size();
}

// ---------------------------------------------------------------------------------------------
// CPipeToRef

CPipeToRef::CPipeToRef() : connections(std::make_shared<Connections>()) {
    SetPipeName(kPipeToRefName);
}

CPipeToRef::CPipeToRef(HWND window, std::shared_ptr<Connections> registry)
    : hWnd(window), isConnection(true), connections(std::move(registry)) {
    receiveIdleLimit = kRequestWaitMs;
}

CPipeToRef::~CPipeToRef() {
    CPipeToRef::Close();
}

void CPipeToRef::Close() {
    CPipe::Close();
    if (isConnection || !connections) return;
    std::lock_guard<std::mutex> guard(connections->mutex);
    for (CPipeToRef* connection : connections->live) connection->RequestStop();
}

void CPipeToRef::OnAccept() {
    auto* connection = new (std::nothrow) CPipeToRef(hWnd, connections);
    if (connection) {
        MoveHandleTo(connection);
        // Listed before its thread starts: the thread takes itself off the list when it ends.
        std::lock_guard<std::mutex> guard(connections->mutex);
        connections->live.push_back(connection);
        if (!connection->StartReceive()) {
            connections->live.pop_back();
            delete connection;
        }
    }
    bAccepted = 1;
}

void CPipeToRef::OnReceive() {
    bRunning = 0;  // one request per connection, whatever it holds
    PipeRecord record;
    if (!ReceiveRecord(*this, record, L"CPipeToRef::OnReceive")) return;
    PL_LOG(L"CPipeToRef::OnReceive", L"message:%08x, wparam:%08x, lparam:%08x", record.message,
           static_cast<UINT>(record.wparam), static_cast<UINT>(record.lparam));
    Dispatch(record);
}

void CPipeToRef::Dispatch(PipeRecord& record) {
    switch (record.message) {
    case WM_CLOSE:
    case WM_USER_REFERROR:
    case WM_USER_POWERPLANCHANGED:
        ::SendMessageW(hWnd, record.message, static_cast<WPARAM>(record.wparam), static_cast<LPARAM>(record.lparam));
        return;
    case WM_USER_REFSTATE:
        record.wparam = 0;
        record.lparam = 0;
        ::SendMessageW(hWnd, WM_USER_REFSTATE, 0, reinterpret_cast<LPARAM>(&record.wparam));
        ::SendMessageW(hWnd, WM_USER_REFPROGRESS, 0, reinterpret_cast<LPARAM>(&record.lparam));
        break;
    case WM_USER_REFSLEEP:
    case WM_USER_REFPROGRESS:
        record.wparam = 0;
        ::SendMessageW(hWnd, record.message, 0, reinterpret_cast<LPARAM>(&record.wparam));
        break;
    case WM_USER_GETUSERNAME:
        AnswerUserName();
        return;
    default:
        return;  // unknown: no answer, the connection is closed
    }
    const PipeRecordBytes answer = EncodePipeRecord(record);
    Send(answer.data(), kPipeRecordSize);
}

void CPipeToRef::AnswerUserName() {
    wchar_t name[kUserNameUnits];
    if (!GetPipeSessionUserName(name)) GetProcessUserName(name, kUserNameUnits);
    const UserNameReplyBytes answer = EncodeUserNameReply(name);
    Send(answer.data(), kUserNameReplySize);
}

void CPipeToRef::OnReceiveEnd() {
    if (!isConnection) return;
    {
        std::lock_guard<std::mutex> guard(connections->mutex);
        auto& live = connections->live;
        live.erase(std::remove(live.begin(), live.end(), this), live.end());
    }
    // The destructor closes the pipe on this very thread, which then ends without touching the
    // object again.
    delete this;
}

int CPipeToRef::WaitForListen() {
    return CPipe::WaitForListen(L"CPipeToRef::WaitForListen");
}

// ---------------------------------------------------------------------------------------------
// CPipeClient

CPipeClient::~CPipeClient() {
    CPipeClient::Close();
}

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
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// CPipeToSch

CPipeToSch::CPipeToSch() {
    SetPipeName(kPipeToSchName);
}

CPipeToSch::~CPipeToSch() {
    CPipeToSch::Close();
}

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
            ::SendMessageW(hWnd, record.message, static_cast<WPARAM>(record.wparam), static_cast<LPARAM>(record.lparam));
        }
    } else if (received >= 0) {
        PL_LOG(L"CPipeToSch::OnAccept", L"Incomplete record ignored: %d bytes.\n", received);
    }
    CPipe::OnAccept();
    bAccepted = 1;
}

int CPipeToSch::WaitForListen() {
    return CPipe::WaitForListen(L"CPipeToSch::WaitForListen");
}

}  // namespace pl
