#pragma once
// Shared by the power-plan, legacy-scheme and brightness code of the engine.
#include <windows.h>

#include "common/log.h"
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

}  // namespace pl::power_detail
