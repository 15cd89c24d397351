// instpl: the installer helper the setup package runs (see README.md in this folder).
#include <windows.h>

#include "installer/actions.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
    pl::installer::RunInstallActions(instance, pl::installer::ParseInstallOption(commandLine));
    return 0;  // failures are never reported to the setup package
}
