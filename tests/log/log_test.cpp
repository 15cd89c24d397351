// The diagnostic logs, written to the real files in the common application-data folder.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"

using namespace pl;

namespace {

constexpr wchar_t kProduct[] = L"SOFTWARE\\Pellor\\PellorBatt";
constexpr wchar_t kRefresh[] = L"SOFTWARE\\Pellor\\PellorBatt\\Refresh";
constexpr DWORD kPrintException = 0x40010006;      // narrow debugger output
constexpr DWORD kPrintExceptionWide = 0x4001000A;  // wide debugger output (newer systems)

// Asks the shell for the common application-data folder. A failed lookup is recorded as a test
// failure, but the empty buffer is still returned, so paths built from it then start with a
// backslash.
std::wstring CommonAppData() {
    wchar_t folder[MAX_PATH] = L"";
    EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, CSIDL_COMMON_APPDATA, FALSE));
    return folder;
}

std::wstring LogPath(const wchar_t* name) { return CommonAppData() + L"\\" + name; }

// Creates the key when it is missing, because SetUp deletes the whole tree before every test.
void SetLogSwitch(DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRefresh, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    RegSetValueExW(key, L"Log", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
}

// Holds a snapshot of one log file. exists stays false when the file could not be opened, and
// attributes is read before the open, so a missing file still gets an attribute value.
struct LogFile {
    bool exists = false;
    DWORD attributes = 0;
    std::vector<BYTE> bytes;

    // The text after the byte-order mark, which must open the file and appear nowhere else.
    std::wstring text() const {
        // A UTF-16LE file needs an even byte count after its two-byte mark. An empty file fails
        // here too, so text() is only useful on logs that got at least one line.
        if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE || bytes.size() % 2 != 0) {
            ADD_FAILURE() << "no UTF-16LE byte-order mark";
            return {};
        }
        // The bytes after the mark are halved into wide units; a 10-byte file gives 4 units.
        std::wstring t(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
        EXPECT_EQ(std::wstring::npos, t.find(L'\xFEFF')) << "byte-order mark inside the file";
        return t;
    }
    // Lines without their "\r\n"; the text must end with one.
    std::vector<std::wstring> lines() const {
        const std::wstring t = text();
        std::vector<std::wstring> out;
        size_t start = 0;
        // Each match closes a line, and the next search starts two units past it. For "a\r\nb\r\n"
        // this yields "a" and "b", and start ends at 6, the text's size.
        for (size_t end; (end = t.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
            out.push_back(t.substr(start, end - start));
        }
        // If the text does not end in "\r\n", start stops short of the end, so the leftover is
        // reported rather than returned as a line.
        EXPECT_EQ(t.size(), start) << "text after the last line end";
        return out;
    }
};

LogFile ReadLog(const wchar_t* name) {
    LogFile log;
    const std::wstring path = LogPath(name);
    log.attributes = GetFileAttributesW(path.c_str());
    // Read and write sharing lets this open a log the logger may still hold, and OPEN_EXISTING
    // keeps a missing log from being created by the check itself.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return log;
    log.exists = true;
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    log.bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!log.bytes.empty()) ReadFile(file, log.bytes.data(), static_cast<DWORD>(log.bytes.size()), &read, nullptr);
    CloseHandle(file);
    // Trims the buffer to what ReadFile delivered, so a failed read leaves bytes empty rather than
    // zero-filled.
    log.bytes.resize(read);
    return log;
}

// The line without its time stamp, which must be "[Y/MM/DD hh:mm:ss.mmm]".
std::wstring AfterStamp(const std::wstring& line) {
    // Checks only the shape of the stamp, anchored at the start, not that it is a real date; a
    // match is always 25 units long.
    static const std::wregex stamp(LR"(^\[\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\])");
    std::wsmatch match;
    if (!std::regex_search(line, match, stamp)) {
        ADD_FAILURE() << "no time stamp at the start of a line";
        return line;
    }
    // Error and progress bodies start with their own separating space, which stays in the returned
    // text.
    return line.substr(match.length(0));
}

// Builds the start of a refresh line: the process id as eight uppercase hex digits, the function,
// the line number and a space. Process 0x1A4 with "F" and 3 gives "[000001A4][F][3] ".
std::wstring RefreshPrefix(const wchar_t* function, int line) {
    wchar_t prefix[128];
    wsprintfW(prefix, L"[%08X][%s][%d] ", GetCurrentProcessId(), function, line);
    return prefix;
}

// Debugger output of this process, caught as the exception that carries it to a debugger.
class DebugOutputCapture {
public:
    // The list is static, so each capture first clears what an earlier one caught; with priority 1
    // the handler goes first in the vectored chain.
    DebugOutputCapture() {
        std::lock_guard lock(mutex_);
        texts_.clear();
        handler_ = AddVectoredExceptionHandler(1, &Handler);
    }
    ~DebugOutputCapture() { RemoveVectoredExceptionHandler(handler_); }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    int count(const std::string& text) const {
        int n = 0;
        for (const std::string& t : texts()) n += t == text ? 1 : 0;
        return n;
    }

private:
    // ExceptionInformation[1] is taken as the text pointer. Wide text is narrowed by truncating
    // each unit to char, which keeps the ASCII messages that count() compares.
    static LONG CALLBACK Handler(EXCEPTION_POINTERS* info) {
        const EXCEPTION_RECORD* r = info->ExceptionRecord;
        if (r->ExceptionCode == kPrintException && r->NumberParameters >= 2) {
            std::lock_guard lock(mutex_);
            texts_.emplace_back(reinterpret_cast<const char*>(r->ExceptionInformation[1]));
        } else if (r->ExceptionCode == kPrintExceptionWide && r->NumberParameters >= 2) {
            std::string narrow;
            for (const wchar_t* p = reinterpret_cast<const wchar_t*>(r->ExceptionInformation[1]); *p; ++p) {
                narrow += static_cast<char>(*p);
            }
            std::lock_guard lock(mutex_);
            texts_.push_back(narrow);
        }
        // Continuing the search leaves the rest of the exception handling as it would be without
        // the capture.
        return EXCEPTION_CONTINUE_SEARCH;
    }
    PVOID handler_ = nullptr;
    // These are static because the handler is a plain callback without an object, so only one
    // capture can usefully be live at a time.
    static inline std::mutex mutex_;
    static inline std::vector<std::string> texts_;
};

class LogTest : public ::testing::Test {
protected:
    // Both hives lose the product tree and all three logs are deleted. "Not found" counts as
    // already gone, and any other deletion failure stops the test.
    void SetUp() override {
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) RegDeleteTreeW(root, kProduct);
        for (const wchar_t* name : {kRefreshLogName, kErrorLogName, kProgressLogName}) {
            const std::wstring path = LogPath(name);
            // Thanks to ||, GetLastError is only consulted when DeleteFileW failed.
            const BOOL gone = DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
            ASSERT_TRUE(gone) << GetLastError();
        }
    }
    HINSTANCE self_ = GetModuleHandleW(nullptr);
};

// With no key at all, only the refresh log stays unwritten; the error and progress logs have no
// switch.
TEST_F(LogTest, RefreshLogFollowsTheSwitchReadOnEveryCall) {
    WriteRefreshLog(L"F", 1, L"no switch");
    EXPECT_FALSE(ReadLog(kRefreshLogName).exists);
    WriteErrorLog(120, 103, 1, 0, self_);
    WriteProgressLog(L"START!");
    EXPECT_EQ(1u, ReadLog(kErrorLogName).lines().size());
    EXPECT_EQ(1u, ReadLog(kProgressLogName).lines().size());

    SetLogSwitch(0);
    WriteRefreshLog(L"F", 2, L"switched off");
    EXPECT_FALSE(ReadLog(kRefreshLogName).exists);
    SetLogSwitch(1);
    WriteRefreshLog(L"F", 3, L"on");
    SetLogSwitch(0);
    WriteRefreshLog(L"F", 4, L"off again");
    SetLogSwitch(2);
    WriteRefreshLog(L"F", 5, L"any non-zero value");

    const std::vector<std::wstring> lines = ReadLog(kRefreshLogName).lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(RefreshPrefix(L"F", 3) + L"on", AfterStamp(lines[0]));
    EXPECT_EQ(RefreshPrefix(L"F", 5) + L"any non-zero value", AfterStamp(lines[1]));
}

TEST_F(LogTest, RefreshLinesCarryProcessFunctionAndLineInAHiddenFile) {
    SetLogSwitch(1);
    WriteRefreshLog(L"CPipe::Close", 123, L"%s=%d\n", L"value", 7);
    // This is the line of the PL_LOG call below, which the macro must pass as the line number.
    const int line = __LINE__ + 1;
    PL_LOG(L"ProcRefresh", L"%s is NULL.\n", L"lpBattery");

    const LogFile log = ReadLog(kRefreshLogName);
    ASSERT_TRUE(log.exists);
    EXPECT_TRUE(log.attributes & FILE_ATTRIBUTE_HIDDEN);
    const std::vector<std::wstring> lines = log.lines();
    ASSERT_EQ(2u, lines.size());
    // A message's own "\n" stays in front of the line end.
    EXPECT_EQ(RefreshPrefix(L"CPipe::Close", 123) + L"value=7\n", AfterStamp(lines[0]));
    EXPECT_EQ(RefreshPrefix(L"ProcRefresh", line) + L"lpBattery is NULL.\n", AfterStamp(lines[1]));
}

// Each case writes one error line, with this test module as the string-table source. The line
// holds the string and then the code in lowercase, unpadded hex, so 1626 gives "(0x65a)"; an
// unknown id leaves only the space and the code.
TEST_F(LogTest, ErrorLinesCarryTheStringTableTextAndTheCode) {
    struct Case {
        UINT id;
        DWORD code;
        const wchar_t* expected;
    } cases[] = {
        {114, static_cast<DWORD>(E_FAIL),
         L" レジストリへの最終リフレッシュステータスの書き込みに失敗しました。(0x80004005)"},
        {120, 0, L" Plain text(0x0)"},
        {120, 1626, L" Plain text(0x65a)"},
        {999, static_cast<DWORD>(E_FAIL), L" (0x80004005)"},  // no such string
    };
    for (const Case& c : cases) WriteErrorLog(c.id, 103, 1, c.code, self_);
    const std::vector<std::wstring> lines = ReadLog(kErrorLogName).lines();
    ASSERT_EQ(std::size(cases), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(cases[i].expected, AfterStamp(lines[i])) << i;
}

TEST_F(LogTest, ProgressLinesAreStampAndMessage) {
    WriteProgressLog(L"START!");
    WriteProgressLog(L"INFORMATION %s", L"充電中");
    const std::vector<std::wstring> lines = ReadLog(kProgressLogName).lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(L" START!", AfterStamp(lines[0]));
    EXPECT_EQ(L" INFORMATION 充電中", AfterStamp(lines[1]));
}

TEST_F(LogTest, AFileHeldOpenElsewhereIsRetriedThenGivenUp) {
    const std::wstring path = LogPath(kProgressLogName);
    // An exclusive open blocks the logger until it gives up. OPEN_ALWAYS creates the file, so
    // afterwards it exists but stays empty.
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    WriteProgressLog(L"dropped");  // gives up while the file stays held
    CloseHandle(held);
    EXPECT_TRUE(ReadLog(kProgressLogName).bytes.empty());

    held = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    // Releasing after 300 ms falls within the logger's retries, so this line must be written.
    std::thread release([held] {
        Sleep(300);
        CloseHandle(held);
    });
    WriteProgressLog(L"kept");  // waits for the holder
    release.join();
    const std::vector<std::wstring> lines = ReadLog(kProgressLogName).lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(L" kept", AfterStamp(lines[0]));
}

// 100 units fit. 4090 fit the message buffer, but with the stamp and line end they overflow the
// line, giving one line-format failure. 6000 overflow both buffers. The refresh case expects two
// line-format failures and no message-format failure.
TEST_F(LogTest, OverlongMessagesAreCutAndReportedToTheDebugger) {
    SetLogSwitch(1);
    struct Case {
        const char* what;
        size_t units;
        bool refresh;
        int vprintfFailures;
        int printfFailures;
    } cases[] = {
        {"short progress message", 100, false, 0, 0},
        {"progress message over the line limit", 4090, false, 0, 1},
        {"progress message over the message limit", 6000, false, 1, 1},
        {"refresh message over the message limit", 6000, true, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp is run again for each case to wipe the registry and the logs, so the switch must
        // be set once more right after.
        SetUp();
        SetLogSwitch(1);
        const std::wstring message(c.units, L'm');
        DebugOutputCapture debug;
        if (c.refresh) {
            WriteRefreshLog(L"F", 1, L"%s", message.c_str());
        } else {
            WriteProgressLog(L"%s", message.c_str());
        }
        EXPECT_EQ(c.vprintfFailures, debug.count("Fail to StringCchVPrintf()."));
        EXPECT_EQ(c.printfFailures, debug.count("Fail to StringCchPrintf()."));

        const std::vector<std::wstring> lines = ReadLog(c.refresh ? kRefreshLogName : kProgressLogName).lines();
        ASSERT_EQ(1u, lines.size());
        const std::wstring body = AfterStamp(lines[0]);
        if (c.printfFailures == 0) {
            EXPECT_EQ(L" " + message, body);
        } else {
            // A cut line keeps 4093 units before its "\r\n" and still ends in message characters,
            // so the cut falls inside the message rather than through the line end.
            EXPECT_EQ(4093u, lines[0].size());  // 4095 units with the line end
            EXPECT_EQ(L'm', body.back());
        }
    }
}

// Two threads write 20 lines each. Counting by function name instead of order checks that no line
// is lost or merged, whatever the interleaving.
TEST_F(LogTest, ThreadsOfOneProcessEachGetTheirLines) {
    SetLogSwitch(1);
    constexpr int kLinesPerThread = 20;
    auto writer = [](const wchar_t* name) {
        for (int i = 0; i < kLinesPerThread; ++i) WriteRefreshLog(name, i, L"line %d", i);
    };
    std::thread a(writer, L"A");
    std::thread b(writer, L"B");
    a.join();
    b.join();
    int fromA = 0;
    int fromB = 0;
    for (const std::wstring& line : ReadLog(kRefreshLogName).lines()) {
        const std::wstring body = AfterStamp(line);
        // Each find result adds as 0 or 1.
        fromA += body.find(L"][A][") != std::wstring::npos;
        fromB += body.find(L"][B][") != std::wstring::npos;
    }
    EXPECT_EQ(kLinesPerThread, fromA);
    EXPECT_EQ(kLinesPerThread, fromB);
}

// The path is the folder, a backslash and the name. A 300-unit name is cut to 259 units, one below
// MAX_PATH, and still starts with the folder.
TEST_F(LogTest, LogPathsLieInTheCommonAppDataFolder) {
    wchar_t path[MAX_PATH];
    CreateLogFilePath(path, kErrorLogName);
    EXPECT_EQ(CommonAppData() + L"\\pellorbatt_error.log", path);

    const std::wstring longName(300, L'n');
    CreateLogFilePath(path, longName.c_str());
    EXPECT_EQ(259u, wcslen(path));
    EXPECT_EQ(0, wcsncmp(path, CommonAppData().c_str(), CommonAppData().size()));

    // Null arguments leave the buffer untouched and write refresh lines naming the parameter, so
    // the switch is turned on to record them.
    SetLogSwitch(1);
    wcscpy(path, L"untouched");
    CreateLogFilePath(path, nullptr);
    EXPECT_STREQ(L"untouched", path);
    CreateLogFilePath(nullptr, kErrorLogName);
    const std::vector<std::wstring> lines = ReadLog(kRefreshLogName).lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::wstring::npos, lines[0].find(L"][CreateLogFilePath]["));
    EXPECT_NE(std::wstring::npos, lines[0].find(L"] szFilename is NULL.\n"));
    EXPECT_NE(std::wstring::npos, lines[1].find(L"] lpszPath is NULL.\n"));
}

}  // namespace
