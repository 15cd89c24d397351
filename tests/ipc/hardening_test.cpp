// The pipes against hostile or broken local peers: servers that never answer, progress windows
// that never read, and floods of clients that connect and misbehave.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/owners.h"
#include "ipc/client_exchanges.h"
#include "ipc/endpoints.h"
#include "ipc_test_support.h"

using namespace pl;
using namespace pl::test;

namespace {

ULONGLONG Since(ULONGLONG start) { return GetTickCount64() - start; }

size_t HandleCount() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

// A server that takes every client and then neither reads nor answers: a hung monitor or engine.
class SilentServer {
public:
    explicit SilentServer(const std::wstring& name) : name_(name), thread_([this] { Run(); }) {}
    ~SilentServer() {
        stop_ = true;
        HANDLE poke = CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (poke != INVALID_HANDLE_VALUE) CloseHandle(poke);
        thread_.join();
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

private:
    void Run() {
        while (!stop_) {
            HANDLE instance = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX, 0, PIPE_UNLIMITED_INSTANCES, 1024,
                                               1024, 3000, nullptr);
            if (instance == INVALID_HANDLE_VALUE) return;
            ConnectNamedPipe(instance, nullptr);
            held_.emplace_back(instance);  // connected and ignored until the test ends
        }
    }

    std::wstring name_;
    std::atomic<bool> stop_{false};
    std::vector<unique_hfile> held_;
    std::thread thread_;
};

}  // namespace

// Every client exchange against a peer that accepts and then stays silent: bounded to about a
// second, and the answer counts as no peer.
TEST(SilentPeer, EveryExchangeGivesUpWithinAboutASecond) {
    struct Case {
        const char* what;
        bool (*exchange)(const wchar_t* pipe);
        bool expected;
    };
    const Case cases[] = {
        {"user check", [](const wchar_t* p) { return QueryPipeUser(p) != kPipeUserUnreachable; }, false},
        {"sleep query", [](const wchar_t* p) { uint64_t f = 0; return QuerySleepFlags(&f, p); }, false},
        {"state poll (pipe opened)", [](const wchar_t* p) { return PollRefreshState(nullptr, p); }, true},
        {"error acknowledgement", [](const wchar_t* p) { return SendErrorAcknowledgement(7, p); }, true},
        {"plan confirmation", [](const wchar_t* p) { return SendPowerPlanConfirmation(p); }, true},
        {"end request", [](const wchar_t* p) { return SendEndRequest(p); }, true},
        {"run main dialog", [](const wchar_t* p) { return SendRunMainDlg(kLaunchIcon, p); }, true},
        {"run main dialog after the user check",
         [](const wchar_t* p) {
             RunMainDlg(kLaunchIcon, p);
             return true;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring name = UniquePipeName(L"silent");
        SilentServer server(name);
        ASSERT_TRUE(WaitForPipe(name, 5000));
        ASSERT_TRUE(WaitNamedPipeW(name.c_str(), 5000));  // the next instance is there
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(c.expected, c.exchange(name.c_str()));
        // A reply wait of a second, a short flush; never the peer's whole silence.
        EXPECT_LT(Since(start), 2500u);
    }
}

using PipeToDlgFlood = ::testing::Test;

// Progress windows that connect and never read: no push waits on them for longer than the common
// push limit, each is dropped once its pipe is full, and the one that reads gets every push in order.
TEST(PipeToDlgFlood, ClientsThatNeverReadCostOnePushLimitEach) {
    const std::wstring name = UniquePipeName(L"never_read");
    CPipeToDlg server;
    server.SetPipeName(name.c_str());
    Listening listening(server, name);
    ASSERT_TRUE(listening.ready());
    std::vector<std::unique_ptr<RawClient>> stuck;
    for (int i = 0; i < 30; ++i) {
        stuck.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(stuck.back()->Open(name));
    }
    RawClient reader;
    ASSERT_TRUE(reader.Open(name));
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 31; }, 10000));

    std::vector<uint8_t> received;
    std::atomic<bool> done{false};
    std::thread reading([&] {
        uint8_t buffer[kPipeRecordSize * 8];
        while (!done || received.size() < 100 * kPipeRecordSize) {
            const int n = reader.ReadWithin(buffer, sizeof(buffer), 2000);
            if (n <= 0) break;
            received.insert(received.end(), buffer, buffer + n);
        }
    });
    ULONGLONG slowest = 0;
    for (int progress = 0; progress < 100; ++progress) {
        const ULONGLONG start = GetTickCount64();
        server.SendAll(WM_USER_REFPROGRESS, progress);
        slowest = std::max(slowest, Since(start));
    }
    done = true;
    reading.join();
    EXPECT_EQ(1u, server.ClientCount()) << "every client that stopped reading is dropped";
    // The old push waited 3 s per stuck client; now one common limit for all of them.
    EXPECT_LT(slowest, 1000u);
    ASSERT_EQ(100 * kPipeRecordSize, received.size());
    for (int progress = 0; progress < 100; ++progress) {
        PipeRecordBytes bytes{};
        std::copy_n(received.begin() + progress * kPipeRecordSize, kPipeRecordSize, bytes.begin());
        const PipeRecord record = DecodePipeRecord(bytes);
        EXPECT_EQ(WM_USER_REFPROGRESS, record.message);
        EXPECT_EQ(static_cast<uint64_t>(progress), record.wparam);
    }
}

// Clients that connect and leave between two pushes are reaped as the next ones come, and the
// number of clients held at once is capped.
TEST(PipeToDlgFlood, ClientsThatLeaveAreReapedAndTheListIsCapped) {
    const std::wstring name = UniquePipeName(L"come_go");
    CPipeToDlg server;
    server.SetPipeName(name.c_str());
    Listening listening(server, name);
    ASSERT_TRUE(listening.ready());
    const size_t handlesBefore = HandleCount();
    for (int i = 0; i < 400; ++i) {
        RawClient passing;
        ASSERT_TRUE(passing.Open(name)) << i;
    }
    RawClient writer;  // writes to a push-only pipe: no progress window does
    ASSERT_TRUE(writer.Open(name));
    const PipeRecordBytes garbage = EncodePipeRecord(WM_CLOSE, 0, 0);
    ASSERT_TRUE(writer.Write(garbage.data(), kPipeRecordSize));
    RawClient last;
    ASSERT_TRUE(last.Open(name));
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; }, 5000)) << server.ClientCount();
    EXPECT_LT(HandleCount(), handlesBefore + 40) << "the passing clients' instances are freed";

    std::vector<std::unique_ptr<RawClient>> staying;
    for (size_t i = 1; i < CPipeToDlg::kMaxClients; ++i) {
        staying.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(staying.back()->Open(name));
    }
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == CPipeToDlg::kMaxClients; }, 10000));
    RawClient refused;
    ASSERT_TRUE(refused.Open(name));
    EXPECT_EQ(0, refused.DrainUntilClosed(5000)) << "one more than the cap is closed at once";
    EXPECT_EQ(CPipeToDlg::kMaxClients, server.ClientCount());
    server.SendAll(WM_USER_REFSTATE, 1);
    uint8_t record[kPipeRecordSize];
    EXPECT_EQ(static_cast<int>(kPipeRecordSize), last.ReadWithin(record, kPipeRecordSize, 2000));
}

// Clients of pipe 2 that connect and never send, or send part of a record: the threads stay
// bounded and a proper request is answered within a second all the same.
TEST(PipeToRefFlood, ProperRequestIsAnsweredDuringAFloodOfSilentClients) {
    const std::wstring name = UniquePipeName(L"ref_flood");
    const size_t baseline = ThreadCount();
    {
        WindowThread window(2, 55, 1);
        CPipeToRef server;
        server.SetPipeName(name.c_str());
        server.SetWindow(window.hwnd());
        Listening listening(server, name);
        ASSERT_TRUE(listening.ready());

        std::atomic<bool> stop{false};
        std::atomic<size_t> peakThreads{0};
        std::vector<std::thread> flood;
        for (int t = 0; t < 8; ++t) {
            // Each flooder keeps ten connections open at once, the oldest replaced by a new one.
            flood.emplace_back([&, t] {
                const PipeRecordBytes partial = EncodePipeRecord(WM_CLOSE, 0, 0);
                std::vector<std::unique_ptr<RawClient>> ring(10);
                for (size_t next = 0; !stop; next = (next + 1) % ring.size()) {
                    auto client = std::make_unique<RawClient>();
                    if (!client->Open(name, 200)) continue;
                    if (t % 2 == 0) client->Write(partial.data(), 10);
                    ring[next] = std::move(client);
                }
            });
        }
        std::thread watch([&] {
            while (!stop) {
                peakThreads = std::max(peakThreads.load(), ThreadCount());
                Sleep(20);
            }
        });
        Sleep(1000);
        for (int i = 0; i < 5; ++i) {
            uint64_t flags = 0;
            const ULONGLONG start = GetTickCount64();
            bool answered = false;
            while (!answered && Since(start) < 3000) answered = QuerySleepFlags(&flags, name.c_str());
            EXPECT_TRUE(answered);
            EXPECT_EQ(1u, flags);
            EXPECT_LT(Since(start), 1500u);
        }
        stop = true;
        for (auto& t : flood) t.join();
        watch.join();
        // The flood's own 8 + the watcher, the window, the accept thread and the capped connections.
        EXPECT_LE(peakThreads.load(), baseline + 11 + CPipeToRef::kMaxConnectionsHard);
        EXPECT_TRUE(window.Messages().size() >= 5u);
        for (const auto& m : window.Messages()) EXPECT_EQ(WM_USER_REFSLEEP, m.message) << "no partial record got in";
    }
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; }, 5000));
}
