// Task Scheduler 2.0: the reservation's tasks in their own folder, found and edited in place so
// that a new reservation updates the tasks, trigger and action it made before.
#include <windows.h>
#include <taskschd.h>

#include "common/log.h"
#include "common/system.h"
#include "main/tasks/com_ptr.h"
#include "main/tasks/task_backends.h"
#include "main/tasks/task_helper.h"

#include <cwchar>

namespace pl::tasks::ts2 {
namespace {

// Identifier given to the one time trigger this code creates. FindTrigger matches it exactly, so
// later Add and Cancel calls reach that trigger instead of adding another.
constexpr wchar_t kTriggerId[] = L"Trigger1";

// Evaluates expr once; on failure it logs the expression's own text (widened by L## #) with the
// HRESULT and returns that HRESULT. It therefore fits only functions that return HRESULT.
#define TS2_CHECK(expr)                                                      \
    do {                                                                     \
        HRESULT hr_ = (expr);                                                \
        if (FAILED(hr_)) {                                                   \
            PL_LOG(L"TASKHLPER", L"%s failed. hr: %08x.\n", L## #expr, hr_); \
            return hr_;                                                      \
        }                                                                    \
    } while (0)

// Connecting with four empty variants targets the local machine as the current user.
HRESULT Connect(com_ptr<ITaskService>* service) {
    TS2_CHECK(
        CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService, service->put_void()));
    string_variant none;
    TS2_CHECK((*service)->Connect(none.get(), none.get(), none.get(), none.get()));
    return S_OK;
}

// The folder under the root, created (with an empty security descriptor) when it does not exist.
HRESULT GetFolder(ITaskService* service, const wchar_t* folder, bool create, com_ptr<ITaskFolder>* result) {
    com_ptr<ITaskFolder> root;
    unique_bstr rootName(L"\\");
    TS2_CHECK(service->GetFolder(rootName.get(), root.put()));
    unique_bstr name(folder);
    HRESULT hr = root->GetFolder(name.get(), result->put());
    // Without create, the lookup's own failure, such as a missing folder, goes back to the caller
    // unlogged. With create, any failed lookup leads to CreateFolder.
    if (SUCCEEDED(hr) || !create) return hr;
    string_variant sddl(L"");
    TS2_CHECK(root->CreateFolder(name.get(), sddl.get(), result->put()));
    return S_OK;
}

// The folder's task of exactly this name, hidden tasks included.
HRESULT FindRegTask(ITaskFolder* folder, const wchar_t* name, com_ptr<IRegisteredTask>* task) {
    com_ptr<IRegisteredTaskCollection> tasks;
    TS2_CHECK(folder->GetTasks(TASK_ENUM_HIDDEN, tasks.put()));
    LONG count = 0;
    TS2_CHECK(tasks->get_Count(&count));
    // Task Scheduler collections are indexed from 1, hence the loop from 1 to count inclusive.
    for (LONG i = 1; i <= count; ++i) {
        VARIANT index;
        VariantInit(&index);
        index.vt = VT_I4;
        index.lVal = i;
        com_ptr<IRegisteredTask> candidate;
        unique_bstr candidateName;
        // An item or name that cannot be read is skipped rather than ending the search.
        if (FAILED(tasks->get_Item(index, candidate.put())) || FAILED(candidate->get_Name(candidateName.put())))
            continue;
        // The name comparison is case-sensitive, unlike the path match in FindExecAction.
        if (wcscmp(candidateName.c_str(), name) == 0) {
            *task = std::move(candidate);
            return S_OK;
        }
    }
    // Add treats any failure here as "create a new task"; the read operations pass it back through
    // OpenDefinition.
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

// The time trigger whose identifier is exactly "Trigger1".
HRESULT FindTrigger(ITriggerCollection* triggers, com_ptr<ITrigger>* trigger) {
    LONG count = 0;
    TS2_CHECK(triggers->get_Count(&count));
    for (LONG i = 1; i <= count; ++i) {
        com_ptr<ITrigger> candidate;
        TASK_TRIGGER_TYPE2 type;
        unique_bstr id;
        // Triggers of other types and unreadable items are passed over, so only a time trigger's
        // id is ever compared.
        if (FAILED(triggers->get_Item(i, candidate.put())) || FAILED(candidate->get_Type(&type)) ||
            type != TASK_TRIGGER_TIME || FAILED(candidate->get_Id(id.put())))
            continue;
        if (wcscmp(id.c_str(), kTriggerId) == 0) {
            *trigger = std::move(candidate);
            return S_OK;
        }
    }
    // On this result Add creates the trigger, while Cancel simply skips disabling it.
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

// The executable action whose path is the program's, letter case aside.
HRESULT FindExecAction(IActionCollection* actions, const wchar_t* program, com_ptr<IExecAction>* action) {
    LONG count = 0;
    TS2_CHECK(actions->get_Count(&count));
    for (LONG i = 1; i <= count; ++i) {
        com_ptr<IAction> candidate;
        TASK_ACTION_TYPE type;
        com_ptr<IExecAction> exec;
        unique_bstr path;
        if (FAILED(actions->get_Item(i, candidate.put())) || FAILED(candidate->get_Type(&type)) ||
            type != TASK_ACTION_EXEC || FAILED(candidate.As(IID_IExecAction, &exec)) ||
            FAILED(exec->get_Path(path.put())))
            continue;
        // "C:\Dir\X.EXE" finds an action stored as "c:\dir\x.exe". Only the first matching action
        // is returned.
        if (_wcsicmp(path.c_str(), program) == 0) {
            *action = std::move(exec);
            return S_OK;
        }
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

// The definition of an existing task, for the operations that read or change one.
HRESULT OpenDefinition(const wchar_t* name, const wchar_t* folderName, com_ptr<ITaskFolder>* folder,
                       com_ptr<ITaskDefinition>* definition) {
    // Each call connects afresh and never creates the folder, so reading or cancelling in a
    // missing folder fails.
    com_ptr<ITaskService> service;
    TS2_CHECK(Connect(&service));
    TS2_CHECK(GetFolder(service.get(), folderName, false, folder));
    com_ptr<IRegisteredTask> task;
    TS2_CHECK(FindRegTask(folder->get(), name, &task));
    // The folder is handed back as well because Cancel registers the edited definition in that
    // same folder.
    TS2_CHECK(task->get_Definition(definition->put()));
    return S_OK;
}

HRESULT Register(ITaskFolder* folder, const wchar_t* name, ITaskDefinition* definition, const wchar_t* user,
                 const wchar_t* password, LONG logonType) {
    unique_bstr taskName(name);
    string_variant userId(user), secret(password, true), sddl(L"");
    com_ptr<IRegisteredTask> registered;
    // TASK_CREATE_OR_UPDATE lets one call either create the task or replace an existing task's
    // definition; the returned registered task is released unused.
    TS2_CHECK(folder->RegisterTaskDefinition(taskName.get(), definition, TASK_CREATE_OR_UPDATE, userId.get(),
                                             secret.get(), static_cast<TASK_LOGON_TYPE>(logonType), sddl.get(),
                                             registered.put()));
    return S_OK;
}

}  // namespace

HRESULT Add(const wchar_t* program, const wchar_t* name, const wchar_t* folderName, const wchar_t* author,
            const wchar_t* description, const SYSTEMTIME& start, const wchar_t* arguments, const wchar_t* user,
            const wchar_t* password) {
    // Declared first, so by C++ destruction order it outlives every COM pointer in this function.
    com_scope com;
    com_ptr<ITaskService> service;
    TS2_CHECK(Connect(&service));
    com_ptr<ITaskFolder> folder;
    TS2_CHECK(GetFolder(service.get(), folderName, true, &folder));

    com_ptr<ITaskDefinition> definition;
    com_ptr<IRegisteredTask> existing;
    // Reusing an existing task's definition keeps its other triggers, actions and settings; only
    // the fields set below are overwritten.
    if (SUCCEEDED(FindRegTask(folder.get(), name, &existing))) TS2_CHECK(existing->get_Definition(definition.put()));
    else TS2_CHECK(service->NewTask(0, definition.put()));

    com_ptr<IRegistrationInfo> info;
    TS2_CHECK(definition->get_RegistrationInfo(info.put()));
    unique_bstr descriptionText(description), authorText(author);
    TS2_CHECK(info->put_Description(descriptionText.get()));
    TS2_CHECK(info->put_Author(authorText.get()));

    com_ptr<IPrincipal> principal;
    TS2_CHECK(definition->get_Principal(principal.put()));
    TS2_CHECK(principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN));

    com_ptr<ITaskSettings> settings;
    TS2_CHECK(definition->get_Settings(settings.put()));
    // The task wakes the machine, does not run a missed start late, and keeps running when the
    // machine switches to battery.
    TS2_CHECK(settings->put_WakeToRun(VARIANT_TRUE));
    TS2_CHECK(settings->put_StartWhenAvailable(VARIANT_FALSE));
    TS2_CHECK(settings->put_StopIfGoingOnBatteries(VARIANT_FALSE));
    // An empty duration goes to DeleteExpiredTaskAfter, and PT5M (ISO 8601 for five minutes)
    // becomes the idle wait timeout.
    unique_bstr never(L""), fiveMinutes(L"PT5M");
    TS2_CHECK(settings->put_DeleteExpiredTaskAfter(never.get()));
    com_ptr<IIdleSettings> idle;
    TS2_CHECK(settings->get_IdleSettings(idle.put()));
    TS2_CHECK(idle->put_WaitTimeout(fiveMinutes.get()));

    com_ptr<ITriggerCollection> triggers;
    TS2_CHECK(definition->get_Triggers(triggers.put()));
    com_ptr<ITrigger> trigger;
    // Only a missing Trigger1 leads to a new trigger, and that trigger gets the id so the next Add
    // and Cancel find it.
    if (FAILED(FindTrigger(triggers.get(), &trigger))) {
        TS2_CHECK(triggers->Create(TASK_TRIGGER_TIME, trigger.put()));
        unique_bstr id(kTriggerId);
        TS2_CHECK(trigger->put_Id(id.get()));
    }
    // The boundary has no time zone, so the task fires at that local wall-clock time. Enabled is
    // set again because Cancel may have turned it off.
    unique_bstr boundary(FormatStartBoundary(start).c_str());
    TS2_CHECK(trigger->put_StartBoundary(boundary.get()));
    TS2_CHECK(trigger->put_Enabled(VARIANT_TRUE));

    com_ptr<IActionCollection> actions;
    TS2_CHECK(definition->get_Actions(actions.put()));
    com_ptr<IExecAction> exec;
    // An exec action for this program is reused, otherwise one is appended. Repeated Adds for one
    // program therefore keep a single action and only rewrite its path, arguments and directory.
    if (FAILED(FindExecAction(actions.get(), program, &exec))) {
        com_ptr<IAction> action;
        TS2_CHECK(actions->Create(TASK_ACTION_EXEC, action.put()));
        TS2_CHECK(action.As(IID_IExecAction, &exec));
    }
    unique_bstr path(program), args(arguments), directory(ProgramDirectory(program).c_str());
    TS2_CHECK(exec->put_Path(path.get()));
    TS2_CHECK(exec->put_Arguments(args.get()));
    TS2_CHECK(exec->put_WorkingDirectory(directory.get()));

    // IsAdministratorsMember is asked on every Add, and the resulting logon type goes with the
    // credentials to RegisterTaskDefinition.
    return Register(folder.get(), name, definition.get(), user, password,
                    RegistrationLogonType(IsAdministratorsMember(), user, password));
}

HRESULT GetStartDay(const wchar_t* name, const wchar_t* folderName, SYSTEMTIME* start) {
    com_scope com;
    com_ptr<ITaskFolder> folder;
    com_ptr<ITaskDefinition> definition;
    TS2_CHECK(OpenDefinition(name, folderName, &folder, &definition));
    com_ptr<ITriggerCollection> triggers;
    TS2_CHECK(definition->get_Triggers(triggers.put()));
    com_ptr<ITrigger> trigger;
    TS2_CHECK(FindTrigger(triggers.get(), &trigger));
    VARIANT_BOOL enabled = VARIANT_FALSE;
    TS2_CHECK(trigger->get_Enabled(&enabled));
    // A disabled trigger counts as no start; this is how a cancelled reservation looks to
    // GetStartDay.
    if (enabled != VARIANT_TRUE) return E_FAIL;
    unique_bstr boundary;
    TS2_CHECK(trigger->get_StartBoundary(boundary.put()));
    // A boundary that does not parse, such as an empty one, gives E_FAIL.
    return ParseStartBoundary(boundary.c_str(), start) ? S_OK : E_FAIL;
}

HRESULT GetActionArg(const wchar_t* name, const wchar_t* folderName, const wchar_t* program, std::wstring* arguments) {
    com_scope com;
    com_ptr<ITaskFolder> folder;
    com_ptr<ITaskDefinition> definition;
    TS2_CHECK(OpenDefinition(name, folderName, &folder, &definition));
    com_ptr<IActionCollection> actions;
    TS2_CHECK(definition->get_Actions(actions.put()));
    com_ptr<IExecAction> exec;
    TS2_CHECK(FindExecAction(actions.get(), program, &exec));
    unique_bstr args;
    TS2_CHECK(exec->get_Arguments(args.put()));
    *arguments = args.c_str();
    return S_OK;
}

HRESULT Cancel(const wchar_t* name, const wchar_t* folderName) {
    com_scope com;
    com_ptr<ITaskFolder> folder;
    com_ptr<ITaskDefinition> definition;
    TS2_CHECK(OpenDefinition(name, folderName, &folder, &definition));
    com_ptr<ITriggerCollection> triggers;
    TS2_CHECK(definition->get_Triggers(triggers.put()));
    com_ptr<ITrigger> trigger;
    // A missing Trigger1 is not an error; the definition is still registered unchanged.
    if (SUCCEEDED(FindTrigger(triggers.get(), &trigger))) TS2_CHECK(trigger->put_Enabled(VARIANT_FALSE));
    // Re-registers with an empty user and password and the interactive-token logon type, keeping
    // the task but with its trigger off.
    return Register(folder.get(), name, definition.get(), L"", L"", TASK_LOGON_INTERACTIVE_TOKEN);
}

}  // namespace pl::tasks::ts2
