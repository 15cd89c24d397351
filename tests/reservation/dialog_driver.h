#pragma once
// The reservation and charge-mode dialogs of a running plMain, opened and filled in from outside
// as a user does: the main dialog's buttons, the pickers, the password field.
#include <windows.h>

#include <string>

#include "tests/main/main_session.h"

namespace pl::test {

namespace dlg {
inline constexpr int kDate = 1032, kTime = 1033, kPassword = 1037, kSet = 1040, kNotSet = 1041, kFrame = 1043;
inline constexpr int kPasswordLabel = 1046, kSameUser = 1059, kPower = 1060, kCaution = 1096, kPasswordNote = 1097;
inline constexpr int kXpNote = 1098, kNote = 1099, kSleep = 1013;
inline constexpr int kSelect = 1082, kFull = 1084, k80 = 1085, k50 = 1086, kFullLabel = 1087, k80Label = 1088;
inline constexpr int k50Label = 1089, kRefreshText = 1091, kNote50 = 1101, kRefreshOk = 3;
}  // namespace dlg

// Waits until no plMain runs and none of its windows is left, so that the next test's plMain is the
// first instance and no window of an ended one is mistaken for its own (Wine reuses process ids).
void WaitForNoPlMain();

// Presses a button of the main dialog once the dialog has it enabled.
bool PressMainButton(MainProgram& main, int button);
// Presses the main dialog's button and waits for the dialog it opens (nullptr when none came).
HWND OpenReservation(MainProgram& main);
HWND OpenChargeMode(MainProgram& main);
// The reservation dialog or the charge-mode dialog of this plMain, now.
HWND ReservationNow(MainProgram& main);
HWND ChargeModeNow(MainProgram& main);

// Picks this date and time in both pickers of the reservation dialog, as the user would.
bool SetPickers(HWND dialog, const SYSTEMTIME& time);
// The date picker's range (DTM_GETRANGE): its flags, with the minimum and maximum in range[0..1].
DWORD PickerRange(HWND dialog, SYSTEMTIME range[2]);
// Types into an edit control.
bool TypeText(HWND dialog, int id, const std::wstring& text);

// Makes Wine report Windows XP (version 5.1) to plMain.exe started from now on, or not.
void ReportXpToPlMain(bool xp);

// A local time `minutes` from now, seconds and milliseconds 0.
SYSTEMTIME MinutesFromNow(int minutes);
// "%04d/%02d/%02d %02d:%02d", the form of RefreshResevation and of the main dialog.
std::wstring DateTimeText(const SYSTEMTIME& t);

}  // namespace pl::test
