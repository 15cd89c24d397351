#pragma once
// The error-log texts of the power-plan and legacy-scheme code. The library has no string table of
// its own: each program passes the ids of its own table.
#include <windows.h>

#include "common/log.h"

namespace pl {

struct PowerErrorTexts {
    UINT title = 0;           // the program's name (the entry's caption)
    UINT powerPlan = 0;       // a power-plan call failed
    UINT modulePath = 0;      // the program directory could not be found
    UINT userPlanWrite = 0;   // UserPowerPlan could not be written
    UINT userPlanRead = 0;    // UserPowerPlan could not be read
    UINT userPlanDelete = 0;  // UserPowerPlan could not be deleted
    UINT scheme = 0;          // legacy path: a scheme call failed
    UINT schemeRecord = 0;    // legacy path: a scheme value under ...\Refresh could not be written
};

// Error-log entry `text` of the calling program's string table (none when the program has no such
// text).
inline void WritePowerError(const PowerErrorTexts& texts, UINT text, DWORD code) {
    if (text != 0) WriteErrorLog(text, texts.title, 1, code, GetModuleHandleW(nullptr));
}

}  // namespace pl
