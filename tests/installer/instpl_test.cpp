// instpl: the real program run from the program folder of this Wine prefix, checked through the
// registry, the files it leaves and the Start-menu shortcut.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/installer/install_support.h"
#include "tests/support/process_start.h"
#include "tests/support/sim_machine.h"

using namespace pl::test;

namespace {

constexpr wchar_t kRefreshKeyPath[] = L"SOFTWARE\\Pellor\\PellorBatt\\Refresh";
constexpr wchar_t kJudgeKeyPath[] = L"SOFTWARE\\Pellor\\PellorBatt\\Judge";
constexpr ACCESS_MASK kReadWrite = KEY_READ | KEY_WRITE;
constexpr UINT kResetChargeMode = 0x8603;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class InstplTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ProgramFolder();
        Clean();
        ASSERT_TRUE(CopyInto(BinFolder() + L"instpl.exe", folder_));
        ASSERT_TRUE(CopyInto(BinFolder() + L"plSched.exe.reg", folder_));
        // As the setup package leaves them before it runs instpl /Commit.
        WriteMachineString(kMonitorAppPathKey, nullptr, Monitor());
        for (const wchar_t* key : {kSettingsKeyPath, kRefreshKeyPath, kJudgeKeyPath}) {
            CreateMachineKeyWithSecurity(key, kInstalledKeySecurity);
        }
    }
    void TearDown() override {
        Clean();
        SetWindowsXPFor(L"instpl.exe", false);
    }
    void Clean() {
        for (const std::wstring& dir :
             {folder_, ShortcutFolder(), folder_ + L"Copy", std::wstring(L"C:\\pellorbatt-elsewhere")}) {
            // A process of the fresh prefix may still hold a file there for a moment.
            ASSERT_TRUE(WaitUntil([&] { return RemoveTree(dir); }, 10000, 200))
                << "cannot clear " << Narrow(dir) << ", error " << ::GetLastError();
        }
        DeleteMachineValue(kRunKeyPath, L"PellorBatt");
        DeleteMachineTree(kMonitorAppPathKey);
        DeleteMachineTree(kSettingsKeyPath);
    }

    std::wstring Monitor() const { return folder_ + L"\\plSched.exe"; }
    std::wstring RegFile() const { return folder_ + L"\\plSched.exe.reg"; }
    static bool Imported() { return ReadMachineDword(kRefreshKeyPath, L"RefreshCoolDownTemp").has_value(); }

    // instpl from `folder` with `arguments`; it always ends with 0.
    static void RunInstpl(const std::wstring& folder, const std::wstring& arguments) {
        const auto code = RunToEnd(L"\"" + folder + L"\\instpl.exe\" " + arguments, 90000);
        ASSERT_TRUE(code.has_value()) << "instpl did not end";
        EXPECT_EQ(0u, *code);
    }

    std::wstring folder_;
};

TEST_F(InstplTest, CommitRegistersTheMonitorImportsTheSettingsAndMakesTheShortcut) {
    RunInstpl(folder_, L"/Commit");

    DWORD type = REG_NONE;
    EXPECT_EQ(Monitor(), ReadMachineString(kRunKeyPath, L"PellorBatt", &type).value_or(L"(none)"));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);

    EXPECT_TRUE(Imported());
    EXPECT_FALSE(FileExists(RegFile())) << "the registration file is deleted after the import";

    const auto link = ReadShortcut(ShortcutFile());
    ASSERT_TRUE(link.has_value()) << "no shortcut in the all-users Start menu";
    EXPECT_EQ(folder_ + L"\\plMain.exe", link->target);
    EXPECT_EQ(Monitor(), link->icon);
    EXPECT_EQ(0, link->iconIndex);
    EXPECT_EQ(std::wstring(kShortcutDescription), link->description);

    // Not Windows XP: the imported 0 stays.
    EXPECT_EQ(0u, ReadMachineDword(kSettingsKeyPath, L"Limited").value_or(99));
}

// Users may read and write the settings (and create subkeys), but not take the keys over.
TEST_F(InstplTest, CommitGrantsUsersReadAndWriteOnTheSettingsKeyAndItsDirectSubkeys) {
    RunInstpl(folder_, L"/Commit");
    for (const wchar_t* key : {kSettingsKeyPath, kRefreshKeyPath, kJudgeKeyPath}) {
        SCOPED_TRACE(Narrow(key));
        const UsersAccess users = ReadUsersAccess(key);
        ASSERT_TRUE(users.found);
        EXPECT_EQ(kReadWrite, users.onKey);
        EXPECT_EQ(0u, users.onKey & (WRITE_DAC | WRITE_OWNER | DELETE));
    }
    // The per-battery keys the programs create later below the settings key inherit it.
    EXPECT_EQ(kReadWrite, ReadUsersAccess(kSettingsKeyPath).inherited);
}

TEST_F(InstplTest, AKeyWithoutAUsersEntryGetsNone) {
    DeleteMachineTree(kSettingsKeyPath);
    CreateMachineKeyWithSecurity(kSettingsKeyPath, L"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)");
    RunInstpl(folder_, L"/Commit");
    EXPECT_FALSE(ReadUsersAccess(kSettingsKeyPath).found);
}

// The first of /Commit, /Uninstall, /StandAlone found anywhere in the command line, case-sensitive.
TEST_F(InstplTest, TheOptionIsFoundBySubstringInItsOrder) {
    struct Case {
        const wchar_t* arguments;
        bool runEntry;  // /Commit
        bool imported;  // /Commit or /StandAlone
        bool fileKept;
    };
    const Case cases[] = {
        {L"/Uninstall /Commit", true, true, false},
        {L"/StandAlone /Commit", true, true, false},
        {L"x/Commitx", true, true, false},
        {L"/StandAlone", false, true, true},
        {L"/commit /standalone", false, false, true},
        {L"", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "arguments \"" << Narrow(c.arguments) << "\"");
        SetUp();
        RunInstpl(folder_, c.arguments);
        EXPECT_EQ(c.runEntry, ReadMachineString(kRunKeyPath, L"PellorBatt").has_value());
        EXPECT_EQ(c.imported, Imported());
        EXPECT_EQ(c.fileKept, FileExists(RegFile()));
    }
}

TEST_F(InstplTest, CommitWithoutAppPathsOnlySecuresTheKey) {
    DeleteMachineTree(kMonitorAppPathKey);
    RunInstpl(folder_, L"/Commit");
    EXPECT_FALSE(ReadMachineString(kRunKeyPath, L"PellorBatt").has_value());
    EXPECT_FALSE(Imported());
    EXPECT_TRUE(FileExists(RegFile()));
    EXPECT_FALSE(FileExists(ShortcutFile()));
    EXPECT_EQ(kReadWrite, ReadUsersAccess(kSettingsKeyPath).onKey);
}

// Without the registration file nothing else writes Limited, so its absence is visible.
TEST_F(InstplTest, CommitMarksOnlyWindowsXPAsLimited) {
    struct Case {
        bool xp;
        std::optional<DWORD> limited;
    };
    for (const Case& c : {Case{true, 1u}, Case{false, std::nullopt}}) {
        SCOPED_TRACE(c.xp ? "Windows XP" : "Windows 7");
        SetUp();
        ASSERT_TRUE(DeleteFileW(RegFile().c_str()));
        SetWindowsXPFor(L"instpl.exe", c.xp);
        RunInstpl(folder_, L"/Commit");
        EXPECT_EQ(c.limited, ReadMachineDword(kSettingsKeyPath, L"Limited"));
    }
}

TEST_F(InstplTest, StandAloneTakesTheMonitorBesideItselfAndKeepsTheRegistrationFile) {
    DeleteMachineTree(kMonitorAppPathKey);
    RunInstpl(folder_, L"/StandAlone");
    EXPECT_TRUE(Imported());
    EXPECT_TRUE(FileExists(RegFile()));
    EXPECT_FALSE(ReadMachineString(kRunKeyPath, L"PellorBatt").has_value());
    EXPECT_FALSE(FileExists(ShortcutFile()));
    EXPECT_EQ(kReadWrite, ReadUsersAccess(kSettingsKeyPath).onKey);
}

// A registration file outside the program folder is neither imported nor deleted, also in a
// sibling folder whose name begins like the program folder's.
TEST_F(InstplTest, ARegistrationFileOutsideTheProgramFolderIsLeftAlone) {
    struct Case {
        std::wstring folder;
        const wchar_t* arguments;
    };
    const Case cases[] = {
        {L"C:\\pellorbatt-elsewhere", L"/StandAlone"},
        {folder_ + L"Copy", L"/StandAlone"},
        {L"C:\\pellorbatt-elsewhere", L"/Commit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        SetUp();
        ASSERT_TRUE(CopyInto(BinFolder() + L"instpl.exe", c.folder));
        ASSERT_TRUE(CopyInto(BinFolder() + L"plSched.exe.reg", c.folder));
        WriteMachineString(kMonitorAppPathKey, nullptr, c.folder + L"\\plSched.exe");
        RunInstpl(c.folder, c.arguments);
        EXPECT_FALSE(Imported());
        EXPECT_TRUE(FileExists(c.folder + L"\\plSched.exe.reg"));
    }
}

// The monitor's side of the contract: the message arrives at the window of class plSched, and
// the shortcut made at installation goes with its folder.
TEST_F(InstplTest, UninstallSendsTheResetToTheMonitorWindowAndRemovesTheShortcut) {
    RunInstpl(folder_, L"/Commit");
    ASSERT_TRUE(FileExists(ShortcutFile()));

    struct Received {
        int count = 0;
        WPARAM wParam = 1;
        LPARAM lParam = 1;
    };
    static Received received;
    received = {};
    WNDCLASSW wc = {};
    wc.lpszClassName = L"plSched";
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == kResetChargeMode) {
            ++received.count;
            received.wParam = wParam;
            received.lParam = lParam;
            return 0;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    };
    ASSERT_NE(0, RegisterClassW(&wc));
    HWND window = CreateWindowW(L"plSched", L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance,
                                nullptr);
    ASSERT_NE(nullptr, window);

    std::wstring line = L"\"" + folder_ + L"\\instpl.exe\" /Uninstall";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(pl::test::CreateProcessRetried(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                               &startup, &info));
    const bool ended = PumpUntil([&] { return WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0; }, 30000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    DestroyWindow(window);
    UnregisterClassW(L"plSched", wc.hInstance);

    ASSERT_TRUE(ended);
    EXPECT_EQ(1, received.count);
    EXPECT_EQ(0u, received.wParam);
    EXPECT_EQ(0, received.lParam);
    EXPECT_FALSE(FileExists(ShortcutFile()));
    EXPECT_FALSE(FileExists(ShortcutFolder())) << "the empty Start-menu folder goes too";
    EXPECT_TRUE(ReadMachineString(kRunKeyPath, L"PellorBatt").has_value())
        << "/Uninstall leaves the Run value to the setup";
}

// With no monitor running, instpl starts it from the fixed program folder and has it reset the
// charge mode of the battery.
TEST_F(InstplTest, UninstallStartsTheMonitorWhenNoneRunsAndTheChargeModeIsReset) {
    ASSERT_TRUE(FileExists(BinFolder() + L"plSched.exe")) << "plSched.exe is not built";
    ASSERT_TRUE(CopyInto(BinFolder() + L"plSched.exe", folder_));
    SimMachine machine(L"set chargeMode=80");
    ASSERT_TRUE(machine.Running());
    ASSERT_EQ(80, machine.Number(L"batteries.0.chargeMode"));

    RunInstpl(folder_, L"/Uninstall");
    EXPECT_TRUE(WaitUntil([&] { return machine.Number(L"batteries.0.chargeMode") == 0; }, 10000));
    EXPECT_NE(nullptr, FindWindowW(L"plSched", nullptr)) << "the monitor instpl started";
    RunToEnd(L"\"" + Monitor() + L"\" /end");
    EXPECT_TRUE(WaitUntil([] { return FindWindowW(L"plSched", nullptr) == nullptr; }, 10000));
}

}  // namespace

namespace {

// Windows runs instpl elevated only because its manifest asks for it.
TEST(InstplResources, TheManifestRequiresAdministratorRights) {
    HMODULE module = LoadLibraryExW((BinFolder() + L"instpl.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, module);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(nullptr, found);
    const char* text = static_cast<const char*>(LockResource(LoadResource(module, found)));
    const std::string manifest(text, SizeofResource(module, found));
    FreeLibrary(module);
    EXPECT_NE(std::string::npos, manifest.find("level=\"requireAdministrator\"")) << manifest;
}

}  // namespace
