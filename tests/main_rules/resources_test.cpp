// The resources of plMain.exe and plMainXP.dll as the programs load them: every dialog, string,
// bitmap and icon the screens use, the manifest, and every text fitting its control.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "resources/main/resource.h"

namespace {

// Keeps the test executable's path up to and including its last backslash and appends the name;
// with no backslash, npos + 1 wraps to 0 and only the name is returned.
std::wstring BinFile(const wchar_t* name) {
    wchar_t path[MAX_PATH]{};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path);
    return dir.substr(0, dir.find_last_of(L'\\') + 1) + name;
}

class ResourceModule {
public:
    // Loaded as a data file and image resource, so the module's code is not run; module_ stays
    // null when the file is missing, which callers assert on through get().
    explicit ResourceModule(const wchar_t* name)
        : module_(::LoadLibraryExW(BinFile(name).c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~ResourceModule() {
        if (module_ != nullptr) ::FreeLibrary(module_);
    }
    ResourceModule(const ResourceModule&) = delete;
    ResourceModule& operator=(const ResourceModule&) = delete;
    HMODULE get() const { return module_; }
    std::wstring String(UINT id) const {
        // A missing id makes LoadStringW return 0 and yields an empty string, which the tests use
        // to assert that a string is absent; longer strings are cut to fit the 2048-character
        // buffer.
        wchar_t text[2048]{};
        return ::LoadStringW(module_, id, text, 2048) > 0 ? text : L"";
    }

private:
    HMODULE module_;
};

// These templates are checked for presence in both modules and are created again by the fit test.
constexpr UINT kDialogs[] = {IDD_ABOUTBOX,          IDD_DIALOG_START,  IDD_DIALOG_PROGRESS, IDD_DIALOG_ABORT,
                             IDD_DIALOG_UNCOMPLETE, IDD_DIALOG_README, IDD_DIALOG_COMPLETE, IDD_DIALOG_MAIN};
// Numeric ids that both modules must carry as bitmaps, and below as icon groups.
constexpr UINT kBitmaps[] = {147, 148, 157, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 180, 181, 196};
constexpr UINT kIcons[] = {101, 194, 137, 138, 139, 155, 203};

void ExpectCommonResources(const ResourceModule& module, const wchar_t* name) {
    // An ASSERT in this void helper ends only the helper, so the calling test goes on with its own
    // checks.
    ASSERT_NE(module.get(), nullptr) << name;
    for (UINT id : kDialogs)
        EXPECT_NE(::FindResourceW(module.get(), MAKEINTRESOURCEW(id), RT_DIALOG), nullptr) << name << " dialog " << id;
    for (UINT id : kBitmaps)
        EXPECT_NE(::FindResourceW(module.get(), MAKEINTRESOURCEW(id), RT_BITMAP), nullptr) << name << " bitmap " << id;
    for (UINT id : kIcons)
        EXPECT_NE(::FindResourceW(module.get(), MAKEINTRESOURCEW(id), RT_GROUP_ICON), nullptr)
            << name << " icon " << id;
    EXPECT_NE(::FindResourceW(module.get(), MAKEINTRESOURCEW(IDA_PLMAIN), RT_ACCELERATOR), nullptr) << name;
    // These literals equal kTitle and kFrameClass of the session header, which the UI tests use to
    // find plMain's windows.
    EXPECT_EQ(module.String(IDS_APP_TITLE), L"dude・davizi＆vazov") << name;
    EXPECT_EQ(module.String(IDS_WINDOW_CLASS), L"plMain") << name;
}

TEST(MainResources, ProgramCarriesEveryScreenAndTheManifest) {
    ResourceModule program(L"plMain.exe");
    ExpectCommonResources(program, L"plMain.exe");
    // Id 1 is the manifest id Windows reads for an executable at process creation.
    HRSRC manifest = ::FindResourceW(program.get(), MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(manifest, nullptr);
    // Resource data is not null-terminated, so the text's length comes from SizeofResource.
    const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(program.get(), manifest)));
    const std::string text(bytes, ::SizeofResource(program.get(), manifest));
    EXPECT_NE(text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(text.find("version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(text.find("<dpiAware"), std::string::npos);
    // The restricted-user texts and the legacy countdown belong to the XP module only.
    EXPECT_EQ(program.String(IDS_XP_RESTRICTED_START), L"");
    EXPECT_EQ(::FindResourceW(program.get(), MAKEINTRESOURCEW(IDD_DIALOG_XP_SLEEP), RT_DIALOG), nullptr);
}

TEST(MainResources, XPModuleAddsTheLegacyCountdownAndRestrictedTexts) {
    ResourceModule xp(L"plMainXP.dll");
    ExpectCommonResources(xp, L"plMainXP.dll");
    EXPECT_NE(::FindResourceW(xp.get(), MAKEINTRESOURCEW(IDD_DIALOG_XP_SLEEP), RT_DIALOG), nullptr);
    // Each of these string ids must exist and be non-empty in the XP module.
    for (UINT id : {190u, 191u, 192u, 193u, 197u, 198u}) EXPECT_NE(xp.String(id), L"") << "string " << id;
    // The countdown is a printf format; RunTimeTextsFitTheirControls fills it with 999.
    EXPECT_NE(xp.String(IDS_XP_SLEEP_COUNTDOWN).find(L"%d"), std::wstring::npos);
}

// --- Texts fit their controls ---------------------------------------------------------------------

INT_PTR CALLBACK QuietProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// Height the text needs at the control's width, in the control's font.
int NeededHeight(HWND control, const std::wstring& text, UINT format, int width) {
    // The control's own font from WM_GETFONT is selected, since a fresh DC holds the default font,
    // and the old object is restored before release.
    HDC dc = ::GetDC(control);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT rect{0, 0, width, 0};
    ::DrawTextW(dc, text.c_str(), -1, &rect, format | DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    // With DT_CALCRECT nothing is drawn: the width stays fixed and the bottom grows to the wrapped
    // height; DT_NOPREFIX measures an ampersand as a plain character.
    return rect.bottom - rect.top;
}

// Single-line extent in the control's font with no wrapping, used for captions that never wrap.
int NeededWidth(HWND control, const std::wstring& text) {
    HDC dc = ::GetDC(control);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return size.cx;
}

// Texts past 2047 characters are cut.
std::wstring WindowText(HWND window) {
    wchar_t text[2048]{};
    ::GetWindowTextW(window, text, 2048);
    return text;
}

// Why a text does not fit its control, or empty.
std::wstring Misfit(HWND control, const std::wstring& text) {
    // Only Static text controls and buttons are judged; any other class, and any Static of another
    // type (icons, bitmaps and the like), returns empty and so always passes.
    RECT client{};
    ::GetClientRect(control, &client);
    wchar_t cls[32]{};
    ::GetClassNameW(control, cls, 32);
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(control, GWL_STYLE));
    // An empty text always fits.
    if (text.empty()) return L"";
    if (::lstrcmpiW(cls, L"Static") == 0) {
        const DWORD type = style & SS_TYPEMASK;
        if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT) return L"";
        // Wraps at the client width and compares with the client height; for example, 39 px needed
        // in a 26 px client gives "needs 39 px of 26".
        const int needed = NeededHeight(control, text, DT_WORDBREAK, client.right);
        if (needed > client.bottom)
            return L"needs " + std::to_wstring(needed) + L" px of " + std::to_wstring(client.bottom);
        return L"";
    }
    if (::lstrcmpiW(cls, L"Button") == 0) {
        const DWORD type = style & BS_TYPEMASK;
        if (type == BS_GROUPBOX) {
            // A group box's caption is allowed its width plus 16 px of frame.
            if (NeededWidth(control, text) + 16 > client.right) return L"group caption too wide";
            return L"";
        }
        // Push buttons keep a margin; check boxes lose the box and its gap.
        const bool box = type == BS_AUTOCHECKBOX || type == BS_CHECKBOX;
        // With a 13 px check mark, a 100 px check box leaves 100 − 19 = 81 px for its text; push
        // and radio buttons lose 8 px.
        const int room = client.right - (box ? ::GetSystemMetrics(SM_CXMENUCHECK) + 6 : 8);
        if (NeededWidth(control, text) > room) return L"button text too wide";
    }
    return L"";
}

// plMain declares itself DPI-aware in its manifest; the dialogs are measured the same way, so that a
// run at 144 DPI sees the fonts and sizes plMain gets there.
void LikePlMainDpiAware() { ::SetProcessDPIAware(); }

// QuietProc handles only WM_INITDIALOG and leaves every other message to the default dialog
// handling; no ShowWindow is called.
HWND CreateHidden(HMODULE module, UINT dialog, HWND parent) {
    return ::CreateDialogParamW(module, MAKEINTRESOURCEW(dialog), parent, QuietProc, 0);
}

// main_resources_144dpi_test runs the fit tests again in a prefix set to 144 DPI
// (PELLORBATT_LOGPIXELS): there the screen must really have that resolution, or the run would
// measure 96 DPI a second time.
TEST(MainResources, ScreenResolutionIsTheOneAskedFor) {
    wchar_t asked[16]{};
    // Runs only when PELLORBATT_LOGPIXELS is set, for example to 144.
    if (::GetEnvironmentVariableW(L"PELLORBATT_LOGPIXELS", asked, 16) == 0) GTEST_SKIP() << "default resolution";
    // Made DPI-aware first; an unaware process would be told 96 DPI under scaling whatever the
    // screen's real setting.
    LikePlMainDpiAware();
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    // wcstol turns the text "144" into 144 to compare with LOGPIXELSY.
    EXPECT_EQ(std::wcstol(asked, nullptr, 10), dpi);
}

TEST(MainResources, EveryTemplateTextFitsItsControl) {
    LikePlMainDpiAware();
    ResourceModule program(L"plMain.exe");
    ASSERT_NE(program.get(), nullptr);
    // A never-shown popup that gives templates with the child style a parent to be created under.
    HWND parent = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    for (UINT id : kDialogs) {
        HWND dialog = CreateHidden(program.get(), id, parent);
        ASSERT_NE(dialog, nullptr) << "dialog " << id;
        // Visits only the dialog's direct children, in z-order; windows nested deeper are not
        // measured.
        for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
            // The text as the template set it, before plMain puts anything else in the control.
            const std::wstring text = WindowText(child);
            const std::wstring why = Misfit(child, text);
            EXPECT_TRUE(why.empty()) << "dialog " << id << " control " << ::GetDlgCtrlID(child) << ": "
                                     << std::string(why.begin(), why.end());
        }
        ::DestroyWindow(dialog);
    }
    ::DestroyWindow(parent);
}

// The texts the screens put into their controls at run time, longest variants included.
TEST(MainResources, RunTimeTextsFitTheirControls) {
    LikePlMainDpiAware();
    ResourceModule program(L"plMain.exe");
    ResourceModule xp(L"plMainXP.dll");
    ASSERT_NE(program.get(), nullptr);
    ASSERT_NE(xp.get(), nullptr);
    // The quick header followed by its charge-mode line is the tallest variant of the header.
    const std::wstring quickHeader = program.String(IDS_HEADER_QUICK) + L"\n" +
                                     program.String(IDS_HEADER_QUICK_CHARGE_MODE);
    std::wstring estimate(2048, L'\0');
    // The format is filled with the largest values the test allows for (99 and 999) and the buffer
    // is cut to the length swprintf reports.
    estimate.resize(std::swprintf(estimate.data(), estimate.size(), program.String(IDS_ESTIMATE).c_str(), 99, 999));
    std::wstring fallback(2048, L'\0');
    // The fallback format takes the single value 99.
    fallback.resize(std::swprintf(fallback.data(), fallback.size(), program.String(IDS_ESTIMATE_FALLBACK).c_str(), 99));
    // One control of one dialog and every text plMain may put into it at run time.
    struct Case {
        UINT dialog;
        int control;
        std::vector<std::wstring> texts;
    } cases[] = {
        {IDD_DIALOG_MAIN,
         IDC_HEADER,
         {program.String(IDS_HEADER), program.String(IDS_HEADER_CHARGE_MODE), program.String(IDS_HEADER_QUICK),
          quickHeader}},
        {IDD_DIALOG_MAIN,
         IDC_MESSAGE,
         {program.String(IDS_STATE_NORMAL_MESSAGE), program.String(IDS_STATE_DETERIORATED_MESSAGE),
          program.String(IDS_STATE_WARNING_MESSAGE), program.String(IDS_STATE_WARNING_MESSAGE_LION),
          program.String(IDS_NO_BATTERY)}},
        {IDD_DIALOG_COMPLETE,
         IDC_MESSAGE,
         {program.String(IDS_STATE_DETERIORATED_MESSAGE), program.String(IDS_STATE_WARNING_MESSAGE_LION),
          program.String(IDS_NO_BATTERY)}},
        {IDD_DIALOG_MAIN, IDC_CHEMISTRY, {program.String(IDS_NICKEL_METAL_HYDRIDE), program.String(IDS_LITHIUM_ION)}},
        {IDD_DIALOG_MAIN,
         IDC_CHARGE_MODE,
         {program.String(IDS_CHARGE_MODE_FULL), program.String(IDS_CHARGE_MODE_80),
          program.String(IDS_CHARGE_MODE_ERROR)}},
        {IDD_DIALOG_MAIN, IDC_RESERVED, {L"2027/12/31 23:59", program.String(IDS_NOT_SET)}},
        {IDD_DIALOG_MAIN, IDC_START_TEXT, {xp.String(IDS_XP_RESTRICTED_START)}},
        {IDD_DIALOG_MAIN, IDC_RESERVE_TEXT, {xp.String(IDS_XP_RESTRICTED_RESERVE)}},
        {IDD_DIALOG_START, IDC_HEADING, {estimate, fallback}},
        {IDD_DIALOG_START, IDC_MESSAGE, {program.String(IDS_START_PRECAUTIONS)}},
        {IDD_DIALOG_PROGRESS, IDC_PROGRESS_PERCENT, {L"100％完了"}},
        {IDD_DIALOG_UNCOMPLETE,
         IDC_REASON,
         {program.String(IDS_REASON_SLEPT), program.String(IDS_REASON_ABORTED),
          program.String(IDS_REASON_STATE_UNREADABLE)}},
        {IDD_DIALOG_UNCOMPLETE,
         IDC_ADVICE,
         {program.String(IDS_ADVICE_REFRESH_REQUIRED), program.String(IDS_ADVICE_CHECK_CHARGE_MODE),
          program.String(IDS_ADVICE_REGULAR)}},
    };
    std::wstring countdown(2048, L'\0');
    // A three-digit count stands for the widest countdown text.
    countdown.resize(std::swprintf(countdown.data(), countdown.size(), xp.String(IDS_XP_SLEEP_COUNTDOWN).c_str(), 999));
    struct XpCase {
        int control;
        std::wstring text;
    } xpCases[] = {{IDC_XP_SLEEP_TEXT, countdown},
                   {IDC_XP_SLEEP_NOTE1, xp.String(IDS_XP_SLEEP_NOTE1)},
                   {IDC_XP_SLEEP_NOTE2, xp.String(IDS_XP_SLEEP_NOTE2)},
                   {IDC_XP_SLEEP_NOTE3, xp.String(IDS_XP_SLEEP_NOTE3)}};
    HWND parent = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // The legacy countdown dialog exists only in the XP module, so it is created from there.
    HWND xpDialog = CreateHidden(xp.get(), IDD_DIALOG_XP_SLEEP, parent);
    ASSERT_NE(xpDialog, nullptr);
    for (const XpCase& c : xpCases) {
        const std::wstring why = Misfit(::GetDlgItem(xpDialog, c.control), c.text);
        EXPECT_TRUE(why.empty()) << "dialog 207 control " << c.control << ": " << std::string(why.begin(), why.end());
    }
    ::DestroyWindow(xpDialog);
    for (const Case& c : cases) {
        // Each case gets a freshly created dialog, destroyed once its texts are measured.
        HWND dialog = CreateHidden(program.get(), c.dialog, parent);
        ASSERT_NE(dialog, nullptr);
        HWND control = ::GetDlgItem(dialog, c.control);
        ASSERT_NE(control, nullptr) << "dialog " << c.dialog << " control " << c.control;
        for (const std::wstring& text : c.texts) {
            // An empty text would mean a missing string, and Misfit passes empty texts, so it is
            // rejected here instead.
            ASSERT_FALSE(text.empty()) << "dialog " << c.dialog << " control " << c.control;
            const std::wstring why = Misfit(control, text);
            EXPECT_TRUE(why.empty()) << "dialog " << c.dialog << " control " << c.control << ": "
                                     << std::string(why.begin(), why.end());
        }
        ::DestroyWindow(dialog);
    }
    ::DestroyWindow(parent);
}

}  // namespace
