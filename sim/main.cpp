// plSim: the simulated notebook. "plSim serve" runs the machine; every other command is sent to
// the running machine, which does the work and answers with the exit code and the text to print.
#include <windows.h>

#include "platform/sim_wire.h"
#include "sim/console.h"
#include "sim/server.h"

#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    if (args.empty()) {
        pl::sim::PrintError(
            L"usage: plSim serve [--config FILE] | status | ac on|off | battery remove|insert [N] | "
            L"set [N] KEY=VALUE... | fail [N] METHOD [COUNT] | fail clear | trace [clear] | "
            L"suspend [SECONDS] | resume | plan activate GUID | stop (see sim/README.md)");
        return 1;
    }
    if (args[0] == L"serve") {
        if (args.size() == 1) return pl::sim::Serve(L"");
        if (args.size() == 3 && args[1] == L"--config") return pl::sim::Serve(args[2]);
        pl::sim::PrintError(L"usage: plSim serve [--config FILE]");
        return 1;
    }
    std::wstring text;
    int code = pl::platform::wire::RunCommand(args, &text);
    if (code == 0) {
        pl::sim::PrintOut(text);
    } else {
        // One line, whatever the machine said.
        size_t newline = text.find(L'\n');
        pl::sim::PrintError(newline == std::wstring::npos ? text : text.substr(0, newline));
    }
    return code;
}
