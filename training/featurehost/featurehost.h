// The training-feature host's commands: each writes the rows of one model's training data.
#pragma once

#include <span>
#include <string_view>

namespace FeatureHost {

// A command gets its own arguments (the command's name excluded) and returns the process's exit
// status: 0 done, 1 a library or file error (said on standard error), 2 bad arguments.
using CommandFunction = int (*)(std::span<const std::string_view> arguments);

struct CCommand {
    std::string_view Name;
    // One line: the arguments and what the command writes.
    std::string_view Usage;
    CommandFunction Run;
};

// Every command of the host, in the order the usage lists them.
std::span<const CCommand> Commands();

} // namespace FeatureHost
