// The task operations on plSim's scheduler. Each keeps what its real form would leave in the
// scheduler: the same task found and updated by name, its trigger start and enabled state, the one
// action, the wake flag and the registration's logon type.
#include "base/owners.h"
#include "common/system.h"
#include "main/tasks/task_backends.h"
#include "main/tasks/task_helper.h"
#include "platform/platform.h"

namespace pl::tasks::simulated {
namespace {

constexpr LONG kLogonInteractiveToken = 3;
constexpr LONG kLogonPassword = 1;

long long Ticks(const SYSTEMTIME& time) {
    FILETIME file{};
    SystemTimeToFileTime(&time, &file);
    return static_cast<long long>((static_cast<unsigned long long>(file.dwHighDateTime) << 32) | file.dwLowDateTime);
}

// "DOMAIN\user" (or "user") with its password.
bool LogsOn(const std::wstring& user, const wchar_t* password) {
    size_t slash = user.find(L'\\');
    std::wstring domain = slash == std::wstring::npos ? L"." : user.substr(0, slash);
    std::wstring name = slash == std::wstring::npos ? user : user.substr(slash + 1);
    unique_handle token;
    return platform::LogonUserW(name.c_str(), domain.c_str(), password, LOGON32_LOGON_INTERACTIVE,
                                LOGON32_PROVIDER_DEFAULT, token.put()) != FALSE;
}

}  // namespace

HRESULT Add(bool xp, const wchar_t* program, const wchar_t* name, const wchar_t* folder, const wchar_t* author,
            const wchar_t* description, const SYSTEMTIME& start, const wchar_t* arguments, const wchar_t* user,
            const wchar_t* password) {
    platform::TaskRecord task;
    const std::wstring folderName = xp ? L"" : folder;
    if (FAILED(platform::QueryTask(folderName.c_str(), name, &task))) {
        task = {};
        task.folder = folderName;
        task.name = name;
    }
    task.description = description;
    task.author = author;
    task.path = program;  // the one action, found by its path or made anew, ends up with this path
    task.arguments = arguments;
    task.workingDirectory = ProgramDirectory(program);
    task.start = start;
    task.start.wSecond = xp ? 0 : start.wSecond;  // a one-time XP trigger has minutes only
    task.start.wMilliseconds = 0;
    task.enabled = true;
    task.wakeToRun = true;
    task.user = user;
    if (xp) {
        // The work item is saved only with an account.
        if (*user == L'\0' || *password == L'\0') return E_FAIL;
        task.logonType = kLogonPassword;
    } else {
        task.logonType = RegistrationLogonType(IsAdministratorsMember(), user, password);
        // A password registration is refused unless the account logs on with it.
        if (task.logonType == kLogonPassword && !LogsOn(user, password)) return HRESULT_FROM_WIN32(ERROR_LOGON_FAILURE);
    }
    return platform::RegisterTask(task);
}

HRESULT GetStartDay(bool xp, const wchar_t* name, const wchar_t* folder, SYSTEMTIME* start) {
    platform::TaskRecord task;
    HRESULT hr = platform::QueryTask(xp ? L"" : folder, name, &task);
    if (FAILED(hr)) return hr;
    if (!task.enabled) return E_FAIL;
    if (xp) {
        // A one-time trigger that has passed leaves no next run.
        SYSTEMTIME now;
        GetLocalTime(&now);
        if (Ticks(task.start) < Ticks(now)) return E_FAIL;
    }
    *start = task.start;
    return S_OK;
}

HRESULT GetActionArg(bool xp, const wchar_t* name, const wchar_t* folder, const wchar_t* program,
                     std::wstring* arguments) {
    platform::TaskRecord task;
    HRESULT hr = platform::QueryTask(xp ? L"" : folder, name, &task);
    if (FAILED(hr)) return hr;
    if (!xp && _wcsicmp(task.path.c_str(), program) != 0) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    *arguments = task.arguments;
    return S_OK;
}

HRESULT Cancel(bool xp, const wchar_t* name, const wchar_t* folder) {
    platform::TaskRecord task;
    HRESULT hr = platform::QueryTask(xp ? L"" : folder, name, &task);
    if (FAILED(hr)) return hr;
    task.enabled = false;
    if (!xp) {
        // Registered again without an account.
        task.user.clear();
        task.logonType = kLogonInteractiveToken;
    }
    return platform::RegisterTask(task);
}

}  // namespace pl::tasks::simulated
