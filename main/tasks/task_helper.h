#pragma once
// The reservation store: the four task operations, each with a Task Scheduler 2.0 form
// (task_scheduler2.cpp), a Windows XP form (CTaskSchedulerXP) and, when the machine is simulated,
// the form of plSim's scheduler (simulated_tasks.cpp). The XP form is used exactly on version 5.1
// and ignores the folder.
#include <windows.h>

#include <string>

namespace pl::tasks {

// Longest argument text handed back by TASKHLPER_GetActionArg (without its terminator).
inline constexpr size_t kMaxArgument = 256;

// Registers (or updates) a task that starts `lpstrProgram` at the local time *lpSysTimeStart.
// Null arguments are logged under "TASKHLPER_Add" and give E_POINTER.
HRESULT TASKHLPER_Add(const wchar_t* lpstrProgram, const wchar_t* lpstrTaskName, const wchar_t* lpstrTaskFolder,
                      const wchar_t* lpstrAuthor, const wchar_t* lpstrDescription, const SYSTEMTIME* lpSysTimeStart,
                      const wchar_t* lpstrArgument, const wchar_t* lpstrUserid, const wchar_t* lpstrPasswd);
// The start of the task's enabled trigger (XP: of the enabled task's next run), local time.
HRESULT TASKHLPER_GetStartDay(const wchar_t* lpstrTaskName, const wchar_t* lpstrTaskFolder, SYSTEMTIME* start);
// The arguments of the task's action for `lpstrProgram` (at most kMaxArgument characters).
HRESULT TASKHLPER_GetActionArg(const wchar_t* lpstrTaskName, const wchar_t* lpstrTaskFolder,
                               const wchar_t* lpstrProgram, std::wstring* arguments);
// Disables the task (its trigger on 2.0); the task itself is kept.
HRESULT TASKHLPER_Cancel(const wchar_t* lpstrTaskName, const wchar_t* lpstrTaskFolder);

// Shared by the forms.
// "%04d-%02d-%02dT%02d:%02d:%02d" of a local time (no time zone), and back.
std::wstring FormatStartBoundary(const SYSTEMTIME& start);
bool ParseStartBoundary(const wchar_t* text, SYSTEMTIME* start);
// Logon type of a registration: password (1) for a member of "Administrators" who gave both a
// user and a password; otherwise interactive token (3), which runs only while the user is logged on.
LONG RegistrationLogonType(bool administrator, const wchar_t* user, const wchar_t* password);
// The folder of a program path ("C:\dir\plRefresh.exe" -> "C:\dir"), the task's working directory.
std::wstring ProgramDirectory(const wchar_t* program);

}  // namespace pl::tasks
