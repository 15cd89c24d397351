/*
 * Shared setup for the reservation tests. ReservationMachine starts a SimMachine whose user has
 * kUserPassword and clears the settings. Texts supplies the ReservationTexts that every Set, Query
 * and Cancel call takes. Day builds a chosen time and Boundary formats it the way plSim's status
 * shows a task's start. Task finds a task's status path by matching tasks::TaskName(label).
 */
#pragma once
// What the reservation tests share: a simulated machine whose user has a password, clean
// settings, the task texts, and look-ups of the tasks in plSim's status.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "main/tasks/reservation.h"
#include "tests/helpers/scratch.h"
#include "tests/support/sim_machine.h"

namespace pl::test {

inline constexpr wchar_t kUserPassword[] = L"s3cret";
inline constexpr wchar_t kFolder[] = L"Pellor\\pellorBatt";

inline const tasks::ReservationTexts& Texts() {
    // A function-local static is built once, so all tests pass the same names and folder.
    static const tasks::ReservationTexts texts{L"Battery Refresh",
                                               L"Battery Refresh Wake-up",
                                               L"PellorBatt",
                                               L"バッテリリフレッシュを指定時間に実行します",
                                               kFolder,
                                               nullptr,
                                               123,
                                               180};
    return texts;
}

inline std::string Narrow(const std::wstring& s) {
    // The length from the first call counts the terminating null, hence n - 1 bytes; empty input
    // gives n == 1 and skips the second call.
    int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

// A local time `days` from today at hour:minute:second.
inline SYSTEMTIME Day(int days, WORD hour, WORD minute, WORD second = 0) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    FILETIME f;
    SystemTimeToFileTime(&now, &f);
    ULARGE_INTEGER u{{f.dwLowDateTime, f.dwHighDateTime}};
    // One day is 864,000,000,000 ticks. Only the date comes from the shift, since the time fields
    // are overwritten, and days = -1 gives yesterday.
    u.QuadPart += static_cast<ULONGLONG>(static_cast<LONGLONG>(days) * 24 * 3600 * 10000000LL);
    f = {u.LowPart, u.HighPart};
    SYSTEMTIME t;
    FileTimeToSystemTime(&f, &t);
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    t.wMilliseconds = 0;
    return t;
}

inline std::wstring Boundary(const SYSTEMTIME& t) {
    wchar_t text[32];
    // Seconds are included, for example "2027-01-02T03:04:05".
    swprintf(text, 32, L"%04d-%02d-%02dT%02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return text;
}

class ReservationMachine {
public:
    // The member machine is built before this body runs, so ClearSettings comes after the
    // simulator starts.
    ReservationMachine() : machine(std::wstring(L"password ") + kUserPassword + L"\n") { ClearSettings(); }

    // "tasks.N" of this user's task with that label, or "" when there is none.
    std::wstring Task(const wchar_t* label) {
        std::wstring status = machine.Status();
        // A status without a tasks array counts as zero tasks, so the result is "".
        size_t count = JsonCount(status, L"tasks").value_or(0);
        for (size_t i = 0; i < count; ++i) {
            std::wstring path = L"tasks." + std::to_wstring(i);
            if (JsonText(status, path + L".name") == tasks::TaskName(label)) return path;
        }
        return L"";
    }
    size_t TaskCount() { return JsonCount(machine.Status(), L"tasks").value_or(0); }

    SimMachine machine;
};

}  // namespace pl::test
