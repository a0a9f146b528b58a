// The main of every test program: its tests, or one of its modes (programmodes.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "programmodes.h"

// Dispatches on the first argument: if it begins with the mode option, the rest of it names a
// mode, whose handler gets the second argument or an empty string and gives the exit code;
// otherwise Google Test runs.
int main(int argc, char** argv)
{
    const size_t optionLength = std::strlen(TestSupport::ProgramModeOption);
    if (argc >= 2 && std::strncmp(argv[1], TestSupport::ProgramModeOption, optionLength) == 0) {
        const std::string name = argv[1] + optionLength;
        const auto mode = TestSupport::ProgramModes().find(name);
        if (mode == TestSupport::ProgramModes().end()) {
            std::fprintf(stderr, "%s: no mode \"%s\"\n", argv[0], name.c_str());
            return 2;
        }
        return mode->second(argc >= 3 ? argv[2] : "");
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
