// WM_USER_RESETCHARGEMODE from the installer: every battery back to full charge.
#include <windows.h>

#include <vector>

#include "battery/battery.h"
#include "common/log.h"
#include "monitor/monitor.h"
#include "resources/monitor/resource.h"

namespace pl {

void ResetChargeMode(MonitorState& state) {
    std::vector<CBattery> batteries;
    if (FAILED(CBattery::EnumBattery(batteries))) return;
    for (const CBattery& battery : batteries) {
        DWORD mode = 0;
        if (FAILED(battery.AslMethodRBCL(&mode))) continue;  // no charge modes on this battery
        if (FAILED(battery.SetChargeMode(kChargeModeFull))) {
            WriteErrorLog(IDS_ERR_START_DATE_INIT, IDS_APP_TITLE, 1, static_cast<DWORD>(E_FAIL), state.instance);
        }
    }
}

}  // namespace pl
