#include <gtest/gtest.h>

#include "refresh/command_line.h"

namespace pl {
namespace {

TEST(CommandLineMap, OptionsTakeTheNextArgumentUnlessItIsAnOption) {
    struct Case {
        const wchar_t* commandLine;
        CommandLineMap expected;
    };
    const Case cases[] = {
        {L"plRefresh.exe", {{L"plRefresh.exe", L""}}},
        {L"plRefresh.exe /nomain /sleep", {{L"plRefresh.exe", L""}, {L"/nomain", L""}, {L"/sleep", L""}}},
        {L"plRefresh.exe /dev \\\\?\\acpi#battery /resv",
         {{L"plRefresh.exe", L""}, {L"/dev", L"\\\\?\\acpi#battery"}, {L"/resv", L""}}},
        // A value that starts with '/' is an option of its own.
        {L"plRefresh.exe /dev /sleep", {{L"plRefresh.exe", L""}, {L"/dev", L""}, {L"/sleep", L""}}},
        // Quoted values keep their blanks; unknown words are kept and ignored by the callers.
        {L"\"C:\\Program Files\\plRefresh.exe\" /dev \"a b\" extra",
         {{L"C:\\Program Files\\plRefresh.exe", L""}, {L"/dev", L"a b"}, {L"extra", L""}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, BuildCommandLineMap(c.commandLine)) << c.commandLine;
    }
}

TEST(CommandLineMap, OptionsAreCaseSensitive) {
    const CommandLineMap map = BuildCommandLineMap(L"plRefresh.exe /END /Delay");
    EXPECT_FALSE(HasOption(map, kOptionEnd));
    EXPECT_FALSE(HasOption(map, kOptionDelay));
}

}  // namespace
}  // namespace pl
