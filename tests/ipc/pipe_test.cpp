// The transport: CPipe's threads, its pipe instances and its failure behaviour, on real pipes.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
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
TEST(ConnectPipeInstance, TakesClientsThatCameBeforeTheConnect) {
    const std::wstring name = UniquePipeName(L"early");
    auto makeInstance = [&] {
        return unique_hfile(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 0,
                                             PIPE_UNLIMITED_INSTANCES, 1024, 1024, 3000, nullptr));
    };
    unique_handle connectEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    unique_handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));

    unique_hfile instance = makeInstance();
    ASSERT_TRUE(instance);
    RawClient early;
    ASSERT_TRUE(early.Open(name));
    ASSERT_EQ(ConnectResult::kConnected, ConnectPipeInstance(instance.get(), connectEvent.get(), stop.get()));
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
    EXPECT_EQ(ConnectResult::kFailed, ConnectPipeInstance(second.get(), connectEvent.get(), stop.get()));

    // ...unless it left a request behind (a notification that expects no answer): it is read.
    unique_hfile fourth = makeInstance();
    RawClient notifier;
    ASSERT_TRUE(notifier.Open(name));
    const PipeRecordBytes abort = EncodePipeRecord(WM_CLOSE, 0, 0);
    ASSERT_TRUE(notifier.Write(abort.data(), kPipeRecordSize));
    notifier.Close();
    EXPECT_EQ(ConnectResult::kConnected, ConnectPipeInstance(fourth.get(), connectEvent.get(), stop.get()));
    PipeRecordBytes left{};
    DWORD read = 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = connectEvent.get();
    ResetEvent(connectEvent.get());
    if (!ReadFile(fourth.get(), left.data(), kPipeRecordSize, nullptr, &overlapped)) {
        EXPECT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), GetLastError());
    }
    EXPECT_TRUE(GetOverlappedResult(fourth.get(), &overlapped, &read, TRUE));
    EXPECT_EQ(kPipeRecordSize, read);
    EXPECT_EQ(WM_CLOSE, DecodePipeRecord(left).message);

    // Nobody comes and the endpoint is closing.
    unique_hfile third = makeInstance();
    SetEvent(stop.get());
    EXPECT_EQ(ConnectResult::kStopped, ConnectPipeInstance(third.get(), connectEvent.get(), stop.get()));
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
