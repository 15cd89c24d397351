#pragma once
// Context help from PellorBatt.chm in the program directory, through the HTML help control bound
// at run time. A missing file or library makes every help request do nothing.
#include <windows.h>

namespace pl {

// Context numbers of the help file.
inline constexpr DWORD kHelpMain = 10129;
inline constexpr DWORD kHelpProgress = 10131;
inline constexpr DWORD kHelpReservation = 10132;
inline constexpr DWORD kHelpResult = 10134;
inline constexpr DWORD kHelpPurchase = 10135;
inline constexpr DWORD kHelpChargeMode = 10136;

void ShowHelp(HWND owner, DWORD context);
// Around the message loop.
void InitializeHelp();
void UninitializeHelp();

}  // namespace pl
