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

// plRefresh, server of pipe 2: one request per connection, handled on a receive thread of its own.
//
// Window contract: the request codes WM_CLOSE, WM_USER_REFERROR and WM_USER_POWERPLANCHANGED reach
// the window as they came (SendMessageW with the record's wparam and lparam), when the client runs
// as this process's user or is an administrator; from anyone else they are logged and dropped. The three queries
// WM_USER_REFSTATE, WM_USER_REFSLEEP and WM_USER_REFPROGRESS reach it with wparam 0 and lparam the
// address of a zeroed 64-bit field of the answer; the window writes its 32-bit value (phase, sleep
// flag word, progress) there. A WM_USER_REFSTATE request asks for both WM_USER_REFSTATE and
// WM_USER_REFPROGRESS and is answered with wparam = phase, lparam = progress.
//
// A connection disposes of itself when its request is done. Close does not wait for connections:
// one of them may be blocked in SendMessageW to the very window whose handler is closing the server
// (the engine closes on a WM_CLOSE that came over this pipe). It tells them to stop, and they end
// as soon as the window has answered them.
class CPipeToRef : public CPipe {
public:
    // Connections served at once. From kMaxConnections on, each new one ends the oldest that is
    // still waiting for its record; from kMaxConnectionsHard on (all of them busy in the window),
    // new ones are refused.
    static constexpr size_t kMaxConnections = 16;
    static constexpr size_t kMaxConnectionsHard = 32;
    // Instances waiting for clients at once: a proper request gets in while a flood of bad clients
    // keeps the accept thread busy.
    static constexpr size_t kListeningInstances = 8;

    CPipeToRef();
    ~CPipeToRef() override;

    void SetWindow(HWND window) { hWnd = window; }
    // Stops accepting and tells every connection still waiting for or handling its request to end.
    void Close() override;
    void OnAccept() override;
    void OnReceive() override;
    int WaitForListen();

protected:
    void OnReceiveEnd() override;

private:
    // The live per-connection endpoints, shared with them so that none of them needs the server.
    struct Connections {
        std::mutex mutex;
        std::vector<CPipeToRef*> live;
        // Threads of connections that have ended but may not have exited yet; they still count.
        std::vector<unique_handle> ending;
    };

    CPipeToRef(HWND window, std::shared_ptr<Connections> registry);
    // On the accept thread: the threads of connections, live or ending, that exist now. While
    // they are at the hard limit, waits a moment for ending ones to exit.
    size_t ConnectionThreadsAfterWaiting();
    void Dispatch(PipeRecord& record);
    void AnswerUserName();

    HWND hWnd = nullptr;
    bool isConnection = false;
    std::atomic<bool> dispatching{false};  // the whole record came; it is being handled
    std::shared_ptr<Connections> connections;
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
