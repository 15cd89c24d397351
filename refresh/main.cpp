// plRefresh: runs one battery refresh in a hidden window (see README.md in this folder).
#include <windows.h>

#include "refresh/startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return pl::RunRefreshProgram(instance); }
