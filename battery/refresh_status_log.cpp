// LogRefreshStatus: the power status and the firmware's refresh bits at an engine call site.
#include <atomic>

#include "battery/battery.h"
#include "common/log.h"
#include "platform/platform.h"

namespace pl {

namespace {
// Process-wide switch read on every call; zero turns LogRefreshStatus into a no-op that returns
// TRUE.
std::atomic<DWORD> g_detailedStatusLog{0};
}  // namespace

void SetDetailedStatusLog(DWORD flag) noexcept { g_detailedStatusLog.store(flag); }
DWORD GetDetailedStatusLog() noexcept { return g_detailedStatusLog.load(); }

BOOL LogRefreshStatus(const CBattery* pBattery, const wchar_t* lpszFuncName, int nLine) {
    if (GetDetailedStatusLog() == 0) return TRUE;
    // The fallback name lets the null-argument errors below still be logged under a caller name.
    const wchar_t* fn = lpszFuncName != nullptr ? lpszFuncName : L"LogRefreshStatus";
    if (pBattery == nullptr) {
        WriteRefreshLog(fn, nLine, L"pBattery is NULL.\n");
        return FALSE;
    }
    if (lpszFuncName == nullptr) {
        WriteRefreshLog(fn, nLine, L"lpszFuncName is NULL.\n");
        return FALSE;
    }

    // A power-status failure is logged and makes the result FALSE, yet the PSTS bits are still
    // written. Only a PSTS read failure returns at once.
    BOOL ok = TRUE;
    SYSTEM_POWER_STATUS status{};
    if (!platform::GetSystemPowerStatus(&status)) {
        WriteRefreshLog(fn, nLine, L"Fail to GetSystemPowerStatus(): %08x\n", ::GetLastError());
        ok = FALSE;
    } else {
        WriteRefreshLog(fn, nLine,
                        L"ACLineStatus = %02x, BatteryFlag = %02x, BatteryLifePercent = %02x, Reserved1 = %02x, "
                        L"BatteryLifeTime = %02x, BatteryFullLifeTime = %02x\n",
                        status.ACLineStatus, status.BatteryFlag, status.BatteryLifePercent, status.Reserved1,
                        status.BatteryLifeTime, status.BatteryFullLifeTime);
    }

    DWORD state = 0;
    if (FAILED(pBattery->AslMethodPSTS(&state))) {
        WriteRefreshLog(fn, nLine, L"リフレッシュステータス取得失敗\n");
        return FALSE;
    }
    // Each bit is printed as 0 or 1, whatever its position in the word.
    WriteRefreshLog(fn, nLine, L"リフレッシュステータス ADPC=%d / CHGC=%d\n", (state & kPstsADPC) ? 1 : 0,
                    (state & kPstsCHGC) ? 1 : 0);
    return ok;
}

}  // namespace pl
