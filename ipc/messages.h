#pragma once
// What crosses the pipes between plRefresh, plMain and plSched: the pipe names, the message codes
// and the two fixed records. Encoding and decoding of each record lives here and nowhere else.
#include <windows.h>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace pl {

// Pipe names, named after the endpoint that serves each pipe.
inline constexpr wchar_t kPipeToDlgName[] = L"\\\\.\\pipe\\pellorbatt_pipe1";  // plRefresh pushes to plMain
inline constexpr wchar_t kPipeToRefName[] = L"\\\\.\\pipe\\pellorbatt_pipe2";  // requests into plRefresh
inline constexpr wchar_t kPipeToSchName[] = L"\\\\.\\pipe\\pellorbatt_pipe3";  // requests into plSched

// Message codes. Each is also the window message the receiving endpoint hands to its window.
inline constexpr UINT WM_USER_REFSTATE = 0x8301;          // phase push / state query
inline constexpr UINT WM_USER_REFSLEEP = 0x8302;          // sleep-after-completion query
inline constexpr UINT WM_USER_REFPROGRESS = 0x8303;       // progress push
inline constexpr UINT WM_USER_REFERROR = 0x8304;          // error push / acknowledgement
inline constexpr UINT WM_USER_POWERPLANCHANGED = 0x8305;  // plan changed push / confirmation
inline constexpr UINT WM_USER_GETUSERNAME = 0x8306;       // answered with a UserNameReply
inline constexpr UINT WM_USER_RUNMAINDLG = 0x8501;        // plRefresh asks plSched to start plMain
// WM_CLOSE (0x0010) on pipe 2 asks the engine to close.

// Window messages sent to plSched's window, found by its class name.
inline constexpr wchar_t kMonitorWindowClass[] = L"plSched";
inline constexpr UINT WM_USER_RESETCHARGEMODE = 0x8603;  // instpl asks plSched to reset the charge modes

// Bit 0 of the WM_USER_REFSLEEP answer's wparam: plRefresh was started with /sleep.
inline constexpr uint64_t kSleepAfterCompletion = 0x1;

// Launch flags (wparam of WM_USER_RUNMAINDLG): the plMain options plSched starts it with.
inline constexpr DWORD kLaunchSleep = 0x1;  // "/sleep"
inline constexpr DWORD kLaunchIcon = 0x2;   // "/icon"
inline constexpr DWORD kLaunchComp = 0x4;   // "/comp"

static_assert(std::endian::native == std::endian::little, "the records are little-endian");

// The 24-byte record every request, answer and push is made of (except the user-name answer).
struct PipeRecord {
    uint32_t message = 0;
    uint32_t padding = 0;  // always sent as 0
    uint64_t wparam = 0;
    uint64_t lparam = 0;
};
static_assert(sizeof(PipeRecord) == 24);
static_assert(offsetof(PipeRecord, message) == 0);
static_assert(offsetof(PipeRecord, padding) == 4);
static_assert(offsetof(PipeRecord, wparam) == 8);
static_assert(offsetof(PipeRecord, lparam) == 16);

inline constexpr DWORD kPipeRecordSize = sizeof(PipeRecord);
using PipeRecordBytes = std::array<uint8_t, kPipeRecordSize>;

[[nodiscard]] PipeRecordBytes EncodePipeRecord(uint32_t message, uint64_t wparam, uint64_t lparam);
[[nodiscard]] PipeRecordBytes EncodePipeRecord(const PipeRecord& record);
// The padding of a received record is ignored.
[[nodiscard]] PipeRecord DecodePipeRecord(const PipeRecordBytes& bytes);

// A phase travels in the low 32 bits of a 64-bit field; −1 means "between two phases" whether the
// sender wrote 0x00000000FFFFFFFF or sign-extended it.
[[nodiscard]] constexpr int DecodePhase(uint64_t field) {
    return static_cast<int>(static_cast<uint32_t>(field & 0xFFFFFFFFu));
}

// The answer to WM_USER_GETUSERNAME: 257 UTF-16 units, zero-terminated and zero-filled.
inline constexpr size_t kUserNameUnits = 257;
struct UserNameReply {
    wchar_t name[kUserNameUnits];
};
static_assert(sizeof(wchar_t) == 2);
static_assert(sizeof(UserNameReply) == 514);

inline constexpr DWORD kUserNameReplySize = sizeof(UserNameReply);
using UserNameReplyBytes = std::array<uint8_t, kUserNameReplySize>;

// Longer names are cut to 256 units so the terminator always fits.
[[nodiscard]] UserNameReplyBytes EncodeUserNameReply(const wchar_t* name);
// False unless exactly 514 bytes arrived; the last unit is forced to 0 either way.
[[nodiscard]] bool DecodeUserNameReply(const uint8_t* bytes, size_t length, wchar_t (&name)[kUserNameUnits]);

}  // namespace pl
