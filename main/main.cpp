// plMain: the user's window onto the battery.
#include <windows.h>

#include "main/app.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return pl::RunMainProgram(instance); }
