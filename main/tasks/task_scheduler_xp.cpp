/*
 * Drives the Task Scheduler 1.0 COM interfaces used on Windows XP. Each public operation first
 * calls Scheduler, which checks that the "Schedule" service runs, starts it for members of
 * "Administrators", and creates scheduler_ on first use. GetTask then opens the named work item,
 * changes are made on the ITask and its first trigger, and SaveTask writes them through
 * IPersistFile. Failures are logged under the calling method's name by XP_CHECK and returned
 * unchanged.
 */
#include "main/tasks/task_scheduler_xp.h"

#include "common/log.h"
#include "common/system.h"
#include "main/tasks/task_helper.h"

namespace pl::tasks {
namespace {

constexpr wchar_t kScheduleService[] = L"Schedule";
// Deadline in minutes passed to SetIdleWait; the idle wait itself is kept as read from the task.
constexpr WORD kIdleDeadlineMinutes = 5;

// The destructor closes the handle, so every early return in CheckService releases both the
// manager and the service handle.
struct sc_handle {
    SC_HANDLE h = nullptr;
    ~sc_handle() {
        if (h != nullptr) CloseServiceHandle(h);
    }
};

#define XP_CHECK(function, expr)                                         \
    do {                                                                 \
        HRESULT hr_ = (expr);                                            \
        if (FAILED(hr_)) {                                               \
            PL_LOG(function, L"%s failed. hr: %08x.\n", L## #expr, hr_); \
            return hr_;                                                  \
        }                                                                \
    } while (0)

}  // namespace

HRESULT CTaskSchedulerXP::CheckService() {
    sc_handle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    if (manager.h == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    const bool administrator = IsAdministratorsMember();
    sc_handle service{
        OpenServiceW(manager.h, kScheduleService, SERVICE_QUERY_STATUS | (administrator ? SERVICE_START : 0))};
    if (service.h == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.h, &status)) return HRESULT_FROM_WIN32(GetLastError());
    if (status.dwCurrentState == SERVICE_RUNNING) return S_OK;
    // A successful StartServiceW returns S_OK at once, without waiting for the service to report
    // running.
    if (administrator && StartServiceW(service.h, 0, nullptr)) return S_OK;
    PL_LOG(L"CTaskSchedulerXP::CheckService", L"The task scheduler service does not run.\n");
    return E_FAIL;
}

HRESULT CTaskSchedulerXP::Scheduler() {
    XP_CHECK(L"CTaskSchedulerXP::Scheduler", CheckService());
    // CheckService runs on every call, even after scheduler_ exists.
    if (scheduler_) return S_OK;
    XP_CHECK(L"CTaskSchedulerXP::Scheduler", CoCreateInstance(CLSID_CTaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                                              IID_ITaskScheduler, scheduler_.put_void()));
    return S_OK;
}

HRESULT CTaskSchedulerXP::GetTask(const wchar_t* name, com_ptr<ITask>* task) {
    return scheduler_->Activate(name, IID_ITask, reinterpret_cast<IUnknown**>(task->put()));
}

HRESULT CTaskSchedulerXP::SetNewTask(const wchar_t* name, com_ptr<ITask>* task) {
    return scheduler_->NewWorkItem(name, CLSID_CTask, IID_ITask, reinterpret_cast<IUnknown**>(task->put()));
}

HRESULT CTaskSchedulerXP::GetTaskTrriger(ITask* task, com_ptr<ITaskTrigger>* trigger) {
    WORD count = 0;
    HRESULT hr = task->GetTriggerCount(&count);
    if (FAILED(hr)) return hr;
    // Only the trigger at index 0 is used. A task without triggers gives ERROR_NOT_FOUND, so Add
    // creates one.
    return count == 0 ? HRESULT_FROM_WIN32(ERROR_NOT_FOUND) : task->GetTrigger(0, trigger->put());
}

HRESULT CTaskSchedulerXP::SetNewTaskTrriger(ITask* task, com_ptr<ITaskTrigger>* trigger) {
    WORD index = 0;
    return task->CreateTrigger(&index, trigger->put());
}

HRESULT CTaskSchedulerXP::SaveTask(ITask* task) {
    com_ptr<IPersistFile> file;
    HRESULT hr = task->QueryInterface(IID_IPersistFile, file.put_void());
    if (FAILED(hr)) return hr;
    // A null file name saves to the work item's current file.
    return file->Save(nullptr, TRUE);
}

HRESULT CTaskSchedulerXP::TASKHLPER_Add(const wchar_t* lpstrProgram, const wchar_t* lpstrTaskName,
                                        const wchar_t* lpstrAuthor, const wchar_t* lpstrDescription,
                                        const SYSTEMTIME* lpSysTimeStart, const wchar_t* lpstrArgument,
                                        const wchar_t* lpstrUserid, const wchar_t* lpstrPasswd) {
    constexpr wchar_t kWhere[] = L"CTaskSchedulerXP::TASKHLPER_Add";
    XP_CHECK(kWhere, Scheduler());
    com_ptr<ITask> task;
    // Any failure of Activate, not only absence, leads to NewWorkItem under the same name.
    if (FAILED(GetTask(lpstrTaskName, &task))) XP_CHECK(kWhere, SetNewTask(lpstrTaskName, &task));
    XP_CHECK(kWhere, task->SetComment(lpstrDescription));
    XP_CHECK(kWhere, task->SetCreator(lpstrAuthor));
    XP_CHECK(kWhere, task->SetApplicationName(lpstrProgram));
    XP_CHECK(kWhere, task->SetWorkingDirectory(ProgramDirectory(lpstrProgram).c_str()));
    XP_CHECK(kWhere, task->SetParameters(lpstrArgument));

    com_ptr<ITaskTrigger> trigger;
    if (FAILED(GetTaskTrriger(task.get(), &trigger))) XP_CHECK(kWhere, SetNewTaskTrriger(task.get(), &trigger));
    TASK_TRIGGER when{};
    when.cbTriggerSize = sizeof when;
    // The current trigger is read first, so fields not set below keep their values. The seconds of
    // the start are dropped because TASK_TRIGGER has no seconds field.
    XP_CHECK(kWhere, trigger->GetTrigger(&when));
    when.TriggerType = TASK_TIME_TRIGGER_ONCE;
    when.wBeginYear = lpSysTimeStart->wYear;
    when.wBeginMonth = lpSysTimeStart->wMonth;
    when.wBeginDay = lpSysTimeStart->wDay;
    when.wStartHour = lpSysTimeStart->wHour;
    when.wStartMinute = lpSysTimeStart->wMinute;
    XP_CHECK(kWhere, trigger->SetTrigger(&when));

    WORD idle = 0, deadline = 0;
    XP_CHECK(kWhere, task->GetIdleWait(&idle, &deadline));
    XP_CHECK(kWhere, task->SetIdleWait(idle, kIdleDeadlineMinutes));
    XP_CHECK(kWhere, task->SetFlags(TASK_FLAG_SYSTEM_REQUIRED | TASK_FLAG_DONT_START_IF_ON_BATTERIES));

    // Reached after the edits above, so with an empty user or password none of them are saved and
    // E_FAIL is returned.
    if (*lpstrUserid == L'\0' || *lpstrPasswd == L'\0') return E_FAIL;
    XP_CHECK(kWhere, task->SetAccountInformation(lpstrUserid, lpstrPasswd));
    XP_CHECK(kWhere, SaveTask(task.get()));
    return S_OK;
}

HRESULT CTaskSchedulerXP::TASKHLPER_GetStartDay(const wchar_t* lpstrTaskName, SYSTEMTIME* start) {
    constexpr wchar_t kWhere[] = L"CTaskSchedulerXP::TASKHLPER_GetStartDay";
    XP_CHECK(kWhere, Scheduler());
    com_ptr<ITask> task;
    XP_CHECK(kWhere, GetTask(lpstrTaskName, &task));
    DWORD flags = 0;
    XP_CHECK(kWhere, task->GetFlags(&flags));
    if (flags & TASK_FLAG_DISABLED) return E_FAIL;
    SYSTEMTIME next{};
    HRESULT hr = task->GetNextRunTime(&next);
    if (hr != S_OK) return E_FAIL;  // SCHED_S_TASK_NO_MORE_RUNS and the other "no run" answers
    *start = next;
    return S_OK;
}

HRESULT CTaskSchedulerXP::TASKHLPER_GetActionArg(const wchar_t* lpstrTaskName, std::wstring* arguments) {
    constexpr wchar_t kWhere[] = L"CTaskSchedulerXP::TASKHLPER_GetActionArg";
    XP_CHECK(kWhere, Scheduler());
    com_ptr<ITask> task;
    XP_CHECK(kWhere, GetTask(lpstrTaskName, &task));
    LPWSTR parameters = nullptr;
    XP_CHECK(kWhere, task->GetParameters(&parameters));
    *arguments = parameters != nullptr ? parameters : L"";
    CoTaskMemFree(parameters);
    return S_OK;
}

HRESULT CTaskSchedulerXP::TASKHLPER_Cancel(const wchar_t* lpstrTaskName) {
    constexpr wchar_t kWhere[] = L"CTaskSchedulerXP::TASKHLPER_Cancel";
    XP_CHECK(kWhere, Scheduler());
    com_ptr<ITask> task;
    XP_CHECK(kWhere, GetTask(lpstrTaskName, &task));
    DWORD flags = 0;
    XP_CHECK(kWhere, task->GetFlags(&flags));
    // All other flags are kept. Afterwards GetStartDay reports E_FAIL for this task.
    XP_CHECK(kWhere, task->SetFlags(flags | TASK_FLAG_DISABLED));
    XP_CHECK(kWhere, SaveTask(task.get()));
    return S_OK;
}

}  // namespace pl::tasks
