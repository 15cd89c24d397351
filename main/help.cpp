// HTML help, bound on first use from the class registration of the help control.
#include "main/help.h"

#include "base/owners.h"
#include "main/app.h"

namespace pl {
namespace {

constexpr UINT kHelpContext = 0x000F;  // HH_HELP_CONTEXT
// InitializeHelp passes the cookie's address with this value, and UninitializeHelp passes the
// cookie it received.
constexpr UINT kHelpInitialize = 0x001C;
constexpr UINT kHelpUninitialize = 0x001D;
// Looked up in the program directory by ShowHelp.
constexpr wchar_t kHelpFile[] = L"PellorBatt.chm";
// Registry key whose default value names the help control's library.
constexpr wchar_t kHelpControlKey[] = L"CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}\\InprocServer32";

using HtmlHelpFn = HWND(WINAPI*)(HWND, LPCWSTR, UINT, DWORD_PTR);

// One binding for the whole process.
struct HelpBinding {
    // The binding is attempted only once: a failure is remembered, and later calls return null
    // without retrying.
    bool tried = false;
    unique_hmodule module;  // kept for the life of the process
    HtmlHelpFn function = nullptr;
    DWORD_PTR cookie = 0;
};

// Function-local static, so the binding is created on first use.
HelpBinding& Binding() {
    static HelpBinding binding;
    return binding;
}

// The registered path of the help control, environment strings expanded; empty when unusable.
void RegisteredHelpControl(wchar_t (&path)[MAX_PATH]) {
    // Stays empty on every failure, including a value type other than REG_SZ or REG_EXPAND_SZ.
    path[0] = L'\0';
    unique_hkey key;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, kHelpControlKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return;
    wchar_t raw[MAX_PATH + 1]{};
    DWORD type = 0;
    // One wchar_t is held back, so the zero-filled buffer stays terminated even when the registry
    // data is not.
    DWORD bytes = sizeof(raw) - sizeof(wchar_t);
    if (::RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(raw), &bytes) != ERROR_SUCCESS)
        return;
    if (type == REG_EXPAND_SZ) {
        // The expanded path is discarded when expansion fails.
        if (::ExpandEnvironmentStringsW(raw, path, MAX_PATH) == 0 || path[MAX_PATH - 1] != L'\0') path[0] = L'\0';
    } else if (type == REG_SZ) {
        ::lstrcpynW(path, raw, MAX_PATH);
    }
}

HtmlHelpFn HelpFunction() {
    HelpBinding& binding = Binding();
    if (binding.tried) return binding.function;
    binding.tried = true;
    wchar_t path[MAX_PATH];
    RegisteredHelpControl(path);
    // The registered library is tried first, then the control by its bare name through the normal
    // search.
    if (path[0] != L'\0') binding.module.reset(::LoadLibraryW(path));
    if (!binding.module) binding.module.reset(::LoadLibraryW(L"hhctrl.ocx"));
    if (!binding.module) return nullptr;
    // Export 15 is the wide-character HTML help function.
    binding.function = reinterpret_cast<HtmlHelpFn>(
        reinterpret_cast<void*>(::GetProcAddress(binding.module.get(), MAKEINTRESOURCEA(15))));
    return binding.function;
}

}  // namespace

void ShowHelp(HWND, DWORD context) {
    wchar_t path[MAX_PATH]{};
    GetProgramDirectory(path);
    // A full path that would not fit leaves the request unanswered.
    if (::lstrlenW(path) + ::lstrlenW(kHelpFile) >= MAX_PATH) return;
    ::lstrcatW(path, kHelpFile);
    // A missing help file makes the request do nothing.
    if (::GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return;
    HtmlHelpFn help = HelpFunction();
    if (help == nullptr) return;
    // The desktop is always used as the owner, so the owner argument is ignored.
    HWND window = help(::GetDesktopWindow(), path, kHelpContext, context);
    if (window != nullptr) ::SetForegroundWindow(window);
}

void InitializeHelp() {
    HtmlHelpFn help = HelpFunction();
    // Fills the cookie that UninitializeHelp passes back.
    if (help != nullptr) help(nullptr, nullptr, kHelpInitialize, reinterpret_cast<DWORD_PTR>(&Binding().cookie));
}

void UninitializeHelp() {
    HtmlHelpFn help = HelpFunction();
    if (help != nullptr) help(nullptr, nullptr, kHelpUninitialize, Binding().cookie);
}

}  // namespace pl
