// The Start-menu shortcut through the shell's link object.
#include "installer/shortcut.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "base/owners.h"

namespace pl::installer {
namespace {

std::wstring CommonProgramsFolder() {
    unique_pidl list;
    // The item list is freed by unique_pidl when this returns.
    if (FAILED(::SHGetSpecialFolderLocation(nullptr, CSIDL_COMMON_PROGRAMS, list.put()))) return {};
    wchar_t path[MAX_PATH] = {};
    // SHGetPathFromIDListW writes into a MAX_PATH buffer; a list with no file-system path gives
    // empty.
    if (!::SHGetPathFromIDListW(list.get(), path)) return {};
    return path;
}

}  // namespace

std::wstring ShortcutFolder(const std::wstring& name) {
    const std::wstring programs = CommonProgramsFolder();
    return programs.empty() ? std::wstring() : programs + L"\\" + name;
}

std::wstring ShortcutFile(const std::wstring& name) {
    const std::wstring folder = ShortcutFolder(name);
    return folder.empty() ? std::wstring() : folder + L"\\" + name + L".lnk";
}

HRESULT CreateShortcut(const std::wstring& monitorPath, const std::wstring& name, const std::wstring& description) {
    const std::wstring folder = ShortcutFolder(name);
    if (folder.empty()) return E_FAIL;
    // Only the last level is created; a folder that already exists is accepted.
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return HRESULT_FROM_WIN32(::GetLastError());
    }
    const size_t slash = monitorPath.rfind(L'\\');
    // "C:\P\plSched.exe" gives "C:\P\plMain.exe"; a path without a backslash gives just
    // "plMain.exe".
    const std::wstring mainProgram = monitorPath.substr(0, slash == std::wstring::npos ? 0 : slash + 1) + L"plMain.exe";

    com_ptr<IShellLinkW> link;
    HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = link.get()->SetPath(mainProgram.c_str()))) return hr;
    if (FAILED(hr = link.get()->SetIconLocation(monitorPath.c_str(), 0))) return hr;
    if (FAILED(hr = link.get()->SetDescription(description.c_str()))) return hr;
    com_ptr<IPersistFile> file;
    if (FAILED(hr = link.get()->QueryInterface(IID_IPersistFile, file.put_void()))) return hr;
    // The file path is computed again through the shell; TRUE makes the saved file the link's
    // current file.
    return file.get()->Save(ShortcutFile(name).c_str(), TRUE);
}

void RemoveShortcut(const std::wstring& name) {
    const std::wstring file = ShortcutFile(name);
    // Nothing is deleted when the shell does not know the programs folder.
    if (file.empty()) return;
    ::DeleteFileW(file.c_str());
    ::RemoveDirectoryW(ShortcutFolder(name).c_str());  // only succeeds when empty
}

}  // namespace pl::installer
