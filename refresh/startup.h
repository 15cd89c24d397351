#pragma once
// Process entry of plRefresh: permission gate, command line, single-instance mutexes, the
// battery choice and the hidden window, and the two auxiliary modes /end and /delay.
#include <windows.h>

#include "battery/battery.h"

namespace pl {

// Global so that engines in different sessions (a scheduled task) exclude each other.
inline constexpr wchar_t kRefreshMutexName[] = L"Global\\pellorbattMUTEX3";
inline constexpr wchar_t kDelayMutexName[] = L"Global\\pellorbattMUTEX4";
inline constexpr wchar_t kDelayWindowClass[] = L"RefreshDelayWnd";

// The whole program; returns the process exit code.
int RunRefreshProgram(HINSTANCE instance);

// Chooses the battery into `selected` and checks that the refresh may start; records status
// 3 or 5 and asks the monitor for the /comp main window when it may not.
[[nodiscard]] bool GetRefBattery(CBattery* selected);

// The interactive session's domain\user, answered on pipe 2 (administrators only).
void SetSessionUserName();

// The /delay window: keeps the system awake for SleepDelay minutes, then ends the message loop.
[[nodiscard]] bool CreateRefreshDelayWnd(HINSTANCE instance, const wchar_t* title);

}  // namespace pl
