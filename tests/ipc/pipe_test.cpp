// The transport: CPipe's threads, its pipe instances and its failure behaviour, on real pipes.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "ipc/client_exchanges.h"
#include "ipc/endpoints.h"
#include "ipc_test_support.h"

using namespace pl;
using namespace pl::test;

namespace {

class LoggedTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetRefreshLogSwitch(1);
        DeleteRefreshLog();
    }
    void TearDown() override { SetRefreshLogSwitch(0); }
};

std::vector<std::wstring> ListenLogLines(bool withTimeout) {
    std::vector<std::wstring> lines;
    for (int i = 0; i < 10; ++i) lines.push_back(L"Waiting for pipe connection. [" + std::to_wstring(i) + L"]");
    if (withTimeout) lines.push_back(L"Pipe connection timeout.");
    return lines;
}

}  // namespace

using CPipeBasics = LoggedTest;

TEST_F(CPipeBasics, IdleEndpointClosesRepeatedlyAndRefusesNullBuffers) {
    CPipe pipe;
    pipe.Close();
    pipe.Close();

    EXPECT_EQ(-1, pipe.Send(nullptr, 24));
    EXPECT_EQ(-1, pipe.Receive(nullptr, 24));
    uint8_t buffer[24] = {};
    EXPECT_EQ(-1, pipe.Send(buffer, 24));  // no pipe: no log line
    EXPECT_EQ(-1, pipe.Receive(buffer, 24));

    EXPECT_EQ(std::vector<std::wstring>{L"lpBuf is NULL.\n"}, RefreshLogMessages(L"CPipe::Send"));
    EXPECT_EQ(std::vector<std::wstring>{L"lpBuf is NULL.\n"}, RefreshLogMessages(L"CPipe::Receive"));
}

// An endpoint may close itself from its own receive thread and be destroyed later elsewhere.
TEST_F(CPipeBasics, ClosesFromItsOwnReceiveThread) {
    class SelfClosing : public CPipe {
    public:
        std::atomic<int> received{0};
        void OnReceive() override {
            PipeRecordBytes bytes{};
            if (Receive(bytes.data(), kPipeRecordSize) == static_cast<int>(kPipeRecordSize)) ++received;
            Close();
            Close();
        }
    };
    const std::wstring name = UniquePipeName(L"self");
    const size_t baseline = ThreadCount();
    unique_hfile instance(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, 0, 1, 1024, 1024, 3000, nullptr));
    ASSERT_TRUE(instance);
    {
        SelfClosing client;
        ASSERT_TRUE(client.OpenClient(name.c_str(), FILE_FLAG_OVERLAPPED));
        ASSERT_TRUE(client.StartReceive());
        const PipeRecordBytes push = EncodePipeRecord(WM_USER_REFPROGRESS, 1, 0);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(instance.get(), push.data(), kPipeRecordSize, &written, nullptr));
        EXPECT_TRUE(WaitUntil([&] { return client.received == 1; }, 5000));
        EXPECT_TRUE(
            WaitUntil([&] { return !PeekNamedPipe(instance.get(), nullptr, 0, nullptr, nullptr, nullptr); }, 5000))
            << "the client end is still open";
    }
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; }, 3000));
}

using ServerLifecycle = LoggedTest;

// Nobody connects: ten polls, the time-out line, and the server listens on; closing it while its
// accept thread waits in the connect ends the thread and removes the pending instance; it can be
// started again.
TEST_F(ServerLifecycle, ListensAfterTheTimeoutAndStopsOnClose) {
    const std::wstring name = UniquePipeName(L"listen");
    const size_t baseline = ThreadCount();
    CPipeToSch server;
    server.SetPipeName(name.c_str());

    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(1, server.WaitForListen());
    EXPECT_GE(GetTickCount64() - start, 1800u);  // ten 200 ms polls
    EXPECT_EQ(ListenLogLines(true), RefreshLogMessages(L"CPipeToSch::WaitForListen"));

    EXPECT_EQ(kPipeUserSame, QueryPipeUser(name.c_str()));
    // A listening server has its pipe (the progress window's resend relies on it) until it closes.
    EXPECT_TRUE(server.HasPipe());

    server.Close();
    EXPECT_FALSE(server.HasPipe());
    HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, client);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; }, 3000));
    server.Close();

    EXPECT_EQ(1, server.WaitForListen());  // it has taken a client before: no polling
    EXPECT_EQ(kPipeUserSame, QueryPipeUser(name.c_str()));
}

TEST_F(ServerLifecycle, WaitForListenReturnsOnceAClientIsTaken) {
    const std::wstring name = UniquePipeName(L"first");
    CPipeToDlg server;
    server.SetPipeName(name.c_str());
    RawClient client;
    std::thread connect([&] { client.Open(name, 5000); });
    EXPECT_EQ(1, server.WaitForListen());
    connect.join();
    EXPECT_EQ(1u, server.ClientCount());

    // The instance carries the descriptor that lets every local user in, and no further (the
    // entries themselves are checked in PipeSecurity).
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetSecurityInfo(client.handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &descriptor));
    LPWSTR sddl = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                     DACL_SECURITY_INFORMATION, &sddl, nullptr));
    EXPECT_STREQ(L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;OW)(A;;0x12019b;;;BU)", sddl);
    LocalFree(sddl);
    LocalFree(descriptor);

    const auto lines = RefreshLogMessages(L"CPipeToDlg::WaitForListen");
    EXPECT_LT(lines.size(), 10u);
    for (const auto& line : lines) EXPECT_NE(L"Pipe connection timeout.", line);
}

// The client opened the pipe before the server started its connect: ConnectNamedPipe fails at once
// with ERROR_PIPE_CONNECTED and signals nothing. The client is taken, not lost.
TEST(StartConnect, TakesClientsThatCameBeforeTheConnect) {
    const std::wstring name = UniquePipeName(L"early");
    auto makeInstance = [&] {
        return unique_hfile(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 0,
                                             PIPE_UNLIMITED_INSTANCES, 1024, 1024, 3000, nullptr));
    };
    unique_handle connectEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = connectEvent.get();

    unique_hfile instance = makeInstance();
    ASSERT_TRUE(instance);
    RawClient early;
    ASSERT_TRUE(early.Open(name));
    ASSERT_EQ(ConnectStart::kConnected, StartConnect(instance.get(), &overlapped));
    const PipeRecordBytes request = EncodePipeRecord(WM_USER_REFSTATE, 0, 0);
    ASSERT_TRUE(early.Write(request.data(), kPipeRecordSize));
    DWORD waiting = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return PeekNamedPipe(instance.get(), nullptr, 0, nullptr, &waiting, nullptr) && waiting == kPipeRecordSize;
        },
        3000));

    // A client that came and went before the connect is no client...
    unique_hfile second = makeInstance();
    RawClient gone;
    ASSERT_TRUE(gone.Open(name));
    gone.Close();
    EXPECT_EQ(ConnectStart::kFailed, StartConnect(second.get(), &overlapped));

    // ...unless it left a request behind (a notification that expects no answer): it is read.
    unique_hfile fourth = makeInstance();
    RawClient notifier;
    ASSERT_TRUE(notifier.Open(name));
    const PipeRecordBytes abort = EncodePipeRecord(WM_CLOSE, 0, 0);
    ASSERT_TRUE(notifier.Write(abort.data(), kPipeRecordSize));
    notifier.Close();
    EXPECT_EQ(ConnectStart::kConnected, StartConnect(fourth.get(), &overlapped));
    PipeRecordBytes left{};
    DWORD read = 0;
    OVERLAPPED readOverlapped{};
    readOverlapped.hEvent = connectEvent.get();
    if (!ReadFile(fourth.get(), left.data(), kPipeRecordSize, nullptr, &readOverlapped)) {
        EXPECT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), GetLastError());
    }
    EXPECT_TRUE(GetOverlappedResult(fourth.get(), &readOverlapped, &read, TRUE));
    EXPECT_EQ(kPipeRecordSize, read);
    EXPECT_EQ(WM_CLOSE, DecodePipeRecord(left).message);

    // Nobody has come: the connect waits, and a client that comes then signals it.
    unique_hfile third = makeInstance();
    ASSERT_EQ(ConnectStart::kPending, StartConnect(third.get(), &overlapped));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(connectEvent.get(), 0));
    RawClient late;
    ASSERT_TRUE(late.Open(name));
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(connectEvent.get(), 3000));
    DWORD ignored = 0;
    EXPECT_TRUE(GetOverlappedResult(third.get(), &overlapped, &ignored, FALSE));
}

// Clients that open the pipe as fast as they can land between the instances; every one is served.
TEST(ServerUnderLoad, EveryConcurrentClientIsServed) {
    const std::wstring name = UniquePipeName(L"load");
    const size_t baseline = ThreadCount();
    {
        WindowThread window;
        CPipeToRef server;
        server.SetPipeName(name.c_str());
        server.SetWindow(window.hwnd());
        std::thread listen([&] { server.WaitForListen(); });
        ASSERT_TRUE(WaitForPipe(name, 5000));

        std::atomic<int> served{0};
        std::vector<std::thread> clients;
        for (int t = 0; t < 4; ++t) {
            clients.emplace_back([&] {
                for (int i = 0; i < 6; ++i) {
                    RawClient client;
                    if (!client.Open(name, 10000)) continue;
                    const PipeRecordBytes request = EncodePipeRecord(WM_USER_GETUSERNAME, 0, 0);
                    if (!client.Write(request.data(), kPipeRecordSize)) continue;
                    uint8_t reply[kUserNameReplySize];
                    if (client.ReadWithin(reply, sizeof(reply), 5000) == static_cast<int>(kUserNameReplySize)) ++served;
                }
            });
        }
        for (auto& client : clients) client.join();
        listen.join();
        EXPECT_EQ(24, served.load());
        server.Close();
    }
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; }, 3000));
}

namespace {

// A server of one request per client, as pipe 2 is, with its limits made small or long enough to
// be seen from outside: it records every request its accept thread hands over.
class RequestServer : public CPipe {
public:
    RequestServer(const std::wstring& name, size_t maxWaiting, DWORD waitMs, DWORD graceMs) {
        SetPipeName(name.c_str());
        SetWaitLimits(kWriteWaitMs, 0);
        requestSize = kPipeRecordSize;
        maxWaitingRequests = maxWaiting;
        requestWaitMs = waitMs;
        requestGraceMs = graceMs;
    }
    ~RequestServer() override { Close(); }

    void OnRequest(const BYTE* request, DWORD length) override {
        bAccepted = 1;
        std::lock_guard<std::mutex> guard(mutex_);
        requests_.emplace_back(request, request + length);
    }
    std::vector<std::vector<BYTE>> Requests() {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<BYTE>> requests_;
};

bool StillConnected(RawClient& client) {
    uint8_t byte = 0;
    return client.ReadWithin(&byte, 1, 100) == 0;  // a time-out, not a closed pipe
}

}  // namespace

// The accept thread reads each client's record itself: in parts, up to its time limit, and no
// more than a bounded number of silent clients at once. At the limit the one waiting longest makes
// room, unless it has only just come; then the newcomer is turned away.
TEST(RequestServer, ReadsRecordsInPartsAndBoundsTheClientsStillToSend) {
    const std::wstring name = UniquePipeName(L"requests");
    RequestServer server(name, 2, 5000, 1000);
    Listening listening(server, name);
    ASSERT_TRUE(listening.ready());
    const PipeRecordBytes record = EncodePipeRecord(WM_USER_REFSLEEP, 7, 9);
    const std::vector<BYTE> whole(record.begin(), record.end());

    RawClient split;
    ASSERT_TRUE(split.Open(name));
    ASSERT_TRUE(split.Write(record.data(), 10));
    Sleep(200);
    ASSERT_TRUE(split.Write(record.data() + 10, kPipeRecordSize - 10));
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() == 1; }, 3000));
    EXPECT_EQ(whole, server.Requests()[0]);
    EXPECT_EQ(0, split.DrainUntilClosed(3000)) << "handed over, then closed";

    RawClient first, second, turnedAway;
    ASSERT_TRUE(first.Open(name));
    ASSERT_TRUE(second.Open(name));
    ASSERT_TRUE(turnedAway.Open(name));
    EXPECT_EQ(0, turnedAway.DrainUntilClosed(500)) << "both waiting clients came within the grace";
    EXPECT_TRUE(StillConnected(first));
    EXPECT_TRUE(StillConnected(second));

    Sleep(1100);
    RawClient third;
    ASSERT_TRUE(third.Open(name));
    EXPECT_EQ(0, first.DrainUntilClosed(500)) << "the one waiting longest made room";
    EXPECT_TRUE(StillConnected(second));
    EXPECT_TRUE(StillConnected(third));

    ASSERT_TRUE(second.Write(record.data(), kPipeRecordSize));
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() == 2; }, 3000));
    EXPECT_EQ(whole, server.Requests()[1]);
    EXPECT_EQ(2u, server.Requests().size()) << "ended and turned-away clients hand nothing over";
}

// A client that sends part of its record and then nothing is handed over with what came once its
// time is up; one that sends nothing at all, with nothing.
TEST(RequestServer, ClientsTooSlowToSendAreEndedAtTheLimit) {
    const std::wstring name = UniquePipeName(L"slow");
    RequestServer server(name, 4, 1000, 100);
    Listening listening(server, name);
    ASSERT_TRUE(listening.ready());
    RawClient partial, silent;
    ASSERT_TRUE(partial.Open(name));
    ASSERT_TRUE(silent.Open(name));
    const ULONGLONG start = GetTickCount64();
    ASSERT_TRUE(partial.Write("0123456789", 10));
    EXPECT_EQ(0, silent.DrainUntilClosed(5000));
    EXPECT_EQ(0, partial.DrainUntilClosed(5000));
    EXPECT_GE(Since(start), 900u);
    EXPECT_LT(Since(start), 2500u);
    auto lengths = server.Requests();
    ASSERT_EQ(2u, lengths.size());
    std::vector<size_t> sizes{lengths[0].size(), lengths[1].size()};
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ((std::vector<size_t>{0, 10}), sizes);
}
