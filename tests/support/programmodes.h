// Test support: modes of a test program besides its tests. A test that needs a second process runs
// its own program again as `<program> --lumivex-mode=<name> <argument>`, and fuzz seeds are written
// the same way; the programs' main (testmain.cpp) then runs the mode instead of the tests.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace TestSupport {

inline constexpr char ProgramModeOption[] = "--lumivex-mode=";

// A mode: runs with the argument after the option and gives the program's exit status.
using ProgramMode = std::function<int(const std::string& argument)>;

inline std::map<std::string, ProgramMode>& ProgramModes()
{
    static std::map<std::string, ProgramMode> modes;
    return modes;
}

// Registers `mode` as `name`; a source file keeps the result in a variable of its own name.
inline bool AddProgramMode(const std::string& name, ProgramMode mode)
{
    return ProgramModes().emplace(name, std::move(mode)).second;
}

} // namespace TestSupport
