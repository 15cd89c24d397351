#pragma once
// The machine's pipe server: one thread per connection, one lock around the machine, and a
// physics thread that advances the batteries and pushes the resulting events to subscribers.
#include <string>

namespace pl::sim {

// Runs the machine until "stop". configPath: a file of plSim commands applied at start, or empty.
// Returns the process exit code; errors go to stderr as one line.
int Serve(const std::wstring& configPath);

}  // namespace pl::sim
