#pragma once
// What the plMain tests drive: the real plMain.exe (and the engine it launches) against plSim,
// found and operated from outside through the UI driver.
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/program.h"

namespace pl::test {

// --- plMain's fixed names -------------------------------------------------------------------------
inline constexpr wchar_t kTitle[] = L"dude・davizi＆vazov";
inline constexpr wchar_t kFrameClass[] = L"plMain";
inline constexpr wchar_t kProgressClass[] = L"RefreshWnd";
inline constexpr wchar_t kResultClass[] = L"CompleteWnd";

inline constexpr UINT kShowRefresh = 0x8402;
inline constexpr UINT kUpdateInfo = 0x8403;
inline constexpr UINT kUpdateReserve = 0x8404;
inline constexpr UINT kShowResult = 0x8405;
inline constexpr UINT kUpdateChargeMode = 0x8407;
inline constexpr UINT kTrayCallback = 0x402;
inline constexpr int kIdmAbort = 0x8006;
inline constexpr int kIdmRestore = 0x8007;
inline constexpr int kIdmReadMe = 0x800B;

// Control ids of the screens.
namespace id {
inline constexpr int kHelp = 1000, kReadMe = 1001, kStartDate = 1002, kReserve = 1003, kStart = 1004;
inline constexpr int kLastDate = 1005, kStateWord = 1011, kMessage = 1012, kChemistry = 1013, kReserved = 1027;
inline constexpr int kStateImage = 1029, kPurchase = 1048, kChargeModeButton = 1083, kHeader = 1094;
inline constexpr int kChargeModeText = 1092, kChargeModeLabel = 1093, kChargeModeGroup = 1082, kChargeModeFrame = 1081;
inline constexpr int kWarningIcon = 1104, kWarranty = 1039;
inline constexpr int kSleepCheck = 1013, kEstimate = 1021;                                      // start confirmation
inline constexpr int kStore = 3, kPercent = 1052, kStep1 = 1053, kStep2 = 1054, kStep3 = 1055;  // progress
inline constexpr int kHeading = 1030, kReason = 1057, kAdvice = 1022;                           // result dialogs
inline constexpr int kDontShow = 1019, kFlowPicture = 1103;                                     // read-me
}  // namespace id

// The screens, told apart by a control only they hold.
enum class ScreenKind { Main, ReadMe, Start, Progress, AbortConfirm, Complete, Uncomplete };

// --- One plMain process ---------------------------------------------------------------------------
class MainProgram {
public:
    // Starts plMain.exe (of the test's folder, or the given path) with the arguments.
    explicit MainProgram(const std::wstring& arguments = L"", const std::wstring& exe = L"plMain.exe");
    ~MainProgram();  // ends a plMain the test left running
    MainProgram(const MainProgram&) = delete;
    MainProgram& operator=(const MainProgram&) = delete;

    [[nodiscard]] Program& Process() { return process_; }
    [[nodiscard]] DWORD Pid() const { return process_.Pid(); }

    // The frame window, once it exists (shown or not); nullptr after the time-out.
    HWND Frame(DWORD timeoutMs = 20000);
    // The dialog of this kind, once it exists (top-level or inside one of plMain's windows).
    HWND Screen(ScreenKind kind, DWORD timeoutMs = 20000);
    // The same, now (no wait).
    HWND ScreenNow(ScreenKind kind);
    // A message box or task dialog of this process whose texts contain `text`.
    HWND MessageBox(const std::wstring& text, DWORD timeoutMs = 20000);
    // The progress window (class RefreshWnd) and the result window (CompleteWnd), now.
    HWND ProgressWindow();
    HWND ResultWindow();
    // True when the screen of this kind is shown on the screen (its window and every parent visible).
    bool Shown(ScreenKind kind);

    // Ends plMain the way the user does ("終了" on the main dialog, else closing the frame).
    bool Exit(DWORD timeoutMs = 20000);

private:
    Program process_;
};

// Every text of a window's controls joined by newlines (message boxes, task dialogs).
std::wstring AllTexts(HWND window);

// HKCU ...\PellorBatt "ReadMeCheck" = 1, so the read-me does not come up at start.
void SkipReadMe();

}  // namespace pl::test
