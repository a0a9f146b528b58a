// lumivex-featurehost COMMAND ARGUMENTS...: writes one model's training rows (see Usage).
#include <cstdio>
#include <string_view>
#include <vector>

#include "featurehost.h"

namespace {

// Hands the command line to one entry of the command table: the first argument picks the entry,
// the rest go to its function, and what that returns becomes the exit status. The usage goes to
// standard output with status 0 when asked for, and to standard error with status 2 when the
// command is missing or unknown.
void PrintUsage(std::FILE* to)
{
    std::fprintf(to, "usage: lumivex-featurehost COMMAND ARGUMENTS...\n");
    for (const FeatureHost::CCommand& command : FeatureHost::Commands()) {
        std::fprintf(to, "  %.*s %.*s\n", static_cast<int>(command.Name.size()), command.Name.data(),
                     static_cast<int>(command.Usage.size()), command.Usage.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    const std::string_view name = argv[1];
    if (name == "-h" || name == "--help") {
        PrintUsage(stdout);
        return 0;
    }
    for (const FeatureHost::CCommand& command : FeatureHost::Commands()) {
        if (command.Name == name) {
            // The views point into argv, which outlives the command. A bare command name gives an
            // empty vector.
            const std::vector<std::string_view> arguments(argv + 2, argv + argc);
            return command.Run(arguments);
        }
    }
    std::fprintf(stderr, "lumivex-featurehost: unknown command '%s'\n", argv[1]);
    PrintUsage(stderr);
    return 2;
}
