#pragma once
// plSim's output: UTF-8 text on the standard handles, whatever they are (console, pipe or file).
#include <string>

namespace pl::sim {

void PrintOut(const std::wstring& text);
// One line on stderr: "plSim: <message>".
void PrintError(const std::wstring& message);
std::wstring FromUtf8(const std::string& bytes);

}  // namespace pl::sim
