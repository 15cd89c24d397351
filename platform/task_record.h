#pragma once
// One scheduled task as the simulated machine keeps it: what the reservation registers and reads
// back, with the trigger's start in local time.
#include <windows.h>

#include <string>

namespace pl::platform {

struct TaskRecord {
    std::wstring folder;  // task folder; empty for the Windows XP scheduler, which has none
    std::wstring name;
    std::wstring author;
    std::wstring description;
    std::wstring path;  // the executable action (the work item's application on Windows XP)
    std::wstring arguments;
    std::wstring workingDirectory;
    std::wstring user;
    SYSTEMTIME start{};   // local time, no time zone
    bool enabled = true;  // the trigger's (Windows XP: the task's) enabled state
    bool wakeToRun = false;
    LONG logonType = 3;  // TASK_LOGON_PASSWORD 1, TASK_LOGON_INTERACTIVE_TOKEN 3
};

}  // namespace pl::platform
