// plSched: the resident monitor (see README.md in this folder).
#include <windows.h>

#include "monitor/monitor.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return pl::RunMonitorProgram(instance); }
