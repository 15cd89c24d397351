// The pipes against hostile or broken local peers: servers that never answer, progress windows
// that never read, and floods of clients that connect and misbehave.
#include <gtest/gtest.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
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

size_t HandleCount() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

// A server that takes every client and then neither reads nor answers: a hung monitor or engine.
class SilentServer {
public:
    // `bufferSize` 0: the peer's pipe holds nothing, so that even the request's write waits for it.
    explicit SilentServer(const std::wstring& name, DWORD bufferSize = 1024)
        : name_(name), bufferSize_(bufferSize), thread_([this] { Run(); }) {}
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
            HANDLE instance = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX, 0, PIPE_UNLIMITED_INSTANCES,
                                               bufferSize_, bufferSize_, 3000, nullptr);
            if (instance == INVALID_HANDLE_VALUE) return;
            ConnectNamedPipe(instance, nullptr);
            held_.emplace_back(instance);  // connected and ignored until the test ends
        }
    }

    std::wstring name_;
    DWORD bufferSize_;
    std::atomic<bool> stop_{false};
    std::vector<unique_hfile> held_;
    std::thread thread_;
};

class LoggedPipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetRefreshLogSwitch(1);
        DeleteRefreshLog();
    }
    void TearDown() override { SetRefreshLogSwitch(0); }
};

std::wstring SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"?";
    std::wstring result = text;
    LocalFree(text);
    return result;
}

// A server of another program: one plain instance with the default descriptor.
unique_hfile ForeignInstance(const std::wstring& name) {
    return unique_hfile(
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 0, 1, 1024, 1024, 3000, nullptr));
}

DWORD BytesWaiting(HANDLE pipe) {
    DWORD waiting = 0;
    return PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) ? waiting : 0;
}

}  // namespace

// The descriptor of a served instance, read back through a client's handle: every local user may
// connect, read and write; creating more instances of the name, changing the descriptor or the
// owner is left to the system, the administrators and the pipe's owner.
TEST(PipeSecurity, UsersMayConnectReadAndWriteButNotTakeThePipeOver) {
    const std::wstring name = UniquePipeName(L"dacl");
    CPipeToDlg server;
    server.SetPipeName(name.c_str());
    Listening listening(server, name);
    ASSERT_TRUE(listening.ready());
    CPipe client;
    ASSERT_TRUE(client.OpenClient(name.c_str(), FILE_FLAG_OVERLAPPED)) << "the product's client open is let in";
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; }, 5000));
    RawClient probe;  // a second handle on the same pipe, only to read the descriptor
    ASSERT_TRUE(probe.Open(name));

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetSecurityInfo(probe.handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited widens it";
    ASSERT_NE(nullptr, dacl);

    constexpr DWORD kConnectReadWrite = FILE_READ_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL |
                                        SYNCHRONIZE;
    constexpr DWORD kTakeOver = FILE_CREATE_PIPE_INSTANCE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | GENERIC_WRITE;
    struct Trustee {
        const wchar_t* sid;
        const char* who;
        bool full;  // generic-all, else connect, read and write only
        bool seen;
    };
    Trustee trustees[] = {
        {L"S-1-5-18", "local system", true, false},
        {L"S-1-5-32-544", "administrators", true, false},
        {L"S-1-3-4", "the pipe's owner", true, false},
        {L"S-1-5-32-545", "every local user", false, false},
    };
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&header)));
        ASSERT_EQ(ACCESS_ALLOWED_ACE_TYPE, header->AceType) << i;
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        const std::wstring sid = SidText(&ace->SidStart);
        auto trustee = std::find_if(std::begin(trustees), std::end(trustees),
                                    [&](const Trustee& t) { return sid == t.sid; });
        ASSERT_NE(std::end(trustees), trustee) << "no one else is let in: " << testing::PrintToString(sid);
        SCOPED_TRACE(trustee->who);
        trustee->seen = true;
        if (trustee->full) {
            EXPECT_EQ(static_cast<DWORD>(GENERIC_ALL), ace->Mask);
        } else {
            EXPECT_EQ(kConnectReadWrite, ace->Mask & kConnectReadWrite);
            EXPECT_EQ(0u, ace->Mask & kTakeOver);
        }
    }
    for (const Trustee& t : trustees) EXPECT_TRUE(t.seen) << t.who;
    LocalFree(descriptor);
}

// A name that another server already serves is refused at once and logged: the second server
// neither puts instances beside it (where they would catch its clients) nor waits for clients.
TEST_F(LoggedPipeTest, NameServedByAnotherServerIsRefused) {
    enum class Holder { kListening, kBusy, kEndpoint };
    struct Case {
        const char* what;
        Holder holder;
    };
    const Case cases[] = {
        {"another program listening on it", Holder::kListening},
        {"another program whose only instance is busy", Holder::kBusy},
        {"another server endpoint of ours", Holder::kEndpoint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteRefreshLog();
        const std::wstring name = UniquePipeName(L"taken");
        unique_hfile foreign;
        RawClient busy;
        CPipeToDlg first;
        std::unique_ptr<Listening> firstListening;
        if (c.holder == Holder::kEndpoint) {
            first.SetPipeName(name.c_str());
            firstListening = std::make_unique<Listening>(first, name);
            ASSERT_TRUE(firstListening->ready());
        } else {
            foreign = ForeignInstance(name);
            ASSERT_TRUE(foreign.valid());
            if (c.holder == Holder::kBusy) {
                ASSERT_TRUE(busy.Open(name));
            }
        }
        const size_t firstClients = first.ClientCount();

        CPipeToDlg second;
        second.SetPipeName(name.c_str());
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(0, second.WaitForListen());
        EXPECT_LT(Since(start), 1000u) << "no waiting for clients of a pipe it does not serve";
        EXPECT_TRUE(second.IsRefused());
        EXPECT_EQ(std::vector<std::wstring>{L"Pipe name already in use: " + name + L" not served.\n"},
                  RefreshLogMessages(L"CPipe::AcceptThreadProc"));

        if (c.holder != Holder::kBusy) {
            // The next client reaches the server that holds the name, never the refused one.
            RawClient client;
            ASSERT_TRUE(client.Open(name));
            const PipeRecordBytes hello = EncodePipeRecord(WM_USER_REFSTATE, 0, 0);
            ASSERT_TRUE(client.Write(hello.data(), kPipeRecordSize));
            if (c.holder == Holder::kListening) {
                EXPECT_TRUE(WaitUntil([&] { return BytesWaiting(foreign.get()) == kPipeRecordSize; }, 5000));
            } else {
                EXPECT_TRUE(WaitUntil([&] { return first.ClientCount() == firstClients + 1; }, 5000));
            }
        }
        EXPECT_EQ(0u, second.ClientCount());
        second.Close();
    }
    // Once the name is free again, it is served.
    const std::wstring name = UniquePipeName(L"freed");
    {
        unique_hfile foreign = ForeignInstance(name);
        CPipeToDlg refused;
        refused.SetPipeName(name.c_str());
        EXPECT_EQ(0, refused.WaitForListen());
    }
    CPipeToDlg server;
    server.SetPipeName(name.c_str());
    Listening listening(server, name);
    EXPECT_TRUE(listening.ready());
    EXPECT_FALSE(server.IsRefused());
}

// Requests that change the refresh (the error acknowledgement, the plan confirmation, the end
// request) are taken only from a client of the server's own user or from an administrator, the
// queries from every local user. Wine runs every process as one user: the users come from the
// simulated machine.
TEST_F(LoggedPipeTest, OnlyTheSameUserOrAnAdministratorChangesTheRefresh) {
    struct Case {
        const char* who;
        const wchar_t* server;  // plSim user of the serving process; empty: the machine's user
        const wchar_t* client;  // of this process, the client
        const wchar_t* groups;  // of the machine's user
        bool changes;
    };
    const Case cases[] = {
        {"the machine's user on both sides", L"", L"", L"Users Administrators", true},
        {"the machine's user on both sides, no administrator", L"", L"", L"Users", true},
        {"another user", L"", L"guest", L"Users Administrators", false},
        {"another user who is an administrator", L"", L"guest admin", L"Users", true},
        {"the same named user", L"alice", L"ALICE", L"Users", true},
        {"an administrator against a named user", L"alice", L"", L"Users Administrators", true},
        {"another user against a named user", L"alice", L"", L"Users", false},
    };
    SimMachine machine;
    ASSERT_TRUE(machine.Running());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        ASSERT_EQ(0, machine.Run(L"process clear"));
        ASSERT_EQ(0, machine.Run(std::wstring(L"groups set ") + c.groups));
        const std::wstring name = UniquePipeName(L"identity");
        const std::wstring record = UniqueTempPath(L"identity");
        Peer engine(L"serve-ref \"" + name + L"\" \"" + record + L"\" 1 50 1");
        ASSERT_TRUE(engine.started());
        if (*c.server) {
            ASSERT_EQ(0, machine.Run(L"process " + std::to_wstring(engine.id()) + L" " + c.server));
        }
        if (*c.client) {
            ASSERT_EQ(0, machine.Run(L"process " + std::to_wstring(GetCurrentProcessId()) + L" " + c.client));
        }
        ASSERT_TRUE(WaitForPipe(name, 10000));
        auto refusals = [&] {
            const auto lines = RefreshLogMessages(L"CPipeToRef::OnReceive", engine.id());
            return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::wstring& line) {
                return line.find(L"refused") != std::wstring::npos;
            }));
        };
        uint64_t flags = 0;
        ASSERT_TRUE(QuerySleepFlags(&flags, name.c_str())) << "a query is answered whoever asks";
        EXPECT_EQ(1u, flags);
        std::vector<std::string> expected = {"8302 0 1"};
        struct Command {
            bool (*send)(const wchar_t* pipe);
            const char* line;
        };
        const Command commands[] = {
            {[](const wchar_t* p) { return SendErrorAcknowledgement(7, p); }, "8304 7 0"},
            {[](const wchar_t* p) { return SendPowerPlanConfirmation(p); }, "8305 0 0"},
            {[](const wchar_t* p) { return SendEndRequest(p); }, "10 0 0"},
        };
        size_t refused = 0;
        for (const Command& command : commands) {
            SCOPED_TRACE(command.line);
            ASSERT_TRUE(WaitUntil([&] { return command.send(name.c_str()); }, 5000));
            // One at a time: each connection has a thread of its own.
            if (c.changes) {
                expected.push_back(command.line);
                EXPECT_TRUE(WaitUntil([&] { return ReadRecordLines(record).size() == expected.size(); }, 5000));
            } else {
                ++refused;
                EXPECT_TRUE(WaitUntil([&] { return refusals() == refused; }, 5000));
            }
        }
        EXPECT_EQ(expected, ReadRecordLines(record));
        if (c.changes) {
            EXPECT_EQ(0, engine.WaitExit(5000)) << "ended by the end request";
        } else {
            EXPECT_EQ(-1, engine.WaitExit(0)) << "still serving";
            const auto lines = RefreshLogMessages(L"CPipeToRef::OnReceive", engine.id());
            for (const wchar_t* message : {L"00008304", L"00008305", L"00000010"}) {
                EXPECT_EQ(1, std::count(lines.begin(), lines.end(),
                                        std::wstring(L"Client of another user: message:") + message + L" refused.\n"))
                    << testing::PrintToString(std::wstring(message));
            }
        }
        DeleteFileW(record.c_str());
    }
}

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
        {"sleep query",
         [](const wchar_t* p) {
             uint64_t f = 0;
             return QuerySleepFlags(&f, p);
         },
         false},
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

// A peer whose pipe holds nothing and that never reads: the request's write gives up at its limit,
// and a question whose request did not go out is not waited on for an answer as well.
TEST(SilentPeer, RequestNotTakenEndsTheQuestionAtTheWriteLimit) {
    struct Case {
        const char* what;
        bool (*exchange)(const wchar_t* pipe);
    };
    const Case cases[] = {
        {"user check", [](const wchar_t* p) { return QueryPipeUser(p) != kPipeUserUnreachable; }},
        {"sleep query",
         [](const wchar_t* p) {
             uint64_t f = 0;
             return QuerySleepFlags(&f, p);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring name = UniquePipeName(L"unbuffered");
        SilentServer server(name, 0);
        ASSERT_TRUE(WaitForPipe(name, 5000));
        ASSERT_TRUE(WaitNamedPipeW(name.c_str(), 5000));
        const ULONGLONG start = GetTickCount64();
        EXPECT_FALSE(c.exchange(name.c_str()));
        // The write limit and a short flush; with the answer's second on top it would be over.
        EXPECT_LT(Since(start), kExchangeWriteWaitMs + kExchangeReplyWaitMs);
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
            // Each flooder keeps forty connections open at once, the oldest replaced by a new one:
            // more than the accept threads keep waiting for their records.
            flood.emplace_back([&, t] {
                const PipeRecordBytes partial = EncodePipeRecord(WM_CLOSE, 0, 0);
                std::vector<std::unique_ptr<RawClient>> ring(40);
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
            EXPECT_LT(Since(start), 1000u) << Since(start);
        }
        stop = true;
        for (auto& t : flood) t.join();
        watch.join();
        // The flood's own 8, the watcher, the window, the listening wait and the flush thread of
        // the proper request's close; the accept threads and the one that hands requests to the
        // window: none per client.
        EXPECT_LE(peakThreads.load(), baseline + 12 + CPipeToRef::kAcceptThreads + 1);
        EXPECT_TRUE(window.Messages().size() >= 5u);
        for (const auto& m : window.Messages()) EXPECT_EQ(WM_USER_REFSLEEP, m.message) << "no partial record got in";
    }
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; }, 5000));
}

// Sixty-four threads that connect to pipe 2 of another process as fast as they can and send
// nothing, part of a record, a record of no known code, or a query whose answer they never read:
// the server's threads stay bounded, and a proper error acknowledgement reaches its window within
// about a second all the same.
TEST(PipeToRefFlood, GarbageFromManyThreadsLeavesTheServerBoundedAndResponsive) {
    const std::wstring name = UniquePipeName(L"garbage");
    const std::wstring record = UniqueTempPath(L"garbage");
    Peer engine(L"serve-ref \"" + name + L"\" \"" + record + L"\" 1 50 1");
    ASSERT_TRUE(engine.started());
    ASSERT_TRUE(WaitForPipe(name, 10000));
    ASSERT_TRUE(WaitUntil([&] { return ThreadCount(engine.id()) > 0; }, 5000));
    const size_t baseline = ThreadCount(engine.id());

    std::atomic<bool> stop{false};
    std::atomic<size_t> connections{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < 64; ++t) {
        flood.emplace_back([&, t] {
            const PipeRecordBytes unknown = EncodePipeRecord(0xDEAD0000u + t, ~0ull, ~0ull);
            const PipeRecordBytes query = EncodePipeRecord(WM_USER_REFSTATE, 0, 0);
            while (!stop) {
                RawClient client;
                if (!client.Open(name, 50)) continue;
                ++connections;
                switch (t % 4) {
                case 1: client.Write(unknown.data(), 10); break;
                case 2: client.Write(unknown.data(), kPipeRecordSize); break;
                case 3: client.Write(query.data(), kPipeRecordSize); break;
                default: break;
                }
            }
        });
    }
    std::atomic<size_t> peakThreads{baseline};
    std::thread watch([&] {
        while (!stop) {
            peakThreads = std::max(peakThreads.load(), ThreadCount(engine.id()));
            Sleep(20);
        }
    });
    EXPECT_TRUE(WaitUntil([&] { return connections >= 300; }, 30000)) << "the flood is on";
    // The window also records the flood's well-formed state queries; only acknowledgements count.
    auto acknowledgements = [&] {
        auto lines = ReadRecordLines(record);
        lines.erase(
            std::remove_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("8304", 0) != 0; }),
            lines.end());
        return lines;
    };
    std::vector<std::string> expected;
    for (int code = 1; code <= 5; ++code) {
        SCOPED_TRACE(code);
        const ULONGLONG start = GetTickCount64();
        EXPECT_TRUE(WaitUntil([&] { return SendErrorAcknowledgement(code, name.c_str()); }, 5000));
        expected.push_back("8304 " + std::to_string(code) + " 0");
        EXPECT_TRUE(WaitUntil([&] { return acknowledgements().size() >= expected.size(); }, 5000));
        EXPECT_LT(Since(start), 1000u) << "handled within a second";
    }
    const size_t flooded = connections;
    stop = true;
    for (auto& t : flood) t.join();
    watch.join();
    RecordProperty("flood_connections", static_cast<int>(flooded));
    RecordProperty("peak_threads", static_cast<int>(peakThreads.load()));
    // The accept threads and the one that hands requests to the window; none per connection.
    EXPECT_LE(peakThreads.load(), baseline + CPipeToRef::kAcceptThreads + 1) << flooded << " connections";
    EXPECT_EQ(expected, acknowledgements()) << "nothing of the garbage reached the window as a request";
    DeleteFileW(record.c_str());
}
