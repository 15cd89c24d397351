#pragma once
// The Windows XP scheduler (Task Scheduler 1.0 interfaces): one work item per task name, no folders.
#include <windows.h>
#include <mstask.h>

#include "main/tasks/com_ptr.h"

#include <string>

namespace pl::tasks {

class CTaskSchedulerXP {
public:
    CTaskSchedulerXP() = default;

    // The work item is saved only when both user and password are given (E_FAIL otherwise).
    HRESULT TASKHLPER_Add(const wchar_t* lpstrProgram, const wchar_t* lpstrTaskName, const wchar_t* lpstrAuthor,
                          const wchar_t* lpstrDescription, const SYSTEMTIME* lpSysTimeStart,
                          const wchar_t* lpstrArgument, const wchar_t* lpstrUserid, const wchar_t* lpstrPasswd);
    // The next run of a task that is not disabled; a task without further runs is a failure.
    HRESULT TASKHLPER_GetStartDay(const wchar_t* lpstrTaskName, SYSTEMTIME* start);
    HRESULT TASKHLPER_GetActionArg(const wchar_t* lpstrTaskName, std::wstring* arguments);
    // Sets the disabled flag and saves the task.
    HRESULT TASKHLPER_Cancel(const wchar_t* lpstrTaskName);

private:
    // The "Schedule" service must run, or be started (members of "Administrators" only).
    HRESULT CheckService();
    HRESULT Scheduler();  // creates scheduler_ once
    HRESULT GetTask(const wchar_t* name, com_ptr<ITask>* task);
    HRESULT SetNewTask(const wchar_t* name, com_ptr<ITask>* task);
    HRESULT GetTaskTrriger(ITask* task, com_ptr<ITaskTrigger>* trigger);
    HRESULT SetNewTaskTrriger(ITask* task, com_ptr<ITaskTrigger>* trigger);
    HRESULT SaveTask(ITask* task);

    com_scope com_;
    com_ptr<ITaskScheduler> scheduler_;
};

}  // namespace pl::tasks
