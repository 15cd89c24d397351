#pragma once
// The forms of the task operations behind task_helper.h; arguments are checked by the front.
#include <windows.h>

#include <string>

namespace pl::tasks {

namespace ts2 {  // Task Scheduler 2.0 through its COM interfaces
HRESULT Add(const wchar_t* program, const wchar_t* name, const wchar_t* folder, const wchar_t* author,
            const wchar_t* description, const SYSTEMTIME& start, const wchar_t* arguments, const wchar_t* user,
            const wchar_t* password);
HRESULT GetStartDay(const wchar_t* name, const wchar_t* folder, SYSTEMTIME* start);
HRESULT GetActionArg(const wchar_t* name, const wchar_t* folder, const wchar_t* program, std::wstring* arguments);
HRESULT Cancel(const wchar_t* name, const wchar_t* folder);
}  // namespace ts2

namespace simulated {  // plSim's scheduler, keeping what each real form would set
HRESULT Add(bool xp, const wchar_t* program, const wchar_t* name, const wchar_t* folder, const wchar_t* author,
            const wchar_t* description, const SYSTEMTIME& start, const wchar_t* arguments, const wchar_t* user,
            const wchar_t* password);
HRESULT GetStartDay(bool xp, const wchar_t* name, const wchar_t* folder, SYSTEMTIME* start);
HRESULT GetActionArg(bool xp, const wchar_t* name, const wchar_t* folder, const wchar_t* program,
                     std::wstring* arguments);
HRESULT Cancel(bool xp, const wchar_t* name, const wchar_t* folder);
}  // namespace simulated

}  // namespace pl::tasks
