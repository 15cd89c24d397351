/*
 * Client side of the pipe protocol to the simulated machine: it names the pipe and mutex from the
 * environment, packs strings and task records into byte buffers, and moves one message each way
 * over a message-mode pipe. WriteMessage and ReadMessage both go through Finish, so a pipe handle
 * opened for overlapped I/O or not works the same. ReadMessage joins ERROR_MORE_DATA chunks into
 * one message capped at kMaxMessage. Call opens a fresh connection with Connect, runs one Transact
 * and closes it, and RunCommand builds on Call and turns transport failures into exit code 2 with
 * one line of text.
 */
#include "platform/sim_wire.h"

#include "base/owners.h"

#include <cstring>

namespace pl::platform::wire {
namespace {

// A name is used only when it fits the buffer with its NUL. GetEnvironmentVariableW returns 0 when
// the variable is unset or empty and the needed size (at least 128) when it is too long, and both
// fall back to kDefaultName.
std::wstring MachineName() {
    wchar_t buffer[128];
    DWORD n = GetEnvironmentVariableW(kNameEnv, buffer, ARRAYSIZE(buffer));
    if (n == 0 || n >= ARRAYSIZE(buffer)) return kDefaultName;
    return buffer;
}

// Waits for an overlapped (or already finished synchronous) transfer. A read of part of a longer
// message ends with ERROR_MORE_DATA, at once or later; the bytes it did read are counted only by
// GetOverlappedResult, so that case goes through it too (not doing so lost every chunk but the last).
DWORD Finish(HANDLE pipe, BOOL started, OVERLAPPED* ov, DWORD* transferred) {
    BOOL wait = TRUE;
    if (!started) {
        DWORD error = GetLastError();
        if (error == ERROR_MORE_DATA) {
            wait = FALSE;  // already complete
        } else if (error != ERROR_IO_PENDING) {
            return error;
        }
    }
    // A partial read fails here with ERROR_MORE_DATA after *transferred is filled, so that code
    // reaches the caller through GetLastError as a result to act on.
    if (!GetOverlappedResult(pipe, ov, transferred, wait)) return GetLastError();
    return ERROR_SUCCESS;
}

}  // namespace

std::wstring PipeName() { return L"\\\\.\\pipe\\" + MachineName(); }
std::wstring MutexName() { return L"Local\\" + MachineName(); }

// Opening the mutex succeeds only while some process still has it. unique_handle closes this
// handle again at once.
bool MachineRuns() {
    const unique_handle mutex(OpenMutexW(SYNCHRONIZE, FALSE, MutexName().c_str()));
    return mutex.valid();
}

// Each string goes out with its terminating NUL, so {"a", "bc"} becomes 'a' NUL 'b' 'c' NUL in
// UTF-16, 10 bytes. An empty item gives a lone NUL, and an empty list gives an empty buffer.
std::vector<BYTE> JoinStrings(const std::vector<std::wstring>& items) {
    std::vector<BYTE> out;
    for (const auto& s : items) {
        auto p = reinterpret_cast<const BYTE*>(s.c_str());
        out.insert(out.end(), p, p + (s.size() + 1) * sizeof(wchar_t));
    }
    return out;
}

// Each character is copied with memcpy, so data need not be aligned for wchar_t, and an odd
// trailing byte is ignored. Every NUL closes an item, so empty items survive, and an unterminated
// last item is kept. The 10 bytes above split back into "a" and "bc".
std::vector<std::wstring> SplitStrings(const BYTE* data, size_t size) {
    std::vector<std::wstring> out;
    size_t count = size / sizeof(wchar_t);
    std::wstring current;
    for (size_t i = 0; i < count; ++i) {
        wchar_t c;
        memcpy(&c, data + i * sizeof(wchar_t), sizeof c);
        if (c == L'\0') {
            out.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// The field order must match TakeTask exactly: eight length-prefixed strings, then SYSTEMTIME, the
// two flags widened to uint32_t and the logon type as int32_t.
void PutTask(Writer& out, const TaskRecord& task) {
    for (const std::wstring* text : {&task.folder, &task.name, &task.author, &task.description, &task.path,
                                     &task.arguments, &task.workingDirectory, &task.user})
        out.String(*text);
    out.Put(task.start);
    out.Put(static_cast<uint32_t>(task.enabled));
    out.Put(static_cast<uint32_t>(task.wakeToRun));
    out.Put(static_cast<int32_t>(task.logonType));
}

// Reader clears ok at the first short field and returns defaults from then on, so the one check of
// in.ok at the end covers every field. On failure *task may be partly overwritten.
bool TakeTask(Reader& in, TaskRecord* task) {
    for (std::wstring* text : {&task->folder, &task->name, &task->author, &task->description, &task->path,
                               &task->arguments, &task->workingDirectory, &task->user})
        *text = in.String();
    task->start = in.Take<SYSTEMTIME>();
    task->enabled = in.Take<uint32_t>() != 0;
    task->wakeToRun = in.Take<uint32_t>() != 0;
    task->logonType = in.Take<int32_t>();
    return in.ok;
}

DWORD WriteMessage(HANDLE pipe, const void* data, size_t size) {
    // The size is checked before the cast to DWORD, so it is never truncated.
    if (size > kMaxMessage) return ERROR_INVALID_DATA;
    pl::unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return GetLastError();
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD written = 0;
    BOOL started = WriteFile(pipe, data, static_cast<DWORD>(size), &written, &ov);
    DWORD error = Finish(pipe, started, &ov, &written);
    // A completed write of fewer bytes than asked is reported as ERROR_WRITE_FAULT.
    if (error == ERROR_SUCCESS && written != size) error = ERROR_WRITE_FAULT;
    return error;
}

DWORD ReadMessage(HANDLE pipe, std::vector<BYTE>* message) {
    message->clear();
    pl::unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return GetLastError();
    // A 10000-byte message takes three reads: 4096 and 4096 bytes ending in ERROR_MORE_DATA, then
    // 1808 bytes ending in success.
    BYTE chunk[4096];
    for (;;) {
        OVERLAPPED ov{};
        ov.hEvent = event.get();
        DWORD got = 0;
        BOOL started = ReadFile(pipe, chunk, sizeof chunk, &got, &ov);
        DWORD error = Finish(pipe, started, &ov, &got);
        if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) return error;
        message->insert(message->end(), chunk, chunk + got);
        // The limit is checked after each chunk, so at most kMaxMessage plus one chunk is held
        // before giving up.
        if (message->size() > kMaxMessage) return ERROR_INVALID_DATA;
        if (error == ERROR_SUCCESS) return ERROR_SUCCESS;
        // The event is manual-reset and stays signaled after a completed read. Resetting it keeps
        // the next wait from returning on the old signal.
        ResetEvent(event.get());
    }
}

HANDLE Connect(DWORD* error) {
    std::wstring name = PipeName();
    // A busy pipe waits up to 100 ms per attempt, and a missing pipe while the machine's mutex
    // exists sleeps 10 ms. Any other error stops at once and leaves its code in *error.
    for (int attempt = 0; attempt < 200; ++attempt) {
        unique_hfile pipe(
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (pipe) {
            // Switching the client end to message read mode is what lets ReadMessage find message
            // ends through ERROR_MORE_DATA.
            DWORD mode = PIPE_READMODE_MESSAGE;
            if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) {
                *error = GetLastError();
                return INVALID_HANDLE_VALUE;
            }
            *error = ERROR_SUCCESS;
            return pipe.release();  // the caller's from here on
        }
        *error = GetLastError();
        if (*error == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(name.c_str(), 100);
        } else if (*error == ERROR_FILE_NOT_FOUND && MachineRuns()) {
            // Between two connections the machine may have no free instance for a moment, and
            // Wine reports that as a missing pipe.
            Sleep(10);
        } else {
            break;
        }
    }
    return INVALID_HANDLE_VALUE;
}

DWORD Transact(HANDLE pipe, const RequestHeader& request, const void* payload, size_t payloadSize, ReplyHeader* reply,
               std::vector<BYTE>* replyPayload) {
    // The header and payload go out as a single message, so the server reads a request whole.
    std::vector<BYTE> message(sizeof request + payloadSize);
    memcpy(message.data(), &request, sizeof request);
    if (payloadSize != 0) memcpy(message.data() + sizeof request, payload, payloadSize);
    DWORD error = WriteMessage(pipe, message.data(), message.size());
    // A request may carry a logon password: leave no copy of it behind in this buffer.
    SecureZeroMemory(message.data(), message.size());
    if (error != ERROR_SUCCESS) return error;
    error = ReadMessage(pipe, &message);
    if (error != ERROR_SUCCESS) return error;
    // Whatever follows the header is the payload, possibly empty. With a null replyPayload it is
    // dropped.
    if (message.size() < sizeof(ReplyHeader)) return ERROR_INVALID_DATA;
    memcpy(reply, message.data(), sizeof *reply);
    if (replyPayload != nullptr) replyPayload->assign(message.begin() + sizeof *reply, message.end());
    return ERROR_SUCCESS;
}

DWORD Call(const RequestHeader& request, const void* payload, size_t payloadSize, ReplyHeader* reply,
           std::vector<BYTE>* replyPayload) {
    DWORD error = ERROR_SUCCESS;
    pl::unique_hfile pipe(Connect(&error));
    if (!pipe) return error;
    return Transact(pipe.get(), request, payload, payloadSize, reply, replyPayload);
}

int RunCommand(const std::vector<std::wstring>& args, std::wstring* text) {
    std::vector<BYTE> payload = JoinStrings(args);
    RequestHeader request{static_cast<uint32_t>(Op::Command), 0, 0, 0};
    ReplyHeader reply{};
    std::vector<BYTE> answer;
    DWORD error = Call(request, payload.data(), payload.size(), &reply, &answer);
    // Connect leaves ERROR_FILE_NOT_FOUND only when neither the pipe nor the machine's mutex was
    // found.
    if (error == ERROR_FILE_NOT_FOUND) {
        *text = L"no simulated machine is running (start one with \"plSim serve\")";
        return 2;
    }
    if (error != ERROR_SUCCESS) {
        *text = L"the simulated machine did not answer (error " + std::to_wstring(error) + L")";
        return 2;
    }
    // The answer's bytes are read as UTF-16, and an odd trailing byte is dropped. reply.error
    // carries the command's exit code.
    text->assign(reinterpret_cast<const wchar_t*>(answer.data()), answer.size() / sizeof(wchar_t));
    return static_cast<int>(reply.error);
}

}  // namespace pl::platform::wire
