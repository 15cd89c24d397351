#pragma once
// Process starts of the tests. On a busy machine Wine now and then fails a start with an internal
// error; the same start a moment later goes through, so such a start is tried once more.
#include <windows.h>

namespace pl::test {

inline BOOL CreateProcessRetried(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                                 LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags,
                                 LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                 LPPROCESS_INFORMATION information) {
    if (::CreateProcessW(application, commandLine, processAttributes, threadAttributes, inheritHandles, flags,
                         environment, directory, startup, information))
        return TRUE;
    if (::GetLastError() != ERROR_INTERNAL_ERROR) return FALSE;
    ::Sleep(200);
    return ::CreateProcessW(application, commandLine, processAttributes, threadAttributes, inheritHandles, flags,
                            environment, directory, startup, information);
}

}  // namespace pl::test
