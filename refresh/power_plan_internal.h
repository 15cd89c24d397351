#pragma once
// Shared by the power-plan, legacy-scheme and brightness code of the engine.
#include <windows.h>

#include "common/log.h"
#include "common/system.h"
#include "common/unique_handle.h"
#include "resources/refresh/resource.h"

namespace pl::power_detail {

// Error-log entry with a text of the calling program's string table.
inline void WriteError(UINT stringId, DWORD code) {
    WriteErrorLog(stringId, IDS_APP_TITLE, 1, code, GetModuleHandleW(nullptr));
}

// GetProcAddress into a typed pointer; false when the export is missing.
template <typename T>
bool BindProc(HMODULE module, const char* name, T& pointer) {
    pointer = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return pointer != nullptr;
}

// Loads a system library by its full path into `module`: 0, or the error (logged under `function`
// as "Fail to LoadLibrary of <fileName>: %08x.").
inline DWORD LoadSystemLibrary(const wchar_t* fileName, const wchar_t* function, unique_hmodule* module) {
    wchar_t path[MAX_PATH] = {};
    const DWORD pathResult = CombineSystemPath(fileName, path);
    if (pathResult != 0) return pathResult;
    module->reset(LoadLibraryW(path));
    if (!*module) {
        const DWORD error = GetLastError();
        WriteRefreshLog(function, __LINE__, L"Fail to LoadLibrary of %s: %08x.\n", fileName, error);
        return error;
    }
    return 0;
}

// Frees a library loaded above: 0, or the error of FreeLibrary.
inline DWORD FreeSystemLibrary(unique_hmodule* module) {
    if (!*module) return 0;
    return FreeLibrary(module->release()) ? 0 : GetLastError();
}

}  // namespace pl::power_detail
