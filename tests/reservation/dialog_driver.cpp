/*
 * Drives a running plMain's dialogs from the test process. Of builds a window selector for a
 * visible dialog of one plMain process that holds a given control, and Open presses a main-dialog
 * button and waits for that dialog. The picker helpers send messages whose parameter is a pointer,
 * so they allocate, fill or read, and free a buffer inside the picker's process around each
 * message. The remaining helpers set a Wine per-application override, compute local times and
 * format them.
 */
#include "tests/reservation/dialog_driver.h"

#include <commctrl.h>

#include <cwchar>

#include <gtest/gtest.h>

#include "tests/support/ui_driver.h"

namespace pl::test {
namespace {

namespace ui = pl::test::ui;

// Class #32770 is the standard dialog class, the pid limits matches to this plMain, and has= picks
// the dialog by one of its control ids: pid 1234 and child 1040 give
// "class=#32770,visible,pid=1234,has=1040".
std::wstring Of(MainProgram& main, int child) {
    return L"class=#32770,visible,pid=" + std::to_wstring(main.Pid()) + L",has=" + std::to_wstring(child);
}

// A failed press returns nullptr at once; otherwise the dialog gets up to 15000 ms to appear.
HWND Open(MainProgram& main, int button, int child) {
    return PressMainButton(main, button) ? ui::WaitFor(Of(main, child), 15000) : nullptr;
}

// A date-time picker takes its value by pointer, so the SYSTEMTIME is put into the picker's own
// process first (the control keeps no pointer to it).
bool SetPicker(HWND picker, const SYSTEMTIME& time) {
    DWORD pid = 0;
    GetWindowThreadProcessId(picker, &pid);
    // Only operation and write rights are asked for, which covers allocating, writing and freeing.
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    if (process == nullptr) return false;
    bool ok = false;
    if (void* remote = VirtualAllocEx(process, nullptr, sizeof time, MEM_COMMIT, PAGE_READWRITE)) {
        if (WriteProcessMemory(process, remote, &time, sizeof time, nullptr)) {
            // GDT_VALID sets a value rather than clearing the picker; a zero reply or an empty
            // result counts as failure.
            auto result = ui::Send(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(remote));
            ok = result.has_value() && *result != 0;
        }
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return ok;
}

}  // namespace

void WaitForNoPlMain() {
    ui::WaitGone(std::wstring(L"class=") + kFrameClass, 15000);
    const ULONGLONG deadline = GetTickCount64() + 15000;
    while (GetTickCount64() < deadline) {
        // OpenMutexW returns null once no object of this name exists, which ends the wait. The 15
        // s limit starts only after the window wait, and on timeout the function returns without
        // reporting.
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"pellorbattMUTEX2");
        if (mutex == nullptr) return;
        CloseHandle(mutex);
        Sleep(50);
    }
}

bool PressMainButton(MainProgram& main, int button) {
    HWND mainDialog = main.Screen(ScreenKind::Main);
    if (mainDialog == nullptr) {
        // Saying whether the process still runs tells a crashed plMain from one whose dialog never
        // appeared.
        ADD_FAILURE() << "no main dialog; plMain " << (main.Process().Running() ? "runs" : "has ended");
        return false;
    }
    // The dialog may still be making its controls, and enables its buttons once the battery is read.
    const ULONGLONG deadline = GetTickCount64() + 15000;
    while (!ui::Enabled(mainDialog, button) && GetTickCount64() < deadline) Sleep(25);
    if (!ui::Click(mainDialog, button)) {
        ADD_FAILURE() << "no button " << button << " on the main dialog " << ui::Utf8(ui::HandleText(mainDialog));
        return false;
    }
    return true;
}

HWND OpenReservation(MainProgram& main) { return Open(main, id::kReserve, dlg::kSet); }
HWND OpenChargeMode(MainProgram& main) { return Open(main, id::kChargeModeButton, dlg::kFull); }
HWND ReservationNow(MainProgram& main) { return ui::Find(Of(main, dlg::kSet)); }
HWND ChargeModeNow(MainProgram& main) { return ui::Find(Of(main, dlg::kFull)); }

bool SetPickers(HWND dialog, const SYSTEMTIME& time) {
    // Both pickers get the same SYSTEMTIME; && skips the time picker when the date picker fails.
    return SetPicker(GetDlgItem(dialog, dlg::kDate), time) && SetPicker(GetDlgItem(dialog, dlg::kTime), time);
}

DWORD PickerRange(HWND dialog, SYSTEMTIME range[2]) {
    HWND picker = GetDlgItem(dialog, dlg::kDate);
    DWORD pid = 0;
    GetWindowThreadProcessId(picker, &pid);
    // Read rights replace write rights here, because DTM_GETRANGE fills the remote buffer and it
    // is read back.
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ, FALSE, pid);
    if (process == nullptr) return 0;
    DWORD flags = 0;
    const SIZE_T size = 2 * sizeof(SYSTEMTIME);
    if (void* remote = VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE)) {
        auto result = ui::Send(picker, DTM_GETRANGE, 0, reinterpret_cast<LPARAM>(remote));
        if (result.has_value() && ReadProcessMemory(process, remote, range, size, nullptr))
            flags = static_cast<DWORD>(*result);
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return flags;
}

bool TypeText(HWND dialog, int id, const std::wstring& text) {
    HWND edit = GetDlgItem(dialog, id);
    // The edit receives a pointer into this process, because the system marshals WM_SETTEXT text
    // across processes, unlike the picker messages.
    return edit != nullptr && ui::Send(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())).has_value();
}

void ReportXpToPlMain(bool xp) {
    constexpr wchar_t kKey[] = L"Software\\Wine\\AppDefaults\\plMain.exe";
    if (!xp) {
        // Deleting the whole key removes the override.
        RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
        return;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    const wchar_t version[] = L"winxp";
    // sizeof version counts the terminating null, as REG_SZ data should.
    RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), sizeof version);
    RegCloseKey(key);
}

SYSTEMTIME MinutesFromNow(int minutes) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    FILETIME f;
    SystemTimeToFileTime(&now, &f);
    ULARGE_INTEGER u{{f.dwLowDateTime, f.dwHighDateTime}};
    // FILETIME counts 100 ns ticks, so one minute is 600,000,000 ticks, and the carry into day,
    // month and year is handled by the conversion: 23:59 plus 2 minutes gives 00:01 of the next
    // day.
    u.QuadPart += static_cast<ULONGLONG>(static_cast<LONGLONG>(minutes) * 60 * 10000000LL);
    f = {u.LowPart, u.HighPart};
    SYSTEMTIME t;
    FileTimeToSystemTime(&f, &t);
    // Seconds are cleared after the addition, so 10:00:40 plus 2 minutes gives 10:02:00.
    t.wSecond = t.wMilliseconds = 0;
    return t;
}

std::wstring DateTimeText(const SYSTEMTIME& t) {
    wchar_t text[32];
    // For example "2030/01/02 03:04": 16 characters, well within the buffer.
    swprintf(text, 32, L"%04d/%02d/%02d %02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    return text;
}

}  // namespace pl::test
