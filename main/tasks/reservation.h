#pragma once
// A reserved refresh: the main task that starts the engine with "/resv" at the chosen time, the
// wake-up task that starts it with "/delay" SleepDelay minutes earlier, and RefreshResevation.
#include <windows.h>

#include <string>

namespace pl::tasks {

// Texts of the two tasks, from the main program's string table.
struct ReservationTexts {
    const wchar_t* mainLabel;  // "Battery Refresh"
    const wchar_t* wakeLabel;  // "Battery Refresh Wake-up"
    const wchar_t* author;     // the application title
    const wchar_t* description;
    const wchar_t* folder;     // "Pellor\pellorBatt" (no folders on Windows XP)
    HINSTANCE strings;         // module whose string table has the error-log texts
    UINT exePathFailedId;      // "EXEのパス取得に失敗しました。"
    UINT reservationFailedId;  // "リフレッシュ予約の設定に失敗しました。"
};

inline constexpr wchar_t kRefreshProgram[] = L"plRefresh.exe";
inline constexpr wchar_t kArgumentsSleep[] = L"/sleep /resv";
inline constexpr wchar_t kArgumentsNoSleep[] = L" /resv";
inline constexpr wchar_t kArgumentsWakeUp[] = L"/delay";

// "<label> <user> <domain>": the plain logon name and the domain part of "domain\user" (empty when
// that name cannot be had), so that each user of the machine has tasks of their own.
std::wstring TaskName(const wchar_t* label);
// The account of the tasks: "domain\user", or the plain name when that fails.
std::wstring AccountUser();
// This program's directory + "plRefresh.exe"; empty when the directory cannot be had.
std::wstring RefreshProgramPath();
// The chosen local time less `minutes`, counted in universal time (whole seconds), back in local time.
SYSTEMTIME WakeUpStart(const SYSTEMTIME& chosen, DWORD minutes);

// Registers both tasks (the main task first; a failure stops) and then writes RefreshResevation.
HRESULT SetReservation(const ReservationTexts& texts, const SYSTEMTIME& chosen, bool sleep, const wchar_t* password);
// Disables both tasks (both are always tried) and deletes RefreshResevation; a failure if any failed.
HRESULT CancelReservation(const ReservationTexts& texts);
// True when the main task has an enabled start that lies after the current local time; *sleep tells
// whether its arguments include "/sleep".
bool QueryReservation(const ReservationTexts& texts, SYSTEMTIME* start, bool* sleep);

// True exactly when the current session's user logs on interactively with `password`. A missing
// session user or domain counts as wrong. The password is neither logged nor kept.
bool CheckLogonPassword(const wchar_t* password);

}  // namespace pl::tasks
