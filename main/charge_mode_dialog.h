#pragma once
// Charge-mode dialog 209 (ChargeModeDlgProc): shows the battery's charge mode and writes a new one.
// CreateChargeModeDialog (app.h) opens it for the selected battery.
#include <windows.h>

namespace pl {

// The radio button of a stored charge-mode value (0: full, 65-80: about 80 %, 50-64: about 50 %);
// 0 for any other value, which needs a refresh first.
[[nodiscard]] int ChargeModeButton(DWORD value) noexcept;

}  // namespace pl
