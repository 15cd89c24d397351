// The endpoints of the three pipes against real peers: other processes (pipe_peer.exe) and raw
// clients and servers that misbehave.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ipc/client_exchanges.h"
#include "ipc/endpoints.h"
#include "ipc/user_name.h"
#include "ipc_test_support.h"

using namespace pl;
using namespace pl::test;

namespace {

class EndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetRefreshLogSwitch(1);
        DeleteRefreshLog();
        SetPipeSessionUserName(nullptr);
    }
    void TearDown() override {
        SetRefreshLogSwitch(0);
        SetPipeSessionUserName(nullptr);
    }
};

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

size_t CountPrefix(const std::vector<std::wstring>& lines, const std::wstring& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::wstring& l) { return l.rfind(prefix, 0) == 0; });
}

}  // namespace

using PipeToDlg = EndpointTest;

// Two progress windows in two other processes get every push, in order; unknown codes are not
// posted; the error goes out through ResendAll.
TEST_F(PipeToDlg, TwoProcessesReceiveEveryPush) {
    const std::wstring name = UniquePipeName(L"push");
    CPipeToDlg server;
    server.SetPipeName(name.c_str());
    Listening listening(server, name);
    ASSERT_TRUE(listening.ready());
    const std::wstring recordA = UniqueTempPath(L"clientA"), recordB = UniqueTempPath(L"clientB");
    Peer a(L"client1 " + Quoted(name) + L" " + Quoted(recordA));
    Peer b(L"client1 " + Quoted(name) + L" " + Quoted(recordB));
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 2; }, 10000));

    server.SendAll(WM_USER_REFSTATE, 0);
    server.SendAll(WM_USER_REFPROGRESS, 10);
    server.SendAll(WM_USER_REFSTATE, 0xFFFFFFFF);
    server.SendAll(0x9999, 1);  // not a push the window takes
    server.SendAll(WM_USER_POWERPLANCHANGED, 0);
    EXPECT_EQ(1, server.ResendAll(5));
    server.SendAll(WM_USER_REFSTATE, 5);  // the peers end on COMPLETED

    EXPECT_EQ(0, a.WaitExit(10000));
    EXPECT_EQ(0, b.WaitExit(10000));
    const std::vector<std::string> expected = {"8301 0 0", "8303 a 0", "8301 ffffffff 0",
                                               "8305 0 0", "8304 5 0", "8301 5 0"};
    EXPECT_EQ(expected, ReadRecordLines(recordA));
    EXPECT_EQ(expected, ReadRecordLines(recordB));

    const auto sendAll = RefreshLogMessages(L"CPipeToDlg::SendAll");
    ASSERT_FALSE(sendAll.empty());
    EXPECT_EQ(L"message:00008301, wparam:00000000, lparam:00000000.\n", sendAll.front());
    EXPECT_EQ(1u, CountPrefix(sendAll, L"message:00008304, wparam:00000005, lparam:00000000.\n"));
}

// A client whose process has gone is dropped at its first failed write instead of costing ten
// retries on every push; the living client still gets everything.
TEST_F(PipeToDlg, DeadClientCostsAtMostOneRoundOfRetries) {
    const std::wstring name = UniquePipeName(L"dead");
    CPipeToDlg server;
    server.SetPipeName(name.c_str());
    Listening listening(server, name);
    ASSERT_TRUE(listening.ready());
    const std::wstring recordLive = UniqueTempPath(L"live"), recordDead = UniqueTempPath(L"dead");
    Peer live(L"client1 " + Quoted(name) + L" " + Quoted(recordLive));
    Peer dead(L"client1 " + Quoted(name) + L" " + Quoted(recordDead));
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 2; }, 10000));
    dead.Kill();

    for (int progress = 1; progress <= 3; ++progress) server.SendAll(WM_USER_REFPROGRESS, progress);
    server.SendAll(WM_USER_REFSTATE, 5);

    EXPECT_EQ(0, live.WaitExit(10000));
    EXPECT_EQ((std::vector<std::string>{"8303 1 0", "8303 2 0", "8303 3 0", "8301 5 0"}), ReadRecordLines(recordLive));
    EXPECT_LE(CountPrefix(RefreshLogMessages(L"CPipeToDlg::SendAll"), L"Retry pPipe->Send()"), 10u);
    EXPECT_EQ(1u, server.ClientCount());
}

// A progress window that is alive but no longer reads: once its pipe is full the push gives up
// on it instead of blocking the engine, and closing the server does not wait for it either.
TEST_F(PipeToDlg, ClientThatStopsReadingDoesNotBlockTheServer) {
    const std::wstring name = UniquePipeName(L"stuck");
    CPipeToDlg server;
    server.SetPipeName(name.c_str());
    Listening listening(server, name);
    ASSERT_TRUE(listening.ready());
    RawClient stuck;
    ASSERT_TRUE(stuck.Open(name));
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; }, 5000));
    for (int progress = 0; progress < 60; ++progress) server.SendAll(WM_USER_REFPROGRESS, progress);
    EXPECT_EQ(0u, server.ClientCount());
    EXPECT_EQ(1u, CountPrefix(RefreshLogMessages(L"CPipeToDlg::SendAll"), L"Client dropped. ErrorCode: 000005b4."));

    RawClient late;  // reads only after the server has gone
    ASSERT_TRUE(late.Open(name));
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; }, 5000));
    server.SendAll(WM_USER_REFSTATE, 4);
    server.SendAll(WM_USER_REFSTATE, 5);
    server.Close();
    std::vector<uint8_t> received;
    EXPECT_EQ(48, late.DrainUntilClosed(5000, &received));  // what was pushed before the close arrives
}

TEST_F(PipeToDlg, ResendAllGivesUpWhenThePipeCannotBeOpened) {
    CPipeToDlg server;  // never listening
    server.SetPipeName(UniquePipeName(L"nobody").c_str());
    EXPECT_EQ(0, server.ResendAll(1));
    const auto lines = RefreshLogMessages(L"CPipeToDlg::ResendAll");
    ASSERT_EQ(20u, lines.size());
    EXPECT_EQ(L"Fail to Connect().", lines[0]);
    EXPECT_EQ(L"Retry SendAll() [0].", lines[1]);
    EXPECT_EQ(L"Retry SendAll() [9].", lines[19]);
    EXPECT_TRUE(RefreshLogMessages(L"CPipeToDlg::SendAll").empty());
}

using PipeToRef = EndpointTest;

// plMain's and plSched's requests against an engine endpoint in another process.
TEST_F(PipeToRef, AnswersTheRequestsOfAnotherProcess) {
    const std::wstring name = UniquePipeName(L"ref");
    const std::wstring record = UniqueTempPath(L"ref");
    Peer engine(L"serve-ref " + Quoted(name) + L" " + Quoted(record) + L" -1 42 1");
    ASSERT_TRUE(WaitForPipe(name, 10000));
    WindowThread progressWindow;

    ASSERT_TRUE(PollRefreshState(progressWindow.hwnd(), name.c_str()));
    ASSERT_TRUE(progressWindow.WaitForCount(2, 5000));
    const auto got = progressWindow.Messages();
    EXPECT_EQ(WM_USER_REFSTATE, got[0].message);
    EXPECT_EQ(-1, DecodePhase(got[0].wparam));
    EXPECT_EQ(0xFFFFFFFFu, got[0].wparam);  // the window wrote 32 bits; the upper half stayed 0
    EXPECT_EQ(WM_USER_REFPROGRESS, got[1].message);
    EXPECT_EQ(42u, got[1].wparam);

    uint64_t sleepFlags = 0;
    ASSERT_TRUE(QuerySleepFlags(&sleepFlags, name.c_str()));
    EXPECT_EQ(kSleepAfterCompletion, sleepFlags);
    EXPECT_EQ(kPipeUserSame, QueryPipeUser(name.c_str()));
    // Each request has its own connection thread in the peer; waiting for each one's arrival keeps
    // the record in order.
    auto recorded = [&](size_t lines) {
        return WaitUntil([&] { return ReadRecordLines(record).size() >= lines; }, 5000);
    };
    EXPECT_TRUE(SendErrorAcknowledgement(7, name.c_str()));
    EXPECT_TRUE(recorded(4));
    EXPECT_TRUE(SendPowerPlanConfirmation(name.c_str()));
    EXPECT_TRUE(recorded(5));
    EXPECT_TRUE(SendAbortRequest(name.c_str()));
    EXPECT_EQ(0, engine.WaitExit(10000));  // it closes on WM_CLOSE

    const std::vector<std::string> expected = {"8301 0 1", "8303 0 1", "8302 0 1", "8304 7 0", "8305 0 0", "10 0 0"};
    EXPECT_EQ(expected, ReadRecordLines(record));
    const std::vector<std::wstring> sent = {
        L"message:00008301, wparam:00000000, lparam:00000000", L"message:00008304, wparam:00000007, lparam:00000000",
        L"message:00008305, wparam:00000000, lparam:00000000", L"message:00000010, wparam:00000000, lparam:00000000"};
    EXPECT_EQ(sent, RefreshLogMessages(L"CPipeClient::SendMessageW"));
    EXPECT_FALSE(SendEndRequest(name.c_str()));  // nobody serves any more: one attempt, nothing sent
}

// The user-name answer: the session user the engine set, else the process user.
TEST_F(PipeToRef, UserNameAnswerFollowsTheSessionUserName) {
    const std::wstring name = UniquePipeName(L"user");
    WindowThread window;
    CPipeToRef server;
    server.SetPipeName(name.c_str());
    server.SetWindow(window.hwnd());
    Listening listening(server, name);
    ASSERT_TRUE(listening.ready());

    struct Case {
        const wchar_t* sessionUser;
        long expected;
    } cases[] = {{L"ELSEWHERE\\nobody", kPipeUserOther}, {nullptr, kPipeUserSame}};
    for (const Case& c : cases) {
        SetPipeSessionUserName(c.sessionUser);
        Peer asker(L"query-user " + Quoted(name));
        EXPECT_EQ(c.expected, asker.WaitExit(10000)) << (c.sessionUser ? "session user set" : "process user");
    }
    EXPECT_TRUE(window.Messages().empty());
}

// The engine closes when a request over this very pipe tells it to; its window handler closes the
// server while the request's connection is still waiting in SendMessageW for that handler.
TEST_F(PipeToRef, WindowMayCloseTheServerWhileHandlingARequest) {
    const std::wstring name = UniquePipeName(L"selfclose");
    const size_t baseline = ThreadCount();
    WindowThread window;
    auto server = std::make_unique<CPipeToRef>();
    server->SetPipeName(name.c_str());
    server->SetWindow(window.hwnd());
    std::atomic<bool> closed{false};
    window.SetHook([&](UINT message) {
        if (message != WM_USER_REFERROR) return;
        server->Close();
        closed = true;
    });
    {
        Listening listening(*server, name);
        ASSERT_TRUE(listening.ready());
        EXPECT_TRUE(SendErrorAcknowledgement(3, name.c_str()));
    }
    if (!WaitUntil([&] { return closed.load(); }, 10000)) {
        std::fprintf(stderr, "CPipeToRef::Close deadlocked inside the window handler\n");
        std::_Exit(1);
    }
    EXPECT_EQ(kPipeUserUnreachable, QueryPipeUser(name.c_str()));
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline + 1; }, 3000));  // + the window thread
    window.SetHook(nullptr);
}

// Clients that send no proper request: each connection is closed without an answer and without
// anything reaching the window, the server keeps serving, and no thread is left behind.
TEST_F(PipeToRef, MisbehavingClientsAreDroppedWithoutAnswer) {
    const std::wstring name = UniquePipeName(L"bad");
    const size_t baseline = ThreadCount();
    {
        WindowThread window;
        CPipeToRef server;
        server.SetPipeName(name.c_str());
        server.SetWindow(window.hwnd());
        Listening listening(server, name);
        ASSERT_TRUE(listening.ready());

        const PipeRecordBytes close = EncodePipeRecord(WM_CLOSE, 0, 0);
        const PipeRecordBytes unknown = EncodePipeRecord(0x1234, 1, 2);
        struct Case {
            const char* what;
            const uint8_t* data;
            DWORD length;
            bool leaveAtOnce;
        } cases[] = {
            {"short record", close.data(), 10, false},
            {"message code only", close.data(), 4, false},  // a WM_CLOSE that is not a whole record
            {"unknown code", unknown.data(), kPipeRecordSize, false},
            {"never writes", nullptr, 0, false},
            {"disconnects mid-record", close.data(), 10, true},
            {"connects and leaves", nullptr, 0, true},
        };
        for (const Case& c : cases) {
            RawClient client;
            ASSERT_TRUE(client.Open(name)) << c.what;
            if (c.data) {
                ASSERT_TRUE(client.Write(c.data, c.length)) << c.what;
            }
            if (c.leaveAtOnce) continue;
            EXPECT_EQ(0, client.DrainUntilClosed(5000)) << c.what << ": the server must close without answering";
        }
        EXPECT_EQ(kPipeUserSame, QueryPipeUser(name.c_str()));
        EXPECT_TRUE(window.Messages().empty());

        RawClient lingering;  // still connected, never writing, when the server closes
        ASSERT_TRUE(lingering.Open(name));
        server.Close();
        EXPECT_EQ(0, lingering.DrainUntilClosed(5000));
    }
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; }, 3000));
}

using PipeToSch = EndpointTest;

// The engine's requests against a monitor endpoint in another process, and the other way round.
TEST_F(PipeToSch, ServesAnotherProcessBothWays) {
    const std::wstring name = UniquePipeName(L"sch");
    const std::wstring record = UniqueTempPath(L"sch");
    Peer monitor(L"serve-sch " + Quoted(name) + L" " + Quoted(record));
    ASSERT_TRUE(WaitForPipe(name, 10000));
    EXPECT_EQ(kPipeUserSame, QueryPipeUser(name.c_str()));
    EXPECT_TRUE(SendRunMainDlg(kLaunchSleep | kLaunchIcon, name.c_str()));
    RunMainDlg(kLaunchComp, name.c_str());
    EXPECT_TRUE(SendRunMainDlg(0, name.c_str()));  // the peer ends on launch flags 0
    EXPECT_EQ(0, monitor.WaitExit(10000));
    EXPECT_EQ((std::vector<std::string>{"8501 3 0", "8501 4 0", "8501 0 0"}), ReadRecordLines(record));
    EXPECT_EQ(3u, CountPrefix(RefreshLogMessages(L"RunMainDlg"), L"メインダイアログ起動します\n"));

    const std::wstring ownName = UniquePipeName(L"sch_own");
    WindowThread window;
    CPipeToSch server;
    server.SetPipeName(ownName.c_str());
    server.SetWindow(window.hwnd());
    Listening listening(server, ownName);
    ASSERT_TRUE(listening.ready());
    Peer engine(L"query-user " + Quoted(ownName));
    EXPECT_EQ(kPipeUserSame, engine.WaitExit(10000));
}

// plSched closes pipe 3 on a console disconnect; a request may be waiting in SendMessageW for that
// very window thread at that moment. The close handles it instead of waiting for it forever.
TEST_F(PipeToSch, CloseOnTheWindowThreadServesARequestInFlight) {
    const std::wstring name = UniquePipeName(L"sch_inflight");
    constexpr UINT kDisconnect = WM_APP + 1;
    WindowThread window;
    CPipeToSch server;
    server.SetPipeName(name.c_str());
    server.SetWindow(window.hwnd());
    std::atomic<bool> handlerBusy{false}, requestSent{false}, closed{false};
    window.SetHook([&](UINT message) {
        if (message != kDisconnect) return;
        handlerBusy = true;
        WaitUntil([&] { return requestSent.load(); }, 5000);
        Sleep(100);  // the accept thread is now inside SendMessageW to this thread
        server.Close();
        closed = true;
    });
    {
        Listening listening(server, name);
        ASSERT_TRUE(listening.ready());
        PostMessageW(window.hwnd(), kDisconnect, 0, 0);
        ASSERT_TRUE(WaitUntil([&] { return handlerBusy.load(); }, 5000));
        EXPECT_TRUE(SendRunMainDlg(kLaunchIcon, name.c_str()));
        requestSent = true;
    }
    if (!WaitUntil([&] { return closed.load(); }, 10000)) {
        std::fprintf(stderr, "CPipeToSch::Close deadlocked against its own request\n");
        std::_Exit(1);
    }
    window.SetHook(nullptr);
    const auto got = window.Messages();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(WM_USER_RUNMAINDLG, got[1].message);  // handled while the window thread was closing
}

// A client that connects and never writes holds the one accept thread only for a bounded time, and
// a short record reaches no window.
TEST_F(PipeToSch, SilentOrShortClientsDoNotStopTheServer) {
    const std::wstring name = UniquePipeName(L"sch_bad");
    const size_t baseline = ThreadCount();
    {
        WindowThread window;
        CPipeToSch server;
        server.SetPipeName(name.c_str());
        server.SetWindow(window.hwnd());
        Listening listening(server, name);
        ASSERT_TRUE(listening.ready());

        RawClient silent;
        ASSERT_TRUE(silent.Open(name));
        EXPECT_EQ(0, silent.DrainUntilClosed(5000));
        RawClient shortRecord;
        ASSERT_TRUE(shortRecord.Open(name));
        const PipeRecordBytes run = EncodePipeRecord(WM_USER_RUNMAINDLG, 2, 0);
        ASSERT_TRUE(shortRecord.Write(run.data(), 12));
        EXPECT_EQ(0, shortRecord.DrainUntilClosed(5000));

        EXPECT_TRUE(SendRunMainDlg(kLaunchIcon, name.c_str()));
        ASSERT_TRUE(window.WaitForCount(1, 5000));
        EXPECT_EQ(WM_USER_RUNMAINDLG, window.Messages()[0].message);
        EXPECT_EQ(uint64_t{kLaunchIcon}, window.Messages()[0].wparam);

        RawClient lingering;
        ASSERT_TRUE(lingering.Open(name));
        server.Close();  // must not wait for the silent client's time limit
        EXPECT_EQ(0, lingering.DrainUntilClosed(5000));
        EXPECT_EQ(1u, window.Messages().size());
    }
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; }, 3000));
}

// QueryPipeUser wants a whole user-name answer; anything else counts as no peer.
TEST_F(EndpointTest, QueryPipeUserAgainstRawPeers) {
    const std::wstring missing = UniquePipeName(L"missing");
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(kPipeUserUnreachable, QueryPipeUser(missing.c_str()));
    EXPECT_GE(GetTickCount64() - start, 200u);  // five attempts 50 ms apart

    wchar_t own[kUserNameUnits];
    GetOwnUserNameForPeerCheck(own);
    struct Case {
        const wchar_t* name;
        DWORD length;
        int expected;
    } cases[] = {
        {own, kUserNameReplySize, kPipeUserSame},
        {L"SOMEWHERE\\else", kUserNameReplySize, kPipeUserOther},
        {own, 100, kPipeUserUnreachable},
        {own, 600, kPipeUserUnreachable},
    };
    for (const Case& c : cases) {
        const std::wstring name = UniquePipeName(L"raw");
        unique_hfile instance(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, 0, 1, 1024, 1024, 3000, nullptr));
        ASSERT_TRUE(instance);
        std::thread peer([&] {
            ConnectNamedPipe(instance.get(), nullptr);
            uint8_t request[kPipeRecordSize];
            DWORD n = 0;
            ReadFile(instance.get(), request, sizeof(request), &n, nullptr);
            std::vector<uint8_t> answer(c.length, 0);
            const UserNameReplyBytes reply = EncodeUserNameReply(c.name);
            std::copy(reply.begin(), reply.begin() + std::min<size_t>(reply.size(), answer.size()), answer.begin());
            WriteFile(instance.get(), answer.data(), c.length, &n, nullptr);
            FlushFileBuffers(instance.get());
        });
        EXPECT_EQ(c.expected, QueryPipeUser(name.c_str())) << c.length << " bytes";
        peer.join();
    }
}

using PipeClient = EndpointTest;

// The engine in the other process dies while the progress window is connected: the receive thread
// ends by itself and closing the client does not hang.
TEST_F(PipeClient, ServerProcessDiesWhileConnected) {
    const std::wstring name = UniquePipeName(L"dies");
    Peer engine(L"serve1 " + Quoted(name));
    ASSERT_TRUE(WaitForPipe(name, 10000));
    const size_t baseline = ThreadCount();
    WindowThread window;
    CPipeClient client;
    ASSERT_EQ(1, client.OpenClient(window.hwnd(), name.c_str()));
    ASSERT_TRUE(window.WaitForCount(3, 10000));
    engine.Kill();

    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline + 1; }, 5000)) << "receive thread still running";
    client.Close();
    const auto got = window.Messages();
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(WM_USER_REFPROGRESS, got[i].message);
        EXPECT_EQ(got[0].wparam + i, got[i].wparam);  // in order, none lost, none torn
    }
    EXPECT_EQ(kPipeUserUnreachable, QueryPipeUser(name.c_str()));
}
