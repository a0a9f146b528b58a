// The table of the training-feature host's commands.
#include "featurehost.h"

#include <array>

namespace FeatureHost {

int RunBlur(std::span<const std::string_view> arguments);

std::span<const CCommand> Commands()
{
    // A command's file declares its function here and adds its row.
    static constexpr std::array commands = {
        CCommand{"blur",
                 "LIST ROWS: per image file named in LIST (one path a line), one line per 256 x 256 block of "
                 "its working image: the image's line number in LIST and the blur tree's row text "
                 "(quality/blurtrainingfeatures.h)",
                 RunBlur},
    };
    return commands;
}

} // namespace FeatureHost
