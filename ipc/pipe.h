#pragma once
// CPipe: one named-pipe endpoint. A server endpoint owns an accept thread that keeps instances
// waiting for clients and hands each connected client to OnAccept, one at a time (or, for a server
// of one request per client, reads the requests of all its clients at once and hands each to
// OnRequest); a receiving client owns a receive thread that calls OnReceive whenever data is
// waiting; a plain client opens a pipe, writes one record and reads one answer. Records are
// fixed-size blocks on a byte pipe.
#include <windows.h>
#include <atomic>

#include "base/owners.h"

namespace pl {

// Instance parameters shared by every server.
// Every local user may connect, read and write: 0x12019b is FILE_GENERIC_READ | FILE_GENERIC_WRITE
// without FILE_APPEND_DATA, which on a pipe is FILE_CREATE_PIPE_INSTANCE. Creating further instances
// of the name and changing the descriptor or the owner are left to the system, the administrators
// and the pipe's owner (the server's own user).
inline constexpr wchar_t kPipeSecurity[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;OW)(A;;0x12019b;;;BU)";
// What a client asks for: GENERIC_WRITE would ask for FILE_APPEND_DATA too, refused to Users above.
inline constexpr DWORD kPipeClientAccess = FILE_GENERIC_READ | FILE_WRITE_DATA;
inline constexpr DWORD kPipeOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
inline constexpr DWORD kPipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
inline constexpr DWORD kPipeBufferSize = 1024;
inline constexpr DWORD kPipeDefaultTimeout = 3000;  // ms
inline constexpr DWORD kListenPolls = 10;
inline constexpr DWORD kListenPollMs = 200;
// A one-request client that has not sent its record by then is dropped, so that a client that
// connects and never writes cannot hold a server.
inline constexpr DWORD kRequestWaitMs = 1000;
// A client whose request is still coming is not ended to make room for others before this.
inline constexpr DWORD kRequestGraceMs = 100;
// The largest request a server reads on its accept thread.
inline constexpr DWORD kMaxRequestSize = 64;
// A write into a server instance that the client does not drain (pipe buffer full), and the flush
// before a close, give up after these; a live client that stopped reading must not hang its server.
inline constexpr DWORD kWriteWaitMs = 2000;
inline constexpr DWORD kFlushWaitMs = 1000;
// A one-shot client exchange (open, request, answer, close) against a peer that is silent or slow:
// the answer is waited for this long, the write and the closing flush these; such a peer then
// counts as absent and costs the caller about a second, never more.
inline constexpr DWORD kExchangeReplyWaitMs = 1000;
inline constexpr DWORD kExchangeWriteWaitMs = 500;
inline constexpr DWORD kExchangeFlushWaitMs = 100;
// How long a one-shot exchange keeps trying to open a pipe whose instances are all busy.
inline constexpr DWORD kExchangeOpenBusyMs = 1000;

enum class ConnectStart { kConnected, kPending, kFailed };
// Starts the overlapped connect of a fresh server instance; `overlapped` carries the event to
// signal. A client that opened the pipe between CreateNamedPipeW and ConnectNamedPipe makes the
// connect fail at once with ERROR_PIPE_CONNECTED, and no event is signalled: that client is
// connected and is taken like any other. A client that came, wrote and left before the connect is
// taken too, so that its request is read; one that left without writing is no client (kFailed).
[[nodiscard]] ConnectStart StartConnect(HANDLE instance, OVERLAPPED* overlapped);

class CPipe {
public:
    CPipe();  // CPipe::Initialize
    virtual ~CPipe();
    CPipe(const CPipe&) = delete;
    CPipe& operator=(const CPipe&) = delete;

    // Stops the thread (joined unless called on that very thread), flushes and closes the pipe and
    // closes the event. Repeatable. Not meant to run on two threads at once for one endpoint, nor
    // from a handler of a message that the endpoint's own thread is sending (that thread could
    // never end).
    virtual void Close();
    // One write of exactly `length` bytes: bytes written, or −1 (GetLastError kept for the caller).
    virtual int Send(const void* lpBuf, DWORD length);
    // One read of up to `length` bytes: bytes read (0 only when 0 was asked), or −1.
    virtual int Receive(void* lpBuf, DWORD length);
    // Receive that gives up after `timeoutMs` (ERROR_TIMEOUT) or when the endpoint is being closed.
    int ReceiveWithin(void* lpBuf, DWORD length, DWORD timeoutMs);
    // The limits of Send and of the flush in Close (kWriteWaitMs and kFlushWaitMs unless set; a
    // flush limit of 0 closes without flushing).
    void SetWaitLimits(DWORD writeMs, DWORD flushMs) {
        writeWaitMs = writeMs;
        flushWaitMs = flushMs;
    }
    // Gives this endpoint's pipe handle to `other`; returns 1 (0 for a null endpoint).
    virtual int MoveHandleTo(CPipe* other);
    // On the accept thread, under the lock, when a client has connected to the pending instance.
    // This one drops the client.
    virtual void OnAccept();
    // On the receive thread when data is waiting. This one does nothing.
    virtual void OnReceive();
    // On the accept thread, under the lock, of a server with a requestSize: the client's request
    // as far as it came (`length` below requestSize when the client left or was too slow; 0 when
    // it sent nothing). hPipe is the client, closed afterwards unless taken. This one does nothing.
    virtual void OnRequest(const BYTE* request, DWORD length);

    // One client open of `pipeName`; callers retry as their exchange says. With `flags` 0 the
    // handle is synchronous and its reads and writes wait as long as the peer makes them; with
    // FILE_FLAG_OVERLAPPED they end at their limits, and Close can wake a receive thread.
    [[nodiscard]] bool OpenClient(const wchar_t* pipeName, DWORD flags = 0);
    // OpenClient that, while every instance is busy (ERROR_PIPE_BUSY), tries again without a pause
    // until `busyBudgetMs` has passed. Any other failure (no server) returns at once.
    [[nodiscard]] bool OpenClientWithin(const wchar_t* pipeName, DWORD flags, DWORD busyBudgetMs);
    // Client side: starts the receive thread (on an overlapped handle). On failure the connection
    // is closed.
    bool StartReceive();
    // Server side: starts the accept thread unless it was started, then polls for a first client
    // up to 10 × 200 ms. 1 = listening (also after the time-out), 0 = could not start, or the pipe
    // name was already served by someone else (this endpoint then serves nothing; logged).
    int WaitForListen();

    void SetPipeName(const wchar_t* pipeName);
    // A connected handle, or (a server) instances waiting for clients.
    [[nodiscard]] bool HasPipe();
    // The connected handle (a client, or a server's client taken over), null when there is none.
    [[nodiscard]] HANDLE PipeHandle() const { return hPipe.get(); }
    [[nodiscard]] bool IsAccepted() const { return bAccepted.load() != 0; }
    // True once the first instance was refused because another server held the name.
    [[nodiscard]] bool IsRefused() const { return bRefused.load() != 0; }

    static DWORD WINAPI AcceptThreadProc(LPVOID lpVoid);
    static DWORD WINAPI ReceiveThreadProc(LPVOID lpVoid);

protected:
    // WaitForListen logging under the endpoint class's own name.
    int WaitForListen(const wchar_t* functionName);
    [[nodiscard]] bool OnOwnThread() const { return threadId != 0 && threadId == ::GetCurrentThreadId(); }

    class Lock {
    public:
        explicit Lock(CPipe& pipe) : cs_(pipe.lock) { ::EnterCriticalSection(&cs_); }
        ~Lock() { ::LeaveCriticalSection(&cs_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
    private:
        CRITICAL_SECTION& cs_;
    };

    unique_hfile hPipe;     // instance or client handle; guarded by `lock` against a concurrent close
    unique_handle hThread;  // accept or receive thread
    unique_handle hEvent;   // manual reset; signalled by Close to wake the thread
    // Signals the endpoint's reads and writes, which come one at a time; made on the first.
    unique_handle transferEvent;
    wchar_t szPipeName[MAX_PATH] = {};
    std::atomic<LONG> bRunning{0};
    std::atomic<LONG> bAccepted{0};
    std::atomic<LONG> bRefused{0};
    // A server: set while its accept thread keeps instances of the name, under `lock`.
    std::atomic<LONG> bListening{0};
    CRITICAL_SECTION lock;
    DWORD threadId = 0;
    DWORD writeWaitMs = kWriteWaitMs;
    DWORD flushWaitMs = kFlushWaitMs;
    // A server's instances waiting for a client at once. More of them let clients in while the
    // accept thread is busy handing over the last one.
    size_t listeningInstances = 1;
    // Threads that accept clients, sharing those instances (1 to listeningInstances). On a busy
    // machine every call into the system waits its turn; more accept threads take more turns.
    size_t acceptThreads = 1;
    // A server that takes one request per client (1 to kMaxRequestSize bytes): the accept thread
    // reads it, within requestWaitMs, before OnRequest; 0 hands each client to OnAccept at once.
    DWORD requestSize = 0;
    DWORD requestWaitMs = kRequestWaitMs;
    // Clients whose request is still coming, per accept thread, at most (its instances and these
    // below MAXIMUM_WAIT_OBJECTS); from then on a new one ends the one waiting longest, unless
    // that one came less than requestGraceMs ago; then the new one is turned away.
    size_t maxWaitingRequests = 16;
    DWORD requestGraceMs = kRequestGraceMs;

private:
    struct ServerInstance;
    struct AcceptState;
    struct AcceptHelper;
    static DWORD WINAPI AcceptHelperProc(LPVOID lpVoid);
    bool PrepareAcceptState(AcceptState& state, size_t instances);
    void ServeInstances(AcceptState& state);
    bool StartThread(LPTHREAD_START_ROUTINE proc);
    HANDLE TransferEvent();
    DWORD AcceptLoop();
    HANDLE NewServerInstance(SECURITY_ATTRIBUTES* attributes);
    void ServeConnected(AcceptState& state, ServerInstance& instance);
    void ContinueRequest(AcceptState& state, ServerInstance& client);
    void ReadRequest(AcceptState& state, ServerInstance& client);
    [[nodiscard]] bool MakeRoomForRequest(AcceptState& state);
    void EndLateRequests(AcceptState& state);
    void HandOverRequest(AcceptState& state, ServerInstance& client);
    void ReplaceInstance(ServerInstance& instance, SECURITY_ATTRIBUTES* attributes);
    DWORD ReceiveLoop();
    void FlushAndClosePipe();
};

}  // namespace pl
