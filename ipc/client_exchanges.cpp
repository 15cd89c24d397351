#include "ipc/client_exchanges.h"

#include <cwchar>

#include "common/log.h"
#include "ipc/pipe.h"
#include "ipc/user_name.h"

namespace pl {
namespace {

struct OpenPolicy {
    int attempts;
    DWORD sleepMs;
};
inline constexpr OpenPolicy kRequestOpen{5, 50};
inline constexpr OpenPolicy kAbortOpen{100, 200};
inline constexpr OpenPolicy kEndOpen{1, 0};

// Overlapped, so that every later wait of the exchange ends at its limit: a peer that accepts
// and then never reads or answers costs about a second and counts as absent.
bool OpenWithRetries(CPipe& pipe, const wchar_t* pipeName, OpenPolicy policy) {
    pipe.SetWaitLimits(kExchangeWriteWaitMs, kExchangeFlushWaitMs);
    // A pipe whose instances are all busy (a flood of other clients) is waited for within one
    // budget for the whole exchange; a missing server is retried as the policy says.
    const ULONGLONG busyUntil = ::GetTickCount64() + kExchangeOpenBusyMs;
    for (int attempt = 0; attempt < policy.attempts; ++attempt) {
        const ULONGLONG now = ::GetTickCount64();
        const DWORD busyBudget = now < busyUntil ? static_cast<DWORD>(busyUntil - now) : 0;
        if (pipe.OpenClientWithin(pipeName, FILE_FLAG_OVERLAPPED, busyBudget)) return true;
        if (policy.sleepMs != 0) ::Sleep(policy.sleepMs);
    }
    return false;
}

// plMain's requests are logged before they go out.
void LogMainRequest(UINT message, uint64_t wparam, uint64_t lparam) {
    PL_LOG(L"CPipeClient::SendMessageW", L"message:%08x, wparam:%08x, lparam:%08x", message, static_cast<UINT>(wparam),
           static_cast<UINT>(lparam));
}

bool SendRecord(CPipe& pipe, UINT message, uint64_t wparam) {
    const PipeRecordBytes request = EncodePipeRecord(message, wparam, 0);
    return pipe.Send(request.data(), kPipeRecordSize) == static_cast<int>(kPipeRecordSize);
}

// Open, send, close; no answer expected.
bool Notify(const wchar_t* pipeName, OpenPolicy policy, UINT message, uint64_t wparam, bool logAsMain) {
    CPipe pipe;
    if (!OpenWithRetries(pipe, pipeName, policy)) return false;
    if (logAsMain) LogMainRequest(message, wparam, 0);
    SendRecord(pipe, message, wparam);
    pipe.Close();
    return true;
}

// Open, send, read a complete 24-byte answer. False when the pipe could not be opened.
bool Ask(const wchar_t* pipeName, UINT message, bool logAsMain, bool* answered, PipeRecord* answer) {
    *answered = false;
    CPipe pipe;
    if (!OpenWithRetries(pipe, pipeName, kRequestOpen)) return false;
    if (logAsMain) LogMainRequest(message, 0, 0);
    if (SendRecord(pipe, message, 0)) {
        PipeRecordBytes bytes{};
        if (pipe.ReceiveWithin(bytes.data(), kPipeRecordSize, kExchangeReplyWaitMs) ==
            static_cast<int>(kPipeRecordSize)) {
            *answer = DecodePipeRecord(bytes);
            *answered = true;
        }
    }
    pipe.Close();
    return true;
}

}  // namespace

bool PollRefreshState(HWND window, const wchar_t* pipeName) {
    bool answered = false;
    PipeRecord answer;
    if (!Ask(pipeName, WM_USER_REFSTATE, true, &answered, &answer)) return false;
    if (answered) {
        ::SendMessageW(window, WM_USER_REFSTATE, static_cast<WPARAM>(answer.wparam), 0);
        ::SendMessageW(window, WM_USER_REFPROGRESS, static_cast<WPARAM>(answer.lparam), 0);
    }
    return true;
}

bool SendAbortRequest(const wchar_t* pipeName) { return Notify(pipeName, kAbortOpen, WM_CLOSE, 0, true); }

bool SendEndRequest(const wchar_t* pipeName) { return Notify(pipeName, kEndOpen, WM_CLOSE, 0, false); }

bool SendErrorAcknowledgement(uint64_t errorCode, const wchar_t* pipeName) {
    return Notify(pipeName, kRequestOpen, WM_USER_REFERROR, errorCode, true);
}

bool SendPowerPlanConfirmation(const wchar_t* pipeName) {
    return Notify(pipeName, kRequestOpen, WM_USER_POWERPLANCHANGED, 0, true);
}

bool QuerySleepFlags(uint64_t* sleepFlags, const wchar_t* pipeName) {
    bool answered = false;
    PipeRecord answer;
    if (!Ask(pipeName, WM_USER_REFSLEEP, false, &answered, &answer) || !answered) return false;
    if (sleepFlags) *sleepFlags = answer.wparam;
    return true;
}

int QueryPipeUser(const wchar_t* pipeName) {
    CPipe pipe;
    if (!OpenWithRetries(pipe, pipeName, kRequestOpen)) {
        pipe.Close();
        return kPipeUserUnreachable;
    }
    // A peer that does not take the request will not answer it either.
    if (!SendRecord(pipe, WM_USER_GETUSERNAME, 0)) {
        pipe.Close();
        return kPipeUserUnreachable;
    }
    // One byte more than the answer, so that an over-long answer is seen as such.
    uint8_t reply[kUserNameReplySize + 1] = {};
    const int received = pipe.ReceiveWithin(reply, sizeof(reply), kExchangeReplyWaitMs);
    pipe.Close();
    wchar_t peer[kUserNameUnits];
    if (received < 0 || !DecodeUserNameReply(reply, static_cast<size_t>(received), peer)) {
        return kPipeUserUnreachable;
    }
    wchar_t own[kUserNameUnits];
    GetOwnUserNameForPeerCheck(own);
    return std::wcsncmp(peer, own, kUserNameUnits - 1) == 0 ? kPipeUserSame : kPipeUserOther;
}

bool SendRunMainDlg(DWORD launchFlags, const wchar_t* pipeName) {
    CPipe pipe;
    if (!OpenWithRetries(pipe, pipeName, kRequestOpen)) return false;
    PL_LOG(L"RunMainDlg", L"メインダイアログ起動します\n");
    SendRecord(pipe, WM_USER_RUNMAINDLG, launchFlags);
    pipe.Close();
    return true;
}

void RunMainDlg(DWORD launchFlags, const wchar_t* pipeName) {
    if (QueryPipeUser(pipeName) != kPipeUserSame) return;
    SendRunMainDlg(launchFlags, pipeName);
}

}  // namespace pl
