/*
 * Runs the simulated machine as a named-pipe server. Run takes a named mutex so that only one
 * machine runs, and loads a config of machine commands. It then starts a physics thread that
 * advances the machine in real time and accepts clients, giving each one its own thread. A
 * connection reads request messages and dispatches each one through Answer under lock_. It then
 * queues the machine's new events to every subscriber and replies with a header plus payload
 * bytes. A Subscribe request turns the connection into an event stream, and a Suspend request
 * blocks until the machine wakes. A request after which the machine asks to stop sets stop_, which
 * ends the accept loop and the physics thread.
 */
#include "sim/server.h"

#include "base/owners.h"
#include "platform/sim_wire.h"
#include "sim/console.h"
#include "sim/machine.h"
#include "sim/text.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace pl::sim {
namespace {

// Wait between physics steps. Each step passes Tick the real time elapsed, not this constant.
constexpr DWORD kTickMs = 50;

// One process listening for events; its connection thread writes what is queued here.
struct Subscriber {
    // Separate from Server::lock_, so Publish can queue while holding lock_ and the writer thread
    // can wait without it.
    std::mutex lock;
    std::condition_variable ready;
    // Each entry is one encoded event, written to the pipe as a message of its own.
    std::deque<std::vector<BYTE>> queue;
};

class Server {
public:
    // Manual-reset, so once set, every wait on it sees it: the physics thread, the accept loop and
    // suspend waits.
    Server() : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    int Run(const std::wstring& configPath);

private:
    static DWORD WINAPI ConnectionThread(void* context);
    static DWORD WINAPI PhysicsThread(void* context);
    // One request of a connection and what goes back for it.
    struct Request {
        wire::RequestHeader header;
        const BYTE* payload;
        size_t size;
        // Points at a local of Serve, so it lives as long as the connection's loop.
        int* device;  // set by a successful Open: the connection is then a device handle
    };
    struct Outcome {
        DWORD error = ERROR_SUCCESS;
        DWORD value = 0;
        std::vector<BYTE> bytes;
    };
    void Serve(HANDLE pipe);
    // Hands the request to the handler of its operation; caller holds lock_.
    void Answer(wire::Op op, const Request& request, Outcome* outcome);
    void OnCommand(const Request& request, Outcome* outcome);
    void OnOpen(const Request& request, Outcome* outcome);
    void OnIoctl(const Request& request, Outcome* outcome);
    void OnBatteries(const Request& request, Outcome* outcome);
    void OnBatteryState(const Request& request, Outcome* outcome);
    void OnPowerStatus(const Request& request, Outcome* outcome);
    void OnGroups(const Request& request, Outcome* outcome);
    void OnSettingValue(const Request& request, Outcome* outcome);
    // Plan, scheme and task calls: header.a names the call, the payload is its input.
    template <typename Call, DWORD (Machine::*handle)(Call, wire::Reader&, wire::Writer*)>
    void OnCall(const Request& request, Outcome* outcome) {
        wire::Reader in(request.payload, request.size);
        wire::Writer out;
        // header.a is cast to the call enum. The handler reads its input from in and writes its
        // answer to out, whose bytes become the reply payload.
        outcome->error = (machine_.*handle)(static_cast<Call>(request.header.a), in, &out);
        outcome->bytes = std::move(out.bytes);
    }
    void OnExecutionState(const Request& request, Outcome* outcome);
    void OnConsole(const Request& request, Outcome* outcome);
    void OnProcessUser(const Request& request, Outcome* outcome);
    void ServeSubscriber(HANDLE pipe);
    void ServeSuspend(HANDLE pipe);
    bool LoadConfig(const std::wstring& path);
    // The accept loop of Run: a new pipe instance, a wait for its client (or the stop), the
    // connection handed to a thread of its own.
    enum class Wait { Connected, Failed, Stop };
    unique_hfile NewInstance() const;
    Wait WaitForClient(HANDLE pipe, HANDLE connected);
    void HandOver(unique_hfile pipe);
    // Settles the machine after a change and hands its events to the subscribers; caller holds lock_.
    void Publish();
    void Reply(HANDLE pipe, DWORD error, DWORD value, const void* data, size_t size);

    std::mutex lock_;  // guards machine_ and subscribers_
    Machine machine_;
    std::vector<std::shared_ptr<Subscriber>> subscribers_;
    unique_handle stop_;
};

struct Connection {
    Server* server;
    HANDLE pipe;
};

// The reply is ReplyHeader followed by size payload bytes, sent as one message.
void Server::Reply(HANDLE pipe, DWORD error, DWORD value, const void* data, size_t size) {
    wire::ReplyHeader header{error, value};
    std::vector<BYTE> message(sizeof header + size);
    memcpy(message.data(), &header, sizeof header);
    if (size != 0) memcpy(message.data() + sizeof header, data, size);
    wire::WriteMessage(pipe, message.data(), message.size());
}

void Server::Publish() {
    // Zero seconds pass, so the step only settles the change just made, and the events it raises
    // are taken in the same step.
    machine_.Tick(0);
    for (const Event& e : machine_.TakeEvents()) {
        wire::Writer w;
        w.Put(static_cast<uint32_t>(e.kind));
        w.Put(e.setting);
        w.Raw(e.data.data(), e.data.size());
        // Each event is encoded once, and every subscriber's queue gets its own copy of those
        // bytes.
        for (auto& s : subscribers_) {
            std::lock_guard<std::mutex> guard(s->lock);
            s->queue.push_back(w.bytes);
            s->ready.notify_one();
        }
    }
}

DWORD WINAPI Server::ConnectionThread(void* context) {
    // Takes ownership of the Connection that HandOver allocated.
    std::unique_ptr<Connection> c(static_cast<Connection*>(context));
    // Closed, not disconnected, when the program has closed its end: a disconnect would throw
    // away a reply that it has not read yet.
    unique_hfile pipe(c->pipe);
    c->server->Serve(pipe.get());
    return 0;
}

void Server::Serve(HANDLE pipe) {
    // -1 means no device. OnOpen refuses a second Open on the same connection.
    int device = -1;  // set by a successful Open: the connection is then a device handle
    std::vector<BYTE> request;
    while (wire::ReadMessage(pipe, &request) == ERROR_SUCCESS) {
        // A message shorter than the header ends the connection.
        if (request.size() < sizeof(wire::RequestHeader)) return;
        wire::RequestHeader header;
        memcpy(&header, request.data(), sizeof header);
        const BYTE* payload = request.data() + sizeof header;
        size_t payloadSize = request.size() - sizeof header;
        wire::Op op = static_cast<wire::Op>(header.op);
        if (op == wire::Op::Subscribe) {
            // After Subscribe, the connection only carries events until a write fails.
            ServeSubscriber(pipe);
            return;
        }
        if (op == wire::Op::Suspend) {
            ServeSuspend(pipe);
            // Suspend runs outside lock_, because it waits for the machine to wake while other
            // connections and the physics thread keep running. It sends its own reply.
            continue;
        }
        Outcome outcome;
        bool stop = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            Answer(op, Request{header, payload, payloadSize, &device}, &outcome);
            // Clears the whole request, header included, once the handler has used it.
            if (op == wire::Op::Task) SecureZeroMemory(request.data(), request.size());  // may hold a password
            stop = machine_.StopRequested();
            // This request's events are queued to subscribers before its reply is sent.
            Publish();
        }
        // Sent after lock_ is released, so a slow reader does not hold up other connections.
        Reply(pipe, outcome.error, outcome.value, outcome.bytes.data(), outcome.bytes.size());
        if (stop) {
            FlushFileBuffers(pipe);  // the reply is read before the machine goes
            // Wakes the accept loop and the physics thread so that they end.
            SetEvent(stop_.get());
            return;
        }
    }
}

void Server::Answer(wire::Op op, const Request& request, Outcome* outcome) {
    using Handler = void (Server::*)(const Request&, Outcome*);
    // Searched in order. An op not in the table gets ERROR_INVALID_FUNCTION and no bytes.
    static constexpr struct {
        wire::Op op;
        Handler handle;
    } kHandlers[] = {
        {wire::Op::Command, &Server::OnCommand},
        {wire::Op::Open, &Server::OnOpen},
        {wire::Op::Ioctl, &Server::OnIoctl},
        {wire::Op::Batteries, &Server::OnBatteries},
        {wire::Op::BatteryState, &Server::OnBatteryState},
        {wire::Op::PowerStatus, &Server::OnPowerStatus},
        {wire::Op::Groups, &Server::OnGroups},
        {wire::Op::SettingValue, &Server::OnSettingValue},
        {wire::Op::Plan, &Server::OnCall<wire::PlanCall, &Machine::PlanCall>},
        {wire::Op::Scheme, &Server::OnCall<wire::SchemeCall, &Machine::SchemeCall>},
        {wire::Op::Task, &Server::OnCall<wire::TaskCall, &Machine::TaskCall>},
        {wire::Op::ExecutionState, &Server::OnExecutionState},
        {wire::Op::Console, &Server::OnConsole},
        {wire::Op::ProcessUser, &Server::OnProcessUser},
    };
    for (const auto& h : kHandlers) {
        if (h.op == op) return (this->*h.handle)(request, outcome);
    }
    outcome->error = ERROR_INVALID_FUNCTION;
}

void Server::OnCommand(const Request& request, Outcome* outcome) {
    std::wstring text;
    // The payload is a packed string list used as the command's words. The exit code becomes the
    // error, and the text becomes the bytes as UTF-16 without a terminator.
    outcome->error = static_cast<DWORD>(machine_.Command(wire::SplitStrings(request.payload, request.size), &text));
    auto p = reinterpret_cast<const BYTE*>(text.c_str());
    outcome->bytes.assign(p, p + text.size() * sizeof(wchar_t));
}

void Server::OnOpen(const Request& request, Outcome* outcome) {
    std::vector<std::wstring> path = wire::SplitStrings(request.payload, request.size);
    // Needs exactly one path on a connection without a device. Machine::Open stores the device
    // through request.device.
    outcome->error = path.size() == 1 && *request.device < 0 ? machine_.Open(path[0], request.device)
                                                             : ERROR_INVALID_NAME;
}

void Server::OnIoctl(const Request& request, Outcome* outcome) {
    if (*request.device < 0) {
        outcome->error = ERROR_INVALID_HANDLE;
        return;
    }
    std::vector<BYTE> in(request.payload, request.payload + request.size);
    outcome->error = machine_.Ioctl(*request.device, request.header.a, in, request.header.b, &outcome->bytes);
}

void Server::OnBatteries(const Request&, Outcome* outcome) {
    outcome->bytes = wire::JoinStrings(machine_.BatteryPaths());
}

void Server::OnBatteryState(const Request&, Outcome* outcome) {
    SYSTEM_BATTERY_STATE state{};
    outcome->error = static_cast<DWORD>(machine_.BatteryState(&state));
    auto p = reinterpret_cast<const BYTE*>(&state);
    // The state struct is copied out only on success. On failure the reply carries just the error.
    if (outcome->error == 0) outcome->bytes.assign(p, p + sizeof state);
}

void Server::OnPowerStatus(const Request&, Outcome* outcome) {
    SYSTEM_POWER_STATUS status{};
    outcome->error = machine_.PowerStatus(&status);
    auto p = reinterpret_cast<const BYTE*>(&status);
    if (outcome->error == ERROR_SUCCESS) outcome->bytes.assign(p, p + sizeof status);
}

void Server::OnGroups(const Request&, Outcome* outcome) { outcome->bytes = wire::JoinStrings(machine_.Groups()); }

void Server::OnSettingValue(const Request& request, Outcome* outcome) {
    wire::Reader in(request.payload, request.size);
    GUID setting = in.Take<GUID>();
    // When reading the GUID fails, the setting is not looked up.
    outcome->error = in.ok ? machine_.SettingValue(setting, &outcome->bytes) : ERROR_INVALID_PARAMETER;
}

void Server::OnExecutionState(const Request& request, Outcome* outcome) {
    // The answer goes back in value rather than error. header.a and header.b are the two
    // arguments.
    outcome->value = machine_.SetExecutionState(request.header.a, request.header.b);
}

void Server::OnConsole(const Request&, Outcome* outcome) { outcome->value = machine_.ConsoleAttached() ? 1 : 0; }

void Server::OnProcessUser(const Request& request, Outcome* outcome) {
    outcome->value = machine_.ProcessUserRelation(request.header.a, request.header.b);
}

void Server::ServeSubscriber(HANDLE pipe) {
    // Shared between subscribers_, where Publish finds it, and this thread.
    auto me = std::make_shared<Subscriber>();
    {
        std::lock_guard<std::mutex> guard(lock_);
        subscribers_.push_back(me);
    }
    // This empty reply acknowledges the subscription. Events follow as messages of their own.
    Reply(pipe, ERROR_SUCCESS, 0, nullptr, 0);
    for (;;) {
        std::vector<BYTE> event;
        {
            std::unique_lock<std::mutex> guard(me->lock);
            // Blocks until Publish queues something. A client that has gone is noticed only at the
            // next failed write.
            me->ready.wait(guard, [&] { return !me->queue.empty(); });
            event = std::move(me->queue.front());
            me->queue.pop_front();
        }
        if (wire::WriteMessage(pipe, event.data(), event.size()) != ERROR_SUCCESS) break;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Removes this subscriber by pointer, so Publish stops queueing to it.
    std::erase(subscribers_, me);
}

void Server::ServeSuspend(HANDLE pipe) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The suspend's events are published at once, before the wait starts.
        machine_.SuspendFromProgram();
        Publish();
    }
    // Like the real call, SetSuspendState comes back when the machine has woken up.
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!machine_.Suspended()) break;
        }
        // Polls every 20 ms. A stop ends the wait even while the machine is still suspended, and
        // the reply is still sent.
        if (WaitForSingleObject(stop_.get(), 20) == WAIT_OBJECT_0) break;
    }
    Reply(pipe, ERROR_SUCCESS, 0, nullptr, 0);
}

DWORD WINAPI Server::PhysicsThread(void* context) {
    auto* server = static_cast<Server*>(context);
    // Elapsed time comes from real tick counts, so a late wakeup gives a longer step. For example,
    // a 50 ms wait plus 30 ms spent waiting for lock_ gives Tick(0.08).
    ULONGLONG last = GetTickCount64();
    while (WaitForSingleObject(server->stop_.get(), kTickMs) == WAIT_TIMEOUT) {
        ULONGLONG now = GetTickCount64();
        std::lock_guard<std::mutex> guard(server->lock_);
        server->machine_.Tick(static_cast<double>(now - last) / 1000.0);
        server->Publish();
        last = now;
    }
    return 0;
}

bool Server::LoadConfig(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        PrintError(L"cannot open config file " + path);
        return false;
    }
    unique_hfile owner(file);
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    std::wstring text = FromUtf8(bytes);
    std::wistringstream lines(text);
    std::wstring line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        size_t hash = line.find(L'#');
        // '#' starts a comment anywhere on a line, even inside a word.
        if (hash != std::wstring::npos) line.erase(hash);
        std::vector<std::wstring> args = SplitWords(line);
        if (args.empty()) continue;
        std::wstring message;
        if (machine_.Command(args, &message) != 0) {
            PrintError(L"config line " + std::to_wstring(number) + L": " + message);
            return false;
        }
    }
    machine_.Tick(0);
    // The config's events are dropped. Loading runs before the physics thread and the pipe exist,
    // so no subscriber can have them.
    machine_.TakeEvents();
    return true;
}

unique_hfile Server::NewInstance() const {
    // Overlapped, so WaitForClient can wait for a connection or the stop. Message mode makes each
    // request one read.
    return unique_hfile(CreateNamedPipeW(wire::PipeName().c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                         PIPE_UNLIMITED_INSTANCES, wire::kMaxMessage, wire::kMaxMessage, 0, nullptr));
}

Server::Wait Server::WaitForClient(HANDLE pipe, HANDLE connected) {
    OVERLAPPED ov{};
    ov.hEvent = connected;
    // The same manual-reset event serves every instance, so it is cleared before each connect.
    ResetEvent(connected);
    bool ready = ConnectNamedPipe(pipe, &ov) != FALSE;
    DWORD error = ready ? ERROR_SUCCESS : GetLastError();
    // A client that connected before ConnectNamedPipe signals no event but counts as connected.
    if (error == ERROR_PIPE_CONNECTED) {
        ready = true;
    } else if (error == ERROR_IO_PENDING) {
        HANDLE waits[] = {connected, stop_.get()};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
            // On a stop, the pending connect is cancelled. The instance closes with its owner in
            // Run.
            CancelIo(pipe);
            return Wait::Stop;
        }
        DWORD unused = 0;
        ready = GetOverlappedResult(pipe, &ov, &unused, FALSE) != FALSE;
    }
    // A stop wins even over a client that has just connected.
    if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return Wait::Stop;
    return ready ? Wait::Connected : Wait::Failed;
}

void Server::HandOver(unique_hfile pipe) {
    // Holds the raw handle. Ownership moves to the thread only if the thread starts.
    auto* c = new Connection{this, pipe.get()};
    const pl::unique_thread thread(CreateThread(nullptr, 0, ConnectionThread, c, 0, nullptr));
    if (!thread) {
        delete c;  // the pipe closes with its owner
        return;
    }
    (void)pipe.release();  // the connection's thread closes it
}

int Server::Run(const std::wstring& configPath) {
    std::wstring mutexName = wire::MutexName();
    unique_handle single(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    // The mutex is held for all of Run. ERROR_ALREADY_EXISTS means another process holds the name,
    // so this one exits with 1.
    if (!single || GetLastError() == ERROR_ALREADY_EXISTS) {
        PrintError(L"a machine is already running on " + wire::PipeName());
        return 1;
    }
    // An empty path means no config.
    if (!configPath.empty() && !LoadConfig(configPath)) return 1;
    std::wstring name = wire::PipeName();
    unique_handle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    unique_handle physics(CreateThread(nullptr, 0, PhysicsThread, this, 0, nullptr));
    unique_hfile pipe = NewInstance();
    if (!pipe) {
        PrintError(L"cannot create " + name + L" (error " + std::to_wstring(GetLastError()) + L")");
        return 1;
    }
    PrintOut(L"plSim: machine running on " + name + L"\n");
    for (;;) {
        const Wait wait = WaitForClient(pipe.get(), connected.get());
        if (wait == Wait::Stop) break;
        // The next instance exists before this one is handed over, so that a program finds one.
        unique_hfile next = NewInstance();
        if (!next) {
            // The current instance is kept and waited on again.
            Sleep(10);
            continue;  // keep serving on the current instance
        }
        if (wait == Wait::Connected) HandOver(std::move(pipe));
        // An instance whose connect failed is dropped here, and the new one takes its place.
        pipe = std::move(next);
    }
    // Waits up to one second for the physics thread, which exits on stop_. Connection threads are
    // not waited for.
    WaitForSingleObject(physics.get(), 1000);
    return 0;
}

}  // namespace

int Serve(const std::wstring& configPath) {
    // Never destroyed: connection threads may still run while the process ends.
    auto* server = new Server;
    return server->Run(configPath);
}

}  // namespace pl::sim
