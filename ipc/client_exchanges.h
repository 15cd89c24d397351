#pragma once
// The one-shot requests: a client endpoint on the caller's stack opens the pipe (a fixed number of
// attempts with a fixed sleep after each failure), sends one record, reads the answer if there is
// one, and is closed. Each takes the pipe name so that tests can run them against their own pipes.
#include <windows.h>

#include "ipc/messages.h"

namespace pl {

// Results of QueryPipeUser.
inline constexpr int kPipeUserUnreachable = 0;  // no peer, or no complete user-name answer
inline constexpr int kPipeUserOther = 1;        // the peer runs for another user
inline constexpr int kPipeUserSame = 2;         // the peer runs for this user

// plMain's progress window, pipe 2: asks for the phase and progress (5 × 50 ms). On a complete
// answer the window is sent WM_USER_REFSTATE with the phase and WM_USER_REFPROGRESS with the
// progress. True when the pipe could be opened.
bool PollRefreshState(HWND window, const wchar_t* pipeName = kPipeToRefName);
// plMain's abort, pipe 2: WM_CLOSE (100 × 200 ms). False when the pipe could not be opened; the
// caller then closes the engine window directly.
bool SendAbortRequest(const wchar_t* pipeName = kPipeToRefName);
// plRefresh /end, pipe 2: WM_CLOSE with a single attempt.
bool SendEndRequest(const wchar_t* pipeName = kPipeToRefName);
// plMain's progress window, pipe 2: WM_USER_REFERROR with the code it was pushed (5 × 50 ms).
bool SendErrorAcknowledgement(uint64_t errorCode, const wchar_t* pipeName = kPipeToRefName);
// plMain's progress window, pipe 2: WM_USER_POWERPLANCHANGED, restore the refresh plan (5 × 50 ms).
bool SendPowerPlanConfirmation(const wchar_t* pipeName = kPipeToRefName);
// plSched, pipe 2: WM_USER_REFSLEEP (5 × 50 ms). True with the answer's wparam when a complete
// answer came.
bool QuerySleepFlags(uint64_t* sleepFlags, const wchar_t* pipeName = kPipeToRefName);

// Which user the peer serving `pipeName` runs for (5 × 50 ms): kPipeUserUnreachable / Other / Same.
int QueryPipeUser(const wchar_t* pipeName);

// plRefresh, pipe 3: WM_USER_RUNMAINDLG with the launch flags (5 × 50 ms), no answer.
bool SendRunMainDlg(DWORD launchFlags, const wchar_t* pipeName = kPipeToSchName);
// plRefresh: asks plSched to start plMain, but only when plSched runs for this very user.
void RunMainDlg(DWORD launchFlags, const wchar_t* pipeName = kPipeToSchName);

}  // namespace pl
