#pragma once
// The wire between the simulated back end of the seam (and plSim's own command line) and the
// machine process plSim. One named pipe in message mode; every request is one message and gets
// one reply message. A device handle of the simulated back end is one such connection: it is
// opened with kOpen and then carries kIoctl requests until it is closed. A kSubscribe connection
// stays open and carries machine events back to the process.
#include <windows.h>

#include "platform/task_record.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace pl::platform::wire {

// Selects the back end of every process that inherits it.
inline constexpr wchar_t kMachineEnv[] = L"PELLORBATT_MACHINE";
inline constexpr wchar_t kMachineSimulated[] = L"simulated";
// Names the machine (its pipe and mutex), so that test processes can each run their own.
inline constexpr wchar_t kNameEnv[] = L"PELLORBATT_SIM_NAME";
inline constexpr wchar_t kDefaultName[] = L"pellorbatt_sim";

// "\\.\pipe\<name>" and the single-instance mutex of the machine currently named by the environment.
std::wstring PipeName();
std::wstring MutexName();

enum class Op : uint32_t {
    Command = 1,          // payload: NUL-separated arguments; reply error = exit code, payload = text
    Open = 2,             // payload: device path; the connection then carries Ioctl requests
    Ioctl = 3,            // a = control code, b = output size; payload = input
    Batteries = 4,        // reply payload: NUL-separated device paths of the present batteries
    BatteryState = 5,     // reply payload: SYSTEM_BATTERY_STATE
    PowerStatus = 6,      // reply payload: SYSTEM_POWER_STATUS
    Groups = 7,           // reply payload: NUL-separated local group names of the user
    Subscribe = 8,        // the connection then carries Event messages
    SettingValue = 9,     // payload: setting GUID; reply payload: its current data
    Plan = 10,            // a = PlanCall; payload and reply per call (sim_power.cpp and sim/plans.cpp)
    Scheme = 11,          // a = SchemeCall; legacy power schemes
    Suspend = 12,         // a program's SetSuspendState; replied when the machine has resumed
    ExecutionState = 13,  // a = process id, b = flags; reply value = previous flags
    Task = 14,            // a = TaskCall; reply error = HRESULT (Register, Query) or Win32 error (Logon)
    Console = 15,         // reply value = 1 while the user's session is attached to the console
    ProcessUser = 16,     // a = client process id, b = own process id; reply value = ProcessUsers::Relation
};

enum class TaskCall : uint32_t {
    Register = 1,  // payload: task record; create or update folder\name
    Query = 2,     // payload: folder, name; reply payload: task record
    Logon = 3,     // payload: user, domain, password
};

enum class PlanCall : uint32_t {
    Import = 1,
    Enumerate,
    WriteDescription,
    Delete,
    Duplicate,
    GetActive,
    SetActive,
    ReadName,
    WriteName,
    ReadAc,
    ReadDc,
    WriteAc,
    WriteDc,
};
enum class SchemeCall : uint32_t { GetActive = 1, SetActive, Enumerate, Write, Delete, CurrentPolicies };

enum class EventKind : uint32_t {
    PowerStatusChange = 1,  // PBT_APMPOWERSTATUSCHANGE to every top-level window
    SettingChange = 2,      // payload: GUID + data, to the registrations for that GUID
    Suspend = 3,            // PBT_APMSUSPEND
    Resume = 4,             // PBT_APMRESUMESUSPEND
    SessionChange = 5,      // payload: GUID (unused) + the WTS_CONSOLE_* code, to WM_WTSSESSION_CHANGE
};

#pragma pack(push, 4)
struct RequestHeader {
    uint32_t op;
    uint32_t a;
    uint32_t b;
    uint32_t c;
};
struct ReplyHeader {
    uint32_t error;  // Win32 error code, NTSTATUS or exit code as the request says; 0 = success
    uint32_t value;
};
#pragma pack(pop)
static_assert(sizeof(RequestHeader) == 16 && sizeof(ReplyHeader) == 8);

inline constexpr DWORD kMaxMessage = 64 * 1024;

// Byte buffers with little helpers to put and take fixed values, so each message is built and
// read in one place.
struct Writer {
    std::vector<BYTE> bytes;
    void Raw(const void* data, size_t size) {
        if (size == 0) return;
        size_t at = bytes.size();
        bytes.resize(at + size);
        memcpy(bytes.data() + at, data, size);
    }
    template <typename T>
    void Put(const T& value) {
        Raw(&value, sizeof value);
    }
    void String(std::wstring_view text) {  // length-prefixed UTF-16
        Put(static_cast<uint32_t>(text.size()));
        Raw(text.data(), text.size() * sizeof(wchar_t));
    }
};
struct Reader {
    const BYTE* data;
    size_t size;
    size_t pos = 0;
    bool ok = true;
    Reader(const std::vector<BYTE>& v) : data(v.data()), size(v.size()) {}
    Reader(const BYTE* d, size_t n) : data(d), size(n) {}
    template <typename T>
    T Take() {
        T value{};
        if (pos + sizeof value > size) {
            ok = false;
            return value;
        }
        memcpy(&value, data + pos, sizeof value);
        pos += sizeof value;
        return value;
    }
    std::wstring String() {
        uint32_t n = Take<uint32_t>();
        if (!ok || n > (size - pos) / sizeof(wchar_t)) {
            ok = false;
            return {};
        }
        std::wstring s(reinterpret_cast<const wchar_t*>(data + pos), n);
        pos += n * sizeof(wchar_t);
        return s;
    }
    std::vector<BYTE> Rest() {
        std::vector<BYTE> v(data + pos, data + size);
        pos = size;
        return v;
    }
};

// A task record on the wire.
void PutTask(Writer& out, const TaskRecord& task);
bool TakeTask(Reader& in, TaskRecord* task);

// NUL-separated wide strings, the form of argument lists and path lists.
std::vector<BYTE> JoinStrings(const std::vector<std::wstring>& items);
std::vector<std::wstring> SplitStrings(const BYTE* data, size_t size);

// One message in either direction, on a pipe handle opened for overlapped I/O or not.
DWORD WriteMessage(HANDLE pipe, const void* data, size_t size);
DWORD ReadMessage(HANDLE pipe, std::vector<BYTE>* message);

// True while a machine of the current name runs (it holds its mutex for as long as it serves).
bool MachineRuns();

// Client side. Connect gives a pipe handle in message read mode or INVALID_HANDLE_VALUE with the
// error; ERROR_FILE_NOT_FOUND means that no machine runs.
HANDLE Connect(DWORD* error);
DWORD Transact(HANDLE pipe, const RequestHeader& request, const void* payload, size_t payloadSize, ReplyHeader* reply,
               std::vector<BYTE>* replyPayload);
// Connects, makes one request and closes again; the error of the transport or 0.
DWORD Call(const RequestHeader& request, const void* payload, size_t payloadSize, ReplyHeader* reply,
           std::vector<BYTE>* replyPayload);

// Runs one plSim command on the machine: the exit code, with the command's output (or its one
// error line) in *text. No machine gives exit code 2 and a message.
int RunCommand(const std::vector<std::wstring>& args, std::wstring* text);

}  // namespace pl::platform::wire
