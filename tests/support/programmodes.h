// Test support: modes of a test program besides its tests. A test that needs a second process runs
// its own program again as `<program> --lumivex-mode=<name> <argument>`, and fuzz seeds are written
// the same way; the programs' main (testmain.cpp) then runs the mode instead of the tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>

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

// A mode that runs a test fixture by hand, as the seed writers do: the fixture's set-up, Write
// (the deriving class's work, which reads Target()), the tear-down; 0 when nothing failed.
template <class Fixture> class CFixtureMode : public Fixture {
public:
    explicit CFixtureMode(std::string target) : m_target(std::move(target)) {}
    int Run()
    {
        Fixture::SetUpTestSuite();
        this->SetUp();
        TestBody();
        this->TearDown();
        return ::testing::Test::HasFailure() ? 1 : 0;
    }

protected:
    const std::string& Target() const { return m_target; }
    virtual void Write() = 0;

private:
    void TestBody() override { Write(); }

    std::string m_target;
};

} // namespace TestSupport
