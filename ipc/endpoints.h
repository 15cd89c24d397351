#pragma once
// The endpoints of the three pipes. Each hands what it receives to a window of its program, so that
// pipe messages and local messages go through the same window procedures.
#include <windows.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "ipc/messages.h"
#include "ipc/pipe.h"
#include "ipc/user_name.h"

namespace pl {

// plRefresh, server of pipe 1: keeps every connected progress window of plMain and pushes to all.
class CPipeToDlg : public CPipe {
public:
    // Progress windows served at once; a client beyond is refused when it connects.
    static constexpr size_t kMaxClients = 64;
    // How long one push waits, in all, for clients whose pipe is full.
    static constexpr DWORD kPushWaitMs = 100;

    CPipeToDlg();
    ~CPipeToDlg() override;

    // Stops accepting, then closes every client connection without waiting for them to read: what
    // was pushed stays readable after the close.
    void Close() override;
    // Takes the new client after dropping the clients that have gone (or wrote to this push-only
    // pipe), unless kMaxClients are connected.
    void OnAccept() override;
    // Pushes one record (lparam 0) to every client in order of connection without blocking on any:
    // every write is started at once, and a client that has not taken the record within the common
    // kPushWaitMs (it stopped reading and its pipe is full), or whose pipe is gone, is dropped. The
    // clients that keep up get every push, in order.
    void SendAll(UINT message, uint64_t wparam);
    // WM_USER_REFERROR to every client once the endpoint has a pipe handle of its own (opening the
    // pipe as a client when it has none, up to 10 attempts): 1 sent, 0 gave up.
    int ResendAll(uint64_t errorCode);
    int WaitForListen();

    [[nodiscard]] size_t ClientCount();

    class Client;  // one progress window's connection

private:
    void ReapClients();  // under the lock

    std::vector<std::unique_ptr<Client>> clients;  // guarded by the endpoint's lock
};

// plRefresh, server of pipe 2: one request per connection. The accept threads read the requests
// of all waiting clients at once; the requests for the window wait in a bounded queue, and one
// thread of the server hands them to the window in turn and answers them.
//
// Window contract: the request codes WM_CLOSE, WM_USER_REFERROR and WM_USER_POWERPLANCHANGED reach
// the window as they came (SendMessageW with the record's wparam and lparam), when the client runs
// as this process's user or is an administrator; from anyone else they are logged and dropped. The three queries
// WM_USER_REFSTATE, WM_USER_REFSLEEP and WM_USER_REFPROGRESS reach it with wparam 0 and lparam the
// address of a zeroed 64-bit field of the answer; the window writes its 32-bit value (phase, sleep
// flag word, progress) there. A WM_USER_REFSTATE request asks for both WM_USER_REFSTATE and
// WM_USER_REFPROGRESS and is answered with wparam = phase, lparam = progress. A query whose client
// has already closed its end is not asked of the window.
//
// Close does not wait for the window thread: it may be blocked in SendMessageW to the very window
// whose handler is closing the server (the engine closes on a WM_CLOSE that came over this pipe).
// Close drops the queued requests and tells that thread to end, which it does as soon as the
// window has answered it.
class CPipeToRef : public CPipe {
public:
    // Clients whose record is still coming, per accept thread, at most: from then on each new one
    // ends the one that has waited longest (kRequestGraceMs at least; else the new one is turned
    // away).
    static constexpr size_t kMaxWaitingRequests = 48;
    // Requests waiting for the window (and the one in it), at most; beyond, new ones are refused.
    // Queries take no more than kMaxWindowQueries of the places: a request that changes the
    // refresh (an abort, an acknowledgement) always finds room during a flood of queries.
    static constexpr size_t kMaxWindowRequests = 32;
    static constexpr size_t kMaxWindowQueries = 16;
    // Instances waiting for clients at once: a proper request gets in while a flood of bad clients
    // keeps the accept threads busy.
    static constexpr size_t kListeningInstances = 32;
    // Accept threads sharing them; each waits for its instances and its clients in one wait.
    static constexpr size_t kAcceptThreads = 4;
    static_assert(1 + kListeningInstances / kAcceptThreads + kMaxWaitingRequests <= MAXIMUM_WAIT_OBJECTS,
                  "one wait per accept thread");

    CPipeToRef();
    ~CPipeToRef() override;

    void SetWindow(HWND window) { hWnd = window; }
    // Stops accepting and drops the requests that wait for the window.
    void Close() override;
    // A client's record, read by an accept thread.
    void OnRequest(const BYTE* request, DWORD length) override;
    int WaitForListen();

    class WindowQueue;  // the requests for the window, shared with the thread that serves them

private:
    [[nodiscard]] bool AskerHasLeft(UINT message);
    void AnswerUserName();

    HWND hWnd = nullptr;
    std::shared_ptr<WindowQueue> windowQueue;
};

// plMain, client of pipe 1: its receive thread posts every push to the progress window.
class CPipeClient : public CPipe {
public:
    CPipeClient() = default;
    ~CPipeClient() override;

    using CPipe::OpenClient;
    // Connects (5 attempts, 50 ms apart) and starts the receive thread: 1 connected, 0 not.
    // A connection left from an earlier call is closed first.
    int OpenClient(HWND window, const wchar_t* pipeName = kPipeToDlgName);
    void OnReceive() override;

private:
    HWND hWnd = nullptr;
};

// plSched, server of pipe 3: handles each request on its accept thread, then drops the connection.
class CPipeToSch : public CPipe {
public:
    CPipeToSch();
    ~CPipeToSch() override;

    void SetWindow(HWND window) { hWnd = window; }
    void OnAccept() override;
    int WaitForListen();

private:
    HWND hWnd = nullptr;
};

}  // namespace pl
