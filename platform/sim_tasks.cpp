// Simulated scheduled tasks and logon check: both are kept by the machine.
#include "platform/backends.h"
#include "platform/sim_client.h"
#include "platform/sim_wire.h"

namespace pl::platform::sim {
namespace {

// The request carries a password: it is wiped here once sent (the wire wipes its own copy).
struct SecretWriter : wire::Writer {
    ~SecretWriter() { SecureZeroMemory(bytes.data(), bytes.size()); }
};

HRESULT NotReady() { return HRESULT_FROM_WIN32(ERROR_NOT_READY); }

}  // namespace

BOOL LogonUserW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD, DWORD, PHANDLE token) {
    if (token == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *token = nullptr;
    SecretWriter out;
    out.String(user != nullptr ? user : L"");
    out.String(domain != nullptr ? domain : L"");
    out.String(password != nullptr ? password : L"");
    wire::ReplyHeader reply{};
    DWORD error = Ask(wire::Op::Task, static_cast<uint32_t>(wire::TaskCall::Logon), 0, out.bytes.data(),
                      out.bytes.size(), &reply, nullptr);
    if (error == ERROR_SUCCESS) error = reply.error;
    // A logon token of this process stands for the user's: the caller only closes it.
    if (error == ERROR_SUCCESS && !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token)) error = GetLastError();
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

HRESULT RegisterTask(const TaskRecord& task) {
    wire::Writer out;
    wire::PutTask(out, task);
    wire::ReplyHeader reply{};
    DWORD error = Ask(wire::Op::Task, static_cast<uint32_t>(wire::TaskCall::Register), 0, out.bytes.data(),
                      out.bytes.size(), &reply, nullptr);
    return error != ERROR_SUCCESS ? NotReady() : static_cast<HRESULT>(reply.error);
}

HRESULT QueryTask(LPCWSTR folder, LPCWSTR name, TaskRecord* task) {
    if (name == nullptr || task == nullptr) return E_POINTER;
    wire::Writer out;
    out.String(folder != nullptr ? folder : L"");
    out.String(name);
    wire::ReplyHeader reply{};
    std::vector<BYTE> answer;
    DWORD error = Ask(wire::Op::Task, static_cast<uint32_t>(wire::TaskCall::Query), 0, out.bytes.data(),
                      out.bytes.size(), &reply, &answer);
    if (error != ERROR_SUCCESS) return NotReady();
    if (reply.error != 0) return static_cast<HRESULT>(reply.error);
    wire::Reader in(answer);
    return wire::TakeTask(in, task) ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
}

}  // namespace pl::platform::sim
