#pragma once
// The engine's error-log texts for the power-plan library and its own power code.
#include <windows.h>

#include "power/power_texts.h"
#include "resources/refresh/resource.h"

namespace pl {

inline constexpr PowerErrorTexts kEnginePowerTexts{
    .title = IDS_APP_TITLE,
    .powerPlan = IDS_ERR_POWER_PLAN,
    .modulePath = IDS_ERR_MODULE_PATH,
    .userPlanWrite = IDS_ERR_USER_PLAN_WRITE,
    .userPlanRead = IDS_ERR_USER_PLAN_READ,
    .userPlanDelete = IDS_ERR_USER_PLAN_DELETE,
    .scheme = IDS_ERR_REFRESH,
    .schemeRecord = IDS_ERR_REFRESH_STATUS,
};

// Error-log entry with a text of the engine's string table.
inline void WriteEngineError(UINT text, DWORD code) { WritePowerError(kEnginePowerTexts, text, code); }

}  // namespace pl
