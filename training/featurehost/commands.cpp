// The table of the training-feature host's commands.
#include "featurehost.h"

#include <array>

namespace FeatureHost {

std::span<const CCommand> Commands()
{
    // A command's file declares its function here and adds its row.
    static constexpr std::array<CCommand, 0> commands = {};
    return commands;
}

} // namespace FeatureHost
