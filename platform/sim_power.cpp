// Simulated power plans, legacy power schemes, sleep and keep-awake requests: the machine keeps the
// state; this side keeps the calling conventions (buffers and sizes, LocalAlloc'ed GUIDs,
// BOOLEAN plus GetLastError).
#include "platform/backends.h"
#include "platform/sim_client.h"

#include <cstring>
#include <string>
#include <vector>

namespace pl::platform::sim {
namespace {

// Always writes the flag and a full GUID, zero-filled when absent, so the record has a fixed size
// and the flag alone tells presence.
void PutGuid(wire::Writer& w, const GUID* guid) {
    w.Put<uint32_t>(guid != nullptr);
    w.Put(guid != nullptr ? *guid : GUID{});
}

// A transport error is returned as is (ERROR_NOT_READY); otherwise the machine's error is
// returned. When a value is wanted and the call succeeded, the answer must be exactly four bytes.
DWORD PlanAsk(wire::PlanCall call, const wire::Writer& w, std::vector<BYTE>* answer, DWORD* value = nullptr) {
    wire::ReplyHeader reply{};
    DWORD error = Ask(wire::Op::Plan, static_cast<uint32_t>(call), 0, w.bytes.data(), w.bytes.size(), &reply, answer);
    if (error != ERROR_SUCCESS) return error;
    if (reply.error == ERROR_SUCCESS && value != nullptr) {
        if (answer == nullptr || answer->size() != sizeof(DWORD)) return ERROR_INVALID_DATA;
        memcpy(value, answer->data(), sizeof(DWORD));
    }
    return reply.error;
}

// The GUID of an answer into *destination, allocating it when the caller passed none.
DWORD GiveGuid(const std::vector<BYTE>& answer, GUID** destination) {
    if (answer.size() != sizeof(GUID)) return ERROR_INVALID_DATA;
    if (*destination == nullptr) {
        *destination = static_cast<GUID*>(LocalAlloc(LPTR, sizeof(GUID)));
        if (*destination == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    }
    memcpy(*destination, answer.data(), sizeof(GUID));
    return ERROR_SUCCESS;
}

// A variable-size answer into the caller's buffer, with the size rules of the PowrProf readers.
DWORD GiveBytes(const std::vector<BYTE>& answer, UCHAR* buffer, DWORD* size) {
    DWORD need = static_cast<DWORD>(answer.size());
    if (buffer == nullptr) {
        *size = need;
        return ERROR_SUCCESS;
    }
    if (*size < need) {
        *size = need;
        return ERROR_MORE_DATA;
    }
    memcpy(buffer, answer.data(), need);
    *size = need;
    return ERROR_SUCCESS;
}

// The buffer is read as UTF-16 of size bytes and cut at the first NUL. For example, size 10
// holding "Ab\0.." gives 5 characters, cut to "Ab"; an odd trailing byte is dropped by the
// division.
DWORD WriteText(wire::PlanCall call, const GUID* scheme, const GUID* subgroup, const GUID* setting, UCHAR* buffer,
                DWORD size) {
    // A null buffer is allowed only with size 0, which writes an empty string.
    if (scheme == nullptr || (buffer == nullptr && size != 0)) return ERROR_INVALID_PARAMETER;
    wire::Writer w;
    PutGuid(w, scheme);
    PutGuid(w, subgroup);
    PutGuid(w, setting);
    std::wstring text(reinterpret_cast<const wchar_t*>(buffer), size / sizeof(wchar_t));
    if (size_t nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
    w.String(text);
    return PlanAsk(call, w, nullptr);
}

// *value is written only when the machine succeeds and answers four bytes.
DWORD ReadIndex(wire::PlanCall call, const GUID* scheme, const GUID* subgroup, const GUID* setting, LPDWORD value) {
    if (scheme == nullptr || setting == nullptr || value == nullptr) return ERROR_INVALID_PARAMETER;
    wire::Writer w;
    PutGuid(w, scheme);
    PutGuid(w, subgroup);
    PutGuid(w, setting);
    std::vector<BYTE> answer;
    return PlanAsk(call, w, &answer, value);
}

// subgroup may be null; PutGuid marks it absent.
DWORD WriteIndex(wire::PlanCall call, const GUID* scheme, const GUID* subgroup, const GUID* setting, DWORD value) {
    if (scheme == nullptr || setting == nullptr) return ERROR_INVALID_PARAMETER;
    wire::Writer w;
    PutGuid(w, scheme);
    PutGuid(w, subgroup);
    PutGuid(w, setting);
    w.Put<uint32_t>(value);
    return PlanAsk(call, w, nullptr);
}

// Gives the legacy BOOLEAN convention: error in GetLastError, FALSE returned.
BOOLEAN Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Unlike PlanAsk, transport and machine errors both end as FALSE with the error set as last error.
// A value, if wanted, must be exactly four bytes.
BOOLEAN SchemeAsk(wire::SchemeCall call, const wire::Writer& w, std::vector<BYTE>* answer, DWORD* value = nullptr) {
    wire::ReplyHeader reply{};
    DWORD error = Ask(wire::Op::Scheme, static_cast<uint32_t>(call), 0, w.bytes.data(), w.bytes.size(), &reply, answer);
    if (error == ERROR_SUCCESS) error = reply.error;
    if (error != ERROR_SUCCESS) return Fail(error);
    if (value != nullptr) {
        if (answer == nullptr || answer->size() != sizeof(DWORD)) return Fail(ERROR_INVALID_DATA);
        memcpy(value, answer->data(), sizeof(DWORD));
    }
    return TRUE;
}

// Unlike PutGuid, an absent value adds nothing after its flag, so the record's length varies.
template <typename T>
void PutOptional(wire::Writer& w, const T* value) {
    w.Put<uint32_t>(value != nullptr);
    if (value != nullptr) w.Put(*value);
}

}  // namespace

// --- Power plans --------------------------------------------------------------------------------

DWORD PowerImportPowerScheme(HKEY, LPCWSTR file, GUID** destination) {
    if (file == nullptr || destination == nullptr) return ERROR_INVALID_PARAMETER;
    // The machine is another process: it needs the full path.
    wchar_t full[MAX_PATH];
    // GetFullPathNameW returns the size needed, NUL included, when MAX_PATH is too small, so any n
    // of MAX_PATH or more means the path did not fit.
    DWORD n = GetFullPathNameW(file, MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH) return ERROR_BAD_PATHNAME;
    wire::Writer w;
    w.String(full);
    // A GUID the caller already put in *destination is sent as the one to use; null sends absent.
    PutGuid(w, *destination);
    std::vector<BYTE> answer;
    DWORD error = PlanAsk(wire::PlanCall::Import, w, &answer);
    return error != ERROR_SUCCESS ? error : GiveGuid(answer, destination);
}

DWORD PowerEnumerate(HKEY, const GUID* scheme, const GUID* subgroup, POWER_DATA_ACCESSOR access, ULONG index,
                     UCHAR* buffer, DWORD* size) {
    // scheme and subgroup may be null to enumerate a higher level. A null buffer asks for the size
    // through GiveBytes.
    if (size == nullptr) return ERROR_INVALID_PARAMETER;
    wire::Writer w;
    PutGuid(w, scheme);
    PutGuid(w, subgroup);
    w.Put<uint32_t>(access);
    w.Put<uint32_t>(index);
    std::vector<BYTE> answer;
    DWORD error = PlanAsk(wire::PlanCall::Enumerate, w, &answer);
    return error != ERROR_SUCCESS ? error : GiveBytes(answer, buffer, size);
}

DWORD PowerWriteDescription(HKEY, const GUID* scheme, const GUID* subgroup, const GUID* setting, UCHAR* buffer,
                            DWORD size) {
    return WriteText(wire::PlanCall::WriteDescription, scheme, subgroup, setting, buffer, size);
}

DWORD PowerDeleteScheme(HKEY, const GUID* scheme) {
    if (scheme == nullptr) return ERROR_INVALID_PARAMETER;
    wire::Writer w;
    PutGuid(w, scheme);
    return PlanAsk(wire::PlanCall::Delete, w, nullptr);
}

DWORD PowerDuplicateScheme(HKEY, const GUID* source, GUID** destination) {
    if (source == nullptr || destination == nullptr) return ERROR_INVALID_PARAMETER;
    wire::Writer w;
    PutGuid(w, source);
    PutGuid(w, *destination);
    std::vector<BYTE> answer;
    DWORD error = PlanAsk(wire::PlanCall::Duplicate, w, &answer);
    return error != ERROR_SUCCESS ? error : GiveGuid(answer, destination);
}

DWORD PowerGetActiveScheme(HKEY, GUID** active) {
    if (active == nullptr) return ERROR_INVALID_PARAMETER;
    *active = nullptr;  // always a new GUID for the caller to LocalFree
    std::vector<BYTE> answer;
    // The request needs no arguments, hence an empty writer.
    DWORD error = PlanAsk(wire::PlanCall::GetActive, wire::Writer{}, &answer);
    return error != ERROR_SUCCESS ? error : GiveGuid(answer, active);
}

DWORD PowerSetActiveScheme(HKEY, const GUID* scheme) {
    if (scheme == nullptr) return ERROR_INVALID_PARAMETER;
    wire::Writer w;
    PutGuid(w, scheme);
    return PlanAsk(wire::PlanCall::SetActive, w, nullptr);
}

DWORD PowerReadFriendlyName(HKEY, const GUID* scheme, const GUID* subgroup, const GUID* setting, UCHAR* buffer,
                            DWORD* size) {
    // buffer may be null to learn the size, but size may not.
    if (scheme == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
    wire::Writer w;
    PutGuid(w, scheme);
    PutGuid(w, subgroup);
    PutGuid(w, setting);
    std::vector<BYTE> answer;
    DWORD error = PlanAsk(wire::PlanCall::ReadName, w, &answer);
    return error != ERROR_SUCCESS ? error : GiveBytes(answer, buffer, size);
}

DWORD PowerWriteFriendlyName(HKEY, const GUID* scheme, const GUID* subgroup, const GUID* setting, UCHAR* buffer,
                             DWORD size) {
    return WriteText(wire::PlanCall::WriteName, scheme, subgroup, setting, buffer, size);
}

DWORD PowerReadACValueIndex(HKEY, const GUID* scheme, const GUID* subgroup, const GUID* setting, LPDWORD value) {
    return ReadIndex(wire::PlanCall::ReadAc, scheme, subgroup, setting, value);
}
DWORD PowerReadDCValueIndex(HKEY, const GUID* scheme, const GUID* subgroup, const GUID* setting, LPDWORD value) {
    return ReadIndex(wire::PlanCall::ReadDc, scheme, subgroup, setting, value);
}
DWORD PowerWriteACValueIndex(HKEY, const GUID* scheme, const GUID* subgroup, const GUID* setting, DWORD value) {
    return WriteIndex(wire::PlanCall::WriteAc, scheme, subgroup, setting, value);
}
DWORD PowerWriteDCValueIndex(HKEY, const GUID* scheme, const GUID* subgroup, const GUID* setting, DWORD value) {
    return WriteIndex(wire::PlanCall::WriteDc, scheme, subgroup, setting, value);
}

// --- Legacy power schemes -----------------------------------------------------------------------

BOOLEAN GetActivePwrScheme(PUINT id) {
    if (id == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    DWORD value = 0;
    std::vector<BYTE> answer;
    // The machine answers the scheme index as a four-byte value.
    if (!SchemeAsk(wire::SchemeCall::GetActive, wire::Writer{}, &answer, &value)) return FALSE;
    *id = value;
    return TRUE;
}

BOOLEAN SetActivePwrScheme(UINT id, PGLOBAL_POWER_POLICY global, PPOWER_POLICY policy) {
    wire::Writer w;
    w.Put<uint32_t>(id);
    // Each policy is optional; a null pointer sends only its absent flag.
    PutOptional(w, global);
    PutOptional(w, policy);
    return SchemeAsk(wire::SchemeCall::SetActive, w, nullptr);
}

BOOLEAN EnumPwrSchemes(PWRSCHEMESENUMPROC callback, LPARAM context) {
    if (callback == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::vector<BYTE> answer;
    if (!SchemeAsk(wire::SchemeCall::Enumerate, wire::Writer{}, &answer)) return FALSE;
    wire::Reader in(answer);
    // Answer layout: a count, then for each scheme its index, name, description and POWER_POLICY.
    uint32_t count = in.Take<uint32_t>();
    for (uint32_t i = 0; i < count && in.ok; ++i) {
        UINT index = in.Take<uint32_t>();
        std::wstring name = in.String(), description = in.String();
        POWER_POLICY policy = in.Take<POWER_POLICY>();
        if (!in.ok) return Fail(ERROR_INVALID_DATA);
        // Sizes are in bytes including the terminating NUL: a three-letter name gives 8.
        DWORD nameSize = static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t));
        DWORD descriptionSize = static_cast<DWORD>((description.size() + 1) * sizeof(wchar_t));
        // The strings and policy belong to this iteration, so they are valid only during the
        // callback. A callback returning FALSE ends the enumeration, which still returns TRUE.
        if (!callback(index, nameSize, name.data(), descriptionSize, description.data(), &policy, context)) break;
    }
    return TRUE;
}

BOOLEAN WritePwrScheme(PUINT id, LPCWSTR name, LPCWSTR description, PPOWER_POLICY policy) {
    if (id == nullptr || name == nullptr || policy == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    wire::Writer w;
    w.Put<uint32_t>(*id);
    w.String(name);
    // A null description is sent as an empty string.
    w.String(description != nullptr ? description : L"");
    w.Put(*policy);
    DWORD index = 0;
    std::vector<BYTE> answer;
    if (!SchemeAsk(wire::SchemeCall::Write, w, &answer, &index)) return FALSE;
    *id = index;
    return TRUE;
}

BOOLEAN DeletePwrScheme(UINT id) {
    wire::Writer w;
    w.Put<uint32_t>(id);
    return SchemeAsk(wire::SchemeCall::Delete, w, nullptr);
}

BOOLEAN GetCurrentPowerPolicies(PGLOBAL_POWER_POLICY global, PPOWER_POLICY policy) {
    std::vector<BYTE> answer;
    if (!SchemeAsk(wire::SchemeCall::CurrentPolicies, wire::Writer{}, &answer)) return FALSE;
    wire::Reader in(answer);
    GLOBAL_POWER_POLICY g = in.Take<GLOBAL_POWER_POLICY>();
    POWER_POLICY p = in.Take<POWER_POLICY>();
    // The whole answer is parsed before either output is written, so bad data leaves both
    // untouched. Either pointer may be null.
    if (!in.ok) return Fail(ERROR_INVALID_DATA);
    if (global != nullptr) *global = g;
    if (policy != nullptr) *policy = p;
    return TRUE;
}

// --- Sleep and keep-awake -----------------------------------------------------------------------

BOOLEAN SetSuspendState(BOOLEAN, BOOLEAN, BOOLEAN) {
    // Comes back when the machine has woken up, like the real call.
    wire::ReplyHeader reply{};
    // The three arguments are ignored; the machine decides how the sleep runs.
    DWORD error = Ask(wire::Op::Suspend, 0, 0, nullptr, 0, &reply, nullptr);
    if (error == ERROR_SUCCESS) error = reply.error;
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) {
    // Kept per process, and dropped by the machine when the process ends.
    wire::ReplyHeader reply{};
    // The process id goes as the first argument and the flags as the second. An unreachable
    // machine gives 0; otherwise the reply's value field is returned and its error field is not
    // checked.
    if (Ask(wire::Op::ExecutionState, GetCurrentProcessId(), flags, nullptr, 0, &reply, nullptr) != ERROR_SUCCESS)
        return 0;
    return reply.value;
}

}  // namespace pl::platform::sim
