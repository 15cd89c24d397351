#pragma once
// Putting back a battery whose refresh was cut short by a crashed engine. A running refresh keeps
// its battery and the user's charge mode in the settings store (the crash record); the finishing
// work deletes them. The engine repairs at start, the monitor when it finds no engine running.
#include <windows.h>

#include "battery/battery.h"

namespace pl {

// Writes the crash record for a refresh of `battery` that read `chargeMode` at start (nullptr
// when the read failed: no mode is kept). Replaces any earlier record. S_OK or E_FAIL.
HRESULT KeepRefreshRecord(const CBattery& battery, const DWORD* chargeMode);

// Call only while no engine refreshes (it holds Global\pellorbattMUTEX3).
// When `battery` is in refresh mode (the PSTS bits ADPC and CHGC not both set) or the crash record
// names it: refresh mode is left (ADPC 1, CHGC 1), the recorded charge mode is written back unless
// it carries the refresh-required bit (the engine never changes such a mode before the second
// charge, which writes its normal form itself), and the record is deleted. A record that names
// another battery is left for it.
// S_FALSE: nothing to put back. S_OK: put back. E_FAIL: a firmware write failed (the record stays
// for the next attempt).
HRESULT RepairInterruptedRefresh(const CBattery& battery);

}  // namespace pl
